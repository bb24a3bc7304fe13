// Raises an audio thread's scheduling as far as the system permits; never fails the caller.
#include "platform/audio/audio_thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform::audio {

namespace {
// Low in the real-time range: above every ordinary thread, below the system's own real-time
// work (interrupt threads, sound servers that run at higher levels).
constexpr int kRealtimePriority = 5;
// The nice value an audio thread asks for when real-time scheduling is refused.
constexpr int kAudioNice = -10;
}  // namespace

AudioThreadPriority RaiseAudioThreadPriority() {
  sched_param param{};
  param.sched_priority = kRealtimePriority;
  if (pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0) return AudioThreadPriority::kRealtime;
  // Nice values are per thread on Linux (setpriority with the thread id).
  const id_t tid = static_cast<id_t>(syscall(SYS_gettid));
  if (getpriority(PRIO_PROCESS, tid) > kAudioNice && setpriority(PRIO_PROCESS, tid, kAudioNice) == 0)
    return AudioThreadPriority::kNiceRaised;
  return AudioThreadPriority::kUnchanged;
}

}  // namespace platform::audio
