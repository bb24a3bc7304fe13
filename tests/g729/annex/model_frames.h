// Test model of the 6.4 and 11.8 kbit/s frames, written from the frame layouts independently of
// the multi-rate table: the 8-byte and 15-byte bit layouts, and the code vectors of received
// codebook words.
#pragma once

#include <cstdint>

#include "g729/annex/annex.h"

namespace g729 {

// ---- Frame layouts ----
// 6.4 kbit/s: params = {L0L1 (8), L2L3 (10), P1 (8), C1 (9), S1 (2), G1 (6), P2 (4), C2 (9), S2 (2), G2 (6)},
// 64 bits, 8 bytes, most significant bit first.
constexpr int kFrameBytes_G729D = 8;
constexpr int kParams_G729D = 10;
void PackFrame_G729D(const int16_t* params, uint8_t* frame);
void UnpackFrame_G729D(const uint8_t* frame, int16_t* params);
// 11.8 kbit/s: params[0] = LPC mode (0 forward, 1 backward), then the coded words in bitstream
// order: forward {L0L1 8, L2L3 10, P1 8, P0 1, five 7-bit C1 words, G1 7, P2 5, five 7-bit C2
// words, G2 7} (17 words); backward {P1 8, P0 1, C1 words of 13, 10, 7, 7, 7, G1 7, P2 5, C2
// words of 13, 10, 7, 7, 7, G2 7} (15 words). 2 mode bits (00 or 11) + 116 bits + 2 zero bits.
constexpr int kFrameBytes_G729E = 15;
constexpr int kParamsForward_G729E = 17;
constexpr int kParamsBackward_G729E = 15;
void PackFrame_G729E(const int16_t* params, uint8_t* frame);
// Returns 0, or 1 when the two mode bits disagree (01 or 10); only 00 is read as a forward
// frame, any other pair in the backward layout.
int32_t UnpackFrame_G729E(const uint8_t* frame, int16_t* params);

// The code vector of a received lower-rate position index (9 bits) and sign index (2 bits),
// and of the five received higher-rate words (Q13, pulses of 8191 / -8192 and +-4096).
void DecodeCodeVector_G729D(int16_t positionIndex, int16_t signIndex, int16_t* code);
void DecodeCodeVector_G729E(int16_t mode, const int16_t* words, int16_t* code);

}  // namespace g729
