// The audio scope and the meter levels (see audio_scope.h).
#include "media/audio_scope.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>

#include "media/call_media.h"
#include "media/media_container.h"
#include "media/sip_ve_channel.h"
#include "media/sound_buffer.h"
#include "platform/text.h"

namespace media {

namespace {

// Turns PCM from one or two rings into drawing commands for a spectrum or a waveform, and engine
// levels into meter values. Settings are read through a lookup with defaults, and a separate step
// brings them into range. Allocate sizes the buffers and the FFT, BindSource attaches the rings,
// Refresh pulls one block into samples_, and Paint turns that block into ScopeDraw records without
// drawing itself. Play and Stop keep a count; at zero Paint yields at most the background.
// Allocate, Refresh and Paint hold lock_ throughout, so ResetState, Spectrum and Oscilloscope must
// not take it again.
constexpr int32_t kFullScale = 12287;  // level units of a full bar
constexpr double kPi = 3.14159265358979323846;

using platform::EqualsNoCase;

// The fallback covers an empty lookup function, a missing property and empty text. Text that does
// not start with a number gives 0, not the fallback, and "12px" gives 12.
int32_t IntOr(const ScopePropertyLookup& lookup, std::string_view name, int32_t fallback) {
  auto text = lookup ? lookup(name) : std::nullopt;
  if (!text || text->empty()) return fallback;
  return static_cast<int32_t>(std::strtol(text->c_str(), nullptr, 10));
}

double DoubleOr(const ScopePropertyLookup& lookup, std::string_view name, double fallback) {
  auto text = lookup ? lookup(name) : std::nullopt;
  if (!text || text->empty()) return fallback;
  return std::strtod(text->c_str(), nullptr);
}

// Unlike the number readers, a property that is present but empty counts as false here, not as the
// fallback.
bool BoolOr(const ScopePropertyLookup& lookup, std::string_view name, bool fallback) {
  auto text = lookup ? lookup(name) : std::nullopt;
  if (!text) return fallback;
  return EqualsNoCase(*text, "true") || EqualsNoCase(*text, "yes");
}

// ARGB as hex text, with or without "#" or "0x" before it.
uint32_t ColorOr(const ScopePropertyLookup& lookup, std::string_view name, uint32_t fallback) {
  auto text = lookup ? lookup(name) : std::nullopt;
  if (!text || text->empty()) return fallback;
  std::string_view t = *text;
  if (t.front() == '#') t.remove_prefix(1);
  else if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t.remove_prefix(2);
  // strtoul needs a terminated string, which a string_view does not promise, hence the copy.
  const std::string digits(t);
  char* end = nullptr;
  const unsigned long v = std::strtoul(digits.c_str(), &end, 16);
  // No hex digit at all leaves end at the start, and only then is the fallback used.
  return end == digits.c_str() ? fallback : static_cast<uint32_t>(v);
}

// A property set to empty text stays empty; only a missing one takes the fallback.
std::string TextOr(const ScopePropertyLookup& lookup, std::string_view name, const std::string& fallback) {
  auto text = lookup ? lookup(name) : std::nullopt;
  return text ? *text : fallback;
}

}  // namespace

// 80 becomes 128, and 128 stays 128. The second loop condition stops at the top bit, because one
// more shift would make p zero and the loop would never end. Zero stays zero.
uint32_t RoundUpPowerOfTwo(uint32_t value) {
  if (value == 0) return 0;
  uint32_t p = 1;
  while (p < value && p < 0x80000000u) p <<= 1;
  return p;
}

// The order of the reads matters, because later defaults build on earlier results: sample rate to
// sample width to processed width, bars to sensibility, and the general colour to the line colour
// to the bar and peak colours. Pixel defaults come from the element's height.
AudioScopeProperties ReadAudioScopeProperties(int32_t width, int32_t height, const ScopePropertyLookup& lookup) {
  AudioScopeProperties p;
  p.backBitmap = TextOr(lookup, "ASBackBitmap", "");
  p.powerBitmap = TextOr(lookup, "ASPowerBitmap", "");
  p.peakBitmap = TextOr(lookup, "ASPeakBitmap", "");
  p.mode = IntOr(lookup, "ASMode", 0);
  p.subMode = IntOr(lookup, "ASSubMode", 0);
  p.sampleRate = IntOr(lookup, "ASSampleRate", 8000);
  p.bitsPerSample = IntOr(lookup, "ASBitsPerSample", 16);
  p.channels = IntOr(lookup, "ASChannels", 1);
  p.refreshInterval = IntOr(lookup, "ASRefreshInterval", 40);
  // Sizes from the page are held within what the buffers may take.
  const int32_t width0 = std::clamp(IntOr(lookup, "ASSampleWidth", p.sampleRate / 100), 0, 1 << 20);
  // At 8000 Hz the default is 80 bytes, rounded up to 128. The clamp's upper limit is itself a
  // power of two, so rounding cannot exceed it.
  p.sampleWidth = static_cast<int32_t>(RoundUpPowerOfTwo(static_cast<uint32_t>(width0)));
  const int32_t process = std::clamp(IntOr(lookup, "ASSampleWidthToProcess", p.sampleWidth), 0, 1 << 20);
  p.sampleWidthToProcess = static_cast<int32_t>(RoundUpPowerOfTwo(static_cast<uint32_t>(process)));
  p.bars = std::clamp(IntOr(lookup, "ASWidth", width), 0, 4096);
  p.sensibility = IntOr(lookup, "ASSensibility", p.bars / 2);
  p.frequencyDivisor = static_cast<float>(DoubleOr(lookup, "ASFreqDivisor", 1.0));
  p.signalDivisor = static_cast<float>(DoubleOr(lookup, "ASSignalDivisor", 1.0));
  p.gain = DoubleOr(lookup, "ASGain", 0.0);
  p.powerDecay = IntOr(lookup, "ASPowerDecay", height / 10);
  p.peakHeight = IntOr(lookup, "ASPeakHeight", std::max(1, height / 50));
  p.peakSeparation = IntOr(lookup, "ASPeakSeparation", std::max(1, height / 10));
  p.peakSensibility = IntOr(lookup, "ASPeakSensibility", std::max(1, height / 5));
  p.lineSize = IntOr(lookup, "ASLineSize", 1);
  p.barWidth = IntOr(lookup, "ASBarWidth", std::max(1, height / 10));
  p.barHeight = IntOr(lookup, "ASBarHeight", std::max(1, height));
  p.barSeparation = IntOr(lookup, "ASBarSeparation", std::max(1, height / 50));
  p.paintPeaks = BoolOr(lookup, "ASPaintPeaks", true);
  p.onlyPaintPeaks = BoolOr(lookup, "ASOnlyPaintPeaks", false);
  p.flip = IntOr(lookup, "ASFlip", 0);
  const uint32_t color = ColorOr(lookup, "ASColor", 0xFFFFFFFF);
  p.lineColor = ColorOr(lookup, "ASLineColor", color);
  p.barColor = ColorOr(lookup, "ASBarColor", p.lineColor);
  p.peakColor = ColorOr(lookup, "ASPeakColor", p.lineColor);
  p.sourceType = TextOr(lookup, "ASSourceType", "BOTH");
  return p;
}

// Takes the settings by value and returns a copy in which the sizes, rates and divisors are held
// to ranges the scope can work with. Texts, colours, flags and modes pass through unchanged.
AudioScopeProperties ClampAudioScopeProperties(AudioScopeProperties p) {
  constexpr int32_t kLargestSampleWidth = 1 << 20;  // a power of two: rounding stays intact
  constexpr int32_t kLargestPixels = 16384;
  p.channels = p.channels == 2 ? 2 : 1;
  p.bitsPerSample = p.bitsPerSample == 8 ? 8 : 16;
  p.sampleRate = std::clamp(p.sampleRate, 8000, 192000);
  p.refreshInterval = std::clamp(p.refreshInterval, 1, 60000);
  p.sampleWidth = std::clamp(p.sampleWidth, 0, kLargestSampleWidth);
  // This must follow the clamp of sampleWidth, since that value is the upper limit here: the part
  // processed never exceeds the block read.
  p.sampleWidthToProcess = std::clamp(p.sampleWidthToProcess, 0, p.sampleWidth);
  p.bars = std::clamp(p.bars, 1, 4096);
  // Negative values are let through, as Spectrum compares the absolute axis position with the bar
  // number.
  p.sensibility = std::clamp(p.sensibility, -kLargestPixels, kLargestPixels);
  // NaN fails every comparison: it takes the default.
  if (!(p.frequencyDivisor >= 1.0f)) p.frequencyDivisor = 1.0f;
  p.frequencyDivisor = std::min(p.frequencyDivisor, 65536.0f);
  if (!std::isfinite(p.signalDivisor)) p.signalDivisor = 1.0f;
  if (!std::isfinite(p.gain)) p.gain = 0.0;
  p.powerDecay = std::clamp(p.powerDecay, 0, 1 << 16);
  for (int32_t* pixels : {&p.peakHeight, &p.peakSeparation, &p.peakSensibility, &p.barWidth, &p.barHeight,
                          &p.barSeparation})
    *pixels = std::clamp(*pixels, 0, kLargestPixels);
  p.lineSize = std::clamp(p.lineSize, 1, 256);
  return p;
}

// ---- the scope ---------------------------------------------------------------------------

bool AudioScope::Allocate(const AudioScopeProperties& properties) {
  std::lock_guard<std::mutex> guard(lock_);
  p_ = properties;
  const int32_t bars = std::max(0, p_.bars), channels = p_.channels == 2 ? 2 : 1;
  // Each channel has its own run of bars: bar b of channel c sits at c * bars + b. newBars_ holds
  // one channel only, as Spectrum refills it for each.
  displayed_.assign(static_cast<size_t>(bars) * channels, 0);
  peaks_.assign(static_cast<size_t>(bars) * channels, 0);
  newBars_.assign(static_cast<size_t>(bars), 0);
  samples_.assign(static_cast<size_t>(std::max(0, p_.sampleWidth)) + 2, 0);
  axisPosition_.assign(static_cast<size_t>(std::max(0, p_.sampleWidthToProcess)), 0.0f);
  axisWeight_.assign(axisPosition_.size(), 0.0f);
  const int32_t bytesPerFrame = std::max(1, p_.bitsPerSample / 8) * channels;
  // The FFT is sized in frames, not bytes: 128 bytes of 16-bit mono make 64 frames. If creation
  // fails, Spectrum draws nothing.
  fftReady_ = fft_.Create(p_.sampleRate, p_.sampleWidthToProcess / bytesPerFrame);
  ResetState();
  // Rings bound earlier are resized to the new block size, and the audio they held is dropped.
  for (auto& ring : rings_) ring->Reset(static_cast<size_t>(std::max(0, p_.sampleWidth)));
  return fftReady_;
}

// Callers must already hold lock_.
void AudioScope::ResetState() {
  std::fill(displayed_.begin(), displayed_.end(), 0);
  std::fill(peaks_.begin(), peaks_.end(), 0);
  std::fill(newBars_.begin(), newBars_.end(), 0);
  std::fill(samples_.begin(), samples_.end(), 0);
  // A bin count is never negative, so -1 forces Spectrum to rebuild its axis tables.
  axisBins_ = -1;
  // All three at zero is the mark that makes Oscilloscope work out its layout again.
  channelWidth_ = centre_ = scale_ = 0;
}

void AudioScope::BindSource(std::vector<std::shared_ptr<AudioRing>> rings) {
  std::lock_guard<std::mutex> guard(lock_);
  rings_.clear();
  for (auto& ring : rings) {
    if (!ring) continue;
    // The ring holds exactly one block, so a late Refresh gets the newest audio rather than a
    // backlog. Allocate repeats this sizing for rings already bound.
    ring->Reset(static_cast<size_t>(std::max(0, p_.sampleWidth)));
    rings_.push_back(std::move(ring));
  }
}

// Calls are counted, so each Play needs its own Stop before painting ends.
void AudioScope::Play() {
  std::lock_guard<std::mutex> guard(lock_);
  ++running_;
}

// Returns whether the scope is still running: after two Plays the first Stop gives true and the
// second false. Surplus Stops are held at zero, so they do not cancel a later Play.
bool AudioScope::Stop() {
  std::lock_guard<std::mutex> guard(lock_);
  running_ = std::max(0, running_ - 1);
  return running_ > 0;
}

int32_t AudioScope::running() const {
  std::lock_guard<std::mutex> guard(lock_);
  return running_;
}

std::vector<int32_t> AudioScope::displayed() const {
  std::lock_guard<std::mutex> guard(lock_);
  return displayed_;
}

std::vector<int32_t> AudioScope::peaks() const {
  std::lock_guard<std::mutex> guard(lock_);
  return peaks_;
}

std::vector<uint8_t> AudioScope::sampleBuffer() const {
  std::lock_guard<std::mutex> guard(lock_);
  // Only the block from the last Refresh is copied, without the spare bytes at the end of
  // samples_; it is empty when that Refresh had no source.
  return std::vector<uint8_t>(samples_.begin(), samples_.begin() + sampleLength_);
}

int32_t AudioScope::Refresh() {
  std::lock_guard<std::mutex> guard(lock_);
  sampleLength_ = 0;
  const size_t width = static_cast<size_t>(std::max(0, p_.sampleWidth));
  if (rings_.empty() || width == 0) return 0;
  bool delivered = false;
  if (rings_.size() == 1) {
    delivered = rings_[0]->Read(samples_.data(), width);
    // Read leaves the buffer untouched when the ring holds less than a block, so without this fill
    // the previous block would be shown again.
    if (!delivered) std::fill(samples_.begin(), samples_.begin() + width, 0);
  } else {
    // Both directions of a call, summed with saturation.
    std::vector<uint8_t> a(width, 0), b(width, 0);
    delivered = rings_[0]->Read(a.data(), width);
    if (!delivered) std::fill(a.begin(), a.end(), 0);
    delivered = rings_[1]->Read(b.data(), width);
    if (!delivered) std::fill(b.begin(), b.end(), 0);
    if (p_.bitsPerSample == 8) {
      for (size_t i = 0; i < width; ++i) {
        const int s = static_cast<int8_t>(a[i]) + static_cast<int8_t>(b[i]);
        samples_[i] = static_cast<uint8_t>(static_cast<int8_t>(std::clamp(s, -127, 127)));
      }
    } else {
      for (size_t i = 0; i + 1 < width; i += 2) {
        int16_t x, y;
        // The samples lie in byte buffers, so they are copied out with memcpy instead of being
        // read through an int16_t pointer.
        std::memcpy(&x, &a[i], 2);
        std::memcpy(&y, &b[i], 2);
        // The sum is formed in int, so 30000 + 10000 becomes 32767 instead of wrapping to a
        // negative sample.
        const int16_t s = static_cast<int16_t>(std::clamp(int{x} + int{y}, -32767, 32767));
        std::memcpy(&samples_[i], &s, 2);
      }
    }
  }
  // The length is set even when silence was filled in, so sampleBuffer then returns a full block
  // of zeros.
  sampleLength_ = static_cast<int32_t>(width);
  return delivered ? static_cast<int32_t>(width) : 0;
}

std::vector<ScopeDraw> AudioScope::Paint(int32_t right, int32_t bottom, int32_t height, uint32_t nowMs,
                                         bool hasBackground, bool hasPowerBitmap, bool hasPeakBitmap,
                                         int32_t peakBitmapWidth) {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<ScopeDraw> out;
  const int32_t n = std::min(p_.sampleWidthToProcess, p_.sampleWidth);
  // After a gap of more than ten refresh intervals, 400 ms at an interval of 40, old bars and
  // peaks are dropped instead of decaying from stale values. The unsigned subtraction stays right
  // when the millisecond counter wraps.
  if (painted_ && nowMs - lastPaint_ > static_cast<uint32_t>(10 * std::max(0, p_.refreshInterval))) ResetState();
  lastPaint_ = nowMs;
  painted_ = true;
  if (hasBackground) out.push_back({ScopeDraw::kTileBackground, 0, 0, right, bottom, 0, 0, {}});
  // The background is already queued here, so a stopped scope still clears its bars. A mode other
  // than 0 or 1 ends the same way.
  if (running_ == 0) return out;
  if (p_.mode == 0) Spectrum(n, height, hasPowerBitmap, hasPeakBitmap, peakBitmapWidth, out);
  else if (p_.mode == 1) Oscilloscope(n, right, bottom, out);
  return out;
}

void AudioScope::Spectrum(int32_t n, int32_t H, bool hasPowerBitmap, bool hasPeakBitmap, int32_t peakBitmapWidth,
                          std::vector<ScopeDraw>& out) {
  const int32_t bytesPerSample = p_.bitsPerSample / 8;
  const bool stereo = p_.channels == 2;
  PCMSampleReader reader;
  if (!fftReady_ || p_.bars <= 0 || p_.frequencyDivisor < 1.0f ||
      !reader.Init(stereo, samples_.data(), bytesPerSample, n))
    return;
  // A positive gain shrinks the divisor: with signalDivisor 1 and a gain of 50, g is 0.5 and
  // levels double. Zero or negative gain leaves the divisor alone.
  const float g = p_.gain > 0 ? static_cast<float>(p_.signalDivisor * (1.0 - p_.gain / 100.0)) : p_.signalDivisor;
  const int32_t bars = p_.bars;
  for (int c = 0; c < (stereo ? 2 : 1); ++c) {
    std::fill(newBars_.begin(), newBars_.end(), 0);
    reader.channel = c;
    // The reader is rewound for each channel, since the transform of the previous one has consumed
    // it.
    reader.position = 0;
    fft_.RealMagnitudes(reader);
    const std::vector<float>& magnitude = fft_.Magnitudes();
    const int32_t frames = n / bytesPerSample / (stereo ? 2 : 1);
    const int32_t m = std::min<int32_t>(frames / static_cast<int32_t>(p_.frequencyDivisor),
                                        static_cast<int32_t>(axisPosition_.size()));
    // The axis tables depend on the bin count and on settings that change only through Allocate,
    // which resets axisBins_, so they are rebuilt only when m differs.
    if (axisBins_ != m) {
      const double binWidth = (p_.sampleRate / 2.0) / fft_.Size();
      const double fmax = binWidth * m;
      const double scale = p_.sensibility / (std::log10(fmax) - std::log10(20.0));
      // Bin 0 is left out because its frequency is 0 and has no logarithm. Positions are
      // logarithmic: 20 Hz lands on 0 and fmax on sensibility.
      for (int32_t i = 1; i < m; ++i) {
        axisPosition_[i] = static_cast<float>((std::log10(binWidth * i) - std::log10(20.0)) * scale);
        axisWeight_[i] = static_cast<float>(std::sinh(axisPosition_[i] * 2.0 * kPi / fmax) * axisPosition_[i] + 0.01);
      }
      axisBins_ = m;
    }
    int32_t best = 0, k = 0;
    for (int32_t i = 1; i < m; ++i) {
      float v = axisWeight_[i] * (static_cast<size_t>(i) < magnitude.size() ? magnitude[i] : 0.0f);
      if (v > 0) v /= g;
      // A divisor of 0 (a gain of 100 %) makes every bin infinite: such bins read as the
      // largest level instead of an out-of-range conversion.
      if (v > static_cast<float>(best)) best = v < 2147483520.0f ? static_cast<int32_t>(v) : INT32_MAX;
      // Bins are gathered into the current bar, keeping the largest, until the axis position
      // passes the bar number. Bar 0 closes at the first bin whose whole position is 1 or more. A
      // bin that jumps several positions still closes just one bar.
      if (std::abs(static_cast<int32_t>(axisPosition_[i])) > k && k < bars) {
        newBars_[k++] = std::min(best, kFullScale);
        best = 0;
      }
    }
    // Bins left after the last closed bar go into the next one, if there is room.
    if (k < bars) newBars_[k] = best;
    for (int32_t b = 0; b < bars; ++b) {
      const size_t at = static_cast<size_t>(c) * bars + b;
      const int32_t x = p_.barWidth * (c * bars + b);
      int32_t& D = displayed_[at];
      // Bars rise at once but fall by 110 * powerDecay per paint. With a decay of 10 that is 1100
      // units, so a full bar of 12287 takes twelve silent paints to reach zero.
      if (newBars_[b] >= D) D = newBars_[b];
      else D = std::max(0, D - 110 * p_.powerDecay);
      // With barHeight 50, a level of 6000 gives h 24 and so a top edge t of 26. The bar filled
      // after the bin loop is not held to kFullScale, hence the 64-bit product and the limit to
      // barHeight.
      const int32_t h = std::min(static_cast<int32_t>(static_cast<int64_t>(D) * p_.barHeight / kFullScale), p_.barHeight);
      const int32_t t = p_.barHeight - h;
      const int32_t barRight = x + p_.barWidth - p_.barSeparation;
      if (!p_.onlyPaintPeaks) {
        if (hasPowerBitmap) out.push_back({ScopeDraw::kCopyPower, x, t, x + p_.barWidth, t + H, t, 0, {}});
        else if (p_.flip == 0) out.push_back({ScopeDraw::kFillBar, x, t, barRight, H, 0, p_.barColor, {}});
        else if (p_.flip == 1) out.push_back({ScopeDraw::kFillBar, x, 0, barRight, H - t, 0, p_.barColor, {}});
      }
      if (!p_.paintPeaks) continue;
      // P is measured from the top, so a larger value is a lower mark. While the bar is below it
      // the mark sinks by peakSensibility per paint; a bar that reaches it carries it along at
      // once.
      int32_t& P = peaks_[at];
      if (p_.onlyPaintPeaks) P = t;
      else if (t > P) P = std::min(P + p_.peakSensibility, H);
      else if (t < H - p_.peakHeight) P = t;
      else P = H - p_.peakHeight + p_.peakSeparation;
      // The mark is drawn peakSeparation above P. At rest, with H 50, peakHeight 1 and separation
      // 5, P is 54 and y is 49, so the mark lies on the bottom edge.
      const int32_t y = std::max(0, P - p_.peakSeparation);
      if (hasPeakBitmap) out.push_back({ScopeDraw::kCopyPeak, x, y, x + peakBitmapWidth, y + p_.peakHeight, y, 0, {}});
      else if (p_.flip == 0) out.push_back({ScopeDraw::kFillPeak, x, y, barRight, y + p_.peakHeight, 0, p_.peakColor, {}});
      else  // hanging bars, and peak marks without bars for other flips
        out.push_back({ScopeDraw::kFillPeak, x, p_.barHeight - y, barRight, p_.barHeight - y + p_.peakHeight, 0,
                       p_.peakColor, {}});
    }
  }
}

void AudioScope::Oscilloscope(int32_t n, int32_t right, int32_t bottom, std::vector<ScopeDraw>& out) {
  const int32_t channels = p_.channels == 2 ? 2 : 1;
  // n counts bytes, read here as 16-bit samples: 256 bytes of stereo make 128 samples and 64
  // frames.
  const int32_t count = n / 2, frames = count / channels;
  if (frames <= 0 || p_.frequencyDivisor <= 0) return;
  // The layout is worked out on the first paint after a reset and then kept, so that the
  // adjustment of scale_ below carries over from paint to paint.
  if (channelWidth_ == 0 && centre_ == 0 && scale_ == 0) {
    channelWidth_ = static_cast<float>(right) / channels;
    centre_ = bottom * 0.5f;
    scale_ = static_cast<float>(right) / p_.frequencyDivisor / 32767.0f;
  }
  const float step = channelWidth_ / frames;
  ScopeDraw lines[2] = {{ScopeDraw::kPolyline, 0, 0, 0, 0, 0, p_.lineColor, {}},
                        {ScopeDraw::kPolyline, 0, 0, 0, 0, 0, p_.lineColor, {}}};
  float x = step;
  for (int32_t f = 0; f < frames; ++f) {
    for (int32_t c = 0; c < channels; ++c) {
      int16_t sample;
      std::memcpy(&sample, &samples_[static_cast<size_t>(f * channels + c) * 2], 2);
      const int32_t y = static_cast<int32_t>(sample * scale_ + centre_);
      // Each point below the bottom edge lowers the scale slightly for the samples that follow, so
      // a loud signal is drawn in gradually.
      if (y > bottom) scale_ -= 0.00001f;
      // The first frame affects only the scale. With 100 frames across 400 pixels the step is 4,
      // so points run from x = 8 to x = 400.
      if (f == 0) continue;
      // The second channel is drawn in the right half, next to the first.
      const float px = x + (c == 1 ? channelWidth_ : 0.0f);
      auto& points = lines[c].points;
      points.emplace_back(static_cast<int32_t>(px), y);
      // A non-zero subMode adds the mirror image and a return to the centre: with the centre at
      // 50, a y of 60 is followed by 40 and 50, which fills the wave with vertical strokes.
      if (p_.subMode) {
        points.emplace_back(static_cast<int32_t>(px), 2 * static_cast<int32_t>(centre_) - y);
        points.emplace_back(static_cast<int32_t>(px), static_cast<int32_t>(centre_));
      }
    }
    x += step;
  }
  for (int32_t c = 0; c < channels; ++c) out.push_back(std::move(lines[c]));
}

// ---- sources and meters --------------------------------------------------------------------

std::vector<std::shared_ptr<AudioRing>> ScopeRingsOf(const std::shared_ptr<VYRAUDIO>& audio) {
  if (!audio) return {};
  // The aliasing shared_ptr points at the ring but shares ownership of the whole sound, so the
  // sound lives as long as a scope holds its ring.
  return {std::shared_ptr<AudioRing>(audio, &audio->levelRing)};
}

std::vector<std::shared_ptr<AudioRing>> ScopeRingsOf(const std::shared_ptr<CallMedia>& call, std::string_view type) {
  if (!call) return {};
  // As with sounds, each ring pointer keeps the whole call alive. An unknown type yields no rings,
  // and Refresh then returns 0.
  std::shared_ptr<AudioRing> captured(call, &call->capturedLevel), received(call, &call->receivedLevel);
  if (EqualsNoCase(type, "INPUT")) return {captured};
  if (EqualsNoCase(type, "OUTPUT")) return {received};
  if (EqualsNoCase(type, "BOTH")) return {captured, received};
  return {};
}

// -1 means there is no volume interface to ask, while a missing channel, a muted speaker or a
// failed query reads as 0.
int32_t SIPGetSpeechOutputLevel(const SIPVEChannel& channel, const MediaContainer& container) {
  if (channel.holder == nullptr || channel.holder->volumeControl == nullptr) return -1;
  if (channel.channel == -1 || container.muteSpeaker.load() != 0) return 0;
  unsigned int level = 0;
  if (channel.holder->volumeControl->GetSpeechOutputLevel(channel.channel, level) != 0) return 0;
  return static_cast<int32_t>(level);
}

// The input level is queried without a channel number, so a channel of -1 is not checked for here.
int32_t SIPGetSpeechInputLevel(const SIPVEChannel& channel, const MediaContainer& container) {
  if (channel.holder == nullptr || channel.holder->volumeControl == nullptr) return -1;
  if (container.muteMicrophone.load() != 0) return 0;
  unsigned int level = 0;
  if (channel.holder->volumeControl->GetSpeechInputLevel(level) != 0) return 0;
  return static_cast<int32_t>(level);
}

int32_t AudioMeterLevelOf(const VYRAUDIO* audio) {
  return audio ? static_cast<int32_t>(audio->meter.scaledPercent) : 0;
}

// The factor 11 stretches engine levels of 0 to 9 over 0 to 99. BOTH averages in whole numbers
// before scaling: 9 in and 4 out give 6, shown as 66.
int32_t AudioMeterCallLevel(std::string_view type, int32_t inputLevel, int32_t outputLevel) {
  // A level the engine cannot give (-1) shows as nothing rather than as a negative or huge bar.
  const int32_t in = std::max(0, inputLevel), out = std::max(0, outputLevel);
  if (EqualsNoCase(type, "INPUT")) return 11 * in;
  if (EqualsNoCase(type, "OUTPUT")) return 11 * out;
  if (EqualsNoCase(type, "BOTH")) return 11 * ((in + out) / 2);
  return 0;
}

}  // namespace media
