#include "engine/video/video_coding_module.h"

#include <algorithm>
#include <cstring>

#include "engine/system/trace.h"
#include "engine/video/i420_codec.h"
#include "engine/video/vp8_codec.h"

namespace engine {

VideoCodingModule::VideoCodingModule(int32_t id, RtpClock* clock)
    : id_(id),
      clock_(clock),
      timing_(clock, 1),
      receiver_(&timing_, clock, id, 1, true),
      media_opt_(id, clock),
      receive_stats_timer_(1000, clock),
      retransmission_timer_(10, clock),
      key_request_timer_(500, clock) {}

VideoCodingModule::~VideoCodingModule() {
  ReleaseDecoder();
  if (encoder_) encoder_->Release();
}

int32_t VideoCodingModule::TimeUntilNextProcess() {
  uint32_t until = receive_stats_timer_.TimeUntilProcess();
  if (receiver_.NackMode() != kNoNack) until = std::min(until, retransmission_timer_.TimeUntilProcess());
  until = std::min(until, key_request_timer_.TimeUntilProcess());
  return static_cast<int32_t>(until);
}

int32_t VideoCodingModule::Process() {
  int32_t result = VCM_OK;
  if (receive_stats_timer_.TimeUntilProcess() == 0) {
    receive_stats_timer_.Processed();
    if (receive_stats_callback_) {
      uint32_t bit_rate = 0, frame_rate = 0;
      receiver_.ReceiveStatistics(&bit_rate, &frame_rate);
      receive_stats_callback_->ReceiveStatistics(bit_rate, frame_rate);
    }
  }
  if (retransmission_timer_.TimeUntilProcess() == 0) {
    retransmission_timer_.Processed();
    if (packet_request_callback_) {
      uint16_t list[VideoJitterBuffer::kNackHistoryLength];
      uint16_t length = VideoJitterBuffer::kNackHistoryLength;
      const int32_t ret = NackList(list, &length);
      if (ret != VCM_OK && result == VCM_OK) result = ret;
      if (length > 0) packet_request_callback_->ResendPackets(list, length);
    }
  }
  if (key_request_timer_.TimeUntilProcess() == 0) {
    key_request_timer_.Processed();
    if (schedule_key_request_ && frame_type_callback_) {
      const int32_t ret = RequestKeyFrame();
      if (ret != VCM_OK && result == VCM_OK) result = ret;
    }
  }
  return result;
}

// ---- send side ----

int32_t VideoCodingModule::InitializeSender() {
  std::lock_guard<std::mutex> lock(send_lock_);
  if (encoder_) encoder_->Release();
  encoder_.reset();
  send_codec_ = VideoCodec{};
  transport_ = nullptr;
  media_opt_.SetEncodingData(kVideoCodecUnknown, 0, 0, 0, 0, 0, 0);
  media_opt_.Reset();
  return VCM_OK;
}

int32_t VideoCodingModule::RegisterSendCodec(const VideoCodec* settings, uint32_t number_of_cores,
                                             uint32_t max_payload_size) {
  std::lock_guard<std::mutex> lock(send_lock_);
  if (!settings) return VCM_PARAMETER_ERROR;
  if (number_of_cores > 32 || settings->plType == 0 || settings->startBitrate > 1000000 ||
      settings->codecType == kVideoCodecUnknown) {
    return VCM_GENERAL_ERROR;
  }
  VideoCodec codec = *settings;
  if (codec.maxBitrate == 0) {
    codec.maxBitrate = static_cast<uint32_t>(codec.height) * codec.maxFramerate * codec.width / 1000;
    codec.maxBitrate = std::max(codec.maxBitrate, codec.startBitrate);
  }
  const int payload_size = max_payload_size > 0 ? static_cast<int>(max_payload_size) : 1440;
  if (encoder_) encoder_->Release();
  encoder_.reset();
  std::unique_ptr<VideoEncoder> encoder;
  if (codec.codecType == kVideoCodecVP8) encoder.reset(VP8Encoder::Create());
  else if (codec.codecType == kVideoCodecI420) encoder.reset(new I420Encoder());
  if (!encoder) {
    Trace::Add(kTraceError, kTraceVideoCoding, id_, "Failed to create encoder: %s.", codec.plName);
    return VCM_CODEC_ERROR;
  }
  if (encoder->InitEncode(&codec, static_cast<int32_t>(number_of_cores), static_cast<uint32_t>(payload_size)) < 0 ||
      encoder->RegisterEncodeCompleteCallback(this) < 0) {
    Trace::Add(kTraceError, kTraceVideoCoding, id_, "Failed to initialize encoder");
    return VCM_CODEC_ERROR;
  }
  encoder_ = std::move(encoder);
  send_codec_ = codec;
  const int layers = codec.codecType == kVideoCodecVP8 ? codec.VP8.numberOfTemporalLayers : 1;
  next_frame_types_.assign(std::max<size_t>(codec.numberOfSimulcastStreams, 1), kVideoFrameDelta);
  media_opt_.SetEncodingData(codec.codecType, static_cast<int32_t>(codec.maxBitrate), codec.maxFramerate,
                             codec.startBitrate, codec.width, codec.height, layers);
  media_opt_.SetMtu(payload_size);
  return VCM_OK;
}

int32_t VideoCodingModule::SendCodec(VideoCodec* settings) const {
  std::lock_guard<std::mutex> lock(send_lock_);
  if (!settings) return VCM_PARAMETER_ERROR;
  if (!encoder_) return VCM_GENERAL_ERROR;
  *settings = send_codec_;
  return VCM_OK;
}

int32_t VideoCodingModule::RegisterTransportCallback(VCMPacketizationCallback* transport) {
  std::lock_guard<std::mutex> lock(send_lock_);
  transport_ = transport;
  return VCM_OK;
}

int32_t VideoCodingModule::RegisterProtectionCallback(ProtectionCallback* callback) {
  std::lock_guard<std::mutex> lock(send_lock_);
  return media_opt_.RegisterProtectionCallback(callback);
}

int32_t VideoCodingModule::SetChannelParameters(uint32_t target_bitrate_kbps, uint8_t loss_rate, uint32_t rtt_ms) {
  std::lock_guard<std::mutex> lock(send_lock_);
  const uint32_t target = media_opt_.SetTargetRates(target_bitrate_kbps, loss_rate, rtt_ms);
  if (!encoder_) return VCM_UNINITIALIZED;
  int32_t ret = encoder_->SetChannelParameters(loss_rate, static_cast<int>(rtt_ms));
  if (ret < 0) return ret;
  ret = encoder_->SetRates(target, media_opt_.InputFrameRate());
  return ret < 0 ? ret : VCM_OK;
}

int32_t VideoCodingModule::SetVideoProtection(VCMVideoProtection protection, bool enable) {
  switch (protection) {
    case kProtectionNack:
      SetVideoProtection(kProtectionNackSender, enable);
      return SetVideoProtection(kProtectionNackReceiver, enable);
    case kProtectionNackSender: {
      std::lock_guard<std::mutex> lock(send_lock_);
      media_opt_.EnableProtectionMethod(enable, kNackProtection);
      return VCM_OK;
    }
    case kProtectionNackReceiver: {
      std::lock_guard<std::recursive_mutex> lock(receive_lock_);
      receiver_.SetNackMode(enable ? kNackInfinite : kNoNack);
      return VCM_OK;
    }
    case kProtectionFEC: {
      std::lock_guard<std::mutex> lock(send_lock_);
      media_opt_.EnableProtectionMethod(enable, kFecProtection);
      return VCM_OK;
    }
    case kProtectionNackFEC: {
      {
        std::lock_guard<std::recursive_mutex> lock(receive_lock_);
        receiver_.SetNackMode(enable ? kNackHybrid : kNoNack);
      }
      std::lock_guard<std::mutex> lock(send_lock_);
      media_opt_.EnableProtectionMethod(enable, kNackFecProtection);
      return VCM_OK;
    }
    case kProtectionKeyOnLoss:
    case kProtectionKeyOnKeyLoss: {
      std::lock_guard<std::recursive_mutex> lock(receive_lock_);
      const int mode = protection == kProtectionKeyOnLoss ? 2 : 1;
      if (enable) {
        key_request_mode_ = mode;
      } else if (key_request_mode_ == mode) {
        key_request_mode_ = 0;
      } else {
        return VCM_PARAMETER_ERROR;
      }
      return VCM_OK;
    }
    case kProtectionDualDecoder:
      return VCM_NOT_IMPLEMENTED;
    case kProtectionPeriodicKeyFrames: {
      std::lock_guard<std::mutex> lock(send_lock_);
      if (encoder_ && encoder_->SetPeriodicKeyFrames(enable) != 0) return VCM_GENERAL_ERROR;
      return VCM_OK;
    }
  }
  return VCM_OK;
}

int32_t VideoCodingModule::AddVideoFrame(const I420VideoFrame& frame, const CodecSpecificInfo* codec_info) {
  std::lock_guard<std::mutex> lock(send_lock_);
  if (!encoder_) return VCM_UNINITIALIZED;
  if (next_frame_types_[0] == kFrameEmpty) return VCM_OK;
  media_opt_.UpdateIncomingFrameRate();
  if (media_opt_.DropFrame()) {
    Trace::Add(kTraceStream, kTraceVideoCoding, id_, "Drop frame due to bitrate");
    return VCM_OK;
  }
  std::vector<VideoFrameType> types;
  for (FrameType t : next_frame_types_) types.push_back(ToVideoFrameType(t));
  const int32_t ret = encoder_->Encode(frame, codec_info, types.data(), static_cast<int>(types.size()));
  if (ret < 0) {
    Trace::Add(kTraceError, kTraceVideoCoding, id_, "Encode error: %d", ret);
    return ret;
  }
  std::fill(next_frame_types_.begin(), next_frame_types_.end(), kVideoFrameDelta);
  return VCM_OK;
}

int32_t VideoCodingModule::Encoded(EncodedImage& image, const CodecSpecificInfo* info,
                                   const RTPFragmentationHeader* frag) {
  // Runs inside Encode, under the send lock.
  if (!transport_) return VCM_UNINITIALIZED;
  const FrameType type = ToFrameType(image._frameType);
  RTPFragmentationHeader empty;
  int32_t ret = VCM_OK;
  if (image._length > 0) {
    ret = transport_->SendData(type, send_codec_.plType, image._timeStamp, image.capture_time_ms_, image._buffer,
                               image._length, frag ? *frag : empty,
                               info && info->codecType == kVideoCodecVP8 ? info : nullptr);
  }
  media_opt_.UpdateWithEncodedData(static_cast<int>(image._length), type);
  return ret < 0 ? ret : VCM_OK;
}

int32_t VideoCodingModule::IntraFrameRequest(int stream_index) {
  std::lock_guard<std::mutex> lock(send_lock_);
  if (stream_index < 0 || static_cast<size_t>(stream_index) >= next_frame_types_.size()) return VCM_GENERAL_ERROR;
  next_frame_types_[static_cast<size_t>(stream_index)] = kVideoFrameKey;
  return VCM_OK;
}

int32_t VideoCodingModule::EnableFrameDropper(bool enable) {
  std::lock_guard<std::mutex> lock(send_lock_);
  media_opt_.EnableFrameDropper(enable);
  return VCM_OK;
}

int32_t VideoCodingModule::SetSenderNackMode(VCMSenderNackMode mode) {
  if (mode == kSenderNackSelective) return VCM_NOT_IMPLEMENTED;
  std::lock_guard<std::mutex> lock(send_lock_);
  media_opt_.EnableProtectionMethod(mode == kSenderNackAll, kNackProtection);
  return VCM_OK;
}

int32_t VideoCodingModule::SetSenderFEC(bool enable) {
  std::lock_guard<std::mutex> lock(send_lock_);
  media_opt_.EnableProtectionMethod(enable, kFecProtection);
  return VCM_OK;
}

int32_t VideoCodingModule::SentFrameCount(uint32_t* key_frames, uint32_t* delta_frames) {
  std::lock_guard<std::mutex> lock(send_lock_);
  media_opt_.SentFrameCount(key_frames, delta_frames);
  return VCM_OK;
}

// ---- receive side ----

int32_t VideoCodingModule::InitializeReceiver() {
  std::lock_guard<std::recursive_mutex> lock(receive_lock_);
  const int32_t ret = receiver_.Initialize();
  if (ret < 0) return ret;
  ReleaseDecoder();
  receive_codecs_.clear();
  timing_.Reset(-1);
  render_callback_ = nullptr;
  frame_type_callback_ = nullptr;
  packet_request_callback_ = nullptr;
  receive_stats_callback_ = nullptr;
  receiver_initialized_ = true;
  key_request_mode_ = 0;
  schedule_key_request_ = false;
  return VCM_OK;
}

int32_t VideoCodingModule::RegisterReceiveCodec(const VideoCodec* settings, int32_t number_of_cores,
                                                bool require_key_frame) {
  std::lock_guard<std::recursive_mutex> lock(receive_lock_);
  if (!settings) return VCM_PARAMETER_ERROR;
  if (number_of_cores < 0 || settings->codecType == kVideoCodecUnknown) return VCM_GENERAL_ERROR;
  Trace::Add(kTraceStateInfo, kTraceVideoCoding, id_,
             "Codec: %s, Payload type %d, Height %d, Width %d, Bitrate %d,Framerate %d.", settings->plName,
             settings->plType, settings->height, settings->width, settings->startBitrate, settings->maxFramerate);
  if (decoder_ && receive_codec_.plType == settings->plType) ReleaseDecoder();
  receive_codecs_[settings->plType] = {*settings, number_of_cores, require_key_frame};
  return VCM_OK;
}

int32_t VideoCodingModule::RegisterReceiveCallback(VCMReceiveCallback* callback) {
  std::lock_guard<std::recursive_mutex> lock(receive_lock_);
  render_callback_ = callback;
  return VCM_OK;
}

int32_t VideoCodingModule::RegisterFrameTypeCallback(VCMFrameTypeCallback* callback) {
  std::lock_guard<std::recursive_mutex> lock(receive_lock_);
  frame_type_callback_ = callback;
  return VCM_OK;
}

int32_t VideoCodingModule::RegisterPacketRequestCallback(VCMPacketRequestCallback* callback) {
  std::lock_guard<std::recursive_mutex> lock(receive_lock_);
  packet_request_callback_ = callback;
  return VCM_OK;
}

int32_t VideoCodingModule::RegisterReceiveStatisticsCallback(VCMReceiveStatisticsCallback* callback) {
  std::lock_guard<std::recursive_mutex> lock(receive_lock_);
  receive_stats_callback_ = callback;
  return VCM_OK;
}

int32_t VideoCodingModule::IncomingPacket(const uint8_t* payload, uint32_t length, const ReceivedVideoRtpHeader& header) {
  const VideoPacket packet(payload, payload ? length : 0, header);
  const int32_t ret = receiver_.InsertPacket(packet, header.video.width, header.video.height);
  if (ret == VCM_FLUSH_INDICATOR) {
    RequestKeyFrame();
    ResetDecoder();
  } else if (ret < 0) {
    return ret;
  }
  return VCM_OK;
}

int32_t VideoCodingModule::Decode(uint16_t max_wait_ms) {
  {
    std::lock_guard<std::recursive_mutex> lock(receive_lock_);
    if (!receiver_initialized_) return VCM_UNINITIALIZED;
    if (receive_codecs_.empty()) return VCM_NO_CODEC_REGISTERED;
  }
  int64_t next_render_time = 0;
  FrameBuffer* frame = receiver_.FrameForDecoding(max_wait_ms, next_render_time, true, nullptr);
  if (!frame) return VCM_FRAME_NOT_READY;
  std::lock_guard<std::recursive_mutex> lock(receive_lock_);
  timing_.UpdateCurrentDelay(frame->RenderTimeMs(), clock_->TimeInMilliseconds());
  const int32_t ret = DecodeFrame(*frame);
  receiver_.ReleaseFrame(frame);
  return ret;
}

int32_t VideoCodingModule::DecodeFromStorage(const EncodedVideoData& frame) {
  std::lock_guard<std::recursive_mutex> lock(receive_lock_);
  const int32_t ret = storage_frame_.ExtractFromStorage(frame);
  if (ret < 0) return ret;
  return DecodeFrame(storage_frame_);
}

VideoDecoder* VideoCodingModule::GetDecoder(uint8_t payload_type) {
  if (payload_type == 0 || (decoder_ && payload_type == receive_codec_.plType)) return decoder_.get();
  ReleaseDecoder();
  auto it = receive_codecs_.find(payload_type);
  if (it == receive_codecs_.end()) {
    Trace::Add(kTraceError, kTraceVideoCoding, id_, "Unknown payload type: %u", payload_type);
    return nullptr;
  }
  std::unique_ptr<VideoDecoder> decoder;
  if (it->second.settings.codecType == kVideoCodecVP8) decoder.reset(VP8Decoder::Create());
  else if (it->second.settings.codecType == kVideoCodecI420) decoder.reset(new I420Decoder());
  if (!decoder || decoder->InitDecode(&it->second.settings, it->second.cores) < 0 ||
      decoder->RegisterDecodeCompleteCallback(this) < 0) {
    if (decoder) decoder->Release();
    return nullptr;
  }
  require_key_frame_ = it->second.require_key_frame;
  key_frame_decoded_ = false;
  receive_codec_ = it->second.settings;
  decoder_ = std::move(decoder);
  return decoder_.get();
}

void VideoCodingModule::ReleaseDecoder() {
  if (decoder_) decoder_->Release();
  decoder_.reset();
  receive_codec_ = VideoCodec{};
  key_frame_decoded_ = false;
}

int32_t VideoCodingModule::DecodeFrame(FrameBuffer& frame) {
  VideoDecoder* decoder = GetDecoder(frame.PayloadType());
  if (!decoder) return VCM_NO_CODEC_REGISTERED;
  const bool key = frame.FrameTypeOfImage() == kKeyFrame || frame.FrameTypeOfImage() == kGoldenFrame;
  int32_t ret;
  if (require_key_frame_ && !key_frame_decoded_ && !key) {
    ret = VCM_CODEC_ERROR;
  } else {
    FrameInformation& info = frame_infos_[next_frame_info_];
    info.decode_start_ms = clock_->TimeInMilliseconds();
    info.render_time_ms = frame.RenderTimeMs();
    timestamp_map_.Add(frame.TimeStamp(), &info);
    next_frame_info_ = (next_frame_info_ + 1) % 10;
    ret = decoder->Decode(frame, frame.MissingFrame(), nullptr, &frame.CodecSpecific(), frame.RenderTimeMs());
    if (ret < 0) {
      Trace::Add(kTraceError, kTraceVideoCoding, id_, "Decoder error: %d\n", ret);
      timestamp_map_.Pop(frame.TimeStamp());
    } else {
      if (ret == WEBRTC_VIDEO_CODEC_NO_OUTPUT || ret == WEBRTC_VIDEO_CODEC_REQUEST_SLI) {
        timestamp_map_.Pop(frame.TimeStamp());
      }
      if (key) key_frame_decoded_ = true;
    }
  }
  if (ret < 0) {
    Trace::Add(kTraceError, kTraceVideoCoding, id_, "Failed to decode frame %u, requesting key frame",
               frame.TimeStamp());
    ret = RequestKeyFrame();
  }
  if (!frame.Complete() || frame.MissingFrame()) {
    if ((key_request_mode_ == 1 && key) || key_request_mode_ == 2) {
      schedule_key_request_ = true;
      return VCM_OK;
    }
  }
  return ret;
}

int32_t VideoCodingModule::Decoded(I420VideoFrame& image) {
  auto* info = static_cast<FrameInformation*>(timestamp_map_.Pop(image.timestamp()));
  if (!info) return -1;
  timing_.StopDecodeTimer(image.timestamp(), info->decode_start_ms, clock_->TimeInMilliseconds());
  if (render_callback_) {
    render_frame_.SwapFrame(image);
    render_frame_.set_render_time_ms(info->render_time_ms);
    const int32_t ret = render_callback_->FrameToRender(render_frame_);
    if (ret < 0) Trace::Add(kTraceDebug, kTraceVideoCoding, -1, "Render callback returned error: %d", ret);
  }
  return 0;
}

int32_t VideoCodingModule::RequestKeyFrame() {
  if (!frame_type_callback_) {
    Trace::Add(kTraceWarning, kTraceVideoCoding, id_, "No frame type request callback registered");
    return VCM_MISSING_CALLBACK;
  }
  const int32_t ret = frame_type_callback_->RequestKeyFrame();
  if (ret < 0) {
    Trace::Add(kTraceError, kTraceVideoCoding, id_, "Failed to request key frame");
    return ret;
  }
  schedule_key_request_ = false;
  return VCM_OK;
}

int32_t VideoCodingModule::ResetDecoder() {
  std::lock_guard<std::recursive_mutex> lock(receive_lock_);
  if (decoder_) {
    receiver_.Initialize();
    timing_.Reset(-1);
    schedule_key_request_ = false;
    decoder_->Reset();
    key_frame_decoded_ = false;
  }
  return VCM_OK;
}

int32_t VideoCodingModule::SetReceiverRobustnessMode(VCMReceiverRobustness mode, VCMDecodeErrors errors) {
  std::lock_guard<std::recursive_mutex> lock(receive_lock_);
  switch (mode) {
    case kRobustnessNone:
      receiver_.SetNackMode(kNoNack);
      key_request_mode_ = errors == kNoDecodeErrors ? 2 : 0;
      return VCM_OK;
    case kRobustnessHardNack:
      if (errors == kAllowDecodeErrors) return VCM_PARAMETER_ERROR;
      receiver_.SetNackMode(kNackInfinite);
      key_request_mode_ = 0;
      return VCM_OK;
    case kRobustnessDualDecoder:
    case kRobustnessSoftNack:
    case kRobustnessReferenceSelection:
      // This module keeps no dual decoder.
      return VCM_NOT_IMPLEMENTED;
  }
  return VCM_OK;
}

VideoCodecType VideoCodingModule::ReceiveCodec() const {
  std::lock_guard<std::recursive_mutex> lock(receive_lock_);
  return decoder_ ? receive_codec_.codecType : kVideoCodecUnknown;
}

int32_t VideoCodingModule::ReceiveCodec(VideoCodec* settings) const {
  std::lock_guard<std::recursive_mutex> lock(receive_lock_);
  if (!settings) return VCM_PARAMETER_ERROR;
  if (!decoder_) return VCM_GENERAL_ERROR;
  *settings = receive_codec_;
  return VCM_OK;
}

int32_t VideoCodingModule::SetReceiveChannelParameters(uint32_t rtt_ms) {
  std::lock_guard<std::recursive_mutex> lock(receive_lock_);
  receiver_.UpdateRtt(rtt_ms);
  return VCM_OK;
}

int32_t VideoCodingModule::ReceivedFrameCount(uint32_t* key_frames, uint32_t* delta_frames) const {
  const_cast<VideoReceiver&>(receiver_).jitter_buffer().FrameStatistics(delta_frames, key_frames);
  return VCM_OK;
}

uint32_t VideoCodingModule::DiscardedPackets() const {
  return const_cast<VideoReceiver&>(receiver_).jitter_buffer().DiscardedPackets();
}

int32_t VideoCodingModule::NackList(uint16_t* list, uint16_t* size) {
  if (receiver_.NackMode() == kNoNack) {
    *size = 0;
    return VCM_OK;
  }
  const VideoNackStatus status = receiver_.NackList(list, size);
  if (status == kNackNeedMoreMemory) {
    Trace::Add(kTraceError, kTraceVideoCoding, id_, "Out of memory");
    return VCM_MEMORY;
  }
  if (status == kNackKeyFrameRequest) {
    std::lock_guard<std::recursive_mutex> lock(receive_lock_);
    Trace::Add(kTraceWarning, kTraceVideoCoding, id_, "Failed to get NACK list, requesting key frame");
    return RequestKeyFrame();
  }
  return VCM_OK;
}

}  // namespace engine
