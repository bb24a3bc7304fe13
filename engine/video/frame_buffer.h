// One frame slot of the video jitter buffer: an encoded frame whose buffer collects the
// payloads of the frame's packets, with its slot state and counters; and the decoding
// state that remembers what was last handed to the decoder.
#pragma once

#include <cstdint>

#include "engine/video/encoded_frame.h"
#include "engine/video/session_info.h"

namespace engine {

// A free slot refuses packets, so a caller must set kStateEmpty before the first InsertPacket.
enum FrameBufferState {
  kStateFree = 0,
  kStateEmpty = 1,
  kStateIncomplete = 2,
  kStateComplete = 3,
  kStateDecoding = 4,
  kStateDecodable = 5,
};

// Negative values are errors. A duplicate is positive although it adds nothing, so the sign alone
// does not show that a packet was stored.
enum FrameBufferResult {
  kStateError = -4,
  kFlushIndicator = -3,
  kTimeStampError = -2,
  kSizeError = -1,
  kNoError = 0,
  kIncomplete = 1,
  kFirstPacket = 2,
  kCompleteSession = 3,
  kDecodableSession = 4,
  kDuplicatePacket = 5,
};

// One slot goes from free to empty by SetState, then to incomplete or decodable as InsertPacket
// takes packets, and is frozen while decoding. Code that reallocates _buffer must call
// UpdateDataPointers on session_ afterwards, or the session keeps pointers into the old memory.
class FrameBuffer : public EncodedFrame {
 public:
  // Growing from nothing in steps of 30000, the buffer ends at 3990000 bytes, since one more step
  // would pass the limit.
  static constexpr uint32_t kMaxFrameSize = 4000000;
  static constexpr uint32_t kBufferIncStepSize = 30000;

  FrameBuffer() = default;
  FrameBuffer(const FrameBuffer& other);
  ~FrameBuffer() override = default;

  FrameBufferResult InsertPacket(const VideoPacket& packet, int64_t now_ms, bool allow_decodable, int rtt_ms);
  void Reset() override;
  void SetState(FrameBufferState state);
  FrameBufferState GetState() const { return state_; }

  FrameType SessionFrameType() const { return session_.SessionFrameType(); }
  int32_t GetLowSeqNum() const { return session_.LowSequenceNumber(); }
  int32_t GetHighSeqNum() const { return session_.HighSequenceNumber(); }
  int PictureId() const { return session_.PictureId(); }
  int TemporalId() const { return session_.TemporalId(); }
  int Tl0PicId() const { return session_.Tl0PicId(); }
  bool LayerSync() const { return session_.LayerSync(); }
  bool IsSessionComplete() const { return session_.complete(); }
  bool IsSessionDecodable() const { return session_.decodable(); }
  void SetPreviousFrameLoss() { session_.SetPreviousFrameLoss(); }
  int NotDecodablePackets() const { return session_.packets_not_decodable(); }
  const SessionInfo& session() const { return session_; }

  void SetCountedFrame(bool counted) { counted_ = counted; }
  bool GetCountedFrame() const { return counted_; }
  void IncrementNackCount() { ++nack_count_; }
  int16_t GetNackCount() const { return nack_count_; }
  int64_t LatestPacketTimeMs() const { return latest_packet_time_ms_; }

  int BuildHardNackList(int32_t* list, int length);
  int BuildSoftNackList(int32_t* list, int length, int rtt_ms);
  // Removes what cannot be decoded; the bytes removed.
  int MakeSessionDecodable();
  // Takes a stored frame: 0, or -3 when its payload cannot be held.
  int32_t ExtractFromStorage(const EncodedVideoData& stored);

 private:
  void RestructureFrameInformation();

  FrameBufferState state_ = kStateFree;
  bool counted_ = false;
  SessionInfo session_;
  // Kept for callers; InsertPacket does not read it, and Reset clears it.
  int16_t nack_count_ = 0;
  // Stays -1 until a packet is accepted.
  int64_t latest_packet_time_ms_ = -1;
};

// Holds the identifiers of the last decoded frame. Until SetState or SetStateOneBack has run, no
// frame or packet is old and every frame is continuous.
class DecodingState {
 public:
  void Reset();
  bool in_initial_state() const { return initial_; }
  uint32_t time_stamp() const { return time_stamp_; }
  uint16_t sequence_num() const { return sequence_num_; }
  // Leaves initial_ as it is, so setting a number alone does not end the initial state.
  void SetSeqNum(uint16_t n) { sequence_num_ = n; }
  bool full_sync() const { return full_sync_; }

  bool IsOldFrame(const FrameBuffer* frame) const;
  bool IsOldPacket(const VideoPacket* packet) const;
  void UpdateOldPacket(const VideoPacket* packet);
  void SetState(const FrameBuffer* frame);
  void SetStateOneBack(const FrameBuffer* frame);
  bool ContinuousFrame(const FrameBuffer* frame) const;

 private:
  void UpdateSyncState(const FrameBuffer* frame);
  bool ContinuousPictureId(int picture_id) const;
  bool ContinuousLayer(int temporal_id, int tl0_pic_id) const;

  uint16_t sequence_num_ = 0;
  uint32_t time_stamp_ = 0;
  // In this and the next two fields, -1 means that the frame carried no such value.
  int picture_id_ = -1;
  int temporal_id_ = -1;
  int tl0_pic_id_ = -1;
  // True while no gap has been seen across the temporal layers; when false, ContinuousFrame takes
  // only the next base layer frame or a layer sync frame.
  bool full_sync_ = true;
  bool initial_ = true;
};

}  // namespace engine
