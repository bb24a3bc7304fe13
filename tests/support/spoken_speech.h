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

// A talker: the voice espeak-ng speaks with (its default when empty), its pace in words a
// minute, and what it says.
struct Talker {
  std::string voice;
  int words_per_minute;
  const char* text;
};

// About `seconds` of what `talker` says (repeated as needed) as 16-bit mono at `rate`; empty
// when either tool failed.
inline std::vector<int16_t> SpokenSpeech(int rate, double seconds, const Talker& talker) {
  ScratchDir dir("speech");
  const std::string wav = dir.File("speech.wav"), raw = dir.File("speech.raw");
  std::vector<std::string> speak = {"/usr/bin/espeak-ng", "-s", std::to_string(talker.words_per_minute), "-w", wav};
  if (!talker.voice.empty()) speak.insert(speak.end(), {"-v", talker.voice});
  speak.push_back(talker.text);
  if (RunTool(speak).status != 0) return {};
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

// The talker of the speech fixtures.
inline std::vector<int16_t> SpokenSpeech(int rate, double seconds = 8) {
  return SpokenSpeech(
      rate, seconds,
      Talker{"", 150,
             "The quick brown fox jumps over the lazy dog. A call that sounds clear needs no repeating. "
             "Please leave your message after the tone, and we will call you back tomorrow morning. "
             "Seven, eight, nine: the numbers are counted slowly, with a pause between each of them."});
}

// Someone else: another voice, at another pace, saying other words, for the other side of a
// conversation in which both talk at once.
inline std::vector<int16_t> OtherTalkersSpeech(int rate, double seconds = 8) {
  return SpokenSpeech(rate, seconds,
                      Talker{"en-us+f3", 165,
                             "Hello, this is the other side of the line. I am calling about the order you placed "
                             "last week, which has now been shipped, and should arrive on Thursday afternoon. "
                             "If nobody is at home, the parcel will wait for you at the post office."});
}

}  // namespace vyr::test
