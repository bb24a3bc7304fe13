// The log entry and its hand-over buffer. Holds at most kVYRLogPendingLimit lines while no
// sink is set; the kept lines are flushed under the same lock that queues new ones, so the
// sink sees every line in the order it was written.
#include "core/runtime/logging.h"

#include <atomic>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>

namespace {

struct LogState {
  std::mutex lock;
  std::atomic<VYRLogSink> sink{nullptr};
  std::deque<std::string> pending;
  size_t dropped = 0;
};

LogState& State() {
  static LogState* state = new LogState;  // outlives every static destructor that may still log
  return *state;
}

std::string Format(const char* format, va_list args) {
  char small[512];
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return std::string(format);
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string text(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<size_t>(n));
  return text;
}

}  // namespace

void VYRCCLogMessageV(const char* format, va_list args) {
  if (!format) return;
  const std::string text = Format(format, args);
  LogState& state = State();
  if (VYRLogSink sink = state.sink.load(std::memory_order_acquire)) {
    sink(text.c_str());
    return;
  }
  std::lock_guard<std::mutex> guard(state.lock);
  if (VYRLogSink sink = state.sink.load(std::memory_order_acquire)) {
    sink(text.c_str());
    return;
  }
  if (state.pending.size() >= kVYRLogPendingLimit) {
    state.pending.pop_front();
    ++state.dropped;
  }
  state.pending.push_back(text);
}

void VYRCCLogMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  VYRCCLogMessageV(format, args);
  va_end(args);
}

void VYRSetLogSink(VYRLogSink sink) {
  LogState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  if (sink) {
    if (state.dropped > 0) {
      const std::string note = "[LOG] " + std::to_string(state.dropped) + " early lines were dropped";
      sink(note.c_str());
      state.dropped = 0;
    }
    for (const std::string& line : state.pending) sink(line.c_str());
    state.pending.clear();
  }
  state.sink.store(sink, std::memory_order_release);
}
