// Creation, linking, inspection and destruction of SIP transactions. Identifiers that peers
// see (tags, branches, Call-IDs) come from the CSPRNG; the account password is wiped on release.
#include "sip/sip_transaction.h"

#include <utility>

#include "sip/sip_log.h"
#include "platform/kernel.h"
#include "platform/memory.h"
#include "platform/time.h"
#include "sip/sip_dialog.h"
#include "sip/sip_digest.h"
#include "sip/sip_events.h"
#include "sip/sip_media_link.h"
#include "sip/sip_random.h"
#include "sip/sip_requests.h"
#include "sip/sip_services.h"
#include "sip/sip_state.h"
#include "sip/sip_table.h"
#include "sip/sip_uri.h"

namespace {

std::atomic<uint32_t> g_serial{0};
std::atomic<int32_t> g_live{0};
// The most records alive since the heap was last given back (see SIPReturnFreedMemory).
std::atomic<int32_t> g_liveSinceTrim{0};
// Ended records that wait for their script objects, and how many did when the script was last
// asked to collect them.
std::atomic<int32_t> g_keptForScript{0};
std::atomic<int32_t> g_keptAtCollection{0};
// Records ended between two returns of the heap to the system: a flood's records end tens of
// seconds after it, spread all over the heap, and the process would keep the heap's size.
constexpr int32_t kSIPEndedBeforeTrim = 256;
// Ended records that wait for their script objects at the end of a burst before the page is
// asked for a collection.
constexpr int32_t kSIPKeptAfterBurst = 32;
// The record count at the last look, and when it last changed (tick count).
std::atomic<int32_t> g_liveAtLastLook{0};
std::atomic<uint32_t> g_lastEndedAt{0};

// The container's own clocks, through the platform layer.
class SystemSIPClock : public SIPClock {
 public:
  uint32_t TickCount() override { return GetTickCount(); }
  LocalTime Now() override {
    SYSTEMTIME t;
    GetLocalTime(&t);
    return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
  }
  double HighResolutionCounter() override {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart);
  }
  uint32_t ThreadId() override { return GetCurrentThreadId(); }
};

SIPClock& Clock() { return SIPDefaultClock(); }

void FormatUserAgent(SIPTransaction& t) {
  const auto& s = SIPServices();
  if (!s.ApplicationName.empty()) t.UserAgent.Set(s.ApplicationName + " " + s.ApplicationVersion);
  else t.UserAgent.Set(SIPFormat("VYRCC %d.%d", 3, 1));
}

}  // namespace

SIPClock& SIPDefaultClock() {
  static SystemSIPClock system;
  SIPClock* c = SIPServices().Clock;
  return c ? *c : system;
}

SIPStackServices& SIPServices() {
  static SIPStackServices services;
  return services;
}

SIPSettings::~SIPSettings() { SIPWipeText(AuthenticationPassword); }

SIPConnection& SIPConnection::operator=(const SIPConnection& o) {
  if (this == &o) return *this;
  Status = o.Status.load();
  Error = o.Error.load();
  Flags = o.Flags.load();
  ProxyHost = o.ProxyHost;
  ProxyAddressText = o.ProxyAddressText;
  ProxyAddress = o.ProxyAddress;
  ProxyPort = o.ProxyPort;
  ListenerAddressText = o.ListenerAddressText;
  ListenerAddress = o.ListenerAddress;
  ListenerPort = o.ListenerPort;
  Socket = o.Socket.load();
  HasListenerThread = o.HasListenerThread;
  ListenerEventSet = o.ListenerEventSet.load();
  RegisterExpires = o.RegisterExpires.load();
  Direct = o.Direct;
  ConnectThread = o.ConnectThread.load();
  ListenerRunning = o.ListenerRunning.load();
  KeepAliveThread = o.KeepAliveThread.load();
  DropThread = o.DropThread.load();
  return *this;
}

std::mutex& SIPSendLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

std::string SIPRetransmitText(const SIPTransaction& t) {
  std::lock_guard<std::mutex> lock(SIPSendLock());
  return t.RetransmitBuffer;
}

std::string SIPSentText(const SIPTransaction& t) {
  std::lock_guard<std::mutex> lock(SIPSendLock());
  return t.SentMessage;
}

SIPTransaction::~SIPTransaction() {
  if (KeptForScript.load()) g_keptForScript.fetch_sub(1);
  DestinationCache.reset();
  SIPWipeText(RecordPassword);
  g_live.fetch_sub(1);
}

int32_t SIPLiveTransactionCount() { return g_live.load(); }

// Milliseconds since the number of records last changed (as seen by the calls to this).
static uint32_t RecordsSettledFor() {
  const uint32_t now = GetTickCount();
  const int32_t live = g_live.load();
  if (live != g_liveAtLastLook.exchange(live)) g_lastEndedAt = now;
  return now - g_lastEndedAt.load();
}

void SIPKeptForScript(SIPTransaction& t) {
  if (!t.KeptForScript.exchange(true)) g_keptForScript.fetch_add(1);
}

void SIPCollectScriptObjects(const SIPTransactionHandle& account) {
  const int32_t kept = g_keptForScript.load();
  int32_t asked = g_keptAtCollection.load();
  if (kept < asked) {
    g_keptAtCollection.compare_exchange_strong(asked, kept);
    return;
  }
  // Many at once, or the rest of a burst once records have stopped ending for a second; never
  // for the few records of a call or two (a collection stops the page for a while).
  const bool burstOver = RecordsSettledFor() >= 1000;
  if (kept - asked < kSIPKeptAfterBurst || (kept - asked < kSIPEndedBeforeTrim && !burstOver)) return;
  if (!g_keptAtCollection.compare_exchange_strong(asked, kept)) return;
  SIPEventSink* sink = SIPServices().Events;
  const uint32_t container = account ? account->Settings.Container : 0;
  if (!sink || !container) return;
  SIPLogMessage("SIPCollectScriptObjects: %d ended records wait for their script objects", static_cast<int>(kept));
  sink->CollectScriptObjects(container);
}

void SIPReturnFreedMemory(void (*beforeReturn)()) {
  const bool burstOver = RecordsSettledFor() >= 1000;
  const int32_t live = g_live.load();
  int32_t most = g_liveSinceTrim.load();
  if (live > most) {
    g_liveSinceTrim.compare_exchange_strong(most, live);
    return;
  }
  // Once the records of a burst have stopped ending (none for a second): a trim walks the whole
  // heap, and one at the end frees as much as many along the way.
  if (!burstOver) return;
  if (most - live < kSIPEndedBeforeTrim || !g_liveSinceTrim.compare_exchange_strong(most, live)) return;
  SIPLogMessage("SIPReturnFreedMemory: %d records ended since the last return, %d alive", static_cast<int>(most - live),
                static_cast<int>(live));
  if (beforeReturn) beforeReturn();
  ReturnFreedHeapToSystem();
}

static void ConstructCommon(SIPTransaction& t) {
  t.Serial = g_serial.fetch_add(1) + 1;
  t.Alive = true;
  g_live.fetch_add(1);
  // The process id keeps the identifiers of two processes started together apart.
  uint32_t mix = SIPDefaultClock().TickCount() + static_cast<uint32_t>(GetCurrentProcessId()) +
                 static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&t) >> 4);
  t.InstanceId = (mix & 0xFFFF0000u) | (t.Serial & 0xFFFFu);
}

SIPTransactionHandle SIPCreatePlainTransaction() {
  auto t = std::make_shared<SIPTransaction>();
  ConstructCommon(*t);
  t->Plain = true;
  t->Kind = 0;
  SIPLogMessage("SIPTransaction::Create - SIP: %08X", SIPRef(t));
  return t;
}

SIPTransactionHandle SIPCreateTransaction(const SIPTransactionHandle& based, const SIPTransactionHandle& group,
                                          const SIPTransactionHandle& referrer) {
  auto t = std::make_shared<SIPTransaction>();
  ConstructCommon(*t);
  t->Kind = -1;
  t->State = SIPSTATE_READY;
  uint32_t tick = Clock().TickCount();
  t->SDPSessionId = t->InstanceId;
  t->SDPVersion = (tick & 0xFFFF0000u) + (t->InstanceId & 0xFFFFu);
  FormatUserAgent(*t);
  t->MediaChannel = std::make_shared<SIPMediaChannel>();
  t->DestinationCache = std::make_unique<SIPDestinationCache>();
  SIPLogMessage("SIPTransaction::Create - SIP: %08X", SIPRef(t));
  SIPSetBased(*t, based);
  SIPNewCallID(*t);
  SIPNewBranch(*t);
  if (group) t->Group = group;
  if (referrer) t->Referrer = referrer;
  // What a request of a flood makes (its NOTIFY, its answers' records) is as quiet as it.
  if (based && based->QuietLog.load()) t->QuietLog = true;
  return t;
}

SIPTransactionHandle SIPCreateIncomingTransaction(const SIPTransactionHandle& source) {
  auto t = SIPCreatePlainTransaction();
  if (source) {
    t->Based = source->Based;
    SIPCopyTransactionHeaders(t, source);
  }
  return t;
}

int SIPSetBased(SIPTransaction& t, const SIPTransactionHandle& based) {
  if (based) {
    // Link changes are serialised among themselves, so that two of them cannot close a loop
    // between them; the lock is a leaf (only the caches' own locks are taken inside it).
    static std::mutex linkLock;
    std::lock_guard<std::mutex> lock(linkLock);
    // Every walk to the root follows Based until it ends: a transaction based on itself or on
    // one of its own descendants would make those walks endless.
    for (const SIPTransaction* p = based.get(); p != nullptr; p = p->Based.get()) {
      if (p == &t) {
        SIPLogMessage("*** SIPTransaction::SetBased - SIP: %08X, Based: %08X - Loop refused", SIPRef(&t),
                      SIPRef(based));
        return 0;
      }
    }
    SIPLogMessage("SIPTransaction::SetBased - SIP: %08X, Based: %08X", SIPRef(&t), SIPRef(based));
    t.Based = based;
    if (t.DestinationCache && based->DestinationCache) t.DestinationCache->CopyFrom(*based->DestinationCache);
  }
  return SIPSetAccountIdentity(t);
}

int SIPSetAccountIdentity(SIPTransaction& t) {
  std::string tag = SIPGenerateUniqueId();
  if (tag.empty()) return 0;
  t.Msg.From.Tag.Set(tag);
  SIPSettings& s = SIPGetRootSettings(t);
  if (!s.User.Empty() && !s.Domain.Empty()) {
    std::string text = SIPFormat("\"%s\"<sip:%s@%s>", s.DisplayName.c_str(), SIPEscapeUser(s.User.View()).c_str(),
                                 s.Domain.c_str());
    if (text.size() > 512) text.resize(512);
    SIPParseURI(t.Msg.From.URI, text);
  }
  return 1;
}

int SIPNewBranch(SIPTransaction& t) {
  std::string guid = SIPNewGuidText();
  if (guid.empty()) return 0;
  std::lock_guard<std::recursive_mutex> lock(SIPTableLock());
  t.Msg.Via.Entries[0].Branch.Set("z9hG4bK" + SIPMD5Hex(guid));
  return 1;
}

void SIPNextCSeq(SIPTransaction& t) {
  std::lock_guard<std::recursive_mutex> lock(SIPTableLock());
  t.Msg.CSeqNumber += 1;
}

int SIPNewCallID(SIPTransaction& t) {
  std::string guid = SIPNewGuidText();
  if (guid.empty()) return 0;
  std::string id;
  for (char c : guid)
    if (c != '-' && c != '{' && c != '}') id.push_back(c);
  std::lock_guard<std::recursive_mutex> lock(SIPTableLock());
  t.Msg.CallID.Set(id);
  return 1;
}

int SIPIsTransactionAlive(const SIPTransactionHandle& t) { return t && t->Alive.load() ? 1 : 0; }
int SIPHasTransaction(const SIPTransactionHandle& t) { return t ? 1 : 0; }
int SIPTransactionsDiffer(const SIPTransactionHandle& a, const SIPTransactionHandle& b) {
  return a.get() != b.get() ? 1 : 0;
}

SIPTransactionHandle SIPGetRootTransaction(const SIPTransactionHandle& t) {
  SIPTransactionHandle current = t;
  while (current && SIPIsTransactionAlive(current->Based)) current = current->Based;
  return current;
}

static SIPTransaction& RootRecord(SIPTransaction& t) {
  if (!t.Based) return t;
  SIPTransaction* current = t.Based.get();  // the first step is taken even onto a dead record
  while (SIPIsTransactionAlive(current->Based)) current = current->Based.get();
  return *current;
}

SIPSettings& SIPGetRootSettings(SIPTransaction& t) { return RootRecord(t).Settings; }
SIPConnection& SIPGetRootConnection(SIPTransaction& t) { return RootRecord(t).Connection; }

SIPTransactionHandle SIPGetGroupTransaction(const SIPTransactionHandle& t) {
  if (t && SIPIsTransactionAlive(t->Group)) return t->Group;
  return {};
}

int SIPIsClientTransaction(const SIPTransaction& t) {
  if (t.Kind == -1) {
    if (t.Msg.MessageType == 0 || t.Msg.MessageType == 2) return 0;
    if (t.Msg.MessageType == 1 || t.Msg.MessageType == 3) return 1;
    return -1;
  }
  return (t.Kind & 1) ? 0 : 1;
}

int SIPGetTransactionMethod(const SIPTransaction& t) {
  static const int kByKind[] = {0,
                                SIPMETHOD_REGISTER, SIPMETHOD_REGISTER, SIPMETHOD_INVITE, SIPMETHOD_INVITE,
                                SIPMETHOD_CANCEL, SIPMETHOD_CANCEL, SIPMETHOD_BYE, SIPMETHOD_BYE,
                                SIPMETHOD_MESSAGE, SIPMETHOD_MESSAGE, SIPMETHOD_NOTIFY, SIPMETHOD_NOTIFY,
                                SIPMETHOD_OPTIONS, SIPMETHOD_OPTIONS, SIPMETHOD_SUBSCRIBE, SIPMETHOD_SUBSCRIBE,
                                SIPMETHOD_REFER, SIPMETHOD_REFER, SIPMETHOD_INFO, SIPMETHOD_INFO,
                                SIPMETHOD_ACK, SIPMETHOD_ACK, SIPMETHOD_PRACK, SIPMETHOD_PRACK};
  return (t.Kind >= 1 && t.Kind <= 24) ? kByKind[t.Kind] : 0;
}

int SIPGetTransactionState(const SIPTransaction& t) {
  std::lock_guard<std::recursive_mutex> lock(SIPTableLock());
  return t.State;
}

int SIPIsFinalState(const SIPTransaction& t) {
  int s = SIPGetTransactionState(t);
  return s >= 3 && s <= 6;
}
int SIPIsActiveState(const SIPTransaction& t) {
  int s = SIPGetTransactionState(t);
  return s == 1 || s == 2;
}
int SIPIsCompleted(const SIPTransaction& t) { return SIPGetTransactionState(t) == SIPSTATE_COMPLETED ? 1 : 0; }
int SIPIsAccepted(const SIPTransaction& t) { return SIPGetTransactionState(t) == SIPSTATE_ACCEPTED ? 1 : 0; }
int SIPIsProceeding(const SIPTransaction& t) { return SIPGetTransactionState(t) == SIPSTATE_PROCEEDING ? 1 : 0; }
int SIPIsNotProceeding(const SIPTransaction& t) { return SIPIsProceeding(t) ? 0 : 1; }

int SIPIsBasedOnHold(const SIPTransaction& t) {
  const SIPTransactionHandle& based = t.Based;
  if (!SIPIsTransactionAlive(based)) return 0;
  return based->LocalHoldActive.load() || based->RemoteHoldActive.load() ? 1 : 0;
}

int SIPIsOutcomePending(const SIPTransaction& t) { return t.Outcome == 0; }
int SIPIsWaitingForAck(const SIPTransaction& t) { return t.Outcome == 0 && t.AckPending == 1; }
// The message fields change under the table lock (a builder on the script thread may turn the
// request into its answer while the listener or a timer sends), so they are read under it too.
int SIPIsRequest(const SIPTransaction& t) {
  std::lock_guard<std::recursive_mutex> lock(SIPTableLock());
  return t.Msg.MessageType == 0 || t.Msg.MessageType == 2;
}
int SIPIsResponse(const SIPTransaction& t) {
  std::lock_guard<std::recursive_mutex> lock(SIPTableLock());
  return t.Msg.MessageType == 1 || t.Msg.MessageType == 3;
}

std::string SIPGetStateName(const SIPTransaction& t) {
  int state = SIPGetTransactionState(t);
  std::string name;
  switch (state) {
    case 0: name = "READY"; break;
    case 1: name = SIPGetTransactionMethod(t) == SIPMETHOD_INVITE ? "CALLING" : "TRYING"; break;
    case 2: name = "PROCEEDING"; break;
    case 3: name = "COMPLETED"; break;
    case 4: name = "CONFIRMED"; break;
    case 5: name = "ACCEPTED"; break;
    case 6: name = "TERMINATED"; break;
    default: name = SIPFormat("STATUS: %d", state);
  }
  return SIPFormat("%s, %d, %s", name.c_str(), t.Kind, SIPIsClientTransaction(t) == 1 ? "UAC" : "UAS");
}

int SIPSignalToClose(const SIPTransactionHandle& t) {
  if (!t) return 0;
  SIPLogMessage("SIPSignalToClose: SIP: %08X, %s:%d", SIPRef(t), t->Connection.ProxyAddressText.c_str(),
                t->Connection.ProxyPort);
  if (t->Connection.HasListenerThread) {
    // The listener ends when its socket goes; the transport owns the socket itself.
    return t->Connection.Socket.exchange(-1) >= 0 ? 1 : 0;
  }
  return SIPStopMediaSession(t);
}

int SIPDestroyTransaction(const SIPTransactionHandle& t) {
  SIPQuietLog quiet(t && t->QuietLog.load());
  SIPLogMessage("-SIPDestroyTransaction: [ENTER] SIP: %08X", SIPRef(t));
  if (!SIPIsTransactionAlive(t)) {
    SIPLogMessage("SIPDestroyTransaction: [ALREADY DESTROYED] SIP: %08X", SIPRef(t));
    return 0;
  }
  {
    std::lock_guard<std::recursive_mutex> lock(SIPTableLock());
    if (SIPHasMediaSession(t)) SIPStopMediaSession(t);
    SIPFinishRecording(*t);
    SIPRemoveDialog(t);
    SIPPopTransaction(t);
    SIPSignalToClose(t);
    t->Alive = false;
    SIPTransactionDestroyTimer(0xFFFFFFFFu, t);
    t->MediaPort = 0;
    t->MediaSocket.reset();
    // Links to other transactions go now, so that records pointing at each other are freed.
    t->AckTransaction.reset();
    t->NotifySubscription.reset();
  }
  SIPLogMessage("-SIPDestroyTransaction: [LEAVE] SIP: %08X", SIPRef(t));
  return 1;
}

int SIPHasEnded(const SIPTransaction& t) {
  if (t.State != SIPSTATE_TERMINATED) return 0;
  if (t.Outcome == 0 && t.AckPending == 1) return 0;  // a call still in its session
  if (t.RTPListenerCount.load() > 0) return 0;
  std::lock_guard<std::mutex> lock(t.PendingEventLock);
  if (!t.PendingEventName.empty()) return 0;
  return 1;
}

int SIPReleaseEndedTransaction(const SIPTransactionHandle& t) {
  if (!SIPIsTransactionAlive(t) || !t->Based) return 0;
  SIPQuietLog quiet(t->QuietLog.load());
  {
    std::lock_guard<std::recursive_mutex> lock(SIPTableLock());
    if (t->ScriptObjects.load() > 0 || !SIPHasEnded(*t)) return 0;
  }
  SIPLogMessage("SIPReleaseEndedTransaction: SIP: %08X - ended, no script object left", SIPRef(t));
  return SIPDestroyTransaction(t);
}

SIPParseContext SIPTransactionParseContext(SIPTransaction& t) {
  SIPParseContext ctx;
  SIPConnection& c = SIPGetRootConnection(t);
  SIPSettings& s = SIPGetRootSettings(t);
  ctx.ListenerAddress = c.ListenerAddressText.View();
  ctx.ListenerPort = c.ListenerPort;
  ctx.AuthenticationUser = s.AuthenticationUser.View();
  ctx.AuthenticationPassword = s.AuthenticationPassword;
  return ctx;
}

SIPTransactionHandle SIPCreateParsed(std::string_view text, std::string_view body, bool useTextBody,
                                     SIPTransactionHandle t) {
  if (!SIPGetRequestMethod(text) && !SIPIsRequestLine(text) && SIPParseStatusCode(text) == -1) return {};
  if (!t) t = SIPCreateTransaction({}, {}, {});
  // A transaction is shared by the listener, the timers and the script: its message fields
  // change only under the table lock, which the snapshot copies hold as well.
  std::lock_guard<std::recursive_mutex> lock(SIPTableLock());
  SIPParseContext ctx = SIPTransactionParseContext(*t);
  if (!SIPParseMessage(text, body, useTextBody, t->Msg, ctx)) return {};
  SIPLogMessage("SIPCreateParsed: SIP: %08X", SIPRef(t));
  return t;
}

int SIPAnswerFaultyMessage(const SIPTransactionHandle& t) {
  if (!t) return 0;
  int32_t faults;
  int32_t type;
  std::string reason;
  int code;
  {
    std::lock_guard<std::recursive_mutex> lock(SIPTableLock());
    faults = t->Msg.Faults;
    type = t->Msg.MessageType;
    code = SIPFaultAnswer(t->Msg, &reason);
  }
  if (!faults) return 0;
  if (type != 0 && type != 2) {
    SIPLogMessage("SIPAnswerFaultyMessage: SIP: %08X - malformed response dropped (%08X)", SIPRef(t),
                  static_cast<uint32_t>(faults));
    return 1;
  }
  SIPLogMessage("SIPAnswerFaultyMessage: SIP: %08X - malformed request answered %d %s (%08X)", SIPRef(t), code,
                reason.c_str(), static_cast<uint32_t>(faults));
  // An ACK is never answered, nor a request without a Via to send the answer along.
  if (platform::EqualsNoCase(t->Msg.MethodText.View(), "ACK") || std::as_const(t->Msg).Via.Entries[0].SentBy.Empty()) return 1;
  // Values cut to their fields cannot be repeated: such a request is answered with its own lines.
  SIPTransactionHandle built = (faults & SIPFAULT_TooLong) ? SIPBuildEchoResponse(code, reason, t)
                                                           : SIPBuildResponse(code, reason, "", "", t);
  if (!built) return 1;
  if (SIPTransport* transport = SIPServices().Transport) transport->SendMessage(t, 0);
  return 1;
}
