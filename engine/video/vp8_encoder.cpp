// VP8 encoding: codec settings mapped onto the libvpx configuration, frames handed over
// by plane pointers, and each frame's partitions gathered into one output buffer that grows
// with the frame, never written past its size.
#include <cstring>
#include <vpx/vp8cx.h>

#include "engine/system/tick_time.h"
#include "engine/video/vp8_codec.h"
#include "platform/random.h"

namespace engine {

namespace {
// Equals 405504 pixels. The comparison is strict, so a 704x576 picture still gets one thread.
constexpr unsigned int kThreadingPixelLimit = 704 * 576;
}

VP8Encoder* VP8Encoder::Create() { return new VP8Encoder(); }

VP8Encoder::VP8Encoder() {
  // Seeds the generator from which InitEncode draws its starting picture id.
  platform::Srand(static_cast<unsigned>(TickTime::Now()));
  encoded_image_._frameType = kDeltaFrame;
}

VP8Encoder::~VP8Encoder() { Release(); }

// Also cleans up after an InitEncode that stopped halfway, so each pointer is tested before it is
// freed. InitEncode runs it first, which makes repeated setup possible.
int32_t VP8Encoder::Release() {
  delete[] encoded_image_._buffer;
  encoded_image_._buffer = nullptr;
  encoded_image_._size = 0;
  encoded_image_._length = 0;
  // A context whose start failed or never came has nothing for libvpx to destroy.
  if (encoder_ != nullptr && encoder_->iface == nullptr) encoder_.reset();
  if (encoder_ != nullptr) {
    if (vpx_codec_destroy(encoder_.get()) != VPX_CODEC_OK) return WEBRTC_VIDEO_CODEC_MEMORY;
    encoder_.reset();
  }
  config_.reset();
  if (raw_ != nullptr) {
    vpx_img_free(raw_);
    raw_ = nullptr;
  }
  temporal_layers_.reset();
  inited_ = false;
  return WEBRTC_VIDEO_CODEC_OK;
}

// Changes bit rate and frame rate on the running encoder. The bit rate is clamped to maxBitrate,
// where 0 means no limit.
int32_t VP8Encoder::SetRates(uint32_t new_bit_rate_kbit, uint32_t frame_rate) {
  if (!inited_) return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  if (encoder_->err) return WEBRTC_VIDEO_CODEC_ERROR;
  // Encode divides by the stored frame rate, so zero must not get in.
  if (frame_rate < 1) return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  if (codec_.maxBitrate > 0 && new_bit_rate_kbit > codec_.maxBitrate) new_bit_rate_kbit = codec_.maxBitrate;
  config_->rc_target_bitrate = new_bit_rate_kbit;
  // Runs after the total rate is stored and before the configuration is handed over, so libvpx
  // sees the total and the layer rates together.
  if (temporal_layers_ != nullptr)
    temporal_layers_->ConfigureRates(static_cast<int>(new_bit_rate_kbit), config_.get());
  // The field has 8 bits: without the clamp, 256 would be stored as 0 and break the division in
  // Encode.
  codec_.maxFramerate = static_cast<uint8_t>(frame_rate > 255 ? 255 : frame_rate);
  return vpx_codec_enc_config_set(encoder_.get(), config_.get()) == VPX_CODEC_OK
             ? WEBRTC_VIDEO_CODEC_OK
             : WEBRTC_VIDEO_CODEC_ERROR;
}

int32_t VP8Encoder::SetChannelParameters(uint32_t /*packet_loss*/, int rtt) {
  rps_.SetRoundTripTime(rtt);
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t VP8Encoder::RegisterEncodeCompleteCallback(EncodedImageCallback* callback) {
  encoded_complete_callback_ = callback;
  return WEBRTC_VIDEO_CODEC_OK;
}

uint32_t VP8Encoder::MaxIntraTarget(uint32_t optimal_buffer_size) const {
  // Caps a key frame at this percentage of the per-frame budget so it fits the buffer.
  const float scale_par = 0.5f;
  // Half of a 600 ms buffer is 300 ms of data. At 30 frames per second that is the budget of 9
  // frames, so 600 * 0.5 * 30 / 10 gives 900 percent.
  const uint32_t target =
      static_cast<uint32_t>(optimal_buffer_size * scale_par * codec_.maxFramerate / 10);
  // Low frame rates would leave key frames too small: 5 frames per second gives 150, which is
  // raised to 300.
  return target < 300 ? 300 : target;
}

// Arguments are checked before anything is released, so a rejected call leaves a running encoder
// as it was. After that, a failure leaves inited_ false, and the next Release frees what was
// allocated.
int32_t VP8Encoder::InitEncode(const VideoCodec* inst, int32_t number_of_cores,
                               uint32_t /*max_payload_size*/) {
  if (inst == nullptr || inst->maxFramerate < 1) return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  if (inst->maxBitrate > 0 && inst->startBitrate > inst->maxBitrate) return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  if (inst->width < 1 || inst->height < 1 || number_of_cores < 1) return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  feedback_mode_ = inst->VP8.feedbackModeOn;
  const int32_t released = Release();
  if (released < 0) return released;
  encoder_ = std::make_unique<vpx_codec_ctx_t>();
  // Zeroing makes iface null, which Release reads as "never started" if setup fails before libvpx
  // takes over.
  std::memset(encoder_.get(), 0, sizeof(vpx_codec_ctx_t));
  config_ = std::make_unique<vpx_codec_enc_cfg_t>();
  timestamp_ = 0;
  codec_ = *inst;
  if (inst->VP8.numberOfTemporalLayers > 1)
    temporal_layers_ = std::make_unique<TemporalLayerPattern>(
        inst->VP8.numberOfTemporalLayers, static_cast<uint8_t>(platform::Rand()));
  // A random start within 15 bits, the range PopulateCodecSpecific keeps when it counts on.
  picture_id_ = static_cast<uint16_t>(platform::Rand() & 0x7FFF);

  // Starts with the size of a raw picture; GetEncodedPartitions enlarges the buffer if a frame
  // needs more.
  const int size = CalcBufferSize(kI420, codec_.width, codec_.height);
  encoded_image_._buffer = new uint8_t[static_cast<size_t>(size)];
  encoded_image_._size = static_cast<uint32_t>(size);
  encoded_image_._completeFrame = true;

  const unsigned align = (codec_.width % 32 == 0) ? 32 : 1;
  raw_ = vpx_img_alloc(nullptr, VPX_IMG_FMT_I420, codec_.width, codec_.height, align);
  if (raw_ == nullptr) return WEBRTC_VIDEO_CODEC_MEMORY;

  // Fills the whole structure with defaults, so it has to come before the individual settings
  // below.
  if (vpx_codec_enc_config_default(vpx_codec_vp8_cx(), config_.get(), 0) != VPX_CODEC_OK)
    return WEBRTC_VIDEO_CODEC_ERROR;
  config_->g_w = codec_.width;
  config_->g_h = codec_.height;
  config_->rc_target_bitrate = inst->startBitrate;
  if (temporal_layers_ != nullptr &&
      !temporal_layers_->ConfigureRates(static_cast<int>(inst->startBitrate), config_.get()))
    return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  // A 90 kHz time base, in which a frame at 30 per second lasts 3000 ticks; Encode computes its
  // durations in the same unit.
  config_->g_timebase.num = 1;
  config_->g_timebase.den = 90000;
  switch (inst->VP8.resilience) {
    case kResilienceOff:
      // Temporal layers need resilience even when it is configured off, because frames of upper
      // layers may be left out on the way.
      config_->g_error_resilient = temporal_layers_ != nullptr ? 1 : 0;
      break;
    case kResilientStream:
      config_->g_error_resilient = 1;
      break;
    case kResilientFrames:
      return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
    default:
      break;
  }
  // With no look-ahead, libvpx does not hold frames back, so Encode can collect a frame's output
  // right after handing it in.
  config_->g_lag_in_frames = 0;
  config_->g_threads =
      (static_cast<unsigned>(codec_.width) * codec_.height > kThreadingPixelLimit && number_of_cores > 1) ? 2 : 1;
  // Allows libvpx to skip frames when its rate buffer runs low. Encode then succeeds without
  // calling the callback.
  config_->rc_dropframe_thresh = inst->VP8.frameDroppingOn ? 30 : 0;
  config_->rc_end_usage = VPX_CBR;
  config_->g_pass = VPX_RC_ONE_PASS;
  config_->rc_resize_allowed = inst->VP8.automaticResizeOn ? 1 : 0;
  config_->rc_min_quantizer = 2;
  config_->rc_max_quantizer = 56;
  config_->rc_undershoot_pct = 100;
  config_->rc_overshoot_pct = 15;
  // The three buffer figures are milliseconds of data at the target rate; the optimal level also
  // feeds MaxIntraTarget.
  config_->rc_buf_initial_sz = 500;
  config_->rc_buf_optimal_sz = 600;
  config_->rc_buf_sz = 1000;
  rc_max_intra_target_ = MaxIntraTarget(config_->rc_buf_optimal_sz);
  if (feedback_mode_) {
    // In feedback mode recovery relies on the references rps_ chooses and on forced key frames, so
    // libvpx does not insert its own.
    config_->kf_mode = VPX_KF_DISABLED;
  } else {
    config_->kf_mode = VPX_KF_AUTO;
    // Counted in frames: at 30 per second, at most 100 seconds between key frames.
    config_->kf_max_dist = 3000;
  }
  // Negative values fix the speed in realtime mode. The nearer to zero, the more time goes into
  // each frame, so -3 is the slowest and -6 the fastest choice here.
  switch (inst->VP8.complexity) {
    case kComplexityHigh: cpu_speed_ = -5; break;
    case kComplexityHigher: cpu_speed_ = -4; break;
    case kComplexityMax: cpu_speed_ = -3; break;
    default: cpu_speed_ = -6; break;
  }
  rps_.Reset();

  // The partition flag makes libvpx return each partition as its own packet, which
  // GetEncodedPartitions depends on.
  if (vpx_codec_enc_init(encoder_.get(), vpx_codec_vp8_cx(), config_.get(), VPX_CODEC_USE_OUTPUT_PARTITION) !=
      VPX_CODEC_OK) {
    // A context that failed to start is dropped here, so Release has nothing to destroy.
    encoder_.reset();
    return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  }
  vpx_codec_control(encoder_.get(), VP8E_SET_STATIC_THRESHOLD, 1u);
  vpx_codec_control(encoder_.get(), VP8E_SET_CPUUSED, cpu_speed_);
  vpx_codec_control(encoder_.get(), VP8E_SET_TOKEN_PARTITIONS, static_cast<vp8e_token_partitions>(token_partitions_));
  vpx_codec_control(encoder_.get(), VP8E_SET_NOISE_SENSITIVITY, inst->VP8.denoisingOn ? 1u : 0u);
  vpx_codec_control(encoder_.get(), VP8E_SET_MAX_INTRA_BITRATE_PCT, rc_max_intra_target_);
  inited_ = true;
  return WEBRTC_VIDEO_CODEC_OK;
}

int VP8Encoder::UpdateCodecFrameSize(int width, int height) {
  // codec_ holds the size in 16 bits, so larger values would be cut off and no longer match the
  // input.
  if (width < 1 || height < 1 || width > 0xFFFF || height > 0xFFFF) return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  codec_.width = static_cast<uint16_t>(width);
  codec_.height = static_cast<uint16_t>(height);
  // Full size and strides must be set before vpx_img_set_rect, which refuses a rectangle larger
  // than the image. It also computes new plane pointers, so Encode sets the planes after this
  // call.
  raw_->w = raw_->d_w = static_cast<unsigned>(width);
  raw_->h = raw_->d_h = static_cast<unsigned>(height);
  raw_->stride[VPX_PLANE_Y] = width;
  raw_->stride[VPX_PLANE_U] = raw_->stride[VPX_PLANE_V] = width >> 1;
  vpx_img_set_rect(raw_, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
  config_->g_w = static_cast<unsigned>(width);
  config_->g_h = static_cast<unsigned>(height);
  const int size = CalcBufferSize(kI420, width, height);
  // Grows but does not shrink. The old content can go, as no partitions have been gathered for the
  // new frame yet.
  if (static_cast<uint32_t>(size) > encoded_image_._size) {
    delete[] encoded_image_._buffer;
    encoded_image_._buffer = new uint8_t[static_cast<size_t>(size)];
    encoded_image_._size = static_cast<uint32_t>(size);
  }
  if (vpx_codec_enc_config_set(encoder_.get(), config_.get()) != VPX_CODEC_OK) return WEBRTC_VIDEO_CODEC_ERROR;
  return WEBRTC_VIDEO_CODEC_OK;
}

// Hands one picture to libvpx and delivers the result before returning. Only the first entry of
// frame_types counts, and without one the frame is a delta frame.
int32_t VP8Encoder::Encode(const I420VideoFrame& input_image, const CodecSpecificInfo* codec_specific_info,
                           const VideoFrameType* frame_types, int frame_type_count) {
  if (!inited_) return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  if (input_image.IsZeroSize()) return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  if (encoded_complete_callback_ == nullptr) return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  const VideoFrameType frame_type =
      (frame_types != nullptr && frame_type_count > 0) ? frame_types[0] : kDeltaFrame;

  if (input_image.width() != codec_.width || input_image.height() != codec_.height) {
    const int ret = UpdateCodecFrameSize(input_image.width(), input_image.height());
    if (ret < 0) return ret;
  }
  // The frame's own strides go with its planes, so padded frames are read correctly.
  raw_->planes[VPX_PLANE_Y] = const_cast<uint8_t*>(input_image.Buffer(kYPlane));
  raw_->planes[VPX_PLANE_U] = const_cast<uint8_t*>(input_image.Buffer(kUPlane));
  raw_->planes[VPX_PLANE_V] = const_cast<uint8_t*>(input_image.Buffer(kVPlane));
  raw_->stride[VPX_PLANE_Y] = input_image.Stride(kYPlane);
  raw_->stride[VPX_PLANE_U] = input_image.Stride(kUPlane);
  raw_->stride[VPX_PLANE_V] = input_image.Stride(kVPlane);

  // Called for key frames too, although the flags are then replaced, so that the layer pattern
  // moves on with each frame.
  int flags = temporal_layers_ != nullptr ? temporal_layers_->NextFrameFlags() : 0;
  if (frame_type == kKeyFrame) {
    flags = kVp8ForceKeyFrame;
  } else if (feedback_mode_ && codec_specific_info != nullptr) {
    bool send_refresh = false;
    if (codec_specific_info->codecType == kVideoCodecVP8) {
      if (codec_specific_info->VP8.hasReceivedRPSI)
        rps_.OnReferenceAck(static_cast<int>(codec_specific_info->VP8.pictureIdRPSI));
      if (codec_specific_info->VP8.hasReceivedSLI) send_refresh = rps_.OnSliceLoss(input_image.timestamp());
    }
    // Comes after the acknowledgement and loss reports above, so that the choice of references
    // takes them into account. picture_id_ is the id this frame is going to carry.
    flags = rps_.NextFrameFlags(picture_id_, send_refresh, input_image.timestamp());
  }
  // Integer ticks: 30 frames per second gives 3000, and 7 gives 12857 with the remainder dropped.
  const uint32_t duration = 90000 / codec_.maxFramerate;
  if (vpx_codec_encode(encoder_.get(), raw_, timestamp_, duration, flags, VPX_DL_REALTIME) != VPX_CODEC_OK)
    return WEBRTC_VIDEO_CODEC_ERROR;
  // Advances even if libvpx skipped the frame, since its time has passed all the same.
  timestamp_ += duration;
  return GetEncodedPartitions(input_image);
}

void VP8Encoder::PopulateCodecSpecific(CodecSpecificInfo* info, const vpx_codec_cx_pkt_t& pkt,
                                       uint32_t timestamp) {
  info->codecType = kVideoCodecVP8;
  CodecSpecificInfoVP8& vp8 = info->VP8;
  // Fifteen bits fit a signed 16-bit field without turning negative, and the decoder takes a
  // negative id as absent.
  vp8.pictureId = static_cast<int16_t>(picture_id_);
  vp8.simulcastIdx = 0;
  vp8.keyIdx = -1;
  vp8.nonReference = (pkt.data.frame.flags & VPX_FRAME_IS_DROPPABLE) != 0;
  if (temporal_layers_ != nullptr) {
    temporal_layers_->FillCodecInfo((pkt.data.frame.flags & VPX_FRAME_IS_KEY) != 0, &vp8, timestamp);
  } else {
    vp8.temporalIdx = 0xFF;
    vp8.layerSync = false;
    vp8.tl0PicIdx = -1;
  }
  // Counts on only after the id has been written, and wraps from 32767 to 0.
  picture_id_ = static_cast<uint16_t>((picture_id_ + 1) & 0x7FFF);
}

// Appends the packets of one frame to a single buffer and notes where each begins. The callback
// runs once, after the last partition, and not at all if libvpx produced nothing.
int VP8Encoder::GetEncodedPartitions(const I420VideoFrame& input_image) {
  encoded_image_._length = 0;
  encoded_image_._frameType = kDeltaFrame;
  RTPFragmentationHeader frag_info;
  // One slot for the first partition plus one for each token partition: a setting of 0 gives 2
  // slots, and 3 would give 9.
  const int slots = (1 << token_partitions_) + 1;
  CodecSpecificInfo codec_specific;
  vpx_codec_iter_t iter = nullptr;
  const vpx_codec_cx_pkt_t* pkt;
  while ((pkt = vpx_codec_get_cx_data(encoder_.get(), &iter)) != nullptr) {
    if (pkt->kind == VPX_CODEC_CX_FRAME_PKT) {
      const uint32_t part = static_cast<uint32_t>(pkt->data.frame.sz);
      // Added in 64 bits so that the sum cannot wrap before it is compared with the 32-bit limit.
      const uint64_t needed = static_cast<uint64_t>(encoded_image_._length) + part;
      if (needed > UINT32_MAX) return WEBRTC_VIDEO_CODEC_MEMORY;
      // With 30000 bytes gathered in a buffer of 38016, a partition of 10000 needs 40000, so the
      // buffer grows to exactly that.
      if (needed > encoded_image_._size) {
        // A frame can outgrow the raw picture size (or the size at start-up): grow, keep
        // the partitions gathered so far.
        auto* grown = new uint8_t[needed];
        if (encoded_image_._length > 0) std::memcpy(grown, encoded_image_._buffer, encoded_image_._length);
        delete[] encoded_image_._buffer;
        encoded_image_._buffer = grown;
        encoded_image_._size = static_cast<uint32_t>(needed);
      }
      // Keeps the index within the record's arrays. Bytes of a partition beyond the limit are
      // still appended, only without an entry of their own.
      if (frag_info.fragmentationVectorSize < slots &&
          frag_info.fragmentationVectorSize < RTPFragmentationHeader::kMaxFragments) {
        const int i = frag_info.fragmentationVectorSize++;
        // Must be read before _length is raised below, as the current length is where this
        // partition starts.
        frag_info.fragmentationOffset[i] = encoded_image_._length;
        frag_info.fragmentationLength[i] = part;
        frag_info.fragmentationPlType[i] = 0;
        frag_info.fragmentationTimeDiff[i] = 0;
      }
      std::memcpy(encoded_image_._buffer + encoded_image_._length, pkt->data.frame.buf, part);
      encoded_image_._length += part;
      // libvpx sets the fragment flag on all partitions but the last, so a packet without it
      // completes the frame.
      if ((pkt->data.frame.flags & VPX_FRAME_IS_FRAGMENT) == 0) {
        if (pkt->data.frame.flags & VPX_FRAME_IS_KEY) {
          encoded_image_._frameType = kKeyFrame;
          // Has to precede PopulateCodecSpecific, which moves picture_id_ on to the next frame.
          rps_.OnKeyFrameSent(picture_id_);
        }
        PopulateCodecSpecific(&codec_specific, *pkt, input_image.timestamp());
        break;
      }
    }
  }
  // Zero length means the frame was dropped, in which case picture_id_ has not moved either and
  // the ids sent stay consecutive.
  if (encoded_image_._length > 0) {
    encoded_image_._timeStamp = input_image.timestamp();
    encoded_image_.capture_time_ms_ = input_image.render_time_ms();
    encoded_image_._encodedWidth = raw_->d_w;
    encoded_image_._encodedHeight = raw_->d_h;
    encoded_complete_callback_->Encoded(encoded_image_, &codec_specific, &frag_info);
  }
  return WEBRTC_VIDEO_CODEC_OK;
}

}  // namespace engine
