// The decoder's postfilter: long-term (harmonic) postfilter on the weighted residual, short-term
// postfilter with tilt compensation, and adaptive gain control back to the synthesis level.
#include "tests/g729/model.h"

namespace g729model {

using namespace g729;

namespace {

constexpr int16_t kGammaNumerator = 18022;    // 0.55
constexpr int16_t kGammaDenominator = 22938;  // 0.70
constexpr int16_t kTiltFactor = 26214;        // 0.8
constexpr int16_t kAgcFactor = 29491;         // 0.9
// Adds up to 32767 with kAgcFactor, so GainControl weighs the old gain and the new target by just
// under one in total.
constexpr int16_t kAgcFactorComplement = 3276;

// signal/scaled point at the current subframe inside buffers holding 143 past samples.
void LongTerm(const int16_t* signal, const int16_t* scaled, int16_t t0Min, int16_t t0Max, int16_t* out) {
    // deb starts t0Min samples back and steps one sample further into the past per pass, so deb[j]
    // is scaled[j - i].
    const int16_t* deb = scaled - t0Min;
    int32_t corMax = INT32_MIN;
    int16_t t0 = t0Min;
    for (int i = t0Min; i <= t0Max; ++i, --deb) {
        int32_t corr = 0;
        for (int j = 0; j < 40; ++j) corr = MulAcc(corr, scaled[j], deb[j]);
        // The comparison is strict, so on equal correlations the shortest lag wins.
        if (SubSat32(corr, corMax) > 0) {
            corMax = corr;
            t0 = int16_t(i);
        }
    }
    // Both energies start at 1, so the maximum taken below is positive even for a silent residual
    // with zero correlation.
    int32_t ener = 1;
    for (int i = 0; i < 40; ++i) ener = MulAcc(ener, scaled[i - t0], scaled[i - t0]);
    int32_t ener0 = 1;
    for (int i = 0; i < 40; ++i) ener0 = MulAcc(ener0, scaled[i], scaled[i]);
    if (corMax < 0) corMax = 0;
    int32_t temp = corMax;
    if (ener > temp) temp = ener;
    if (ener0 > temp) temp = ener0;
    // One shift, set by the largest of the three values, normalises them all and so keeps their
    // ratios.
    int16_t j = NormL(temp);
    int16_t cmax = RoundSat(ShiftLeftSat32(corMax, j));
    int16_t en = RoundSat(ShiftLeftSat32(ener, j));
    int16_t en0 = RoundSat(ShiftLeftSat32(ener0, j));
    temp = MulDouble(cmax, cmax);
    // Tests cmax * cmax against half of en * en0. A squared normalised correlation below 0.5 means
    // too little periodicity, and the subframe is copied unfiltered.
    temp = SubSat32(temp, MulDouble(en, en0) >> 1);
    if (temp < 0) {
        for (int i = 0; i < 40; ++i) out[i] = signal[i];
        return;
    }
    int16_t g0, gain;
    // Caps the gains at 2/3 and 1/3 when the correlation exceeds the delayed signal's energy.
    if (cmax > en) {
        g0 = 21845;
        gain = 10923;
    } else {
        // Quartering cmax and halving en gives gain = 0.5c / (0.5c + en) and keeps the sum within
        // 16 bits. With cmax = en = 16384 they become 4096 and 8192, so gain is 10922 and g0
        // 21845, which meets the capped case almost exactly.
        cmax = int16_t(MulQ15(cmax, 16384) >> 1);
        en = int16_t(en >> 1);
        int16_t sum = AddSat16(cmax, en);
        if (sum > 0) {
            gain = DivQ15(cmax, sum);
            g0 = SubSat16(32767, gain);
        } else {
            g0 = 32767;
            gain = 0;
        }
    }
    // Lags under 40 read samples of the current subframe from signal, not from out, so the filter
    // has no feedback and out must not overlap signal.
    for (int i = 0; i < 40; ++i) out[i] = AddSat16(MulQ15(g0, signal[i]), MulQ15(gain, signal[i - t0]));
}

void Preemphasis(int16_t* signal, int16_t g, int16_t* mem) {
    // Keeps the unfiltered last sample, which the loop overwrites first, as the next subframe's
    // predecessor.
    int16_t temp = signal[39];
    // Runs backwards so that signal[i - 1] is still unfiltered when it is used.
    for (int i = 39; i >= 1; --i) signal[i] = SubSat16(signal[i], MulQ15(g, signal[i - 1]));
    signal[0] = SubSat16(signal[0], MulQ15(g, *mem));
    *mem = temp;
}

void GainControl(const int16_t* in, int16_t* out, int16_t* pastGain) {
    int32_t s = 0;
    for (int i = 0; i < 40; ++i) {
        int16_t v = int16_t(out[i] >> 2);
        s = MulAcc(s, v, v);
    }
    // With no measurable output energy there is no ratio to form, so the gain restarts from zero
    // and out stays as it is.
    if (s == 0) {
        *pastGain = 0;
        return;
    }
    // One bit less than full normalisation keeps gainOut no larger than gainIn, as the fractional
    // division below needs.
    int16_t exp = int16_t(NormL(s) - 1);
    int16_t gainOut = RoundSat(ShiftLeftSat32(s, exp));
    s = 0;
    for (int i = 0; i < 40; ++i) {
        int16_t v = int16_t(in[i] >> 2);
        s = MulAcc(s, v, v);
    }
    int16_t g0;
    if (s == 0) {
        // A silent input sets the target to zero, and the gain then decays by 0.9 per sample.
        g0 = 0;
    } else {
        int16_t i = NormL(s);
        int16_t gainIn = RoundSat(ShiftLeftSat32(s, i));
        // The difference of the two shifts puts back the scale that normalising took out of the
        // energy ratio.
        exp = int16_t(exp - i);
        s = DivQ15(gainOut, gainIn);
        s = ShiftLeftSat32(s, 7);
        s = ShiftRightSat32(s, exp);
        s = ModelInvSqrt(s);
        i = RoundSat(ShiftLeftSat32(s, 9));
        g0 = MulQ15(i, kAgcFactorComplement);
    }
    int16_t gain = *pastGain;
    for (int i = 0; i < 40; ++i) {
        gain = MulQ15(gain, kAgcFactor);
        gain = AddSat16(gain, g0);
        // The gain has 4096 as unity: doubling and the shift by 3 turn out * 4096 into out *
        // 65536, whose high half is out.
        out[i] = Hi16(ShiftLeftSat32(MulDouble(out[i], gain), 3));
    }
    *pastGain = gain;
}

}  // namespace

void ModelPostfilterInit(PostfilterState* st) {
    for (auto& v : st->residual) v = 0;
    for (auto& v : st->scaledResidual) v = 0;
    for (auto& v : st->synthMem) v = 0;
    st->preemphMem = 0;
    st->pastGain = 4096;
}

void ModelPostfilter(PostfilterState* st, const int16_t* syn, const int16_t* az, const int16_t* T, int16_t* out) {
    int16_t* res2 = st->residual + 143;
    int16_t* scal = st->scaledResidual + 143;
    for (int s = 0; s < 2; ++s) {
        const int16_t* a = az + 11 * s;
        const int16_t* x = syn + 40 * s;
        int16_t ap3[11], ap4[11];
        ModelWeight(a, kGammaNumerator, ap3);
        ModelWeight(a, kGammaDenominator, ap4);
        ModelResidual(ap3, x, res2, 40);
        for (int j = 0; j < 40; ++j) scal[j] = int16_t(res2[j] >> 2);

        // Searches seven lags around T[s]. The history holds 143 samples, so a lag of 142 gives
        // 139 to 145, which is moved to 137 to 143.
        int16_t t0Min = SubSat16(T[s], 3);
        int16_t t0Max = AddSat16(t0Min, 6);
        if (t0Max > 143) {
            t0Max = 143;
            t0Min = 137;
        }
        int16_t res2Post[40];
        LongTerm(res2, scal, t0Min, t0Max, res2Post);

        // Tilt of the short-term postfilter's impulse response.
        int16_t h[22];
        // The numerator coefficients, extended with zeros and run through the denominator filter,
        // give the first 22 samples of the combined impulse response.
        for (int i = 0; i < 11; ++i) h[i] = ap3[i];
        for (int i = 11; i < 22; ++i) h[i] = 0;
        int16_t zero[10] = {0};
        ModelSynthesis(ap4, h, h, 22, zero, false);
        int32_t L = MulDouble(h[0], h[0]);
        for (int i = 1; i < 22; ++i) L = MulAcc(L, h[i], h[i]);
        int16_t temp1 = Hi16(L);
        L = MulDouble(h[0], h[1]);
        for (int i = 1; i < 21; ++i) L = MulAcc(L, h[i], h[i + 1]);
        int16_t temp2 = Hi16(L);
        if (temp2 <= 0) {
            temp2 = 0;
        } else {
            // Scaling by 0.8 before dividing keeps the numerator below temp1. A first-lag to
            // zero-lag ratio of 0.5 gives a tilt of about 0.4.
            temp2 = MulQ15(temp2, kTiltFactor);
            temp2 = DivQ15(temp2, temp1);
        }
        Preemphasis(res2Post, temp2, &st->preemphMem);

        ModelSynthesis(ap4, res2Post, out + 40 * s, 40, st->synthMem, true);
        GainControl(x, out + 40 * s, &st->pastGain);

        // Moves the newest 143 samples to the front as history for the next subframe. The source
        // lies ahead of the destination, so copying upwards reads each sample before it is
        // overwritten.
        for (int j = 0; j < 143; ++j) {
            st->residual[j] = st->residual[j + 40];
            st->scaledResidual[j] = st->scaledResidual[j + 40];
        }
    }
}

}  // namespace g729model
