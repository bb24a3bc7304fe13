// Paced-sending bucket: order and sizes of packets waiting to leave (the packets stay in
// the history), and a byte budget per interval with a 1.5 margin.
#pragma once

#include <cstdint>
#include <deque>

#include "engine/rtp/rtp_utility.h"
#include "engine/system/sync.h"

namespace engine {

class PacedSendBucket {
 public:
  explicit PacedSendBucket(RtpClock* clock) : clock_(clock) {}
  void AddPacket(uint16_t sequence_number, uint32_t timestamp, uint16_t length);
  void UpdateBudget(uint32_t elapsed_ms, uint16_t target_kbps);
  bool IsEmpty() const;
  int32_t NextPacketToSend();
  int32_t budget() const {
    ScopedCriticalSection l(lock_);
    return budget_;
  }

 private:
  struct Packet {
    uint16_t sequence_number = 0;
    uint32_t timestamp = 0;
    uint16_t length = 0;
    int64_t stored_ms = 0;
    int64_t sent_ms = 0;
  };
  RtpClock* clock_;
  mutable CriticalSectionWrapper lock_;
  uint32_t queued_bytes_ = 0;
  int32_t budget_ = 0;
  std::deque<Packet> queue_;
  Packet last_sent_;
};

}  // namespace engine
