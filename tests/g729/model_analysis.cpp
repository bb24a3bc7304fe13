// Encoder stages of the LPC analysis, the LSP quantiser and the pitch analysis.
#include "g729/tables/tables.h"
#include "tests/g729/model.h"

namespace g729model {

using namespace g729;

void ModelAutocorrelation(const int16_t* x, int16_t* rh, int16_t* rl) {
    int16_t y[240];
    for (int i = 0; i < 240; ++i) y[i] = MulQ15Round(x[i], kLpcWindow[i]);
    int32_t sum;
    bool overflow;
    do {
        overflow = false;
        sum = 1;
        for (int i = 0; i < 240; ++i) sum = MulAccFlag(sum, y[i], y[i], &overflow);
        if (overflow)
            for (int i = 0; i < 240; ++i) y[i] = int16_t(y[i] >> 2);
    } while (overflow);
    int16_t norm = NormL(sum);
    sum = ShiftLeftSat32(sum, norm);
    SplitHiLo(sum, &rh[0], &rl[0]);
    for (int i = 1; i <= 10; ++i) {
        sum = 0;
        for (int j = 0; j < 240 - i; ++j) sum = MulAcc(sum, y[j], y[j + i]);
        sum = ShiftLeftSat32(sum, norm);
        SplitHiLo(sum, &rh[i], &rl[i]);
    }
    for (int i = 1; i <= 10; ++i) {
        int32_t w = MulHiLo(rh[i], rl[i], kLagWindowHigh[i - 1], kLagWindowLow[i - 1]);
        SplitHiLo(w, &rh[i], &rl[i]);
    }
}

void ModelLevinson(const int16_t* Rh, const int16_t* Rl, int16_t* A, int16_t* rc, int16_t* oldA, int16_t* oldRc) {
    int16_t Ah[11], Al[11], Anh[11], Anl[11];
    int16_t hi, lo, Kh, Kl, alpH, alpL;
    int32_t t1 = JoinHiLo(Rh[1], Rl[1]);
    int32_t t2 = Abs32(t1);
    int32_t t0 = DivHiLo(t2, Rh[0], Rl[0]);
    if (t1 > 0) t0 = t0 == INT32_MIN ? INT32_MAX : -t0;
    SplitHiLo(t0, &Kh, &Kl);
    rc[0] = Kh;
    t0 = t0 >> 4;
    SplitHiLo(t0, &Ah[1], &Al[1]);
    t0 = MulHiLo(Kh, Kl, Kh, Kl);
    t0 = Abs32(t0);
    t0 = SubSat32(INT32_MAX, t0);
    SplitHiLo(t0, &hi, &lo);
    t0 = MulHiLo(Rh[0], Rl[0], hi, lo);
    int16_t alpExp = NormL(t0);
    t0 = ShiftLeftSat32(t0, alpExp);
    SplitHiLo(t0, &alpH, &alpL);

    for (int i = 2; i <= 10; ++i) {
        t0 = 0;
        for (int j = 1; j < i; ++j) t0 = AddSat32(t0, MulHiLo(Rh[j], Rl[j], Ah[i - j], Al[i - j]));
        t0 = ShiftLeftSat32(t0, 4);
        t1 = JoinHiLo(Rh[i], Rl[i]);
        t0 = AddSat32(t0, t1);
        t1 = Abs32(t0);
        t2 = DivHiLo(t1, alpH, alpL);
        if (t0 > 0) t2 = t2 == INT32_MIN ? INT32_MAX : -t2;
        t2 = ShiftLeftSat32(t2, alpExp);
        SplitHiLo(t2, &Kh, &Kl);
        rc[i - 1] = Kh;
        if (Abs16(Kh) > 32750) {
            for (int j = 0; j <= 10; ++j) A[j] = oldA[j];
            rc[0] = oldRc[0];
            rc[1] = oldRc[1];
            return;
        }
        for (int j = 1; j < i; ++j) {
            t0 = MulHiLo(Kh, Kl, Ah[i - j], Al[i - j]);
            t0 = AddSat32(t0, JoinHiLo(Ah[j], Al[j]));
            SplitHiLo(t0, &Anh[j], &Anl[j]);
        }
        t2 = t2 >> 4;
        SplitHiLo(t2, &Anh[i], &Anl[i]);
        t0 = MulHiLo(Kh, Kl, Kh, Kl);
        t0 = Abs32(t0);
        t0 = SubSat32(INT32_MAX, t0);
        SplitHiLo(t0, &hi, &lo);
        t0 = MulHiLo(alpH, alpL, hi, lo);
        int16_t j = NormL(t0);
        t0 = ShiftLeftSat32(t0, j);
        SplitHiLo(t0, &alpH, &alpL);
        alpExp = AddSat16(alpExp, j);
        for (int k = 1; k <= i; ++k) {
            Ah[k] = Anh[k];
            Al[k] = Anl[k];
        }
    }
    A[0] = 4096;
    for (int i = 1; i <= 10; ++i) {
        t0 = JoinHiLo(Ah[i], Al[i]);
        A[i] = RoundSat(ShiftLeftSat32(t0, 1));
        oldA[i] = A[i];
    }
    oldRc[0] = rc[0];
    oldRc[1] = rc[1];
}

namespace {

// Chebyshev polynomial value at x of the order-5 sum/difference polynomial f (f[0] = 1.0 in
// Q11 or, for the wider form, Q10).
int16_t Chebyshev(int16_t x, const int16_t* f, bool wide) {
    int16_t b2h = wide ? 128 : 256, b2l = 0, b1h, b1l, b0h, b0l;
    int32_t t0 = MulDouble(x, wide ? 256 : 512);
    t0 = MulAcc(t0, f[1], 4096);
    SplitHiLo(t0, &b1h, &b1l);
    for (int i = 2; i < 5; ++i) {
        t0 = MulHiLo16(b1h, b1l, x);
        t0 = ShiftLeftSat32(t0, 1);
        t0 = MulAcc(t0, b2h, -32768);
        t0 = MulSub(t0, b2l, 1);
        t0 = MulAcc(t0, f[i], 4096);
        SplitHiLo(t0, &b0h, &b0l);
        b2l = b1l;
        b2h = b1h;
        b1l = b0l;
        b1h = b0h;
    }
    t0 = MulHiLo16(b1h, b1l, x);
    t0 = MulAcc(t0, b2h, -32768);
    t0 = MulSub(t0, b2l, 1);
    t0 = MulAcc(t0, f[5], 2048);
    t0 = ShiftLeftSat32(t0, wide ? 7 : 6);
    return Hi16(t0);
}

}  // namespace

void ModelLpcToLsp(const int16_t* a, int16_t* lsp, const int16_t* oldLsp) {
    int16_t f1[6], f2[6];
    bool ovf = false;
    f1[0] = 2048;
    f2[0] = 2048;
    for (int i = 0; i < 5; ++i) {
        bool o = false;
        int32_t t0 = MulDouble(a[i + 1], 16384);
        t0 = MulAccFlag(t0, a[10 - i], 16384, &o);
        int16_t x = Hi16(t0);
        int32_t d = int32_t(x) - f1[i];
        if (d > 32767 || d < -32768) o = true;
        f1[i + 1] = Sat16(d);
        t0 = MulDouble(a[i + 1], 16384);
        t0 = MulSubFlag(t0, a[10 - i], 16384, &o);
        x = Hi16(t0);
        d = int32_t(x) + f2[i];
        if (d > 32767 || d < -32768) o = true;
        f2[i + 1] = Sat16(d);
        if (o) ovf = true;
    }
    if (ovf) {
        f1[0] = 1024;
        f2[0] = 1024;
        for (int i = 0; i < 5; ++i) {
            int32_t t0 = MulDouble(a[i + 1], 8192);
            t0 = MulAcc(t0, a[10 - i], 8192);
            f1[i + 1] = SubSat16(Hi16(t0), f1[i]);
            t0 = MulDouble(a[i + 1], 8192);
            t0 = MulSub(t0, a[10 - i], 8192);
            f2[i + 1] = AddSat16(Hi16(t0), f2[i]);
        }
    }
    int nf = 0, ip = 0;
    const int16_t* coef = f1;
    const int16_t* grid = kGrid50;
    const int points = 50, halvings = 2;
    int16_t xlow = grid[0];
    int16_t ylow = Chebyshev(xlow, coef, ovf);
    int j = 0;
    while (nf < 10 && j < points) {
        ++j;
        int16_t xhigh = xlow, yhigh = ylow;
        xlow = grid[j];
        ylow = Chebyshev(xlow, coef, ovf);
        if (MulDouble(ylow, yhigh) <= 0) {
            for (int i = 0; i < halvings; ++i) {
                int16_t xmid = AddSat16(xlow >> 1, xhigh >> 1);
                int16_t ymid = Chebyshev(xmid, coef, ovf);
                if (MulDouble(ylow, ymid) <= 0) {
                    yhigh = ymid;
                    xhigh = xmid;
                } else {
                    ylow = ymid;
                    xlow = xmid;
                }
            }
            int16_t x = SubSat16(xhigh, xlow);
            int16_t y = SubSat16(yhigh, ylow);
            int16_t xint;
            if (y == 0) {
                xint = xlow;
            } else {
                int16_t sign = y;
                y = Abs16(y);
                int16_t e = NormS(y);
                y = ShiftLeftSat16(y, e);
                y = DivQ15(16383, y);
                int32_t t0 = MulDouble(x, y);
                t0 = ShiftRightSat32(t0, 20 - e);
                y = int16_t(uint16_t(uint32_t(t0) & 0xffff));
                if (sign < 0) y = Neg16(y);
                t0 = MulDouble(ylow, y);
                t0 = t0 >> 11;
                xint = SubSat16(xlow, int16_t(uint16_t(uint32_t(t0) & 0xffff)));
            }
            lsp[nf] = xint;
            xlow = xint;
            ++nf;
            if (ip == 0) {
                ip = 1;
                coef = f2;
            } else {
                ip = 0;
                coef = f1;
            }
            ylow = Chebyshev(xlow, coef, ovf);
        }
    }
    if (nf < 10)
        for (int i = 0; i < 10; ++i) lsp[i] = oldLsp[i];
}

// ---- LSP quantiser ----

namespace {

void LsfWeights(const int16_t* flsp, int16_t* wegt) {
    int16_t buf[10];
    buf[0] = SubSat16(flsp[1], 1029 + 8192);
    for (int i = 1; i < 9; ++i) buf[i] = SubSat16(SubSat16(flsp[i + 1], flsp[i - 1]), 8192);
    buf[9] = SubSat16(23677 - 8192, flsp[8]);
    for (int i = 0; i < 10; ++i) {
        if (buf[i] > 0) {
            wegt[i] = 2048;
        } else {
            int32_t acc = MulDouble(buf[i], buf[i]);
            int16_t tmp = Hi16(ShiftLeftSat32(acc, 2));
            acc = MulDouble(tmp, 10 * 2048);
            tmp = Hi16(ShiftLeftSat32(acc, 2));
            wegt[i] = AddSat16(tmp, 2048);
        }
    }
    wegt[4] = Hi16(ShiftLeftSat32(MulDouble(wegt[4], 19661), 1));
    wegt[5] = Hi16(ShiftLeftSat32(MulDouble(wegt[5], 19661), 1));
    int16_t tmp = 0;
    for (int i = 0; i < 10; ++i)
        if (wegt[i] > tmp) tmp = wegt[i];
    int16_t sft = NormS(tmp);
    for (int i = 0; i < 10; ++i) wegt[i] = ShiftLeftSat16(wegt[i], sft);
}

int16_t PreSelect(const int16_t* rbuf) {
    int16_t cand = 0;
    int32_t dmin = INT32_MAX;
    for (int i = 0; i < 128; ++i) {
        int32_t t = 0;
        for (int j = 0; j < 10; ++j) {
            int16_t d = SubSat16(rbuf[j], kLspCb1[i][j]);
            t = MulAcc(t, d, d);
        }
        if (SubSat32(t, dmin) < 0) {
            dmin = t;
            cand = int16_t(i);
        }
    }
    return cand;
}

int16_t SelectHalf(const int16_t* rbuf, const int16_t* cb1, const int16_t* wegt, int first, int end) {
    int16_t buf[10];
    for (int j = first; j < end; ++j) buf[j] = SubSat16(rbuf[j], cb1[j]);
    int32_t dmin = INT32_MAX;
    int16_t index = 0;
    for (int k = 0; k < 32; ++k) {
        int32_t dist = 0;
        for (int j = first; j < end; ++j) {
            int16_t tmp = SubSat16(buf[j], kLspCb2[k][j]);
            int16_t tmp2 = MulQ15(wegt[j], tmp);
            dist = MulAcc(dist, tmp2, tmp);
        }
        if (SubSat32(dist, dmin) < 0) {
            dmin = dist;
            index = int16_t(k);
        }
    }
    return index;
}

int32_t Distance(const int16_t* wegt, const int16_t* buf, const int16_t* rbuf, int mode) {
    int32_t dist = 0;
    for (int j = 0; j < 10; ++j) {
        int16_t tmp = SubSat16(buf[j], rbuf[j]);
        tmp = MulQ15(tmp, kFgSum[mode][j]);
        int32_t acc = MulDouble(wegt[j], tmp);
        int16_t tmp2 = Hi16(ShiftLeftSat32(acc, 4));
        dist = MulAcc(dist, tmp2, tmp);
    }
    return dist;
}

}  // namespace

void ModelQuantiseLsp(const int16_t* lsp, int16_t* lspq, int16_t* ana, int16_t (*freqPrev)[10]) {
    int16_t lsf[10], wegt[10], lsfq[10];
    ModelLspToLsf(lsp, lsf);
    LsfWeights(lsf, wegt);
    int16_t cand[2], t1[2], t2[2];
    int32_t tdist[2];
    for (int mode = 0; mode < 2; ++mode) {
        int16_t rbuf[10], buf[10];
        ModelLsfExtract(lsf, rbuf, mode, freqPrev);
        cand[mode] = PreSelect(rbuf);
        t1[mode] = SelectHalf(rbuf, kLspCb1[cand[mode]], wegt, 0, 5);
        t2[mode] = SelectHalf(rbuf, kLspCb1[cand[mode]], wegt, 5, 10);
        ModelLsfRebuild(cand[mode], t1[mode], t2[mode], buf);
        tdist[mode] = Distance(wegt, buf, rbuf, mode);
    }
    int mode = SubSat32(tdist[1], tdist[0]) < 0 ? 1 : 0;
    ana[0] = int16_t((mode << 7) | cand[mode]);
    ana[1] = int16_t((t1[mode] << 5) | t2[mode]);
    int16_t buf[10];
    ModelLsfRebuild(cand[mode], t1[mode], t2[mode], buf);
    ModelLsfCompose(buf, lsfq, mode, freqPrev);
    ModelLsfShift(buf, freqPrev);
    ModelLsfStabilise(lsfq);
    ModelLsfToLsp(lsfq, lspq);
}

// ---- Pitch ----

namespace {

// Normalised correlation of one section: max / sqrt(energy at the best lag).
int16_t SectionScore(const int16_t* sig, int16_t T, int32_t max) {
    int32_t t0 = 0;
    const int16_t* p = sig - T;
    for (int i = 0; i < 80; i += 2, p += 2) t0 = MulAcc(t0, *p, *p);
    t0 = ModelInvSqrt(t0);
    int16_t mh, ml, eh, el;
    SplitHiLo(max, &mh, &ml);
    SplitHiLo(t0, &eh, &el);
    t0 = MulHiLo(mh, ml, eh, el);
    return int16_t(uint16_t(uint32_t(t0) & 0xffff));
}

int32_t Correlation(const int16_t* sig, int lag) {
    int32_t t0 = 0;
    const int16_t* p = sig;
    const int16_t* p1 = sig - lag;
    for (int j = 0; j < 80; j += 2, p += 2, p1 += 2) t0 = MulAcc(t0, *p, *p1);
    return t0;
}

}  // namespace

int16_t ModelOpenLoopPitch(const int16_t* signal) {
    int16_t scaled[80 + 143];
    int16_t* sig = scaled + 143;
    bool overflow = false;
    int32_t t0 = 0;
    for (int i = -143; i < 80; i += 2) t0 = MulAccFlag(t0, signal[i], signal[i], &overflow);
    if (overflow) {
        for (int i = -143; i < 80; ++i) sig[i] = int16_t(signal[i] >> 3);
    } else if (SubSat32(t0, 1048576) < 0) {
        for (int i = -143; i < 80; ++i) sig[i] = ShiftLeftSat16(signal[i], 3);
    } else {
        for (int i = -143; i < 80; ++i) sig[i] = signal[i];
    }

    int32_t max = INT32_MIN;
    int16_t T1 = 20;
    for (int i = 20; i < 40; ++i) {
        t0 = Correlation(sig, i);
        if (SubSat32(t0, max) > 0) {
            max = t0;
            T1 = int16_t(i);
        }
    }
    int16_t max1 = SectionScore(sig, T1, max);

    max = INT32_MIN;
    int16_t T2 = 40;
    for (int i = 40; i < 80; ++i) {
        t0 = Correlation(sig, i);
        if (SubSat32(t0, max) > 0) {
            max = t0;
            T2 = int16_t(i);
        }
    }
    int16_t max2 = SectionScore(sig, T2, max);

    max = INT32_MIN;
    int16_t T3 = 80;
    for (int i = 80; i < 143; i += 2) {
        t0 = Correlation(sig, i);
        if (SubSat32(t0, max) > 0) {
            max = t0;
            T3 = int16_t(i);
        }
    }
    {
        int16_t i = T3;
        t0 = Correlation(sig, i + 1);
        if (SubSat32(t0, max) > 0) {
            max = t0;
            T3 = int16_t(i + 1);
        }
        t0 = Correlation(sig, i - 1);
        if (SubSat32(t0, max) > 0) {
            max = t0;
            T3 = int16_t(i - 1);
        }
    }
    int16_t max3 = SectionScore(sig, T3, max);

    // Favour the shorter lag when a longer section's best lag is close to a multiple of it.
    int16_t i = SubSat16(ShiftLeftSat16(T2, 1), T3);
    if (SubSat16(Abs16(i), 5) < 0) max2 = AddSat16(max2, max3 >> 2);
    i = AddSat16(i, T2);
    if (SubSat16(Abs16(i), 7) < 0) max2 = AddSat16(max2, max3 >> 2);
    i = SubSat16(ShiftLeftSat16(T1, 1), T2);
    if (SubSat16(Abs16(i), 5) < 0) max1 = AddSat16(max1, MulQ15(max2, 6554));
    i = AddSat16(i, T1);
    if (SubSat16(Abs16(i), 7) < 0) max1 = AddSat16(max1, MulQ15(max2, 6554));

    if (max1 < max2) {
        max1 = max2;
        T1 = T2;
    }
    if (max1 < max3) T1 = T3;
    return T1;
}

void ModelCrossCorrelation(const int16_t* h, const int16_t* X, int16_t* D) {
    int32_t y32[40];
    int32_t max = 0;
    for (int i = 0; i < 40; ++i) {
        int32_t s = 0;
        for (int j = i; j < 40; ++j) s = MulAcc(s, X[j], h[j - i]);
        y32[i] = s;
        s = Abs32(s);
        if (SubSat32(s, max) > 0) max = s;
    }
    int16_t j = NormL(max);
    if (j > 16) j = 16;
    j = int16_t(18 - j);
    for (int i = 0; i < 40; ++i) D[i] = int16_t(uint16_t(uint32_t(ShiftRightSat32(y32[i], j)) & 0xffff));
}

namespace {
int32_t DotProduct(const int16_t* x, const int16_t* y, int n) {
    int32_t s = 0;
    for (int i = 0; i < n; ++i) s = MulAcc(s, x[i], y[i]);
    return s;
}
}  // namespace

int16_t ModelClosedLoopPitch(int16_t* exc, const int16_t* xn, const int16_t* h, int16_t t0Min, int16_t t0Max,
                             int subframe, int16_t* frac) {
    int16_t Dn[40], excTmp[40];
    ModelCrossCorrelation(h, xn, Dn);
    int32_t max = INT32_MIN;
    int16_t t0 = t0Min;
    for (int t = t0Min; t <= t0Max; ++t) {
        int32_t corr = DotProduct(Dn, exc - t, 40);
        if (SubSat32(corr, max) > 0) {
            max = corr;
            t0 = int16_t(t);
        }
    }
    ModelPredictLongTerm(exc, t0, 0, 40);
    max = DotProduct(Dn, exc, 40);
    *frac = 0;
    if (subframe == 0 && t0 > 84) return t0;
    for (int i = 0; i < 40; ++i) excTmp[i] = exc[i];
    ModelPredictLongTerm(exc, t0, -1, 40);
    int32_t corr = DotProduct(Dn, exc, 40);
    if (SubSat32(corr, max) > 0) {
        max = corr;
        *frac = -1;
        for (int i = 0; i < 40; ++i) excTmp[i] = exc[i];
    }
    ModelPredictLongTerm(exc, t0, 1, 40);
    corr = DotProduct(Dn, exc, 40);
    if (SubSat32(corr, max) > 0) {
        *frac = 1;
    } else {
        for (int i = 0; i < 40; ++i) exc[i] = excTmp[i];
    }
    return t0;
}

int16_t ModelEncodeLag(int16_t T0, int16_t frac, int16_t* t0Min, int16_t* t0Max, int subframe) {
    int16_t index;
    if (subframe == 0) {
        if (T0 <= 85) index = AddSat16(SubSat16(int16_t(3 * T0), 58), frac);
        else index = AddSat16(T0, 112);
        *t0Min = SubSat16(T0, 5);
        if (*t0Min < 20) *t0Min = 20;
        *t0Max = AddSat16(*t0Min, 9);
        if (*t0Max > 143) {
            *t0Max = 143;
            *t0Min = SubSat16(*t0Max, 9);
        }
    } else {
        int16_t i = SubSat16(T0, *t0Min);
        i = int16_t(3 * i);
        index = AddSat16(AddSat16(i, 2), frac);
    }
    return index;
}

int16_t ModelPitchParity(int16_t index) {
    int16_t temp = int16_t(index >> 1);
    int16_t sum = 1;
    for (int i = 0; i <= 5; ++i) {
        temp = int16_t(temp >> 1);
        sum = int16_t(sum + (temp & 1));
    }
    return int16_t(sum & 1);
}

int16_t ModelPitchGain(const int16_t* xn, const int16_t* y1, int16_t* gCoeff) {
    int16_t scaled[40];
    for (int i = 0; i < 40; ++i) scaled[i] = int16_t(y1[i] >> 2);
    bool overflow = false;
    int32_t s = 1;
    for (int i = 0; i < 40; ++i) s = MulAccFlag(s, y1[i], y1[i], &overflow);
    int16_t expYY, yy, expXY, xy;
    if (!overflow) {
        expYY = NormL(s);
        yy = RoundSat(ShiftLeftSat32(s, expYY));
    } else {
        s = 1;
        for (int i = 0; i < 40; ++i) s = MulAcc(s, scaled[i], scaled[i]);
        expYY = NormL(s);
        yy = RoundSat(ShiftLeftSat32(s, expYY));
        expYY = int16_t(expYY - 4);
    }
    overflow = false;
    s = 0;
    for (int i = 0; i < 40; ++i) s = MulAccFlag(s, xn[i], y1[i], &overflow);
    if (!overflow) {
        expXY = NormL(s);
        xy = RoundSat(ShiftLeftSat32(s, expXY));
    } else {
        s = 0;
        for (int i = 0; i < 40; ++i) s = MulAcc(s, xn[i], scaled[i]);
        expXY = NormL(s);
        xy = RoundSat(ShiftLeftSat32(s, expXY));
        expXY = int16_t(expXY - 2);
    }
    gCoeff[0] = yy;
    gCoeff[1] = int16_t(15 - expYY);
    gCoeff[2] = xy;
    gCoeff[3] = int16_t(15 - expXY);
    if (xy <= 4) {
        gCoeff[3] = -15;
        return 0;
    }
    xy = int16_t(xy >> 1);
    int16_t gain = DivQ15(xy, yy);
    gain = ShiftRight16(gain, expXY - expYY);
    if (gain > 19661) gain = 19661;
    return gain;
}

}  // namespace g729model
