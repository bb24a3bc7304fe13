// A G.729A frame decoder written step by step in the fractional operators of stepwise_ops.h,
// in the order of the codec's fixed-point description, recording per subframe the values each
// stage hands on. The tests use it to find the first stage at which the library's decoder
// departs from the reference decoder's output, and as the yardstick for the library's stages.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/g729/stepwise_ops.h"

namespace g729step {

struct SubframeTrace {
    int16_t T0 = 0, frac = 0;
    int16_t gainPit = 0, gainCode = 0;
    int16_t pfLag = 0;  // long-term postfilter delay chosen (0: filter off)
    int16_t code[40]{};
    int16_t exc[40]{};
    int16_t synth[40]{};
    int16_t az[11]{};
    bool rescaled = false;
};

struct FrameTrace {
    int16_t lsp[10]{};
    SubframeTrace sub[2];
    int16_t pf[80]{};   // postfilter output, before the high-pass
    int16_t out[80]{};
};

// Departures from the fixed-point description that the reference vectors are measured to
// need (off: the description as written).
struct StepVariant {
    bool roundCodeGain = false;      // code gain rounded to the nearest Q1 step, not truncated
    bool truncatedAgcTerms = false;  // gain-control energies as sums of x * x / 16, each truncated
    bool exactCosine = false;        // LSF -> LSP as the cosine rounded once, not the table
    bool exactPrediction = false;    // predicted code gain from an exact logarithm and power
    bool exactPowers = false;        // postfilter weights as the rounded powers of 0.55 and 0.7
    bool ltpOneRounding = false;     // long-term postfilter: both products summed, then rounded once
    bool ltpFixedAtEqual = false;    // long-term postfilter: fixed 2/3, 1/3 weights also at cmax = en
    bool exactTilt = false;          // tilt factor 0.8 r1 / r0 rounded once from the full sums
    bool exactAgcStep = false;       // gain-control step 0.1 sqrt(Ei / Eo) rounded once
    bool roundedLsf = false;         // LSF composition rounded to the nearest Q13 step
    bool lspMeanOnce = false;        // subframe-1 LSP as (old + new) >> 1
    // Trial rules (measured not to help are left off by every test).
    bool exactLspPolynomial = false;
    bool exactEnergyUpdate = false;
    bool roundedSharpening = false;
    bool roundedAgcApply = false;
};

class StepDecoder {
public:
    explicit StepDecoder(StepVariant variant = {});
    // Decodes one 10-byte speech frame (bad = true: erased) into 80 samples.
    void Decode(const uint8_t* frame, bool bad, int16_t* out, FrameTrace* trace = nullptr);

    // What the next frame starts from.
    const int16_t* lsp() const { return lspOld_; }
    const int16_t* lsfMemory() const { return &freqPrev_[0][0]; }  // 4 x 10, newest first
    const int16_t* pastQuantisedEnergy() const { return pastQuaEn_; }
    int16_t pitchGain() const { return gainPit_; }
    int16_t codeGain() const { return gainCode_; }

private:
    void DecodeLsp(const int16_t* prm, bool erase, int16_t* lsp);
    void PostFilter(int16_t* syn, const int16_t* az, const int16_t* T, FrameTrace* trace);
    void PostProcess(int16_t* sig, int n);

    Ops o;
    StepVariant variant_;
    int16_t oldExc_[80 + 154]{};
    int16_t memSyn_[10]{};
    int16_t sharp_ = 3277;
    int16_t oldT0_ = 60;
    int16_t gainCode_ = 0, gainPit_ = 0;
    int16_t lspOld_[10];
    int16_t freqPrev_[4][10];
    int16_t prevMa_ = 0;
    int16_t prevLsp_[10];
    int16_t seed_ = 21845;
    int16_t pastQuaEn_[4] = {-14336, -14336, -14336, -14336};
    int16_t synthBuf_[80 + 10]{};
    // Postfilter.
    int16_t res2Buf_[143 + 40]{};
    int16_t scalRes2Buf_[143 + 40]{};
    int16_t memSynPst_[10]{};
    int16_t memPre_ = 0;
    int16_t pastGain_ = 4096;
    // Post-processing high-pass.
    int16_t y1hi_ = 0, y1lo_ = 0, y2hi_ = 0, y2lo_ = 0, x0_ = 0, x1_ = 0;
};

}  // namespace g729step
