#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/coding/neteq.h"

namespace engine {
namespace {

TEST(ArrivalStatistics, ResetHistogramGivesTheStartLevels) {
  ArrivalStatistics s;
  ArrivalStatisticsReset(&s, 240);
  EXPECT_EQ(s.histogram[0], 0x20010000);
  EXPECT_EQ(s.histogram[1], 0x10000000);
  EXPECT_EQ(s.histogram[13], 0x10000);
  EXPECT_EQ(s.histogram[14], 0);
  EXPECT_EQ(OptimalLevel(&s, 8000, false, 0, false), 1024);
  EXPECT_EQ(s.filter_factor, 253);
  ArrivalStatisticsReset(&s, 240);
  EXPECT_EQ(OptimalLevel(&s, 8000, false, 0, true), 2560);
  EXPECT_EQ(s.filter_factor, 254);
}

TEST(ArrivalStatistics, LossIsNotDelayAndLargeGapsCollectInTheLastBin) {
  ArrivalStatistics s;
  ArrivalStatisticsReset(&s, 240);
  SetPacketLength(&s, 160, 8000);
  EXPECT_EQ(s.peak_threshold, 3);
  s.last_seq = 10;
  s.last_ts = 1600;
  s.iat_count = 5 * 160;  // five packet times later, but four packets were lost
  ASSERT_EQ(UpdateArrivalStatistics(&s, 240, 15, 1600 + 5 * 160, 8000, false, false), 0);
  // iat 1: the forgetting factor was 0, so bin 1 took the whole new weight.
  EXPECT_GT(s.histogram[1], s.histogram[0]);
  s.iat_count = 200 * 160;
  ASSERT_EQ(UpdateArrivalStatistics(&s, 240, 16, 1600 + 6 * 160, 8000, false, false), 0);
  EXPECT_GT(s.histogram[64], 0);
  int64_t sum = 0;
  for (int32_t h : s.histogram) sum += h;
  EXPECT_NEAR(static_cast<double>(sum), double(1 << 30), double(1 << 30) / 1000);
  EXPECT_EQ(UpdateArrivalStatistics(&s, 1, 17, 0, 8000, false, false), -1);
}

TEST(ToneEvents, FrequenciesAndAmplitude) {
  int lo, hi;
  ASSERT_TRUE(ToneFrequencies(5, &lo, &hi));
  EXPECT_EQ(lo, 770);
  EXPECT_EQ(hi, 1336);
  ASSERT_TRUE(ToneFrequencies(0, &lo, &hi));
  EXPECT_EQ(lo, 941);
  EXPECT_EQ(hi, 1336);
  EXPECT_EQ(ToneAmplitude(10), 5104);
  EXPECT_EQ(ToneAmplitude(0), 16141);
  EXPECT_EQ(ToneAmplitude(36), 256);
  ToneGenerator g;
  int16_t out[80];
  EXPECT_EQ(ToneGenerate(&g, 16, 10, out, 8000, -1), kDtmfDecParameterError);
  EXPECT_EQ(ToneGenerate(&g, 5, 37, out, 8000, -1), kDtmfDecParameterError);
  EXPECT_EQ(ToneGenerate(&g, 5, 10, out, 48000, -1), kDtmfGenUnknownSampFreq);
}

// Energy of x at frequency f (Goertzel), normalised.
double PowerAt(const int16_t* x, int n, double f, int rate) {
  double w = 2 * M_PI * f / rate, c = 2 * std::cos(w), s1 = 0, s2 = 0;
  for (int i = 0; i < n; ++i) {
    double s0 = x[i] + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return (s1 * s1 + s2 * s2 - c * s1 * s2) / n / n;
}

TEST(ToneEvents, GeneratedToneHoldsTheTwoFrequencies) {
  ToneGenerator g;
  std::vector<int16_t> out(800);
  for (int k = 0; k < 10; ++k) ASSERT_EQ(ToneGenerate(&g, 5, 10, out.data() + 80 * k, 8000, -1), 80);
  const double p770 = PowerAt(out.data(), 800, 770, 8000);
  const double p1336 = PowerAt(out.data(), 800, 1336, 8000);
  const double p1000 = PowerAt(out.data(), 800, 1000, 8000);
  EXPECT_GT(p770, 100 * p1000);
  EXPECT_GT(p1336, 100 * p1000);
  EXPECT_GT(p1336, p770);  // the low tone sits 3 dB below the high tone
}

TEST(ToneEvents, QueueMergesUpdatesAndHonoursTheHoldLimit) {
  ToneEventQueue q;
  ASSERT_EQ(ToneQueueInit(&q, 8000, 560), 0);
  const uint8_t eight[8] = {};
  EXPECT_EQ(ToneQueueInsert(&q, eight, 8, 0), kDtmfInsertError);
  for (int k = 1; k <= 3; ++k) {
    uint8_t p[4] = {5, 10, static_cast<uint8_t>((160 * k) >> 8), static_cast<uint8_t>((160 * k) & 0xFF)};
    ASSERT_EQ(ToneQueueInsert(&q, p, 4, 1000), 0);
  }
  EXPECT_EQ(q.count, 1);
  EXPECT_EQ(q.end[0], 1000u + 480);
  uint8_t last[4] = {5, 0x80 | 10, 0x02, 0x80};
  ASSERT_EQ(ToneQueueInsert(&q, last, 4, 1000), 0);
  EXPECT_EQ(q.count, 1);
  EXPECT_EQ(q.ended[0], 1);
  uint8_t bad[4] = {16, 10, 0, 80};
  ASSERT_EQ(ToneQueueInsert(&q, bad, 4, 5000), 0);
  EXPECT_EQ(q.count, 1);

  // Without its end bit an event plays on until the hold limit has passed.
  ASSERT_EQ(ToneQueueInit(&q, 8000, 560), 0);
  uint8_t open[4] = {1, 10, 0, 160};
  ToneQueueInsert(&q, open, 4, 0);
  int16_t ev, vol;
  EXPECT_EQ(ToneQueueCurrent(&q, &ev, &vol, 0), 80);
  EXPECT_EQ(ToneQueueCurrent(&q, &ev, &vol, 160 + 500), 80);
  EXPECT_EQ(q.count, 1);
  EXPECT_EQ(ToneQueueCurrent(&q, &ev, &vol, 160 + 561), 80);
  EXPECT_EQ(q.count, 0);
}

TEST(Decision, BufferRules) {
  ArrivalStatistics a;
  ArrivalStatisticsReset(&a, 240);
  a.packet_length = 160;
  DecisionState st;
  st.arrival = &a;
  DecisionInput in;
  in.samples_per_call = 80;
  in.packet_size = 160;

  // Empty buffer, playout mode 1 (no stretching): decoder concealment.
  in.playout_mode = 1;
  EXPECT_EQ(DecideOperation(&st, in), kDecConceal);
  in.no_packet = false;
  in.current_ts = 1000;
  in.available_ts = 1080;
  EXPECT_EQ(DecideOperation(&st, in), kDecConcealAdvance);
  in.playout_mode = 0;

  // A late packet restarts at the packet.
  in.available_ts = 900;
  EXPECT_EQ(DecideOperation(&st, in), kDecRestart);

  // Packet exactly at the end timestamp right after an expand: normal.
  in.available_ts = 1000;
  in.last_mode = kModeExpand;
  a.filtered_level = 60000;
  EXPECT_EQ(DecideOperation(&st, in), kDecNormal);

  // The same with a very high filtered level and normal history: accelerate.
  in.last_mode = kModeNormal;
  a.filtered_level = 60000;
  a.hold_counter = 16;
  in.buffer_size_8khz = 30000;
  EXPECT_EQ(DecideOperation(&st, in), kDecAccelerate);

  // More than 100 expands with a packet waiting.
  in.successive_expands = 101;
  EXPECT_EQ(DecideOperation(&st, in), kDecRestartAfterExpands);
  in.successive_expands = 0;

  // No packet at all: expand, or tone when a tone is due.
  in.no_packet = true;
  EXPECT_EQ(DecideOperation(&st, in), kDecExpand);
  in.tone = true;
  EXPECT_EQ(DecideOperation(&st, in), kDecTone);
}

}  // namespace
}  // namespace engine
