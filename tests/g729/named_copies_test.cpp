// The processor-level copies of the LPC analysis, the conversions and LSF decoders, the block
// operations and the energy, dot-product, sum, interpolation, noise and power kernels: each
// level's copy against the worked values of its contract and against the generic copy over
// random, speech-like and full-scale input, at every level this machine runs.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "g729/core/dispatch.h"
#include "g729/core/level_copies.h"
#include "g729/multirate/level_copies.h"
#include "g729/tables/tables.h"
#include "tests/g729/machine_level.h"

using namespace g729;
using g729test::TopLevel;

namespace {

#define LEVELS(f) {f##_ref, f##_sse2, f##_sse3, f##_ssse3, f##_sse41, f##_avx}
#define SIMD_LEVELS(f) {nullptr, f##_sse2, f##_sse3, f##_ssse3, f##_sse41, f##_avx}

template <typename F>
F RowCopy(int row, int level) {
    return reinterpret_cast<F>(PrimitiveDispatchTable[row].copies[level]);
}

std::vector<int16_t> Random(size_t n, uint32_t seed, int amp) {
    std::mt19937 rng(seed);
    std::vector<int16_t> v(n);
    for (auto& s : v) s = int16_t(int(rng() % uint32_t(2 * amp)) - amp);
    return v;
}

// A decaying, voiced-looking signal: harmonics of a 100 Hz pitch under a slow envelope.
std::vector<int16_t> Voiced(size_t n, double amp) {
    std::vector<int16_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        double s = 0;
        for (int h = 1; h <= 6; ++h) s += std::sin(2 * 3.14159265358979 * 100 * h * double(i) / 8000) / h;
        v[i] = int16_t(amp * s * (0.6 + 0.4 * std::sin(double(i) / 300)));
    }
    return v;
}

}  // namespace

TEST(G729AnalysisLevelCopies, InverseSquareRootAndLagWindowFollowTheirExamples) {
    using InvSqrt = SpStatus (*)(int32_t*, int32_t);
    using Lag = SpStatus (*)(int32_t*, int32_t);
    const struct {
        int32_t x, want;
    } roots[] = {{0, 0x3FFFFFFF}, {-5, 0x3FFFFFFF}, {1, 0x3FFF8000}, {65536, 0x3FFF80}, {1 << 30, 32767},
                 {INT32_MAX, 23170}};
    std::mt19937 rng(51);
    for (int level = 0; level <= TopLevel(); ++level) {
        SCOPED_TRACE(level);
        for (const auto& r : roots) {
            int32_t v = r.x;
            ASSERT_EQ(RowCopy<InvSqrt>(51, level)(&v, 1), 0);
            EXPECT_EQ(v, r.want) << r.x;
        }
        int32_t keep = 7;
        EXPECT_EQ(RowCopy<InvSqrt>(51, level)(nullptr, 1), kStsNullPtrErr);
        EXPECT_EQ(RowCopy<InvSqrt>(51, level)(&keep, 0), kStsSizeErr);
        EXPECT_EQ(keep, 7);
        int32_t lags[13];
        for (auto& l : lags) l = int32_t(rng());
        int32_t before[13];
        std::memcpy(before, lags, sizeof lags);
        EXPECT_EQ(RowCopy<Lag>(45, level)(lags, 13), kStsRangeErr);
        EXPECT_EQ(0, std::memcmp(lags, before, sizeof lags));
        for (int32_t len = 1; len <= 12; ++len) {
            int32_t want[12], got[12];
            std::memcpy(want, before, sizeof want);
            std::memcpy(got, before, sizeof got);
            ASSERT_EQ(spLagWindow_G729_32s_I_ref(want, len), 0);
            ASSERT_EQ(RowCopy<Lag>(45, level)(got, len), 0);
            ASSERT_EQ(0, std::memcmp(want, got, sizeof want)) << len;
        }
        for (int rep = 0; rep < 20000; ++rep) {
            int32_t a[3] = {int32_t(rng()), int32_t(rng() >> (rng() % 31)), int32_t(rng() % 70000)}, b[3];
            std::memcpy(b, a, sizeof a);
            spInvSqrt_32s_I_ref(a, 3);
            RowCopy<InvSqrt>(51, level)(b, 3);
            ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << rep;
        }
    }
}

// The recursion on autocorrelations of speech-like, random and silent windows at every order:
// LPC, reflection coefficients, energy and status equal the generic copy's, and a refused call
// writes nothing. The order-30 recursion on a silent history gives the worked filter
// {4096, -4096, 0, ..} with a first reflection coefficient of -32768.
TEST(G729AnalysisLevelCopies, LevinsonDurbinRecursionsEqualTheGenericCopy) {
    using General = SpStatus (*)(const int32_t*, int32_t, int16_t*, int16_t*, int16_t*);
    using Order10 = SpStatus (*)(const int32_t*, int16_t*, int16_t*, int16_t*);
    std::vector<std::vector<int32_t>> autocorrs;
    const auto voiced = Voiced(4000, 6000);
    const auto noise = Random(4000, 3, 20000);
    for (int w = 0; w < 40; ++w) {
        const int16_t* x = (w % 2 ? noise : voiced).data() + 90 * w;
        int32_t r[31], norm;
        int16_t scaled[240];
        for (int i = 0; i < 240; ++i) scaled[i] = int16_t(x[i] >> (w % 3));
        while (spAutoCorr_NormE_16s32s_ref(scaled, 240, r, 31, &norm) == kStsOverflow)
            for (auto& s : scaled) s = int16_t(s >> 2);
        spLagWindow_G729_32s_I_ref(r + 1, 12);
        autocorrs.emplace_back(r, r + 31);
    }
    autocorrs.push_back(std::vector<int32_t>(31, 0x40000000));  // the silent history's lag-windowed form
    std::vector<int32_t> weak(31, 0);
    weak[0] = 65535;  // below the recursion's limit
    autocorrs.push_back(weak);
    for (int level = 0; level <= TopLevel(); ++level) {
        SCOPED_TRACE(level);
        for (const auto& r : autocorrs)
            for (int32_t order = 1; order <= 30; ++order) {
                int16_t lpcA[31], rcA[30], eA = -9, lpcB[31], rcB[30], eB = -9;
                std::memset(lpcA, 0x33, sizeof lpcA);
                std::memset(rcA, 0x33, sizeof rcA);
                std::memcpy(lpcB, lpcA, sizeof lpcA);
                std::memcpy(rcB, rcA, sizeof rcA);
                const SpStatus sA = spLevinsonDurbin_G729E_32s16s_ref(r.data(), order, lpcA, rcA, &eA);
                ASSERT_EQ(RowCopy<General>(69, level)(r.data(), order, lpcB, rcB, &eB), sA);
                ASSERT_EQ(0, std::memcmp(lpcA, lpcB, sizeof lpcA)) << order;
                ASSERT_EQ(0, std::memcmp(rcA, rcB, sizeof rcA)) << order;
                if (sA == 0 && order < 30) ASSERT_EQ(eA, eB);
            }
        int16_t lpc[31], rc[30], e;
        const std::vector<int32_t>& silent = autocorrs[autocorrs.size() - 2];
        ASSERT_EQ(RowCopy<General>(69, level)(silent.data(), 30, lpc, rc, &e), 0);
        EXPECT_EQ(lpc[0], 4096);
        EXPECT_EQ(lpc[1], -4096);
        for (int j = 2; j <= 30; ++j) EXPECT_EQ(lpc[j], 0) << j;
        EXPECT_EQ(rc[0], -32768);
        EXPECT_EQ(RowCopy<General>(69, level)(silent.data(), 31, lpc, rc, &e), kStsRangeErr);
        EXPECT_EQ(RowCopy<General>(69, level)(silent.data(), 10, lpc, nullptr, &e), kStsNullPtrErr);
        // The order-10 form passes on the general one and writes two reflection coefficients.
        for (const auto& r : autocorrs) {
            int16_t lpcA[11], rcA[2] = {5, 6}, eA = 1, lpcB[11], rcB[2] = {5, 6}, eB = 1;
            std::memset(lpcA, 0x44, sizeof lpcA);
            std::memcpy(lpcB, lpcA, sizeof lpcA);
            const SpStatus sA = spLevinsonDurbin_G729_32s16s_ref(r.data(), lpcA, rcA, &eA);
            ASSERT_EQ(RowCopy<Order10>(44, level)(r.data(), lpcB, rcB, &eB), sA);
            ASSERT_EQ(0, std::memcmp(lpcA, lpcB, sizeof lpcA));
            ASSERT_EQ(0, std::memcmp(rcA, rcB, sizeof rcA));
            ASSERT_EQ(eA, eB);
        }
        EXPECT_EQ(RowCopy<Order10>(44, level)(silent.data(), lpc, nullptr, &e), kStsNullPtrErr);
    }
}

// The 16-bit autocorrelation: silence gives zeros and shift 0, an energy of 2^30 or more gives
// shift 0 and 32767; lags past the signal are 0. The auto-scaled product: one sample gives the
// plain product, and a doubled sum beyond 32 bits halves the second operand first.
TEST(G729AnalysisLevelCopies, RoundedAutocorrelationAndAutoScaledProductEqualTheGenericCopy) {
    using NR = SpStatus (*)(const int16_t*, int32_t, int16_t*, int32_t, int32_t*);
    using Auto = SpStatus (*)(const int16_t*, const int16_t*, int32_t, int32_t*, int32_t*);
    const std::vector<std::vector<int16_t>> signals = {std::vector<int16_t>(240, 0),
                                                       std::vector<int16_t>(240, -32768),
                                                       std::vector<int16_t>(240, 2115),  // energy just below 2^30
                                                       Voiced(240, 9000), Random(240, 7, 32768), Random(240, 8, 300)};
    for (int level = 0; level <= TopLevel(); ++level) {
        SCOPED_TRACE(level);
        int16_t out[12];
        int32_t norm = -1;
        ASSERT_EQ(RowCopy<NR>(58, level)(signals[0].data(), 240, out, 12, &norm), 0);
        EXPECT_EQ(norm, 0);
        for (int16_t v : out) EXPECT_EQ(v, 0);
        ASSERT_EQ(RowCopy<NR>(58, level)(signals[1].data(), 240, out, 12, &norm), 0);
        EXPECT_EQ(norm, 0);
        EXPECT_EQ(out[0], 32767);
        for (const auto& x : signals)
            for (int32_t len : {1, 5, 11, 40, 240})
                for (int32_t lenDst : {1, 11, 12}) {
                    int16_t a[12], b[12];
                    int32_t na = -3, nb = -3;
                    std::memset(a, 0x11, sizeof a);
                    std::memset(b, 0x11, sizeof b);
                    ASSERT_EQ(RowCopy<NR>(58, level)(x.data(), len, b, lenDst, &nb),
                              spAutoCorr_NormE_NR_16s_ref(x.data(), len, a, lenDst, &na));
                    ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << len << " " << lenDst;
                    ASSERT_EQ(na, nb);
                }
        const int16_t three[1] = {-3}, seven[1] = {7};
        int32_t dp = 0, scale = -1;
        ASSERT_EQ(RowCopy<Auto>(59, level)(three, seven, 1, &dp, &scale), 0);
        EXPECT_EQ(dp, -21);
        EXPECT_EQ(scale, 0);
        // 2 (32767 * 32767 + 301 * 300) passes 2^31 - 1 by a little: halving the second operand
        // makes it fit (2 (32767 * 16383 + 301 * 150)); halving the first would give another sum.
        const int16_t a[3] = {0, 32767, 301}, b[3] = {0, 32767, 300};
        ASSERT_EQ(RowCopy<Auto>(59, level)(a, b, 3, &dp, &scale), 0);
        EXPECT_EQ(dp, 1073733822);
        EXPECT_EQ(scale, 1);
        for (const auto& x : signals)
            for (const auto& y : signals) {
                int32_t dA, sA, dB, sB;
                ASSERT_EQ(RowCopy<Auto>(59, level)(x.data(), y.data(), 11, &dB, &sB),
                          spDotProdAutoScale_16s32s_Sfs_ref(x.data(), y.data(), 11, &dA, &sA));
                ASSERT_EQ(dA, dB);
                ASSERT_EQ(sA, sB);
            }
        EXPECT_EQ(RowCopy<Auto>(59, level)(three, nullptr, 1, &dp, &scale), kStsNullPtrErr);
        EXPECT_EQ(RowCopy<Auto>(59, level)(three, seven, 0, &dp, &scale), kStsSizeErr);
    }
}

// LSF <-> LSP and LSP -> LPC on the worked values and on quantised-looking and random vectors;
// the speech, erased-frame and SID decoders carried frame after frame with their memory.
TEST(G729ConversionLevelCopies, ConversionsAndLsfDecodersEqualTheGenericCopy) {
    using Conv = SpStatus (*)(const int16_t*, int16_t*);
    using Decode = SpStatus (*)(const int16_t*, int16_t*, int16_t*);
    using Erased = SpStatus (*)(int32_t, int16_t*, const int16_t*);
    std::mt19937 rng(104);
    for (int level = 0; level <= TopLevel(); ++level) {
        SCOPED_TRACE(level);
        // LSF 0 converts to 32767 and 25681 to -32764; a negative LSF stops with -12, the LSPs
        // before it written and the rest untouched.
        int16_t lsf[10] = {0, 3000, 6000, -5, 12000, 15000, 18000, 21000, 24000, 25681}, lsp[10];
        for (auto& v : lsp) v = 1234;
        EXPECT_EQ(RowCopy<Conv>(54, level)(lsf, lsp), kStsNegLsfErr);
        EXPECT_EQ(lsp[0], 32767);
        EXPECT_NE(lsp[2], 1234);
        for (int i = 3; i < 10; ++i) EXPECT_EQ(lsp[i], 1234) << i;
        lsf[3] = 9000;
        ASSERT_EQ(RowCopy<Conv>(54, level)(lsf, lsp), 0);
        EXPECT_EQ(lsp[9], -32764);
        // An LSP of 32767 converts to frequency 0 in both LSF forms.
        const int16_t top[10] = {32767, 30000, 20000, 10000, 0, -10000, -20000, -30000, -32000, -32700};
        int16_t f[10];
        ASSERT_EQ(RowCopy<Conv>(56, level)(top, f), 0);
        EXPECT_EQ(f[0], 0);
        ASSERT_EQ(RowCopy<Conv>(39, level)(top, f), 0);
        EXPECT_EQ(f[0], 0);
        int16_t lpc[11];
        ASSERT_EQ(RowCopy<Conv>(40, level)(top, lpc), 0);
        EXPECT_EQ(lpc[0], 4096);
        for (int row : {39, 40, 54, 56}) EXPECT_EQ(RowCopy<Conv>(row, level)(nullptr, f), kStsNullPtrErr);
        for (int rep = 0; rep < 3000; ++rep) {
            int16_t in[10];
            if (rep % 2) {  // ascending LSFs spread over 0..pi
                int v = 100;
                for (auto& x : in) x = int16_t(v += 200 + int(rng() % 2300));
            } else {
                for (auto& x : in) x = int16_t(rng());
            }
            for (int row : {39, 40, 54, 56}) {
                int16_t a[11], b[11];
                std::memset(a, 0x22, sizeof a);
                std::memset(b, 0x22, sizeof b);
                using Ref = SpStatus (*)(const int16_t*, int16_t*);
                const Ref ref = RowCopy<Ref>(row, 0);
                ASSERT_EQ(RowCopy<Conv>(row, level)(in, b), ref(in, a)) << row;
                ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "row " << row << " rep " << rep;
            }
        }
        int16_t memA[40], memB[40], prev[10];
        for (int k = 0; k < 4; ++k) std::memcpy(memA + 10 * k, kLsfReset, sizeof kLsfReset);
        std::memcpy(memB, memA, sizeof memA);
        std::memcpy(prev, kLsfReset, sizeof prev);
        for (int frame = 0; frame < 600; ++frame) {
            const int kind = frame % 5;
            int16_t outA[10], outB[10];
            std::memset(outA, 0x55, sizeof outA);
            std::memset(outB, 0x55, sizeof outB);
            SpStatus sA, sB;
            if (kind == 3) {
                const int32_t mode = frame % 7 == 3 ? 2 : int32_t(rng() % 2);  // mode 2 is refused
                sA = spLSFDecodeErased_G729_16s_ref(mode, memA, prev);
                sB = RowCopy<Erased>(86, level)(mode, memB, prev);
            } else if (kind == 4) {
                const int16_t sid[3] = {int16_t(rng() % 2), int16_t(rng() % 32), int16_t(rng() % 16)};
                sA = spLSFDecode_G729B_16s_ref(sid, memA, outA);
                sB = RowCopy<Decode>(88, level)(sid, memB, outB);
            } else {
                const int16_t idx[4] = {int16_t(frame % 11 == 0 ? -1 : int(rng() % 2)), int16_t(rng() % 128),
                                        int16_t(rng() % 32), int16_t(rng() % 32)};
                sA = spLSFDecode_G729_16s_ref(idx, memA, outA);
                sB = RowCopy<Decode>(87, level)(idx, memB, outB);
                if (sA >= 0) std::memcpy(prev, outA, sizeof prev);
            }
            ASSERT_EQ(sA, sB) << "frame " << frame;
            ASSERT_EQ(0, std::memcmp(outA, outB, sizeof outA)) << "frame " << frame;
            ASSERT_EQ(0, std::memcmp(memA, memB, sizeof memA)) << "frame " << frame;
        }
    }
}

// Copy and move of every length at even and odd addresses and across overlaps in both
// directions; zero and copy of blocks large enough for the streaming path; the in-place add,
// the absolute value and the largest magnitude on their worked values.
TEST(G729BlockLevelCopies, BlockOperationsAndMagnitudesEqualTheGenericCopy) {
    using Copy = SpStatus (*)(const int16_t*, int16_t*, int32_t);
    using Zero = SpStatus (*)(int16_t*, int32_t);
    using Stream0 = void (*)(void*, size_t);
    using StreamC = void (*)(const void*, void*, size_t);
    using Abs = SpStatus (*)(const int16_t*, int16_t*, int32_t);
    using MaxAbs = SpStatus (*)(const int32_t*, int32_t, int32_t*);
    const Stream0 zeros[kCpuLevels] = {nullptr, kernZeroStream_8u_sse2, kernZeroStream_8u_sse3, kernZeroStream_8u_ssse3,
                                       kernZeroStream_8u_sse41, kernZeroStream_8u_avx};
    const StreamC copies[kCpuLevels] = {nullptr, kernCopyStream_8u_sse2, kernCopyStream_8u_sse3, kernCopyStream_8u_ssse3,
                                        kernCopyStream_8u_sse41, kernCopyStream_8u_avx};
    const Abs absCopies[kCpuLevels] = LEVELS(spAbs_16s);
    const Copy addI[kCpuLevels] = {spAdd_16s_I_ref, spAdd_16s_I_sse2, spAdd_16s_I_sse3, spAdd_16s_I_ssse3,
                                   spAdd_16s_I_ssse3, spAdd_16s_I_ssse3};
    const MaxAbs maxAbs[kCpuLevels] = {spMaxAbs_32s_ref, spMaxAbs_32s_sse2, spMaxAbs_32s_sse3, spMaxAbs_32s_ssse3,
                                       spMaxAbs_32s_sse41, spMaxAbs_32s_sse41};
    const auto src = Random(300, 9, 32768);
    for (int level = 0; level <= TopLevel(); ++level) {
        SCOPED_TRACE(level);
        std::vector<unsigned char> buf(700), want(700);
        for (int32_t len = 1; len <= 40; ++len)
            for (int off : {0, 1, 2, 7, 14}) {
                for (size_t i = 0; i < buf.size(); ++i) buf[i] = want[i] = uint8_t(i * 7);
                int16_t* d = reinterpret_cast<int16_t*>(buf.data() + 200 + off);
                std::memcpy(want.data() + 200 + off, src.data(), size_t(len) * 2);
                ASSERT_EQ(RowCopy<Copy>(4, level)(src.data(), d, len), 0);
                ASSERT_EQ(0, std::memcmp(buf.data(), want.data(), buf.size())) << "copy " << len << " off " << off;
                // Moves by one element up and down over the vector just written.
                for (int shift : {1, -1, 9, -9}) {
                    std::vector<unsigned char> before = buf;
                    std::memmove(want.data() + 200 + off + 2 * shift, want.data() + 200 + off, size_t(len) * 2);
                    ASSERT_EQ(RowCopy<Copy>(5, level)(d, d + shift, len), 0);
                    ASSERT_EQ(0, std::memcmp(buf.data(), want.data(), buf.size()))
                        << "move " << len << " off " << off << " by " << shift;
                    buf = before;
                    std::memcpy(want.data(), before.data(), before.size());
                }
                ASSERT_EQ(RowCopy<Zero>(2, level)(d, len), 0);
                std::memset(want.data() + 200 + off, 0, size_t(len) * 2);
                ASSERT_EQ(0, std::memcmp(buf.data(), want.data(), buf.size())) << "zero " << len;
            }
        for (int row : {4, 5}) {
            int16_t v[2] = {3, 4};
            EXPECT_EQ(RowCopy<Copy>(row, level)(nullptr, v, -1), kStsNullPtrErr);
            EXPECT_EQ(RowCopy<Copy>(row, level)(v, v + 1, 0), kStsSizeErr);
            EXPECT_EQ(v[1], 4);
        }
        // Blocks of 2.5 MB: the zero and copy of every level, and the streaming kernels on their
        // own, at an aligned and an unaligned start.
        std::vector<int16_t> big(1250001), out(big.size() + 16, 7);
        for (size_t i = 0; i < big.size(); ++i) big[i] = int16_t(i * 2654435761u >> 16);
        ASSERT_EQ(RowCopy<Copy>(4, level)(big.data(), out.data() + 3, int32_t(big.size())), 0);
        ASSERT_EQ(0, std::memcmp(out.data() + 3, big.data(), big.size() * 2));
        ASSERT_EQ(RowCopy<Zero>(2, level)(out.data() + 1, int32_t(big.size())), 0);
        for (size_t i = 1; i <= big.size(); ++i) ASSERT_EQ(out[i], 0) << i;
        ASSERT_EQ(out[big.size() + 1], big[big.size() - 2]);
        if (level > 0) {
            std::vector<int16_t> s2(big.size() + 16, 9);
            copies[level](big.data(), reinterpret_cast<char*>(s2.data()) + 16 - (reinterpret_cast<uintptr_t>(s2.data()) & 15),
                          1000003);
            EXPECT_EQ(0, std::memcmp(reinterpret_cast<char*>(s2.data()) + 16 - (reinterpret_cast<uintptr_t>(s2.data()) & 15),
                                     big.data(), 1000003));
            char* z = reinterpret_cast<char*>(s2.data()) + 16 - (reinterpret_cast<uintptr_t>(s2.data()) & 15);
            zeros[level](z, 999999);
            for (size_t i = 0; i < 999999; ++i) ASSERT_EQ(z[i], 0) << i;
            EXPECT_EQ(z[999999], reinterpret_cast<const char*>(big.data())[999999]);
        }
        const int16_t signs[4] = {-32768, -1, 0, 32767};
        int16_t a[4];
        ASSERT_EQ(absCopies[level](signs, a, 4), 0);
        EXPECT_EQ(a[0], 32767);
        EXPECT_EQ(a[1], 1);
        EXPECT_EQ(a[2], 0);
        EXPECT_EQ(a[3], 32767);
        for (int32_t len : {1, 7, 8, 9, 40, 300}) {
            std::vector<int16_t> x(src.begin(), src.begin() + len), y(x), ya(x), yb(x);
            ASSERT_EQ(absCopies[level](x.data(), yb.data(), len), spAbs_16s_ref(x.data(), ya.data(), len));
            ASSERT_EQ(ya, yb);
            std::vector<int16_t> p(src.rbegin(), src.rbegin() + len);
            ya = x;
            yb = x;
            ASSERT_EQ(addI[level](p.data(), yb.data(), len), spAdd_16s_I_ref(p.data(), ya.data(), len));
            ASSERT_EQ(ya, yb);
        }
        const int32_t m1[2] = {5, INT32_MIN}, m2[1] = {-7};
        int32_t m = 0;
        ASSERT_EQ(maxAbs[level](m1, 2, &m), 0);
        EXPECT_EQ(m, INT32_MAX);
        ASSERT_EQ(maxAbs[level](m2, 1, &m), 0);
        EXPECT_EQ(m, 7);
        EXPECT_EQ(maxAbs[level](m2, 0, &m), kStsSizeErr);
        EXPECT_EQ(maxAbs[level](nullptr, -1, &m), kStsNullPtrErr);
    }
}

// The energy and dot-product kernels on their worked values; the aligned and the misaligned dot
// products agree for every length and every pair of start offsets; the even-index product keeps
// two products of 2^30 per lane exact.
TEST(G729KernelLevelCopies, EnergiesAndDotProductsFollowTheirExamples) {
    using Energy = SpStatus (*)(const int16_t*, int32_t, int32_t, int32_t*);
    using Dot = void (*)(const int16_t*, const int16_t*, int32_t, int32_t*);
    using Even = void (*)(const int16_t*, const int16_t*, int32_t, int64_t*);
    using Blocks = void (*)(const int16_t*, int32_t*, int32_t);
    using Energy64 = void (*)(const int16_t*, int32_t, int32_t, int64_t*);
    const Energy scaled[kCpuLevels] = {nullptr, kernEnergyScaled_16s32s_sse2, kernEnergyScaled_16s32s_sse3,
                                       kernEnergyScaled_16s32s_ssse3, kernEnergyScaled_16s32s_sse41,
                                       kernEnergyScaled_16s32s_avx};
    const Dot aligned[kCpuLevels] = {nullptr, kernDotProdAligned_16s32s_sse2, kernDotProdAligned_16s32s_sse3,
                                     kernDotProdAligned_16s32s_ssse3, kernDotProdAligned_16s32s_sse41,
                                     kernDotProdAligned_16s32s_avx};
    const Dot misaligned[kCpuLevels] = {nullptr, kernDotProdMisaligned_16s32s_sse2, kernDotProdMisaligned_16s32s_sse2,
                                        kernDotProdMisaligned_16s32s_ssse3, kernDotProdMisaligned_16s32s_ssse3,
                                        kernDotProdMisaligned_16s32s_ssse3};
    const Even even[kCpuLevels] = {nullptr, kernDotProdEven_16s64s_sse2, kernDotProdEven_16s64s_sse3,
                                   kernDotProdEven_16s64s_ssse3, kernDotProdEven_16s64s_sse41,
                                   kernDotProdEven_16s64s_avx};
    const Blocks blocks[kCpuLevels] = {nullptr, kernBlockEnergy60_16s32s_sse2, kernBlockEnergy60_16s32s_sse3,
                                       kernBlockEnergy60_16s32s_ssse3, kernBlockEnergy60_16s32s_sse41,
                                       kernBlockEnergy60_16s32s_avx};
    const Energy64 energy64[kCpuLevels] = {nullptr, kernEnergy_16s64s_sse2, kernEnergy_16s64s_sse3,
                                           kernEnergy_16s64s_ssse3, kernEnergy_16s64s_sse41, kernEnergy_16s64s_avx};
    const Energy energy[kCpuLevels] = LEVELS(kernEnergy_16s32s);
    const std::vector<int16_t> minus(64, -32768), seven(40, 7000);
    alignas(16) int16_t pool[200];
    const auto r = Random(200, 11, 32768);
    std::memcpy(pool, r.data(), sizeof pool);
    for (int level = 1; level <= TopLevel(); ++level) {
        SCOPED_TRACE(level);
        int32_t e = 0;
        EXPECT_EQ(scaled[level](minus.data(), 40, 0, &e), kStsOverflow);
        EXPECT_EQ(e, INT32_MAX);
        EXPECT_EQ(scaled[level](minus.data(), 40, 2, &e), kStsOverflow);  // 40 * 2^26 = 2684354560
        EXPECT_EQ(e, INT32_MAX);
        EXPECT_EQ(scaled[level](seven.data(), 40, 0, &e), 0);
        EXPECT_EQ(e, 40 * 7000 * 7000);
        for (int32_t len : {1, 3, 39, 40, 41, 64, 200})
            for (int32_t shift : {0, 1, 3, 15, 20}) {
                int32_t a, b;
                ASSERT_EQ(energy[level](pool, len, shift, &b), kernEnergy_16s32s_ref(pool, len, shift, &a));
                ASSERT_EQ(a, b) << len << " " << shift;
                int64_t w = 0, g = 0;
                for (int32_t i = 0; i < len; ++i) w += int64_t(pool[i] >> (shift > 15 ? 15 : shift)) * (pool[i] >> (shift > 15 ? 15 : shift));
                energy64[level](pool, len, shift, &g);
                ASSERT_EQ(g, w);
            }
        for (int32_t len = 1; len <= 64; ++len)
            for (int o1 = 0; o1 < 8; ++o1)
                for (int o2 = 0; o2 < 8; ++o2) {
                    int64_t exact = 0;
                    for (int32_t i = 0; i < len; ++i) exact += int32_t(pool[o1 + i]) * pool[100 + o2 + i];
                    int32_t a = 1, b = 2;
                    aligned[level](pool + o1, pool + 100 + o2, len, &a);
                    misaligned[level](pool + o1, pool + 100 + o2, len, &b);
                    ASSERT_EQ(a, int32_t(uint32_t(uint64_t(exact)))) << len << " " << o1 << " " << o2;
                    ASSERT_EQ(b, a);
                }
        int64_t s = 0;
        even[level](minus.data(), minus.data(), 16, &s);
        EXPECT_EQ(s, 8 * (int64_t(1) << 30));
        const int16_t x3[3] = {2, 100, 5}, y3[3] = {3, 100, 7};
        even[level](x3, y3, 3, &s);
        EXPECT_EQ(s, 2 * 3 + 5 * 7);
        for (int32_t len : {1, 16, 17, 80, 160}) {
            int64_t want = 0;
            for (int32_t i = 0; i < len; i += 2) want += int32_t(pool[i]) * pool[40 + i];
            even[level](pool, pool + 40, len, &s);
            ASSERT_EQ(s, want) << len;
        }
        int32_t sums[3];
        blocks[level](pool, sums, 3);
        for (int b = 0; b < 3; ++b) {
            uint32_t want = 0;
            for (int i = 0; i < 60; ++i) want += uint32_t(int32_t(pool[60 * b + i]) * pool[60 * b + i]);
            EXPECT_EQ(sums[b], int32_t(want)) << b;
        }
    }
}

// The sums in double precision give the integer sums exactly, whatever rounding mode the
// processor is set to; the scaling rounds ties to even and saturates.
TEST(G729KernelLevelCopies, SumsRoundToEvenInEveryRoundingMode) {
    using Sum = SpStatus (*)(const int16_t*, int32_t, int32_t*, int32_t);
    const std::vector<int16_t> full(65539, 32767);
    const auto noise = Random(5000, 13, 32768);
    const int64_t S = 65539LL * 32767;
    const struct {
        const int16_t* x;
        int32_t len, sf, want;
    } cases[] = {{full.data(), 65539, 0, INT32_MAX},
                 {full.data(), 65539, 1, int32_t((S - 1) / 2)},  // S / 2 ends in one half: to the even neighbour
                 {full.data(), 65539, 49, 0},
                 {full.data(), 3, 1, 49150},                     // 98301 / 2 = 49150.5 -> 49150
                 {full.data(), 1, -1, 65534}};
    for (int mode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        ASSERT_EQ(std::fesetround(mode), 0);
        for (int level = 0; level <= TopLevel(); ++level) {
            SCOPED_TRACE(testing::Message() << "level " << level << " mode " << mode);
            for (const auto& c : cases) {
                int32_t got = 0;
                ASSERT_EQ(RowCopy<Sum>(9, level)(c.x, c.len, &got, c.sf), 0);
                EXPECT_EQ(got, c.want) << c.len << " " << c.sf;
            }
            for (int32_t len : {1, 7, 8, 9, 1000, 5000})
                for (int32_t sf : {-40, -31, -3, 0, 1, 2, 5, 16, 31, 48, 60}) {
                    int32_t a, b;
                    ASSERT_EQ(RowCopy<Sum>(9, level)(noise.data(), len, &b, sf), 0);
                    ASSERT_EQ(spSum_16s32s_Sfs_ref(noise.data(), len, &a, sf), 0);
                    ASSERT_EQ(a, b) << len << " " << sf;
                }
        }
    }
    std::fesetround(FE_TONEAREST);
}

// The rounded weighted sum: the kernel wraps its 32-bit sum as stated, while the family keeps the
// generic 64-bit result at every level (32767 for four factors of -32768).
TEST(G729KernelLevelCopies, RoundedWeightedSumsFollowTheirExamples) {
    using Kernel = void (*)(const int16_t*, int16_t, const int16_t*, int16_t, int16_t*, int32_t, int32_t, int32_t);
    using Family = SpStatus (*)(const int16_t*, int16_t, const int16_t*, int16_t, int16_t*, int32_t, int32_t);
    const Kernel kernels[kCpuLevels] = {nullptr, kernInterpolateC_NR_16s_Sfs_sse2, kernInterpolateC_NR_16s_Sfs_sse3,
                                        kernInterpolateC_NR_16s_Sfs_ssse3, kernInterpolateC_NR_16s_Sfs_sse41,
                                        kernInterpolateC_NR_16s_Sfs_avx};
    const struct {
        int16_t x[2], v1, y[2], v2;
        int32_t sf, rnd;
        int16_t want[2];
    } cases[] = {{{1000, -1000}, 16384, {200, 200}, 16384, 14, 8192, {1200, -800}},
                 {{3, -3}, 1, {0, 0}, 1, 1, 1, {2, -1}},
                 {{32767, 32767}, 32767, {32767, 32767}, 32767, 14, 8192, {32767, 32767}},
                 {{32767, 32767}, -32767, {32767, 32767}, -32767, 14, 8192, {-32768, -32768}},
                 {{100, -7}, 3, {5, 9}, 2, 0, 0, {310, -3}},
                 {{-32768, -32768}, -32768, {-32768, -32768}, -32768, 14, 8192, {-32768, -32768}}};
    const auto a = Random(80, 21, 32768), b = Random(80, 22, 32768);
    for (int level = 1; level <= TopLevel(); ++level) {
        SCOPED_TRACE(level);
        for (const auto& c : cases) {
            int16_t out[2];
            kernels[level](c.x, c.v1, c.y, c.v2, out, 2, c.sf, c.rnd);
            EXPECT_EQ(out[0], c.want[0]);
            EXPECT_EQ(out[1], c.want[1]);
        }
        const int16_t m[1] = {-32768};
        int16_t out[1];
        ASSERT_EQ(RowCopy<Family>(28, level)(m, -32768, m, -32768, out, 1, 14), 0);
        EXPECT_EQ(out[0], 32767);
        int16_t inPlace[40];
        std::memcpy(inPlace, a.data(), sizeof inPlace);
        ASSERT_EQ(RowCopy<Family>(28, level)(inPlace, 19000, b.data(), -7000, inPlace, 40, 14), 0);
        for (int32_t len : {1, 7, 9, 15, 40})
            for (int off = 0; off < 16; off += 2) {
                int16_t got[40];
                kernels[level](a.data() + off, 12345, b.data() + 3, -23456, got, len, 14, 8192);
                for (int32_t i = 0; i < len; ++i) {
                    const int64_t s = int64_t(a[size_t(off + i)]) * 12345 - int64_t(b[size_t(3 + i)]) * 23456 + 8192;
                    ASSERT_EQ(got[i], int16_t(s >> 14 > 32767 ? 32767 : s >> 14 < -32768 ? -32768 : s >> 14)) << len;
                }
                if (len == 40) {
                    int16_t fam[40];
                    ASSERT_EQ(RowCopy<Family>(28, level)(a.data() + off, 12345, b.data() + 3, -23456, fam, 40, 14), 0);
                    ASSERT_EQ(0, std::memcmp(fam, got, sizeof fam));
                    const int16_t* first = a.data() + off;
                    int16_t x40[40];
                    std::memcpy(x40, first, sizeof x40);
                    RowCopy<Family>(28, level)(x40, 12345, b.data() + 3, -23456, x40, 40, 14);
                    ASSERT_EQ(0, std::memcmp(x40, got, sizeof x40)) << "destination equal to the first source";
                }
            }
    }
}

// The noise kernel's four samples per seed equal the generator stepped twelve times per sample;
// every level's noise and seed equal the generic copy's for every length.
TEST(G729KernelLevelCopies, NoiseFourAtATimeFollowsTheGenerator) {
    using Noise4 = void (*)(int16_t*, int16_t*, const int16_t (*)[4], const int16_t (*)[4], int32_t);
    using Noise = SpStatus (*)(int16_t*, int16_t*, int32_t);
    const Noise4 kernels[kCpuLevels] = {nullptr, kernRandomNoise4_G729B_16s_sse2, kernRandomNoise4_G729B_16s_sse3,
                                        kernRandomNoise4_G729B_16s_ssse3, kernRandomNoise4_G729B_16s_sse41,
                                        kernRandomNoise4_G729B_16s_avx};
    for (int level = 1; level <= TopLevel(); ++level)
        for (int16_t start : {int16_t(11111), int16_t(-1), int16_t(0), int16_t(-32768)}) {
            uint16_t state = uint16_t(start);
            int16_t want[8];
            for (auto& w : want) {
                int32_t sum = 0;
                for (int k = 0; k < 12; ++k) {
                    state = uint16_t(state * 31821u + 13849u);
                    sum += int16_t(state);
                }
                w = int16_t(sum >> 7);
            }
            int16_t seed = start, got[8];
            kernels[level](&seed, got, RandomNoiseJumpMul, RandomNoiseJumpAdd, 8);
            EXPECT_EQ(0, std::memcmp(got, want, sizeof got)) << level << " " << start;
            EXPECT_EQ(seed, int16_t(state));
            seed = 77;
            kernels[level](&seed, got, RandomNoiseJumpMul, RandomNoiseJumpAdd, 0);
            EXPECT_EQ(seed, 77);
            for (int32_t len = 1; len <= 45; ++len) {
                int16_t sa = start, sb = start, a[45], b[45];
                ASSERT_EQ(RowCopy<Noise>(52, level)(&sb, b, len), spRandomNoiseExcitation_G729B_16s_ref(&sa, a, len));
                ASSERT_EQ(0, std::memcmp(a, b, size_t(len) * 2)) << len;
                ASSERT_EQ(sa, sb);
            }
        }
}

// Each level's power of two runs on its own table: the worked values, and every exponent and
// fraction against the generic copy.
TEST(G729KernelLevelCopies, PowerOfTwoCopiesFollowTheWorkedValues) {
    using Pow2 = int32_t (*)(int16_t, int16_t);
    const Pow2 pow2[kCpuLevels] = LEVELS(kernPow2_16s32s);
    const struct {
        int16_t e, f;
        int32_t want;
    } cases[] = {{14, 0, 16384}, {14, 1, 16384}, {14, 16384, 23170}, {14, 32767, 32766},
                 {0, 0, 1},      {30, 0, 1073741824}, {30, 32767, 2147373248}};
    for (int level = 0; level <= TopLevel(); ++level) {
        for (const auto& c : cases) EXPECT_EQ(pow2[level](c.e, c.f), c.want) << level << " " << c.e << "," << c.f;
        for (int16_t e = 0; e <= 30; ++e)
            for (int32_t f = 0; f <= 32767; f += 3)
                ASSERT_EQ(pow2[level](e, int16_t(f)), kernPow2_16s32s_ref(e, int16_t(f))) << level << " " << e << " " << f;
    }
}

// The full-rate adaptive-codebook gain: with a unit impulse response the filtered vector is the
// adaptive vector itself, and x = y = 1000 gives the gain 16383; every level equals the generic
// copy on speech-like vectors.
TEST(G729PitchLevelCopies, FullRateAdaptiveGainEqualsTheGenericCopy) {
    using Gain = SpStatus (*)(const int16_t*, const int16_t*, const int16_t*, int16_t*, int16_t*);
    int16_t h[40] = {4096};
    const std::vector<int16_t> thousand(40, 1000);
    const auto voiced = Voiced(400, 5000);
    const auto noise = Random(400, 31, 20000);
    for (int level = 0; level <= TopLevel(); ++level) {
        SCOPED_TRACE(level);
        int16_t y[40], g = -1;
        ASSERT_EQ(RowCopy<Gain>(35, level)(thousand.data(), h, thousand.data(), y, &g), 0);
        EXPECT_EQ(g, 16383);
        EXPECT_EQ(0, std::memcmp(y, thousand.data(), sizeof y));
        EXPECT_EQ(RowCopy<Gain>(35, level)(nullptr, h, thousand.data(), y, &g), kStsNullPtrErr);
        for (int rep = 0; rep < 200; ++rep) {
            const auto& src = rep % 2 ? noise : voiced;
            int16_t hh[40];
            for (int n = 0; n < 40; ++n) hh[n] = int16_t(n == 0 ? 4096 : (src[size_t(300 + n)] >> (rep % 4 + 2)));
            int16_t ya[40], yb[40], ga, gb;
            const SpStatus sa = spAdaptiveCodebookGain_G729_16s_ref(src.data() + rep, hh, src.data() + 100 + rep, ya, &ga);
            ASSERT_EQ(RowCopy<Gain>(35, level)(src.data() + rep, hh, src.data() + 100 + rep, yb, &gb), sa);
            ASSERT_EQ(0, std::memcmp(ya, yb, sizeof ya)) << rep;
            ASSERT_EQ(ga, gb) << rep;
        }
    }
}

// The search's sign weighting gives the generic products on both paths of every level: an entry
// of 40000 weighted by +32767 becomes 39998 and by -32768 becomes -40000, also where the aligned
// block path runs (rather than the -25536 / 25536 of a product formed from 16-bit halves), so
// every level chooses the generic pulses.
TEST(G729SearchLevelCopies, SignWeightingKeepsTheGenericProductsOnEveryPath) {
    using Sign = void (*)(const int32_t*, const int32_t*, int32_t*);
    using Search = void (*)(const int16_t*, int32_t*, int16_t*, int16_t*);
    const Sign signs[kCpuLevels] = LEVELS(kernSignMatrix_G729A_32s);
    const Search searches[kCpuLevels] = LEVELS(kernACELPSearch_G729A_32s16s);
    alignas(32) int32_t S[40], Sinv[40];
    for (int e = 0; e < 40; ++e) {
        S[e] = e % 3 == 0 ? -32768 : 32767;
        Sinv[e] = S[e] == 32767 ? -32768 : 32767;
    }
    std::mt19937 rng(102);
    alignas(32) int32_t base[616 + 8];
    for (int level = 0; level <= TopLevel(); ++level)
        for (int shift : {0, 2, 4}) {  // the matrix at a 16-byte boundary, and 8 and 16 bytes past one
            SCOPED_TRACE(testing::Message() << "level " << level << " offset " << 4 * shift);
            int32_t* m = base + shift;
            for (int n = 0; n < 616; ++n) m[n] = 40000;
            signs[level](S, Sinv, m + 40);
            // Block (0, 1): entry 0 pairs position 0 (negative) with 1 (positive); entry 8 pairs
            // positions 5 and 1, both positive.
            EXPECT_EQ(m[40], -40000);
            EXPECT_EQ(m[40 + 8], 39998);
            EXPECT_EQ(m[0], 40000);               // the diagonal is not weighted
            for (int rep = 0; rep < 30; ++rep) {
                int32_t want[616];
                for (int n = 0; n < 616; ++n) m[n] = want[n] = int32_t(rng()) >> (rep % 17);
                kernSignMatrix_G729A_32s_ref(S, Sinv, want + 40);
                signs[level](S, Sinv, m + 40);
                ASSERT_EQ(0, std::memcmp(m, want, sizeof want)) << rep;
            }
            // The whole search on targets over the full 16-bit range and out-of-range matrices.
            for (int rep = 0; rep < 40; ++rep) {
                int16_t d[40];
                for (auto& v : d) v = int16_t(rng() >> (rep % 2 ? 16 : 19));
                int32_t want[616];
                for (int n = 0; n < 616; ++n) m[n] = want[n] = int32_t(rng()) >> (rep % 3 ? 15 : 2);
                int16_t cA[40], cB[40], iA[2], iB[2];
                kernACELPSearch_G729A_32s16s_ref(d, want, cA, iA);
                searches[level](d, m, cB, iB);
                ASSERT_EQ(0, std::memcmp(cA, cB, sizeof cA)) << rep;
                ASSERT_EQ(iA[0], iB[0]);
                ASSERT_EQ(iA[1], iB[1]);
                ASSERT_EQ(0, std::memcmp(m, want, sizeof want));
            }
        }
}

// The full-rate sign folding and last-pulse kernels of the SIMD levels on their worked values:
// the sign factors 32766 (two positive signs), 32767 (two negative) and -32767 (mixed) applied to
// the entry's low 16 bits (65536 folds to 0), energies saturated to 16 bits (524288 and up give
// 32767), the first of equal candidates kept. The generic search's own steps multiply the whole
// entry and keep the energy's low 16 bits; the two agree on the matrices and targets the coder
// makes, which the level searches check before they take their kernels.
TEST(G729SearchLevelCopies, FullRateSignFoldingAndLastPulseFollowTheirExamples) {
    using Fold = void (*)(const int32_t*, int32_t*);
    using Last = int32_t (*)(const int16_t*, const int32_t*, const int32_t*, const int32_t*, const int32_t*, int16_t*,
                             int16_t*, int32_t, int32_t);
    const Fold folds[kCpuLevels] = LEVELS(kernCorrMatrixSign_G729_32s_I);
    const Fold narrowFolds[kCpuLevels] = SIMD_LEVELS(kernCorrMatrixSignNarrow_G729_32s_I);
    const Last lasts[kCpuLevels] = LEVELS(kernLastPulseSearch_G729_16s);
    const Last narrowLasts[kCpuLevels] = SIMD_LEVELS(kernLastPulseSearchNarrow_G729_16s);
    const int32_t kPos = int32_t(0x00017FFF), kNeg = int32_t(0xFFFF8000u);
    alignas(16) int32_t sign[40];
    for (int e = 0; e < 40; ++e) sign[e] = (e / 8) % 2 ? kNeg : kPos;  // tracks 1 and 3 negative
    // Entry 40 + 64 block + 8 i + j; block 0 pairs tracks 0 (+) and 1 (-), block 1 tracks 0 (+) and
    // 2 (+), block 5 tracks 1 (-) and 3 (-).
    struct Case {
        int block;
        int32_t entry, simd, generic;
    } cases[] = {{1, 1000, 999, 999},       {0, 1000, -1000, -1000},    {5, 1000, 999, 999},
                 {1, -1000, -1000, -1000},  {0, -1000, 999, 999},       {5, -1000, -1000, -1000},
                 {1, 100, 99, 99},          {5, 100, 99, 99},           {0, 100, -100, -100},
                 {1, 1, 0, 0},              {0, 1, -1, -1},             {5, -1, -1, -1},
                 {1, 65536, 0, 65532},      {1, 65536 + 1000, 999, 66531}, {0, -65536 - 100, 99, 65633}};
    alignas(16) int16_t absd[16];
    alignas(16) int32_t mem[616 + 4];
    std::mt19937 rng(23);
    for (int level = 1; level <= TopLevel(); ++level) {
        SCOPED_TRACE(level);
        for (int misalign : {0, 1, 2, 3})  // the matrix 0, 4, 8 and 12 bytes past a 16-byte boundary
            for (const auto& c : cases) {
                int32_t* m = mem + misalign;
                for (int form = 0; form < 2; ++form) {
                    std::fill(m, m + 616, 0);
                    m[40 + 64 * c.block] = c.entry;
                    (form ? narrowFolds : folds)[level](sign, m + 40);
                    EXPECT_EQ(m[40 + 64 * c.block], c.simd) << c.block << " " << c.entry << " form " << form;
                }
                if (level == 1 && misalign == 0) {
                    std::fill(m, m + 616, 0);
                    m[40 + 64 * c.block] = c.entry;
                    folds[0](sign, m + 40);
                    EXPECT_EQ(m[40 + 64 * c.block], c.generic) << c.block << " " << c.entry << " generic";
                }
            }
        // Matrices the searches fold (entries in 16 bits): every level as the generic search.
        for (int rep = 0; rep < 50; ++rep) {
            int32_t* m = mem + rep % 4;
            int32_t want[616], narrow[616];
            for (int n = 0; n < 616; ++n) m[n] = want[n] = narrow[n] = int32_t(rng() % 65536) - 32768;
            kernCorrMatrixSign_G729_32s_I_ref(sign, want + 40);
            folds[level](sign, m + 40);
            narrowFolds[level](sign, narrow + 40);
            ASSERT_EQ(0, std::memcmp(m, want, sizeof want)) << rep;
            ASSERT_EQ(0, std::memcmp(narrow, want, sizeof want)) << rep;
        }
        int32_t* m = mem;
        for (int form = 0; form < 2; ++form) {
            const Last last = (form ? narrowLasts : lasts)[level];
            // Sixteen equal candidates that beat the best: the first; none beating: -1, best unchanged.
            std::fill(absd, absd + 16, 1000);
            std::fill(m, m + 616, 0);
            for (int n = 24; n < 40; ++n) m[n] = 64;
            int16_t alp = 32767, sq = 0;
            EXPECT_EQ(last(absd, m + 24, m + 168, m + 360, m + 488, &alp, &sq, 3000, 64), 0);
            EXPECT_EQ(sq, int16_t((4000 * 4000) >> 15));
            EXPECT_EQ(alp, 8);
            EXPECT_EQ(last(absd, m + 24, m + 168, m + 360, m + 488, &alp, &sq, 3000, 64), -1);
            EXPECT_EQ(alp, 8);
            EXPECT_EQ(sq, int16_t((4000 * 4000) >> 15));
            // A later candidate with a strictly better ratio replaces the first: candidate 5 (track 4).
            absd[5] = 2000;
            alp = 32767;
            sq = 0;
            EXPECT_EQ(last(absd, m + 24, m + 168, m + 360, m + 488, &alp, &sq, 3000, 64), 5);
            // Equal ratios at one index of the two tracks: the track-3 candidate (the even one).
            std::fill(absd, absd + 16, 0);
            absd[6] = absd[7] = 500;
            alp = 32767;
            sq = 0;
            EXPECT_EQ(last(absd, m + 24, m + 168, m + 360, m + 488, &alp, &sq, 3000, 64), 6);
            EXPECT_EQ(sq, int16_t((3500 * 3500) >> 15));
            // An energy sum of 16 x 32775 shifts to 32775: saturated to 32767.
            std::fill(absd, absd + 16, 1000);
            for (int n = 24; n < 40; ++n) m[n] = 524288 + 16 * 7;
            alp = 32767;
            sq = 0;
            EXPECT_EQ(last(absd, m + 24, m + 168, m + 360, m + 488, &alp, &sq, 3000, 0), 0);
            EXPECT_EQ(alp, 32767) << form;
        }
        // The generic search keeps the low 16 bits of that energy.
        if (level == 1) {
            int16_t alp = 32767, sq = 0;
            EXPECT_EQ(lasts[0](absd, m + 24, m + 168, m + 360, m + 488, &alp, &sq, 3000, 0), 0);
            EXPECT_EQ(alp, 32775 - 65536);
        }
        // Energies and correlations as the searches form them (entries in 16 bits, four magnitudes
        // below 32768): every level as the generic search.
        for (int rep = 0; rep < 400; ++rep) {
            for (auto& a : absd) a = int16_t(rng() % 8192);
            for (int n = 0; n < 616; ++n) m[n] = int32_t(rng() % 65536) - 32768;
            int16_t alpA = int16_t(rng() % 32768), sqA = int16_t(rng() % 20000), alpB = alpA, sqB = sqA;
            int16_t alpC = alpA, sqC = sqA;
            const int32_t ps = int32_t(rng() % 8192 * 3), a2 = int32_t(rng() % 200000) - 100000;
            const int32_t rA = kernLastPulseSearch_G729_16s_ref(absd, m + 24, m + 176, m + 368, m + 496, &alpA, &sqA, ps, a2);
            ASSERT_EQ(lasts[level](absd, m + 24, m + 176, m + 368, m + 496, &alpB, &sqB, ps, a2), rA) << rep;
            ASSERT_EQ(narrowLasts[level](absd + 0, m + 24, m + 176, m + 368, m + 496, &alpC, &sqC, ps, a2), rA) << rep;
            ASSERT_EQ(alpA, alpB);
            ASSERT_EQ(sqA, sqB);
            ASSERT_EQ(alpA, alpC);
            ASSERT_EQ(sqA, sqC);
        }
    }
}

// The matrix shift of the full-rate search, which no search calls: every entry shifted right by
// 15, arithmetically, at any address.
TEST(G729SearchLevelCopies, FullRateMatrixShiftTakesEveryEntryDownBy15) {
    using Shift = void (*)(int32_t*);
    const Shift shifts[kCpuLevels] = SIMD_LEVELS(kernCorrMatrixRShift15_32s_I);
    const int32_t worked[][2] = {{INT32_MIN, -65536}, {INT32_MAX, 65535}, {-1, -1}, {32767, 0}, {32768, 1},
                                 {-32768, -1}, {-32769, -2}, {1 << 30, 32768}};
    std::mt19937 rng(15);
    alignas(16) int32_t mem[616 + 4 + 4];
    for (int level = 1; level <= TopLevel(); ++level)
        for (int misalign : {0, 1, 2, 3}) {
            SCOPED_TRACE(testing::Message() << "level " << level << " offset " << 4 * misalign);
            int32_t* m = mem + misalign;
            m[616] = 0x5A5A5A5A;  // the entry after the matrix stays
            for (int n = 0; n < 616; ++n) m[n] = n < 8 ? worked[n][0] : int32_t(rng());
            int32_t want[616];
            for (int n = 0; n < 616; ++n) want[n] = n < 8 ? worked[n][1] : m[n] / 32768 - (m[n] % 32768 < 0 ? 1 : 0);
            shifts[level](m);
            EXPECT_EQ(0, std::memcmp(m, want, sizeof want));
            EXPECT_EQ(m[616], 0x5A5A5A5A);
        }
}

// The pulse-search steps no search calls: a worked step (the candidate with the best ratio of
// squared correlation to energy, the first of equals kept, -1 when none beats the best), the
// position form, and the pair searches' candidate counts at strides 4 and 5.
TEST(G729SearchLevelCopies, UncalledTrackStepsPickTheBestRatio) {
    using Step2 = int32_t (*)(const int16_t*, int32_t, int16_t, int32_t, const int16_t*, const int16_t*, int16_t*,
                              int16_t*);
    using Stride = void (*)(const int16_t*, int32_t, int32_t, int32_t, int16_t, int32_t, const int16_t*,
                            const int16_t*, const int16_t*, int16_t*, int16_t*, int16_t*, int16_t*, int16_t*);
    const struct {
        int level;
        Step2 step2, step2Pos;
        Stride stride;
    } copies[] = {{4, kernTrackSearchStep2_16s_sse41, kernTrackSearchStep2Pos_16s_sse41, kernTrackPairSearchStride_16s_sse41},
                  {5, kernTrackSearchStep2_16s_avx, kernTrackSearchStep2Pos_16s_avx, kernTrackPairSearchStride_16s_avx}};
    for (const auto& c : copies) {
        if (c.level > TopLevel()) continue;
        SCOPED_TRACE(c.level);
        int16_t dn[48] = {};
        const int16_t diag[8] = {100, 100, 100, 100, 100, 100, 100, 100}, row[8] = {};
        dn[2 + 5 * 3] = 4000;  // candidate 3 of track 2: sq = (1000 + 4000)^2 >> 15 = 762
        dn[2 + 5 * 6] = 4000;  // an equal candidate later: the first one stays
        int16_t sq = 0, alp = 32767;
        EXPECT_EQ(c.step2(dn, 2, 1000, 100, diag, row, &sq, &alp), 3);
        EXPECT_EQ(sq, 762);
        EXPECT_EQ(alp, (100 + 100 + 2) >> 2);
        EXPECT_EQ(c.step2(dn, 2, 1000, 100, diag, row, &sq, &alp), -1);  // nothing beats it now
        sq = 0;
        alp = 32767;
        EXPECT_EQ(c.step2Pos(dn, 2, 1000, 100, diag, row, &sq, &alp), 2 + 5 * 3);
        // Pairs: ten candidates per track at stride 4, eight at stride 5; the last one of each track wins.
        for (int32_t stride : {4, 5}) {
            int16_t d[48] = {};
            const int32_t count = stride == 4 ? 10 : 8;
            d[1 + stride * (count - 1)] = 3000;
            d[2 + stride * (count - 1)] = 3000;
            int16_t dA[10] = {}, dB[10] = {}, cross[100] = {};
            for (auto& v : dA) v = 16;
            for (auto& v : dB) v = 16;
            int16_t posA = -1, posB = -1, ps = 0, sqB = 0, alpB = 32767;
            c.stride(d, stride, 1, 2, 0, 0, dA, dB, cross, &posA, &posB, &ps, &sqB, &alpB);
            EXPECT_EQ(posA, 1 + stride * (count - 1)) << stride;
            EXPECT_EQ(posB, 2 + stride * (count - 1)) << stride;
            EXPECT_EQ(ps, 6000);
            EXPECT_EQ(alpB, (16 + 16 + 8) >> 4);
        }
    }
}

// The track steps that add a pulse to two or three chosen ones, and the pair search of two
// stride-5 tracks, on worked values: a candidate's energy is (alp + diag + 2 x its cross terms
// with every chosen pulse + 8) >> 4, saturated, so each row of cross terms can turn the choice;
// the first of equal candidates is kept and a best no candidate beats gives -1.
TEST(G729SearchLevelCopies, UncalledTrackStepsCountEveryChosenPulse) {
    using Step3 = int32_t (*)(const int16_t*, int32_t, int16_t, int32_t, const int16_t*, const int16_t*,
                              const int16_t*, int16_t*, int16_t*);
    using Step4 = int32_t (*)(const int16_t*, int32_t, int16_t, int32_t, const int16_t*, const int16_t*,
                              const int16_t*, const int16_t*, int16_t*, int16_t*);
    using Pair = void (*)(const int16_t*, int32_t, int32_t, int16_t, int32_t, const int16_t*, const int16_t*,
                          const int16_t*, int16_t*, int16_t*, int16_t*, int16_t*);
    const struct {
        int level;
        Step3 step3;
        Step4 step4;
        Pair pair;
    } copies[] = {{4, kernTrackSearchStep3_16s_sse41, kernTrackSearchStep4_16s_sse41, kernTrackPairSearch_16s_sse41},
                  {5, kernTrackSearchStep3_16s_avx, kernTrackSearchStep4_16s_avx, kernTrackPairSearch_16s_avx}};
    for (const auto& c : copies) {
        if (c.level > TopLevel()) continue;
        SCOPED_TRACE(c.level);
        int16_t dn[48] = {};
        dn[3 + 5 * 4] = 3000;  // track 3, candidate 4: (1000 + 3000)^2 >> 15 = 488 against 30 elsewhere
        const int16_t diag[8] = {100, 100, 100, 100, 100, 100, 100, 100}, zero[8] = {};
        int16_t rowA[8] = {}, rowB[8] = {}, rowC[8] = {};
        // No cross terms: energy (100 + 100 + 8) >> 4 = 13 everywhere; candidate 0 first, then 4.
        int16_t sq = 0, alp = 32767;
        EXPECT_EQ(c.step3(dn, 3, 1000, 100, diag, zero, zero, &sq, &alp), 4);
        EXPECT_EQ(sq, 488);
        EXPECT_EQ(alp, 13);
        EXPECT_EQ(c.step3(dn, 3, 1000, 100, diag, zero, zero, &sq, &alp), -1);
        EXPECT_EQ(sq, 488);
        EXPECT_EQ(alp, 13);
        // Cross terms of 1000 and 3000 with the two chosen pulses: (200 + 8000 + 8) >> 4 = 513, a
        // ratio below candidate 0's 30 / 13, which stays the best.
        rowA[4] = 1000;
        rowB[4] = 3000;
        sq = 0;
        alp = 32767;
        EXPECT_EQ(c.step3(dn, 3, 1000, 100, diag, rowA, rowB, &sq, &alp), 0);
        EXPECT_EQ(sq, 30);
        EXPECT_EQ(alp, 13);
        // One row only (1000): (200 + 2000 + 8) >> 4 = 138, still a better ratio than 30 / 13.
        sq = 0;
        alp = 32767;
        EXPECT_EQ(c.step3(dn, 3, 1000, 100, diag, rowA, zero, &sq, &alp), 4);
        EXPECT_EQ(alp, 138);
        // The third row counts in the four-pulse step: (200 + 2 (1000 + 0 + 3000) + 8) >> 4 = 513.
        sq = 0;
        alp = 32767;
        EXPECT_EQ(c.step4(dn, 3, 1000, 100, diag, rowA, zero, zero, &sq, &alp), 4);
        EXPECT_EQ(alp, 138);
        rowC[4] = 3000;
        sq = 0;
        alp = 32767;
        EXPECT_EQ(c.step4(dn, 3, 1000, 100, diag, rowA, zero, rowC, &sq, &alp), 0);
        // An energy beyond 16 bits saturates: (2^20 + 100 + 8) >> 4 is taken as 32767 for every
        // candidate, so the strongest correlation decides.
        sq = 0;
        alp = 32767;
        EXPECT_EQ(c.step4(dn, 3, 1000, 1 << 20, diag, zero, zero, zero, &sq, &alp), 4);
        EXPECT_EQ(sq, 488);
        EXPECT_EQ(alp, 32767);
        // Pairs of tracks 1 and 2: the pair (1 + 10, 2 + 30) holds the two strong correlations; an
        // equal pair later ((1 + 15, 2 + 30)) does not replace it.
        int16_t d[48] = {};
        d[1 + 5 * 2] = 2000;
        d[1 + 5 * 3] = 2000;
        d[2 + 5 * 6] = 2000;
        const int16_t dA[8] = {16, 16, 16, 16, 16, 16, 16, 16};
        int16_t cross[64] = {};
        int16_t posA = -1, posB = -1;
        sq = 0;
        alp = 32767;
        c.pair(d, 1, 2, 0, 0, dA, dA, cross, &posA, &posB, &sq, &alp);
        EXPECT_EQ(posA, 1 + 5 * 2);
        EXPECT_EQ(posB, 2 + 5 * 6);
        EXPECT_EQ(sq, 488);
        EXPECT_EQ(alp, (16 + 16 + 8) >> 4);
        // A cross term of the first pair raises its energy: the equal second pair wins then.
        cross[8 * 2 + 6] = 100;
        posA = posB = -1;
        sq = 0;
        alp = 32767;
        c.pair(d, 1, 2, 0, 0, dA, dA, cross, &posA, &posB, &sq, &alp);
        EXPECT_EQ(posA, 1 + 5 * 3);
        EXPECT_EQ(posB, 2 + 5 * 6);
        // Nothing beats the best passed in: positions untouched.
        posA = posB = -7;
        c.pair(d, 1, 2, 0, 0, dA, dA, cross, &posA, &posB, &sq, &alp);
        EXPECT_EQ(posA, -7);
        EXPECT_EQ(posB, -7);
    }
}

// The reduced-complexity sign weighting's narrow form, which no search calls: on a matrix at any
// address it weights as the generic sign step does, except that a row whose sign entry is 0 takes
// the inverse vector (the aligned form takes the sign vector there).
TEST(G729SearchLevelCopies, NarrowSignWeightingTakesTheInverseForAZeroSign) {
    using Narrow = void (*)(int32_t*, const int32_t*, const int32_t*);
    const Narrow narrows[kCpuLevels] = SIMD_LEVELS(kernCorrMatrixSignNarrow_G729A_32s_I);
    const Narrow aligned[kCpuLevels] = SIMD_LEVELS(kernCorrMatrixSign_G729A_32s_I);
    alignas(16) int32_t S[40], Sinv[40], mem[616 + 4];
    for (int e = 0; e < 40; ++e) {
        S[e] = e % 3 == 0 ? -32768 : 32767;
        Sinv[e] = S[e] == 32767 ? -32768 : 32767;
    }
    std::mt19937 rng(20);
    for (int level = 1; level <= TopLevel(); ++level)
        for (int misalign : {0, 1, 2, 3}) {
            SCOPED_TRACE(testing::Message() << "level " << level << " offset " << 4 * misalign);
            int32_t* m = mem + misalign;
            int32_t want[616];
            for (int n = 0; n < 616; ++n) m[n] = want[n] = int32_t(rng() % 65536) - 32768;
            kernSignMatrix_G729A_32s_ref(S, Sinv, want + 40);
            narrows[level](m + 40, S, Sinv);
            EXPECT_EQ(0, std::memcmp(m, want, sizeof want));
            // Row 0 of track 0 with a sign entry of 0: block (0, 1) row 0 weighted by the inverse
            // vector, so an entry of 100 at a positive column (position 11, entry 10) turns to -100,
            // where the aligned form keeps the sign vector and gives 99.
            int32_t S0[40];
            std::memcpy(S0, S, sizeof S0);
            S0[0] = 0;
            std::fill(m, m + 616, 100);
            narrows[level](m + 40, S0, Sinv);
            EXPECT_EQ(m[40 + 2], -100);
            EXPECT_EQ(m[40 + 8 + 2], 99);  // row 1 (position 5, positive sign) keeps the sign vector
            if (misalign == 0) {
                std::fill(m, m + 616, 100);
                aligned[level](m + 40, S0, Sinv);
                EXPECT_EQ(m[40 + 2], 99);
            }
        }
}
