// The client side: provisional and final responses to our INVITEs and other requests,
// redirects, and digest challenges (one resend, more only for a stale nonce).
#include <mutex>

#include "sip/sip_log.h"
#include "sip/agent/sip_agent.h"
#include "sip/agent/sip_media_hooks.h"
#include "sip/sip_digest.h"
#include "sip/sip_events.h"
#include "sip/sip_parser.h"
#include "sip/sip_requests.h"
#include "sip/sip_sdp.h"
#include "sip/sip_state.h"
#include "sip/sip_table.h"
#include "sip/sip_uri.h"

namespace {

// Handles the responses to requests this side sent: each handler moves the transaction's state or
// outcome, keeps its dialog and subscription in step, and sends what must follow, such as an ACK,
// a NOTIFY or a new request. A transaction that has a group transaction is a request inside a
// call, so its result is applied to that call. An accepted SUBSCRIBE arms a timer whose callback
// sends the next one. SIPMayResendWithCredentials only decides about a challenge;
// SIPListenerOnAuthChallenge counts the attempt and resends. Where the table lock and a list lock
// are held together, the table lock is taken first.
SIPTransactionHandle TransferSubscriptionCall(const SIPSubscriptionHandle& s) {
  if (s && s->Dialog && s->Dialog->Transaction) return s->Dialog->Transaction;
  return {};
}

}  // namespace

int SIPListenerOnProvisional(int code, const SIPTransactionHandle& t) {
  // A provisional answer to a re-INVITE stops here, so the running call's dialog, media and
  // ringing state stay untouched.
  if (SIPGetGroupTransaction(t)) return 1;
  // Without a To tag the peer has not identified its end yet, so there is nothing to build or
  // update a dialog from.
  if (!t->Msg.To.Tag.Empty()) {
    SIPDialogHandle d = SIPFindTransactionDialog(t);
    if (d) {
      std::lock_guard<std::recursive_mutex> table(SIPTableLock());
      std::lock_guard<std::recursive_mutex> lock(SIPDialogListLock());
      SIPRouteList routes;
      int n = 0;
      // Walks the slots from last to first and packs the used ones: with slots 0, 1 and 2 filled,
      // the route set becomes 2, 1, 0. A client reverses the recorded route, because its requests
      // pass the proxies in the opposite order from the one in which they were listed.
      for (int i = kSIPMaxRoutes - 1; i >= 0; --i)
        if (t->Msg.Routes.Entries[i].Used) routes.Entries[n++] = t->Msg.Routes.Entries[i];
      d->RouteSet = routes;
    } else {
      SIPCreateDialog(t);
    }
  }
  // A description in a provisional response starts media before the call is answered, for example
  // a tone or announcement sent by the far end.
  if (SIPHasSDPBody(t->Msg)) {
    if (SIPNegotiateCodecs(t->Msg.AnswerSDP, -1, 1, *t)) SIPStartMediaSession(1, t);
    else SIPRaiseError(t, 488, 0);
  }
  // Only 180 counts as ringing, and only while the call has no outcome. RingingNotified is set
  // below, so a second 180 raises no further event and sends no further NOTIFY.
  if (code == 180 && !t->RingingNotified && t->Outcome == 0) {
    // A call placed for a transfer reports its ringing to the subscription's transaction and by
    // NOTIFY; other calls raise the event on themselves.
    SIPSubscriptionHandle s = t->Referrer ? SIPFindSubscription(t->Referrer) : nullptr;
    if (s) {
      std::vector<SIPEventArgument> args;
      if (SIPTransactionHandle c = TransferSubscriptionCall(s)) args.push_back(SIPEventArgument(c));
      SIPInvokeEvent(s->Transaction, "VYROnSIPTransferRinging", 1, args, 0);
      {
        std::lock_guard<std::recursive_mutex> lock(SIPSubscriptionListLock());
        s->State = 2;
      }
      SIPNotifyReferProgress(t, s, 180);
      SIPScheduleSubscriptionExpiry(s);
    } else {
      std::vector<SIPEventArgument> none;
      SIPInvokeEvent(t, "VYROnSIPInviteRinging", 1, none, 0);
    }
    t->RingingNotified = 1;
  }
  return 1;
}

int SIPListenerOnInviteOK(const SIPTransactionHandle& t) {
  // A 200 that arrives again means the peer has not seen our ACK: the last message is repeated,
  // and neither the negotiation nor the accept event runs twice.
  if (SIPIsCompleted(*t)) {
    SIPRetransmitLast(t);
    return 1;
  }
  SIPTransactionHandle group = SIPGetGroupTransaction(t);
  // A hold change waiting for this re-INVITE may go only once the 200 is acknowledged.
  std::unique_lock<std::mutex> holdLock;
  // The lock is held until the function returns, past the ACK. HoldLock is not recursive, so
  // nothing called below may take it again on this thread. `group` is declared before `holdLock`
  // and therefore outlives it, which keeps the mutex alive until it is unlocked.
  if (group) holdLock = std::unique_lock<std::mutex>(group->HoldLock);
  if (!SIPSetTransactionState(t, SIPSTATE_COMPLETED)) return 1;
  if (SIPTransactionHandle call = group) {
    SIPDialogHandle d = SIPFindTransactionDialog(call);
    if (!d) {
      SIPLogMessage("SIPListenerThread: SIP: %08X - [200] - Transaction/dialog doesn\xB4t exist...", SIPRef(t));
      return 1;
    }
    // The answer belongs to the re-INVITE, but media runs on the call, so the description is
    // copied there before the session is started from it. A 200 without a body leaves the call's
    // media as it was.
    if (SIPHasSDPBody(t->Msg)) {
      {
        std::lock_guard<std::recursive_mutex> lock(SIPTableLock());
        call->Msg.AnswerSDP = t->Msg.AnswerSDP;
      }
      SIPStartMediaSession(1, call);
      SIPApplyPeerDirection(call, t->Msg.AnswerSDP.Direction);
    }
    SIPSendACK(t, d);
    return 1;
  }
  SIPDialogHandle d = SIPFindTransactionDialog(t);
  // A dialog may already exist from a tagged provisional response. The final answer can come from
  // another endpoint than that one, so its routes and To tag replace the earlier values before the
  // ACK is built.
  if (d) {
    std::lock_guard<std::recursive_mutex> table(SIPTableLock());
    std::lock_guard<std::recursive_mutex> lock(SIPDialogListLock());
    SIPRouteList routes;
    int n = 0;
    for (int i = kSIPMaxRoutes - 1; i >= 0; --i)
      if (t->Msg.Routes.Entries[i].Used) routes.Entries[n++] = t->Msg.Routes.Entries[i];
    d->RouteSet = routes;
    d->RemoteTag = t->Msg.To.Tag.View();
  } else {
    d = SIPCreateDialog(t);
  }
  // The call was already decided when the 200 came in. It is acknowledged all the same, since the
  // peer repeats a 200 until it sees an ACK, but no media starts and no accept event is raised.
  if (t->Outcome != 0) {
    SIPSendACK(t, d);
    return 1;
  }
  if (!SIPNegotiateCodecs(t->Msg.AnswerSDP, -1, 0, *t)) {
    SIPSendACK(t, d);
    SIPRaiseError(t, 488, 0);
    return 1;
  }
  SIPStartMediaSession(1, t);
  SIPApplyPeerDirection(t, t->Msg.AnswerSDP.Direction);
  SIPSendACK(t, d);
  t->AckPending = 1;
  SIPSubscriptionHandle s = t->Referrer ? SIPFindSubscription(t->Referrer) : nullptr;
  std::vector<SIPEventArgument> args;
  // State and Reason change together under the list lock, which is released before the NOTIFY and
  // the event go out. State 4 is also what makes SIPListenerOnSubscribeAccepted finalize a
  // subscription instead of arming a refresh.
  if (s) {
    {
      std::lock_guard<std::recursive_mutex> lock(SIPSubscriptionListLock());
      s->State = 4;
      s->Reason.Set("noresource");
    }
    SIPNotifyReferProgress(t, s, 200);
    SIPScheduleSubscriptionExpiry(s);
    if (SIPTransactionHandle c = TransferSubscriptionCall(s)) args.push_back(SIPEventArgument(c));
    SIPInvokeEvent(t, "VYROnAcceptSIPTransfer", 1, args, 0);
  } else {
    SIPInvokeEvent(t, "VYROnAcceptSIPInvite", 1, args, 0);
  }
  return 1;
}

int SIPListenerOnByeOK(const SIPTransactionHandle& t) {
  SIPSetTransactionState(t, SIPSTATE_COMPLETED);
  // The BYE is a transaction of its own; the call it ends is its group transaction, which is
  // finalized and gets the destroy event here.
  if (SIPTransactionHandle call = SIPGetGroupTransaction(t)) {
    SIPSetOutcome(call, SIPOUTCOME_FINALIZED, 0);
    VYRInvokeSIPDestroyTransactionEvent(call, "", 0, 0x200);
  }
  return 1;
}

int SIPListenerOnFailureResponse(int code, const SIPTransactionHandle& t) {
  // A failure repeated after the transaction has ended needs an answer only for an INVITE, whose
  // final responses are acknowledged; for other methods it is dropped.
  if (!SIPIsActiveState(*t)) {
    if (SIPGetTransactionMethod(*t) == SIPMETHOD_INVITE) SIPRetransmitLast(t);
    return 1;
  }
  int inviteResult = 1;
  switch (SIPGetTransactionMethod(*t)) {
    case SIPMETHOD_INVITE: inviteResult = SIPCompleteRejectedInvite(code, t); break;
    case SIPMETHOD_BYE:
      SIPSetOutcome(t, SIPOUTCOME_REFUSED, 0);
      // A refused BYE still ends the call on this side: after a 481, for instance, the call is
      // finalized just as after a 200.
      if (SIPTransactionHandle call = SIPGetGroupTransaction(t)) {
        SIPSetOutcome(call, SIPOUTCOME_FINALIZED, 0);
        VYRInvokeSIPDestroyTransactionEvent(call, "", 0, 0x200);
      }
      break;
    case SIPMETHOD_SUBSCRIBE:
    case SIPMETHOD_REFER: SIPSetOutcome(t, SIPOUTCOME_REFUSED, 0); break;
    default: break;
  }
  SIPSetOutcome(t, SIPOUTCOME_REFUSED, 0);
  if (SIPGetTransactionMethod(*t) == SIPMETHOD_INVITE) {
    // The rejected INVITE was acknowledged, completed and its error raised.
    if (inviteResult == 0) VYRInvokeSIPDestroyTransactionEvent(t, "", 0, 0x200);
    else if (SIPIsTransactionAlive(t) && t->ScriptOwned) VYRInvokeSIPDestroyTransactionEvent(t, "", 0, 0x200);
    return 1;
  }
  if (!SIPSetTransactionState(t, SIPSTATE_COMPLETED)) {
    VYRInvokeSIPDestroyTransactionEvent(t, "", 0, 0x200);
    return 1;
  }
  // The event's answer decides: VYRACTION_CONTINUE lets the transaction be destroyed at once, any
  // other answer leaves it in place.
  if (SIPRaiseError(t, code, 0) == VYRACTION_CONTINUE) VYRInvokeSIPDestroyTransactionEvent(t, "", 0, 0x200);
  return 1;
}

int SIPListenerOnRedirect(int code, const SIPTransactionHandle& root, const SIPTransactionHandle& t) {
  std::string target = SIPFormatURI(t->Msg.Contact.URI, 0);
  // Only the text given to the event is cut to 512 characters; the new INVITE uses the parsed
  // contact URI in full.
  if (target.size() > 512) target.resize(512);
  if (SIPSetTransactionState(t, SIPSTATE_COMPLETED)) {
    // A redirect sets up no dialog, so the ACK is sent with an empty one.
    SIPSendACK(t, {});
    // The new call is a call of its own, not a request inside the redirected one: grouped with
    // it, its ringing, its answer and its refusal would be taken for those of a re-INVITE of the
    // old call (no ringing heard, the ACK built from the old call's dialog, a refusal unheard).
    SIPTransactionHandle call = SIPCreateTransaction(root, {}, {});
    call->ScriptOwned = 1;
    {
      std::lock_guard<std::mutex> lock(t->CodecLock);
      call->CodecList = t->CodecList;
    }
    // The new call takes over the media socket and address of the redirected one. The old
    // transaction then drops its reference, so that its own end no longer concerns the port.
    SIPReserveMediaPort(call, t->MediaSocket, t->MediaAddress.View());
    t->MediaSocket.reset();
    std::vector<SIPEventArgument> args{SIPEventArgument(call), SIPEventArgument(static_cast<uint32_t>(code)),
                                       SIPEventArgument(target)};
    // The event runs before the new INVITE is sent and can stop it: VYRACTION_CANCEL marks the old
    // call cancelled and reports the redirect code as its error. With any other answer the INVITE
    // goes out, and its result makes the old call redirected or refused.
    uint32_t answer = SIPInvokeEvent(t, "VYROnSIPInviteRedirect", 1, args, 512);
    if (answer == VYRACTION_CANCEL) {
      SIPSetOutcome(t, SIPOUTCOME_CANCELLED, 0);
      SIPRaiseError(t, code, 0);
    } else {
      SIPURI uri = t->Msg.Contact.URI;
      if (SIPSendInvite(&uri, 0, call)) {
        SIPSetOutcome(t, SIPOUTCOME_REDIRECTED, 0);
      } else {
        SIPSetOutcome(t, SIPOUTCOME_REFUSED, 0);
        SIPRaiseError(t, code, 0);
      }
    }
  }
  VYRInvokeSIPDestroyTransactionEvent(t, "", 0, 512);
  return 1;
}

// Runs from the timer, possibly after the subscription has gone, hence the weak reference.
void SIPSubscriptionRefreshTimer(const std::weak_ptr<SIPSubscription>& reference) {
  SIPSubscriptionHandle s = reference.lock();
  if (!s) return;
  SIPTransactionHandle previous;
  SIPDialogHandle dialog;
  {
    std::lock_guard<std::recursive_mutex> lock(SIPSubscriptionListLock());
    bool listed = false;
    // A live handle is not proof enough, since another holder may keep an ended subscription in
    // memory; it must still be in the list to be refreshed.
    for (const auto& m : SIPSubscriptionListMembers()) listed = listed || m.get() == s.get();
    if (!listed) return;  // ended meanwhile
    previous = s->Transaction;
    dialog = s->Dialog;
  }
  if (!previous || !dialog) return;
  // The refresh is a request of its own in the subscription's dialog: a new transaction on the
  // same account, which the subscription follows from now on.
  SIPTransactionHandle refresh = SIPCreateTransaction(previous->Based, {}, {});
  {
    std::lock_guard<std::recursive_mutex> table(SIPTableLock());
    // The refresh continues the numbering of the dialog. A new transaction's own number could fall
    // behind it, and a peer refuses a request whose CSeq goes backwards within a dialog.
    refresh->Msg.CSeqNumber = dialog->LocalCSeq;
  }
  {
    std::lock_guard<std::recursive_mutex> lock(SIPSubscriptionListLock());
    // Switched before the send, so the subscription already points to the new transaction when its
    // answer arrives.
    s->Transaction = refresh;
  }
  SIPLogMessage("SIPSubscriptionRefreshTimer: SIP: %08X - refreshing the subscription of SIP: %08X", SIPRef(refresh),
                SIPRef(previous));
  SIPSendSubscribe(refresh, dialog, s);
}

int SIPListenerOnSubscribeAccepted(const SIPTransactionHandle& t) {
  if (SIPSubscriptionHandle s = SIPFindSubscription(t)) {
    int32_t expires;
    int32_t state;
    {
      std::lock_guard<std::recursive_mutex> table(SIPTableLock());
      std::lock_guard<std::recursive_mutex> lock(SIPSubscriptionListLock());
      // The notifier may grant less time than we asked for: its Expires is the subscription's.
      if (!t->Msg.Expires.Empty()) s->Expires = SIPAtoi(t->Msg.Expires.View());
      // Both values are copied under the locks, so the decisions below rest on one consistent pair
      // after the locks are released.
      expires = s->Expires;
      state = s->State;
    }
    if (!s->Dialog) {
      SIPDialogHandle dialog = SIPFindTransactionDialog(t);
      if (!dialog) dialog = SIPCreateDialog(t);
      std::lock_guard<std::recursive_mutex> lock(SIPSubscriptionListLock());
      s->Dialog = dialog;
      s->HasDialog = dialog ? 1 : 0;
    }
    SIPScheduleSubscriptionExpiry(s);
    // A grant of 0 seconds confirms the end of the subscription, so the transaction is finalized
    // and no refresh is armed.
    if (state == 4 || expires == 0) {
      SIPSetOutcome(t, SIPOUTCOME_FINALIZED, 0);
      VYRInvokeSIPDestroyTransactionEvent(t, "", 0, 0x200);
    } else if (expires > 0 && SIPServices().Timers) {
      // Refreshed a little before it runs out; a very short grant is refreshed halfway.
      const uint32_t interval = expires > 10 ? SIPGrantedSecondsToMs(expires - 5)
                                             : static_cast<uint32_t>(expires) * 500u;
      // A grant of 3600 seconds is refreshed after 3595, one of 11 after 6, and one of 10 after 10
      // * 500 = 5000 ms. The callback captures a weak reference, so a pending timer does not keep
      // an ended subscription alive.
      std::weak_ptr<SIPSubscription> reference = s;
      std::lock_guard<std::recursive_mutex> lock(SIPSubscriptionListLock());
      s->RefreshTimer = SIPServices().Timers->SetTimer(s->RefreshTimer, interval, [reference](uint32_t id) {
        if (SIPServices().Timers) SIPServices().Timers->KillTimer(id);  // one shot: the next 2xx arms the next
        SIPSubscriptionRefreshTimer(reference);
      });
    }
  }
  SIPSetTransactionState(t, SIPSTATE_COMPLETED);
  return 1;
}

int SIPListenerOnReferAccepted(const SIPTransactionHandle& t) {
  SIPSubscriptionHandle s = SIPFindSubscription(t);
  if (s) {
    std::lock_guard<std::recursive_mutex> lock(SIPSubscriptionListLock());
    // The REFER was sent inside a call, so its subscription shares the dialog of that call,
    // reached through the group transaction; a dialog already set is kept.
    if (!s->Dialog) s->Dialog = SIPFindTransactionDialog(SIPGetGroupTransaction(t));
  }
  if (s) SIPUpdateSubscription(s, t);
  if (s) SIPScheduleSubscriptionExpiry(s);
  SIPSetTransactionState(t, SIPSTATE_COMPLETED);
  return 1;
}

int SIPMayResendWithCredentials(const SIPTransactionHandle& t, const SIPTransactionHandle& received) {
  std::lock_guard<std::recursive_mutex> lock(SIPTableLock());
  // A challenge we cannot answer in its own algorithm ends the request as refused.
  if (!SIPDigestAlgorithmSupported(received->Msg.Challenge.Algorithm.View())) {
    SIPLogMessage("SIPListenerThread: SIP: %08X - [%d] - Unsupported digest algorithm \"%s\"", SIPRef(t),
                  received->Msg.StatusCode, std::string(received->Msg.Challenge.Algorithm.View()).c_str());
    return 0;
  }
  // The first challenge is always worth an answer. After one attempt, a further challenge means
  // the credentials were refused, unless the server marks the nonce as stale: with AuthAttempts 1,
  // stale=TRUE gives 1, while "false" or no value gives 0.
  if (t->AuthAttempts == 0) return 1;
  return platform::EqualsNoCase(received->Msg.Challenge.Stale.View(), "TRUE") ? 1 : 0;
}

int SIPListenerOnAuthChallenge(int code, const SIPTransactionHandle& t) {
  {
    std::lock_guard<std::recursive_mutex> lock(SIPTableLock());
    // Each challenge has its own reply header: 401 comes from the server itself, 407 from a proxy
    // on the way. Other codes return before the state or the attempt count changes.
    if (code == 401) t->Msg.Challenge.HeaderName.Set("Authorization");
    else if (code == 407) t->Msg.Challenge.HeaderName.Set("Proxy-Authorization");
    else return 0;
  }
  if (!SIPSetTransactionState(t, SIPSTATE_COMPLETED)) return 0;
  t->AuthAttempts += 1;
  // A resend under the old branch would be taken for a retransmission of the challenged request
  // and get the same answer again.
  SIPNewBranch(*t);
  // The resend is a new request: the next send takes its snapshot with the new branch.
  SIPSetOriginalRequest(t, {});
  switch (t->Kind) {
    // An outcome already set means the challenged request was the one removing the registration,
    // so that is what gets repeated.
    case SIPKIND_REGISTER_UAC: return t->Outcome == 0 ? SIPSendRegister(t) : SIPSendUnregister(t);
    case SIPKIND_INVITE_UAC:
      if (SIPTransactionHandle call = SIPGetGroupTransaction(t)) {
        {
          std::lock_guard<std::recursive_mutex> lock(SIPTableLock());
          // The hold change is sent again from the call, not from this transaction, so the call
          // needs the challenge first. The hold state is read now, so the resend carries the
          // current one.
          call->Msg.Challenge = t->Msg.Challenge;
        }
        return SIPPutOnHold(call, call->LocalHoldActive.load(), 0);
      }
      // A dialog built from the challenged attempt holds the tag of a response that led nowhere;
      // the new INVITE must start without it.
      SIPRemoveDialog(t);
      return SIPSendInvite(nullptr, 1, t);
    case SIPKIND_NOTIFY_UAC: {
      SIPSubscriptionHandle s = SIPFindSubscription(t);
      // Without its subscription the request has no dialog to go out in: 0 is returned and nothing
      // is sent. REFER and SUBSCRIBE below do the same.
      if (!s) return 0;
      return SIPSendNotify(t, s, t->Msg.ContentType.View(), t->Msg.Body);
    }
    case SIPKIND_REFER_UAC: {
      SIPSubscriptionHandle s = SIPFindSubscription(t);
      if (!s) return 0;
      return SIPSendRefer(nullptr, 1, t, s->Dialog, s, {});
    }
    case SIPKIND_SUBSCRIBE_UAC: {
      SIPSubscriptionHandle s = SIPFindSubscription(t);
      if (!s) return 0;
      return SIPSendSubscribe(t, s->Dialog, s);
    }
    default: return 0;
  }
}
