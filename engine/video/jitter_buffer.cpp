/*
 * Collects video packets into frames and hands the frames to a decoder in timestamp order. A
 * receiving thread calls GetFrame to find or reserve a slot and then InsertPacket to fill it,
 * while a decoding thread takes a frame out and gives it back through ReleaseFrame. The slots own
 * the frames, and frame_list_ only orders those waiting to be decoded. last_decoded_state_ decides
 * what is too old and what continues the stream, and CreateNackList derives the missing sequence
 * numbers from it. One mutex guards the shared state, and two events wake waiting callers.
 */
#include "engine/video/jitter_buffer.h"

#include <algorithm>

#include "engine/system/trace.h"
#include "engine/video/sequence_compare.h"

namespace engine {

namespace {

bool IsKey(const FrameBuffer* frame) { return frame->SessionFrameType() == kVideoFrameKey; }

}  // namespace

JitterBuffer::JitterBuffer(RtpClock* clock, int32_t id, bool master)
    : clock_(clock),
      id_(id),
      master_(master),
      frame_event_(EventWrapper::Create()),
      packet_event_(EventWrapper::Create()) {
  // Slots are held by pointer so that a frame keeps its address when slots_ grows; frame_list_ and
  // the callers store raw pointers to them.
  for (int i = 0; i < kStartNumberOfFrames; ++i) slots_.push_back(std::make_unique<FrameBuffer>());
  // -1 marks an entry that CreateNackList leaves out of its result.
  std::fill(std::begin(nack_seq_internal_), std::end(nack_seq_internal_), -1);
  std::fill(std::begin(nack_seq_), std::end(nack_seq_), 0);
}

JitterBuffer::~JitterBuffer() { Stop(); }

// Resets counters, events and the NACK list, but not drop_count_, which runs on across restarts.
// Frames and decoding state are cleared by Stop.
void JitterBuffer::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  running_ = true;
  incoming_frame_count_ = 0;
  incoming_frame_rate_ = 0;
  incoming_bit_count_ = 0;
  incoming_bit_rate_ = 0;
  time_last_incoming_frame_count_ = clock_->TimeInMilliseconds();
  std::fill(std::begin(receive_statistics_), std::end(receive_statistics_), 0u);
  num_consecutive_old_frames_ = 0;
  num_consecutive_old_packets_ = 0;
  num_discarded_packets_ = 0;
  frame_event_->Reset();
  packet_event_->Reset();
  waiting_for_completion_ = {};
  first_packet_ = true;
  nack_seq_num_ = 0;
  waiting_for_key_frame_ = false;
  rtt_ms_ = 0;
  num_not_decodable_packets_ = 0;
  Trace::Add(kTraceDebug, kTraceVideoCoding, id_, "JB(0x%x): Jitter buffer: start",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));
}

void JitterBuffer::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
    last_decoded_state_.Reset();
    frame_list_.clear();
    // Unlike a flush, this also frees slots in kStateDecoding, so the decoder must be done with
    // its frame before the buffer is used again.
    for (auto& slot : slots_) slot->SetState(kStateFree);
    Trace::Add(kTraceDebug, kTraceVideoCoding, id_, "JB(0x%x): Jitter buffer: stop",
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));
  }
  // Wakes waiting threads after the lock is released. They take the mutex again, see running_ as
  // false and return, which is why the flag must be cleared first.
  frame_event_->Set();
  packet_event_->Set();
}

bool JitterBuffer::Running() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_;
}

void JitterBuffer::Flush() {
  std::lock_guard<std::mutex> lock(mutex_);
  FlushLocked();
}

// The caller must hold mutex_. GetFrame and UpdateFrameState need this variant because the mutex
// is not recursive and calling Flush from them would lock it twice.
void JitterBuffer::FlushLocked() {
  frame_list_.clear();
  for (auto& slot : slots_) FreeUnlessDecoding(slot.get());
  last_decoded_state_.Reset();
  num_not_decodable_packets_ = 0;
  frame_event_->Reset();
  packet_event_->Reset();
  num_consecutive_old_frames_ = 0;
  num_consecutive_old_packets_ = 0;
  jitter_estimate_.Reset();
  inter_frame_delay_.Reset(clock_->TimeInMilliseconds());
  waiting_for_completion_ = {};
  first_packet_ = true;
  nack_seq_num_ = 0;
  Trace::Add(kTraceDebug, kTraceVideoCoding, id_, "JB(0x%x): Jitter buffer: flush",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));
}

// A frame in kStateDecoding is still being read outside the lock, so its slot stays taken until
// ReleaseFrame.
void JitterBuffer::FreeUnlessDecoding(FrameBuffer* frame) {
  if (frame->GetState() != kStateDecoding) frame->SetState(kStateFree);
}

// Takes the first free slot, or adds one while fewer than kMaxNumberOfFrames exist. Setting
// kStateEmpty reserves the slot, so the next call cannot return it too. The frame joins
// frame_list_ only when InsertPacket accepts its first packet. The caller must hold mutex_.
FrameBuffer* JitterBuffer::GetEmptyFrame() {
  if (!running_) return nullptr;
  for (auto& slot : slots_) {
    if (slot->GetState() == kStateFree) {
      slot->SetState(kStateEmpty);
      return slot.get();
    }
  }
  if (static_cast<int>(slots_.size()) < kMaxNumberOfFrames) {
    slots_.push_back(std::make_unique<FrameBuffer>());
    slots_.back()->SetState(kStateEmpty);
    Trace::Add(kTraceDebug, kTraceVideoCoding, id_, "JB(0x%x) FB(0x%x): Jitter buffer  increased to:%d frames",
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)),
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(slots_.back().get())),
               static_cast<int>(slots_.size()));
    return slots_.back().get();
  }
  return nullptr;
}

// Returns 0 with a frame, -7 when stopped, -10 for an old packet, 4 when a run of old packets
// caused a flush, and -9 when no slot could be had. The frame pointer is null in all cases but the
// first.
int32_t JitterBuffer::GetFrame(const VideoPacket& packet, FrameBuffer** frame) {
  std::lock_guard<std::mutex> lock(mutex_);
  *frame = nullptr;
  if (!running_) return -7;
  if (last_decoded_state_.IsOldPacket(&packet)) {
    // Packets without payload neither count as discarded nor add to the run that leads to a flush.
    if (packet.sizeBytes > 0) {
      ++num_discarded_packets_;
      ++num_consecutive_old_packets_;
    }
    last_decoded_state_.UpdateOldPacket(&packet);
    // A long unbroken run of old packets suggests that the stream has jumped, so the reference
    // point is dropped instead of refusing packets forever.
    if (num_consecutive_old_packets_ > static_cast<uint32_t>(kMaxConsecutiveOldPackets)) {
      FlushLocked();
      return 4;
    }
    return -10;
  }
  num_consecutive_old_packets_ = 0;
  // Packets of one frame share an RTP timestamp, so a match means the frame is already being
  // assembled.
  for (FrameBuffer* f : frame_list_) {
    if (f->TimeStamp() == packet.timestamp) {
      *frame = f;
      return 0;
    }
  }
  *frame = GetEmptyFrame();
  if (!*frame) {
    // With every slot taken, the oldest frames are given up until a key frame leads the list, and
    // the search is tried once more.
    RecycleFramesUntilKeyFrame();
    *frame = GetEmptyFrame();
  }
  return *frame ? 0 : -9;
}

// In hybrid mode waiting pays off only while the round trip is short: with a high threshold of
// 100, an RTT of 99 waits and 100 does not. A negative threshold removes the limit.
bool JitterBuffer::WaitForRetransmissions() const {
  if (nack_mode_ == kNoNack) return false;
  if (nack_mode_ == kNackHybrid) {
    return high_rtt_nack_threshold_ms_ < 0 || rtt_ms_ < static_cast<uint32_t>(high_rtt_nack_threshold_ms_);
  }
  return true;
}

// Looks in the list that CreateNackList last built; only the first nack_seq_num_ entries are
// valid.
bool JitterBuffer::IsPacketRetransmitted(uint16_t seq) const {
  return std::find(nack_seq_, nack_seq_ + nack_seq_num_, seq) != nack_seq_ + nack_seq_num_;
}

// Searches from the back because a new frame usually belongs there. With 100 and 300 listed, 200
// passes 300 and stops at 100; base() then points at 300, and the frame goes in before it.
void JitterBuffer::InsertInTimestampOrder(FrameBuffer* frame) {
  auto rit = frame_list_.rbegin();
  for (; rit != frame_list_.rend(); ++rit) {
    if (LatestTimestamp((*rit)->TimeStamp(), frame->TimeStamp()) == frame->TimeStamp()) break;
  }
  frame_list_.insert(rit.base(), frame);
}

// The frame should come from a preceding GetFrame call for the same packet, which has already done
// the old-packet check and the timestamp match.
FrameBufferResult JitterBuffer::InsertPacket(FrameBuffer* frame, const VideoPacket& packet) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int64_t now = clock_->TimeInMilliseconds();
  // The first packet after a start or flush sets the time base for the delay calculation; an older
  // base would turn the pause into delay.
  if (first_packet_) {
    inter_frame_delay_.Reset(now);
    first_packet_ = false;
  }
  if (packet.frameType != kFrameEmpty) {
    // MaybeGetIncompleteFrameForDecoding may already have given this frame away incomplete. Its
    // late packets still add to the pending size, so the jitter sample reflects the whole frame.
    if (waiting_for_completion_.timestamp == packet.timestamp) {
      waiting_for_completion_.frame_size += packet.sizeBytes;
      waiting_for_completion_.latest_packet_time = now;
    } else if (waiting_for_completion_.latest_packet_time >= 0 &&
               waiting_for_completion_.latest_packet_time + 2000 <= now) {
      // Nothing more is expected after 2000 ms: a sample last touched at 5000 is closed by the
      // first packet of another frame from 7000 on.
      FeedWaitingSampleAsIncomplete();
    }
  }
  // Must be read before the packet goes in, because the insertion can change both values. It
  // ensures that a frame is put into the list only with its first packet.
  const bool was_empty_without_packet = frame->GetState() == kStateEmpty && frame->GetHighSeqNum() == -1;
  last_decoded_state_.UpdateOldPacket(&packet);

  FrameBufferResult result = frame->InsertPacket(packet, now, nack_mode_ == kNackHybrid, static_cast<int>(rtt_ms_));
  // Only an accepted packet, shown by a positive result, counts towards the bit rate, the NACK
  // count and the list order.
  if (result > 0) {
    incoming_bit_count_ += packet.sizeBytes << 3;
    if (IsPacketRetransmitted(packet.seqNum)) frame->IncrementNackCount();
    if (was_empty_without_packet) {
      InsertInTimestampOrder(frame);
      if (result == kIncomplete) result = kFirstPacket;
    }
  }
  switch (result) {
    case kStateError:
    case kTimeStampError:
    case kSizeError:
      frame->Reset();
      frame->SetState(kStateEmpty);
      break;
    case kCompleteSession: {
      // -3 means that the whole buffer was flushed, this frame included, so the caller must learn
      // that its earlier frames are gone.
      if (UpdateFrameState(frame) == -3) result = kFlushIndicator;
      packet_event_->Set();
      break;
    }
    case kIncomplete:
    case kDecodableSession:
      packet_event_->Set();
      break;
    default:
      break;
  }
  return result;
}

// Handles a frame that has become complete: counts it, drops it if it is too late, or else marks
// it complete and wakes the decoder. Returns -3 after a flush and 0 otherwise. The caller must
// hold mutex_.
int JitterBuffer::UpdateFrameState(FrameBuffer* frame) {
  if (master_) {
    Trace::Add(kTraceDebug, kTraceVideoCoding, id_,
               "JB(0x%x) FB(0x%x): Complete frame added to jitter buffer, size:%d type %d",
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)),
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(frame)), static_cast<int>(frame->Length()),
               static_cast<int>(frame->SessionFrameType()));
  }
  // The flag on the frame keeps it from entering the frame rate twice if this method runs for it
  // again.
  if (frame->Length() > 0 && !frame->GetCountedFrame()) {
    ++incoming_frame_count_;
    frame->SetCountedFrame(true);
  }
  if (last_decoded_state_.IsOldFrame(frame)) {
    const uint32_t consecutive = num_consecutive_old_frames_;
    frame->Reset();
    frame->SetState(kStateEmpty);
    Trace::Add(kTraceDebug, kTraceVideoCoding, id_, "JB(0x%x) FB(0x%x): Dropping old frame in Jitter buffer",
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)),
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(frame)));
    ++drop_count_;
    Trace::Add(kTraceWarning, kTraceVideoCoding, id_, "Jitter buffer drop count: %d, consecutive drops: %u",
               static_cast<int>(drop_count_), consecutive);
    ++num_consecutive_old_frames_;
    // The flush comes only once the run exceeds the limit. A single frame that is not old sets the
    // run back to zero.
    if (num_consecutive_old_frames_ > static_cast<uint32_t>(kMaxConsecutiveOldFrames)) {
      FlushLocked();
      return -3;
    }
    return 0;
  }
  num_consecutive_old_frames_ = 0;
  frame->SetState(kStateComplete);
  if (frame->IsSessionComplete()) {
    switch (frame->SessionFrameType()) {
      case kVideoFrameKey: ++receive_statistics_[0]; break;
      default: ++receive_statistics_[1]; break;
    }
  }
  // Without retransmissions any complete frame is worth a wake-up. Otherwise the waiting thread
  // could not use a frame behind a gap, so the event is set only if this frame is the next one to
  // decode.
  if (!WaitForRetransmissions()) {
    frame_event_->Set();
  } else {
    auto it = FindOldestCompleteContinuousFrame(false);
    if (it != frame_list_.end() && *it == frame) frame_event_->Set();
  }
  return 0;
}

// Returns the first usable frame that continues the last decoded one, or end(). With an unfinished
// layer 1 frame followed by a complete, continuous layer 0 frame, the second is returned; if the
// unfinished frame has layer 0, the search ends there.
JitterBuffer::FrameList::iterator JitterBuffer::FindOldestCompleteContinuousFrame(bool allow_decodable) {
  auto it = frame_list_.begin();
  for (; it != frame_list_.end(); ++it) {
    FrameBuffer* f = *it;
    const bool usable = f->GetState() == kStateComplete || (allow_decodable && f->GetState() == kStateDecodable);
    if (usable && last_decoded_state_.ContinuousFrame(f)) break;
    // Frames of higher temporal layers may be skipped; anything else stops the search.
    const int temporal = f->TemporalId();
    if (temporal <= 0 || temporal == 255) return frame_list_.end();
  }
  if (it == frame_list_.end()) return it;
  // While a key frame is awaited, even a continuous delta frame is withheld.
  if (waiting_for_key_frame_ && !IsKey(*it)) return frame_list_.end();
  return it;
}

// Trims only the front of the list and stops at the first frame worth keeping. The caller must
// hold mutex_.
void JitterBuffer::CleanUpOldOrEmptyFrames() {
  while (!frame_list_.empty()) {
    FrameBuffer* oldest = frame_list_.front();
    const bool old = last_decoded_state_.IsOldFrame(oldest);
    // An empty frame is dropped only if another frame is queued behind it; a lone one may still
    // receive its packets.
    const bool empty_continuous = frame_list_.size() > 1 && oldest->GetState() == kStateEmpty &&
                                  last_decoded_state_.ContinuousFrame(oldest);
    if (!old && !empty_continuous) break;
    FreeUnlessDecoding(oldest);
    frame_list_.pop_front();
  }
}

// Drops the front frame before it looks for a key frame, so repeated calls make progress even if a
// key frame leads the list. Delta, delta, key loses two frames and returns true; key, delta loses
// both and returns false. The caller must hold mutex_.
bool JitterBuffer::RecycleFramesUntilKeyFrame() {
  while (!frame_list_.empty()) {
    FrameBuffer* oldest = frame_list_.front();
    ++drop_count_;
    Trace::Add(kTraceWarning, kTraceVideoCoding, id_, "Jitter buffer drop count:%d, low_seq %d",
               static_cast<int>(drop_count_), static_cast<int>(oldest->GetLowSeqNum()));
    FreeUnlessDecoding(oldest);
    frame_list_.pop_front();
    if (!frame_list_.empty() && IsKey(frame_list_.front())) {
      // The frames before this key frame are gone, so the decoding state is moved to fit the new
      // front of the list.
      last_decoded_state_.SetStateOneBack(frame_list_.front());
      return true;
    }
  }
  waiting_for_key_frame_ = true;
  last_decoded_state_.Reset();
  return false;
}

// Looks at the oldest frame without removing it and returns its timestamp, or -1 if there is none.
// That frame may still be incomplete.
int64_t JitterBuffer::NextTimestamp(uint32_t max_wait_ms, FrameType* frame_type, int64_t* render_time_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!running_) return -1;
  CleanUpOldOrEmptyFrames();
  if (frame_list_.empty() && max_wait_ms > 0) {
    // Reset under the lock so that a signal from an earlier packet does not end the wait at once.
    // InsertPacket sets the event under the same lock, so no signal falls between the check and
    // the wait.
    packet_event_->Reset();
    // Waiting with the lock held would keep InsertPacket from ever adding the packet waited for.
    lock.unlock();
    const bool signalled = packet_event_->Wait(max_wait_ms) == kEventSignaled;
    lock.lock();
    if (!running_) return -1;
    if (signalled) CleanUpOldOrEmptyFrames();
  }
  if (frame_list_.empty()) return -1;
  FrameBuffer* oldest = frame_list_.front();
  if (frame_type) *frame_type = oldest->SessionFrameType();
  if (render_time_ms) *render_time_ms = oldest->RenderTimeMs();
  return oldest->TimeStamp();
}

void JitterBuffer::UpdateJitterEstimate(int64_t latest_packet_time_ms, uint32_t timestamp,
                                             uint32_t frame_size, bool incomplete_frame) {
  // -1 stands for a missing arrival time, from which no delay can be computed.
  if (latest_packet_time_ms == -1) return;
  int64_t delay = 0;
  if (inter_frame_delay_.CalculateDelay(timestamp, &delay, latest_packet_time_ms)) {
    jitter_estimate_.UpdateEstimate(delay, frame_size, incomplete_frame);
  }
}

void JitterBuffer::UpdateJitterEstimateForFrame(const FrameBuffer& frame, bool incomplete_frame) {
  UpdateJitterEstimate(frame.LatestPacketTimeMs(), frame.TimeStamp(), frame.Length(), incomplete_frame);
}

void JitterBuffer::FeedWaitingSampleAsIncomplete() {
  UpdateJitterEstimate(waiting_for_completion_.latest_packet_time, waiting_for_completion_.timestamp,
                       waiting_for_completion_.frame_size, true);
  // Cleared so that the same sample is not fed twice.
  waiting_for_completion_ = {};
}

// Waits up to max_wait_ms for a complete, continuous frame. The frame returned leaves the list and
// stays in kStateDecoding until the caller passes it to ReleaseFrame.
FrameBuffer* JitterBuffer::GetCompleteFrameForDecoding(uint32_t max_wait_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!running_) return nullptr;
  CleanUpOldOrEmptyFrames();
  // Nothing has been decoded yet that a delta frame could build on, so only a key frame may start
  // the stream.
  if (last_decoded_state_.in_initial_state() && WaitForRetransmissions()) waiting_for_key_frame_ = true;

  auto it = FindOldestCompleteContinuousFrame(false);
  if (it == frame_list_.end()) {
    if (max_wait_ms == 0) return nullptr;
    // A fixed end time keeps wake-ups without a usable frame from prolonging the wait: of 100 ms,
    // one after 30 ms leaves 70.
    const int64_t end_ms = clock_->TimeInMilliseconds() + max_wait_ms;
    int64_t remaining = max_wait_ms;
    while (remaining > 0) {
      lock.unlock();
      const EventTypeWrapper ret = frame_event_->Wait(static_cast<uint32_t>(remaining));
      lock.lock();
      if (ret != kEventSignaled || !running_) return nullptr;
      CleanUpOldOrEmptyFrames();
      // The list may have changed while the lock was released, so the search starts over instead
      // of using the old iterator.
      it = FindOldestCompleteContinuousFrame(false);
      if (it != frame_list_.end()) break;
      remaining = end_ms - clock_->TimeInMilliseconds();
    }
    if (it == frame_list_.end()) return nullptr;
  } else {
    frame_event_->Reset();
  }
  FrameBuffer* frame = *it;
  frame_list_.erase(it);
  // The arrival time of a retransmitted frame includes the request's round trip and would distort
  // the delay sample, so it is reported as a NACK instead.
  if (frame->GetNackCount() > 0) jitter_estimate_.FrameNacked();
  else if (frame->Length() > 0) UpdateJitterEstimateForFrame(*frame, false);
  frame->SetState(kStateDecoding);
  CleanUpOldOrEmptyFrames();
  if (IsKey(frame)) waiting_for_key_frame_ = false;
  last_decoded_state_.SetState(frame);
  return frame;
}

void JitterBuffer::VerifyAndSetPreviousFrameLost(FrameBuffer* frame) {
  frame->MakeSessionDecodable();
  // Has to run before last_decoded_state_ takes over this frame, since continuity is judged
  // against the frame decoded before it.
  if (!IsKey(frame) && !last_decoded_state_.ContinuousFrame(frame)) frame->SetPreviousFrameLoss();
}

// Gives out the oldest frame even if parts are missing; when retransmissions are awaited, the
// stricter choice of GetFrameForDecodingNACK applies. Returns null if nothing suitable is queued.
FrameBuffer* JitterBuffer::MaybeGetIncompleteFrameForDecoding() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!running_) return nullptr;
  if (WaitForRetransmissions()) return GetFrameForDecodingNACK();
  CleanUpOldOrEmptyFrames();
  if (frame_list_.empty()) return nullptr;
  FrameBuffer* oldest = frame_list_.front();
  // A lone unfinished frame may still be arriving. Once a later frame is queued behind it, waiting
  // is no longer required.
  if (frame_list_.size() == 1 && oldest->GetState() != kStateComplete) return nullptr;
  if (oldest->GetNackCount() > 0) {
    jitter_estimate_.FrameNacked();
  } else if (oldest->Length() > 0) {
    // There is room for one pending sample only, so the previous one is fed before it is
    // overwritten.
    if (waiting_for_completion_.latest_packet_time >= 0) FeedWaitingSampleAsIncomplete();
    waiting_for_completion_.frame_size = oldest->Length();
    waiting_for_completion_.latest_packet_time = oldest->LatestPacketTimeMs();
    waiting_for_completion_.timestamp = oldest->TimeStamp();
  }
  frame_list_.pop_front();
  VerifyAndSetPreviousFrameLost(oldest);
  oldest->SetState(kStateDecoding);
  CleanUpOldOrEmptyFrames();
  if (IsKey(oldest)) waiting_for_key_frame_ = false;
  num_not_decodable_packets_ += oldest->NotDecodablePackets();
  last_decoded_state_.SetState(oldest);
  return oldest;
}

// Prefers the next continuous frame, where hybrid mode also accepts a decodable one. Failing that,
// it jumps to the first complete or decodable key frame, since a key frame needs none of the
// missing ones. The caller must hold mutex_.
FrameBuffer* JitterBuffer::GetFrameForDecodingNACK() {
  CleanUpOldOrEmptyFrames();
  if (last_decoded_state_.in_initial_state()) waiting_for_key_frame_ = true;
  auto it = FindOldestCompleteContinuousFrame(nack_mode_ == kNackHybrid);
  if (it == frame_list_.end()) {
    it = std::find_if(frame_list_.begin(), frame_list_.end(), [](FrameBuffer* f) {
      return IsKey(f) && (f->GetState() == kStateComplete || f->GetState() == kStateDecodable);
    });
    if (it == frame_list_.end()) return nullptr;
  }
  FrameBuffer* frame = *it;
  if (frame->GetNackCount() > 0) jitter_estimate_.FrameNacked();
  else if (frame->Length() > 0) UpdateJitterEstimateForFrame(*frame, false);
  frame_list_.erase(it);
  frame->MakeSessionDecodable();
  if (!IsKey(frame) && !last_decoded_state_.ContinuousFrame(frame)) frame->SetPreviousFrameLoss();
  frame->SetState(kStateDecoding);
  CleanUpOldOrEmptyFrames();
  if (IsKey(frame)) waiting_for_key_frame_ = false;
  last_decoded_state_.SetState(frame);
  return frame;
}

// Returns false when the next frame shows a gap. An empty list or a lone unfinished frame is no
// evidence of one and gives true.
bool JitterBuffer::CompleteSequenceWithNextFrame() {
  std::lock_guard<std::mutex> lock(mutex_);
  CleanUpOldOrEmptyFrames();
  if (frame_list_.empty()) return true;
  FrameBuffer* oldest = frame_list_.front();
  if (frame_list_.size() == 1 && oldest->GetState() != kStateComplete) return true;
  if (!oldest->Complete()) return false;
  // Before anything is decoded there is no sequence to continue, so only a key frame counts as a
  // proper start.
  if (last_decoded_state_.in_initial_state()) return IsKey(oldest);
  if (oldest->GetLowSeqNum() == -1) return false;
  return last_decoded_state_.ContinuousFrame(oldest);
}

// Ends the loan of a frame. Its slot can be handed out again at once, so the caller must drop the
// pointer.
void JitterBuffer::ReleaseFrame(FrameBuffer* frame) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (frame) frame->SetState(kStateFree);
}

void JitterBuffer::CopyFrom(const JitterBuffer& other) {
  // Without this test, copying a buffer to itself would lock the same mutex twice.
  if (this == &other) return;
  // Takes both locks without risk of deadlock, even if another thread copies in the opposite
  // direction.
  std::scoped_lock lock(mutex_, other.mutex_);
  id_ = other.id_;
  running_ = other.running_;
  // The copy takes the opposite role, so only one of the two logs its completed frames.
  master_ = !other.master_;
  incoming_frame_rate_ = other.incoming_frame_rate_;
  incoming_frame_count_ = other.incoming_frame_count_;
  time_last_incoming_frame_count_ = other.time_last_incoming_frame_count_;
  incoming_bit_count_ = other.incoming_bit_count_;
  incoming_bit_rate_ = other.incoming_bit_rate_;
  drop_count_ = other.drop_count_;
  num_consecutive_old_frames_ = other.num_consecutive_old_frames_;
  num_consecutive_old_packets_ = other.num_consecutive_old_packets_;
  num_discarded_packets_ = other.num_discarded_packets_;
  jitter_estimate_ = other.jitter_estimate_;
  inter_frame_delay_ = other.inter_frame_delay_;
  waiting_for_completion_ = other.waiting_for_completion_;
  rtt_ms_ = other.rtt_ms_;
  nack_seq_num_ = other.nack_seq_num_;
  waiting_for_key_frame_ = other.waiting_for_key_frame_;
  first_packet_ = other.first_packet_;
  last_decoded_state_ = other.last_decoded_state_;
  num_not_decodable_packets_ = other.num_not_decodable_packets_;
  std::copy(std::begin(other.receive_statistics_), std::end(other.receive_statistics_), receive_statistics_);
  std::copy(std::begin(other.nack_seq_internal_), std::end(other.nack_seq_internal_), nack_seq_internal_);
  std::copy(std::begin(other.nack_seq_), std::end(other.nack_seq_), nack_seq_);
  // Emptied before slots_, because its entries point into those slots. It is rebuilt below from
  // the new copies, as the other list points to the other buffer's frames.
  frame_list_.clear();
  slots_.clear();
  for (const auto& slot : other.slots_) {
    slots_.push_back(std::make_unique<FrameBuffer>(*slot));
    FrameBuffer* copy = slots_.back().get();
    const FrameBufferState state = copy->GetState();
    // Frames being decoded by the other side stay with it; this copy only keeps their bytes.
    if (state == kStateDecoding) copy->SetState(kStateFree);
    else if (copy->Length() > 0 && state != kStateFree) InsertInTimestampOrder(copy);
  }
}

int64_t JitterBuffer::LastPacketTime(const FrameBuffer* frame, bool* retransmitted) const {
  std::lock_guard<std::mutex> lock(mutex_);
  *retransmitted = frame->GetNackCount() > 0;
  return frame->LatestPacketTimeMs();
}

// low is the last decoded number, or -1 before the first decode; high is the newest number held in
// a slot with waiting data, or -1 if there is none. The caller must hold mutex_.
void JitterBuffer::GetLowHighSequenceNumbers(int32_t* low, int32_t* high) const {
  *low = last_decoded_state_.in_initial_state() ? -1 : last_decoded_state_.sequence_num();
  int32_t highest = -1;
  for (const auto& slot : slots_) {
    const FrameBufferState state = slot->GetState();
    if (state == kStateFree || state == kStateEmpty || state == kStateDecoding) continue;
    highest = LatestSequenceNumber(slot->GetHighSeqNum(), highest);
  }
  *high = highest;
}

// Returns the missing sequence numbers in a member array that the next call overwrites. A size of
// kNackKeyFrameRequest with a null result is not a count but a request for a key frame.
const uint16_t* JitterBuffer::CreateNackList(uint16_t* nack_list_size, bool* list_extended) {
  std::lock_guard<std::mutex> lock(mutex_);
  *list_extended = false;
  if (!WaitForRetransmissions()) {
    *nack_list_size = 0;
    return nullptr;
  }
  int32_t low = -1;
  int32_t high = -1;
  GetLowHighSequenceNumbers(&low, &high);
  // Without a decoded frame there is no lower end for a list. If data has arrived nonetheless,
  // only a key frame can start decoding.
  if (low == -1) {
    *nack_list_size = high != -1 ? kNackKeyFrameRequest : 0;
    return nullptr;
  }
  if (high == -1) {
    *nack_list_size = 0;
    return nullptr;
  }
  // Distance with wrap-around at 65536: from 65534 to 2 it is 2 - 65534 + 65536 = 4. If hi trails
  // lo by less than 256, it is taken as slightly behind, not as a wrap, and the distance is 0.
  auto count_between = [](int32_t lo, int32_t hi) -> int32_t {
    if (hi >= lo) return hi - lo;
    return (lo - hi) < 256 ? 0 : hi - lo + 65536;
  };
  int32_t count = count_between(low, high);
  // Also bounds the loops below, which write up to count entries into the arrays.
  if (count > kNackHistoryLength) {
    Trace::Add(kTraceWarning, kTraceVideoCoding, id_,
               "Nack list too large, try to find a key frame and restart from seq: %d. Lowest seq in jb %d",
               static_cast<int>(high), static_cast<int>(low));
    // Each round drops frames up to the next key frame and measures again from there, until the
    // gap fits or the list runs out.
    while (RecycleFramesUntilKeyFrame()) {
      GetLowHighSequenceNumbers(&low, &high);
      if (high == -1) {
        *nack_list_size = 0;
        return nullptr;
      }
      count = count_between(low, high);
      if (count <= kNackHistoryLength) {
        Trace::Add(kTraceDebug, kTraceVideoCoding, -1, "\tKey frame found. last_decoded_seq_num_ %d",
                   static_cast<int>(last_decoded_state_.sequence_num()));
        *nack_list_size = 0;
        return nullptr;
      }
    }
    // Puts the base at the last high number found, past the gap that has been given up.
    last_decoded_state_.SetSeqNum(static_cast<uint16_t>(high));
    Trace::Add(kTraceDebug, kTraceVideoCoding, -1, "\tNo key frame found, request one. last_decoded_seq_num_ %d",
               static_cast<int>(last_decoded_state_.sequence_num()));
    *nack_list_size = kNackKeyFrameRequest;
    *list_extended = true;
    return nullptr;
  }
  // The cast wraps the numbers: low 65534 with a count of 4 gives 65535, 0, 1, 2.
  for (int32_t i = 0; i < count; ++i) nack_seq_internal_[i] = static_cast<uint16_t>(low + 1 + i);
  for (const auto& slot : slots_) {
    const FrameBufferState state = slot->GetState();
    if (state == kStateFree || state == kStateEmpty) continue;
    if (nack_mode_ == kNackHybrid) slot->BuildSoftNackList(nack_seq_internal_, count, static_cast<int>(rtt_ms_));
    else slot->BuildHardNackList(nack_seq_internal_, count);
  }
  // Compacts in place; kept never exceeds i, so no entry is overwritten before it is read. The
  // entries -1, 7, -2, 9 become 7, 9.
  int32_t kept = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (nack_seq_internal_[i] != -1 && nack_seq_internal_[i] != -2) nack_seq_internal_[kept++] = nack_seq_internal_[i];
  }
  if (static_cast<uint32_t>(kept) > nack_seq_num_) *list_extended = true;
  for (int32_t j = 0; j < kept; ++j) {
    // Compare with the previous list at or after this index, then overwrite the entry.
    bool found = false;
    // Earlier entries are already overwritten, but as numbers only fall out at the front or
    // middle, an old one cannot sit before its new index. Old 5, 7, 9 and new 7, 9 finds both; a
    // new 10 is not found and marks the list as extended.
    for (uint32_t k = static_cast<uint32_t>(j); k < nack_seq_num_; ++k) {
      if (nack_seq_[k] == static_cast<uint16_t>(nack_seq_internal_[j])) {
        found = true;
        break;
      }
    }
    if (!found) *list_extended = true;
    nack_seq_[j] = static_cast<uint16_t>(nack_seq_internal_[j]);
  }
  nack_seq_num_ = static_cast<uint32_t>(kept);
  *nack_list_size = static_cast<uint16_t>(kept);
  return nack_seq_;
}

void JitterBuffer::SetNackMode(VideoNackMode mode, int low_rtt_threshold_ms, int high_rtt_threshold_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  nack_mode_ = mode;
  low_rtt_nack_threshold_ms_ = low_rtt_threshold_ms;
  high_rtt_nack_threshold_ms_ = high_rtt_threshold_ms;
  // Without NACK the count of retransmitted frames must no longer influence the jitter estimate.
  if (mode == kNoNack) jitter_estimate_.ResetNackCount();
}

VideoNackMode JitterBuffer::GetNackMode() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return nack_mode_;
}

void JitterBuffer::UpdateRtt(uint32_t rtt_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  rtt_ms_ = rtt_ms;
  jitter_estimate_.UpdateRtt(rtt_ms);
}

// Within a second of the last calculation the stored rates are returned, so frequent calls do not
// measure over tiny intervals.
void JitterBuffer::IncomingRateStatistics(uint32_t* frame_rate, uint32_t* bit_rate) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int64_t now = clock_->TimeInMilliseconds();
  int64_t diff = now - time_last_incoming_frame_count_;
  if (diff < 1000 && incoming_frame_rate_ > 0 && incoming_bit_rate_ > 0) {
    *frame_rate = incoming_frame_rate_;
    *bit_rate = incoming_bit_rate_;
    return;
  }
  if (incoming_frame_count_ != 0) {
    // Avoids a division by zero and a negative rate when the clock has not advanced.
    if (diff <= 0) diff = 1;
    // 45 frames in 1500 ms give 30.5, cut to 30. With 20 stored before, the caller receives the
    // mean, 25, while 30 is stored for the next call.
    float rate = 0.5f + static_cast<float>(incoming_frame_count_) * 1000.0f / static_cast<float>(diff);
    if (rate < 1.0f) rate = 1.0f;
    *frame_rate = (incoming_frame_rate_ + static_cast<uint32_t>(rate)) / 2;
    incoming_frame_rate_ = static_cast<uint32_t>(rate);
    // 1500000 bits in 1500 ms give 10 * 100000 = 1000000 bits per second. The 64-bit product
    // leaves room for the factor of 100.
    if (incoming_bit_count_ == 0) {
      *bit_rate = 0;
    } else {
      *bit_rate = static_cast<uint32_t>(10 * ((100 * static_cast<int64_t>(incoming_bit_count_)) / diff));
    }
    incoming_bit_rate_ = *bit_rate;
    incoming_frame_count_ = 0;
    incoming_bit_count_ = 0;
    time_last_incoming_frame_count_ = now;
  } else {
    time_last_incoming_frame_count_ = now;
    *frame_rate = 0;
    *bit_rate = 0;
    incoming_bit_rate_ = 0;
  }
}

// In hybrid mode an RTT above the low threshold sets the multiplier passed to the estimator to
// zero. The caller must hold mutex_.
uint32_t JitterBuffer::EstimatedJitterMsLocked() {
  double multiplier = 1.0;
  if (nack_mode_ == kNackHybrid && low_rtt_nack_threshold_ms_ >= 0 &&
      rtt_ms_ > static_cast<uint32_t>(low_rtt_nack_threshold_ms_)) {
    multiplier = 0.0;
  }
  // Adding 0.5 rounds to the nearest millisecond before the fixed 10 is added: 23.6 gives 24 + 10
  // = 34.
  return static_cast<uint32_t>(jitter_estimate_.GetJitterEstimate(multiplier) + 0.5) + 10;
}

uint32_t JitterBuffer::EstimatedJitterMs() {
  std::lock_guard<std::mutex> lock(mutex_);
  return EstimatedJitterMsLocked();
}

// Even entries hold key frames and odd ones the rest; UpdateFrameState counts into the first two.
void JitterBuffer::FrameStatistics(uint32_t* received_delta_frames, uint32_t* received_key_frames) const {
  std::lock_guard<std::mutex> lock(mutex_);
  *received_delta_frames = receive_statistics_[1] + receive_statistics_[3];
  *received_key_frames = receive_statistics_[0] + receive_statistics_[2];
}

uint32_t JitterBuffer::DiscardedPackets() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return num_discarded_packets_;
}

uint32_t JitterBuffer::LastDecodedTimestamp() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_decoded_state_.time_stamp();
}

uint32_t JitterBuffer::DropCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return drop_count_;
}

int JitterBuffer::NumberOfSlots() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(slots_.size());
}

}  // namespace engine
