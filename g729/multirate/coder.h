// Frame coders of the second codec table: the 8 kbit/s coder with adaptive weighting and the
// full postfilter, and the multi-rate set (6.4, 8 and 11.8 kbit/s) with its frame layouts.
#pragma once

#include <cstdint>

#include "g729/codec/state.h"

namespace g729 {

// Rate indices of the frame coders and the frame types they report.
enum : int32_t { kRateIndex8k = 0, kRateIndex8kA = 1, kRateIndex6k4 = 2, kRateIndex11k8 = 3 };
enum : int32_t { kFrameErased = -1, kFrameNone = 0, kFrameSid = 1, kFrame6k4 = 2, kFrame8k = 3, kFrame11k8 = 4 };

// 8 kbit/s coders (frame type 3, 10 bytes).
SpStatus EncodeFrame_G729(G729EncoderState* state, const int16_t* src, uint8_t* dst, int32_t* frameType);
SpStatus DecodeFrame_G729(G729DecoderState* state, const uint8_t* bitstream, int32_t frameType, int16_t* out);
// Multi-rate coders: every rate of the table, Annex B frames included.
SpStatus EncodeFrame_G729I(G729EncoderState* state, const int16_t* src, uint8_t* dst, int32_t rateIndex,
                           int32_t* frameType);
SpStatus DecodeFrame_G729I(G729DecoderState* state, const uint8_t* bitstream, int32_t frameType, int16_t* out);
// The filtered fixed codevector of a 13-bit position index.
void FilteredCodevector(int32_t positionIndex, const int16_t* c, const int16_t* h, int16_t* y);
void ReflectionToLar_G729(const int16_t* rc, int16_t* lar, int32_t n);
void WeightingGammas_G729(const int16_t* lar2, const int16_t* lsfNorm, int16_t* gammaFlat, int16_t* gamma1,
                          int16_t* gamma2, int16_t* work10);
int16_t FrameEnergyLog_G729E(const int16_t* x, int32_t n);
// Pitch-lag tracking of the 11.8 kbit/s decoder and the backward-dominance count of both sides.
void TrackPitchLag_G729E(int16_t* lag, int16_t* frac, int16_t* track, int16_t* count, int16_t* savedLag,
                         int16_t* savedFrac);
void BackwardDominance_G729E(int16_t* bwdCount, int16_t* fwdCount, int16_t* flag, int16_t mode);
void BackwardStatUpdate_G729E(int16_t mode, int16_t gBwd, int16_t gFwd, int16_t prevMode, int16_t* bwdRun,
                              int16_t* bwdRunCredit, int16_t* bwdStat);

// Postfilters of one 40-sample subframe of the synthesis at `offset` (Q12 coefficients a).
void PostFilter_G729(int16_t lag, int16_t offset, const int16_t* a, int16_t* out, int16_t* voicing, int16_t frameType,
                     G729DecoderState* state);
void PostFilterStd_G729(int16_t lag, int16_t offset, const int16_t* a, int16_t* out, int16_t* voicing,
                        G729DecoderState* state);
void PostFilterMulti_G729E(int16_t lag, int16_t offset, const int16_t* a, int16_t* out, int16_t* voicing,
                           int16_t impulseLength, int16_t order, int16_t frameType, G729DecoderState* state);

// Frame layouts, most significant bit first. `params` holds the coded parameters in bitstream
// order (for 11.8 kbit/s: the LPC mode word first). Returns the bytes written or read.
int32_t PackFrame_G729I(int32_t frameType, const int16_t* params, uint8_t* dst);
int32_t UnpackFrame_G729I(int32_t frameType, const uint8_t* src, int16_t* params);
// Field widths of each layout, in bitstream order.
struct FrameLayout_G729I {
    int32_t count;
    int32_t bits[18];
};
const FrameLayout_G729I& FrameLayout_G729(int32_t frameType, int32_t lpcMode);

}  // namespace g729
