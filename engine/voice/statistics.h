// The engine's last-error store and its initialised flag. Every failing operation stores one
// code here (optionally with a trace line) and returns -1; clients read it with LastError.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "engine/system/trace.h"

namespace engine::voe {

class Statistics {
 public:
  explicit Statistics(int32_t instance_id) : instance_id_(instance_id) {}

  int32_t SetInitialized();
  int32_t SetUninitialized();
  bool Initialized() const;
  int32_t SetLastError(int32_t error) const;
  int32_t SetLastError(int32_t error, TraceLevel level) const;
  int32_t SetLastError(int32_t error, TraceLevel level, const char* message) const;
  int32_t LastError() const;

 private:
  mutable std::mutex lock_;
  int32_t instance_id_;
  mutable int32_t last_error_ = 0;
  std::atomic<bool> initialized_{false};  // read by every packet, so without the lock
};

// Trace id of an engine line: (instance << 16) + channel, or + 99 for no channel.
inline int32_t VoEId(int32_t instance_id, int32_t channel_id) {
  return channel_id == -1 ? (instance_id << 16) + 99 : (instance_id << 16) + channel_id;
}

}  // namespace engine::voe
