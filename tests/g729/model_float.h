// A floating-point model of the Annex A decoder: the same steps as the codec's decoder (LSP
// decoding, adaptive and fixed codebooks, gain prediction, synthesis, postfilter, high-pass
// post-processing) with the same constants, but every intermediate value kept in R (double or
// float) instead of 16/32-bit fractions. The constants are the codec's tables divided by their
// scale. Used to measure how the reference decoder's output relates to exact arithmetic.
#pragma once

#include <cstdint>
#include <vector>

namespace g729model {

template <typename R>
struct FloatDecoder {
    R exc[154 + 80] = {};
    R synthMem[10] = {};  // last ten synthesis outputs
    R lspOld[10];
    R freqPrev[4][10];
    R pastQuaEn[4] = {-14, -14, -14, -14};
    R sharp = R(0.2);
    int oldT0 = 60;
    // Postfilter.
    R residual[143 + 40] = {};
    R postSynMem[10] = {};
    R preemphMem = 0;
    R pastGain = 1;
    // High-pass post-processing.
    R hpX1 = 0, hpX2 = 0, hpY1 = 0, hpY2 = 0;
    // Rounds the signals a 16-bit decoder holds in 16 bits (excitation, synthesis, residual,
    // postfilter stages; the code gain to its half step) and takes that decoder's energy
    // measurements (squares shifted right by four in the gain control, the residual shifted
    // right by two and energies rounded to 16 bits in the long-term postfilter, the gain-control
    // factor's saturation, the excitation scaled down by four on a synthesis overflow), while
    // every parameter (LSPs, coefficients, gains, factors) stays exact.
    bool roundSignals = false;

    FloatDecoder();
    // Decodes one 10-byte frame. `postfiltered` receives the postfilter's output at the
    // fixed-point decoder's half scale (before the high-pass stage doubles it), `pcm` the
    // rounded full-scale output of the floating-point high-pass filter.
    void Decode(const uint8_t* frame, R* postfiltered, int16_t* pcm);
};

// Decodes every frame of bits. pcm: the floating-point decoder's output; hybrid: the
// floating-point postfilter's output rounded to 16-bit integers and passed through the codec's
// own fixed-point high-pass post-processing. roundSignals as in FloatDecoder.
template <typename R>
void FloatDecodeAll(const std::vector<uint8_t>& bits, std::vector<int16_t>* pcm, std::vector<int16_t>* hybrid,
                    bool roundSignals = false);

}  // namespace g729model
