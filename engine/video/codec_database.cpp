// Video codec database: send codec and encoder, receive codecs and decoders, their wrappers.
#include "engine/video/codec_database.h"

#include <algorithm>
#include <cstring>

#include "engine/system/trace.h"
#include "engine/video/i420_codec.h"
#include "engine/video/video_codec_defaults.h"
#include "engine/video/vp8_codec.h"

namespace engine {

// ---- DecodedFrameCallback ----

void DecodedFrameCallback::SetUserReceiveCallback(ReceiveCallback* callback) {
  // Shares the lock that Decoded holds while it calls FrameToRender, so this waits for a running
  // render call to finish. Once it returns, the previous callback gets no more pictures from here.
  // Null turns rendering off.
  std::lock_guard<std::mutex> l(lock_);
  receive_callback_ = callback;
}

ReceiveCallback* DecodedFrameCallback::UserReceiveCallback() const {
  std::lock_guard<std::mutex> l(lock_);
  return receive_callback_;
}

// Finds the frame's times through the entry that GenericDecoder::Decode mapped under the same
// timestamp; a picture without an entry is dropped with -1. The lock stays held through
// FrameToRender and std::mutex is not recursive, so a render callback must not call this object's
// locking methods.
int32_t DecodedFrameCallback::Decoded(I420VideoFrame& decoded_image) {
  std::lock_guard<std::mutex> l(lock_);
  auto* info = static_cast<FrameInformation*>(timestamp_map_.Pop(decoded_image.timestamp()));
  if (!info) return -1;
  // The timer stops before the render callback is looked at, so decode time is measured even when
  // nobody takes the pictures.
  timing_->StopDecodeTimer(decoded_image.timestamp(), info->decode_start_ms, clock_->TimeInMilliseconds());
  if (receive_callback_) {
    frame_.SwapFrame(decoded_image);
    frame_.set_render_time_ms(info->render_time_ms);
    const int32_t ret = receive_callback_->FrameToRender(frame_);
    // A render error is only logged. The picture itself was decoded, so the decoder is still
    // answered with 0.
    if (ret < 0) Trace::Add(kTraceDebug, kTraceVideoCoding, -1, "Render callback returned error: %d", ret);
  }
  return 0;
}

int32_t DecodedFrameCallback::ReceivedDecodedReferenceFrame(uint64_t) {
  // The render callback of this module has no reference-picture answer.
  return -1;
}

int32_t DecodedFrameCallback::ReceivedDecodedFrame(uint64_t picture_id) {
  std::lock_guard<std::mutex> l(lock_);
  last_received_picture_id_ = picture_id;
  return 0;
}

uint64_t DecodedFrameCallback::LastReceivedPictureID() const {
  std::lock_guard<std::mutex> l(lock_);
  return last_received_picture_id_;
}

// The map keeps the pointer, not the times, so the record must stay valid and unchanged until
// Decoded or Pop takes the entry out.
int32_t DecodedFrameCallback::Map(uint32_t timestamp, FrameInformation* info) {
  std::lock_guard<std::mutex> l(lock_);
  return timestamp_map_.Add(timestamp, info);
}

// Takes back an entry that no picture will claim. GenericDecoder::Decode uses it after an error or
// a result without output.
FrameInformation* DecodedFrameCallback::Pop(uint32_t timestamp) {
  std::lock_guard<std::mutex> l(lock_);
  return static_cast<FrameInformation*>(timestamp_map_.Pop(timestamp));
}

// ---- GenericEncoder ----

GenericEncoder::GenericEncoder(VideoEncoder* encoder, bool internal_source, bool owned)
    : encoder_(encoder), owned_(owned), internal_source_(internal_source) {}

// Does not call Release on the encoder, so CodecDatabase does that before it drops the wrapper.
// SetEncoder passes owned as true for built-in encoders and false for a user's encoder.
GenericEncoder::~GenericEncoder() {
  if (owned_) delete encoder_;
}

// The start values are recorded before the encoder has accepted them. If it refuses, SetEncoder
// throws the whole wrapper away.
int32_t GenericEncoder::InitEncode(const VideoCodec* settings, int32_t cores, uint32_t max_payload_size) {
  bit_rate_ = settings->startBitrate;
  frame_rate_ = settings->maxFramerate;
  codec_type_ = settings->codecType;
  return encoder_->InitEncode(settings, cores, max_payload_size);
}

int32_t GenericEncoder::Release() {
  bit_rate_ = 0;
  frame_rate_ = 0;
  callback_ = nullptr;
  return encoder_->Release();
}

// The stored rates change only after the encoder accepts the new ones, so after a failure BitRate
// and FrameRate still report the earlier values.
int32_t GenericEncoder::SetRates(uint32_t new_bit_rate, uint32_t frame_rate) {
  const int32_t ret = encoder_->SetRates(new_bit_rate, frame_rate);
  if (ret < 0) return ret;
  bit_rate_ = new_bit_rate;
  frame_rate_ = frame_rate;
  return 0;
}

int32_t GenericEncoder::RegisterEncodeCallback(EncodedImageCallback* callback) {
  callback_ = callback;
  return encoder_->RegisterEncodeCompleteCallback(callback);
}

// Translates the frame types one for one, keeping count and order. The translated array lives only
// for the duration of the call.
int32_t GenericEncoder::Encode(const I420VideoFrame& frame, const CodecSpecificInfo* info,
                               const std::vector<FrameType>& types) {
  std::vector<VideoFrameType> video_types(types.size());
  for (size_t i = 0; i < types.size(); ++i) video_types[i] = ToVideoFrameType(types[i]);
  return encoder_->Encode(frame, info, video_types.data(), static_cast<int>(video_types.size()));
}

// Sends a default-constructed frame and null codec information, so the types alone carry the
// request. The wrapped encoder has to accept a frame without a picture.
int32_t GenericEncoder::RequestFrame(const std::vector<FrameType>& types) {
  I420VideoFrame empty;
  return Encode(empty, nullptr, types);
}

// ---- GenericDecoder ----

GenericDecoder::GenericDecoder(VideoDecoder* decoder, int32_t id, bool is_external, bool owned)
    : id_(id), decoder_(decoder), is_external_(is_external), owned_(owned) {}

// Leaves the wrapped decoder alone even when it is owned. CodecDatabase::ReleaseDecoder deletes
// both, so deleting only the wrapper would leak an owned decoder.
GenericDecoder::~GenericDecoder() = default;

// Restarts the key frame gate: with require_key_frame set, Decode refuses delta frames until a key
// or golden frame has been decoded.
int32_t GenericDecoder::InitDecode(const VideoCodec* settings, int32_t cores, bool require_key_frame) {
  require_key_frame_ = require_key_frame;
  key_frame_decoded_ = false;
  codec_type_ = settings->codecType;
  return decoder_->InitDecode(settings, cores);
}

int32_t GenericDecoder::Decode(const EncodedFrame& frame, int64_t now_ms) {
  // A golden frame counts as a key frame here, both for passing the gate and for opening it.
  const bool key = frame.FrameTypeOfImage() == kKeyFrame || frame.FrameTypeOfImage() == kGoldenFrame;
  if (require_key_frame_ && !key_frame_decoded_ && !key) return -6;
  FrameInformation& info = frame_infos_[next_frame_info_index_];
  info.decode_start_ms = now_ms;
  info.render_time_ms = frame.RenderTimeMs();
  // The entry must exist before the decoder runs, because the picture may arrive at Decoded before
  // Decode returns and would be refused without it.
  if (callback_) callback_->Map(frame.TimeStamp(), &info);
  Trace::Add(kTraceDebug, kTraceVideoCoding, id_, "Decoding timestamp %u", frame.TimeStamp());
  // The ten records are used in a ring, with index 9 followed by 0. A record is overwritten by the
  // tenth frame after its own, so a picture delivered later than that would read another frame's
  // times. The callback's timestamp map is also built with 10.
  next_frame_info_index_ = (next_frame_info_index_ + 1) % 10;
  const int32_t ret =
      decoder_->Decode(frame, frame.MissingFrame(), nullptr, &frame.CodecSpecific(), frame.RenderTimeMs());
  if (ret < 0) {
    Trace::Add(kTraceError, kTraceVideoCoding, id_, "Decoder error: %d\n", ret);
    if (callback_) callback_->Pop(frame.TimeStamp());
    return ret;
  }
  // These results are not errors, but the entry is taken back for them too, so it does not stay in
  // the map waiting for a picture.
  if ((ret == WEBRTC_VIDEO_CODEC_NO_OUTPUT || ret == WEBRTC_VIDEO_CODEC_REQUEST_SLI) && callback_)
    callback_->Pop(frame.TimeStamp());
  // Reached only when decoding did not fail, so a key frame that the decoder rejects does not open
  // the gate.
  if (key) key_frame_decoded_ = true;
  return ret;
}

int32_t GenericDecoder::Release() {
  key_frame_decoded_ = false;
  return decoder_->Release();
}

// As in Release, the gate closes again, so a stream that requires a key frame has to wait for a
// new one. The callback stays registered.
int32_t GenericDecoder::Reset() {
  key_frame_decoded_ = false;
  return decoder_->Reset();
}

int32_t GenericDecoder::RegisterDecodeCompleteCallback(DecodedFrameCallback* callback) {
  callback_ = callback;
  return decoder_->RegisterDecodeCompleteCallback(callback);
}

// ---- CodecDatabase ----

namespace vcm {

CodecDatabase::CodecDatabase(int32_t id) : id_(id) {}

CodecDatabase::~CodecDatabase() {
  ResetSender();
  ResetReceiver();
}

int32_t CodecDatabase::Codec(uint8_t index, VideoCodec* settings) { return VideoCodingCodec(index, settings); }

// Only checks and stores a copy; a refused call changes nothing. SetEncoder builds the encoder and
// takes the core count and payload size from here, so this has to be called first.
bool CodecDatabase::SetSendCodec(const VideoCodec* settings, uint32_t number_of_cores, int32_t max_payload_size) {
  if (!settings || number_of_cores > 32 || settings->plType == 0 || settings->startBitrate > 1000000 ||
      settings->codecType == kVideoCodecUnknown)
    return false;
  number_of_cores_ = number_of_cores;
  max_payload_size_ = max_payload_size > 0 ? max_payload_size : 1440;
  send_codec_ = *settings;
  // Zero means no limit was given. For example, 640 x 480 at 30 frames gives 9216000 / 1000 =
  // 9216. At 176 x 144 and 15 frames the result is 380, which a start rate of 500 raises to 500.
  if (send_codec_.maxBitrate == 0) {
    // One bit per pixel, but never below the start rate.
    send_codec_.maxBitrate =
        static_cast<uint32_t>(send_codec_.height) * send_codec_.maxFramerate * send_codec_.width / 1000;
    send_codec_.maxBitrate = std::max(send_codec_.maxBitrate, send_codec_.startBitrate);
  }
  return true;
}

// Fails until SetEncoder has made an encoder, even when settings are already stored.
// StoredSendCodec gives them without that check.
bool CodecDatabase::SendCodec(VideoCodec* settings) const {
  Trace::Add(kTraceApiCall, kTraceVideoCoding, id_, "SendCodec");
  if (!encoder_ || !settings) return false;
  *settings = send_codec_;
  return true;
}

VideoCodecType CodecDatabase::SendCodec() const {
  Trace::Add(kTraceApiCall, kTraceVideoCoding, id_, "SendCodec type");
  return encoder_ ? send_codec_.codecType : kVideoCodecUnknown;
}

// Takes effect at the next SetEncoder with this payload type; a running encoder is not touched.
// There is one slot, so a second registration replaces the first. The encoder remains the user's
// and is never deleted here.
bool CodecDatabase::RegisterExternalEncoder(VideoEncoder* encoder, uint8_t payload_type, bool internal_source) {
  external_encoder_ = encoder;
  external_payload_type_ = payload_type;
  internal_source_ = internal_source;
  return true;
}

bool CodecDatabase::DeregisterExternalEncoder(uint8_t payload_type, bool* was_send_codec) {
  *was_send_codec = false;
  if (external_payload_type_ != payload_type) return false;
  // The send codec uses this payload type, so the running encoder goes too and the stored settings
  // are cleared. Sending again needs a new SetSendCodec and SetEncoder.
  if (send_codec_.plType == payload_type) {
    if (encoder_) encoder_->Release();
    encoder_.reset();
    send_codec_ = VideoCodec{};
    current_encoder_is_external_ = false;
    *was_send_codec = true;
  }
  external_payload_type_ = 0;
  external_encoder_ = nullptr;
  internal_source_ = false;
  return true;
}

// The old encoder is released first, so a null result means that none is in use. The returned
// pointer belongs to the database and ends with the next SetEncoder, ResetSender or matching
// DeregisterExternalEncoder.
GenericEncoder* CodecDatabase::SetEncoder(const VideoCodec* settings, EncodedImageCallback* callback) {
  if (encoder_) encoder_->Release();
  encoder_.reset();
  // A registered encoder wins for its payload type whatever the codec type says. Otherwise only
  // VP8 and I420 can be built, and other types leave encoder_ empty for the check below.
  if (external_encoder_ && settings->plType == external_payload_type_) {
    encoder_ = std::make_unique<GenericEncoder>(external_encoder_, internal_source_, false);
    current_encoder_is_external_ = true;
  } else {
    VideoEncoder* encoder = nullptr;
    if (settings->codecType == kVideoCodecVP8) encoder = VP8Encoder::Create();
    else if (settings->codecType == kVideoCodecI420) encoder = new I420Encoder();
    if (encoder) encoder_ = std::make_unique<GenericEncoder>(encoder, false, true);
    current_encoder_is_external_ = false;
  }
  if (!encoder_) {
    Trace::Add(kTraceError, kTraceVideoCoding, id_, "Failed to create encoder: %s.", settings->plName);
    return nullptr;
  }
  if (encoder_->InitEncode(settings, static_cast<int32_t>(number_of_cores_),
                           static_cast<uint32_t>(max_payload_size_)) < 0) {
    Trace::Add(kTraceError, kTraceVideoCoding, id_, "Failed to initialize encoder: %s.", settings->plName);
    encoder_->Release();
    encoder_.reset();
    return nullptr;
  }
  if (encoder_->RegisterEncodeCallback(callback) < 0) {
    encoder_->Release();
    encoder_.reset();
    return nullptr;
  }
  // Passes on a choice that may have been made before this encoder existed.
  encoder_->SetPeriodicKeyFrames(periodic_key_frames_);
  return encoder_.get();
}

// Without an encoder the choice is just remembered, and that counts as success.
bool CodecDatabase::SetPeriodicKeyFrames(bool enable) {
  periodic_key_frames_ = enable;
  if (encoder_) return encoder_->SetPeriodicKeyFrames(enable) == 0;
  return true;
}

// The stored send settings and the external encoder registration survive, so SetEncoder can be
// called again without repeating them.
void CodecDatabase::ResetSender() {
  if (encoder_) encoder_->Release();
  encoder_.reset();
  periodic_key_frames_ = false;
}

bool CodecDatabase::RegisterReceiveCodec(const VideoCodec* settings, int32_t number_of_cores, bool require_key_frame) {
  if (!settings || number_of_cores < 0) return false;
  Trace::Add(kTraceStateInfo, kTraceVideoCoding, id_,
             "Codec: %s, Payload type %d, Height %d, Width %d, Bitrate %d,Framerate %d.", settings->plName,
             settings->plType, settings->height, settings->width, settings->startBitrate, settings->maxFramerate);
  // If this type is in use, its current settings are cleared as well, so the next GetDecoder
  // starts a decoder with the new ones. This runs before the codec check: registering
  // kVideoCodecUnknown removes the old entry and returns false.
  DeregisterReceiveCodec(settings->plType);
  if (settings->codecType == kVideoCodecUnknown) return false;
  receive_codecs_[settings->plType] = {*settings, number_of_cores, require_key_frame};
  return true;
}

bool CodecDatabase::DeregisterReceiveCodec(uint8_t payload_type) {
  auto it = receive_codecs_.find(payload_type);
  if (it == receive_codecs_.end()) return false;
  receive_codecs_.erase(it);
  if (receive_codec_.plType == payload_type) {
    // The decoder in use is kept until a frame asks for another; its settings are gone, so
    // the next frame of this type starts it again.
    receive_codec_ = VideoCodec{};
    current_decoder_is_external_ = false;
  }
  return true;
}

bool CodecDatabase::RegisterExternalDecoder(VideoDecoder* decoder, uint8_t payload_type, bool internal_render_timing) {
  // Replacing an external decoder also removes the receive codec of that type, so
  // RegisterReceiveCodec has to follow. A first registration leaves the receive codec in place.
  DeregisterExternalDecoder(payload_type);
  external_decoders_[payload_type] = {decoder, payload_type, internal_render_timing};
  return true;
}

bool CodecDatabase::DeregisterExternalDecoder(uint8_t payload_type) {
  auto it = external_decoders_.find(payload_type);
  if (it == external_decoders_.end()) return false;
  if (receive_codec_.plType == payload_type) {
    // Releasing the wrapper calls into the user's decoder, so it happens before the registration
    // is erased.
    ReleaseDecoder(decoder_);
    decoder_ = nullptr;
    receive_codec_ = VideoCodec{};
    current_decoder_is_external_ = false;
  }
  DeregisterReceiveCodec(payload_type);
  external_decoders_.erase(it);
  return true;
}

bool CodecDatabase::ReceiveCodec(VideoCodec* settings) const {
  if (!decoder_ || !settings) return false;
  *settings = receive_codec_;
  return true;
}

VideoCodecType CodecDatabase::ReceiveCodec() const { return decoder_ ? receive_codec_.codecType : kVideoCodecUnknown; }

// Payload type 0 means whichever decoder is in use, possibly none. An unchanged type returns the
// running decoder and ignores the callback argument; another type switches decoders.
GenericDecoder* CodecDatabase::GetDecoder(uint8_t payload_type, DecodedFrameCallback* callback) {
  if (payload_type == 0 || (decoder_ && payload_type == receive_codec_.plType)) return decoder_;
  // The old decoder goes before the new one is tried. After a failure there is no decoder, and the
  // next frame with a nonzero type tries again.
  ReleaseDecoder(decoder_);
  decoder_ = nullptr;
  receive_codec_ = VideoCodec{};
  VideoCodec new_codec{};
  bool external = false;
  GenericDecoder* decoder = CreateAndInitDecoder(payload_type, &new_codec, &external);
  if (!decoder) return nullptr;
  if (decoder->RegisterDecodeCompleteCallback(callback) < 0) {
    ReleaseDecoder(decoder);
    return nullptr;
  }
  decoder_ = decoder;
  receive_codec_ = new_codec;
  current_decoder_is_external_ = external;
  return decoder_;
}

// Even an external decoder needs a RegisterReceiveCodec entry, which supplies its settings. The
// new codec is written only on success, and GetDecoder stores the results only after the callback
// is registered too.
GenericDecoder* CodecDatabase::CreateAndInitDecoder(uint8_t payload_type, VideoCodec* new_codec,
                                                    bool* external) const {
  auto entry = receive_codecs_.find(payload_type);
  if (entry == receive_codecs_.end()) {
    Trace::Add(kTraceError, kTraceVideoCoding, id_, "Unknown payload type: %u", payload_type);
    return nullptr;
  }
  GenericDecoder* decoder = nullptr;
  auto ext = external_decoders_.find(payload_type);
  if (ext != external_decoders_.end()) {
    decoder = new GenericDecoder(ext->second.decoder, id_, true, false);
    *external = true;
  } else {
    VideoDecoder* created = nullptr;
    if (entry->second.settings.codecType == kVideoCodecVP8) created = VP8Decoder::Create();
    else if (entry->second.settings.codecType == kVideoCodecI420) created = new I420Decoder();
    if (created) decoder = new GenericDecoder(created, id_, false, true);
    *external = false;
  }
  if (!decoder) return nullptr;
  if (decoder->InitDecode(&entry->second.settings, entry->second.cores, entry->second.require_key_frame) < 0) {
    ReleaseDecoder(decoder);
    return nullptr;
  }
  *new_codec = entry->second.settings;
  return decoder;
}

// Only an external decoder registered with internal render timing makes this false; with no
// decoder at all it is true.
bool CodecDatabase::SupportsRenderScheduling() const {
  if (!current_decoder_is_external_) return true;
  auto it = external_decoders_.find(receive_codec_.plType);
  return it == external_decoders_.end() || !it->second.internal_render_timing;
}

// The caller owns the result and gives it back through ReleaseDecoder. The new wrapper has no
// callback and no key frame requirement, since InitDecode is not called on it.
GenericDecoder* CodecDatabase::CreateDecoderCopy() const {
  if (!decoder_) return nullptr;
  VideoDecoder* copy = decoder_->Decoder()->Copy();
  if (!copy) return nullptr;
  return new GenericDecoder(copy, id_, decoder_->External(), true);
}

// If copying fails, the current decoder stays. The argument must not be the decoder in use,
// because it is read again after that one is released. The callback is fetched before the release,
// as it is lost with the old wrapper.
void CodecDatabase::CopyDecoder(const GenericDecoder& decoder) {
  VideoDecoder* copy = decoder.Decoder()->Copy();
  if (!copy) return;
  DecodedFrameCallback* callback = decoder_ ? decoder_->Callback() : nullptr;
  ReleaseDecoder(decoder_);
  decoder_ = new GenericDecoder(copy, id_, decoder.External(), true);
  if (callback && decoder_->RegisterDecodeCompleteCallback(callback) < 0) {
    ReleaseDecoder(decoder_);
    decoder_ = nullptr;
  }
}

// The order matters: Release needs the wrapped decoder alive, and the wrapper is what leads to it,
// so the wrapper is deleted last. A user's decoder is released but not deleted.
void CodecDatabase::ReleaseDecoder(GenericDecoder* decoder) const {
  if (!decoder) return;
  decoder->Release();
  if (decoder->Owned()) delete decoder->Decoder();
  delete decoder;
}

void CodecDatabase::ResetReceiver() {
  ReleaseDecoder(decoder_);
  decoder_ = nullptr;
  receive_codec_ = VideoCodec{};
  receive_codecs_.clear();
  external_decoders_.clear();
  current_decoder_is_external_ = false;
}

}  // namespace vcm

}  // namespace engine
