// Rate split, payload limits, maximum rates, frame-length rule and the bandwidth
// estimator of the iSAC encoder.
#include "engine/speech/isac/isac_bandwidth_estimator.h"
#include "engine/speech/isac/isac_rate.h"

#include <gtest/gtest.h>

#include <random>

namespace engine {
namespace {

// The rate rules are checked as plain functions with values on both sides of their thresholds,
// while the rate model and the bandwidth estimator are checked as state that builds up over a
// series of calls. Each stateful test begins with an init call and then feeds packets in order,
// because the results depend on earlier packets. Send and arrival times count 16 units per
// millisecond, so a 30 ms packet advances the send time by 480.
struct SplitCase {
  int32_t rate;
  double lower;
  double upper;
  int16_t bandwidth;
};

TEST(IsacRateSplit, SplitsTotalRateIntoBands) {
  // The pairs 37999/38000 and 49999/50000 sit on either side of a bandwidth change, and 56000 is
  // the highest rate accepted. The two band rates need not add up to the total: 38000 gives 29000
  // and 25000.
  const SplitCase cases[] = {
      {20000, 20000, 0, 8},      {37999, 32000, 0, 8},      {38000, 29000, 25000, 12},
      {44000, 32000, 29428, 12}, {49999, 32000, 32000, 12}, {50000, 31000, 28000, 16},
      {56000, 32000, 32000, 16},
  };
  for (const auto& c : cases) {
    double lower = -1;
    // No case expects -1, so an output that RateSplit leaves unwritten is noticed.
    double upper = -1;
    int16_t bandwidth = 0;
    ASSERT_EQ(RateSplit(c.rate, &lower, &upper, &bandwidth), 0) << c.rate;
    EXPECT_EQ(lower, c.lower) << c.rate;
    EXPECT_EQ(upper, c.upper) << c.rate;
    EXPECT_EQ(bandwidth, c.bandwidth) << c.rate;
  }
  double lower;
  double upper;
  int16_t bandwidth;
  EXPECT_EQ(RateSplit(56001, &lower, &upper, &bandwidth), -1);
}

TEST(IsacPayloadLimits, FollowMaxPayloadMaxRateAndBandwidth) {
  // One object serves all the calls, so every field checked must be set anew from the latest
  // arguments.
  IsacPayloadLimits limits{200, 400, 400};
  UpdatePayloadSizeLimits(&limits, 400, 200, 8);
  EXPECT_EQ(limits.lower_30ms, 200);
  EXPECT_EQ(limits.lower_60ms, 400);
  // The smaller of the two size arguments governs. With an upper band, the lower band's 30 ms
  // limit stays below it: 480 of 600, 192 of 230 and 130 of 150. At bandwidth 8 above, the lower
  // band gets the full 200.
  UpdatePayloadSizeLimits(&limits, 600, 600, 16);
  EXPECT_EQ(limits.upper, 600);
  EXPECT_EQ(limits.lower_30ms, 480);
  UpdatePayloadSizeLimits(&limits, 230, 600, 12);
  EXPECT_EQ(limits.lower_30ms, 192);
  UpdatePayloadSizeLimits(&limits, 600, 150, 16);
  EXPECT_EQ(limits.lower_30ms, 130);
  EXPECT_EQ(limits.upper, 150);
}

TEST(IsacPayloadLimits, MaxRateAndMaxPayloadAreClipped) {
  bool clipped = false;
  // The bytes are those of 30 ms: 32000 * 0.03 / 8 = 120. At 16 kHz, 53400 gives 200.25, cut to
  // 200 without counting as clipped, while 53401 does count. At 32 kHz, 200000 would need 750
  // bytes and is held to 600. The flag must be written on every call, as the checks go from true
  // back to false.
  EXPECT_EQ(MaxRateToBytes(32000, 16, &clipped), 120);
  EXPECT_FALSE(clipped);
  EXPECT_EQ(MaxRateToBytes(31999, 16, &clipped), 120);
  EXPECT_TRUE(clipped);
  EXPECT_EQ(MaxRateToBytes(53400, 16, &clipped), 200);
  EXPECT_FALSE(clipped);
  EXPECT_EQ(MaxRateToBytes(53401, 16, &clipped), 200);
  EXPECT_TRUE(clipped);
  EXPECT_EQ(MaxRateToBytes(20000, 32, &clipped), 120);
  EXPECT_TRUE(clipped);
  EXPECT_EQ(MaxRateToBytes(100000, 32, &clipped), 375);
  EXPECT_FALSE(clipped);
  EXPECT_EQ(MaxRateToBytes(200000, 32, &clipped), 600);
  EXPECT_TRUE(clipped);
  EXPECT_EQ(ClipMaxPayload(100, 16, &clipped), 120);
  EXPECT_TRUE(clipped);
  EXPECT_EQ(ClipMaxPayload(500, 16, &clipped), 400);
  EXPECT_TRUE(clipped);
  EXPECT_EQ(ClipMaxPayload(500, 32, &clipped), 500);
  EXPECT_FALSE(clipped);
}

TEST(IsacFrameLength, FollowsTheBottleneck) {
  // The current length matters between the thresholds: from 480 the switch to 960 happens below
  // 18000, but the way back needs 27000. This gap stops a rate near one limit from toggling the
  // length. An unknown length such as 123 comes back unchanged.
  EXPECT_EQ(NewFrameLength(17999, 480), 960);
  EXPECT_EQ(NewFrameLength(18000, 480), 480);
  EXPECT_EQ(NewFrameLength(27000, 960), 480);
  EXPECT_EQ(NewFrameLength(26999, 960), 960);
  EXPECT_EQ(NewFrameLength(19999, 320), 480);
  EXPECT_EQ(NewFrameLength(30000, 123), 123);
  EXPECT_DOUBLE_EQ(TargetSnr(32000, 480), 0.48 * 32000 * 0.001 - 23);
  EXPECT_DOUBLE_EQ(TargetSnr(32000, 960), 0.53 * 32000 * 0.001 - 23);
  EXPECT_EQ(TargetSnr(32000, 100), 0);
}

TEST(IsacRateModel, PadsToTheInitialBurstRateAfterItsSilentStart) {
  RateModel model;
  RateModelInit(&model);
  // The arguments are the same in all eleven calls, so the change from 0 to 75 shows that each
  // call advances the model's state.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(RateModelMinBytes(&model, 50, 480, 32000, 10, 8), 0);
  // Counter 5 and below: a burst of 20000 bit/s at bandwidth 8 -> 75 bytes per 30 ms.
  EXPECT_EQ(RateModelMinBytes(&model, 50, 480, 32000, 10, 8), 75);
  RateModelUpdate(&model, 100, 480, 32000);
  EXPECT_EQ(model.initial_counter, 0);
}

TEST(IsacBandwidthEstimator, InitialStateDependsOnDecoderRate) {
  BandwidthEstimator b;
  // The initial estimate follows the decoder rate, and the uplink value must equal it before any
  // packet or index has arrived.
  BweInit(&b, 16, 16);
  EXPECT_EQ(b.receive_bandwidth, 20000);
  EXPECT_EQ(b.previous_frame_length, 60);
  EXPECT_EQ(BweGetUplinkBandwidth(&b), 20000);
  BweInit(&b, 32, 32);
  EXPECT_EQ(b.receive_bandwidth, 56000);
  EXPECT_EQ(b.previous_frame_length, 30);
  EXPECT_EQ(BweGetUplinkBandwidth(&b), 56000);
  EXPECT_EQ(BweGetUplinkMaxDelay(&b), 10);
}

TEST(IsacBandwidthEstimator, DownlinkIndexPicksTheNearerLevel) {
  BandwidthEstimator b;
  BweInit(&b, 16, 16);
  // Both outputs start at -1, which neither expected result equals, so a value left unwritten
  // would fail.
  int16_t index = -1;
  int16_t jitter = -1;
  BweGetDownlinkIndex(&b, &index, &jitter, 16);
  EXPECT_EQ(jitter, 0);
  EXPECT_EQ(index, 7);
}

TEST(IsacBandwidthEstimator, EarlierArrivalResetsTimersOnly) {
  BandwidthEstimator b;
  BweInit(&b, 16, 16);
  BweUpdate(&b, 1, 30, 480, 100000, 60);
  const int32_t before = b.receive_bandwidth;
  // This packet arrives 50000 units before the previous one, so no usable arrival gap exists. The
  // estimate must hold while the timers restart from the new arrival, with last_reduction 48000
  // units (3 s) ahead of it.
  BweUpdate(&b, 2, 30, 960, 50000, 60);
  EXPECT_EQ(b.receive_bandwidth, before);
  EXPECT_EQ(b.previous_arrival_time, 50000u);
  EXPECT_EQ(b.last_reduction, 50000u + 48000u);
}

TEST(IsacBandwidthEstimator, FiftyOneLatePacketsCutTheEstimateAtOnce) {
  // Small 30 ms packets: their rate stays below the average, so no averaging step runs and
  // the estimate holds at 1 / inverse - header rate until the lateness reduction.
  BandwidthEstimator b;
  BweInit(&b, 16, 16);
  uint32_t send = 0;
  uint32_t arrival = 0;
  uint16_t seq = 0;
  // Every packet arrives 580 units after the last though sent 480 apart. After 60 packets the
  // count is 50, so the first ones are not counted as late, and the next packet triggers the cut.
  for (int i = 0; i < 60; ++i) BweUpdate(&b, seq++, 30, send += 480, arrival += 580, 20);
  EXPECT_EQ(b.receive_bandwidth, 15333);
  EXPECT_EQ(b.late_count, 50);
  BweUpdate(&b, seq++, 30, send += 480, arrival += 580, 20);
  // 100 units (6.25 ms) late per 30 ms frame: 15333 * 30 / 36.25.
  EXPECT_NEAR(b.receive_bandwidth, 12689, 1);
  EXPECT_EQ(b.late_hold, 10);
  EXPECT_EQ(b.late_count, 0);
}

TEST(IsacBandwidthEstimator, VeryLateConsecutivePacketCutsToSevenTenths) {
  BandwidthEstimator b;
  BweInit(&b, 16, 16);
  uint32_t send = 0;
  uint32_t arrival = 0;
  uint16_t seq = 0;
  for (int i = 0; i < 12; ++i) BweUpdate(&b, seq++, 30, send += 480, arrival += 480, 20);
  // The extra 8001 units are just over 500 ms. The single packet cuts the estimate at once: 0.7 *
  // 15333 = 10733.
  BweUpdate(&b, seq++, 30, send += 480, arrival += 480 + 8001, 20);
  EXPECT_NEAR(b.receive_bandwidth, 10733, 1);
  EXPECT_EQ(b.wait_period, 55);
}

TEST(IsacBandwidthEstimator, GapsInSequenceNumbersSkipTheAveraging) {
  // Large packets (their rate above the average) let every consecutive packet average.
  for (int step : {1, 2}) {
    BandwidthEstimator b;
    BweInit(&b, 16, 16);
    uint32_t send = 0;
    uint32_t arrival = 0;
    uint16_t seq = 0;
    for (int i = 0; i < 30; ++i) {
      // 120 bytes per 30 ms is 32000 bit/s, well above the estimate, and arrivals match the send
      // times, so lateness cannot change it. With step 2 every packet follows a gap, and the
      // estimate must stay at 15333.
      BweUpdate(&b, seq, 30, send += 480, arrival += 480, 120);
      seq = static_cast<uint16_t>(seq + step);
    }
    if (step == 1) {
      EXPECT_NE(b.receive_bandwidth, 15333);
    } else {
      EXPECT_EQ(b.receive_bandwidth, 15333);
    }
  }
}

TEST(IsacBandwidthEstimator, EstimateStaysWithinLimits) {
  std::mt19937 rng(5);
  BandwidthEstimator b;
  BweInit(&b, 32, 32);
  uint32_t send = 0;
  uint32_t arrival = 0;
  for (int i = 0; i < 3000; ++i) {
    send += 480;
    // Arrival gaps range from 300 to 2299 units against a send gap of 480, so packets come both
    // early and very late. About one sequence number in twenty is shifted by one, which mixes gaps
    // and repeats into the run.
    arrival += 300 + rng() % 2000;
    BweUpdate(&b, static_cast<uint16_t>(i + (rng() % 20 == 0)), 30, send, arrival, 20 + rng() % 300);
    ASSERT_GE(b.receive_bandwidth, 10000);
    ASSERT_LE(b.receive_bandwidth, 56000);
    const int32_t down = BweGetDownlinkBandwidth(&b);
    ASSERT_GE(down, 10000);
    ASSERT_LE(down, 56000);
  }
}

TEST(IsacBandwidthEstimator, SendSideAveragesTheFarEndsIndexes) {
  BandwidthEstimator b;
  BweInit(&b, 16, 16);
  ASSERT_EQ(BweUpdateFromIndex(&b, 23, 16), 0);
  // Each index moves the averages a tenth of the way. Index 23 stands for 32000 bit/s and a delay
  // of 25, giving 21200 and 9 + 2.5 = 11.5. Index 24 is refused.
  EXPECT_FLOAT_EQ(b.send_bandwidth_average, 0.9f * 20000 + 0.1f * 32000);
  EXPECT_FLOAT_EQ(b.send_max_delay_average, 0.9f * 10 + 2.5f);
  EXPECT_EQ(BweUpdateFromIndex(&b, 24, 16), -6240);
}

}  // namespace
}  // namespace engine
