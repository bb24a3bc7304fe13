/*
 * Runs the whole receiver: encoded packets go in through RecIn, 10 ms blocks come out of RecOut,
 * and the tests judge the samples, the mode of each call and the error codes. Most playout tests
 * insert one 20 ms packet and then pull twice, which keeps input and output in step; losses and
 * bursts are made by breaking that rhythm. The packet input tests pull nothing and look at what
 * RecIn left in the packet buffer. Receiver holds the common setup, while Signal, Encode and
 * DecodeAll supply the audio and the reference it is compared with.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "engine/coding/acm_codec_database.h"
#include "engine/coding/g711.h"
#include "engine/coding/neteq.h"

namespace engine {
namespace {

constexpr int kPcmuPt = 0, kRedPt = 127, kAvtPt = 106;

// Comfort noise, RED and telephone events are registered with a null `fn`, since the receiver
// handles those payloads itself; the speech codecs here pass a decode function.
CodecFuncInst Def(int type, int pt, int rate, NetEqDecodeFn fn = nullptr) {
  CodecFuncInst d;
  d.codec = type;
  d.payload_type = static_cast<int16_t>(pt);
  d.sample_rate = static_cast<uint16_t>(rate);
  d.decode = fn;
  return d;
}

// A receiver set up as the audio coding module sets it up, with PCMU registered.
struct Receiver {
  NetEq neteq;
  // The order is fixed: the buffer is assigned, then Init sets the rate, then codecs are added.
  // The checks are EXPECT because a gtest ASSERT returns from the function, which a constructor
  // does not allow.
  Receiver() {
    EXPECT_EQ(neteq.AssignBuffer(ACMCodecDB::NetEqDecoders(), 23), 0);
    EXPECT_EQ(neteq.Init(8000), 0);
    EXPECT_EQ(neteq.CodecDbAdd(Def(kDecoderCNG, 13, 8000)), 0);
    EXPECT_EQ(neteq.CodecDbAdd(Def(kDecoderCNG, 98, 16000)), 0);
    EXPECT_EQ(neteq.CodecDbAdd(Def(kDecoderCNG, 99, 32000)), 0);
    EXPECT_EQ(neteq.CodecDbAdd(Def(kDecoderCNG, 100, 48000)), 0);
    EXPECT_EQ(neteq.CodecDbAdd(Def(kDecoderRED, kRedPt, 8000)), 0);
    EXPECT_EQ(neteq.CodecDbAdd(Def(kDecoderAVT, kAvtPt, 8000)), 0);
    EXPECT_EQ(neteq.CodecDbAdd(Def(kDecoderPCMu, kPcmuPt, 8000, G711_DecodeU)), 0);
  }
  // `arrival`: the receive time in samples of the receiver's clock.
  int Insert(uint16_t seq, uint32_t ts, const std::vector<uint8_t>& payload, int pt = kPcmuPt, uint32_t arrival = 0) {
    NetEqRtpInfo rtp;
    rtp.payload_type = static_cast<uint8_t>(pt);
    rtp.sequence_number = seq;
    rtp.timestamp = ts;
    // One fixed source for all packets: a change of ssrc empties the packet buffer, so a test that
    // wants that calls RecIn itself.
    rtp.ssrc = 0x1234;
    return neteq.RecIn(rtp, payload.data(), static_cast<int>(payload.size()), arrival);
  }
  // Appends one block of 80 samples, 10 ms at 8 kHz. A failed ASSERT leaves only this function:
  // the test goes on with `out` shorter than expected.
  void Pull(std::vector<int16_t>* out) {
    int16_t buf[320];
    int16_t len = 0;
    ASSERT_EQ(neteq.RecOut(buf, &len), 0) << neteq.ErrorCode();
    ASSERT_EQ(len, 80);
    out->insert(out->end(), buf, buf + len);
  }
};

// A speech-like test signal: two harmonics with a slowly varying envelope.
std::vector<int16_t> Signal(int n) {
  // The tones of 200 and 600 Hz repeat together every 40 samples, while the envelope moves between
  // 0.2 and 1.0 over 4000. The envelope is what makes one period differ from the next, so a
  // comparison shifted by a whole period does not match. The peak stays below 8000.
  std::vector<int16_t> s(n);
  for (int i = 0; i < n; ++i) {
    double env = 0.6 + 0.4 * std::sin(2 * M_PI * i / 4000.0);
    s[i] = static_cast<int16_t>(env * (6000 * std::sin(2 * M_PI * 200 * i / 8000.0) +
                                       2000 * std::sin(2 * M_PI * 600 * i / 8000.0)));
  }
  return s;
}

// G.711 gives one byte per sample, so `n` is both the sample count and the payload size. `start +
// n` must not pass the end of `s`.
std::vector<uint8_t> Encode(const std::vector<int16_t>& s, int start, int n) {
  std::vector<uint8_t> p(n);
  G711_EncodeU(nullptr, s.data() + start, static_cast<int16_t>(n), p.data());
  return p;
}

// The reference for exact comparisons: G.711 is lossy, so output can equal only the decoded
// signal, not the original. The whole signal goes through in one call with a 16-bit length, so it
// may hold at most 32767 samples; the longest one used has 24000.
std::vector<int16_t> DecodeAll(const std::vector<int16_t>& s) {
  std::vector<uint8_t> p(s.size());
  std::vector<int16_t> d(s.size());
  G711_EncodeU(nullptr, s.data(), static_cast<int16_t>(s.size()), p.data());
  int16_t type;
  G711_DecodeU(nullptr, p.data(), static_cast<int16_t>(p.size()), d.data(), &type);
  return d;
}

int MaxStep(const std::vector<int16_t>& x, size_t from, size_t to) {
  int m = 0;
  // Starts at 1 or later because each step looks one sample back. With a larger `from`, the step
  // into that sample is included.
  for (size_t i = std::max<size_t>(from, 1); i < to; ++i) m = std::max(m, std::abs(x[i] - x[i - 1]));
  return m;
}

TEST(NetEqPlayout, FirstCallsWithoutPacketsAreSilentConcealment) {
  Receiver r;
  std::vector<int16_t> out;
  for (int i = 0; i < 3; ++i) r.Pull(&out);
  for (int16_t v : out) EXPECT_EQ(v, 0);
  EXPECT_EQ(r.neteq.last_mode(), kModeExpand);
}

TEST(NetEqPlayout, LosslessStreamPlaysTheDecodeContiguously) {
  Receiver r;
  const int packets = 150;  // 3 s of 20 ms packets
  std::vector<int16_t> sig = Signal(packets * 160);
  std::vector<int16_t> ref = DecodeAll(sig);
  std::vector<int16_t> out;
  std::vector<int> modes;
  for (int k = 0; k < packets; ++k) {
    ASSERT_EQ(r.Insert(static_cast<uint16_t>(k), 1000 + 160u * k, Encode(sig, 160 * k, 160)), 0);
    r.Pull(&out);
    modes.push_back(r.neteq.last_mode());
    r.Pull(&out);
    modes.push_back(r.neteq.last_mode());
  }
  // After convergence only normal playout remains.
  for (size_t i = modes.size() - 100; i < modes.size(); ++i) EXPECT_EQ(modes[i], kModeNormal) << i;
  // The last two seconds are the G.711 decode, shifted by a constant delay.
  const size_t from = out.size() - 16000;
  int delay = -1;
  for (int d = 0; d < 2000 && delay < 0; ++d) {
    bool all = true;
    // One delay has to fit all 16000 samples. A single sample dropped, repeated or altered in that
    // stretch makes every delay fail.
    for (size_t i = from; i < out.size() && all; ++i) all = out[i] == ref[i - d];
    if (all) delay = d;
  }
  ASSERT_GE(delay, 0) << "output is not a contiguous copy of the decoded stream";
  EXPECT_LE(delay, 80 * 10);  // at most 100 ms behind
  NetEqNetworkStatistics st;
  ASSERT_EQ(r.neteq.GetNetworkStatistics(&st), 0);
  EXPECT_EQ(st.packet_loss_rate, 0);
  EXPECT_EQ(st.expand_rate, 0);
  EXPECT_GT(st.preferred_buffer_size_ms, 0);
  EXPECT_LE(st.current_buffer_size_ms, 120);
  // Reading the statistics starts a new period.
  ASSERT_EQ(r.neteq.GetNetworkStatistics(&st), 0);
  EXPECT_EQ(st.accelerate_rate, 0);
}

// Talk spurts with quiet pauses, every packet on time: the buffer stretches and shortens the
// quiet parts as it likes, but what it holds stays what a stream without jitter needs (a packet
// waiting and one playing, 40 ms) instead of growing with every stretch of a pause.
TEST(NetEqPlayout, PausesOfAStreamOnTimeKeepTheBufferShort) {
  Receiver r;
  const int packets = 500;  // 10 s
  std::vector<int16_t> sig = Signal(packets * 160);
  for (size_t i = 0; i < sig.size(); ++i) {
    // 600 ms of pause with a faint noise floor (a call starts quiet), then 400 ms of speech.
    if (i % 8000 < 4800) sig[i] = static_cast<int16_t>((static_cast<int>(i * 7919 % 61)) - 30);
  }
  std::vector<int16_t> out;
  int stretches = 0, most = 0;
  for (int k = 0; k < packets; ++k) {
    // The arrival time equals the timestamp, so the receiver sees no jitter at all and has no
    // reason to hold more audio.
    ASSERT_EQ(r.Insert(static_cast<uint16_t>(k), 160u * k, Encode(sig, 160 * k, 160), kPcmuPt, 160u * k), 0);
    for (int c = 0; c < 2; ++c) {
      r.Pull(&out);
      const int m = r.neteq.last_mode();
      // Counts just the low-energy modes, the ones used in the pauses; stretching of loud speech
      // does not satisfy the check below.
      stretches += m == kModePreemptiveLowEnergy || m == kModeAccelerateLowEnergy;
      if (k >= 100) most = std::max(most, r.neteq.BufferedSamples());
    }
  }
  EXPECT_GT(stretches, 0);  // the pauses were stretched or shortened
  EXPECT_LE(most, 2 * 160) << "samples held after the first two seconds";
}

TEST(NetEqPlayout, LossesAreConcealedWithBoundedSteps) {
  Receiver r;
  const int packets = 100;
  std::vector<int16_t> sig = Signal(packets * 160);
  std::vector<int16_t> out;
  int expands = 0;
  for (int k = 0; k < packets; ++k) {
    // Drops packets 27, 37 and so on up to 97, eight in all. The first 20 arrive complete so that
    // there is speech history to conceal from.
    if (k % 10 != 7 || k < 20) {
      ASSERT_EQ(r.Insert(static_cast<uint16_t>(k), 160u * k, Encode(sig, 160 * k, 160)), 0);
    }
    for (int c = 0; c < 2; ++c) {
      r.Pull(&out);
      expands += r.neteq.last_mode() == kModeExpand;
    }
  }
  EXPECT_GT(expands, 5);
  const int ref_step = MaxStep(DecodeAll(sig), 0, sig.size());
  // The first 800 samples are left out because playout is still starting there. The limit scales
  // with the steepest step of the decoded signal itself, so a click at a joint stands out.
  EXPECT_LE(MaxStep(out, 800, out.size()), 2 * ref_step);
  NetEqNetworkStatistics st;
  ASSERT_EQ(r.neteq.GetNetworkStatistics(&st), 0);
  EXPECT_GT(st.expand_rate, 0);
}

TEST(NetEqPlayout, BurstTriggersAccelerateAndTheLevelFalls) {
  Receiver r;
  const int packets = 200;
  std::vector<int16_t> sig = Signal(packets * 160);
  std::vector<int16_t> out;
  // `k` runs on through all three phases, so sequence numbers and timestamps stay continuous and
  // the stall is a delay, not a loss.
  int k = 0;
  for (; k < 50; ++k) {
    r.Insert(static_cast<uint16_t>(k), 160u * k, Encode(sig, 160 * k, 160));
    r.Pull(&out);
    r.Pull(&out);
  }
  // The network stalls for 300 ms, then delivers everything at once.
  for (int c = 0; c < 30; ++c) r.Pull(&out);
  for (int j = 0; j < 15; ++j, ++k) r.Insert(static_cast<uint16_t>(k), 160u * k, Encode(sig, 160 * k, 160));
  // The 15 late packets hold 300 ms, just what the stall used up in playing time. From here on
  // input and output run at the same rate, so the level can fall only if playout shortens the
  // audio.
  const int level_after_burst = r.neteq.BufferedSamples();
  int accelerates = 0;
  for (; k < packets; ++k) {
    r.Insert(static_cast<uint16_t>(k), 160u * k, Encode(sig, 160 * k, 160));
    for (int c = 0; c < 2; ++c) {
      r.Pull(&out);
      accelerates += r.neteq.last_mode() == kModeAccelerate;
    }
  }
  EXPECT_GT(accelerates, 0);
  EXPECT_LT(r.neteq.BufferedSamples(), level_after_burst / 2);
}

TEST(NetEqPlayout, TelephoneEventPlaysItsTone) {
  Receiver r;
  // Silence as speech, so that the power measured later comes from the tone alone.
  std::vector<int16_t> sig(160 * 60, 0);
  std::vector<int16_t> out;
  int k = 0;
  for (; k < 20; ++k) {
    r.Insert(static_cast<uint16_t>(k), 160u * k, Encode(sig, 160 * k, 160));
    r.Pull(&out);
    r.Pull(&out);
  }
  const size_t tone_from = out.size();
  // Event 5 at volume 10 for 200 ms, one packet per 20 ms, the last with the end bit.
  const uint32_t start = 160u * k;
  for (int j = 1; j <= 10; ++j, ++k) {
    const int dur = 160 * j;
    // The bytes are the event, the end bit with the volume, and the duration in samples, high byte
    // first. The last packet has 0x80 | 10 = 0x8A and a duration of 1600, sent as 6 and 64.
    std::vector<uint8_t> ev = {5, static_cast<uint8_t>((j == 10 ? 0x80 : 0) | 10),
                               static_cast<uint8_t>(dur >> 8), static_cast<uint8_t>(dur & 0xFF)};
    // Every packet of the event carries the timestamp of its start. Only the sequence number and
    // the duration grow.
    ASSERT_EQ(r.Insert(static_cast<uint16_t>(k), start, ev, kAvtPt), 0);
    r.Pull(&out);
    r.Pull(&out);
  }
  // Goertzel's recursion: the power at one frequency `f` in the output since `tone_from`, without
  // a full transform.
  auto power = [&](double f) {
    double w = 2 * M_PI * f / 8000, c = 2 * std::cos(w), s1 = 0, s2 = 0;
    for (size_t i = tone_from; i < out.size(); ++i) {
      double s0 = out[i] + c * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
  };
  // Key 5 is the pair 770 and 1336 Hz. 1000 Hz belongs to no key and serves as the floor, and 697
  // Hz is the row above, which a wrong key could bring in.
  EXPECT_GT(power(770), 100 * power(1000));
  EXPECT_GT(power(1336), 100 * power(1000));
  EXPECT_GT(power(1336), 100 * power(697));
}

TEST(NetEqPlayout, StaticComfortNoiseTypeIsAcceptedAfterEveryRateIsRegistered) {
  Receiver r;
  std::vector<int16_t> out;
  const std::vector<uint8_t> sid = {40};
  for (int k = 0; k < 10; ++k) {
    ASSERT_EQ(r.Insert(static_cast<uint16_t>(k), 160u * k, sid, 13), 0) << r.neteq.ErrorCode();
    r.Pull(&out);
    r.Pull(&out);
  }
  EXPECT_EQ(r.neteq.last_mode(), kModeRfc3389Cng);
  int64_t energy = 0;
  // Silence would pass the mode check alone, so the last 100 ms must also hold some energy. The
  // products are summed in 64 bits because 800 squares of 16-bit samples can exceed 32.
  for (size_t i = out.size() - 800; i < out.size(); ++i) energy += int64_t{out[i]} * out[i];
  EXPECT_GT(energy, 0);
}

TEST(NetEqPlayout, RedundancyRecoversALostPacket) {
  Receiver r;
  std::vector<int16_t> sig = Signal(160 * 40);
  std::vector<int16_t> ref = DecodeAll(sig);
  std::vector<int16_t> out;
  int expands = 0;
  for (int k = 0; k < 40; ++k) {
    std::vector<uint8_t> prim = Encode(sig, 160 * k, 160);
    std::vector<uint8_t> red;
    if (k > 0) {
      // The same header layout as for any RED block: offset 160 and length 160, so the copy is
      // dated to the packet before. The first packet has no predecessor and gets the one-byte
      // primary header alone.
      red = {0x80, 160 >> 6, static_cast<uint8_t>((160 & 0x3F) << 2), 160, 0};
      std::vector<uint8_t> prev = Encode(sig, 160 * (k - 1), 160);
      red.insert(red.end(), prev.begin(), prev.end());
    } else {
      red = {0};
    }
    red.insert(red.end(), prim.begin(), prim.end());
    // Packet 25 is never sent; its audio exists only as the copy in packet 26. That copy comes one
    // packet late, so the gap stays hidden only if enough audio is buffered to bridge it.
    if (k != 25) {
      ASSERT_EQ(r.Insert(static_cast<uint16_t>(k), 160u * k, red, kRedPt), 0);
    }
    for (int c = 0; c < 2; ++c) {
      r.Pull(&out);
      if (k > 10) expands += r.neteq.last_mode() == kModeExpand;
    }
  }
  EXPECT_EQ(expands, 0);
  // The lost packet's audio comes back from the redundant copy in the next packet: from two
  // packets before the loss to the end, the output is the plain G.711 decode, contiguous,
  // behind by one constant delay.
  const size_t lost_from = 25 * 160, lost_to = 26 * 160;
  int delay = -1;
  // The bound on `d` keeps the lost packet inside the compared range. Without it a large delay
  // could match on a few samples, or on none.
  for (size_t d = 0; d < 1200 && delay < 0 && lost_to + d <= out.size(); ++d) {
    bool all = true;
    for (size_t i = lost_from - 320; i + d < out.size() && all; ++i) all = out[i + d] == ref[i];
    if (all) delay = static_cast<int>(d);
  }
  ASSERT_GE(delay, 0) << "the recovered packet is not played as the decoded stream";
  EXPECT_LE(delay, 80 * 10);
}

// Claims more samples than the receiver accepts from one decode call, and really writes them.
int16_t OverlongDecode(void*, const uint8_t*, int16_t, int16_t* out, int16_t* type) {
  for (int i = 0; i < 3841; ++i) out[i] = 1;
  *type = 1;
  return 3841;
}

TEST(NetEqPlayout, DecoderReturningTooMuchIsRefused) {
  NetEq n;
  ASSERT_EQ(n.AssignBuffer(ACMCodecDB::NetEqDecoders(), 23), 0);
  ASSERT_EQ(n.Init(8000), 0);
  ASSERT_EQ(n.CodecDbAdd(Def(kDecoderPCMu, 0, 8000, OverlongDecode)), 0);
  NetEqRtpInfo rtp;
  std::vector<uint8_t> p(160, 0xFF);
  ASSERT_EQ(n.RecIn(rtp, p.data(), 160, 0), 0);
  int16_t out[80];
  int16_t len;
  EXPECT_EQ(n.RecOut(out, &len), -1);
  EXPECT_EQ(n.ErrorCode(), 2004);
  // ErrorCode gives the positive number, while the name lookup takes the negative one.
  EXPECT_STREQ(NetEqErrorName(-n.ErrorCode()), "RECOUT_ERROR_DECODED_TOO_MUCH");
  // A failed call must still leave silence in the caller's buffer, because the block may be played
  // anyway.
  for (int16_t v : out) EXPECT_EQ(v, 0);
}

// Gives the registrations below a decode function. The tests that use it never pull audio, so what
// it returns has no effect on them.
int16_t NullDecode(void*, const uint8_t*, int16_t len, int16_t* out, int16_t* type) {
  for (int i = 0; i < len; ++i) out[i] = 0;
  *type = 1;
  return len;
}

// A slot of length 0 is free. Sorting makes the result independent of slot order, but compares
// plain numbers, so the timestamps must not wrap.
std::vector<uint32_t> StoredTimestamps(const NetEq& n) {
  std::vector<uint32_t> ts;
  for (int i = 0; i < n.packet_buffer().slots(); ++i)
    if (n.packet_buffer().slot_length(i) > 0) ts.push_back(n.packet_buffer().slot_timestamp(i));
  std::sort(ts.begin(), ts.end());
  return ts;
}

TEST(NetEqPacketInput, FrameCuttingAndTimestampScaling) {
  {
    Receiver r;
    ASSERT_EQ(r.neteq.CodecDbAdd(Def(kDecoderG729, 18, 8000, NullDecode)), 0);
    // 25 bytes are cut into 10, 10 and 5. Each piece is dated 80 samples after the one before, and
    // the short rest is kept as well.
    ASSERT_EQ(r.Insert(1, 1000, std::vector<uint8_t>(25, 1), 18), 0);
    EXPECT_EQ(StoredTimestamps(r.neteq), (std::vector<uint32_t>{1000, 1080, 1160}));
  }
  {
    Receiver r;
    ASSERT_EQ(r.Insert(1, 0, std::vector<uint8_t>(300, 0xFF)), 0);
    EXPECT_EQ(StoredTimestamps(r.neteq), (std::vector<uint32_t>{0}));  // 300 bytes stay whole
  }
  {
    Receiver r;
    ASSERT_EQ(r.neteq.CodecDbAdd(Def(kDecoderOpus, 120, 32000, NullDecode)), 0);
    // The timestamps advance at 48 kHz and the codec is registered at 32 kHz, so a step of 960 is
    // stored as 960 * 32 / 48 = 640.
    for (int k = 0; k < 3; ++k) ASSERT_EQ(r.Insert(static_cast<uint16_t>(k), 960u * k, {1, 2, 3}, 120), 0);
    EXPECT_EQ(StoredTimestamps(r.neteq), (std::vector<uint32_t>{0, 640, 1280}));
  }
  {
    Receiver r;
    ASSERT_EQ(r.neteq.CodecDbAdd(Def(kDecoderILBC, 102, 8000, NullDecode)), 0);
    // 76 bytes are two frames of 38, 160 samples apart. 60 bytes fit no frame size, so the packet
    // is refused.
    ASSERT_EQ(r.Insert(1, 0, std::vector<uint8_t>(76, 0), 102), 0);
    EXPECT_EQ(StoredTimestamps(r.neteq), (std::vector<uint32_t>{0, 160}));
    EXPECT_EQ(r.Insert(2, 320, std::vector<uint8_t>(60, 0), 102), -1);
    EXPECT_EQ(r.neteq.ErrorCode(), 4010);
  }
}

TEST(NetEqPacketInput, NewSourceEmptiesTheBuffer) {
  Receiver r;
  ASSERT_EQ(r.Insert(1, 0, std::vector<uint8_t>(160, 0xFF)), 0);
  ASSERT_EQ(r.Insert(2, 160, std::vector<uint8_t>(160, 0xFF)), 0);
  NetEqRtpInfo rtp;
  // Another source starts its own timestamps, so the two packets already stored cannot be ordered
  // against it and must go.
  rtp.ssrc = 0x9999;
  rtp.timestamp = 50000;
  std::vector<uint8_t> p(160, 0xFF);
  ASSERT_EQ(r.neteq.RecIn(rtp, p.data(), 160, 0), 0);
  EXPECT_EQ(StoredTimestamps(r.neteq), (std::vector<uint32_t>{50000}));
}

TEST(NetEqPacketInput, SplittingAndScaling) {
  Receiver r;
  // 480 bytes of PCMU become frames of 240 bytes.
  ASSERT_EQ(r.Insert(1, 0, std::vector<uint8_t>(480, 0xFF)), 0);
  EXPECT_EQ(r.neteq.packet_buffer().num_packets(), 2);
  // Unknown payload type, empty and oversized payloads are refused with codes.
  EXPECT_EQ(r.Insert(2, 480, std::vector<uint8_t>(10, 0), 55), -1);
  EXPECT_EQ(r.neteq.ErrorCode(), 5004);
  EXPECT_EQ(r.Insert(3, 480, std::vector<uint8_t>(), 0), -1);
  EXPECT_EQ(r.neteq.SetExtraDelay(1000), 0);
  EXPECT_EQ(r.neteq.SetExtraDelay(1001), -1);
  EXPECT_EQ(r.neteq.ErrorCode(), 1003);
  EXPECT_EQ(r.neteq.SetPlayoutMode(4), -1);
  EXPECT_EQ(r.neteq.ErrorCode(), 1004);
  NetEq n;
  // 48000 Hz is refused as the receiver's own rate, although comfort noise can be registered for
  // it.
  EXPECT_EQ(n.Init(48000), -1);
  EXPECT_EQ(n.ErrorCode(), 5009);
}

}  // namespace
}  // namespace engine
