// Packet input and the 10 ms output call of the jitter buffer. Every network length is
// checked before use; the decode buffer holds the largest frame plus what time-stretching
// borrows, and a decoder that returns more is refused rather than trusted.
#include "engine/coding/neteq.h"

#include <algorithm>
#include <cstring>


namespace engine {
namespace {

// Packets enter through RecIn, which adopts a new stream's clock, unpacks redundancy, converts
// timestamps to the internal scale, cuts payloads into pieces for the packet buffer and updates
// the arrival statistics. AssignBuffer must have succeeded first, because RecIn refuses an
// uninitialised buffer. DspInit derives the sync buffer's sizes and positions from the sample
// rate, and Init adds a reset of stream, decoder and statistics state. The remaining methods judge
// decoded audio for speech, report output type and buffered samples, and change settings.
constexpr int kSyncBase = 565;  // sync buffer length at 8 kHz, samples
constexpr int kDecodeCapacity = NetEq::kMaxDecodedSamples + NetEq::kMaxBorrowedSamples;

}  // namespace

// Either sign is accepted, since internal calls return negative codes while Fail stores positive
// ones.
const char* NetEqErrorName(int code) {
  if (code < 0) code = -code;
  switch (code) {
    case 1: return "OTHER_ERROR";
    case 1001: return "FAULTY_INSTRUCTION";
    case 1002: return "FAULTY_NETWORK_TYPE";
    case 1003: return "FAULTY_DELAYVALUE";
    case 1004: return "FAULTY_PLAYOUTMODE";
    case 1005: return "CORRUPT_INSTANCE";
    case 1006: return "ILLEGAL_MASTER_SLAVE_SWITCH";
    case 1007: return "MASTER_SLAVE_ERROR";
    case 2001: return "UNKNOWN_BUFSTAT_DECISION";
    case 2002: return "RECOUT_ERROR_DECODING";
    case 2003: return "RECOUT_ERROR_SAMPLEUNDERRUN";
    case 2004: return "RECOUT_ERROR_DECODED_TOO_MUCH";
    case 3001: return "RECIN_CNG_ERROR";
    case 3002: return "RECIN_UNKNOWNPAYLOAD";
    case 3003: return "RECIN_BUFFERINSERT_ERROR";
    case 4001: return "PBUFFER_INIT_ERROR";
    case 4002: case 4003: case 4004: case 4005: case 4006: return "PBUFFER_INSERT_ERROR1";
    case 4007: return "UNKNOWN_G723_HEADER";
    case 4008: return "PBUFFER_NONEXISTING_PACKET";
    case 4009: return "PBUFFER_NOT_INITIALIZED";
    case 4010: return "AMBIGUOUS_ILBC_FRAME_SIZE";
    case 5001: return "CODEC_DB_FULL";
    case 5002: case 5003: case 5004: case 5005: return "CODEC_DB_NOT_EXIST";
    case 5006: return "CODEC_DB_UNKNOWN_CODEC";
    case 5007: return "CODEC_DB_PAYLOAD_TAKEN";
    case 5008: return "CODEC_DB_UNSUPPORTED_CODEC";
    case 5009: return "CODEC_DB_UNSUPPORTED_FS";
    case 6001: return "DTMF_DEC_PARAMETER_ERROR";
    case 6002: return "DTMF_INSERT_ERROR";
    case 6003: return "DTMF_GEN_UNKNOWN_SAMP_FREQ";
    case 6004: return "DTMF_NOT_SUPPORTED";
    case 7001: case 7002: return "RED_SPLIT_ERROR";
    case 7003: return "RTP_TOO_SHORT_PACKET";
    case 7004: return "RTP_CORRUPT_PACKET";
    default:
      if (code >= 6010 && code <= 6810) return "iSAC ERROR";
      return "UNKNOWN_ERROR";
  }
}

NetEq::NetEq() : extract_buf_(kDecodeCapacity * 2 + 16) {
  dstate_.arrival = &arrival_;
  DspInit(8000);
}

// Stores the magnitude for later lookup and returns -1 to the caller. A bare -1 carries no detail
// and is stored as 1000, which NetEqErrorName reports as UNKNOWN_ERROR.
int NetEq::Fail(int code) {
  error_code_ = code < 0 ? -code : code;
  if (code == -1) error_code_ = 1000;
  return -1;
}

int NetEq::AssignBuffer(const int32_t* types, int count) {
  int slots = 0, bytes = 0;
  int r = NetEqRecommendedBufferSize(types, count, 3, &slots, &bytes);
  if (r < 0) return Fail(r);
  r = buffer_.Init(slots, bytes / 2);
  if (r < 0) return Fail(r);
  ArrivalStatisticsReset(&arrival_, slots);
  return 0;
}

// An unsupported rate is refused before any field changes. At 16000 Hz, fs_mult_ is 2, a 10 ms
// block is 160 samples, the sync buffer holds 1130, the overlap is 10 and reading starts at 1120.
int NetEq::DspInit(int rate) {
  if (rate != 8000 && rate != 16000 && rate != 32000) return kCodecDbUnsupportedFs;
  rate_ = rate;
  fs_mult_ = rate / 8000;
  spc_ = 80 * fs_mult_;
  end_ = kSyncBase * fs_mult_;
  sync_.assign(end_, 0);
  overlap_ = 5 * fs_mult_;
  // Starting at the overlap means no samples are waiting in the sync buffer, so BufferedSamples
  // counts only packets.
  read_ = end_ - overlap_;
  last_frame_len_ = 3 * spc_;
  // Unity gain in Q14; OutputType treats a gain of 0 as expansion that has faded out completely.
  expand_gain_q14_ = 16384;
  expand_count_ = 0;
  expand_lag_ = 0;
  bgn_ = BackgroundNoise{};
  speech_mute_ = 16384;
  noise_seed_ = 777;
  tone_gen_ = ToneGenerator{};
  CNG_InitDec(&cng_);
  // Must follow the assignment of rate_, which decides whether the detector may be active.
  VadInit();
  return 0;
}

int NetEq::Init(int sample_rate) {
  // This discards the attached detector and its mode, so SetVADInstance has to be called again
  // after Init.
  vad_ = PostDecodeVad{};
  int r = DspInit(sample_rate);
  if (r < 0) return Fail(r);
  buffer_.Flush();
  current_pt_ = -1;
  current_decoder_ = -1;
  // Makes the next RecIn adopt its SSRC and timestamp and switch scaling off, which is why those
  // fields are not reset here.
  new_stream_ = true;
  first_packet_ = true;
  successive_expands_ = 0;
  last_mode_ = kModeNormal;
  dstate_ = DecisionState{};
  // The assignment above wiped this pointer, so it must be set again.
  dstate_.arrival = &arrival_;
  ToneQueueInit(&tones_, sample_rate, 560 * fs_mult_);
  ArrivalStatisticsReset(&arrival_, buffer_.slots());
  played_time_ = lost_time_ = 0;
  expanded_ = preemptive_added_ = accelerate_removed_ = 0;
  waiting_count_ = waiting_index_ = 0;
  error_code_ = 0;
  return 0;
}

void NetEq::RecordWaitingTime(int32_t calls) {
  waiting_times_[waiting_index_] = calls;
  waiting_index_ = (waiting_index_ + 1) % kMaxWaitingTimes;
  waiting_count_ = std::min(waiting_count_ + 1, kMaxWaitingTimes);
}

// Waiting times are stored in 10 ms calls and returned in milliseconds. Copying starts at slot 0,
// so after the ring has wrapped the order is not chronological. Reading empties the ring,
// including entries that did not fit in capacity.
int NetEq::GetRawFrameWaitingTimes(int capacity, int32_t* waiting_ms) {
  const int n = std::min(std::max(capacity, 0), waiting_count_);
  for (int i = 0; i < n; ++i) waiting_ms[i] = waiting_times_[i] * 10;
  waiting_count_ = waiting_index_ = 0;
  std::fill(std::begin(waiting_times_), std::end(waiting_times_), 0);
  return n;
}

// A detector stays attached above 16000 Hz but is not active there. The verdict starts as speech,
// so OutputType does not report 4 before a block has been judged.
void NetEq::VadInit() {
  vad_.active = false;
  if (vad_.instance) {
    if (vad_.instance->Init(vad_.mode) < 0) vad_.instance = nullptr;  // a detector that fails is dropped
    else vad_.active = rate_ <= 16000;
  }
  vad_.speech = true;
  vad_.silent_calls = 0;
}

// A null detector detaches the current one and returns 0; -1 means the given detector failed to
// initialise and was dropped.
int NetEq::SetVADInstance(VoiceDetection* vad) {
  vad_.instance = vad;
  VadInit();
  return vad && !vad_.instance ? -1 : 0;
}

int NetEq::SetVADMode(int mode) {
  if (mode < 0 || mode > 3) return -1;
  // Kept even without a detector, so that VadInit can apply it when one is attached.
  vad_.mode = mode;
  if (vad_.instance && vad_.instance->SetMode(mode) < 0) return -1;
  return 0;
}

void NetEq::VadAfterDecode(const int16_t* decoded, int decoded_len, bool comfort_noise) {
  if (!vad_.instance) {
    vad_.speech = true;
    vad_.active = false;
    return;
  }
  if (comfort_noise || rate_ > 16000) {
    // Noise and rates the detector does not judge count as speech, and restart its wait.
    vad_.active = false;
    vad_.speech = true;
    vad_.silent_calls = 0;
    return;
  }
  if (!vad_.active) {
    // Thirty seconds after the last switch-off the detector starts over.
    if (++vad_.silent_calls >= 3000) VadInit();
    return;
  }
  // With nothing decoded, the previous verdict stands.
  if (decoded_len <= 0) return;
  vad_.speech = false;
  const int per_ms = rate_ / 1000;
  int offset = 0;
  // Longest blocks are tried first and the offset carries over: 800 samples at 16000 Hz are judged
  // as 480 and then 320. The first block with speech ends the search, a detector error counts as
  // no speech, and a tail under 10 ms is not judged.
  for (int block_ms : {30, 20, 10}) {
    const int len = block_ms * per_ms;
    while (!vad_.speech && offset + len <= decoded_len) {
      const int r = vad_.instance->Process(rate_, decoded + offset, len);
      if (r > 0) vad_.speech = true;
      offset += len;
    }
  }
}

// The order sets the priority: fading to background and comfort noise outrank the detector's
// verdict, and that verdict outranks expansion.
int NetEq::OutputType() const {
  if (last_mode_ == kModeFadeToBgn) return 3;
  if (last_mode_ == kModeRfc3389Cng || last_mode_ == kModeCodecCng) return 2;
  if (!vad_.speech) return 4;
  if (last_mode_ == kModeExpand) return expand_gain_q14_ == 0 ? 3 : 1;
  return 0;
}

int NetEq::FlushBuffers() {
  buffer_.Flush();
  // Holds back arrival statistics in RecIn while it is set.
  first_packet_ = true;
  std::fill(sync_.begin(), sync_.end(), 0);
  read_ = end_ - overlap_;
  return 0;
}

int NetEq::CodecDbAdd(const CodecFuncInst& def) {
  int r = db_.Add(def);
  return r < 0 ? Fail(r) : 0;
}

int NetEq::CodecDbRemove(int type) {
  // Clears the cached function table so that it does not outlive its database entry.
  if (type == current_decoder_) decoder_ = CodecFuncInst{};
  int r = db_.Remove(type);
  return r < 0 ? Fail(r) : 0;
}

int NetEq::SetExtraDelay(int ms) {
  if (ms < 0 || ms > 1000) return Fail(kFaultyDelayValue);
  arrival_.extra_delay_ms = static_cast<int16_t>(ms);
  return 0;
}

int NetEq::SetPlayoutMode(int mode) {
  if (mode < 0 || mode > 3) return Fail(kFaultyPlayoutMode);
  playout_mode_ = mode;
  return 0;
}

// ---- packet input ----------------------------------------------------------------------

int NetEq::ScaleToInternal(uint32_t ts) {
  // The signed difference keeps steps correct across timestamp wraparound and for older packets.
  // In mode 1 a step of 160 becomes 320; in mode 2, 960 becomes 640. Both anchors then move to
  // this packet, and ScaleToExternal measures from them.
  int32_t d = static_cast<int32_t>(ts - ext_last_);
  uint32_t v;
  if (scaling_mode_ == 1) v = int_last_ + static_cast<uint32_t>(2 * d);
  else if (scaling_mode_ == 2) v = int_last_ + static_cast<uint32_t>(2 * static_cast<int64_t>(d) / 3);
  else v = int_last_ + static_cast<uint32_t>(d);
  ext_last_ = ts;
  int_last_ = v;
  return static_cast<int>(v);
}

// Inverts ScaleToInternal around the latest anchors without moving them: 320 goes back to 160 in
// mode 1, and 640 to 960 in mode 2.
uint32_t NetEq::ScaleToExternal(uint32_t ts) const {
  if (!scaling_active_) return ts;
  int32_t d = static_cast<int32_t>(ts - int_last_);
  if (scaling_mode_ == 1) return ext_last_ + static_cast<uint32_t>(d >> 1);
  if (scaling_mode_ == 2) return ext_last_ + static_cast<uint32_t>((3 * d) >> 1);
  return ext_last_ + static_cast<uint32_t>(d);
}

uint32_t NetEq::SpeechTimestamp() const { return ScaleToExternal(played_ts_); }

// The flag is accumulated, so a flush caused by one part is still known after later parts are
// stored.
int NetEq::StorePacket(const RtpPacket& p, bool* flushed) {
  bool f = false;
  int r = buffer_.Insert(p, &f);
  *flushed |= f;
  return r;
}

// The split fields must already be set by CodecSplitInfo. A size of -1 stores the payload whole,
// one below -10 halves it down to a limit, and a positive one cuts fixed frames.
int NetEq::SplitAndInsert(const RtpPacket& p, bool* flushed) {
  const int s = split_size_, step = split_step_;
  if (s == -1) return StorePacket(p, flushed) < 0 ? kPbufferInsertError5 : 0;
  RtpPacket part = p;
  int remaining = p.payload_len;
  const uint8_t* data = p.payload;
  if (s < -10) {
    // With size -11 and step 1 the limit is 160, so a 160-byte payload is halved to 80 and stored
    // as two 80-byte parts whose timestamps lie 80 apart.
    int chunk = remaining;
    const int limit = (80 << step) * (-s - 10);
    while (chunk >= limit && chunk > 1) chunk >>= 1;
    if (chunk > 1) chunk &= ~1;
    if (chunk < 1) chunk = 1;
    // Stopping while fewer than two chunks remain lets the last part absorb the remainder instead
    // of leaving a tiny fragment.
    while (2 * chunk <= remaining) {
      part.payload = data;
      part.payload_len = static_cast<int16_t>(chunk);
      if (StorePacket(part, flushed) < 0) return kPbufferInsertError1;
      data += chunk;
      remaining -= chunk;
      part.timestamp += static_cast<uint32_t>((2 * chunk) >> step);
    }
    part.payload = data;
    part.payload_len = static_cast<int16_t>(remaining);
    if (remaining > 0 && StorePacket(part, flushed) < 0) return kPbufferInsertError2;
    return 0;
  }
  // The test for a positive size prevents an endless loop at zero; such a payload is stored whole
  // below.
  while (remaining >= s && s > 0) {
    part.payload = data;
    part.payload_len = static_cast<int16_t>(s);
    if (StorePacket(part, flushed) < 0) return kPbufferInsertError3;
    data += s;
    remaining -= s;
    part.timestamp += static_cast<uint32_t>(step);
  }
  if (remaining > 0) {
    part.payload = data;
    part.payload_len = static_cast<int16_t>(remaining);
    if (StorePacket(part, flushed) < 0) return kPbufferInsertError4;
  }
  return 0;
}

int RedSplit(const RtpPacket& red, RtpPacket out[2], int max_count, int* count) {
  // The input may be the same object as out[0], as in RecInInternal. Pointer and length are
  // therefore copied before out is written, and out[0] keeps the timestamp that out[1] is computed
  // from.
  const uint8_t* p = red.payload;
  const int len = red.payload_len;
  *count = 0;
  if (len < 1) return kRedSplitError2;
  out[1] = red;
  out[1].payload_type = -1;
  out[1].payload_len = 0;
  // A clear top bit means no redundant header, so a single byte precedes the primary data.
  if ((p[0] & 0x80) == 0) {
    out[0] = red;
    out[0].payload_type = p[0] & 0x7F;
    out[0].payload = p + 1;
    out[0].payload_len = static_cast<int16_t>(len - 1);
    *count = 1;
    return 0;
  }
  // Walk the redundant headers (4 bytes each) to the last one before the primary's.
  int pos = 0, skipped = 0;
  while (true) {
    // Guards the read of the next header's first byte, which tells whether this redundant header
    // is the last.
    if (pos + 4 >= len) return kRedSplitError2;
    if ((p[pos + 4] & 0x80) == 0) break;
    skipped += ((p[pos + 2] & 3) << 8 | p[pos + 3]);
    pos += 4;
  }
  const int rpt = p[pos] & 0x7F;
  // The offset has 14 bits and the block length 10, sharing the third byte. Header bytes 5, 0 and
  // 20 after the payload type give an offset of 320 and a length of 20; a 45-byte payload with
  // this one block then has 5 header bytes and 20 primary bytes.
  const uint32_t offset = (static_cast<uint32_t>(p[pos + 1]) << 6) | (p[pos + 2] >> 2);
  const int block = ((p[pos + 2] & 3) << 8) | p[pos + 3];
  const int header_bytes = pos + 5;
  // Every block must lie inside the payload; a peer's lengths are not trusted.
  if (header_bytes + skipped + block > len) return kRedSplitError2;
  const int primary_len = len - header_bytes - skipped - block;
  out[0] = red;
  out[0].payload_type = p[pos + 4] & 0x7F;
  out[0].payload = p + header_bytes + skipped + block;
  out[0].payload_len = static_cast<int16_t>(primary_len);
  // Only the last redundant block is kept; earlier ones are merely skipped over.
  if (max_count >= 2) {
    out[1] = red;
    out[1].payload_type = static_cast<int16_t>(rpt);
    out[1].payload = p + header_bytes + skipped;
    out[1].payload_len = static_cast<int16_t>(block);
    out[1].timestamp = red.timestamp - offset;
    out[1].rcu_level = 1;
    *count = 2;
  } else {
    *count = 1;
  }
  return 0;
}

int NetEq::RecIn(const NetEqRtpInfo& rtp, const uint8_t* payload, int length, uint32_t arrival_ts) {
  int r = RecInInternal(rtp, payload, length, arrival_ts);
  return r < 0 ? Fail(r) : 0;
}

int NetEq::RecInInternal(const NetEqRtpInfo& rtp, const uint8_t* payload, int length, uint32_t arrival_ts) {
  if (payload == nullptr || length <= 0) return kRtpTooShortPacket;
  // The packet's length field is 16-bit signed.
  if (length > 32767) return kRtpCorruptPacket;
  if (!buffer_.initialized()) return kPbufferNotInitialized;
  const int count_before = buffer_.num_packets();
  if (rtp.ssrc != ssrc_ || new_stream_) {
    new_stream_ = false;
    buffer_.Flush();
    ssrc_ = rtp.ssrc;
    last_played_ts_ = rtp.timestamp;
    // The played position starts from the new stream's clock; left where the old stream (or
    // nothing) put it, a start more than half the timestamp range away would never be
    // reached and the playout timestamp would stand still.
    played_ts_ = rtp.timestamp;
    current_pt_ = rtp.payload_type;
    first_packet_ = true;
    scaling_active_ = false;
  }
  RtpPacket packets[2];
  packets[0].seq_number = rtp.sequence_number;
  packets[0].timestamp = rtp.timestamp;
  packets[0].ssrc = rtp.ssrc;
  packets[0].payload_type = rtp.payload_type;
  packets[0].payload = payload;
  packets[0].payload_len = static_cast<int16_t>(length);
  int count = 1;
  const int red_pt = db_.PayloadTypeOf(kDecoderRED);
  const int avt_pt = db_.PayloadTypeOf(kDecoderAVT);
  if (red_pt >= 0 && rtp.payload_type == red_pt) {
    int r = RedSplit(packets[0], packets, 2, &count);
    if (r < 0) return r;
    // Two different speech codecs in one packet would each count as a decoder change and flush the
    // buffer, so only the primary is kept. Tones and comfort noise do not switch the decoder that
    // way and may differ.
    if (count == 2 && packets[0].payload_type != packets[1].payload_type &&
        packets[1].payload_type != avt_pt && packets[0].payload_type != avt_pt &&
        !db_.IsComfortNoise(packets[0].payload_type) && !db_.IsComfortNoise(packets[1].payload_type))
      count = 1;
  }
  bool flushed = false;
  // Store the redundant copy first so that the primary's insertion order matches time.
  for (int i = 0; i < count; ++i) {
    RtpPacket& p = packets[i];
    if (p.payload_len <= 0) continue;
    const int type = db_.TypeOf(p.payload_type);
    if (type < 0) return kCodecDbNotExist3;
    // The iLBC frame size depends on the payload length, so its split is worked out for each
    // packet rather than only on a codec change.
    if (type == kDecoderILBC) {
      int r = CodecSplitInfo(type, p.payload_len, &split_size_, &split_step_);
      if (r < 0) return r;
    }
    int mode = 0;
    // G.722 uses an 8000 Hz RTP clock for 16000 Hz audio, so its timestamps are doubled; 48000 Hz
    // clocks are scaled by two thirds. Other tones and noise keep the scaling already in use.
    if (type == kDecoderG722 || type == kDecoderG722_2ch) mode = 1;
    else if (type == kDecoderOpus) mode = 2;
    else if ((type == kDecoderAVT || type == kDecoderCNG) && db_.SampleRateOf(p.payload_type) == 48000) mode = 2;
    else if (type == kDecoderAVT || type == kDecoderCNG) mode = scaling_mode_;
    scaling_mode_ = mode;
    // Both clocks start equal at the first scaled packet. Scaling then stays active even in mode
    // 0, which steps one to one, so the internal clock does not jump on a codec change.
    if (!scaling_active_ && mode != 0) {
      ext_last_ = int_last_ = p.timestamp;
      scaling_active_ = true;
    }
    if (scaling_active_) p.timestamp = static_cast<uint32_t>(ScaleToInternal(p.timestamp));
    if (type == kDecoderAVT) {
      if (avt_playout_) {
        int r = ToneQueueInsert(&tones_, p.payload, p.payload_len, p.timestamp);
        if (r < 0) return r;
      }
      arrival_.skip = 1;
    } else if (type == kDecoderCNG) {
      int cng_rate = std::min(db_.SampleRateOf(p.payload_type), 32000);
      // Noise at 8000 Hz is accepted at any output rate; another mismatch flushes and forces the
      // next speech packet to select its decoder anew.
      if (cng_rate != rate_ && cng_rate > 8000) {
        buffer_.Flush();
        first_packet_ = true;
        current_decoder_ = -1;
      }
      if (StorePacket(p, &flushed) < 0) return kRecinCngError;
      arrival_.skip = 1;
    } else {
      // A codec change drops the packets buffered for the previous decoder and fetches new split
      // rules.
      if (type != current_decoder_) {
        current_decoder_ = type;
        current_pt_ = p.payload_type;
        int r = CodecSplitInfo(type, p.payload_len, &split_size_, &split_step_);
        if (r < 0 && type != kDecoderRED) return r;
        buffer_.Flush();
        first_packet_ = true;
      }
      int r = SplitAndInsert(p, &flushed);
      if (r < 0) return r;
      // The first speech after tones or noise sets -1, which below only restarts the interval
      // count, so the pause is not measured as jitter.
      if (arrival_.skip != 0) arrival_.skip = -1;
    }
  }
  if (flushed) first_packet_ = true;
  CodecFuncInst decoder;
  const int first_type = db_.TypeOf(packets[0].payload_type);
  if (first_type >= 0 && db_.GetInfo(first_type, &decoder) == 0 && decoder.update_bwe != nullptr) {
    decoder.update_bwe(decoder.state, packets[0].payload, packets[0].payload_len, packets[0].seq_number,
                       rtp.timestamp, arrival_ts);
  }
  if (arrival_.skip == 0) {
    // Two stored parts of 80 samples give a packet length of 160. A flush can make the difference
    // negative, and then the known length is kept.
    int stored = buffer_.packet_size_samples * (buffer_.num_packets() - count_before);
    if (stored > 0 && stored != arrival_.packet_length) SetPacketLength(&arrival_, stored, rate_);
    // Packets older than the last played timestamp are left out; the signed difference also holds
    // across wraparound.
    if (static_cast<int32_t>(packets[0].timestamp - last_played_ts_) >= 0 && !first_packet_)
      UpdateArrivalStatistics(&arrival_, buffer_.slots(), packets[0].seq_number,
                              packets[0].timestamp, rate_, false, playout_mode_ == 3);
  } else if (arrival_.skip == -1) {
    arrival_.skip = 0;
    arrival_.iat_count = 0;
  }
  return 0;
}

int NetEq::BufferedSamples() const {
  // At 8000 Hz with read_ at 400, 565 - 5 - 400 leaves 160 samples before the packets are added.
  // The clamp covers a read position inside the overlap.
  return std::max(0, end_ - overlap_ - read_) + buffer_.Samples();
}

}  // namespace engine
