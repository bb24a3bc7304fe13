// The buffer rules that choose the next operation from the buffer level, the optimal level,
// the timestamps and what the last call did. Pure function of its inputs and its state.
#include <algorithm>

#include "engine/coding/neteq.h"

namespace engine {

// Picks one operation per output call. It first updates the level filter or, during comfort noise,
// just the clocks, then lets the fixed playout modes decide by timestamps alone. Otherwise it
// separates noise packets, a packet that is due, a packet from the future and an empty buffer. The
// arrival record must be set, and the noise offset and state carry over between calls.
int DecideOperation(DecisionState* st, const DecisionInput& in) {
  ArrivalStatistics* a = st->arrival;
  const int t = in.samples_per_call;
  const int lm = in.last_mode;
  const bool stretched = lm == kModeAccelerate || lm == kModeAccelerateLowEnergy ||
                         lm == kModePreemptive || lm == kModePreemptiveLowEnergy;
  // Must precede the filter, which would otherwise subtract a stretch that did not take place.
  if (!stretched) a->stretch_pending = 0;
  if (lm == kModeRfc3389Cng || lm == kModeCodecCng) {
    a->iat_count += t;
    a->peak_counter += t;
    a->hold_counter >>= 1;
  } else {
    FilterBufferLevel(in.buffer_size_8khz, a, t, in.rate_mult);
  }
  // Zero or more means the generated noise has already covered the gap to the packet; the unsigned
  // difference survives timestamp wrap.
  const int32_t ahead = st->cng_ts_offset - static_cast<int32_t>(in.available_ts - in.current_ts);
  auto expand = [&]() { return in.tone ? kDecTone : kDecExpand; };

  if (in.playout_mode == 1 || in.playout_mode == 2) {
    if (in.cng_packet) return ahead < 0 ? kDecCngContinue : kDecCngPacket;
    if (in.no_packet) {
      if (st->cng_state == 1) return kDecCngContinue;
      if (st->cng_state == 2) return kDecCodecCng;
      return in.playout_mode == 1 ? kDecConceal : kDecRepeat;
    }
    if (in.available_ts == in.current_ts || ahead >= 0) return kDecNormal;
    if (st->cng_state == 1) return kDecCngContinue;
    if (st->cng_state == 2) return kDecCodecCng;
    return in.playout_mode == 1 ? kDecConcealAdvance : kDecRepeatAdvance;
  }
  if (lm == kModeError) return in.no_packet ? kDecExpand : kDecRestart;
  st->expand_allowed = !(lm == kModeExpand || lm == kModeFadeToBgn);

  const int pl = a->packet_length;
  if (in.cng_packet) {
    int32_t target = (static_cast<int32_t>(a->optimal_level) * pl) >> 8;
    int32_t d = ahead;
    // Shortens a wait of more than 1.5 targets to one target: with target 320 and d = -800 the
    // offset grows by 480.
    if (target / 2 < -(d + target)) {
      st->cng_ts_offset -= d + target;
      d = -target;
    }
    if (d < 0) return lm == kModeRfc3389Cng ? kDecCngContinue : kDecCngPacket;
    return kDecCngPacket;
  }
  if (!in.no_packet) {
    if (in.successive_expands > 100) return kDecRestartAfterExpands;
    int32_t extra = 0;
    // Milliseconds to Q8 packets: 20 ms at 8 kHz with 160-sample packets gives 256, one packet.
    if (a->extra_delay_ms > 0 && pl > 0) extra = a->extra_delay_ms * in.rate_mult * 2048 / pl;
    const int32_t opt = a->optimal_level;
    const int32_t filt = a->filtered_level;
    if (in.available_ts == in.current_ts) {
      if (!st->expand_allowed || in.tone) return kDecNormal;
      int32_t low = opt / 2 + opt / 4;
      // Keeps the band at least 20 ms wide so that stretching does not swing back and forth: opt
      // 512 with 160 samples gives 384 to 640.
      int32_t high = std::max<int32_t>(opt, low + (pl > 0 ? 40960 * in.rate_mult / pl : 0));
      low += extra;
      high += extra;
      // Four times the upper limit overrides the hold after a recent stretch.
      if ((filt >= high && a->hold_counter == 0) || filt >= 4 * high) return kDecAccelerate;
      if (filt >= low) return kDecNormal;
      if (a->hold_counter != 0) return kDecNormal;
      return kDecPreemptive;
    }
    if (in.available_ts - in.current_ts > 0x80000000u) return kDecRestart;  // late packet
    const uint32_t gap = in.available_ts - in.current_ts;
    // Concealment goes on until it reaches the packet's time: with 80-sample calls and a gap of
    // 400 it stops after 5 expands, or sooner if the level exceeds the target.
    if (lm == kModeExpand && gap < static_cast<uint32_t>(100 * t) && in.successive_expands < 10 &&
        in.current_ts + static_cast<uint32_t>(in.successive_expands * t) < in.available_ts &&
        filt <= opt + extra)
      return expand();
    if (lm != kModeRfc3389Cng && lm != kModeCodecCng && !in.background_only) {
      // Merging normally follows a concealment, so the first call at a gap expands; short packets
      // with over 20 ms buffered merge directly.
      if (!st->expand_allowed || (in.packet_size < t && 16 * in.buffer_size_8khz > 2560))
        return kDecMerge;
      return expand();
    }
    // Noise also ends early once the buffer exceeds four times the target, here the shift by 6
    // instead of 8.
    if (ahead >= 0 || (((opt + extra) * pl) >> 6) < in.buffer_size_8khz) return kDecNormal;
    if (lm == kModeRfc3389Cng) return kDecCngContinue;
    if (lm == kModeCodecCng) return kDecCodecCng;
    return expand();
  }
  if (st->cng_state == 1) return kDecCngContinue;
  if (st->cng_state == 2) return kDecCodecCng;
  return expand();
}

}  // namespace engine
