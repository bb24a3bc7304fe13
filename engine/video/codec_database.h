// The video coding module's codec database: the send codec and its encoder, the registered
// receive codecs and the decoder in use, built-in VP8 and I420 or encoders and decoders the
// user registers for a payload type. Decoders are switched when the payload type of incoming
// frames changes; a decoder that fails to start is released and leaves nothing half made.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/rtp/rtp_utility.h"
#include "engine/video/encoded_frame.h"
#include "engine/video/i420_video_frame.h"
#include "engine/video/timestamp_map.h"
#include "engine/video/timing.h"
#include "engine/video/video_codec_interface.h"

namespace engine {

// Where decoded pictures go to be rendered.
class ReceiveCallback {
 public:
  virtual ~ReceiveCallback() = default;
  virtual int32_t FrameToRender(I420VideoFrame& frame) = 0;
};

// Decode start and render time of one frame, between Decode and the decoded picture.
struct FrameInformation {
  int64_t render_time_ms = 0;
  int64_t decode_start_ms = 0;
};

// Takes every decoded picture to the user's render callback (when one is set) and ends the
// decode-time measurement of its timing model.
class DecodedFrameCallback : public DecodedImageCallback {
 public:
  DecodedFrameCallback(Timing* timing, RtpClock* clock) : clock_(clock), timing_(timing) {}

  void SetUserReceiveCallback(ReceiveCallback* callback);
  ReceiveCallback* UserReceiveCallback() const;
  int32_t Decoded(I420VideoFrame& decoded_image) override;
  int32_t ReceivedDecodedReferenceFrame(uint64_t picture_id) override;
  int32_t ReceivedDecodedFrame(uint64_t picture_id) override;
  uint64_t LastReceivedPictureID() const;
  int32_t Map(uint32_t timestamp, FrameInformation* info);
  FrameInformation* Pop(uint32_t timestamp);

 private:
  mutable std::mutex lock_;
  RtpClock* clock_;
  I420VideoFrame frame_;
  ReceiveCallback* receive_callback_ = nullptr;
  Timing* timing_;
  TimestampMap timestamp_map_{10};
  uint64_t last_received_picture_id_ = 0;
};

class GenericEncoder {
 public:
  GenericEncoder(VideoEncoder* encoder, bool internal_source, bool owned);
  ~GenericEncoder();
  int32_t InitEncode(const VideoCodec* settings, int32_t cores, uint32_t max_payload_size);
  int32_t Release();
  int32_t SetChannelParameters(uint32_t packet_loss, int rtt) { return encoder_->SetChannelParameters(packet_loss, rtt); }
  int32_t SetRates(uint32_t new_bit_rate, uint32_t frame_rate);
  int32_t SetPeriodicKeyFrames(bool enable) { return encoder_->SetPeriodicKeyFrames(enable); }
  int32_t CodecConfigParameters(uint8_t* buffer, int32_t size) { return encoder_->CodecConfigParameters(buffer, size); }
  int32_t RegisterEncodeCallback(EncodedImageCallback* callback);
  int32_t Encode(const I420VideoFrame& frame, const CodecSpecificInfo* info, const std::vector<FrameType>& types);
  int32_t RequestFrame(const std::vector<FrameType>& types);
  uint32_t BitRate() const { return bit_rate_; }
  uint32_t FrameRate() const { return frame_rate_; }
  bool InternalSource() const { return internal_source_; }
  VideoCodecType CodecType() const { return codec_type_; }

 private:
  VideoEncoder* encoder_;
  bool owned_;
  VideoCodecType codec_type_ = kVideoCodecUnknown;
  EncodedImageCallback* callback_ = nullptr;
  uint32_t bit_rate_ = 0;
  uint32_t frame_rate_ = 0;
  bool internal_source_;
};

class GenericDecoder {
 public:
  // owned: deleted on release (the built-in decoders and every copy; never a user's decoder).
  GenericDecoder(VideoDecoder* decoder, int32_t id, bool is_external, bool owned);
  ~GenericDecoder();
  int32_t InitDecode(const VideoCodec* settings, int32_t cores, bool require_key_frame);
  // Decodes one frame; -6 without touching the decoder for a delta frame while a key frame
  // is required and none was decoded.
  int32_t Decode(const EncodedFrame& frame, int64_t now_ms);
  int32_t Release();
  int32_t Reset();
  int32_t RegisterDecodeCompleteCallback(DecodedFrameCallback* callback);
  DecodedFrameCallback* Callback() const { return callback_; }
  bool External() const { return is_external_; }
  bool Owned() const { return owned_; }
  VideoDecoder* Decoder() const { return decoder_; }

 private:
  int32_t id_;
  DecodedFrameCallback* callback_ = nullptr;
  FrameInformation frame_infos_[10];
  uint32_t next_frame_info_index_ = 0;
  VideoDecoder* decoder_;
  VideoCodecType codec_type_ = kVideoCodecUnknown;
  bool is_external_;
  bool owned_;
  bool require_key_frame_ = false;
  bool key_frame_decoded_ = false;
};

// The audio coding module has a codec database of its own: the video one lives in the
// video coding namespace.
namespace vcm {

class CodecDatabase {
 public:
  explicit CodecDatabase(int32_t id);
  ~CodecDatabase();

  // The built-in codecs' default settings.
  static int32_t NumberOfCodecs() { return 2; }
  static int32_t Codec(uint8_t index, VideoCodec* settings);

  // Send side.
  bool SetSendCodec(const VideoCodec* settings, uint32_t number_of_cores, int32_t max_payload_size);
  bool SendCodec(VideoCodec* settings) const;
  VideoCodecType SendCodec() const;
  bool RegisterExternalEncoder(VideoEncoder* encoder, uint8_t payload_type, bool internal_source);
  bool DeregisterExternalEncoder(uint8_t payload_type, bool* was_send_codec);
  GenericEncoder* SetEncoder(const VideoCodec* settings, EncodedImageCallback* callback);
  bool SetPeriodicKeyFrames(bool enable);
  void ResetSender();
  int32_t MaxPayloadSize() const { return max_payload_size_; }
  // The settings of the last SetSendCodec, with the max bit rate filled in.
  const VideoCodec& StoredSendCodec() const { return send_codec_; }
  bool CurrentEncoderIsExternal() const { return current_encoder_is_external_; }

  // Receive side.
  bool RegisterReceiveCodec(const VideoCodec* settings, int32_t number_of_cores, bool require_key_frame);
  bool DeregisterReceiveCodec(uint8_t payload_type);
  bool RegisterExternalDecoder(VideoDecoder* decoder, uint8_t payload_type, bool internal_render_timing);
  bool DeregisterExternalDecoder(uint8_t payload_type);
  bool DecoderRegistered() const { return !receive_codecs_.empty(); }
  bool ReceiveCodec(VideoCodec* settings) const;
  VideoCodecType ReceiveCodec() const;
  GenericDecoder* GetDecoder(uint8_t payload_type, DecodedFrameCallback* callback);
  bool SupportsRenderScheduling() const;
  GenericDecoder* CreateDecoderCopy() const;
  void CopyDecoder(const GenericDecoder& decoder);
  void ReleaseDecoder(GenericDecoder* decoder) const;
  void ResetReceiver();

 private:
  struct ReceiveCodecEntry {
    VideoCodec settings;
    int32_t cores;
    bool require_key_frame;
  };
  struct ExternalDecoderEntry {
    VideoDecoder* decoder;
    uint8_t payload_type;
    bool internal_render_timing;
  };
  GenericDecoder* CreateAndInitDecoder(uint8_t payload_type, VideoCodec* new_codec, bool* external) const;

  int32_t id_;
  uint32_t number_of_cores_ = 0;
  int32_t max_payload_size_ = 1440;
  bool periodic_key_frames_ = false;
  bool current_encoder_is_external_ = false;
  VideoCodec send_codec_{};
  VideoCodec receive_codec_{};
  uint8_t external_payload_type_ = 0;
  VideoEncoder* external_encoder_ = nullptr;
  bool internal_source_ = false;
  std::unique_ptr<GenericEncoder> encoder_;
  GenericDecoder* decoder_ = nullptr;
  bool current_decoder_is_external_ = false;
  std::map<uint8_t, ReceiveCodecEntry> receive_codecs_;
  std::map<uint8_t, ExternalDecoderEntry> external_decoders_;
};

}  // namespace vcm

}  // namespace engine
