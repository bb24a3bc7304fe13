// Concealment levels over a loss: how fast a run mutes for steady, dying, rising and noisy
// speech, the seamless start, the background noise rising in its place, and the join with the
// first packet after the loss.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/coding/acm_codec_database.h"
#include "engine/coding/g711.h"
#include "engine/coding/neteq.h"
#include "tests/engine/coding/pcmu_receiver.h"

namespace engine {
namespace {

// Two-harmonic voiced signal with a per-sample amplitude envelope.
std::vector<int16_t> Voiced(int n, int period, const std::vector<double>& env) {
  std::vector<int16_t> s(n);
  for (int i = 0; i < n; ++i) {
    const double ph = 2 * M_PI * i / period;
    s[i] = static_cast<int16_t>(env[i] * (0.7 * std::sin(ph) + 0.3 * std::sin(3 * ph + 0.5)));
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

double Rms(const int16_t* x, int n) {
  double e = 0;
  for (int i = 0; i < n; ++i) e += double(x[i]) * x[i];
  return std::sqrt(e / n);
}

// A PCMU receiver at 8 kHz fed 20 ms packets of `signal`, pulled every 10 ms.
struct Receiver : PcmuReceiver {
  using PcmuReceiver::PcmuReceiver;
  // Plays packets 0..n-1 in time, then `loss_calls` calls with nothing arriving. Returns the
  // index of the first pull that concealed.
  int PlayThenLose(int n, int loss_calls) {
    for (int p = 0; p < n; ++p) {
      Insert(p);
      Pull();
      Pull();
    }
    const int first = static_cast<int>(modes.size());
    for (int i = 0; i < loss_calls; ++i) Pull();
    for (int i = first; i < static_cast<int>(modes.size()); ++i)
      if (modes[i] == kModeExpand) return i;
    return -1;
  }
  double CallRms(int call) const { return Rms(played.data() + 80 * call, 80); }
};

// Level of each concealment call relative to the last period before the loss. A steady voiced
// signal holds for three calls and then mutes; one that was dying keeps dying at its own rate
// from the first call; a rising onset is played once at full level; noise mutes fastest.
TEST(Concealment, MutingFollowsTheLevelTrendOfTheLastPeriods) {
  const int n = 2400;
  std::vector<double> flat(n, 8000), decay(n, 8000), rise(n, 300);
  for (int i = n - 400; i < n; ++i) decay[i] = 8000 * std::pow(0.8, (i - (n - 400)) / 40.0);
  for (int i = n - 200; i < n; ++i) rise[i] = 300 * std::pow(1.9, (i - (n - 200)) / 40.0);
  struct Case {
    const char* name;
    std::vector<int16_t> signal;
    int call;      // concealment call (0 = first pull that concealed)
    double lo, hi;  // its level relative to the last period played
  };
  const Case cases[] = {
      {"steady holds", Voiced(n, 40, flat), 0, 0.9, 1.1},
      {"steady holds", Voiced(n, 40, flat), 1, 0.9, 1.1},
      {"steady mutes later", Voiced(n, 40, flat), 6, 0.35, 0.75},
      {"steady mutes later", Voiced(n, 40, flat), 13, 0.0, 0.3},
      {"dying keeps dying", Voiced(n, 40, decay), 1, 0.0, 0.8},
      {"dying keeps dying", Voiced(n, 40, decay), 5, 0.0, 0.15},
      {"onset unmuted first", Voiced(n, 40, rise), 1, 0.7, 1.1},
      {"onset mutes after", Voiced(n, 40, rise), 4, 0.0, 0.3},
      {"noise mutes fast", Noise(n, 8000, 3), 1, 0.0, 0.6},
      {"noise mutes fast", Noise(n, 8000, 3), 6, 0.0, 0.1},
  };
  for (const Case& c : cases) {
    Receiver r(c.signal);
    const int first = r.PlayThenLose(15, 30);
    ASSERT_GE(first, 0) << c.name;
    const double ref = Rms(c.signal.data() + n - 40, 40);
    const double level = r.CallRms(first + c.call) / ref;
    EXPECT_GE(level, c.lo) << c.name << " call " << c.call;
    EXPECT_LE(level, c.hi) << c.name << " call " << c.call;
  }
}

// After a loss long enough to mute the concealment, the first packet joins at the muted level
// and rises over a few milliseconds: no call after the loss jumps far above the one before, and
// full level is back soon after. A short loss joins at (nearly) full level.
TEST(Concealment, MergeStartsAtTheConcealmentLevelAndRises) {
  struct Case {
    int lost_packets;
    double first_max;  // loudest 10-sample window of the merge call, relative to the signal
  } cases[] = {{1, 1.4}, {6, 0.8}};
  const int n = 4000;
  const std::vector<int16_t> s = Voiced(n, 40, std::vector<double>(n, 8000));
  const double ref = Rms(s.data(), 400);
  for (const Case& c : cases) {
    Receiver r(s);
    int merge_call = -1;
    for (int p = 0; p < 25; ++p) {
      if (p < 12 || p >= 12 + c.lost_packets) r.Insert(p);
      r.Pull();
      if (merge_call < 0 && r.modes.back() == kModeMerge) merge_call = int(r.modes.size()) - 1;
      r.Pull();
      if (merge_call < 0 && r.modes.back() == kModeMerge) merge_call = int(r.modes.size()) - 1;
    }
    ASSERT_GE(merge_call, 0) << c.lost_packets;
    double loudest = 0;
    for (int i = 0; i + 10 <= 80; i += 5)
      loudest = std::max(loudest, Rms(r.played.data() + 80 * merge_call + i, 10) / ref);
    EXPECT_LE(loudest, c.first_max) << c.lost_packets;
    for (int call = merge_call; call < merge_call + 4; ++call)
      EXPECT_LE(r.CallRms(call + 1), r.CallRms(call) * 1.9 + 0.05 * ref) << c.lost_packets << " call " << call;
    EXPECT_GE(r.CallRms(merge_call + 6) / ref, 0.9) << c.lost_packets;
  }
}

// A burst leaves the buffer high while the sync buffer and the next packet hold less than the
// 30 ms a time-stretch works on: that call plays its audio unchanged, without an error.
TEST(Concealment, AccelerateWithTooLittleSignalPlaysTheAudioUnchanged) {
  const int n = 8000;
  const std::vector<int16_t> s = Voiced(n, 40, std::vector<double>(n, 8000));
  Receiver r(s);
  for (int p = 0; p < 3; ++p) {
    r.Insert(p);
    r.Pull();
    r.Pull();
  }
  for (int i = 0; i < 3; ++i) r.Pull();
  for (int p = 3; p < 20; ++p) r.Insert(p);
  int played_instead = -1;
  for (int i = 0; i < 30 && played_instead < 0; ++i) {
    const int left = r.neteq.BufferedSamples() - r.neteq.packet_buffer().Samples();
    r.Pull();
    ASSERT_EQ(r.neteq.ErrorCode(), 0) << "pull " << i;
    if (r.neteq.last_decision() == kDecAccelerate && left + 160 < 240) {
      EXPECT_EQ(r.modes.back(), kModeNormal) << "pull " << i;
      played_instead = int(r.modes.size()) - 1;
    }
  }
  ASSERT_GE(played_instead, 0);
  EXPECT_GT(r.CallRms(played_instead), 0.5 * Rms(s.data(), 400));
}

// Concealment of noisy voiced speech mixes fresh shaped noise into each period; only the
// periodic part may be repeated. Repeating the mixed-in noise as well would let it build up
// and wash the voice out of a long concealment, so the voice must stay as clear as at the start.
TEST(Concealment, LongConcealmentKeepsTheVoiceOverTheMixedNoise) {
  const int n = 2400, period = 40;
  const std::vector<int16_t> clean = Voiced(n, period, std::vector<double>(n, 8000));
  const std::vector<int16_t> noise = Noise(n, 5000, 9);
  std::vector<int16_t> s(n);
  for (int i = 0; i < n; ++i) s[i] = static_cast<int16_t>(clean[i] + noise[i]);
  Receiver r(s);
  const int first = r.PlayThenLose(15, 12);
  ASSERT_GE(first, 0);
  // Normalised correlation of 80 output samples with the clean voice at the best alignment.
  auto voice_share = [&](int call) {
    const int16_t* x = r.played.data() + 80 * call;
    double best = 0;
    for (int shift = 0; shift < period; ++shift) {
      double xy = 0, xx = 0, yy = 0;
      for (int i = 0; i < 80; ++i) {
        const double y = clean[shift + i];
        xy += x[i] * y;
        xx += double(x[i]) * x[i];
        yy += y * y;
      }
      if (xx > 0) best = std::max(best, xy / std::sqrt(xx * yy));
    }
    return best;
  };
  double late = 0;
  for (int call = first + 5; call < first + 10; ++call) late += voice_share(call) / 5;
  EXPECT_GE(voice_share(first + 1), 0.6);
  EXPECT_GE(late, 0.6);
}

// Periods that are not a whole number of samples: where the concealment starts and where one
// repeated period meets the next (with lags cycling), no sample step exceeds the signal's own.
TEST(Concealment, NoClickAtTheStartOrBetweenRepeatedPeriods) {
  for (double period : {40.5, 37.3, 55.7}) {
    const int n = 2400;
    std::vector<int16_t> sig(n);
    for (int i = 0; i < n; ++i) sig[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * i / period));
    Receiver r(sig);
    const int first = r.PlayThenLose(15, 8);
    ASSERT_GE(first, 1) << period;
    int sig_step = 0, step = 0;
    for (int i = 1; i < n; ++i) sig_step = std::max(sig_step, std::abs(sig[i] - sig[i - 1]));
    for (int i = 80 * first - 80; i < 80 * first + 400; ++i)
      step = std::max(step, std::abs(r.played[i] - r.played[i - 1]));
    EXPECT_LE(step, sig_step * 5 / 4) << period;
  }
}

}  // namespace
}  // namespace engine
