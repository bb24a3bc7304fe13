// The SIPTransaction record: account, call and request transactions, their account and
// connection blocks, and the operations that create, link, inspect and destroy them.
// A transaction is shared through SIPTransactionHandle; `State` changes only under the table lock.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/coding/codec_inst.h"
#include "sip/sip_destination_cache.h"
#include "sip/sip_parser.h"
#include "sip/sip_services.h"

// Kinds: odd server, even client.
enum SIPKind {
  SIPKIND_REGISTER_UAS = 1, SIPKIND_REGISTER_UAC, SIPKIND_INVITE_UAS, SIPKIND_INVITE_UAC,
  SIPKIND_CANCEL_UAS, SIPKIND_CANCEL_UAC, SIPKIND_BYE_UAS, SIPKIND_BYE_UAC, SIPKIND_MESSAGE_UAS,
  SIPKIND_MESSAGE_UAC, SIPKIND_NOTIFY_UAS, SIPKIND_NOTIFY_UAC, SIPKIND_OPTIONS_UAS, SIPKIND_OPTIONS_UAC,
  SIPKIND_SUBSCRIBE_UAS, SIPKIND_SUBSCRIBE_UAC, SIPKIND_REFER_UAS, SIPKIND_REFER_UAC, SIPKIND_INFO_UAS,
  SIPKIND_INFO_UAC, SIPKIND_ACK_UAS, SIPKIND_ACK_UAC, SIPKIND_PRACK_UAS, SIPKIND_PRACK_UAC
};

enum SIPState {
  SIPSTATE_READY = 0, SIPSTATE_CALLING = 1, SIPSTATE_TRYING = 1, SIPSTATE_PROCEEDING = 2,
  SIPSTATE_COMPLETED = 3, SIPSTATE_CONFIRMED = 4, SIPSTATE_ACCEPTED = 5, SIPSTATE_TERMINATED = 6
};

enum SIPOutcome : uint32_t {
  SIPOUTCOME_NONE = 0, SIPOUTCOME_REFUSED = 1, SIPOUTCOME_CANCELLED = 2, SIPOUTCOME_FINALIZED = 4,
  SIPOUTCOME_REDIRECTED = 8, SIPOUTCOME_EXPIRED = 16, SIPOUTCOME_FIRED = 0x80000000u
};

// Timer slots.
enum SIPTimerSlot {
  SIPTIMER_A, SIPTIMER_B, SIPTIMER_C, SIPTIMER_D, SIPTIMER_E, SIPTIMER_F, SIPTIMER_G, SIPTIMER_H,
  SIPTIMER_I, SIPTIMER_J, SIPTIMER_K, SIPTIMER_L, SIPTIMER_CANCEL, SIPTIMER_2XX, SIPTIMER_HOLD,
  SIPTIMER_COUNT
};

// A call's codecs are the engine's own codec records. The name field is read only up to its
// size, so a record filled from outside without a terminator is still read safely.
inline std::string_view SIPCodecName(const engine::CodecInst& c) {
  return std::string_view(c.plname, strnlen(c.plname, sizeof(c.plname)));
}
// Cuts the name to the field (one byte kept for the terminator).
inline void SIPSetCodecName(engine::CodecInst& c, std::string_view name) {
  size_t n = std::min(name.size(), sizeof(c.plname) - 1);
  std::memcpy(c.plname, name.data(), n);
  std::memset(c.plname + n, 0, sizeof(c.plname) - n);
}

// The call's link to its voice-engine channel: the chosen send codec and the format parameters
// the remote gave it (its fmtp value: whole parameters only, no line breaks, empty for none).
struct SIPMediaChannel {
  engine::CodecInst SendCodec;
  int32_t CodecChosen = 0;
  SIPField<128> FormatParameters;
  // 0 while the peer's SDP says it receives nothing (it offered or answered sendonly or
  // inactive): the channel must not send then. Written under the table lock.
  int32_t PeerReceives = 1;
};

struct SIPSettings {
  uint32_t Container = 0;  // id of the container window that receives the account's events
  // The container's page that made the account (0: made by the program itself): its events go
  // to that page alone, and the account ends when the page does.
  uint32_t Page = 0;
  SIPField<128> ProxyHosts[16];
  int32_t ProxyHostIndex = 0;
  SIPField<128> ProxyURI;
  int32_t ProxyRemotePort = 5060;
  int32_t ProxyLocalPort = 0;
  SIPField<35> ContactAddress;
  int32_t ContactPort = 0;
  SIPField<128> DisplayName;
  SIPField<128> User;
  SIPField<128> AuthenticationUser;
  std::string AuthenticationPassword;  // wiped before release
  SIPField<128> Domain;
  int32_t Outbound = 0;
  int32_t RouteOptions = 0;
  int32_t NATOptions = 0;
  int32_t TestOptions = 0;
  int32_t Options = 0;
  int32_t DTMFPayload = 101;
  int32_t DTMFType = 2;
  int32_t NATKeepAlive = 0;
  int32_t RTPFrameSize = -1;
  SIPField<32> SDPIP;
  SIPField<128> STUN;
  int32_t NATType = 0;
  SIPField<35> PublicAddress;
  int32_t RegisterExpiration = 3600;
  int32_t MaxForwards = 70;
  int32_t BaseTimeout = 64;
  int32_t SIPTOSDiffServ = 0;
  int32_t RTPTOSDiffServ = 0;

  SIPSettings() = default;
  SIPSettings(const SIPSettings&) = default;
  SIPSettings& operator=(const SIPSettings&) = default;
  ~SIPSettings();
};

// Status, Error, Flags and RegisterExpires are written by the connection and listener threads
// and read by the keep-alive thread, the script and the exit's withdrawal of bindings.
struct SIPConnection {
  std::atomic<int32_t> Status{0};  // 1 after the first successful registration
  std::atomic<int32_t> Error{0};
  std::atomic<int32_t> Flags{0};
  SIPField<128> ProxyHost;
  SIPField<34> ProxyAddressText;
  uint32_t ProxyAddress = 0;
  int32_t ProxyPort = 0;
  SIPField<35> ListenerAddressText;
  uint32_t ListenerAddress = 0;
  int32_t ListenerPort = 0;
  // The listener's socket; -1 tells the listener to stop (written by other threads).
  std::atomic<int32_t> Socket{-1};
  // Held shared while a datagram is sent on Socket and exclusively while the listener closes
  // it, so that no thread sends on a socket number after its close (another socket may have
  // taken the number by then).
  std::shared_mutex SocketUse;
  int32_t HasListenerThread = 0;
  std::atomic<int32_t> ListenerEventSet{0};
  std::atomic<int32_t> RegisterExpires{0};
  int32_t Direct = 0;  // 1 while the account is a direct line: it listens and registers nothing
  // The account's threads while they run (connection walk, listener, keep-alive, drop).
  std::atomic<int32_t> ConnectThread{0};
  std::atomic<int32_t> ListenerRunning{0};
  std::atomic<int32_t> KeepAliveThread{0};
  std::atomic<int32_t> DropThread{0};

  SIPConnection() = default;
  SIPConnection(const SIPConnection& o) { *this = o; }
  SIPConnection& operator=(const SIPConnection& o);
};

using SIPHeaderPairs = std::vector<std::pair<std::string, std::string>>;

// The member table of the transaction's script objects (the script runtime's type; this layer
// only keeps the reference, so that every object made for the transaction shares one table).
class MemberTable;
// A bound UDP socket and its port (the socket routines' record), owned by the call that holds it.
struct UDPPortRecord;
struct SIPSubscription;

struct SIPTransaction {
  uint32_t Serial = 0;
  std::atomic<bool> Alive{false};
  bool Plain = false;
  std::shared_ptr<MemberTable> Members;  // made with the first script object
  SIPTransactionHandle Based;
  SIPTransactionHandle Group;
  SIPTransactionHandle Referrer;
  SIPTransactionHandle OriginalRequest;
  SIPTransactionHandle LastRequest;
  SIPTransactionHandle AckTransaction;  // the ACK sent for a 2xx, resent when the 2xx repeats
  int32_t State = SIPSTATE_READY;
  int32_t Kind = -1;
  // Set under the table lock; read without it by the keep-alive thread and the handlers.
  std::atomic<uint32_t> Outcome{0};
  int32_t AuthAttempts = 0;
  // 1 from just before our 2xx leaves until the call's session ends: an ACK that comes at once
  // must find the call waiting for it. Read by the listener, the timers and the script.
  std::atomic<int32_t> AckPending{0};
  int32_t ErrorCode = 0;
  uint32_t InstanceId = 0;
  uint32_t SDPSessionId = 0;
  uint32_t SDPVersion = 0;
  int32_t ScriptOwned = 0;
  // Received during a flood: its lines (the listener's, its timers') are not logged.
  std::atomic<bool> QuietLog{false};
  // Ended while script objects still stood for it: it waits for them (see SIPKeptForScript).
  std::atomic<bool> KeptForScript{false};
  // Live script objects that stand for this transaction: a script-owned transaction that has
  // ended is freed once the last of them goes, without waiting for DestroyTransaction.
  std::atomic<int32_t> ScriptObjects{0};
  int32_t IsTransfer = 0;
  int32_t RingingNotified = 0;
  int32_t MicrophoneDevice = -1;
  int32_t SpeakerDevice = -1;
  // Set by script and the SIP side, read by the audio threads on every frame without a lock.
  std::atomic<int32_t> InputDisabled{0};
  std::atomic<int32_t> OutputDisabled{0};
  std::atomic<int32_t> Focus{0};
  std::atomic<int32_t> Conference{0};
  // Changed under HoldLock; read without it by the SDP builders and the media side.
  std::atomic<int32_t> HoldRequested{0};
  std::atomic<int32_t> LocalHoldActive{0};
  std::atomic<int32_t> RemoteHoldActive{0};
  std::mutex HoldLock;
  SIPSettings Settings;
  std::shared_ptr<SIPMediaChannel> MediaChannel;
  SIPConnection Connection;
  SIPMessageFields Msg;  // the parsed message this transaction holds
  SIPField<128> UserAgent;
  int32_t DTMFPayloadType = 0;
  int32_t DTMFMode = 0;
  std::string Message;           // message being built, with address placeholders
  std::string RetransmitBuffer;  // last message sent; empty = nothing to resend
  std::string SentMessage;
  std::string ReceivedMessage;
  std::mutex HeaderListLock;
  SIPHeaderPairs CustomRequestHeaders;
  SIPHeaderPairs CustomResponseHeaders;
  uint32_t Timers[SIPTIMER_COUNT] = {};
  // Next hops already resolved for this transaction; plain snapshots have none.
  std::unique_ptr<SIPDestinationCache> DestinationCache;
  std::mutex CodecLock;
  std::vector<engine::CodecInst> CodecList;
  // Call recording.
  std::mutex RecordingLock;
  int32_t Recording = 0;
  SIPField<263> RecordFileName;
  int32_t RecordFile = 0;
  int32_t RecordSampleRate = 8000;
  int32_t RecordToMemory = 0;
  std::vector<std::vector<uint8_t>> RecordPending;
  std::vector<uint8_t> RecordHeader;  // kept for the WAV writer
  std::string RecordPassword;         // wiped before release
  std::vector<uint8_t> RecordExtra;   // owned by the running recording, freed when it ends
  // Where the peer's dialog-forming message came from (the INVITE we answer, or the 2xx to
  // ours): in-dialog requests are taken from there as well. Written under the table lock.
  SIPField<34> PeerAddress;
  int32_t PeerPort = 0;
  // The next hop our last request on this transaction went to (network order; 0 before any):
  // the final answers that change state (a registration, a call) are taken only from there.
  // For a NOTIFY we send, while it waits or is on the wire: the subscription it reports on,
  // kept while it holds NOTIFYs back even when it has already ended. Dropped once answered.
  std::shared_ptr<SIPSubscription> NotifySubscription;
  std::atomic<uint32_t> SentToAddress{0};
  std::atomic<int32_t> SentToPort{0};
  SIPField<34> MediaAddress;
  int32_t MediaPort = 0;
  std::shared_ptr<UDPPortRecord> MediaSocket;  // the call's RTP socket; closed with its last holder
  // Media session link. The pending event is set by the listener while the media thread may be
  // ending the session and firing it: both under its lock.
  mutable std::mutex PendingEventLock;
  std::string PendingEventName;
  int32_t PendingEventMode = 0;
  std::mutex RTPLock;
  std::atomic<int32_t> RTPListenerCount{0};
  std::atomic<int32_t> RTPListenerActive{0};
  std::atomic<int32_t> RTPListenerActivateCount{0};

  SIPTransaction() = default;
  SIPTransaction(const SIPTransaction&) = delete;
  SIPTransaction& operator=(const SIPTransaction&) = delete;
  ~SIPTransaction();
};

// A connection request carried to the proxy connection thread: the account (a handle of its
// own), the proxy host text (cut to its field) and the proxy port.
struct SIPPROXYCONN {
  SIPTransactionHandle Account;
  SIPField<515> ProxyHost;
  int32_t ProxyPort = 0;

  SIPPROXYCONN(SIPTransactionHandle account, std::string_view host, int32_t port)
      : Account(std::move(account)), ProxyPort(port) {
    ProxyHost.Set(host);
  }
};

// Guards every transaction's RetransmitBuffer and SentMessage, which the sender, the
// retransmission timers, the table's removal and the script all reach. Taken after the table
// lock, never before it, and held only while the texts are read or replaced.
std::mutex& SIPSendLock();
// Copies of those texts, taken under SIPSendLock ("" when there is none).
std::string SIPRetransmitText(const SIPTransaction& t);
std::string SIPSentText(const SIPTransaction& t);

// Number of live transaction records (feeds logs only).
int32_t SIPLiveTransactionCount();
// Gives the heap back to the system once many records have ended since the last time, after
// `beforeReturn` (which frees what other layers kept of them); cheap otherwise. Called now and
// then by a thread that is idle (the listener between datagrams).
void SIPReturnFreedMemory(void (*beforeReturn)() = nullptr);
// Marks an ended transaction that stays in memory only for the script objects that stand for
// it; the page's collection frees them once it no longer reaches them.
void SIPKeptForScript(SIPTransaction& t);
// Asks the account's container to collect its script objects once many ended transactions
// wait for theirs since the last time; cheap otherwise. Called by the account's listener.
void SIPCollectScriptObjects(const SIPTransactionHandle& account);

SIPTransactionHandle SIPCreateTransaction(const SIPTransactionHandle& based, const SIPTransactionHandle& group,
                                          const SIPTransactionHandle& referrer);
// A plain snapshot of `source`'s message, never registered in the table.
SIPTransactionHandle SIPCreateIncomingTransaction(const SIPTransactionHandle& source);
SIPTransactionHandle SIPCreatePlainTransaction();
// Links `t` to `based` (when it holds one) and takes a copy of its destination cache, then
// renews the account identity. 0, changing nothing, when the link would close a loop.
int SIPSetBased(SIPTransaction& t, const SIPTransactionHandle& based);
int SIPSetAccountIdentity(SIPTransaction& t);
// A transaction's message is read by the listener, the timers and the script at once: these
// write its fields under the table lock.
int SIPNewBranch(SIPTransaction& t);
int SIPNewCallID(SIPTransaction& t);
void SIPNextCSeq(SIPTransaction& t);

SIPTransactionHandle SIPGetRootTransaction(const SIPTransactionHandle& t);
SIPSettings& SIPGetRootSettings(SIPTransaction& t);
SIPConnection& SIPGetRootConnection(SIPTransaction& t);
SIPTransactionHandle SIPGetGroupTransaction(const SIPTransactionHandle& t);

int SIPIsTransactionAlive(const SIPTransactionHandle& t);
int SIPHasTransaction(const SIPTransactionHandle& t);
int SIPTransactionsDiffer(const SIPTransactionHandle& a, const SIPTransactionHandle& b);
int SIPIsClientTransaction(const SIPTransaction& t);
int SIPGetTransactionMethod(const SIPTransaction& t);
int SIPGetTransactionState(const SIPTransaction& t);
int SIPIsFinalState(const SIPTransaction& t);
int SIPIsActiveState(const SIPTransaction& t);
int SIPIsCompleted(const SIPTransaction& t);
int SIPIsAccepted(const SIPTransaction& t);
int SIPIsProceeding(const SIPTransaction& t);
int SIPIsNotProceeding(const SIPTransaction& t);
// The based transaction is alive and on local or remote hold.
int SIPIsBasedOnHold(const SIPTransaction& t);
int SIPIsOutcomePending(const SIPTransaction& t);
int SIPIsWaitingForAck(const SIPTransaction& t);
int SIPIsRequest(const SIPTransaction& t);
int SIPIsResponse(const SIPTransaction& t);
std::string SIPGetStateName(const SIPTransaction& t);

int SIPDestroyTransaction(const SIPTransactionHandle& t);
// Whether a terminated transaction is over for good: no session established and still going,
// no media session, no final event waiting for one. Read under the table lock.
int SIPHasEnded(const SIPTransaction& t);
// Destroys a script-owned transaction that has ended and that no script object stands for any
// more (an account, which the script alone ends, never). 1 when it was destroyed.
int SIPReleaseEndedTransaction(const SIPTransactionHandle& t);
int SIPSignalToClose(const SIPTransactionHandle& t);

// The parse context of a transaction (its account's listener address and credentials).
SIPParseContext SIPTransactionParseContext(SIPTransaction& t);
// Parses `text` into the transaction; `body` is used unless `useTextBody`. Returns the
// handle, or an empty handle when the text is not a SIP message.
SIPTransactionHandle SIPCreateParsed(std::string_view text, std::string_view body, bool useTextBody,
                                     SIPTransactionHandle t);
// Answers a received request whose parse found faults (505, 501 or 400, never for an ACK)
// through the installed transport, or drops a received response with faults. Returns 1 when
// the message was faulty and so handled here, 0 when it is sound and goes on as usual.
int SIPAnswerFaultyMessage(const SIPTransactionHandle& t);

// The 32-bit value that names a transaction in log lines and trace records.
inline uint32_t SIPRef(const SIPTransaction* t) { return t ? t->InstanceId : 0; }
inline uint32_t SIPRef(const SIPTransactionHandle& t) { return SIPRef(t.get()); }
