#include "engine/dsp_audio/stream_resampler.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace engine {
namespace {

void Deinterleave(const int16_t* in, int frames, int16_t* left, int16_t* right) {
  int i = 0;
#if defined(__SSE2__)
  // Each 32-bit word is a frame: its low half, sign-extended, is the left sample, its high half
  // the right; packing them back to 16 bits is exact.
  for (; i + 8 <= frames; i += 8) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i + 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(left + i),
                     _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 16), 16), _mm_srai_epi32(_mm_slli_epi32(b, 16), 16)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(right + i), _mm_packs_epi32(_mm_srai_epi32(a, 16), _mm_srai_epi32(b, 16)));
  }
#endif
  for (; i < frames; ++i) {
    left[i] = in[2 * i];
    right[i] = in[2 * i + 1];
  }
}

}  // namespace

bool StreamResampler::Reset(int in_rate, int out_rate, int channels) {
  in_rate_ = out_rate_ = channels_ = 0;
  if (channels < 1 || channels > kMaxChannels) return false;
  if (in_rate != out_rate && !kernel_.Configure(in_rate, out_rate)) return false;
  if (in_rate == out_rate && (in_rate < ResamplingKernel::kMinRate || in_rate > ResamplingKernel::kMaxRate))
    return false;
  in_rate_ = in_rate;
  out_rate_ = out_rate;
  channels_ = channels;
  if (in_rate == out_rate) return true;
  // The stream starts after taps - 1 zeros, so the first output needs only the first input.
  const int n_taps = kernel_.taps();
  for (int c = 0; c < kMaxChannels; ++c) {
    if (c < channels) buffer_[c].assign(static_cast<size_t>(n_taps + kPiece), 0);
    else std::vector<int16_t>().swap(buffer_[c]);
  }
  have_ = n_taps - 1;
  next_ = {0, 0};
  return true;
}

int StreamResampler::MaxOutputFrames(int frames) const {
  if (channels_ == 0 || frames < 0) return 0;
  if (in_rate_ == out_rate_) return frames;
  return static_cast<int>((static_cast<int64_t>(frames) * out_rate_ + in_rate_ - 1) / in_rate_) + 1;
}

int StreamResampler::Push(const int16_t* in, int frames, int16_t* out) {
  if (channels_ == 0 || frames < 0) return -1;
  if (in_rate_ == out_rate_) {
    std::memcpy(out, in, static_cast<size_t>(frames) * channels_ * sizeof(int16_t));
    return frames;
  }
  int written = 0;
  for (int at = 0; at < frames; at += kPiece) {
    const int n = std::min(kPiece, frames - at);
    written += PushPiece(in + static_cast<size_t>(at) * channels_, n, out + static_cast<size_t>(written) * channels_);
  }
  return written;
}

int StreamResampler::Push(const int16_t* in, int frames, std::vector<int16_t>* out) {
  if (channels_ == 0 || frames < 0) return -1;
  const size_t was = out->size();
  out->resize(was + static_cast<size_t>(MaxOutputFrames(frames)) * channels_);
  const int n = Push(in, frames, out->data() + was);
  out->resize(was + static_cast<size_t>(n) * channels_);
  return n;
}

int StreamResampler::PushPiece(const int16_t* in, int frames, int16_t* out) {
  if (channels_ == 1) {
    std::memcpy(buffer_[0].data() + have_, in, static_cast<size_t>(frames) * sizeof(int16_t));
  } else if (channels_ == 2) {
    Deinterleave(in, frames, buffer_[0].data() + have_, buffer_[1].data() + have_);
  } else {
    for (int c = 0; c < channels_; ++c) {
      int16_t* d = buffer_[c].data() + have_;
      for (int i = 0; i < frames; ++i) d[i] = in[i * channels_ + c];
    }
  }
  have_ += frames;
  const int n = static_cast<int>(kernel_.Available(next_, have_));
  if (channels_ == 2) {
    kernel_.RunStereo(buffer_[0].data(), buffer_[1].data(), next_, n, out);
  } else {
    for (int c = 0; c < channels_; ++c) kernel_.Run(buffer_[c].data(), next_, n, out + c, channels_);
  }
  kernel_.Advance(&next_, n);
  // Keep the inputs from the next output's first on (fewer than the taps, or none when the
  // next output starts past what has arrived).
  const int keep_from = static_cast<int>(std::min<int64_t>(kernel_.First(next_), have_));
  for (int c = 0; c < channels_; ++c)
    std::memmove(buffer_[c].data(), buffer_[c].data() + keep_from, static_cast<size_t>(have_ - keep_from) * sizeof(int16_t));
  have_ -= keep_from;
  next_.base -= keep_from;  // may go below zero: the cursor's cycle began before the buffer
  return n;
}

}  // namespace engine
