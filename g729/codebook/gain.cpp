// Joint quantisation of the pitch and code gains with the two-stage conjugate codebook and
// MA code-gain prediction, and the matching decoder (with the erased-frame rule).
// The predictor memory changes only on success; encoder and decoder update it identically.
#include "g729/core/fixed.h"
#include "g729/core/primitives.h"
#include "g729/tables/tables.h"

namespace g729 {

namespace {

// 2*S + 1 normalised; returns the rounded-high mantissa and the shift.
void Mantissa(int32_t S, int16_t* m, int* k) {
    // The doubled sum plus one is odd even when it wraps, so Norm32 is never given zero; S = 0
    // normalises the value 1.
    int32_t v = AddW(MulW(2, S), 1);
    *k = Norm32(v);
    *m = RoundHi(ShlW(v, *k));
}

// Code gain in Q1 from the halved correction factor (Q12) and the predicted gain g0 * 2^-x0,
// truncated and held to 16 bits. Encoder and decoder share it so that the encoder's excitation
// follows the decoder's.
int16_t CodeGain(int32_t halfFactor, int16_t g0, int16_t x0) { return Sat16(Shr64(int64_t(halfFactor) * g0, x0 + 11)); }

// The 64-bit product matters for -32768 times -32768, whose double is 2^31 and must saturate.
int32_t DoubledSat(int32_t a, int32_t b) { return Sat32(2 * int64_t(a) * b); }
int32_t ShrCap(int32_t v, int s) { return Shr(v, s > 31 ? 31 : s); }

// num / den ratio helper of the 2x2 solution (steps 7 and 8).
int16_t Solve(int32_t P1, int q1, int32_t P2, int q2, int16_t inv, int qi, int tOffset) {
    // Each P stands for P * 2^-q. Both terms are brought to the smaller exponent less one; the
    // extra halving keeps the difference of two terms of opposite sign within 32 bits. With q1 =
    // 10 and q2 = 7, P1 shifts by 4, P2 by 1, and q is 6.
    int32_t N;
    int q;
    if (q1 > q2) {
        N = SubW(ShrCap(P1, q1 - q2 + 1), P2 >> 1);
        q = q2 - 1;
    } else {
        N = SubW(P1 >> 1, ShrCap(P2, q2 - q1 + 1));
        q = q1 - 1;
    }
    int s = Norm32(N);
    int16_t num = Hi16(ShlW(N, s));
    int qn = q + s - 16;
    // The doubled product has exponent qn + qi + 1. Shifting by t and taking the high half leaves
    // tOffset - 15, so an offset of 24 yields Q9 and 17 yields Q2.
    int t = qn + qi - tOffset;
    int32_t A = Wrap32(2 * int64_t(num) * inv);
    A = t < 0 ? ShlSat32(A, -t) : ShrCap(A, t);
    return Hi16(A);
}

}  // namespace

SpStatus spGainQuant_G729_16s_ref(const int16_t* pX, const int16_t* pY1, const int16_t* pCode, const int16_t* pY2,
                                  int16_t* pPastQuaEn, int16_t* pGains, int16_t* pRows, int16_t taming) {
    return kernGainQuant_G729_16s(pX, pY1, pCode, pY2, pPastQuaEn, pGains, pRows, taming, kGainKernelsRef);
}

// Solves for the unquantised gains, uses them to pick a window of 4 by 8 codebook rows, then
// searches that window for the least error. Arguments are checked before anything is written, so a
// rejected call leaves gains, rows and predictor memory as they were.
SpStatus kernGainQuant_G729_16s(const int16_t* pX, const int16_t* pY1, const int16_t* pCode, const int16_t* pY2,
                                int16_t* pPastQuaEn, int16_t* pGains, int16_t* pRows, int16_t taming,
                                const GainKernels& kernels) {
    if (!pX || !pY1 || !pCode || !pY2 || !pPastQuaEn || !pGains || !pRows) return kStsNullPtrErr;
    if (taming != 0 && taming != 1) return kStsRangeErr;

    int16_t c[4], gp;
    kernPitchGainWith_G729_16s(0, pY1, pX, c, &gp, kernels);
    // With a zero pitch gain the correlation's exponent is replaced, which makes e[1] equal to 14.
    if (gp == 0) c[3] = -15;
    int32_t E;
    kernels.energy(pCode, 40, 0, &E);

    // Coefficients of the error energy for gp^2, gp, gc^2, gc and gp*gc, each as m * 2^-e. The
    // factor 2 of the linear and cross terms is carried in the exponents, and the two linear terms
    // are negated.
    int16_t m[5];
    int e[5];
    m[0] = c[0];
    e[0] = -c[1];
    m[1] = Neg16(c[2]);
    e[1] = -(c[3] + 1);
    int16_t y2s[40];
    spRShiftC_16s_ref(pY2, 3, y2s, 40);
    int32_t S22, S02, S12;
    kernels.energy(y2s, 40, 0, &S22);
    kernels.dot(pX, y2s, 40, &S02);
    kernels.dot(pY1, y2s, 40, &S12);
    int k;
    Mantissa(S22, &m[2], &k);
    e[2] = k + 3;
    Mantissa(S02, &m[3], &k);
    m[3] = Neg16(m[3]);
    e[3] = k - 7;
    Mantissa(S12, &m[4], &k);
    e[4] = k - 7;

    int16_t g0, x0;
    kernels.predict(pPastQuaEn, E, &g0, &x0);

    // Denominator of the 2x2 solution.
    int32_t P1 = DoubledSat(m[0], m[2]), P2 = DoubledSat(m[4], m[4]);
    // The determinant is 4*m0*m2 - m4^2 in true scale: doubling adds one to each exponent, and the
    // factor 4 takes two from q1.
    int q1 = e[0] + e[2] - 1, q2 = 2 * e[4] + 1, q;
    int32_t Dn;
    if (q1 > q2) {
        Dn = SubW(ShrCap(P1, q1 - q2), P2);
        q = q2;
    } else {
        Dn = SubW(P1, ShrCap(P2, q2 - q1));
        q = q1;
    }
    int s = Norm32(Dn);
    int16_t den = Hi16(ShlW(Dn, s));
    int qd = q + s - 16;
    // A positive den is normalised to 16384..32767, so the quotient lies in -32768..-16384. The
    // negative sign supplies the minus of the solution, and a den of zero or less gets a fixed
    // value instead of a division.
    int16_t inv = den > 0 ? Wrap16(-((int32_t(1) << 29) / den)) : int16_t(-32767);
    int qi = 29 - qd;

    int16_t bg0 = Solve(DoubledSat(m[2], m[1]), e[2] + e[1], DoubledSat(m[3], m[4]), e[3] + e[4] + 1, inv, qi, 24);
    // In Q9, 481 is about 0.94.
    if (taming == 1 && bg0 > 481) bg0 = 481;
    int16_t bg1 = Solve(DoubledSat(m[0], m[3]), e[0] + e[3], DoubledSat(m[1], m[4]), e[1] + e[4] + 1, inv, qi, 17);

    // Predicted gain times 16; the left shift for small x0 saturates.
    int32_t g4 = x0 >= 4 ? Shr(g0, x0 - 4) : Sat16(int64_t(g0) << (4 - x0));

    // Preselection windows of the two codebooks.
    int32_t cc = 63762 * int32_t(bg0);
    int32_t a = Hi16(AddW(cc, 55633));
    int64_t X64 = (int64_t(bg1) * 128 - 2 * int64_t(a) * g4) >> 14;
    int32_t X = X64 < -32768 ? -32768 : Wrap16(X64);
    X = MulW(Wrap16(X), -34206);
    int32_t a2 = Hi16(SubW(cc, 1690642));
    int32_t b = Wrap16((a2 * g4) >> 15);
    int64_t Y64 = (int64_t(b) * 63096 - ((31881 * int64_t(bg1)) >> 2)) >> 14;
    int32_t Y = Y64 > 32767 ? 32767 : Wrap16(Y64);
    Y = MulW(Wrap16(Y), -34206);
    // The counts stop at 4 and 8, so the windows of 4 and 8 rows end at row 7 and row 15 at the
    // latest.
    int cand1 = 0, cand2 = 0;
    while (cand1 < 4 && Y > ((int32_t(kThr1[cand1]) * g4) >> 2)) ++cand1;
    while (cand2 < 8 && X > ((int32_t(kThr2[cand2]) * g4) >> 4)) ++cand2;

    // Align the five coefficients on one exponent.
    int qq[5] = {e[0] + 13, e[1] + 14, e[2] + 2 * x0 - 21, e[3] + x0 - 3, e[4] + x0 - 4};
    // The constants added in qq undo the scaling of the values each coefficient multiplies: gp is
    // Q14 and gp^2 >> 15 is Q13, while gc carries x0 - 3. Changing a shift in the search loop
    // means changing these too.
    int qmin = qq[0];
    for (int i = 1; i < 5; ++i)
        if (qq[i] < qmin) qmin = qq[i];
    int32_t hi[5], lo[5];
    for (int i = 0; i < 5; ++i) {
        // Aligning to the smallest exponent needs right shifts only; lo keeps the bits that fall
        // below hi. For m = 3 shifted by 1, hi = 1 and lo = 16384, so a value of 100 contributes
        // 100 + 50.
        int32_t wv = ShrCap(int32_t(uint32_t(int32_t(m[i])) << 16), qq[i] - qmin);
        hi[i] = wv >> 16;
        lo[i] = (wv >> 1) & 0x7FFF;
    }

    // The window's first pair stands if taming skips every candidate; on equal distances the
    // earlier pair is kept.
    int32_t best = INT32_MAX;
    int r1Best = cand1, r2Best = cand2;
    for (int i = 0; i < 4; ++i) {
        int r1 = cand1 + i;
        for (int j = 0; j < 8; ++j) {
            int r2 = cand2 + j;
            int32_t gpv = Wrap16(int32_t(kGbk1[r1][0]) + kGbk2[r2][0]);
            if (taming == 1 && gpv >= 16383) continue;
            int32_t tc = (int32_t(kGbk1[r1][1]) + kGbk2[r2][1]) >> 1;
            int32_t gc = Wrap16((int32_t(g0) * tc) >> 15);
            int32_t gp2 = Wrap16((gpv * gpv) >> 15), gc2 = Wrap16((gc * gc) >> 15), gpc = Wrap16((gc * gpv) >> 15);
            const int32_t vals[5] = {gp2, gpv, gc2, gc, gpc};
            const int order[5] = {1, 3, 0, 2, 4};
            int32_t dist = 0;
            for (int n = 0; n < 5; ++n) {
                int kk = order[n];
                dist = AddW(dist, AddW(MulW(hi[kk], vals[kk]), (lo[kk] * vals[kk]) >> 15));
            }
            if (dist < best) {
                best = dist;
                r1Best = r1;
                r2Best = r2;
            }
        }
    }
    pGains[0] = Wrap16(int32_t(kGbk1[r1Best][0]) + kGbk2[r2Best][0]);
    int32_t L = int32_t(kGbk1[r1Best][1]) + kGbk2[r2Best][1];
    // For example L = 8192, g0 = 16000 and x0 = 5 give 4096 * 16000 >> 16 = 1000, which is 500 in
    // Q1. The predictor update takes the unhalved L.
    pGains[1] = CodeGain(Wrap16(L >> 1), g0, x0);
    kernGainUpdate_G729_16s(pPastQuaEn, L);
    // These are table rows, not the codes the decoder takes, which pass through kGainImap1 and
    // kGainImap2.
    pRows[0] = int16_t(r1Best);
    pRows[1] = int16_t(r2Best);
    return kStsNoErr;
}

SpStatus spDecodeGain_G729_16s_ref(int32_t energy, int16_t* pPastQuaEn, const int16_t* pCodes, int16_t* pGains) {
    return kernDecodeGain_G729_16s(energy, pPastQuaEn, pCodes, pGains, kernGainPredict_G729_16s_ref);
}

// A null pCodes selects the erased-frame rule, for which pGains must hold the previous gains on
// entry.
SpStatus kernDecodeGain_G729_16s(int32_t energy, int16_t* pPastQuaEn, const int16_t* pCodes, int16_t* pGains,
                                 void (*predict)(const int16_t*, int32_t, int16_t*, int16_t*)) {
    if (!pPastQuaEn || !pGains) return kStsNullPtrErr;
    if (!pCodes) {
        // Erasure scales the pitch gain by about 0.9 and the code gain by about 0.98: 16384
        // becomes 14745 and 1000 becomes 979.
        int32_t gp = Wrap16((int32_t(pGains[0]) * 29491) >> 15);
        if (gp > 29491) gp = 29491;
        pGains[0] = int16_t(gp);
        pGains[1] = Wrap16((int32_t(pGains[1]) * 32111) >> 15);
        kernGainUpdateErasure_G729_16s_ref(pPastQuaEn);
        return kStsNoErr;
    }
    // The masks keep the map lookups within 8 and 16 entries whatever the codes hold.
    int r1 = kGainImap1[pCodes[0] & 7], r2 = kGainImap2[pCodes[1] & 15];
    pGains[0] = Wrap16(int32_t(kGbk1[r1][0]) + kGbk2[r2][0]);
    int16_t g0, x0;
    // Prediction must read the memory before kernGainUpdate changes it, the same order as in the
    // encoder.
    predict(pPastQuaEn, energy, &g0, &x0);
    int32_t L = int32_t(kGbk1[r1][1]) + kGbk2[r2][1];
    pGains[1] = CodeGain(Wrap16(L >> 1), g0, x0);
    kernGainUpdate_G729_16s(pPastQuaEn, L);
    return kStsNoErr;
}

}  // namespace g729
