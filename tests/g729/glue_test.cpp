// G.729 in the audio coding module: the glue against the codec library driven directly, the
// wrapper's packets, Annex B through the wrapper, and a call through two coding modules whose
// jitter buffer splits 30 ms packets into 10 ms frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/coding/acm_g729.h"
#include "engine/coding/audio_coding_module.h"
#include "engine/coding/g729_glue.h"
#include "tests/g729/codec_harness.h"

namespace engine {
namespace {

// Reads the whole speech file as 16-bit samples. A file that can't be opened records a failure and
// gives an empty vector, so callers assert the size they need before they index into it.
std::vector<int16_t> SpeechFixture() {
  std::vector<int16_t> pcm;
  FILE* f = std::fopen((std::string(VYR_TEST_DATA_DIR) + "/speech_en.pcm").c_str(), "rb");
  if (f == nullptr) {
    ADD_FAILURE() << "missing speech fixture";
    return pcm;
  }
  // fread counts whole 2-byte samples, so the last, shorter chunk is appended by its count n and a
  // stray odd byte at the end of the file is dropped.
  int16_t buf[512];
  size_t n;
  while ((n = std::fread(buf, 2, 512, f)) > 0) pcm.insert(pcm.end(), buf, buf + n);
  std::fclose(f);
  return pcm;
}

// One encoder and one decoder handle, ready for use after construction and freed together at the
// end of the scope. The struct owns both handles, so it is used in place and not copied.
struct Glue {
  EngineG729Instance* enc = nullptr;
  EngineG729Instance* dec = nullptr;
  // The Annex B switch goes to the encoder alone; the decoder's init takes no such setting. The
  // checks are EXPECT because gtest's ASSERT returns from the function, which a constructor does
  // not allow.
  explicit Glue(int16_t annexB = 0) {
    EXPECT_EQ(EngineG729_CreateEnc(&enc), 0);
    EXPECT_EQ(EngineG729_CreateDec(&dec), 0);
    EXPECT_EQ(EngineG729_EncoderInit(enc, annexB), 0);
    EXPECT_EQ(EngineG729_DecoderInit(dec), 0);
  }
  ~Glue() {
    EngineG729_Free(enc);
    EngineG729_Free(dec);
  }
};

// Runs two separate encoder and decoder pairs over the same speech. Each codec carries history
// from frame to frame, so the comparison is made after every frame: the first mismatch reported is
// where the two paths part, not a later consequence.
TEST(G729Glue, FramesAndSpeechEqualTheLibraryDrivenDirectly) {
  const std::vector<int16_t> pcm = SpeechFixture();
  ASSERT_GE(pcm.size(), 80u * 300);
  Glue glue;
  g729test::Instance enc(0), dec(1);
  for (size_t off = 0; off + 80 <= 80 * 300; off += 80) {
    uint8_t ours[10], theirs[10];
    ASSERT_EQ(EngineG729_Encode(glue.enc, pcm.data() + off, 80, ours), 10);
    ASSERT_EQ(enc.Encode(pcm.data() + off, theirs), 0);
    ASSERT_EQ(0, std::memcmp(ours, theirs, 10)) << "frame " << off / 80;
    int16_t a[80], b[80], type = 0;
    // The glue answers with the number of samples, 80 for one frame, while the library harness
    // answers with a status, 0 for success.
    ASSERT_EQ(EngineG729_Decode(glue.dec, ours, 10, a, &type), 80);
    ASSERT_EQ(dec.Decode(theirs, b), 0);
    ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "frame " << off / 80;
  }
}

TEST(G729Glue, PayloadLengthsOutsideTheFrameSizesAreRefused) {
  Glue glue;
  std::vector<uint8_t> payload(40, 0x5A);
  // Room for five frames; the longest accepted case, 32 bytes, fills four of them (320 of 400
  // samples).
  int16_t out[80 * 5];
  int16_t type = 0;
  struct Case {
    int16_t length;
    int16_t samples;
  };
  // Speech frames of 10 bytes, optionally closed by one 2-byte noise description.
  const Case cases[] = {{10, 80}, {20, 160}, {30, 240}, {2, 80}, {12, 160}, {32, 320},
                        {0, -1},  {-10, -1}, {7, -1},   {13, -1}, {21, -1}, {1, -1}};
  // The accepted lengths are a positive multiple of 10, or such a multiple (or nothing) plus 2. So
  // 32 bytes are three speech frames and one SID frame, 4 * 80 = 320 samples, while 21 leaves a
  // remainder of 1 and is refused as a whole, with no partial decode reported.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(EngineG729_Decode(glue.dec, payload.data(), c.length, out, &type), c.samples);
  }
  EXPECT_EQ(EngineG729_Decode(glue.dec, nullptr, 10, out, &type), -1);
  // The encoder takes exactly one frame of 80 samples per call. The array is shorter than the 160
  // samples announced below, so the refusal has to come from the length, before the samples are
  // read.
  const int16_t pcm[81] = {};
  uint8_t bits[10];
  EXPECT_EQ(EngineG729_Encode(glue.enc, pcm, 79, bits), -1);
  EXPECT_EQ(EngineG729_Encode(glue.enc, pcm, 160, bits), -1);
  // Both roles share one handle type, so the compiler can't catch a mix-up; the call itself has to
  // refuse a handle created for the other direction.
  EXPECT_EQ(EngineG729_Encode(glue.dec, pcm, 80, bits), -1) << "a decoder does not encode";
  EXPECT_EQ(EngineG729_Decode(glue.enc, payload.data(), 10, out, &type), -1) << "an encoder does not decode";
  // Concealment needs no payload and still yields a full frame, here on a decoder that has just
  // refused several inputs.
  EXPECT_EQ(EngineG729_DecodePlc(glue.dec, out), 80);
  EXPECT_EQ(EngineG729_Free(nullptr), 0);
}

TEST(G729Glue, AnnexBSendsNoiseDescriptionsOrNothingInSilence) {
  Glue glue(1);
  const std::vector<int16_t> speech = SpeechFixture();
  ASSERT_GE(speech.size(), 80u * 50);
  std::vector<int16_t> quiet(80 * 200);
  // A fixed linear congruential generator makes the noise the same on every run. The high bits
  // modulo 61, less 30, give samples from -30 to 30: seed 7 steps to 3429651764, whose upper half
  // is 52332, 52332 % 61 is 55, and the first sample is 25.
  uint32_t seed = 7;
  for (auto& s : quiet) {
    seed = seed * 1103515245u + 12345u;
    s = static_cast<int16_t>(static_cast<int32_t>((seed >> 16) % 61) - 30);
  }
  int speech_frames = 0, sid_frames = 0, empty_frames = 0;
  uint8_t bits[10];
  // Speech goes first so that the encoder enters the quiet with speech in its history. Any of the
  // three frame sizes is allowed here, since speech has pauses too.
  for (size_t off = 0; off + 80 <= 80 * 50; off += 80) {
    const int16_t n = EngineG729_Encode(glue.enc, speech.data() + off, 80, bits);
    ASSERT_TRUE(n == 10 || n == 2 || n == 0) << n;
  }
  int16_t out[80];
  for (size_t off = 0; off + 80 <= quiet.size(); off += 80) {
    const int16_t n = EngineG729_Encode(glue.enc, quiet.data() + off, 80, bits);
    if (n == 10) ++speech_frames;
    else if (n == 2) ++sid_frames;
    else if (n == 0) ++empty_frames;
    else FAIL() << "frame of " << n << " bytes";
    // An untransmitted frame is not handed to the decoder, which refuses a length of 0. The null
    // type pointer shows that the caller may leave out that result.
    if (n > 0) ASSERT_EQ(EngineG729_Decode(glue.dec, bits, n, out, nullptr), 80);
  }
  EXPECT_GT(sid_frames, 0);
  EXPECT_GT(empty_frames, sid_frames) << "most silent frames are not sent at all";
  // Of the 200 quiet frames a few may still pass as speech while the detector adapts from the
  // speech before them.
  EXPECT_LT(speech_frames, 20);
}

// Cuts the k-th 10 ms block out of the signal: 80 samples, 160 bytes, stamped in samples, so block
// 3 has timestamp 240. The caller must make sure that pcm holds at least 80 * (k + 1) samples.
AudioFrame Block(const std::vector<int16_t>& pcm, int k) {
  AudioFrame f;
  f.sample_rate_hz = 8000;
  f.num_channels = 1;
  f.samples_per_channel = 80;
  f.timestamp = 80u * static_cast<uint32_t>(k);
  std::memcpy(f.data, pcm.data() + 80 * k, 160);
  return f;
}

// Stands in for the network: entry i of the three vectors describes the i-th packet sent. The
// payload is copied, so the tests can look at it long after the callback has returned.
struct Collector : AudioPacketizationCallback {
  std::vector<std::vector<uint8_t>> payloads;
  std::vector<uint32_t> timestamps;
  std::vector<uint8_t> types;
  int32_t SendData(FrameType, uint8_t pt, uint32_t ts, const uint8_t* payload, uint16_t len,
                   const RTPFragmentationHeader*) override {
    payloads.emplace_back(payload, payload + len);
    timestamps.push_back(ts);
    types.push_back(pt);
    return 0;
  }
};

CodecInst G729Row() {
  CodecInst c;
  EXPECT_EQ(ACMCodecDB::Codec(ACMCodecDB::kG729, c), 0);
  return c;
}

TEST(G729CodingModule, ThirtyMillisecondPacketsCarryThreeFramesOfPayloadTypeEighteen) {
  const std::vector<int16_t> pcm = SpeechFixture();
  ASSERT_GE(pcm.size(), 80u * 60);
  const CodecInst row = G729Row();
  EXPECT_STREQ(row.plname, "G729");
  EXPECT_EQ(row.pltype, 18);
  EXPECT_EQ(row.pacsize, 240);
  AudioCodingModuleImpl acm(1);
  Collector out;
  acm.RegisterTransportCallback(&out);
  ASSERT_EQ(acm.RegisterSendCodec(row), 0);
  Glue glue;
  std::vector<uint8_t> expected;
  // Each block is pushed and processed at once, but a packet goes out only with every third block,
  // so 60 blocks make 20 packets. The separate glue encoder sees the same blocks in the same order
  // and gives the expected bytes.
  for (int k = 0; k < 60; ++k) {
    ASSERT_EQ(acm.Add10MsData(Block(pcm, k)), 0);
    ASSERT_GE(acm.Process(), 0);
    uint8_t bits[10];
    ASSERT_EQ(EngineG729_Encode(glue.enc, pcm.data() + 80 * k, 80, bits), 10);
    expected.insert(expected.end(), bits, bits + 10);
  }
  ASSERT_EQ(out.payloads.size(), 20u);
  for (size_t p = 0; p < out.payloads.size(); ++p) {
    EXPECT_EQ(out.types[p], 18);
    // A packet is stamped with its first block: packet 1 holds blocks 3 to 5 and carries 3 * 80 =
    // 240.
    EXPECT_EQ(out.timestamps[p], 240u * p);
    ASSERT_EQ(out.payloads[p].size(), 30u);
    EXPECT_EQ(0, std::memcmp(out.payloads[p].data(), expected.data() + 30 * p, 30)) << "packet " << p;
  }
}

TEST(G729CodingModule, WrapperUsesTheCodecsAnnexBUntilTheEngineDtxReplacesIt) {
  ACMG729 wrapper(ACMCodecDB::kG729);
  // Starts at the opposite of the expected answer, so the check below also proves that the call
  // wrote its result.
  bool replaced = true;
  ASSERT_EQ(wrapper.IsInternalDTXReplaced(&replaced), 0);
  EXPECT_FALSE(replaced);
  EXPECT_EQ(wrapper.EnableDTX(), -1) << "no encoder yet";
  ACMEncoderParams params;
  params.codec = G729Row();
  ASSERT_EQ(wrapper.InitEncoder(params, true), 0);
  EXPECT_FALSE(wrapper.AnnexBEnabled());
  // Asking for DTX before any format negotiation leaves the stream to speech frames.
  EXPECT_EQ(wrapper.EnableDTX(), -1);
  EXPECT_FALSE(wrapper.AnnexBEnabled());
  ASSERT_EQ(wrapper.SetFormatParameters("annexb=yes"), 0);
  // Accepting the parameters can already switch Annex B on, so it is switched off first; the
  // EnableDTX that follows then has to do the switching itself.
  ASSERT_EQ(wrapper.DisableDTX(), 0);
  EXPECT_FALSE(wrapper.AnnexBEnabled());
  ASSERT_EQ(wrapper.EnableDTX(), 0);
  EXPECT_TRUE(wrapper.AnnexBEnabled());
  ASSERT_EQ(wrapper.DisableDTX(), 0);
  EXPECT_FALSE(wrapper.AnnexBEnabled());
  ASSERT_GE(wrapper.ReplaceInternalDTX(true), 0);
  ASSERT_EQ(wrapper.IsInternalDTXReplaced(&replaced), 0);
  EXPECT_TRUE(replaced);
  EXPECT_FALSE(wrapper.AnnexBEnabled());
}

// Only a parameter named exactly annexb with the value exactly no refuses Annex B. Case, spaces
// around the equals sign and the position among other parameters don't matter; a missing
// parameter, a missing value or a near miss such as "noo" counts as accepted.
TEST(G729CodingModule, AnnexBFollowsTheNegotiatedFormatParameters) {
  struct Case {
    const char* fmtp;
    bool accepted;
  };
  const Case cases[] = {{nullptr, true},           {"", true},
                        {"annexb=no", false},      {"annexb=yes", true},
                        {"AnnexB = NO", false},    {"foo=bar; annexb=no", false},
                        {"annexb=no;bitrate=8", false}, {"annexbx=no", true},
                        {"annexb=noo", true},      {"annexb", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fmtp ? c.fmtp : "(none)");
    EXPECT_EQ(ACMG729::AnnexBAccepted(c.fmtp), c.accepted);
  }
}

// Three seconds' worth of quiet noise through a module whose G.729 stream was negotiated with
// the given format parameters (or, with negotiated false, never negotiated); returns the sizes
// of the packets sent.
std::vector<size_t> QuietPacketSizes(const char* fmtp, bool askForDtx, int32_t* setVad, bool negotiated = true) {
  std::vector<int16_t> quiet(80 * 300);
  uint32_t seed = 11;
  for (auto& s : quiet) {
    seed = seed * 1103515245u + 12345u;
    s = static_cast<int16_t>(static_cast<int32_t>((seed >> 16) % 61) - 30);
  }
  AudioCodingModuleImpl acm(3);
  Collector out;
  acm.RegisterTransportCallback(&out);
  // The order matters: the parameters apply to the registered send codec and are refused without
  // one, and DTX is requested last so that it meets the outcome of the negotiation.
  EXPECT_EQ(acm.RegisterSendCodec(G729Row()), 0);
  if (negotiated) EXPECT_EQ(acm.SetSendCodecFormatParameters(fmtp), 0);
  *setVad = askForDtx ? acm.SetVAD(true, true, 0) : 0;
  for (int k = 0; k < 300; ++k) {
    EXPECT_EQ(acm.Add10MsData(Block(quiet, k)), 0);
    EXPECT_GE(acm.Process(), 0);
  }
  std::vector<size_t> sizes;
  for (const auto& p : out.payloads) sizes.push_back(p.size());
  return sizes;
}

TEST(G729CodingModule, RefusedAnnexBSendsSpeechFramesOnlyAndNegotiatedAnnexBFallsSilent) {
  int32_t setVad = 0;
  // "annexb=no": every packet carries three speech frames, even when DTX is asked for
  // afterwards (the refused Annex B is not turned on, whatever SetVAD answers).
  const std::vector<size_t> refused = QuietPacketSizes("annexb=no", true, &setVad);
  // 300 blocks at three to a packet: no block was held back as silence.
  ASSERT_EQ(refused.size(), 100u);
  for (size_t n : refused) EXPECT_EQ(n, 30u);
  // Never negotiated: DTX asked for all the same, and still only speech frames go out.
  const std::vector<size_t> unnegotiated = QuietPacketSizes(nullptr, true, &setVad, false);
  ASSERT_EQ(unnegotiated.size(), 100u);
  for (size_t n : unnegotiated) EXPECT_EQ(n, 30u);
  // Annex B negotiated: silence goes out as 2-byte noise descriptions or not at all.
  for (const char* fmtp : {"annexb=yes", ""}) {
    SCOPED_TRACE(fmtp);
    // DTX is not requested here, so the negotiated parameters alone must turn Annex B on.
    const std::vector<size_t> negotiated = QuietPacketSizes(fmtp, false, &setVad);
    size_t sid = 0;
    // A remainder of 2 marks a packet that ends in a SID frame, whether it stands alone (2 bytes)
    // or follows speech frames (12 or 22).
    for (size_t n : negotiated) sid += n % 10 == 2 ? 1 : 0;
    EXPECT_GT(sid, 0u);
    EXPECT_LT(negotiated.size(), 50u) << "most silent frames are not sent";
  }
  // Without a send codec there is nothing to apply the parameters to; other codecs take none.
  AudioCodingModuleImpl acm(4);
  EXPECT_EQ(acm.SetSendCodecFormatParameters("annexb=no"), -1);
  CodecInst pcmu;
  ASSERT_EQ(ACMCodecDB::Codec(ACMCodecDB::kPCMU, pcmu), 0);
  ASSERT_EQ(acm.RegisterSendCodec(pcmu), 0);
  // A codec without format parameters accepts the call and ignores it, unlike the case above where
  // no codec is registered.
  EXPECT_EQ(acm.SetSendCodecFormatParameters("annexb=no"), 0);
}

// The wrapper remembers the negotiated answer on its own: it is set before the encoder exists,
// survives InitEncoder, and can be changed in both directions afterwards. Null parameters count as
// accepted and turn Annex B back on after a refusal.
TEST(G729CodingModule, WrapperAppliesAnnexBBeforeAndAfterItsEncoderExists) {
  ACMG729 wrapper(ACMCodecDB::kG729);
  ASSERT_EQ(wrapper.SetFormatParameters("annexb=yes"), 0);
  EXPECT_TRUE(wrapper.AnnexBEnabled()) << "the encoder will start with Annex B";
  ACMEncoderParams params;
  params.codec = G729Row();
  ASSERT_EQ(wrapper.InitEncoder(params, true), 0);
  EXPECT_TRUE(wrapper.AnnexBEnabled());
  ASSERT_EQ(wrapper.SetFormatParameters("annexb=no"), 0);
  EXPECT_FALSE(wrapper.AnnexBEnabled());
  EXPECT_EQ(wrapper.EnableDTX(), -1);
  EXPECT_FALSE(wrapper.AnnexBEnabled());
  ASSERT_EQ(wrapper.SetFormatParameters(nullptr), 0);
  EXPECT_TRUE(wrapper.AnnexBEnabled());
  // With the engine's DTX in place of the codec's, Annex B stays off whatever was negotiated.
  ASSERT_GE(wrapper.ReplaceInternalDTX(true), 0);
  ASSERT_EQ(wrapper.SetFormatParameters("annexb=yes"), 0);
  EXPECT_FALSE(wrapper.AnnexBEnabled());
}

TEST(G729CodingModule, CallPlaysOutWhatTheDecoderMakesOfTheFramesSplitByTheJitterBuffer) {
  const std::vector<int16_t> pcm = SpeechFixture();
  const int blocks = 600;
  ASSERT_GE(pcm.size(), 80u * blocks);
  AudioCodingModuleImpl tx(1), rx(2);
  Collector wire;
  tx.RegisterTransportCallback(&wire);
  ASSERT_EQ(tx.RegisterSendCodec(G729Row()), 0);
  ASSERT_EQ(rx.RegisterReceiveCodec(G729Row()), 0);
  std::vector<int16_t> played;
  // Index of the first packet not yet handed to the receiver. Packets are delivered in the same
  // block in which they were sent, without loss or reordering, while playout is pulled on every
  // block, whether or not a packet arrived.
  size_t delivered = 0;
  for (int k = 0; k < blocks; ++k) {
    ASSERT_EQ(tx.Add10MsData(Block(pcm, k)), 0);
    ASSERT_GE(tx.Process(), 0);
    for (; delivered < wire.payloads.size(); ++delivered) {
      RTPHeader h;
      h.header.payloadType = wire.types[delivered];
      h.header.sequenceNumber = static_cast<uint16_t>(delivered);
      h.header.timestamp = wire.timestamps[delivered];
      h.header.ssrc = 729;
      const auto& p = wire.payloads[delivered];
      ASSERT_EQ(rx.IncomingPacket(p.data(), static_cast<int32_t>(p.size()), h), 0);
    }
    AudioFrame out;
    ASSERT_EQ(rx.PlayoutData10Ms(8000, &out), 0);
    ASSERT_EQ(out.samples_per_channel, 80);
    played.insert(played.end(), out.data, out.data + 80);
  }
  // The reference: our decoder on the same frames, one after another.
  Glue glue;
  std::vector<int16_t> ref;
  for (const auto& p : wire.payloads) {
    int16_t buf[240];
    // Annex B was not negotiated on the sending side, so each packet is three speech frames and
    // decodes to 240 samples.
    ASSERT_EQ(EngineG729_Decode(glue.dec, p.data(), static_cast<int16_t>(p.size()), buf, nullptr), 240);
    ref.insert(ref.end(), buf, buf + 240);
  }
  // Once the jitter buffer has settled (it stretches the first seconds to build its delay), the
  // last second of playout is that decode, sample for sample, at one fixed delay.
  const size_t from = played.size() - 8000;
  // Tries each delay from 0 to 800 samples (100 ms at 8 kHz) and keeps the smallest at which all
  // the last 8000 samples match; -1 means none did. The comparison starts at sample 40000 of
  // 48000, far enough in for every delay tried.
  int delay = -1;
  for (int d = 0; d <= 800 && delay < 0; ++d) {
    bool same = true;
    for (size_t i = from; i < played.size() && same; ++i) same = i >= size_t(d) && played[i] == ref[i - d];
    if (same) delay = d;
  }
  EXPECT_GE(delay, 0) << "playout is not the decoder's speech at any delay up to 100 ms";
}

// Our decoder takes noise descriptions whatever our own send side agreed: a module that sends
// speech frames only ("annexb=no") still plays an Annex B peer's packets (speech frames
// closed by a SID frame, lone 2-byte SID frames), and comfort noise at the quiet's level
// between them.
TEST(G729CodingModule, ReceiveSideTakesAnnexBPacketsWhateverItsSendSideAgreed) {
  const std::vector<int16_t> pcm = SpeechFixture();
  ASSERT_GE(pcm.size(), 80u * 150);
  // 150 blocks of speech, then 300 of quiet noise between -30 and 30.
  std::vector<int16_t> input(pcm.begin(), pcm.begin() + 80 * 150);
  uint32_t seed = 5;
  for (int i = 0; i < 80 * 300; ++i) {
    seed = seed * 1103515245u + 12345u;
    input.push_back(static_cast<int16_t>(static_cast<int32_t>((seed >> 16) % 61) - 30));
  }
  AudioCodingModuleImpl tx(5), rx(6);
  Collector wire;
  tx.RegisterTransportCallback(&wire);
  ASSERT_EQ(tx.RegisterSendCodec(G729Row()), 0);
  ASSERT_EQ(tx.SetSendCodecFormatParameters(""), 0);
  // The receiver gets a send codec of its own only so that it can refuse Annex B for that
  // direction.
  ASSERT_EQ(rx.RegisterSendCodec(G729Row()), 0);
  ASSERT_EQ(rx.SetSendCodecFormatParameters("annexb=no"), 0);
  ASSERT_EQ(rx.RegisterReceiveCodec(G729Row()), 0);
  size_t delivered = 0, sid = 0, closedBySid = 0;
  int quietPeak = 0;
  const int blocks = static_cast<int>(input.size() / 80);
  for (int k = 0; k < blocks; ++k) {
    ASSERT_EQ(tx.Add10MsData(Block(input, k)), 0);
    ASSERT_GE(tx.Process(), 0);
    for (; delivered < wire.payloads.size(); ++delivered) {
      RTPHeader h;
      h.header.payloadType = wire.types[delivered];
      // Sequence numbers run on without gaps across unsent silence while the timestamps jump,
      // which lets a receiver tell silence from packet loss.
      h.header.sequenceNumber = static_cast<uint16_t>(delivered);
      h.header.timestamp = wire.timestamps[delivered];
      h.header.ssrc = 730;
      const auto& p = wire.payloads[delivered];
      sid += p.size() == 2 ? 1 : 0;
      closedBySid += p.size() == 12 || p.size() == 22 ? 1 : 0;
      ASSERT_EQ(rx.IncomingPacket(p.data(), static_cast<int32_t>(p.size()), h), 0) << p.size();
    }
    AudioFrame out;
    ASSERT_EQ(rx.PlayoutData10Ms(8000, &out), 0);
    ASSERT_EQ(out.samples_per_channel, 80);
    // Measures only blocks 300 to 449. The quiet starts at block 150, so speech still in the
    // jitter buffer and the detector's settling time stay out of the peak.
    if (k >= blocks - 150)
      for (int i = 0; i < 80; ++i) quietPeak = std::max(quietPeak, std::abs(static_cast<int>(out.data[i])));
  }
  EXPECT_GT(sid, 0u);
  EXPECT_GT(closedBySid, 0u);
  // Without suppression the 450 blocks would have made 150 packets.
  EXPECT_LT(wire.payloads.size(), 150u) << "the sender compressed its quiet";
  EXPECT_GT(quietPeak, 0) << "comfort noise, not silence";
  EXPECT_LT(quietPeak, 300) << "comfort noise near the quiet's level (samples within +-30)";
}

}  // namespace
}  // namespace engine
