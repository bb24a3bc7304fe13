// The hand-shake between a call transaction and its media session thread, call recording
// completion and the deferred final event. "SIPRTP" is held by the session for its whole life;
// the SIP side only asks it to stop and never waits for it under the table lock.
#pragma once

#include "sip/sip_transaction.h"

// Called by the media session thread when it starts: 1 with RTPLock held, 0 (lock released)
// when the call is already gone.
int SIPEnterMediaSession(const SIPTransactionHandle& t);
// Called by the media session thread when it ends: fires a final event the SIP side kept
// since the teardown fired the last one, then ends the session and releases RTPLock.
int SIPLeaveMediaSession(const SIPTransactionHandle& t);
int SIPHasMediaSession(const SIPTransactionHandle& t);
int SIPStopMediaSession(const SIPTransactionHandle& t);
// Fires the final event kept while the session ran (once); 8195 when none was kept.
uint32_t SIPFirePendingEvent(const SIPTransactionHandle& t);
// Writes blocks collected in memory and completes the recording file.
int SIPFinishRecording(SIPTransaction& t);
// Error 900 on the call.
int SIPRaiseMediaError(const SIPTransactionHandle& t);
