// VP8 decoding over libvpx: error-propagation counting that asks for a key frame, reference
// reporting in feedback mode, and cloning a running decoder from its last key frame and
// reference buffers.
#include <cstring>
#include <vpx/vp8dx.h>

#include "engine/video/vp8_codec.h"

namespace engine {

namespace {
// Delta frames decoded on top of a loss before a fresh key frame is demanded.
constexpr int kMaxPropagationFrames = 30;
}  // namespace

VP8Decoder* VP8Decoder::Create() { return new VP8Decoder(); }

VP8Decoder::VP8Decoder() = default;

VP8Decoder::~VP8Decoder() {
  Release();
}

// Frees the key frame copy, the libvpx context and the scratch picture. Pointers are cleared as
// they are freed, so the destructor can run it again after an explicit call.
int32_t VP8Decoder::Release() {
  delete[] last_keyframe_._buffer;
  last_keyframe_._buffer = nullptr;
  last_keyframe_._size = 0;
  last_keyframe_._length = 0;
  if (decoder_ != nullptr) {
    if (vpx_codec_destroy(decoder_.get()) != VPX_CODEC_OK) return WEBRTC_VIDEO_CODEC_MEMORY;
    decoder_.reset();
  }
  if (ref_frame_img_ != nullptr) {
    vpx_img_free(ref_frame_img_);
    ref_frame_img_ = nullptr;
  }
  inited_ = false;
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t VP8Decoder::RegisterDecodeCompleteCallback(DecodedImageCallback* callback) {
  decode_complete_callback_ = callback;
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t VP8Decoder::Reset() {
  if (!inited_) return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  // InitDecode releases the current context and later writes codec_, so the settings are taken out
  // first.
  const VideoCodec settings = codec_;
  InitDecode(&settings, 1);
  propagation_cnt_ = -1;
  latest_keyframe_complete_ = false;
  // The new context starts with the plain deblocking setup, so the flag has to drop for Decode to
  // switch MFQE on again.
  mfqe_enabled_ = false;
  return WEBRTC_VIDEO_CODEC_OK;
}

// Starts afresh each time: the old context goes first, and inited_ turns true only after libvpx
// has accepted the new one.
int32_t VP8Decoder::InitDecode(const VideoCodec* inst, int32_t /*number_of_cores*/) {
  if (inst == nullptr) return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  const VideoCodec settings = *inst;  // inst may be our own copy
  const int32_t released = Release();
  if (released < 0) return released;
  decoder_ = std::make_unique<vpx_codec_ctx_t>();
  std::memset(decoder_.get(), 0, sizeof(vpx_codec_ctx_t));
  // For another codec type the VP8 settings are not read, and the mode keeps its earlier value.
  if (settings.codecType == kVideoCodecVP8) feedback_mode_ = settings.VP8.feedbackModeOn;
  vpx_codec_dec_cfg_t cfg;
  cfg.threads = 1;
  // Zero tells libvpx that the size is not known beforehand; it takes it from the stream.
  cfg.w = 0;
  cfg.h = 0;
  vpx_codec_flags_t flags = VPX_CODEC_USE_POSTPROC;
  if (settings.codecType == kVideoCodecVP8 && settings.VP8.errorConcealmentOn)
    flags |= VPX_CODEC_USE_ERROR_CONCEALMENT;
  if (vpx_codec_dec_init(decoder_.get(), vpx_codec_vp8_dx(), &cfg, flags) != VPX_CODEC_OK) {
    // Drops the context that failed to start, so that a later Release does not ask libvpx to
    // destroy it.
    decoder_.reset();
    return WEBRTC_VIDEO_CODEC_MEMORY;
  }
  vp8_postproc_cfg_t ppcfg;
  ppcfg.post_proc_flag = VP8_DEBLOCK | VP8_DEMACROBLOCK;
  ppcfg.deblocking_level = 3;
  ppcfg.noise_level = 0;
  vpx_codec_control(decoder_.get(), VP8_SET_POSTPROC, &ppcfg);
  codec_ = settings;
  propagation_cnt_ = -1;
  latest_keyframe_complete_ = false;
  inited_ = true;
  return WEBRTC_VIDEO_CODEC_OK;
}

// The error itself already tells the caller of trouble. Restarting the count keeps the propagation
// limit from raising a second error right after it. A count of -1 stays, since no loss is pending.
int32_t VP8Decoder::Fail(int32_t result) {
  if (propagation_cnt_ > 0) propagation_cnt_ = 0;
  return result;
}

// Order matters here: loss accounting, then the signal for missing frames, then the frame itself,
// then its key frame copy, and last output and feedback. A failure at one step skips the rest.
int32_t VP8Decoder::Decode(const EncodedImage& input_image, bool missing_frames,
                           const RTPFragmentationHeader* /*fragmentation*/,
                           const CodecSpecificInfo* codec_specific_info, int64_t /*render_time_ms*/) {
  if (!inited_ || decode_complete_callback_ == nullptr) return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  if (input_image._buffer == nullptr && input_image._length > 0) return Fail(WEBRTC_VIDEO_CODEC_ERR_PARAMETER);

  // Switches the post filter to include MFQE at the first frame with a temporal index above zero.
  // The flag keeps this to one control call per context.
  if (!mfqe_enabled_ && codec_specific_info != nullptr && codec_specific_info->VP8.temporalIdx > 0) {
    vp8_postproc_cfg_t ppcfg;
    ppcfg.post_proc_flag = VP8_MFQE | VP8_DEBLOCK | VP8_DEMACROBLOCK;
    ppcfg.deblocking_level = 3;
    ppcfg.noise_level = 0;
    vpx_codec_control(decoder_.get(), VP8_SET_POSTPROC, &ppcfg);
    mfqe_enabled_ = true;
  }

  // Loss counting serves only streams without feedback; with it, damage is reported picture by
  // picture further down.
  if (!feedback_mode_) {
    if (input_image._frameType == kKeyFrame && input_image._completeFrame) {
      // Only a complete key frame ends the count, because it refers to no earlier picture.
      propagation_cnt_ = -1;
    } else if ((!input_image._completeFrame || missing_frames) && propagation_cnt_ == -1) {
      propagation_cnt_ = 0;
    }
    // The damaged frame counts as well: it moves the counter from -1 through 0 to 1, and the 30th
    // frame after it reaches 31.
    if (propagation_cnt_ >= 0) ++propagation_cnt_;
  }

  if (missing_frames) {
    // Null data of length 0 tells libvpx that a frame was lost, so it marks its reference as
    // damaged before decoding the next one.
    if (vpx_codec_decode(decoder_.get(), nullptr, 0, nullptr, VPX_DL_REALTIME) != VPX_CODEC_OK)
      return Fail(WEBRTC_VIDEO_CODEC_ERROR);
    vpx_codec_iter_t iter = nullptr;
    // Takes out whatever picture the loss signal produced and discards it, so it is not returned
    // as the output of the current frame.
    vpx_codec_get_frame(decoder_.get(), &iter);
  }

  // An empty frame goes in as null, which libvpx treats as a lost frame to be concealed.
  const uint8_t* buffer = input_image._length == 0 ? nullptr : input_image._buffer;
  if (vpx_codec_decode(decoder_.get(), buffer, input_image._length, nullptr, VPX_DL_REALTIME) != VPX_CODEC_OK)
    return Fail(WEBRTC_VIDEO_CODEC_ERROR);

  // Runs only after a successful decode, so Copy has a key frame that libvpx accepted.
  if (input_image._frameType == kKeyFrame && input_image._buffer != nullptr && input_image._length > 0) {
    if (last_keyframe_._size < input_image._length) {
      delete[] last_keyframe_._buffer;
      last_keyframe_._buffer = new uint8_t[input_image._length];
      last_keyframe_._size = input_image._length;
    }
    // The assignment below would replace the buffer pointer and size with the caller's, so both
    // are saved and put back before the bytes are copied.
    uint8_t* own_buffer = last_keyframe_._buffer;
    const uint32_t own_size = last_keyframe_._size;
    last_keyframe_ = input_image;
    last_keyframe_._buffer = own_buffer;
    last_keyframe_._size = own_size;
    std::memcpy(last_keyframe_._buffer, input_image._buffer, input_image._length);
    last_keyframe_._length = input_image._length;
  }

  vpx_codec_iter_t iter = nullptr;
  const vpx_image_t* img = vpx_codec_get_frame(decoder_.get(), &iter);
  const int ret = ReturnFrame(img, input_image._timeStamp);
  // Covers a missing picture as well as a nonzero callback result. Only negative values restart
  // the loss count.
  if (ret != 0) {
    if (ret < 0 && propagation_cnt_ > 0) propagation_cnt_ = 0;
    return ret;
  }

  if (feedback_mode_) {
    if (input_image._frameType == kKeyFrame) latest_keyframe_complete_ = input_image._completeFrame;
    // Until a complete key frame arrives, later frames build on damaged ground, so each one
    // returns an error and no reference is reported.
    if (!latest_keyframe_complete_) return WEBRTC_VIDEO_CODEC_ERROR;
    int last_ref_updates = 0;
    if (vpx_codec_control(decoder_.get(), VP8D_GET_LAST_REF_UPDATES, &last_ref_updates) != VPX_CODEC_OK)
      return Fail(WEBRTC_VIDEO_CODEC_ERROR);
    int corrupted = 0;
    if (vpx_codec_control(decoder_.get(), VP8D_GET_FRAME_CORRUPTED, &corrupted) != VPX_CODEC_OK)
      return Fail(WEBRTC_VIDEO_CODEC_ERROR);
    if (codec_specific_info != nullptr && codec_specific_info->VP8.pictureId >= 0) {
      const int16_t picture_id = codec_specific_info->VP8.pictureId;
      // A golden or altref update is reported only when the picture is intact, because the encoder
      // may predict from a picture once it is acknowledged.
      if ((last_ref_updates & (VP8_GOLD_FRAME | VP8_ALTR_FRAME)) != 0 && !corrupted)
        decode_complete_callback_->ReceivedDecodedReferenceFrame(static_cast<uint64_t>(picture_id));
      decode_complete_callback_->ReceivedDecodedFrame(static_cast<uint64_t>(picture_id));
    }
    // The picture has been delivered already; this return value asks the sender to repair the
    // damage.
    if (corrupted) return WEBRTC_VIDEO_CODEC_REQUEST_SLI;
  }

  // With a limit of 30, the count of 31 triggers the error. It restarts at 0, so if no key frame
  // comes the next error follows 31 frames later.
  if (propagation_cnt_ > kMaxPropagationFrames) {
    propagation_cnt_ = 0;
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  return WEBRTC_VIDEO_CODEC_OK;
}

int VP8Decoder::ReturnFrame(const vpx_image_t* img, uint32_t timestamp) {
  if (img == nullptr) return WEBRTC_VIDEO_CODEC_NO_OUTPUT;
  // Chroma planes have half the rows, rounded up: a height of 405 gives 203, where plain division
  // would lose the last row.
  const int half_height = (static_cast<int>(img->d_h) + 1) / 2;
  // Sizes use the stride, not the width, so the padding at the end of each row is included.
  const int size_y = img->stride[VPX_PLANE_Y] * static_cast<int>(img->d_h);
  const int size_u = img->stride[VPX_PLANE_U] * half_height;
  const int size_v = img->stride[VPX_PLANE_V] * half_height;
  if (decoded_image_.CreateFrame(size_y, img->planes[VPX_PLANE_Y], size_u, img->planes[VPX_PLANE_U], size_v,
                                 img->planes[VPX_PLANE_V], static_cast<int>(img->d_w),
                                 static_cast<int>(img->d_h), img->stride[VPX_PLANE_Y],
                                 img->stride[VPX_PLANE_U], img->stride[VPX_PLANE_V]) < 0)
    return WEBRTC_VIDEO_CODEC_MEMORY;
  decoded_image_.set_timestamp(timestamp);
  const int ret = decode_complete_callback_->Decoded(decoded_image_);
  if (ret != 0) return ret;
  // Remembered for Copy, which must allocate its scratch picture in the same format.
  image_format_ = img->fmt;
  return WEBRTC_VIDEO_CODEC_OK;
}

// Returns a decoder that continues from the same state, or null if this one has not yet decoded a
// key frame and produced a picture. The caller owns the result; unique_ptr frees it on the early
// returns.
VideoDecoder* VP8Decoder::Copy() {
  if (!inited_ || decoded_image_.IsZeroSize() || last_keyframe_._buffer == nullptr) return nullptr;
  auto copy = std::unique_ptr<VP8Decoder>(new VP8Decoder());
  if (copy->InitDecode(&codec_, 1) != WEBRTC_VIDEO_CODEC_OK) return nullptr;
  // Decoding the key frame gives the clone its frame size and buffers, without which libvpx has
  // nowhere to put the references set below.
  if (vpx_codec_decode(copy->decoder_.get(), last_keyframe_._buffer, last_keyframe_._length, nullptr,
                       VPX_DL_REALTIME) != VPX_CODEC_OK)
    return nullptr;
  // A scratch picture left from an earlier call is reused only if size and format still match the
  // last output.
  if (ref_frame_img_ != nullptr &&
      (static_cast<int>(ref_frame_img_->d_w) != decoded_image_.width() ||
       static_cast<int>(ref_frame_img_->d_h) != decoded_image_.height() ||
       static_cast<int>(ref_frame_img_->fmt) != image_format_)) {
    vpx_img_free(ref_frame_img_);
    ref_frame_img_ = nullptr;
  }
  if (ref_frame_img_ == nullptr) {
    // Widths that are a multiple of 32 can use 32-byte rows without padding; others get alignment
    // 1 so that rows stay tight.
    const unsigned align = (decoded_image_.width() % 32 == 0) ? 32 : 1;
    ref_frame_img_ = vpx_img_alloc(nullptr, static_cast<vpx_img_fmt_t>(image_format_),
                                   static_cast<unsigned>(decoded_image_.width()),
                                   static_cast<unsigned>(decoded_image_.height()), align);
    if (ref_frame_img_ == nullptr) return nullptr;
  }
  const vpx_ref_frame_type_t types[] = {VP8_LAST_FRAME, VP8_GOLD_FRAME, VP8_ALTR_FRAME};
  for (vpx_ref_frame_type_t type : types) {
    vpx_ref_frame_t ref;
    ref.frame_type = type;
    // Copies the descriptor only. Its planes still point into ref_frame_img_, so each pass
    // overwrites the pixels of the one before, which the clone has already taken.
    ref.img = *ref_frame_img_;
    if (vpx_codec_control(decoder_.get(), VP8_COPY_REFERENCE, &ref) != VPX_CODEC_OK) return nullptr;
    if (vpx_codec_control(copy->decoder_.get(), VP8_SET_REFERENCE, &ref) != VPX_CODEC_OK) return nullptr;
  }
  copy->feedback_mode_ = feedback_mode_;
  copy->image_format_ = image_format_;
  copy->last_keyframe_ = last_keyframe_;
  // Each decoder deletes its own key frame buffer in Release, so the clone must not share this
  // one.
  copy->last_keyframe_._buffer = new uint8_t[last_keyframe_._size];
  std::memcpy(copy->last_keyframe_._buffer, last_keyframe_._buffer, last_keyframe_._length);
  return copy.release();
}

}  // namespace engine
