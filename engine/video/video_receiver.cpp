/*
 * Moves received video packets into a jitter buffer and hands frames to a decoder when they are
 * due. InsertPacket asks the timing object when the packet's frame should be rendered, and flushes
 * instead of inserting when the answer is implausible. FrameForDecoding waits for the next
 * timestamp, feeds the jitter estimate back into timing, then picks a complete frame or, once time
 * is up, an incomplete one. Before an incomplete frame is taken, an idle dual receiver may get a
 * copy of the jitter buffer. lock_ guards state_ and is not held while FrameForDecoding waits, so
 * packets can still arrive meanwhile.
 */
#include "engine/video/video_receiver.h"

#include <algorithm>
#include <cstring>

#include "engine/system/trace.h"

namespace engine {

namespace {
// Limits both how late a frame may be and how large the target delay may grow before InsertPacket
// flushes.
constexpr int64_t kMaxVideoDelayMs = 2000;
}

VideoReceiver::VideoReceiver(Timing* timing, RtpClock* clock, int32_t vcm_id, int32_t receiver_id, bool master)
    : vcm_id_(vcm_id),
      clock_(clock),
      receiver_id_(receiver_id),
      master_(master),
      jitter_buffer_(clock, vcm_id, master),
      timing_(timing),
      render_wait_event_(EventWrapper::Create()) {}

VideoReceiver::~VideoReceiver() { render_wait_event_->Set(); }

void VideoReceiver::Reset() {
  std::lock_guard<std::mutex> lock(lock_);
  if (!jitter_buffer_.Running()) jitter_buffer_.Start();
  else jitter_buffer_.Flush();
  render_wait_event_->Reset();
  // A non-master receiver starts idle; UpdateState(frame) is what moves it to kReceiving once the
  // main receiver takes a damaged frame.
  state_ = master_ ? kReceiving : kPassive;
}

int32_t VideoReceiver::Initialize() {
  Reset();
  // Must come after Reset has returned: both take lock_, and a std::mutex cannot be locked twice
  // by one thread.
  if (!master_) SetNackMode(kNoNack);
  return 0;
}

int32_t VideoReceiver::InsertPacket(const VideoPacket& packet, uint16_t frame_width, uint16_t frame_height) {
  FrameBuffer* buffer = nullptr;
  const int32_t got = jitter_buffer_.GetFrame(packet, &buffer);
  // Lateness is normal on a network, so the packet is dropped and reported as success rather than
  // as an error.
  if (got == -10) return kVideoReceiverOk;  // an old packet
  if (got != 0) return got;

  {
    std::lock_guard<std::mutex> lock(lock_);
    // A zero width or height means the size is not known from this packet, and the frame keeps the
    // size it has.
    if (frame_width && frame_height) buffer->SetEncodedSize(frame_width, frame_height);
    const int64_t now = clock_->TimeInMilliseconds();
    if (master_) {
      Trace::Add(kTraceDebug, kTraceVideoCoding, vcm_id_, "Packet seqNo %u of frame %u at %u", packet.seqNum,
                 packet.timestamp, static_cast<uint32_t>(now));
    }
    const int64_t render_time = timing_->RenderTimeMs(packet.timestamp, now);
    bool flush = false;
    if (render_time < 0) {
      flush = true;
    } else if (render_time < now - kMaxVideoDelayMs) {
      Trace::Add(kTraceWarning, kTraceVideoCoding, vcm_id_,
                 "This frame should have been rendered more than %u ms ago.Flushing jitter buffer and resetting timing.",
                 static_cast<uint32_t>(kMaxVideoDelayMs));
      flush = true;
    } else if (timing_->TargetVideoDelay() > kMaxVideoDelayMs) {
      Trace::Add(kTraceWarning, kTraceVideoCoding, vcm_id_,
                 "More than %u ms target delay. Flushing jitter buffer and resetting timing.",
                 static_cast<uint32_t>(kMaxVideoDelayMs));
      flush = true;
    }
    if (flush) {
      // Buffer and timing are reset together, since old delay estimates would judge the next
      // packets by the same bad clock. The current packet is not inserted.
      jitter_buffer_.Flush();
      timing_->Reset(now);
      return kVideoReceiverFlushIndicator;
    }
    // An empty buffer means this is the frame's first packet. Only then is the render time stored,
    // so later packets of the frame do not shift it.
    if (buffer->Length() == 0) {
      if (master_) {
        Trace::Add(kTraceDebug, kTraceVideoCoding, vcm_id_, "First packet of frame %u at %u", packet.timestamp,
                   static_cast<uint32_t>(now));
      }
      buffer->SetRenderTime(render_time);
    }
  }
  const FrameBufferResult result = jitter_buffer_.InsertPacket(buffer, packet);
  if (result == kFlushIndicator) return kVideoReceiverFlushIndicator;
  if (result < 0) {
    Trace::Add(kTraceError, kTraceVideoCoding, vcm_id_, "Error inserting packet seqNo=%u, timeStamp=%u",
               packet.seqNum, packet.timestamp);
    return kVideoReceiverJitterBufferError;
  }
  return kVideoReceiverOk;
}

// Spends one wait budget over two stages: waiting for a next timestamp, then waiting for the frame
// itself. Returns null if either stage runs out.
FrameBuffer* VideoReceiver::FrameForDecoding(uint16_t max_wait_ms, int64_t& next_render_time_ms, bool render_timing,
                                             VideoReceiver* dual_receiver) {
  next_render_time_ms = -1;
  const int64_t start = clock_->TimeInMilliseconds();
  FrameType frame_type = kVideoFrameDelta;
  const int64_t timestamp = jitter_buffer_.NextTimestamp(max_wait_ms, &frame_type, &next_render_time_ms);
  // The timestamp is held in 64 bits so that a negative value can mean "none" beside the full
  // 32-bit range.
  if (timestamp < 0) return nullptr;
  timing_->SetRequiredDelay(jitter_buffer_.EstimatedJitterMs());
  timing_->UpdateCurrentDelay(static_cast<uint32_t>(timestamp));
  const int64_t elapsed = clock_->TimeInMilliseconds() - start;
  // Takes off what the first stage used: a budget of 200 ms with 150 ms spent leaves 50, and with
  // 230 spent leaves 0 instead of wrapping round.
  const uint16_t new_max_wait = static_cast<uint16_t>(std::max<int64_t>(max_wait_ms - elapsed, 0));

  FrameBuffer* frame = render_timing ? FrameForDecodingWithTiming(new_max_wait, next_render_time_ms, dual_receiver)
                                     : FrameForRendering(new_max_wait, next_render_time_ms, dual_receiver);
  if (frame) {
    bool retransmitted = false;
    const int64_t last_packet_time = jitter_buffer_.LastPacketTime(frame, &retransmitted);
    // A resent packet's arrival time includes the resend round trip, which would distort the delay
    // estimate, so such frames are left out.
    if (last_packet_time >= 0 && !retransmitted) timing_->IncomingTimestamp(frame->TimeStamp(), last_packet_time);
    if (dual_receiver) dual_receiver->UpdateState(*frame);
  }
  return frame;
}

// Prefers a complete frame for as long as the render deadline allows, and settles for an
// incomplete one only when the deadline has been reached.
FrameBuffer* VideoReceiver::FrameForDecodingWithTiming(uint16_t max_wait_ms, int64_t next_render_time_ms,
                                                       VideoReceiver* dual_receiver) {
  const uint32_t wait_for_next_frame = timing_->MaxWaitingTime(next_render_time_ms, clock_->TimeInMilliseconds());
  FrameBuffer* frame = jitter_buffer_.GetCompleteFrameForDecoding(0);
  if (!frame && max_wait_ms == 0 && wait_for_next_frame > 0) return nullptr;
  // The check above has already returned for a zero budget with time left, so a minimum of zero
  // here means the frame is due now.
  if (!frame && std::min<uint32_t>(wait_for_next_frame, max_wait_ms) == 0) {
    CopyJitterBufferStateFromReceiver(dual_receiver);
    frame = jitter_buffer_.MaybeGetIncompleteFrameForDecoding();
  }
  if (!frame) frame = jitter_buffer_.GetCompleteFrameForDecoding(max_wait_ms);
  if (!frame) {
    // The wait above took time, so the deadline is worked out again. If it still lies ahead, the
    // caller can come back for a complete frame.
    if (timing_->MaxWaitingTime(next_render_time_ms, clock_->TimeInMilliseconds()) > 0) return nullptr;
    CopyJitterBufferStateFromReceiver(dual_receiver);
    frame = jitter_buffer_.MaybeGetIncompleteFrameForDecoding();
  }
  return frame;
}

// Holds the frame back until its render time, then takes what is there. With 10 ms of budget and
// 25 ms to go it returns null at once.
FrameBuffer* VideoReceiver::FrameForRendering(uint16_t max_wait_ms, int64_t next_render_time_ms,
                                              VideoReceiver* dual_receiver) {
  const uint32_t wait_for_render = timing_->MaxWaitingTime(next_render_time_ms, clock_->TimeInMilliseconds());
  if (max_wait_ms < wait_for_render) return nullptr;
  if (wait_for_render > 0) render_wait_event_->Wait(wait_for_render);
  FrameBuffer* frame = jitter_buffer_.GetCompleteFrameForDecoding(0);
  if (!frame) {
    CopyJitterBufferStateFromReceiver(dual_receiver);
    frame = jitter_buffer_.MaybeGetIncompleteFrameForDecoding();
  }
  return frame;
}

// The snapshot is taken only if the dual receiver is idle, so one it is still working on is not
// overwritten, and only if the next frame does not follow on without a gap. It must precede taking
// the incomplete frame, which changes this buffer.
void VideoReceiver::CopyJitterBufferStateFromReceiver(VideoReceiver* dual_receiver) {
  if (dual_receiver && dual_receiver->State() == kPassive && dual_receiver->NackMode() == kNackInfinite &&
      !jitter_buffer_.CompleteSequenceWithNextFrame()) {
    dual_receiver->jitter_buffer_.CopyFrom(jitter_buffer_);
  }
}

int32_t VideoReceiver::ReceiveStatistics(uint32_t* bit_rate_kbps, uint32_t* frame_rate) {
  jitter_buffer_.IncomingRateStatistics(frame_rate, bit_rate_kbps);
  *bit_rate_kbps /= 1000;
  return 0;
}

void VideoReceiver::SetNackMode(VideoNackMode mode) {
  std::lock_guard<std::mutex> lock(lock_);
  jitter_buffer_.SetNackMode(mode, 20, -1);
  if (!master_) state_ = kPassive;
}

// On entry *size is the capacity of nack_list, on return the number of entries. With room for 10
// and 14 missing packets, nothing is copied, *size becomes 14 and the caller retries with a larger
// array.
NackStatus VideoReceiver::NackList(uint16_t* nack_list, uint16_t* size) {
  bool extended = false;
  uint16_t length = 0;
  const uint16_t* internal = jitter_buffer_.CreateNackList(&length, &extended);
  // A null list with this special length is not a count: it says that a key frame is needed
  // instead of resends.
  if (!internal && length == JitterBuffer::kNackKeyFrameRequest) {
    *size = 0;
    return kNackKeyFrameRequest;
  }
  if (length > *size) {
    *size = length;
    return kNackNeedMoreMemory;
  }
  if (internal && length > 0) std::memcpy(nack_list, internal, length * sizeof(uint16_t));
  *size = length;
  return kNackOk;
}

// The dual decoder has caught up when its frame carries the timestamp this receiver decoded last.
// It then waits in kWaitForPrimaryDecode until UpdateState(frame) sees the main receiver take an
// intact frame.
bool VideoReceiver::DualDecoderCaughtUp(const FrameBuffer* dual_frame, VideoReceiver& dual_receiver) const {
  if (!dual_frame) return false;
  if (jitter_buffer_.LastDecodedTimestamp() == dual_frame->TimeStamp()) {
    dual_receiver.UpdateState(kWaitForPrimaryDecode);
    return true;
  }
  return false;
}

ReceiverState VideoReceiver::State() const {
  std::lock_guard<std::mutex> lock(lock_);
  return state_;
}

void VideoReceiver::UpdateState(ReceiverState state) {
  std::lock_guard<std::mutex> lock(lock_);
  state_ = state;
}

void VideoReceiver::UpdateState(const FrameBuffer& frame) {
  // Without NACK the dual receiver has no resent packets to decode, so its state stays as it is.
  if (jitter_buffer_.GetNackMode() == kNoNack) return;
  std::lock_guard<std::mutex> lock(lock_);
  const bool complete = frame.Complete();
  if (complete && frame.FrameTypeOfImage() == kKeyFrame) {
    state_ = kPassive;
  }
  // Runs after the key frame test on purpose: a complete key frame with a missing frame before it
  // ends up in kReceiving, not kPassive.
  if (state_ == kWaitForPrimaryDecode && complete && !frame.MissingFrame()) {
    state_ = kPassive;
  } else if (frame.MissingFrame() || !complete) {
    state_ = kReceiving;
  }
}

}  // namespace engine
