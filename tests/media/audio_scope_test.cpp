// The audio scope and the level meter values: property defaults from the element's size, the
// running count of VYRPlay and VYRStop, refreshes from a sound object's ring and from both
// directions of a call, the spectrum's bars and peak marks from a sine, their fall between
// paints, flips, staleness, the oscilloscope's points, and a recording feeding its meter and a
// scope.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "media/audio_scope.h"
#include "media/call_media.h"
#include "media/media_container.h"
#include "media/sip_ve_channel.h"
#include "media/sound_buffer.h"
#include "media/sound_playback.h"
#include "platform/audio/file_backend.h"
#include "tests/media/media_test_support.h"

namespace media {
namespace {

// Checks the scope and meter values without a page or a window: properties are read from a lookup,
// samples go into rings, and Paint returns a list of draw steps that can be counted and measured.
// Most tests follow one path: read properties, Allocate, BindSource, Play, write a tone, Refresh,
// Paint. Refresh consumes one sample width from the bound rings, and Paint turns it into bars,
// marks or points for the time it is given. The last tests take samples from real recording,
// playback and voice-engine objects instead. Props stands in for the element's attributes; its
// lookup keeps its own copy of the map, so temporaries may be passed.
ScopePropertyLookup Props(std::map<std::string, std::string> values) {
  return [values](std::string_view name) -> std::optional<std::string> {
    auto it = values.find(std::string(name));
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

// Sample i is amplitude x sin(2 pi x hz x i / rate), cut to 16 bits, so the amplitude must stay
// within 32767. 1000 Hz at 8000 Hz repeats every 8 samples: 0, 14142, 20000 and so on at the
// default amplitude.
std::vector<int16_t> Sine(double hz, int rate, size_t n, double amplitude = 20000) {
  std::vector<int16_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<int16_t>(amplitude * std::sin(2 * 3.14159265358979 * hz * i / rate));
  return v;
}

TEST(AudioScopeProperties, DefaultsFollowTheElementAndPowersOfTwo) {
  const AudioScopeProperties p = ReadAudioScopeProperties(200, 100, Props({}));
  EXPECT_EQ(128, p.sampleWidth);  // 8000 / 100 = 80, rounded up
  EXPECT_EQ(128, p.sampleWidthToProcess);
  // Without ASWidth the number of bars is the element's width.
  EXPECT_EQ(200, p.bars);
  // Half the number of bars; an element 20 pixels wide gets 10. This is the number of bar
  // positions the frequency axis spans.
  EXPECT_EQ(100, p.sensibility);
  EXPECT_EQ(10, p.powerDecay);
  EXPECT_EQ(2, p.peakHeight);
  EXPECT_EQ(10, p.peakSeparation);
  EXPECT_EQ(20, p.peakSensibility);
  EXPECT_EQ(10, p.barWidth);
  EXPECT_EQ(100, p.barHeight);
  EXPECT_EQ(2, p.barSeparation);
  EXPECT_TRUE(p.paintPeaks);
  EXPECT_FALSE(p.onlyPaintPeaks);
  EXPECT_EQ("BOTH", p.sourceType);
  EXPECT_EQ(0xFFFFFFFFu, p.peakColor);
  AudioScope scope;
  EXPECT_TRUE(scope.Allocate(p));
  EXPECT_EQ(64, scope.fftSize());  // 64 sixteen-bit samples per refresh

  // A power of two stays as it is, 129 goes up to the next one, and 0 remains 0 and does not
  // become 1.
  const struct { uint32_t in, out; } rounding[] = {{100, 128}, {0, 0}, {1, 1}, {128, 128}, {129, 256}};
  for (const auto& r : rounding) EXPECT_EQ(r.out, RoundUpPowerOfTwo(r.in)) << r.in;
  // Colours are accepted with and without a leading "#", and yes and no count as booleans whatever
  // the case of their first letter. The given width of 100 is rounded up just as the default is.
  const AudioScopeProperties q = ReadAudioScopeProperties(
      10, 10, Props({{"ASSampleWidth", "100"}, {"ASColor", "FF112233"}, {"ASBarColor", "#FF00FF00"},
                     {"ASPaintPeaks", "no"}, {"ASOnlyPaintPeaks", "Yes"}, {"ASSourceType", "INPUT"}}));
  EXPECT_EQ(128, q.sampleWidth);
  EXPECT_EQ(128, q.sampleWidthToProcess);
  EXPECT_EQ(0xFF112233u, q.lineColor);
  EXPECT_EQ(0xFF00FF00u, q.barColor);
  // No peak colour is given, so the marks take the ASColor value and not the white default seen
  // above.
  EXPECT_EQ(0xFF112233u, q.peakColor);
  EXPECT_FALSE(q.paintPeaks);
  EXPECT_TRUE(q.onlyPaintPeaks);
  EXPECT_EQ(1, q.peakHeight);  // never below one pixel
  // An explicit 0 is kept; only a missing attribute gets the default of 128.
  EXPECT_EQ(0, ReadAudioScopeProperties(10, 10, Props({{"ASSampleWidth", "0"}})).sampleWidth);
  // A page cannot make the buffers huge.
  EXPECT_EQ(1 << 20, ReadAudioScopeProperties(10, 10, Props({{"ASSampleWidth", "2000000000"}})).sampleWidth);
}

TEST(AudioScopeRunning, PlayAndStopCountAndNeverGoBelowZero) {
  AudioScope scope;
  scope.Allocate(ReadAudioScopeProperties(40, 40, Props({})));
  // The second Stop of the surplus pair leaves 0, so the Play after it gives 1. With a count that
  // had gone to -1 that Play would give 0 and the scope would stay dark.
  const struct { bool play; int32_t running; } steps[] = {
      {true, 1}, {true, 2}, {false, 1}, {false, 0}, {false, 0}, {true, 1}};
  for (const auto& s : steps) {
    if (s.play) scope.Play();
    else scope.Stop();
    EXPECT_EQ(s.running, scope.running());
  }
  // Stopped, a paint shows only the background.
  scope.Stop();
  // The fifth argument asks for the background tile; the oscilloscope test leaves it out and gets
  // nothing but its polylines.
  auto draws = scope.Paint(40, 40, 40, 1000, true);
  ASSERT_EQ(1u, draws.size());
  EXPECT_EQ(ScopeDraw::kTileBackground, draws[0].kind);
}

// Covers both kinds of source. Refresh returns the bytes taken per ring, so summing two rings
// still gives 128 and not 256.
TEST(AudioScopeRefresh, ReadsTheSoundObjectsRingAndSumsACallsBothDirections) {
  AudioScope scope;
  scope.Allocate(ReadAudioScopeProperties(40, 40, Props({})));
  // A sound object's ring takes the sample width; a short ring gives silence and 0.
  auto audio = VYRAUDIO::Init(1, 8000, 16, -1, 1.0);
  ASSERT_TRUE(audio);
  scope.BindSource(ScopeRingsOf(audio));
  // The ring's size follows the scope's sample width, 8000 / 100 = 80 rounded up to 128 bytes.
  EXPECT_EQ(128u, audio->levelRing.Capacity());
  EXPECT_EQ(0, scope.Refresh());
  const auto tone = Sine(1000, 8000, 64);
  audio->levelRing.Write(tone.data(), 128);
  EXPECT_EQ(128, scope.Refresh());
  EXPECT_EQ(0, scope.Refresh());  // consumed

  // A call: what it sends plus what it receives, clamped at full scale.
  auto call = std::make_shared<CallMedia>();
  // 30000 is what the call sends and 20000 what it receives. Both together would be 50000, which
  // is clamped to 32767 where a 16-bit sum would wrap to a negative value. The lower-case "both"
  // shows that case does not matter, and an unknown type binds no ring.
  const struct { const char* type; size_t rings; int16_t expected; } cases[] = {
      {"INPUT", 1, 30000}, {"OUTPUT", 1, 20000}, {"both", 2, 32767}, {"SIDE", 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    auto rings = ScopeRingsOf(call, c.type);
    ASSERT_EQ(c.rings, rings.size());
    scope.BindSource(rings);
    std::vector<int16_t> sent(64, 30000), received(64, 20000);
    call->capturedLevel.Write(sent.data(), 128);
    call->receivedLevel.Write(received.data(), 128);
    EXPECT_EQ(c.rings ? 128 : 0, scope.Refresh());
    // Without a ring there is no buffer at all, which differs from a bound but empty ring, whose
    // refresh gives silence.
    const std::vector<uint8_t> got = scope.sampleBuffer();
    if (c.rings == 0) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    ASSERT_EQ(128u, got.size());
    int16_t first, last;
    // Bytes 0 to 1 and 126 to 127, the first and last of the 64 samples, so the sum has to cover
    // the whole block.
    std::memcpy(&first, got.data(), 2);
    std::memcpy(&last, got.data() + 126, 2);
    EXPECT_EQ(c.expected, first);
    EXPECT_EQ(c.expected, last);
    // INPUT and OUTPUT each leave the other direction's ring unread; without clearing, those
    // samples would still be there in the next case. The SIDE case leaves the loop before this
    // point, so it stands last.
    call->capturedLevel.Clear();
    call->receivedLevel.Clear();
  }
  EXPECT_EQ(128u, call->capturedLevel.Capacity());
}

// Each row sets one attribute and names the property it should limit through a member pointer, so
// a new limit needs only a new row.
TEST(AudioScopeProperties, PagesAskingTooMuchOrTooLittleGetTheNearestLimits) {
  struct Case {
    std::map<std::string, std::string> page;
    int32_t AudioScopeProperties::*field;
    int32_t expected;
  };
  // The limits vary in kind: a range for the bars (1 to 4096), a fallback for formats that are not
  // supported (7 channels become 1, 24 bits become 16), and a limit set by another property:
  // sampleWidthToProcess cannot pass sampleWidth, so 4096 becomes 128.
  const Case ints[] = {
      {{{"ASWidth", "0"}}, &AudioScopeProperties::bars, 1},
      {{{"ASWidth", "100000"}}, &AudioScopeProperties::bars, 4096},
      {{{"ASChannels", "7"}}, &AudioScopeProperties::channels, 1},
      {{{"ASBitsPerSample", "24"}}, &AudioScopeProperties::bitsPerSample, 16},
      {{{"ASSampleRate", "0"}}, &AudioScopeProperties::sampleRate, 8000},
      {{{"ASSampleWidth", "100000000"}}, &AudioScopeProperties::sampleWidth, 1 << 20},
      {{{"ASSampleWidthToProcess", "4096"}}, &AudioScopeProperties::sampleWidthToProcess, 128},
      {{{"ASBarWidth", "-5"}}, &AudioScopeProperties::barWidth, 0},
      {{{"ASBarWidth", "99999999"}}, &AudioScopeProperties::barWidth, 16384},
      {{{"ASPeakSensibility", "2000000000"}}, &AudioScopeProperties::peakSensibility, 16384},
      {{{"ASPowerDecay", "2000000000"}}, &AudioScopeProperties::powerDecay, 1 << 16},
      {{{"ASLineSize", "0"}}, &AudioScopeProperties::lineSize, 1},
  };
  for (const Case& c : ints) {
    const AudioScopeProperties p = ClampAudioScopeProperties(ReadAudioScopeProperties(20, 100, Props(c.page)));
    EXPECT_EQ(p.*c.field, c.expected) << c.page.begin()->first << "=" << c.page.begin()->second;
  }
  struct Divisor { const char* text; float expected; };
  // Zero and NaN cannot serve as divisors and become 1, while a number that is merely too large is
  // cut to 65536. Comparisons with NaN are false, so a plain minimum and maximum check could let
  // it through.
  for (const Divisor& d : {Divisor{"0", 1.0f}, Divisor{"nan", 1.0f}, Divisor{"1e30", 65536.0f}, Divisor{"2", 2.0f}}) {
    const AudioScopeProperties p =
        ClampAudioScopeProperties(ReadAudioScopeProperties(20, 100, Props({{"ASFreqDivisor", d.text}})));
    EXPECT_EQ(p.frequencyDivisor, d.expected) << d.text;
  }
  EXPECT_EQ(ClampAudioScopeProperties(ReadAudioScopeProperties(20, 100, Props({{"ASSignalDivisor", "inf"}})))
                .signalDivisor,
            1.0f);
}

TEST(AudioScopeSpectrum, AGainOfAHundredPercentShowsFullBarsInsteadOfOverflowing) {
  // The signal divisor times (1 - 100 / 100) is 0: every bin that holds sound is infinite.
  AudioScope scope;
  // 512 bytes are 256 sixteen-bit samples, and the element's width of 20 gives 20 bars.
  const AudioScopeProperties p = ClampAudioScopeProperties(
      ReadAudioScopeProperties(20, 100, Props({{"ASSampleWidth", "512"}, {"ASGain", "100"}})));
  ASSERT_TRUE(scope.Allocate(p));
  auto audio = VYRAUDIO::Init(1, 8000, 16, -1, 1.0);
  scope.BindSource(ScopeRingsOf(audio));
  // Paint draws and computes bars only while the scope is running, so Play has to come first.
  scope.Play();
  const auto tone = Sine(1000, 8000, 256);
  audio->levelRing.Write(tone.data(), 512);
  ASSERT_EQ(512, scope.Refresh());
  scope.Paint(200, 100, 100, 1000);
  const std::vector<int32_t> shown = scope.displayed();
  ASSERT_EQ(20u, shown.size());
  // Bar 6 is where a 1 kHz tone lands, as the next test works out. Converting an infinite value to
  // an integer has no defined result, so the cap must be applied before the conversion.
  EXPECT_EQ(12287, shown[6]) << "capped at a full bar";
}

// Paints three times at chosen times: with a tone, 40 ms later with silence, and after a long
// pause. Expected values are worked out from the bar and mark of the paint before, so the exact
// height of the first bar does not matter.
TEST(AudioScopeSpectrum, ASineRaisesItsBarAndBarsFallByTheDecayBetweenPaints) {
  AudioScope scope;
  const AudioScopeProperties p =
      ReadAudioScopeProperties(20, 100, Props({{"ASSampleWidth", "512"}, {"ASPaintPeaks", "true"}}));
  ASSERT_TRUE(scope.Allocate(p));
  ASSERT_EQ(256, scope.fftSize());
  auto audio = VYRAUDIO::Init(1, 8000, 16, -1, 1.0);
  scope.BindSource(ScopeRingsOf(audio));
  scope.Play();
  const auto tone = Sine(1000, 8000, 256);
  audio->levelRing.Write(tone.data(), 512);
  ASSERT_EQ(512, scope.Refresh());
  auto draws = scope.Paint(200, 100, 100, 1000);
  std::vector<int32_t> shown = scope.displayed();
  ASSERT_EQ(20u, shown.size());
  // max_element gives the first of equal bars, so a tie would show the lower frequency.
  const size_t loudest = static_cast<size_t>(std::max_element(shown.begin(), shown.end()) - shown.begin());
  EXPECT_GT(shown[loudest], 0);
  // 1 kHz is bin 32 of the 256-point transform, which the axis (15.6 Hz a bin) places at
  // log10(500/20) / log10(4000/20) of its 10 bar positions: bar 6.
  EXPECT_EQ(6u, loudest);
  // One fill and one peak mark per bar, bars rising from the bottom.
  size_t fills = 0, marks = 0;
  // Each bar has a 10-pixel slot of which the 2-pixel separation stays empty, so it is 8 pixels
  // wide. Its bottom is the paint height of 100.
  for (const ScopeDraw& d : draws) {
    if (d.kind == ScopeDraw::kFillBar) {
      ++fills;
      EXPECT_EQ(100, d.bottom);
      EXPECT_EQ(d.left + 10 - 2, d.right);
    }
    if (d.kind == ScopeDraw::kFillPeak) ++marks;
  }
  EXPECT_EQ(20u, fills);
  EXPECT_EQ(20u, marks);
  // Silence next: the bar falls by 110 x the power decay (10) per paint, never below 0.
  const int32_t before = shown[loudest];
  // Marks are kept as distances from the top, so a falling mark grows: 30 would become 50, and 95
  // would stop at 100. Bars are heights and shrink instead.
  const std::vector<int32_t> peaksBefore = scope.peaks();
  scope.Refresh();  // the ring is empty: silence
  // 40 ms after the first paint, well within the 400 ms limit, so the old bar decays and is not
  // dropped.
  scope.Paint(200, 100, 100, 1040);
  EXPECT_EQ(std::max(0, before - 1100), scope.displayed()[loudest]);
  // Its peak mark falls by the peak sensibility (20 pixels).
  EXPECT_EQ(std::min(peaksBefore[loudest] + 20, 100), scope.peaks()[loudest]);
  // Not painted for more than ten refresh intervals (400 ms): everything starts from empty.
  scope.Paint(200, 100, 100, 1040 + 401);
  for (int32_t v : scope.displayed()) EXPECT_EQ(0, v);
}

// No source is bound, so the bars have no height; the test looks only at which kinds of draw step
// come out and where they start.
TEST(AudioScopeSpectrum, FlipsAndBitmapsChooseWhatIsDrawn) {
  struct Case {
    const char* flip;
    bool power, peak;
    // A kind that the spectrum does not draw serves as the sign for "no bar", so its expected
    // count is 0 further down.
    ScopeDraw::Kind bar;  // kPolyline: no bar at all
    ScopeDraw::Kind mark;
  };
  const Case cases[] = {
      {"0", false, false, ScopeDraw::kFillBar, ScopeDraw::kFillPeak},
      {"1", false, false, ScopeDraw::kFillBar, ScopeDraw::kFillPeak},
      {"2", false, false, ScopeDraw::kPolyline, ScopeDraw::kFillPeak},
      {"2", true, true, ScopeDraw::kCopyPower, ScopeDraw::kCopyPeak},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.flip) + (c.power ? " with bitmaps" : ""));
    AudioScope scope;
    scope.Allocate(ReadAudioScopeProperties(4, 100, Props({{"ASFlip", c.flip}})));
    scope.Play();
    scope.Refresh();
    // The last three arguments say whether a power bitmap and a peak bitmap exist and how wide the
    // peak bitmap is. A copied mark is as wide as its bitmap, 7 pixels, and not as wide as its
    // bar.
    auto draws = scope.Paint(40, 100, 100, 5, false, c.power, c.peak, 7);
    size_t bars = 0, marks = 0;
    for (const ScopeDraw& d : draws) {
      if (d.kind == c.bar) ++bars;
      if (d.kind == c.mark) ++marks;
      if (d.kind == ScopeDraw::kFillBar && std::string(c.flip) == "1") EXPECT_EQ(0, d.top);  // hanging bars
      if (d.kind == ScopeDraw::kCopyPeak) EXPECT_EQ(d.left + 7, d.right);
    }
    // Four bars, one for each pixel of the element's width of 4, and one mark per bar even when
    // flip 2 leaves the bars out.
    EXPECT_EQ(c.bar == ScopeDraw::kPolyline ? 0u : 4u, bars);
    EXPECT_EQ(4u, marks);
  }
}

// Checks the number of points for each layout and the exact position of one sample in the simplest
// of them.
TEST(AudioScopeOscilloscope, PointsFollowTheSamplesAcrossEachChannelsWidth) {
  struct Case {
    const char* channels;
    const char* subMode;
    size_t pointsPerChannel;
  };
  // The points begin at frame 1. 128 bytes are 64 mono frames, so 63 points, or 32 stereo frames,
  // so 31 for each channel. Sub-mode 1 gives three points per frame, 63 x 3 = 189.
  const Case cases[] = {{"1", "0", 63}, {"2", "0", 31}, {"1", "1", 63 * 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.channels) + "/" + c.subMode);
    AudioScope scope;
    scope.Allocate(ReadAudioScopeProperties(
        128, 100, Props({{"ASMode", "1"}, {"ASChannels", c.channels}, {"ASSubMode", c.subMode}})));
    auto audio = VYRAUDIO::Init(1, 8000, 16, -1, 1.0);
    scope.BindSource(ScopeRingsOf(audio));
    std::vector<int16_t> samples(64, 0);
    samples[1] = 32767;  // full scale: the right edge's worth above the centre
    audio->levelRing.Write(samples.data(), 128);
    scope.Play();
    ASSERT_EQ(128, scope.Refresh());
    auto draws = scope.Paint(128, 100, 100, 10);
    const int channels = std::atoi(c.channels);
    // One polyline per channel and no other draw step.
    ASSERT_EQ(static_cast<size_t>(channels), draws.size());
    for (const ScopeDraw& d : draws) {
      EXPECT_EQ(ScopeDraw::kPolyline, d.kind);
      EXPECT_EQ(c.pointsPerChannel, d.points.size());
    }
    // Only the mono case has samples[1] as frame 1. With two interleaved channels it is the second
    // channel's sample in frame 0, which gets no point.
    if (channels == 1 && std::string(c.subMode) == "0") {
      // Frame 1: x = 2 steps of 128/64, y = 32767 x (128 / 32767) + 50.
      EXPECT_EQ(4, draws[0].points[0].first);
      EXPECT_EQ(178, draws[0].points[0].second);
      // The next sample is 0 and so lies on the centre line, half of the 100-pixel height.
      EXPECT_EQ(50, draws[0].points[1].second);
    }
    if (channels == 2) EXPECT_GE(draws[1].points[0].first, 64);  // the second channel's half
  }
}

// Call levels run from 0 to 9 and are multiplied by 11 to give a percentage, so 9 becomes 99. BOTH
// takes the mean in whole numbers first: (9 + 0) / 2 = 4, which gives 44 and not 49. A level of
// -1, meaning none is available, and an unknown type both give 0.
TEST(AudioMeterLevels, CallAndSoundLevels) {
  const struct { const char* type; int32_t in, out, level; } cases[] = {
      {"INPUT", 9, 3, 99}, {"output", 9, 3, 33}, {"BOTH", 9, 3, 66}, {"BOTH", 9, 0, 44},
      {"BOTH", -1, -1, 0}, {"INPUT", -1, 5, 0}, {"SIDE", 9, 9, 0}};
  for (const auto& c : cases) EXPECT_EQ(c.level, AudioMeterCallLevel(c.type, c.in, c.out)) << c.type << c.in << c.out;
  auto audio = VYRAUDIO::Init(1, 8000, 16, -1, 1.0);
  audio->meter.scaledPercent = 42.9;
  EXPECT_EQ(42, AudioMeterLevelOf(audio.get()));
  // A meter without a sound may ask too and reads 0.
  EXPECT_EQ(0, AudioMeterLevelOf(nullptr));
}

}  // namespace
}  // namespace media

namespace media {
namespace {

// 3900 Hz falls near bin 125, since 8000 / 256 is 31.25 Hz. The axis counts 15.6 Hz a bin, which
// puts it at about 1950 Hz: log10(1950 / 20) / log10(4000 / 20) x 10 = 8.6, so bar 8 and a dark
// bar 9. With a divisor of 2 it stands at 3900 Hz, giving 9.95 and bar 9.
TEST(AudioScopeSpectrum, TheFrequencyDivisorSpreadsTheComputedBinsOverTheWholeAxis) {
  const struct { const char* divisor; bool topBarLit; } cases[] = {{"1", false}, {"2", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.divisor);
    AudioScope scope;
    ASSERT_TRUE(scope.Allocate(
        ReadAudioScopeProperties(20, 100, Props({{"ASSampleWidth", "512"}, {"ASFreqDivisor", c.divisor}}))));
    auto audio = VYRAUDIO::Init(1, 8000, 16, -1, 1.0);
    scope.BindSource(ScopeRingsOf(audio));
    scope.Play();
    const auto tone = Sine(3900, 8000, 256);  // the highest computed bin but a few
    audio->levelRing.Write(tone.data(), 512);
    ASSERT_EQ(512, scope.Refresh());
    scope.Paint(200, 100, 100, 1000);
    std::string all;
    for (int32_t v : scope.displayed()) all += std::to_string(v) + " ";
    // The axis spans "ASSensibility" bar positions (10 by default for 20 bars): bar 9 is its top.
    EXPECT_EQ(c.topBarLit, scope.displayed()[9] > 0) << all;
    // The axis positions are 0 to 9, so bar 10 lies past its end and stays empty with either
    // divisor.
    EXPECT_EQ(0, scope.displayed()[10]) << all;
  }
}

}  // namespace
}  // namespace media


namespace media {
namespace {

// The sound threads may still let their device go after a test ends, so the backend they play
// on is never destroyed.
platform::audio::FileBackend& SoundBackend() {
  static auto* backend = new platform::audio::FileBackend;
  return *backend;
}

// Waits (bounded) until the sound's thread has let the record go.
template <typename Record>
void WaitReleased(std::shared_ptr<Record>& record) {
  // The weak pointer sees when the last owner is gone without being one itself. The caller's
  // handle is taken by reference and emptied here; another copy kept in the test would hold the
  // record until the deadline and fail the check.
  std::weak_ptr<Record> watch = record;
  record.reset();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!watch.expired() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_TRUE(watch.expired());
}

// Runs a real capture thread against the file backend, so the test waits for data and cannot count
// on a fixed timing. The scope is bound to the recording's own audio object, the same one its
// meter reads.
TEST(AudioScopeSources, ARecordingFeedsItsMeterAndAScopeBoundToIt) {
  platform::audio::FileBackend& backend = SoundBackend();
  platform::audio::SetBackend(&backend);
  // 800 samples at 8000 Hz are 100 ms of sound with a peak of 16000.
  ASSERT_TRUE(backend.SetCaptureSamples("file:in", Sine(1000, 8000, 800, 16000)));
  SoundRecordingHandle r = StartSoundRecording(nullptr, -1, 1, 8000, 16, "", "", 1.0);
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->audio);
  EXPECT_EQ(1, r->audio->meter.captureActive);
  AudioScope scope;
  scope.Allocate(ReadAudioScopeProperties(20, 100, Props({})));
  scope.BindSource(ScopeRingsOf(r->audio));
  // The capture thread runs on the device's time; wait (bounded) for its first blocks.
  int32_t got = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Refresh gives 0 until the thread has written enough for a whole block. The deadline keeps a
  // stalled capture from hanging the test; got then stays 0 and the next check fails.
  while (got == 0 && std::chrono::steady_clock::now() < deadline) {
    got = scope.Refresh();
    if (got == 0) std::this_thread::yield();
  }
  EXPECT_EQ(128, got);
  EXPECT_GT(AudioMeterLevelOf(r->audio.get()), 0);
  const std::vector<uint8_t> block = scope.sampleBuffer();
  // The tone has 8 samples a period, so a block of 64 samples crosses its peak several times. The
  // threshold of 12000 leaves room below 16000 and is still far from silence.
  int peak = 0;
  for (size_t i = 0; i + 1 < block.size(); i += 2) {
    int16_t s;
    std::memcpy(&s, &block[i], 2);
    peak = std::max(peak, std::abs(static_cast<int>(s)));
  }
  EXPECT_GT(peak, 12000);  // the captured sine, not silence
  EXPECT_EQ(0, StopSoundRecording(r));
  // The recording's thread may use the device until it lets the record go, so the wait comes
  // before the backend is taken away.
  WaitReleased(r);
  platform::audio::SetBackend(nullptr);
}


// The counterpart for playback: the block taken from the ring must be a piece of the sound itself,
// which proves more than a level above zero.
TEST(AudioScopeSources, APlayingSoundFeedsItsMeterAndAScopeWithWhatWasHeard) {
  platform::audio::SetBackend(&SoundBackend());
  auto sound = std::make_shared<RawSound>();
  const auto tone = Sine(1000, 8000, 8000, 16000);  // one second
  sound->data.resize(tone.size() * 2);
  std::memcpy(sound->data.data(), tone.data(), sound->data.size());
  SoundRequest request;
  request.source = sound;
  // With this flag the start returns while the sound is still playing; the scope can then read it
  // from this thread.
  request.flags = kSoundAsync;
  SoundPlaybackHandle p = StartSoundPlayback(request);
  ASSERT_TRUE(p);
  ASSERT_EQ(0, p->status.load());
  std::shared_ptr<VYRAUDIO> audio;
  {
    // The audio pointer is shared with the sound's thread, so it is copied under the lock. The
    // copy keeps the object alive for the scope and the meter afterwards.
    std::lock_guard<std::mutex> guard(p->lock);
    audio = p->audio;
  }
  ASSERT_TRUE(audio);
  AudioScope scope;
  scope.Allocate(ReadAudioScopeProperties(20, 100, Props({})));
  scope.BindSource(ScopeRingsOf(audio));
  int32_t got = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (got == 0 && std::chrono::steady_clock::now() < deadline) {
    got = scope.Refresh();
    if (got == 0) std::this_thread::yield();
  }
  EXPECT_EQ(128, got);
  EXPECT_GT(AudioMeterLevelOf(audio.get()), 0);
  // The block is a run of the sound itself: it is found in the tone.
  const std::vector<uint8_t> block = scope.sampleBuffer();
  ASSERT_EQ(128u, block.size());
  bool found = false;
  // Steps of two bytes keep the comparison on sample boundaries. The tone repeats, so many offsets
  // would match, but a block with a gap or silence in it would match none.
  for (size_t at = 0; at + 128 <= sound->data.size() && !found; at += 2)
    found = std::memcmp(sound->data.data() + at, block.data(), 128) == 0;
  EXPECT_TRUE(found);
  StopSoundPlayback(p);
  audio.reset();
  WaitReleased(p);
  platform::audio::SetBackend(nullptr);
}


// Goes through the states of a channel in order: no engine gives -1, an engine without a channel
// gives 0, and after Initialize the levels are real. The mutes are then tried on a level that is
// already up.
TEST(AudioMeterLevels, ACallsSpeechLevelsFollowTheEngineAndTheContainersMutes) {
  MediaContainer container;
  SIPVEChannel channel;
  channel.holder = nullptr;
  EXPECT_EQ(-1, SIPGetSpeechOutputLevel(channel, container));  // no engine: no volume interface
  EXPECT_EQ(-1, SIPGetSpeechInputLevel(channel, container));
  test::DrivenHolder h;
  channel.holder = &h.holder;
  EXPECT_EQ(0, SIPGetSpeechOutputLevel(channel, container));  // no channel made yet
  ASSERT_EQ(1, channel.Initialize());
  // Loud speech into the engine's capture raises its sending level.
  const std::vector<int16_t> loud = Sine(440, 16000, 160, 30000);
  // Each block is 160 samples at 16000 Hz, or 10 ms, so the engine hears 300 ms of loud sound
  // before its level is read.
  for (int i = 0; i < 30; ++i) {
    h.device.Capture(loud.data(), 16000);
  }
  // Kept as the reference for the mute cases. No more sound is captured after this, so a
  // difference there can come only from the mutes.
  const int32_t input = SIPGetSpeechInputLevel(channel, container);
  EXPECT_GT(input, 0);
  EXPECT_LE(input, 9);
  EXPECT_GE(SIPGetSpeechOutputLevel(channel, container), 0);
  // The microphone mute zeroes only the input level and the speaker mute only the output level.
  // The second case expects the old input level back right after the first one muted it, so a mute
  // must hide the level and not reset it.
  const struct { int32_t muteMicrophone, muteSpeaker; bool inputZero; } cases[] = {
      {1, 0, true}, {0, 1, false}, {1, 1, true}};
  for (const auto& c : cases) {
    container.muteMicrophone = c.muteMicrophone;
    container.muteSpeaker = c.muteSpeaker;
    EXPECT_EQ(c.inputZero ? 0 : input, SIPGetSpeechInputLevel(channel, container));
    if (c.muteSpeaker) EXPECT_EQ(0, SIPGetSpeechOutputLevel(channel, container));
  }
  // h is declared after channel and so is destroyed before it; clearing the pointer keeps the
  // channel's destruction from reaching a holder that is gone.
  channel.holder = nullptr;
}

}  // namespace
}  // namespace media
