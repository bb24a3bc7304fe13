// Scheduling of the threads that move audio to and from the device. A loaded desktop delays an
// ordinary thread by tens of milliseconds; audio threads ask for more, and take what the
// system permits (an unprivileged process usually gets neither, and runs on unchanged).
#pragma once

namespace platform::audio {

enum class AudioThreadPriority { kUnchanged, kNiceRaised, kRealtime };

// Raises the calling thread: a low round-robin real-time priority where the process may use
// one (RLIMIT_RTPRIO or CAP_SYS_NICE), else a lower nice value where RLIMIT_NICE allows it.
AudioThreadPriority RaiseAudioThreadPriority();

}  // namespace platform::audio
