// The user agent's routines on top of the transport: the account's connection, listener and
// keep-alive threads, the handlers of received requests and responses, the request senders,
// hold, and the call-control actions the script object offers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "sip/agent/sip_transport.h"
#include "sip/sip_dialog.h"
#include "sip/sip_transaction.h"

// Connection and registration.
int SIPStartConnectThread(const SIPTransactionHandle& root);
void thSIPGetProxyConnection(SIPTransactionHandle root);
int SIPStartListenerThread(const SIPTransactionHandle& root);
int SIPSendRegister(const SIPTransactionHandle& root);
int SIPSendUnregister(const SIPTransactionHandle& root);
int SIPProbeRegister(const SIPTransactionHandle& root);
int SIPListenerOnRegisterResponse(const SIPTransactionHandle& root, const SIPTransactionHandle& received);
int SIPUpdateConnection(const SIPTransactionHandle& root);
int SIPRaiseConnectionErrorEvents(const SIPTransactionHandle& root);
int thSIPDropProxyConnection(const SIPTransactionHandle& root);

// Keep-alive: one pass of the loop at tick `now` with the thread's two marks (the loop calls
// it every 250 ms). Returns false when the loop must end.
struct SIPKeepAliveMarks {
  uint32_t LastRegister = 0;
  uint32_t LastKeepAlive = 0;
};
bool SIPKeepAlivePass(const SIPTransactionHandle& root, uint32_t now, SIPKeepAliveMarks& marks);
// The re-registration margin for an interval: interval / 10 when that is 2 or more, else 1.
int32_t SIPReRegisterMargin(int32_t expires);
int SIPStartKeepAliveThread(const SIPTransactionHandle& root);

// The listener's handling of one received datagram (head and body as split by the receive
// step), from `address`:`port`. Everything a peer can send goes through here. A datagram of a
// flood (`flooded`) is logged in one line, and its transaction's own lines are not logged.
void SIPListenerHandleDatagram(const SIPTransactionHandle& root, const std::string& head, const std::string& body,
                               const std::string& address, int32_t port, bool flooded = false);
// A request longer than the account takes (`head`: its whole header lines) is answered 513;
// anything else that long is dropped with a log line.
void SIPListenerAnswerTooLarge(const SIPTransactionHandle& root, const std::string& head, const std::string& address,
                               int32_t port);

// Whether an in-dialog request from address:port comes from the dialog's peer (its remote
// target, route set, the source of its dialog-forming message) or the account's proxy.
int SIPIsDialogPeer(const SIPDialogHandle& dialog, const SIPTransactionHandle& root, std::string_view address,
                    int32_t port);

// Received requests.
int SIPListenerOnInvite(const SIPTransactionHandle& root, const SIPTransactionHandle& received);
int SIPListenerOnAck(const SIPTransactionHandle& root, const SIPTransactionHandle& received);
int SIPListenerOnCancel(const SIPTransactionHandle& root, const SIPTransactionHandle& received);
int SIPListenerOnBye(const SIPTransactionHandle& root, const SIPTransactionHandle& received);
int SIPListenerOnOptions(const SIPTransactionHandle& root, const SIPTransactionHandle& received);
int SIPListenerOnInfo(const SIPTransactionHandle& root, const SIPTransactionHandle& received);
int SIPListenerOnSubscribe(const SIPTransactionHandle& root, const SIPTransactionHandle& received);
int SIPListenerOnNotify(const SIPTransactionHandle& root, const SIPTransactionHandle& received);
int SIPListenerOnRefer(const SIPTransactionHandle& root, const SIPTransactionHandle& received);
int SIPStartMediaSession(int mode, const SIPTransactionHandle& call);
// Takes the direction of the peer's SDP (offer or answer) for the call's sending and tells the
// media side when it may not send.
void SIPApplyPeerDirection(const SIPTransactionHandle& call, int remoteDirection);
// A 2xx of ours (to an INVITE or re-INVITE) that was never acknowledged: the call is ended
// with a BYE.
void SIPEndUnacknowledgedCall(const SIPTransactionHandle& invite);
// An incoming call that rang unanswered too long: answered 408, its outcome Expired, and its
// final event raised.
void SIPEndUnansweredCall(const SIPTransactionHandle& invite);
// A received INFO that carries a key press (application/dtmf-relay "Signal=" and "Duration=",
// or application/dtmf): "VYROnSIPInfoFinalized" on the INFO with mode 1 and, after it, the
// call's object, the signal text and the duration in ms (-1 when not given). 1 when raised.
int SIPReportInfoDigit(const SIPTransactionHandle& call, const SIPTransactionHandle& info, std::string_view contentType,
                       std::string_view body);
// The INVITE server transaction whose 2xx an ACK acknowledges, found by the ACK's dialog and
// CSeq number; empty when there is none.
SIPTransactionHandle SIPFindAcceptedInvite(const SIPTransactionHandle& ack);

// Responses.
int SIPListenerOnProvisional(int code, const SIPTransactionHandle& matched);
int SIPListenerOnInviteOK(const SIPTransactionHandle& matched);
int SIPListenerOnByeOK(const SIPTransactionHandle& matched);
int SIPListenerOnFailureResponse(int code, const SIPTransactionHandle& matched);
int SIPListenerOnRedirect(int code, const SIPTransactionHandle& root, const SIPTransactionHandle& matched);
int SIPListenerOnSubscribeAccepted(const SIPTransactionHandle& matched);
int SIPListenerOnReferAccepted(const SIPTransactionHandle& matched);
int SIPMayResendWithCredentials(const SIPTransactionHandle& matched, const SIPTransactionHandle& received);
int SIPListenerOnAuthChallenge(int code, const SIPTransactionHandle& matched);

// Senders.
int SIPAbandonTransaction(const SIPTransactionHandle& t);
int SIPSendInvite(const SIPURI* target, int resend, const SIPTransactionHandle& call);
int SIPSendCancel(const SIPTransactionHandle& invite);
int SIPSendBye(const SIPTransactionHandle& call);
int SIPFinalizeINVITE(int code, const SIPTransactionHandle& call);
int SIPSendOptions(const SIPTransactionHandle& t);
int SIPSendRefer(const SIPURI* target, int resend, const SIPTransactionHandle& refer, const SIPDialogHandle& dialog,
                 const SIPSubscriptionHandle& subscription, const SIPTransactionHandle& otherCall);
// Sends the refreshing SUBSCRIBE of a subscription that is still listed (the callback of its
// refresh timer, armed when a 2xx grants it time).
void SIPSubscriptionRefreshTimer(const std::weak_ptr<SIPSubscription>& subscription);
// Event, expiry and state of the subscription from a received NOTIFY or 2xx. 0 when the
// transaction is no longer alive.
int SIPUpdateSubscription(const SIPSubscriptionHandle& subscription, const SIPTransactionHandle& t);
// A SUBSCRIBE for `subscription` (its package and expiry): in `dialog` when given (a refresh),
// otherwise a new one whose identity the subscription records so that NOTIFYs find it.
int SIPSendSubscribe(const SIPTransactionHandle& t, const SIPDialogHandle& dialog,
                     const SIPSubscriptionHandle& subscription);
// The request's CSeq, Call-ID and From tag become the subscription's. 1 when it is alive.
int SIPRecordSubscriptionRequest(const SIPSubscriptionHandle& subscription, const SIPTransactionHandle& request);
// The NOTIFY's Event, Expires and Subscription-State from the subscription. 1 when alive.
int SIPFillNotifyFromSubscription(const SIPTransactionHandle& notify, const SIPSubscriptionHandle& subscription);
int SIPSendNotify(const SIPTransactionHandle& notify, const SIPSubscriptionHandle& subscription,
                  std::string_view contentType, std::string_view body);
// A NOTIFY of ours got its final answer or timed out: the next NOTIFY its subscription holds
// back leaves now.
void SIPNotifyAnswered(const SIPTransactionHandle& notify, bool timedOut = false);
int SIPNotifyReferProgress(const SIPTransactionHandle& leg, const SIPSubscriptionHandle& subscription, int code);
// The Refer-To header part that names another call's dialog for an attended transfer.
std::string SIPFormatReplacesHeader(const SIPDialog& otherDialog);

// Subscriptions (the refer package).
SIPSubscriptionHandle SIPCreateSubscription(const SIPTransactionHandle& t, std::string_view method,
                                            std::string_view package, int32_t expires);
SIPSubscriptionHandle SIPFindSubscription(const SIPTransactionHandle& t);
int SIPAddSubscription(const SIPSubscriptionHandle& s);
int SIPScheduleSubscriptionExpiry(const SIPSubscriptionHandle& s);
void SIPInstallSubscriptionHooks();

// Hold.
int SIPPutOnHold(const SIPTransactionHandle& call, int hold, uint32_t timerId);

// Focus. A container's calls (its accounts' INVITE dialogs that are alive) share one focus:
// SIPPutOnFocus takes it from every other call of the call's container and gives `call` the
// value asked. SIPSetFocus sets one call's focus and, unless the call is in the conference or
// on hold by the user, holds it when it loses the focus and resumes it when it gains it.
int SIPPutOnFocus(const SIPTransactionHandle& call, int focus);
void SIPSetFocus(const SIPTransactionHandle& call, int focus);
// The serial of the container's focused call, -1 when none has the focus.
int64_t SIPFocusedCall(uint32_t container);
// Whether `t` is one of the container's calls: an INVITE that is alive, is its dialog's own
// INVITE (not a re-INVITE or other request inside a call) and is established or has its
// media running.
bool SIPIsContainerCall(const SIPTransactionHandle& t, uint32_t container);

// Call-control actions of the script object (status numbers as the object answers them).
int SIPAcceptInvite(const SIPTransactionHandle& call, std::shared_ptr<UDPPortRecord> rtp);
int SIPRedirectInvite(const SIPTransactionHandle& call, std::string_view target);
// Invite: 0 sent, 2 not (bad target, refused by the script, send failed).
int SIPInviteTarget(const SIPTransactionHandle& call, std::string_view target, std::shared_ptr<UDPPortRecord> rtp);
// Transfer: 0 and the REFER transaction, 2, 202 or 307.
int SIPTransferCall(const SIPTransactionHandle& call, std::string_view blindTarget, const SIPTransactionHandle& other,
                    std::shared_ptr<UDPPortRecord> rtp, SIPTransactionHandle* refer);
// StartListener: 0, 1 (not an account), 2, 105 or 501. StopListener: 0, 2 or 105.
int SIPStartListener(const SIPTransactionHandle& account);
int SIPStopListener(const SIPTransactionHandle& account);
// Ends every call still under way, as FinalizeSession would (a call that rings here is refused
// 480, a call of ours not yet answered is cancelled, a call that is up is hung up), and waits up
// to `timeoutMs` for the other sides to take the end. Run when the application ends, so that no
// peer is left in a call with nobody; `waitStep` waits about 10 ms. The number of calls ended.
int SIPEndCalls(int timeoutMs, void (*waitStep)() = nullptr);
// Withdraws the binding of every account that is registered now (an un-REGISTER each, as
// StopListener sends it) and waits up to `timeoutMs` for the registrars' answers. Run when the
// application ends, so that its bindings do not outlive it; `waitStep` waits about 10 ms
// (a window thread lets its messages run meanwhile). The number of accounts asked.
int SIPUnregisterAccounts(int timeoutMs, void (*waitStep)() = nullptr);
// A page of container `container` has gone: every account it made ends with it. Its calls end
// first (a ringing call refused 480, a call of ours cancelled, an established call hung up),
// then its listeners stop (a registered account withdraws its binding and stops listening at
// the registrar's answer). The page hears nothing of it. The number of accounts ended.
int SIPReleasePageLines(uint32_t container, uint32_t page);
// A call's codec list, filled from the account's (or the built-in default) when empty.
void SIPEnsureCodecList(SIPTransaction& call);

// Installs the transport, subscription hooks and hold retry in the stack's services.
void SIPInstallAgent();
