// Sender-side protection: the FEC and recovery tables at their sample rows, the rate split
// between protection and the encoder, the FEC switch-off for small frames, the NACK+FEC
// RTT rule, the one-second loss maxima and the sent and incoming rates.
#include <gtest/gtest.h>

#include "engine/video/media_optimization.h"

namespace engine {
namespace {

// Time stands still unless a test changes now_ms, in either direction. The NTP time is a constant
// zero, so these tests depend on the millisecond clock alone.
class ManualRtpClock : public RtpClock {
 public:
  int64_t TimeInMilliseconds() override { return now_ms; }
  void CurrentNtp(uint32_t& secs, uint32_t& frac) override {
    secs = 0;
    frac = 0;
  }
  int64_t now_ms = 50000;
};

// Loss is on a scale where 255 means 100 %, so 26 is about 10 %, 51 is 20 % and 128 is about half.
// Both table tests below list their nine expected values in this column order.
constexpr int kLossColumns[] = {0, 1, 5, 13, 26, 51, 77, 102, 128};

TEST(FecTables, SampleRowsOfTheProtectionTable) {
  struct Row {
    int rate_index;
    uint8_t values[9];
  };
  const Row rows[] = {{0, {0, 0, 0, 0, 0, 39, 39, 51, 51}},
                      {1, {0, 0, 0, 0, 8, 56, 65, 87, 78}},
                      {5, {0, 0, 0, 27, 69, 106, 127, 127, 127}},
                      {10, {0, 0, 43, 53, 97, 127, 127, 127, 127}},
                      {49, {0, 13, 54, 85, 121, 127, 127, 127, 127}}};
  for (const auto& row : rows)
    for (int c = 0; c < 9; ++c)
      EXPECT_EQ(FecRateTable(row.rate_index, kLossColumns[c]), row.values[c]) << row.rate_index << "/" << kLossColumns[c];
  // Without loss no rate row may ask for protection. The inner loop covers every loss from 0 to
  // 128, including those between the sampled columns.
  for (int r = 0; r < 50; ++r) {
    EXPECT_EQ(FecRateTable(r, 0), 0) << r;
    for (int loss = 0; loss <= 128; ++loss) EXPECT_LE(FecRateTable(r, loss), 128);
  }
  // Between sample rows the value lies between its neighbours.
  EXPECT_GE(FecRateTable(3, 26), 8);
  // Row 3 lies between sample rows 1 and 5, which hold 8 and 69 at loss 26.
  EXPECT_LE(FecRateTable(3, 26), 69);
}

TEST(FecTables, SampleRowsOfTheRecoveryTable) {
  struct Row {
    int fec, source, code;
    uint8_t values[9];
  };
  // Codes are numbered by source count, then by FEC count: source x (source - 1) / 2 + fec - 1.
  // For 24 and 24 this gives 276 + 23 = 299, the highest code within the 24 packet limit.
  const Row rows[] = {{1, 1, 0, {0, 0, 4, 12, 23, 40, 53, 61, 63}},
                      {1, 2, 1, {0, 0, 4, 11, 20, 32, 37, 36, 31}},
                      {24, 24, 299, {0, 0, 4, 7, 4, 20, 46, 39, 16}}};
  for (const auto& row : rows) {
    EXPECT_EQ(FecCodeIndex(row.fec, row.source), row.code);
    for (int c = 0; c < 9; ++c)
      EXPECT_EQ(FecRecoveryTable(row.fec, row.source, kLossColumns[c]), row.values[c]) << row.code << "/" << kLossColumns[c];
  }
  EXPECT_EQ(FecCodeIndex(2, 2), 2);
  EXPECT_EQ(FecCodeIndex(1, 3), 3);
  // Codes with more FEC than source packets, or beyond 24 packets, recover nothing.
  EXPECT_EQ(FecRecoveryTable(3, 2, 51), 0);
  EXPECT_EQ(FecRecoveryTable(1, 25, 51), 0);
  EXPECT_EQ(FecRecoveryTable(0, 4, 51), 0);
}

TEST(FecTables, RateRelativeToSourcePackets) {
  struct Case {
    uint8_t in, out;
  };
  // The input is a share of all packets and the output is relative to source packets only: 255 x
  // in / (255 - in), rounded. 51 gives 255 x 51 / 204 = 63.75, so 64; 128 would give about 257 and
  // is held at 255.
  const Case cases[] = {{0, 0}, {51, 64}, {85, 128}, {127, 253}, {128, 255}, {255, 255}};
  for (const auto& c : cases) EXPECT_EQ(ConvertFecRate(c.in), c.out) << int(c.in);
}

// Stands in for the module that applies protection. It answers each request with the rates a test
// has set, which lets the test choose the share of overhead, and counts the calls. Both parameter
// pointers are dereferenced, so neither may be null.
class RecordingProtection : public ProtectionCallback {
 public:
  int32_t ProtectionRequest(const FecProtectionParams* delta, const FecProtectionParams* key, uint32_t* video,
                            uint32_t* nack, uint32_t* fec) override {
    last_delta = *delta;
    last_key = *key;
    *video = video_bps;
    *nack = nack_bps;
    *fec = fec_bps;
    ++calls;
    return 0;
  }
  uint32_t video_bps = 0, nack_bps = 0, fec_bps = 0;
  FecProtectionParams last_delta, last_key;
  int calls = 0;
};

TEST(MediaOptimization, ProtectionOverheadComesOffTheTargetUpToHalf) {
  struct Case {
    uint32_t rate, video, nack, fec, target;
  };
  // The overhead is the NACK and FEC share of all three reported rates, applied to the target and
  // cut to whole kbit/s. For 501 the half is 250.5, cut to 250, which leaves 251. In the last row
  // all rates are zero, and the target must come through whole.
  const Case cases[] = {
      {500, 400000, 300000, 0, 286},  // 500 x 300 / 700 = 214
      {501, 400000, 600000, 0, 251},  // 60 % capped at half
      {500, 400000, 0, 100000, 400},
      {500, 0, 0, 0, 500},
  };
  for (const auto& c : cases) {
    ManualRtpClock clock;
    MediaOptimization opt(0, &clock);
    RecordingProtection cb;
    cb.video_bps = c.video;
    cb.nack_bps = c.nack;
    cb.fec_bps = c.fec;
    opt.RegisterProtectionCallback(&cb);
    opt.SetEncodingData(kVideoCodecVP8, 1000, 30, 300, 352, 288, 1);
    // The callback is consulted only while a method is selected; the second part of this test
    // leaves this call out.
    opt.EnableProtectionMethod(true, kNackProtection);
    uint8_t loss = 0;
    EXPECT_EQ(opt.SetTargetRates(c.rate, loss, 50), c.target) << c.rate << " " << c.nack;
    EXPECT_EQ(cb.calls, 1);
  }
  // Without a method the whole rate goes to the encoder and nobody is asked.
  ManualRtpClock clock;
  MediaOptimization opt(0, &clock);
  RecordingProtection cb;
  // If this rate were taken into account, all reported traffic would be overhead and the target
  // would fall to the cap of one half, 250.
  cb.nack_bps = 100000;
  opt.RegisterProtectionCallback(&cb);
  uint8_t loss = 20;
  EXPECT_EQ(opt.SetTargetRates(500, loss, 50), 500u);
  EXPECT_EQ(cb.calls, 0);
}

// UpdateMethod computes the factors from the values stored before it, so it has to come last. On a
// second call with the same type SetMethod returns false; that is ignored here, and the new inputs
// still take effect.
ProtectionMethod* Configure(LossProtectionLogic& logic, ProtectionMethodType type, float kbps, int rtt,
                            uint16_t width, uint16_t height, uint8_t loss) {
  logic.SetMethod(type);
  logic.UpdateBitRate(kbps);
  logic.UpdateFrameRate(30);
  logic.UpdateRtt(rtt);
  logic.UpdateFrameSize(width, height);
  logic.UpdateFilteredLossPr(loss);
  logic.UpdateMethod();
  return logic.SelectedMethod();
}

TEST(LossProtection, NackFecUsesNoDeltaFecBelowTheLowRttButKeepsKeyProtection) {
  LossProtectionLogic logic(0);
  // An RTT of 10 ms leaves time to resend a lost packet, so delta frames rely on NACK while key
  // frames keep their FEC.
  ProtectionMethod* m = Configure(logic, kNackFecProtection, 2000, 10, 1280, 720, 26);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->RequiredProtectionFactorD(), 0);
  EXPECT_GT(m->RequiredProtectionFactorK(), 0);
  EXPECT_EQ(m->MaxFramesFec(), 1);
  m = Configure(logic, kNackFecProtection, 2000, 100, 1280, 720, 26);
  EXPECT_GT(m->RequiredProtectionFactorD(), 0);
  EXPECT_EQ(m->MaxFramesFec(), 6);  // 2 x 30 fps x 0.1 s
}

TEST(LossProtection, SmallCifFramesTurnFecOffWhileTheRttIsLow) {
  struct Case {
    float kbps;
    int rtt;
    bool fec_on;
  };
  // At 30 fps, 100 kbit/s is about 417 bytes per frame and 120 kbit/s is 500, and the switch-off
  // lies between them. The third row keeps the small frames but raises the RTT, which brings FEC
  // back.
  const Case cases[] = {{100, 100, false}, {120, 100, true}, {100, 250, true}};
  for (const auto& c : cases) {
    LossProtectionLogic logic(0);
    ProtectionMethod* m = Configure(logic, kNackFecProtection, c.kbps, c.rtt, 352, 288, 26);
    EXPECT_EQ(m->RequiredProtectionFactorK() > 0, c.fec_on) << c.kbps << " kbit/s, rtt " << c.rtt;
  }
}

TEST(LossProtection, FecMethodFactorsByLoss) {
  LossProtectionLogic logic(0);
  // Zero loss must give zero for both factors and for the bit rate, even with the FEC method
  // selected.
  ProtectionMethod* m = Configure(logic, kFecProtection, 500, 50, 640, 480, 0);
  EXPECT_EQ(m->RequiredProtectionFactorD(), 0);
  EXPECT_EQ(m->RequiredProtectionFactorK(), 0);
  EXPECT_EQ(m->RequiredBitRate(), 0.0f);
  m = Configure(logic, kFecProtection, 500, 50, 640, 480, 51);
  // Several packets per frame: at least 20 % before the conversion to source packets.
  EXPECT_GE(m->RequiredProtectionFactorD(), ConvertFecRate(51));
  EXPECT_GE(m->RequiredProtectionFactorK(), m->RequiredProtectionFactorD());
  EXPECT_GT(m->RequiredBitRate(), 0.0f);
  EXPECT_FALSE(logic.SetMethod(kFecProtection));  // already selected
  // Selecting no protection through SetMethod is refused and leaves the current method in place;
  // RemoveMethod is the way to clear it.
  EXPECT_FALSE(logic.SetMethod(kNoProtection));
  EXPECT_EQ(logic.SelectedMethod()->Type(), kFecProtection);
  // Removing a type other than the selected one still returns true but changes nothing. False
  // comes back only once no method is selected, as the last check shows.
  EXPECT_TRUE(logic.RemoveMethod(kNackProtection));
  EXPECT_NE(logic.SelectedMethod(), nullptr);
  EXPECT_TRUE(logic.RemoveMethod(kFecProtection));
  EXPECT_EQ(logic.SelectedMethod(), nullptr);
  EXPECT_FALSE(logic.RemoveMethod(kFecProtection));
}

TEST(LossProtection, NackOverheadFollowsTheLoss) {
  LossProtectionLogic logic(0);
  ProtectionMethod* m = Configure(logic, kNackProtection, 510, 50, 352, 288, 51);
  const float p = 51.0f / 255.0f;
  // With p = 0.2 the overhead is 510 x 0.2 / 1.2 = 85 kbit/s, resent packets being subject to the
  // same loss.
  EXPECT_FLOAT_EQ(m->RequiredBitRate(), 510 * p / (p + 1));
  EXPECT_EQ(m->RequiredPacketLossER(), 0);
}

TEST(LossProtection, MaximumLossPerSecondHeldForTenSeconds) {
  LossProtectionLogic logic(0);
  EXPECT_EQ(logic.FilteredLoss(0, kMaxFilter, 10), 10);
  EXPECT_EQ(logic.FilteredLoss(1000, kMaxFilter, 50), 50);
  EXPECT_EQ(logic.FilteredLoss(2000, kMaxFilter, 20), 50);
  EXPECT_EQ(logic.FilteredLoss(2500, kMaxFilter, 5), 50);
  // The 50 was recorded at 1000 ms. At an age of exactly 10000 ms it still counts; one millisecond
  // later the maximum falls to the 20 from 2000 ms.
  EXPECT_EQ(logic.FilteredLoss(11000, kMaxFilter, 5), 50);
  EXPECT_EQ(logic.FilteredLoss(11001, kMaxFilter, 5), 20);
  EXPECT_EQ(logic.FilteredLoss(12001, kMaxFilter, 0), 5);  // the 20 of second 2 has left the window
  // Without a filter the newest value is returned as it is, whatever the history holds.
  EXPECT_EQ(logic.FilteredLoss(12002, kNoFilter, 7), 7);
}

TEST(MediaOptimization, SentBitRateOverTheLastSecond) {
  ManualRtpClock clock;
  MediaOptimization opt(0, &clock);
  opt.SetEncodingData(kVideoCodecVP8, 1000, 10, 100, 176, 144, 1);
  for (int i = 0; i < 10; ++i) {
    opt.UpdateWithEncodedData(1000, i == 0 ? kVideoFrameKey : kVideoFrameDelta);
    clock.now_ms += 100;
  }
  // The loop leaves the clock 100 ms past the last frame. Stepping back puts the present at that
  // frame, so the ten frames span 900 ms.
  clock.now_ms -= 100;
  // Bits divided by milliseconds give kbit/s: 80000 / 900 is about 88.9.
  EXPECT_NEAR(opt.SentBitRate(), 10000 * 8.0 / 900.0, 0.01);
  uint32_t key = 0, delta = 0;
  opt.SentFrameCount(&key, &delta);
  EXPECT_EQ(key, 1u);
  EXPECT_EQ(delta, 9u);
  // Once the frames are more than a second old nothing is counted.
  clock.now_ms += 2000;
  EXPECT_EQ(opt.SentBitRate(), 0.0f);
  // Non-positive sizes are not frames.
  EXPECT_EQ(opt.UpdateWithEncodedData(0, kVideoFrameDelta), 0);
  // The frame counts are running totals: they outlast the one-second window that emptied the rate
  // above, and the zero-sized update does not raise them.
  opt.SentFrameCount(&key, &delta);
  EXPECT_EQ(delta, 9u);
}

TEST(MediaOptimization, IncomingFrameRateOverTheLastTwoSeconds) {
  ManualRtpClock clock;
  MediaOptimization opt(0, &clock);
  EXPECT_EQ(opt.InputFrameRate(), 0u);
  for (int i = 0; i < 30; ++i) {
    opt.UpdateIncomingFrameRate();
    clock.now_ms += 33;
  }
  clock.now_ms -= 33;
  // Thirty arrivals have 29 gaps of 33 ms, 957 ms in all, which is 30.3 fps and is reported as 30.
  EXPECT_EQ(opt.InputFrameRate(), 30u);
  // A hundred frames at 100 ms take ten seconds, which pushes every 33 ms arrival out of the
  // two-second window.
  for (int i = 0; i < 100; ++i) {
    opt.UpdateIncomingFrameRate();
    clock.now_ms += 100;
  }
  EXPECT_EQ(opt.InputFrameRate(), 10u);
}

}  // namespace
}  // namespace engine

namespace engine {
namespace {

// Keeps every requested setting in call order, so a test can check how often a change was asked
// for as well as its values.
class RecordingQm : public QMSettingsCallback {
 public:
  int32_t SetVideoQMSettings(uint32_t frame_rate, uint32_t width, uint32_t height) override {
    settings.push_back({frame_rate, width, height});
    return 0;
  }
  struct Settings {
    uint32_t frame_rate, width, height;
  };
  std::vector<Settings> settings;
};

// 30 frames/s of 640 x 480 with high motion and little texture at 150 kbit/s for the given
// time; the channel reports its rates every second.
void RunQualityModes(MediaOptimization& media_opt, ManualRtpClock& clock, int seconds, bool with_metrics) {
  VideoContentMetrics metrics;
  metrics.motion_magnitude = 0.2f;
  metrics.spatial_pred_err = metrics.spatial_pred_err_h = metrics.spatial_pred_err_v = 0.01f;
  for (int frame = 0; frame < 30 * seconds; ++frame) {
    // Thirty steps of 33 ms make 990 ms, so each nominal second is slightly short: 9 of them last
    // 8910 ms and 12 last 11880 ms.
    clock.now_ms += 33;
    media_opt.UpdateIncomingFrameRate();
    media_opt.UpdateContentData(with_metrics ? &metrics : nullptr);
    // 600 bytes at about 30 fps is close to 145 kbit/s, just under the 150 kbit/s target.
    media_opt.UpdateWithEncodedData(600, frame == 0 ? kVideoFrameKey : kVideoFrameDelta);
    // Frames 29, 59 and so on end a nominal second. The rates are set after that frame's content
    // and size updates, so they work on current data.
    if (frame % 30 == 29) {
      uint8_t loss = 0;
      media_opt.SetTargetRates(150, loss, 50);
    }
  }
}

TEST(MediaOptimization, QualityModesScaleThePictureDownAfterTenSecondsAtALowRate) {
  ManualRtpClock clock;
  MediaOptimization media_opt(1, &clock);
  RecordingQm qm;
  ASSERT_EQ(media_opt.RegisterVideoQMCallback(&qm), 0);
  ASSERT_EQ(media_opt.SetEncodingData(kVideoCodecVP8, 2000, 30, 150, 640, 480, 1), 0);
  RunQualityModes(media_opt, clock, 9, true);
  EXPECT_TRUE(qm.settings.empty());  // not within 10 s of the codec change
  // The rate reports of this run fall at 9900, 10890 and 11880 ms. Two come after the ten seconds,
  // yet just one change is expected.
  RunQualityModes(media_opt, clock, 3, true);
  ASSERT_EQ(qm.settings.size(), 1u);
  // Three quarters of 640 x 480 in each direction is 480 x 360, while the frame rate stays at 30.
  EXPECT_EQ(qm.settings[0].width, 480u);
  EXPECT_EQ(qm.settings[0].height, 360u);
  EXPECT_EQ(qm.settings[0].frame_rate, 30u);
}

TEST(MediaOptimization, FramesWithoutContentMetricsSwitchQualityModesOff) {
  ManualRtpClock clock;
  MediaOptimization media_opt(1, &clock);
  RecordingQm qm;
  ASSERT_EQ(media_opt.RegisterVideoQMCallback(&qm), 0);
  // Quality modes are on before the first frame, so the check after the run shows that the null
  // metrics turned them off.
  EXPECT_TRUE(media_opt.QualityModesEnabled());
  ASSERT_EQ(media_opt.SetEncodingData(kVideoCodecVP8, 2000, 30, 150, 640, 480, 1), 0);
  RunQualityModes(media_opt, clock, 12, false);
  EXPECT_FALSE(media_opt.QualityModesEnabled());
  EXPECT_TRUE(qm.settings.empty());
  // A width of zero is refused with -4.
  EXPECT_EQ(media_opt.SetEncodingData(kVideoCodecVP8, 2000, 30, 150, 0, 480, 1), -4);
}

}  // namespace
}  // namespace engine
