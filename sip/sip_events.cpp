// Event delivery to script. No SIP lock is taken here while the script runs; a final event
// is fired once, or kept for the media session to fire when it has ended.
#include "sip/sip_events.h"

#include "sip/sip_log.h"
#include "sip/sip_dialog.h"
#include "sip/sip_media_link.h"
#include "sip/sip_requests.h"
#include "sip/sip_state.h"
#include "sip/sip_table.h"
#include "sip/sip_trace.h"

uint32_t SIPInvokeEvent(const SIPTransactionHandle& t, std::string_view name, uint32_t mode,
                        std::vector<SIPEventArgument>& args, uint32_t flags) {
  if (!t) return VYRACTION_IGNORE;
  std::string nameText(name);
  SIPEventSink* sink = SIPServices().Events;
  uint32_t container = SIPGetRootSettings(*t).Container;
  if (!sink || !container || !sink->IsValidContainer(container)) {
    SIPLogMessage("SIPInvokeEvent: %08X [IGNORE #0] %s", SIPRef(t), nameText.c_str());
    return VYRACTION_IGNORE;
  }
  if (!t->ScriptOwned) {
    SIPLogMessage("SIPInvokeEvent: %08X [IGNORE #1] %s", SIPRef(t), nameText.c_str());
    return VYRACTION_IGNORE;
  }
  if (!nameText.empty() && nameText[0] == '!') {
    nameText.erase(0, 1);
  } else {
    SIPConnection& root = SIPGetRootConnection(*t);
    if (root.Status == 0) {
      SIPLogMessage(
          "*** SIPInvokeEvent: This: %08X, Based: %08X - [IGNORE #2] \"%s\" - %d, This Host: %s:%d, Ready( This: %d, "
          "Based: %d ), Based Connection Status: %08X",
          SIPRef(t), SIPRef(t->Based), nameText.c_str(), root.Socket.load(), root.ProxyAddressText.c_str(), root.ProxyPort,
          t->Connection.Status.load(), root.Status.load(), static_cast<uint32_t>(root.Status.load()));
      return VYRACTION_IGNORE;
    }
  }
  const SIPSubscriptionHooks& hooks = SIPServices().Subscriptions;
  if (platform::EqualsNoCase(nameText, "VYROnSIPError") && t->Referrer && hooks.FindSubscription) {
    // A failed transfer leg ends the transferor's refer subscription with its final status.
    SIPSubscriptionHandle subscription = hooks.FindSubscription(t->Referrer);
    if (subscription) {
      {
        std::lock_guard<std::recursive_mutex> lock(SIPSubscriptionListLock());
        subscription->State = 4;
        subscription->Reason.Set("noresource");
      }
      std::string_view phrase = t->ErrorCode == 100 ? std::string_view("Trying") : SIPReasonPhrase(t->ErrorCode);
      std::string sipfrag = SIPFormat("%s %d %.*s", "SIP/2.0", t->ErrorCode, static_cast<int>(phrase.size()), phrase.data());
      if (hooks.NotifyReferProgress) hooks.NotifyReferProgress(subscription, sipfrag);
      if (hooks.ScheduleExpiry) hooks.ScheduleExpiry(subscription);
    }
  }
  int32_t code = 0;
  if (platform::EqualsNoCase(nameText, "VYROnSIPError") && !args.empty()) {
    if (auto* v = std::get_if<int32_t>(&args[0])) code = *v;
    else if (auto* u = std::get_if<uint32_t>(&args[0])) code = static_cast<int32_t>(*u);
  }
  SIPWriteTraceRecord("SIP:Event", "", "", 0, SIPFormat("Code: %d", code),
                      SIPFormat("Label=\"%s\", Direction=\"IN\"", nameText.c_str()), "", 0, 0, t);
  args.insert(args.begin(), SIPEventArgument(t));
  args.insert(args.begin() + 1, SIPEventArgument(mode));
  // The events carry the account's objects: they reach the page that made the account only
  // (an account the program made itself has no page; the delivery still keeps its objects
  // from pages that came from the network).
  const uint32_t page = SIPGetRootSettings(*t).Page;
  uint32_t answer = page != 0 ? sink->FireScriptEventToPage(container, page, nameText, args, flags | 0x300)
                              : sink->FireScriptEvent(container, nameText, args, flags | 0x300);
  SIPWriteTraceRecord("SIP:Event", "", "", answer, SIPFormat("Code: %d", static_cast<int>(answer)),
                      SIPFormat("Label=\"%s\", Direction=\"OUT\"", nameText.c_str()), "", 0, 0, t);
  return answer;
}

void SIPLogUnansweredEvent(const SIPTransactionHandle& t, std::string_view name, uint32_t answer,
                           std::string_view consequence) {
  const std::string event(name), then(consequence);
  if (answer == static_cast<uint32_t>(VYRACTION_NOFUNCTION)) {
    SIPLogMessage("*** SIPInvokeEvent: %08X - the page defines no %s: %s", SIPRef(t), event.c_str(), then.c_str());
  } else if (answer != static_cast<uint32_t>(VYRACTION_CONTINUE) && answer != static_cast<uint32_t>(VYRACTION_CANCEL) &&
             answer != static_cast<uint32_t>(VYRACTION_IGNORE)) {
    SIPLogMessage("*** SIPInvokeEvent: %08X - %s answered neither true nor false (%u): %s", SIPRef(t), event.c_str(),
                  answer, then.c_str());
  }
}

uint32_t SIPRaiseError(const SIPTransactionHandle& t, int32_t code, uint32_t flags) {
  if (!t) return VYRACTION_CONTINUE;
  t->ErrorCode = code;
  SIPConnection& root = SIPGetRootConnection(*t);
  if (root.Status == 0) {
    // A connection attempt is waiting: it ends with this error.
    root.Error = code;
    root.ListenerEventSet = 1;
  }
  if (t->ScriptOwned) {
    std::vector<SIPEventArgument> args{SIPEventArgument(code)};
    return SIPInvokeEvent(t, "VYROnSIPError", 0, args, flags);
  }
  SIPSetTransactionState(t, SIPSTATE_TERMINATED);
  return VYRACTION_CONTINUE;
}

int SIPSetOutcome(const SIPTransactionHandle& t, uint32_t code, int force) {
  if (!t) return 0;
  // Under the table lock, so that a thread deciding from the outcome under it (the listener
  // confirming a call with the caller's ACK) sees it change either before or after its decision,
  // never in the middle; and of two threads ending a call at once, one outcome wins.
  std::lock_guard<std::recursive_mutex> lock(SIPTableLock());
  if (!force && t->Outcome != 0) return 0;
  if (code == SIPOUTCOME_FINALIZED) {
    SIPTransactionHandle root = SIPGetRootTransaction(t);
    int32_t options = root ? root->Settings.TestOptions : 0;
    if (options & 0x4) code = SIPOUTCOME_REFUSED;
    else if (options & 0x8) code = SIPOUTCOME_CANCELLED;
    else if (options & 0x10) code = SIPOUTCOME_EXPIRED;
    else if (options & 0x20) code = SIPOUTCOME_REDIRECTED;
  }
  t->Outcome = code;
  return 1;
}

std::string SIPFinalEventName(const SIPTransaction& t) {
  const char* base = nullptr;
  switch (SIPGetTransactionMethod(t)) {
    case SIPMETHOD_REGISTER: base = "VYROnSIPRegister"; break;
    case SIPMETHOD_INVITE: base = t.IsTransfer ? "VYROnSIPTransfer" : "VYROnSIPInvite"; break;
    case SIPMETHOD_OPTIONS: base = "VYROnSIPOptions"; break;
    case SIPMETHOD_INFO: base = "VYROnSIPInfo"; break;
    case SIPMETHOD_SUBSCRIBE: base = "VYROnSIPSubscribe"; break;
    case SIPMETHOD_REFER: base = "VYROnSIPTransfer"; break;
    case SIPMETHOD_NOTIFY: base = "VYROnSIPNotify"; break;
    case SIPMETHOD_MESSAGE: base = "VYROnSIPMessage"; break;
    default: return std::string();
  }
  const char* word = nullptr;
  switch (t.Outcome) {
    case SIPOUTCOME_REFUSED: word = "Refused"; break;
    case SIPOUTCOME_CANCELLED: word = "Cancelled"; break;
    case SIPOUTCOME_FINALIZED: word = "Finalized"; break;
    case SIPOUTCOME_REDIRECTED: word = "Redirected"; break;
    case SIPOUTCOME_EXPIRED: word = "Expired"; break;
    default: return std::string();
  }
  return std::string(base) + word;
}

uint32_t VYRInvokeSIPDestroyTransactionEvent(const SIPTransactionHandle& t, std::string_view name, int force,
                                             uint32_t flags) {
  if (!t) return VYRACTION_IGNORE;
  if (SIPGetRootConnection(*t).Status == 0 && !force) {
    SIPLogMessage("VYRInvokeSIPDestroyTransactionEvent: [IGNORE #1]");
    return VYRACTION_IGNORE;
  }
  if (t->Outcome == SIPOUTCOME_FIRED) {
    SIPLogMessage("VYRInvokeSIPDestroyTransactionEvent: [IGNORE #2]");
    return VYRACTION_IGNORE;
  }
  SIPSubscriptionHandle subscription;
  int method = SIPGetTransactionMethod(*t);
  const SIPSubscriptionHooks& hooks = SIPServices().Subscriptions;
  if ((method == SIPMETHOD_SUBSCRIBE || method == SIPMETHOD_REFER || method == SIPMETHOD_NOTIFY) &&
      hooks.FindSubscription)
    subscription = hooks.FindSubscription(t);
  uint32_t mode = (t->Kind & 1) ? 1 : 2;
  if (t->Connection.HasListenerThread) return static_cast<uint32_t>(SIPSignalToClose(t));
  std::string eventName = name.empty() ? SIPFinalEventName(*t) : std::string(name);
  if (eventName.empty()) return VYRACTION_IGNORE;
  if (force) eventName.insert(0, "!");
  {
    // Asked and kept under the lock the session ends under (SIPLeaveMediaSession): a session
    // seen here fires the kept event when it ends, however late in its teardown that is.
    std::unique_lock<std::mutex> lock(t->PendingEventLock);
    if (SIPHasMediaSession(t)) {
      t->PendingEventName = eventName;
      t->PendingEventMode = static_cast<int32_t>(mode);
      lock.unlock();
      return static_cast<uint32_t>(SIPStopMediaSession(t));
    }
  }
  if (t->Outcome.exchange(SIPOUTCOME_FIRED) == SIPOUTCOME_FIRED) return VYRACTION_IGNORE;
  std::vector<SIPEventArgument> args;
  if (subscription && subscription->Transaction) {
    // The event concerns the subscription; the dialog's transaction rides along.
    if (subscription->Dialog && subscription->Dialog->Transaction)
      args.push_back(SIPEventArgument(subscription->Dialog->Transaction));
    return SIPInvokeEvent(subscription->Transaction, eventName, mode, args, flags);
  }
  return SIPInvokeEvent(t, eventName, mode, args, flags);
}
