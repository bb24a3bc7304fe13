// RTTTL ring tones: the text "name:d=4,o=5,b=100:8c6,8p,4e." read into (frequency, length)
// notes, and the notes made into sine tones and rests. Parsing stops at the first token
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
// A tune's samples a piece at a time: the notes played `passes` times with `pauseMs` of
// silence between passes. A piece holds whole notes (one note lasts at most six minutes) or
// part of a pause, so a tune repeated four billion times or paused for days costs no more
// memory than its longest note or one piece.
class RTTTLRenderer {
 public:
  RTTTLRenderer(std::vector<RTTTLNote> notes, int samplesPerSecond, uint64_t passes, uint32_t pauseMs);
  // The next piece: up to `maxSamples` samples, or more when a single note is longer; empty
  // once the tune has ended.
  std::vector<int16_t> Next(size_t maxSamples);

 private:
  size_t NoteSamples(const RTTTLNote& note) const;

  std::vector<RTTTLNote> notes_;
  int samplesPerSecond_;
  uint64_t passesLeft_;
  uint64_t pauseSamples_;
  uint64_t pauseLeft_ = 0;  // of the pause before the pass about to start
  size_t note_ = 0;         // the next note of the current pass
};

}  // namespace media
