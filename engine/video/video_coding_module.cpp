/*
 * Connects codecs, jitter buffers, rate control and user callbacks for both directions of a video
 * stream. Sending runs from AddVideoFrame through the frame dropper and encoder, back into Encoded
 * and on to the transport; receiving runs from IncomingPacket into the receivers, and Decode takes
 * frames out and passes them to DecodeFrame. Process does the timed work: statistics,
 * retransmission requests and postponed key frame requests. Send state is under send_lock_, which
 * is not recursive, and decoder state under the recursive receive_lock_. RegisterSendCodec must
 * precede AddVideoFrame, and InitializeReceiver must precede Decode.
 */
#include "engine/video/video_coding_module.h"

#include <algorithm>
#include <cstring>

#include "engine/system/trace.h"

namespace engine {

// dual_timing_ is built with timing_ as its master and borrows its extrapolator, so timing_ has to
// be constructed first and destroyed last. The clock is used through a plain pointer and must
// outlive the module, unless Create hands over ownership.
VideoCodingModule::VideoCodingModule(int32_t id, RtpClock* clock)
    : id_(id),
      clock_(clock),
      timing_(clock, 1),
      dual_timing_(clock, 2, &timing_),
      receiver_(&timing_, clock, id, 1, true),
      dual_receiver_(&dual_timing_, clock, id, 2, false),
      decoded_frame_callback_(&timing_, clock),
      dual_decoded_frame_callback_(&dual_timing_, clock),
      codec_db_(id),
      media_opt_(id, clock),
      receive_stats_timer_(1000, clock),
      send_stats_timer_(1000, clock),
      retransmission_timer_(10, clock),
      key_request_timer_(500, clock) {}

VideoCodingModule* VideoCodingModule::Create(int32_t id) {
  auto clock = std::make_unique<SystemRtpClock>();
  auto* module = new VideoCodingModule(id, clock.get());
  // Moving the pointer transfers ownership without moving the clock, so the address already given
  // to the constructor stays valid.
  module->owned_clock_ = std::move(clock);
  return module;
}

VideoCodingModule::~VideoCodingModule() {
  // The dual decoder came from the codec database and goes back there; deleting it here would
  // bypass the database.
  codec_db_.ReleaseDecoder(dual_decoder_);
  dual_decoder_ = nullptr;
}

int32_t VideoCodingModule::TimeUntilNextProcess() {
  uint32_t until = std::min(receive_stats_timer_.TimeUntilProcess(), send_stats_timer_.TimeUntilProcess());
  // The short retransmission interval counts only while a receiver may have something to request,
  // so an idle module is not woken for it.
  if (receiver_.NackMode() != kNoNack || dual_receiver_.State() != kPassive) until = std::min(until, retransmission_timer_.TimeUntilProcess());
  until = std::min(until, key_request_timer_.TimeUntilProcess());
  return static_cast<int32_t>(until);
}

// Runs each job whose timer is due. A failure does not stop the later jobs, and the first error is
// the one returned.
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
  if (send_stats_timer_.TimeUntilProcess() == 0) {
    send_stats_timer_.Processed();
    // The callback and the figures are fetched under the lock but the call is made after it is
    // released, so the callback may use the module's send functions without deadlock.
    SendStatisticsCallback* callback;
    uint32_t bit_rate = 0, frame_rate = 0;
    {
      std::lock_guard<std::mutex> lock(send_lock_);
      callback = send_stats_callback_;
      if (callback) {
        // Adding 0.5 before the cast rounds to the nearest whole number: 29.6 becomes 30, where
        // the cast alone gives 29.
        bit_rate = static_cast<uint32_t>(media_opt_.SentBitRate() + 0.5f);
        frame_rate = static_cast<uint32_t>(media_opt_.SentFrameRate() + 0.5f);
      }
    }
    if (callback) callback->SendStatistics(bit_rate, frame_rate);
  }
  if (retransmission_timer_.TimeUntilProcess() == 0) {
    retransmission_timer_.Processed();
    if (packet_request_callback_) {
      uint16_t list[JitterBuffer::kNackHistoryLength];
      // length goes in as the capacity of the list and comes back as the number of entries; 0
      // means nothing is requested.
      uint16_t length = JitterBuffer::kNackHistoryLength;
      const int32_t ret = NackList(list, &length);
      if (ret != VCM_OK && result == VCM_OK) result = ret;
      if (length > 0) packet_request_callback_->ResendPackets(list, length);
    }
  }
  if (key_request_timer_.TimeUntilProcess() == 0) {
    key_request_timer_.Processed();
    // DecodeFrame sets the flag and a successful RequestKeyFrame clears it, so a failed request is
    // tried again at the next tick.
    if (schedule_key_request_ && frame_type_callback_) {
      const int32_t ret = RequestKeyFrame();
      if (ret != VCM_OK && result == VCM_OK) result = ret;
    }
  }
  return result;
}

int32_t VideoCodingModule::ChangeUniqueId(int32_t id) {
  // The receive lock is taken before the send lock. Any other code that needs both must use the
  // same order, or two threads can block each other.
  std::lock_guard<std::recursive_mutex> receive(receive_lock_);
  std::lock_guard<std::mutex> send(send_lock_);
  id_ = id;
  return VCM_OK;
}

// ---- send side ----

int32_t VideoCodingModule::RegisterSendStatisticsCallback(SendStatisticsCallback* callback) {
  std::lock_guard<std::mutex> lock(send_lock_);
  send_stats_callback_ = callback;
  return VCM_OK;
}

VideoCodecType VideoCodingModule::SendCodec() const {
  std::lock_guard<std::mutex> lock(send_lock_);
  // send_codec_ has meaning only while an encoder is set, because a failed RegisterSendCodec can
  // leave the previous settings in it.
  return encoder_ ? send_codec_.codecType : kVideoCodecUnknown;
}

int32_t VideoCodingModule::CodecConfigParameters(uint8_t* buffer, int32_t size) {
  std::lock_guard<std::mutex> lock(send_lock_);
  if (!encoder_) return VCM_UNINITIALIZED;
  return encoder_->CodecConfigParameters(buffer, size);
}

int32_t VideoCodingModule::Bitrate(uint32_t* bitrate_kbps) const {
  std::lock_guard<std::mutex> lock(send_lock_);
  if (!encoder_) return VCM_UNINITIALIZED;
  // A null pointer is accepted; the call then just tells whether an encoder is registered.
  if (bitrate_kbps) *bitrate_kbps = encoder_->BitRate();
  return VCM_OK;
}

int32_t VideoCodingModule::FrameRate(uint32_t* frame_rate) const {
  std::lock_guard<std::mutex> lock(send_lock_);
  if (!encoder_) return VCM_UNINITIALIZED;
  if (frame_rate) *frame_rate = encoder_->FrameRate();
  return VCM_OK;
}

int32_t VideoCodingModule::StartDebugRecording(const char* file_name_utf8) {
  std::lock_guard<std::mutex> lock(send_lock_);
  std::unique_ptr<FileWrapper> file(FileWrapper::Create());
  // The new file is opened before the old one is closed, so a failed open leaves a running
  // recording untouched.
  if (!file_name_utf8 || file->OpenFile(file_name_utf8, false) != 0) return VCM_GENERAL_ERROR;
  if (debug_file_) debug_file_->CloseFile();
  debug_file_ = std::move(file);
  return VCM_OK;
}

int32_t VideoCodingModule::StopDebugRecording() {
  std::lock_guard<std::mutex> lock(send_lock_);
  if (debug_file_) debug_file_->CloseFile();
  debug_file_.reset();
  return VCM_OK;
}

int32_t VideoCodingModule::InitializeSender() {
  std::lock_guard<std::mutex> lock(send_lock_);
  codec_db_.ResetSender();
  // From here until the next RegisterSendCodec, calls that need an encoder return an error. The
  // transport is forgotten too and has to be registered again.
  encoder_ = nullptr;
  send_codec_ = VideoCodec{};
  transport_ = nullptr;
  media_opt_.SetEncodingData(kVideoCodecUnknown, 0, 0, 0, 0, 0, 0);
  media_opt_.Reset();
  return VCM_OK;
}

// Stores the settings in the database, then creates the encoder, then informs the rate control.
// The module is passed along as the encoder's output callback, which is how Encoded gets called.
int32_t VideoCodingModule::RegisterSendCodec(const VideoCodec* settings, uint32_t number_of_cores,
                                             uint32_t max_payload_size) {
  std::lock_guard<std::mutex> lock(send_lock_);
  if (!settings) return VCM_PARAMETER_ERROR;
  if (!codec_db_.SetSendCodec(settings, number_of_cores, static_cast<int32_t>(max_payload_size)))
    return VCM_GENERAL_ERROR;
  // Reading the settings back from the database lets the encoder, send_codec_ and the rate control
  // work from the same copy.
  const VideoCodec codec = codec_db_.StoredSendCodec();
  const int payload_size = codec_db_.MaxPayloadSize();
  encoder_ = codec_db_.SetEncoder(&codec, this);
  if (!encoder_) return VCM_CODEC_ERROR;
  send_codec_ = codec;
  // Temporal layers are a VP8 setting; other codecs count as one layer.
  const int layers = codec.codecType == kVideoCodecVP8 ? codec.VP8.numberOfTemporalLayers : 1;
  // There is one entry per simulcast stream and at least one, since the default settings have 0
  // streams and AddVideoFrame reads entry 0.
  next_frame_types_.assign(std::max<size_t>(codec.numberOfSimulcastStreams, 1), kVideoFrameDelta);
  media_opt_.SetEncodingData(codec.codecType, static_cast<int32_t>(codec.maxBitrate), codec.maxFramerate,
                             codec.startBitrate, codec.width, codec.height, layers);
  media_opt_.SetMtu(payload_size);
  return VCM_OK;
}

int32_t VideoCodingModule::RegisterExternalEncoder(VideoEncoder* encoder, uint8_t payload_type, bool internal_source) {
  std::lock_guard<std::mutex> lock(send_lock_);
  // A null encoder means removal. If the removed encoder was the one sending, encoder_ must be
  // cleared as well, or the next frame would go to an encoder that is gone.
  if (!encoder) {
    bool was_send_codec = false;
    const bool removed = codec_db_.DeregisterExternalEncoder(payload_type, &was_send_codec);
    if (was_send_codec) {
      encoder_ = nullptr;
      send_codec_ = VideoCodec{};
    }
    return removed ? VCM_OK : VCM_PARAMETER_ERROR;
  }
  codec_db_.RegisterExternalEncoder(encoder, payload_type, internal_source);
  return VCM_OK;
}

int32_t VideoCodingModule::SendCodec(VideoCodec* settings) const {
  std::lock_guard<std::mutex> lock(send_lock_);
  if (!settings) return VCM_PARAMETER_ERROR;
  if (!encoder_) return VCM_GENERAL_ERROR;
  *settings = send_codec_;
  return VCM_OK;
}

int32_t VideoCodingModule::RegisterTransportCallback(PacketizationCallback* transport) {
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
  // The rate control learns the new rates even when no encoder is set. Its return value, not the
  // caller's target, goes to the encoder.
  const uint32_t target = media_opt_.SetTargetRates(target_bitrate_kbps, loss_rate, rtt_ms);
  if (!encoder_) return VCM_UNINITIALIZED;
  int32_t ret = encoder_->SetChannelParameters(loss_rate, static_cast<int>(rtt_ms));
  if (ret < 0) return ret;
  ret = encoder_->SetRates(target, media_opt_.InputFrameRate());
  return ret < 0 ? ret : VCM_OK;
}

int32_t VideoCodingModule::SetVideoProtection(VideoProtection protection, bool enable) {
  switch (protection) {
    case kProtectionNack:
      // Split into a sender and a receiver call so that each takes its own lock; calling with a
      // lock held would block on the non-recursive send lock. The result of the receiver half is
      // returned.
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
        // The inner block ends the receive lock before the send lock is taken, so the two are not
        // held together here.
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
      // Mode 2 asks for a key frame after any damaged frame, mode 1 only after a damaged key
      // frame. Each replaces the other when enabled.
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
    case kProtectionDualDecoder: {
      std::lock_guard<std::recursive_mutex> lock(receive_lock_);
      if (enable) {
        // The main receiver carries on without retransmissions while the dual receiver asks for
        // all missing packets. Disabling stops the dual receiver's requests and does not restore
        // the main receiver's earlier mode.
        receiver_.SetNackMode(kNoNack);
        dual_receiver_.SetNackMode(kNackInfinite);
      } else {
        dual_receiver_.SetNackMode(kNoNack);
      }
      return VCM_OK;
    }
    case kProtectionPeriodicKeyFrames: {
      std::lock_guard<std::mutex> lock(send_lock_);
      if (!codec_db_.SetPeriodicKeyFrames(enable)) return VCM_GENERAL_ERROR;
      return VCM_OK;
    }
  }
  return VCM_OK;
}

int32_t VideoCodingModule::RegisterVideoQMCallback(QMSettingsCallback* callback) {
  std::lock_guard<std::mutex> lock(send_lock_);
  return media_opt_.RegisterVideoQMCallback(callback);
}

int32_t VideoCodingModule::AddVideoFrame(const I420VideoFrame& frame, const VideoContentMetrics* content_metrics,
                                         const CodecSpecificInfo* codec_info) {
  std::lock_guard<std::mutex> lock(send_lock_);
  if (!encoder_) return VCM_UNINITIALIZED;
  if (next_frame_types_[0] == kFrameEmpty) return VCM_OK;
  // Counted before the drop decision, so the measured input rate includes frames that are then
  // dropped.
  media_opt_.UpdateIncomingFrameRate();
  if (media_opt_.DropFrame()) {
    Trace::Add(kTraceStream, kTraceVideoCoding, id_, "Drop frame due to bitrate");
    // A dropped frame is a normal outcome, so the caller sees success. A pending key frame request
    // stays in next_frame_types_ for the next frame.
    return VCM_OK;
  }
  media_opt_.UpdateContentData(content_metrics);
  // Encoded runs inside this call, with the send lock already held.
  const int32_t ret = encoder_->Encode(frame, codec_info, next_frame_types_);
  if (ret < 0) {
    Trace::Add(kTraceError, kTraceVideoCoding, id_, "Encode error: %d", ret);
    return ret;
  }
  // Requests are cleared only after a successful encode; after an error the key frame is still
  // asked for with the next frame.
  std::fill(next_frame_types_.begin(), next_frame_types_.end(), kVideoFrameDelta);
  if (debug_file_) {
    // A 352 x 288 I420 frame takes 152064 bytes: 101376 for luma and 25344 for each chroma plane.
    // The buffer only grows, so just the first size bytes are written.
    const int size = CalcBufferSize(kI420, frame.width(), frame.height());
    if (frame.IsZeroSize() || size <= 0) return VCM_GENERAL_ERROR;
    if (debug_buffer_.size() < static_cast<size_t>(size)) debug_buffer_.resize(static_cast<size_t>(size));
    // A recording error is returned although the frame has already been encoded.
    if (ExtractBuffer(frame, size, debug_buffer_.data()) < 0 || !debug_file_->Write(debug_buffer_.data(), size))
      return VCM_GENERAL_ERROR;
  }
  return VCM_OK;
}

int32_t VideoCodingModule::Encoded(EncodedImage& image, const CodecSpecificInfo* info,
                                   const RTPFragmentationHeader* frag) {
  // Runs inside Encode, under the send lock.
  if (!transport_) return VCM_UNINITIALIZED;
  const FrameType type = ToFrameType(image._frameType);
  RTPFragmentationHeader empty;
  int32_t ret = VCM_OK;
  // An empty image is not sent, but the rate control below still hears of it as a frame of 0
  // bytes.
  if (image._length > 0) {
    // A missing fragmentation header is replaced by an empty one because the transport takes a
    // reference. Codec details are passed on for VP8 only.
    ret = transport_->SendData(type, send_codec_.plType, image._timeStamp, image.capture_time_ms_, image._buffer,
                               image._length, frag ? *frag : empty,
                               info && info->codecType == kVideoCodecVP8 ? info : nullptr);
  }
  media_opt_.UpdateWithEncodedData(static_cast<int>(image._length), type);
  return ret < 0 ? ret : VCM_OK;
}

int32_t VideoCodingModule::IntraFrameRequest(int stream_index) {
  std::lock_guard<std::mutex> lock(send_lock_);
  // Valid indices are set by the stream count of the last RegisterSendCodec.
  if (stream_index < 0 || static_cast<size_t>(stream_index) >= next_frame_types_.size()) return VCM_GENERAL_ERROR;
  // Nothing is encoded now; the request takes effect with the next frame that reaches the encoder.
  next_frame_types_[static_cast<size_t>(stream_index)] = kVideoFrameKey;
  return VCM_OK;
}

int32_t VideoCodingModule::EnableFrameDropper(bool enable) {
  std::lock_guard<std::mutex> lock(send_lock_);
  media_opt_.EnableFrameDropper(enable);
  return VCM_OK;
}

int32_t VideoCodingModule::SetSenderNackMode(SenderNackMode mode) {
  // Refused before any state changes. Of the remaining modes, kSenderNackAll turns retransmission
  // on and others turn it off.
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
  // Brings the receive side back to its starting state. If either receiver fails to initialize,
  // the call returns early and leaves the decoder, the callbacks and the key request settings as
  // they were.
  std::lock_guard<std::recursive_mutex> lock(receive_lock_);
  int32_t ret = receiver_.Initialize();
  if (ret < 0) return ret;
  ret = dual_receiver_.Initialize();
  if (ret < 0) return ret;
  codec_db_.ResetReceiver();
  decoder_ = nullptr;
  // -1 makes the extrapolator start from the current clock time. The dual timing shares that
  // extrapolator, so its fit restarts too.
  timing_.Reset(-1);
  // All receive callbacks are dropped here, so they have to be registered after this call, not
  // before it.
  decoded_frame_callback_.SetUserReceiveCallback(nullptr);
  frame_type_callback_ = nullptr;
  packet_request_callback_ = nullptr;
  receive_stats_callback_ = nullptr;
  frame_storage_callback_ = nullptr;
  receiver_initialized_ = true;
  key_request_mode_ = 0;
  schedule_key_request_ = false;
  return VCM_OK;
}

int32_t VideoCodingModule::RegisterReceiveCodec(const VideoCodec* settings, int32_t number_of_cores,
                                                bool require_key_frame) {
  std::lock_guard<std::recursive_mutex> lock(receive_lock_);
  if (!settings) return VCM_PARAMETER_ERROR;
  if (!codec_db_.RegisterReceiveCodec(settings, number_of_cores, require_key_frame)) return VCM_GENERAL_ERROR;
  return VCM_OK;
}

int32_t VideoCodingModule::RegisterExternalDecoder(VideoDecoder* decoder, uint8_t payload_type,
                                                   bool internal_render_timing) {
  std::lock_guard<std::recursive_mutex> lock(receive_lock_);
  if (!decoder) {
    // The database releases the decoder in use when it is this one.
    VideoCodec in_use{};
    // Has to be checked before the removal, which releases the decoder. decoder_ would otherwise
    // keep pointing at it.
    const bool was_in_use = codec_db_.ReceiveCodec(&in_use) && in_use.plType == payload_type;
    if (!codec_db_.DeregisterExternalDecoder(payload_type)) return VCM_PARAMETER_ERROR;
    if (was_in_use) decoder_ = nullptr;
    return VCM_OK;
  }
  return codec_db_.RegisterExternalDecoder(decoder, payload_type, internal_render_timing) ? VCM_OK : VCM_MEMORY;
}

int32_t VideoCodingModule::RegisterReceiveCallback(ReceiveCallback* callback) {
  std::lock_guard<std::recursive_mutex> lock(receive_lock_);
  decoded_frame_callback_.SetUserReceiveCallback(callback);
  return VCM_OK;
}

int32_t VideoCodingModule::RegisterFrameTypeCallback(FrameTypeCallback* callback) {
  std::lock_guard<std::recursive_mutex> lock(receive_lock_);
  frame_type_callback_ = callback;
  return VCM_OK;
}

int32_t VideoCodingModule::RegisterPacketRequestCallback(PacketRequestCallback* callback) {
  std::lock_guard<std::recursive_mutex> lock(receive_lock_);
  packet_request_callback_ = callback;
  return VCM_OK;
}

int32_t VideoCodingModule::RegisterReceiveStatisticsCallback(ReceiveStatisticsCallback* callback) {
  std::lock_guard<std::recursive_mutex> lock(receive_lock_);
  receive_stats_callback_ = callback;
  return VCM_OK;
}

// Gives the packet to the dual receiver first when that is active, then to the main one. The
// payload stays the caller's; a null payload is entered with length 0 whatever length was passed.
int32_t VideoCodingModule::IncomingPacket(const uint8_t* payload, uint32_t length, const ReceivedVideoRtpHeader& header) {
  const VideoPacket packet(payload, payload ? length : 0, header);
  if (dual_receiver_.State() != kPassive) {
    const int32_t ret = dual_receiver_.InsertPacket(packet, header.video.width, header.video.height);
    // A flush means that buffered frames are lost and decoding cannot continue from them. A key
    // frame is requested and the decoders are reset, and the packet is still offered to the main
    // receiver below.
    if (ret == VCM_FLUSH_INDICATOR) {
      RequestKeyFrame();
      ResetDecoder();
    } else if (ret < 0) {
      return ret;
    }
  }
  const int32_t ret = receiver_.InsertPacket(packet, header.video.width, header.video.height);
  // Handled as a recovery and not as an error: the caller gets VCM_OK after a flush.
  if (ret == VCM_FLUSH_INDICATOR) {
    RequestKeyFrame();
    ResetDecoder();
  } else if (ret < 0) {
    return ret;
  }
  return VCM_OK;
}

// Waits up to max_wait_ms for a frame and decodes it. The receive lock is taken in short blocks
// and is not held during the wait, so other receive calls can proceed meanwhile.
int32_t VideoCodingModule::Decode(uint16_t max_wait_ms) {
  {
    std::lock_guard<std::recursive_mutex> lock(receive_lock_);
    if (!receiver_initialized_) return VCM_UNINITIALIZED;
    if (!codec_db_.DecoderRegistered()) return VCM_NO_CODEC_REGISTERED;
  }
  // Taken before the wait, to be compared with the state afterwards: only a change to kReceiving
  // during FrameForDecoding calls for a new decoder copy.
  const bool dual_receiver_enabled_not_receiving =
      dual_receiver_.State() != kReceiving && dual_receiver_.NackMode() == kNackInfinite;
  int64_t next_render_time = 0;
  bool render_scheduling;
  {
    std::lock_guard<std::recursive_mutex> lock(receive_lock_);
    render_scheduling = codec_db_.SupportsRenderScheduling();
  }
  FrameBuffer* frame = receiver_.FrameForDecoding(max_wait_ms, next_render_time, render_scheduling, &dual_receiver_);
  if (dual_receiver_enabled_not_receiving && dual_receiver_.State() == kReceiving) {
    // The dual receiver took over the frames after a loss: its decoder starts from the main
    // decoder's state.
    std::lock_guard<std::recursive_mutex> lock(receive_lock_);
    // A copy left from an earlier loss is returned first, since dual_decoder_ is about to be
    // overwritten.
    codec_db_.ReleaseDecoder(dual_decoder_);
    dual_decoder_ = codec_db_.CreateDecoderCopy();
    if (dual_decoder_) {
      dual_decoder_->RegisterDecodeCompleteCallback(&dual_decoded_frame_callback_);
    } else {
      // Without a decoder copy the dual receiver's frames could not be decoded, so it is reset.
      dual_receiver_.Reset();
    }
  }
  // Checked after the takeover above, because the dual receiver can start receiving even when no
  // frame was returned.
  if (!frame) return VCM_FRAME_NOT_READY;
  std::lock_guard<std::recursive_mutex> lock(receive_lock_);
  // Passes the planned render time and the actual start of decoding, so the playout delay grows
  // when decoding starts late.
  timing_.UpdateCurrentDelay(frame->RenderTimeMs(), clock_->TimeInMilliseconds());
  if (frame_storage_callback_) {
    const int32_t stored = StoreFrame(*frame);
    if (stored < 0) {
      // Storing comes before decoding, and a failed store skips the decode. The frame still has to
      // go back to the receiver, as on every path after the null check.
      receiver_.ReleaseFrame(frame);
      return stored;
    }
  }
  const int32_t ret = DecodeFrame(*frame);
  receiver_.ReleaseFrame(frame);
  return ret;
}

// Runs only with a storage callback set, which Decode checks. The payload is copied, so the record
// stays valid after the frame's buffer is reused.
int32_t VideoCodingModule::StoreFrame(const EncodedFrame& frame) {
  EncodedVideoData stored;
  stored.codec = frame.Codec();
  stored.payloadData.assign(frame.Buffer(), frame.Buffer() + frame.Length());
  stored.payloadSize = frame.Length();
  stored.completeFrame = frame.Complete();
  stored.encodedWidth = frame._encodedWidth;
  stored.encodedHeight = frame._encodedHeight;
  stored.frameType = ToFrameType(frame.FrameTypeOfImage());
  stored.missingFrame = frame.MissingFrame();
  stored.payloadType = frame.PayloadType();
  stored.renderTimeMs = frame.RenderTimeMs();
  stored.timeStamp = frame.TimeStamp();
  return frame_storage_callback_->StoreReceivedFrame(stored);
}

int32_t VideoCodingModule::RegisterFrameStorageCallback(FrameStorageCallback* callback) {
  std::lock_guard<std::recursive_mutex> lock(receive_lock_);
  frame_storage_callback_ = callback;
  return VCM_OK;
}

// Returns 1 when a frame was decoded, 0 when there was nothing to do and a negative code on
// failure. It does nothing unless the dual receiver is receiving with retransmission on, the state
// that Decode sets up after a loss.
int32_t VideoCodingModule::DecodeDualFrame(uint16_t max_wait_ms) {
  std::lock_guard<std::recursive_mutex> lock(receive_lock_);
  if (dual_receiver_.State() != kReceiving || dual_receiver_.NackMode() != kNackInfinite) return 0;
  int64_t next_render_time = 0;
  FrameBuffer* frame = dual_receiver_.FrameForDecoding(max_wait_ms, next_render_time, true, nullptr);
  int32_t decoded = 0;
  if (frame && dual_decoder_) {
    Trace::Add(kTraceStream, kTraceVideoCoding, id_, "Decoding frame %u with dual decoder", frame->TimeStamp());
    const int32_t ret = dual_decoder_->Decode(*frame, clock_->TimeInMilliseconds());
    if (ret != 0) {
      Trace::Add(kTraceWarning, kTraceVideoCoding, id_, "Failed to decode frame with dual decoder");
      dual_receiver_.ReleaseFrame(frame);
      return VCM_CODEC_ERROR;
    }
    // Compares the frame with the main receiver's state, so it has to happen before the frame is
    // released below.
    if (receiver_.DualDecoderCaughtUp(frame, dual_receiver_)) {
      // The dual decoder holds the picture the main one lost: it becomes the main decoder.
      Trace::Add(kTraceStream, kTraceVideoCoding, id_, "Dual decoder caught up");
      // The state is copied into the database before the main decoder is fetched again; only then
      // may the dual decoder be released. Clearing dual_decoder_ prevents a second release later.
      codec_db_.CopyDecoder(*dual_decoder_);
      decoder_ = codec_db_.GetDecoder(0, &decoded_frame_callback_);
      codec_db_.ReleaseDecoder(dual_decoder_);
      dual_decoder_ = nullptr;
    }
    decoded = 1;
  }
  if (frame) dual_receiver_.ReleaseFrame(frame);
  return decoded;
}

int32_t VideoCodingModule::DecodeFromStorage(const EncodedVideoData& frame) {
  std::lock_guard<std::recursive_mutex> lock(receive_lock_);
  // The stored data is unpacked into storage_frame_, which belongs to the module, so there is no
  // frame to hand back to a receiver and the playout delay is not touched.
  const int32_t ret = storage_frame_.ExtractFromStorage(frame);
  if (ret < 0) return ret;
  return DecodeFrame(storage_frame_);
}

// Shared by live and stored frames; callers hold the receive lock. It picks the decoder by payload
// type, decodes, and turns failures into requests to the sender.
int32_t VideoCodingModule::DecodeFrame(FrameBuffer& frame) {
  // Read before GetDecoder, which can switch to another decoder. If render scheduling support
  // differs afterwards, the decode times measured so far are discarded.
  const bool render_scheduling = codec_db_.SupportsRenderScheduling();
  decoder_ = codec_db_.GetDecoder(frame.PayloadType(), &decoded_frame_callback_);
  if (render_scheduling != codec_db_.SupportsRenderScheduling()) timing_.ResetDecodeTime();
  if (!decoder_) return VCM_NO_CODEC_REGISTERED;
  const bool key = frame.FrameTypeOfImage() == kKeyFrame || frame.FrameTypeOfImage() == kGoldenFrame;
  int32_t ret = decoder_->Decode(frame, clock_->TimeInMilliseconds());
  // A decoder that lost a slice asks for a slice loss indication instead of a key frame.
  constexpr int32_t kDecoderErrorRequestSli = -12;
  if (ret == kDecoderErrorRequestSli) {
    // Names the picture after the last one received: if that was 41, the request is for 42.
    return RequestSliceLossIndication(decoded_frame_callback_.LastReceivedPictureID() + 1);
  }
  if (ret < 0) {
    Trace::Add(kTraceError, kTraceVideoCoding, id_, "Failed to decode frame %u, requesting key frame",
               frame.TimeStamp());
    // The request's result replaces the decoder's error, so a failed decode returns VCM_OK when
    // the key frame request went out.
    ret = RequestKeyFrame();
  } else if (ret == WEBRTC_VIDEO_CODEC_REQUEST_SLI) {
    ret = RequestSliceLossIndication(decoded_frame_callback_.LastReceivedPictureID() + 1);
  }
  // A damaged frame only sets a flag here; Process sends the request when its timer is due, so a
  // run of damaged frames does not cause one request per frame. Returning VCM_OK also hides an
  // error from the request above.
  if (!frame.Complete() || frame.MissingFrame()) {
    if ((key_request_mode_ == 1 && key) || key_request_mode_ == 2) {
      schedule_key_request_ = true;
      return VCM_OK;
    }
  }
  return ret;
}

int32_t VideoCodingModule::RequestSliceLossIndication(uint64_t picture_id) {
  // Without the callback the sender cannot be reached, which is reported as an error of its own.
  if (!frame_type_callback_) {
    Trace::Add(kTraceWarning, kTraceVideoCoding, id_, "No frame type request callback registered");
    return VCM_MISSING_CALLBACK;
  }
  const int32_t ret = frame_type_callback_->SliceLossIndicationRequest(picture_id);
  if (ret < 0) {
    Trace::Add(kTraceError, kTraceVideoCoding, id_, "Failed to request slice loss indication");
    return ret;
  }
  return VCM_OK;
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
  // Cleared only after success. After a failure or without a callback, a scheduled request stays
  // pending for Process.
  schedule_key_request_ = false;
  return VCM_OK;
}

// Empties the receivers and restarts timing and decoding together, so old frames cannot meet a
// fresh decoder. Because receive_lock_ is recursive, it can also be called with the lock already
// held.
int32_t VideoCodingModule::ResetDecoder() {
  std::lock_guard<std::recursive_mutex> lock(receive_lock_);
  // Without a decoder the main receiver and the timing are left as they are.
  if (decoder_) {
    receiver_.Initialize();
    timing_.Reset(-1);
    schedule_key_request_ = false;
    decoder_->Reset();
  }
  if (dual_receiver_.State() != kPassive) dual_receiver_.Initialize();
  if (dual_decoder_) {
    // The copy continued from the state of the decoder that was just reset, so it is of no more
    // use.
    codec_db_.ReleaseDecoder(dual_decoder_);
    dual_decoder_ = nullptr;
  }
  return VCM_OK;
}

// Each supported mode sets three things together: the retransmission mode of both receivers and
// the key request mode. Combinations that are refused return before any of them changes.
int32_t VideoCodingModule::SetReceiverRobustnessMode(ReceiverRobustness mode, DecodeErrors errors) {
  std::lock_guard<std::recursive_mutex> lock(receive_lock_);
  switch (mode) {
    case kRobustnessNone:
      receiver_.SetNackMode(kNoNack);
      dual_receiver_.SetNackMode(kNoNack);
      // With nothing repaired by retransmission, forbidding decode errors means asking for a key
      // frame after any damaged frame.
      key_request_mode_ = errors == kNoDecodeErrors ? 2 : 0;
      return VCM_OK;
    case kRobustnessHardNack:
      // Hard retransmission waits for missing packets, which contradicts allowing decode errors.
      if (errors == kAllowDecodeErrors) return VCM_PARAMETER_ERROR;
      receiver_.SetNackMode(kNackInfinite);
      dual_receiver_.SetNackMode(kNoNack);
      key_request_mode_ = 0;
      return VCM_OK;
    case kRobustnessDualDecoder:
      // The main decoder plays on through the loss while the dual one catches up, so decode errors
      // have to be allowed.
      if (errors == kNoDecodeErrors) return VCM_PARAMETER_ERROR;
      receiver_.SetNackMode(kNoNack);
      dual_receiver_.SetNackMode(kNackInfinite);
      key_request_mode_ = 0;
      return VCM_OK;
    case kRobustnessSoftNack:
    case kRobustnessReferenceSelection:
      return VCM_NOT_IMPLEMENTED;
  }
  return VCM_OK;
}

VideoCodecType VideoCodingModule::ReceiveCodec() const {
  std::lock_guard<std::recursive_mutex> lock(receive_lock_);
  return codec_db_.ReceiveCodec();
}

int32_t VideoCodingModule::ReceiveCodec(VideoCodec* settings) const {
  std::lock_guard<std::recursive_mutex> lock(receive_lock_);
  if (!settings) return VCM_PARAMETER_ERROR;
  return codec_db_.ReceiveCodec(settings) ? VCM_OK : VCM_GENERAL_ERROR;
}

int32_t VideoCodingModule::SetReceiveChannelParameters(uint32_t rtt_ms) {
  std::lock_guard<std::recursive_mutex> lock(receive_lock_);
  receiver_.UpdateRtt(rtt_ms);
  return VCM_OK;
}

int32_t VideoCodingModule::ReceivedFrameCount(uint32_t* key_frames, uint32_t* delta_frames) const {
  // FrameStatistics takes the delta count first, the reverse of this method's order. The cast is
  // needed because jitter_buffer() is reached through a non-const receiver.
  const_cast<VideoReceiver&>(receiver_).jitter_buffer().FrameStatistics(delta_frames, key_frames);
  return VCM_OK;
}

uint32_t VideoCodingModule::DiscardedPackets() const {
  return const_cast<VideoReceiver&>(receiver_).jitter_buffer().DiscardedPackets();
}

// On entry *size is the capacity of the list, on return the number of entries. The main receiver's
// list is used whenever its retransmission is on; the dual receiver's list serves only when it is
// off.
int32_t VideoCodingModule::NackList(uint16_t* list, uint16_t* size) {
  if (receiver_.NackMode() == kNoNack && dual_receiver_.State() == kPassive) {
    *size = 0;
    return VCM_OK;
  }
  const NackStatus status =
      receiver_.NackMode() == kNoNack ? dual_receiver_.NackList(list, size) : receiver_.NackList(list, size);
  if (status == kNackNeedMoreMemory) {
    Trace::Add(kTraceError, kTraceVideoCoding, id_, "Out of memory");
    return VCM_MEMORY;
  }
  // The receiver asks for a key frame in place of retransmissions. The caller gets the result of
  // that request, so VCM_OK here means that it was sent.
  if (status == kNackKeyFrameRequest) {
    std::lock_guard<std::recursive_mutex> lock(receive_lock_);
    Trace::Add(kTraceWarning, kTraceVideoCoding, id_, "Failed to get NACK list, requesting key frame");
    return RequestKeyFrame();
  }
  return VCM_OK;
}

}  // namespace engine
