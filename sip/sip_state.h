// The four RFC 3261 transaction state machines and their timers A to L, CANCEL, 2xx and HOLD.
// Timer values are fixed: T1 500 ms, T2 4,000 ms, T4 5,000 ms, time-outs scaled by BaseTimeout.
#pragma once

#include "sip/sip_transaction.h"

constexpr uint32_t kSIPTimerT1 = 500;
constexpr uint32_t kSIPTimerT2 = 4000;
constexpr uint32_t kSIPTimerT4 = 5000;
constexpr uint32_t kSIPCancelTimeout = 32000;
constexpr uint32_t kSIPHoldRetry = 500;
// The longest wait a timer is set for (the thread timer queue holds intervals to the same
// bound): tick differences are told apart in 32 bits, so a grant of more than some 24 days is
// renewed, or runs out, after that long.
constexpr uint32_t kSIPLongestWaitMs = 0x7FFFFFFF;

// A number of seconds a peer granted (an Expires, a subscription's expiry) as a timer's wait:
// at most kSIPLongestWaitMs, never a product wrapped round to a few milliseconds; a negative
// count waits not at all.
uint32_t SIPGrantedSecondsToMs(int64_t seconds);

int SIPSetTransactionState(const SIPTransactionHandle& t, int newState);

enum SIPTimerCallbackKind {
  SIPTIMERCB_RETRANSMIT,
  SIPTIMERCB_TIMEOUT,
  SIPTIMERCB_TERMINATE,
  SIPTIMERCB_HOLD,
  SIPTIMERCB_RINGING,  // an incoming call rang unanswered for too long (slot C)
};

// Arms the slot (reusing its timer) and stores the id; returns the id or 0.
uint32_t SIPTransactionCreateTimer(int slot, uint32_t intervalMs, SIPTimerCallbackKind callback,
                                   const SIPTransactionHandle& t);
// Kills the slot holding `id` (all slots but HOLD when id is 0xFFFFFFFF, which also empties
// the retransmit buffer).
int SIPTransactionDestroyTimer(uint32_t id, const SIPTransactionHandle& t);
std::string SIPTimerName(uint32_t id, const SIPTransaction& t);
int SIPRetransmitLast(const SIPTransactionHandle& t);
int SIPCompleteTransaction(const SIPTransactionHandle& t);
int SIPCompleteOptions(const SIPTransactionHandle& t);

void SIPTransactionRetransmitTimer(uint32_t id, const SIPTransactionHandle& t);
void SIPTransactionTimeoutTimer(uint32_t id, const SIPTransactionHandle& t);
void SIPTransactionTerminateTimer(uint32_t id, const SIPTransactionHandle& t);

// The hold routine's retry callback; set by the call layer.
using SIPHoldRetryCallback = void (*)(const SIPTransactionHandle& t);
void SIPSetHoldRetryCallback(SIPHoldRetryCallback callback);

// What the call layer does when a 2xx of ours is never acknowledged: the session is ended with
// a BYE, as the peer holds a dialog it believes confirmed. Set by the call layer.
using SIPUnacknowledgedCallback = void (*)(const SIPTransactionHandle& t);
void SIPSetUnacknowledgedCallback(SIPUnacknowledgedCallback callback);
// What ends an incoming call that rang unanswered for kSIPRingingTimeoutMs (the agent's).
void SIPSetRingingTimeoutCallback(SIPUnacknowledgedCallback callback);
// How long an incoming call may ring before it is answered 408 (the RFC's Timer C, > 3 min).
constexpr uint32_t kSIPRingingTimeoutMs = 181000;
