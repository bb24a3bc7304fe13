// RTTTL ring tones: the text "name:d=4,o=5,b=100:8c6,8p,4e." read into (frequency, length)
// notes, and the notes made into 8 kHz sine tones and rests. Parsing stops at the first token
// it cannot read; the notes before it still play. A duration or tempo of 0 is refused rather
// than divided by.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace media {

struct RTTTLNote {
  int frequency;  // Hz, 0 for a rest
  int milliseconds;
};

// The notes of a tune; false (with the notes read so far) when a setting or note is unusable:
// a tempo of 0, or a note whose duration comes out 0.
bool RTTTLParse(std::string_view tune, std::vector<RTTTLNote>* notes);
// The samples of the notes, played `passes` times with `pauseMs` of silence between passes.
std::vector<int16_t> RTTTLRender(const std::vector<RTTTLNote>& notes, int samplesPerSecond, int passes = 1,
                                 int pauseMs = 0);

}  // namespace media
