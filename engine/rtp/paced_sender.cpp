// Paced-sending bucket.
#include "engine/rtp/paced_sender.h"

namespace engine {

// Meters outgoing packets against a byte budget and hands back their sequence numbers in the order
// they were queued. AddPacket records sizes and times, UpdateBudget sets the allowance for an
// interval, and NextPacketToSend takes the front entry and charges it. One lock guards the queue,
// the counters and the record of the last release.
void PacedSendBucket::AddPacket(uint16_t sequence_number, uint32_t timestamp, uint16_t length) {
  ScopedCriticalSection l(lock_);
  queued_bytes_ += length;
  Packet p;
  p.sequence_number = sequence_number;
  p.timestamp = timestamp;
  p.length = length;
  p.stored_ms = clock_->TimeInMilliseconds();
  queue_.push_back(p);
}

void PacedSendBucket::UpdateBudget(uint32_t elapsed_ms, uint16_t target_kbps) {
  ScopedCriticalSection l(lock_);
  // Kilobits per second times milliseconds gives bits, and the shift turns them into bytes: 5 ms
  // at 800 kbps is 500, which the margin raises to 750.
  int64_t allowance = static_cast<int64_t>((static_cast<uint64_t>(elapsed_ms) * target_kbps) >> 3);
  allowance = static_cast<int64_t>(allowance * 1.5);
  if (allowance > INT32_MAX) allowance = INT32_MAX;
  // Debt carries over but unused budget does not: -1100 plus 750 leaves -350, while 200 simply
  // becomes 750.
  if (budget_ < 0) {
    int64_t b = budget_ + allowance;
    budget_ = static_cast<int32_t>(b > INT32_MAX ? INT32_MAX : b);
  } else {
    budget_ = static_cast<int32_t>(allowance);
  }
}

bool PacedSendBucket::IsEmpty() const {
  ScopedCriticalSection l(lock_);
  return queue_.empty();
}

int32_t PacedSendBucket::NextPacketToSend() {
  ScopedCriticalSection l(lock_);
  if (queued_bytes_ == 0 || queue_.empty()) return -1;
  const Packet& f = queue_.front();
  int64_t now = clock_->TimeInMilliseconds();
  // With the budget spent, the front packet still leaves if more than 4 ms passed since a packet
  // of the same timestamp, or, for a new timestamp, if the wait reached 1.2 times the gap between
  // the two storing times.
  if (budget_ <= 0) {
    bool released_before = last_sent_.length != 0;
    int64_t since = now - last_sent_.sent_ms;
    bool same_frame = released_before && f.timestamp == last_sent_.timestamp && since > 4;
    bool new_frame = released_before && f.timestamp != last_sent_.timestamp &&
                     static_cast<double>(since) >= 1.2 * static_cast<double>(f.stored_ms - last_sent_.stored_ms);
    if (!same_frame && !new_frame) return -1;
  }
  budget_ -= f.length;
  queued_bytes_ -= f.length;
  // The copy must come before pop_front, which invalidates f.
  last_sent_ = f;
  last_sent_.sent_ms = now;
  int32_t seq = f.sequence_number;
  queue_.pop_front();
  return seq;
}

}  // namespace engine
