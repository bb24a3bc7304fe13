// Send and receive sides of the audio coding module. Callbacks run after the module lock is
// released (under their own lock) so that a callback may call back into the module.
#include "engine/coding/audio_coding_module.h"

#include <algorithm>
#include <cstring>

#include "engine/coding/g711.h"
#include "engine/system/trace.h"

namespace engine {
namespace {

constexpr int kWorkingStereoBytes = kMaxStereoPayloadBytes;

void TraceError(int32_t id, const char* text) { Trace::Add(kTraceError, kTraceAudioCoding, id, "%s", text); }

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
  for (int i = ACMCodecDB::kNumCodecs - 1; i >= 0; --i) {
    if (CodecNameEquals(table[i].plname, "CN")) {
      const int f = table[i].plfreq;
      const int slot = f == 8000 ? 0 : f == 16000 ? 1 : f == 32000 ? 2 : 3;
      cng_pt_[slot] = static_cast<uint8_t>(table[i].pltype);
    } else if (CodecNameEquals(table[i].plname, "red")) {
      red_pt_ = static_cast<uint8_t>(table[i].pltype);
    }
  }
  fragmentation_.fragmentationVectorSize = 2;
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
    if (!send_codec_registered_) send_codec_index_ = -1;
    TraceError(id_, message);
    return -1;
  }
  if (CodecNameEquals(codec.plname, "telephone-event")) {
    TraceError(id_, "telephone-event cannot be registered as send codec");
    return -1;
  }
  if (CodecNameEquals(codec.plname, "RED")) {
    red_pt_ = static_cast<uint8_t>(codec.pltype);
    return 0;
  }
  if (CodecNameEquals(codec.plname, "CN")) {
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
  if (!codecs_[instance]) {
    codecs_[instance] = CreateCodec(codec);
    if (!codecs_[instance]) {
      TraceError(id_, "Cannot Create the codec");
      return -1;
    }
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
  if (vad_result == 1) vad_enabled_ = true;
  if (vad_result < 0) vad_enabled_ = dtx_enabled_ = false;
  if (send_codec_registered_) first_red_ = true;
  send_codec_index_ = row;
  send_codec_registered_ = true;
  send_codec_ = codec;
  previous_pt_ = static_cast<uint8_t>(codec.pltype);
  return 0;
}

int32_t AudioCodingModuleImpl::SendCodec(CodecInst* codec) const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  *codec = send_codec_;
  return send_codec_registered_ ? 0 : -1;
}

int32_t AudioCodingModuleImpl::InitializeSender() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  send_codec_registered_ = false;
  send_codec_index_ = -1;
  send_codec_.plname[0] = '\0';
  for (auto& c : codecs_)
    if (c) c->ReleaseEncoder();
  first_red_ = true;
  return 0;
}

int32_t AudioCodingModuleImpl::RegisterTransportCallback(AudioPacketizationCallback* callback) {
  std::lock_guard<std::mutex> guard(callback_lock_);
  callback_ = callback;
  return 0;
}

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
  if (frame.samples_per_channel != rate / 100) {
    TraceError(id_, "Cannot Add 10 ms audio, input frequency and length doesn't match");
    return -1;
  }
  if (frame.num_channels != 1 && frame.num_channels != 2) return -1;
  const int send_ch = send_codec_.channels;
  const int n = frame.samples_per_channel;
  int16_t block[960];
  if (frame.num_channels == send_ch) {
    std::memcpy(block, frame.data, n * send_ch * sizeof(int16_t));
  } else if (send_ch == 2) {
    for (int i = 0; i < n; ++i) block[2 * i] = block[2 * i + 1] = frame.data[i];
  } else {
    for (int i = 0; i < n; ++i)
      block[i] = static_cast<int16_t>((int32_t{frame.data[2 * i]} + frame.data[2 * i + 1]) >> 1);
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
  last_frame_ts_ = frame.timestamp;
  last_input_ts_ = codec_ts;
  return result;
}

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
      std::lock_guard<std::mutex> decode_guard(decode_lock_);
      r = wrapper->Encode(payload, &length, &ts, &type);
    }
    if (r < 0) {
      TraceError(id_, "Process(): Encoding Failed");
      return -1;
    }
    if (length == 0) return 0;
    switch (type) {
      case kNoEncoding: pt = previous_pt_; frame_type = kFrameEmpty; length = 0; break;
      case kActiveNormalEncoded:
      case kPassiveNormalEncoded: pt = static_cast<uint8_t>(send_codec_.pltype); frame_type = kAudioFrameSpeech; break;
      default:
        pt = cng_pt_[type - kPassiveDTXNB];
        frame_type = kAudioFrameCN;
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
        fragmentation_.fragmentationPlType[1] = fragmentation_.fragmentationPlType[0];
        fragmentation_.fragmentationTimeDiff[1] = static_cast<uint16_t>(ts - last_red_ts_);
      }
      fragmentation_.fragmentationLength[0] = static_cast<uint32_t>(length);
      fragmentation_.fragmentationPlType[0] = static_cast<uint8_t>(send_codec_.pltype);
      last_red_ts_ = ts;
      report_len = length + static_cast<int32_t>(first ? 0 : fragmentation_.fragmentationLength[1]);
      std::memcpy(red_buffer_, payload, static_cast<size_t>(length));
      pt = red_pt_;
      first_red_ = false;
      use_red = !first;
      if (first) {
        fragmentation_.fragmentationLength[1] = static_cast<uint32_t>(length);
        return 0;  // the first packet only primes the redundancy
      }
    }
  }
  {
    std::lock_guard<std::mutex> guard(callback_lock_);
    if (callback_)
      callback_->SendData(frame_type, pt, ts, payload, static_cast<uint16_t>(report_len),
                          use_red ? &fragmentation_ : nullptr);
  }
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
  return wrapper->SamplesLeftToEncode() / (send_codec_.plfreq / 1000);
}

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

ACMGenericCodec* AudioCodingModuleImpl::SlotFor(int row, const CodecInst& ci,
                                               std::unique_ptr<ACMGenericCodec>* slots) {
  const int instance = ACMCodecDB::InstanceIndex(row);
  if (!slots[instance]) slots[instance] = CreateCodec(ci);
  return slots[instance].get();
}

int32_t AudioCodingModuleImpl::InitializeReceiver() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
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
  if (master_.AssignBuffer(ACMCodecDB::NetEqDecoders(), ACMCodecDB::kNumCodecs) < 0 ||
      master_.Init(8000) < 0) {
    TraceError(id_, "NetEQ cannot allocatePacket Buffer");
    return -1;
  }
  master_.SetAVTPlayout(avt_playout_);
  const CodecInst* table = ACMCodecDB::Table();
  for (int row = 0; row < ACMCodecDB::kNumCodecs; ++row) {
    if (!CodecNameEquals(table[row].plname, "RED") && !CodecNameEquals(table[row].plname, "CN")) continue;
    ACMGenericCodec* c = SlotFor(row, table[row], codecs_);
    if (!c || c->InitDecoder(ParamsOf(table[row]), true) < 0 ||
        RegisterInNetEq(&master_, c, table[row]) < 0) {
      TraceError(id_, "Cannot register master codec.");
      return -1;
    }
    registered_pt_[row] = static_cast<int16_t>(table[row].pltype);
  }
  receiver_initialized_ = true;
  return 0;
}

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
  if (CodecNameEquals(codec.plname, "CN") && registered_pt_[row] == codec.pltype) return 0;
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
    if (!slave_) {
      slave_ = std::make_unique<NetEq>();
      if (slave_->AssignBuffer(ACMCodecDB::NetEqDecoders(), ACMCodecDB::kNumCodecs) < 0 ||
          slave_->Init(8000) < 0) {
        slave_.reset();
        TraceError(id_, "Cannot add slave jitter buffer to NetEQ.");
        return -1;
      }
      master_.SetMasterSlave(&stereo_link_, MasterSlaveInfo::kMaster);
      slave_->SetMasterSlave(&stereo_link_, MasterSlaveInfo::kSlave);
    }
    ACMGenericCodec* s = SlotFor(row, codec, slave_codecs_);
    if (!s || s->InitDecoder(ParamsOf(codec), true) < 0 || RegisterInNetEq(slave_.get(), s, codec) < 0) {
      TraceError(id_, "Cannot register slave codec.");
      return -1;
    }
    if (!stereo_receive_[row] && codec.pltype == last_received_pt_) last_received_pt_ = 255;
    stereo_receive_[row] = true;
  } else {
    stereo_receive_[row] = false;
  }
  registered_pt_[row] = static_cast<int16_t>(codec.pltype);
  if (CodecNameEquals(codec.plname, "RED")) receive_red_pt_ = static_cast<uint8_t>(codec.pltype);
  return 0;
}

int AudioCodingModuleImpl::UnregisterRow(int row) {
  if (registered_pt_[row] < 0) return 0;
  const int type = ACMCodecDB::NetEqDecoders()[row];
  if (codecs_[row]) {
    std::lock_guard<std::mutex> decode_guard(decode_lock_);
    if (master_.CodecDbRemove(type) < 0 && type != kDecoderCNG) {
      Trace::Add(kTraceError, kTraceAudioCoding, id_, "Unregistering %s-%d from NetEQ failed.",
                 ACMCodecDB::Table()[row].plname, ACMCodecDB::Table()[row].plfreq);
      return -1;
    }
    if (slave_ && stereo_receive_[row]) slave_->CodecDbRemove(type);
  }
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
  if (was_stereo && std::none_of(std::begin(stereo_receive_), std::end(stereo_receive_), [](bool b) { return b; })) {
    slave_.reset();
    master_.SetMasterSlave(nullptr, MasterSlaveInfo::kNone);
  }
  if (registered_pt_[row] == receive_red_pt_) receive_red_pt_ = 255;
  registered_pt_[row] = -1;
  return 0;
}

int32_t AudioCodingModuleImpl::UnregisterReceiveCodec(int16_t payload_type) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  for (int row = 0; row < ACMCodecDB::kNumCodecs; ++row)
    if (registered_pt_[row] == payload_type) return UnregisterRow(row);
  return 0;
}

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
    if (pt == receive_red_pt_ && length > 0) pt = payload[0] & 0x7F;
    if (!header.type.Audio.isCNG) {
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
  rtp.payload_type = header.header.payloadType;
  rtp.sequence_number = header.header.sequenceNumber;
  rtp.timestamp = header.header.timestamp;
  rtp.ssrc = header.header.ssrc;
  rtp.marker = header.header.markerBit;
  std::lock_guard<std::mutex> decode_guard(decode_lock_);
  if (channels == 2) {
    if (header.type.Audio.isCNG) return 0;
    // Network-controlled length: refuse what does not fit the working buffer.
    if (length > kWorkingStereoBytes || row < 0 || !codecs_[row]) return -1;
    uint8_t work[kWorkingStereoBytes];
    std::memcpy(work, payload, static_cast<size_t>(length));
    if (!codecs_[row]->SplitStereoPacket(work, length)) return -1;
    const int half = length / 2;
    if (half <= 0 || !slave_) return -1;
    if (master_.RecIn(rtp, work, half, 0) < 0) return -1;
    return slave_->RecIn(rtp, work + half, half, 0) < 0 ? -1 : 0;
  }
  return master_.RecIn(rtp, payload, length, 0) < 0 ? -1 : 0;
}

int32_t AudioCodingModuleImpl::PlayoutData10Ms(int32_t desired_rate, AudioFrame* frame) {
  int16_t left[320], right[320];
  int16_t len = 0, len_r = 0;
  int rate;
  int channels;
  {
    std::lock_guard<std::mutex> decode_guard(decode_lock_);
    if (master_.RecOut(left, &len) < 0) {
      TraceError(id_, "PlayoutData failed, RecOut Failed");
      return -1;
    }
    rate = master_.sample_rate();
    channels = 1;
    if (slave_ && expected_channels_ == 2) {
      if (slave_->RecOut(right, &len_r) == 0 && len_r == len) channels = 2;
    }
  }
  int16_t decoded[640];
  if (channels == 2) {
    for (int i = 0; i < len; ++i) {
      decoded[2 * i] = left[i];
      decoded[2 * i + 1] = right[i];
    }
  } else {
    std::memcpy(decoded, left, len * sizeof(int16_t));
  }
  frame->num_channels = static_cast<uint8_t>(channels);
  frame->speech_type = master_.last_mode() == kModeExpand ? AudioFrame::kPLC
                       : master_.last_mode() == kModeRfc3389Cng ? AudioFrame::kCNG
                                                                : AudioFrame::kNormalSpeech;
  frame->vad_activity = AudioFrame::kVadUnknown;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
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
  if (static_cast<uint32_t>(ms) > 1000) {
    TraceError(id_, "Delay must be in the range of 0-1000 milliseconds.");
    return -1;
  }
  std::lock_guard<std::mutex> decode_guard(decode_lock_);
  extra_delay_ms_ = ms;
  if (slave_) slave_->SetExtraDelay(ms);
  return master_.SetExtraDelay(ms);
}

int32_t AudioCodingModuleImpl::SetDtmfPlayoutStatus(bool enable) {
  std::lock_guard<std::mutex> decode_guard(decode_lock_);
  avt_playout_ = enable;
  return master_.SetAVTPlayout(enable);
}

int32_t AudioCodingModuleImpl::SetPlayoutMode(int mode) {
  if (mode < 0 || mode > 2) {
    TraceError(id_, "Invalid playout mode.");
    return -1;
  }
  std::lock_guard<std::mutex> decode_guard(decode_lock_);
  playout_mode_ = mode;
  if (slave_) slave_->SetPlayoutMode(mode);
  return master_.SetPlayoutMode(mode);
}

int32_t AudioCodingModuleImpl::ReceiveFrequency() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (receive_codec_index_ >= 0) {
    int f = ACMCodecDB::CodecFrequency(receive_codec_index_);
    return f == 48000 ? 32000 : f;
  }
  return master_.sample_rate();
}

int32_t AudioCodingModuleImpl::PlayoutFrequency() const { return master_.sample_rate(); }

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
  return 0;
}

}  // namespace engine
