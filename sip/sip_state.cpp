// Transaction state changes and timer callbacks. All state work runs under the table lock;
// a timer whose transaction is gone does nothing, and a time-out is reported at most once.
#include "sip/sip_state.h"

#include <cmath>

#include "sip/sip_log.h"
#include "sip/sip_events.h"
#include "sip/sip_table.h"
#include "sip/sip_trace.h"

namespace {

// Indexed by slot number, so the order must follow the SIPTIMER_ values. A slot added without a
// name here would leave a null pointer, which SIPTimerName cannot turn into a string.
const char* const kTimerNames[SIPTIMER_COUNT] = {
    "Timer A (RETRY)",     "Timer B (TIMEOUT)",   "Timer C (?)",          "Timer D (TERMINATE)",
    "Timer E (RETRY)",     "Timer F (TIMEOUT)",   "Timer G (RETRY)",      "Timer H (TIMEOUT)",
    "Timer I (TERMINATE)", "Timer J (TERMINATE)", "Timer K (TERMINATE)",  "Timer L (TIMEOUT)",
    "Timer CANCEL (RETRY)", "Timer 2xx (RETRY)",  "Timer HOLD (RETRY)"};

// The call layer's hooks are null until set, and each is tested before use. They are plain
// pointers read without a lock, so set them before timers start to run.
SIPHoldRetryCallback g_holdRetry = nullptr;
SIPUnacknowledgedCallback g_unacknowledged = nullptr;
SIPUnacknowledgedCallback g_ringingTimeout = nullptr;

SIPTimerService* Timers() { return SIPServices().Timers; }

// The setting counts units of 500 ms: the default 64 gives 64 x 500 = 32,000 ms for most
// time-outs. Zero or a negative setting also means 64.
uint32_t BaseTimeout(SIPTransaction& t) {
  int32_t b = SIPGetRootSettings(t).BaseTimeout;
  return b > 0 ? static_cast<uint32_t>(b) : 64u;
}

// 2^n x 500 ms, computed in floating point and truncated as the schedule expects.
uint32_t Backoff(uint32_t n, bool capped) {
  // With n = 1, 2, 3, 4 this gives 1,000, 2,000, 4,000 and 8,000 ms, the last held to 4,000 when
  // capped.
  double v = std::pow(2.0, static_cast<double>(n)) * kSIPTimerT1;
  if (capped && v > kSIPTimerT2) v = kSIPTimerT2;
  // Keeps an uncapped value within 32 bits, since converting a larger double to uint32_t is
  // undefined.
  if (v > 4.0e9) v = 4.0e9;
  return static_cast<uint32_t>(v);
}

void LogTimer(const char* label, const SIPTransaction& t, uint32_t id) {
  if (!id) return;
  SIPTimerService* timers = Timers();
  SIPLogMessage("%s: SIP: %08X - %s - Id: %08X, Fire: %dms", label, SIPRef(&t), SIPTimerName(id, t).c_str(), id,
                timers ? static_cast<int>(timers->Interval(id)) : 0);
}

// A failed arming is neither logged here nor reported to the caller: the state change stands,
// without its timer.
void Arm(const SIPTransactionHandle& t, int slot, uint32_t interval, SIPTimerCallbackKind kind) {
  uint32_t id = SIPTransactionCreateTimer(slot, interval, kind, t);
  LogTimer("SIPTransactionCreateTimer", *t, id);
}

void Kill(const SIPTransactionHandle& t, int slot) {
  if (t->Timers[slot]) SIPTransactionDestroyTimer(t->Timers[slot], t);
}

std::string FirstLine(const std::string& text) {
  size_t end = text.find_first_of("\r\n");
  std::string line = text.substr(0, end);
  if (line.size() > 1024) line = line.substr(0, 1024) + "...";
  return line;
}

const char* const kStateWords[] = {"[READY]", "[CALLING]", "[PROCEEDING]", "[COMPLETED]",
                                   "[CONFIRMED]", "[ACCEPTED]", "[TERMINATED]"};

void LogMove(const char* machine, const SIPTransaction& t, int state) {
  // State 1 has two names, CALLING for INVITE and TRYING for the rest. The choice is made from the
  // label's text, so an INVITE machine's label must contain that word.
  const char* word = state == 1 && std::string_view(machine).find("INVITE") == std::string_view::npos ? "[TRYING]"
                                                                                                      : kStateWords[state];
  SIPLogMessage("SIPSetTransactionState: %s: SIP: %08X - %s", machine, SIPRef(&t), word);
}

}  // namespace

void SIPSetHoldRetryCallback(SIPHoldRetryCallback callback) { g_holdRetry = callback; }
void SIPSetUnacknowledgedCallback(SIPUnacknowledgedCallback callback) { g_unacknowledged = callback; }
void SIPSetRingingTimeoutCallback(SIPUnacknowledgedCallback callback) { g_ringingTimeout = callback; }

std::string SIPTimerName(uint32_t id, const SIPTransaction& t) {
  SIPTimerService* timers = Timers();
  // Empty slots hold 0, hence the test on id; a stored id whose timer is no longer live gets no
  // name either.
  for (int slot = 0; slot < SIPTIMER_COUNT; ++slot)
    if (id && t.Timers[slot] == id && timers && timers->IsTimer(id)) return kTimerNames[slot];
  return "Unknown Timer";
}

uint32_t SIPTransactionCreateTimer(int slot, uint32_t intervalMs, SIPTimerCallbackKind callback,
                                   const SIPTransactionHandle& t) {
  SIPTimerService* timers = Timers();
  LogTimer("SIPTransactionCreateTimer: [BEFORE]", *t, t->Timers[slot]);
  // Timers of a transaction that left the table would outlive it; only L and HOLD may.
  if (slot != SIPTIMER_HOLD && slot != SIPTIMER_L && !SIPIsTransactionListed(t)) {
    SIPLogMessage("*** SIPTransactionCreateTimer: SIP: %08X, Id: %08X - Invalid state", SIPRef(t), t->Timers[slot]);
    return 0;
  }
  if (!timers) return 0;
  // The timer holds its own reference to the transaction until it is killed or re-armed.
  SIPTransactionHandle ref = t;
  std::function<void(uint32_t)> fn = [ref, callback](uint32_t id) {
    // Work on copies: the callback may kill its own timer.
    SIPTransactionHandle keep = ref;
    SIPTimerCallbackKind kind = callback;
    // Applies the transaction's own quiet setting to whatever the callback logs, as
    // SIPSetTransactionState does for direct calls.
    SIPQuietLog quiet(keep->QuietLog.load());
    switch (kind) {
      case SIPTIMERCB_RETRANSMIT: SIPTransactionRetransmitTimer(id, keep); break;
      case SIPTIMERCB_TIMEOUT: SIPTransactionTimeoutTimer(id, keep); break;
      case SIPTIMERCB_TERMINATE: SIPTransactionTerminateTimer(id, keep); break;
      case SIPTIMERCB_HOLD:
        if (g_holdRetry && SIPIsTransactionAlive(keep)) g_holdRetry(keep);
        break;
      case SIPTIMERCB_RINGING:
        // Timers are periodic, so this one is killed first to make the ringing limit act once. The
        // call may have been answered or ended meanwhile, so only one still proceeding is handed
        // on.
        SIPTransactionDestroyTimer(id, keep);
        if (g_ringingTimeout && SIPIsTransactionAlive(keep) && SIPIsProceeding(*keep)) g_ringingTimeout(keep);
        break;
    }
  };
  // Passing the slot's present id re-arms a live timer instead of adding a second one. On failure
  // 0 is stored, which marks the slot as empty.
  uint32_t id = timers->SetTimer(t->Timers[slot], intervalMs, std::move(fn));
  t->Timers[slot] = id;
  return id;
}

int SIPTransactionDestroyTimer(uint32_t id, const SIPTransactionHandle& t) {
  if (!t) return 0;
  SIPLogMessage("SIPTransactionDestroyTimer: [ENTER] SIP: %08X, Id: %08X", SIPRef(t), id);
  if (id == 0xFFFFFFFFu) {
    std::lock_guard<std::mutex> lock(SIPSendLock());
    t->RetransmitBuffer.clear();
  }
  // HOLD is left out on purpose of the loop's rules: neither its own id nor 0xFFFFFFFF kills it
  // here, and its slot keeps its value.
  static const int kOrder[] = {SIPTIMER_A, SIPTIMER_B, SIPTIMER_C, SIPTIMER_D, SIPTIMER_E, SIPTIMER_F, SIPTIMER_G,
                               SIPTIMER_H, SIPTIMER_I, SIPTIMER_J, SIPTIMER_K, SIPTIMER_L, SIPTIMER_2XX, SIPTIMER_CANCEL};
  SIPTimerService* timers = Timers();
  for (int slot : kOrder) {
    uint32_t current = t->Timers[slot];
    if (!current || (id != 0xFFFFFFFFu && current != id)) continue;
    if (timers && timers->IsTimer(current)) {
      LogTimer("VYRKillTimer", *t, current);
      // The slot is emptied before the kill because killing destroys the callback and its
      // reference to the transaction; nothing run by that can then find a dead id. The caller's
      // handle must be one that outlives the callback, as the copy made in the timer's lambda
      // does.
      t->Timers[slot] = 0;
      timers->KillTimer(current);
    } else {
      t->Timers[slot] = 0;
    }
  }
  SIPLogMessage("SIPTransactionDestroyTimer: [LEAVE] SIP: %08X, Id: %08X", SIPRef(t), id);
  return 1;
}

int SIPRetransmitLast(const SIPTransactionHandle& t) {
  SIPTransport* transport = SIPServices().Transport;
  if (!t || !transport) return 0;
  // Once a 2xx to our INVITE was acknowledged, a repeated 2xx is answered with the same ACK;
  // the INVITE itself is never sent again.
  SIPTransactionHandle ack;
  {
    std::lock_guard<std::recursive_mutex> lock(SIPTableLock());
    ack = t->AckTransaction;
  }
  if (SIPIsTransactionAlive(ack) && !SIPRetransmitText(*ack).empty()) return transport->SendMessage(ack, 1);
  if (SIPRetransmitText(*t).empty()) return 0;
  return transport->SendMessage(t, 1);
}

static void InvalidTransition(const SIPTransactionHandle& t, int newState) {
  SIPLogMessage("SIPSetTransactionState: SIP: %08X - Invalid State - Current: %d to New: %d", SIPRef(t), t->State,
                newState);
  SIPWriteTraceRecord("SIP:Alert", "", "", 0, "", "Label=\"Invalid Status\"", "", 0, 0, t);
}

uint32_t SIPGrantedSecondsToMs(int64_t seconds) {
  if (seconds <= 0) return 0;
  // 2,147,483 seconds still fit, as 2,147,483,000 ms; from 2,147,484 on the bound itself is
  // returned. Testing before the multiplication keeps the product from wrapping.
  if (seconds > kSIPLongestWaitMs / 1000) return kSIPLongestWaitMs;
  return static_cast<uint32_t>(seconds) * 1000u;
}

// Checks the move against the machine chosen by side and kind, then sets the state and swaps the
// timers under the table lock. Returns 1 when the move was made; a refused one is logged and
// traced and changes nothing. The lock is recursive, so timer callbacks may call this while
// holding it.
int SIPSetTransactionState(const SIPTransactionHandle& t, int newState) {
  if (!t) return 0;
  SIPQuietLog quiet(t->QuietLog.load());
  std::lock_guard<std::recursive_mutex> lock(SIPTableLock());
  int current = t->State;
  // Termination comes before the side check, so it is open from every other state and even to a
  // transaction that is neither client nor server. A second termination is refused, so the
  // clean-up below runs once.
  if (newState == SIPSTATE_TERMINATED) {
    if (current == SIPSTATE_TERMINATED) {
      InvalidTransition(t, newState);
      return 0;
    }
    t->State = SIPSTATE_TERMINATED;
    SIPLogMessage("SIPSetTransactionState: SIP: %08X - [TERMINATED]", SIPRef(t));
    SIPPopTransaction(t);
    const auto& global = SIPServices().GlobalState;
    bool shuttingDown = global && global() >= 2;
    // A script-owned transaction waits for its script only while the script can still reach
    // it; otherwise an ended one would stay in memory for the container's life.
    if (!t->ScriptOwned || shuttingDown || (t->ScriptObjects.load() == 0 && t->Based && SIPHasEnded(*t)))
      SIPDestroyTransaction(t);
    else if (t->ScriptObjects.load() > 0 && t->Based)
      SIPKeptForScript(*t);
    return 1;
  }
  // 1 is a client, 0 a server and -1 neither, which has no machine to follow.
  int side = SIPIsClientTransaction(*t);
  if (side == -1) {
    InvalidTransition(t, newState);
    return 0;
  }
  uint32_t base = BaseTimeout(*t);
  bool invite = t->Kind == SIPKIND_INVITE_UAC || t->Kind == SIPKIND_INVITE_UAS;
  bool ok = false;
  if (side == 1 && invite) {
    const char* m = "INVITE Client Transaction";
    if (current == 0 && newState == 1) {
      t->State = 1, LogMove(m, *t, 1), ok = true;
      Arm(t, SIPTIMER_A, kSIPTimerT1, SIPTIMERCB_RETRANSMIT);
      // Three times the usual time-out: 64 x 1,500 = 96,000 ms by default.
      Arm(t, SIPTIMER_B, base * 1500, SIPTIMERCB_TIMEOUT);
    } else if (current == 1 && newState == 2) {
      t->State = 2, LogMove(m, *t, 2), ok = true;
      // Only resending stops on a provisional response. Timer B runs on, so a call that never gets
      // a final response still times out.
      Kill(t, SIPTIMER_A);
    } else if ((current == 1 || current == 2) && newState == 3) {
      t->State = 3, LogMove(m, *t, 3), ok = true;
      Kill(t, SIPTIMER_A);
      Kill(t, SIPTIMER_B);
      Arm(t, SIPTIMER_D, base * 500, SIPTIMERCB_TERMINATE);
    }
  } else if (side == 1) {
    const char* m = "Regular Client Transaction";
    if (current == 0 && newState == 1) {
      t->State = 1, LogMove(m, *t, 1), ok = true;
      Arm(t, SIPTIMER_E, kSIPTimerT1, SIPTIMERCB_RETRANSMIT);
      Arm(t, SIPTIMER_F, base * 500, SIPTIMERCB_TIMEOUT);
    } else if (current == 1 && newState == 2) {
      // Timer E is kept: SIPTransactionRetransmitTimer goes on resending in this state, at a flat
      // 4 s, until a final response or timer F.
      t->State = 2, LogMove(m, *t, 2), ok = true;
    } else if ((current == 1 || current == 2) && newState == 3) {
      t->State = 3, LogMove(m, *t, 3), ok = true;
      // Timer F is not killed here. Should it fire before K ends the transaction, the time-out
      // callback finds state 3 and reports nothing.
      Kill(t, SIPTIMER_E);
      Arm(t, SIPTIMER_K, kSIPTimerT4, SIPTIMERCB_TERMINATE);
    }
  } else if (invite) {
    const char* m = "INVITE Server Transaction";
    if (current == 0 && newState == 2) {
      t->State = 2, LogMove(m, *t, 2), ok = true;
      // A call nobody answers does not ring for ever.
      Arm(t, SIPTIMER_C, kSIPRingingTimeoutMs, SIPTIMERCB_RINGING);
    } else if (current == 2 && newState == 3) {
      t->State = 3, LogMove(m, *t, 3), ok = true;
      Kill(t, SIPTIMER_C);
      // G resends the final response until the ACK moves the state to CONFIRMED; H bounds the wait
      // for that ACK.
      Arm(t, SIPTIMER_G, kSIPTimerT1, SIPTIMERCB_RETRANSMIT);
      Arm(t, SIPTIMER_H, base * 500, SIPTIMERCB_TIMEOUT);
    } else if ((current == 3 || current == 5) && newState == 4) {
      t->State = 4, LogMove(m, *t, 4), ok = true;
      // After ACCEPTED the 2xx timer may still fire, but the retransmit callback sends nothing in
      // state 4.
      Kill(t, SIPTIMER_G);
      Arm(t, SIPTIMER_I, kSIPTimerT4, SIPTIMERCB_TERMINATE);
    } else if (current == 2 && newState == 5) {
      t->State = 5, LogMove(m, *t, 5), ok = true;
      Kill(t, SIPTIMER_C);
      Kill(t, SIPTIMER_G);
      // L bounds the wait for the ACK while the 2xx timer resends the answer. L may be armed even
      // after the transaction has left the table.
      Arm(t, SIPTIMER_L, base * 500, SIPTIMERCB_TIMEOUT);
      Arm(t, SIPTIMER_2XX, kSIPTimerT1, SIPTIMERCB_RETRANSMIT);
    }
  } else {
    const char* m = "Regular Server Transaction";
    // No timers run before the final response: this side resends nothing on its own.
    if ((current == 0 && newState == 1) || (current == 1 && newState == 2)) {
      t->State = newState, LogMove(m, *t, newState), ok = true;
    } else if ((current == 1 || current == 2) && newState == 3) {
      t->State = 3, LogMove(m, *t, 3), ok = true;
      Arm(t, SIPTIMER_J, base * 500, SIPTIMERCB_TERMINATE);
    }
  }
  // Asking for the state already held also ends here, as no machine has a move from a state to
  // itself.
  if (!ok) InvalidTransition(t, newState);
  return ok ? 1 : 0;
}

void SIPTransactionRetransmitTimer(uint32_t id, const SIPTransactionHandle& t) {
  if (!SIPIsTransactionAlive(t)) return;
  SIPTimerService* timers = Timers();
  if (!timers) return;
  std::lock_guard<std::recursive_mutex> lock(SIPTableLock());
  // The count already includes this firing, so the first one sees 1: a timer armed at 500 ms goes
  // on to 1,000. The doubling relies on the count continuing across ResetTimer.
  uint32_t n = timers->FiredCount(id);
  SIPLogMessage(
      "SIPTransactionRetransmitTimer: SIP: %08X, %s - Id: %08X, Retry: %d ( \"%s\" ) - Current Transaction Status: [%s]",
      SIPRef(t), SIPTimerName(id, *t).c_str(), id, static_cast<int>(n), FirstLine(SIPRetransmitText(*t)).c_str(),
      SIPGetStateName(*t).c_str());
  int side = SIPIsClientTransaction(*t);
  uint32_t interval = 0;
  if (side == 1) {
    if (t->Kind == SIPKIND_INVITE_UAC) {
      // Uncapped: by default an unanswered INVITE is resent at 0.5, 1.5, 3.5, 7.5, 15.5, 31.5 and
      // 63.5 s, before timer B ends it at 96 s.
      if (t->State == 1) interval = Backoff(n, false);
    } else if (t->State == 1) {
      interval = Backoff(n, true);
    } else if (t->State == 2) {
      interval = kSIPTimerT2;
    }
  } else if (side == 0) {
    if (t->Kind == SIPKIND_INVITE_UAS && (t->State == 3 || t->State == 5)) interval = Backoff(n, true);
  } else {
    SIPLogMessage("SIPTransactionRetransmitTimer: SIP: %08X - Invalid UA Mode - Timer: %d, Current Transaction Status: %d",
                  SIPRef(t), static_cast<int>(id), t->State);
  }
  // Zero means the state no longer calls for resending: nothing is sent and the period stays as it
  // was. The new interval is set before the send, so a failed send does not halt the schedule.
  if (interval) {
    timers->ResetTimer(id, interval);
    LogTimer("VYRResetTimer", *t, id);
    SIPRetransmitLast(t);
  }
}

void SIPTransactionTimeoutTimer(uint32_t id, const SIPTransactionHandle& t) {
  if (!SIPIsTransactionAlive(t)) return;
  int state;
  {
    // The state is copied and the lock released, so this function does not hold it while it calls
    // the hooks and script events below.
    std::lock_guard<std::recursive_mutex> lock(SIPTableLock());
    state = t->State;
    SIPLogMessage(
        "SIPTransactionTimeoutTimer: [ENTER] SIP: %08X - %s - Id: %08X, Current Transaction Status: [%s]", SIPRef(t),
        SIPTimerName(id, *t).c_str(), id, SIPGetStateName(*t).c_str());
  }
  // Must be read before the next line, which empties the slot.
  bool cancelTimer = t->Timers[SIPTIMER_CANCEL] == id;
  SIPTransactionDestroyTimer(id, t);
  int side = SIPIsClientTransaction(*t);
  bool timeout = false;
  int code = 504;
  if (side == 1 && t->Kind == SIPKIND_INVITE_UAC) {
    // An unanswered CANCEL ends the INVITE whatever its state; code 0 skips the error report,
    // while the event below is still fired.
    if (cancelTimer) timeout = true, code = 0;
    else if (state == 1) Kill(t, SIPTIMER_A), timeout = true;
    else if (state == 2 || state == 3) timeout = true;
  } else if (side == 1) {
    // Retransmissions stop with the time-out in PROCEEDING as well, or a transaction that
    // the script still holds would resend every 4 s for as long as it lives.
    if (state == 1 || state == 2) Kill(t, SIPTIMER_E), timeout = true;
  } else if (side == 0 && t->Kind == SIPKIND_INVITE_UAS) {
    if (state == 3) Kill(t, SIPTIMER_G), timeout = true;
    else if (state == 5) Kill(t, SIPTIMER_2XX), timeout = true;
    // State 5 means our 2xx was never acknowledged, so the call layer gets to end the session
    // before the outcome is recorded.
    if (state == 5 && g_unacknowledged) g_unacknowledged(t);
  } else if (side == -1) {
    SIPLogMessage("SIPTransactionTimeoutTimer: SIP: %08X - Invalid UA Mode - Timer: %d, Current Transaction Status: %d",
                  SIPRef(t), static_cast<int>(id), state);
  }
  // The timer outlived the state it guarded, for example F firing after the final response. It is
  // already killed, and nothing is reported.
  if (!timeout) {
    SIPLogMessage("SIPTransactionTimeoutTimer: [LEAVE - INVALID STATE] SIP: %08X - Timer: %d, Current Transaction Status: %d",
                  SIPRef(t), static_cast<int>(id), state);
    return;
  }
  SIPSetOutcome(t, SIPOUTCOME_EXPIRED, 1);
  if (code) SIPRaiseError(t, code, 0);
  VYRInvokeSIPDestroyTransactionEvent(t, "", 0, 0x200);
  if (t->Kind == SIPKIND_NOTIFY_UAC && SIPServices().Subscriptions.NotifyTimedOut)
    SIPServices().Subscriptions.NotifyTimedOut(t);
  // A transaction that timed out is over (an answered INVITE waits for its ACK's own end):
  // left in its state it would stay in memory for good.
  if (SIPIsTransactionAlive(t) && SIPGetTransactionState(*t) != SIPSTATE_ACCEPTED &&
      SIPGetTransactionState(*t) != SIPSTATE_TERMINATED)
    SIPSetTransactionState(t, SIPSTATE_TERMINATED);
  // Taken again only to read the state for the log, since the calls above may have changed it.
  std::lock_guard<std::recursive_mutex> lock(SIPTableLock());
  SIPLogMessage("SIPTransactionTimeoutTimer: [LEAVE] SIP: %08X - Timer: %d, Current Transaction Status: %d", SIPRef(t),
                static_cast<int>(id), t->State);
}

void SIPTransactionTerminateTimer(uint32_t id, const SIPTransactionHandle& t) {
  if (!SIPIsTransactionAlive(t)) return;
  std::lock_guard<std::recursive_mutex> lock(SIPTableLock());
  SIPLogMessage("SIPTransactionTerminateTimer: SIP: %08X - %s - Id: %08X, Current Transaction Status: [%s] ( %s )",
                SIPRef(t), SIPTimerName(id, *t).c_str(), id, SIPGetStateName(*t).c_str(),
                FirstLine(SIPRetransmitText(*t)).c_str());
  int side = SIPIsClientTransaction(*t);
  bool invite = t->Kind == SIPKIND_INVITE_UAC || t->Kind == SIPKIND_INVITE_UAS;
  if (side == -1) {
    SIPLogMessage("SIPTransactionTerminateTimer: SIP: %08X - Invalid UA Mode - Timer: %d, Current Transaction Status: %d",
                  SIPRef(t), static_cast<int>(id), t->State);
    return;
  }
  bool terminate = (side == 1 && t->State == 3) || (side == 0 && invite && t->State == 4) ||
                   (side == 0 && !invite && t->State == 3);
  if (terminate) SIPSetTransactionState(t, SIPSTATE_TERMINATED);
}

int SIPCompleteTransaction(const SIPTransactionHandle& t) { return SIPSetTransactionState(t, SIPSTATE_COMPLETED); }

// The event is fired even when the move to COMPLETED was refused; only the return value tells the
// two apart.
int SIPCompleteOptions(const SIPTransactionHandle& t) {
  int r = SIPSetTransactionState(t, SIPSTATE_COMPLETED);
  std::vector<SIPEventArgument> args;
  SIPInvokeEvent(t, "VYROnSIPOptions", 1, args, 0x200);
  return r;
}
