// Subscriptions and transfers received: SUBSCRIBE, NOTIFY (the refer package and unsolicited
// ones) and REFER. A REFER never dials on its own: the new call's INVITE leaves only when the
// script's transfer event answers to go on.
#include "sip/sip_log.h"
#include "sip/agent/sip_agent.h"
#include "sip/sip_events.h"
#include "sip/sip_digest.h"
#include "sip/sip_headers.h"
#include "sip/sip_parser.h"
#include "sip/sip_requests.h"
#include "sip/sip_state.h"
#include "sip/sip_table.h"
#include "sip/sip_uri.h"

namespace {

// "%3B" and friends back to their characters (the Refer-To header part is URI-escaped).
std::string UnescapeHeaderValue(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Gives a hex digit's value, or -1 for other characters. OR with 0x20 folds 'A'-'F' onto
    // 'a'-'f', so both cases are read alike.
    auto hex = [](char c) { return c >= '0' && c <= '9' ? c - '0' : (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10 : -1; };
    // Both digits have to lie inside the text, so a '%' too near the end, or one without two hex
    // digits after it, is copied as it stands. For "%40" the sum is 4 * 16 + 0 = 64, the '@', and
    // i then skips the two digits.
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Builds the answer inside `t` and sends it as a first send, so SIPSendMessage also keeps its text
// for later repeats. The returned handle only tells whether building worked: Retry-After goes into
// `t` itself and has to be added before the send. A negative `retryAfter` adds no header, and a
// failed build sends nothing.
void Respond(int code, const SIPTransactionHandle& t, const SIPDialogHandle& d = {}, int retryAfter = -1) {
  SIPTransactionHandle built = d ? SIPBuildDialogResponse(code, "", "", "", d, t) : SIPBuildResponse(code, "", "", "", t);
  if (!built) return;
  if (retryAfter >= 0) SIPInsertHeader(*t, "Retry-After: ", std::to_string(retryAfter));
  SIPSendMessage(t, 0);
}

// Subscriptions a line serves at once, at most: each keeps its SUBSCRIBE and dialog for as long
// as it lasts, so a flood of SUBSCRIBEs the page accepts is refused beyond them.
constexpr int kSIPMaxLineSubscriptions = 32;

// Counts by the request that made each subscription, which has to be a received SUBSCRIBE based on
// this line's root. Subscriptions created for a REFER sit in the same list but do not use up the
// limit.
int LineSubscriptions(const SIPTransactionHandle& root) {
  int n = 0;
  std::lock_guard<std::recursive_mutex> lock(SIPSubscriptionListLock());
  for (const auto& s : SIPSubscriptionListMembers())
    if (s->Transaction && s->Transaction->Kind == SIPKIND_SUBSCRIBE_UAS && s->Transaction->Based == root) ++n;
  return n;
}

// A subscriber's NOTIFYs go back where its SUBSCRIBE came from, as our answers do: the Contact
// it names may be anybody's address, and an unanswered NOTIFY is sent again and again. A
// SUBSCRIBE that reached us through our proxy or along a route set keeps to those hops.
void AimNotifiesAtSubscriber(const SIPTransactionHandle& root, const SIPTransactionHandle& t, const SIPDialogHandle& d) {
  if (!d) return;
  std::lock_guard<std::recursive_mutex> table(SIPTableLock());
  std::lock_guard<std::recursive_mutex> lock(SIPDialogListLock());
  if (t->PeerAddress.Empty() || d->RouteSet.Entries[0].Used) return;
  const std::string source(t->PeerAddress.View());
  const SIPConnection& c = root->Connection;
  if (platform::EqualsNoCase(c.ProxyAddressText.View(), source) && c.ProxyPort == t->PeerPort) return;
  SIPURI& target = d->RemoteTarget;
  // A Contact without a port means 5060. If the SUBSCRIBE came from port 40112 the two differ, so
  // the target is rewritten even when the host is the same.
  const int32_t port = target.Port.Empty() ? 5060 : SIPAtoi(target.Port.View());
  if (target.Maddr.Empty() && platform::EqualsNoCase(target.Host.View(), source) && port == t->PeerPort) return;
  SIPLogMessage("SIPListenerThread: SIP: %08X - [SUBSCRIBE] - NOTIFYs go to %s:%d, where it came from, not to its Contact %s:%d",
                SIPRef(t), source.c_str(), static_cast<int>(t->PeerPort), target.Host.c_str(), static_cast<int>(port));
  // `target` refers to the dialog's own field, so the requests built from the dialog change while
  // the received message keeps its Contact. An maddr parameter overrides the host of a SIP URI, so
  // it has to go as well.
  target.Host.Set(source);
  target.Port.Set(std::to_string(t->PeerPort));
  target.Maddr.Clear();
}

int RemoveSubscription(const SIPSubscriptionHandle& s) {
  SIPTimerService* timers = SIPServices().Timers;
  std::lock_guard<std::recursive_mutex> lock(SIPSubscriptionListLock());
  // Whoever takes the entry out of the list also stops its timers. A second call finds no entry
  // and returns 0, so the timers are killed once.
  if (!SIPSubscriptionListRemove(s)) return 0;
  if (timers) {
    if (s->ExpiryTimer) timers->KillTimer(s->ExpiryTimer);
    if (s->RefreshTimer) timers->KillTimer(s->RefreshTimer);
  }
  // SIPScheduleSubscriptionExpiry hands the stored id back to SetTimer, so a killed id must not
  // stay here.
  s->ExpiryTimer = s->RefreshTimer = 0;
  return 1;
}

}  // namespace

// Brings a stored subscription up to date with a received message. It only records: the caller has
// to run SIPScheduleSubscriptionExpiry afterwards, which turns the new state and lifetime into a
// timer or a removal.
int SIPUpdateSubscription(const SIPSubscriptionHandle& s, const SIPTransactionHandle& handle) {
  if (!s || !SIPIsTransactionAlive(handle)) return 0;
  const SIPTransaction& t = *handle;
  // The table lock is taken before the subscription lock, as in SIPCreateSubscription and
  // SIPFindSubscription. Taking them the other way round in one place could leave two threads
  // waiting for each other.
  std::lock_guard<std::recursive_mutex> table(SIPTableLock());
  std::lock_guard<std::recursive_mutex> lock(SIPSubscriptionListLock());
  const SIPMessageFields& m = t.Msg;
  if (!m.Event.Package.Empty()) s->Event = m.Event;
  // Without an Expires header the lifetime becomes -1, no limit, until the expires parameter of
  // Subscription-State overrides it below. A NOTIFY with "active;expires=600" and no Expires
  // header thus passes through -1 and ends at 600.
  s->Expires = m.Expires.Empty() ? -1 : SIPAtoi(m.Expires.View());
  const auto& state = m.SubscriptionState;
  if (!state.Expires.Empty()) s->Expires = SIPAtoi(state.Expires.View());
  if (!state.Reason.Empty()) s->Reason = state.Reason.View();
  if (!state.RetryAfter.Empty()) s->RetryAfter = state.RetryAfter.View();
  // An absent or unknown state word leaves State as it was. 4 is the value that makes the expiry
  // code remove the subscription.
  if (platform::EqualsNoCase(state.State.View(), "active")) s->State = 2;
  else if (platform::EqualsNoCase(state.State.View(), "pending")) s->State = 3;
  else if (platform::EqualsNoCase(state.State.View(), "terminated")) s->State = 4;
  return 1;
}

// Copies the CSeq, Call-ID and From tag out of the request, since SIPFindSubscription compares
// later messages with these copies. Returns an empty handle when the transaction is no longer
// alive.
SIPSubscriptionHandle SIPCreateSubscription(const SIPTransactionHandle& t, std::string_view method,
                                            std::string_view package, int32_t expires) {
  if (!SIPIsTransactionAlive(t)) return {};
  auto s = std::make_shared<SIPSubscription>();
  {
    std::lock_guard<std::recursive_mutex> table(SIPTableLock());
    std::lock_guard<std::recursive_mutex> lock(SIPSubscriptionListLock());
    s->Key.Set(method);
    s->Transaction = t;
    s->State = 0;
    s->Event.Package.Set(package);
    s->Expires = expires;
    s->CSeqNumber = t->Msg.CSeqNumber;
    s->CSeqMethod = t->Msg.CSeqMethod.View();
    s->CallID = t->Msg.CallID.View();
    s->FromTag = t->Msg.From.Tag.View();
  }
  // Listing comes before scheduling: with `expires` 0 the schedule call removes the entry again,
  // which works only if it is already in the list. The caller still gets the handle in that case.
  SIPAddSubscription(s);
  SIPScheduleSubscriptionExpiry(s);
  return s;
}

int SIPAddSubscription(const SIPSubscriptionHandle& s) {
  std::lock_guard<std::recursive_mutex> lock(SIPSubscriptionListLock());
  // Compares pointers, not contents, so adding the same object twice leaves one entry and still
  // counts as success.
  for (const auto& m : SIPSubscriptionListMembers())
    if (m.get() == s.get()) return 1;
  SIPSubscriptionListPush(s);
  return 1;
}

// Decides what becomes of a subscription from State and Expires: 4 or a lifetime of 0 removes it,
// -1 keeps it without setting a timer, and another value sets the timer. Passing the old timer id
// lets a renewed lifetime reuse that timer. Returns 0 when there is no timer service to use.
int SIPScheduleSubscriptionExpiry(const SIPSubscriptionHandle& s) {
  if (!s) return 0;
  std::lock_guard<std::recursive_mutex> lock(SIPSubscriptionListLock());
  if (s->State == 4 || s->Expires == 0) return RemoveSubscription(s);
  if (s->Expires == -1) return 1;
  SIPTimerService* timers = SIPServices().Timers;
  if (!timers) return 0;
  // The timer holds a weak reference, so a pending expiry does not keep a dropped subscription in
  // memory.
  std::weak_ptr<SIPSubscription> weak = s;
  s->ExpiryTimer = timers->SetTimer(s->ExpiryTimer, SIPGrantedSecondsToMs(s->Expires), [weak](uint32_t) {
    // On expiry the state becomes 4 and the function runs once more, which leads it into the
    // removal branch above.
    if (SIPSubscriptionHandle live = weak.lock()) {
      {
        std::lock_guard<std::recursive_mutex> lock(SIPSubscriptionListLock());
        live->State = 4;
      }
      SIPScheduleSubscriptionExpiry(live);
    }
  });
  return 1;
}

// Finds the subscription a message belongs to, in steps: the very request that made it, then the
// identifiers or the dialog, then the event package. The first entry to pass wins, and an empty
// handle means there is none.
SIPSubscriptionHandle SIPFindSubscription(const SIPTransactionHandle& t) {
  if (!SIPIsTransactionAlive(t)) return {};
  SIPDialogHandle dialog = SIPFindTransactionDialog(t);
  std::lock_guard<std::recursive_mutex> table(SIPTableLock());
  std::lock_guard<std::recursive_mutex> lock(SIPSubscriptionListLock());
  const SIPMessageFields& m = t->Msg;
  bool isNotify = platform::EqualsNoCase(m.CSeqMethod.View(), "NOTIFY");
  for (const auto& s : SIPSubscriptionListMembers()) {
    if (s->Transaction.get() == t.get()) return s;  // the request that made it
    if (isNotify) {
      // A NOTIFY travels against the direction of the SUBSCRIBE, so the subscriber's tag, stored
      // from the From header, now stands in To.
      if (m.To.Tag.View() != s->FromTag.View() || m.CallID.View() != s->CallID.View()) continue;
    } else {
      // The same CSeq number, From tag and Call-ID mean the original request again, whatever its
      // event. Otherwise the message has to share the subscription's dialog and then also pass the
      // event test.
      if (m.CSeqNumber == s->CSeqNumber && m.From.Tag.View() == s->FromTag.View() && m.CallID.View() == s->CallID.View())
        return s;
      if (!dialog || s->Dialog.get() != dialog.get()) continue;
    }
    bool refer = platform::EqualsNoCase(s->Key.View(), "REFER");
    if (refer) {
      if (!platform::EqualsNoCase(m.Event.Package.View(), "refer")) continue;
      // An id missing on either side counts as a match. A REFER subscription starts without one,
      // so its first NOTIFY with "refer;id=93" matches; SIPUpdateSubscription then stores 93, and
      // a later NOTIFY with id 94 does not.
      if (!m.Event.Id.Empty() && !s->Event.Id.Empty() && m.Event.Id.View() != s->Event.Id.View()) continue;
    } else if (!SIPEventMatches(m.Event, s->Event)) {
      continue;
    }
    return s;
  }
  return {};
}

int SIPListenerOnSubscribe(const SIPTransactionHandle& root, const SIPTransactionHandle& t) {
  SIPTransactionHandle match = SIPMatchTransaction(0, 1, t);
  // The match is `t` itself for a new request. Any other transaction means this is a repeat, so
  // its last answer is sent again and the script is not asked twice.
  if (match.get() != t.get()) {
    SIPRetransmitLast(match);
    return 1;
  }
  // A To tag marks a request inside an existing dialog. It is answered here without asking the
  // script and without creating a second subscription.
  if (!t->Msg.To.Tag.Empty()) {
    SIPDialogHandle d = SIPFindTransactionDialog(t);
    if (!d || !d->Transaction) {
      SIPLogMessage("SIPListenerThread: SIP: %08X - [SUBSCRIPTION-REFRESH] - Dialog not found...", SIPRef(t));
      Respond(481, t);
      return 1;
    }
    if (!SIPIsFinalState(*d->Transaction)) {
      Respond(500, t, {}, 2);
      return 1;
    }
    SIPPushTransaction(SIPKIND_SUBSCRIBE_UAS, t, d->Transaction, {});
    if (SIPSetTransactionState(t, SIPSTATE_TRYING)) {
      Respond(200, t, d);
      SIPSetTransactionState(t, SIPSTATE_COMPLETED);
    }
    return 1;
  }
  // Checked before the dialog and the subscription are created, so a refused request leaves
  // neither behind. With 32 in service the next one gets 503 and is told to retry after 60
  // seconds.
  if (LineSubscriptions(root) >= kSIPMaxLineSubscriptions) {
    SIPLogMessage("SIPListenerThread: SIP: %08X - [503] - the line serves %d subscriptions already", SIPRef(t),
                  kSIPMaxLineSubscriptions);
    SIPPushTransaction(SIPKIND_SUBSCRIBE_UAS, t, {}, {});
    bool trying = SIPSetTransactionState(t, SIPSTATE_TRYING);
    Respond(503, t, {}, 60);
    if (trying) SIPSetTransactionState(t, SIPSTATE_COMPLETED);
    return 1;
  }
  t->ScriptOwned = 1;
  // Our tag has to be set before the dialog is created from `t`, because it is part of what
  // identifies the dialog.
  t->Msg.To.Tag.Set(SIPGenerateUniqueId());
  SIPDialogHandle d = SIPCreateDialog(t);
  int32_t expires = t->Msg.Expires.Empty() ? 0 : SIPAtoi(t->Msg.Expires.View());
  // Created with -1 because the header's value could be 0, which would remove the entry at once,
  // and a timer should not run before the script has answered. The real lifetime is stored just
  // below and scheduled after acceptance.
  SIPSubscriptionHandle s = SIPCreateSubscription(t, "SUBSCRIBE", t->Msg.Event.Package.View(), -1);
  if (s) {
    std::lock_guard<std::recursive_mutex> lock(SIPSubscriptionListLock());
    s->Event = t->Msg.Event;
    s->Dialog = d;
    s->HasDialog = d ? 1 : 0;
    s->Expires = expires;
  }
  SIPPushTransaction(SIPKIND_SUBSCRIBE_UAS, t, {}, {});
  if (!SIPSetTransactionState(t, SIPSTATE_TRYING)) return 1;
  std::vector<SIPEventArgument> none;
  uint32_t answer = SIPInvokeEvent(t, "VYROnSIPSubscribe", 1, none, 0);
  // Only a page that takes the subscription gets one: without a handler, or with any other
  // answer, nobody would serve it, and a stranger could have us notify whomever it names.
  if (answer != VYRACTION_CONTINUE) {
    SIPLogUnansweredEvent(t, "VYROnSIPSubscribe", answer, "the SUBSCRIBE is refused 403");
    if (SIPSetTransactionState(t, SIPSTATE_COMPLETED)) {
      t->ErrorCode = 403;
      Respond(403, t);
    }
    if (s) RemoveSubscription(s);
    return 1;
  }
  // A missing Expires header was read as 0, so it ends in the 423 branch together with 0 and 1.
  if (expires > 1) {
    if (!SIPSetTransactionState(t, SIPSTATE_PROCEEDING)) return 1;
    // The target is corrected before the first NOTIFY is created from this dialog. The 200 leaves
    // ahead of that NOTIFY.
    AimNotifiesAtSubscriber(root, t, d);
    Respond(200, t);
    if (s) {
      {
        std::lock_guard<std::recursive_mutex> lock(SIPSubscriptionListLock());
        s->State = 2;
      }
      SIPTransactionHandle notify = SIPCreateTransaction(t, {}, {});
      SIPSendNotify(notify, s, "", "\r\n");
      SIPScheduleSubscriptionExpiry(s);
    }
    SIPSetTransactionState(t, SIPSTATE_COMPLETED);
  } else {
    if (SIPSetTransactionState(t, SIPSTATE_COMPLETED)) Respond(423, t, {}, 1);
    if (s) RemoveSubscription(s);
  }
  return 1;
}

int SIPListenerOnNotify(const SIPTransactionHandle&, const SIPTransactionHandle& t) {
  SIPTransactionHandle match = SIPMatchTransaction(0, 0, t);
  if (match.get() != t.get()) {
    SIPRetransmitLast(match);
    return 1;
  }
  SIPPushTransaction(SIPKIND_NOTIFY_UAS, t, {}, {});
  if (!SIPSetTransactionState(t, SIPSTATE_TRYING)) return 1;
  // Without a matching subscription the NOTIFY is unsolicited. The script sees the raw message,
  // and only its cancel answer turns the 200 into 489.
  SIPSubscriptionHandle s = SIPFindSubscription(t);
  if (!s) {
    t->ScriptOwned = 1;
    std::vector<SIPEventArgument> args{SIPEventArgument(t->ReceivedMessage)};
    uint32_t answer = SIPInvokeEvent(t, "VYROnSIPNotify", 1, args, 0);
    Respond(answer == VYRACTION_CANCEL ? 489 : 200, t);
    SIPSetTransactionState(t, SIPSTATE_COMPLETED);
    return 1;
  }
  // The new state is stored before the answer but acted on at the end: the schedule call there
  // removes a terminated subscription or starts the new lifetime.
  SIPUpdateSubscription(s, t);
  t->ScriptOwned = 1;
  SIPDialogHandle d = s->Dialog;
  if (s->Transaction && s->Transaction->Kind == SIPKIND_SUBSCRIBE_UAC) {
    // A NOTIFY of a subscription we asked for is its news, never a bad event: taken, and
    // handed to the script as it stands.
    Respond(200, t, d);
    std::vector<SIPEventArgument> args{SIPEventArgument(t->ReceivedMessage)};
    SIPInvokeEvent(t, "VYROnSIPNotify", 1, args, 0);
  } else if (!platform::EqualsNoCase(s->Event.Package.View(), "refer")) {
    Respond(489, t, d);
  } else {
    SIPTransactionHandle call = d ? d->Transaction : nullptr;
    if (call && (call->Kind == SIPKIND_INVITE_UAC || call->Kind == SIPKIND_INVITE_UAS)) {
      int32_t code = 0;
      if (!SIPParseSipfragStatus(t->Msg, &code)) {
        Respond(406, t, d);
      } else {
        Respond(200, t, d);
        std::vector<SIPEventArgument> args{SIPEventArgument(call)};
        // The sipfrag status is the progress of the call the other side places. 180 and 183 report
        // ringing, 200 reports success, and other codes from 100 to 199 are answered without an
        // event. 486, for example, marks the transfer refused and stores 486 as its error.
        if (code == 180 || code == 183) {
          SIPInvokeEvent(s->Transaction, "VYROnSIPTransferRinging", 2, args, 0);
        } else if (code == 200) {
          SIPInvokeEvent(s->Transaction, "VYROnAcceptSIPTransfer", 2, args, 0);
        } else if (code < 100 || code > 200) {
          SIPSetOutcome(s->Transaction, SIPOUTCOME_REFUSED, 0);
          s->Transaction->ErrorCode = code;
          VYRInvokeSIPDestroyTransactionEvent(t, "", 0, 0x200);
        }
      }
    }
  }
  SIPScheduleSubscriptionExpiry(s);
  SIPSetTransactionState(t, SIPSTATE_COMPLETED);
  return 1;
}

int SIPListenerOnRefer(const SIPTransactionHandle& root, const SIPTransactionHandle& t) {
  SIPTransactionHandle match = SIPMatchTransaction(0, 1, t);
  if (match.get() != t.get()) {
    SIPRetransmitLast(match);
    return 1;
  }
  // A REFER is accepted only inside a dialog, so one without a To tag is handled like one whose
  // dialog is unknown: 481.
  SIPDialogHandle d = t->Msg.To.Tag.Empty() ? nullptr : SIPFindTransactionDialog(t);
  if (!d || !d->Transaction) {
    SIPLogMessage("SIPListenerThread: SIP: %08X - [SUBSCRIPTION-REFRESH] - Dialog not found...", SIPRef(t));
    SIPPushTransaction(SIPKIND_REFER_UAS, t, {}, {});
    bool trying = SIPSetTransactionState(t, SIPSTATE_TRYING);
    Respond(481, t);
    if (trying) SIPSetTransactionState(t, SIPSTATE_COMPLETED);
    return 1;
  }
  SIPTransactionHandle call = d->Transaction;
  if (!SIPIsFinalState(*call)) {
    Respond(500, t, {}, 2);
    return 1;
  }
  SIPPushTransaction(SIPKIND_REFER_UAS, t, call, {});
  if (!SIPSetTransactionState(t, SIPSTATE_TRYING)) return 1;
  // Refused before the 202 and before anything is created, since there would be nowhere to send
  // the new call.
  if (t->Msg.ReferTo.URI.Host.Empty()) {
    Respond(400, t, d);
    SIPSetTransactionState(t, SIPSTATE_COMPLETED);
    return 1;
  }
  // 202 only says the REFER was taken. The outcome follows in NOTIFYs through the subscription
  // created next, which lasts 60 seconds unless it is renewed or ended.
  Respond(202, t, d);
  SIPSetTransactionState(t, SIPSTATE_COMPLETED);
  SIPSubscriptionHandle s = SIPCreateSubscription(t, "REFER", "refer", 60);
  if (!s) return 1;
  {
    std::lock_guard<std::recursive_mutex> lock(SIPSubscriptionListLock());
    s->Dialog = d;
    s->HasDialog = 1;
    s->State = 2;
  }
  SIPTransactionHandle leg = SIPCreateTransaction(root, {}, t);
  leg->ScriptOwned = 1;
  SIPReserveMediaPort(leg, nullptr, "");
  SIPNotifyReferProgress(leg, s, 100);
  SIPScheduleSubscriptionExpiry(s);
  // A copy, so that removing the header part below leaves the received Refer-To whole.
  SIPURI target = t->Msg.ReferTo.URI;
  std::string headers(target.Headers.View());
  size_t at = platform::FindNoCase(headers, "Replaces=");
  if (at != std::string::npos) {
    // "Replaces=" is 9 characters long. "Replaces=abc%3Bto-tag%3D1&X=2" gives "abc;to-tag=1": the
    // escapes are undone and the text is cut at the '&' that starts the next header.
    std::string value = UnescapeHeaderValue(headers.substr(at + 9));
    size_t amp = value.find('&');
    if (amp != std::string::npos) value.resize(amp);
    SIPReplaces replaces;
    // A value that does not parse is dropped, and the new call goes on without Replaces.
    if (SIPParseReplacesValue(value, replaces)) leg->Msg.Replaces = replaces;
  }
  target.Headers.Clear();
  leg->Msg.ReferredBy = t->Msg.ReferredBy;
  if (!SIPSendInvite(&target, 0, leg)) {
    {
      std::lock_guard<std::recursive_mutex> lock(SIPSubscriptionListLock());
      // State 4 is set before the 403 NOTIFY, and the removal comes after it, because the NOTIFY
      // still needs the subscription and its dialog.
      s->State = 4;
      s->Reason.Set("noresource");
    }
    SIPNotifyReferProgress(leg, s, 403);
    SIPScheduleSubscriptionExpiry(s);
  }
  return 1;
}

// Puts this file's functions into the service table, through which code elsewhere reaches them. It
// has to run before the hooks are used.
void SIPInstallSubscriptionHooks() {
  SIPSubscriptionHooks& hooks = SIPServices().Subscriptions;
  hooks.FindSubscription = [](const SIPTransactionHandle& t) { return SIPFindSubscription(t); };
  hooks.NotifyReferProgress = [](const SIPSubscriptionHandle& s, const std::string& sipfrag) {
    if (!s || !s->Dialog || !s->Dialog->Transaction) return;
    // Each progress report is a transaction of its own, created from the call that the dialog
    // belongs to.
    SIPTransactionHandle notify = SIPCreateTransaction(s->Dialog->Transaction, {}, {});
    SIPSendNotify(notify, s, "message/sipfrag", sipfrag + "\r\n\r\n");
  };
  hooks.ScheduleExpiry = [](const SIPSubscriptionHandle& s) { SIPScheduleSubscriptionExpiry(s); };
  hooks.NotifyTimedOut = [](const SIPTransactionHandle& t) { SIPNotifyAnswered(t, true); };
}
