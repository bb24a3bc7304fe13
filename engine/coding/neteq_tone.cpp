// Event queue and second-order oscillators for telephone events. The oscillator constants
// derive from the rate once per call; the arithmetic is exact 16/32-bit fixed point.
#include "engine/coding/neteq_tone.h"

#include <cmath>

#include "engine/coding/neteq_defines.h"

namespace engine {
namespace {

// Compares timestamps across the 32-bit wrap: the difference is taken modulo 2^32 and read as
// signed. With a = 5 and b = 0xFFFFFFFB it is 10, so a is later. The answer holds while the two
// lie less than 2^31 apart.
bool Later(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) > 0; }

}  // namespace

int ToneQueueInit(ToneEventQueue* q, int rate, int hold_limit) {
  int frame;
  switch (rate) {
    case 8000: frame = 80; break;
    case 16000: frame = 160; break;
    case 32000: frame = 320; break;
    case 48000: frame = 480; break;
    default: return kDtmfDecParameterError;
  }
  // Both parameters are checked before the queue is cleared, so a refused call leaves the old
  // events in place.
  if (hold_limit < 0) return kDtmfDecParameterError;
  *q = ToneEventQueue{};
  q->frame_length = static_cast<int16_t>(frame);
  q->hold_limit = static_cast<int16_t>(hold_limit);
  return 0;
}

// Byte 0 is the event, the top bit of byte 1 the end mark, its low six bits the volume, and bytes
// 2 and 3 the duration, high byte first. The payload 05 8A 03 20 reads as event 5, ended, volume
// 10, duration 800.
int ToneQueueInsert(ToneEventQueue* q, const uint8_t* payload, int length, uint32_t timestamp) {
  if (length != 4 || payload == nullptr) return kDtmfInsertError;
  int event = payload[0];
  bool end_bit = (payload[1] & 0x80) != 0;
  int volume = payload[1] & 0x3F;
  uint32_t duration = (static_cast<uint32_t>(payload[2]) << 8) | payload[3];
  if (event > 15 || volume > 36) return 0;
  uint32_t end_ts = timestamp + duration;
  int found = -1;
  // An ended entry matches only a packet that also carries the end bit. Repeated end packets thus
  // update their entry, while a fresh press of the same key gets a slot of its own. The newest
  // match wins.
  for (int i = 0; i < q->count; ++i)
    if (q->event[i] == event && (!q->ended[i] || end_bit)) found = i;
  if (found >= 0) {
    q->volume[found] = static_cast<int16_t>(volume);
    // An update that reaches less far leaves the end alone: with start 1000 and end 1800, a late
    // packet of duration 640 ends at 1640 and changes nothing here.
    if (Later(end_ts, q->end[found])) q->end[found] = q->start[found] + duration;
    if (end_bit) q->ended[found] = 1;
    return 0;
  }
  // With four events queued the newcomer overwrites the last slot and the count stays at 4; the
  // event being played, in slot 0, is not disturbed.
  int slot = q->count < 4 ? q->count++ : 3;
  q->event[slot] = static_cast<int16_t>(event);
  q->volume[slot] = static_cast<int16_t>(volume);
  q->ended[slot] = end_bit ? 1 : 0;
  q->start[slot] = timestamp;
  q->end[slot] = end_ts;
  return 0;
}

void ToneQueuePop(ToneEventQueue* q) {
  if (q->count == 0) return;
  for (int i = 0; i < 3; ++i) {
    q->event[i] = q->event[i + 1];
    q->volume[i] = q->volume[i + 1];
    q->ended[i] = q->ended[i + 1];
    q->start[i] = q->start[i + 1];
    q->end[i] = q->end[i + 1];
  }
  // The freed last slot gets the empty values, which later shifts carry forward.
  q->event[3] = -1;
  q->volume[3] = 0;
  q->ended[3] = 0;
  q->start[3] = q->end[3] = 0;
  --q->count;
}

// Returns 0 when no event is due at t, else the frame length. The event and volume are copied out
// before a pop can shift the arrays, so the frame that ends an event still renders it.
int ToneQueueCurrent(ToneEventQueue* q, int16_t* event, int16_t* volume, uint32_t t) {
  if (q->count == 0 || Later(q->start[0], t)) return 0;
  *event = q->event[0];
  *volume = q->volume[0];
  const uint32_t f = static_cast<uint32_t>(q->frame_length);
  if (!Later(t + f, q->end[0])) {
    q->overrun = 0;
    // With a frame of 80 and an end of 1800, t = 1720 fills the event exactly. It is dropped if
    // its end was signalled, otherwise it stays for a possible longer update.
    if (q->end[0] == t + f && q->ended[0]) ToneQueuePop(q);
  } else if (!q->ended[0] && q->count == 1) {
    // A lone event without an end mark is held past its known end while packets may still extend
    // it. The overrun can be negative: t = 1760 with end 1800 gives -40. Beyond hold_limit either
    // way, this frame is its last.
    int32_t over = static_cast<int32_t>(t - q->end[0]);
    if (over > q->hold_limit || over < -q->hold_limit) {
      ToneQueuePop(q);
      q->overrun = 0;
    } else {
      q->overrun = static_cast<int16_t>(over);
    }
  } else {
    ToneQueuePop(q);
  }
  return q->frame_length;
}

bool ToneFrequencies(int event, int* low_hz, int* high_hz) {
  static const int kRow[16] = {941, 697, 697, 697, 770, 770, 770, 852,
                               852, 852, 941, 941, 697, 770, 852, 941};
  static const int kCol[16] = {1336, 1209, 1336, 1477, 1209, 1336, 1477, 1209,
                               1336, 1477, 1209, 1477, 1633, 1633, 1633, 1633};
  if (event < 0 || event > 15) return false;
  *low_hz = kRow[event];
  *high_hz = kCol[event];
  return true;
}

// Q14 factor: volume 0 gives 16141 and volume 20, a tenth of that, gives 1614.
int ToneAmplitude(int volume) {
  return static_cast<int>(std::lround(16141.0 * std::pow(10.0, -volume / 20.0)));
}

int ToneGenerate(ToneGenerator* g, int event, int volume, int16_t* out, int rate, int length) {
  if (volume > 36 || volume < 0 || length < -1 || event > 15 || event < 0)
    return kDtmfDecParameterError;
  if (rate != 8000 && rate != 16000 && rate != 32000) return kDtmfGenUnknownSampFreq;
  if (length == -1) length = rate / 100;
  int f[2];
  ToneFrequencies(event, &f[0], &f[1]);
  int32_t c[2];
  for (int k = 0; k < 2; ++k) {
    double w = 2.0 * M_PI * f[k] / rate;
    // 2 cos(w) in Q14, the one coefficient of the recurrence; 697 Hz at 8000 Hz gives 27980.
    c[k] = static_cast<int32_t>(std::lround(2.0 * std::cos(w) * 16384.0));
    if (g->restart) {
      // Seeds of sin(w) and 0 make the first outputs -sin(w), -sin(2w) and so on, so a tone starts
      // next to a zero crossing. Without a restart the stored state continues the phase from the
      // previous call.
      g->osc[k][0] = static_cast<int16_t>(std::lround(std::sin(w) * 16384.0));
      g->osc[k][1] = 0;
    }
  }
  g->restart = 0;
  const int32_t amp = ToneAmplitude(volume);
  for (int i = 0; i < length; ++i) {
    int32_t y[2];
    for (int k = 0; k < 2; ++k) {
      y[k] = ((c[k] * g->osc[k][1] + 8192) >> 14) - g->osc[k][0];
      g->osc[k][0] = g->osc[k][1];
      g->osc[k][1] = static_cast<int16_t>(y[k]);
    }
    // 23171 / 32768 is about 0.707, which puts the low tone 3 dB under the high one. The sum peaks
    // near 27970, so after the amplitude factor it still fits 16 bits.
    int32_t mix = (23171 * y[0] + 32768 * y[1] + 16384) >> 15;
    out[i] = static_cast<int16_t>((mix * amp + 8192) >> 14);
  }
  return length;
}

}  // namespace engine
