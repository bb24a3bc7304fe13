/*
 * Turns 80 new PCM samples into one frame's LSPs, quantiser inputs and codebook indices with
 * saturating fixed-point operators. The stages feed one another in a line: high-pass filter,
 * windowed autocorrelation, recursion to predictor coefficients, root search in the cosine domain,
 * conversion to frequencies and weights, then a codebook search around a moving-average
 * prediction. Filter memories, sample history, the last stable coefficients, the previous LSPs and
 * four past quantiser vectors carry over between calls, so one object has to see the frames of one
 * signal in order.
 */
#include "tests/g729/stepwise_analysis.h"

#include <cstring>

#include "g729/tables/tables.h"

namespace g729step {

using namespace g729;

namespace {

constexpr int16_t kB140[3] = {1899, -3798, 1899};  // Q12, input halved
// Feedback taps in Q12, stored with the sign they are added with: 7807 is 1.906 and -3733 is
// -0.911. Entry 0 is the implied 1.0, which the filter loop does not read.
constexpr int16_t kA140[3] = {4096, 7807, -3733};

// Evaluates a fifth-order Chebyshev series at x by backward recurrence, with b1 and b2 held as
// high and low halves in Q24. The leading coefficient is taken as 1.0 (b2h = 256), so f[0] is not
// read. The flag picks multipliers that bring Q10 or Q11 coefficients to Q24. Callers use only
// signs and ratios of the results, so the flag must stay the same throughout one root search.
int16_t Chebps(Ops& o, int16_t x, const int16_t* f, bool q10) {
    int16_t b2h = 256, b2l = 0, b1h, b1l, b0h, b0l;
    int32_t t0 = o.L_mult(x, 512);
    t0 = o.L_mac(t0, f[1], q10 ? 8192 : 4096);
    o.L_Extract(t0, &b1h, &b1l);
    for (int i = 2; i < 5; ++i) {
        t0 = o.Mpy_32_16(b1h, b1l, x);
        t0 = o.L_shl(t0, 1);
        // Subtracts b2 in two parts: the high half times 65536, then the low half times 2.
        t0 = o.L_mac(t0, b2h, -32768);
        t0 = o.L_msu(t0, b2l, 1);
        t0 = o.L_mac(t0, f[i], q10 ? 8192 : 4096);
        o.L_Extract(t0, &b0h, &b0l);
        b2l = b1l;
        b2h = b1h;
        b1l = b0l;
        b1h = b0h;
    }
    t0 = o.Mpy_32_16(b1h, b1l, x);
    t0 = o.L_mac(t0, b2h, -32768);
    t0 = o.L_msu(t0, b2l, 1);
    t0 = o.L_mac(t0, f[5], q10 ? 4096 : 2048);
    t0 = o.L_shl(t0, q10 ? 7 : 6);
    return Ops::extract_h(t0);
}

// Splits the predictor into a sum and a difference polynomial, each with its trivial root divided
// out, and finds their roots on a falling cosine grid.
void AzLsp(Ops& o, const int16_t* a, int16_t* lsp, const int16_t* oldLsp) {
    int16_t f1[6], f2[6];
    bool ovf = false;
    f1[0] = 2048;
    f2[0] = 2048;
    for (int i = 0; i < 5; ++i) {
        // Cleared on each pass and collected in ovf, so one saturation anywhere in the Q11
        // coefficients triggers the recomputation.
        o.overflow = false;
        int32_t t0 = o.L_mult(a[i + 1], 16384);
        t0 = o.L_mac(t0, a[10 - i], 16384);
        int16_t x = Ops::extract_h(t0);
        f1[i + 1] = o.sub(x, f1[i]);
        t0 = o.L_mult(a[i + 1], 16384);
        t0 = o.L_msu(t0, a[10 - i], 16384);
        x = Ops::extract_h(t0);
        f2[i + 1] = o.add(x, f2[i]);
        if (o.overflow) ovf = true;
    }
    if (ovf) {
        // Q10 doubles the representable range to about 32 at the cost of one bit, and 1.0 becomes
        // 1024.
        f1[0] = 1024;
        f2[0] = 1024;
        for (int i = 0; i < 5; ++i) {
            int32_t t0 = o.L_mult(a[i + 1], 8192);
            t0 = o.L_mac(t0, a[10 - i], 8192);
            f1[i + 1] = o.sub(Ops::extract_h(t0), f1[i]);
            t0 = o.L_mult(a[i + 1], 8192);
            t0 = o.L_msu(t0, a[10 - i], 8192);
            f2[i + 1] = o.add(Ops::extract_h(t0), f2[i]);
        }
    }
    int nf = 0, ip = 0;
    const int16_t* coef = f1;
    int16_t xlow = kGrid50[0];
    int16_t ylow = Chebps(o, xlow, coef, ovf);
    int j = 0;
    while (nf < 10 && j < 50) {
        ++j;
        int16_t xhigh = xlow, yhigh = ylow;
        xlow = kGrid50[j];
        ylow = Chebps(o, xlow, coef, ovf);
        // A product of zero or less means that the interval holds a root. Two bisections then cut
        // it to a quarter before the interpolation.
        if (o.L_mult(ylow, yhigh) <= 0) {
            for (int i = 0; i < 2; ++i) {
                // Each end is halved before the addition so that the sum cannot saturate.
                int16_t xmid = o.add(o.shr(xlow, 1), o.shr(xhigh, 1));
                int16_t ymid = Chebps(o, xmid, coef, ovf);
                if (o.L_mult(ylow, ymid) <= 0) {
                    yhigh = ymid;
                    xhigh = xmid;
                } else {
                    ylow = ymid;
                    xlow = xmid;
                }
            }
            int16_t x = o.sub(xhigh, xlow), y = o.sub(yhigh, ylow), xint;
            if (y == 0) {
                xint = xlow;
            } else {
                int16_t sign = y;
                y = o.abs_s(y);
                // Normalising puts |y| at 16384 or more, which satisfies div_s's rule that the
                // numerator 16383 must not exceed the denominator.
                int16_t e = Ops::norm_s(y);
                y = o.shl(y, e);
                y = Ops::div_s(16383, y);
                int32_t t0 = o.L_mult(x, y);
                // Leaves the inverse slope x/|y| in Q10. For x = 64 and y = 256, e is 6, the
                // quotient 32766, and the shift by 14 gives 255 against an exact 256.
                t0 = o.L_shr(t0, 20 - e);
                y = Ops::extract_l(t0);
                if (sign < 0) y = o.negate(y);
                t0 = o.L_mult(ylow, y);
                t0 = o.L_shr(t0, 11);
                xint = o.sub(xlow, Ops::extract_l(t0));
            }
            lsp[nf++] = xint;
            xlow = xint;
            // The roots of the two polynomials alternate, so the search goes on from this root
            // with the other one, and ylow has to be evaluated afresh for it.
            ip = 1 - ip;
            coef = ip ? f2 : f1;
            ylow = Chebps(o, xlow, coef, ovf);
        }
    }
    // A partial set is useless, so with fewer than ten roots the whole of the previous frame's set
    // is used.
    if (nf < 10) std::memcpy(lsp, oldLsp, 10 * sizeof(int16_t));
}

// Inverts the cosine by table search and linear interpolation. The index is carried from one
// coefficient to the next and only falls, which relies on lsp decreasing from entry 0 to entry 9.
void LspLsf2(Ops& o, const int16_t* lsp, int16_t* lsf) {
    int16_t ind = 63;
    for (int i = 9; i >= 0; --i) {
        while (o.sub(kCosTable[ind], lsp[i]) < 0) {
            ind = o.sub(ind, 1);
            if (ind <= 0) break;
        }
        int16_t offset = o.sub(lsp[i], kCosTable[ind]);
        int32_t t = o.L_mult(kAcosSlope[ind], offset);
        int16_t freq = o.add(o.shl(ind, 9), Ops::extract_l(o.L_shr(t, 12)));
        // Scales by pi/4 to reach radians in Q13: index 32 with no offset gives 16384, then 12868,
        // which is pi/2.
        lsf[i] = o.mult(freq, 25736);
    }
}

// Gives closely spaced frequencies more weight. With d the distance between the two neighbours
// minus 1.0 in Q13, the weight is 1.0 for positive d and 10*d*d + 1 otherwise, in Q11. For d =
// -0.5 (-4096) tmp is 2048, then 5120, and the weight 7168, or 3.5.
void GetWegt(Ops& o, const int16_t* flsp, int16_t* wegt) {
    int16_t buf[10];
    buf[0] = o.sub(flsp[1], 1029 + 8192);
    for (int i = 1; i < 9; ++i) buf[i] = o.sub(o.sub(flsp[i + 1], flsp[i - 1]), 8192);
    buf[9] = o.sub(23677 - 8192, flsp[8]);
    for (int i = 0; i < 10; ++i) {
        if (buf[i] > 0) {
            wegt[i] = 2048;
        } else {
            int32_t acc = o.L_mult(buf[i], buf[i]);
            int16_t tmp = Ops::extract_h(o.L_shl(acc, 2));
            acc = o.L_mult(tmp, 20480);  // 10 in Q11
            tmp = Ops::extract_h(o.L_shl(acc, 2));
            wegt[i] = o.add(tmp, 2048);
        }
    }
    // The two middle weights are raised by a factor of 1.2.
    wegt[4] = Ops::extract_h(o.L_shl(o.L_mult(wegt[4], 19661), 1));
    wegt[5] = Ops::extract_h(o.L_shl(o.L_mult(wegt[5], 19661), 1));
    int16_t mx = 0;
    for (int i = 0; i < 10; ++i)
        if (wegt[i] > mx) mx = wegt[i];
    int16_t sft = Ops::norm_s(mx);
    // One common shift brings the largest weight to full scale and leaves the ratios intact.
    for (int i = 0; i < 10; ++i) wegt[i] = o.shl(wegt[i], sft);
}

}  // namespace

StepAnalysis::StepAnalysis() {
    std::memcpy(lspOld_, kLspReset, sizeof lspOld_);
    for (auto& row : freqPrev_) std::memcpy(row, kLsfReset, sizeof row);
}

void StepAnalysis::Frame(const int16_t* pcm, AnalysisResult* out) {
    int16_t* newSpeech = oldSpeech_ + 160;
    std::memcpy(newSpeech, pcm, 80 * sizeof(int16_t));
    for (int i = 0; i < 80; ++i) {
        int16_t x2 = x1_;
        x1_ = x0_;
        // The raw sample is saved here because the filtered one overwrites it in place below, and
        // the next two samples need the unfiltered input.
        x0_ = newSpeech[i];
        int32_t t = o.Mpy_32_16(y1hi_, y1lo_, kA140[1]);
        t = o.L_add(t, o.Mpy_32_16(y2hi_, y2lo_, kA140[2]));
        t = o.L_mac(t, x0_, kB140[0]);
        t = o.L_mac(t, x1_, kB140[1]);
        t = o.L_mac(t, x2, kB140[2]);
        t = o.L_shl(t, 3);
        newSpeech[i] = o.round(t);
        // The older output must be moved before L_Extract replaces y1.
        y2hi_ = y1hi_;
        y2lo_ = y1lo_;
        o.L_Extract(t, &y1hi_, &y1lo_);
    }

    // Autocorrelation of the windowed frame, scaled down while r[0] overflows.
    int16_t y[240];
    for (int i = 0; i < 240; ++i) y[i] = o.mult_r(oldSpeech_[i], kLpcWindow[i]);
    int32_t sum;
    do {
        o.overflow = false;
        // Starting at 1 keeps r[0] positive for a silent frame, so the normalisation and the
        // divisions below stay defined.
        sum = 1;
        for (int i = 0; i < 240; ++i) sum = o.L_mac(sum, y[i], y[i]);
        // Each retry quarters the samples, which cuts the energy by 16.
        if (o.overflow)
            for (int i = 0; i < 240; ++i) y[i] = o.shr(y[i], 2);
    } while (o.overflow);
    int16_t rh[11], rl[11];
    const int16_t norm = Ops::norm_l(sum);
    o.L_Extract(o.L_shl(sum, norm), &rh[0], &rl[0]);
    for (int i = 1; i <= 10; ++i) {
        sum = 0;
        // Every lag uses the shift found for r[0]. No lag can exceed r[0] in magnitude, so that
        // shift does not overflow them.
        for (int j = 0; j < 240 - i; ++j) sum = o.L_mac(sum, y[j], y[j + i]);
        o.L_Extract(o.L_shl(sum, norm), &rh[i], &rl[i]);
    }
    for (int i = 1; i <= 10; ++i) {
        int32_t x = o.Mpy_32(rh[i], rl[i], kLagWindowHigh[i - 1], kLagWindowLow[i - 1]);
        o.L_Extract(x, &rh[i], &rl[i]);
    }

    // Levinson-Durbin recursion in double precision.
    int16_t A[11], rc[10];
    {
        int16_t ah[11], al[11], anh[11], anl[11], kh, kl, hi, lo, alpH, alpL, alpExp;
        int32_t t1 = o.L_Comp(rh[1], rl[1]);
        int32_t t2 = o.L_abs(t1);
        // Div_32 wants a positive numerator, so the sign is removed first and put back, inverted,
        // afterwards.
        int32_t t0 = o.Div_32(t2, rh[0], rl[0]);
        if (t1 > 0) t0 = o.L_negate(t0);
        o.L_Extract(t0, &kh, &kl);
        rc[0] = kh;
        // Coefficients are kept in Q27, which leaves room for magnitudes up to 16. The reflection
        // coefficient itself stays in Q31.
        t0 = o.L_shr(t0, 4);
        o.L_Extract(t0, &ah[1], &al[1]);
        t0 = o.Mpy_32(kh, kl, kh, kl);
        t0 = o.L_abs(t0);
        t0 = o.L_sub(INT32_MAX, t0);
        o.L_Extract(t0, &hi, &lo);
        t0 = o.Mpy_32(rh[0], rl[0], hi, lo);
        alpExp = Ops::norm_l(t0);
        t0 = o.L_shl(t0, alpExp);
        o.L_Extract(t0, &alpH, &alpL);
        bool unstable = false;
        for (int i = 2; i <= 10 && !unstable; ++i) {
            t0 = 0;
            for (int j = 1; j < i; ++j) t0 = o.L_add(t0, o.Mpy_32(rh[j], rl[j], ah[i - j], al[i - j]));
            t0 = o.L_shl(t0, 4);
            t1 = o.L_Comp(rh[i], rl[i]);
            t0 = o.L_add(t0, t1);
            t1 = o.L_abs(t0);
            t2 = o.Div_32(t1, alpH, alpL);
            if (t0 > 0) t2 = o.L_negate(t2);
            // The prediction error was normalised by alpExp bits, so the quotient is shifted by
            // the same amount.
            t2 = o.L_shl(t2, alpExp);
            o.L_Extract(t2, &kh, &kl);
            rc[i - 1] = kh;
            // 32750 is about 0.9995 in Q15; a reflection coefficient beyond it marks the filter as
            // too close to instability.
            if (o.sub(o.abs_s(kh), 32750) > 0) {
                unstable = true;
                break;
            }
            for (int j = 1; j < i; ++j) {
                t0 = o.Mpy_32(kh, kl, ah[i - j], al[i - j]);
                t0 = o.L_add(t0, o.L_Comp(ah[j], al[j]));
                // Results go to a second array because entries j and i - j each need the other's
                // old value.
                o.L_Extract(t0, &anh[j], &anl[j]);
            }
            t2 = o.L_shr(t2, 4);
            o.L_Extract(t2, &anh[i], &anl[i]);
            t0 = o.Mpy_32(kh, kl, kh, kl);
            t0 = o.L_abs(t0);
            t0 = o.L_sub(INT32_MAX, t0);
            o.L_Extract(t0, &hi, &lo);
            t0 = o.Mpy_32(alpH, alpL, hi, lo);
            int16_t jn = Ops::norm_l(t0);
            t0 = o.L_shl(t0, jn);
            o.L_Extract(t0, &alpH, &alpL);
            alpExp = o.add(alpExp, jn);
            for (int j = 1; j <= i; ++j) {
                ah[j] = anh[j];
                al[j] = anl[j];
            }
        }
        // An unstable frame reuses the last stable filter, which at the start is A(z) = 1.
        if (unstable) {
            std::memcpy(A, oldA_, sizeof A);
            rc[0] = oldRc_[0];
            rc[1] = oldRc_[1];
        } else {
            A[0] = 4096;
            for (int i = 1; i <= 10; ++i) A[i] = o.round(o.L_shl(o.L_Comp(ah[i], al[i]), 1));
            std::memcpy(oldA_, A, sizeof A);
            oldRc_[0] = rc[0];
            oldRc_[1] = rc[1];
        }
    }

    int16_t lspNew[10];
    AzLsp(o, A, lspNew, lspOld_);
    std::memcpy(out->lsp, lspNew, sizeof lspNew);

    // LSP quantiser: weighted two-stage search for both predictors, the better one kept.
    int16_t lsf[10], wegt[10];
    LspLsf2(o, lspNew, lsf);
    GetWegt(o, lsf, wegt);
    std::memcpy(out->lsf, lsf, sizeof lsf);
    std::memcpy(out->weights, wegt, sizeof wegt);
    int16_t cand[2], idx1[2], idx2[2];
    int32_t tdist[2];
    for (int mode = 0; mode < 2; ++mode) {
        int16_t rbuf[10];
        for (int j = 0; j < 10; ++j) {
            int32_t t = Ops::L_deposit_h(lsf[j]);
            // Removes the predictable part and divides by the remaining predictor gain, giving the
            // vector the codebooks should match for this mode.
            for (int k = 0; k < 4; ++k) t = o.L_msu(t, freqPrev_[k][j], kFg[mode][k][j]);
            int16_t tmp = Ops::extract_h(t);
            t = o.L_mult(tmp, kFgSumInv[mode][j]);
            rbuf[j] = Ops::extract_h(o.L_shl(t, 3));
        }
        int32_t dmin = INT32_MAX;
        int16_t c = 0;
        for (int i = 0; i < 128; ++i) {
            int32_t t = 0;
            for (int j = 0; j < 10; ++j) {
                int16_t d = o.sub(rbuf[j], kLspCb1[i][j]);
                t = o.L_mac(t, d, d);
            }
            // The strict comparison keeps the lowest index on a tie.
            if (o.L_sub(t, dmin) < 0) {
                dmin = t;
                c = int16_t(i);
            }
        }
        cand[mode] = c;
        for (int half = 0; half < 2; ++half) {
            const int lo = half == 0 ? 0 : 5, hi = lo + 5;
            int32_t best = INT32_MAX;
            int16_t index = 0;
            for (int k = 0; k < 32; ++k) {
                int32_t dist = 0;
                for (int j = lo; j < hi; ++j) {
                    int16_t tmp = o.sub(o.sub(rbuf[j], kLspCb1[c][j]), kLspCb2[k][j]);
                    int16_t tmp2 = o.mult(wegt[j], tmp);
                    dist = o.L_mac(dist, tmp2, tmp);
                }
                if (o.L_sub(dist, best) < 0) {
                    best = dist;
                    index = int16_t(k);
                }
            }
            (half == 0 ? idx1 : idx2)[mode] = index;
        }
        int16_t buf[10];
        for (int j = 0; j < 5; ++j) buf[j] = o.add(kLspCb1[c][j], kLspCb2[idx1[mode]][j]);
        for (int j = 5; j < 10; ++j) buf[j] = o.add(kLspCb1[c][j], kLspCb2[idx2[mode]][j]);
        // The first two calls visit the same pairs in the same order as one call over 1 to 10, so
        // the vector scored here equals the one rebuilt after the choice.
        LsfExpand(o, buf, 10, 1, 5);
        LsfExpand(o, buf, 10, 5, 10);
        LsfExpand(o, buf, 5, 1, 10);
        int32_t d = 0;
        for (int j = 0; j < 10; ++j) {
            int16_t tmp = o.sub(buf[j], rbuf[j]);
            // Multiplying by kFgSum brings the error back to the LSF domain, where the two modes
            // can be compared.
            tmp = o.mult(tmp, kFgSum[mode][j]);
            int32_t acc = o.L_mult(wegt[j], tmp);
            int16_t tmp2 = Ops::extract_h(o.L_shl(acc, 4));
            d = o.L_mac(d, tmp2, tmp);
        }
        tdist[mode] = d;
    }
    const int mode = o.L_sub(tdist[1], tdist[0]) < 0 ? 1 : 0;
    // Mode 1 with first-stage index 5 gives 133; second-stage indices 3 and 9 give 105 in l23.
    out->l01 = int16_t((mode << 7) | cand[mode]);
    out->l23 = int16_t((idx1[mode] << 5) | idx2[mode]);
    {
        int16_t buf[10], lsfq[10];
        for (int j = 0; j < 5; ++j) buf[j] = o.add(kLspCb1[cand[mode]][j], kLspCb2[idx1[mode]][j]);
        for (int j = 5; j < 10; ++j) buf[j] = o.add(kLspCb1[cand[mode]][j], kLspCb2[idx2[mode]][j]);
        LsfExpand(o, buf, 10, 1, 10);
        LsfExpand(o, buf, 5, 1, 10);
        for (int j = 0; j < 10; ++j) {
            int32_t acc = o.L_mult(buf[j], kFgSum[mode][j]);
            for (int k = 0; k < 4; ++k) acc = o.L_mac(acc, freqPrev_[k][j], kFg[mode][k][j]);
            lsfq[j] = Ops::extract_h(acc);
        }
        for (int k = 3; k > 0; --k) std::memcpy(freqPrev_[k], freqPrev_[k - 1], sizeof freqPrev_[k]);
        // The history receives the codebook vector, not the final LSFs, and only after the
        // prediction above has used the old rows.
        std::memcpy(freqPrev_[0], buf, sizeof buf);
        LsfStability(o, lsfq);
        LsfLsp2(o, lsfq, out->lspq);
    }
    std::memcpy(lspOld_, lspNew, sizeof lspNew);
    // Source and destination overlap, hence memmove.
    std::memmove(oldSpeech_, oldSpeech_ + 80, 160 * sizeof(int16_t));
}

}  // namespace g729step
