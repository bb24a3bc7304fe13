// Opus through its public interface, plus the 3:2 down-sampler in front of the jitter buffer.
#include "engine/coding/opus_glue.h"

#include <opus.h>

#include <cmath>
#include <cstring>
#include <new>

#include "engine/dsp_audio/stream_resampler.h"

namespace engine {

struct OpusEncRecord {
  OpusEncoder* encoder = nullptr;
  int channels = 1;
};

// The resampler keeps history between packets, so it belongs to the same stream as the decoder and
// is reset together with it.
struct OpusDecRecord {
  StreamResampler to32;
  OpusDecoder* decoder = nullptr;
  int channels = 1;
};

namespace {

constexpr int kMaxFrame48 = 5760;  // 120 ms at 48 kHz

}  // namespace

int Resample48To32(const int16_t* in, int n, StreamResampler& stream, int16_t* out) {
  // A stream set up for other rates or channels is refused before its history is touched.
  if (n < 0 || n > kMaxFrame48 || stream.in_rate() != 48000 || stream.out_rate() != 32000 || stream.channels() != 1)
    return -1;
  return stream.Push(in, n, out);
}

// *rec is written only on success; on failure the half-built record is released here and the
// caller's pointer keeps its old value.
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
  // 960 samples per channel are 20 ms at 48 kHz, the longest frame taken. For stereo, `in` holds
  // twice that many values.
  if (rec == nullptr || samples_per_channel > 960 || samples_per_channel < 0) return -1;
  const int n = opus_encode(rec->encoder, in, samples_per_channel, out, max_bytes);
  // Library errors are negative; they and an empty result both become -1.
  return n > 0 ? n : -1;
}

int OpusGlue_SetBitRate(OpusEncRecord* rec, int32_t rate) {
  if (rec == nullptr) return -1;
  return opus_encoder_ctl(rec->encoder, OPUS_SET_BITRATE(rate)) == OPUS_OK ? 0 : -1;
}

int OpusGlue_DecoderCreate(OpusDecRecord** rec, int channels) {
  // Checked before anything is allocated, since the resampler is set up with this count before the
  // decoder is created.
  if (channels < 1 || channels > 2) return -1;
  auto* r = new (std::nothrow) OpusDecRecord;
  if (r == nullptr) return -1;
  r->channels = channels;
  r->to32.Reset(48000, 32000, channels);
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

// Clears the decoder and the resampler history together; otherwise the tail of the old stream
// would run into the first packet of the new one.
int16_t OpusGlue_DecoderInit(void* state) {
  auto* rec = static_cast<OpusDecRecord*>(state);
  if (rec == nullptr || opus_decoder_ctl(rec->decoder, OPUS_RESET_STATE) != OPUS_OK) return -1;
  rec->to32.Reset(48000, 32000, rec->channels);
  return 0;
}

int16_t OpusGlue_Decode(void* state, const uint8_t* in, int16_t length, int16_t* out, int16_t* speech_type) {
  auto* rec = static_cast<OpusDecRecord*>(state);
  if (rec == nullptr || length < 0) return -1;
  // At most 120 ms in all: 5,760 samples, which come out as 3,840.
  int16_t pcm[kMaxFrame48];
  // The library counts samples per channel while the buffer holds interleaved ones, so stereo may
  // use 2,880 per channel, or 60 ms. A packet that needs more comes back as an error and gives -1.
  const int n = opus_decode(rec->decoder, in, length, pcm, kMaxFrame48 / rec->channels, 0);
  if (speech_type) *speech_type = 0;
  if (n < 1) return -1;
  const int got = rec->to32.Push(pcm, n, out);
  // The resampler's count is per channel and the result is the interleaved total: 640 per channel
  // in stereo returns 1280.
  return static_cast<int16_t>(got < 0 ? -1 : got * rec->channels);
}

}  // namespace engine
