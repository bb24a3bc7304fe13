// Playout phase; see playout_phase.h.
#include "engine/voice/playout_phase.h"

namespace engine::voe {

bool PlayoutPhase::OnRequest(uint64_t now_us, const uint64_t* came_us, int count) {
  if (last_request_us_ == 0 || now_us - last_request_us_ > kNewPlayoutUs || now_us < last_request_us_) {
    refused_ = false;
    NewRun();
  }
  last_request_us_ = now_us;
  if (refused_) return false;
  for (int i = 0; i < count; ++i) {
    // A packet that came while the request was being served waited for nothing.
    const uint64_t wait = came_us[i] < now_us ? now_us - came_us[i] : 0;
    if (wait > kLongestWaitUs) {
      NewRun();
      continue;
    }
    if (wait < least_) least_ = wait;
    if (wait > most_) most_ = wait;
    ++run_;
  }
  if (run_ < kRunPackets) return false;
  if (most_ - least_ > kSteadyUs || least_ < kMarginUs + kLeastMoveUs) {
    NewRun();
    return false;
  }
  return true;
}

// A loud block waits for a quiet one; a run that grows long without one starts again, so
// what it knows stays recent.
uint64_t PlayoutPhase::Move(bool quiet) {
  if (run_ < kRunPackets) return 0;
  if (!quiet) {
    if (run_ > 5 * kRunPackets) NewRun();
    return 0;
  }
  const uint64_t move = least_ - kMarginUs;
  NewRun();
  return move;
}

}  // namespace engine::voe
