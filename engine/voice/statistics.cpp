// Last error and initialised flag; see statistics.h.
#include "engine/voice/statistics.h"

#include <cstdio>

namespace engine::voe {

// Keeps one last-error code and one initialised flag per engine: the setters write under lock_,
// the flag is read without it, and an error given with a trace level is also traced under the
// engine's id with no channel.
int32_t Statistics::SetInitialized() {
  std::lock_guard<std::mutex> l(lock_);
  initialized_ = true;
  return 0;
}

int32_t Statistics::SetUninitialized() {
  std::lock_guard<std::mutex> l(lock_);
  initialized_ = false;
  return 0;
}

bool Statistics::Initialized() const { return initialized_.load(std::memory_order_acquire); }

int32_t Statistics::SetLastError(int32_t error) const {
  std::lock_guard<std::mutex> l(lock_);
  last_error_ = error;
  return 0;
}

int32_t Statistics::SetLastError(int32_t error, TraceLevel level) const {
  std::lock_guard<std::mutex> l(lock_);
  last_error_ = error;
  Trace::Add(level, kTraceVoice, VoEId(instance_id_, -1), "error code is set to %d", error);
  return 0;
}

int32_t Statistics::SetLastError(int32_t error, TraceLevel level, const char* message) const {
  std::lock_guard<std::mutex> l(lock_);
  last_error_ = error;
  // Longer text is cut to 255 characters. It is traced through %s, so a percent sign in the
  // message is not read as a format.
  char line[256];
  std::snprintf(line, sizeof line, "%s (error=%d)", message ? message : "", error);
  Trace::Add(level, kTraceVoice, VoEId(instance_id_, -1), "%s", line);
  return 0;
}

int32_t Statistics::LastError() const {
  std::lock_guard<std::mutex> l(lock_);
  return last_error_;
}

}  // namespace engine::voe
