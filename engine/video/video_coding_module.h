// The video coding module: on the send side raw frames pass the frame dropper and the
// encoder and every encoded picture goes to the packetisation callback; on the receive side
// RTP video packets are assembled by the receiver's jitter buffer, decoded when due and
// handed to the render callback. Key frames and retransmissions are asked for through the
// user's callbacks. Codecs come from its codec database: built-in VP8 and I420, or the user's.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/system/file_wrapper.h"
#include "engine/system/module.h"
#include "engine/video/codec_database.h"
#include "engine/video/media_optimization.h"
#include "engine/video/timestamp_map.h"
#include "engine/video/timing.h"
#include "engine/video/video_receiver.h"

namespace engine {

// Result codes.
constexpr int32_t VCM_FLUSH_INDICATOR = 4;
constexpr int32_t VCM_FRAME_NOT_READY = 3;
constexpr int32_t VCM_REQUEST_SLI = 2;
constexpr int32_t VCM_MISSING_CALLBACK = 1;
constexpr int32_t VCM_OK = 0;
constexpr int32_t VCM_GENERAL_ERROR = -1;
constexpr int32_t VCM_MEMORY = -3;
constexpr int32_t VCM_PARAMETER_ERROR = -4;
constexpr int32_t VCM_CODEC_ERROR = -6;
constexpr int32_t VCM_UNINITIALIZED = -7;
constexpr int32_t VCM_NO_CODEC_REGISTERED = -8;
constexpr int32_t VCM_JITTER_BUFFER_ERROR = -9;
constexpr int32_t VCM_NOT_IMPLEMENTED = -20;

enum VideoProtection {
  kProtectionNack = 0,
  kProtectionNackSender = 1,
  kProtectionNackReceiver = 2,
  kProtectionDualDecoder = 3,
  kProtectionFEC = 4,
  kProtectionNackFEC = 5,
  kProtectionKeyOnLoss = 6,
  kProtectionKeyOnKeyLoss = 7,
  kProtectionPeriodicKeyFrames = 8,
};

enum ReceiverRobustness { kRobustnessNone = 0, kRobustnessHardNack = 1, kRobustnessSoftNack = 2,
                             kRobustnessDualDecoder = 3, kRobustnessReferenceSelection = 4 };
enum DecodeErrors { kNoDecodeErrors = 0, kAllowDecodeErrors = 1 };
enum SenderNackMode { kSenderNackNone = 0, kSenderNackAll = 1, kSenderNackSelective = 2 };

class PacketizationCallback {
 public:
  virtual ~PacketizationCallback() = default;
  virtual int32_t SendData(FrameType frame_type, uint8_t payload_type, uint32_t timestamp, int64_t capture_time_ms,
                           const uint8_t* payload, uint32_t payload_size, const RTPFragmentationHeader& fragmentation,
                           const CodecSpecificInfo* codec_info) = 0;
};

class FrameTypeCallback {
 public:
  virtual ~FrameTypeCallback() = default;
  virtual int32_t RequestKeyFrame() = 0;
  virtual int32_t SliceLossIndicationRequest(uint64_t picture_id) { return -1; }
};

class PacketRequestCallback {
 public:
  virtual ~PacketRequestCallback() = default;
  virtual int32_t ResendPackets(const uint16_t* sequence_numbers, uint16_t length) = 0;
};

class SendStatisticsCallback {
 public:
  virtual ~SendStatisticsCallback() = default;
  virtual int32_t SendStatistics(uint32_t bit_rate, uint32_t frame_rate) = 0;
};

// Receives every frame the module decodes, in its stored form, before it is decoded.
class FrameStorageCallback {
 public:
  virtual ~FrameStorageCallback() = default;
  virtual int32_t StoreReceivedFrame(const EncodedVideoData& frame) = 0;
};

class ReceiveStatisticsCallback {
 public:
  virtual ~ReceiveStatisticsCallback() = default;
  virtual int32_t ReceiveStatistics(uint32_t bit_rate_kbps, uint32_t frame_rate) = 0;
};

class VideoCodingModule : public Module, private EncodedImageCallback {
 public:
  VideoCodingModule(int32_t id, RtpClock* clock);
  ~VideoCodingModule() override;
  // A module on the engine's system clock, which it owns.
  static VideoCodingModule* Create(int32_t id);

  // Periodic jobs: receive statistics, retransmission requests and scheduled key requests.
  int32_t TimeUntilNextProcess() override;
  int32_t Process() override;

  int32_t InitializeSender();
  int32_t RegisterSendCodec(const VideoCodec* settings, uint32_t number_of_cores, uint32_t max_payload_size);
  // An encoder of the user's for a payload type; it is used when that payload type becomes
  // the send codec. A null encoder removes it.
  int32_t RegisterExternalEncoder(VideoEncoder* encoder, uint8_t payload_type, bool internal_source = false);
  int32_t SendCodec(VideoCodec* settings) const;
  int32_t RegisterTransportCallback(PacketizationCallback* transport);
  int32_t RegisterSendStatisticsCallback(SendStatisticsCallback* callback);
  // The send codec's type; kVideoCodecUnknown without an encoder.
  VideoCodecType SendCodec() const;
  // The encoder's answers; VCM_UNINITIALIZED without an encoder.
  int32_t CodecConfigParameters(uint8_t* buffer, int32_t size);
  int32_t Bitrate(uint32_t* bitrate_kbps) const;
  int32_t FrameRate(uint32_t* frame_rate) const;
  // Every frame handed to the encoder is appended to the file as packed I420.
  int32_t StartDebugRecording(const char* file_name_utf8);
  int32_t StopDebugRecording();
  int32_t ChangeUniqueId(int32_t id) override;
  int32_t RegisterProtectionCallback(ProtectionCallback* callback);
  int32_t SetChannelParameters(uint32_t target_bitrate_kbps, uint8_t loss_rate, uint32_t rtt_ms);
  int32_t SetVideoProtection(VideoProtection protection, bool enable);
  int32_t AddVideoFrame(const I420VideoFrame& frame, const CodecSpecificInfo* codec_info = nullptr) {
    return AddVideoFrame(frame, nullptr, codec_info);
  }
  // With the frame's content metrics, for quality modes (null switches them off).
  int32_t AddVideoFrame(const I420VideoFrame& frame, const VideoContentMetrics* content_metrics,
                        const CodecSpecificInfo* codec_info);
  int32_t RegisterVideoQMCallback(QMSettingsCallback* callback);
  int32_t IntraFrameRequest(int stream_index);
  int32_t EnableFrameDropper(bool enable);
  int32_t SetSenderNackMode(SenderNackMode mode);
  int32_t SetSenderReferenceSelection(bool enable) { return VCM_NOT_IMPLEMENTED; }
  int32_t SetSenderFEC(bool enable);
  int32_t SetSenderKeyFramePeriod(uint32_t period_ms) { return VCM_NOT_IMPLEMENTED; }
  int32_t SentFrameCount(uint32_t* key_frames, uint32_t* delta_frames);

  int32_t InitializeReceiver();
  int32_t RegisterReceiveCodec(const VideoCodec* settings, int32_t number_of_cores, bool require_key_frame = false);
  // A decoder of the user's for a payload type (registered as receive codec as well). A null
  // decoder removes it.
  int32_t RegisterExternalDecoder(VideoDecoder* decoder, uint8_t payload_type, bool internal_render_timing = false);
  int32_t RegisterReceiveCallback(ReceiveCallback* callback);
  int32_t RegisterFrameTypeCallback(FrameTypeCallback* callback);
  int32_t RegisterPacketRequestCallback(PacketRequestCallback* callback);
  int32_t RegisterReceiveStatisticsCallback(ReceiveStatisticsCallback* callback);
  int32_t RegisterFrameStorageCallback(FrameStorageCallback* callback);
  int32_t IncomingPacket(const uint8_t* payload, uint32_t length, const ReceivedVideoRtpHeader& header);
  int32_t Decode(uint16_t max_wait_ms = 200);
  // Decodes one retransmitted frame with the dual decoder, when it runs; the number of
  // frames decoded (0 or 1), or a negative error.
  int32_t DecodeDualFrame(uint16_t max_wait_ms = 200);
  // Decodes a stored frame (read back from a file) at once.
  int32_t DecodeFromStorage(const EncodedVideoData& frame);
  int32_t ResetDecoder();
  int32_t SetReceiverRobustnessMode(ReceiverRobustness mode, DecodeErrors errors);
  // The type of the decoder in use, kVideoCodecUnknown without one.
  VideoCodecType ReceiveCodec() const;
  int32_t ReceiveCodec(VideoCodec* settings) const;
  int32_t SetMinimumPlayoutDelay(uint32_t ms) {
    timing_.SetMinimumTotalDelay(ms);
    return VCM_OK;
  }
  int32_t SetRenderDelay(uint32_t ms) {
    timing_.SetRenderDelay(ms);
    return VCM_OK;
  }
  uint32_t Delay() const { return timing_.TargetVideoDelay(); }
  int32_t SetReceiveChannelParameters(uint32_t rtt_ms);
  int32_t ReceivedFrameCount(uint32_t* key_frames, uint32_t* delta_frames) const;
  uint32_t DiscardedPackets() const;
  int32_t NackList(uint16_t* list, uint16_t* size);

  MediaOptimization& media_optimization() { return media_opt_; }

 private:
  class ProcessTimer {
   public:
    ProcessTimer(uint32_t period_ms, RtpClock* clock) : clock_(clock), period_(period_ms), last_(clock->TimeInMilliseconds()) {}
    uint32_t TimeUntilProcess() const {
      const int64_t left = period_ - (clock_->TimeInMilliseconds() - last_);
      return left > 0 ? static_cast<uint32_t>(left) : 0;
    }
    void Processed() { last_ = clock_->TimeInMilliseconds(); }

   private:
    RtpClock* clock_;
    int64_t period_;
    int64_t last_;
  };

  // EncodedImageCallback.
  int32_t Encoded(EncodedImage& image, const CodecSpecificInfo* info, const RTPFragmentationHeader* frag) override;

  int32_t DecodeFrame(FrameBuffer& frame);
  // The frame in its stored form to the storage callback; its answer.
  int32_t StoreFrame(const EncodedFrame& frame);
  int32_t RequestSliceLossIndication(uint64_t picture_id);
  int32_t RequestKeyFrame();

  // First, so that it outlives every part that reads it.
  std::unique_ptr<RtpClock> owned_clock_;
  int32_t id_;
  RtpClock* clock_;
  mutable std::recursive_mutex receive_lock_;
  bool receiver_initialized_ = false;
  Timing timing_;
  Timing dual_timing_;
  VideoReceiver receiver_;
  VideoReceiver dual_receiver_;
  DecodedFrameCallback decoded_frame_callback_;
  DecodedFrameCallback dual_decoded_frame_callback_;
  // Its send side is used under the send lock, its receive side under the receive lock.
  vcm::CodecDatabase codec_db_;
  GenericDecoder* decoder_ = nullptr;       // the codec database's
  GenericDecoder* dual_decoder_ = nullptr;  // ours, released through the database
  FrameTypeCallback* frame_type_callback_ = nullptr;
  PacketRequestCallback* packet_request_callback_ = nullptr;
  ReceiveStatisticsCallback* receive_stats_callback_ = nullptr;
  FrameStorageCallback* frame_storage_callback_ = nullptr;
  int key_request_mode_ = 0;
  bool schedule_key_request_ = false;
  FrameBuffer storage_frame_;

  mutable std::mutex send_lock_;
  GenericEncoder* encoder_ = nullptr;  // the codec database's
  VideoCodec send_codec_{};
  PacketizationCallback* transport_ = nullptr;
  std::vector<FrameType> next_frame_types_{kVideoFrameDelta};
  MediaOptimization media_opt_;

  SendStatisticsCallback* send_stats_callback_ = nullptr;
  std::unique_ptr<FileWrapper> debug_file_;
  std::vector<uint8_t> debug_buffer_;

  ProcessTimer receive_stats_timer_;
  ProcessTimer send_stats_timer_;
  ProcessTimer retransmission_timer_;
  ProcessTimer key_request_timer_;
};

}  // namespace engine
