#include "engine/dsp_audio/push_resampler.h"

namespace engine {

int PushResampler::Resample10Msec(const int16_t* in, int in_rate, int16_t* out, int out_rate, int channels) {
  auto ok = [](int r) { return r == 8000 || r == 16000 || r == 32000 || r == 44100 || r == 48000; };
  if (!ok(in_rate) || !ok(out_rate) || (channels != 1 && channels != 2)) return -1;
  const int n_in = in_rate / 100, n_out = out_rate / 100;
  if (n_out * channels > kMaxOutputSamples) return -1;
  if (in_rate != stream_.in_rate() || out_rate != stream_.out_rate() || channels != stream_.channels())
    stream_.Reset(in_rate, out_rate, channels);
  // Whole 10 ms blocks of both rates keep the output position on a block boundary, so the
  // stream gives n_out frames for every block.
  return stream_.Push(in, n_in, out);
}

}  // namespace engine
