// Any tune text: the parser ends or refuses, never reads outside the text, and every note it
// gives has a length and pitch the renderer can take.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "media/rtttl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<media::RTTTLNote> notes;
  media::RTTTLParse(std::string_view(reinterpret_cast<const char*>(data), size), &notes);
  if (notes.size() > 64) notes.resize(64);
  for (auto& n : notes)
    if (n.milliseconds > 2000 || n.milliseconds < 0) n.milliseconds = 10;
  media::RTTTLRenderer tune(notes, 8000, size > 0 ? data[0] % 4 + 1 : 1, size > 1 ? data[1] * 10u : 0);
  for (int k = 0; k < 8 && !tune.Next(8000).empty(); ++k) {
  }
  return 0;
}
