// Annex A postfilter primitives: integer-delay long-term postfilter, tilt compensation and
// adaptive gain control, each on one 40-sample subframe. Nothing is written on an error.
#include "g729/core/fixed.h"
#include "g729/core/primitives.h"

namespace g729 {

namespace {
int16_t RoundG(int32_t x) { return x >= 0x7FFF8000 ? int16_t(32767) : int16_t((int64_t(x) + 32768) >> 16); }
}  // namespace

SpStatus kernLongTermPostFilter_G729A_16s(int32_t lag, const int16_t* pSpeech, const int16_t* pLpc,
                                          int16_t* pResidual, int16_t* pOut, const PostfilterKernels& k) {
    if (!pSpeech || !pLpc || !pResidual || !pOut) return kStsNullPtrErr;
    const int32_t T0 = int16_t(uint16_t(uint32_t(lag) & 0xFFFF));
    if (T0 < 18 || T0 > 145) return kStsRangeErr;
    int16_t* r = pResidual + 154;
    k.residual(pSpeech, pLpc, r);

    int16_t scBuf[183];
    int16_t* sc = scBuf + 143;
    spRShiftC_16s_ref(pResidual + 11, 2, scBuf, 183);

    int32_t lo = T0 + 3 > 143 ? 137 : T0 - 3;
    int32_t hi = T0 + 3 > 143 ? 143 : T0 + 3;
    int32_t cmax, T;
    k.lagMax(sc, 40, lo, hi, &cmax, &T);
    if (cmax < 0) cmax = 0;

    int32_t Ed, E0;
    k.energy(sc - T, 40, 0, &Ed);
    k.energy(sc, 40, 0, &E0);
    int32_t en = Sat32(2 * int64_t(Ed) + 1), en0 = Sat32(2 * int64_t(E0) + 1);

    int32_t mx = cmax > en ? cmax : en;
    if (en0 > mx) mx = en0;
    int j = Norm32(mx);
    int16_t cm = RoundG(ShlW(cmax, j)), e = RoundG(ShlW(en, j)), e0 = RoundG(ShlW(en0, j));

    if (2 * int64_t(cm) * cm < int64_t(e) * e0) {
        spCopy_16s_ref(r, pOut, 40);
        return kStsNoErr;
    }
    int32_t g0, g;
    // A pitch gain above 1 takes the fixed weights 2/3 and 1/3.
    if (cm > e) {
        g0 = 21845;
        g = 10923;
    } else {
        int32_t num = cm >> 2;
        int32_t den = Wrap16(num + (e >> 1));
        if (den <= 0) {
            g0 = 32767;
            g = 0;
        } else {
            g = (num * 32768) / den;
            g0 = 32767 - g;
        }
    }
    // g0 + g never exceeds 32768, so the two truncated products sum within 16 bits.
    for (int n = 0; n < 40; ++n) pOut[n] = int16_t(((g0 * r[n]) >> 15) + ((g * r[n - T]) >> 15));
    return kStsNoErr;
}

SpStatus kernPreemphasize_16s_I_ref(int16_t mu, int16_t* x, int32_t len, int16_t* pMem) {
    if (!x || !pMem) return kStsNullPtrErr;
    if (len <= 0) return kStsSizeErr;
    int16_t m = *pMem;
    int16_t last = x[len - 1];
    for (int32_t n = len - 1; n >= 1; --n) x[n] = Sat16(int32_t(x[n]) - ((int32_t(mu) * x[n - 1]) >> 15));
    x[0] = Sat16(int32_t(x[0]) - ((int32_t(mu) * m) >> 15));
    *pMem = last;
    return kStsNoErr;
}

SpStatus kernTiltCompensation_G729A_16s(const int16_t* pCoeffs, int16_t* pSignal, const PostfilterKernels& k) {
    if (!pCoeffs || !pSignal) return kStsNullPtrErr;
    int16_t x[22] = {0};
    for (int i = 0; i < 11; ++i) x[i] = pCoeffs[i];
    int16_t h[22];
    k.synthesis(pCoeffs + 11, x, h, 22, 12, nullptr);
    int32_t r0, r1;
    k.dot(h, h, 22, &r0);
    k.dot(h, h + 1, 21, &r1);
    if (r1 <= 0) {
        pSignal[-1] = pSignal[39];
        return kStsNoErr;
    }
    // mu = 0.8 r1 / r0 in Q15 from the high halves of the doubled correlations.
    const int32_t r0h = Wrap16(r0 >> 15), r1h = Wrap16(r1 >> 15);
    const int32_t t = Wrap16((r1h * 26214) >> 15);
    const int16_t mu = r0h > 0 ? Wrap16((t * 32768) / r0h) : int16_t(32767);
    return k.preemphasis(mu, pSignal, 40, pSignal - 1);
}

namespace {
// Twice a subframe energy, held at 2^31 - 1.
int32_t Doubled(int32_t E) { return E > 0x3FFFFFFF ? INT32_MAX : 2 * E; }
}  // namespace

SpStatus kernGainControl_G729A_16s_I(const int16_t* pRef, int16_t* pSignal, int16_t* pGain,
                                     const PostfilterKernels& k) {
    if (!pRef || !pSignal || !pGain) return kStsNullPtrErr;
    // Energies of the samples shifted right by 2: a subframe of samples 0..3 counts as silent.
    int32_t E;
    k.energy(pSignal, 40, 2, &E);
    const int32_t Eo = Doubled(E);
    if (Eo == 0) {
        *pGain = 0;
        return kStsNoErr;
    }
    k.energy(pRef, 40, 2, &E);
    const int32_t Ei = Doubled(E);
    // g0 = 0.1 sqrt(Ei / Eo) in Q12: the ratio of the normalised energies in Q22, its inverse
    // square root taken to Q12 and held at 8.0, times 0.1.
    int32_t g0 = 0;
    if (Ei != 0) {
        const int nOut = Norm32(Eo);
        const int32_t gOut = RoundG(ShlW(Eo, nOut) >> 1);
        const int nIn = Norm32(Ei);
        const int32_t gIn = RoundG(ShlW(Ei, nIn));
        const int32_t q = (gOut * 32768) / gIn;
        const int sh = nIn - nOut + 8;
        int32_t s = sh > 0 ? ShlSat32(q, sh) : Shr(q, -sh);
        k.invSqrt(&s, 1);
        int32_t i = int32_t((int64_t(s) + 64) >> 7);
        if (i > 32767) i = 32767;
        g0 = (i * 3276) >> 15;
    }
    int32_t g = *pGain;
    for (int n = 0; n < 40; ++n) {
        g = ((g * 29491) >> 15) + g0;
        pSignal[n] = Sat16((int32_t(pSignal[n]) * g) >> 12);
    }
    *pGain = int16_t(g);
    return kStsNoErr;
}

const PostfilterKernels kPostfilterKernelsRef = {
    spResidualFilter_G729_16s_ref,  spAutoCorrLagMax_16s32s_ref,      kernEnergy_16s32s_ref,
    kernDotProd_16s32s_ref,         spSynthesisFilter_NR_16s_Sfs_ref, spInvSqrt_32s_I_ref,
    kernPreemphasize_16s_I_ref};

SpStatus spLongTermPostFilter_G729A_16s_ref(int32_t lag, const int16_t* pSpeech, const int16_t* pLpc,
                                            int16_t* pResidual, int16_t* pOut) {
    return kernLongTermPostFilter_G729A_16s(lag, pSpeech, pLpc, pResidual, pOut, kPostfilterKernelsRef);
}

SpStatus spTiltCompensation_G729A_16s_ref(const int16_t* pCoeffs, int16_t* pSignal) {
    return kernTiltCompensation_G729A_16s(pCoeffs, pSignal, kPostfilterKernelsRef);
}

SpStatus spGainControl_G729A_16s_I_ref(const int16_t* pRef, int16_t* pSignal, int16_t* pGain) {
    return kernGainControl_G729A_16s_I(pRef, pSignal, pGain, kPostfilterKernelsRef);
}

}  // namespace g729
