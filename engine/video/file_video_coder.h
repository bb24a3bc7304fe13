// The two helpers of AVI recording and playback: a queue that holds frames handed to the
// recorder until their render time comes (reusing spent frames, at most 300 allocated), and
// a coder that owns one video coding module to turn raw frames into stored encoded frames
// and stored frames back into pictures.
#pragma once

#include <cstdint>
#include <list>
#include <memory>

#include "engine/rtp/rtp_utility.h"
#include "engine/video/video_coding_module.h"

namespace engine {

class VideoFramesQueue {
 public:
  static constexpr int kMaxNumberOfFrames = 300;

  explicit VideoFramesQueue(RtpClock* clock) : clock_(clock) {}
  // Queues a copy of the frame: 0, or -1 when the frame limit is reached.
  int32_t AddFrame(const I420VideoFrame& frame);
  // The frame to record now (the newest one that is due), or null; older due frames are
  // recycled.
  I420VideoFrame* DueFrame();
  void SetRenderDelay(uint32_t ms) { render_delay_ms_ = ms; }
  size_t queued() const { return incoming_.size(); }
  size_t spare() const { return empty_.size(); }

 private:
  RtpClock* clock_;
  std::list<std::unique_ptr<I420VideoFrame>> incoming_;
  std::list<std::unique_ptr<I420VideoFrame>> empty_;
  uint32_t render_delay_ms_ = 10;
};

class FileVideoCoder : private PacketizationCallback, private ReceiveCallback {
 public:
  FileVideoCoder(int32_t instance_id, RtpClock* clock);
  ~FileVideoCoder() override;

  int32_t Reset();
  int32_t SetEncoder(const VideoCodec& codec, uint32_t number_of_cores, uint32_t max_payload_size);
  // A payload type of 0 is looked up by the codec's name first.
  int32_t SetDecoder(VideoCodec& codec, int32_t number_of_cores);
  // 255 when no built-in codec has the name.
  static uint8_t PayloadTypeForName(const char* name);
  // The encoded frame, or a payload size of 0 when the frame was dropped.
  int32_t Encode(const I420VideoFrame& frame, EncodedVideoData& out);
  int32_t Decode(I420VideoFrame& out, const EncodedVideoData& in);

 private:
  void Setup();
  int32_t SendData(FrameType frame_type, uint8_t payload_type, uint32_t timestamp, int64_t capture_time_ms,
                   const uint8_t* payload, uint32_t payload_size, const RTPFragmentationHeader& fragmentation,
                   const CodecSpecificInfo* codec_info) override;
  int32_t FrameToRender(I420VideoFrame& frame) override;

  std::unique_ptr<VideoCodingModule> vcm_;
  I420VideoFrame* decoded_ = nullptr;
  EncodedVideoData* encoded_ = nullptr;
};

}  // namespace engine
