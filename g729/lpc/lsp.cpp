// Conversions between LPC coefficients, LSPs and LSFs, and the LSP interpolation.
// The root search keeps its 32-bit intermediates unsaturated, as the evaluator is specified.
#include "g729/core/fixed.h"
#include "g729/core/primitives.h"
#include "g729/lpc/conversion_steps.h"
#include "g729/tables/tables.h"

namespace g729 {

namespace {

// The two polynomials whose roots are the LSPs, f[0] from the sums of mirrored coefficients and
// f[1] from the differences. e states the scale of both: 8 when the leading coefficient is 2048, 7
// when it is 1024. kernChebyshev_G729_16s never reads the leading coefficient and takes it from e,
// so the two must agree.
struct Poly {
    int16_t f[2][6];
    int e;
};

// Adds and subtracts mirrored LPC coefficients and divides out each polynomial's fixed root by the
// running recursion, with alternating sign for the sums and plain accumulation for the
// differences. With all of a[1] to a[10] zero, f[0] alternates between 2048 and -2048 and f[1]
// stays at 2048.
void BuildPolys(const int16_t* a, Poly* p) {
    int32_t s[5], d[5];
    for (int i = 0; i < 5; ++i) {
        s[i] = int32_t(a[i + 1]) + a[10 - i];
        d[i] = int32_t(a[i + 1]) - a[10 - i];
    }
    int32_t f1 = 2048, f2 = 2048;
    bool ok = true;
    p->f[0][0] = p->f[1][0] = 2048;
    for (int i = 0; i < 5 && ok; ++i) {
        f1 = (s[i] >> 1) - f1;
        if (f1 < -32768 || f1 > 32767) ok = false;
        p->f[0][i + 1] = int16_t(f1);
        f2 = (d[i] >> 1) + f2;
        if (f2 < -32768 || f2 > 32767) ok = false;
        p->f[1][i + 1] = int16_t(f2);
    }
    if (ok) {
        p->e = 8;
        return;
    }
    // If either polynomial leaves 16 bits, both are rebuilt from the start at half scale, because
    // they share one e. With s[0] = -65536 the first pass reaches -34816 and stops, and this one
    // gives -17408. Anything still too large saturates.
    p->f[0][0] = p->f[1][0] = 1024;
    for (int i = 0; i < 5; ++i) {
        p->f[0][i + 1] = Sat16((s[i] >> 2) - int32_t(p->f[0][i]));
        p->f[1][i + 1] = Sat16((d[i] >> 2) + int32_t(p->f[1][i]));
    }
    p->e = 7;
}

}  // namespace

// Evaluates the polynomial at x (Q15) by the backward Chebyshev recurrence b = 2 x b1 - b2 + f[k].
// Each b is split into a high part and 15 low bits, so that the product with x fits in 32 bits
// without losing those low bits.
int16_t kernChebyshev_G729_16s(int16_t x, const int16_t* f, int32_t e) {
    auto hiOf = [](int32_t b) { return int32_t(Wrap16(b >> 15)); };
    auto loOf = [](int32_t b) { return b & 0x7FFF; };
    int32_t h2 = int32_t(1) << e, l2 = 0;  // b0
    int32_t b1 = AddW(2 * int32_t(x) * (int32_t(1) << e), int32_t(uint32_t(int32_t(f[1])) << 12));
    int32_t h1 = hiOf(b1), l1 = loOf(b1);
    for (int k = 2; k <= 4; ++k) {
        int32_t b = AddW(MulW(2 * h1, x), 2 * ((l1 * x) >> 15));
        b = SubW(b, AddW(MulW(h2, 32768), l2));
        b = AddW(b, int32_t(uint32_t(int32_t(f[k])) << 12));
        h2 = h1;
        l2 = l1;
        h1 = hiOf(b);
        l1 = loOf(b);
    }
    // The last step takes x b1 once instead of twice, and half of f[5], hence the shift by 11
    // instead of 12.
    int32_t t = AddW(MulW(h1, x), (l1 * x) >> 15);
    t = SubW(t, AddW(MulW(h2, 32768), l2));
    t = AddW(t, int32_t(uint32_t(int32_t(f[5])) << 11));
    // One is held as 2^(e + 15), so shifting by e + 1 gives Q14 for either scale, and values from
    // both kinds of Poly compare alike.
    return Sat16(t >> (e + 1));
}

// Lays both polynomials out in one array of 12, the sum polynomial first, and returns the exponent
// that kernChebyshev_G729_16s needs with them.
int32_t kernLspPolynomials_G729_16s(const int16_t* pLpc, int16_t* pF) {
    Poly p;
    BuildPolys(pLpc, &p);
    for (int i = 0; i < 6; ++i) {
        pF[i] = p.f[0][i];
        pF[6 + i] = p.f[1][i];
    }
    return p.e;
}

// Finds where the line through the two points crosses zero, xl - yl * dx / dy, with the slope s in
// Q10. For (1000, -100) and (1200, 100): dy = 200, n = 7, q = 20970, s = 1023, and the root is
// 1100.
int16_t kernLspRoot_G729_16s(int16_t xl, int16_t yl, int16_t xh, int16_t yh) {
    const int16_t dy = Sat16(int32_t(yh) - yl);
    // Equal ordinates give no slope and would divide by zero.
    if (dy == 0) return xl;
    // -32768 has no positive 16-bit counterpart, so its magnitude is taken as 32767 before
    // normalising.
    const int32_t a = dy == -32768 ? 32767 : (dy < 0 ? -dy : dy);
    const int n = Norm16(int16_t(a));
    const int32_t q = (536838144 / a) >> n;
    const int16_t dx = Sat16(int32_t(xh) - xl);
    int16_t s = Wrap16((int32_t(dx) * q) >> (19 - n));
    if (dy < 0) s = Neg16(s);
    return Wrap16(int32_t(xl) - Wrap16((int32_t(yl) * s) >> 10));
}

namespace {

int16_t Chebyshev(int16_t x, const int16_t* f, int e) { return kernChebyshev_G729_16s(x, f, e); }

// Walks the N intervals of the grid looking for a sign change, narrows each one by B bisections
// and finishes with a straight-line step. The roots of the two polynomials alternate, so cur
// switches after each root. pPrev must not be the same buffer as pLsp, since roots are written
// before it is known whether ten exist.
SpStatus LpcToLsp(const int16_t* pLpc, const int16_t* pPrev, int16_t* pLsp, const int16_t* grid, int N, int B) {
    if (!pLpc || !pPrev || !pLsp) return kStsNullPtrErr;
    Poly p;
    BuildPolys(pLpc, &p);
    int nf = 0, cur = 0;
    int16_t xPrev = grid[0];
    int16_t yPrev = Chebyshev(xPrev, p.f[cur], p.e);
    for (int j = 1; j <= N && nf < 10; ++j) {
        int16_t xNew = grid[j];
        int16_t yNew = Chebyshev(xNew, p.f[cur], p.e);
        // Only a strictly positive product means no crossing, so a polynomial that is exactly zero
        // at a grid point still counts as having a root there.
        if (int32_t(yPrev) * yNew > 0) {
            xPrev = xNew;
            yPrev = yNew;
            continue;
        }
        int16_t xl = xNew, yl = yNew, xh = xPrev, yh = yPrev;
        for (int b = 0; b < B; ++b) {
            // Each end is halved before adding, so two odd values give one less than their mean: 3
            // and 5 give 3.
            int16_t xm = int16_t((xl >> 1) + (xh >> 1));
            int16_t ym = Chebyshev(xm, p.f[cur], p.e);
            // Keeps the half in which the sign changes; each round halves the interval, so two
            // rounds leave a quarter of it and four a sixteenth.
            if (int32_t(yl) * ym <= 0) {
                xh = xm;
                yh = ym;
            } else {
                xl = xm;
                yl = ym;
            }
        }
        const int16_t root = kernLspRoot_G729_16s(xl, yl, xh, yh);
        pLsp[nf++] = root;
        cur ^= 1;
        // The search goes on from the root itself with the other polynomial, so its next interval
        // reaches from the root to the next grid point.
        xPrev = root;
        yPrev = Chebyshev(root, p.f[cur], p.e);
    }
    // Fewer than ten roots make the whole set unusable, so the previous LSPs replace even those
    // already found. The status remains kStsNoErr, and the caller is not told of the substitution.
    if (nf < 10) spCopy_16s_ref(pPrev, pLsp, 10);
    return kStsNoErr;
}

}  // namespace

// The reduced search, with 50 intervals and two bisections; the full one below uses 60 and four.
// Each grid needs one entry more than its number of intervals.
SpStatus spLPCToLSP_G729A_16s_ref(const int16_t* pLpc, const int16_t* pPrevLsp, int16_t* pLsp) {
    return LpcToLsp(pLpc, pPrevLsp, pLsp, kGrid50, 50, 2);
}

SpStatus spLPCToLSP_G729_16s_ref(const int16_t* pLpc, const int16_t* pPrevLsp, int16_t* pLsp) {
    return LpcToLsp(pLpc, pPrevLsp, pLsp, kGrid60, 60, 4);
}


// LpcToLsp writes roots of the two polynomials in turn, so each polynomial is rebuilt from its own
// starting entry, pLsp and pLsp + 1, before the two are combined into LPC coefficients.
SpStatus spLSPToLPC_G729_16s_ref(const int16_t* pLsp, int16_t* pLpc) {
    if (!pLsp || !pLpc) return kStsNullPtrErr;
    int32_t p1[6], p2[6];
    LspProductPolynomial(pLsp, p1);
    LspProductPolynomial(pLsp + 1, p2);
    LspPolynomialsToLpc(p1, p2, pLpc);
    return kStsNoErr;
}

// Averages two vectors. Halving first drops both low bits, so 7 and 9 give 7 rather than 8. Each
// element is read before it is written, so pDst may be one of the sources.
SpStatus spInterpolate_G729_16s_ref(const int16_t* pSrc1, const int16_t* pSrc2, int16_t* pDst, int32_t len) {
    if (!pSrc1 || !pSrc2 || !pDst) return kStsNullPtrErr;
    if (len <= 0) return kStsSizeErr;
    // Half of each operand, then the sum: it always fits in 16 bits.
    for (int32_t i = 0; i < len; ++i) pDst[i] = int16_t((pSrc1[i] >> 1) + (pSrc2[i] >> 1));
    return kStsNoErr;
}


SpStatus spLSPToLSF_G729_16s_ref(const int16_t* pLsp, int16_t* pLsf) {
    if (!pLsp || !pLsf) return kStsNullPtrErr;
    LspToLsf(false, pLsp, pLsf);
    return kStsNoErr;
}

// Differs from spLSPToLSF_G729_16s_ref only in the flag passed to LspToLsf.
SpStatus spLSPToLSF_Norm_G729_16s_ref(const int16_t* pLsp, int16_t* pLsf) {
    if (!pLsp || !pLsf) return kStsNullPtrErr;
    LspToLsf(true, pLsp, pLsf);
    return kStsNoErr;
}

// The cosine by its 64-segment table: a Q15 fraction of the sampling rate picks the segment
// (its top bits) and the offset within it (its low 8 bits).
SpStatus spLSFToLSP_G729_16s_ref(const int16_t* pLsf, int16_t* pLsp) {
    if (!pLsf || !pLsp) return kStsNullPtrErr;
    int16_t freq[10];
    LsfToFrequency(pLsf, freq);
    return kernLSFLookup_G729_16s_ref(freq, pLsp);
}

// Stops at the first frequency that is refused and returns its status; the entries before it have
// already been written and the later ones are left as they were.
SpStatus kernLSFLookup_G729_16s_ref(const int16_t* freq, int16_t* pLsp) {
    for (int i = 0; i < 10; ++i) {
        const SpStatus st = LspFromFrequency(freq[i], &pLsp[i]);
        if (st != kStsNoErr) return st;
    }
    return kStsNoErr;
}

}  // namespace g729
