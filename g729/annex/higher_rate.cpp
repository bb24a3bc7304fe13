// The 11.8 kbit/s fixed-codebook search: ten pulses (two per track, forward LPC frames) or
// twelve (three on two neighbouring tracks, backward LPC frames), placed pair by pair from the
// three best starting track pairs, with the correlation, scaling, track-table and packing
// kernels it stands on.
#include <cstring>

#include "g729/annex/annex.h"
#include "g729/annex/annex_internal.h"
#include "g729/core/fixed.h"

namespace g729 {

// ---------------------------------------------------------------------------------------------
// Correlation of target and impulse response, scaling and narrowing
// ---------------------------------------------------------------------------------------------

SpStatus spCrossCorrImpulse_16s32s_Sfs_ref(const int16_t* pH, const int16_t* pX, int32_t len, int32_t* pDst,
                                           int32_t sf) {
    if (!pH || !pX || !pDst) return kStsNullPtrErr;
    if (len <= 0) return kStsSizeErr;
    // Lag i has len - i products, pX[i + j] times pH[j], so neither array is read past len. The
    // sum is unsigned so that an overflow wraps instead of being undefined.
    for (int32_t i = 0; i < len; ++i) {
        uint32_t acc = 0;
        for (int32_t j = 0; j < len - i; ++j) acc += uint32_t(int32_t(pX[i + j]) * pH[j]);
        // A negative sf shifts left: sf = -3 multiplies by 8. The masks hold the count to 0..31,
        // and negating in 64 bits keeps the lowest 32-bit sf well defined.
        pDst[i] = sf >= 0 ? int32_t(acc) >> (sf & 31) : int32_t(acc << ((-int64_t(sf)) & 31));
    }
    return kStsNoErr;
}

void kernScaleRoundSat_32s16s_Sfs_ref(const int32_t* src, int16_t* dst, int32_t len, int32_t sf) {
    for (int32_t i = 0; i < len; ++i) {
        int32_t v;
        // The right shift rounds half up: with sf = 3 the added 4 turns 12 into 16 >> 3 = 2 and
        // -12 into -8 >> 3 = -1. A count that masks to 0 gets no rounding term.
        if (sf > 0) {
            const int s = sf & 31;
            v = int32_t(uint32_t(src[i]) + (s ? (uint32_t(1) << (s - 1)) : 0u)) >> s;
        } else {
            v = int32_t(uint32_t(src[i]) << ((-int64_t(sf)) & 31));
        }
        dst[i] = Sat16(v);
    }
}

void kernRShiftSat_32s16s_ref(const int32_t* src, int16_t* dst, int32_t len, int32_t s) {
    // A negative shift returns with dst untouched. There is no rounding term here, so values go
    // down towards minus infinity before they are saturated.
    if (s < 0) return;
    for (int32_t i = 0; i < len; ++i) dst[i] = Sat16(src[i] >> (s & 31));
}

int32_t kernTrackCrossCorr_16s_Sfs_ref(const int16_t* x, const int16_t* y, int32_t len, int32_t step, int16_t* dst,
                                       int32_t count, int32_t sf) {
    const uint32_t rnd = sf >= 1 ? uint32_t(1) << ((sf - 1) & 31) : 0u;
    for (int32_t k = 0; k < count; ++k) {
        // The overlap shrinks by step from one output to the next, which keeps y inside len: with
        // len = 36 and step = 5, output 7 is left with 36 - 35 = 1 product.
        const int64_t n = int64_t(len) - int64_t(k) * step;
        uint32_t S = 0;
        for (int64_t i = 0; i < n; ++i) S += uint32_t(int32_t(x[i]) * y[int64_t(k) * step + i]);
        dst[k] = Wrap16(int32_t(S + rnd) >> (sf & 31));
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Track tables
// ---------------------------------------------------------------------------------------------

bool kernNormalizeImpulse_G729E_16s(const int16_t* h, int32_t E,
                                    SpStatus (*energyFn)(const int16_t*, int32_t, int32_t, int32_t*), int16_t* hn) {
    // An energy of zero, or one that has wrapped negative, gives a zero response, so hn is filled
    // on both return paths.
    if (E <= 0) {
        for (int n = 0; n < 40; ++n) hn[n] = 0;
        return false;
    }
    // A response of energy 2^30 or more is brought below it first (halving), so that the
    // normalised response always has its fixed energy.
    int16_t work[40];
    // The first halving reads the caller's h and later ones read work, so h itself is left
    // unchanged. The energy is measured again after a halving because the dropped low bits make it
    // differ from E / 4.
    const int16_t* src = h;
    while (E >= (int32_t(1) << 30)) {
        for (int n = 0; n < 40; ++n) work[n] = int16_t(src[n] >> 1);
        src = work;
        energyFn(work, 40, 0, &E);
    }
    // Shifting samples by c raises the energy by 2 * c bits, hence the halved count. For E = 2^20
    // the norm is 10, c is 4 and the energy becomes 2^28. E below 2^30 makes the norm at least 1,
    // which keeps c from going negative.
    const int c = (Norm32(E) - 1) >> 1;
    int32_t e = ShlW(E, 2 * c) >> 11;
    spInvSqrt_32s_I_ref(&e, 1);
    const int32_t f = Wrap16(e >> 8);
    // The shift by c does the coarse scaling in powers of two, and the factor f, from the inverse
    // square root of the shifted energy, does the rest.
    for (int n = 0; n < 40; ++n) hn[n] = Wrap16((int32_t(Wrap16(int32_t(src[n]) << c)) * f) >> 15);
    return true;
}

void kernTrackCorrSums_G729E_16s32s_ref(const int16_t* g, int16_t* diag, int32_t* cross) {
    // g holds two words per sample, and P adds the products of both words. When the second word is
    // zero this is the plain product of samples m and n.
    auto P = [g](int m, int n) {
        return uint32_t(int32_t(g[2 * m]) * g[2 * n]) + uint32_t(int32_t(g[2 * m + 1]) * g[2 * n + 1]);
    };
    auto Phi = [&P](int i, int j) {
        uint32_t s = 0;
        for (int n = (i > j ? i : j); n < 40; ++n) s += P(n - i, n - j);
        return s;
    };
    // The diagonal is rounded and reduced to its high half here, while the cross terms below get
    // their rounding constant but keep 32 bits, so the shift by 15 is left to the caller.
    for (int t = 0; t < 5; ++t)
        for (int k = 0; k < 8; ++k) diag[8 * t + k] = int16_t((32768u + Phi(5 * k + t, 5 * k + t)) >> 16);
    for (int t = 0; t < 5; ++t)
        for (int a = 0; a < 8; ++a)
            for (int b = 0; b < 8; ++b)
                cross[64 * t + 8 * a + b] = int32_t(16384u + Phi(5 * a + t, 5 * b + (t + 1) % 5));
}

void kernTrackCorrSign_G729E_16s_ref(int16_t* R, const int16_t* s, const int16_t* sInv) {
    for (int t = 0; t < 5; ++t)
        for (int a = 0; a < 8; ++a) {
            const int x = 5 * a + t;
            // Choosing the table by the sign at x makes sigma[y] the product of both signs. With s
            // holding 32767 or -32768 and sInv the reverse, equal signs turn 100 into 99 and
            // opposite signs turn it into -100.
            const int16_t* sigma = s[x] >= 0 ? s : sInv;
            for (int b = 0; b < 8; ++b) {
                const int y = 5 * b + (t + 1) % 5;
                int16_t& r = R[64 * t + 8 * a + b];
                r = Wrap16((int32_t(r) * sigma[y]) >> 15);
            }
        }
}

void kernTrackCorrMatrix_G729E_16s_ref(const int16_t* h, const int16_t* s, const int16_t* sInv, int16_t* hn,
                                       int16_t* hnNeg, int16_t* D, int16_t* R) {
    int32_t E;
    kernEnergy_16s32s_ref(h, 40, 0, &E);
    // hn has to be ready before hnNeg, D and R, which are built from it. A response without energy
    // leaves it zero, and then D and R are zero too, as 32768 >> 16 and 16384 >> 15 both give 0.
    kernNormalizeImpulse_G729E_16s(h, E, kernEnergy_16s32s_ref, hn);
    for (int n = 0; n < 40; ++n) hnNeg[n] = Wrap16(-int32_t(hn[n]));
    // Running sums along the diagonals, from the end of the subframe.
    uint32_t acc = 32768;
    // A pulse at p has the energy of hn[0..39 - p], so one pass from p = 39 downwards yields the
    // 40 values by adding one square at a time. They are stored by track: p = 12 goes to D[18].
    for (int m = 0; m < 40; ++m) {
        acc += uint32_t(int32_t(hn[m]) * hn[m]);
        const int p = 39 - m;
        D[8 * (p % 5) + p / 5] = int16_t(acc >> 16);
    }
    for (int t = 0; t < 5; ++t)
        for (int a = 0; a < 8; ++a)
            for (int b = 0; b < 8; ++b) {
                const int x = 5 * a + t, y = 5 * b + (t + 1) % 5;
                // The later pulse limits the overlap. For x = 9 and y = 10 the distance is 1 and
                // top is 29, giving 30 products.
                const int d = x > y ? x - y : y - x, top = 39 - (x > y ? x : y);
                uint32_t c = 16384;
                for (int n = 0; n <= top; ++n) c += uint32_t(int32_t(hn[n]) * hn[n + d]);
                // Shifting by 15 where D is shifted by 16 leaves R with the factor 2 that a cross
                // term has in the energy of a sum. The search can therefore add D and R directly.
                R[64 * t + 8 * a + b] = Wrap16(int32_t(c) >> 15);
            }
    kernTrackCorrSign_G729E_16s_ref(R, s, sInv);
}

// ---------------------------------------------------------------------------------------------
// Code vector and index packing
// ---------------------------------------------------------------------------------------------

namespace {
void AddPulse(int p, bool positive, const int16_t* hHalf, int16_t* code, int16_t* y) {
    // Adding rather than assigning lets two pulses share a position: two positive ones give 8192.
    // The response is halved by the caller to go with the half-size pulse.
    code[p] = Wrap16(int32_t(code[p]) + (positive ? 4096 : -4096));
    for (int n = p; n < 40; ++n) y[n] = Sat16(int32_t(y[n]) + (positive ? hHalf[n - p] : -int32_t(hHalf[n - p])));
}
}  // namespace

void kernBuildCode35_G729E_16s_ref(const int16_t* pos, const int16_t* sign, const int16_t* hHalf, int16_t* code,
                                   int16_t* y, int16_t* w) {
    for (int n = 0; n < 40; ++n) code[n] = y[n] = 0;
    // The value -1 marks a track without a pulse yet. The packing below expects the ten positions
    // to hold two pulses for each of the five tracks.
    for (int t = 0; t < 5; ++t) w[t] = -1;
    for (int i = 0; i < 10; ++i) {
        const int p = pos[i], t = p % 5, k = p / 5;
        const bool positive = sign[p] > 0;
        AddPulse(p, positive, hHalf, code, y);
        // A pulse code has the position within the track in its low three bits and 8 added for a
        // negative sign.
        const int q = positive ? k : k + 8;
        if (w[t] < 0) {
            w[t] = int16_t(q);
        } else {
            const int e = w[t];
            // The order of the two codes carries one of the signs, since the caller masks the
            // first code's sign bit away. Equal signs put the smaller position first, opposite
            // signs the larger: +2 and +5 give 0x25 after the mask, +2 and -5 give 0x52, where 5
            // before 2 tells that the signs differ.
            if ((e & 8) == (q & 8)) w[t] = int16_t(0x100 + 16 * (e < q ? e : q) + (e < q ? q : e));
            else if ((e & 7) > (q & 7)) w[t] = int16_t(0x100 + 16 * e + q);
            else w[t] = int16_t(0x100 + 16 * q + e);
        }
    }
}

namespace {
// The third pulse of a starting track: c, y and the 10-bit word of the track's three codes.
int16_t AddThirdPulse(int p, const int16_t* sign, const int16_t* hHalf, int16_t* code, int16_t* y, int16_t w) {
    const bool positive = sign[p] > 0;
    AddPulse(p, positive, hHalf, code, y);
    // Both four-bit codes are taken back out of the pair word, so w must be passed before it is
    // masked to seven bits.
    int q[3] = {(w >> 4) & 15, w & 15, positive ? p / 5 : p / 5 + 8};
    // This sorts by position alone, and the signs travel with their codes.
    for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2 - a; ++b)
            if ((q[b] & 7) > (q[b + 1] & 7)) {
                const int tmp = q[b];
                q[b] = q[b + 1];
                q[b + 1] = tmp;
            }
    // g collects the three sign bits in order of position. A value and its complement, such as 1
    // and 6, have the same pattern of equal and different signs, so they share a case below.
    const int g = 4 * ((q[0] >> 3) & 1) + 2 * ((q[1] >> 3) & 1) + ((q[2] >> 3) & 1);
    int A, B, C;
    // Just C keeps its sign bit; the order of A, B and C tells the other two signs. For +1, +4 and
    // -6, g is 1, so A = 6, B = 1, C = 4 and the word is 6 * 128 + 16 + 4 = 788.
    switch (g) {
        case 0: case 7: A = q[0] & 7; B = q[1] & 7; C = q[2]; break;
        case 1: case 6: A = q[2] & 7; B = q[0] & 7; C = q[1]; break;
        case 2: case 5: A = q[1] & 7; B = q[0] & 7; C = q[2]; break;
        default: A = q[1] & 7; B = q[2] & 7; C = q[0]; break;
    }
    return int16_t((A << 7) | (B << 4) | C);
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// Pulse search
// ---------------------------------------------------------------------------------------------

void kernPulsePairSearch_G729E_16s_ref(const int16_t* tracks, const int16_t* ps, int16_t* alp, int16_t* ix,
                                       int16_t* iy, const int16_t* dn, const int16_t* corX, const int16_t* corY,
                                       const int16_t* rr) {
    const int tx = uint16_t(tracks[0]), ty = uint16_t(tracks[1]);
    // The ratio -1 / 1 lies below that of a candidate with non-negative sq and positive energy, so
    // the first such candidate is accepted.
    int32_t sqk = -1, alpk = 1;
    int bi = 0, bj = 0;
    bool found = false;
    for (int i = 0; i < 8; ++i) {
        const int32_t ps1 = Sat16(int32_t(*ps) + dn[tx + 5 * i]);
        const int32_t alp1 = Sat16(int32_t(*alp) + corX[i]);
        for (int j = 0; j < 8; ++j) {
            const int32_t ps2 = Sat16(ps1 + dn[ty + 5 * j]);
            const int32_t alp2 = Sat16(alp1 + Sat16(int32_t(corY[j]) + rr[8 * i + j]));
            const int32_t sq = Wrap16((ps2 * ps2) >> 15);
            // This compares sq / alp2 with sqk / alpk by cross products, which avoids a division
            // and holds for positive energies. A 90 / 40 beats 100 / 50 because 50 * 90 - 100 * 40
            // = 500. On a tie the earlier pair stays.
            if (SubW(alpk * sq, sqk * alp2) > 0) {
                sqk = sq;
                alpk = alp2;
                bi = i;
                bj = j;
                found = true;
            }
        }
    }
    // No candidate above the start value (a response of zero energy): index 0 of both tracks.
    *ix = int16_t(tx + 5 * bi);
    *iy = int16_t(ty + 5 * bj);
    *alp = found ? int16_t(alpk) : int16_t(1);
}

void kernPulseSearchBody_G729E(int npairs, int16_t* dn, const int16_t* cn, const int16_t* h, int16_t* code,
                               int16_t* y, int16_t* indices, const SearchKernelsE& k) {
    // Normalisation factors of the residual and of the correlations.
    auto factor = [&k](const int16_t* v) {
        int32_t E;
        k.energy(v, 40, 0, &E);
        // The floor of 512 keeps the inverse square root away from zero for a silent input, and
        // doubling in 64 bits lets the saturation catch large energies.
        int32_t e = E < 256 ? 512 : Sat32(2 * int64_t(E));
        spInvSqrt_32s_I_ref(&e, 1);
        return int32_t(e >> 11);
    };
    const int32_t kcn = (factor(cn) * 32767) >> 15;
    const int32_t kdn = factor(dn);

    alignas(16) int16_t s[40], sInv[40];
    int32_t M[5] = {-1, -1, -1, -1, -1};
    int P[5] = {0, 1, 2, 3, 4};
    for (int t = 0; t < 5; ++t)
        for (int n = t; n < 40; n += 5) {
            // Residual and correlation are brought to comparable size and added. The sum fixes the
            // sign of a pulse at n before the search starts, and its magnitude ranks the
            // positions.
            const int32_t b = AddW(MulW(cn[n], kcn), MulW(dn[n], kdn));
            if (b >= 0) {
                s[n] = 32767;
                sInv[n] = -32768;
            } else {
                s[n] = -32768;
                sInv[n] = 32767;
                // With dn negated along with the sign, the search can add correlations without
                // looking at signs. This changes the caller's array.
                dn[n] = Wrap16(-int32_t(dn[n]));
            }
            const int64_t ab = b < 0 ? -int64_t(b) : int64_t(b);
            // The strict comparison keeps the earliest position on a tie, and the start value -1
            // lets even a track of zeros set its first position.
            if (ab > M[t]) {
                M[t] = int32_t(ab > INT32_MAX ? INT32_MAX : ab);
                P[t] = n;
            }
        }

    // Impulse-response area: zeros, hn, zeros, -hn, so that hn placed at p reads from hn - p.
    alignas(32) int16_t area[160] = {};
    int16_t* hn = area + 40;
    int16_t* hnNeg = area + 120;
    alignas(32) int16_t D[40], R[320];
    k.tables(h, s, sInv, hn, hnNeg, D, R);
    auto Dp = [&D](int p) { return int32_t(D[8 * (p % 5) + p / 5]); };

    int32_t m[5];
    // A start pairs the strongest position of a track with that of the next track, and track 4 is
    // followed by track 0.
    for (int t = 0; t < 5; ++t) m[t] = AddW(M[t], M[(t + 1) % 5]);
    int starts[3];
    for (int r = 0; r < 3; ++r) {
        int best = 0;
        for (int t = 1; t < 5; ++t)
            if (m[t] > m[best]) best = t;
        starts[r] = best;
        // Marking the pick with -1 takes it out of the running for the next rounds.
        m[best] = -1;
    }

    const int npulses = 2 + 2 * npairs;
    int16_t bestList[12] = {}, list[12];
    int32_t bestSq = -1, bestAlp = 1;
    bool chosen = false;
    for (int r = 0; r < 3; ++r) {
        const int st = starts[r];
        list[0] = int16_t(P[st]);
        list[1] = int16_t(P[(st + 1) % 5]);
        int16_t ps = Wrap16(int32_t(dn[list[0]]) + dn[list[1]]);
        int16_t alp = Wrap16(Dp(list[0]) + Dp(list[1]) + R[64 * st + 8 * (list[0] / 5) + list[1] / 5]);
        alignas(16) int16_t vec[40] = {};
        for (int step = 0; step < npairs; ++step) {
            const int kk = 2 + 2 * step;
            // The pairs go round the tracks. From st = 0 they are (2,3), (4,0), (1,2), (3,4),
            // which with the start gives two pulses per track; a fifth pair (0,1) gives those two
            // tracks a third.
            const int ta = (st + kk) % 5, tb = (st + kk + 1) % 5;
            // Just the two newest pulses are added, because vec still holds the summed responses
            // of the earlier ones.
            for (int q = kk - 2; q < kk; ++q) {
                const int p = list[q];
                k.accumulate(vec, (s[p] >= 0 ? hn : hnNeg) - p);
            }
            alignas(16) int16_t Ca[8], Cb[8], B3[8], B4[8];
            k.trackCorr(hn, vec + ta, 40 - ta, 5, Ca, 8, 15);
            k.trackCorr(hn, vec + tb, 40 - tb, 5, Cb, 8, 15);
            for (int j = 0; j < 8; ++j) {
                // This is what a candidate adds to the energy by itself: twice its correlation
                // with the pulses already placed, put to its sign, plus its own energy. The factor
                // 2 comes from the shift by 15, as in R.
                B3[j] = Wrap16(int32_t(Wrap16((int32_t(s[ta + 5 * j]) * Ca[j]) >> 15)) + D[8 * ta + j]);
                B4[j] = Wrap16(int32_t(Wrap16((int32_t(s[tb + 5 * j]) * Cb[j]) >> 15)) + D[8 * tb + j]);
            }
            const int16_t* Rb = R + 64 * ta;
            int16_t pa, pb;
            // Both branches set pa, pb and alp and leave ps alone, so ps is brought up to date
            // once, after them.
            if (k.pair) {
                const int16_t tracks[2] = {int16_t(ta), int16_t(tb)};
                k.pair(tracks, &ps, &alp, &pa, &pb, dn, B3, B4, Rb);
            } else {
                int32_t psk = -1, alpk = 1;
                int b0 = 0, b1 = 0;
                bool found = false;
                for (int j0 = 0; j0 < 8; ++j0) {
                    const int32_t ps1 = Sat16(int32_t(ps) + dn[ta + 5 * j0]);
                    const int32_t alp1 = Sat16(int32_t(alp) + B3[j0]);
                    for (int j1 = 0; j1 < 8; ++j1) {
                        const int32_t ps2 = Sat16(ps1 + dn[tb + 5 * j1]);
                        const int32_t alp2 = Sat16(alp1 + Wrap16(int32_t(B4[j1]) + Rb[8 * j0 + j1]));
                        const int32_t sq2 = Wrap16((ps2 * ps2) >> 15);
                        if (SubW(alpk * sq2, psk * alp2) > 0) {
                            psk = sq2;
                            alpk = alp2;
                            b0 = j0;
                            b1 = j1;
                            found = true;
                        }
                    }
                }
                pa = int16_t(ta + 5 * b0);
                pb = int16_t(tb + 5 * b1);
                alp = found ? int16_t(alpk) : int16_t(1);
            }
            list[kk] = pa;
            list[kk + 1] = pb;
            ps = Sat16(int32_t(ps) + dn[pa] + dn[pb]);
        }
        const int32_t sq = Wrap16((int32_t(ps) * ps) >> 15);
        // No start above the start value (degenerate input): the first start's pulses.
        if (SubW(bestAlp * sq, bestSq * int32_t(alp)) > 0 || !chosen) {
            // The first start is stored even when it does not win, but then the reference ratio
            // stays at its start value, so a later start still has to beat just that.
            if (SubW(bestAlp * sq, bestSq * int32_t(alp)) > 0) {
                bestSq = sq;
                bestAlp = alp;
            }
            chosen = true;
            std::memcpy(bestList, list, sizeof(int16_t) * size_t(npulses));
        }
    }

    alignas(16) int16_t hHalf[40];
    for (int n = 0; n < 40; ++n) hHalf[n] = int16_t(h[n] >> 1);
    int16_t w[5];
    if (npairs == 4) {
        k.buildCode(bestList, s, hHalf, code, y, w);
        for (int t = 0; t < 5; ++t) indices[t] = int16_t(w[t] & 0x7F);
        return;
    }
    // The last ten pulses hold two for each track, which is what buildCode needs. The two starting
    // pulses are left out and added afterwards as the third on their tracks.
    k.buildCode(bestList + 2, s, hHalf, code, y, w);
    const int st = bestList[0] % 5;
    const int16_t w0 = AddThirdPulse(bestList[0], s, hHalf, code, y, w[st]);
    const int16_t w1 = AddThirdPulse(bestList[1], s, hHalf, code, y, w[(st + 1) % 5]);
    // The start track sits above the ten-bit word, so the largest index is 4 * 1024 + 1023 = 5119.
    // The remaining words follow in track order from st, not from track 0.
    indices[0] = int16_t(1024 * st + w0);
    indices[1] = w1;
    for (int q = 2; q < 5; ++q) indices[q] = int16_t(w[(st + q) % 5] & 0x7F);
}

SpStatus kernFixedCodebookSearchBody_G729E(int16_t mode, const int16_t* pTarget, const int16_t* pLtpResidual,
                                           const int16_t* pH, int16_t* pCode, int16_t* pY, int16_t* pIndices,
                                           const SearchKernelsE& k) {
    if (!pTarget || !pLtpResidual || !pH || !pCode || !pY || !pIndices) return kStsNullPtrErr;
    alignas(16) int32_t d32[40];
    k.crossCorr(pH, pTarget, 40, d32, 0);
    uint32_t c = 5;
    for (int t = 0; t < 5; ++t) {
        uint32_t mt = 0;
        for (int p = t; p < 40; p += 5) {
            // Negating as unsigned also gives the right magnitude for the lowest 32-bit value.
            const uint32_t a = d32[p] < 0 ? 0u - uint32_t(d32[p]) : uint32_t(d32[p]);
            if (a > mt) mt = a;
        }
        c += mt;
    }
    // A sum of 2^31 or more does not fit the signed norm and counts as one bit too many, hence -1.
    const int n = c == 0 ? 0 : (c >= 0x80000000u ? -1 : Norm32(int32_t(c)));
    alignas(16) int16_t d[40];
    // The shift brings the sum of the five track maxima to between 2^13 and about 2^14, so two
    // pulses per track fit 16 bits. For c = 2^20, n is 10 and the shift by 7 gives 8192.
    k.scaleRound(d32, d, 40, 17 - n);
    // The pulse search flips signs in d, which is a local copy, so the caller's target is not
    // changed.
    if (mode == 0) k.pulses35(d, pLtpResidual, pH, pCode, pY, pIndices);
    else k.pulses44(d, pLtpResidual, pH, pCode, pY, pIndices);
    return kStsNoErr;
}

void kernAccumulate_16s_ref(int16_t* vec, const int16_t* src) {
    for (int n = 0; n < 40; ++n) vec[n] = Sat16(int32_t(vec[n]) + src[n]);
}

namespace {
// These are declared ahead because the table points to them while their bodies pass that same
// table on.
void Search35Ref(int16_t* dn, const int16_t* cn, const int16_t* h, int16_t* code, int16_t* y, int16_t* idx);
void Search44Ref(int16_t* dn, const int16_t* cn, const int16_t* h, int16_t* code, int16_t* y, int16_t* idx);
// The null entry is the pair kernel, which makes the search body run its own pair loop.
const SearchKernelsE kSearchRef = {kernEnergy_16s32s_ref,          kernTrackCorrMatrix_G729E_16s_ref,
                                   kernTrackCrossCorr_16s_Sfs_ref, nullptr,
                                   kernBuildCode35_G729E_16s_ref,  spCrossCorrImpulse_16s32s_Sfs_ref,
                                   kernScaleRoundSat_32s16s_Sfs_ref, Search35Ref,
                                   Search44Ref,                    kernAccumulate_16s_ref};
void Search35Ref(int16_t* dn, const int16_t* cn, const int16_t* h, int16_t* code, int16_t* y, int16_t* idx) {
    kernPulseSearchBody_G729E(4, dn, cn, h, code, y, idx, kSearchRef);
}
void Search44Ref(int16_t* dn, const int16_t* cn, const int16_t* h, int16_t* code, int16_t* y, int16_t* idx) {
    kernPulseSearchBody_G729E(5, dn, cn, h, code, y, idx, kSearchRef);
}
}  // namespace

void kernPulseSearch35_G729E_16s_ref(int16_t* dn, const int16_t* cn, const int16_t* h, int16_t* code, int16_t* y,
                                     int16_t* indices) {
    Search35Ref(dn, cn, h, code, y, indices);
}
void kernPulseSearch44_G729E_16s_ref(int16_t* dn, const int16_t* cn, const int16_t* h, int16_t* code, int16_t* y,
                                     int16_t* indices) {
    Search44Ref(dn, cn, h, code, y, indices);
}

SpStatus spFixedCodebookSearch_G729E_16s_ref(int16_t mode, const int16_t* pTarget, const int16_t* pLtpResidual,
                                             const int16_t* pH, int16_t* pCode, int16_t* pY, int16_t* pIndices) {
    return kernFixedCodebookSearchBody_G729E(mode, pTarget, pLtpResidual, pH, pCode, pY, pIndices, kSearchRef);
}

}  // namespace g729
