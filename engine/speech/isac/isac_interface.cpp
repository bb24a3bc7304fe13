// The iSAC operations: instance life cycle, encoder and decoder initialisation, the 10 ms
// encode call with payload assembly, padding and CRC, the payload walk of the decoder, the
// rate and limit settings, and the bandwidth exchange. Argument and state checks come
// first and leave the instance unchanged.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/speech/isac/isac.h"
#include "engine/speech/isac/isac_errors.h"
#include "engine/speech/isac/isac_internal.h"
#include "engine/speech/isac/isac_parameter_coding.h"
#include "engine/speech/isac/isac_tables.h"

namespace engine {

namespace {

// Runs the codec's public calls on one instance that holds an encoder, a decoder and a bandwidth
// estimator shared by both. Each direction must be initialised before it codes, which init_flags
// records. Encoding takes 10 ms at a time, returns 0 until a packet is complete, and then lays out
// the lower-band stream, an optional upper-band block with length byte and CRC, and padding.
// DecodeCore walks that same layout for normal and redundant packets. The control calls change
// rate, frame length, bandwidth and byte limits, which the next encode calls pick up.
int16_t Fail(IsacMainInstance* inst, int16_t code) {
  inst->error_code = code;
  return -1;
}

bool EncoderReady(const IsacMainInstance* inst) { return (inst->init_flags & kIsacEncoderInitialised) != 0; }
bool DecoderReady(const IsacMainInstance* inst) { return (inst->init_flags & kIsacDecoderInitialised) != 0; }

void UpdateLimits(IsacMainInstance* inst) {
  UpdatePayloadSizeLimits(&inst->lower_encoder.limits, inst->max_payload_bytes, inst->max_rate_bytes,
                          static_cast<int16_t>(inst->bandwidth_khz));
}

// A change of coded bandwidth at a packet boundary restarts the upper band's input buffer
// aligned with the lower band's (16 kHz keeps 48 samples of look-ahead).
void RealignUpperBand(IsacMainInstance* inst, int32_t bandwidth) {
  UpperBandEncoder* u = &inst->upper_encoder;
  std::memset(u->input, 0, sizeof(u->input));
  // The index follows the lower band's fill so that both bands complete their frames in the same
  // call. With the lower band empty, 16 kHz starts at 48 and 12 kHz at 0.
  u->fill_index = inst->lower_encoder.fill_index + (bandwidth == 16 ? 48 : 0);
  if (bandwidth == 16) std::memcpy(u->previous_lars, kIsacUbLarMean16, sizeof(u->previous_lars));
}

void SetBandwidth(IsacMainInstance* inst, int32_t bandwidth) {
  // Returning early matters: a realignment would throw away upper-band samples already buffered.
  if (bandwidth == inst->bandwidth_khz) return;
  if (bandwidth != 8) RealignUpperBand(inst, bandwidth);
  inst->bandwidth_khz = bandwidth;
  UpdateLimits(inst);
}

int ControlLowerBand(double rate, int16_t frame_ms, LowerBandEncoder* e) {
  if (rate < 10000 || rate > 32000) return -kIsacRangeOutOfBounds;
  e->bottleneck = rate;
  if (frame_ms != 30 && frame_ms != 60) return -kIsacDisallowedFrameLength;
  // The lower band runs at 16 samples per millisecond, so 30 ms is 480 samples and 60 ms is 960.
  e->new_frame_length = static_cast<int16_t>(16 * frame_ms);
  return 0;
}

int ControlUpperBand(UpperBandEncoder* e, double rate) {
  if (rate < 10000 || rate > 32000) return -kIsacRangeOutOfBounds;
  e->bottleneck = rate;
  return 0;
}

void UpdateBottleneck(IsacMainInstance* inst) {
  LowerBandEncoder* e = &inst->lower_encoder;
  // Rate, frame length and bandwidth may change just at the start of a packet; a switch halfway
  // would mix settings inside one payload.
  if (e->fill_index != 0 || e->frame_in_packet != 0) return;
  int32_t b = BweGetUplinkBandwidth(&inst->bwe);
  // Adds hysteresis while 8 kHz is coded: an estimate of 39500 counts as 37000, and 41000 is the
  // first one above that zone to pass unchanged. The next line caps the estimate at 46000 until 16
  // kHz is coded.
  if (inst->bandwidth_khz == 8 && b > 37000 && b < 41000) b = 37000;
  if (inst->bandwidth_khz != 16 && b > 46000) b = 46000;
  if (inst->encoder_khz == 16) {
    e->bottleneck = std::min(b, 32000);
    inst->bandwidth_khz = 8;
    return;
  }
  double lower = 0;
  double upper = 0;
  int16_t bandwidth = 8;
  // A rate that cannot be split leaves the previous settings in force.
  if (RateSplit(b, &lower, &upper, &bandwidth) < 0) return;
  e->bottleneck = lower;
  inst->upper_encoder.bottleneck = upper;
  // The upper band is coded in 30 ms frames, so the lower band must use them too.
  if (bandwidth != 8) e->new_frame_length = 480;
  SetBandwidth(inst, bandwidth);
}

void AddInputOffsets(float* samples) {
  // Keeps an all-zero input away from exact zeros in the analysis.
  samples[0] += 0.001234553288668394f;
  samples[1] -= 0.002043242333456874f;
  samples[2] += 0.0019085495732724667f;
  samples[9] += 0.001848548767156899f;
}

// Xorshift generator for padding bytes. Its state must not be zero, since zero maps to itself;
// Create seeds it with a non-zero constant, and the steps never turn a non-zero state into zero.
uint8_t PaddingByte(IsacMainInstance* inst) {
  uint32_t x = inst->padding_seed;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  inst->padding_seed = x;
  return static_cast<uint8_t>(x);
}

// Stores the checksum most significant byte first, the order in which DecodeCore reassembles it.
// The block passed in excludes the length byte and the checksum itself.
void WriteCrc(uint8_t* block, int count, uint8_t* at) {
  uint32_t crc = 0;
  IsacCrc(block, static_cast<int16_t>(count), &crc);
  at[0] = static_cast<uint8_t>(crc >> 24);
  at[1] = static_cast<uint8_t>(crc >> 16);
  at[2] = static_cast<uint8_t>(crc >> 8);
  at[3] = static_cast<uint8_t>(crc);
}

// Appends an upper-band stream (if it fits the length byte) after n lower-band bytes.
int16_t AppendUpperBand(uint8_t* out, int n, const IsacBitstream& upper, int u) {
  // The length byte counts itself, the stream and four CRC bytes, so 250 is the largest stream
  // that fits (250 + 5 = 255). When the block does not fit, the lower band is returned alone.
  if (u <= 0 || u > 250 || n + u + 5 > kIsacMaxPayloadBytes) return static_cast<int16_t>(n);
  out[n] = static_cast<uint8_t>(u + 5);
  std::memcpy(out + n + 1, upper.stream, static_cast<size_t>(u));
  WriteCrc(out + n + 1, u, out + n + 1 + u);
  return static_cast<int16_t>(n + u + 5);
}

int16_t DecodeCore(IsacMainInstance* inst, const uint8_t* payload, int16_t length, int16_t* decoded,
                   int16_t* speech_type, bool redundant) {
  if (!DecoderReady(inst)) return Fail(inst, kIsacDecoderNotInitiated);
  if (length <= 0 || payload == nullptr) return Fail(inst, kIsacEmptyPacket);
  const int k = std::min<int>(length, kIsacStreamBufferBytes);
  LoadBitstream(&inst->lower_decoder.stream, payload, k);
  float lower[960];
  int16_t samples = 0;
  const int e = DecodeLowerBand(&inst->lower_decoder, lower, &samples, redundant);
  // The return value is the number of bytes the lower band used; it must lie within what was
  // loaded, as the walk below starts there.
  if (e < 0 || e > k || samples > 960) return Fail(inst, kIsacLengthMismatch);

  // Every block after the lower band starts with its own total length.
  int p = e;
  int blocks = 0;
  while (p != length) {
    // A zero length would keep the walk in place for ever, and a block running past the end fails
    // on the next pass. With length 200, e = 120 and payload[120] = 80, one step lands exactly on
    // the end.
    if (p > length || payload[p] == 0 || blocks == 10) return Fail(inst, kIsacLengthMismatch);
    p += payload[p];
    ++blocks;
  }

  if (inst->decoder_khz == 16) {
    for (int i = 0; i < samples; ++i) decoded[i] = IsacToInt16(lower[i]);
    if (speech_type) *speech_type = 0;
    return samples;
  }

  int16_t lower16[960];
  // Starts as silence, so a missing or damaged upper block still yields full-rate output from the
  // lower band.
  int16_t upper16[960] = {};
  for (int i = 0; i < samples; ++i) lower16[i] = IsacToInt16(lower[i]);
  if (e == length) {
    // After a packet without further blocks, the next two decoded 12 kHz upper frames are muted.
    inst->upper_band_mute_count = 2;
  } else {
    const int block = payload[e];
    bool intact = false;
    // Five bytes are just the length and the CRC, so such a block carries no stream. Lower-band
    // padding also forms a block, and it is left out when its last four bytes do not match the
    // checksum.
    if (block > 5) {
      uint32_t crc = 0;
      IsacCrc(payload + e + 1, static_cast<int16_t>(block - 5), &crc);
      const uint8_t* stored = payload + e + block - 4;
      const uint32_t expected = (uint32_t{stored[0]} << 24) | (uint32_t{stored[1]} << 16) |
                                (uint32_t{stored[2]} << 8) | stored[3];
      intact = crc == expected;
    }
    if (intact) {
      // The upper band delivers at most 480 samples, so a longer lower-band frame cannot be paired
      // with it.
      if (samples > 480) return Fail(inst, kIsacLengthMismatch);
      const int count = block - 5;
      LoadBitstream(&inst->upper_decoder.stream, payload + e + 1, count);
      int32_t jitter_bit = 0;
      // The jitter bit, the bandwidth and the band data share one range-coded stream and must be
      // read in this order.
      int r = DecodeJitterInfo(&inst->upper_decoder.stream, &jitter_bit);
      if (r < 0) return Fail(inst, static_cast<int16_t>(-r));
      if (inst->encoder_khz == 32) BweUpdateSendDelay(&inst->bwe, jitter_bit);
      int16_t bandwidth = 0;
      r = DecodeBandwidth(&inst->upper_decoder.stream, &bandwidth);
      if (r < 0) return Fail(inst, static_cast<int16_t>(-r));
      float upper[480];
      const int used = DecodeUpperBand(&inst->upper_decoder, bandwidth, upper, redundant);
      if (used < 0) return Fail(inst, kIsacLengthMismatch);
      // The muted frame has been decoded all the same, so the decoder's state keeps up with the
      // stream.
      if (bandwidth == 12 && inst->upper_band_mute_count > 0) {
        std::fill(upper, upper + 480, 0.0f);
        --inst->upper_band_mute_count;
      }
      // The upper-band stream fills its block, or is followed by a padding run whose first
      // byte is its length.
      if (!(used == count || (used < count && used == count - payload[e + 1 + used]))) {
        return Fail(inst, kIsacLengthMismatch);
      }
      for (int i = 0; i < 480; ++i) upper16[i] = IsacToInt16(upper[i]);
    }
  }
  // Joins 160 samples of each band into 320 output samples. The filter state in band_merge runs on
  // between blocks and packets, so the order of the blocks matters.
  for (int i = 0; i < samples; i += 160) IsacMergeBands(lower16 + i, upper16 + i, 160, decoded + 2 * i, &inst->band_merge);
  if (speech_type) *speech_type = 0;
  return static_cast<int16_t>(2 * samples);
}

}  // namespace

int16_t EngineIsac_Create(IsacMainInstance** instance) {
  if (instance == nullptr) return -1;
  // Zeroed memory leaves fields not set below, such as the filter states, at a defined start. On
  // failure the caller's pointer becomes null.
  auto* inst = static_cast<IsacMainInstance*>(std::calloc(1, sizeof(IsacMainInstance)));
  *instance = inst;
  if (inst == nullptr) return -1;
  inst->error_code = 0;
  inst->init_flags = 0;
  inst->bandwidth_khz = 8;
  inst->encoder_khz = 16;
  inst->decoder_khz = 16;
  inst->coding_mode = kIsacChannelIndependent;
  inst->max_payload_bytes = 400;
  inst->max_rate_bytes = 200;
  inst->padding_seed = 0x9E3779B9u;
  IsacInitTransformTables();
  return 0;
}

int16_t EngineIsac_Free(IsacMainInstance* instance) {
  std::free(instance);
  return 0;
}

int16_t EngineIsac_EncoderInit(IsacMainInstance* inst, int16_t coding_mode) {
  if (coding_mode != 0 && coding_mode != 1) return Fail(inst, kIsacDisallowedCodingModeEncoderInit);
  inst->bottleneck = 56000;
  if (inst->encoder_khz == 16) {
    inst->bandwidth_khz = 8;
    inst->max_payload_bytes = 400;
    inst->max_rate_bytes = 200;
  } else {
    inst->bandwidth_khz = 16;
    inst->max_payload_bytes = 600;
    inst->max_rate_bytes = 600;
  }
  inst->coding_mode = coding_mode;
  // The estimator also serves the decoder, so initialising the encoder restarts its estimates as
  // well.
  BweInit(&inst->bwe, inst->encoder_khz, inst->decoder_khz);
  RateModelInit(&inst->rate_model);
  inst->uplink_delay = 10;
  InitLowerBandEncoder(&inst->lower_encoder, coding_mode, inst->encoder_khz);
  inst->lower_encoder.limits.upper = 400;
  if (inst->encoder_khz == 32) {
    std::memset(&inst->band_split, 0, sizeof(inst->band_split));
    InitUpperBandEncoder(&inst->upper_encoder, 16);
  }
  inst->init_flags |= kIsacEncoderInitialised;
  return 0;
}

int16_t EngineIsac_Encode(IsacMainInstance* inst, const int16_t* speech, uint8_t* encoded) {
  if (!EncoderReady(inst)) return Fail(inst, kIsacEncoderNotInitiated);
  float lower[160];
  float upper[160];
  if (inst->encoder_khz == 32) {
    IsacSplitBands(speech, 320, lower, upper, &inst->band_split);
  } else {
    for (int i = 0; i < 160; ++i) lower[i] = speech[i];
  }
  AddInputOffsets(lower);
  // Has to run before the samples are added, because it acts just while the packet is still empty.
  if (inst->coding_mode == kIsacChannelAdaptive) UpdateBottleneck(inst);

  LowerBandEncoder* e = &inst->lower_encoder;
  int16_t bandwidth_index = 0;
  int16_t jitter_bit = 0;
  // With 320 samples buffered, this call's 160 complete the first 480-sample frame, the point at
  // which the downlink report goes into the packet.
  if (e->fill_index == 320 && e->frame_in_packet == 0) {
    BweGetDownlinkIndex(&inst->bwe, &bandwidth_index, &jitter_bit, inst->decoder_khz);
  }
  const int n = EncodeLowerBand(inst, lower, bandwidth_index);
  if (n < 0) return -1;

  int u = 0;
  if (inst->encoder_khz == 32) {
    AddInputOffsets(upper);
    // The upper band runs second because it needs to know how many bytes the lower band took; the
    // 5 covers the length byte and CRC.
    inst->upper_encoder.lower_band_share = static_cast<int16_t>(n + 5);
    if (inst->bandwidth_khz != 8) {
      u = EncodeUpperBand(inst, upper, jitter_bit);
      // Failing to fit the upper band is not fatal: u is set to 0 below and the packet goes out
      // with the lower band alone.
      if (u < 0 && u != -kIsacNoFitAfterRescaling) return -1;
    }
    // Comes after the upper encoder so that it receives its samples even in calls that complete no
    // packet.
    if (n == 0) return 0;
    if (u > 250 || u < 0) u = 0;
  }
  if (n == 0) return 0;

  std::memcpy(encoded, e->stream.stream, static_cast<size_t>(n));
  int total = n;
  const bool with_upper = inst->encoder_khz == 32 && u >= 1;
  if (with_upper) {
    encoded[n] = static_cast<uint8_t>(u + 5);
    std::memcpy(encoded + n + 1, inst->upper_encoder.stream.stream, static_cast<size_t>(u));
    // Counts the four CRC bytes now; they are written at the very end.
    total = n + u + 5;
  } else if (inst->encoder_khz == 32 && n < kIsacMaxPayloadBytes) {
    // A zero after the lower band marks that no block follows. It is not counted in the returned
    // length.
    encoded[n] = 0;
  }

  const int32_t uplink = BweGetUplinkBandwidth(&inst->bwe);
  int padding = 0;
  if (inst->coding_mode == kIsacChannelIndependent) {
    RateModelUpdate(&inst->rate_model, total, e->frame_length, uplink);
  } else {
    inst->uplink_delay = BweGetUplinkMaxDelay(&inst->bwe);
    // In adaptive mode packets may be padded up to a minimum size that the rate model asks for;
    // the limits below cap that size.
    int minimum = RateModelMinBytes(&inst->rate_model, total, e->frame_length, uplink, inst->uplink_delay,
                                    static_cast<int16_t>(inst->bandwidth_khz));
    int limit;
    if (inst->bandwidth_khz == 8) limit = e->frame_length == 480 ? e->limits.lower_30ms : e->limits.lower_60ms;
    else limit = e->limits.upper;
    minimum = std::min(minimum, limit);
    // Lengths must fit one byte. With n = 120 and u = 80, total is 205 and the cap is 375, so at
    // most 170 padding bytes bring the block to 255. Without an upper block, the padding run
    // itself may have 255.
    minimum = std::min(minimum, with_upper ? total - (u + 5) + 255 : total + 255);
    minimum = std::min(minimum, kIsacMaxPayloadBytes);
    if (minimum > total) padding = minimum - total;
  }
  if (padding > 0) {
    // Padding goes between the upper stream and its CRC. With n = 120, u = 80 and 20 padding
    // bytes, it starts at 201, the block length becomes 105 and the CRC starts at 221.
    const int at = with_upper ? n + 1 + u : n;
    for (int i = 0; i < padding; ++i) encoded[at + i] = PaddingByte(inst);
    // The run's first byte is its length, which lets the decoder's walk and its upper-band length
    // check step over it.
    encoded[at] = static_cast<uint8_t>(padding);
    if (with_upper) encoded[n] = static_cast<uint8_t>(u + 5 + padding);
    total += padding;
  }
  // Must come last, because the checksum covers the padding too.
  if (with_upper) WriteCrc(encoded + n + 1, u + padding, encoded + total - 4);
  return static_cast<int16_t>(total);
}

int16_t EngineIsac_DecoderInit(IsacMainInstance* inst) {
  InitLowerBandDecoder(&inst->lower_decoder);
  if (inst->decoder_khz == 32) {
    std::memset(&inst->band_merge, 0, sizeof(inst->band_merge));
    InitUpperBandDecoder(&inst->upper_decoder);
  }
  // A running encoder depends on the shared estimator, so it is reset here just when no encoder
  // has been initialised.
  if (!EncoderReady(inst)) BweInit(&inst->bwe, inst->encoder_khz, inst->decoder_khz);
  inst->init_flags |= kIsacDecoderInitialised;
  inst->upper_band_mute_count = 0;
  return 0;
}

int16_t EngineIsac_UpdateBwEstimate(IsacMainInstance* inst, const uint8_t* payload, int32_t packet_bytes,
                                    uint16_t rtp_number, uint32_t send_timestamp, uint32_t arrival_timestamp) {
  if (!DecoderReady(inst)) return Fail(inst, kIsacDecoderNotInitiated);
  if (packet_bytes <= 0 || payload == nullptr) return Fail(inst, kIsacEmptyPacket);
  IsacBitstream head;
  // The estimator gets no more than the first ten bytes to parse, while the full packet size is
  // passed separately for the rate measurement.
  LoadBitstream(&head, payload, std::min(packet_bytes, 10));
  const int err = BweUpdateFromPacket(&inst->bwe, &head, packet_bytes, rtp_number, send_timestamp, arrival_timestamp,
                                      inst->encoder_khz, inst->decoder_khz);
  if (err < 0) return Fail(inst, static_cast<int16_t>(-err));
  return 0;
}

int16_t EngineIsac_Decode(IsacMainInstance* inst, const uint8_t* payload, int16_t length, int16_t* decoded,
                          int16_t* speech_type) {
  return DecodeCore(inst, payload, length, decoded, speech_type, false);
}

int16_t EngineIsac_DecodeRedundant(IsacMainInstance* inst, const uint8_t* payload, int16_t length,
                                   int16_t* decoded, int16_t* speech_type) {
  return DecodeCore(inst, payload, length, decoded, speech_type, true);
}

int16_t EngineIsac_Control(IsacMainInstance* inst, int32_t rate, int16_t frame_ms) {
  // In adaptive mode the estimator sets the rate, so a fixed one is refused.
  if (inst->coding_mode == kIsacChannelAdaptive) return Fail(inst, kIsacDisallowedCodingMode);
  if (!EncoderReady(inst)) return Fail(inst, kIsacEncoderNotInitiated);
  double lower = 0;
  double upper = 0;
  int16_t bandwidth = 8;
  if (inst->encoder_khz == 16) {
    // Rates above the lower band's maximum are clipped at 16 kHz input instead of being rejected.
    lower = std::min(rate, 32000);
  } else if (RateSplit(rate, &lower, &upper, &bandwidth) < 0) {
    return -1;
  }
  // Packets of 60 ms are possible at 32 kHz input just while the upper band is off.
  if (inst->encoder_khz == 32 && frame_ms != 30 && bandwidth != 8) return Fail(inst, kIsacDisallowedFrameLength);
  int err = ControlLowerBand(lower, frame_ms, &inst->lower_encoder);
  if (err < 0) return Fail(inst, static_cast<int16_t>(-err));
  if (bandwidth > 8) {
    err = ControlUpperBand(&inst->upper_encoder, upper);
    if (err < 0) return Fail(inst, static_cast<int16_t>(-err));
  }
  SetBandwidth(inst, bandwidth);
  inst->bottleneck = rate;
  return 0;
}

int16_t EngineIsac_ControlBwe(IsacMainInstance* inst, int32_t rate, int16_t frame_ms, int16_t enforce) {
  if (!EncoderReady(inst)) return Fail(inst, kIsacEncoderNotInitiated);
  if (inst->coding_mode == kIsacChannelIndependent) return Fail(inst, kIsacDisallowedCodingMode);
  if (inst->encoder_khz == 32 && frame_ms != 30) return Fail(inst, kIsacDisallowedFrameLength);
  inst->lower_encoder.enforce_frame_length = enforce != 0 ? 1 : 0;
  // Zero keeps the current estimate; another rate becomes the estimator's new starting average. A
  // frame length of 0 likewise leaves the current one, though at 32 kHz the check above accepts 30
  // ms alone.
  if (rate != 0) {
    double lower = 0;
    double upper = 0;
    int16_t bandwidth = 8;
    if (RateSplit(rate, &lower, &upper, &bandwidth) < 0) return -1;
    if (inst->encoder_khz == 32) SetBandwidth(inst, bandwidth);
    inst->bwe.send_bandwidth_average = static_cast<float>(rate);
  }
  if (frame_ms == 30 || frame_ms == 60) {
    inst->lower_encoder.new_frame_length = static_cast<int16_t>(16 * frame_ms);
  } else if (frame_ms != 0) {
    return Fail(inst, kIsacDisallowedFrameLength);
  }
  return 0;
}

int16_t EngineIsac_GetDownLinkBwIndex(IsacMainInstance* inst, int16_t* bandwidth_index, int16_t* jitter_bit) {
  if (!DecoderReady(inst)) return Fail(inst, kIsacEncoderNotInitiated);
  BweGetDownlinkIndex(&inst->bwe, bandwidth_index, jitter_bit, inst->decoder_khz);
  return 0;
}

int16_t EngineIsac_UpdateUplinkBw(IsacMainInstance* inst, int16_t bandwidth_index) {
  if (!EncoderReady(inst)) return Fail(inst, kIsacEncoderNotInitiated);
  if (bandwidth_index < 0 || bandwidth_index > 23) return Fail(inst, kIsacBandwidthIndexOutOfRange);
  BweUpdateFromIndex(&inst->bwe, bandwidth_index, inst->encoder_khz);
  return 0;
}

int16_t EngineIsac_GetNewFrameLen(IsacMainInstance* inst) {
  const int16_t n = inst->lower_encoder.new_frame_length;
  // The stored length counts lower-band samples, half the input rate at 32 kHz: 480 is reported as
  // 960.
  return static_cast<int16_t>(inst->encoder_khz == 32 ? 2 * n : n);
}

int16_t EngineIsac_GetErrorCode(IsacMainInstance* inst) { return inst->error_code; }

int16_t EngineIsac_GetUplinkBw(IsacMainInstance* inst, int32_t* bottleneck) {
  int32_t b = inst->coding_mode == kIsacChannelIndependent ? inst->bottleneck : BweGetUplinkBandwidth(&inst->bwe);
  // Rates inside the gaps between bandwidths are lowered to the gap's lower edge: 35000 becomes
  // 32000 and 47000 becomes 45000.
  if (b > 32000 && b < 38000) b = 32000;
  else if (b > 45000 && b < 50000) b = 45000;
  else if (b > 56000) b = 56000;
  *bottleneck = b;
  return 0;
}

int16_t EngineIsac_SetMaxPayloadSize(IsacMainInstance* inst, int16_t bytes) {
  if (!EncoderReady(inst)) return Fail(inst, kIsacEncoderNotInitiated);
  bool clipped = false;
  // A clipped value is stored and takes effect; -1 then tells the caller that the limit differs
  // from the request.
  inst->max_payload_bytes = ClipMaxPayload(bytes, inst->encoder_khz, &clipped);
  UpdateLimits(inst);
  return clipped ? -1 : 0;
}

int16_t EngineIsac_SetMaxRate(IsacMainInstance* inst, int32_t rate) {
  if (!EncoderReady(inst)) return Fail(inst, kIsacEncoderNotInitiated);
  bool clipped = false;
  inst->max_rate_bytes = MaxRateToBytes(rate, inst->encoder_khz, &clipped);
  UpdateLimits(inst);
  return clipped ? -1 : 0;
}

int16_t EngineIsac_GetRedPayload(IsacMainInstance* inst, uint8_t* encoded) {
  if (!EncoderReady(inst)) return Fail(inst, kIsacEncoderNotInitiated);
  IsacBitstream stream;
  // Codes the saved packet again with its spectrum scaled to 0.4, which costs fewer bytes. A
  // bandwidth index below zero is replaced by 0.
  const int n = EncodeLowerBandStored(&inst->lower_encoder.saved, std::max<int16_t>(inst->lower_encoder.last_bandwidth_index, 0),
                                      0.4, &stream);
  if (n < 0) return -1;
  std::memcpy(encoded, stream.stream, static_cast<size_t>(n));
  if (inst->bandwidth_khz == 8 || inst->encoder_khz != 32) return static_cast<int16_t>(n);
  IsacBitstream upper;
  const int u = EncodeUpperBandRedundant(&inst->upper_encoder, &upper);
  if (u < 0) return -1;
  return AppendUpperBand(encoded, n, upper, u);
}

int16_t EngineIsac_SetEncSampRate(IsacMainInstance* inst, int32_t khz) {
  if (khz != 16 && khz != 32) return Fail(inst, kIsacUnsupportedSamplingRate);
  // Before initialisation the choice is just recorded; EncoderInit reads it to pick limits and set
  // up the bands.
  if (!EncoderReady(inst)) {
    inst->encoder_khz = khz;
    inst->bandwidth_khz = khz == 16 ? 8 : 16;
    return 0;
  }
  const bool independent = inst->coding_mode == kIsacChannelIndependent;
  // Going down keeps the lower-band encoder running, as it works on the same 16 kHz signal. In
  // fixed-rate mode the rate is capped at 32000 and the frame goes to 30 ms.
  if (inst->encoder_khz == 32 && khz == 16) {
    inst->bandwidth_khz = 8;
    if (independent) {
      const double b = std::min(inst->bottleneck, 32000);
      if (b >= 10000 && b <= 32000) {
        inst->lower_encoder.bottleneck = b;
        inst->lower_encoder.new_frame_length = 480;
      }
    }
    inst->max_rate_bytes = 200;
    inst->max_payload_bytes = 400;
  } else if (inst->encoder_khz == 16 && khz == 32) {
    double lower = 32000;
    double upper = 0;
    int16_t bandwidth = 16;
    if (independent) RateSplit(inst->bottleneck, &lower, &upper, &bandwidth);
    inst->bandwidth_khz = 16;
    inst->max_payload_bytes = 600;
    inst->max_rate_bytes = 600;
    const int32_t kept = inst->bottleneck;
    // Going up restarts both bands and the split filter, so samples buffered before the switch are
    // dropped and the bands start aligned.
    InitLowerBandEncoder(&inst->lower_encoder, inst->coding_mode, 32);
    inst->lower_encoder.limits.upper = 400;
    InitUpperBandEncoder(&inst->upper_encoder, 16);
    std::memset(&inst->band_split, 0, sizeof(inst->band_split));
    if (independent) {
      inst->bottleneck = kept;
      ControlLowerBand(lower, 30, &inst->lower_encoder);
      ControlUpperBand(&inst->upper_encoder, upper);
    } else {
      inst->lower_encoder.enforce_frame_length = 0;
      inst->lower_encoder.new_frame_length = 480;
    }
  }
  inst->encoder_khz = khz;
  return 0;
}

int16_t EngineIsac_SetDecSampRate(IsacMainInstance* inst, int32_t khz) {
  if (khz != 16 && khz != 32) return Fail(inst, kIsacUnsupportedSamplingRate);
  // The merge filter and upper decoder stood idle at 16 kHz, so their state is cleared before they
  // are used again.
  if (inst->decoder_khz == 16 && khz == 32) {
    std::memset(&inst->band_merge, 0, sizeof(inst->band_merge));
    InitUpperBandDecoder(&inst->upper_decoder);
  }
  inst->decoder_khz = khz;
  return 0;
}

int32_t EngineIsac_EncSampRate(IsacMainInstance* inst) { return inst->encoder_khz; }
int32_t EngineIsac_DecSampRate(IsacMainInstance* inst) { return inst->decoder_khz; }

int16_t EngineIsac_GetNewBitStream(IsacMainInstance* inst, int16_t bandwidth_index, int16_t jitter_bit, int32_t rate,
                                   uint8_t* encoded, int16_t redundant) {
  if (!EncoderReady(inst)) return -1;
  int32_t uplink = 0;
  EngineIsac_GetUplinkBw(inst, &uplink);
  // Transcodes the stored packet for a receiver at a rate no higher than the current uplink rate.
  const int32_t r = std::min(uplink, rate);
  double lower = 0;
  double upper = 0;
  int16_t bandwidth = 8;
  if (RateSplit(r, &lower, &upper, &bandwidth) < 0) return -1;
  // Data stored for 16 kHz cannot be coded again as 12 kHz.
  if (bandwidth == 12 && inst->bandwidth_khz == 16) return -1;
  LowerBandEncoder* e = &inst->lower_encoder;
  const int16_t frame = e->saved.frame_length;
  // Turns the difference between the two target SNRs from decibels into an amplitude factor: a
  // target 6 dB lower scales the stored spectrum by about 0.5.
  double lower_scale =
      static_cast<float>(std::pow(10.0, (TargetSnr(lower, frame) - TargetSnr(e->bottleneck, frame)) / 20.0));
  if (redundant) lower_scale *= 0.4;
  IsacBitstream stream;
  const int n = EncodeLowerBandStored(&e->saved, bandwidth_index, lower_scale, &stream);
  if (n < 0) return -1;
  std::memcpy(encoded, stream.stream, static_cast<size_t>(n));
  if (bandwidth == 8 || inst->encoder_khz != 32 || inst->bandwidth_khz == 8) return static_cast<int16_t>(n);
  double upper_scale = static_cast<float>(
      std::pow(10.0, (TargetSnr(upper, 480) - TargetSnr(inst->upper_encoder.bottleneck, 480)) / 20.0));
  if (redundant) upper_scale *= 0.5;
  IsacBitstream upper_stream;
  const int u = EncodeUpperBandStored(&inst->upper_encoder, jitter_bit, upper_scale, &upper_stream);
  // The lower band is a complete payload by itself, so it is still returned when the upper band
  // cannot be coded.
  if (u < 0) return static_cast<int16_t>(n);
  return AppendUpperBand(encoded, n, upper_stream, u);
}

}  // namespace engine
