// The speaker's requests against the packets' coming: a speaker whose requests come every
// 10 ms at some phase, packets that come at another, and the device moving its requests as
// the phase keeper asks. After a steady stream has run a while, every packet waits for its
// request no more than the margin and the least move; a jittery one is left as it comes; no
// move is made while what plays is loud; a device that cannot move is asked no more.
#include "engine/voice/playout_phase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace engine::voe {
namespace {

struct Stream {
  double phase_ms;           // of the first request after the first packet's time
  int packet_ms;             // packets come this far apart
  double jitter_ms = 0;      // each packet later by up to this much
  double lateness_ms = 0;    // each request later than due by up to this much
  double loud_until_s = 0;   // what plays is loud until then
};

struct Outcome {
  std::vector<double> waits;  // of the packets after the first two seconds
  int moves = 0;
  bool moved_while_loud = false;
};

// Deterministic spread in [0, 1).
double Spread(uint32_t& seed) {
  seed = seed * 1664525u + 1013904223u;
  return (seed >> 8) / 16777216.0;
}

Outcome Play(const Stream& s, double seconds) {
  PlayoutPhase phase;
  Outcome o;
  uint32_t seed = 2024;
  std::vector<double> came;
  const double start = 1000;  // ms
  for (double t = start; t < start + seconds * 1000 + 100; t += s.packet_ms)
    came.push_back(t + s.jitter_ms * Spread(seed));
  std::sort(came.begin(), came.end());
  size_t next_packet = 0;
  double due = start + s.phase_ms;
  while (due < start + seconds * 1000) {
    const double at = due + s.lateness_ms * Spread(seed);
    std::vector<uint64_t> came_us;
    for (; next_packet < came.size() && came[next_packet] <= at; ++next_packet) {
      came_us.push_back(static_cast<uint64_t>(came[next_packet] * 1000));
      if (at > start + 2000) o.waits.push_back(at - came[next_packet]);
    }
    const bool loud = at < start + s.loud_until_s * 1000;
    const uint64_t sooner =
        phase.OnRequest(static_cast<uint64_t>(at * 1000), came_us.data(), static_cast<int>(came_us.size()))
            ? phase.Move(!loud)
            : 0;
    if (sooner > 0) {
      ++o.moves;
      o.moved_while_loud |= loud;
    }
    due += 10 - sooner / 1000.0;
  }
  return o;
}

TEST(PlayoutPhase, AfterASteadyRunEveryPacketWaitsNoMoreThanTheMargin) {
  const double most_ms = (PlayoutPhase::kMarginUs + PlayoutPhase::kLeastMoveUs) / 1000.0;
  for (int packet_ms : {10, 20, 30, 60}) {
    for (double phase_ms = 0; phase_ms < 10; phase_ms += 0.5) {
      SCOPED_TRACE(testing::Message() << packet_ms << " ms packets, phase " << phase_ms << " ms");
      const Outcome o = Play({phase_ms, packet_ms}, 4);
      ASSERT_FALSE(o.waits.empty());
      EXPECT_LE(*std::max_element(o.waits.begin(), o.waits.end()), most_ms);
      EXPECT_GE(*std::min_element(o.waits.begin(), o.waits.end()), 0.0);
      EXPECT_LE(o.moves, 1) << "a steady stream is brought into phase once";
    }
  }
}

TEST(PlayoutPhase, NoMoveWhileWhatPlaysIsLoud) {
  Stream s{9, 20};
  s.loud_until_s = 2;
  const Outcome o = Play(s, 4);
  EXPECT_EQ(1, o.moves);
  EXPECT_FALSE(o.moved_while_loud);
  // Before the move the packets waited 9 ms; after it no more than the margin and a move.
  EXPECT_GT(o.waits.front(), 8.5);
  EXPECT_LE(o.waits.back(), (PlayoutPhase::kMarginUs + PlayoutPhase::kLeastMoveUs) / 1000.0);
}

TEST(PlayoutPhase, AJitteryStreamIsLeftAsItComes) {
  for (double jitter_ms : {3.0, 4.0, 8.0}) {
    SCOPED_TRACE(jitter_ms);
    const Outcome o = Play({9, 20, jitter_ms}, 5);
    EXPECT_EQ(0, o.moves);
  }
}

// Requests a busy machine wakes late, packets sent from one: a move leaves room for both, so
// no packet comes after the request it was moved before.
TEST(PlayoutPhase, LateRequestsAndPacketsStillFindTheirPacketsWaiting) {
  Stream s{8, 20, 0.5};
  s.lateness_ms = 1;
  const Outcome o = Play(s, 5);
  EXPECT_EQ(1, o.moves);
  EXPECT_LT(*std::max_element(o.waits.begin(), o.waits.end()), 6.0) << "no packet waited a whole request more";
}

TEST(PlayoutPhase, ADeviceThatCannotMoveIsAskedNoMoreUntilPlayoutStartsAgain) {
  PlayoutPhase phase;
  auto request = [&](uint64_t at_ms, bool packet) {
    const uint64_t came = (at_ms - 7) * 1000;  // every packet waited 7 ms
    return phase.OnRequest(at_ms * 1000, &came, packet ? 1 : 0) ? phase.Move(true) : 0;
  };
  uint64_t t = 1000, asked = 0;
  for (int k = 0; k < 2 * PlayoutPhase::kRunPackets && asked == 0; ++k, t += 10) asked = request(t, k % 2 == 0);
  EXPECT_EQ(5000u, asked);
  phase.Refused();
  for (int k = 0; k < 100; ++k, t += 10) EXPECT_EQ(0u, request(t, k % 2 == 0));
  // Another playout (its requests begin after a pause): it is asked again.
  t += PlayoutPhase::kNewPlayoutUs / 1000 + 10;
  asked = 0;
  for (int k = 0; k < 2 * PlayoutPhase::kRunPackets && asked == 0; ++k, t += 10) asked = request(t, k % 2 == 0);
  EXPECT_EQ(5000u, asked);
}

}  // namespace
}  // namespace engine::voe
