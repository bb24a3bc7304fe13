// The audio scope of a page element: a bar spectrum or a waveform of live sound, refreshed from
// level rings (what a call sends or receives, or a sound object's latest 10 ms) and painted as a
// list of drawing operations that the element's painter carries out on its surface. The scope
// keeps what is on screen between paints (bars fall by the power decay, peak marks by the peak
// sensibility) and starts again from empty when it was not painted for ten refresh intervals.
// It paints data only between VYRPlay and the VYRStop that matches it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "media/audio_ring.h"
#include "media/audio_spectrum.h"

namespace media {

struct VYRAUDIO;
struct CallMedia;

// 0 stays 0; a power of two stays itself.
uint32_t RoundUpPowerOfTwo(uint32_t value);

struct AudioScopeProperties {
  std::string backBitmap, powerBitmap, peakBitmap;
  int32_t mode = 0, subMode = 0;
  int32_t sampleRate = 8000, bitsPerSample = 16, channels = 1, refreshInterval = 40;
  int32_t sampleWidth = 0, sampleWidthToProcess = 0;
  int32_t bars = 0, sensibility = 0;
  float frequencyDivisor = 1.0f, signalDivisor = 1.0f;
  double gain = 0.0;
  int32_t powerDecay = 0, peakHeight = 1, peakSeparation = 1, peakSensibility = 1, lineSize = 1;
  int32_t barWidth = 1, barHeight = 1, barSeparation = 1;
  bool paintPeaks = true, onlyPaintPeaks = false;
  int32_t flip = 0;
  uint32_t lineColor = 0xFFFFFFFF, barColor = 0xFFFFFFFF, peakColor = 0xFFFFFFFF;
  std::string sourceType = "BOTH";
};

// The element's property text by name, or nothing when the element does not set it.
using ScopePropertyLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The properties of a scope element of this size: each one the element sets, else its default.
AudioScopeProperties ReadAudioScopeProperties(int32_t width, int32_t height, const ScopePropertyLookup& lookup);

// The properties brought within what the analysis and the painting rely on (a page that asks
// for more or less gets the nearest it can have): one or two channels of 8 or 16 bits, 8 to
// 192 kHz, at most 1 MB taken per refresh and no more analysed than taken, 1 to 4,096 bars, a
// frequency divisor of 1 to 65,536, pixel sizes within 16,384 and decays that cannot overflow.
AudioScopeProperties ClampAudioScopeProperties(AudioScopeProperties p);

// One drawing operation of a paint, in the element surface's coordinates.
struct ScopeDraw {
  enum Kind { kTileBackground, kFillBar, kCopyPower, kFillPeak, kCopyPeak, kPolyline } kind;
  int32_t left = 0, top = 0, right = 0, bottom = 0;  // destination (polyline: unused)
  int32_t sourceRow = 0;                             // bitmap copies: the row taken from the bitmap
  uint32_t color = 0;                                // fills and lines
  std::vector<std::pair<int32_t, int32_t>> points;   // polyline
};

class AudioScope {
 public:
  // Takes the properties and sizes every buffer from them (and empties the display).
  bool Allocate(const AudioScopeProperties& properties);
  // The rings the scope reads; each is resized to the sample width, which empties it. Two
  // rings are summed sample by sample (a call's both directions).
  void BindSource(std::vector<std::shared_ptr<AudioRing>> rings);
  // VYRPlay and VYRStop: a running count that never goes below 0. Stop answers whether the
  // scope still runs.
  void Play();
  bool Stop();
  int32_t running() const;
  // Takes the sample width from the source; the sample width when data came, else 0 (the
  // buffer is then silence).
  int32_t Refresh();
  // One paint of a surface whose right and bottom edges are `right` and `bottom` and whose
  // height is `height`, at time `nowMs`; `hasPowerBitmap`/`hasPeakBitmap` say whether those
  // images are loaded, `peakBitmapWidth` the peak image's width.
  std::vector<ScopeDraw> Paint(int32_t right, int32_t bottom, int32_t height, uint32_t nowMs, bool hasBackground = false,
                               bool hasPowerBitmap = false, bool hasPeakBitmap = false, int32_t peakBitmapWidth = 0);

  // What is on screen, for the element's painter and tests.
  std::vector<int32_t> displayed() const;
  std::vector<int32_t> peaks() const;
  // The samples of the last refresh (the sample width; silence when nothing came).
  std::vector<uint8_t> sampleBuffer() const;
  const AudioScopeProperties& properties() const { return p_; }
  int32_t fftSize() const { return fft_.Size(); }

 private:
  void ResetState();
  void Spectrum(int32_t n, int32_t height, bool hasPowerBitmap, bool hasPeakBitmap, int32_t peakBitmapWidth,
                std::vector<ScopeDraw>& out);
  void Oscilloscope(int32_t n, int32_t right, int32_t bottom, std::vector<ScopeDraw>& out);

  mutable std::mutex lock_;
  AudioScopeProperties p_;
  int32_t running_ = 0;
  std::vector<std::shared_ptr<AudioRing>> rings_;
  std::vector<uint8_t> samples_;
  int32_t sampleLength_ = 0;
  std::vector<int32_t> displayed_, newBars_, peaks_;
  std::vector<float> axisPosition_, axisWeight_;
  int32_t axisBins_ = -1;
  SpectrumFFT fft_;
  bool fftReady_ = false;
  uint32_t lastPaint_ = 0;
  bool painted_ = false;
  float channelWidth_ = 0, centre_ = 0, scale_ = 0;
};

// The rings a scope watches: a sound object's latest 10 ms, or a call's captured ("INPUT"),
// received ("OUTPUT") or both ("BOTH") level rings; other types watch nothing. The rings keep
// their owner alive while the scope holds them.
std::vector<std::shared_ptr<AudioRing>> ScopeRingsOf(const std::shared_ptr<VYRAUDIO>& audio);
std::vector<std::shared_ptr<AudioRing>> ScopeRingsOf(const std::shared_ptr<CallMedia>& call, std::string_view type);

class SIPVEChannel;
struct MediaContainer;

// A call's speech levels on the engine's 0..9 scale: -1 when its holder has no volume
// interface; the output level is 0 for a channel not made or a container whose speaker is
// muted, the input level (the engine's sending level, the same for every call) 0 when the
// container's microphone is muted.
int32_t SIPGetSpeechOutputLevel(const SIPVEChannel& channel, const MediaContainer& container);
int32_t SIPGetSpeechInputLevel(const SIPVEChannel& channel, const MediaContainer& container);

// The level meter's value for a sound object: its meter's scaled percent, truncated.
int32_t AudioMeterLevelOf(const VYRAUDIO* audio);
// A call's level from its sending and receiving speech levels (0..9 each, -1 without a volume
// interface): "INPUT" 11 x input, "OUTPUT" 11 x output, "BOTH" 11 x their sum halved as an
// unsigned number; other types 0.
int32_t AudioMeterCallLevel(std::string_view type, int32_t inputLevel, int32_t outputLevel);

}  // namespace media
