// Telephone events (RFC 4733) on the receive side: a queue of at most four events keyed by
// timestamp, and the dual-tone oscillator that renders them. Payloads other than 4 bytes are
// refused; out-of-range events and volumes are ignored, never rendered.
#pragma once

#include <cstdint>

namespace engine {

struct ToneEventQueue {
  int16_t hold_limit = 560;
  int16_t overrun = 0;
  int16_t event[4] = {-1, -1, -1, -1};
  int16_t volume[4] = {};
  int16_t ended[4] = {};
  uint32_t start[4] = {};
  uint32_t end[4] = {};
  int16_t count = 0;
  int16_t frame_length = 80;
};

struct ToneGenerator {
  int16_t restart = 1;
  int16_t osc[2][2] = {};  // per oscillator: older, newer
};

int ToneQueueInit(ToneEventQueue* q, int rate, int hold_limit);
int ToneQueueInsert(ToneEventQueue* q, const uint8_t* payload, int length, uint32_t timestamp);
int ToneQueueCurrent(ToneEventQueue* q, int16_t* event, int16_t* volume, uint32_t current_ts);
void ToneQueuePop(ToneEventQueue* q);
int ToneGenerate(ToneGenerator* g, int event, int volume, int16_t* out, int rate, int length);
// Row and column frequencies of an event, Hz; false for events above 15.
bool ToneFrequencies(int event, int* low_hz, int* high_hz);
// Amplitude factor of a volume step (dB below the reference), Q14.
int ToneAmplitude(int volume);

}  // namespace engine
