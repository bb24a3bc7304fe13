#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/coding/acm_codec_database.h"
#include "engine/coding/g711.h"
#include "engine/coding/neteq.h"
#include "engine/coding/neteq_signal_ops.h"
#include "tests/engine/coding/pcmu_receiver.h"

namespace engine {
namespace {

std::vector<int16_t> Periodic(int n, int period, int amp, int rate_mult = 1) {
  std::vector<int16_t> s(n);
  for (int i = 0; i < n; ++i) {
    double ph = 2 * M_PI * i / (period * rate_mult);
    s[i] = static_cast<int16_t>(amp * (0.7 * std::sin(ph) + 0.3 * std::sin(3 * ph + 0.5)));
  }
  return s;
}

std::vector<int16_t> Noise(int n, int amp, uint32_t seed) {
  std::vector<int16_t> s(n);
  for (int i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    s[i] = static_cast<int16_t>(static_cast<int>((seed >> 16) % (2 * amp + 1)) - amp);
  }
  return s;
}

TEST(SignalOpsDownsample, TapsAndRates) {
  // An impulse at 8 kHz shows the taps in order: out[i] = 1229 x[2i] + 1638 x[2i+1] + 1229 x[2i+2].
  std::vector<int16_t> in(16, 0);
  in[5] = 4096;
  int16_t out[6];
  ASSERT_EQ(DownsampleTo4k(in.data(), 16, 8000, out, 6, true), 0);
  EXPECT_EQ(std::vector<int16_t>(out, out + 6), (std::vector<int16_t>{0, 0, 1638, 0, 0, 0}));
  in[5] = 0;
  in[6] = 4096;
  ASSERT_EQ(DownsampleTo4k(in.data(), 16, 8000, out, 6, true), 0);
  EXPECT_EQ(out[2], 1229);
  EXPECT_EQ(out[3], 1229);

  struct Case { int rate; int16_t dc_out; };  // DC gain = sum of taps / 4096
  for (const Case& c : {Case{8000, 4096}, Case{16000, 4095}, Case{32000, 4109}}) {
    std::vector<int16_t> dc(64 * (c.rate / 8000), 4096);
    int16_t o[8];
    ASSERT_EQ(DownsampleTo4k(dc.data(), static_cast<int>(dc.size()), c.rate, o, 8, true), 0) << c.rate;
    EXPECT_EQ(o[7], c.dc_out) << c.rate;
  }
  EXPECT_EQ(DownsampleTo4k(in.data(), 16, 48000, out, 2, true), -1);
  EXPECT_EQ(DownsampleTo4k(in.data(), 16, 8000, out, 8, true), -1);  // would read past the end
}

TEST(SignalOpsFindPeaks, RefinementTable) {
  struct Case { std::vector<int16_t> data; int peaks; int k; int16_t lag; int16_t value; };
  const Case cases[] = {
      // Parabola through 100, 200, 180: vertex sampled at f = 1/2, 1, 3/2 (k = 1) or quarters.
      {{0, 0, 0, 0, 100, 200, 180, 0, 0, 0}, 1, 1, 11, 205},
      {{0, 0, 0, 0, 100, 200, 180, 0, 0, 0}, 1, 2, 21, 206},
      // A symmetric peak stays on its sample.
      {{0, 0, 50, 300, 50, 0, 0, 0}, 1, 1, 6, 300},
      {{0, 0, 50, 300, 50, 0, 0, 0}, 1, 4, 24, 300},
      // A peak at 0 keeps its value and lag 0.
      {{900, 10, 0, 0, 0}, 1, 1, 0, 900},
      // Several peaks search count - 1 values: a peak at the last searched position with a
      // larger next value takes the mean of the two.
      {{0, 0, 0, 0, 0, 0, 0, 0, 400, 600}, 3, 2, (2 * 8 + 1) * 2, 500},
  };
  for (const Case& c : cases) {
    int16_t lags[3] = {}, values[3] = {};
    FindPeaks(c.data.data(), static_cast<int>(c.data.size()), c.peaks, c.k, lags, values);
    EXPECT_EQ(lags[0], c.lag) << "k=" << c.k << " first=" << c.data[0];
    EXPECT_EQ(values[0], c.value) << "k=" << c.k << " first=" << c.data[0];
  }
}

TEST(SignalOpsFindPeaks, NeighbourhoodIsExcludedFromTheNextPeak) {
  const int16_t data[] = {0, 0, 10, 20, 1000, 900, 20, 0, 0, 0, 500, 0, 0, 0, 0, 0};
  int16_t lags[2], values[2];
  FindPeaks(data, 16, 2, 1, lags, values);
  EXPECT_NEAR(lags[0], 8, 1);
  EXPECT_NEAR(lags[1], 20, 1);  // 900 next to the first peak is skipped
  EXPECT_EQ(values[1], 500);
}

TEST(SignalOpsMinDistortion, FindsThePeriod) {
  const auto s = Periodic(400, 37, 8000);
  int32_t dist = -1;
  EXPECT_EQ(MinDistortion(s.data() + 400, 30, 45, 20, &dist), 37);
  EXPECT_LT(dist, 20 * 200);
}

TEST(SignalOpsFades, CrossFadeAndMuteRamp) {
  const int16_t a[4] = {16384, 16384, 16384, 16384}, b[4] = {0, 0, 0, 0};
  int16_t out[4];
  int16_t w = 16384 - 16384 / 5;
  CrossFade(out, a, b, &w, 16384 / 5, 4);
  // (a * w + 8192) >> 14 with w falling by 3276 from 13108.
  EXPECT_EQ(std::vector<int16_t>(out, out + 4), (std::vector<int16_t>{13108, 9832, 6556, 3280}));
  EXPECT_EQ(w, 16384 - 5 * 3276);

  const int16_t in[4] = {1000, 1000, 1000, 1000};
  int16_t g = 8192;
  MuteRamp(in, &g, out, 4194, 4);
  // Q20 gain 524,320 grows by 4194 per sample: g = 8258, 8323, 8389, 8454.
  EXPECT_EQ(std::vector<int16_t>(out, out + 4), (std::vector<int16_t>{500, 504, 508, 512}));
  EXPECT_EQ(g, 8454);
  g = 16300;
  MuteRamp(in, &g, out, 32767, 4);
  EXPECT_EQ(g, 16384);  // never above unity

  struct Case { int rate; int16_t w; };
  for (const Case& c : {Case{8000, 5461}, Case{16000, 2979}, Case{32000, 1560}, Case{48000, -1}})
    EXPECT_EQ(FadeStartWeight(c.rate), c.w);
}

TEST(SignalOpsExpandLags, PeriodOfTheHistory) {
  for (int k : {1, 2, 4}) {
    const auto s = Periodic(600 * k, 45, 9000, k);
    int16_t d = 0, c = 0;
    ExpandLags(s.data() + s.size(), k, &d, &c);
    // Any whole number of periods repeats the signal; the lags agree with each other.
    const int periods = (d + 22 * k) / (45 * k);
    EXPECT_GE(periods, 1) << k;
    EXPECT_NEAR(d, periods * 45 * k, k) << k;
    EXPECT_NEAR(c, d, 2 * k) << k;
  }
}

TEST(SignalOpsVoicing, MixTargetFromPeriodicity) {
  struct Case { int16_t p; int16_t target; };
  for (const Case& c : {Case{0, 0}, Case{7875, 0}, Case{7876, 4994}, Case{12000, 11515}, Case{16384, 16384}})
    EXPECT_EQ(VoiceMixTarget(c.p), c.target) << c.p;
}

TEST(SignalOpsVoicing, PeriodicityAndUnvoicedModel) {
  const auto tone = Periodic(700, 40, 9000);
  const auto noise = Noise(700, 6000, 21);
  EXPECT_GT(Periodicity(tone.data() + 700, 60, 38, 42), 16000);
  EXPECT_LT(Periodicity(noise.data() + 700, 60, 38, 42), 6000);
  const std::vector<int16_t> zeros(700, 0);
  EXPECT_EQ(Periodicity(zeros.data() + 700, 60, 20, 30), 0);

  int16_t ar[7], rms = -1;
  UnvoicedModel(zeros.data() + 700, 1, ar, &rms);
  EXPECT_EQ(std::vector<int16_t>(ar, ar + 7), (std::vector<int16_t>{4096, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(rms, 0);
  // White noise is its own residual; a tone is predicted away.
  UnvoicedModel(noise.data() + 700, 1, ar, &rms);
  EXPECT_NEAR(rms, 6000 / std::sqrt(3.0), 600);
  for (int i = 1; i < 7; ++i) EXPECT_LT(std::abs(ar[i]), 800) << i;
  UnvoicedModel(tone.data() + 700, 1, ar, &rms);
  EXPECT_LT(rms, 600);
}

TEST(SignalOpsMerge, LagWhereTheNewSpeechFits) {
  for (int k : {1, 2, 4}) {
    const auto w = Periodic(202 * k + 200 * k, 40, 9000, k);
    const int offset = 13 * k;
    std::vector<int16_t> decoded(w.begin() + offset, w.begin() + offset + 160 * k);
    const int lag = MergeLag(w.data(), decoded.data(), 160 * k, 8000 * k, 40 * k, 0);
    EXPECT_NEAR(lag, offset, k) << k;
    // A search start beyond the first fit finds the next period.
    EXPECT_NEAR(MergeLag(w.data(), decoded.data(), 160 * k, 8000 * k, 80 * k, 30 * k), offset + 40 * k, k) << k;
  }
  const std::vector<int16_t> z(1000, 0);
  EXPECT_EQ(MergeLag(z.data(), z.data(), 160, 48000, 40, 0), -1);
}

StretchContext Ctx(int rate = 8000) {
  StretchContext c;
  c.rate = rate;
  c.overlap = 5 * rate / 8000;
  return c;
}

TEST(SignalOpsAccelerate, Cases) {
  struct Case {
    const char* name;
    std::vector<int16_t> in;
    int rate;
    bool background_only;
    int ret, mode, changed;
  };
  const Case cases[] = {
      {"silence: one lag without a correlation test", std::vector<int16_t>(240, 0), 8000, false, 0, 6, 20},
      {"loud periodic", Periodic(240, 40, 10000), 8000, false, 0, 3, 40},
      {"loud periodic 16 kHz", Periodic(480, 40, 10000, 2), 16000, false, 0, 3, 80},
      {"loud noise is kept", Noise(240, 12000, 7), 8000, false, 0, 4, 0},
      {"too short", Periodic(238, 40, 10000), 8000, false, -1000, 4, 0},
      {"rate not supported", Periodic(480, 40, 10000), 48000, false, -1000, 4, 0},
      {"background only drops 64k", Periodic(240, 40, 10000), 8000, true, 0, 6, 64},
  };
  for (const Case& c : cases) {
    StretchContext ctx = Ctx(c.rate);
    ctx.background_only = c.background_only;
    std::vector<int16_t> out(c.in.size());
    StretchResult r;
    EXPECT_EQ(Accelerate(ctx, c.in.data(), static_cast<int>(c.in.size()), out.data(), &r), c.ret) << c.name;
    EXPECT_EQ(r.mode, c.mode) << c.name;
    EXPECT_EQ(r.changed, c.changed) << c.name;
    EXPECT_EQ(r.out_len, static_cast<int>(c.in.size()) - c.changed) << c.name;
    if (c.changed == 0) EXPECT_EQ(std::vector<int16_t>(out.begin(), out.end()), c.in) << c.name;
  }
}

TEST(SignalOpsAccelerate, SeamIsACrossFadeAtFifteenMilliseconds) {
  const auto in = Periodic(240, 40, 10000);
  std::vector<int16_t> out(240);
  StretchResult r;
  ASSERT_EQ(Accelerate(Ctx(), in.data(), 240, out.data(), &r), 0);
  ASSERT_EQ(r.changed, 40);
  for (int i = 0; i < 80; ++i) ASSERT_EQ(out[i], in[i]) << i;
  const int16_t step = 16384 / 41;
  for (int i = 0; i < 40; ++i) {
    const int32_t w = 16384 - step * (i + 1);
    ASSERT_EQ(out[80 + i], (in[80 + i] * w + in[120 + i] * (16384 - w) + 8192) >> 14) << i;
  }
  for (int i = 120; i < 200; ++i) ASSERT_EQ(out[i], in[i + 40]) << i;
  // In place gives the same result.
  std::vector<int16_t> inplace = in;
  StretchResult r2;
  Accelerate(Ctx(), inplace.data(), 240, inplace.data(), &r2);
  EXPECT_EQ(std::vector<int16_t>(inplace.begin(), inplace.begin() + 200), std::vector<int16_t>(out.begin(), out.begin() + 200));
}

TEST(SignalOpsAccelerate, SlaveFollowsTheMaster) {
  MasterSlaveInfo link;
  StretchContext master = Ctx(), slave = Ctx();
  master.role = MasterSlaveInfo::kMaster;
  master.ms = &link;
  slave.role = MasterSlaveInfo::kSlave;
  slave.ms = &link;
  std::vector<int16_t> out(240);
  StretchResult r;

  // The master refuses noise; the slave keeps its (periodic) signal as well.
  const auto noise = Noise(240, 12000, 3);
  Accelerate(master, noise.data(), 240, out.data(), &r);
  EXPECT_EQ(r.mode, 4);
  EXPECT_EQ(link.outcome, MasterSlaveInfo::kKeptSignal);
  const auto periodic = Periodic(240, 40, 10000);
  Accelerate(slave, periodic.data(), 240, out.data(), &r);
  EXPECT_EQ(r.mode, 4);
  EXPECT_EQ(r.changed, 0);

  // The master cuts 40; a slave with another period cuts the master's lag.
  link = MasterSlaveInfo{};
  Accelerate(master, periodic.data(), 240, out.data(), &r);
  ASSERT_EQ(r.changed, 40);
  const auto other = Periodic(240, 53, 10000);
  Accelerate(slave, other.data(), 240, out.data(), &r);
  EXPECT_EQ(r.changed, 40);

  // A slave without its shared block is an error, not a guess.
  StretchContext orphan = Ctx();
  orphan.role = MasterSlaveInfo::kSlave;
  EXPECT_EQ(Accelerate(orphan, periodic.data(), 240, out.data(), &r), -1007);
  EXPECT_EQ(r.changed, 0);
}

TEST(SignalOpsPreemptive, Cases) {
  struct Case {
    const char* name;
    std::vector<int16_t> in;
    int old_len;
    int ret, mode, changed;
  };
  const auto loud = Periodic(240, 40, 10000);
  const auto quiet = Periodic(240, 40, 100);
  const Case cases[] = {
      {"old data reaches the overlap", loud, 236, -1000, 11, 0},
      {"loud, but the seam would lie in played samples", loud, 200, 0, 11, 0},
      {"quiet inserts at most the unplayed length", quiet, 200, 0, 12, 40},
      {"loud periodic", loud, 0, 0, 10, 40},
      {"loud noise is kept", Noise(240, 12000, 9), 0, 0, 11, 0},
      {"too short", std::vector<int16_t>(238, 0), 0, -1000, 11, 0},
  };
  for (const Case& c : cases) {
    std::vector<int16_t> out(c.in.size() + 200);
    StretchResult r;
    EXPECT_EQ(PreemptiveExpand(Ctx(), c.in.data(), static_cast<int>(c.in.size()), c.old_len, out.data(), &r), c.ret)
        << c.name;
    EXPECT_EQ(r.mode, c.mode) << c.name;
    EXPECT_EQ(r.changed, c.changed) << c.name;
    EXPECT_EQ(r.out_len, static_cast<int>(c.in.size()) + c.changed) << c.name;
  }
}

TEST(SignalOpsPreemptive, LastPeriodIsPlayedTwice) {
  const auto in = Periodic(240, 40, 10000);
  std::vector<int16_t> out(320);
  StretchResult r;
  ASSERT_EQ(PreemptiveExpand(Ctx(), in.data(), 240, 0, out.data(), &r), 0);
  ASSERT_EQ(r.changed, 40);
  for (int i = 0; i < 120; ++i) ASSERT_EQ(out[i], in[i]) << i;
  const int16_t step = 16384 / 41;
  for (int i = 0; i < 40; ++i) {
    const int32_t w = 16384 - step * (i + 1);
    ASSERT_EQ(out[120 + i], (in[120 + i] * w + in[80 + i] * (16384 - w) + 8192) >> 14) << i;
  }
  for (int i = 120; i < 240; ++i) ASSERT_EQ(out[i + 40], in[i]) << i;

  // Background only repeats the first 64 samples.
  StretchContext bg = Ctx();
  bg.background_only = true;
  ASSERT_EQ(PreemptiveExpand(bg, in.data(), 240, 0, out.data(), &r), 0);
  EXPECT_EQ(r.out_len, 304);
  EXPECT_EQ(r.mode, 12);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(out[240 + i], in[i]);
}

// Two PCMU receivers coupled as a stereo pair, fed different periods per channel.
struct Channel : PcmuReceiver {
  explicit Channel(int period) : PcmuReceiver(Periodic(4000, period, 8000)) {}
};

TEST(SignalOpsMasterSlave, SlaveStretchesAndConcealsInStepWithTheMaster) {
  // Different periods per channel: on its own the right channel stretches at other moments
  // and by other amounts; coupled it follows the left channel sample for sample.
  MasterSlaveInfo link;
  Channel master(40), slave(47), alone(47);
  master.neteq.SetMasterSlave(&link, MasterSlaveInfo::kMaster);
  slave.neteq.SetMasterSlave(&link, MasterSlaveInfo::kSlave);
  int drift = 0;
  auto pull_all = [&] {
    master.Pull();
    slave.Pull();
    alone.Pull();
    ASSERT_EQ(slave.neteq.last_mode(), master.neteq.last_mode());
    ASSERT_EQ(slave.neteq.BufferedSamples(), master.neteq.BufferedSamples());
    drift += alone.neteq.BufferedSamples() != master.neteq.BufferedSamples();
  };
  for (int n = 0; n < 12; ++n) {
    master.Insert(n);
    slave.Insert(n);
    alone.Insert(n);
    pull_all();
    pull_all();
  }
  EXPECT_GT(drift, 0);
  // No more packets: both conceal, the slave with the master's lags.
  for (int i = 0; i < 3 && master.neteq.last_mode() != kModeExpand; ++i) pull_all();
  ASSERT_EQ(master.neteq.last_mode(), kModeExpand);
  EXPECT_GT(link.expand_lags[0], 0);
  EXPECT_EQ(link.expand_lags[0] % 40, 0);
}

TEST(SignalOpsMasterSlave, SlavePlaysTheMastersTimestamps) {
  // The right channel misses the first packet and so starts its stream 20 ms late; coupled,
  // it plays from the master's position once it has audio.
  MasterSlaveInfo link;
  Channel master(40), slave(47), alone(47);
  master.neteq.SetMasterSlave(&link, MasterSlaveInfo::kMaster);
  slave.neteq.SetMasterSlave(&link, MasterSlaveInfo::kSlave);
  for (int n = 0; n < 10; ++n) {
    master.Insert(n);
    if (n > 0) {
      slave.Insert(n);
      alone.Insert(n);
    }
    for (int i = 0; i < 2; ++i) {
      master.Pull();
      slave.Pull();
      alone.Pull();
    }
  }
  EXPECT_EQ(slave.neteq.SpeechTimestamp(), master.neteq.SpeechTimestamp());
  EXPECT_NE(alone.neteq.SpeechTimestamp(), master.neteq.SpeechTimestamp());
}

TEST(SignalOpsMerge, LostPacketIsJoinedWithoutASeam) {
  Channel ch(40);
  bool merged = false;
  for (int n = 0; n < 14; ++n) {
    if (n != 6) ch.Insert(n);
    for (int i = 0; i < 2; ++i) {
      ch.Pull();
      merged |= ch.neteq.last_mode() == kModeMerge;
    }
  }
  EXPECT_TRUE(merged);
  int step = 0;
  for (size_t t = 1; t < ch.played.size(); ++t) step = std::max(step, std::abs(ch.played[t] - ch.played[t - 1]));
  EXPECT_LT(step, 3000);  // the clean signal steps up to about 1,900 per sample
}

TEST(SignalOpsComfortNoise, SpeechFadesIntoNoiseWithoutASeam) {
  // Loud constant "speech" up to sample 1,600, then SID frames of quiet noise: without the
  // fade the first noise sample would step by about 8,000.
  Channel ch(40);
  std::fill(ch.signal.begin(), ch.signal.end(), 8000);
  CodecFuncInst cn;
  cn.codec = kDecoderCNG;
  cn.payload_type = 13;
  ASSERT_EQ(ch.neteq.CodecDbAdd(cn), 0);
  const uint8_t sid[] = {70};
  bool noise = false;
  for (int n = 0; n < 16; ++n) {
    if (n < 10) {
      ch.Insert(n);
    } else {
      NetEqRtpInfo rtp;
      rtp.payload_type = 13;
      rtp.sequence_number = static_cast<uint16_t>(n);
      rtp.timestamp = static_cast<uint32_t>(160 * n);
      rtp.ssrc = 7;
      ASSERT_EQ(ch.neteq.RecIn(rtp, sid, 1, 0), 0);
    }
    for (int i = 0; i < 2; ++i) {
      ch.Pull();
      noise |= ch.neteq.last_mode() == kModeRfc3389Cng;
    }
  }
  ASSERT_TRUE(noise);
  const auto& y = ch.played;
  int step = 0;
  for (size_t t = 400; t < y.size(); ++t) step = std::max(step, std::abs(y[t] - y[t - 1]));
  EXPECT_LT(step, 2000);
  EXPECT_LT(std::abs(y.back()), 2000);  // and it does reach the noise
}

// PCMU, except that a 159-byte payload is reported as corrupt.
int16_t FailingDecode(void* state, const uint8_t* payload, int16_t length, int16_t* out, int16_t* type) {
  if (length == 159) return -1;
  return G711_DecodeU(state, payload, length, out, type);
}

TEST(SignalOpsFade, DecodeErrorFadesIntoTheBackground) {
  NetEq neteq;
  ASSERT_EQ(neteq.AssignBuffer(ACMCodecDB::NetEqDecoders(), 23), 0);
  ASSERT_EQ(neteq.Init(8000), 0);
  CodecFuncInst d;
  d.codec = kDecoderPCMu;
  d.payload_type = 0;
  d.decode = FailingDecode;
  ASSERT_EQ(neteq.CodecDbAdd(d), 0);
  std::vector<int16_t> y;
  const std::vector<uint8_t> loud(160, 0x9F);  // a constant level of about 8,000
  bool faded = false;
  for (int n = 0; n < 8; ++n) {
    NetEqRtpInfo rtp;
    rtp.sequence_number = static_cast<uint16_t>(n);
    rtp.timestamp = static_cast<uint32_t>(160 * n);
    ASSERT_EQ(neteq.RecIn(rtp, loud.data(), n == 5 ? 159 : 160, 0), 0);
    for (int i = 0; i < 2; ++i) {
      int16_t buf[80];
      int16_t len = 0;
      const int r = neteq.RecOut(buf, &len);
      ASSERT_EQ(len, 80);
      if (r < 0) {
        EXPECT_EQ(neteq.ErrorCode(), 2002);
        EXPECT_EQ(neteq.last_mode(), kModeFadeToBgn);
        faded = true;
      }
      y.insert(y.end(), buf, buf + len);
    }
  }
  ASSERT_TRUE(faded);
  // Without a noise model the level fades to silence over the unplayed samples, no jumps.
  int step = 0, silent = 0;
  for (size_t t = 100; t < y.size(); ++t) {  // after the stream's own onset
    step = std::max(step, std::abs(y[t] - y[t - 1]));
    silent += y[t] == 0;
  }
  EXPECT_LT(step, 1500);
  EXPECT_GT(silent, 100);
}

TEST(SignalOpsBackground, LongConcealmentSettlesOnTheBackground) {
  // Noise-like input teaches the background model; a long loss then continues at about the
  // background's level, and in fading mode dies away after 200 expands.
  for (int bgn_mode : {0, 1, 2}) {
    Channel ch(40);
    ch.signal = Noise(4000, 1000, 5);
    ASSERT_EQ(ch.neteq.SetBackgroundNoiseMode(bgn_mode), 0);
    for (int n = 0; n < 20; ++n) {
      ch.Insert(n);
      ch.Pull();
      ch.Pull();
    }
    ASSERT_TRUE(ch.neteq.background_noise().initialised);
    const double model = std::sqrt(double(ch.neteq.background_noise().energy));
    const size_t loss_start = ch.played.size();
    for (int i = 0; i < 700; ++i) ch.Pull();
    ASSERT_EQ(ch.neteq.last_mode(), kModeExpand);
    auto rms = [&](int from_call, int to_call) {
      double e = 0;
      for (size_t t = loss_start + 80 * from_call; t < loss_start + 80 * to_call; ++t) e += double(ch.played[t]) * ch.played[t];
      return std::sqrt(e / (80.0 * (to_call - from_call)));
    };
    if (bgn_mode == 2) {
      // The background never fades in: the concealment mutes to silence.
      EXPECT_LT(rms(20, 40), 0.05 * model);
      continue;
    }
    // The background rises by the speech's mute slope, reaching its level within a few calls.
    EXPECT_GT(rms(4, 8), 0.5 * model) << bgn_mode;
    EXPECT_LT(rms(4, 8), 1.6 * model) << bgn_mode;
    EXPECT_GT(rms(150, 190), 0.5 * model) << bgn_mode;
    EXPECT_LT(rms(150, 190), 1.6 * model) << bgn_mode;
    if (bgn_mode == 0)
      EXPECT_GT(rms(650, 700), 0.5 * model);
    else
      EXPECT_LT(rms(650, 700), 0.05 * model);
  }
  Channel ch(40);
  EXPECT_EQ(ch.neteq.SetBackgroundNoiseMode(3), -1);
}

}  // namespace
}  // namespace engine
