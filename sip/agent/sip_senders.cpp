// Client request senders: INVITE (only when the script's event says so), CANCEL, BYE, the
// ending of a call in any state, OPTIONS, SUBSCRIBE, REFER and NOTIFY.
#include "sip/sip_log.h"
#include "sip/agent/sip_agent.h"
#include "sip/agent/sip_media_hooks.h"
#include "sip/sip_events.h"
#include "sip/sip_media_link.h"
#include "sip/sip_requests.h"
#include "sip/sip_sdp.h"
#include "sip/sip_state.h"
#include "sip/sip_table.h"
#include "sip/sip_uri.h"

namespace {

// Pushes the transaction and moves it to CALLING in one step. When the state change is refused,
// the push is undone before false comes back, so a caller can simply return 0 and has nothing to
// clean up at this stage.
bool Register(int kind, const SIPTransactionHandle& t, const SIPTransactionHandle& group) {
  SIPPushTransaction(kind, t, group, {});
  if (!SIPSetTransactionState(t, SIPSTATE_CALLING)) {
    SIPAbandonTransaction(t);
    return false;
  }
  return true;
}

}  // namespace

// Takes the transaction off again after a send that will not happen. A null handle gives 0,
// otherwise the result is that of the pop.
int SIPAbandonTransaction(const SIPTransactionHandle& t) {
  if (!t) return 0;
  return SIPPopTransaction(t);
}

// Registers first, then asks the script, then builds the offer and the request. With resend set,
// the target and the script event are skipped, so a repeated INVITE is not put to the script a
// second time. Once registered, a refusal by the script or a failed build abandons the transaction
// before 0 is returned.
int SIPSendInvite(const SIPURI* target, int resend, const SIPTransactionHandle& call) {
  if (!SIPIsTransactionAlive(call)) return 0;
  if (!Register(SIPKIND_INVITE_UAC, call, {})) return 0;
  // Runs for a resend too: an INVITE sent again with credentials is a new request in SIP and needs
  // a higher CSeq number than the one that was challenged.
  SIPNextCSeq(*call);
  if (!resend) {
    if (target) SIPSetLocalURI(*call, target);
    std::vector<SIPEventArgument> args;
    // A call with a Referrer whose subscription is still found is the new leg of a transfer. It
    // raises VYROnSIPTransfer, with the transferred call as argument when the dialog still has
    // one, in place of VYROnSIPInvite.
    SIPSubscriptionHandle s = call->Referrer ? SIPFindSubscription(call->Referrer) : nullptr;
    uint32_t answer;
    if (s) {
      call->IsTransfer = 1;
      if (s->Dialog && s->Dialog->Transaction) args.push_back(SIPEventArgument(s->Dialog->Transaction));
      answer = SIPInvokeEvent(call, "VYROnSIPTransfer", 1, args, 0);
    } else {
      answer = SIPInvokeEvent(call, "VYROnSIPInvite", 2, args, 0);  // mode 2: an INVITE of ours
    }
    // The script decides whether an INVITE leaves: no handler, no INVITE.
    if (answer != VYRACTION_CONTINUE) {
      SIPLogUnansweredEvent(call, s ? "VYROnSIPTransfer" : "VYROnSIPInvite", answer, "the INVITE is not sent");
      SIPAbandonTransaction(call);
      return 0;
    }
  }
  if (SIPMedia().AdjustAudioDevices) SIPMedia().AdjustAudioDevices(call);
  // The port has to be known before the SDP offer is built. SIPInviteTarget tries to reserve one
  // beforehand, so a call that already holds a media socket keeps it.
  if (!call->MediaSocket) SIPReserveMediaPort(call, nullptr, "");
  SIPEnsureCodecList(*call);
  std::string offer;
  if (!SIPBuildSDP(offer, 1, *call) || offer.empty()) {
    SIPAbandonTransaction(call);
    return 0;
  }
  if (!SIPBuildRequest("INVITE", "application/sdp", offer, call)) {
    SIPAbandonTransaction(call);
    return 0;
  }
  return SIPSendMessage(call, 0);
}

// An INVITE that is proceeding gets a CANCEL in a transaction of its own. In any other state
// nothing goes on the wire: the outcome is marked, the destroy event is raised, and the return is
// 0 because no message was sent.
int SIPSendCancel(const SIPTransactionHandle& invite) {
  if (!SIPIsTransactionAlive(invite)) return 0;
  // SIP allows a CANCEL only once the INVITE has had a provisional answer, because before that the
  // server may not know the request yet.
  if (SIPIsProceeding(*invite)) {
    SIPTransactionHandle cancel = SIPCreateTransaction(invite, invite, {});
    SIPCopyTransactionHeaders(cancel, invite);
    // The server matches a CANCEL to its INVITE by the Request-URI among other fields, so it is
    // copied unchanged. For the same reason there is no SIPNextCSeq call here: a CANCEL carries
    // the number of the INVITE it cancels.
    cancel->Msg.RequestURI = invite->Msg.RequestURI;
    if (!Register(SIPKIND_CANCEL_UAC, cancel, invite)) return 0;
    SIPSetOutcome(invite, SIPOUTCOME_CANCELLED, 0);
    // The timer is set on the INVITE, not on the CANCEL: it limits how long the INVITE may stay
    // open if its final answer never arrives.
    uint32_t id = SIPTransactionCreateTimer(SIPTIMER_CANCEL, kSIPCancelTimeout, SIPTIMERCB_TIMEOUT, invite);
    if (id) SIPLogMessage("SIPTransactionCreateTimer: SIP: %08X - %s - Id: %08X, Fire: %dms", SIPRef(invite),
                          SIPTimerName(id, *invite).c_str(), id, static_cast<int>(kSIPCancelTimeout));
    if (!SIPBuildRequest("CANCEL", "", "", cancel)) return 0;
    return SIPSendMessage(cancel, 0);
  }
  SIPSetOutcome(invite, SIPOUTCOME_CANCELLED, 0);
  VYRInvokeSIPDestroyTransactionEvent(invite, "", 0, 0x200);
  return 0;
}

// Needs the call's dialog, since a BYE is addressed by the dialog's tags and route; without one, 0
// is returned and the call is left as it was. The BYE runs in its own transaction, registered with
// the call as its group.
int SIPSendBye(const SIPTransactionHandle& call) {
  if (!SIPIsTransactionAlive(call)) return 0;
  SIPDialogHandle d = SIPFindTransactionDialog(call);
  if (!d) return 0;
  SIPTransactionHandle bye = SIPCreateTransaction(call, call, {});
  if (!Register(SIPKIND_BYE_UAC, bye, call)) return 0;
  // Set only after the BYE is registered, so a failed registration leaves the call's outcome
  // untouched. SIPFinalizeINVITE checks for a pending outcome and so turns away a second attempt.
  SIPSetOutcome(call, SIPOUTCOME_FINALIZED, 0);
  if (!SIPBuildDialogRequest("BYE", "", "", d, bye)) return 0;
  return SIPSendMessage(bye, 0);
}

// Picks the one message that fits the call's direction and state: an error response for an
// incoming call not yet answered, a CANCEL for an outgoing one, a BYE for either once
// SIPIsWaitingForAck holds. A call whose outcome is already settled, or that is no INVITE, is only
// logged and gives 0.
int SIPFinalizeINVITE(int code, const SIPTransactionHandle& call) {
  int result = 0;
  bool ended = false;
  if (!call || !SIPIsOutcomePending(*call)) {
    SIPLogMessage("SIPFinalizeINVITE: SIP: %08X - Transaction not ready...", SIPRef(call));
  } else if (call->Kind == SIPKIND_INVITE_UAS) {
    if (SIPIsActiveState(*call)) {
      // The state change doubles as a guard: if the transaction cannot enter COMPLETED, a final
      // response has been given and no second one is built.
      if (!SIPSetTransactionState(call, SIPSTATE_COMPLETED)) {
        SIPLogMessage("SIPFinalizeINVITE: SIP: %08X - Already COMPLETED...", SIPRef(call));
      } else {
        SIPSetOutcome(call, SIPOUTCOME_REFUSED, 0);
        // Only final codes from 300 to 699 can refuse a call. 486 passes through as it is, while
        // 0, 200 or 700 all become 480.
        int status = code < 300 || code > 699 ? 480 : code;
        call->ErrorCode = status;
        result = SIPBuildResponse(status, "", "", "", call) ? SIPSendMessage(call, 0) : 0;
      }
    } else if (SIPIsWaitingForAck(*call)) {
      result = SIPSendBye(call);
      ended = true;
    } else {
      SIPLogMessage("SIPFinalizeINVITE: SIP: %08X - INVITE IN - Invalid State...", SIPRef(call));
    }
  } else if (call->Kind == SIPKIND_INVITE_UAC) {
    if (SIPIsActiveState(*call)) {
      result = SIPSendCancel(call);
      ended = true;
    } else if (SIPIsWaitingForAck(*call)) {
      result = SIPSendBye(call);
      ended = true;
    } else {
      SIPLogMessage("SIPFinalizeINVITE: SIP: %08X - INVITE OUT - Invalid State...", SIPRef(call));
    }
  } else {
    SIPLogMessage("SIPFinalizeINVITE: SIP: %08X - NOT INVITE Transaction...", SIPRef(call));
  }
  if (!result) {
    SIPLogMessage("SIPFinalizeINVITE: SIP: %08X - return FALSE...", SIPRef(call));
    return 0;
  }
  // Reached only when a message was sent. A refused incoming call leaves ended false, so the media
  // session is stopped here just for a CANCEL or a BYE.
  if (ended) SIPStopMediaSession(call);
  return result;
}

int SIPSendOptions(const SIPTransactionHandle& t) {
  if (!SIPIsTransactionAlive(t)) return 0;
  if (!Register(SIPKIND_OPTIONS_UAC, t, {})) return 0;
  SIPNextCSeq(*t);
  SIPSetLocalURI(*t, nullptr);
  if (!SIPBuildRequest("OPTIONS", "", "", t)) return 0;
  return SIPSendMessage(t, 0);
}

// Builds the header part of a Refer-To URI, so the value is percent-escaped while the first equals
// sign stays plain. The other party will look the dialog up from its own side, hence our remote
// tag goes out as to-tag. Call-ID a@b with remote tag r and local tag l gives
// Replaces=a%40b%3Bto-tag%3Dr%3Bfrom-tag%3Dl.
std::string SIPFormatReplacesHeader(const SIPDialog& d) {
  std::string value = std::string(d.CallID.View()) + ";to-tag=" + std::string(d.RemoteTag.View()) +
                      ";from-tag=" + std::string(d.LocalTag.View());
  std::string escaped;
  for (char c : value) {
    switch (c) {
      case ';': escaped += "%3B"; break;
      case '/': escaped += "%2F"; break;
      case '?': escaped += "%3F"; break;
      case ':': escaped += "%3A"; break;
      case '@': escaped += "%40"; break;
      case '&': escaped += "%26"; break;
      case '=': escaped += "%3D"; break;
      case '+': escaped += "%2B"; break;
      case '$': escaped += "%24"; break;
      case ',': escaped += "%2C"; break;
      default: escaped.push_back(c);
    }
  }
  return "Replaces=" + escaped;
}

int SIPSendRefer(const SIPURI* target, int resend, const SIPTransactionHandle& refer, const SIPDialogHandle& dialog,
                 const SIPSubscriptionHandle& subscription, const SIPTransactionHandle& other) {
  if (!SIPIsTransactionAlive(refer)) return 0;
  if (!Register(SIPKIND_REFER_UAC, refer, {})) return 0;
  SIPNextCSeq(*refer);
  if (!resend) {
    // A live other call makes this an attended transfer, and target is then ignored. If other has
    // died, the target is used instead; SIPTransferCall passes no target along with other, so its
    // REFER is given up rather than turned into a blind one.
    if (SIPIsTransactionAlive(other)) {
      SIPDialogHandle od = SIPFindTransactionDialog(other);
      SIPURI uri;
      if (!od || (other->Kind != SIPKIND_INVITE_UAS && other->Kind != SIPKIND_INVITE_UAC)) {
        SIPAbandonTransaction(refer);
        return 0;
      }
      // The far end of an incoming call is in From, that of an outgoing call in To. The kind check
      // above makes sure that it is one of these two.
      uri = other->Kind == SIPKIND_INVITE_UAS ? other->Msg.From.URI : other->Msg.To.URI;
      uri.Headers.Set(SIPFormatReplacesHeader(*od));
      SIPSetLocalURI(*refer, &uri);
      refer->Msg.ReferTo.URI = uri;
    } else if (target) {
      SIPSetLocalURI(*refer, target);
      refer->Msg.ReferTo.URI = *target;
    } else {
      SIPAbandonTransaction(refer);
      return 0;
    }
  }
  bool built = dialog ? SIPBuildDialogRequest("REFER", "", "", dialog, refer) != nullptr
                      : SIPBuildRequest("REFER", "", "", refer) != nullptr;
  if (!built) return 0;
  if (subscription && SIPRecordSubscriptionRequest(subscription, refer)) {
    std::lock_guard<std::recursive_mutex> lock(SIPSubscriptionListLock());
    // The event id is the CSeq number of the REFER, so a REFER with CSeq 5 gets id 5. This tells
    // apart several REFERs within one dialog, and it has to wait until SIPNextCSeq has fixed the
    // number.
    subscription->Event.Id.Set(std::to_string(refer->Msg.CSeqNumber));
  }
  return SIPSendMessage(refer, 0);
}

// Copies the identifying fields of a request into the subscription. The table lock is taken before
// the subscription list lock, as in the other functions here that hold both; taking them the other
// way round could deadlock two threads.
int SIPRecordSubscriptionRequest(const SIPSubscriptionHandle& s, const SIPTransactionHandle& request) {
  if (!s || !SIPIsTransactionAlive(request)) return 0;
  std::lock_guard<std::recursive_mutex> table(SIPTableLock());
  std::lock_guard<std::recursive_mutex> lock(SIPSubscriptionListLock());
  s->CSeqNumber = request->Msg.CSeqNumber;
  s->CSeqMethod = request->Msg.CSeqMethod.View();
  s->CallID = request->Msg.CallID.View();
  s->FromTag = request->Msg.From.Tag.View();
  return 1;
}

int SIPSendSubscribe(const SIPTransactionHandle& t, const SIPDialogHandle& dialog, const SIPSubscriptionHandle& s) {
  if (!SIPIsTransactionAlive(t) || !s) return 0;
  if (!Register(SIPKIND_SUBSCRIBE_UAC, t, {})) return 0;
  {
    std::lock_guard<std::recursive_mutex> table(SIPTableLock());
    std::lock_guard<std::recursive_mutex> lock(SIPSubscriptionListLock());
    SIPNextCSeq(*t);
    // The request asks for the subscription's package and, when it has one, its duration.
    if (!s->Event.Package.Empty()) t->Msg.Event = s->Event;
    // A negative duration leaves the header text empty, whereas 0 is written out as 0, which in
    // SIP ends a subscription.
    t->Msg.Expires.Set(s->Expires >= 0 ? std::to_string(s->Expires) : std::string());
  }
  if (dialog) {
    if (!SIPBuildDialogRequest("SUBSCRIBE", "", "", dialog, t)) return 0;
  } else {
    {
      // A new subscription is asked for outside any dialog, also when it is sent again with
      // credentials after a challenge that came with a tag.
      std::lock_guard<std::recursive_mutex> table(SIPTableLock());
      t->Msg.To.Tag.Clear();
    }
    if (!SIPBuildRequest("SUBSCRIBE", "", "", t)) return 0;
    SIPRecordSubscriptionRequest(s, t);
  }
  return SIPSendMessage(t, 0);
}

namespace {

// Registers, builds and sends one NOTIFY whose headers were filled from its subscription.
int SendNotifyNow(const SIPTransactionHandle& notify, const SIPSubscriptionHandle& s, const std::string& contentType,
                  const std::string& body) {
  if (!SIPIsTransactionAlive(notify)) return 0;
  if (!Register(SIPKIND_NOTIFY_UAC, notify, {})) return 0;
  SIPDialogHandle dialog;
  {
    std::lock_guard<std::recursive_mutex> lock(SIPSubscriptionListLock());
    // The dialog handle is copied under the lock and used after it, so building and sending run
    // without holding the subscription list.
    dialog = s->Dialog;
  }
  bool built = dialog ? SIPBuildDialogRequest("NOTIFY", contentType, body, dialog, notify) != nullptr
                      : SIPBuildRequest("NOTIFY", contentType, body, notify) != nullptr;
  if (!built) return 0;
  return SIPSendMessage(notify, 0);
}

}  // namespace

// Takes a snapshot of the subscription into the NOTIFY, replacing any earlier Subscription-State.
// States 2, 3 and 4 are written as active, pending and terminated, and only the last carries
// Reason and RetryAfter; another state leaves the text at its default.
int SIPFillNotifyFromSubscription(const SIPTransactionHandle& notify, const SIPSubscriptionHandle& s) {
  if (!SIPIsTransactionAlive(notify) || !s) return 0;
  std::lock_guard<std::recursive_mutex> table(SIPTableLock());
  std::lock_guard<std::recursive_mutex> lock(SIPSubscriptionListLock());
  SIPMessageFields& m = notify->Msg;
  if (!s->Event.Package.Empty()) m.Event = s->Event;
  m.Expires.Set(s->Expires >= 0 ? std::to_string(s->Expires) : std::string());
  m.SubscriptionState = SIPSubscriptionStateValue();
  m.SubscriptionState.Expires.Set(std::to_string(s->Expires));
  switch (s->State) {
    case 2: m.SubscriptionState.State.Set("active"); break;
    case 3: m.SubscriptionState.State.Set("pending"); break;
    case 4:
      m.SubscriptionState.State.Set("terminated");
      m.SubscriptionState.Reason = s->Reason.View();
      m.SubscriptionState.RetryAfter = s->RetryAfter.View();
      break;
    default: break;
  }
  // A terminated subscription has no time left to announce.
  if (s->State == 4) m.SubscriptionState.Expires.Clear();
  return 1;
}

// Keeps one NOTIFY at a time on the wire for each subscription. While an earlier one is active,
// the new one is queued and 1 is returned, so success means sent or waiting. SIPNotifyAnswered
// sends the queued ones on.
int SIPSendNotify(const SIPTransactionHandle& notify, const SIPSubscriptionHandle& s, std::string_view contentType,
                  std::string_view body) {
  if (!SIPIsTransactionAlive(notify) || !s) return 0;
  // The views belong to the caller and may be gone by the time a queued NOTIFY leaves, so both
  // texts are copied first.
  const std::string type(contentType), text(body);
  // The state is taken now, when the NOTIFY is asked for, even when it leaves later.
  if (!SIPFillNotifyFromSubscription(notify, s)) return 0;
  {
    std::lock_guard<std::recursive_mutex> table(SIPTableLock());
    std::lock_guard<std::recursive_mutex> lock(SIPSubscriptionListLock());
    SIPMessageFields& m = notify->Msg;
    m.ContentType.Set(type);
    m.Body = text;
    notify->NotifySubscription = s;
    const SIPTransactionHandle& previous = s->OutstandingNotify;
    if (previous && previous.get() != notify.get() && SIPIsTransactionAlive(previous) && SIPIsActiveState(*previous)) {
      s->QueuedNotifies.push_back({notify, type, text});
      SIPLogMessage("SIPSendNotify: SIP: %08X - waits for the answer to SIP: %08X", SIPRef(notify), SIPRef(previous));
      return 1;
    }
    // The turn is claimed under the same lock as the check above. A second thread that gets here
    // before the send has begun therefore sees this NOTIFY as the outstanding one.
    s->OutstandingNotify = notify;
  }
  return SendNotifyNow(notify, s, type, text);
}

// Passes the subscription's turn to the next queued NOTIFY. With A outstanding and B and C queued,
// the answer to A sends B; if B cannot be registered, the loop treats it as finished and tries C.
// It stops when the queue is empty or a NOTIFY is under way.
void SIPNotifyAnswered(const SIPTransactionHandle& notify, bool timedOut) {
  if (!notify) return;
  SIPSubscriptionHandle s;
  {
    std::lock_guard<std::recursive_mutex> table(SIPTableLock());
    s = notify->NotifySubscription;
  }
  if (!s) return;
  SIPTransactionHandle finished = notify;
  while (true) {
    SIPSubscription::QueuedNotify next;
    {
      std::lock_guard<std::recursive_mutex> table(SIPTableLock());
      std::lock_guard<std::recursive_mutex> lock(SIPSubscriptionListLock());
      const SIPTransactionHandle& current = s->OutstandingNotify;
      // Not the one that holds the subscription's turn, or still on the wire (an
      // authentication resend registered it again).
      if (current.get() != finished.get()) return;
      if (!timedOut && current && SIPIsTransactionAlive(current) && SIPIsActiveState(*current)) return;
      // The timeout speaks only for the NOTIFY passed in. Later rounds deal with queued ones,
      // which are judged by their own state.
      timedOut = false;
      finished->NotifySubscription.reset();
      s->OutstandingNotify.reset();
      if (s->QueuedNotifies.empty()) return;
      next = std::move(s->QueuedNotifies.front());
      s->QueuedNotifies.pop_front();
      // The turn goes over before the lock is released, so a SIPSendNotify running meanwhile
      // queues behind this one and the order is kept.
      s->OutstandingNotify = next.Notify;
    }
    // A NOTIFY that went (or waits for its timers) keeps the turn; one that could not even be
    // registered passes it on.
    if (SendNotifyNow(next.Notify, s, next.ContentType, next.Body)) return;
    if (SIPIsTransactionAlive(next.Notify) && SIPIsActiveState(*next.Notify)) return;
    finished = next.Notify;
  }
}

// Reports the progress of the new leg to the party that asked for the transfer. The body is a bare
// status line, for example SIP/2.0 100 Trying, followed by an empty line.
int SIPNotifyReferProgress(const SIPTransactionHandle& leg, const SIPSubscriptionHandle& s, int code) {
  if (!leg || !SIPIsTransactionAlive(leg->Referrer) || !s || !s->Dialog || !s->Dialog->Transaction) return 0;
  std::string_view phrase = code == 100 ? std::string_view("Trying") : SIPReasonPhrase(code);
  std::string body = SIPFormat("%s %d %.*s", "SIP/2.0", code, static_cast<int>(phrase.size()), phrase.data()) + "\r\n\r\n";
  SIPTransactionHandle notify = SIPCreateTransaction(s->Dialog->Transaction, {}, {});
  return SIPSendNotify(notify, s, "message/sipfrag", body);
}

// Returns 0 when the INVITE was sent and 2 for every refusal or failure, the reverse of the
// senders above, where 0 means failure.
int SIPInviteTarget(const SIPTransactionHandle& call, std::string_view target, std::shared_ptr<UDPPortRecord> rtp) {
  if (!call) return 2;
  // A line places its calls on call objects of its own: an INVITE sent on the line itself would
  // turn the line's registration into a call. A call still under way (ringing or up) is not
  // placed a second time: a new INVITE on it would start over with the same Call-ID and lose
  // the first one's answer.
  if (!SIPIsTransactionAlive(call->Based)) return 2;
  if ((call->Kind == SIPKIND_INVITE_UAC || call->Kind == SIPKIND_INVITE_UAS) && SIPIsOutcomePending(*call)) return 2;
  SIPURI uri;
  if (!SIPParseURI(uri, target) || uri.Host.Empty()) return 2;
  SIPReserveMediaPort(call, std::move(rtp), "");
  return SIPSendInvite(&uri, 0, call) ? 0 : 2;
}

// Gives 0 when the REFER was sent, 202 when this call or the other one is not in the state that
// SIPIsWaitingForAck tests for, 307 when the script cancels, and 2 for the remaining failures.
int SIPTransferCall(const SIPTransactionHandle& call, std::string_view blindTarget, const SIPTransactionHandle& other,
                    std::shared_ptr<UDPPortRecord> rtp, SIPTransactionHandle* referOut) {
  if (!call) return 2;
  SIPDialogHandle dialog = SIPFindTransactionDialog(call);
  if (!dialog || !dialog->Transaction) return 2;
  if (!SIPIsWaitingForAck(*dialog->Transaction)) return 202;
  SIPURI uri;
  if (other) {
    SIPDialogHandle od = SIPFindTransactionDialog(other);
    if (!od || !od->Transaction || !SIPIsWaitingForAck(*od->Transaction)) return 202;
  } else if (!SIPParseURI(uri, blindTarget) || uri.Host.Empty()) {
    return 2;
  }
  SIPTransactionHandle refer = SIPCreateTransaction(call->Based, call, {});
  refer->ScriptOwned = 1;
  SIPReserveMediaPort(refer, std::move(rtp), "");
  SIPSubscriptionHandle s = SIPCreateSubscription(refer, "REFER", "refer", 60);
  if (!s) return 2;
  {
    std::lock_guard<std::recursive_mutex> lock(SIPSubscriptionListLock());
    s->Dialog = dialog;
  }
  refer->IsTransfer = 1;
  std::vector<SIPEventArgument> args{SIPEventArgument(dialog->Transaction)};
  // Only an explicit cancel stops the transfer, so a script without a handler lets it through.
  // That is the opposite of SIPSendInvite, which needs a continue.
  if (SIPInvokeEvent(refer, "VYROnSIPTransfer", 1, args, 0) == VYRACTION_CANCEL) return 307;
  SIPAddSubscription(s);
  if (!SIPSendRefer(other ? nullptr : &uri, 0, refer, dialog, s, other)) return 2;
  if (referOut) *referOut = refer;
  return 0;
}
