// Comfort noise shared by the decoder and the encoder's discontinuous transmission: the
// Gaussian generator, the random excitation parameters, the scaling of the noise to the
// comfort-noise gain, the excitation that mixes noise, adaptive vector and pulses, and the
// SID energy quantiser with its gain table.
#include "g729/codec/state.h"
#include "g729/core/dispatch.h"
#include "g729/core/fixed.h"

namespace g729 {

// Indexed by the 5-bit SID gain field or by the index from QuantEnergy_G729B, whose levels it
// follows: steps of about 4 dB from entry 1 to 6 and about 2 dB from there on.
const int16_t kSidGainTable[32] = {2,    5,    8,    13,   20,   32,   50,   64,   80,   101,  127,
                                   160,  201,  253,  318,  401,  505,  635,  800,  1007, 1268, 1596,
                                   2010, 2530, 3185, 4009, 5048, 6355, 8000, 10071, 12679, 15962};

namespace {
// A 16-bit congruential generator whose state is also its output: 11111 is followed by 10260. The
// product fits in 32 bits before it wraps to 16.
inline int16_t NextRandom(int16_t* seed) {
    *seed = Wrap16(int32_t(*seed) * 31821 + 13849);
    return *seed;
}
}  // namespace

// Sums twelve uniform draws per sample, which approximates a Gaussian. The sum stays within 12 *
// 32768, so the shifted sample lies within 3072 in magnitude. A 40-sample vector uses up 480
// draws, and the advanced seed is returned to the caller.
SpStatus spRandomNoiseExcitation_G729B_16s_ref(int16_t* pSeed, int16_t* pDst, int32_t len) {
    if (!pSeed || !pDst) return kStsNullPtrErr;
    if (len < 1) return kStsSizeErr;
    int16_t seed = *pSeed;
    for (int32_t i = 0; i < len; ++i) {
        int32_t sum = 0;
        for (int k = 0; k < 12; ++k) sum += NextRandom(&seed);
        pDst[i] = Wrap16(sum >> 7);
    }
    *pSeed = seed;
    return kStsNoErr;
}

namespace {

// The first 32 noise subframes after speech: the Gaussian vector, the seed after it and the
// inverse square root of its energy, as the generator gives them starting from seed 11111 with
// the three excitation-parameter draws before each vector.
struct NoiseCache {
    int16_t vectors[32][40];
    int16_t seeds[32];
    int32_t invSqrt[32];
    NoiseCache() {
        int16_t seed = 11111;
        for (int k = 0; k < 32; ++k) {
            // Stands in for the three draws of RandomExcitationParams_G729B. If that function ever
            // drew a different number, the cached vectors would no longer match the generated
            // ones.
            for (int d = 0; d < 3; ++d) NextRandom(&seed);
            spRandomNoiseExcitation_G729B_16s_ref(&seed, vectors[k], 40);
            seeds[k] = seed;
            int32_t e;
            spDotProd_16s32s_Sfs_ref(vectors[k], vectors[k], 40, &e, 0);
            spInvSqrt_32s_I_ref(&e, 1);
            invSqrt[k] = e;
        }
    }
};

const NoiseCache& Cache() {
    // Built on the first call and shared read-only afterwards; C++ guarantees that concurrent
    // first calls initialise it once.
    static const NoiseCache cache;
    return cache;
}

}  // namespace

// Gives the same output from the cache as from the generator, provided count and seed were reset
// together to 0 and 11111 and the parameter draws came before each call. The stored seed replaces
// the caller's, so at count 32 the generator carries on the same sequence. The count then stays at
// 32 until it is reset.
void NoiseVector_G729B(int16_t* count, int16_t* seed, int16_t* gauss, int32_t* inv) {
    if (*count >= 0 && *count < 32) {
        const NoiseCache& c = Cache();
        for (int i = 0; i < 40; ++i) gauss[i] = c.vectors[*count][i];
        *seed = c.seeds[*count];
        *inv = c.invSqrt[*count];
        ++*count;
        return;
    }
    spRandomNoiseExcitation_G729B_16s(seed, gauss, 40);
    spDotProd_16s32s_Sfs(gauss, gauss, 40, inv, 0);
    spInvSqrt_32s_I(inv, 1);
}

int Norm_32s(int32_t x) { return Norm32(x); }

int16_t SatAdd_16s(int16_t a, int16_t b) { return Sat16(int32_t(a) + b); }

// Cuts three random words into bit fields. The first supplies the fraction, the lag (40 to 103)
// and two pulses; the second supplies the other two pulses; the third gives a pitch gain of 0 to
// 8191. The order of draws and shifts fixes the noise sequence, so it must not change.
void RandomExcitationParams_G729B(int16_t* seed, int16_t* positions, int16_t* signs, int16_t* pitchGain,
                                  int16_t* lagPair) {
    int16_t r = NextRandom(seed);
    int16_t frac = int16_t((r & 3) - 1);
    // Four values of two bits map onto the three fractions -1, 0 and 1, which makes 0 twice as
    // likely as the others.
    if (frac == 2) frac = 0;
    r = int16_t(r >> 2);
    lagPair[0] = int16_t((r & 63) + 40);
    lagPair[1] = frac;
    r = int16_t(r >> 6);
    positions[0] = int16_t(5 * (r & 7));
    r = int16_t(r >> 3);
    signs[0] = int16_t(r & 1);
    r = int16_t(r >> 1);
    positions[1] = int16_t(5 * (r & 7) + 1);
    signs[1] = int16_t((r >> 3) & 1);
    r = NextRandom(seed);
    positions[2] = int16_t(5 * (r & 7) + 2);
    r = int16_t(r >> 3);
    signs[2] = int16_t(r & 1);
    r = int16_t(r >> 1);
    const int j = r & 15;
    // The low bit of j picks track 3 or 4 and the rest picks the place on it: j = 5 gives 5 * 2 +
    // 1 + 3 = 14.
    positions[3] = int16_t(5 * ((j >> 1) & 7) + (j & 1) + 3);
    signs[3] = int16_t((r >> 4) & 1);
    *pitchGain = int16_t(NextRandom(seed) & 8191);
}

// Scales the noise by about 1.58 times the gain times its inverse root energy. The 32-bit factor
// is normalised so that its top 16 bits keep the most precision, and the extra shift is undone on
// the samples afterwards. The output may be the input buffer, as in CngSubframeExcitation_G729B.
void ScaleNoiseExcitation_G729B(const int16_t* gauss, int32_t inv, int16_t gain, int16_t* out, int32_t len) {
    const int16_t t = Wrap16(int32_t(gain) + ((int32_t(gain) * 19043 + 16384) >> 15));
    const int32_t L = Wrap32(int64_t(t) * (inv >> 16) + ((int64_t(t) * ((inv >> 1) & 32767)) >> 15));
    const int s = L == 0 ? 0 : Norm32(L);
    const int16_t f = Hi16(ShlW(L, s));
    spMulC_NR_16s_Sfs(gauss, f, out, len, 15);
    // A positive d is a rounded right shift: s = 18 gives d = 3, so 4 is added before shifting by
    // 3. A zero factor ends with s = 0 and shifts samples that are already zero.
    const int d = s - 15;
    if (d < 0) {
        spLShiftC_16s_I(-d, out, len);
    } else if (d > 0) {
        spAddC_16s_I(int16_t(1 << (d - 1)), out, len);
        spRShiftC_16s_I(d, out, len);
    }
}

// Adds four pulses whose common gain g brings the excitation to a target energy derived from the
// comfort-noise gain. The pulses lie on different positions, so they change the energy by 4g^2 +
// 2gB, B being the signed sum of the samples under them. The code solves that quadratic for g and
// takes the root of smaller magnitude. On entry exc holds the adaptive vector.
int32_t ComposeNoiseExcitation_G729B(const int16_t* gauss, const int16_t* positions, const int16_t* signs,
                                     int16_t gain, int16_t pitchGain, int16_t* exc, int16_t* pulseGain,
                                     int16_t* work) {
    spMulC_NR_16s_ISfs(int16_t(2 * pitchGain), exc, 40, 15);
    spAdd_16s_ISfs(gauss, exc, 40, 0);
    int16_t mx, mn;
    spMax_16s(exc, 40, &mx);
    spMin_16s(exc, 40, &mn);
    const int32_t M = mx > Abs16(mn) ? mx : Abs16(mn);
    // Brings the peak below 4096, so that 40 squares sum without leaving 32 bits. A peak of 20000
    // has Norm16 0 and is shifted by 3; a peak of 5000 has norm 2 and is shifted by 1.
    int sh = M == 0 ? 0 : 3 - Norm16(int16_t(M));
    if (sh < 0) sh = 0;
    spRShiftC_16s(exc, sh, work, 40);
    int32_t ener;
    spDotProd_16s32s_Sfs(work, work, 40, &ener, 0);
    const int64_t energy = 2 * int64_t(ener);
    int64_t b = 0;
    for (int k = 0; k < 4; ++k) b += signs[k] ? work[positions[k]] : -work[positions[k]];
    b >>= 1;
    const int64_t K = int64_t(gain) * ((int64_t(gain) * 40) >> 5);
    int64_t delta = (K >> (2 * sh)) + 2 * b * b - energy;
    int shp = sh + 1;
    int32_t result = 1;
    if (delta < 0) {
        // No real pulse gain reaches the target energy: the noise alone is the excitation.
        for (int i = 0; i < 40; ++i) exc[i] = gauss[i];
        result = -1;
        int32_t bits = 0;
        for (int k = 0; k < 4; ++k) bits |= Abs16(gauss[positions[k]]);
        shp = (bits & 0x4000) ? 2 : 1;
        b = 0;
        for (int k = 0; k < 4; ++k) {
            const int32_t v = gauss[positions[k]] >> shp;
            b += signs[k] ? v : -v;
        }
        // The retry targets three quarters of K (24576 / 32768). No energy is subtracted this
        // time, so delta cannot be negative and the root below exists.
        delta = ((((K >> 15) * 24576) + (((K & 32767) * 24576) >> 15)) >> (2 * shp - 2)) + 2 * b * b;
    }
    // Finds the square root bit by bit, stopping at bit value 2, so the root is always even: 100
    // gives 8 + 2 = 10, and 99 gives 8.
    int64_t r = 0;
    for (int64_t bit = 16384; bit >= 2; bit >>= 1)
        if ((r + bit) * (r + bit) <= (delta >> 1)) r += bit;
    const int16_t x1 = Wrap16(r - b), x2 = Wrap16(-(r + b));
    const int16_t x = Abs16(x2) < Abs16(x1) ? x2 : x1;
    // The root is twice the gain, at the scale of the shifted samples, so n combines the halving
    // with the undoing of that shift. A positive n is a rounded right shift, a negative one a
    // saturating left shift.
    const int n = 2 - shp;
    int32_t g;
    if (n > 0) g = (int32_t(x) + (1 << (n - 1))) >> n;
    else if (n == 0) g = x;
    else g = Sat16(int32_t(x) << -n);
    if (g > 5000) g = 5000;
    if (g < -5000) g = -5000;
    *pulseGain = int16_t(g);
    for (int k = 0; k < 4; ++k) exc[positions[k]] = Wrap16(int32_t(exc[positions[k]]) + (signs[k] ? g : -g));
    return result;
}

// Turns the energy x / 2^shift into a base-2 logarithm with 10 fraction bits and then into one of
// 32 levels. A result of 1024 gives (4425 * 24) >> 15 = 3, which is 4 dB; 10240 gives 14 - 1 = 13,
// which is 30 dB.
int32_t QuantEnergy_G729B(int32_t x, int16_t shift, int16_t* energyDb) {
    int16_t exponent, fraction;
    kernLog2_32s16s(x, &exponent, &fraction);
    const int16_t e = Wrap16(((int32_t(fraction) + 16) >> 5) + ((int32_t(exponent) - shift) * 1024));
    int32_t index;
    if (e <= -2721) {
        *energyDb = -12;
        return 0;
    }
    if (e > 22111) {
        *energyDb = 66;
        return 31;
    }
    if (e <= 4762) {
        index = ((int32_t(e) + 3401) * 24) >> 15;
        if (index < 1) index = 1;
        *energyDb = int16_t(4 * index - 8);
        return index;
    }
    index = (((int32_t(e) - 340) * 193) >> 17) - 1;
    // Just above the 4762 boundary the formula yields 5, which belongs to the coarser range, so it
    // is raised to 6.
    if (index < 6) index = 6;
    *energyDb = int16_t(2 * index + 4);
    return index;
}

// A count of 0 means one energy, still read from element 0, that is scaled by about 1/80.
// Otherwise the energies are brought to a common exponent s and summed.
void QuantSidGain_G729B(const int16_t* energies, const int16_t* shifts, int32_t count, int16_t* energyDb,
                        int32_t* index) {
    int32_t x;
    int16_t s;
    if (count == 0) {
        const int32_t L = shifts[0] >= 0 ? ShlW(energies[0], shifts[0]) : Shr(energies[0], -shifts[0]);
        x = (L >> 16) * 820 + ((((L >> 1) & 32767) * 820) >> 15);
        s = 0;
    } else {
        int16_t smallest = shifts[0];
        for (int32_t i = 1; i < count; ++i)
            if (shifts[i] < smallest) smallest = shifts[i];
        // The energy with the smallest shift is raised by 16 bits, or by 15 when several are
        // added, to leave room for the sum. Shifts 3 and 5 give s = 18, so the two energies move
        // up by 15 and 13.
        s = int16_t(smallest + 16 - (count == 1 ? 0 : 1));
        int32_t L = 0;
        for (int32_t i = 0; i < count; ++i) {
            const int d = s - shifts[i];
            L = AddW(L, d >= 0 ? ShlW(energies[i], d) : Shr(energies[i], -d));
        }
        const int32_t w = count == 1 ? 52 : 26;
        x = (L >> 16) * w + (((((L >> 1) & 32767) * w) >> 15) & ~1);
    }
    *index = QuantEnergy_G729B(x, s, energyDb);
}

// A SID frame brings a new gain and spectrum, and the first untransmitted frame after speech
// derives its gain from the stored excitation energy. In other cases the earlier target stays. It
// reads prevFrameType, so it must run before the decoder updates that field.
void CngDecodeGain_G729B(G729DecoderState* st, const int16_t* prm, int32_t effType, bool takeAtOnce) {
    if (effType == 1) {
        st->sidGain = kSidGainTable[prm[3] & 31];
        const int16_t sidIdx[3] = {int16_t(prm[0] & 1), int16_t(prm[1] & 31), int16_t(prm[2] & 15)};
        int16_t sidLsf[10];
        spLSFDecode_G729B_16s(sidIdx, st->prevFreq, sidLsf);
        spLSFToLSP_G729_16s(sidLsf, st->sidLsp);
    } else if (st->prevFrameType > 1) {
        int16_t energyDb;
        int32_t index;
        QuantSidGain_G729B(&st->excEnergy, &st->excEnergyShift, 0, &energyDb, &index);
        st->sidGain = kSidGainTable[index];
    }
    if (takeAtOnce) {
        st->cngGain = st->sidGain;
    } else {
        // Moves one eighth of the way to the target per frame: a gain of 800 with a target of 1600
        // becomes 700 + 200 = 900.
        st->cngGain = SatAdd_16s(int16_t((int32_t(st->cngGain) * 28672 + 16384) >> 15),
                                 int16_t((int32_t(st->sidGain) * 4096 + 16384) >> 15));
    }
}

void CngSubframeExcitation_G729B(G729DecoderState* st, int subframe, int16_t* gauss, int16_t* work, int16_t* exc,
                                 int16_t* pulseGain) {
    int16_t positions[4], signs[4], pitchGain, lagPair[2];
    // The parameters must be drawn before the noise vector, the order on which the noise cache is
    // built.
    RandomExcitationParams_G729B(&st->noiseSeed, positions, signs, &pitchGain, lagPair);
    spDecodeAdaptiveVector_G729_16s_I(lagPair, st->exc + 40 * subframe);
    int32_t inv;
    NoiseVector_G729B(&st->noiseCount, &st->noiseSeed, gauss, &inv);
    ScaleNoiseExcitation_G729B(gauss, inv, st->cngGain, gauss, 40);
    *pulseGain = 0;
    ComposeNoiseExcitation_G729B(gauss, positions, signs, st->cngGain, pitchGain, exc, pulseGain, work);
}

void CngFilters_G729B(G729DecoderState* st, int16_t* aq) {
    // prevLsp first becomes the interpolated set for the first subframe, while the second subframe
    // uses sidLsp directly. The final copy then replaces the interpolated set, so the next frame
    // starts from the true end point.
    spInterpolate_G729_16s(st->prevLsp, st->sidLsp, st->prevLsp, 10);
    spLSPToLPC_G729_16s(st->prevLsp, aq);
    spLSPToLPC_G729_16s(st->sidLsp, aq + 11);
    spCopy_16s(st->sidLsp, st->prevLsp, 10);
}

}  // namespace g729
