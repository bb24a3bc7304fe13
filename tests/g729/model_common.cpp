// Models shared by encoder and decoder: filters, long-term prediction, logarithm and power,
// LSP/LSF/LPC conversions, the LSF predictor memory and the gain predictor.
#include "g729/tables/tables.h"
#include "tests/g729/model.h"

namespace g729model {

using namespace g729;

// Works in a local buffer, so x and y may be the same array, as they are for the impulse response.
// The buffer limits len to 80, and an update needs at least ten samples.
bool ModelSynthesis(const int16_t* a, const int16_t* x, int16_t* y, int len, int16_t* mem, bool update) {
    int16_t tmp[10 + 80];
    bool overflow = false;
    for (int i = 0; i < 10; ++i) tmp[i] = mem[i];
    int16_t* yy = tmp + 10;
    for (int i = 0; i < len; ++i) {
        int32_t s = MulDouble(x[i], a[0]);
        // The product reaches this value only when both factors are -32768, the one case in which
        // the doubled product does not fit 32 bits.
        if (int32_t(x[i]) * a[0] == 0x40000000) overflow = true;
        for (int j = 1; j <= 10; ++j) s = MulSubFlag(s, a[j], yy[i - j], &overflow);
        // Q12 coefficients and the doubling leave the sum in Q13. Three more bits bring it to Q16,
        // so the rounded high half is the sample.
        s = ShiftLeftSat32Flag(s, 3, &overflow);
        yy[i] = RoundSatFlag(s, &overflow);
    }
    for (int i = 0; i < len; ++i) y[i] = yy[i];
    if (update)
        for (int i = 0; i < 10; ++i) mem[i] = y[len - 10 + i];
    return overflow;
}

// Reads ten samples before x, which the caller must supply. Unlike ModelSynthesis it cannot run in
// place, because later outputs still need the original inputs.
void ModelResidual(const int16_t* a, const int16_t* x, int16_t* y, int len) {
    for (int i = 0; i < len; ++i) {
        int32_t s = MulDouble(x[i], a[0]);
        for (int j = 1; j <= 10; ++j) s = MulAcc(s, a[j], x[i - j]);
        y[i] = RoundSat(ShiftLeftSat32(s, 3));
    }
}

// Scales coefficient i by gamma to the power i. With gamma 24576, or 0.75 in Q15, the factors run
// 24576, 18432, 13824. The tenth is handled after the loop, where no further power is needed.
void ModelWeight(const int16_t* a, int16_t gamma, int16_t* ap) {
    ap[0] = a[0];
    int16_t fac = gamma;
    for (int i = 1; i < 10; ++i) {
        ap[i] = RoundSat(MulDouble(a[i], fac));
        fac = RoundSat(MulDouble(fac, gamma));
    }
    ap[10] = RoundSat(MulDouble(a[10], fac));
}

// Writes its output where the history ends, so with a short lag later samples are built from ones
// just produced. Lag 143 with frac 1 reads back 153 samples, within the 154 the callers keep.
void ModelPredictLongTerm(int16_t* exc, int16_t T0, int16_t frac, int len) {
    const int16_t* x0 = exc - T0;
    int f = -frac;
    // A negative phase is moved into 0 to 2 by starting one sample earlier. For frac 1, f becomes
    // 2 and the two filter halves start at table entries 2 and 1.
    if (f < 0) {
        f += 3;
        --x0;
    }
    for (int j = 0; j < len; ++j) {
        const int16_t* x1 = x0++;
        const int16_t* x2 = x0;
        const int16_t* c1 = &kInter3l[f];
        const int16_t* c2 = &kInter3l[3 - f];
        int32_t s = 0;
        for (int i = 0, k = 0; i < 10; ++i, k += 3) {
            s = MulAcc(s, x1[-i], c1[k]);
            s = MulAcc(s, x2[i], c2[k]);
        }
        exc[j] = RoundSat(s);
    }
}

void ModelLog2(int32_t x, int16_t* exponent, int16_t* fraction) {
    // Zero and negative input yield 0 and 0, so silence reaches the gain code as a logarithm of
    // zero instead of an invalid table index.
    if (x <= 0) {
        *exponent = 0;
        *fraction = 0;
        return;
    }
    int16_t e = NormL(x);
    x = ShiftLeftSat32(x, e);
    *exponent = int16_t(30 - e);
    x = x >> 9;
    int16_t i = Hi16(x);
    x = x >> 1;
    int16_t a = int16_t(x & 0x7fff);
    // After normalisation the top bits lie between 32 and 63, so the index runs 0 to 31. For x = 3
    // the exponent is 1 and the high part 48, giving index 16. The entry after it is also read.
    i = int16_t(i - 32);
    int32_t y = int32_t(kTabLog[i]) << 16;
    int16_t tmp = SubSat16(kTabLog[i], kTabLog[i + 1]);
    y = MulSub(y, tmp, a);
    *fraction = Hi16(y);
}

// The upper five bits of the Q15 fraction pick a table entry and the lower ten interpolate, so
// 16384 gives index 16 with no remainder. The fraction must not be negative.
int32_t ModelPow2(int16_t exponent, int16_t fraction) {
    int32_t x = MulDouble(fraction, 32);
    int16_t i = Hi16(x);
    x = x >> 1;
    int16_t a = int16_t(x & 0x7fff);
    x = int32_t(kTabPow[i]) << 16;
    int16_t tmp = SubSat16(kTabPow[i], kTabPow[i + 1]);
    x = MulSub(x, tmp, a);
    return ShiftRightRound32(x, 30 - exponent);
}

int32_t ModelInvSqrt(int32_t x) {
    if (x <= 0) return 0x3fffffff;
    int16_t e = NormL(x);
    x = ShiftLeftSat32(x, e);
    e = int16_t(30 - e);
    // Halving the exponent needs an even split, so for an even exponent the mantissa is shifted
    // once more. With x = 4 the exponent is 2, the index becomes 0 and the final shift is 2.
    if ((e & 1) == 0) x = x >> 1;
    e = int16_t((e >> 1) + 1);
    x = x >> 9;
    int16_t i = Hi16(x);
    x = x >> 1;
    int16_t a = int16_t(x & 0x7fff);
    i = int16_t(i - 16);
    int32_t y = int32_t(kTabSqr[i]) << 16;
    int16_t tmp = SubSat16(kTabSqr[i], kTabSqr[i + 1]);
    y = MulSub(y, tmp, a);
    return ShiftRightSat32(y, e);
}

void ModelLspToLsf(const int16_t* lsp, int16_t* lsf) {
    // The index carries over between coefficients, so the table is walked once. This relies on the
    // LSPs falling as i rises, the last being the smallest.
    int ind = 63;
    for (int i = 9; i >= 0; --i) {
        while (kCosTable[ind] < lsp[i]) {
            --ind;
            if (ind <= 0) break;
        }
        int16_t offset = SubSat16(lsp[i], kCosTable[ind]);
        int32_t t = MulDouble(kAcosSlope[ind], offset);
        int16_t freq = AddSat16(ShiftLeftSat16(int16_t(ind), 9), int16_t(uint16_t(uint32_t(t >> 12) & 0xffff)));
        // The frequency is on a scale where 32768 stands for pi, and 25736 is pi in Q13, so the
        // result is in Q13 radians.
        lsf[i] = MulQ15(freq, 25736);
    }
}

void ModelLsfToLsp(const int16_t* lsf, int16_t* lsp) {
    for (int i = 0; i < 10; ++i) {
        // 20861 is 2/pi in Q15. An lsf of 12868, about pi/2, becomes 8192, which splits into index
        // 32 and offset 0.
        int16_t freq = MulQ15(lsf[i], 20861);
        int16_t ind = int16_t(freq >> 8);
        int16_t offset = int16_t(freq & 0xff);
        if (ind > 63) ind = 63;
        if (ind < 0) ind = 0;  // only a corrupted memory reaches here; stay inside the table
        int32_t t = MulDouble(kCosSlope[ind], offset);
        lsp[i] = AddSat16(kCosTable[ind], int16_t(uint16_t(uint32_t(t >> 13) & 0xffff)));
    }
}

namespace {
// Multiplies out the factors 1 - 2q z^-1 + z^-2 for every second LSP, in Q24. The products are
// symmetric, so only the first six coefficients are kept.
void LspPolynomial(const int16_t* lsp, int32_t* f) {
    f[0] = MulDouble(4096, 2048);
    f[1] = MulSub(0, lsp[0], 512);
    const int16_t* l = lsp + 2;
    for (int i = 2; i <= 5; ++i, l += 2) {
        // By that symmetry the missing coefficient equals the one two places lower. Going down in
        // j then keeps the lower terms at their old values until they are used.
        f[i] = f[i - 2];
        for (int j = i; j >= 2; --j) {
            int16_t hi, lo;
            SplitHiLo(f[j - 1], &hi, &lo);
            int32_t t = ShiftLeftSat32(MulHiLo16(hi, lo, *l), 1);
            f[j] = AddSat32(f[j], f[j - 2]);
            f[j] = SubSat32(f[j], t);
        }
        f[1] = MulSub(f[1], *l, 512);
    }
}
}  // namespace

void ModelLspToLpc(const int16_t* lsp, int16_t* a) {
    int32_t f1[6], f2[6];
    LspPolynomial(lsp, f1);
    LspPolynomial(lsp + 1, f2);
    // Multiplies one polynomial by (1 + z^-1) and the other by (1 - z^-1). The downward order
    // ensures that each step adds an unmodified neighbour.
    for (int i = 5; i > 0; --i) {
        f1[i] = AddSat32(f1[i], f1[i - 1]);
        f2[i] = SubSat32(f2[i], f2[i - 1]);
    }
    a[0] = 4096;
    for (int i = 1, j = 10; i <= 5; ++i, --j) {
        // Twelve bits of the shift go from Q24 to Q12 and the thirteenth takes half the sum. The
        // cast keeps the low 16 bits and does not saturate.
        a[i] = int16_t(uint16_t(uint32_t(ShiftRightRound32(AddSat32(f1[i], f2[i]), 13)) & 0xffff));
        a[j] = int16_t(uint16_t(uint32_t(ShiftRightRound32(SubSat32(f1[i], f2[i]), 13)) & 0xffff));
    }
}

void ModelInterpolateLpc(const int16_t* lspOld, const int16_t* lspNew, int16_t* az) {
    int16_t lsp[10];
    // Halving before adding keeps the midpoint within 16 bits. The midpoint serves the first
    // subframe, the new vector the second.
    for (int i = 0; i < 10; ++i) lsp[i] = AddSat16(lspNew[i] >> 1, lspOld[i] >> 1);
    ModelLspToLpc(lsp, az);
    ModelLspToLpc(lspNew, az + 11);
}

// ---- LSF predictor memory ----

namespace {
// Moves two close neighbours apart by equal amounts. With a gap of 10, the values 100 and 104 give
// a step of 3 and become 97 and 107.
void Expand(int16_t* buf, int16_t gap, int first, int end) {
    for (int j = first; j < end; ++j) {
        int16_t diff = SubSat16(buf[j - 1], buf[j]);
        int16_t tmp = int16_t(AddSat16(diff, gap) >> 1);
        if (tmp > 0) {
            buf[j - 1] = SubSat16(buf[j - 1], tmp);
            buf[j] = AddSat16(buf[j], tmp);
        }
    }
}
}  // namespace

void ModelLsfRebuild(int16_t cand, int16_t i1, int16_t i2, int16_t* buf) {
    for (int j = 0; j < 5; ++j) buf[j] = AddSat16(kLspCb1[cand][j], kLspCb2[i1][j]);
    for (int j = 5; j < 10; ++j) buf[j] = AddSat16(kLspCb1[cand][j], kLspCb2[i2][j]);
    Expand(buf, 10, 1, 10);
    Expand(buf, 5, 1, 10);
}

// Weights the new vector and the four past ones into the LSFs. The caller must shift the history
// only afterwards, or the prediction would use the wrong frames.
void ModelLsfCompose(const int16_t* buf, int16_t* lsfq, int mode, int16_t (*freqPrev)[10]) {
    for (int j = 0; j < 10; ++j) {
        int32_t acc = MulDouble(buf[j], kFgSum[mode][j]);
        for (int k = 0; k < 4; ++k) acc = MulAcc(acc, freqPrev[k][j], kFg[mode][k][j]);
        lsfq[j] = Hi16(acc);
    }
}

// Inverts ModelLsfCompose: it takes the predicted part off and divides by the remaining weight,
// through a Q12 reciprocal. It needs the same mode and an unshifted history.
void ModelLsfExtract(const int16_t* lsf, int16_t* residual, int mode, int16_t (*freqPrev)[10]) {
    for (int j = 0; j < 10; ++j) {
        int32_t t = int32_t(lsf[j]) << 16;
        for (int k = 0; k < 4; ++k) t = MulSub(t, freqPrev[k][j], kFg[mode][k][j]);
        int16_t h = Hi16(t);
        t = MulDouble(h, kFgSumInv[mode][j]);
        residual[j] = Hi16(ShiftLeftSat32(t, 3));
    }
}

void ModelLsfShift(const int16_t* buf, int16_t (*freqPrev)[10]) {
    for (int k = 3; k > 0; --k)
        for (int j = 0; j < 10; ++j) freqPrev[k][j] = freqPrev[k - 1][j];
    for (int j = 0; j < 10; ++j) freqPrev[0][j] = buf[j];
}

// Swaps neighbours out of order, then sets the floor, the spacing and the ceiling. The spacing
// only pushes upwards, so 1000 and 1100 become 1000 and 1321, and a push can carry on to the next
// value.
void ModelLsfStabilise(int16_t* buf) {
    for (int j = 0; j < 9; ++j) {
        if (int32_t(buf[j + 1]) - buf[j] < 0) {
            int16_t t = buf[j + 1];
            buf[j + 1] = buf[j];
            buf[j] = t;
        }
    }
    if (buf[0] < 40) buf[0] = 40;
    for (int j = 0; j < 9; ++j)
        if (int32_t(buf[j + 1]) - buf[j] < 321) buf[j + 1] = AddSat16(buf[j], 321);
    if (buf[9] > 25681) buf[9] = 25681;
}

void ModelDecodeLsf(const int16_t* ana, int erased, int16_t* prevLsf, int16_t* prevMode, int16_t (*freqPrev)[10]) {
    if (!erased) {
        int mode = (ana[0] >> 7) & 1;
        int16_t c0 = int16_t(ana[0] & 127), c1 = int16_t((ana[1] >> 5) & 31), c2 = int16_t(ana[1] & 31);
        int16_t buf[10];
        ModelLsfRebuild(c0, c1, c2, buf);
        ModelLsfCompose(buf, prevLsf, mode, freqPrev);
        ModelLsfShift(buf, freqPrev);
        ModelLsfStabilise(prevLsf);
        *prevMode = int16_t(mode);
    } else {
        // prevLsf stays as it was, so the last spectrum repeats. The vector that would have
        // produced it is worked out and stored, which keeps the predictor in step for the next
        // good frame.
        int16_t buf[10];
        ModelLsfExtract(prevLsf, buf, *prevMode, freqPrev);
        ModelLsfShift(buf, freqPrev);
    }
}

// ---- Gains ----

void ModelGainPredict(const int16_t* pastQuaEn, const int16_t* code, int16_t* gcode0, int16_t* expGcode0) {
    int32_t t = 0;
    for (int i = 0; i < 40; ++i) t = MulAcc(t, code[i], code[i]);
    int16_t e, f;
    ModelLog2(t, &e, &f);
    t = MulHiLo16(e, f, -24660);
    // In Q14 this adds 127.3 dB: a 30 dB mean, 16.02 dB for averaging over 40 samples, and 81.28
    // dB for the 2^27 scale of the energy sum.
    t = MulAcc(t, 32588, 32);
    t = ShiftLeftSat32(t, 10);
    for (int i = 0; i < 4; ++i) t = MulAcc(t, kGainPred[i], pastQuaEn[i]);
    int16_t g = Hi16(t);
    t = MulDouble(g, 5439);
    t = t >> 8;
    SplitHiLo(t, &e, &f);
    *gcode0 = int16_t(uint16_t(uint32_t(ModelPow2(14, f)) & 0xffff));
    *expGcode0 = SubSat16(14, e);
}

void ModelGainUpdate(int16_t* pastQuaEn, int32_t gbk12) {
    for (int i = 3; i > 0; --i) pastQuaEn[i] = pastQuaEn[i - 1];
    int16_t e, f;
    ModelLog2(gbk12, &e, &f);
    // The gain correction is in Q13, so 13 comes off its logarithm. A correction of 16384, or 2.0,
    // leaves one, and 24660 turns that into 6165, about 6.02 dB in Q10.
    int32_t acc = AddSat32(int32_t(SubSat16(e, 13)) << 16, int32_t(f) << 1);
    int16_t tmp = Hi16(ShiftLeftSat32(acc, 13));
    pastQuaEn[0] = MulQ15(tmp, 24660);
}

// Stores the mean of the four past values less 4 dB, with a floor of -14 dB, both in Q10. Four
// zeros give -4096.
void ModelGainUpdateErasure(int16_t* pastQuaEn) {
    int32_t t = 0;
    for (int i = 0; i < 4; ++i) t = AddSat32(t, pastQuaEn[i]);
    int16_t av = int16_t(uint16_t(uint32_t(t >> 2) & 0xffff));
    av = SubSat16(av, 4096);
    if (av < -14336) av = -14336;
    for (int i = 3; i > 0; --i) pastQuaEn[i] = pastQuaEn[i - 1];
    pastQuaEn[0] = av;
}

void ModelDecodeGain(int16_t index, const int16_t* code, int erased, int16_t* pastQuaEn, int16_t* gainPitch,
                     int16_t* gainCode) {
    // The gain pointers must still hold the previous subframe's values, which fade by 0.9 and
    // 0.98. The received index is ignored.
    if (erased) {
        *gainPitch = MulQ15(*gainPitch, 29491);
        if (*gainPitch > 29491) *gainPitch = 29491;
        *gainCode = MulQ15(*gainCode, 32111);
        ModelGainUpdateErasure(pastQuaEn);
        return;
    }
    int i1 = kGainImap1[(index >> 4) & 7];
    int i2 = kGainImap2[index & 15];
    int16_t gcode0, expGcode0;
    ModelGainPredict(pastQuaEn, code, &gcode0, &expGcode0);
    int32_t gbk12 = AddSat32(kGbk1[i1][1], kGbk2[i2][1]);
    int16_t tmp = int16_t(uint16_t(uint32_t(gbk12 >> 1) & 0xffff));
    int32_t acc = MulDouble(tmp, gcode0);
    // The shift cancels the exponent of the predicted gain and leaves the code gain in Q1. The
    // history is updated after this, since the prediction had to see the old values.
    acc = ShiftLeftSat32(acc, 4 - expGcode0);
    *gainCode = Hi16(acc);
    *gainPitch = AddSat16(kGbk1[i1][0], kGbk2[i2][0]);
    ModelGainUpdate(pastQuaEn, gbk12);
}

void ModelDecodeLag(int16_t index, int subframe, int16_t* T0, int16_t* frac) {
    if (subframe == 0) {
        if (index < 197) {
            *T0 = AddSat16(MulQ15(AddSat16(index, 2), 10923), 19);
            int16_t i = AddSat16(AddSat16(*T0, *T0), *T0);
            *frac = AddSat16(SubSat16(index, i), 58);
        } else {
            *T0 = SubSat16(index, 112);
            *frac = 0;
        }
    } else {
        // On entry T0 must hold the first subframe's lag. The ten-lag window around it is shifted,
        // not cut, at either limit.
        int16_t tmin = SubSat16(*T0, 5);
        if (tmin < 20) tmin = 20;
        int16_t tmax = AddSat16(tmin, 9);
        if (tmax > 143) {
            tmax = 143;
            tmin = SubSat16(tmax, 9);
        }
        int16_t i = SubSat16(MulQ15(AddSat16(index, 2), 10923), 1);
        *T0 = AddSat16(i, tmin);
        i = AddSat16(AddSat16(i, i), i);
        *frac = SubSat16(SubSat16(index, 2), i);
    }
}

// Reads three 3-bit positions, a track bit and a last position. Each pulse has its own residues
// modulo 5, so pulses cannot collide. Index 0x1fff puts them at 35, 36, 37 and 39.
void ModelDecodeFixedCodebook(int16_t sign, int16_t index, int16_t* code) {
    int16_t pos[4];
    int i = index & 7;
    pos[0] = int16_t(i * 5);
    index = int16_t(index >> 3);
    i = index & 7;
    pos[1] = int16_t(i * 5 + 1);
    index = int16_t(index >> 3);
    i = index & 7;
    pos[2] = int16_t(i * 5 + 2);
    index = int16_t(index >> 3);
    int j = index & 1;
    index = int16_t(index >> 1);
    i = index & 7;
    pos[3] = int16_t(i * 5 + 3 + j);
    for (int n = 0; n < 40; ++n) code[n] = 0;
    for (int k = 0; k < 4; ++k) {
        code[pos[k]] = (sign & 1) ? int16_t(8191) : int16_t(-8192);
        sign = int16_t(sign >> 1);
    }
}

}  // namespace g729model
