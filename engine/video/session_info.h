// The packets of one frame in sequence order, laid out back to back in the frame's buffer:
// knows when the frame is complete, removes partitions that cannot be decoded, and strikes
// received packets from retransmission candidate lists.
#pragma once

#include <cstdint>
#include <list>

#include "engine/video/encoded_frame.h"

namespace engine {

class SessionInfo {
 public:
  static constexpr int kMaxPackets = 800;

  void Reset();
  // Bytes added, -1 when the session is full, -2 for a duplicate packet.
  int InsertPacket(const VideoPacket& packet, uint8_t* frame_buffer, bool allow_decodable, int rtt_ms);
  // Bytes removed.
  int MakeDecodable();
  int BuildHardNackList(int32_t* seq_num_list, int length);
  int BuildSoftNackList(int32_t* seq_num_list, int length, int rtt_ms);
  void UpdateDataPointers(const uint8_t* old_base, uint8_t* new_base);

  bool complete() const { return complete_; }
  bool decodable() const { return decodable_; }
  FrameType SessionFrameType() const { return frame_type_; }
  bool PreviousFrameLoss() const { return previous_frame_loss_; }
  void SetPreviousFrameLoss() { previous_frame_loss_ = true; }
  bool session_nack() const { return session_nack_; }
  int packets_not_decodable() const { return packets_not_decodable_; }
  int packet_count() const { return static_cast<int>(packets_.size()); }
  const std::list<VideoPacket>& packets() const { return packets_; }

  int32_t LowSequenceNumber() const;
  int32_t HighSequenceNumber() const;
  int PictureId() const;
  int TemporalId() const;
  int Tl0PicId() const;
  bool LayerSync() const;

 private:
  using PacketIterator = std::list<VideoPacket>::iterator;
  int InsertBuffer(uint8_t* frame_buffer, PacketIterator packet_it);
  void ShiftSubsequentPackets(PacketIterator it, int steps_to_shift);
  void UpdateCompleteSession();
  PacketIterator FindNaluEnd(PacketIterator packet_it);
  int DeletePacketData(PacketIterator start, PacketIterator end);
  static bool InSequence(const VideoPacket& prev, const VideoPacket& packet);
  static int PacketsMissing(const VideoPacket& prev, const VideoPacket& packet);
  const ReceivedVp8Header* FirstVp8() const;

  bool session_nack_ = false;
  bool complete_ = false;
  bool decodable_ = false;
  FrameType frame_type_ = kVideoFrameDelta;
  bool previous_frame_loss_ = false;
  std::list<VideoPacket> packets_;
  int32_t empty_seq_num_low_ = -1;
  int32_t empty_seq_num_high_ = -1;
  int packets_not_decodable_ = 0;
};

}  // namespace engine
