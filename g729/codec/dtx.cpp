// Discontinuous transmission of the encoder: for frames the detector calls noise, decides
// between a SID frame and nothing, quantises the noise spectrum and energy, and builds the
// same comfort-noise excitation and filters as the decoder so both stay in step.
#include "g729/codec/state.h"
#include "g729/codec/vad.h"
#include "g729/core/dispatch.h"
#include "g729/core/fixed.h"
#include "g729/tables/tables.h"

namespace g729 {

namespace {
// Keeps a two-frame history of autocorrelations and three sums of such pairs, and turns them into
// the comfort-noise parameters of a noise frame. CngEncoderUpdate_G729B must run first, since
// CngEncodeFrame_G729B reads the history it shifts and the cngFrameCount it toggles.
// CngSumAcf_G729B merges sets of different scale, Filter makes a predictor and an energy from a
// sum, and Moved compares the frame with the reference that ReferenceCoefficients last stored. The
// outcome is params[0], 2 for a SID frame and 0 for none, with excitation, aq and lspOldQ brought
// up to date either way.
inline int32_t ShiftBy(int32_t v, int s) { return s >= 0 ? ShlW(v, s > 31 ? 31 : s) : Shr(v, -s); }

// Levinson-Durbin on an autocorrelation in (high word << 16) form; an unstable result keeps
// the last stable filter. Returns the prediction error through energy.
void Filter(const int16_t* acf, int16_t* a, int16_t* energy, G729EncoderState* st, bool keepEnergy) {
    int32_t r[11];
    for (int i = 0; i < 11; ++i) r[i] = int32_t(uint32_t(uint16_t(acf[i])) << 16);
    int16_t rc[2], e = 0;
    // On overflow the energy target stays untouched, so cngEnergy[0] goes on with the value it
    // held before.
    if (spLevinsonDurbin_G729_32s16s(r, a, rc, &e) == kStsOverflow) {
        spCopy_16s(st->oldA, a, 11);
        rc[0] = st->oldRc[0];
        rc[1] = st->oldRc[1];
    } else {
        spCopy_16s(a, st->oldA, 11);
        st->oldRc[0] = rc[0];
        st->oldRc[1] = rc[1];
        if (!keepEnergy && energy) *energy = e;
    }
}

// The spectral distance test against the reference filter: true when the frame moved away.
bool Moved(const G729EncoderState* st, const int16_t* curAcf, int16_t factor) {
    int32_t p, sf;
    spDotProdAutoScale_16s32s_Sfs(st->cngRCoeff, curAcf, 11, &p, &sf);
    const int s = Wrap16(int32_t(st->cngShRCoeff) - sf + 9);
    const int32_t e = st->cngEnergy[0];
    // The threshold is the frame energy plus factor / 32768 of it: for energy 1000, factor 4855
    // gives 1148 and 3158 gives 1096, before the shift to the scale of the dot product.
    const int32_t t = ShiftBy(e + ((e * factor + 16384) >> 15), s);
    return p > t;
}

void ReferenceCoefficients(G729EncoderState* st, const int16_t* a) {
    int32_t norm = 0;
    spAutoCorr_NormE_NR_16s(a, 11, st->cngRCoeff, 11, &norm);
    st->cngShRCoeff = int16_t(norm);
}
}  // namespace

void CngSumAcf_G729B(const int16_t* acf, const int16_t* shAcf, int16_t* sum, int16_t* shSum, int n, int32_t* work) {
    int16_t m = shAcf[0];
    for (int j = 1; j < n; ++j)
        if (shAcf[j] < m) m = shAcf[j];
    // The set with the smallest shift goes up 14 bits and the others less: shifts -17 and -20 give
    // 11 and 14. Three 16-bit values raised by 14 bits still fit a 32-bit sum.
    const int base = m + 14;
    for (int k = 0; k < 11; ++k) work[k] = 0;
    for (int j = 0; j < n; ++j) {
        const int s = base - shAcf[j];
        for (int k = 0; k < 11; ++k) work[k] = AddW(work[k], ShiftBy(acf[11 * j + k], s));
    }
    // Lag 0 sets the normalisation for the whole set, which keeps the ratios between lags.
    const int c = work[0] == 0 ? 0 : Norm32(work[0]);
    work[0] = ShlW(work[0], c);
    sum[0] = Hi16(work[0]);
    for (int k = 1; k < 11; ++k) sum[k] = Hi16(ShlW(work[k], c));
    *shSum = int16_t(c + m - 2);
}

void CngEncoderUpdate_G729B(const int16_t* rHigh, int16_t expR0, int16_t decision, G729EncoderState* st) {
    for (int k = 0; k < 11; ++k) st->cngAcf[11 + k] = st->cngAcf[k];
    st->cngShAcf[1] = st->cngShAcf[0];
    // The sign flips and 16 more comes off because rHigh holds the upper halves of 32-bit values:
    // expR0 -2 is stored as -14.
    st->cngShAcf[0] = Wrap16(-(16 + int32_t(expR0)));
    for (int k = 0; k < 11; ++k) st->cngAcf[k] = rHigh[k];
    if (++st->cngFrameCount == 2) {
        st->cngFrameCount = 0;
        // On a noise frame this step is left to the end of CngEncodeFrame_G729B, so that the
        // long-term filter is built from pairs completed before the frame.
        if (decision == 1) {
            for (int k = 21; k >= 0; --k) st->cngSumAcf[11 + k] = st->cngSumAcf[k];
            st->cngShSumAcf[2] = st->cngShSumAcf[1];
            st->cngShSumAcf[1] = st->cngShSumAcf[0];
            int32_t work[11];
            CngSumAcf_G729B(st->cngAcf, st->cngShAcf, st->cngSumAcf, &st->cngShSumAcf[0], 2, work);
        }
    }
}

void CngEncodeFrame_G729B(int16_t* oldExc, int16_t* lspOldQ, int16_t* aq, int16_t* params, G729EncoderState* st) {
    auto* vad = static_cast<VadState_G729B*>(st->vadState);
    // Still the decision of the frame before, so nonzero marks the first noise frame after speech.
    const int16_t pastVad = vad->prevVad;
    int32_t work[11];
    st->cngEnergy[1] = st->cngEnergy[0];
    st->cngEnergyExp[1] = st->cngEnergyExp[0];
    int16_t curAcf[11], curA[11];
    CngSumAcf_G729B(st->cngAcf, st->cngShAcf, curAcf, &st->cngEnergyExp[0], 2, work);
    // Zero energy gets the identity filter, 4096 being 1.0 in Q12, and bypasses the recursion.
    if (curAcf[0] == 0) {
        st->cngEnergy[0] = 0;
        curA[0] = 4096;
        for (int i = 1; i < 11; ++i) curA[i] = 0;
    } else {
        Filter(curAcf, curA, &st->cngEnergy[0], st, false);
    }

    int16_t eq;
    int32_t index;
    if (pastVad != 0) {
        params[0] = 2;
        st->cngSidCount = 0;
        // Slot 1 dates from before the speech, so it must not enter the average.
        st->cngNbEner = 1;
        QuantSidGain_G729B(st->cngEnergy, st->cngEnergyExp, 1, &eq, &index);
    } else {
        if (st->cngNbEner < 2) ++st->cngNbEner;
        QuantSidGain_G729B(st->cngEnergy, st->cngEnergyExp, st->cngNbEner, &eq, &index);
        // cngChange is sticky: a change seen while sending is still barred waits for the next
        // permitted SID frame.
        if (Moved(st, curAcf, 4855)) st->cngChange = 1;
        const int16_t d = Wrap16(int32_t(st->cngPrevEnergyQ) - eq);
        // -32768 has no 16-bit absolute value, hence its own test. If 10 was sent last, 12 is
        // tolerated and 13 counts as a change.
        if (d == -32768 || Abs16(d) > 2) st->cngChange = 1;
        ++st->cngSidCount;
        if (st->cngSidCount < 3) {
            params[0] = 0;
        } else {
            params[0] = st->cngChange ? 2 : 0;
            st->cngSidCount = 3;
        }
    }

    if (params[0] == 2) {
        st->cngChange = 0;
        st->cngSidCount = 0;
        int16_t pastAcf[11], shPast;
        CngSumAcf_G729B(st->cngSumAcf, st->cngShSumAcf, pastAcf, &shPast, 3, work);
        if (pastAcf[0] == 0) {
            st->cngPastA[0] = 4096;
            for (int i = 1; i < 11; ++i) st->cngPastA[i] = 0;
        } else {
            Filter(pastAcf, st->cngPastA, nullptr, st, true);
        }
        ReferenceCoefficients(st, st->cngPastA);
        const int16_t* A = st->cngPastA;
        // The long-term filter is tried first; the frame's own replaces it, as filter and as
        // reference, when the distance exceeds this tighter factor.
        if (Moved(st, curAcf, 3158)) {
            A = curA;
            ReferenceCoefficients(st, curA);
        }
        int16_t lsp[10], lsf[10], lsfq[10], idx[3];
        if (st->codingMode == 1) spLPCToLSP_G729A_16s(A, lspOldQ, lsp);
        else spLPCToLSP_G729_16s(A, lspOldQ, lsp);
        spLSPToLSF_G729_16s(lsp, lsf);
        if (lsf[0] < 40) lsf[0] = 40;
        // Each step sees its predecessor already moved. A ninth value of 25700 pushes the tenth to
        // at least 26342, the cap brings that to 25681, and the ninth then drops to 25360.
        for (int i = 0; i < 9; ++i)
            if (int32_t(lsf[i + 1]) - lsf[i] < 642) lsf[i + 1] = Wrap16(int32_t(lsf[i]) + 642);
        if (lsf[9] > 25681) lsf[9] = 25681;
        if (lsf[9] < lsf[8]) lsf[8] = Wrap16(int32_t(lsf[9]) - 321);
        spLSFQuant_G729B_16s(lsf, st->prevFreq, lsfq, idx);
        spLSFToLSP_G729_16s(lsfq, st->cngLsp);
        params[1] = idx[0];
        params[2] = idx[1];
        params[3] = idx[2];
        st->cngPrevEnergyQ = eq;
        st->cngSidGain = kSidGainTable[index];
        params[4] = int16_t(index);
    }

    // The first noise frame jumps to the SID gain; later ones move an eighth of the way, so 800
    // heading for 400 becomes 750.
    if (pastVad != 0) st->cngGain = st->cngSidGain;
    else
        st->cngGain = Wrap16(((int32_t(st->cngGain) * 28672 + 16384) >> 15) +
                             ((int32_t(st->cngSidGain) * 4096 + 16384) >> 15));

    int16_t* exc = oldExc + 154;
    if (st->cngGain == 0) {
        spZero_16s(exc, 80);
        TamingUpdate_G729(st->excErr, 0, 41);
        TamingUpdate_G729(st->excErr, 0, 41);
    } else {
        int16_t gauss[40], scratch[40];
        for (int s = 0; s < 2; ++s) {
            int16_t positions[4], signs[4], pitchGain, lagPair[2];
            // This call and NoiseVector_G729B share one seed, so their order fixes the random
            // sequence.
            RandomExcitationParams_G729B(&st->cngSeed, positions, signs, &pitchGain, lagPair);
            spDecodeAdaptiveVector_G729_16s_I(lagPair, oldExc + 40 * s);
            int32_t inv;
            NoiseVector_G729B(&st->cngExcCount, &st->cngSeed, gauss, &inv);
            ScaleNoiseExcitation_G729B(gauss, inv, st->cngGain, gauss, 40);
            int16_t pulseGain;
            if (ComposeNoiseExcitation_G729B(gauss, positions, signs, st->cngGain, pitchGain, exc + 40 * s,
                                             &pulseGain, scratch) < 0)
                pitchGain = 0;
            TamingUpdate_G729(st->excErr, pitchGain, lagPair[0]);
        }
    }
    int16_t lspInt[10];
    // Must come before lspOldQ is overwritten below. Without a new SID frame, cngLsp still holds
    // the last quantised set.
    spInterpolate_G729_16s(lspOldQ, st->cngLsp, lspInt, 10);
    spLSPToLPC_G729_16s(lspInt, aq);
    spLSPToLPC_G729_16s(st->cngLsp, aq + 11);
    spCopy_16s(st->cngLsp, lspOldQ, 10);

    if (st->cngFrameCount == 0) {
        for (int k = 21; k >= 0; --k) st->cngSumAcf[11 + k] = st->cngSumAcf[k];
        st->cngShSumAcf[2] = st->cngShSumAcf[1];
        st->cngShSumAcf[1] = st->cngShSumAcf[0];
        CngSumAcf_G729B(st->cngAcf, st->cngShAcf, st->cngSumAcf, &st->cngShSumAcf[0], 2, work);
    }
}

}  // namespace g729
