// The G.729A encoder's front half written step by step in the fractional operators: the 140 Hz
// pre-processing, windowed autocorrelation, lag window, Levinson recursion in double precision,
// the Chebyshev root search for the LSPs and the LSP quantiser. The tests run it beside the
// library's encoder and the reference frames to find where the LSP fields first part.
#pragma once

#include <cstdint>

#include "tests/g729/stepwise_ops.h"

namespace g729step {

struct AnalysisResult {
    int16_t lsp[10];   // unquantised LSPs of the frame, Q15
    int16_t lspq[10];  // quantised LSPs
    int16_t lsf[10];      // the quantiser's input LSFs, Q13
    int16_t weights[10];  // its normalised weights
    int16_t l01, l23;  // the frame's first two fields: mode << 7 | L1, L2 << 5 | L3
};

class StepAnalysis {
public:
    StepAnalysis();
    void Frame(const int16_t* pcm, AnalysisResult* out);

private:
    Ops o;
    int16_t oldSpeech_[240]{};
    int16_t y1hi_ = 0, y1lo_ = 0, y2hi_ = 0, y2lo_ = 0, x0_ = 0, x1_ = 0;
    int16_t lspOld_[10];
    int16_t oldA_[11]{4096};
    int16_t oldRc_[2]{};
    int16_t freqPrev_[4][10];
};

}  // namespace g729step
