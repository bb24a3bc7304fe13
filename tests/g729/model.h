// An independent, straight-line model of the Annex A coder in 16/32-bit fractional arithmetic,
// written step by step without the primitive library. The codec must produce the same frames
// and the same speech as this model for every input; a primitive that saturates, rounds or
// truncates differently from the codec's arithmetic shows up as a frame where the two part.
#pragma once

#include <cstdint>

#include "tests/g729/model_arith.h"

namespace g729model {

// 1/A(z) over len samples; mem holds the last ten outputs before x[0]. Returns true when any
// step saturated. With update, mem receives the last ten outputs.
bool ModelSynthesis(const int16_t* a, const int16_t* x, int16_t* y, int len, int16_t* mem, bool update);
// A(z) residual of x[0..len) reading x[-10..-1].
void ModelResidual(const int16_t* a, const int16_t* x, int16_t* y, int len);
// Weighted coefficients a[i] * gamma^i (gamma in Q15), rounded.
void ModelWeight(const int16_t* a, int16_t gamma, int16_t* ap);
// Adaptive-codebook vector at lag T0 and fraction frac (-1, 0, 1) into exc[0..len).
void ModelPredictLongTerm(int16_t* exc, int16_t T0, int16_t frac, int len);
// Base-2 logarithm and power, inverse square root.
void ModelLog2(int32_t x, int16_t* exponent, int16_t* fraction);
int32_t ModelPow2(int16_t exponent, int16_t fraction);
int32_t ModelInvSqrt(int32_t x);
// LSP (Q15) <-> LSF (Q13, 0..pi) conversions and LSP -> LPC (Q12, 11 coefficients).
void ModelLspToLsf(const int16_t* lsp, int16_t* lsf);
void ModelLsfToLsp(const int16_t* lsf, int16_t* lsp);
void ModelLspToLpc(const int16_t* lsp, int16_t* a);
// Interpolated (subframe 1) and new (subframe 2) LPC coefficients from two LSP vectors.
void ModelInterpolateLpc(const int16_t* lspOld, const int16_t* lspNew, int16_t* az);

// LSP quantiser memory: the four past quantised residuals, MA-predicted.
void ModelLsfRebuild(int16_t cand, int16_t i1, int16_t i2, int16_t* buf);
// Quantised LSF from the codebook vector and the memory; the memory then takes the vector.
void ModelLsfCompose(const int16_t* buf, int16_t* lsfq, int mode, int16_t (*freqPrev)[10]);
void ModelLsfExtract(const int16_t* lsf, int16_t* residual, int mode, int16_t (*freqPrev)[10]);
void ModelLsfShift(const int16_t* buf, int16_t (*freqPrev)[10]);
void ModelLsfStabilise(int16_t* lsf);
// Encoder: quantises one LSP vector, advancing the memory; ana receives the two 8/10-bit words.
void ModelQuantiseLsp(const int16_t* lsp, int16_t* lspq, int16_t* ana, int16_t (*freqPrev)[10]);
// Decoder: the LSF of a frame (erased: repeats the previous one and advances the memory).
void ModelDecodeLsf(const int16_t* ana, int erased, int16_t* prevLsf, int16_t* prevMode, int16_t (*freqPrev)[10]);

// Gain prediction from the fixed codevector's energy and the past quantised energies.
void ModelGainPredict(const int16_t* pastQuaEn, const int16_t* code, int16_t* gcode0, int16_t* expGcode0);
void ModelGainUpdate(int16_t* pastQuaEn, int32_t gbk12);
void ModelGainUpdateErasure(int16_t* pastQuaEn);
// Decoded gains (pitch Q14, code Q1) of one subframe; erased: decayed previous gains.
void ModelDecodeGain(int16_t index, const int16_t* code, int erased, int16_t* pastQuaEn, int16_t* gainPitch,
                     int16_t* gainCode);
// Pitch lag of one subframe from its index (subframe 1 relative to T0 on entry).
void ModelDecodeLag(int16_t index, int subframe, int16_t* T0, int16_t* frac);
// The four-pulse fixed codevector of one subframe.
void ModelDecodeFixedCodebook(int16_t sign, int16_t index, int16_t* code);

// Postfilter state of one decoder and the postfilter over one 80-sample frame: syn[-10..79]
// is the unfiltered synthesis, az the two subframes' coefficients, T their integer lags.
struct PostfilterState {
    int16_t residual[143 + 40];
    int16_t scaledResidual[143 + 40];
    int16_t synthMem[10];
    int16_t preemphMem;
    int16_t pastGain;
};
void ModelPostfilterInit(PostfilterState* st);
void ModelPostfilter(PostfilterState* st, const int16_t* syn, const int16_t* az, const int16_t* T, int16_t* out);


// ---- Encoder stages ----
// Windowed autocorrelation r[0..10] in double precision (hi, lo), lag-windowed.
void ModelAutocorrelation(const int16_t* x, int16_t* rh, int16_t* rl);
// LPC coefficients (Q12) and the first two reflection coefficients; an unstable recursion
// keeps the previous frame's coefficients (oldA, oldRc carry them).
void ModelLevinson(const int16_t* rh, const int16_t* rl, int16_t* a, int16_t* rc, int16_t* oldA, int16_t* oldRc);
// LSPs of a(z) (Q15); when fewer than ten roots are found the previous LSPs are kept.
void ModelLpcToLsp(const int16_t* a, int16_t* lsp, const int16_t* oldLsp);
// Open-loop pitch lag of the weighted speech (wsp[-143..79]).
int16_t ModelOpenLoopPitch(const int16_t* wsp);
// Backward-filtered target: correlation of x with h, scaled to 13 bits.
void ModelCrossCorrelation(const int16_t* h, const int16_t* x, int16_t* d);
// Closed-loop fractional pitch search; exc receives the chosen adaptive vector.
int16_t ModelClosedLoopPitch(int16_t* exc, const int16_t* xn, const int16_t* h, int16_t t0Min, int16_t t0Max,
                             int subframe, int16_t* frac);
int16_t ModelEncodeLag(int16_t T0, int16_t frac, int16_t* t0Min, int16_t* t0Max, int subframe);
int16_t ModelPitchParity(int16_t index);
// Pitch gain (Q14, at most 1.2) and the correlations the gain quantiser reuses.
int16_t ModelPitchGain(const int16_t* xn, const int16_t* y1, int16_t* gCoeff);
// Fixed-codebook search: h is sharpened in place; returns the position index.
int16_t ModelFixedCodebook(const int16_t* x, int16_t* h, int16_t T0, int16_t sharp, int16_t* code, int16_t* y,
                           int16_t* sign);
// Correlations of the filtered codevector for the gain quantiser.
void ModelCodeCorrelations(const int16_t* xn, const int16_t* y1, const int16_t* y2, int16_t* gCoeff,
                           int16_t* expCoeff);
// Gain quantiser: returns the 7-bit gain index; gains in Q14 (pitch) and Q1 (code).
int16_t ModelQuantiseGain(const int16_t* code, const int16_t* gCoeff, const int16_t* expCoeff, int16_t* pastQuaEn,
                          int16_t* gainPitch, int16_t* gainCode, int taming);

}  // namespace g729model

namespace g729model {

// Whole-frame encoder and decoder of the model (speech frames only, postfilter on).
struct ModelEncoder {
    int16_t oldSpeech[240] = {};
    int16_t oldWsp[223] = {};
    int16_t oldExc[234] = {};
    int16_t memW[10] = {};
    int16_t memW0[10] = {};
    int16_t lspOld[10], lspOldQ[10];
    int16_t freqPrev[4][10];
    int16_t pastQuaEn[4] = {-14336, -14336, -14336, -14336};
    int16_t oldA[11] = {4096};
    int16_t oldRc[2] = {};
    int16_t sharp = 3277;
    int32_t excErr[4] = {16384, 16384, 16384, 16384};
    int32_t hpY1 = 0, hpY2 = 0;
    int16_t hpX1 = 0, hpX2 = 0;
    ModelEncoder();
    void Encode(const int16_t* pcm, uint8_t* frame);
};

struct ModelDecoder {
    int16_t exc[234] = {};
    int16_t synth[90] = {};
    int16_t synthMem[10] = {};
    int16_t lspOld[10];
    int16_t prevLsf[10];
    int16_t prevMode = 0;
    int16_t freqPrev[4][10];
    int16_t pastQuaEn[4] = {-14336, -14336, -14336, -14336};
    int16_t sharp = 3277;
    int16_t oldT0 = 60;
    int16_t gainPitch = 0, gainCode = 0;
    int16_t seed = 21845;
    int32_t hpY1 = 0, hpY2 = 0;
    int16_t hpX1 = 0, hpX2 = 0;
    PostfilterState pf;
    ModelDecoder();
    // frame null: erased frame.
    void Decode(const uint8_t* frame, int16_t* pcm);
};

}  // namespace g729model
