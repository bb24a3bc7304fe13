// RTTTL ring tones: note timings and pitches from the tune text, the tunes that end early or
// are refused, and the rendered tones measured by sox.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "media/pcm.h"
#include "media/rtttl.h"

namespace media {
namespace {

using Notes = std::vector<std::pair<int, int>>;

Notes Parse(const char* tune, bool* ok = nullptr) {
  std::vector<RTTTLNote> notes;
  const bool good = RTTTLParse(tune, &notes);
  if (ok != nullptr) *ok = good;
  Notes out;
  for (const auto& n : notes) out.push_back({n.frequency, n.milliseconds});
  return out;
}

TEST(RTTTL, NotesFromTheTuneText) {
  struct Case {
    const char* tune;
    Notes notes;
  };
  const Case cases[] = {
      {"x:d=4,o=5,b=60:c,d", {{523, 1000}, {587, 1000}}},
      {"x:d=8,o=6,b=120:4c.", {{1046, 750}}},
      {"x:d=16,o=5,b=60:e,32e", {{659, 250}, {659, 125}}},
      {"x:d=4,o=5,b=100:8p", {{0, 300}}},
      {"x:d=4,o=5,b=60:c, d ,a#4", {{523, 1000}, {587, 1000}, {466, 1000}}},
      {"x:d=4,o=5,b=60:c,D5,e", {{523, 1000}}},  // upper case: "5" has no note name, the tune ends
      {"x:d=4,o=5,b=60:c,x,e", {{523, 1000}, {659, 1000}}},  // a stray letter separates like a comma
      {"x:o=5,b=60,d=4:d5,e", {{587, 1000}, {659, 1000}}},  // settings in any order
      {"no settings at all", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Parse(c.tune), c.notes) << c.tune;
}

TEST(RTTTL, ZeroTempoOrDurationIsRefused) {
  const char* refused[] = {"x:d=4,o=5,b=0:c", "x:o=5,b=60:c", "x:d=0,o=5,b=60:c,d", "x:d=4,o=5:c"};
  for (const char* tune : refused) {
    bool ok = true;
    EXPECT_TRUE(Parse(tune, &ok).empty()) << tune;
    EXPECT_FALSE(ok) << tune;
  }
  bool ok = false;
  EXPECT_EQ(Parse("x:d=0,o=5,b=60:8c,d", &ok), (Notes{{523, 500}}));  // the note with its own length plays
  EXPECT_FALSE(ok);
}

TEST(PCM, SineToneAndStereoFold) {
  int16_t tone[4];
  GenerateSineTone(8, 8000, tone, 2000);
  EXPECT_EQ(tone[0], 0);
  EXPECT_EQ(tone[1], 8191);
  EXPECT_EQ(tone[2], 0);
  EXPECT_EQ(tone[3], -8191);
  const int16_t stereo[] = {100, 200, -3, -4, 32767, 32767};
  int16_t mono[3];
  EXPECT_EQ(StereoToMono16(stereo, 3, mono), stereo + 6);
  EXPECT_EQ(mono[0], 150);
  EXPECT_EQ(mono[1], -4);
  EXPECT_EQ(mono[2], 32767);
}

// sox's rough frequency of part of a raw 8 kHz file.
double SoxFrequency(const std::string& raw, double start, double length) {
  const std::string out = raw + ".stat";
  char cmd[1024];
  std::snprintf(cmd, sizeof cmd,
                "sox -t raw -r 8000 -e signed-integer -b 16 -c 1 '%s' -n trim %.3f %.3f stat 2> '%s'", raw.c_str(),
                start, length, out.c_str());
  if (std::system(cmd) != 0) return -1;
  std::ifstream f(out);
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("Rough   frequency:", 0) == 0) return std::atof(line.substr(18).c_str());
  return -1;
}

TEST(RTTTL, RenderedTonesHaveTheirPitchAndLength) {
  std::vector<RTTTLNote> notes;
  ASSERT_TRUE(RTTTLParse("x:d=4,o=5,b=120:c,8p,a,e6", &notes));
  // Made in pieces of 0.3 s: a piece ends before a note that would not fit, and the pause is
  // cut where the piece is full.
  RTTTLRenderer tune(notes, 8000, 2, 500);
  std::vector<int16_t> pcm;
  for (std::vector<int16_t> piece; !(piece = tune.Next(2400)).empty();) {
    EXPECT_TRUE(piece.size() <= 2400 || piece.size() == 4000u) << piece.size();
    pcm.insert(pcm.end(), piece.begin(), piece.end());
  }
  // Two passes of 500 + 250 + 500 + 500 ms with 500 ms between them.
  ASSERT_EQ(pcm.size(), 8u * (2 * 1750 + 500));
  const std::string raw = ::testing::TempDir() + "rtttl_" + std::to_string(::getpid()) + ".raw";
  {
    std::ofstream f(raw, std::ios::binary);
    f.write(reinterpret_cast<const char*>(pcm.data()), pcm.size() * 2);
  }
  struct Segment {
    double start, length;
    int hz;
  };
  const Segment segments[] = {{0.05, 0.4, 523}, {0.8, 0.4, 880}, {1.3, 0.4, 1318}, {2.3, 0.4, 523}, {3.8, 0.15, 1318}};
  for (const Segment& s : segments) EXPECT_NEAR(SoxFrequency(raw, s.start, s.length), s.hz, s.hz * 0.05) << s.start;
  // (sox counts zero crossings: at 8 kHz it reads high tones a few percent low, still far
  // from the neighbouring semitone's 6 %.)
  // The rest and the pause between passes are silent.
  for (size_t i = 8 * 500; i < 8 * 750; ++i) ASSERT_EQ(pcm[i], 0) << i;
  for (size_t i = 8 * 1750; i < 8 * 2250; ++i) ASSERT_EQ(pcm[i], 0) << i;
  std::remove(raw.c_str());
  std::remove((raw + ".stat").c_str());
}

// A page may ask for a tune repeated four billion times, days of pause, or the longest notes
// the format has: the pieces stay bounded, and the lengths add up as the tempo says.
TEST(RTTTL, PiecesStayBoundedWhateverTheTuneAsks) {
  struct Case {
    const char* tune;
    uint64_t passes;
    uint32_t pauseMs;
    size_t firstPieces;  // samples of the first three pieces of 1 s (8000 samples) at most
  };
  const Case cases[] = {
      // A whole note at 1 beat a minute lasts 240 s: a piece holds it whole, alone.
      {"x:d=1,o=5,b=1:c,c", 4294967296u, 0, 3 * 1920000},
      // A dotted one 360 s.
      {"x:d=1,o=5,b=1:c.", 4294967296u, 0, 3 * 2880000},
      // Short notes repeated without end fill pieces up to the limit.
      {"x:d=4,o=5,b=600:c,d", 4294967296u, 0, 3 * 8000},
      // A pause of 49 days between passes comes out a piece at a time.
      {"x:d=4,o=5,b=600:c", 4294967296u, 4294967295u, 3 * 8000},
  };
  for (const Case& c : cases) {
    std::vector<RTTTLNote> notes;
    ASSERT_TRUE(RTTTLParse(c.tune, &notes)) << c.tune;
    RTTTLRenderer tune(notes, 8000, c.passes, c.pauseMs);
    size_t total = 0;
    for (int k = 0; k < 3; ++k) total += tune.Next(8000).size();
    EXPECT_EQ(c.firstPieces, total) << c.tune;
  }
  // Notes of no length, passed through four billion times with no pause, are no sound at all
  // rather than a count through every pass.
  std::vector<RTTTLNote> silent{{440, 0}, {0, 0}};
  EXPECT_TRUE(RTTTLRenderer(silent, 8000, 4294967296u, 0).Next(8000).empty());
  EXPECT_TRUE(RTTTLRenderer({}, 8000, 4294967296u, 1000).Next(8000).empty());
}

}  // namespace
}  // namespace media
