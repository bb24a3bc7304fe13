// Cuts one encoded VP8 frame into RTP payloads, each led by the VP8 payload descriptor.
// All packets are planned on the first request and handed out in order; a packet is never
// written past the caller's buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "engine/rtp/rtp_rtcp_defines.h"

namespace engine {


enum Vp8AggregationMode { kAggregateNone = 0, kAggregatePartitions = 1, kAggregateFragments = 2 };

class Vp8Packetizer {
 public:
  // Equal-size fragments over the whole frame.
  Vp8Packetizer(const uint8_t* payload, size_t size, const RTPVideoHeaderVP8& info,
                int max_payload_length);
  // Partition-aware planning over the encoder's partitions.
  Vp8Packetizer(const uint8_t* payload, size_t size, const RTPFragmentationHeader& fragmentation,
                Vp8AggregationMode mode, bool balance, bool separate_first,
                const RTPVideoHeaderVP8& info, int max_payload_length);

  // Writes the next packet into buffer (of buffer_length bytes); the packet's first
  // partition index, or -1 when planning failed, nothing is left or the buffer is too small.
  int TakeNextPacket(uint8_t* buffer, size_t buffer_length, int* bytes_to_send, bool* last_packet);

  int DescriptorExtensionLength() const;
  size_t PlannedPackets() const { return packets_.size(); }

 private:
  struct InfoStruct {
    size_t payload_start_pos;
    size_t size;
    int first_partition_ix;
    bool first_fragment;
  };

  int PlanPackets();
  int PlanBalancedAggregates();
  int WritePacket(const InfoStruct& packet, uint8_t* buffer, size_t buffer_length) const;
  size_t PartitionEnd(int index) const;

  const uint8_t* payload_;
  size_t size_;
  int partition_count_;
  uint32_t partition_offset_[RTPFragmentationHeader::kMaxFragments] = {0};
  uint32_t partition_length_[RTPFragmentationHeader::kMaxFragments] = {0};
  Vp8AggregationMode mode_;
  bool balance_;
  bool separate_first_;
  RTPVideoHeaderVP8 info_;
  int max_payload_length_;
  std::deque<InfoStruct> packets_;
  bool planned_ = false;
  bool plan_failed_ = false;
};

}  // namespace engine
