// One receiver of the video coding module: puts received packets into its jitter buffer,
// decides when timing is so far off that the buffer must be flushed, and hands out the
// next frame to decode when it is due. The module keeps a main receiver and a dual one
// that can take a snapshot and decode retransmissions the main one gave up on.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/system/event_wrapper.h"
#include "engine/video/jitter_buffer.h"
#include "engine/video/timing.h"

namespace engine {

enum ReceiverState { kReceiving = 0, kPassive = 1, kWaitForPrimaryDecode = 2 };
enum NackStatus { kNackOk = 0, kNackNeedMoreMemory = 1, kNackKeyFrameRequest = 2 };

// Results of packet insertion that the module acts on.
constexpr int32_t kVideoReceiverOk = 0;
constexpr int32_t kVideoReceiverFlushIndicator = 4;
constexpr int32_t kVideoReceiverJitterBufferError = -9;

class VideoReceiver {
 public:
  VideoReceiver(Timing* timing, RtpClock* clock, int32_t vcm_id, int32_t receiver_id, bool master);
  ~VideoReceiver();

  void Reset();
  int32_t Initialize();
  void UpdateRtt(uint32_t rtt_ms) { jitter_buffer_.UpdateRtt(rtt_ms); }
  // 0, 4 when the buffer was flushed (ask for a key frame), or a negative error.
  int32_t InsertPacket(const VideoPacket& packet, uint16_t frame_width, uint16_t frame_height);
  // The next frame to decode, or null when none is due within max_wait_ms.
  FrameBuffer* FrameForDecoding(uint16_t max_wait_ms, int64_t& next_render_time_ms, bool render_timing = true,
                                VideoReceiver* dual_receiver = nullptr);
  void ReleaseFrame(FrameBuffer* frame) { jitter_buffer_.ReleaseFrame(frame); }
  int32_t ReceiveStatistics(uint32_t* bit_rate_kbps, uint32_t* frame_rate);
  void SetNackMode(VideoNackMode mode);
  VideoNackMode NackMode() const { return jitter_buffer_.GetNackMode(); }
  NackStatus NackList(uint16_t* nack_list, uint16_t* size);
  bool DualDecoderCaughtUp(const FrameBuffer* dual_frame, VideoReceiver& dual_receiver) const;
  ReceiverState State() const;
  void UpdateState(ReceiverState state);
  // Called on the dual receiver with each frame the main receiver takes.
  void UpdateState(const FrameBuffer& frame);

  JitterBuffer& jitter_buffer() { return jitter_buffer_; }
  int32_t receiver_id() const { return receiver_id_; }

 private:
  FrameBuffer* FrameForDecodingWithTiming(uint16_t max_wait_ms, int64_t next_render_time_ms,
                                          VideoReceiver* dual_receiver);
  FrameBuffer* FrameForRendering(uint16_t max_wait_ms, int64_t next_render_time_ms, VideoReceiver* dual_receiver);
  void CopyJitterBufferStateFromReceiver(VideoReceiver* dual_receiver);

  mutable std::mutex lock_;
  int32_t vcm_id_;
  RtpClock* clock_;
  int32_t receiver_id_;
  bool master_;
  JitterBuffer jitter_buffer_;
  Timing* timing_;
  std::unique_ptr<EventWrapper> render_wait_event_;
  ReceiverState state_ = kPassive;
};

}  // namespace engine
