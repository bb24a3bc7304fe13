// Hold and resume by re-INVITE. One call's hold changes are serialised by its hold lock; a
// request the dialog cannot carry yet is retried every 500 ms, and an opposite request
// cancels the pending one.
#include <map>
#include <mutex>

#include "sip/sip_log.h"
#include "sip/agent/sip_agent.h"
#include "sip/agent/sip_media_hooks.h"
#include "sip/sip_events.h"
#include "sip/sip_media_link.h"
#include "sip/sip_requests.h"
#include "sip/sip_sdp.h"
#include "sip/sip_state.h"
#include "sip/sip_table.h"

namespace {

// The direction of each pending retry, by timer id (a retry whose id is gone is stale).
std::mutex g_pendingLock;
std::map<uint32_t, int>& Pending() {
  static std::map<uint32_t, int> pending;
  return pending;
}

void FireHoldChange(const SIPTransactionHandle& t, const SIPTransactionHandle& call) {
  std::vector<SIPEventArgument> args{SIPEventArgument(static_cast<uint32_t>(call->LocalHoldActive.load())),
                                     SIPEventArgument(static_cast<uint32_t>(call->RemoteHoldActive.load())),
                                     SIPEventArgument(static_cast<uint32_t>(SIPIsBasedOnHold(*call)))};
  SIPInvokeEvent(t, "VYROnSIPHoldChange", 1, args, 0);
}

// Ends a pending retry's timer; `call` (when given) no longer waits for it.
void ForgetRetry(uint32_t timerId, SIPTransaction* call) {
  {
    std::lock_guard<std::mutex> p(g_pendingLock);
    Pending().erase(timerId);
  }
  if (call && call->Timers[SIPTIMER_HOLD] == timerId) call->Timers[SIPTIMER_HOLD] = 0;
  if (SIPTimerService* timers = SIPServices().Timers) timers->KillTimer(timerId);
}

}  // namespace

int SIPPutOnHold(const SIPTransactionHandle& call, int hold, uint32_t timerId) {
  if (!call) return 0;
  std::unique_lock<std::mutex> lock(call->HoldLock);
  if (!SIPIsTransactionAlive(call) || !SIPIsOutcomePending(*call)) {
    // A retry for a call that has ended goes with it instead of firing on.
    if (timerId) ForgetRetry(timerId, call.get());
    return 0;
  }
  hold = hold ? 1 : 0;
  SIPTimerService* timers = SIPServices().Timers;
  if (timerId) {
    bool stale;
    {
      std::lock_guard<std::mutex> p(g_pendingLock);
      stale = !Pending().count(timerId) || call->Timers[SIPTIMER_HOLD] != timerId;
    }
    // This retry's timer ends here either way; a stale one (replaced or cancelled) does nothing.
    ForgetRetry(timerId, call.get());
    if (stale) return 0;
  } else if (call->Timers[SIPTIMER_HOLD]) {
    uint32_t pending = call->Timers[SIPTIMER_HOLD];
    int direction;
    {
      std::lock_guard<std::mutex> p(g_pendingLock);
      direction = Pending().count(pending) ? Pending()[pending] : hold;
      Pending().erase(pending);
    }
    call->Timers[SIPTIMER_HOLD] = 0;
    if (timers) timers->KillTimer(pending);
    if (direction != hold) return 1;  // the two requests cancel each other
  }
  if (call->LocalHoldActive.load() == hold) return 1;
  SIPTransactionHandle report = call;
  if (!(SIPGetRootSettings(*call).Options & 1)) {
    SIPDialogHandle dialog = SIPFindTransactionDialog(call);
    if (!dialog || !dialog->Transaction) {
      report.reset();
    } else {
      SIPTransactionHandle invite = dialog->Transaction;
      report = invite;
      if (!SIPIsWaitingForAck(*invite) || SIPHasPendingDialogRequest("INVITE", dialog, invite)) {
        if (!timers) return 0;
        std::weak_ptr<SIPTransaction> weak = call;
        uint32_t id = timers->SetTimer(0, kSIPHoldRetry, [weak, hold](uint32_t fired) {
          if (SIPTransactionHandle live = weak.lock()) SIPPutOnHold(live, hold, fired);
          else ForgetRetry(fired, nullptr);
        });
        if (!id) return 0;
        {
          std::lock_guard<std::mutex> p(g_pendingLock);
          Pending()[id] = hold;
        }
        call->Timers[SIPTIMER_HOLD] = id;
        SIPLogMessage("SIPPutOnHold: [LEAVE] [CREATED TIMER to %s] SIP: %08X, Id: %08X", hold ? "ENABLE" : "DISABLE",
                      SIPRef(call), id);
        return 0;
      }
      SIPTransactionHandle reinvite = SIPCreateTransaction(invite, invite, {});
      SIPPushTransaction(SIPKIND_INVITE_UAC, reinvite, invite, {});
      if (SIPSetTransactionState(reinvite, SIPSTATE_CALLING)) {
        {
          std::lock_guard<std::recursive_mutex> table(SIPTableLock());
          reinvite->Msg.Challenge = invite->Msg.Challenge;
        }
        invite->SDPVersion += 1;
        std::string sdp;
        SIPBuildHoldSDP(1, hold, invite->RemoteHoldActive.load(), sdp, *invite);
        if (!sdp.empty() && SIPBuildDialogRequest("INVITE", "application/sdp", sdp, dialog, reinvite))
          SIPSendMessage(reinvite, 0);
      }
    }
  }
  call->LocalHoldActive = hold;
  if (SIPMedia().SetOnHold) SIPMedia().SetOnHold(call, hold != 0);
  if (SIPMedia().UpdateActivity) SIPMedia().UpdateActivity();
  lock.unlock();
  if (report) FireHoldChange(report, call);
  return 1;
}

namespace {

// One focus walk at a time (it stands for the container's call list lock); each container's
// focused call under a lock of its own. The walk's holds fire events, and a script that
// changes the focus again from one of them comes back into the walk on the same thread.
std::recursive_mutex g_focusLock;
std::mutex g_focusedLock;
std::map<uint32_t, int64_t>& FocusedCalls() {
  static std::map<uint32_t, int64_t> focused;
  return focused;
}

bool IsInviteKind(int32_t kind) { return kind == SIPKIND_INVITE_UAC || kind == SIPKIND_INVITE_UAS; }

}  // namespace

bool SIPIsContainerCall(const SIPTransactionHandle& t, uint32_t container) {
  if (!t || !IsInviteKind(t->Kind) || !SIPIsTransactionAlive(t)) return false;
  if (SIPGetRootSettings(*t).Container != container) return false;
  // Our own re-INVITEs are based on the call they belong to.
  if (t->Based && IsInviteKind(t->Based->Kind)) return false;
  // A call that still rings has no media on the engine yet: its focus waits for its answer.
  if (!SIPIsWaitingForAck(*t) && !SIPHasMediaSession(t)) return false;
  // A received re-INVITE finds the dialog of the call it belongs to.
  SIPDialogHandle dialog = SIPFindTransactionDialog(t);
  return !dialog || !dialog->Transaction || dialog->Transaction.get() == t.get();
}

void SIPSetFocus(const SIPTransactionHandle& call, int focus) {
  if (!call) return;
  call->Focus = focus ? 1 : 0;
  {
    std::lock_guard<std::mutex> guard(g_focusedLock);
    int64_t& focused = FocusedCalls()[SIPGetRootSettings(*call).Container];
    if (focus) focused = call->Serial;
    else if (focused == static_cast<int64_t>(call->Serial)) focused = -1;
  }
  if (!call->Conference && !call->HoldRequested.load()) SIPPutOnHold(call, focus ? 0 : 1, 0);
}

int SIPPutOnFocus(const SIPTransactionHandle& call, int focus) {
  if (!call) return 0;
  std::lock_guard<std::recursive_mutex> guard(g_focusLock);
  uint32_t container = SIPGetRootSettings(*call).Container;
  for (const SIPTransactionHandle& other : SIPTableMembers()) {
    if (other.get() == call.get() || !SIPIsContainerCall(other, container)) continue;
    SIPSetFocus(other, 0);
  }
  SIPSetFocus(call, focus);
  if (SIPMedia().UpdateActivity) SIPMedia().UpdateActivity();
  return 1;
}

int64_t SIPFocusedCall(uint32_t container) {
  std::lock_guard<std::mutex> guard(g_focusedLock);
  auto it = FocusedCalls().find(container);
  return it == FocusedCalls().end() ? -1 : it->second;
}

void SIPInstallAgent() {
  SIPInstallUDPTransport();
  SIPSetUnacknowledgedCallback(SIPEndUnacknowledgedCall);
  SIPSetRingingTimeoutCallback(SIPEndUnansweredCall);
  SIPInstallSubscriptionHooks();
}
