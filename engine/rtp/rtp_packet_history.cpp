// Packet history ring.
#include "engine/rtp/rtp_packet_history.h"

#include <cstring>

#include "engine/system/trace.h"

namespace engine {

// Keeps sent packets in parallel vectors in which one index describes one slot. PutRTPPacket
// writes at prev_index_ and steps on, so after a full round it overwrites the oldest slot;
// GetRTPPacket and UpdateResendTime find their slot through FindSeqNum. Nothing is stored until
// SetStorePacketsStatus has enabled the ring. Allocate and FindSeqNum take no lock and depend on
// the caller holding critsect_.
RTPPacketHistory::RTPPacketHistory(RtpClock* clock) : clock_(clock) {}
RTPPacketHistory::~RTPPacketHistory() { Free(); }

void RTPPacketHistory::SetStorePacketsStatus(bool enable, uint16_t number_to_store) {
  ScopedCriticalSection l(critsect_);
  if (enable) {
    // A ring in use keeps its size and contents; to change the size, disable it first.
    if (store_) {
      Trace::Add(kTraceWarning, kTraceRtpRtcp, -1, "SetStorePacketsStatus already set, number: %d", number_to_store);
      return;
    }
    // A ring needs a slot; a request for none keeps one.
    Allocate(number_to_store ? number_to_store : 1);
  } else {
    Free();
  }
}

void RTPPacketHistory::Allocate(uint16_t n) {
  store_ = true;
  stored_packets_.assign(n, {});
  stored_seq_nums_.assign(n, 0);
  // Length 0 marks a slot never filled. The sequence number cannot do so, because 0 is also a real
  // one.
  stored_lengths_.assign(n, 0);
  stored_times_.assign(n, 0);
  stored_resend_times_.assign(n, 0);
  stored_types_.assign(n, kDontStore);
}

void RTPPacketHistory::Free() {
  // SetStorePacketsStatus calls this with the lock already held, so the critical section must let
  // the same thread enter twice.
  ScopedCriticalSection l(critsect_);
  if (!store_) return;
  stored_packets_.clear();
  stored_seq_nums_.clear();
  stored_lengths_.clear();
  stored_times_.clear();
  stored_resend_times_.clear();
  stored_types_.clear();
  store_ = false;
  prev_index_ = 0;
  // Back to 0 so that the first packet after a new Allocate gives the empty slots their size
  // before the copy.
  max_packet_length_ = 0;
}

bool RTPPacketHistory::StorePackets() const {
  ScopedCriticalSection l(critsect_);
  return store_;
}

int32_t RTPPacketHistory::PutRTPPacket(const uint8_t* packet, uint16_t packet_length, uint16_t max_packet_length,
                                       int64_t capture_time_ms, StorageType type) {
  // Not storing is no error: the type kDontStore and a disabled ring both return 0.
  if (type == kDontStore) return 0;
  ScopedCriticalSection l(critsect_);
  if (!store_) return 0;
  // Slots only grow; a smaller maximum later leaves them as they are.
  if (max_packet_length > max_packet_length_) {
    for (auto& p : stored_packets_) p.resize(max_packet_length);
    max_packet_length_ = max_packet_length;
  }
  // Four bytes are the least that hold the sequence number, which is read from bytes 2 and 3.
  if (packet_length > max_packet_length_ || packet_length < 4) {
    Trace::Add(kTraceError, kTraceRtpRtcp, -1, "Failed to store RTP packet, length: %d", packet_length);
    return -1;
  }
  std::memcpy(stored_packets_[prev_index_].data(), packet, packet_length);
  stored_seq_nums_[prev_index_] = ReadBigEndian16(packet + 2);
  stored_lengths_[prev_index_] = packet_length;
  stored_times_[prev_index_] = capture_time_ms > 0 ? capture_time_ms : clock_->TimeInMilliseconds();
  // A reused slot must not inherit the resend time of the packet it held before.
  stored_resend_times_[prev_index_] = 0;
  stored_types_[prev_index_] = type;
  ++prev_index_;
  if (prev_index_ >= static_cast<int32_t>(stored_seq_nums_.size())) prev_index_ = 0;
  return 0;
}

bool RTPPacketHistory::FindSeqNum(uint16_t sequence_number, int32_t* index) const {
  const int32_t n = static_cast<int32_t>(stored_seq_nums_.size());
  int32_t last = prev_index_ - 1;
  if (last < 0) last = n - 1;
  uint16_t temp = stored_seq_nums_[last];
  int32_t idx = last;
  // Guesses the slot on the assumption that numbers were stored in sequence. With prev_index_ 6
  // and number 100 in slot 5, a search for 97 gives 5 - 3 = slot 2. A guess outside the ring, or a
  // slot with another number, falls back to the scan below.
  int32_t guess = (prev_index_ - 1) + (static_cast<int32_t>(sequence_number) - static_cast<int32_t>(temp));
  if (guess >= 0 && guess < n) {
    idx = guess;
    temp = stored_seq_nums_[idx];
  }
  if (temp != sequence_number) {
    for (int32_t m = 0; m < n; ++m) {
      if (stored_seq_nums_[m] == sequence_number) {
        idx = m;
        temp = stored_seq_nums_[m];
        break;
      }
    }
  }
  *index = idx;
  return temp == sequence_number;
}

bool RTPPacketHistory::GetRTPPacket(uint16_t sequence_number, uint32_t min_elapsed_time_ms, uint8_t* packet,
                                    uint16_t* packet_length, int64_t* stored_time_ms, StorageType* type) const {
  ScopedCriticalSection l(critsect_);
  if (!store_) return false;
  int32_t index = 0;
  if (!FindSeqNum(sequence_number, &index)) {
    Trace::Add(kTraceStream, kTraceRtpRtcp, -1, "No match for getting seqNum %u", sequence_number);
    return false;
  }
  uint16_t length = stored_lengths_[index];
  if (length == 0 || length > max_packet_length_) {
    Trace::Add(kTraceStream, kTraceRtpRtcp, -1, "No match for getting seqNum %u, len %d", sequence_number, length);
    return false;
  }
  // packet_length carries the buffer's capacity in and the packet's length out.
  if (length > *packet_length) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, -1, "Input buffer too short for packet %u", sequence_number);
    return false;
  }
  int64_t now = clock_->TimeInMilliseconds();
  // A minimum of 0 turns this check off. With 50 ms, a packet resent at 1000 and asked for at 1030
  // is held back, since 30 is below 50.
  if (min_elapsed_time_ms > 0 && now - stored_resend_times_[index] < static_cast<int64_t>(min_elapsed_time_ms)) {
    Trace::Add(kTraceStream, kTraceRtpRtcp, -1, "Skip getting packet %u, packet recently resent.", sequence_number);
    *packet_length = 0;
    return true;
  }
  std::memcpy(packet, stored_packets_[index].data(), length);
  *packet_length = length;
  *stored_time_ms = stored_times_[index];
  *type = stored_types_[index];
  return true;
}

// GetRTPPacket does not stamp the slot, so the minimum-interval check works only if this is called
// for each resend.
void RTPPacketHistory::UpdateResendTime(uint16_t sequence_number) {
  ScopedCriticalSection l(critsect_);
  if (!store_) return;
  int32_t index = 0;
  if (!FindSeqNum(sequence_number, &index)) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, -1, "Failed to update resend time, seq num: %u.", sequence_number);
    return;
  }
  stored_resend_times_[index] = clock_->TimeInMilliseconds();
}

}  // namespace engine
