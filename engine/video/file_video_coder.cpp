/*
 * Holds copies of raw frames until they are due, and converts single frames to and from stored
 * form through a video coding module. In the queue, frame objects move between a waiting list and
 * a spare list, so AddFrame can refill one that DueFrame retired. The coder turns the module's
 * callbacks into plain calls: Encode and Decode set a target pointer and call the module, and
 * SendData or FrameToRender fills the target while that call runs. Outside such a call the
 * pointers are null and the callbacks write nothing.
 */
#include "engine/video/file_video_coder.h"

#include <algorithm>
#include <cstring>

#include "engine/system/trace.h"
#include "engine/video/video_codec_defaults.h"

namespace engine {

int32_t VideoFramesQueue::AddFrame(const I420VideoFrame& frame) {
  // A spare frame is refilled before anything is allocated, so the limit check below is reached
  // only when there are no spares.
  if (!empty_.empty()) {
    auto reused = std::move(empty_.front());
    empty_.pop_front();
    reused->CopyFrame(frame);
    incoming_.push_back(std::move(reused));
    return 0;
  }
  const size_t count = incoming_.size() + empty_.size();
  if (count > static_cast<size_t>(kMaxNumberOfFrames)) {
    Trace::Add(kTraceWarning, kTraceVideoRenderer, -1, "%s: too many frames, limit: %d",
               "engine::VideoFramesQueue::AddFrame", kMaxNumberOfFrames);
    return -1;
  }
  Trace::Add(kTraceMemory, kTraceVideoRenderer, -1, "%s: allocating buffer %d", "engine::VideoFramesQueue::AddFrame",
             static_cast<int>(count));
  auto made = std::make_unique<I420VideoFrame>();
  if (made->CopyFrame(frame) != 0) {
    Trace::Add(kTraceError, kTraceVideoRenderer, -1, "%s: could not create new frame for",
               "engine::VideoFramesQueue::AddFrame");
    return -1;
  }
  incoming_.push_back(std::move(made));
  return 0;
}

// The walk stops at the first frame that is not yet due, so frames must be added in render order.
// With a delay of 10, a clock at 1000 and render times 990, 1005 and 1020, the first is recycled,
// the second returned and the third left waiting. The returned frame stays in incoming_ and
// belongs to the queue; later calls return it again until its successor is due.
I420VideoFrame* VideoFramesQueue::DueFrame() {
  const int64_t now = clock_->TimeInMilliseconds();
  I420VideoFrame* due = nullptr;
  auto it = incoming_.begin();
  while (it != incoming_.end()) {
    if ((*it)->render_time_ms() > now + render_delay_ms_) break;
    auto next = std::next(it);
    const bool later_due = next != incoming_.end() && (*next)->render_time_ms() <= now + render_delay_ms_;
    if (later_due) {
      (*it)->set_timestamp(0);
      (*it)->SetWidth(0);
      (*it)->SetHeight(0);
      (*it)->set_render_time_ms(0);
      (*it)->ResetSize();
      empty_.push_back(std::move(*it));
      it = incoming_.erase(it);
      continue;
    }
    due = it->get();
    break;
  }
  return due;
}

FileVideoCoder::FileVideoCoder(int32_t instance_id, RtpClock* clock)
    : vcm_(std::make_unique<VideoCodingModule>(instance_id, clock)) {
  Setup();
}

FileVideoCoder::~FileVideoCoder() = default;

// Shared by the constructor and Reset, so both callbacks are registered again after each
// initialization.
void FileVideoCoder::Setup() {
  vcm_->InitializeSender();
  vcm_->InitializeReceiver();
  vcm_->RegisterTransportCallback(this);
  vcm_->RegisterReceiveCallback(this);
}

int32_t FileVideoCoder::Reset() {
  vcm_->ResetDecoder();
  Setup();
  return 0;
}

int32_t FileVideoCoder::SetEncoder(const VideoCodec& codec, uint32_t number_of_cores, uint32_t max_payload_size) {
  return vcm_->RegisterSendCodec(&codec, number_of_cores, max_payload_size) == VCM_OK ? 0 : -1;
}

uint8_t FileVideoCoder::PayloadTypeForName(const char* name) {
  if (!name) return 255;
  for (uint8_t i = 0; i < VideoCodingNumberOfCodecs(); ++i) {
    VideoCodec codec;
    if (VideoCodingCodec(i, &codec) != 0) continue;
    if (std::strncmp(codec.plName, name, kPayloadNameSize) == 0) return codec.plType;
  }
  return 255;
}

int32_t FileVideoCoder::SetDecoder(VideoCodec& codec, int32_t number_of_cores) {
  if (codec.plType == 0) {
    // The name comes from the caller, so it is terminated before being used as a C string.
    codec.plName[kPayloadNameSize - 1] = '\0';
    const uint8_t payload_type = PayloadTypeForName(codec.plName);
    if (payload_type == 255) return -1;
    codec.plType = payload_type;
  }
  return vcm_->RegisterReceiveCodec(&codec, number_of_cores, false) == VCM_OK ? 0 : -1;
}

int32_t FileVideoCoder::Encode(const I420VideoFrame& frame, EncodedVideoData& out) {
  // The target is set only for the length of the module call. Clearing the size first is what lets
  // a caller recognize a dropped frame, since SendData is then not called and the size stays 0.
  encoded_ = &out;
  out.payloadSize = 0;
  const int32_t ret = vcm_->AddVideoFrame(frame);
  encoded_ = nullptr;
  return ret < 0 ? -1 : 0;
}

int32_t FileVideoCoder::Decode(I420VideoFrame& out, const EncodedVideoData& in) {
  out.ResetSize();
  if (in.payloadSize == 0) return -1;
  decoded_ = &out;
  const int32_t ret = vcm_->DecodeFromStorage(in);
  decoded_ = nullptr;
  return ret < 0 ? -1 : 0;
}

int32_t FileVideoCoder::SendData(FrameType frame_type, uint8_t payload_type, uint32_t timestamp, int64_t,
                                 const uint8_t* payload, uint32_t payload_size,
                                 const RTPFragmentationHeader& fragmentation, const CodecSpecificInfo*) {
  if (!encoded_) return 0;
  // The buffer grows but never shrinks here, so payloadSize, not the buffer size, tells how many
  // bytes are valid.
  if (encoded_->bufferSize() < payload_size) {
    std::vector<uint8_t> grown(payload_size);
    const uint32_t kept = std::min(encoded_->payloadSize, encoded_->bufferSize());
    if (kept > 0) std::memcpy(grown.data(), encoded_->payloadData.data(), kept);
    encoded_->payloadData.swap(grown);
  }
  encoded_->frameType = frame_type;
  encoded_->payloadType = payload_type;
  encoded_->timeStamp = timestamp;
  encoded_->fragmentationHeader = fragmentation;
  if (payload_size > 0) std::memcpy(encoded_->payloadData.data(), payload, payload_size);
  encoded_->payloadSize = payload_size;
  return 0;
}

int32_t FileVideoCoder::FrameToRender(I420VideoFrame& frame) {
  if (!decoded_) return -1;
  return decoded_->CopyFrame(frame);
}

}  // namespace engine
