/*
 * Assembles a frame from packets and decides whether a frame can follow the one last decoded. A
 * FrameBuffer checks each packet, grows its storage and lets its session place the payload; the
 * result code and slot state tell the caller how far the frame has come. The session points into
 * the frame's storage, so the pointers are rebased whenever that storage may have moved. When a
 * frame goes to the decoder, DecodingState::SetState records its identifiers, against which later
 * frames and packets are judged old or continuous.
 */
#include "engine/video/frame_buffer.h"

#include <cstring>

#include "engine/video/sequence_compare.h"

namespace engine {

FrameBuffer::FrameBuffer(const FrameBuffer& other)
    : EncodedFrame(other),
      state_(other.state_),
      counted_(other.counted_),
      session_(other.session_),
      nack_count_(other.nack_count_),
      latest_packet_time_ms_(other.latest_packet_time_ms_) {
  // The copied session still points into the other frame's buffer and has to be shifted to this
  // one.
  session_.UpdateDataPointers(other._buffer, _buffer);
}

void FrameBuffer::Reset() {
  session_.Reset();
  nack_count_ = 0;
  counted_ = false;
  state_ = kStateFree;
  latest_packet_time_ms_ = -1;
  EncodedFrame::Reset();
}

FrameBufferResult FrameBuffer::InsertPacket(const VideoPacket& packet, int64_t now_ms, bool allow_decodable,
                                            int rtt_ms) {
  // A frame being decoded must not change, so the packet is ignored without an error.
  if (state_ == kStateDecoding) return kNoError;
  if (state_ == kStateFree) return kStateError;
  // A timestamp of 0 counts as not yet set; otherwise every packet must carry the frame's own.
  if (_timeStamp != 0 && _timeStamp != packet.timestamp) return kTimeStampError;

  const uint32_t start_code = packet.insertStartCode ? 4 : 0;
  if (static_cast<uint64_t>(_size) + packet.sizeBytes + start_code > kMaxFrameSize) return kSizeError;
  if (!packet.dataPtr && packet.sizeBytes > 0) return kSizeError;
  if (packet.dataPtr) payload_type_ = packet.payloadType;

  if (state_ == kStateEmpty) {
    _timeStamp = packet.timestamp;
    codec_ = packet.codec;
    // A packet of type kFrameEmpty sets the timestamp and codec but leaves the slot empty, as it
    // brings no media.
    if (packet.frameType != kFrameEmpty) state_ = kStateIncomplete;
  }

  const uint64_t required = static_cast<uint64_t>(_length) + packet.sizeBytes + start_code;
  // Growth goes in whole steps and always leaves room to spare. An empty buffer needing 1200 bytes
  // gets 30000; one of 30000 needing exactly 30000 gets 60000.
  if (required >= _size) {
    const uint64_t steps = (required - _size) / kBufferIncStepSize + 1;
    const uint64_t new_size = _size + steps * kBufferIncStepSize;
    if (new_size > kMaxFrameSize) return kSizeError;
    const uint8_t* old_buffer = _buffer;
    if (VerifyAndAllocate(static_cast<uint32_t>(new_size)) != 0) return kSizeError;
    session_.UpdateDataPointers(old_buffer, _buffer);
  }

  CopyCodecSpecific(&packet.codecSpecificHeader);

  const int added = session_.InsertPacket(packet, _buffer, allow_decodable, rtt_ms);
  // Refused and duplicate packets leave the length and the latest packet time untouched.
  if (added == -1) return kSizeError;
  if (added == -2) return kDuplicatePacket;
  _length += static_cast<uint32_t>(added);
  latest_packet_time_ms_ = now_ms;

  // The state is not moved to kStateComplete here; the caller learns of completion from the
  // result.
  if (session_.complete()) return kCompleteSession;
  if (session_.decodable()) {
    SetState(kStateDecodable);
    return kDecodableSession;
  }
  if (state_ == kStateComplete) state_ = kStateIncomplete;
  return kIncomplete;
}

// Entering kStateFree wipes the slot, and entering kStateDecoding first copies the session's
// findings into the frame's fields. Setting the current state again does neither.
void FrameBuffer::SetState(FrameBufferState state) {
  if (state_ == state) return;
  if (state == kStateFree) Reset();
  if (state == kStateDecoding) RestructureFrameInformation();
  state_ = state;
}

void FrameBuffer::RestructureFrameInformation() {
  _frameType = ToVideoFrameType(session_.SessionFrameType());
  _completeFrame = session_.complete();
  missing_frame_ = session_.PreviousFrameLoss();
}

int FrameBuffer::BuildHardNackList(int32_t* list, int length) {
  return session_.BuildHardNackList(list, length) != 0 ? -1 : 0;
}

int FrameBuffer::BuildSoftNackList(int32_t* list, int length, int rtt_ms) {
  return session_.BuildSoftNackList(list, length, rtt_ms);
}

int FrameBuffer::MakeSessionDecodable() {
  const int removed = session_.MakeDecodable();
  // The length is unsigned, so the subtraction stops at zero instead of wrapping.
  _length -= static_cast<uint32_t>(removed) <= _length ? static_cast<uint32_t>(removed) : _length;
  return removed;
}

int32_t FrameBuffer::ExtractFromStorage(const EncodedVideoData& stored) {
  // Without this check the copy below could read past the end of the stored payload.
  if (stored.payloadSize > stored.bufferSize()) return -3;
  _frameType = ToVideoFrameType(stored.frameType);
  _timeStamp = stored.timeStamp;
  payload_type_ = stored.payloadType;
  _encodedWidth = stored.encodedWidth;
  _encodedHeight = stored.encodedHeight;
  missing_frame_ = stored.missingFrame;
  _completeFrame = stored.completeFrame;
  render_time_ms_ = stored.renderTimeMs;
  codec_ = stored.codec;
  const uint8_t* old_buffer = _buffer;
  if (VerifyAndAllocate(stored.payloadSize) != 0) return -3;
  session_.UpdateDataPointers(old_buffer, _buffer);
  if (stored.payloadSize > 0) std::memcpy(_buffer, stored.payloadData.data(), stored.payloadSize);
  _length = stored.payloadSize;
  return 0;
}

void DecodingState::Reset() { *this = DecodingState(); }

bool DecodingState::IsOldFrame(const FrameBuffer* frame) const {
  if (initial_) return false;
  // A frame with the same timestamp as the last decoded one also counts as old.
  return LatestTimestamp(time_stamp_, frame->TimeStamp()) == time_stamp_;
}

bool DecodingState::IsOldPacket(const VideoPacket* packet) const {
  if (initial_) return false;
  return LatestTimestamp(time_stamp_, packet->timestamp) == time_stamp_;
}

// A late packet of the last decoded frame can still raise the sequence number, so that the next
// frame is expected after it.
void DecodingState::UpdateOldPacket(const VideoPacket* packet) {
  if (packet->timestamp == time_stamp_) {
    sequence_num_ = static_cast<uint16_t>(LatestSequenceNumber(packet->seqNum, sequence_num_));
  }
}

void DecodingState::SetState(const FrameBuffer* frame) {
  // Must come first, because it compares the frame with the previous identifiers that the next
  // lines overwrite.
  UpdateSyncState(frame);
  sequence_num_ = static_cast<uint16_t>(frame->GetHighSeqNum());
  time_stamp_ = frame->TimeStamp();
  picture_id_ = frame->PictureId();
  temporal_id_ = frame->TemporalId();
  tl0_pic_id_ = frame->Tl0PicId();
  initial_ = false;
}

// Pretends that the frame's predecessor was the last one decoded, so the frame itself is not taken
// for old. Identifiers step back with wrap: picture id 0 becomes 0x7FFF and Tl0PicId 0 becomes
// 255. Missing ones leave the stored values alone.
void DecodingState::SetStateOneBack(const FrameBuffer* frame) {
  sequence_num_ = static_cast<uint16_t>(frame->GetHighSeqNum() - 1);
  time_stamp_ = frame->TimeStamp() - 1;
  temporal_id_ = frame->TemporalId();
  if (frame->PictureId() != -1) picture_id_ = frame->PictureId() == 0 ? 0x7FFF : frame->PictureId() - 1;
  if (frame->Tl0PicId() != -1) tl0_pic_id_ = frame->Tl0PicId() == 0 ? 255 : frame->Tl0PicId() - 1;
  initial_ = false;
}

bool DecodingState::ContinuousPictureId(int picture_id) const {
  int next = picture_id_ + 1;
  // A lower id can only be continuous through a wrap, whose width is taken from the stored id: 127
  // is followed by 0 in 7 bits, 0x7FFF by 0 in 15 bits.
  if (picture_id < picture_id_) {
    next = picture_id_ >= 0x80 ? next % 0x8000 : next % 0x80;
  }
  return picture_id == next;
}

// Accepts only the base layer, temporal id 0, whose Tl0PicId is one above the stored one modulo
// 256, so 255 is followed by 0.
bool DecodingState::ContinuousLayer(int temporal_id, int tl0_pic_id) const {
  if (temporal_id == -1 || tl0_pic_id == -1) return false;
  if (tl0_pic_id_ == -1 && temporal_id_ == -1) return temporal_id == 0;
  return temporal_id == 0 && tl0_pic_id == (tl0_pic_id_ + 1) % 256;
}

// The next base layer frame is accepted even without full sync. Other frames need full sync or a
// layer sync point, and then follow by picture id, or by sequence number when either id is
// missing. The 16-bit casts let 65535 be followed by 0.
bool DecodingState::ContinuousFrame(const FrameBuffer* frame) const {
  if (initial_) return true;
  if (ContinuousLayer(frame->TemporalId(), frame->Tl0PicId())) return true;
  if (!full_sync_ && !frame->LayerSync()) return false;
  if (frame->PictureId() != -1 && picture_id_ != -1) return ContinuousPictureId(frame->PictureId());
  return static_cast<uint16_t>(sequence_num_ + 1) == static_cast<uint16_t>(frame->GetLowSeqNum());
}

void DecodingState::UpdateSyncState(const FrameBuffer* frame) {
  if (initial_) return;
  if (frame->TemporalId() == -1 || frame->TemporalId() == 255 || frame->Tl0PicId() == -1 ||
      frame->SessionFrameType() == kVideoFrameKey || frame->LayerSync()) {
    full_sync_ = true;
  } else if (full_sync_) {
    if (frame->PictureId() != -1 && picture_id_ != -1) {
      full_sync_ = ContinuousPictureId(frame->PictureId());
    } else {
      full_sync_ = static_cast<uint16_t>(sequence_num_ + 1) == static_cast<uint16_t>(frame->GetLowSeqNum());
    }
  }
}

}  // namespace engine
