// Test model of the fixed-codebook and gain steps of one
// 40-sample subframe at 6.4 kbit/s (two pulses, 3 + 3-bit gains) and 11.8 kbit/s (ten or
// twelve pulses by LPC mode, the 8 kbit/s gain codebook), encoder and decoder side. Each runs
// the dispatched primitives of the current processor level.
#pragma once

#include <cstdint>

#include "model_frames.h"

namespace g729 {

struct CodebookStepInput {
    const int16_t* h;    // impulse response (Q12), already sharpened by the caller when T0 < 40
    const int16_t* x;    // target of the subframe
    const int16_t* x2;   // target less the filtered adaptive contribution
    const int16_t* y1;   // filtered adaptive-codebook vector
    int16_t T0;          // integer pitch lag of the subframe
    int16_t sharpFactor; // 2 x sharp (Q15), the pitch-sharpening gain
    int16_t taming;      // 1 while the error-taming test holds
};

// params receive, in bitstream order: 6.4 kbit/s {position index (9 bits), sign index (2),
// gain word (6) = first code x 8 + second code}; 11.8 kbit/s {five codebook words (7 bits each
// in forward mode; 13, 10, 7, 7, 7 in backward mode), gain word (7) = map1 x 16 + map2}.
// code receives the sharpened code vector, y2 the filtered code vector of the search, gains
// {pitch gain Q14, code gain Q1}; pastQuaEn is the gain predictor's memory.
SpStatus EncodeSubframeCodebook_G729D(const CodebookStepInput& in, int16_t* pastQuaEn, int16_t* code, int16_t* y2,
                                      int16_t* gains, int16_t* params);
SpStatus EncodeSubframeCodebook_G729E(int16_t lpcMode, const CodebookStepInput& in, const int16_t* ltpResidual,
                                      int16_t* pastQuaEn, int16_t* code, int16_t* y2, int16_t* gains,
                                      int16_t* params);
// The decoder's counterparts for a received subframe: the sharpened code vector and the gains
// from the same words, with the same predictor memory update.
SpStatus DecodeSubframeCodebook_G729D(const int16_t* params, int16_t T0, int16_t sharpFactor, int16_t* pastQuaEn,
                                      int16_t* code, int16_t* gains);
SpStatus DecodeSubframeCodebook_G729E(int16_t lpcMode, const int16_t* params, int16_t T0, int16_t sharpFactor,
                                      int16_t* pastQuaEn, int16_t* code, int16_t* gains);

}  // namespace g729
