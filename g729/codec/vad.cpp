// Voice activity detection: full-band and low-band energy, spectral distortion and zero-crossing
// rate of each frame, compared with background means that follow the noise and a minimum
// energy tracker; the first 32 frames decide by energy alone while the means settle.
#include "g729/codec/vad.h"

#include "g729/core/dispatch.h"
#include "g729/core/fixed.h"

namespace g729 {

namespace {

// Autocorrelation of the low-pass filter that bounds the low band.
constexpr int16_t kLowBandCorr[13] = {7869, 7011, 4838, 2299, 321, -660, -782, -484, -164, 3, 39, 21, 4};

// 32 / (32 - k) as factor / 2^shift, for the averages over the first 32 frames.
constexpr int16_t kAverageFactor[33] = {32767, 16913, 17476, 18079, 18725, 19418, 20165, 20972, 21845,
                                        22795, 23831, 24966, 26214, 27594, 29127, 30840, 32767, 17476,
                                        18725, 20165, 21845, 23831, 26214, 29127, 32767, 18725, 21845,
                                        26214, 32767, 21845, 32767, 32767, 0};
// The shift drops as the ratio grows, which keeps the factor within 16 bits: k = 8 gives 21845 /
// 2^14 = 1.333, or 32 / 24. Entry 32 has factor 0, for the case where no frame was summed.
constexpr int16_t kAverageShift[33] = {15, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14,
                                       13, 13, 13, 13, 13, 13, 13, 13, 12, 12, 12, 12, 11, 11, 10, 15};

// Background update weights: energy (old, new), zero crossings (old, new), LSF (old, new).
constexpr int16_t kUpdate[6][6] = {{24576, 8192, 26214, 6554, 19661, 13017}, {31130, 1638, 30147, 2621, 21299, 11469},
                                   {31785, 983, 30802, 1966, 22938, 9830},   {32440, 328, 31457, 1311, 24576, 8192},
                                   {32604, 164, 32440, 328, 24576, 8192},    {32604, 164, 32702, 66, 24576, 8192}};

// Logarithmic energy in which a doubling of x adds 9864 / 16 = 616.5, so about 205 units make one
// decibel. expR0 joins the exponent, so each step of it counts as one more doubling. The
// thresholds 410, 614 and 2048 below are thus about 2, 3 and 10 dB.
int16_t EnergyDb(int32_t x, int16_t expR0) {
    int16_t e, q;
    Log2_G729(x, &e, &q);
    const int32_t v = (((int32_t(e) + expR0) * 9864 + ((int32_t(q) * 9864) >> 15)) >> 4) - 6108;
    return Wrap16(v);
}

}  // namespace

void Log2_G729(int32_t x, int16_t* exponent, int16_t* fraction) { kernLog2_32s16s(x, exponent, fraction); }

int32_t VadInit_G729B(VadState_G729B* s) {
    spZero_16s(s->meanLsf, 10);
    spZero_16s(s->minBuffer, 16);
    spZero_16s(s->musMeanRc, 10);
    // Starts as if voice had come before, which lets the hold rules of Vad_G729B apply from their
    // first use.
    s->prevVad = s->prevPrevVad = 1;
    // The largest 16-bit value, so that the first real energy replaces it as the minimum.
    s->prevMin = s->nextMin = s->minEnergy = 32767;
    s->meanEnergy = s->meanSE = s->meanSLE = s->meanSZC = 0;
    s->prevEnergy = 32767;
    s->silenceCount = s->updateCount = s->extendCount = 0;
    s->extendAllowed = 1;
    s->voiceForced = 0;
    s->lowEnergyCount = s->frameCount = 0;
    s->musBwdCount = s->musMeanEnergy = s->musBwdRate = s->musNoBwdRun = s->musNoToneRun = 0;
    s->musMeanGain = 8192;
    s->musToneCount = s->musStationaryCount = s->musToneRate = 0;
    return 0;
}

// Reads 81 samples, p[0] to p[80], for 80 pairs. A pair containing a zero does not count, so 5, 0,
// -5 has no crossing.
int32_t VadZeroCrossings_G729B(const int16_t* p) {
    int32_t n = 0;
    for (int k = 0; k < 80; ++k)
        if (int32_t(p[k]) * p[k + 1] < 0) ++n;
    return n;
}

// Returns voice as soon as one of the linear bounds is passed. The first three arguments are
// background minus frame, so a louder frame has a negative dSE. For example, dSE of -963 or lower
// is enough alone, and so is an SD of 30 or more.
int16_t VadMakeDecision_G729B(int16_t dSZC, int16_t dSLE, int16_t dSE, int16_t SD) {
    const int32_t Z = dSZC, L = dSLE, E = dSE, S = SD;
    if (((-14680 * Z - 233644032) >> 7) > -65536 * S) return 1;
    if (((19065 * Z - 159301632) >> 6) > -65536 * S) return 1;
    if (((20480 * Z + 134217728) >> 1) < -65536 * E) return 1;
    if ((((9830 - Z) * 16384) >> 1) < -65536 * E) return 1;
    if (32767 * E < -31541248) return 1;
    if (1279232 - 28160 * S < -512 * E) return 1;
    if (32767 * S > 966368) return 1;
    if (((187908096 - 20480 * Z) >> 1) < -65536 * E) return 1;
    if (((23831 * Z + 129335296) >> 1) < -65536 * E) return 1;
    if (32767 * E < -35567616) return 1;
    if (812640 - 22400 * S < -256 * L) return 1;
    if (-7669504 - 30427 * E > -32768 * L) return 1;
    if (14380544 - 23406 * E < -32768 * L) return 1;
    if (24576 * E + 30198784 < -16384 * L) return 1;
    return 0;
}

void Vad_G729B(const int16_t* speech, const int16_t* lsf, const int32_t* autocorr, int16_t expR0, int16_t rc1,
               int16_t* decision, VadState_G729B* st, int16_t* rh) {
    for (int i = 0; i < 13; ++i) rh[i] = int16_t(autocorr[i] >> 16);
    // Restarts at 256 instead of overflowing: this stays beyond the 128-frame start phase and
    // continues the eight-frame cycle, since 32767 & 7 is 7 and 256 & 7 is 0.
    const int16_t f = st->frameCount == 32767 ? int16_t(256) : int16_t(st->frameCount + 1);

    const int16_t E = EnergyDb(autocorr[0], expR0);
    int32_t low;
    spDotProd_16s32s_Sfs(rh + 1, kLowBandCorr + 1, 12, &low, 0);
    // Energy after the low-pass filter: lag 0 counts once and lags 1 to 12 twice, because an
    // autocorrelation is symmetric. Both terms carry one more common factor of 2.
    const int32_t t = Sat32(int64_t(Wrap32(int64_t(low) * 4)) + 2 * int64_t(rh[0]) * 7869);
    const int16_t EL = EnergyDb(t, expR0);

    int32_t acc = 0;
    for (int i = 0; i < 10; ++i) {
        const int32_t d = Wrap16(int32_t(lsf[i]) - st->meanLsf[i]);
        acc = AddW(acc, d * d);
    }
    // Ten differences of 512 give 2621440 >> 15 = 80, just under the limit of 83 used below.
    const int16_t SD = Wrap16(acc >> 15);
    int32_t zc = 410 * VadZeroCrossings_G729B(speech + 120);
    // All 80 pairs crossing would give 32800, beyond 16 bits.
    const int16_t ZC = int16_t(zc > 32767 ? 32767 : zc);

    // During the first 128 frames each block of eight leaves its minimum in one of 16 slots, frame
    // 8 in slot 0 and frame 128 in slot 15.
    if (f < 129) {
        if (E < st->minEnergy) {
            st->minEnergy = E;
            st->prevMin = E;
        }
        if ((f & 7) == 0) {
            st->minBuffer[f / 8 - 1] = st->minEnergy;
            st->minEnergy = 32767;
        }
    }
    if ((f & 7) == 0) spMin_16s(st->minBuffer, 16, &st->prevMin);
    // From here the slots slide: the minimum restarts each block from that of the last 16 blocks,
    // while nextMin gathers the current block to replace the oldest slot.
    if (f >= 129) {
        if ((f & 7) == 1) {
            st->minEnergy = st->prevMin;
            st->nextMin = 32767;
        }
        if (E < st->minEnergy) st->minEnergy = E;
        if (E < st->nextMin) st->nextMin = E;
        if ((f & 7) == 0) {
            for (int i = 0; i < 15; ++i) st->minBuffer[i] = st->minBuffer[i + 1];
            st->minBuffer[15] = st->nextMin;
            spMin_16s(st->minBuffer, 16, &st->prevMin);
        }
    }

    int16_t dec = 0;
    if (f <= 32) {
        if (E < 3072) {
            dec = 0;
            ++st->lowEnergyCount;
        } else {
            dec = 1;
            // Each frame adds a 32nd of its value, so the sum cannot overflow. Quiet frames are
            // left out, and frame 32 corrects for them.
            st->meanEnergy = Wrap16(int32_t(st->meanEnergy) + (E >> 5));
            st->meanSZC = Wrap16(int32_t(st->meanSZC) + (ZC >> 5));
            for (int i = 0; i < 10; ++i) st->meanLsf[i] = Wrap16(int32_t(st->meanLsf[i]) + (lsf[i] >> 5));
        }
    }
    // Frame 32 completes the means and is then judged by them, replacing the decision made just
    // above.
    if (f >= 32) {
        if (f == 32) {
            const int k = st->lowEnergyCount > 32 ? 32 : st->lowEnergyCount;
            // With 8 quiet frames and 24 of energy 6400, the sum is 24 * 200 = 4800 and scales
            // back to 6399.
            auto scale = [&](int16_t v) { return Wrap16((int32_t(v) * kAverageFactor[k]) >> kAverageShift[k]); };
            st->meanEnergy = scale(st->meanEnergy);
            st->meanSZC = scale(st->meanSZC);
            for (int i = 0; i < 10; ++i) st->meanLsf[i] = scale(st->meanLsf[i]);
            st->meanSE = Wrap16(int32_t(st->meanEnergy) - 2048);
            st->meanSLE = Wrap16(int32_t(st->meanEnergy) - 2458);
        }
        const int16_t dSE = Wrap16(int32_t(st->meanSE) - E);
        const int16_t dSLE = Wrap16(int32_t(st->meanSLE) - EL);
        const int16_t dSZC = Wrap16(int32_t(st->meanSZC) - ZC);
        dec = E < 3072 ? int16_t(0) : VadMakeDecision_G729B(dSZC, dSLE, dSE, SD);

        st->voiceForced = 0;
        // Holds voice for a frame that is still more than 410 above the background. prevVad and
        // prevPrevVad are only read in this function; the caller has to advance them.
        if (st->prevVad == 1 && dec == 0 && dSE < -410 && E > 3072) {
            dec = 1;
            st->voiceForced = 1;
        }
        if (st->extendAllowed == 1) {
            const int16_t diff = Wrap16(int32_t(st->prevEnergy) - E);
            // -32768 is excluded because it has no positive 16-bit counterpart.
            const bool close = diff != -32768 && Abs16(diff) <= 614;
            if (st->prevPrevVad == 1 && st->prevVad == 1 && dec == 0 && close) {
                ++st->extendCount;
                dec = 1;
                st->voiceForced = 1;
                // The fifth extension uses up the allowance; the next frame cannot be extended but
                // restores it.
                if (st->extendCount > 4) {
                    st->extendCount = 0;
                    st->extendAllowed = 0;
                }
            }
        } else {
            st->extendAllowed = 1;
        }
        if (dec == 0) {
            st->silenceCount = Wrap16(int32_t(st->silenceCount) + 1);
        } else {
            // After more than 10 silent frames, voice without a clear energy rise is rejected. The
            // count restarts even then, so the same test cannot reject the following frame.
            if (st->silenceCount > 10 && Wrap16(int32_t(E) - st->prevEnergy) <= 614) dec = 0;
            st->silenceCount = 0;
        }
        if (int32_t(E) - 614 < st->meanSE) {
            if (f > 128 && st->voiceForced == 0 && rc1 < 19661) dec = 0;
        }
        // Adapts the background on energy, rc1 and SD, whatever the decision was. Weights slow
        // down as updates accumulate: in row 0 a mean of 2000 and a frame of 2400 give 2100, while
        // the last row moves energy by only 0.5 percent.
        if (int32_t(E) - 614 < st->meanSE && rc1 < 24576 && SD < 83) {
            st->updateCount = Wrap16(int32_t(st->updateCount) + 1);
            const int u = st->updateCount;
            const int row = u < 20 ? 0 : u < 30 ? 1 : u < 40 ? 2 : u < 50 ? 3 : u < 60 ? 4 : 5;
            const int16_t* w = kUpdate[row];
            st->meanSE = Wrap16((int32_t(w[0]) * st->meanSE + int32_t(w[1]) * E) >> 15);
            st->meanSLE = Wrap16((int32_t(w[0]) * st->meanSLE + int32_t(w[1]) * EL) >> 15);
            st->meanSZC = Wrap16((int32_t(w[2]) * st->meanSZC + int32_t(w[3]) * ZC) >> 15);
            for (int i = 0; i < 10; ++i)
                st->meanLsf[i] = Wrap16((int32_t(w[4]) * st->meanLsf[i] + int32_t(w[5]) * lsf[i]) >> 15);
        }
        // Pulls a mean that has drifted from the tracked minimum back onto it; clearing the count
        // brings back the fastest weights.
        if (f > 128 && ((st->meanSE < st->minEnergy && SD < 83) || int32_t(st->meanSE) - st->minEnergy > 2048)) {
            st->meanSE = st->minEnergy;
            st->updateCount = 0;
        }
    }
    // Stored last, because the tests above compare with the previous frame's energy.
    st->prevEnergy = E;
    st->frameCount = f;
    *decision = dec;
}

}  // namespace g729
