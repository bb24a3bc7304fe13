// Send and receive sides of the audio coding module. Callbacks run after the module lock is
// released (under their own lock) so that a callback may call back into the module.
#include "engine/coding/audio_coding_module.h"

#include <algorithm>
#include <cstring>

#include "engine/coding/acm_g729.h"
#include "engine/coding/g711.h"
#include "engine/system/clock_source.h"
#include "engine/system/tick_time.h"
#include "engine/system/trace.h"
#include "platform/text.h"

namespace engine {
namespace {

// Bounds the stack buffer in IncomingPacket; a longer stereo payload is refused there.
constexpr int kWorkingStereoBytes = kMaxStereoPayloadBytes;

// The text goes in as an argument to "%s", so a percent sign in a message is printed and not read
// as a format.
void TraceError(int32_t id, const char* text) { Trace::Add(kTraceError, kTraceAudioCoding, id, "%s", text); }

// The module's playout modes (0 voice, 1 fax, 2 streaming) as the jitter buffer numbers
// them: 0 normal, 2 gaps filled by repeating the last output, 3 streaming.
int NetEqPlayoutMode(int module_mode) {
  switch (module_mode) {
    case 0: return 0;
    case 1: return 2;
    case 2: return 3;
    default: return 1;
  }
}

// The receive side passes the codec alone and leaves DTX, VAD and the mode at their off defaults;
// registration of a send codec fills in all four.
ACMEncoderParams ParamsOf(const CodecInst& c, bool dtx = false, bool vad = false, int mode = 0) {
  ACMEncoderParams p;
  p.codec = c;
  p.enable_dtx = dtx;
  p.enable_vad = vad;
  p.vad_mode = mode;
  return p;
}

}  // namespace

AudioCodingModuleImpl::AudioCodingModuleImpl(int32_t id) : id_(id) {
  std::snprintf(send_codec_.plname, sizeof send_codec_.plname, "noCodecRegistered");
  for (auto& p : registered_pt_) p = -1;
  const CodecInst* table = ACMCodecDB::Table();
  // Runs from the last row to the first so that the lowest matching row is written last and wins
  // when several rows share a name and rate.
  for (int i = ACMCodecDB::kNumCodecs - 1; i >= 0; --i) {
    if (platform::EqualsNoCase(table[i].plname, "CN")) {
      const int f = table[i].plfreq;
      // Slots 0 to 3 stand for 8, 16, 32 and 48 kHz. RegisterSendCodec writes by the same
      // numbering, and Process indexes by it.
      const int slot = f == 8000 ? 0 : f == 16000 ? 1 : f == 32000 ? 2 : 3;
      cng_pt_[slot] = static_cast<uint8_t>(table[i].pltype);
    } else if (platform::EqualsNoCase(table[i].plname, "red")) {
      red_pt_ = static_cast<uint8_t>(table[i].pltype);
    }
  }
  fragmentation_.fragmentationVectorSize = 2;
  // In a redundant packet the new payload starts at offset 0 and the previous one at
  // kRedBufferBytes. Process copies to that fixed offset, so the two must agree.
  fragmentation_.fragmentationOffset[1] = kRedBufferBytes;
  if (InitializeReceiver() < 0) TraceError(id_, "Cannot initialize reciever");
}

AudioCodingModuleImpl::~AudioCodingModuleImpl() = default;

std::unique_ptr<AudioCodingModuleImpl> AudioCodingModuleImpl::Create(int32_t id) {
  return std::make_unique<AudioCodingModuleImpl>(id);
}

// ---- send side ------------------------------------------------------------------------

int32_t AudioCodingModuleImpl::RegisterSendCodec(const CodecInst& codec) {
  if (codec.channels != 1 && codec.channels != 2) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_,
               "Registering Send codec failed due to wrong number of channels, %d. Only mono codecs are supported, i.e. channels=1.",
               codec.channels);
    return -1;
  }
  char message[500];
  int instance = 0;
  const int row = ACMCodecDB::CodecNumber(codec, instance, message, sizeof message);
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (row < 0) {
    // A failed lookup leaves an earlier registration in force; the index is cleared only when
    // there was none.
    if (!send_codec_registered_) send_codec_index_ = -1;
    TraceError(id_, message);
    return -1;
  }
  if (platform::EqualsNoCase(codec.plname, "telephone-event")) {
    TraceError(id_, "telephone-event cannot be registered as send codec");
    return -1;
  }
  // RED is not a codec of its own here: registering it sets the payload type that Process puts on
  // redundant packets. Sending redundancy at all is switched by SetFECStatus.
  if (platform::EqualsNoCase(codec.plname, "RED")) {
    red_pt_ = static_cast<uint8_t>(codec.pltype);
    return 0;
  }
  // Comfort noise likewise only sets the payload type for its rate and leaves the current send
  // codec alone.
  if (platform::EqualsNoCase(codec.plname, "CN")) {
    switch (codec.plfreq) {
      case 8000: cng_pt_[0] = static_cast<uint8_t>(codec.pltype); return 0;
      case 16000: cng_pt_[1] = static_cast<uint8_t>(codec.pltype); return 0;
      case 32000: cng_pt_[2] = static_cast<uint8_t>(codec.pltype); return 0;
      case 48000: cng_pt_[3] = static_cast<uint8_t>(codec.pltype); return 0;
      default:
        TraceError(id_, "RegisterSendCodec() failed, invalid frequency for CNG registration");
        return -1;
    }
  }
  if (codec.channels > ACMCodecDB::Settings(row).channel_support) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "%d number of channels not supportedn for %s.",
               codec.channels, codec.plname);
    return -1;
  }
  // stereo_send_ is what SetVAD checks later to refuse VAD or DTX. Settings made earlier, while
  // sending mono, are turned off here for the same reason.
  if (codec.channels == 2) {
    stereo_send_ = true;
    if (vad_enabled_ || dtx_enabled_) {
      Trace::Add(kTraceWarning, kTraceAudioCoding, id_,
                 "VAD/DTX is turned off, not supported when sending stereo.");
      vad_enabled_ = dtx_enabled_ = false;
    }
  } else {
    stereo_send_ = false;
  }
  // Wrappers are kept per instance, not per row, so rows that share an instance share the wrapper.
  // One left by an earlier registration, or created by the receive side, is reused with its
  // decoder state.
  if (!codecs_[instance]) {
    codecs_[instance] = CreateCodec(codec);
    if (!codecs_[instance]) {
      TraceError(id_, "Cannot Create the codec");
      return -1;
    }
    codecs_[instance]->SetUniqueID(id_);
  }
  ACMGenericCodec* wrapper = codecs_[instance].get();
  if (wrapper->InitEncoder(ParamsOf(codec, dtx_enabled_, vad_enabled_, vad_mode_), true) < 0) {
    if (send_codec_registered_) {
      TraceError(id_, "Cannot Initialize the encoder, continue encoding with the previously registered codec");
    } else {
      send_codec_index_ = -1;
      TraceError(id_, "Cannot Initialize the encoder No Encoder is registered");
    }
    return -1;
  }
  // VAD/DTX settings made before registration apply now.
  const int vad_result = wrapper->SetVAD(dtx_enabled_, vad_enabled_, vad_mode_);
  // A result of 1 turns the module's VAD flag on even if it was not asked for; a negative one
  // turns both flags off. The registration goes through either way.
  if (vad_result == 1) vad_enabled_ = true;
  if (vad_result < 0) vad_enabled_ = dtx_enabled_ = false;
  // When a codec replaces another, the stored redundancy belongs to the old one. Starting over
  // keeps it from being attached to the new codec's first packet.
  if (send_codec_registered_) first_red_ = true;
  send_codec_index_ = row;
  send_codec_registered_ = true;
  send_codec_ = codec;
  previous_pt_ = static_cast<uint8_t>(codec.pltype);
  return 0;
}

// Prefers the wrapper's parameters because a codec may change its rate and packet size while
// running, as iSAC does after each packet. The payload type is put back to the registered one.
int32_t AudioCodingModuleImpl::SendCodec(CodecInst* codec) const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  Trace::Add(kTraceStream, kTraceAudioCoding, id_, "SendCodec()");
  if (!send_codec_registered_) {
    Trace::Add(kTraceStream, kTraceAudioCoding, id_, "SendCodec Failed, no codec is registered");
    *codec = send_codec_;
    return -1;
  }
  ACMEncoderParams params;
  const ACMGenericCodec* wrapper = codecs_[ACMCodecDB::InstanceIndex(send_codec_index_)].get();
  if (wrapper && wrapper->EncoderParams(&params) == 0) {
    *codec = params.codec;
    codec->pltype = send_codec_.pltype;
  } else {
    *codec = send_codec_;
  }
  return 0;
}

// Finds the wrapper of the send codec and traces the failure under the caller's name. It takes no
// lock itself: the caller must hold lock_ for the call and for as long as it uses the pointer.
ACMGenericCodec* AudioCodingModuleImpl::SendWrapper(const char* operation) const {
  if (!send_codec_registered_ || send_codec_index_ < 0 || send_codec_index_ >= ACMCodecDB::kNumCodecs) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "%s failed: No send codec is registered.", operation);
    return nullptr;
  }
  ACMGenericCodec* wrapper = codecs_[ACMCodecDB::InstanceIndex(send_codec_index_)].get();
  if (!wrapper) Trace::Add(kTraceError, kTraceAudioCoding, id_, "%s failed: Send codec is NULL pointer.", operation);
  return wrapper;
}

int32_t AudioCodingModuleImpl::ResetEncoder() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  ACMGenericCodec* wrapper = SendWrapper("ResetEncoder");
  if (!wrapper) return -1;
  // Encoding and decoding can share one codec instance, as in the iSAC wrapper, so the decoder is
  // held off during the reset. lock_ is taken first and decode_lock_ second, as in the other
  // methods that hold both.
  std::lock_guard<std::mutex> decode_guard(decode_lock_);
  return wrapper->ResetEncoder();
}

int32_t AudioCodingModuleImpl::SendFrequency() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  Trace::Add(kTraceStream, kTraceAudioCoding, id_, "SendFrequency()");
  if (!send_codec_registered_) {
    Trace::Add(kTraceStream, kTraceAudioCoding, id_, "SendFrequency Failed, no codec is registered");
    return -1;
  }
  return send_codec_.plfreq;
}

// Reads the rate from the wrapper and not from send_codec_, which still holds the value given at
// registration.
int32_t AudioCodingModuleImpl::SendBitrate() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  ACMEncoderParams params;
  const ACMGenericCodec* wrapper =
      send_codec_registered_ ? codecs_[ACMCodecDB::InstanceIndex(send_codec_index_)].get() : nullptr;
  if (!wrapper || wrapper->EncoderParams(&params) < 0) {
    Trace::Add(kTraceStream, kTraceAudioCoding, id_, "SendBitrate Failed, no codec is registered");
    return -1;
  }
  return params.codec.rate;
}

int32_t AudioCodingModuleImpl::SetReceivedEstimatedBandwidth(int32_t bps) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  ACMGenericCodec* wrapper = SendWrapper("SetReceivedEstimatedBandwidth");
  return wrapper ? wrapper->SetEstimatedBandwidth(bps) : -1;
}

int32_t AudioCodingModuleImpl::ReplaceInternalDTXWithEngine(bool use_engine_dtx) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  ACMGenericCodec* wrapper = SendWrapper("ReplaceInternalDTXWithEngine");
  if (!wrapper) {
    TraceError(id_, "Cannot replace codec internal DTX when no send codec is registered.");
    return -1;
  }
  const int r = wrapper->ReplaceInternalDTX(use_engine_dtx);
  // A result of 1 means the module's VAD flag has to go on with the change; other non-negative
  // results leave it as it was.
  if (r == 1) {
    vad_enabled_ = true;
  } else if (r < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "Failed to set ReplaceInternalDTXWithEngine(%d)",
               static_cast<int>(use_engine_dtx));
    return r;
  }
  return 0;
}

int32_t AudioCodingModuleImpl::IsInternalDTXReplacedWithEngine(bool* replaced) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  ACMGenericCodec* wrapper = SendWrapper("IsInternalDTXReplacedWithEngine");
  if (!wrapper) return -1;
  return wrapper->IsInternalDTXReplaced(replaced) < 0 ? -1 : 0;
}

// Guarded by callback_lock_ and not by lock_, because Process invokes the callbacks under that
// lock.
int32_t AudioCodingModuleImpl::RegisterVADCallback(ACMVADCallback* callback) {
  Trace::Add(kTraceDebug, kTraceAudioCoding, id_, "RegisterVADCallback()");
  std::lock_guard<std::mutex> guard(callback_lock_);
  vad_callback_ = callback;
  return 0;
}

int32_t AudioCodingModuleImpl::SetISACMaxRate(int32_t bps) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  ACMGenericCodec* wrapper = SendWrapper("SetISACMaxRate");
  return wrapper ? wrapper->SetISACMaxRate(bps) : -1;
}

int32_t AudioCodingModuleImpl::SetISACMaxPayloadSize(int32_t bytes) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  ACMGenericCodec* wrapper = SendWrapper("SetISACMaxPayloadSize");
  return wrapper ? wrapper->SetISACMaxPayloadSize(static_cast<int16_t>(bytes)) : -1;
}

int32_t AudioCodingModuleImpl::ConfigISACBandwidthEstimator(int16_t frame_size_ms, int32_t rate_bps,
                                                            bool fixed_frame_size) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  ACMGenericCodec* wrapper = SendWrapper("ConfigISACBandwidthEstimator");
  return wrapper ? wrapper->ConfigISACBandwidthEstimator(frame_size_ms, rate_bps, fixed_frame_size) : -1;
}

// The id tags trace messages, so it is passed on to the wrappers of both stereo sides; wrappers
// created later get it at creation.
int32_t AudioCodingModuleImpl::ChangeUniqueId(int32_t id) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  id_ = id;
  for (auto& c : codecs_)
    if (c) c->SetUniqueID(id);
  for (auto& c : slave_codecs_)
    if (c) c->SetUniqueID(id);
  return 0;
}

int32_t AudioCodingModuleImpl::VAD(bool* dtx, bool* vad, int* mode) const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  *dtx = dtx_enabled_;
  *vad = vad_enabled_;
  *mode = vad_mode_;
  return 0;
}

// Drops the send codec but keeps the wrapper objects, releasing just their encoders, since the
// receive side may be decoding through them. VAD and DTX settings stay and apply at the next
// registration.
int32_t AudioCodingModuleImpl::InitializeSender() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  send_codec_registered_ = false;
  send_codec_index_ = -1;
  send_codec_.plname[0] = '\0';
  for (auto& c : codecs_)
    if (c) c->ReleaseEncoder();
  first_red_ = true;
  // Old redundancy must not reach the next stream, and the fixed two-part layout has to be rebuilt
  // after the header is reset.
  if (red_enabled_) {
    std::memset(red_buffer_, 0, sizeof red_buffer_);
    fragmentation_ = RTPFragmentationHeader{};
    fragmentation_.fragmentationVectorSize = 2;
    fragmentation_.fragmentationOffset[1] = kRedBufferBytes;
  }
  return 0;
}

int32_t AudioCodingModuleImpl::RegisterTransportCallback(AudioPacketizationCallback* callback) {
  std::lock_guard<std::mutex> guard(callback_lock_);
  callback_ = callback;
  return 0;
}

// Checks the block, matches it to the codec's channel count, then to its sample rate, and hands it
// to the wrapper. Remixing comes first, so the resampler runs on the codec's channel count.
int32_t AudioCodingModuleImpl::Add10MsData(const AudioFrame& frame) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!send_codec_registered_ || send_codec_index_ < 0) {
    TraceError(id_, "Add10MsData failed: No send codec is registered.");
    return -1;
  }
  if (frame.samples_per_channel == 0) {
    TraceError(id_, "Cannot Add 10 ms audio, payload length is zero");
    return -1;
  }
  const int rate = frame.sample_rate_hz;
  if (rate != 8000 && rate != 16000 && rate != 32000 && rate != 48000) {
    TraceError(id_, "Cannot Add 10 ms audio, input frequency not valid");
    return -1;
  }
  // Exactly 10 ms is accepted: 80, 160, 320 or 480 samples per channel for the four rates.
  if (frame.samples_per_channel != rate / 100) {
    TraceError(id_, "Cannot Add 10 ms audio, input frequency and length doesn't match");
    return -1;
  }
  if (frame.num_channels != 1 && frame.num_channels != 2) return -1;
  const int send_ch = send_codec_.channels;
  const int n = frame.samples_per_channel;
  // The frame's samples are used in place unless the codec's channel count differs.
  const int16_t* block = frame.data;
  // Holds the largest block, 480 samples at 48 kHz times two channels.
  int16_t remixed[960];
  if (frame.num_channels != send_ch) {
    if (send_ch == 2) {
      for (int i = 0; i < n; ++i) remixed[2 * i] = remixed[2 * i + 1] = frame.data[i];
    } else {
      // The sum is formed in 32 bits, as two loud samples would overflow 16: 30000 and 32000 add
      // up to 62000 and average to 31000.
      for (int i = 0; i < n; ++i)
        remixed[i] = static_cast<int16_t>((int32_t{frame.data[2 * i]} + frame.data[2 * i + 1]) >> 1);
    }
    block = remixed;
  }
  ACMGenericCodec* wrapper = codecs_[ACMCodecDB::InstanceIndex(send_codec_index_)].get();
  int result;
  uint32_t codec_ts;
  if (rate == send_codec_.plfreq) {
    codec_ts = frame.timestamp;
    result = wrapper->Add10MsData(codec_ts, block, static_cast<uint16_t>(n), static_cast<uint8_t>(send_ch));
  } else {
    const uint32_t diff = frame.timestamp >= last_frame_ts_ ? frame.timestamp - last_frame_ts_
                                                            : frame.timestamp - last_frame_ts_ - 1;
    // Input ticks are scaled to the codec's clock: a 10 ms step of 480 at 48 kHz becomes 480 *
    // 16000 / 48000 = 160 at 16 kHz, added to the last codec timestamp.
    codec_ts = last_input_ts_ +
               static_cast<uint32_t>(static_cast<double>(diff) * send_codec_.plfreq / rate);
    int16_t resampled[960];
    int produced = input_resampler_.Resample10Msec(block, rate, resampled, send_codec_.plfreq, send_ch);
    if (produced < 0) {
      TraceError(id_, "Cannot add 10 ms audio, resmapling failed");
      return -1;
    }
    result = wrapper->Add10MsData(codec_ts, resampled, static_cast<uint16_t>(produced),
                                  static_cast<uint8_t>(send_ch));
  }
  // Both timestamps are stored on the direct path too, so that a later block at another rate
  // continues from the right point. A failed resampling returns earlier and leaves them unchanged.
  last_frame_ts_ = frame.timestamp;
  last_input_ts_ = codec_ts;
  return result;
}

// Encodes one packet under lock_, works out payload type, frame type and redundancy, then releases
// the lock before the callbacks. Returns the number of payload bytes reported, 0 when nothing was
// sent, or -1.
int32_t AudioCodingModuleImpl::Process() {
  uint8_t payload[kPayloadBytes];
  int16_t length = 0;
  uint32_t ts = 0;
  EncodingType type = kNoEncoding;
  FrameType frame_type = kFrameEmpty;
  uint8_t pt = 0;
  bool use_red = false;
  int32_t report_len = 0;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!send_codec_registered_) {
      TraceError(id_, "Process failed: No send codec is registered.");
      return -1;
    }
    ACMGenericCodec* wrapper = codecs_[ACMCodecDB::InstanceIndex(send_codec_index_)].get();
    int16_t r;
    {
      // Held during the encode because a wrapper may use one codec instance for both directions,
      // and the playout thread could be decoding with it.
      std::lock_guard<std::mutex> decode_guard(decode_lock_);
      r = wrapper->Encode(payload, &length, &ts, &type);
    }
    if (r < 0) {
      TraceError(id_, "Process(): Encoding Failed");
      return -1;
    }
    // The codec is still collecting audio: no callback runs and the redundancy state stays as it
    // is.
    if (length == 0) return 0;
    switch (type) {
      // An empty frame goes out under the payload type of the packet before it.
      case kNoEncoding: pt = previous_pt_; frame_type = kFrameEmpty; length = 0; break;
      case kActiveNormalEncoded:
      case kPassiveNormalEncoded: pt = static_cast<uint8_t>(send_codec_.pltype); frame_type = kAudioFrameSpeech; break;
      default:
        // The comfort-noise encodings must be numbered consecutively from kPassiveDTXNB in the
        // order of the slots of cng_pt_, 8, 16, 32 and 48 kHz, or the wrong payload type is sent.
        pt = cng_pt_[type - kPassiveDTXNB];
        frame_type = kAudioFrameCN;
        // The next speech packet comes after a pause, so it must not carry redundancy from before
        // it.
        first_red_ = true;
        break;
    }
    previous_pt_ = pt;
    report_len = length;
    if (red_enabled_ && (type == kActiveNormalEncoded || type == kPassiveNormalEncoded)) {
      const bool first = first_red_;
      if (!first) {
        // The previous primary rides along as redundancy after the new payload's slot.
        std::memcpy(payload + kRedBufferBytes, red_buffer_, fragmentation_.fragmentationLength[1]);
        // The stored payload was the primary of the packet before, so its type moves from entry 0
        // to entry 1. This has to happen before entry 0 is overwritten below.
        fragmentation_.fragmentationPlType[1] = fragmentation_.fragmentationPlType[0];
        // Distance between the two payloads on the codec's clock: 20 ms packets at 8 kHz give 160.
        fragmentation_.fragmentationTimeDiff[1] = static_cast<uint16_t>(ts - last_red_ts_);
      }
      fragmentation_.fragmentationLength[0] = static_cast<uint32_t>(length);
      fragmentation_.fragmentationPlType[0] = static_cast<uint8_t>(send_codec_.pltype);
      last_red_ts_ = ts;
      // Counts the bytes of both parts and not the gap between them: 100 new and 90 redundant
      // bytes report 190, though the second part starts at kRedBufferBytes. The receiver of the
      // callback finds the parts through the fragmentation header.
      report_len = length + static_cast<int32_t>(first ? 0 : fragmentation_.fragmentationLength[1]);
      // A codec that makes its own redundant version supplies it; otherwise the payload
      // itself rides along in the next packet.
      int16_t red_length = 0;
      // Overwrites red_buffer_, so it must come after the old contents were copied into the
      // outgoing payload above.
      if (wrapper->GetRedPayload(red_buffer_, &red_length) < 0 || red_length < 0 || red_length > kRedBufferBytes) {
        std::memcpy(red_buffer_, payload, static_cast<size_t>(length));
        red_length = length;
      }
      // From here on length is the size of the redundancy kept for the next packet; the size of
      // the current one is already in report_len.
      length = red_length;
      pt = red_pt_;
      first_red_ = false;
      use_red = !first;
      if (first) {
        // Stored here because the early return skips the update at the end of the method.
        fragmentation_.fragmentationLength[1] = static_cast<uint32_t>(length);
        return 0;  // the first packet only primes the redundancy
      }
    }
  }
  {
    // The lock stays held while a callback runs, and it is not recursive. A callback may call into
    // the module, but not RegisterTransportCallback or RegisterVADCallback, which would wait for
    // it forever.
    std::lock_guard<std::mutex> guard(callback_lock_);
    if (callback_)
      callback_->SendData(frame_type, pt, ts, payload, static_cast<uint16_t>(report_len),
                          use_red ? &fragmentation_ : nullptr);
    if (vad_callback_) vad_callback_->InFrameType(static_cast<int16_t>(type));
  }
  // The header passed to SendData still had to describe the redundancy inside that packet. Now
  // that it has been sent, the length is replaced by that of the copy waiting for the next one.
  if (use_red) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    fragmentation_.fragmentationLength[1] = static_cast<uint32_t>(length);
  }
  return report_len;
}

int32_t AudioCodingModuleImpl::TimeUntilNextProcess() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!send_codec_registered_) return -1;
  ACMGenericCodec* wrapper = codecs_[ACMCodecDB::InstanceIndex(send_codec_index_)].get();
  // Samples to milliseconds: 160 samples left at 16000 Hz are 160 / 16 = 10 ms.
  return wrapper->SamplesLeftToEncode() / (send_codec_.plfreq / 1000);
}

// The buffer and header are cleared only on a real change, but redundancy starts over on each
// call, even one that repeats the current setting.
int32_t AudioCodingModuleImpl::SetFECStatus(bool enable) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (enable != red_enabled_) {
    std::memset(red_buffer_, 0, sizeof red_buffer_);
    fragmentation_ = RTPFragmentationHeader{};
    fragmentation_.fragmentationVectorSize = 2;
    fragmentation_.fragmentationOffset[1] = kRedBufferBytes;
    red_enabled_ = enable;
  }
  first_red_ = true;
  return 0;
}

int32_t AudioCodingModuleImpl::SetSendCodecFormatParameters(const char* fmtp) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!send_codec_registered_) return -1;
  // Other codecs take no format parameters here, and the call succeeds without effect. The check
  // also makes the cast below valid.
  if (send_codec_index_ != ACMCodecDB::kG729) return 0;
  auto* g729 = static_cast<ACMG729*>(codecs_[ACMCodecDB::InstanceIndex(send_codec_index_)].get());
  if (g729->SetFormatParameters(fmtp) < 0) {
    TraceError(id_, "SetSendCodecFormatParameters failed");
    return -1;
  }
  bool replaced = false;
  g729->IsInternalDTXReplaced(&replaced);
  // Annex B is G.729's own DTX, so the module's flag follows it, unless the engine's DTX has taken
  // its place.
  if (!replaced) dtx_enabled_ = g729->AnnexBEnabled();
  return 0;
}

// Mode runs from 0 to 3. An invalid mode or a stereo send codec leaves the settings untouched,
// while a refusal by the encoder turns VAD and DTX off.
int32_t AudioCodingModuleImpl::SetVAD(bool dtx, bool vad, int mode) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (mode < 0 || mode > 3) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_,
               "Invalid VAD Mode %d, no change is made to VAD/DTX status", mode);
    return -1;
  }
  if ((dtx || vad) && stereo_send_) {
    TraceError(id_, "VAD/DTX not supported for stereo sending");
    return -1;
  }
  if (send_codec_registered_) {
    ACMGenericCodec* wrapper = codecs_[ACMCodecDB::InstanceIndex(send_codec_index_)].get();
    const int r = wrapper->SetVAD(dtx, vad, mode);
    if (r < 0) {
      TraceError(id_, "SetVAD failed");
      vad_enabled_ = dtx_enabled_ = false;
      return -1;
    }
    // The encoder has VAD on although it may not have been asked for, so the stored flag must say
    // so.
    if (r == 1) vad = true;
  }
  // Without an encoder the settings are kept and applied at the next registration.
  dtx_enabled_ = dtx;
  vad_enabled_ = vad;
  vad_mode_ = mode;
  return 0;
}

// ---- receive side ---------------------------------------------------------------------

int AudioCodingModuleImpl::RegisterInNetEq(NetEq* neteq, ACMGenericCodec* codec, const CodecInst& ci) {
  CodecFuncInst def;
  if (codec->CodecDef(&def, ci) < 0) return -1;
  std::lock_guard<std::mutex> decode_guard(decode_lock_);
  return neteq->CodecDbAdd(def) < 0 ? -1 : 0;
}

// Returns the wrapper of a row from the master or slave array, creating it on first use. Rows with
// a common instance get the same wrapper; the result is null when creation fails.
ACMGenericCodec* AudioCodingModuleImpl::SlotFor(int row, const CodecInst& ci,
                                               std::unique_ptr<ACMGenericCodec>* slots) {
  const int instance = ACMCodecDB::InstanceIndex(row);
  if (!slots[instance]) {
    slots[instance] = CreateCodec(ci);
    if (slots[instance]) slots[instance]->SetUniqueID(id_);
  }
  return slots[instance].get();
}

// Brings the receiver to its starting state: earlier registrations are removed, the jitter buffer
// is set up, the voice detector attached, and the RED and CN rows registered. Other codecs wait
// for RegisterReceiveCodec.
int32_t AudioCodingModuleImpl::InitializeReceiver() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  playout_target_ms_.store(0, std::memory_order_relaxed);
  if (receiver_initialized_) {
    for (int row = 0; row < ACMCodecDB::kNumCodecs; ++row) {
      if (UnregisterRow(row) < 0) {
        TraceError(id_, "InitializeReceiver() failed, Could not unregister codec");
        return -1;
      }
    }
  }
  if (master_.Init(8000) < 0) {
    TraceError(id_, "InitializeReceiver() failed, Could not initialize NetEQ");
    return -1;
  }
  // The jitter buffer is initialised again once it has its packet memory, whose assignment is
  // given the list of decoder types.
  if (master_.AssignBuffer(ACMCodecDB::NetEqDecoders(), ACMCodecDB::kNumCodecs) < 0 ||
      master_.Init(8000) < 0) {
    TraceError(id_, "NetEQ cannot allocatePacket Buffer");
    return -1;
  }
  master_.SetAVTPlayout(avt_playout_);
  // After initialisation the post-decode detector is always on.
  if (InitReceiveVad(&master_, &master_vad_) < 0) return -1;
  receive_vad_on_ = true;
  previous_activity_ = AudioFrame::kVadPassive;
  const CodecInst* table = ACMCodecDB::Table();
  for (int row = 0; row < ACMCodecDB::kNumCodecs; ++row) {
    if (!platform::EqualsNoCase(table[row].plname, "RED") && !platform::EqualsNoCase(table[row].plname, "CN")) continue;
    ACMGenericCodec* c = SlotFor(row, table[row], codecs_);
    if (!c || c->InitDecoder(ParamsOf(table[row]), true) < 0 ||
        RegisterInNetEq(&master_, c, table[row]) < 0) {
      TraceError(id_, "Cannot register master codec.");
      return -1;
    }
    registered_pt_[row] = static_cast<int16_t>(table[row].pltype);
  }
  // Set last, so after a failure on first use RegisterReceiveCodec finds the receiver not ready
  // and tries again.
  receiver_initialized_ = true;
  return 0;
}

// The module owns the detector and the jitter buffer gets a bare pointer to it. An existing
// detector is reused, so calling this again does not replace one in use.
int AudioCodingModuleImpl::InitReceiveVad(NetEq* neteq, std::unique_ptr<VoiceDetection>* vad) {
  if (!*vad) *vad = VoiceDetection::CreateForDecodedAudio();
  if (!*vad) {
    TraceError(id_, "EnableVADByIdxSafe: NetEq Initialization error: could not create VAD");
    return -1;
  }
  if (neteq->SetVADMode(receive_vad_mode_) < 0 || neteq->SetVADInstance(vad->get()) < 0) {
    TraceError(id_, "EnableVADByIdxSafe: NetEq Initialization error: could not set VAD instance");
    return -1;
  }
  return 0;
}

// Registers a decoder with the master jitter buffer and, for stereo, a second one with the slave.
// A row that already has a payload type is unregistered first. The payload type is recorded at the
// end, once both sides have accepted the codec.
int32_t AudioCodingModuleImpl::RegisterReceiveCodec(const CodecInst& codec) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (codec.channels > 2 || codec.channels < 1) {
    TraceError(id_, "More than 2 audio channel is not supported.");
    return -1;
  }
  int instance;
  const int row = ACMCodecDB::ReceiverCodecNumber(codec, instance);
  if (row < 0 || row >= ACMCodecDB::kNumCodecs) {
    TraceError(id_, "Wrong codec params to be registered as receive codec");
    return -1;
  }
  if (!ACMCodecDB::ValidPayloadType(codec.pltype)) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "Invalid payload-type %d for %s.", codec.pltype,
               codec.plname);
    return -1;
  }
  if (!receiver_initialized_ && InitializeReceiver() < 0) {
    TraceError(id_, "Cannot initialize reciver, so failed registering a codec.");
    return -1;
  }
  // Unregistering one comfort-noise row clears them all, so a repeated registration with the same
  // payload type leaves the row alone.
  if (platform::EqualsNoCase(codec.plname, "CN") && registered_pt_[row] == codec.pltype) return 0;
  if (registered_pt_[row] >= 0 && UnregisterRow(row) < 0) {
    TraceError(id_, "Cannot register master codec.");
    return -1;
  }
  ACMGenericCodec* c = SlotFor(row, codec, codecs_);
  if (!c) {
    TraceError(id_, "Cannot create codec to register as receive codec");
    return -1;
  }
  if (c->InitDecoder(ParamsOf(codec), true) < 0) {
    TraceError(id_, "could not initialize the receive codec, codec not registered");
    return -1;
  }
  if (RegisterInNetEq(&master_, c, codec) < 0) {
    TraceError(id_, "Receive codec could not be registered in NetEQ");
    return -1;
  }
  if (codec.channels == 2) {
    // Stereo is played by two jitter buffers, one per channel, tied together by stereo_link_. The
    // slave is created with the first stereo codec, so the settings made on the master until then
    // have to be copied to it.
    if (!slave_) {
      slave_ = std::make_unique<NetEq>();
      if (slave_->AssignBuffer(ACMCodecDB::NetEqDecoders(), ACMCodecDB::kNumCodecs) < 0 ||
          slave_->Init(8000) < 0) {
        // Dropping the half-built slave lets the next stereo registration start afresh.
        slave_.reset();
        TraceError(id_, "Cannot add slave jitter buffer to NetEQ.");
        return -1;
      }
      master_.SetMasterSlave(&stereo_link_, MasterSlaveInfo::kMaster);
      slave_->SetMasterSlave(&stereo_link_, MasterSlaveInfo::kSlave);
      slave_->SetExtraDelay(extra_delay_ms_);
      slave_->SetAVTPlayout(avt_playout_);
      slave_->SetBackgroundNoiseMode(master_.BackgroundNoiseMode());
      slave_->SetPlayoutMode(NetEqPlayoutMode(playout_mode_));
      if (receive_vad_on_ && InitReceiveVad(slave_.get(), &slave_vad_) < 0) {
        slave_.reset();
        // The master was already linked above and must not stay tied to a slave that no longer
        // exists.
        master_.SetMasterSlave(nullptr, MasterSlaveInfo::kNone);
        return -1;
      }
    }
    ACMGenericCodec* s = SlotFor(row, codec, slave_codecs_);
    if (s) s->SetIsMaster(false);
    if (!s || s->InitDecoder(ParamsOf(codec), true) < 0 || RegisterInNetEq(slave_.get(), s, codec) < 0) {
      TraceError(id_, "Cannot register slave codec.");
      return -1;
    }
    // 255 is no RTP payload type, so the next packet counts as a change of codec. That makes
    // IncomingPacket call CodecChange, which picks up the new channel count; otherwise an ongoing
    // stream would still be treated as mono.
    if (!stereo_receive_[row] && codec.pltype == last_received_pt_) last_received_pt_ = 255;
    stereo_receive_[row] = true;
  } else {
    stereo_receive_[row] = false;
  }
  registered_pt_[row] = static_cast<int16_t>(codec.pltype);
  // IncomingPacket compares with this to know when to look inside a packet for the real payload
  // type.
  if (platform::EqualsNoCase(codec.plname, "RED")) receive_red_pt_ = static_cast<uint8_t>(codec.pltype);
  return 0;
}

// Removes a row from the jitter buffers, releases its decoders and drops the slave when no stereo
// row is left. An unregistered row counts as success. The caller holds lock_ but not decode_lock_,
// which is taken here.
int AudioCodingModuleImpl::UnregisterRow(int row) {
  if (registered_pt_[row] < 0) return 0;
  const int type = ACMCodecDB::NetEqDecoders()[row];
  // A row that shares its instance's wrapper (iSAC's 32 kHz row) is registered through it.
  if (codecs_[ACMCodecDB::InstanceIndex(row)]) {
    std::lock_guard<std::mutex> decode_guard(decode_lock_);
    // A failed removal is let pass for comfort noise, because its rows all stand for one decoder
    // in the jitter buffer.
    if (master_.CodecDbRemove(type) < 0 && type != kDecoderCNG) {
      Trace::Add(kTraceError, kTraceAudioCoding, id_, "Unregistering %s-%d from NetEQ failed.",
                 ACMCodecDB::Table()[row].plname, ACMCodecDB::Table()[row].plfreq);
      return -1;
    }
    if (slave_ && stereo_receive_[row]) slave_->CodecDbRemove(type);
  }
  // Read before the branches below clear the flag; the check for the last stereo row depends on
  // it.
  const bool was_stereo = stereo_receive_[row];
  if (type == kDecoderCNG) {
    // The jitter buffer knows one comfort-noise decoder: every rate goes with it.
    for (int r = 0; r < ACMCodecDB::kNumCodecs; ++r) {
      if (ACMCodecDB::NetEqDecoders()[r] == kDecoderCNG) {
        registered_pt_[r] = -1;
        stereo_receive_[r] = false;
      }
    }
  } else if (ACMCodecDB::InstanceIndex(row) == row) {
    if (codecs_[row]) codecs_[row]->ReleaseDecoder();
    if (slave_codecs_[row]) slave_codecs_[row]->ReleaseDecoder();
    stereo_receive_[row] = false;
  }
  // With the last stereo codec gone the second jitter buffer has no use, and the master goes back
  // to working alone.
  if (was_stereo && std::none_of(std::begin(stereo_receive_), std::end(stereo_receive_), [](bool b) { return b; })) {
    slave_.reset();
    master_.SetMasterSlave(nullptr, MasterSlaveInfo::kNone);
  }
  // Compares the row's payload type, so it must come before the type is cleared.
  if (registered_pt_[row] == receive_red_pt_) receive_red_pt_ = 255;
  registered_pt_[row] = -1;
  return 0;
}

// A payload type that no row uses is not an error: the call returns 0.
int32_t AudioCodingModuleImpl::UnregisterReceiveCodec(int16_t payload_type) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  for (int row = 0; row < ACMCodecDB::kNumCodecs; ++row)
    if (registered_pt_[row] == payload_type) return UnregisterRow(row);
  return 0;
}

// Makes a row the current receive codec. When the channel count changes, both jitter buffers are
// emptied: waiting mono packets hold whole payloads and stereo ones half each, and the two cannot
// be played as one stream.
int AudioCodingModuleImpl::CodecChange(int row) {
  if (!codecs_[ACMCodecDB::InstanceIndex(row)]) {
    TraceError(id_, "IncomingPacket() error: payload type found but corresponding codec is NULL");
    return -1;
  }
  receive_codec_index_ = row;
  const int channels = stereo_receive_[row] ? 2 : 1;
  if (channels != expected_channels_) {
    std::lock_guard<std::mutex> decode_guard(decode_lock_);
    master_.FlushBuffers();
    if (slave_) slave_->FlushBuffers();
  }
  expected_channels_ = channels;
  return 0;
}

// Finds the codec under lock_, then releases it and inserts the packet under decode_lock_. The
// channel count and row are copied out in between, so the insertion does not read shared state
// without its lock.
int32_t AudioCodingModuleImpl::IncomingPacket(const uint8_t* payload, int32_t length,
                                              const RTPHeader& header) {
  if (length < 0) {
    TraceError(id_, "IncomingPacket() Error, payload-length cannot be negative");
    return -1;
  }
  uint8_t pt;
  int channels;
  int row = -1;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    pt = header.header.payloadType;
    // The first byte of a redundant payload carries the block's payload type in its low seven
    // bits; the top bit says whether more blocks follow. 0xE7 gives 0x67, payload type 103.
    if (pt == receive_red_pt_ && length > 0) pt = payload[0] & 0x7F;
    // Comfort noise belongs to the stream around it and does not select a codec. Were it to do so,
    // each pause would cause two codec changes.
    if (!header.type.Audio.isCNG) {
      // The search runs only when the payload type changes. A type that no row has registered
      // keeps the current codec and channel count.
      if (pt != last_received_pt_) {
        for (int r = 0; r < ACMCodecDB::kNumCodecs; ++r) {
          if (registered_pt_[r] == pt) {
            if (CodecChange(r) < 0) return -1;
            break;
          }
        }
      }
      last_received_pt_ = pt;
    }
    channels = expected_channels_;
    row = receive_codec_index_;
  }
  NetEqRtpInfo rtp;
  // The jitter buffer gets the payload type of the RTP header, so a redundant packet is still
  // marked as RED, not by the type found inside.
  rtp.payload_type = header.header.payloadType;
  rtp.sequence_number = header.header.sequenceNumber;
  rtp.timestamp = header.header.timestamp;
  rtp.ssrc = header.header.ssrc;
  rtp.marker = header.header.markerBit;
  std::lock_guard<std::mutex> decode_guard(decode_lock_);
  // Arrival time in samples of the playout clock, for decoders with a bandwidth estimator.
  const uint32_t arrival =
      static_cast<uint32_t>((TickTime::Now() & 0x3FFFFFF) * (master_.sample_rate() / 1000));
  if (channels == 2) {
    // Comfort noise is dropped without an error while receiving stereo.
    if (header.type.Audio.isCNG) return 0;
    // Network-controlled length: refuse what does not fit the working buffer.
    if (length > kWorkingStereoBytes || row < 0 || !codecs_[row]) return -1;
    // The split rearranges the bytes in place, and the caller's payload is read-only, so it works
    // on a copy.
    uint8_t work[kWorkingStereoBytes];
    std::memcpy(work, payload, static_cast<size_t>(length));
    if (!codecs_[row]->SplitStereoPacket(work, length)) return -1;
    // After the split the first half is the master's channel and the second the slave's: 320 bytes
    // give 160 to each. Both go in with the same header and arrival time, which keeps the two
    // buffers in step.
    const int half = length / 2;
    if (half <= 0 || !slave_) return -1;
    if (master_.RecIn(rtp, work, half, arrival) < 0) return -1;
    return slave_->RecIn(rtp, work + half, half, arrival) < 0 ? -1 : 0;
  }
  return master_.RecIn(rtp, payload, length, arrival) < 0 ? -1 : 0;
}

void AudioCodingModuleImpl::SetSpeechTypeAndActivity(int output_type, AudioFrame* frame) {
  // With the post-decode detector on, the activity says what it found (concealment keeps
  // the activity of the frame before); without it the activity is unknown.
  AudioFrame::SpeechType type;
  AudioFrame::VADActivity activity;
  // Output types 0, 1, 2 and 4 have their own cases; any other number is taken as concealment
  // fading into comfort noise.
  switch (output_type) {
    case 0: type = AudioFrame::kNormalSpeech; activity = AudioFrame::kVadActive; break;
    case 1: type = AudioFrame::kPLC; activity = previous_activity_; break;
    case 2: type = AudioFrame::kCNG; activity = AudioFrame::kVadPassive; break;
    case 4: type = AudioFrame::kNormalSpeech; activity = AudioFrame::kVadPassive; break;
    default: type = AudioFrame::kPLCCNG; activity = AudioFrame::kVadPassive; break;
  }
  if (!receive_vad_on_) {
    if (output_type == 4)
      Trace::Add(kTraceWarning, kTraceAudioCoding, id_, "RecOut: NetEq returned kVadPassive while _vadStatus is false.");
    activity = AudioFrame::kVadUnknown;
  }
  frame->speech_type = type;
  frame->vad_activity = activity;
  // Stored after the override above, so with the detector off concealment repeats "unknown" as
  // well.
  previous_activity_ = activity;
}

// Pulls 10 ms from the jitter buffers under decode_lock_, then labels and, if asked, resamples it
// under lock_. The locks are taken one after the other: other methods take decode_lock_ while
// holding lock_, and nesting them the opposite way here could deadlock.
int32_t AudioCodingModuleImpl::PlayoutData10Ms(int32_t desired_rate, AudioFrame* frame) {
  // 320 samples are 10 ms at 32 kHz, per channel.
  int16_t left[320], right[320];
  int16_t len = 0, len_r = 0;
  int rate;
  int channels;
  int output_type;
  {
    std::lock_guard<std::mutex> decode_guard(decode_lock_);
    if (master_.RecOut(left, &len) < 0) {
      TraceError(id_, "PlayoutData failed, RecOut Failed");
      return -1;
    }
    rate = master_.sample_rate();
    channels = 1;
    if (slave_ && expected_channels_ == 2) {
      // If the slave fails or returns another length, the block is played as mono from the master
      // alone, not treated as an error.
      if (slave_->RecOut(right, &len_r) == 0 && len_r == len) channels = 2;
    }
    // The stereo pair plays normal speech when either side does.
    output_type = master_.OutputType();
    if (channels == 2 && slave_->OutputType() == 0) output_type = 0;
    // Kept in an atomic so that the target can be read without waiting for decode_lock_.
    playout_target_ms_.store(master_.TargetDelayMs(), std::memory_order_relaxed);
  }
  // A mono block goes on as it came out of the jitter buffer; a stereo one is interleaved.
  int16_t interleaved[640];
  const int16_t* decoded = left;
  if (channels == 2) {
    for (int i = 0; i < len; ++i) {
      interleaved[2 * i] = left[i];
      interleaved[2 * i + 1] = right[i];
    }
    decoded = interleaved;
  }
  frame->num_channels = static_cast<uint8_t>(channels);
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    SetSpeechTypeAndActivity(output_type, frame);
    // -1 asks for the decoder's own rate; this and an equal rate skip the resampler.
    if (desired_rate == -1 || desired_rate == rate) {
      std::memcpy(frame->data, decoded, len * channels * sizeof(int16_t));
      frame->samples_per_channel = static_cast<uint16_t>(len);
      frame->sample_rate_hz = rate;
    } else {
      int n = output_resampler_.Resample10Msec(decoded, rate, frame->data, desired_rate, channels);
      if (n < 0) {
        TraceError(id_, "PlayoutData failed, resampler failed");
        return -1;
      }
      frame->samples_per_channel = static_cast<uint16_t>(n);
      frame->sample_rate_hz = desired_rate;
    }
  }
  frame->id = id_;
  frame->energy = 0xFFFFFFFF;
  frame->timestamp = 0;
  return 0;
}

int32_t AudioCodingModuleImpl::SetMinimumPlayoutDelay(int32_t ms) {
  // The unsigned comparison covers both ends of the range: -1 becomes 4294967295 and is refused
  // along with 1001.
  if (static_cast<uint32_t>(ms) > 1000) {
    TraceError(id_, "Delay must be in the range of 0-1000 milliseconds.");
    return -1;
  }
  std::lock_guard<std::mutex> decode_guard(decode_lock_);
  // Remembered because a slave may be created later and has to start with the same delay.
  extra_delay_ms_ = ms;
  if (slave_) slave_->SetExtraDelay(ms);
  return master_.SetExtraDelay(ms);
}

int32_t AudioCodingModuleImpl::SetDtmfPlayoutStatus(bool enable) {
  std::lock_guard<std::mutex> decode_guard(decode_lock_);
  // Also read when the receiver is initialised again and when a slave is created, so the choice
  // outlives both.
  avt_playout_ = enable;
  if (slave_) slave_->SetAVTPlayout(enable);
  return master_.SetAVTPlayout(enable);
}

bool AudioCodingModuleImpl::DtmfPlayoutStatus() const {
  std::lock_guard<std::mutex> decode_guard(decode_lock_);
  return avt_playout_;
}

int AudioCodingModuleImpl::PlayoutMode() const {
  std::lock_guard<std::mutex> decode_guard(decode_lock_);
  return playout_mode_;
}

// Asks the wrappers, and not the rows, which of them decodes the last received payload type, since
// one wrapper can answer for two rows. On failure just the payload type is written, as -1.
int32_t AudioCodingModuleImpl::ReceiveCodec(CodecInst* codec) const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  for (const auto& c : codecs_) {
    ACMEncoderParams params;
    if (c && c->DecoderInitialized() && c->DecoderParams(&params, last_received_pt_)) {
      *codec = params.codec;
      return 0;
    }
  }
  codec->pltype = -1;
  return -1;
}

// Accepts payloads that come without RTP headers by making one up and passing the result to
// IncomingPacket. Sequence number and timestamp run on from call to call; the payload type may
// change in between.
int32_t AudioCodingModuleImpl::IncomingPayload(const uint8_t* payload, int32_t length, uint8_t payload_type,
                                               uint32_t timestamp) {
  if (length < 0) {
    TraceError(id_, "IncomingPacket() Error, payload-length cannot be negative");
    return -1;
  }
  RTPHeader header;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Packet length in samples for a payload type, from the first wrapper whose decoder knows it.
    // The timestamp advances by this per payload, so an unknown type is refused.
    auto duration_of = [&](uint8_t pt, int16_t* duration) {
      for (const auto& c : codecs_) {
        ACMEncoderParams params;
        if (c && c->DecoderParams(&params, pt)) {
          *duration = static_cast<int16_t>(params.codec.pacsize);
          return true;
        }
      }
      return false;
    };
    if (!payload_header_ready_) {
      if (!duration_of(payload_type, &payload_duration_)) return -1;
      // The stream starts anywhere: take the start from the engine clock.
      const uint32_t start = TimeGetTime();
      payload_header_ = RTPHeader{};
      payload_header_.header.payloadType = payload_type;
      payload_header_.header.sequenceNumber = static_cast<uint16_t>(start);
      // Swaps the halves of the clock value so that the fast-moving low bits lead: 0x00012345
      // becomes 0x23450001, while the sequence number starts at 0x2345.
      payload_header_.header.timestamp = start * 65536u + (start >> 16);
      payload_header_.type.Audio.channel = 1;
      payload_header_ready_ = true;
    } else if (payload_header_.header.payloadType != payload_type) {
      if (!duration_of(payload_type, &payload_duration_)) return -1;
      payload_header_.header.payloadType = payload_type;
    }
    // 0 stands for "no timestamp given" and lets the running one continue. Any other value also
    // becomes the base for the payloads that follow.
    if (timestamp != 0) payload_header_.header.timestamp = timestamp;
    // Copied before the header moves on, so this packet gets the current numbers and the stored
    // header is ready for the next: with 160-sample packets, one sequence number and 160 ticks
    // later.
    header = payload_header_;
    ++payload_header_.header.sequenceNumber;
    payload_header_.header.timestamp += static_cast<uint32_t>(payload_duration_);
  }
  return IncomingPacket(payload, length, header) < 0 ? -1 : 0;
}

// Resets the decoders of the registered rows, then empties both jitter buffers so that packets
// from before the reset are not fed to them.
int32_t AudioCodingModuleImpl::ResetDecoder() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  for (int row = 0; row < ACMCodecDB::kNumCodecs; ++row) {
    if (!codecs_[row] || registered_pt_[row] < 0) continue;
    // Taken anew for each row and given up at the end of the pass. The lock is not recursive, so
    // it must be free again when it is taken after the loop.
    std::lock_guard<std::mutex> decode_guard(decode_lock_);
    if (codecs_[row]->ResetDecoder(registered_pt_[row]) < 0 ||
        (slave_codecs_[row] && slave_codecs_[row]->ResetDecoder(registered_pt_[row]) < 0)) {
      TraceError(id_, "ResetDecoder failed:");
      return -1;
    }
  }
  std::lock_guard<std::mutex> decode_guard(decode_lock_);
  if (slave_) slave_->FlushBuffers();
  return master_.FlushBuffers();
}

int32_t AudioCodingModuleImpl::PlayoutTimestamp(uint32_t* timestamp) {
  Trace::Add(kTraceStream, kTraceAudioCoding, id_, "PlayoutTimestamp()");
  std::lock_guard<std::mutex> decode_guard(decode_lock_);
  *timestamp = master_.SpeechTimestamp();
  return 0;
}

int32_t AudioCodingModuleImpl::SetBackgroundNoiseMode(int mode) {
  // As unsigned, a negative mode is a large number, so one comparison admits exactly 0 to 2.
  if (static_cast<unsigned>(mode) > 2) {
    TraceError(id_, "The specified background noise is out of range.\n");
    return -1;
  }
  std::lock_guard<std::mutex> decode_guard(decode_lock_);
  if (slave_) slave_->SetBackgroundNoiseMode(mode);
  return master_.SetBackgroundNoiseMode(mode);
}

int32_t AudioCodingModuleImpl::BackgroundNoiseMode(int* mode) const {
  std::lock_guard<std::mutex> decode_guard(decode_lock_);
  *mode = master_.BackgroundNoiseMode();
  return 0;
}

int32_t AudioCodingModuleImpl::SetReceiveVADMode(int mode) {
  if (mode < 0 || mode > 3) {
    TraceError(id_, "SetVADMode: NetEq error: could not set VAD mode, mode is not supported");
    return -1;
  }
  std::lock_guard<std::mutex> decode_guard(decode_lock_);
  if (master_.SetVADMode(mode) < 0 || (slave_ && slave_->SetVADMode(mode) < 0)) return -1;
  // Stored only after the jitter buffers in use have accepted the mode; InitReceiveVad applies it
  // to a slave created later.
  receive_vad_mode_ = mode;
  return 0;
}

int AudioCodingModuleImpl::ReceiveVADMode() const {
  std::lock_guard<std::mutex> decode_guard(decode_lock_);
  return receive_vad_mode_;
}

int32_t AudioCodingModuleImpl::DecoderEstimatedBandwidth() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  CodecInst isac, isac_swb;
  if (ACMCodecDB::Codec(ACMCodecDB::kISAC, isac) < 0 || ACMCodecDB::Codec(ACMCodecDB::kISACSWB, isac_swb) < 0)
    return -1;
  if (last_received_pt_ != isac.pltype && last_received_pt_ != isac_swb.pltype) return -1;
  const auto& wrapper = codecs_[ACMCodecDB::kISACSWB];
  return wrapper ? wrapper->GetEstimatedBandwidth() : -1;
}

int32_t AudioCodingModuleImpl::SetPlayoutMode(int mode) {
  if (mode < 0 || mode > 2) {
    TraceError(id_, "Invalid playout mode.");
    return -1;
  }
  std::lock_guard<std::mutex> decode_guard(decode_lock_);
  // Kept in the module's numbering, which PlayoutMode returns; the translated value goes to the
  // jitter buffers. A slave created later is given the same mode.
  playout_mode_ = mode;
  const int neteq_mode = NetEqPlayoutMode(mode);
  if (slave_) slave_->SetPlayoutMode(neteq_mode);
  return master_.SetPlayoutMode(neteq_mode);
}

int32_t AudioCodingModuleImpl::ReceiveFrequency() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (receive_codec_index_ >= 0) {
    int f = ACMCodecDB::CodecFrequency(receive_codec_index_);
    // A 48 kHz codec is reported as 32000. Until a packet has selected a codec, the jitter
    // buffer's current rate is returned instead.
    return f == 48000 ? 32000 : f;
  }
  return master_.sample_rate();
}

int32_t AudioCodingModuleImpl::PlayoutFrequency() const { return master_.sample_rate(); }

// Copies the jitter buffer's counters and works out the waiting-time figures here from the raw
// list.
int32_t AudioCodingModuleImpl::GetNetworkStatistics(NetworkStatistics* out) {
  NetEqNetworkStatistics s;
  std::lock_guard<std::mutex> decode_guard(decode_lock_);
  if (master_.GetNetworkStatistics(&s) < 0) return -1;
  out->currentBufferSize = s.current_buffer_size_ms;
  out->preferredBufferSize = s.preferred_buffer_size_ms;
  out->jitterPeaksFound = s.jitter_peaks_found != 0;
  out->currentPacketLossRate = s.packet_loss_rate;
  out->currentDiscardRate = s.packet_discard_rate;
  out->currentExpandRate = s.expand_rate;
  out->currentPreemptiveRate = s.preemptive_rate;
  out->currentAccelerateRate = s.accelerate_rate;
  out->clockDriftPPM = s.clockdrift_ppm;
  int32_t waiting[NetEq::kMaxWaitingTimes];
  const int n = master_.GetRawFrameWaitingTimes(NetEq::kMaxWaitingTimes, waiting);
  // With no waiting times recorded the four figures are -1, and the call still succeeds because
  // the other statistics are valid.
  if (n <= 0) {
    out->meanWaitingTimeMs = out->medianWaitingTimeMs = out->minWaitingTimeMs = out->maxWaitingTimeMs = -1;
    return 0;
  }
  // Sorting puts the minimum and maximum at the ends and the median in the middle.
  std::sort(waiting, waiting + n);
  out->minWaitingTimeMs = waiting[0];
  out->maxWaitingTimeMs = waiting[n - 1];
  // An even count averages the two middle values: 10, 20, 40, 60 give (20 + 40) / 2 = 30. An odd
  // count takes the middle one.
  out->medianWaitingTimeMs = n % 2 ? waiting[n / 2] : (waiting[n / 2 - 1] + waiting[n / 2]) / 2;
  // Summed as a double so that a long list cannot overflow; the mean is cut to whole milliseconds,
  // so 130 / 4 = 32.5 gives 32.
  double sum = 0;
  for (int i = 0; i < n; ++i) sum += waiting[i];
  out->meanWaitingTimeMs = static_cast<int32_t>(sum / n);
  return 0;
}

}  // namespace engine
