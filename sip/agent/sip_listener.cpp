// The account's listener thread: the only reader of the account's socket. It parses each
// datagram into a new transaction, stamps the Via of requests, answers what it refuses itself
// (505, 405), matches responses to our client transactions and hands every message to its
// handler, one at a time, in arrival order.
#include <algorithm>
#include <thread>

#include "sip/sip_log.h"
#include "platform/time.h"
#include "services/sockets/socket_routines.h"
#include "sip/agent/sip_agent.h"
#include "sip/agent/sip_media_hooks.h"
#include "sip/sip_events.h"
#include "sip/sip_parser.h"
#include "sip/sip_requests.h"
#include "sip/sip_state.h"
#include "sip/sip_table.h"
#include "sip/sip_trace.h"

namespace net = platform::net;

namespace {

void Respond(int code, const SIPTransactionHandle& t) {
  if (SIPBuildResponse(code, "", "", "", t)) SIPSendMessage(t, 0);
}

// Whether the top Via of the received head asks for rport (RFC 3581): only then is the
// sender's port written back into it.
bool TopViaAsksRport(std::string_view head) {
  std::string value;
  if (!SIPFindHeaderValue(head, "Via", &value) && !SIPFindHeaderValue(head, "v", &value)) return false;
  size_t comma = SIPFindOutsideQuotes(value, ',');
  std::string_view top = std::string_view(value).substr(0, comma);
  size_t pos = 0;
  while ((pos = platform::FindNoCase(top, ";rport", pos)) != std::string_view::npos) {
    size_t end = pos + 6;
    while (end < top.size() && top[end] == ' ') ++end;
    if (end == top.size() || top[end] == ';' || top[end] == '=') return true;
    pos = end;
  }
  return false;
}

// Responses go where the top Via's received and rport say. The sender's own values for them
// are never taken: whoever wrote "received=" or "rport=" with another host or port in a request
// would have our answers and their retransmissions sent there.
void StampVia(SIPTransaction& t, std::string_view head, const std::string& address, int32_t port) {
  std::lock_guard<std::recursive_mutex> lock(SIPTableLock());
  SIPViaEntry& via = t.Msg.Via.Entries[0];
  if (!via.SentBy.Empty()) {
    std::string_view sentBy = via.SentBy.View();
    std::string_view host = sentBy.substr(0, sentBy.rfind(':'));
    if (!platform::EqualsNoCase(host, address) || !via.Received.Empty()) via.Received.Set(address);
  }
  if (TopViaAsksRport(head)) via.Rport = port;
}

// A response is ours only when the matched transaction sent the request it answers: same
// Call-ID and same From tag, besides the branch that matched it. The original request is read
// under the table lock: the keep-alive and script threads replace it while we look.
bool SameRequest(const SIPTransaction& response, const SIPTransactionHandle& matched) {
  std::lock_guard<std::recursive_mutex> lock(SIPTableLock());
  const SIPTransaction* request = matched->OriginalRequest.get();
  return request != nullptr && response.Msg.CallID.View() == request->Msg.CallID.View() &&
         response.Msg.From.Tag.View() == request->Msg.From.Tag.View();
}

// A 2xx that registers us or answers our INVITE is taken only from the hop the request went
// to (our proxy, the route's first hop or the target itself): anyone who saw the branch could
// otherwise forge a registration or a call's answer.
bool FromRequestHop(const SIPTransactionHandle& matched, int code, uint32_t address, int32_t port) {
  if (code < 200 || code > 299) return true;
  if (matched->Kind != SIPKIND_REGISTER_UAC && matched->Kind != SIPKIND_INVITE_UAC) return true;
  const uint32_t sentTo = matched->SentToAddress.load();
  if (sentTo == 0) return true;
  return sentTo == address && matched->SentToPort.load() == port;
}

// The account's password answers only the challenges of the account's own server (its domain's,
// whether it registers there or not): a request that went anywhere else (a call dialled straight
// to an address, a redirect's or a transfer's target) would hand whoever it went to the digest of
// the password, for guessing it offline. Such a challenge ends the request as refused.
bool CredentialsGoToOurServer(const SIPTransactionHandle& root, const SIPTransactionHandle& matched, int code) {
  const SIPConnection& c = root->Connection;
  const uint32_t address = matched->SentToAddress.load();
  const int32_t port = matched->SentToPort.load();
  if (c.ProxyAddress != 0 && address == c.ProxyAddress && port == c.ProxyPort) return true;
  SIPLogMessage("SIPListenerThread: SIP: %08X - [%d] - The challenge of %s:%d, not the account's server, is not answered",
                SIPRef(matched), code, FormatDottedQuad(address).c_str(), port);
  return false;
}

void DispatchRequest(const SIPTransactionHandle& root, const SIPTransactionHandle& t, std::string_view head) {
  switch (SIPGetRequestMethod(head)) {
    case SIPMETHOD_INVITE: SIPListenerOnInvite(root, t); break;
    case SIPMETHOD_ACK: SIPListenerOnAck(root, t); break;
    case SIPMETHOD_CANCEL: SIPListenerOnCancel(root, t); break;
    case SIPMETHOD_BYE: SIPListenerOnBye(root, t); break;
    case SIPMETHOD_OPTIONS: SIPListenerOnOptions(root, t); break;
    case SIPMETHOD_SUBSCRIBE: SIPListenerOnSubscribe(root, t); break;
    case SIPMETHOD_NOTIFY: SIPListenerOnNotify(root, t); break;
    case SIPMETHOD_REFER: SIPListenerOnRefer(root, t); break;
    case SIPMETHOD_INFO: SIPListenerOnInfo(root, t); break;  // our Allow header offers it
    default: Respond(405, t); break;  // REGISTER, PRACK, MESSAGE: not in our Allow header
  }
}

// The option tags of the request's Require headers that this agent does not support, joined
// by ", " ("" when it supports them all). Proxy-Require is for proxies and not read here.
std::string UnsupportedRequirements(std::string_view head) {
  std::string value, missing;
  size_t from = 0, lineEnd = 0;
  while (SIPFindHeaderValue(head, "Require", &value, from, &lineEnd)) {
    from = lineEnd;
    std::string_view rest = value;
    while (!rest.empty()) {
      size_t comma = rest.find(',');
      std::string_view tag = SIPTrimAll(rest.substr(0, comma));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      if (tag.empty() || platform::EqualsNoCase(tag, "replaces")) continue;
      if (!missing.empty()) missing += ", ";
      missing += tag;
    }
  }
  return missing;
}

// A request that requires an extension we lack is refused 420, naming what is missing.
bool ExtensionsSupported(const SIPTransactionHandle& t, std::string_view head) {
  int method = SIPGetRequestMethod(head);
  if (method == SIPMETHOD_ACK || method == SIPMETHOD_CANCEL) return true;
  std::string missing = UnsupportedRequirements(head);
  if (missing.empty()) return true;
  {
    std::lock_guard<std::mutex> lock(t->HeaderListLock);
    t->CustomResponseHeaders.assign(1, {"Unsupported", missing});
  }
  Respond(420, t);
  return false;
}

// In-dialog requests from anyone but the dialog's peer or our proxy are refused (an ACK, which
// is never answered, is dropped) and logged.
bool FromDialogPeer(const SIPTransactionHandle& root, const SIPTransactionHandle& t, std::string_view head,
                    const std::string& address, int32_t port) {
  if (t->Msg.To.Tag.Empty()) return true;
  SIPDialogHandle dialog = SIPFindTransactionDialog(t);
  if (!dialog || SIPIsDialogPeer(dialog, root, address, port)) return true;
  SIPLogMessage("SIPListenerThread: SIP: %08X - [403] - %s from %s:%d refused: not the dialog's peer", SIPRef(root),
                std::string(t->Msg.MethodText.View()).c_str(), address.c_str(), static_cast<int>(port));
  if (SIPGetRequestMethod(head) != SIPMETHOD_ACK) Respond(403, t);
  return false;
}

void DispatchResponse(const SIPTransactionHandle& root, const SIPTransactionHandle& t, const std::string& head,
                      const std::string& body, const std::string& address, int32_t port) {
  int code = t->Msg.StatusCode;
  if (code <= 0) {
    SIPLogMessage("SIPListenerThread: SIP: %08X - Undefined Request or Response", SIPRef(root));
    SIPWriteTraceRecord("SIP:Message", head, body, 2, "Undefined Request or Response", "Direction=\"IN\"", address, port,
                        0, t);
    return;
  }
  SIPTransactionHandle matched = SIPMatchTransaction(0, 0, t);
  if (matched.get() == t.get() || !SameRequest(*t, matched)) {
    matched.reset();
    if (code == 301 || code == 302) {
      SIPDialogHandle dialog = SIPFindTransactionDialog(t);
      if (dialog && dialog->Transaction) matched = dialog->Transaction;
    }
    if (!matched) {
      SIPLogMessage("SIPListenerThread: SIP: %08X - [%d] - Transaction doesn\xB4t exist...", SIPRef(root), code);
      return;
    }
  }
  if (!FromRequestHop(matched, code, ParseDottedQuad(address), port)) {
    SIPLogMessage("SIPListenerThread: SIP: %08X - [%d] - refused: from %s:%d, not where the request went", SIPRef(root),
                  code, address.c_str(), static_cast<int>(port));
    SIPWriteTraceRecord("SIP:Message", head, body, 2, "Response From Another Source", "Direction=\"IN\"", address, port,
                        0, t);
    return;
  }
  // A final answer to one of our NOTIFYs lets its subscription's next NOTIFY go, once the
  // answer has been handled (an authentication resend keeps the turn).
  struct NotifyTurn {
    SIPTransactionHandle Notify;
    ~NotifyTurn() {
      try {
        if (Notify) SIPNotifyAnswered(Notify);
      } catch (...) {
        SIPLogMessage("!SIPListenerThread: Unexpected exception...");
      }
    }
  } turn{code >= 200 && matched->Kind == SIPKIND_NOTIFY_UAC ? matched : nullptr};
  SIPCopyTransactionHeaders(matched, t);
  matched->ReceivedMessage = t->ReceivedMessage;
  if (code >= 200 && code <= 299) {
    std::lock_guard<std::recursive_mutex> lock(SIPTableLock());
    matched->PeerAddress.Set(address);
    matched->PeerPort = port;
  }
  if (code >= 100 && code <= 199) {
    if (!SIPIsProceeding(*matched)) SIPSetTransactionState(matched, SIPSTATE_PROCEEDING);
    if (code != 100 && code != 180 && code != 183) code = 183;
    if (matched->Kind == SIPKIND_INVITE_UAC) SIPListenerOnProvisional(code, matched);
    return;
  }
  if (code == 200) {
    int method = SIPGetTransactionMethod(*matched);
    if (method == SIPMETHOD_INVITE || method == SIPMETHOD_SUBSCRIBE || method == SIPMETHOD_REFER ||
        method == SIPMETHOD_NOTIFY) {
      // The new target is the Contact of this response; a response without one leaves the
      // target as it was (the matched transaction holds our own Contact, never the peer's).
      // A subscriber we notify keeps the address its SUBSCRIBE came from.
      SIPDialogHandle d = SIPFindTransactionDialog(matched);
      bool served = d && method == SIPMETHOD_NOTIFY && d->Transaction && d->Transaction->Kind == SIPKIND_SUBSCRIBE_UAS;
      if (d && !served) SIPDialogUpdateRemoteTarget(d, *t);
    }
    switch (matched->Kind) {
      case SIPKIND_REGISTER_UAC: SIPListenerOnRegisterResponse(root, matched); break;
      case SIPKIND_INVITE_UAC: SIPListenerOnInviteOK(matched); break;
      case SIPKIND_CANCEL_UAC: SIPCompleteTransaction(matched); break;
      case SIPKIND_BYE_UAC: SIPListenerOnByeOK(matched); break;
      case SIPKIND_NOTIFY_UAC: SIPCompleteTransaction(matched); break;
      case SIPKIND_INFO_UAC: SIPCompleteTransaction(matched); break;
      case SIPKIND_OPTIONS_UAC: SIPCompleteOptions(matched); break;
      case SIPKIND_SUBSCRIBE_UAC: SIPListenerOnSubscribeAccepted(matched); break;
      case SIPKIND_REFER_UAC: SIPListenerOnReferAccepted(matched); break;
      default: break;
    }
    return;
  }
  if (code == 202) {
    if (matched->Kind == SIPKIND_SUBSCRIBE_UAC) SIPListenerOnSubscribeAccepted(matched);
    else if (matched->Kind == SIPKIND_REFER_UAC) SIPListenerOnReferAccepted(matched);
    return;
  }
  if (code == 301 || code == 302) {
    SIPListenerOnRedirect(code, root, matched);
    return;
  }
  if (code == 401 || code == 407) {
    if (CredentialsGoToOurServer(root, matched, code) && SIPMayResendWithCredentials(matched, t)) {
      if (matched->Kind == SIPKIND_INVITE_UAC) SIPSendACK(matched, {});
      if (SIPListenerOnAuthChallenge(code, matched)) return;
    }
    if (!SIPIsOutcomePending(*matched)) code = 504;
  }
  SIPListenerOnFailureResponse(code, matched);
}

// Tells the datagrams of a flood from the rest, by their count per second on one line: above
// kSIPTracedPerSecond in a second, and for every second after one like that, a datagram is one
// of a flood. A softphone line gets a few datagrams a second; its log would grow by kilobytes
// for each datagram of a flood and bury the lines that matter.
constexpr int kSIPTracedPerSecond = 20;

class FloodWatch {
 public:
  bool Flooded(uint32_t now) {
    if (now - start_ >= 1000) {
      flooding_ = now - start_ < 2000 && count_ > kSIPTracedPerSecond;
      start_ = now;
      count_ = 0;
    }
    ++count_;
    return flooding_ || count_ > kSIPTracedPerSecond;
  }

 private:
  uint32_t start_ = GetTickCount();
  int count_ = 0;
  bool flooding_ = false;
};

}  // namespace

void SIPListenerHandleDatagram(const SIPTransactionHandle& root, const std::string& head, const std::string& body,
                               const std::string& address, int32_t port, bool flooded) {
  if (!root || head.empty()) return;
  if (flooded) {
    std::string_view start = std::string_view(head).substr(0, std::min(head.find("\r\n"), size_t{160}));
    SIPLogMessage("SIPListenerThread: SIP: %08X - \"%.*s\" from %s:%d, one of a flood: not traced", SIPRef(root),
                  static_cast<int>(start.size()), start.data(), address.c_str(), static_cast<int>(port));
  }
  SIPQuietLog quiet(flooded);
  try {
    std::string version2;
    bool otherVersion = SIPIsOtherVersionRequest(head, &version2);
    SIPTransactionHandle made = SIPCreateTransaction(root, {}, {});
    made->QuietLog = flooded;
    SIPTransactionHandle t = SIPCreateParsed(otherVersion ? version2 : head, body, false, made);
    if (!t) {
      SIPLogMessage("SIPListenerThread: SIP: %08X - Error Parsing VYRSIP Message", SIPRef(root));
      return;
    }
    t->ReceivedMessage = root->ReceivedMessage.empty() ? head + "\r\n" + body : root->ReceivedMessage;
    SIPWriteTraceRecord("SIP:Message", head, body, 0, "", "Direction=\"IN\"", address, port, 0, t);
    if (otherVersion) {
      StampVia(*t, head, address, port);
      Respond(505, t);
    } else if (t->Msg.Faults) {
      if (t->Msg.MessageType == 0) StampVia(*t, head, address, port);
      SIPAnswerFaultyMessage(t);
    } else if (SIPGetRequestMethod(head)) {
      StampVia(*t, head, address, port);
      t->PeerAddress.Set(address);
      t->PeerPort = port;
      if (FromDialogPeer(root, t, head, address, port) && ExtensionsSupported(t, head)) DispatchRequest(root, t, head);
    } else {
      DispatchResponse(root, t, head, body, address, port);
    }
  } catch (...) {
    SIPLogMessage("!SIPListenerThread: Unexpected exception...");
  }
}

void SIPListenerAnswerTooLarge(const SIPTransactionHandle& root, const std::string& head, const std::string& address,
                               int32_t port) {
  if (!root || head.empty()) return;
  // Responses and ACKs are never answered; a request is answered only when its header lines
  // (and so its Via) arrived whole.
  const int method = SIPGetRequestMethod(head);
  if (method == 0 || method == SIPMETHOD_ACK) {
    SIPLogMessage("SIPListenerThread: SIP: %08X - Oversized message from %s:%d dropped", SIPRef(root), address.c_str(),
                  static_cast<int>(port));
    return;
  }
  try {
    SIPTransactionHandle t = SIPCreateParsed(head, "", false, SIPCreateTransaction(root, {}, {}));
    if (!t || t->Msg.Via.Entries[0].SentBy.Empty()) return;
    SIPWriteTraceRecord("SIP:Message", head, "", 513, "Message Too Large", "Direction=\"IN\"", address, port, 0, t);
    StampVia(*t, head, address, port);
    Respond(513, t);
  } catch (...) {
    SIPLogMessage("!SIPListenerThread: Unexpected exception...");
  }
}

static void SIPListenerThread(SIPTransactionHandle root) {
  SIPConnection& c = root->Connection;
  int32_t socket = c.Socket;
  SIPLogMessage("SIPListenerThread: SIP: %08X %s:%d - [ENTER]", SIPRef(root), c.ProxyAddressText.c_str(), c.ProxyPort);
  std::vector<SIPEventArgument> none;
  FloodWatch floods;
  // A direct line is ready once it listens: nothing to register, nobody to wait for.
  bool direct = c.Direct != 0;
  if (direct) {
    c.Status = 1;
    c.ListenerEventSet = 1;
  }
  SIPInvokeEvent(root, "!VYROnSIPLocalConnect", 1, none, 512);
  if (!direct) {
    SIPProbeRegister(root);
    SIPSendRegister(root);
  }
  // SIPSignalToClose asks the listener to stop by taking the socket from the connection.
  for (int32_t now = c.Socket.load(); now > 0 && now == socket; now = c.Socket.load()) {
    SIPDatagram datagram;
    int r = SIPReceiveMessage(datagram, root, 100);
    SIPCollectScriptObjects(root);
    SIPReturnFreedMemory([] {
      if (SIPMedia().ForgetEndedCalls) SIPMedia().ForgetEndedCalls();
    });
    if (r == 201) continue;
    if (r == 302) {
      SIPLogMessage("SIPListenerThread: SIP: %08X - Socket has been closed...", SIPRef(root));
      SIPPopTransaction(root);
      break;
    }
    if (r != 0 || datagram.Head.empty()) continue;
    const bool flooded = floods.Flooded(GetTickCount());
    if (!flooded)
      SIPLogMessage("Received %s (%d Bytes) from %s:%d", SIPIsStatusLine(datagram.Head) ? "Response" : "Request",
                    static_cast<int>(datagram.Size), datagram.AddressText.c_str(), static_cast<int>(datagram.Port));
    if (datagram.TooLarge) {
      SIPQuietLog quiet(flooded);
      SIPListenerAnswerTooLarge(root, datagram.Head, datagram.AddressText, datagram.Port);
      continue;
    }
    SIPListenerHandleDatagram(root, datagram.Head, datagram.Body, datagram.AddressText, datagram.Port, flooded);
  }
  SIPLogMessage("SIPListenerThread: SIP: %08X, %s:%d (%08X) - [LEAVE]", SIPRef(root), c.ProxyAddressText.c_str(),
                c.ProxyPort, static_cast<uint32_t>(socket));
  // The socket is closed here, by its only reader, once nothing reads it any more.
  {
    std::unique_lock<std::shared_mutex> closing(c.SocketUse);
    int32_t mine = socket;
    c.Socket.compare_exchange_strong(mine, -1);
    net::SOCKET s = socket;
    CloseSocketExt(&s);
  }
  c.HasListenerThread = 0;
  SIPInvokeEvent(root, "!VYROnSIPLocalDisconnect", 1, none, 512);
  if (c.ConnectThread.load() == 0) SIPRaiseConnectionErrorEvents(root);
  c.ListenerRunning = 0;
  SIPAgentThreadEnded();
}

int SIPStartListenerThread(const SIPTransactionHandle& root) {
  if (!root) return 0;
  SIPConnection& c = root->Connection;
  c.Status = 0;
  c.Error = 0;
  c.ListenerEventSet = 0;
  c.HasListenerThread = 1;
  c.ListenerRunning = 1;
  SIPAgentThreadStarted();
  try {
    std::thread(SIPListenerThread, root).detach();
  } catch (...) {
    c.HasListenerThread = 0;
    c.ListenerRunning = 0;
    SIPAgentThreadEnded();
    return 0;
  }
  return 1;
}
