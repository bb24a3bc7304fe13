// The coding module's iSAC wrapper: calls at 16 and 32 kHz through two coding modules,
// channel-adaptive and channel-independent registration, refused rates, and the bandwidth
// exchange tables of the wrapper.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/coding/acm_isac.h"
#include "engine/coding/audio_coding_module.h"
#include "engine/speech/isac/isac.h"

namespace engine {
namespace {

// Joins each byte pair low byte first, whatever the host's byte order. A file that cannot be
// opened gives an empty vector, and the tests index the result directly, so they depend on the
// fixture being long enough for their block counts.
std::vector<int16_t> Speech16k() {
  std::ifstream in(std::string(VYR_SOURCE_DIR) + "/tests/engine/voice/data/speech16k.raw", std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> s(bytes.size() / 2);
  for (size_t i = 0; i < s.size(); ++i) {
    s[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  }
  return s;
}

// Takes the database row and replaces only its rate. A rate of -1 selects the channel-adaptive
// mode, in which the codec follows its own bandwidth estimate; a positive rate fixes the bit rate.
CodecInst IsacRow(int row, int rate) {
  CodecInst c;
  EXPECT_EQ(ACMCodecDB::Codec(row, c), 0);
  c.rate = rate;
  return c;
}

// Stands in for the network: each packet goes straight into the receiver from inside the sender's
// Process call, so nothing is delayed or reordered. The receiver pointer must be set before the
// first packet is sent.
struct Forward : AudioPacketizationCallback {
  AudioCodingModuleImpl* receiver = nullptr;
  uint16_t seq = 0;
  std::vector<int> lengths;
  int32_t SendData(FrameType, uint8_t pt, uint32_t ts, const uint8_t* payload, uint16_t len,
                   const RTPFragmentationHeader*) override {
    lengths.push_back(len);
    RTPHeader h;
    h.header.payloadType = pt;
    h.header.sequenceNumber = seq++;
    h.header.timestamp = ts;
    h.header.ssrc = 7;
    // The receiver's result goes back to the sender as the transport's result, so a rejected
    // packet is not hidden from the sending module.
    return receiver->IncomingPacket(payload, len, h);
  }
};

struct CallCase {
  int row;
  int rate;
  int khz;
  uint8_t payload_type;
};

TEST(AcmIsac, CallsPlayOutAtTheRowsRate) {
  const auto speech = Speech16k();
  ASSERT_GT(speech.size(), 48000u);
  // The last case registers the 16 kHz row as channel-adaptive, so its packets need not be 30 ms
  // long.
  for (const CallCase& c : {CallCase{ACMCodecDB::kISAC, 32000, 16, 103}, CallCase{ACMCodecDB::kISACSWB, 56000, 32, 104},
                            CallCase{ACMCodecDB::kISAC, -1, 16, 103}}) {
    SCOPED_TRACE(c.rate);
    AudioCodingModuleImpl tx(1), rx(2);
    Forward fwd;
    fwd.receiver = &rx;
    tx.RegisterTransportCallback(&fwd);
    ASSERT_EQ(tx.RegisterSendCodec(IsacRow(c.row, c.rate)), 0);
    ASSERT_EQ(rx.RegisterReceiveCodec(IsacRow(c.row, c.rate)), 0);
    double energy = 0;
    int expands = 0;
    const int blocks = 200;
    for (int k = 0; k < blocks; ++k) {
      AudioFrame f;
      f.sample_rate_hz = c.khz * 1000;
      f.samples_per_channel = c.khz * 10;
      f.num_channels = 1;
      f.timestamp = static_cast<uint32_t>(c.khz * 10 * k);
      // The divisor is 1 at 16 kHz and 2 at 32 kHz, where each fixture sample is therefore used
      // twice.
      for (int i = 0; i < c.khz * 10; ++i) f.data[i] = speech[(c.khz * 10 * k + i) / (c.khz / 16)];
      ASSERT_EQ(tx.Add10MsData(f), 0);
      ASSERT_GE(tx.Process(), 0);
      AudioFrame out;
      // Passing -1 asks for no particular output rate, so the frame should come out at the rate of
      // the codec being received, which is checked below.
      ASSERT_EQ(rx.PlayoutData10Ms(-1, &out), 0);
      // The first 41 blocks are left to start-up and counted neither as energy nor as concealment,
      // which leaves the 159 blocks of the mean below.
      if (k > 40) {
        EXPECT_EQ(out.sample_rate_hz, c.khz * 1000);
        ASSERT_EQ(out.samples_per_channel, c.khz * 10);
        for (int i = 0; i < out.samples_per_channel; ++i) energy += double(out.data[i]) * out.data[i];
        expands += out.speech_type == AudioFrame::kPLC;
      }
    }
    // The bound allows for 60 ms packets: 200 blocks make 33 of them, less one still in progress,
    // which gives 32. At 30 ms there would be about twice as many.
    EXPECT_GE(fwd.lengths.size(), static_cast<size_t>(blocks / 6 - 1));
    for (int len : fwd.lengths) {
      EXPECT_GT(len, 0);
      EXPECT_LE(len, 600);
    }
    EXPECT_LE(expands, 3);
    EXPECT_GT(energy / ((blocks - 41) * c.khz * 10), 1e4);
  }
}

TEST(AcmIsac, AdaptiveSendCodecReportsTheCodecsOwnPacketSize) {
  const auto speech = Speech16k();
  AudioCodingModuleImpl tx(1);
  Forward sink;
  AudioCodingModuleImpl rx(2);
  sink.receiver = &rx;
  // The receiver is there so that the forwarded packets are accepted. No audio is played out in
  // this test.
  ASSERT_EQ(rx.RegisterReceiveCodec(IsacRow(ACMCodecDB::kISAC, -1)), 0);
  tx.RegisterTransportCallback(&sink);
  ASSERT_EQ(tx.RegisterSendCodec(IsacRow(ACMCodecDB::kISAC, -1)), 0);
  // 300 ms of audio is enough for several packets of 60 ms, so the reported size is that of an
  // encoder already at work.
  for (int k = 0; k < 30; ++k) {
    AudioFrame f;
    f.sample_rate_hz = 16000;
    f.samples_per_channel = 160;
    f.num_channels = 1;
    f.timestamp = 160u * k;
    std::copy(speech.begin() + 160 * k, speech.begin() + 160 * (k + 1), f.data);
    ASSERT_EQ(tx.Add10MsData(f), 0);
    ASSERT_GE(tx.Process(), 0);
  }
  CodecInst sending;
  ASSERT_EQ(tx.SendCodec(&sending), 0);
  // Until the far end reports more, the estimate starts at 20000 bit/s: 60 ms packets.
  EXPECT_EQ(sending.pacsize, 960);
  // The rate still reads -1, the mark of adaptive mode, and not the current estimate.
  EXPECT_EQ(sending.rate, -1);
  ASSERT_FALSE(sink.lengths.empty());
}

TEST(AcmIsac, ReceivedBandwidthMapsToTheIndexOfItsTable) {
  // A fresh channel-adaptive encoder averages 0.9 of its estimate (20000 at 16 kHz, 56000 at
  // 32 kHz) with 0.1 of the level the index names; the estimate shows which index it was.
  struct Case {
    int row;
    int32_t bps;
    int32_t estimate;
  };
  // The expected values can be worked backwards. For 13000, 0.9 * 20000 is 18000, and the
  // remaining 1373 is a tenth of a level near 13730. For 40000, the remaining 3200 points to
  // 32000, the top level at 16 kHz, so larger values are held there. At 32 kHz the fixed part is
  // 0.9 * 56000 = 50400, and 20000 adds 2096 from a level near 20960.
  for (const Case& c : {Case{ACMCodecDB::kISAC, 13000, 19373},   // index 3
                        Case{ACMCodecDB::kISAC, 10100, 19000},   // index 12: level 0 with jitter
                        Case{ACMCodecDB::kISAC, 40000, 21200},   // index 11
                        Case{ACMCodecDB::kISACSWB, 56001, 56000},  // index 23
                        Case{ACMCodecDB::kISACSWB, 20000, 52496}}) {  // index 7
    SCOPED_TRACE(c.bps);
    // Each case needs a new wrapper, since the average carries its history and a second report
    // would start from an already shifted estimate. The wrapper is built for the 16 kHz row even
    // in the 32 kHz cases; the row in params decides the encoder's rate.
    ACMISAC wrapper(ACMCodecDB::kISAC);
    ACMEncoderParams params;
    params.codec = IsacRow(c.row, -1);
    ASSERT_EQ(wrapper.InitEncoder(params, true), 0);
    ASSERT_EQ(wrapper.SetEstimatedBandwidth(c.bps), 0);
    int32_t rate = 0;
    wrapper.CurrentRate(&rate);
    EXPECT_EQ(rate, c.estimate);
  }
}

TEST(AcmIsac, BothRowsReceiveOnOneWrapperAndReportTheirOwnCodec) {
  const auto speech = Speech16k();
  AudioCodingModuleImpl rx(2);
  ASSERT_EQ(rx.RegisterReceiveCodec(IsacRow(ACMCodecDB::kISAC, 32000)), 0);
  ASSERT_EQ(rx.RegisterReceiveCodec(IsacRow(ACMCodecDB::kISACSWB, 56000)), 0);
  // A channel registers a row again when the first packet of its payload type arrives; the
  // 32 kHz row, which shares the 16 kHz row's wrapper, leaves the jitter buffer first.
  ASSERT_EQ(rx.RegisterReceiveCodec(IsacRow(ACMCodecDB::kISACSWB, 56000)), 0);
  // 104 is the payload type of the 32 kHz row. Removing it must leave the 16 kHz row on the shared
  // wrapper working, which the first pass of the loop below depends on.
  ASSERT_EQ(rx.UnregisterReceiveCodec(104), 0);
  ASSERT_EQ(rx.RegisterReceiveCodec(IsacRow(ACMCodecDB::kISACSWB, 56000)), 0);
  uint16_t seq = 0;
  for (int khz : {16, 32}) {
    IsacMainInstance* far_end = nullptr;
    EngineIsac_Create(&far_end);
    EngineIsac_SetEncSampRate(far_end, khz);
    // Coding mode 1 is the channel-independent one, where the bit rate and the 30 ms frame length
    // given to Control apply.
    EngineIsac_EncoderInit(far_end, 1);
    EngineIsac_Control(far_end, khz == 16 ? 32000 : 56000, 30);
    uint8_t payload[kIsacMaxPayloadBytes];
    std::vector<int16_t> block(khz * 10);
    // Six blocks are 60 ms, so each rate delivers two 30 ms packets. Encode returns 0 for the
    // blocks that only fill the frame.
    for (int k = 0; k < 6; ++k) {
      for (int i = 0; i < khz * 10; ++i) block[i] = speech[(khz * 10 * k + i) * 16 / khz];
      const int16_t n = EngineIsac_Encode(far_end, block.data(), payload);
      if (n <= 0) continue;
      RTPHeader h;
      h.header.payloadType = khz == 16 ? 103 : 104;
      h.header.sequenceNumber = seq++;
      // seq has already been incremented on the line above, so the first packet has sequence
      // number 0 and timestamp 480.
      h.header.timestamp = 480u * seq;
      h.header.ssrc = 5;
      ASSERT_EQ(rx.IncomingPacket(payload, n, h), 0);
    }
    EngineIsac_Free(far_end);
    CodecInst receiving;
    // The module reports the codec of the packets it received last, so the answer must move from
    // the 16 kHz row to the 32 kHz row although both were registered all along.
    ASSERT_EQ(rx.ReceiveCodec(&receiving), 0);
    EXPECT_EQ(receiving.pltype, khz == 16 ? 103 : 104);
    EXPECT_EQ(receiving.plfreq, khz * 1000);
  }
}

TEST(AcmIsac, RatesOutsideTheCodecsRangeAreRefused) {
  AudioCodingModuleImpl tx(1);
  EXPECT_EQ(tx.RegisterSendCodec(IsacRow(ACMCodecDB::kISAC, 60000)), -1);
  // 9999 and 10000 sit on either side of the lower limit, which is itself allowed. The accepted
  // call also shows that earlier refusals do not block the module.
  EXPECT_EQ(tx.RegisterSendCodec(IsacRow(ACMCodecDB::kISAC, 9999)), -1);
  EXPECT_EQ(tx.RegisterSendCodec(IsacRow(ACMCodecDB::kISAC, 10000)), 0);
}

TEST(AcmIsac, WrapperModesAndBandwidthTables) {
  ACMISAC wrapper(ACMCodecDB::kISAC);
  ACMEncoderParams params;
  params.codec = IsacRow(ACMCodecDB::kISAC, -1);
  ASSERT_EQ(wrapper.InitEncoder(params, true), 0);
  // Mode 0 is channel-adaptive and mode 1 channel-independent. SetBitRate moves between them: a
  // valid positive rate selects 1, and -1 goes back to 0.
  EXPECT_EQ(wrapper.coding_mode(), 0);
  EXPECT_EQ(wrapper.EncoderSampFreq(), 16000);
  ASSERT_EQ(wrapper.SetBitRate(24000), 0);
  EXPECT_EQ(wrapper.coding_mode(), 1);
  EXPECT_EQ(wrapper.SetBitRate(70000), -1);
  // 1234 is a marker. In channel-independent mode there is no estimate to report, so CurrentRate
  // must leave the variable untouched; after the return to adaptive mode it writes a real value.
  int32_t rate = 1234;
  wrapper.CurrentRate(&rate);
  EXPECT_EQ(rate, 1234);
  ASSERT_EQ(wrapper.SetBitRate(-1), 0);
  wrapper.CurrentRate(&rate);
  EXPECT_GE(rate, 10000);
  EXPECT_EQ(wrapper.SetEstimatedBandwidth(13000), 0);
  EXPECT_EQ(wrapper.SetISACMaxPayloadSize(100), -1);  // clipped to 120
  EXPECT_EQ(wrapper.SetISACMaxRate(40000), 0);

  ACMEncoderParams receive;
  receive.codec = IsacRow(ACMCodecDB::kISACSWB, 56000);
  // The decoder is set up for 32 kHz while the encoder of the same wrapper was started at 16 kHz,
  // so the two sides keep separate sampling rates. DecoderRate returns the sampling rate, not a
  // bit rate.
  ASSERT_EQ(wrapper.InitDecoder(receive, true), 0);
  EXPECT_EQ(wrapper.DecoderRate(), 32000);
  const int32_t estimate = wrapper.GetEstimatedBandwidth();
  EXPECT_GE(estimate, 10000);
  EXPECT_LE(estimate, 56000);
  CodecFuncInst def;
  ASSERT_EQ(wrapper.CodecDef(&def, receive.codec), 0);
  EXPECT_EQ(def.codec, kDecoderISACswb);
  EXPECT_EQ(def.sample_rate, 32000);
  EXPECT_EQ(def.payload_type, 104);
  // The jitter buffer needs this entry to pass redundant payloads to the redundant decoder instead
  // of the normal one.
  EXPECT_NE(def.decode_rcu, nullptr);
}

TEST(AcmIsac, LostPacketsAreConcealedWithinTheSpeechLevel) {
  const auto speech = Speech16k();
  AudioCodingModuleImpl tx(1), rx(2);
  struct Lossy : Forward {
    int sent = 0;
    int32_t SendData(FrameType t, uint8_t pt, uint32_t ts, const uint8_t* p, uint16_t len,
                     const RTPFragmentationHeader* f) override {
      // Drops every fifth packet. The sequence number still advances, so the receiver sees a gap
      // and knows that a packet was lost, and the sender is told 0 as if it had gone out.
      if (sent++ % 5 == 4) {
        ++seq;  // lost on the way
        return 0;
      }
      return Forward::SendData(t, pt, ts, p, len, f);
    }
  } lossy;
  lossy.receiver = &rx;
  tx.RegisterTransportCallback(&lossy);
  ASSERT_EQ(tx.RegisterSendCodec(IsacRow(ACMCodecDB::kISAC, 32000)), 0);
  ASSERT_EQ(rx.RegisterReceiveCodec(IsacRow(ACMCodecDB::kISAC, 32000)), 0);
  double in_energy = 0;
  double concealed_peak = 0;
  double peak = 0;
  int concealed = 0;
  // Needs 64000 fixture samples. The 400 blocks make about 133 packets of 30 ms, of which 26 are
  // dropped, so far more than the 10 concealed blocks required below can be expected.
  for (int k = 0; k < 400; ++k) {
    AudioFrame f;
    f.sample_rate_hz = 16000;
    f.samples_per_channel = 160;
    f.num_channels = 1;
    f.timestamp = 160u * k;
    std::copy(speech.begin() + 160 * k, speech.begin() + 160 * (k + 1), f.data);
    for (int i = 0; i < 160; ++i) in_energy += double(f.data[i]) * f.data[i];
    ASSERT_EQ(tx.Add10MsData(f), 0);
    ASSERT_GE(tx.Process(), 0);
    AudioFrame out;
    ASSERT_EQ(rx.PlayoutData10Ms(-1, &out), 0);
    for (int i = 0; i < out.samples_per_channel; ++i) {
      peak = std::max(peak, std::fabs(double(out.data[i])));
      // Concealed samples count towards both peaks, but they have the stricter limit: no louder
      // than the loudest input sample, while the output as a whole may reach 1.5 times that.
      if (out.speech_type == AudioFrame::kPLC) concealed_peak = std::max(concealed_peak, std::fabs(double(out.data[i])));
    }
    concealed += out.speech_type == AudioFrame::kPLC;
  }
  double in_peak = 0;
  for (int i = 0; i < 400 * 160; ++i) in_peak = std::max(in_peak, std::fabs(double(speech[i])));
  EXPECT_GT(concealed, 10);
  EXPECT_LE(concealed_peak, in_peak);
  EXPECT_LE(peak, 1.5 * in_peak);
  EXPECT_GT(in_energy, 0);
}

// Keeps only length and timestamp, which is all the bit rate calculation needs, and reports
// success without delivering anything.
struct Sizes : AudioPacketizationCallback {
  std::vector<int> lengths;
  std::vector<uint32_t> timestamps;
  int32_t SendData(FrameType, uint8_t, uint32_t ts, const uint8_t*, uint16_t len, const RTPFragmentationHeader*) override {
    lengths.push_back(len);
    timestamps.push_back(ts);
    return 0;
  }
};

// The bit rate of the last packets a channel-adaptive sender makes while it receives
// packets whose bandwidth index reports the given path rate back to it.
double AdaptiveRateWithFarEndIndex(int16_t index) {
  // Two ends are simulated: far_end is a bare codec whose packets come in, and acm is the module
  // whose sending rate is measured. far_end runs at a fixed 32000 bit/s, so only the reported
  // index differs between calls.
  const auto speech = Speech16k();
  IsacMainInstance* far_end = nullptr;
  EngineIsac_Create(&far_end);
  EngineIsac_EncoderInit(far_end, 1);
  EngineIsac_Control(far_end, 32000, 30);
  AudioCodingModuleImpl acm(1);
  Sizes sizes;
  acm.RegisterTransportCallback(&sizes);
  EXPECT_EQ(acm.RegisterSendCodec(IsacRow(ACMCodecDB::kISAC, -1)), 0);
  EXPECT_EQ(acm.RegisterReceiveCodec(IsacRow(ACMCodecDB::kISAC, -1)), 0);
  uint8_t payload[kIsacMaxPayloadBytes];
  uint16_t seq = 0;
  for (int k = 0; k < 300; ++k) {
    const int16_t* block = speech.data() + 160 * k;
    if (EngineIsac_Encode(far_end, block, payload) > 0) {
      // Rewrites the packet just encoded so that it carries the chosen index instead of far_end's
      // own estimate. The encoder must have completed a packet first, hence the check on Encode's
      // result.
      const int16_t n = EngineIsac_GetNewBitStream(far_end, index, 0, 32000, payload, 0);
      EXPECT_GT(n, 0);
      RTPHeader h;
      h.header.payloadType = 103;
      h.header.sequenceNumber = seq;
      h.header.timestamp = 480u * seq;
      h.header.ssrc = 9;
      ++seq;
      // The packet goes in before the module encodes the same 10 ms, so the reported index can
      // already influence that block.
      EXPECT_EQ(acm.IncomingPacket(payload, n, h), 0);
    }
    AudioFrame f;
    f.sample_rate_hz = 16000;
    f.samples_per_channel = 160;
    f.num_channels = 1;
    f.timestamp = 160u * k;
    std::copy(block, block + 160, f.data);
    EXPECT_EQ(acm.Add10MsData(f), 0);
    EXPECT_GE(acm.Process(), 0);
  }
  EngineIsac_Free(far_end);
  const size_t tail = 10;
  // More than 11 packets are required because the duration is measured from the timestamp of the
  // packet before the last ten.
  EXPECT_GT(sizes.lengths.size(), tail + 1);
  double bytes = 0;
  const size_t first = sizes.lengths.size() - tail;
  for (size_t i = first; i < sizes.lengths.size(); ++i) bytes += sizes.lengths[i];
  // The packets from `first` on cover the samples up to the next timestamp after the last.
  const double seconds = (sizes.timestamps.back() - sizes.timestamps[first - 1]) / 16000.0;
  // For example, ten 60 ms packets span 9600 ticks or 0.6 s; 750 bytes in that time are 6000 bits,
  // or 10000 bit/s.
  return bytes * 8 / seconds;
}

TEST(AcmIsac, AdaptiveSenderFollowsTheBandwidthTheFarEndReports) {
  const double narrow = AdaptiveRateWithFarEndIndex(0);   // 10000 bit/s
  const double wide = AdaptiveRateWithFarEndIndex(11);    // 32000 bit/s
  // The adaptive encoder starts from 20000 bit/s, so the two limits show the rate moving both
  // ways: well below the start for the low index and above it for the high one.
  EXPECT_LT(narrow, 16000);
  EXPECT_GT(wide, 20000);
}


// A decoder of one stream of payloads at `khz`, normal or redundant.
class StreamDecoder {
 public:
  // The sampling rate is set before DecoderInit so that the decoder starts at it. The object owns
  // the codec instance and frees it when destroyed, so it must not be copied.
  StreamDecoder(int khz, bool redundant) : redundant_(redundant) {
    EngineIsac_Create(&inst_);
    EngineIsac_EncoderInit(inst_, 1);
    EngineIsac_SetDecSampRate(inst_, khz);
    EngineIsac_DecoderInit(inst_);
  }
  ~StreamDecoder() { EngineIsac_Free(inst_); }
  std::vector<int16_t> Decode(const uint8_t* payload, int16_t length) {
    std::vector<int16_t> out(kIsacMaxDecodedSamples);
    int16_t type = 0;
    const int16_t n = redundant_ ? EngineIsac_DecodeRedundant(inst_, payload, length, out.data(), &type)
                                 : EngineIsac_Decode(inst_, payload, length, out.data(), &type);
    // A decoding error or an empty result gives an empty vector, which the callers' size checks
    // then catch.
    out.resize(n > 0 ? n : 0);
    return out;
  }

 private:
  IsacMainInstance* inst_ = nullptr;
  bool redundant_;
};

// A sum, not a mean, so callers divide by the length when they compare with a threshold. The
// squares are added in double because a few full-scale samples would already overflow 32 bits.
double Energy(const std::vector<int16_t>& x) {
  double e = 0;
  for (int16_t v : x) e += double(v) * v;
  return e;
}

// Normalised to between -1 and 1, so it compares waveform shape and ignores level; callers that
// care about level compare energies as well. No time shift is searched, so both signals must line
// up sample by sample. If either is silent the result is 0, which avoids a division by zero.
double Correlation(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    ab += double(a[i]) * b[i];
    aa += double(a[i]) * a[i];
    bb += double(b[i]) * b[i];
  }
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

// One 10 ms block of the speech fixture at `khz` (32 kHz repeats each 16 kHz sample).
void AddSpeech(ACMGenericCodec& wrapper, const std::vector<int16_t>& speech, int khz, int block) {
  // 320 samples are 10 ms at 32 kHz, the larger of the two rates used.
  int16_t samples[320];
  for (int i = 0; i < khz * 10; ++i) samples[i] = speech[(khz * 10 * block + i) * 16 / khz];
  ASSERT_EQ(wrapper.Add10MsData(static_cast<uint32_t>(khz * 10 * block), samples, static_cast<uint16_t>(khz * 10), 1), 0);
}

// Redundant copies cost fewer bytes and decode, through the redundant decoder, to the same
// speech at its level: a receiver that lost the primary plays the copy in its place.
TEST(AcmIsac, RedundantCopiesAreSmallerReencodingsOfTheSameSpeech) {
  const auto speech = Speech16k();
  ASSERT_GT(speech.size(), 48000u);
  for (int row : {ACMCodecDB::kISAC, ACMCodecDB::kISACSWB}) {
    SCOPED_TRACE(row);
    ACMISAC wrapper(row);
    ACMEncoderParams params;
    params.codec = IsacRow(row, row == ACMCodecDB::kISAC ? 32000 : 56000);
    const int khz = params.codec.plfreq / 1000;
    ASSERT_EQ(wrapper.InitEncoder(params, true), 0);
    // Each kind of payload has its own decoder, because a decoder carries state from one packet to
    // the next and mixing the streams would disturb it.
    StreamDecoder primary_decoder(khz, false), red_decoder(khz, true), again_decoder(khz, true);
    double heard_energy = 0, red_energy = 0, again_energy = 0, red_corr = 0, again_corr = 0;
    int packets = 0, red_bytes = 0, primary_bytes = 0;
    for (int k = 0; k < 270; ++k) {
      AddSpeech(wrapper, speech, khz, k);
      uint8_t payload[ACMGenericCodec::kMaxPayloadBytes];
      int16_t length = 0;
      uint32_t ts = 0;
      EncodingType type;
      ASSERT_GE(wrapper.Encode(payload, &length, &ts, &type), 0);
      if (length == 0) continue;
      // The module's redundant copy, and a re-encoding at 20000 bit/s marked redundant.
      uint8_t red[ACMGenericCodec::kMaxPayloadBytes], again[ACMGenericCodec::kMaxPayloadBytes];
      // The lengths start at -1 so that the checks below prove both calls wrote them.
      int16_t red_length = -1, again_length = -1;
      // Both copies are made from the frame the encoder has just finished, so they must be fetched
      // before the next block is encoded.
      ASSERT_EQ(wrapper.GetRedPayload(red, &red_length), 0);
      const int16_t n = wrapper.REDPayloadISAC(20000, 5, again, &again_length);
      ASSERT_GT(red_length, 0);
      ASSERT_GT(n, 0);
      EXPECT_EQ(n, again_length);
      // All three decoders run on every packet, including the quiet ones skipped further down, so
      // that their state stays in step with the streams.
      const std::vector<int16_t> heard = primary_decoder.Decode(payload, length);
      const std::vector<int16_t> copy = red_decoder.Decode(red, red_length);
      const std::vector<int16_t> copy_again = again_decoder.Decode(again, again_length);
      ASSERT_EQ(heard.size(), static_cast<size_t>(30 * khz));
      ASSERT_EQ(copy.size(), heard.size());
      ASSERT_EQ(copy_again.size(), heard.size());
      // A mean square of 1e6 is an RMS of 1000. Correlation and size are compared only above that
      // level, since near silence they would say little about the speech.
      if (Energy(heard) / heard.size() < 1e6) continue;  // the speech, not the pauses
      ++packets;
      primary_bytes += length;
      red_bytes += red_length;
      heard_energy += Energy(heard);
      red_energy += Energy(copy);
      again_energy += Energy(copy_again);
      red_corr += Correlation(heard, copy);
      again_corr += Correlation(heard, copy_again);
    }
    // 270 blocks make 90 packets. Requiring more than 20 loud ones keeps the averages below from
    // resting on a handful of packets.
    ASSERT_GT(packets, 20);
    EXPECT_LT(red_bytes, primary_bytes * 3 / 4);
    EXPECT_GT(red_corr / packets, 0.85);
    EXPECT_GT(again_corr / packets, 0.75);  // coded for a lower rate
    // The square root turns the energy ratio into an amplitude ratio, which may lie between 0.7
    // and 1.3. Correlation ignores level, so this check is what catches a copy that is too loud or
    // too quiet.
    EXPECT_NEAR(std::sqrt(red_energy / heard_energy), 1.0, 0.3);
    EXPECT_NEAR(std::sqrt(again_energy / heard_energy), 1.0, 0.3);
  }
}

TEST(AcmIsac, RedundantReencodingIsRefusedByOtherCodecsAndBeforeEncoding) {
  std::unique_ptr<ACMGenericCodec> pcmu = CreateCodec(IsacRow(ACMCodecDB::kPCMU, 64000));
  ASSERT_NE(pcmu, nullptr);
  uint8_t payload[ACMGenericCodec::kMaxPayloadBytes];
  // 77 is a marker: the iSAC wrapper must reset the length to 0 when it refuses, so a caller
  // cannot send a stale size.
  int16_t length = 77;
  EXPECT_EQ(pcmu->REDPayloadISAC(20000, 5, payload, &length), -1);
  ACMISAC fresh(ACMCodecDB::kISAC);
  EXPECT_EQ(fresh.REDPayloadISAC(20000, 5, payload, &length), -1);
  EXPECT_EQ(length, 0);
  ACMISAC wrapper(ACMCodecDB::kISAC);
  ACMEncoderParams params;
  params.codec = IsacRow(ACMCodecDB::kISAC, 32000);
  ASSERT_EQ(wrapper.InitEncoder(params, true), 0);
  length = 77;
  EXPECT_EQ(wrapper.REDPayloadISAC(20000, 24, payload, &length), -1) << "bandwidth index beyond the table";
  EXPECT_EQ(length, 0);
}

// With redundancy on, each iSAC packet carries the codec's reduced copy of the packet before
// it (not a byte copy of that payload), which the receiver's redundant decoder reads.
TEST(AcmIsac, ModuleRedundancyCarriesTheCodecsCopyOfThePreviousPacket) {
  const auto speech = Speech16k();
  // Holds its own copies of the bytes, because the packets are compared long after the callback
  // has returned. Without fragmentation data the whole payload counts as primary and redundant
  // stays empty.
  struct Sent {
    uint8_t pt;
    std::vector<uint8_t> primary, redundant;
    bool fragmented;
    RTPFragmentationHeader frag;
  };
  struct Collect : AudioPacketizationCallback {
    std::vector<Sent> packets;
    int32_t SendData(FrameType, uint8_t pt, uint32_t, const uint8_t* payload, uint16_t len,
                     const RTPFragmentationHeader* frag) override {
      Sent s{pt, std::vector<uint8_t>(payload, payload + len), {}, frag != nullptr, {}};
      if (frag) {
        s.frag = *frag;
        // With redundancy the payload holds two blocks: the primary from the start, and the older
        // packet's copy at the second offset. Without this split the primary could not be compared
        // with the plain module's packet.
        s.primary.assign(payload, payload + frag->fragmentationLength[0]);
        s.redundant.assign(payload + frag->fragmentationOffset[1],
                           payload + frag->fragmentationOffset[1] + frag->fragmentationLength[1]);
      }
      packets.push_back(s);
      return 0;
    }
  };
  AudioCodingModuleImpl plain(1), redundant(2);
  Collect plain_out, red_out;
  plain.RegisterTransportCallback(&plain_out);
  redundant.RegisterTransportCallback(&red_out);
  // Both modules get the same codec and the same audio, so the plain one supplies the reference
  // for what each primary block should contain.
  for (AudioCodingModuleImpl* acm : {&plain, &redundant}) ASSERT_EQ(acm->RegisterSendCodec(IsacRow(ACMCodecDB::kISAC, 32000)), 0);
  ASSERT_EQ(redundant.SetFECStatus(true), 0);
  for (int k = 0; k < 90; ++k) {
    AudioFrame f;
    f.sample_rate_hz = 16000;
    f.samples_per_channel = 160;
    f.num_channels = 1;
    f.timestamp = 160u * k;
    // Audio is taken from 300 ms into the fixture, while the timestamps still start at 0.
    std::copy(speech.begin() + 160 * (k + 30), speech.begin() + 160 * (k + 31), f.data);
    for (AudioCodingModuleImpl* acm : {&plain, &redundant}) {
      ASSERT_EQ(acm->Add10MsData(f), 0);
      ASSERT_GE(acm->Process(), 0);
    }
  }
  ASSERT_EQ(plain_out.packets.size(), 30u);
  ASSERT_EQ(red_out.packets.size(), 29u) << "the first packet only primes the redundancy";
  StreamDecoder primary_decoder(16, false), red_decoder(16, true);
  // The plain module's first packet is decoded before the loop for two reasons: it gives the audio
  // that the first redundant copy should match, and it brings the primary decoder to the state the
  // next packet expects.
  std::vector<int16_t> last_heard =
      primary_decoder.Decode(plain_out.packets[0].primary.data(), static_cast<int16_t>(plain_out.packets[0].primary.size()));
  double corr = 0;
  int speech_packets = 0;
  for (size_t i = 0; i < red_out.packets.size(); ++i) {
    const Sent& p = red_out.packets[i];
    ASSERT_TRUE(p.fragmented);
    // 127 marks the packet as redundant, while the block inside keeps iSAC's own type 103. The
    // offset of 480 ticks at 16 kHz places it 30 ms, one packet, earlier.
    EXPECT_EQ(p.pt, 127);
    EXPECT_EQ(p.frag.fragmentationPlType[1], 103);
    EXPECT_EQ(p.frag.fragmentationTimeDiff[1], 480);
    // The primary is what the plain module sent; the redundant block is not the previous
    // payload's bytes but a copy the redundant decoder reads as that packet's audio.
    EXPECT_EQ(p.primary, plain_out.packets[i + 1].primary);
    // The indices are one apart because the first packet was held back: redundant packet i has
    // plain packet i + 1 as primary and a copy of plain packet i.
    const std::vector<uint8_t>& previous = plain_out.packets[i].primary;
    EXPECT_NE(p.redundant, previous);
    EXPECT_LE(p.redundant.size(), previous.size());
    // The receiver reads the copy as the previous packet's audio.
    const std::vector<int16_t> heard = primary_decoder.Decode(p.primary.data(), static_cast<int16_t>(p.primary.size()));
    const std::vector<int16_t> copy = red_decoder.Decode(p.redundant.data(), static_cast<int16_t>(p.redundant.size()));
    ASSERT_EQ(copy.size(), 480u);
    ASSERT_EQ(heard.size(), 480u);
    // Compares the copy with the previous packet's audio, not with the primary that arrived beside
    // it. The first pair and quiet packets are left out of the average.
    if (i > 0 && Energy(last_heard) / 480 > 1e6) {
      corr += Correlation(last_heard, copy);
      ++speech_packets;
    }
    // Updated for every packet, even when the comparison was skipped, since the next copy always
    // refers to the packet just decoded.
    last_heard = heard;
  }
  ASSERT_GT(speech_packets, 5);
  EXPECT_GT(corr / speech_packets, 0.85);
}

}  // namespace
}  // namespace engine
