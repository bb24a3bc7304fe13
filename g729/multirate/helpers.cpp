// Helpers of the full-rate and multi-rate encoders: the filtered fixed codevector, the log-area
// ratios and adaptive weighting factors, and the logarithmic frame energy.
#include "g729/core/dispatch.h"
#include "g729/core/fixed.h"
#include "g729/multirate/coder.h"

namespace g729 {

// Rebuilds the four pulse positions from a 13-bit index, three bits each plus bit 9, which moves
// the last pulse from 5k+3 to 5k+4. Index 0x1FFF gives 35, 36, 37 and 39. Residues modulo 5
// differ, so positions never coincide.
void FilteredCodevector(int32_t positionIndex, const int16_t* c, const int16_t* h, int16_t* y2) {
    int q[4] = {5 * (positionIndex & 7), 5 * ((positionIndex >> 3) & 7) + 1, 5 * ((positionIndex >> 6) & 7) + 2,
                5 * ((positionIndex >> 10) & 7) + 3 + ((positionIndex >> 9) & 1)};
    // Ascending order lets the output loop split at q[0] and q[1] and stop at the first pulse
    // later than n.
    for (int a = 0; a < 4; ++a)
        for (int b = a + 1; b < 4; ++b)
            if (q[b] < q[a]) {
                const int t = q[a];
                q[a] = q[b];
                q[b] = t;
            }
    int s[4];
    for (int k = 0; k < 4; ++k) s[k] = c[q[k]] >= 0 ? 1 : -1;
    for (int n = 0; n < 40; ++n) {
        if (n < q[0]) {
            y2[n] = 0;
        } else if (n < q[1]) {
            // A single pulse wraps (minus -32768 stays -32768), while sums of two or more
            // saturate.
            y2[n] = Wrap16(s[0] * int32_t(h[n - q[0]]));
        } else {
            int32_t sum = 0;
            for (int k = 0; k < 4 && q[k] <= n; ++k) sum += s[k] * int32_t(h[n - q[k]]);
            y2[n] = Sat16(sum);
        }
    }
}

// Piecewise-linear log-area ratio on the magnitude, sign restored last: rc -24576 gives a = 1536,
// then (1536 * 4567 - 3271557) >> 11 = 1827, stored as -1827.
void ReflectionToLar_G729(const int16_t* rc, int16_t* lar, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        const int32_t v = Abs16(rc[i]);
        const int32_t a = v >> 4;
        int32_t l;
        if (a <= 1299) {
            l = a;
        } else {
            const int32_t ac = a & ~1;
            int32_t s, o;
            if (a <= 1815) {
                s = 4567;
                o = 3271557;
            } else if (a <= 1944) {
                s = 11776;
                o = 16357786;
            } else {
                s = 27443;
                o = 46808433;
            }
            l = Sat32(int64_t(ac) * s - o) >> 11;
        }
        lar[i] = rc[i] < 0 ? Sat16(-int64_t(l)) : Sat16(l);
    }
}

void WeightingGammas_G729(const int16_t* lar, const int16_t* lsf, int16_t* flat, int16_t* gamma1, int16_t* gamma2,
                          int16_t* work) {
    const int16_t l0 = lar[0], l1 = lar[1];
    // Two threshold pairs give hysteresis: between them the flag keeps its previous value, so it
    // must persist between calls.
    if (*flat == 1 && l0 < -3562 && l1 > 1336) *flat = 0;
    else if (*flat == 0 && (l0 >= -3115 || l1 < 890)) *flat = 1;
    if (*flat == 1) {
        *gamma1 = 30802;
        *gamma2 = 19661;
        return;
    }
    *gamma1 = 32113;
    spLShiftC_16s(lsf, 1, work, 10);
    int32_t dmin = INT32_MAX;
    for (int i = 0; i < 9; ++i) {
        const int32_t d = Wrap16(int32_t(work[i + 1]) - work[i]);
        if (d < dmin) dmin = d;
    }
    // A minimum spacing of 1000 gives (1024 - 589) * 32 = 13920; closer pairs raise the factor up
    // to the 22938 cap.
    int32_t g = (1024 - ((dmin * 19302) >> 15)) * 32;
    if (g < 13107) g = 13107;
    if (g > 22938) g = 22938;
    *gamma2 = int16_t(g);
}

int16_t FrameEnergyLog_G729E(const int16_t* x, int32_t n) {
    static const int16_t kT[17] = {2466, 2520, 2571, 2619, 2665, 2708, 2749, 2789, 2827,
                                   2863, 2898, 2931, 2964, 2995, 3025, 3054, 3083};
    int32_t E = 0;
    spDotProd_16s32s_Sfs(x, x, n, &E, 0);
    if (E > 0x3FFFFFFF) E = 0x3FFFFFFF;
    int32_t c = 0;
    // Halving ends in 16..32, matching the 17 table entries. E = 1000 takes five halvings to 31,
    // giving 3085 + 3054 = 6139.
    while (E > 32) {
        E >>= 1;
        ++c;
    }
    const int32_t i = E - 16;
    // Energies below 16, zero included, have no table entry and return 1.
    if (i < 0) return 1;
    return Wrap16((c >= 2 ? 617 * c : 617) + kT[i]);
}

}  // namespace g729
