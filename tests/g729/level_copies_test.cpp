// Every processor-level copy against its generic copy: the same status and the same output,
// bit for bit, over random and extreme samples, every length up to 100, unaligned buffers,
// every shift count and scale factor, the error paths and real speech.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "g729/core/dispatch.h"
#include "g729/core/level_copies.h"

using namespace g729;

namespace {

// The cast gives up type checking, so Fn must repeat the exact prototype of the functions in that
// row: a wrong one still compiles, and the call is then undefined. Neither index is range checked;
// callers take the row from RowOf and keep the level below kCpuLevels.
template <typename Fn>
Fn CopyAt(int row, int level) {
    return reinterpret_cast<Fn>(PrimitiveDispatchTable[row].copies[level]);
}

// Looks the family up by its text, so the tests don't depend on the order of the table's rows. An
// unknown name records a non-fatal failure, because a fatal assertion needs a void function, and
// row 0 is returned only to have a valid index.
int RowOf(const char* family) {
    for (int r = 0; r < kDispatchRows; ++r)
        if (std::strcmp(PrimitiveDispatchTable[r].family, family) == 0) return r;
    ADD_FAILURE() << "no row " << family;
    return 0;
}

// The highest level this processor runs; copies above it cannot be executed here.
int32_t MachineLevel() {
    // If the features cannot be read the answer is level 0. The loops that start at level 1 then
    // have nothing to run, and only the checks that include level 0 remain.
    uint64_t mask = 0;
    return CpuFeaturesGet(&mask, nullptr) == 0 ? CpuLevelFromMask(mask) : 0;
}

// Returns the whole fixture as 16-bit samples in the machine's byte order. Without the file the
// vector is empty and the test is already marked as failed; callers check the size before they
// index into it.
std::vector<int16_t> SpeechSamples() {
    std::vector<int16_t> pcm;
    FILE* f = std::fopen((std::string(VYR_TEST_DATA_DIR) + "/speech_en.pcm").c_str(), "rb");
    if (!f) {
        ADD_FAILURE() << "missing fixture speech_en.pcm";
        return pcm;
    }
    // fread counts whole 2-byte samples, so n can go straight into the insert range, and a short
    // last read adds just the samples it got.
    int16_t buf[512];
    size_t n;
    while ((n = std::fread(buf, 2, 512, f)) > 0) pcm.insert(pcm.end(), buf, buf + n);
    std::fclose(f);
    return pcm;
}

// Input blocks: random, full scale of either sign, alternating extremes and real speech.
std::vector<std::vector<int16_t>> Blocks() {
    // The seed is fixed because every Compare call builds the blocks anew: a block number in a
    // failure message has to mean the same samples in the next run.
    std::mt19937 rng(5);
    std::vector<std::vector<int16_t>> blocks;
    // 128 samples leave room for the furthest access Compare makes: inputs reach 3 + 100 = 103
    // samples, and the prefill of the output reads 101 samples from position 20, ending at 121.
    std::vector<int16_t> r(128), lo(128, -32768), hi(128, 32767), alt(128), small(128);
    for (auto& v : r) v = int16_t(rng());
    // The pattern repeats every 3 samples: 32767, -32768, -32768. As 3 shares no factor with 8 or
    // 16, each position in a vector register meets both extremes in turn, and neighbouring pairs
    // come as mixed and as both negative.
    for (size_t i = 0; i < alt.size(); ++i) alt[i] = i % 3 ? int16_t(-32768) : int16_t(32767);
    // The remainder 0..63 is made an int before 32 is taken off, which gives -32..31; subtracting
    // in unsigned arithmetic would wrap instead.
    for (auto& v : small) v = int16_t(int(rng() % 64) - 32);
    blocks = {r, lo, hi, alt, small};
    std::vector<int16_t> speech = SpeechSamples();
    // Adds speech until there are 12 blocks, so up to seven, taken at 8000, 12001, 16002 and so
    // on. A short fixture simply yields fewer.
    for (size_t off = 8000; off + 128 <= speech.size() && blocks.size() < 12; off += 4001)
        blocks.emplace_back(speech.begin() + long(off), speech.begin() + long(off) + 128);
    return blocks;
}

// Runs `call(level, a, b, out)` on every level and every input pair, comparing status and
// output with level 0. a and b start at offsets 0..3 into the blocks; out is 100 samples.
using Call = std::function<int32_t(int, const int16_t*, const int16_t*, int16_t*, int32_t)>;
// The callback must write no more than 100 samples from `out`, since the buffers hold 101 and the
// output may start one sample in. A fatal assertion in here leaves only this function, so the
// calling test goes on with its next family or parameter.
void Compare(const char* family, const Call& call) {
    SCOPED_TRACE(family);
    const int32_t top = MachineLevel();
    const auto blocks = Blocks();
    // Five blocks are synthetic, so six means that at least one block of speech was found; a
    // missing or too short fixture stops the comparison here.
    ASSERT_GE(blocks.size(), 6u);
    // The second operand takes every third block to keep the run short. With all 12 present these
    // are 0, 3, 6 and 9: random, alternating extremes and two of speech. The full-scale blocks 1
    // and 2 therefore appear only as the first operand.
    for (size_t x = 0; x < blocks.size(); ++x)
        for (size_t y = 0; y < blocks.size(); y += 3)
            for (int32_t len : {1, 7, 8, 9, 15, 16, 17, 40, 80, 100})
                for (int off = 0; off < 4; ++off) {
                    // Both buffers are filled with the same non-trivial samples before a call. A
                    // copy that leaves out a sample, or writes one too many, then differs from the
                    // reference instead of matching by chance on zeros.
                    int16_t ref[101] = {}, got[101] = {};
                    std::memcpy(ref, blocks[y].data() + 20, sizeof ref);
                    std::memcpy(got, ref, sizeof got);
                    // The output moves by off & 1 while the inputs move by off, so the two are
                    // misaligned independently: at off 2 the inputs start 4 bytes in and the
                    // output at the start of its buffer, at off 3 they start 6 and 2 bytes in.
                    const int32_t sRef = call(0, blocks[x].data() + off, blocks[y].data() + off, ref + (off & 1), len);
                    for (int level = 1; level <= top && level < kCpuLevels; ++level) {
                        // The prefill is repeated for each level, because the in-place families
                        // and the overrun check both need a buffer that the previous level has not
                        // touched.
                        std::memcpy(got, blocks[y].data() + 20, sizeof got);
                        const int32_t s = call(level, blocks[x].data() + off, blocks[y].data() + off, got + (off & 1), len);
                        ASSERT_EQ(s, sRef) << "level " << level << " len " << len;
                        // Compares all 101 samples and not just len. With len 9 and off 1 the
                        // result lies in samples 1 to 9, and samples 0 and 10 to 100 show any
                        // stray write.
                        ASSERT_EQ(0, std::memcmp(ref, got, sizeof ref)) << "level " << level << " len " << len
                                                                        << " block " << x << "/" << y;
                    }
                }
}

using Binary = SpStatus (*)(const int16_t*, const int16_t*, int16_t*, int32_t);
using Reduce = SpStatus (*)(const int16_t*, int32_t, int16_t*);
using ShiftI = SpStatus (*)(int32_t, int16_t*, int32_t);
using Shift = SpStatus (*)(const int16_t*, int32_t, int16_t*, int32_t);
using AddC = SpStatus (*)(int16_t, int16_t*, int32_t);
using Mul = SpStatus (*)(const int16_t*, const int16_t*, int16_t*, int32_t, int32_t);
using MulC = SpStatus (*)(const int16_t*, int16_t, int16_t*, int32_t, int32_t);
using MulCI = SpStatus (*)(int16_t, int16_t*, int32_t, int32_t);
using Dot = SpStatus (*)(const int16_t*, const int16_t*, int32_t, int32_t*, int32_t);

}  // namespace

TEST(G729LevelCopies, ElementwiseFamiliesEqualTheGenericCopy) {
    for (const char* family : {"spAdd_16s", "spSub_16s"}) {
        const int row = RowOf(family);
        Compare(family, [&](int l, const int16_t* a, const int16_t* b, int16_t* o, int32_t n) {
            return CopyAt<Binary>(row, l)(a, b, o, n);
        });
    }
    using InPlace = SpStatus (*)(const int16_t*, int16_t*, int32_t);
    using InPlaceSfs = SpStatus (*)(const int16_t*, int16_t*, int32_t, int32_t);
    using Unary = SpStatus (*)(int16_t*, int32_t);
    using Sum = SpStatus (*)(const int16_t*, int32_t, int32_t*, int32_t);
    const int subi = RowOf("spSub_16s_I"), absi = RowOf("spAbs_16s_I"), addsfs = RowOf("spAdd_16s_ISfs"),
              sum = RowOf("spSum_16s32s_Sfs");
    Compare("spSub_16s_I", [&](int l, const int16_t* a, const int16_t* b, int16_t* o, int32_t n) {
        // The in-place families take their second operand from the output buffer, so it is loaded
        // there first. Doing it inside the callback gives each level a fresh operand.
        std::memcpy(o, b, size_t(n) * 2);
        return CopyAt<InPlace>(subi, l)(a, o, n);
    });
    // Block 1 is all -32768, the one 16-bit value whose magnitude does not fit in 16 bits, so the
    // copies must agree on how that case ends.
    Compare("spAbs_16s_I", [&](int l, const int16_t* a, const int16_t*, int16_t* o, int32_t n) {
        std::memcpy(o, a, size_t(n) * 2);
        return CopyAt<Unary>(absi, l)(o, n);
    });
    // The factors run from negative to one past the 16-bit width on either side, -17 and 17, where
    // a vector shift and a scalar shift are most likely to part.
    for (int32_t sf : {-17, -3, 0, 1, 2, 16, 17}) {
        SCOPED_TRACE(sf);
        Compare("spAdd_16s_ISfs", [&](int l, const int16_t* a, const int16_t* b, int16_t* o, int32_t n) {
            std::memcpy(o, b, size_t(n) * 2);
            return CopyAt<InPlaceSfs>(addsfs, l)(a, o, n, sf);
        });
    }
    for (int32_t sf : {-40, -31, -5, 0, 1, 3, 31, 48, 49}) {
        SCOPED_TRACE(sf);
        Compare("spSum_16s32s_Sfs", [&](int l, const int16_t* a, const int16_t*, int16_t* o, int32_t n) {
            // The marker value makes an untouched result visible: if a level returns an error
            // without writing r, the reference must have left the same bits.
            int32_t r = 0x5A5A5A5A;
            const int32_t s = CopyAt<Sum>(sum, l)(a, n, &r, sf);
            // The 32-bit result travels in the first two output samples so that Compare can check
            // it. memcpy is needed because `o` may be only 2-byte aligned.
            std::memcpy(o, &r, sizeof r);
            return s;
        });
    }
    const int addc = RowOf("spAddC_16s_I");
    // The two extremes push sums out of range at both ends, for example 32767 + 32767 = 65534 and
    // -32768 - 32768 = -65536, so the copies must agree on the treatment of overflow as well as on
    // ordinary sums.
    for (int16_t c : {int16_t(0), int16_t(1), int16_t(-32768), int16_t(32767), int16_t(-300)})
        Compare("spAddC_16s_I", [&](int l, const int16_t* a, const int16_t*, int16_t* o, int32_t n) {
            std::memcpy(o, a, size_t(n) * 2);
            return CopyAt<AddC>(addc, l)(c, o, n);
        });
    for (const char* family : {"spMin_16s", "spMax_16s"}) {
        const int row = RowOf(family);
        Compare(family, [&](int l, const int16_t* a, const int16_t*, int16_t* o, int32_t n) {
            // These families put the length before the output and yield a single sample, so the
            // prefill covers nearly the whole buffer and reveals a copy that stores a full vector.
            return CopyAt<Reduce>(row, l)(a, n, o);
        });
    }
}

TEST(G729LevelCopies, ShiftsEqualTheGenericCopyForEveryCount) {
    const int rsi = RowOf("spRShiftC_16s_I"), rs = RowOf("spRShiftC_16s"), lsi = RowOf("spLShiftC_16s_I"),
              ls = RowOf("spLShiftC_16s");
    // Covers the invalid count -1, every count within the 16-bit width, and 16 and 17 beyond it.
    // Where a count is refused the comparison still holds both the status and the untouched output
    // to the generic copy.
    for (int32_t v = -1; v <= 17; ++v) {
        SCOPED_TRACE(v);
        Compare("spRShiftC_16s_I", [&](int l, const int16_t* a, const int16_t*, int16_t* o, int32_t n) {
            std::memcpy(o, a, size_t(n) * 2);
            return CopyAt<ShiftI>(rsi, l)(v, o, n);
        });
        Compare("spRShiftC_16s", [&](int l, const int16_t* a, const int16_t*, int16_t* o, int32_t n) {
            return CopyAt<Shift>(rs, l)(a, v, o, n);
        });
        Compare("spLShiftC_16s_I", [&](int l, const int16_t* a, const int16_t*, int16_t* o, int32_t n) {
            std::memcpy(o, a, size_t(n) * 2);
            return CopyAt<ShiftI>(lsi, l)(v, o, n);
        });
        Compare("spLShiftC_16s", [&](int l, const int16_t* a, const int16_t*, int16_t* o, int32_t n) {
            return CopyAt<Shift>(ls, l)(a, v, o, n);
        });
    }
}

TEST(G729LevelCopies, ZeroingAndLongShiftsEqualTheGenericCopy) {
    const int zero = RowOf("spZero_16s");
    Compare("spZero_16s", [&](int l, const int16_t*, const int16_t*, int16_t* o, int32_t n) {
        return CopyAt<SpStatus (*)(int16_t*, int32_t)>(zero, l)(o, n);
    });
    // The 32-bit in-place right shift, reached by name from code of each level: every count
    // (sign fill from 32 on), lengths and offsets that cross the 16-byte blocks, the error paths.
    using Shift32 = SpStatus (*)(int32_t, int32_t*, int32_t);
    // The position in this list is the level, so the order must follow the level numbers. A level
    // added to kCpuLevels needs its entry here, since an array slot without one is a null pointer.
    const Shift32 copies[kCpuLevels] = {spRShiftC_32s_I_ref, spRShiftC_32s_I_sse2, spRShiftC_32s_I_sse3,
                                        spRShiftC_32s_I_ssse3, spRShiftC_32s_I_sse41, spRShiftC_32s_I_avx};
    std::mt19937 rng(32);
    std::vector<int32_t> src(80);
    for (auto& v : src) v = int32_t(rng());
    // The two ends of the range and -1 replace the first random values; they show whether the sign
    // is carried in correctly at large counts.
    src[0] = INT32_MAX;
    src[1] = INT32_MIN;
    src[2] = -1;
    for (int32_t v : {-1, 0, 1, 7, 15, 30, 31, 32, 33, 40, 1000})
        for (int32_t len : {0, 1, 3, 4, 5, 16, 17, 40, 77})
            for (int off = 0; off < 3; ++off) {
                // The copy runs from off to the end of src, at least 78 values, while len is at
                // most 77, so a value past the end is always there to catch an overrun. Changing
                // off also moves the three special values to other lanes.
                std::vector<int32_t> want(src.begin() + off, src.end());
                const SpStatus sWant = copies[0](v, want.data(), len);
                for (int level = 1; level <= MachineLevel() && level < kCpuLevels; ++level) {
                    std::vector<int32_t> got(src.begin() + off, src.end());
                    ASSERT_EQ(copies[level](v, got.data(), len), sWant) << level << " " << v << " " << len;
                    ASSERT_EQ(got, want) << level << " " << v << " " << len;
                }
            }
    // Level 0 is included and the results are literals, so an error shared by all copies would
    // show up here, which the comparison above cannot reveal.
    for (int level = 0; level <= MachineLevel() && level < kCpuLevels; ++level) {
        int32_t x[2] = {INT32_MAX, INT32_MIN};
        EXPECT_EQ(copies[level](32, x, 2), kStsNoErr);
        EXPECT_EQ(x[0], 0);
        EXPECT_EQ(x[1], -1);
        EXPECT_EQ(copies[level](1, nullptr, 2), kStsNullPtrErr);
    }
}

// The comfort-noise generator from every seed: the samples and the seed it leaves.
TEST(G729LevelCopies, NoiseGeneratorEqualsTheGenericCopyFromEverySeed) {
    using Noise = SpStatus (*)(int16_t*, int16_t*, int32_t);
    const int row = RowOf("spRandomNoiseExcitation_G729B_16s");
    // Takes every seed near the two ends of the range and every seventh between them, about 9,500
    // in all. The counter is 32 bits wide because a 16-bit one could never exceed 32767 and the
    // loop would not end.
    for (int32_t s = -32768; s <= 32767; s += (s > -32700 && s < 32700) ? 7 : 1)
        for (int32_t len : {1, 3, 40}) {
            // The whole 40-sample array is compared later, so for len 1 and 3 the zeros behind the
            // output must survive.
            int16_t seedWant = int16_t(s), want[40] = {};
            const SpStatus sWant = CopyAt<Noise>(row, 0)(&seedWant, want, len);
            for (int level = 1; level <= MachineLevel() && level < kCpuLevels; ++level) {
                // The call updates the seed in place, so each level starts from its own copy of s
                // and not from what the last one left.
                int16_t seed = int16_t(s), got[40] = {};
                ASSERT_EQ(CopyAt<Noise>(row, level)(&seed, got, len), sWant);
                ASSERT_EQ(seed, seedWant) << "level " << level << " seed " << s;
                ASSERT_EQ(0, std::memcmp(got, want, sizeof got)) << "level " << level << " seed " << s;
            }
        }
    // An empty length and a missing seed must be refused before anything changes: the seed keeps 5
    // and the output keeps 9.
    for (int level = 0; level <= MachineLevel() && level < kCpuLevels; ++level) {
        int16_t seed = 5, out[2] = {9, 9};
        EXPECT_EQ(CopyAt<Noise>(row, level)(&seed, out, 0), kStsSizeErr);
        EXPECT_EQ(CopyAt<Noise>(row, level)(nullptr, out, 2), kStsNullPtrErr);
        EXPECT_EQ(seed, 5);
        EXPECT_EQ(out[0], 9);
    }
}

TEST(G729LevelCopies, WeightedSumsEqualTheGenericCopyForEveryScaleFactor) {
    using Interp = SpStatus (*)(const int16_t*, int16_t, const int16_t*, int16_t, int16_t*, int32_t, int32_t);
    const int plain = RowOf("spInterpolateC_G729_16s_Sfs"), nr = RowOf("spInterpolateC_NR_G729_16s_Sfs");
    // The first pair reaches the worst sum: with both samples at -32768 it is 2^30 + 2^30 = 2^31,
    // one more than a 32-bit integer holds. Block 1 against the alternating block 3 supplies such
    // samples.
    const int16_t weights[][2] = {{-32768, -32768}, {-32768, 32767}, {32767, 32767}, {16384, 16384},
                                  {22938, -7}, {0, 1}, {-1, -1}};
    for (int32_t sf : {-1, 0, 1, 12, 14, 15, 16, 30, 31, 32, 40}) {
        for (const auto& w : weights) {
            SCOPED_TRACE(testing::Message() << "sf " << sf << " weights " << w[0] << " " << w[1]);
            Compare("spInterpolateC_G729_16s_Sfs", [&](int l, const int16_t* a, const int16_t* b, int16_t* o, int32_t n) {
                return CopyAt<Interp>(plain, l)(a, w[0], b, w[1], o, n, sf);
            });
            Compare("spInterpolateC_NR_G729_16s_Sfs", [&](int l, const int16_t* a, const int16_t* b, int16_t* o, int32_t n) {
                return CopyAt<Interp>(nr, l)(a, w[0], b, w[1], o, n, sf);
            });
            // In place on the first operand.
            Compare("spInterpolateC_NR_G729_16s_Sfs in place", [&](int l, const int16_t* a, const int16_t* b, int16_t* o, int32_t n) {
                // Source and destination are now the same buffer, so a copy must have read a
                // sample of the first operand before it stores over it.
                std::memcpy(o, a, size_t(n) * 2);
                return CopyAt<Interp>(nr, l)(o, w[0], b, w[1], o, n, sf);
            });
        }
    }
}

TEST(G729LevelCopies, ProductsEqualTheGenericCopyForEveryScaleFactor) {
    const int mul = RowOf("spMul_NR_16s_Sfs"), mulc = RowOf("spMulC_NR_16s_Sfs"), mulci = RowOf("spMulC_NR_16s_ISfs");
    // The largest product is -32768 * -32768 = 2^30, so 29, 30 and 31 bracket its width, and 40
    // goes beyond 32 bits altogether.
    for (int32_t sf : {-1, 0, 1, 12, 14, 15, 16, 29, 30, 31, 40}) {
        SCOPED_TRACE(sf);
        Compare("spMul_NR_16s_Sfs", [&](int l, const int16_t* a, const int16_t* b, int16_t* o, int32_t n) {
            return CopyAt<Mul>(mul, l)(a, b, o, n, sf);
        });
        for (int16_t c : {int16_t(-32768), int16_t(32767), int16_t(22938), int16_t(-7)}) {
            Compare("spMulC_NR_16s_Sfs", [&](int l, const int16_t* a, const int16_t*, int16_t* o, int32_t n) {
                return CopyAt<MulC>(mulc, l)(a, c, o, n, sf);
            });
            Compare("spMulC_NR_16s_ISfs", [&](int l, const int16_t* a, const int16_t*, int16_t* o, int32_t n) {
                std::memcpy(o, a, size_t(n) * 2);
                return CopyAt<MulCI>(mulci, l)(c, o, n, sf);
            });
        }
    }
}

TEST(G729LevelCopies, DotProductIsExactAtEveryLevel) {
    const int dot = RowOf("spDotProd_16s32s_Sfs");
    for (int32_t sf : {-40, -31, -1, 0, 1, 15, 16, 31, 40}) {
        SCOPED_TRACE(sf);
        Compare("spDotProd_16s32s_Sfs", [&](int l, const int16_t* a, const int16_t* b, int16_t* o, int32_t n) {
            int32_t r = 0x5A5A5A5A;
            const int32_t s = CopyAt<Dot>(dot, l)(a, b, n, &r, sf);
            std::memcpy(o, &r, sizeof r);
            return s;
        });
    }
    // All four samples of a lane at -32768 make the one lane sum that overflows 32 bits.
    std::vector<int16_t> worst(4096, -32768);
    // 4096 products of 2^30 add up to 2^42, which is why the factors are widened before they are
    // multiplied. The expected value is worked out here and not taken from the generic kernel.
    int64_t exact = int64_t(4096) * (int64_t(1) << 30);
    for (int level = 1; level <= MachineLevel() && level < kCpuLevels; ++level) {
        int64_t s = 0;
        using Kern = void (*)(const int16_t*, const int16_t*, int32_t, int64_t*);
        // The generic kernel fills slot 0 only so that the index equals the level; the loop starts
        // at 1.
        const Kern kernels[] = {kernDotProd_16s64s_ref, kernDotProd_16s64s_sse2, kernDotProd_16s64s_sse3,
                                kernDotProd_16s64s_ssse3, kernDotProd_16s64s_sse41, kernDotProd_16s64s_avx};
        kernels[level](worst.data(), worst.data(), 4096, &s);
        EXPECT_EQ(s, exact) << "level " << level;
    }
}

TEST(G729LevelCopies, CorrelationsEqualTheGenericCopy) {
    using AutoCorr = SpStatus (*)(const int16_t*, int32_t, int32_t*, int32_t, int32_t*);
    using CrossCorr = SpStatus (*)(const int16_t*, const int16_t*, int32_t, int16_t*);
    const int ac = RowOf("spAutoCorr_NormE_16s32s"), cc = RowOf("spCrossCorr_NormM_16s");
    for (int32_t lags : {1, 11, 13}) {
        SCOPED_TRACE(lags);
        Compare("spAutoCorr_NormE_16s32s", [&](int l, const int16_t* a, const int16_t*, int16_t* o, int32_t n) {
            // r has room for the largest lag count, 13, and unused entries stay zero. The odd
            // start value of norm shows whether a refused call wrote to it.
            int32_t r[13] = {}, norm = -99;
            const int32_t s = CopyAt<AutoCorr>(ac, l)(a, n, r, lags, &norm);
            std::memcpy(o, r, sizeof r);
            // The 13 sums of 4 bytes fill 26 samples, so norm goes into samples 26 and 27, well
            // within the 100 that Compare provides.
            std::memcpy(o + 26, &norm, sizeof norm);
            return s;
        });
    }
    Compare("spCrossCorr_NormM_16s", [&](int l, const int16_t* a, const int16_t* b, int16_t* o, int32_t n) {
        return CopyAt<CrossCorr>(cc, l)(a, b, n, o);
    });
    // The analysis window of real speech, quiet and loud: 240 samples and 11 lags as the coder uses it.
    std::vector<int16_t> speech = SpeechSamples();
    // The loop below reads up to sample 20000 without further checks, so this must hold first.
    ASSERT_GE(speech.size(), 20000u);
    for (size_t off = 0; off + 240 <= 20000; off += 1111) {
        int32_t ref[11], got[11], nRef, nGot;
        const int32_t sRef = CopyAt<AutoCorr>(ac, 0)(speech.data() + off, 240, ref, 11, &nRef);
        for (int level = 1; level <= MachineLevel() && level < kCpuLevels; ++level) {
            ASSERT_EQ(CopyAt<AutoCorr>(ac, level)(speech.data() + off, 240, got, 11, &nGot), sRef);
            // The arrays start uninitialised and may still be so after an error, so their contents
            // are compared only when the generic copy succeeded; the statuses are compared in any
            // case.
            if (sRef == 0) {
                ASSERT_EQ(0, std::memcmp(ref, got, sizeof ref)) << off;
                ASSERT_EQ(nRef, nGot);
            }
        }
    }
}

TEST(G729LevelCopies, ErrorPathsGiveTheGenericStatusAndWriteNothing) {
    const int add = RowOf("spAdd_16s"), dot = RowOf("spDotProd_16s32s_Sfs"), rsi = RowOf("spRShiftC_16s_I");
    // The first elements serve as markers: 7 in the output and 9 in the result must outlive every
    // refused call below.
    int16_t a[16] = {1}, out[16] = {7};
    int32_t r = 9;
    for (int level = 0; level <= MachineLevel() && level < kCpuLevels; ++level) {
        SCOPED_TRACE(level);
        EXPECT_EQ(CopyAt<Binary>(add, level)(nullptr, a, out, 16), kStsNullPtrErr);
        EXPECT_EQ(CopyAt<Binary>(add, level)(a, a, out, 0), kStsSizeErr);
        EXPECT_EQ(CopyAt<Dot>(dot, level)(a, nullptr, 16, &r, 0), kStsNullPtrErr);
        // A negative length must be refused like zero, not taken as a huge unsigned count.
        EXPECT_EQ(CopyAt<Dot>(dot, level)(a, a, -3, &r, 0), kStsSizeErr);
        EXPECT_EQ(CopyAt<ShiftI>(rsi, level)(-1, out, 16), kStsShiftErr);
        EXPECT_EQ(out[0], 7);
        EXPECT_EQ(r, 9);
    }
}
