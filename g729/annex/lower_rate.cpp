// The 6.4 kbit/s tools: joint gain quantisation with the 3 + 3-bit conjugate codebook and its
// decoder, phase dispersion of the sparse code vector, and the exhaustive two-pulse codebook
// search on its own correlation matrix.
#include <cstring>

#include "g729/annex/annex.h"
#include "g729/annex/annex_internal.h"
#include "g729/core/fixed.h"

namespace g729 {

// Column 0 adds to the pitch gain and column 1 to the code gain factor. Rows here rise in column 1
// and those of the second codebook in column 0, which is what lets the quantiser search a window
// of neighbouring rows.
const int16_t GainCodebook1_G729D[8][2] = {{5849, 0},    {2929, 1078}, {9425, 2731}, {6068, 6093},
                                           {3617, 6747}, {3171, 9280}, {3915, 12872}, {4987, 22294}};
const int16_t GainCodebook2_G729D[8][2] = {{0, 4175},       {3988, 0},      {4478, 7324},   {7876, 7821},
                                           {10291, 11385}, {10828, 27602}, {11956, 10735}, {16423, 15724}};
// Two thresholds per codebook are enough, since a window of six rows out of eight can start at row
// 0, 1 or 2.
const int16_t GainThresholds1_G729D[2] = {9919, 19675};
const int16_t GainThresholds2_G729D[2] = {17233, 25144};
// The index maps turn a received code into a row and the code maps below are their inverses: row 1
// of the first codebook has code 4, and entry 4 here is 1. A change to one needs the matching
// change to the other.
const int16_t GainIndexMap1_G729D[8] = {0, 5, 4, 7, 1, 3, 2, 6};
const int16_t GainIndexMap2_G729D[8] = {0, 5, 7, 2, 1, 4, 6, 3};
const int16_t GainCodeMap1_G729D[8] = {0, 4, 6, 5, 2, 1, 7, 3};
const int16_t GainCodeMap2_G729D[8] = {0, 4, 3, 7, 5, 1, 6, 2};

// The row is the dispersion state. State 2 has a single tap of 32767, which leaves the code vector
// nearly as it is, while states 0 and 1 spread a pulse over the subframe.
const int16_t PhaseDispersionFilters_G729D[3][40] = {
    {14690, 11518, 1268,  -2762, -5672, 7514,  -36,   -2808, -3041, 4823,  2952,  -8425, 3785, 1455,
     2179,  -8638, 8051,  -2104, -1455, 777,   1108,  -2386, 2254,  -364,  -675,  -2104, 6046, -5682,
     1072,  3123,  -5059, 5312,  -2330, -3729, 6924,  -3890, 675,   -1776, 29,    10145},
    {30274, 3831,  -4037, 2972,  -1049, -1003, 2477,  -3044, 2815,  -2232, 1753,  -1612, 1714, -1776,
     1543,  -1009, 429,   -170,  472,   -1265, 2176,  -2707, 2523,  -1622, 344,   826,   -1530, 1724,
     -1658, 1701,  -2064, 2644,  -3061, 2897,  -1979, 557,   780,   -1370, 842,   655},
    {32767}};

// Pulse 0 lies on tracks 1 and 3. Pulse 1 can take any of the 40 positions, with those of track 1
// listed last. The place in these lists is what gets coded, so their order matters.
const int16_t PulsePositions0_G729D[16] = {1, 3, 6, 8, 11, 13, 16, 18, 21, 23, 26, 28, 31, 33, 36, 38};
const int16_t PulsePositions1_G729D[32] = {0,  2,  4,  5,  7,  9,  10, 12, 14, 15, 17, 19, 20, 22, 24, 25,
                                           27, 29, 30, 32, 34, 35, 37, 39, 1,  6,  11, 16, 21, 26, 31, 36};

namespace {

// 2*S + 1 normalised: the rounded high half and the shift.
void Mantissa(int32_t S, int16_t* m, int* sh) {
    // The added 1 makes the value odd, so it is not zero when normalised. S = 0 gives w = 1, a
    // shift of 30 and a mantissa of 16384.
    const int32_t w = AddW(MulW(2, S), 1);
    *sh = Norm32(w);
    *m = RoundHi(ShlW(w, *sh));
}
// Capping at 31 lets a large difference of exponents reduce a value to its sign, 0 or -1.
int32_t ShrCap(int32_t v, int s) { return Shr(v, s > 31 ? 31 : s); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Gain quantisation
// ---------------------------------------------------------------------------------------------

void kernGainCodebookSearch_G729D_16s_ref(int16_t g0, int32_t cand1, int32_t cand2, const int32_t* hi,
                                          const int32_t* lo, int16_t* pRow1, int16_t* pRow2, int16_t taming) {
    int32_t best = INT32_MAX;
    for (int i = 0; i < 6; ++i) {
        const int r1 = cand1 + i;
        for (int j = 0; j < 6; ++j) {
            const int r2 = cand2 + j;
            const int32_t gp = Wrap16(int32_t(GainCodebook1_G729D[r1][0]) + GainCodebook2_G729D[r2][0]);
            // With taming on, pairs whose pitch gain reaches 16383 are left out. If that removes
            // the whole window, the row outputs keep the values the caller put there.
            if (taming == 1 && gp >= 16383) continue;
            // Halving keeps the sum in 16 bits: the largest entries give (22294 + 27602) >> 1 =
            // 24948. The code gain below is this factor times the predicted gain g0.
            const int32_t tc = (int32_t(GainCodebook1_G729D[r1][1]) + GainCodebook2_G729D[r2][1]) >> 1;
            const int32_t gc = Wrap16((int32_t(g0) * tc) >> 15);
            // The five terms stand in the order of the coefficients in hi and lo: gp squared, gp,
            // gc squared, gc, and their product.
            const int32_t v[5] = {Wrap16((gp * gp) >> 15), gp, Wrap16((gc * gc) >> 15), gc, Wrap16((gc * gp) >> 15)};
            static const int kOrder[5] = {1, 3, 0, 2, 4};
            int32_t dist = 0;
            for (int n = 0; n < 5; ++n) {
                const int kk = kOrder[n];
                // A coefficient is split in two so that a 32-bit value can be multiplied by a
                // 16-bit one with 32-bit arithmetic. The low part adds its share after a shift by
                // 15.
                dist = AddW(dist, AddW(MulW(hi[kk], v[kk]), (lo[kk] * v[kk]) >> 15));
            }
            // The strict comparison keeps the first pair in row order when distances are equal.
            if (dist < best) {
                best = dist;
                *pRow1 = int16_t(r1);
                *pRow2 = int16_t(r2);
            }
        }
    }
}

SpStatus kernGainQuantBody_G729D(const int16_t* pX, const int16_t* pY1, const int16_t* pCode, const int16_t* pY2,
                                 int16_t* pPastQuaEn, int16_t* pGains, int16_t* pRows, int16_t taming,
                                 const GainKernels& k, GainSearchD search) {
    if (!pX || !pY1 || !pCode || !pY2 || !pPastQuaEn || !pGains || !pRows) return kStsNullPtrErr;
    if (taming != 0 && taming != 1) return kStsRangeErr;

    int16_t c[4], gp;
    kernPitchGainWith_G729_16s(0, pY1, pX, c, &gp, k);
    if (gp == 0) c[3] = -15;
    int16_t m[5];
    int e[5];
    m[0] = c[0];
    e[0] = -c[1];
    // The terms linear in a gain, m[1] and m[3], are stored negated, so the search can form the
    // error as a plain sum of five products.
    m[1] = Neg16(c[2]);
    e[1] = -(c[3] + 1);
    alignas(16) int16_t y2s[40];
    // Taking three bits off pY2 holds the energy sum within 32 bits: 40 * 4096 * 4096 is
    // 671088640. The cross products use the same scaled copy.
    for (int n = 0; n < 40; ++n) y2s[n] = int16_t(pY2[n] >> 3);
    int32_t S22, S02, S12;
    k.energy(y2s, 40, 0, &S22);
    k.dot(pX, y2s, 40, &S02);
    k.dot(pY1, y2s, 40, &S12);
    int sh;
    Mantissa(S22, &m[2], &sh);
    e[2] = sh + 3;
    Mantissa(S02, &m[3], &sh);
    m[3] = Neg16(m[3]);
    e[3] = sh - 7;
    Mantissa(S12, &m[4], &sh);
    e[4] = sh - 7;

    int32_t E;
    k.energy(pCode, 40, 0, &E);
    int16_t g0, x0;
    // The prediction has to read the past energies before they are updated near the end of this
    // function.
    k.predict(pPastQuaEn, E, &g0, &x0);

    // Denominator of the 2 x 2 solution and its inverse.
    int32_t P1 = int32_t(m[0]) * m[2], P2 = int32_t(m[4]) * m[4];
    int q1 = e[0] + e[2] - 1, q2 = 2 * e[4] + 1, q;
    int32_t D;
    // The product with the larger exponent is shifted down to the smaller one before subtracting.
    // With q1 = 20 and q2 = 17, P1 loses 3 bits and q is 17.
    if (q1 > q2) {
        D = SubW(ShrCap(P1, q1 - q2), P2);
        q = q2;
    } else {
        D = SubW(P1, ShrCap(P2, q2 - q1));
        q = q1;
    }
    int32_t den = 0;
    int qd;
    if (D > 0) {
        const int s = Norm32(D);
        den = Hi16(ShlW(D, s));
        qd = q + s - 17;
    } else {
        qd = D == 0 ? q - 17 : q - 18;
    }
    // den is a normalised 16-bit value, and the inverse is kept negative: 20000 gives -26843. For
    // 16384 the quotient would be -32768, so -32767 stands in for it, as it does when the
    // denominator is not positive.
    const int32_t inv = (den > 0 && den != 16384) ? -((int32_t(1) << 29) / den) : -32767;
    const int qi = 29 - qd;

    // Unquantised pitch gain (Q9).
    P1 = int32_t(m[2]) * m[1];
    q1 = e[2] + e[1];
    P2 = int32_t(m[3]) * m[4];
    q2 = e[3] + e[4] + 1;
    int32_t N;
    if (q1 > q2) {
        // Both products are halved before the subtraction so that the difference fits 32 bits, and
        // q drops by one to account for it.
        N = SubW(ShrCap(P1, q1 - q2 + 1), P2 >> 1);
        q = q2 - 1;
    } else {
        N = SubW(P1 >> 1, ShrCap(P2, q2 - q1 + 1));
        q = q1 - 1;
    }
    int s = Norm32(N);
    int32_t num = Hi16(ShlW(N, s));
    int t = q + s - 17 + qi - 24;
    int32_t A = MulW(num, inv);
    // A positive t means bits to drop and otherwise the value is shifted up with saturation, so a
    // huge unquantised gain is limited instead of wrapping.
    A = t >= 1 ? ShrCap(A, t - 1) : ShlSat32(A, 1 - t);
    int16_t bg0 = Hi16(A);
    // Taming holds the unquantised gain to 481 / 512, about 0.94, before it steers the
    // preselection. The search applies its own limit to the quantised values.
    if (taming == 1 && bg0 > 481) bg0 = 481;

    // Unquantised code gain (Q2).
    P1 = int32_t(m[0]) * m[3];
    q1 = e[0] + e[3];
    P2 = int32_t(m[1]) * m[4];
    q2 = e[1] + e[4] + 1;
    if (q1 > q2) {
        N = SubW(ShrCap(P1, q1 - q2), P2);
        q = q2 - 1;
    } else {
        N = SubW(P1, ShrCap(P2, q2 - q1));
        q = q1 - 1;
    }
    s = Norm32(N);
    num = Hi16(ShlW(N, s));
    t = q + s - 16 + qi - 17;
    A = MulW(MulW(2, num), inv);
    A = t >= 0 ? ShrCap(A, t) : ShlSat32(A, -t);
    const int16_t bg1 = Hi16(A);

    // The predicted gain is put on the fixed exponent 4: x0 = 6 shifts it down by 2, and x0 = 2
    // shifts it up by 2 with saturation.
    const int32_t g4 = x0 >= 4 ? Shr(g0, x0 - 4) : Sat16(int64_t(g0) << (4 - x0));

    // Preselection of the two six-row windows.
    const int32_t cc = 18756 * int32_t(bg0);
    const int32_t a = Wrap16(AddW(cc, 19322) >> 15);
    const int32_t X = MulW(Wrap16(SubW(MulW(bg1, 32), MulW(a, g4)) >> 13), -28940);
    const int32_t b = Wrap16(SubW(cc, 659074) >> 15);
    const int32_t b2 = Wrap16(MulW(b, g4) >> 15);
    const int32_t Y = MulW(Wrap16(SubW(MulW(b2, 26166), (18756 * int32_t(bg1)) >> 3) >> 13), -28940);
    int32_t cand1 = 0, cand2 = 0;
    // The thresholds are scaled by g4, so the comparisons turn round when it is not positive. The
    // loops stop at 2, which keeps the last row of a window, cand + 5, within the eight rows.
    if (g4 > 0) {
        while (cand1 < 2 && Y > ((int32_t(GainThresholds1_G729D[cand1]) * g4) >> 2)) ++cand1;
        while (cand2 < 2 && X > ((int32_t(GainThresholds2_G729D[cand2]) * g4) >> 5)) ++cand2;
    } else {
        while (cand1 < 2 && Y < ((int32_t(GainThresholds1_G729D[cand1]) * g4) >> 2)) ++cand1;
        while (cand2 < 2 && X < ((int32_t(GainThresholds2_G729D[cand2]) * g4) >> 5)) ++cand2;
    }

    // The five coefficients on one exponent.
    const int qq[5] = {e[0] + 13, e[1] + 14, e[2] + 2 * x0 - 19, e[3] + x0 - 2, e[4] + x0 - 3};
    // The smallest exponent is the common one, so the other coefficients are shifted down and none
    // can overflow.
    int qmin = qq[0];
    for (int i = 1; i < 5; ++i)
        if (qq[i] < qmin) qmin = qq[i];
    alignas(16) int32_t hi[8] = {}, lo[8] = {};
    for (int i = 0; i < 5; ++i) {
        const int32_t w = ShrCap(int32_t(uint32_t(uint16_t(m[i])) << 16), qq[i] - qmin);
        // w is split as hi * 65536 + lo * 2, losing its lowest bit: 0x12345678 becomes hi = 0x1234
        // and lo = 0x2B3C.
        hi[i] = w >> 16;
        lo[i] = (w >> 1) & 0x7FFF;
    }

    // The rows start at the beginning of the windows, so they are valid even when the search
    // accepts no pair.
    int16_t r1 = int16_t(cand1), r2 = int16_t(cand2);
    search(g0, cand1, cand2, hi, lo, &r1, &r2, taming);

    pGains[0] = Wrap16(int32_t(GainCodebook1_G729D[r1][0]) + GainCodebook2_G729D[r2][0]);
    const int32_t tc = (int32_t(GainCodebook1_G729D[r1][1]) + GainCodebook2_G729D[r2][1]) >> 1;
    int32_t V = MulW(MulW(g0, 2), tc);
    V = x0 < 3 ? ShlSat32(V, 3 - x0) : Shr(V, x0 - 3);
    pGains[1] = Hi16(V);
    // The energy memory takes the quantised factor tc, the same value the decoder passes, which
    // keeps the two predictions in step.
    kernGainUpdate_G729_16s(pPastQuaEn, tc);
    // These are codebook rows, not codes; the code maps above convert them.
    pRows[0] = r1;
    pRows[1] = r2;
    return kStsNoErr;
}

SpStatus spGainQuant_G729D_16s_ref(const int16_t* pX, const int16_t* pY1, const int16_t* pCode, const int16_t* pY2,
                                   int16_t* pPastQuaEn, int16_t* pGains, int16_t* pRows, int16_t taming) {
    return kernGainQuantBody_G729D(pX, pY1, pCode, pY2, pPastQuaEn, pGains, pRows, taming, kGainKernelsRef,
                                   kernGainCodebookSearch_G729D_16s_ref);
}

SpStatus spDecodeGain_G729D_16s_ref(int32_t energy, int16_t attenuation, int16_t* pPastQuaEn, const int16_t* pCodes,
                                    int16_t* pGains) {
    if (!pPastQuaEn || !pGains) return kStsNullPtrErr;
    // Null codes mean an erased frame. pGains must then hold the previous gains, which are scaled
    // in place: 10000 with an attenuation of 16384 becomes 5000.
    if (!pCodes) {
        pGains[0] = Wrap16((int32_t(pGains[0]) * attenuation) >> 15);
        pGains[1] = Wrap16((int32_t(pGains[1]) * attenuation) >> 15);
        kernGainUpdateErasure_G729_16s_ref(pPastQuaEn);
        return kStsNoErr;
    }
    // Codes come from 3-bit fields; a larger value is read by its low three bits.
    const int r1 = GainIndexMap1_G729D[pCodes[0] & 7], r2 = GainIndexMap2_G729D[pCodes[1] & 7];
    pGains[0] = Wrap16(int32_t(GainCodebook1_G729D[r1][0]) + GainCodebook2_G729D[r2][0]);
    int16_t g0, x0;
    // As in the quantiser, the gain is predicted from the old memory first and the memory is
    // updated last.
    kernGainPredict_G729_16s_ref(pPastQuaEn, energy, &g0, &x0);
    const int32_t tc = (int32_t(GainCodebook1_G729D[r1][1]) + GainCodebook2_G729D[r2][1]) >> 1;
    // The shift matches the quantiser, which doubles the product, shifts by x0 - 3 and takes the
    // high half: x0 - 3 + 16 - 1 = x0 + 12.
    pGains[1] = Sat16(Shr64(int64_t(g0) * tc, x0 + 12));
    kernGainUpdate_G729_16s(pPastQuaEn, tc);
    return kStsNoErr;
}

// ---------------------------------------------------------------------------------------------
// Phase dispersion
// ---------------------------------------------------------------------------------------------

SpStatus spPhaseDispersionGetStateSize_G729D_16s_ref(int32_t* pSize) {
    if (!pSize) return kStsNullPtrErr;
    *pSize = int32_t(sizeof(PhaseDispersionState_G729D));
    return kStsNoErr;
}

SpStatus spPhaseDispersionInit_G729D_16s_ref(PhaseDispersionState_G729D* pState) {
    if (!pState) return kStsNullPtrErr;
    // Zero gains count as low, so without an onset the state stays 0 until at least four of the
    // six entries have reached 9830.
    for (auto& g : pState->pitchGainHistory) g = 0;
    pState->prevDispState = 0;
    pState->prevCodeGain = 0;
    pState->onsetCount = 0;
    return kStsNoErr;
}

void kernDispersionConvolve_G729D_16s_ref(const int16_t* c, const int16_t* h, int16_t* code) {
    for (int p = 0; p < 40; ++p) {
        if (c[p] == 0) continue;
        const int32_t v = c[p];
        // The convolution is circular, so a tail running past sample 39 comes back at the start: a
        // pulse at 38 reaches n = 1 with h[3]. Results are added to code, which the caller has to
        // clear first.
        for (int n = 0; n < 40; ++n) code[n] = Wrap16(int32_t(code[n]) + ((v * h[(n - p + 40) % 40]) >> 15));
    }
}

SpStatus kernPhaseDispersionBody_G729D(const int16_t* pExc, int16_t* pDispExc, int16_t codeGain, int16_t pitchGain,
                                       int16_t* pCode, PhaseDispersionState_G729D* st, const DispersionKernels& k) {
    if (!pExc || !pDispExc || !pCode || !st) return kStsNullPtrErr;
    alignas(16) int16_t s[40], base[40], c[40], d[40];
    k.mulC(pCode, codeGain, s, 40, 14);
    k.sub(s, pExc, base, 40);  // base = excitation - s
    // pCode is both input and output, so its pulses are saved before it is cleared for the
    // convolution.
    std::memcpy(c, pCode, sizeof c);
    std::memset(pCode, 0, 40 * sizeof(int16_t));

    // Against 16384 the limits are about 0.9 and 0.6. A higher pitch gain picks a higher state and
    // so less dispersion.
    int state = pitchGain >= 14745 ? 2 : pitchGain > 9830 ? 1 : 0;
    // The history moves from its end so that no entry is overwritten before it has been copied.
    for (int i = 5; i > 0; --i) st->pitchGainHistory[i] = st->pitchGainHistory[i - 1];
    st->pitchGainHistory[0] = pitchGain;
    // A code gain more than about twice the previous one marks an onset: after 1000, a gain of
    // 2002 does and 2001 does not. The count is set to 2 and falls by one on calls without a new
    // onset.
    if ((codeGain >> 1) > st->prevCodeGain) st->onsetCount = 2;
    else st->onsetCount = st->onsetCount - 1 > 0 ? int16_t(st->onsetCount - 1) : int16_t(0);
    int low = 0;
    for (int16_t g : st->pitchGainHistory)
        if (g < 9830) ++low;
    // Outside an onset, three or more low gains among the last six force state 0.
    if (low > 2 && st->onsetCount == 0) state = 0;
    // Outside an onset the state may rise by one step per call. The highest state is 2, so one
    // decrement is enough.
    if (state > st->prevDispState + 1 && st->onsetCount == 0) --state;
    // An onset moves one step towards less dispersion, and the test against 2 keeps the filter
    // index in range.
    if (st->onsetCount != 0 && state < 2) ++state;
    st->prevDispState = int16_t(state);
    st->prevCodeGain = codeGain;

    k.convolve(c, PhaseDispersionFilters_G729D[state], pCode);
    k.mulC(pCode, codeGain, d, 40, 14);
    // The undispersed code contribution was taken out of the excitation in base, so adding the
    // dispersed one replaces it and leaves the rest as it was.
    k.add(base, d, pDispExc, 40);
    return kStsNoErr;
}

SpStatus spPhaseDispersion_G729D_16s_ref(const int16_t* pExc, int16_t* pDispExc, int16_t codeGain, int16_t pitchGain,
                                         int16_t* pCode, PhaseDispersionState_G729D* pState) {
    static const DispersionKernels k = {kernDispersionConvolve_G729D_16s_ref, spMulC_NR_16s_Sfs_ref, spSub_16s_ref,
                                        spAdd_16s_ref};
    return kernPhaseDispersionBody_G729D(pExc, pDispExc, codeGain, pitchGain, pCode, pState, k);
}

SpStatus spPhaseDispersionUpdate_G729D_16s_ref(int16_t pitchGain, int16_t codeGain, PhaseDispersionState_G729D* st) {
    if (!st) return kStsNullPtrErr;
    for (int i = 5; i > 0; --i) st->pitchGainHistory[i] = st->pitchGainHistory[i - 1];
    st->pitchGainHistory[0] = pitchGain;
    // The state is recorded as 2, so the next dispersed frame is not held back by the one-step
    // limit on rises.
    st->prevDispState = 2;
    st->prevCodeGain = codeGain;
    st->onsetCount = 0;
    return kStsNoErr;
}

// ---------------------------------------------------------------------------------------------
// Two-pulse codebook search
// ---------------------------------------------------------------------------------------------

namespace {
// Block b pairs row track kPairs[b][0] with column track kPairs[b][1]; kColIsPulse0[b] tells
// whether the column position is pulse 0 (else the row position is).
constexpr int kPairs[8][2] = {{0, 1}, {1, 1}, {0, 3}, {3, 4}, {1, 2}, {1, 3}, {1, 4}, {2, 3}};
constexpr bool kColIsPulse0[8] = {true, false, true, false, false, true, false, true};

int32_t Phi(const int16_t* h, int p, int q) {
    // The sum ends where the later pulse runs out of subframe: p = 7 and q = 3 give a distance of
    // 4 and 33 products.
    const int d = p > q ? p - q : q - p, top = 39 - (p > q ? p : q);
    uint32_t s = 0;
    for (int n = 0; n <= top; ++n) s += uint32_t(int32_t(h[n]) * h[n + d]);
    return int32_t(s);
}
}  // namespace

void kernToeplizMatrix_G729D_16s32s_ref(const int16_t* h, int32_t* rr) {
    // The first 40 words are the energies by track, and the blocks of 64 follow from word 40,
    // which makes 552 words.
    for (int t = 0; t < 5; ++t)
        for (int i = 0; i < 8; ++i) rr[8 * t + i] = Phi(h, 5 * i + t, 5 * i + t);
    for (int b = 0; b < 8; ++b)
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 8; ++j)
                rr[40 + 64 * b + 8 * i + j] = Phi(h, 5 * i + kPairs[b][0], 5 * j + kPairs[b][1]);
}

void kernScaleImpulse_G729D_16s(const int16_t* h, int32_t E, int16_t* hs) {
    const int32_t e = E >> 15;
    // An energy below 32768 gives a zero response. Above the 32000 limit the samples are halved,
    // and what remains is below 2^30, so k is not negative: E = 2^20 gives k = 4 and an energy of
    // 2^28.
    if (e <= 0) {
        for (int n = 0; n < 40; ++n) hs[n] = 0;
    } else if (e > 32000) {
        for (int n = 0; n < 40; ++n) hs[n] = int16_t(h[n] >> 1);
    } else {
        const int k = (Norm32(E) - 1) >> 1;
        for (int n = 0; n < 40; ++n) hs[n] = Wrap16(int32_t(h[n]) << k);
    }
}

void kernSignAbs_G729D_16s_ref(const int16_t* d, int16_t* sign, int16_t* mag) {
    for (int n = 0; n < 40; ++n) {
        // Zero counts as positive, which has to agree with the sign test used when the code vector
        // is built.
        sign[n] = d[n] >= 0 ? int16_t(1) : int16_t(-1);
        mag[n] = d[n] >= 0 ? d[n] : Wrap16(-int32_t(d[n]));
    }
}

int32_t kernTrackPairSearch_G729D_16s_ref(const int16_t* mag, const int32_t* rowEnergy, const int32_t* block,
                                          const int32_t* colEnergy, int32_t tR, int32_t tC, int16_t* pColPos,
                                          int16_t* pRowPos, int16_t* pBestSq, int16_t* pBestAlpha) {
    // The best pair so far comes in through the pointers and goes back out, so a block has to beat
    // the earlier blocks. The positions are written just when it does.
    int32_t bestSq = *pBestSq, bestAlpha = *pBestAlpha, found = 0;
    for (int i = 0; i < 8; ++i) {
        const int pR = 5 * i + tR;
        for (int j = 0; j < 8; ++j) {
            const int pC = 5 * j + tC;
            const int32_t ps = Wrap16(int32_t(mag[pR]) + mag[pC]);
            const int32_t sq = Wrap16((ps * ps) >> 15);
            const int32_t alpha =
                Wrap16(AddW(AddW(rowEnergy[i], colEnergy[j]), MulW(2, block[8 * i + j])) >> 4);
            // The ratios sq / alpha are compared by cross products, so no division is needed, and
            // a tie keeps the earlier pair.
            if (SubW(sq * bestAlpha, bestSq * alpha) > 0) {
                bestSq = sq;
                bestAlpha = alpha;
                *pColPos = int16_t(pC);
                *pRowPos = int16_t(pR);
                found = 1;
            }
        }
    }
    if (found) {
        *pBestSq = int16_t(bestSq);
        *pBestAlpha = int16_t(bestAlpha);
    }
    return found;
}

SpStatus kernFixedCodebookSearchBody_G729D(const int16_t* pD, const int16_t* pH, int16_t* pCode, int16_t* pY,
                                           int16_t* pSignIndex, int16_t* pPositionIndex, const SearchKernelsD& k) {
    if (!pD || !pH || !pCode || !pY || !pSignIndex || !pPositionIndex) return kStsNullPtrErr;
    alignas(32) int32_t rr[616];
    k.matrix(pH, rr);
    for (int n = 0; n < 552; ++n) rr[n] >>= 15;
    alignas(16) int16_t sign[40], mag[40];
    k.signAbs(pD, sign, mag);
    // Two signs add up to -2, 0 or 2, so entries 1 and 3 are not reached. Putting the sign product
    // into the cross terms lets the pair search work on magnitudes alone.
    static const int16_t kSignProducts[5] = {32767, 0, -32767, 0, 32766};  // by sign sum + 2
    for (int b = 0; b < 8; ++b)
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 8; ++j) {
                const int pR = 5 * i + kPairs[b][0], pC = 5 * j + kPairs[b][1];
                int32_t& e = rr[40 + 64 * b + 8 * i + j];
                e = Wrap32((int64_t(e) * kSignProducts[sign[pR] + sign[pC] + 2]) >> 15);
            }

    // A zero start for the square means the first pair with a square above zero wins. If there is
    // none, positions 1 and 0 remain, and both are in the position lists.
    int16_t bestSq = 0, bestAlpha = 32767;
    int p0 = 1, p1 = 0;
    for (int b = 0; b < 8; ++b) {
        const int tR = kPairs[b][0], tC = kPairs[b][1];
        int16_t col = 0, row = 0;
        if (k.pair(mag, rr + 8 * tR, rr + 40 + 64 * b, rr + 8 * tC, tR, tC, &col, &row, &bestSq, &bestAlpha)) {
            if (kColIsPulse0[b]) {
                p0 = col;
                p1 = row;
            } else {
                p0 = row;
                p1 = col;
            }
        }
    }

    // Both loops end because the blocks give pulse 0 positions on tracks 1 and 3, and the second
    // list has all 40. The places are then Gray coded: p0 = 13 is place 5 and becomes 7, p1 = 4 is
    // place 2 and becomes 3, so the index is 7 + 16 * 3 = 55.
    int j0 = 0, j1 = 0;
    while (PulsePositions0_G729D[j0] != p0) ++j0;
    while (PulsePositions1_G729D[j1] != p1) ++j1;
    *pPositionIndex = int16_t((j0 ^ (j0 >> 1)) + 16 * (j1 ^ (j1 >> 1)));
    const bool pos0 = pD[p0] >= 0, pos1 = pD[p1] >= 0;
    *pSignIndex = int16_t((pos0 ? 1 : 0) + (pos1 ? 2 : 0));
    for (int n = 0; n < 40; ++n) pCode[n] = 0;
    pCode[p0] = pos0 ? 8191 : -8192;
    // Both pulses may fall on the same position of track 1, so the second is added: two positive
    // ones give 16382.
    pCode[p1] = Wrap16(int32_t(pCode[p1]) + (pos1 ? 8191 : -8192));
    for (int n = 0; n < 40; ++n) pY[n] = 0;
    for (int n = p0; n < 40; ++n) pY[n] = pos0 ? pH[n - p0] : Wrap16(-int32_t(pH[n - p0]));
    // The second response is added over its 40 - p1 samples, which keeps the access inside both pH
    // and pY.
    if (pos1) k.addI(pH, pY + p1, 40 - p1);
    else k.subI(pH, pY + p1, 40 - p1);
    return kStsNoErr;
}

namespace {
void MatrixRef(const int16_t* h, int32_t* rr) {
    int32_t E;
    kernEnergy_16s32s_ref(h, 40, 0, &E);
    int16_t hs[40];
    // The scaled response serves the matrix alone; the filtered vector pY is built from the
    // caller's pH.
    kernScaleImpulse_G729D_16s(h, E, hs);
    kernToeplizMatrix_G729D_16s32s_ref(hs, rr);
}
}  // namespace

SpStatus spFixedCodebookSearch_G729D_16s_ref(const int16_t* pD, const int16_t* pH, int16_t* pCode, int16_t* pY,
                                             int16_t* pSignIndex, int16_t* pPositionIndex) {
    static const SearchKernelsD k = {MatrixRef, kernSignAbs_G729D_16s_ref, kernTrackPairSearch_G729D_16s_ref,
                                     kernEnergy_16s32s_ref, spAdd_16s_I_ref, spSub_16s_I_ref};
    return kernFixedCodebookSearchBody_G729D(pD, pH, pCode, pY, pSignIndex, pPositionIndex, k);
}

}  // namespace g729
