/*
 * Decodes a 10-byte frame into 80 PCM samples and can record the intermediate values. Decode
 * unpacks the fields, rebuilds the LSPs and predictor filters, then forms excitation and synthesis
 * for two 40-sample subframes, after which PostFilter and PostProcess work in place on the whole
 * frame. Variant flags replace single steps by exact or differently rounded arithmetic while the
 * rest of the path stays the same. Excitation, gains, predictor histories and filter memories pass
 * from frame to frame, so calls must follow the order of the stream, with lost frames included as
 * bad ones. The logarithm, power, root and LSF helpers at the top are shared tools.
 */
#include "tests/g729/stepwise_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "g729/tables/tables.h"

namespace g729step {

using namespace g729;

// Splits log2(x) into an integer exponent and a Q15 fraction. After normalisation the top six bits
// run from 32 to 63 and select a table interval, and the next 15 bits interpolate within it. For x
// = 8192 the shift is 17, so the exponent is 13 and the interpolation offset 0.
void Ops::Log2(int32_t x, int16_t* exponent, int16_t* fraction) {
    if (x <= 0) {
        *exponent = 0;
        *fraction = 0;
        // The logarithm is undefined here, so zero and negative input report 0 for both parts.
        return;
    }
    int16_t e = norm_l(x);
    x = L_shl(x, e);
    *exponent = sub(30, e);
    x = L_shr(x, 9);
    int16_t i = extract_h(x);
    x = L_shr(x, 1);
    int16_t a = int16_t(extract_l(x) & 0x7fff);
    i = sub(i, 32);
    int32_t y = L_deposit_h(kTabLog[i]);
    int16_t tmp = sub(kTabLog[i], kTabLog[i + 1]);
    y = L_msu(y, tmp, a);
    *fraction = extract_h(y);
}

// Computes 2 to the power exponent + fraction/32768. The top five fraction bits select the table
// entry and the low ten interpolate, so fraction must not be negative: 16384 selects entry 16 with
// no offset. The final shift rounds.
int32_t Ops::Pow2(int16_t exponent, int16_t fraction) {
    int32_t x = L_mult(fraction, 32);
    int16_t i = extract_h(x);
    x = L_shr(x, 1);
    int16_t a = int16_t(extract_l(x) & 0x7fff);
    x = L_deposit_h(kTabPow[i]);
    int16_t tmp = sub(kTabPow[i], kTabPow[i + 1]);
    x = L_msu(x, tmp, a);
    int16_t e = sub(30, exponent);
    return L_shr_r(x, e);
}

int32_t Ops::Inv_sqrt(int32_t x) {
    // Zero and negative input return this large positive value instead of a root.
    if (x <= 0) return 0x3fffffff;
    int16_t e = norm_l(x);
    x = L_shl(x, e);
    e = sub(30, e);
    // The exponent has to be split into equal halves, so an even one first gives up a mantissa
    // bit. Inputs 1 and 4 both land on table entry 0 and are shifted by 1 and 2, which makes the
    // second result half the first.
    if ((e & 1) == 0) x = L_shr(x, 1);
    e = shr(e, 1);
    e = add(e, 1);
    x = L_shr(x, 9);
    int16_t i = extract_h(x);
    x = L_shr(x, 1);
    int16_t a = int16_t(extract_l(x) & 0x7fff);
    i = sub(i, 16);
    int32_t y = L_deposit_h(kTabSqr[i]);
    int16_t tmp = sub(kTabSqr[i], kTabSqr[i + 1]);
    y = L_msu(y, tmp, a);
    return L_shr(y, e);
}

// Pushes neighbours apart by equal amounts until they are about gap apart: 1000 and 1004 with a
// gap of 10 become 997 and 1007. It is a single upward pass, so lowering buf[j - 1] can narrow a
// pair already visited. from must be at least 1, since buf[from - 1] is touched.
void LsfExpand(Ops& o, int16_t* buf, int16_t gap, int from, int to) {
    for (int j = from; j < to; ++j) {
        int16_t diff = o.sub(buf[j - 1], buf[j]);
        int16_t tmp = o.shr(o.add(diff, gap), 1);
        if (tmp > 0) {
            buf[j - 1] = o.sub(buf[j - 1], tmp);
            buf[j] = o.add(buf[j], tmp);
        }
    }
}

// Makes one pass of neighbour swaps, not a full sort, then enforces a floor of 40, a spacing of
// 321 and a ceiling of 25681, which are 0.005, 0.039 and 3.135 radians in Q13. The spacing pass
// runs upwards so that each entry builds on its corrected predecessor.
void LsfStability(Ops& o, int16_t* buf) {
    for (int j = 0; j < 9; ++j) {
        if (int32_t(buf[j + 1]) - buf[j] < 0) {
            int16_t t = buf[j + 1];
            buf[j + 1] = buf[j];
            buf[j] = t;
        }
    }
    if (buf[0] < 40) buf[0] = 40;
    for (int j = 0; j < 9; ++j)
        if (int32_t(buf[j + 1]) - buf[j] < 321) buf[j + 1] = o.add(buf[j], 321);
    if (buf[9] > 25681) buf[9] = 25681;
}

void LsfLsp2(Ops& o, const int16_t* lsf, int16_t* lsp) {
    for (int i = 0; i < 10; ++i) {
        // Scales by 2/pi, so that the high bits index the cosine table and the low eight
        // interpolate. An input of 12868, pi/2, becomes 8192, which is index 32 with offset 0.
        int16_t freq = o.mult(lsf[i], 20861);
        int16_t ind = o.shr(freq, 8);
        int16_t offset = freq & 0xff;
        // An input near pi would otherwise give index 64, so the last interval is used.
        if (ind > 63) ind = 63;
        int32_t t = o.L_mult(kCosSlope[ind], offset);
        lsp[i] = o.add(kCosTable[ind], Ops::extract_l(o.L_shr(t, 13)));
    }
}

namespace {

constexpr int kPitMax = 143;
constexpr int16_t kAgcFac = 29491;  // 0.9, Q15
constexpr int kExcOff = 154;  // PIT_MAX + L_INTERPOL

// Runs the all-pole filter 1/A(z) with Q12 coefficients. Memory and output pass through a local
// buffer, so x, y and mem may share storage, as the tilt computation relies on. With update false
// mem is left alone, which lets the caller repeat the run.
void SynFilt(Ops& o, const int16_t* a, const int16_t* x, int16_t* y, int lg, int16_t* mem, bool update) {
    // Ten memory samples come first, so lg may be at most 90.
    int16_t tmp[100];
    int16_t* yy = tmp;
    for (int i = 0; i < 10; ++i) *yy++ = mem[i];
    for (int i = 0; i < lg; ++i) {
        int32_t s = o.L_mult(x[i], a[0]);
        for (int j = 1; j <= 10; ++j) s = o.L_msu(s, a[j], yy[-j]);
        s = o.L_shl(s, 3);
        *yy++ = o.round(s);
    }
    for (int i = 0; i < lg; ++i) y[i] = tmp[i + 10];
    if (update)
        for (int i = 0; i < 10; ++i) mem[i] = y[lg - 10 + i];
}

// Filters by A(z). It reads the ten samples before x, which the caller must keep valid, and y must
// not overlap x because later outputs need earlier inputs.
void Residu(Ops& o, const int16_t* a, const int16_t* x, int16_t* y, int lg) {
    for (int i = 0; i < lg; ++i) {
        int32_t s = o.L_mult(x[i], a[0]);
        for (int j = 1; j <= 10; ++j) s = o.L_mac(s, a[j], x[i - j]);
        s = o.L_shl(s, 3);
        y[i] = o.round(s);
    }
}

// Scales coefficient i by gamma to the power i. The power is rounded at every step, so its error
// builds up: 18022 (0.55) is followed by 9912.
void WeightAz(Ops& o, const int16_t* a, int16_t gamma, int16_t* ap) {
    ap[0] = a[0];
    int16_t fac = gamma;
    for (int i = 1; i < 10; ++i) {
        ap[i] = o.round(o.L_mult(a[i], fac));
        fac = o.round(o.L_mult(fac, gamma));
    }
    ap[10] = o.round(o.L_mult(a[10], fac));
}

// Multiplies out five factors 1 - 2q z^-1 + z^-2 in Q24, with q taken from every second LSP
// starting at lsp[0]. Only the first half of the symmetric product is kept.
void GetLspPol(Ops& o, const int16_t* lsp, int32_t* f) {
    f[0] = o.L_mult(4096, 2048);
    f[1] = o.L_msu(0, lsp[0], 512);
    int32_t* p = f + 2;
    const int16_t* l = lsp + 2;
    for (int i = 2; i <= 5; ++i) {
        *p = p[-2];
        // Working from the highest coefficient down leaves the lower ones at their old values
        // until they have been used.
        for (int j = 1; j < i; ++j, --p) {
            int16_t hi, lo;
            o.L_Extract(p[-1], &hi, &lo);
            int32_t t0 = o.Mpy_32_16(hi, lo, *l);
            t0 = o.L_shl(t0, 1);
            *p = o.L_add(*p, p[-2]);
            *p = o.L_sub(*p, t0);
        }
        *p = o.L_msu(*p, *l, 512);
        // The inner loop ends at f + 1, so this moves p to f + i + 1, the next new coefficient.
        p += i;
        l += 2;
    }
}

void LspAzExact(const int16_t* lsp, int16_t* a) {
    // Polynomials in Q24 with exact products, rounded once per product.
    int64_t f1[6], f2[6];
    for (int w = 0; w < 2; ++w) {
        int64_t* f = w == 0 ? f1 : f2;
        const int16_t* l = lsp + w;
        f[0] = int64_t(1) << 24;
        f[1] = -(int64_t(l[0]) << 10);
        for (int i = 2; i <= 5; ++i) {
            const int64_t q = l[2 * (i - 1)];
            f[i] = f[i - 2];
            for (int j = i; j >= 2; --j) f[j] = f[j] + f[j - 2] - ((f[j - 1] * q + 8192) >> 14);
            f[1] -= q << 10;
        }
    }
    // Restores the factors 1 + z^-1 and 1 - z^-1, going downwards so that each step reads an
    // unmodified neighbour.
    for (int i = 5; i > 0; --i) {
        f1[i] += f1[i - 1];
        f2[i] -= f2[i - 1];
    }
    a[0] = 4096;
    for (int i = 1, j = 10; i <= 5; ++i, --j) {
        // The shift by 13 both halves the sum and takes it from Q24 to Q12.
        a[i] = int16_t((f1[i] + f2[i] + 4096) >> 13);
        a[j] = int16_t((f1[i] - f2[i] + 4096) >> 13);
    }
}

void LspAz(Ops& o, const int16_t* lsp, int16_t* a) {
    int32_t f1[6], f2[6];
    GetLspPol(o, lsp, f1);
    GetLspPol(o, lsp + 1, f2);
    for (int i = 5; i > 0; --i) {
        f1[i] = o.L_add(f1[i], f1[i - 1]);
        f2[i] = o.L_sub(f2[i], f2[i - 1]);
    }
    a[0] = 4096;
    for (int i = 1, j = 10; i <= 5; ++i, --j) {
        a[i] = Ops::extract_l(o.L_shr_r(o.L_add(f1[i], f2[i]), 13));
        a[j] = Ops::extract_l(o.L_shr_r(o.L_sub(f1[i], f2[i]), 13));
    }
}

// Builds the adaptive-codebook vector by interpolating past excitation at a delay of T0 + frac/3.
// When T0 is below 40 the loop reads samples it has just written, so it must run in rising order.
void PredLt3(Ops& o, int16_t* exc, int16_t T0, int16_t frac, int lg) {
    int16_t* x0 = exc - T0;
    frac = o.negate(frac);
    // A negative offset becomes a step back plus a positive phase: T0 = 50 with frac = 1 reads
    // from exc - 51 at phase 2, which is a delay of 50 1/3.
    if (frac < 0) {
        frac = o.add(frac, 3);
        --x0;
    }
    for (int j = 0; j < lg; ++j) {
        int16_t* x1 = x0++;
        int16_t* x2 = x0;
        const int16_t* c1 = &kInter3l[frac];
        const int16_t* c2 = &kInter3l[o.sub(3, frac)];
        int32_t s = 0;
        for (int i = 0, k = 0; i < 10; ++i, k += 3) {
            s = o.L_mac(s, x1[-i], c1[k]);
            s = o.L_mac(s, x2[i], c2[k]);
        }
        exc[j] = o.round(s);
    }
}

// Decodes a pitch index into an integer lag and a fraction of -1, 0 or 1 third. For the second
// subframe T0 is also an input: it must hold the first subframe's lag, around which the search
// window lies.
void DecLag3(Ops& o, int16_t index, int sub, int16_t* T0, int16_t* frac) {
    if (sub == 0) {
        // Below 197 the lag has third-sample steps: index 100 gives 34 + 19 = 53 and a fraction of
        // -1. From 197 on, lags are whole, starting at 85.
        if (index < 197) {
            *T0 = o.add(o.mult(o.add(index, 2), 10923), 19);
            int16_t i = o.add(o.add(*T0, *T0), *T0);
            *frac = o.add(o.sub(index, i), 58);
        } else {
            *T0 = o.sub(index, 112);
            *frac = 0;
        }
    } else {
        int16_t tmin = o.sub(*T0, 5);
        if (tmin < 20) tmin = 20;
        int16_t tmax = o.add(tmin, 9);
        // The window keeps its ten whole lags at the upper limit by moving its lower end down.
        if (tmax > kPitMax) {
            tmax = kPitMax;
            tmin = o.sub(tmax, 9);
        }
        // With a first lag of 60, tmin is 55; index 16 then gives i = 5, a lag of 60 and a
        // fraction of -1.
        int16_t i = o.sub(o.mult(o.add(index, 2), 10923), 1);
        *T0 = o.add(i, tmin);
        i = o.add(o.add(i, i), i);
        *frac = o.sub(o.sub(index, 2), i);
    }
}

// Places four signed pulses on interleaved tracks. Three bits choose each position in steps of
// five, and the fourth pulse has an extra low bit that selects track 3 or 4: a field of 11 gives
// 5*5 + 3 + 1 = 29.
void DecodAcelp(Ops& o, int16_t sign, int16_t index, int16_t* cod) {
    int16_t pos[4];
    int16_t i = index & 7;
    pos[0] = o.add(i, o.shl(i, 2));
    index = o.shr(index, 3);
    i = index & 7;
    i = o.add(i, o.shl(i, 2));
    pos[1] = o.add(i, 1);
    index = o.shr(index, 3);
    i = index & 7;
    i = o.add(i, o.shl(i, 2));
    pos[2] = o.add(i, 2);
    index = o.shr(index, 3);
    int16_t j = index & 1;
    index = o.shr(index, 1);
    i = index & 7;
    i = o.add(i, o.shl(i, 2));
    i = o.add(i, 3);
    pos[3] = o.add(i, j);
    for (int k = 0; k < 40; ++k) cod[k] = 0;
    for (int k = 0; k < 4; ++k) {
        i = sign & 1;
        sign = o.shr(sign, 1);
        // A set sign bit means plus. The amplitudes are 1.0 in Q13, with the positive one a step
        // short.
        cod[pos[k]] = i ? int16_t(8191) : int16_t(-8192);
    }
}

// Predicts the fixed-codebook gain from the energy of code and the last four gain errors. The gain
// is returned as a mantissa gcode0 and an exponent, with gain = gcode0 / 2^expGcode0.
void GainPredict(Ops& o, const int16_t* pastQuaEn, const int16_t* code, int16_t* gcode0, int16_t* expGcode0) {
    int32_t t = 0;
    for (int i = 0; i < 40; ++i) t = o.L_mac(t, code[i], code[i]);
    int16_t e, f;
    o.Log2(t, &e, &f);
    t = o.Mpy_32_16(e, f, -24660);
    // The constant is 127.3 in Q14: a 30 dB mean plus the terms for 40 samples and for the Q27
    // scale of the energy sum.
    t = o.L_mac(t, 32588, 32);
    t = o.L_shl(t, 10);
    for (int i = 0; i < 4; ++i) t = o.L_mac(t, kGainPred[i], pastQuaEn[i]);
    *gcode0 = Ops::extract_h(t);
    // Converts dB in Q8 to octaves. For 20 dB, 5120 leads to integer part 3 and fraction 10476,
    // about 3.32 octaves, and an exponent of 14 - 3 = 11.
    t = o.L_mult(*gcode0, 5439);
    t = o.L_shr(t, 8);
    o.L_Extract(t, &e, &f);
    *gcode0 = Ops::extract_l(o.Pow2(14, f));
    *expGcode0 = o.sub(14, e);
}

// Pushes 20*log10 of the decoded gain factor into the history in Q10. The factor is Q13, hence the
// 13 taken from the exponent. A factor of 2.0 leaves log2 = 1, or 8192 after the shift, and stores
// 6165, which is 6.02 dB.
void GainUpdate(Ops& o, int16_t* pastQuaEn, int32_t gbk12) {
    for (int i = 3; i > 0; --i) pastQuaEn[i] = pastQuaEn[i - 1];
    int16_t e, f;
    o.Log2(gbk12, &e, &f);
    int32_t acc = o.L_Comp(o.sub(e, 13), f);
    int16_t tmp = Ops::extract_h(o.L_shl(acc, 13));
    pastQuaEn[0] = o.mult(tmp, 24660);
}

void GainUpdateErasure(Ops& o, int16_t* pastQuaEn) {
    int32_t t = 0;
    for (int i = 0; i < 4; ++i) t = o.L_add(t, pastQuaEn[i]);
    int16_t av = Ops::extract_l(o.L_shr(t, 2));
    // In an erased subframe the history receives its own average less 4 dB, but not below -14 dB,
    // so the prediction sinks gradually.
    av = o.sub(av, 4096);
    if (av < -14336) av = -14336;
    for (int i = 3; i > 0; --i) pastQuaEn[i] = pastQuaEn[i - 1];
    pastQuaEn[0] = av;
}

// Sum of x * x / 16 with each term truncated, doubled as the fractional sum is.
int32_t TruncatedEnergy(const int16_t* x) {
    int64_t q = 0;
    // Truncating after the squaring keeps low bits that shifting the samples by two beforehand
    // would lose; the scale is the same.
    for (int i = 0; i < 40; ++i) q += (int32_t(x[i]) * x[i]) >> 4;
    return q > 0x3fffffff ? INT32_MAX : int32_t(2 * q);
}

// Reads n bits, most significant first, and advances *pos, so fields must be read in stream order.
uint32_t Bits(const uint8_t* p, int* pos, int n) {
    uint32_t v = 0;
    for (int k = 0; k < n; ++k, ++*pos) v = (v << 1) | ((p[*pos >> 3] >> (7 - (*pos & 7))) & 1u);
    return v;
}

}  // namespace

StepDecoder::StepDecoder(StepVariant variant) : variant_(variant) {
    std::memcpy(lspOld_, kLspReset, sizeof lspOld_);
    for (auto& row : freqPrev_) std::memcpy(row, kLsfReset, sizeof row);
    // Despite its name, prevLsp_ holds LSFs, which an erasure in the first frame would reuse.
    std::memcpy(prevLsp_, kLsfReset, sizeof prevLsp_);
}

void StepDecoder::DecodeLsp(const int16_t* prm, bool erase, int16_t* lspq) {
    int16_t lsfq[10];
    if (!erase) {
        int16_t mode = o.shr(prm[0], 7) & 1;
        int16_t c0 = prm[0] & 127;
        int16_t c1 = o.shr(prm[1], 5) & 31;
        int16_t c2 = prm[1] & 31;
        int16_t buf[10];
        for (int j = 0; j < 5; ++j) buf[j] = o.add(kLspCb1[c0][j], kLspCb2[c1][j]);
        for (int j = 5; j < 10; ++j) buf[j] = o.add(kLspCb1[c0][j], kLspCb2[c2][j]);
        LsfExpand(o, buf, 10, 1, 10);
        LsfExpand(o, buf, 5, 1, 10);
        for (int j = 0; j < 10; ++j) {
            int32_t acc = o.L_mult(buf[j], kFgSum[mode][j]);
            for (int k = 0; k < 4; ++k) acc = o.L_mac(acc, freqPrev_[k][j], kFg[mode][k][j]);
            lsfq[j] = variant_.roundedLsf ? Ops::extract_h(o.L_add(acc, 0x8000)) : Ops::extract_h(acc);
        }
        for (int k = 3; k > 0; --k) std::memcpy(freqPrev_[k], freqPrev_[k - 1], sizeof freqPrev_[k]);
        // The codebook vector goes into the history before the stability step, which changes only
        // the output LSFs.
        std::memcpy(freqPrev_[0], buf, sizeof buf);
        LsfStability(o, lsfq);
        std::memcpy(prevLsp_, lsfq, sizeof lsfq);
        prevMa_ = mode;
    } else {
        std::memcpy(lsfq, prevLsp_, sizeof lsfq);
        int16_t buf[10];
        for (int j = 0; j < 10; ++j) {
            // Works out which codebook vector would have produced the repeated LSFs under the last
            // mode, so that the predictor history stays consistent for the next good frame.
            int32_t t = Ops::L_deposit_h(prevLsp_[j]);
            for (int k = 0; k < 4; ++k) t = o.L_msu(t, freqPrev_[k][j], kFg[prevMa_][k][j]);
            int16_t tmp = Ops::extract_h(t);
            t = o.L_mult(tmp, kFgSumInv[prevMa_][j]);
            buf[j] = Ops::extract_h(o.L_shl(t, 3));
        }
        for (int k = 3; k > 0; --k) std::memcpy(freqPrev_[k], freqPrev_[k - 1], sizeof freqPrev_[k]);
        std::memcpy(freqPrev_[0], buf, sizeof buf);
    }
    if (variant_.exactCosine) {
        for (int i = 0; i < 10; ++i) {
            // cos(0) would round to 32768, which does not fit in 16 bits, hence the clamp.
            const double c = std::round(32768.0 * std::cos(lsfq[i] / 8192.0));
            lspq[i] = int16_t(c > 32767 ? 32767 : c < -32768 ? -32768 : c);
        }
    } else {
        LsfLsp2(o, lsfq, lspq);
    }
}

// Decodes one frame into 80 samples. When bad is set, frame is not read and the parameters come
// from saved state. trace may be null.
void StepDecoder::Decode(const uint8_t* frame, bool bad, int16_t* out, FrameTrace* trace) {
    // Field widths in stream order; they add up to the 80 bits of the frame.
    static const int kWidths[11] = {8, 10, 8, 1, 13, 4, 7, 5, 13, 4, 7};
    int16_t prm[11] = {};
    if (!bad) {
        int pos = 0;
        for (int k = 0; k < 11; ++k) prm[k] = int16_t(Bits(frame, &pos, kWidths[k]));
        // Parity of the six most significant bits of the first pitch index.
        int16_t temp = o.shr(prm[2], 1), sum = 1;
        for (int i = 0; i <= 5; ++i) {
            temp = o.shr(temp, 1);
            sum = o.add(sum, int16_t(temp & 1));
        }
        sum = o.add(sum, prm[3]);
        // From here on prm[3] is an error flag, not the received bit. The six index bits and the
        // parity bit must hold an odd number of ones: with all index bits zero and parity 1, sum
        // is 2 and the flag 0.
        prm[3] = sum & 1;
    }
    const int bfi = bad ? 1 : 0;
    // The ten samples in front of synth are the history PostFilter needs for its residual.
    int16_t* synth = synthBuf_ + 10;
    int16_t* exc = oldExc_ + kExcOff;
    int16_t lspNew[10], az[22];
    DecodeLsp(prm, bfi != 0, lspNew);
    {
        // The first subframe uses the midpoint of the old and new LSPs, the second the new ones.
        // Halving before adding loses low bits: 3 and 5 give 1 + 2 = 3, where a single shift gives
        // 4.
        int16_t lsp[10];
        for (int i = 0; i < 10; ++i)
            lsp[i] = variant_.lspMeanOnce ? int16_t((int32_t(lspNew[i]) + lspOld_[i]) >> 1)
                                          : o.add(o.shr(lspNew[i], 1), o.shr(lspOld_[i], 1));
        if (variant_.exactLspPolynomial) {
            LspAzExact(lsp, az);
            LspAzExact(lspNew, az + 11);
        } else {
            LspAz(o, lsp, az);
            LspAz(o, lspNew, az + 11);
        }
    }
    // Has to follow the interpolation, which still needs the previous frame's values.
    std::memcpy(lspOld_, lspNew, sizeof lspNew);
    if (trace) std::memcpy(trace->lsp, lspNew, sizeof lspNew);

    int16_t T2[2];
    int16_t T0 = 0, frac = 0;
    for (int s = 0; s < 2; ++s) {
        const int isub = 40 * s;
        const int16_t* p = prm + (s == 0 ? 2 : 7);
        int16_t index = p[0];
        if (s == 0) {
            // A parity error conceals this lag even in a good frame. The second subframe tests bfi
            // alone, because the parity bit covers only the first index.
            int16_t badPitch = o.add(int16_t(bfi), p[1]);
            if (badPitch == 0) {
                DecLag3(o, index, 0, &T0, &frac);
                oldT0_ = T0;
            } else {
                T0 = oldT0_;
                frac = 0;
                // The repeated lag grows by one for each concealed subframe, up to 143.
                oldT0_ = o.add(oldT0_, 1);
                if (oldT0_ > kPitMax) oldT0_ = kPitMax;
            }
        } else {
            if (bfi == 0) {
                DecLag3(o, index, 1, &T0, &frac);
                oldT0_ = T0;
            } else {
                T0 = oldT0_;
                frac = 0;
                oldT0_ = o.add(oldT0_, 1);
                if (oldT0_ > kPitMax) oldT0_ = kPitMax;
            }
        }
        T2[s] = T0;
        PredLt3(o, exc + isub, T0, frac, 40);

        int16_t cidx = s == 0 ? prm[4] : prm[8];
        int16_t csign = s == 0 ? prm[5] : prm[9];
        if (bfi) {
            // A 16-bit linear congruential generator supplies the lost pulses. L_mult doubles, so
            // the shift by one restores the plain product before the low half is taken. Positions
            // are drawn before signs.
            seed_ = Ops::extract_l(o.L_add(o.L_shr(o.L_mult(seed_, 31821), 1), 13849));
            cidx = seed_ & 0x1fff;
            seed_ = Ops::extract_l(o.L_add(o.L_shr(o.L_mult(seed_, 31821), 1), 13849));
            csign = seed_ & 0xf;
        }
        int16_t code[40];
        DecodAcelp(o, csign, cidx, code);
        // Takes the previous subframe's pitch gain from Q14 to Q15. For lags below 40 the loop
        // then adds earlier code samples in place, so the repetition is recursive.
        int16_t j = o.shl(sharp_, 1);
        if (T0 < 40)
            for (int i = T0; i < 40; ++i)
                code[i] = o.add(code[i], variant_.roundedSharpening ? o.mult_r(code[i - T0], j) : o.mult(code[i - T0], j));

        int16_t gindex = s == 0 ? prm[6] : prm[10];
        if (bfi) {
            // Erased subframes fade the pitch gain by 0.9 and the code gain by 0.98 instead of
            // reading an index.
            gainPit_ = o.mult(gainPit_, 29491);
            if (gainPit_ > 29491) gainPit_ = 29491;
            gainCode_ = o.mult(gainCode_, 32111);
            GainUpdateErasure(o, pastQuaEn_);
        } else {
            int16_t i1 = kGainImap1[o.shr(gindex, 4)];
            int16_t i2 = kGainImap2[gindex & 15];
            gainPit_ = o.add(kGbk1[i1][0], kGbk2[i2][0]);
            int16_t gcode0, expG;
            // Needs the code after pitch sharpening, since its energy enters the prediction.
            GainPredict(o, pastQuaEn_, code, &gcode0, &expG);
            if (variant_.exactPrediction) {
                double e = 0;
                for (int i = 0; i < 40; ++i) e += double(code[i]) * code[i];
                double dB = 30.0 - 10.0 * std::log10(e / 67108864.0 / 40.0);
                for (int i = 0; i < 4; ++i) dB += kGainPred[i] / 8192.0 * pastQuaEn_[i] / 1024.0;
                const double oct = dB / 20.0 * std::log2(10.0);
                int n = int(std::floor(oct));
                double m = std::round(16384.0 * std::exp2(oct - n));
                // Rounding can reach 32768 when the octave fraction is close to 1; the mantissa
                // then becomes 16384 and the exponent grows by one.
                if (m > 32767) {
                    m = std::round(m / 2);
                    ++n;
                }
                gcode0 = int16_t(m);
                expG = int16_t(14 - n);
            }
            int32_t gbk12 = o.L_add(kGbk1[i1][1], kGbk2[i2][1]);
            int16_t tmp = Ops::extract_l(o.L_shr(gbk12, 1));
            int32_t acc = o.L_mult(tmp, gcode0);
            // Adds up to a shift of 4 - expG, which leaves the gain in Q1 in the high half: expG =
            // 11 means seven places to the right.
            acc = o.L_shl(acc, o.add(o.negate(expG), -12 - 1 + 1 + 16));
            gainCode_ = variant_.roundCodeGain ? o.round(acc) : Ops::extract_h(acc);
            // Must come after GainPredict, which works on the history without this subframe.
            GainUpdate(o, pastQuaEn_, gbk12);
            if (variant_.exactEnergyUpdate)
                pastQuaEn_[0] = int16_t(std::lround(20.0 * std::log10(gbk12 / 8192.0) * 1024.0));
        }
        sharp_ = gainPit_;
        // The limits are 0.7945 and 0.2 in Q14, and the result serves the next subframe.
        if (sharp_ > 13017) sharp_ = 13017;
        if (sharp_ < 3277) sharp_ = 3277;

        for (int i = 0; i < 40; ++i) {
            int32_t t = o.L_mult(exc[i + isub], gainPit_);
            t = o.L_mac(t, code[i], gainCode_);
            t = o.L_shl(t, 1);
            exc[i + isub] = o.round(t);
        }
        // Cleared here so that the flag reports saturation in the synthesis alone.
        o.overflow = false;
        bool rescaled = false;
        SynFilt(o, az + 11 * s, exc + isub, synth + isub, 40, memSyn_, false);
        if (o.overflow) {
            // On overflow the entire excitation buffer, history included, is divided by four and
            // the filter rerun. The first run left memSyn_ untouched, so both start from the same
            // state.
            for (int i = 0; i < kExcOff + 80; ++i) oldExc_[i] = o.shr(oldExc_[i], 2);
            SynFilt(o, az + 11 * s, exc + isub, synth + isub, 40, memSyn_, true);
            rescaled = true;
        } else {
            std::memcpy(memSyn_, synth + isub + 30, 10 * sizeof(int16_t));
        }
        if (trace) {
            SubframeTrace& t = trace->sub[s];
            t.T0 = T0;
            t.frac = frac;
            t.gainPit = gainPit_;
            t.gainCode = gainCode_;
            std::memcpy(t.code, code, sizeof code);
            std::memcpy(t.exc, exc + isub, sizeof t.exc);
            std::memcpy(t.synth, synth + isub, sizeof t.synth);
            std::memcpy(t.az, az + 11 * s, sizeof t.az);
            t.rescaled = rescaled;
        }
    }
    std::memmove(oldExc_, oldExc_ + 80, kExcOff * sizeof(int16_t));

    PostFilter(synth, az, T2, trace);
    if (trace) std::memcpy(trace->pf, synth, sizeof trace->pf);
    PostProcess(synth, 80);
    std::memcpy(out, synth, 80 * sizeof(int16_t));
    if (trace) std::memcpy(trace->out, out, sizeof trace->out);
}

// Applies the long-term, short-term and tilt filters and gain control to 80 samples in place. syn
// needs ten valid samples in front of it. Results collect in synPst because the second subframe
// still reads unfiltered syn.
void StepDecoder::PostFilter(int16_t* syn, const int16_t* azAll, const int16_t* T, FrameTrace* trace) {
    int16_t* res2 = res2Buf_ + kPitMax;
    int16_t* scal = scalRes2Buf_ + kPitMax;
    int16_t synPst[80];
    for (int s = 0; s < 2; ++s) {
        const int isub = 40 * s;
        const int16_t* az = azAll + 11 * s;
        int16_t t0min = o.sub(T[s], 3);
        int16_t t0max = o.add(t0min, 6);
        if (t0max > kPitMax) {
            t0max = kPitMax;
            t0min = o.sub(t0max, 6);
        }
        int16_t ap3[11], ap4[11];
        // The weights are 0.55 and 0.70 in Q15.
        WeightAz(o, az, 18022, ap3);
        WeightAz(o, az, 22938, ap4);
        if (variant_.exactPowers) {
            for (int i = 1; i <= 10; ++i) {
                const int16_t p3 = int16_t(std::lround(32768.0 * std::pow(0.55, i)));
                const int16_t p4 = int16_t(std::lround(32768.0 * std::pow(0.70, i)));
                ap3[i] = o.round(o.L_mult(az[i], p3));
                ap4[i] = o.round(o.L_mult(az[i], p4));
            }
        }
        Residu(o, ap3, syn + isub, res2, 40);
        // Quartered samples lower the risk of saturation in the correlation and energy sums.
        for (int j = 0; j < 40; ++j) scal[j] = o.shr(res2[j], 2);

        // Long-term postfilter.
        int16_t pst[40];
        {
            int32_t corMax = INT32_MIN;
            int16_t t0 = t0min;
            const int16_t* deb = scal - t0min;
            for (int i = t0min; i <= t0max; ++i, --deb) {
                int32_t corr = 0;
                for (int j = 0; j < 40; ++j) corr = o.L_mac(corr, scal[j], deb[j]);
                // The strict comparison keeps the shortest lag on a tie.
                if (o.L_sub(corr, corMax) > 0) {
                    corMax = corr;
                    t0 = int16_t(i);
                }
            }
            // Both energies start at 1, so the common normalisation below never sees zero.
            int32_t ener = 1, ener0 = 1;
            for (int i = 0; i < 40; ++i) ener = o.L_mac(ener, scal[i - t0], scal[i - t0]);
            for (int i = 0; i < 40; ++i) ener0 = o.L_mac(ener0, scal[i], scal[i]);
            if (corMax < 0) corMax = 0;
            int32_t temp = corMax;
            if (ener > temp) temp = ener;
            if (ener0 > temp) temp = ener0;
            int16_t j = Ops::norm_l(temp);
            int16_t cmax = o.round(o.L_shl(corMax, j));
            int16_t en = o.round(o.L_shl(ener, j));
            int16_t en0 = o.round(o.L_shl(ener0, j));
            temp = o.L_mult(cmax, cmax);
            // The long-term filter is used only if the squared correlation reaches half the
            // product of the energies; otherwise the residual passes unchanged.
            temp = o.L_sub(temp, o.L_shr(o.L_mult(en, en0), 1));
            int16_t lag = 0;
            if (temp < 0) {
                for (int i = 0; i < 40; ++i) pst[i] = res2[i];
            } else {
                lag = t0;
                int16_t g0, gain;
                if (o.sub(cmax, en) > 0 || (variant_.ltpFixedAtEqual && cmax == en)) {
                    // Weights of 2/3 and 1/3, the limit when the correlation exceeds the delayed
                    // energy.
                    g0 = 21845;
                    gain = 10923;
                } else {
                    // Forms 0.5*cmax / (0.5*cmax + en) with both terms halved to keep the sum in
                    // range. Equal inputs of 16384 give 4096/12288, a gain of 10922, one less than
                    // the fixed value above.
                    cmax = o.shr(o.mult(cmax, 16384), 1);
                    en = o.shr(en, 1);
                    int16_t i = o.add(cmax, en);
                    if (i > 0) {
                        gain = Ops::div_s(cmax, i);
                        g0 = o.sub(32767, gain);
                    } else {
                        g0 = 32767;
                        gain = 0;
                    }
                }
                for (int i = 0; i < 40; ++i)
                    pst[i] = variant_.ltpOneRounding
                                 ? o.sat((int32_t(g0) * res2[i] + int32_t(gain) * res2[i - t0] + 16384) >> 15)
                                 : o.add(o.mult(g0, res2[i]), o.mult(gain, res2[i - t0]));
            }
            if (trace) trace->sub[s].pfLag = lag;
        }

        // Tilt compensation from the impulse response of A(z/0.55)/A(z/0.70).
        int16_t h[22];
        std::memcpy(h, ap3, sizeof ap3);
        for (int i = 11; i < 22; ++i) h[i] = 0;
        // h is both input and output, and its zeroed tail serves as the filter memory.
        SynFilt(o, ap4, h, h, 22, h + 11, false);
        int32_t t = o.L_mult(h[0], h[0]);
        for (int i = 1; i < 22; ++i) t = o.L_mac(t, h[i], h[i]);
        int16_t temp1 = Ops::extract_h(t);
        t = o.L_mult(h[0], h[1]);
        for (int i = 1; i < 21; ++i) t = o.L_mac(t, h[i], h[i + 1]);
        int16_t temp2 = Ops::extract_h(t);
        if (temp2 <= 0) {
            temp2 = 0;
        } else {
            // The factor 0.8 also keeps the numerator below the denominator, as div_s requires.
            temp2 = o.mult(temp2, 26214);
            temp2 = Ops::div_s(temp2, temp1);
        }
        if (variant_.exactTilt) {
            int64_t r0 = 0, r1 = 0;
            for (int i = 0; i < 22; ++i) r0 += int32_t(h[i]) * h[i];
            for (int i = 0; i < 21; ++i) r1 += int32_t(h[i]) * h[i + 1];
            // Computes 0.8*32768*r1/r0 in integers: 262144/10 is 26214.4, and the added 5*r0
            // rounds to nearest.
            temp2 = r1 <= 0 ? 0 : int16_t(std::min<int64_t>(32767, (r1 * 262144 + 5 * r0) / (10 * r0)));
        }
        {
            int16_t last = pst[39];
            // Runs backwards so that pst[i - 1] is still unfiltered; the last unfiltered sample is
            // saved beforehand for the next subframe.
            for (int i = 39; i > 0; --i) pst[i] = o.sub(pst[i], o.mult(temp2, pst[i - 1]));
            pst[0] = o.sub(pst[0], o.mult(temp2, memPre_));
            memPre_ = last;
        }
        SynFilt(o, ap4, pst, synPst + isub, 40, memSynPst_, true);

        // Gain control.
        {
            int16_t* sigOut = synPst + isub;
            const int16_t* sigIn = syn + isub;
            int16_t sig[40];
            for (int i = 0; i < 40; ++i) sig[i] = o.shr(sigOut[i], 2);
            int32_t sum = 0;
            for (int i = 0; i < 40; ++i) sum = o.L_mac(sum, sig[i], sig[i]);
            if (variant_.truncatedAgcTerms) sum = TruncatedEnergy(sigOut);
            if (sum == 0) {
                pastGain_ = 0;
            } else {
                // One bit less than full normalisation keeps gainOut from exceeding gainIn in the
                // division.
                int16_t e = o.sub(Ops::norm_l(sum), 1);
                int16_t gainOut = o.round(o.L_shl(sum, e));
                for (int i = 0; i < 40; ++i) sig[i] = o.shr(sigIn[i], 2);
                sum = 0;
                for (int i = 0; i < 40; ++i) sum = o.L_mac(sum, sig[i], sig[i]);
                if (variant_.truncatedAgcTerms) sum = TruncatedEnergy(sigIn);
                int16_t g0;
                if (sum == 0) {
                    g0 = 0;
                } else {
                    int16_t i = Ops::norm_l(sum);
                    int16_t gainIn = o.round(o.L_shl(sum, i));
                    e = o.sub(e, i);
                    sum = Ops::L_deposit_l(Ops::div_s(gainOut, gainIn));
                    sum = o.L_shl(sum, 7);
                    sum = o.L_shr(sum, e);
                    sum = o.Inv_sqrt(sum);
                    // Gives sqrt(input energy / output energy) in Q12. For equal energies the
                    // ratio is 16384, the shifts make it 1 << 22, and the result is 4096, or 1.0.
                    i = o.round(o.L_shl(sum, 9));
                    g0 = o.mult(i, int16_t(32767 - kAgcFac));
                    if (variant_.exactAgcStep) {
                        int32_t eo = variant_.truncatedAgcTerms ? TruncatedEnergy(sigOut) : 0, ei = 0;
                        if (!variant_.truncatedAgcTerms) {
                            for (int k = 0; k < 40; ++k) eo = o.L_mac(eo, o.shr(sigOut[k], 2), o.shr(sigOut[k], 2));
                        }
                        ei = variant_.truncatedAgcTerms ? TruncatedEnergy(sigIn) : 0;
                        if (!variant_.truncatedAgcTerms) {
                            for (int k = 0; k < 40; ++k) ei = o.L_mac(ei, o.shr(sigIn[k], 2), o.shr(sigIn[k], 2));
                        }
                        const double r = std::floor(std::sqrt(std::floor(double(ei) * 67108864.0 / (100.0 * eo))));
                        // Rounds a tenth of the Q12 gain to nearest: equal energies give r = 819
                        // and g0 = 410, where the operator path gives 409.
                        g0 = int16_t(std::min(3275.0, std::floor((r + 1) / 2)));
                    }
                }
                int16_t gain = pastGain_;
                for (int i = 0; i < 40; ++i) {
                    // Smooths the gain sample by sample, nine tenths old and one tenth new, to
                    // avoid steps at subframe borders.
                    gain = variant_.roundedAgcApply ? o.mult_r(gain, kAgcFac) : o.mult(gain, kAgcFac);
                    gain = o.add(gain, g0);
                    sigOut[i] = variant_.roundedAgcApply ? o.sat((int32_t(sigOut[i]) * gain + 2048) >> 12)
                                                         : Ops::extract_h(o.L_shl(o.L_mult(sigOut[i], gain), 3));
                }
                pastGain_ = gain;
            }
        }
        // Keeps the latest 143 residual samples in front of the working area for the next lag
        // search.
        std::memmove(res2 - kPitMax, res2 + 40 - kPitMax, kPitMax * sizeof(int16_t));
        std::memmove(scal - kPitMax, scal + 40 - kPitMax, kPitMax * sizeof(int16_t));
    }
    // Saves the last ten unfiltered samples before the output overwrites syn; the next frame's
    // residual reads them.
    std::memcpy(syn - 10, syn + 70, 10 * sizeof(int16_t));
    std::memcpy(syn, synPst, sizeof synPst);
}

// Second-order high-pass filter that works in place and keeps its input and output memory between
// frames.
void StepDecoder::PostProcess(int16_t* sig, int n) {
    for (int i = 0; i < n; ++i) {
        int16_t x2 = x1_;
        x1_ = x0_;
        x0_ = sig[i];
        int32_t t = o.Mpy_32_16(y1hi_, y1lo_, kHpf100[1]);
        t = o.L_add(t, o.Mpy_32_16(y2hi_, y2lo_, kHpf100[2]));
        t = o.L_mac(t, x0_, kHpf100[3]);
        t = o.L_mac(t, x1_, kHpf100[4]);
        t = o.L_mac(t, x2, kHpf100[5]);
        t = o.L_shl(t, 2);
        y2hi_ = y1hi_;
        y2lo_ = y1lo_;
        o.L_Extract(t, &y1hi_, &y1lo_);
        // Doubles the output only. The saved state above stays undoubled, so the feedback is
        // unaffected.
        sig[i] = o.round(o.L_shl(t, 1));
    }
}

}  // namespace g729step
