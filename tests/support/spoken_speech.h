// Speech for benchmarks and quality tests: sentences spoken by espeak-ng and brought to the
// wanted rate by sox, both run as tools. Real speech has the pauses, onsets and spectrum that
// the audio processing and the codecs react to, which no tone or constant has.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/run_tool.h"

namespace vyr::test {

// About `seconds` of speech (the sentences repeated as needed) as 16-bit mono at `rate`;
// empty when either tool failed.
inline std::vector<int16_t> SpokenSpeech(int rate, double seconds = 8) {
  static const char* const kText =
      "The quick brown fox jumps over the lazy dog. A call that sounds clear needs no repeating. "
      "Please leave your message after the tone, and we will call you back tomorrow morning. "
      "Seven, eight, nine: the numbers are counted slowly, with a pause between each of them.";
  ScratchDir dir("speech");
  const std::string wav = dir.File("speech.wav"), raw = dir.File("speech.raw");
  if (RunTool({"/usr/bin/espeak-ng", "-s", "150", "-w", wav, kText}).status != 0) return {};
  if (RunTool({"/usr/bin/sox", wav, "-t", "raw", "-r", std::to_string(rate), "-e", "signed", "-b", "16", "-c", "1",
               raw})
          .status != 0)
    return {};
  std::ifstream in(raw, std::ios::binary);
  std::vector<int16_t> once;
  uint8_t b[2];
  while (in.read(reinterpret_cast<char*>(b), 2)) once.push_back(static_cast<int16_t>(b[0] | (b[1] << 8)));
  std::vector<int16_t> speech;
  const size_t want = static_cast<size_t>(seconds * rate);
  while (!once.empty() && speech.size() < want) speech.insert(speech.end(), once.begin(), once.end());
  speech.resize(std::min(speech.size(), want));
  return speech;
}

}  // namespace vyr::test
