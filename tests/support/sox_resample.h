// Resampling by sox, run as a tool on raw 16-bit mono files, as the independent reference for
// the engine's resamplers; plus the test signals and the measure the comparisons use.
#pragma once

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/run_tool.h"

namespace vyr::test {

// sox's conversion of `in`, delayed by `delay` input samples first (so that its output lines
// up with a resampler of that delay); an empty result when sox failed.
inline std::vector<int16_t> SoxResample(const ScratchDir& dir, const std::vector<int16_t>& in, int in_rate, int out_rate,
                                        int delay) {
  std::vector<int16_t> delayed(delay, 0);
  delayed.insert(delayed.end(), in.begin(), in.end());
  const std::string src = dir.File("in.raw"), dst = dir.File("out.raw");
  std::ofstream(src, std::ios::binary).write(reinterpret_cast<const char*>(delayed.data()),
                                              static_cast<std::streamsize>(delayed.size() * 2));
  const auto fmt = [](int rate) {
    return std::vector<std::string>{"-t", "raw", "-r", std::to_string(rate), "-e", "signed", "-b", "16", "-c", "1"};
  };
  std::vector<std::string> args{"/usr/bin/sox"};
  for (auto& a : fmt(in_rate)) args.push_back(a);
  args.push_back(src);
  for (auto& a : fmt(out_rate)) args.push_back(a);
  args.push_back(dst);
  if (RunTool(args).status != 0) return {};
  std::ifstream file(dst, std::ios::binary);
  std::vector<int16_t> out(in.size() * out_rate / in_rate);
  file.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size() * 2));
  out.resize(static_cast<size_t>(file.gcount()) / 2);
  return out;
}

inline std::vector<int16_t> Tones(const std::vector<double>& hz, int rate, double seconds, double amplitude) {
  std::vector<int16_t> s(static_cast<size_t>(rate * seconds));
  for (size_t i = 0; i < s.size(); ++i) {
    double v = 0;
    for (double f : hz) v += std::sin(2 * M_PI * f * i / rate + f);
    s[i] = static_cast<int16_t>(std::lround(amplitude * v));
  }
  return s;
}

// Amplitude of one frequency over the settled middle of a signal (a single DFT bin over whole
// periods, since every test frequency is a multiple of 10 Hz and the window is 100 ms long).
inline double Amplitude(const std::vector<int16_t>& s, int rate, double hz) {
  const size_t from = s.size() / 4, n = static_cast<size_t>(rate / 10) * ((s.size() / 2) / (rate / 10));
  double re = 0, im = 0;
  for (size_t i = 0; i < n; ++i) {
    re += s[from + i] * std::cos(2 * M_PI * hz * (from + i) / rate);
    im += s[from + i] * std::sin(2 * M_PI * hz * (from + i) / rate);
  }
  return 2 * std::hypot(re, im) / n;
}

}  // namespace vyr::test
