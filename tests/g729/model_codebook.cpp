// Encoder stages of the algebraic codebook search (four pulses in five tracks, depth-first)
// and the two-stage conjugate gain quantiser.
#include "g729/tables/tables.h"
#include "tests/g729/model.h"

namespace g729model {

using namespace g729;

namespace {

// Correlations of the impulse response between pulse positions. diag[t][i]: position 5i+t
// with itself; cross[a][b][i][j]: positions 5i+a and 5j+b. Each is the upper half of the
// doubled correlation summed from the start of h up to the later position's end.
struct Correlations {
    int16_t diag[5][8];
    int16_t cross[5][5][8][8];
};

void ImpulseCorrelations(const int16_t* H, Correlations* rr) {
    int16_t h[40];
    int32_t cor = 0;
    for (int i = 0; i < 40; ++i) cor = MulAcc(cor, H[i], H[i]);
    if (Hi16(cor) > 32000) {
        for (int i = 0; i < 40; ++i) h[i] = int16_t(H[i] >> 1);
    } else {
        int16_t k = int16_t(NormL(cor) >> 1);
        for (int i = 0; i < 40; ++i) h[i] = ShiftLeftSat16(H[i], k);
    }
    for (int t = 0; t < 5; ++t)
        for (int i = 0; i < 8; ++i) {
            int p = 5 * i + t;
            int32_t s = 0;
            for (int m = 0; m < 40 - p; ++m) s = MulAcc(s, h[m], h[m]);
            rr->diag[t][i] = Hi16(s);
        }
    static const int kPairs[9][2] = {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 2}, {1, 3}, {1, 4}, {2, 3}, {2, 4}};
    for (const auto& pr : kPairs) {
        const int a = pr[0], b = pr[1];
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 8; ++j) {
                int pa = 5 * i + a, pb = 5 * j + b;
                int d = pa > pb ? pa - pb : pb - pa;
                int last = pa > pb ? pa : pb;
                int32_t s = 0;
                for (int m = 0; m < 40 - last; ++m) s = MulAcc(s, h[m], h[m + d]);
                rr->cross[a][b][i][j] = Hi16(s);
            }
    }
}

constexpr int16_t kHalf = 16384, kQuarter = 8192, kEighth = 4096, kSixteenth = 2048;

inline bool Better(int16_t alp, int16_t sq, int16_t sq2, int16_t alp16) {
    return MulSub(MulDouble(alp, sq2), sq, alp16) > 0;
}

// Position of the largest dn in a track, skipping one position.
int16_t TrackMax(const int16_t* dn, int first, int16_t skip) {
    int16_t max = -1, pos = int16_t(first);
    for (int j = first; j < 40; j += 5)
        if (dn[j] > max && j != skip) {
            max = dn[j];
            pos = int16_t(j);
        }
    return pos;
}

int16_t Search(int16_t* dn, Correlations* rr, const int16_t* h, int16_t* cod, int16_t* y, int16_t* sign) {
    int16_t signDn[40], signDnInv[40];
    for (int i = 0; i < 40; ++i) {
        if (dn[i] >= 0) {
            signDn[i] = 32767;
            signDnInv[i] = -32768;
        } else {
            signDn[i] = -32768;
            signDnInv[i] = 32767;
            dn[i] = Neg16(dn[i]);
        }
    }
    static const int kSigned[9][2] = {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 2}, {1, 3}, {1, 4}, {2, 3}, {2, 4}};
    for (const auto& pr : kSigned) {
        const int a = pr[0], b = pr[1];
        for (int i = 0; i < 8; ++i) {
            const int16_t* psign = signDn[5 * i + a] < 0 ? signDnInv : signDn;
            for (int j = 0; j < 8; ++j) rr->cross[a][b][i][j] = MulQ15(rr->cross[a][b][i][j], psign[5 * j + b]);
        }
    }

    int16_t psk = -1, alpk = 1;
    int16_t ip0 = 0, ip1 = 1, ip2 = 2, ip3 = 3, ix = 0, iy = 0, ps = 0;
    int16_t tmp[8];
    for (int track = 3; track < 5; ++track) {
        // Pulses in track 2 and track 3/4, then in tracks 0 and 1.
        int16_t sq = -1, alp = 1, prev = -1, i0 = 0;
        for (int n = 0; n < 2; ++n) {
            i0 = TrackMax(dn, 2, prev);
            prev = i0;
            int j = i0 / 5;
            int16_t ps1 = dn[i0];
            int32_t alp1 = MulDouble(rr->diag[2][j], kQuarter);
            for (int k = 0, i1 = track; i1 < 40; i1 += 5, ++k) {
                int16_t ps2 = AddSat16(ps1, dn[i1]);
                int32_t alp2 = MulAcc(alp1, rr->cross[2][track][j][k], kHalf);
                alp2 = MulAcc(alp2, rr->diag[track][k], kQuarter);
                int16_t sq2 = MulQ15(ps2, ps2);
                int16_t alp16 = RoundSat(alp2);
                if (Better(alp, sq, sq2, alp16)) {
                    sq = sq2;
                    ps = ps2;
                    alp = alp16;
                    ix = i0;
                    iy = int16_t(i1);
                }
            }
        }
        i0 = ix;
        int16_t i1 = iy;
        int16_t ps0 = ps;
        int32_t alp0 = MulDouble(alp, kQuarter);
        sq = -1;
        alp = 1;
        for (int k = 0; k < 8; ++k) {
            int32_t s = MulDouble(rr->cross[1][2][k][i0 / 5], kQuarter);
            s = MulAcc(s, rr->cross[1][track][k][i1 / 5], kQuarter);
            s = MulAcc(s, rr->diag[1][k], kEighth);
            tmp[k] = RoundSat(s);
        }
        for (int k2 = 0, i2 = 0; i2 < 40; i2 += 5, ++k2) {
            int16_t ps1 = AddSat16(ps0, dn[i2]);
            int32_t alp1 = MulAcc(alp0, rr->cross[0][2][k2][i0 / 5], kEighth);
            alp1 = MulAcc(alp1, rr->cross[0][track][k2][i1 / 5], kEighth);
            alp1 = MulAcc(alp1, rr->diag[0][k2], kSixteenth);
            for (int k3 = 0, i3 = 1; i3 < 40; i3 += 5, ++k3) {
                int16_t ps2 = AddSat16(ps1, dn[i3]);
                int32_t alp2 = MulAcc(alp1, rr->cross[0][1][k2][k3], kEighth);
                alp2 = MulAcc(alp2, tmp[k3], kHalf);
                int16_t sq2 = MulQ15(ps2, ps2);
                int16_t alp16 = RoundSat(alp2);
                if (Better(alp, sq, sq2, alp16)) {
                    sq = sq2;
                    alp = alp16;
                    ix = int16_t(i2);
                    iy = int16_t(i3);
                }
            }
        }
        if (Better(alpk, psk, sq, alp)) {
            psk = sq;
            alpk = alp;
            ip2 = i0;
            ip3 = i1;
            ip0 = ix;
            ip1 = iy;
        }

        // Pulses in track 3/4 and track 0, then in tracks 1 and 2.
        sq = -1;
        alp = 1;
        prev = -1;
        for (int n = 0; n < 2; ++n) {
            i0 = TrackMax(dn, track, prev);
            prev = i0;
            int j = i0 / 5;
            int16_t ps1 = dn[i0];
            int32_t alp1 = MulDouble(rr->diag[track][j], kQuarter);
            for (int k = 0, i1b = 0; i1b < 40; i1b += 5, ++k) {
                int16_t ps2 = AddSat16(ps1, dn[i1b]);
                int32_t alp2 = MulAcc(alp1, rr->cross[0][track][k][j], kHalf);
                alp2 = MulAcc(alp2, rr->diag[0][k], kQuarter);
                int16_t sq2 = MulQ15(ps2, ps2);
                int16_t alp16 = RoundSat(alp2);
                if (Better(alp, sq, sq2, alp16)) {
                    sq = sq2;
                    ps = ps2;
                    alp = alp16;
                    ix = i0;
                    iy = int16_t(i1b);
                }
            }
        }
        i0 = ix;
        i1 = iy;
        ps0 = ps;
        alp0 = MulDouble(alp, kQuarter);
        sq = -1;
        alp = 1;
        for (int k = 0; k < 8; ++k) {
            int32_t s = MulDouble(rr->cross[2][track][k][i0 / 5], kQuarter);
            s = MulAcc(s, rr->cross[0][2][i1 / 5][k], kQuarter);
            s = MulAcc(s, rr->diag[2][k], kEighth);
            tmp[k] = RoundSat(s);
        }
        for (int k2 = 0, i2 = 1; i2 < 40; i2 += 5, ++k2) {
            int16_t ps1 = AddSat16(ps0, dn[i2]);
            int32_t alp1 = MulAcc(alp0, rr->cross[1][track][k2][i0 / 5], kEighth);
            alp1 = MulAcc(alp1, rr->cross[0][1][i1 / 5][k2], kEighth);
            alp1 = MulAcc(alp1, rr->diag[1][k2], kSixteenth);
            for (int k3 = 0, i3 = 2; i3 < 40; i3 += 5, ++k3) {
                int16_t ps2 = AddSat16(ps1, dn[i3]);
                int32_t alp2 = MulAcc(alp1, rr->cross[1][2][k2][k3], kEighth);
                alp2 = MulAcc(alp2, tmp[k3], kHalf);
                int16_t sq2 = MulQ15(ps2, ps2);
                int16_t alp16 = RoundSat(alp2);
                if (Better(alp, sq, sq2, alp16)) {
                    sq = sq2;
                    alp = alp16;
                    ix = int16_t(i2);
                    iy = int16_t(i3);
                }
            }
        }
        if (Better(alpk, psk, sq, alp)) {
            psk = sq;
            alpk = alp;
            ip3 = i0;
            ip0 = i1;
            ip1 = ix;
            ip2 = iy;
        }
    }

    const int16_t s0 = signDn[ip0], s1 = signDn[ip1], s2 = signDn[ip2], s3 = signDn[ip3];
    for (int i = 0; i < 40; ++i) cod[i] = 0;
    cod[ip0] = int16_t(s0 >> 2);
    cod[ip1] = int16_t(s1 >> 2);
    cod[ip2] = int16_t(s2 >> 2);
    cod[ip3] = int16_t(s3 >> 2);
    for (int i = 0; i < ip0; ++i) y[i] = 0;
    for (int i = ip0, j = 0; i < 40; ++i, ++j) y[i] = s0 > 0 ? h[j] : Neg16(h[j]);
    const int16_t pos[3] = {ip1, ip2, ip3};
    const int16_t sg[3] = {s1, s2, s3};
    for (int k = 0; k < 3; ++k)
        for (int i = pos[k], j = 0; i < 40; ++i, ++j) y[i] = sg[k] > 0 ? AddSat16(y[i], h[j]) : SubSat16(y[i], h[j]);
    int16_t signs = 0;
    if (s0 > 0) signs += 1;
    if (s1 > 0) signs += 2;
    if (s2 > 0) signs += 4;
    if (s3 > 0) signs += 8;
    *sign = signs;
    int16_t q3 = int16_t(ip3 / 5);
    int16_t jitter = int16_t(ip3 - (q3 * 5 + 3));
    int16_t code3 = int16_t(2 * q3 + jitter);
    return int16_t((ip0 / 5) + ((ip1 / 5) << 3) + ((ip2 / 5) << 6) + (code3 << 9));
}

}  // namespace

int16_t ModelFixedCodebook(const int16_t* x, int16_t* h, int16_t T0, int16_t pitchSharp, int16_t* code, int16_t* y,
                           int16_t* sign) {
    const int16_t sharp = ShiftLeftSat16(pitchSharp, 1);
    if (T0 < 40)
        for (int i = T0; i < 40; ++i) h[i] = AddSat16(h[i], MulQ15(h[i - T0], sharp));
    Correlations rr;
    ImpulseCorrelations(h, &rr);
    int16_t dn[40];
    ModelCrossCorrelation(h, x, dn);
    int16_t index = Search(dn, &rr, h, code, y, sign);
    if (T0 < 40)
        for (int i = T0; i < 40; ++i) code[i] = AddSat16(code[i], MulQ15(code[i - T0], sharp));
    return index;
}

void ModelCodeCorrelations(const int16_t* xn, const int16_t* y1, const int16_t* y2, int16_t* g, int16_t* e) {
    int16_t s2[40];
    for (int i = 0; i < 40; ++i) s2[i] = int16_t(y2[i] >> 3);
    int32_t acc = 1;
    for (int i = 0; i < 40; ++i) acc = MulAcc(acc, s2[i], s2[i]);
    int16_t exp = NormL(acc);
    g[2] = RoundSat(ShiftLeftSat32(acc, exp));
    e[2] = int16_t(exp + 19 - 16);
    acc = 1;
    for (int i = 0; i < 40; ++i) acc = MulAcc(acc, xn[i], s2[i]);
    exp = NormL(acc);
    g[3] = Neg16(RoundSat(ShiftLeftSat32(acc, exp)));
    e[3] = int16_t(exp + 10 - 16 - 1);
    acc = 1;
    for (int i = 0; i < 40; ++i) acc = MulAcc(acc, y1[i], s2[i]);
    exp = NormL(acc);
    g[4] = RoundSat(ShiftLeftSat32(acc, exp));
    e[4] = int16_t(exp + 10 - 16 - 1);
}

namespace {

constexpr int16_t kInvCoef = -17103;

void Preselect(const int16_t* best, int16_t* cand1, int16_t* cand2, int16_t gcode0) {
    int32_t cfbg = MulDouble(kGainCoef[0][0], best[0]);
    int32_t acc = kGainCoef32[1][1] >> 15;
    acc = AddSat32(cfbg, acc);
    int16_t acch = Hi16(acc);
    int32_t preg = MulDouble(acch, gcode0);
    acc = ShiftLeftSat32(best[1], 7);
    acc = SubSat32(acc, preg);
    acch = Hi16(ShiftLeftSat32(acc, 2));
    int32_t tmpX = MulDouble(acch, kInvCoef);

    acc = kGainCoef32[0][1] >> 10;
    acc = SubSat32(cfbg, acc);
    acch = Hi16(acc);
    acch = MulQ15(acch, gcode0);
    int32_t tmp = MulDouble(acch, kGainCoef[1][0]);
    preg = MulDouble(kGainCoef[0][0], best[1]);
    acc = SubSat32(tmp, preg >> 3);
    acch = Hi16(ShiftLeftSat32(acc, 2));
    int32_t tmpY = MulDouble(acch, kInvCoef);

    const int sftY = (14 + 4 + 1) - 16;
    const int sftX = (15 + 4 + 1) - 15;
    *cand1 = 0;
    *cand2 = 0;
    if (gcode0 > 0) {
        do {
            if (SubSat32(tmpY, ShiftRightSat32(MulDouble(kThr1[*cand1], gcode0), sftY)) > 0) ++*cand1;
            else break;
        } while (*cand1 < 8 - 4);
        do {
            if (SubSat32(tmpX, ShiftRightSat32(MulDouble(kThr2[*cand2], gcode0), sftX)) > 0) ++*cand2;
            else break;
        } while (*cand2 < 16 - 8);
    } else {
        do {
            if (SubSat32(tmpY, ShiftRightSat32(MulDouble(kThr1[*cand1], gcode0), sftY)) < 0) ++*cand1;
            else break;
        } while (*cand1 != 8 - 4);
        do {
            if (SubSat32(tmpX, ShiftRightSat32(MulDouble(kThr2[*cand2], gcode0), sftX)) < 0) ++*cand2;
            else break;
        } while (*cand2 != 16 - 8);
    }
}

// (t1 - t2) of two products with exponents, aligned to the smaller exponent and halved.
void AlignedDifference(int32_t t1, int16_t e1, int32_t t2, int16_t e2, int32_t* out, int16_t* exp) {
    if (e1 > e2) {
        *out = SubSat32(ShiftRightSat32(t1, e1 - e2 + 1), t2 >> 1);
        *exp = int16_t(e2 - 1);
    } else {
        *out = SubSat32(t1 >> 1, ShiftRightSat32(t2, e2 - e1 + 1));
        *exp = int16_t(e1 - 1);
    }
}

}  // namespace

int16_t ModelQuantiseGain(const int16_t* code, const int16_t* g, const int16_t* e, int16_t* pastQuaEn,
                          int16_t* gainPitch, int16_t* gainCode, int taming) {
    int16_t gcode0, expGcode0;
    ModelGainPredict(pastQuaEn, code, &gcode0, &expGcode0);

    int32_t t1 = MulDouble(g[0], g[2]);
    int16_t e1 = int16_t(e[0] + e[2] + 1 - 2);
    int32_t t2 = MulDouble(g[4], g[4]);
    int16_t e2 = int16_t(e[4] + e[4] + 1);
    int32_t L;
    int16_t exp;
    if (e1 > e2) {
        L = SubSat32(ShiftRightSat32(t1, e1 - e2), t2);
        exp = e2;
    } else {
        L = SubSat32(t1, ShiftRightSat32(t2, e2 - e1));
        exp = e1;
    }
    int16_t sft = NormL(L);
    int16_t denom = Hi16(ShiftLeftSat32(L, sft));
    int16_t expDenom = int16_t(exp + sft - 16);
    int16_t invDenom = Neg16(DivQ15(16384, denom));
    int16_t expInvDenom = int16_t(14 + 15 - expDenom);

    int16_t best[2];
    AlignedDifference(MulDouble(g[2], g[1]), int16_t(e[2] + e[1]), MulDouble(g[3], g[4]), int16_t(e[3] + e[4] + 1),
                      &L, &exp);
    sft = NormL(L);
    int16_t nume = Hi16(ShiftLeftSat32(L, sft));
    int16_t expNume = int16_t(exp + sft - 16);
    sft = int16_t(expNume + expInvDenom - (9 + 16 - 1));
    best[0] = Hi16(ShiftRightSat32(MulDouble(nume, invDenom), sft));
    if (taming == 1 && best[0] > 481) best[0] = 481;

    AlignedDifference(MulDouble(g[0], g[3]), int16_t(e[0] + e[3]), MulDouble(g[1], g[4]), int16_t(e[1] + e[4] + 1),
                      &L, &exp);
    sft = NormL(L);
    nume = Hi16(ShiftLeftSat32(L, sft));
    expNume = int16_t(exp + sft - 16);
    sft = int16_t(expNume + expInvDenom - (2 + 16 - 1));
    best[1] = Hi16(ShiftRightSat32(MulDouble(nume, invDenom), sft));

    int16_t gcode0Q4;
    if (expGcode0 >= 4) gcode0Q4 = ShiftRight16(gcode0, expGcode0 - 4);
    else gcode0Q4 = Hi16(ShiftLeftSat32(gcode0, 4 + 16 - expGcode0));

    int16_t cand1, cand2;
    Preselect(best, &cand1, &cand2, gcode0Q4);

    int16_t expMin[5];
    expMin[0] = int16_t(e[0] + 13);
    expMin[1] = int16_t(e[1] + 14);
    expMin[2] = int16_t(e[2] + 2 * expGcode0 - 21);
    expMin[3] = int16_t(e[3] + expGcode0 - 3);
    expMin[4] = int16_t(e[4] + expGcode0 - 4);
    int16_t eMin = expMin[0];
    for (int i = 1; i < 5; ++i)
        if (expMin[i] < eMin) eMin = expMin[i];
    int16_t coeff[5], coeffLo[5];
    for (int i = 0; i < 5; ++i) {
        int32_t t = ShiftRightSat32(int32_t(g[i]) << 16, expMin[i] - eMin);
        SplitHiLo(t, &coeff[i], &coeffLo[i]);
    }

    int32_t distMin = INT32_MAX;
    int16_t index1 = cand1, index2 = cand2;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 8; ++j) {
            int16_t gPitch = AddSat16(kGbk1[cand1 + i][0], kGbk2[cand2 + j][0]);
            if (taming == 1 && gPitch >= 16383) continue;
            int32_t sum = AddSat32(kGbk1[cand1 + i][1], kGbk2[cand2 + j][1]);
            int16_t tmp = int16_t(uint16_t(uint32_t(sum >> 1) & 0xffff));
            int16_t gCode = MulQ15(gcode0, tmp);
            int16_t g2Pitch = MulQ15(gPitch, gPitch);
            int16_t g2Code = MulQ15(gCode, gCode);
            int16_t gPitCod = MulQ15(gCode, gPitch);
            int32_t d = MulHiLo16(coeff[0], coeffLo[0], g2Pitch);
            d = AddSat32(d, MulHiLo16(coeff[1], coeffLo[1], gPitch));
            d = AddSat32(d, MulHiLo16(coeff[2], coeffLo[2], g2Code));
            d = AddSat32(d, MulHiLo16(coeff[3], coeffLo[3], gCode));
            d = AddSat32(d, MulHiLo16(coeff[4], coeffLo[4], gPitCod));
            if (SubSat32(d, distMin) < 0) {
                distMin = d;
                index1 = int16_t(cand1 + i);
                index2 = int16_t(cand2 + j);
            }
        }
    *gainPitch = AddSat16(kGbk1[index1][0], kGbk2[index2][0]);
    int32_t gbk12 = AddSat32(kGbk1[index1][1], kGbk2[index2][1]);
    int16_t tmp = int16_t(uint16_t(uint32_t(gbk12 >> 1) & 0xffff));
    int32_t acc = MulDouble(tmp, gcode0);
    acc = ShiftLeftSat32(acc, -expGcode0 + 4);
    *gainCode = Hi16(acc);
    ModelGainUpdate(pastQuaEn, gbk12);
    return int16_t(kGainMap1[index1] * 16 + kGainMap2[index2]);
}

}  // namespace g729model
