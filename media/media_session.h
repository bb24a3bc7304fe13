// The media session of a call: one worker thread per agreed session description that brings
// the call's voice-engine channel up step by step, reports play state and streaming to the
// script, watches the session every 10 ms and takes everything down in reverse at its end.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "sip/sip_transaction.h"

struct UDPPortRecord;

namespace media {

// What the session thread waits with; tests replace the pause to run the watch loop fast.
struct MediaSessionTiming {
  std::function<uint32_t()> tickCount;  // milliseconds, wrapping; default the SIP clock
  std::function<void()> pause;          // between two looks at the session; default 10 ms
};
void SetMediaSessionTiming(MediaSessionTiming timing);

// Starts the session thread for the call (mode 1: the SDP of a response or ACK to our offer,
// 2: the SDP of a request) and returns when its media plays or it has given up: 1 started,
// 0 when the call has no send codec.
int SIPStartMediaSession(int mode, const SIPTransactionHandle& call);

// Sessions between their start (after taking the call's session lock) and their end.
int32_t SIPMediaSessionCount();

// Ends every call's media session and waits up to `timeoutMs` until none runs, calling
// `waitStep` (about 10 ms; a window thread lets its messages run meanwhile) between looks.
// Run before the process ends: a session thread still running then would use the call
// records and the trace as they are destroyed. The number of sessions still running.
int32_t SIPEndMediaSessions(int timeoutMs, void (*waitStep)() = nullptr);

// Hands a call's reserved media port over to the engine without a moment in which the port,
// or the RTCP port above it, is free for another program: the reservation's sockets allow
// sharing while `bindReceiver(true)` binds the engine's receive sockets next to them, and are
// closed once it returns. A reservation without the RTCP port takes it first; when that or the
// sharing cannot be had, its sockets are closed before `bindReceiver(false)`. The sockets of
// `reservation` are closed on return (its port stays); the result is bindReceiver's.
int SIPHandOverMediaPorts(UDPPortRecord& reservation, const std::function<int(bool sharePorts)>& bindReceiver);

// The address the engine sends a session's media to: the description's address when it is a
// literal, else the first IPv4 address its host name resolves to (c=IN IP4 host.example). A
// name that does not resolve is handed on as it stands, so the engine refuses it with its own
// error.
std::string EngineAddressOf(const std::string& address);

}  // namespace media
