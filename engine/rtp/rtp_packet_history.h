// Copies of the last N packets sent, for retransmission and paced sending. A fixed ring
// of slots; nothing is allocated per packet once the slots have their size.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/rtp/rtp_rtcp_defines.h"
#include "engine/rtp/rtp_utility.h"
#include "engine/system/sync.h"

namespace engine {

class RTPPacketHistory {
 public:
  explicit RTPPacketHistory(RtpClock* clock);
  ~RTPPacketHistory();
  void SetStorePacketsStatus(bool enable, uint16_t number_to_store);
  bool StorePackets() const;
  int32_t PutRTPPacket(const uint8_t* packet, uint16_t packet_length, uint16_t max_packet_length,
                       int64_t capture_time_ms, StorageType type);
  // False when absent. True with length 0 when the packet was resent less than
  // min_elapsed_time_ms ago.
  bool GetRTPPacket(uint16_t sequence_number, uint32_t min_elapsed_time_ms, uint8_t* packet, uint16_t* packet_length,
                    int64_t* stored_time_ms, StorageType* type) const;
  void UpdateResendTime(uint16_t sequence_number);

 private:
  void Allocate(uint16_t number_to_store);
  void Free();
  bool FindSeqNum(uint16_t sequence_number, int32_t* index) const;

  RtpClock* clock_;
  mutable CriticalSectionWrapper critsect_;
  bool store_ = false;
  int32_t prev_index_ = 0;
  uint16_t max_packet_length_ = 0;
  std::vector<std::vector<uint8_t>> stored_packets_;
  std::vector<uint16_t> stored_seq_nums_;
  std::vector<uint16_t> stored_lengths_;
  std::vector<int64_t> stored_times_;
  std::vector<int64_t> stored_resend_times_;
  std::vector<StorageType> stored_types_;
};

}  // namespace engine
