// Opus through its public interface, plus the 3:2 down-sampler in front of the jitter buffer.
#include "engine/coding/opus_glue.h"

#include <opus.h>

#include <cmath>
#include <cstring>
#include <new>

#include "engine/dsp_audio/polyphase.h"

namespace engine {

struct OpusEncRecord {
  OpusEncoder* encoder = nullptr;
  int channels = 1;
};

struct OpusDecRecord {
  int16_t history[7] = {};
  OpusDecoder* decoder = nullptr;
};

namespace {

constexpr int kMaxFrame48 = 5760;  // 120 ms at 48 kHz

// Low-pass kernel for 3:2: 8 taps per output phase, cut-off near 14.5 kHz. Designed in double
// precision once; applied in single precision.
struct Kernel {
  PolyphaseFilter filter;
  Kernel() {
    float taps[2][8];
    const double fc = 14500.0 / 48000.0;
    for (int phase = 0; phase < 2; ++phase) {
      double design[8];
      for (int j = 0; j < 8; ++j) {
        // Distance of tap j from the output instant: phase 0 sits 3.5 samples behind the
        // newest sample of its window, phase 1 (1.5 samples later, window one sample later)
        // 3 samples behind.
        const double x = j - 3.5 - 0.5 * phase;
        const double sinc = std::abs(x) < 1e-9 ? 2 * fc : std::sin(2 * M_PI * fc * x) / (M_PI * x);
        const double w = 0.54 + 0.46 * std::cos(M_PI * x / 4.5);
        design[j] = sinc * w;
      }
      double sum = 0;
      for (double v : design) sum += v;
      for (int j = 0; j < 8; ++j) taps[phase][j] = static_cast<float>(design[j] / sum);
    }
    // Group g's two outputs use the 8 input samples ending at its first sample (phase 0) or one
    // later (phase 1), that is the windows starting at 3g and 3g + 1 of the extended input.
    const int first[2] = {0, 1};
    filter.Configure(&taps[0][0], 8, 2, 3, first);
  }
};

}  // namespace

int Resample48To32(const int16_t* in, int n, int16_t history[7], int16_t* out) {
  static const Kernel kernel;
  if (n < 0 || n > kMaxFrame48) return -1;
  const int groups = n / 3;
  kernel.filter.Run(history, 7, in, 3 * groups, 1, groups, out, 1);
  // The next history: the last 7 samples of the history followed by the used input.
  int16_t next[7];
  for (int i = 0; i < 7; ++i) next[i] = 3 * groups + i < 7 ? history[3 * groups + i] : in[3 * groups + i - 7];
  std::memcpy(history, next, sizeof next);
  return 2 * groups;
}

int OpusGlue_EncoderCreate(OpusEncRecord** rec, int channels) {
  auto* r = new (std::nothrow) OpusEncRecord;
  if (r == nullptr) return -1;
  int error = 0;
  r->encoder = opus_encoder_create(48000, channels, OPUS_APPLICATION_VOIP, &error);
  if (error != OPUS_OK || r->encoder == nullptr) {
    if (r->encoder) opus_encoder_destroy(r->encoder);
    delete r;
    return -1;
  }
  r->channels = channels;
  *rec = r;
  return 0;
}

int OpusGlue_EncoderFree(OpusEncRecord* rec) {
  if (rec) {
    opus_encoder_destroy(rec->encoder);
    delete rec;
  }
  return 0;
}

int OpusGlue_Encode(OpusEncRecord* rec, const int16_t* in, int16_t samples_per_channel,
                    int16_t max_bytes, uint8_t* out) {
  if (rec == nullptr || samples_per_channel > 960 || samples_per_channel < 0) return -1;
  const int n = opus_encode(rec->encoder, in, samples_per_channel, out, max_bytes);
  return n > 0 ? n : -1;
}

int OpusGlue_SetBitRate(OpusEncRecord* rec, int32_t rate) {
  if (rec == nullptr) return -1;
  return opus_encoder_ctl(rec->encoder, OPUS_SET_BITRATE(rate)) == OPUS_OK ? 0 : -1;
}

int OpusGlue_DecoderCreate(OpusDecRecord** rec, int channels) {
  auto* r = new (std::nothrow) OpusDecRecord;
  if (r == nullptr) return -1;
  int error = 0;
  r->decoder = opus_decoder_create(48000, channels, &error);
  if (error != OPUS_OK || r->decoder == nullptr) {
    if (r->decoder) opus_decoder_destroy(r->decoder);
    delete r;
    return -1;
  }
  *rec = r;
  return 0;
}

int OpusGlue_DecoderFree(OpusDecRecord* rec) {
  if (rec) {
    opus_decoder_destroy(rec->decoder);
    delete rec;
  }
  return 0;
}

int16_t OpusGlue_DecoderInit(void* state) {
  auto* rec = static_cast<OpusDecRecord*>(state);
  if (rec == nullptr || opus_decoder_ctl(rec->decoder, OPUS_RESET_STATE) != OPUS_OK) return -1;
  std::memset(rec->history, 0, sizeof rec->history);
  return 0;
}

int16_t OpusGlue_Decode(void* state, const uint8_t* in, int16_t length, int16_t* out, int16_t* speech_type) {
  auto* rec = static_cast<OpusDecRecord*>(state);
  if (rec == nullptr || length < 0) return -1;
  int16_t pcm[kMaxFrame48];
  const int n = opus_decode(rec->decoder, in, length, pcm, kMaxFrame48, 0);
  if (speech_type) *speech_type = 0;
  if (n < 1) return -1;
  return static_cast<int16_t>(Resample48To32(pcm, n, rec->history, out));
}

}  // namespace engine
