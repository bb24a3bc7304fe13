// Frame-coder contracts below the function table: refusals leave the state and scratch
// untouched, no frame allocates heap memory, the speech actually survives coding, and the
// taming and parity helpers behave as documented.
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "tests/g729/codec_harness.h"

namespace {
std::atomic<long> gNewCalls{0};
}  // namespace

// Counts every C++ allocation of the test program; the codec must add none per frame.
void* operator new(std::size_t n) {
    gNewCalls.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// The non-throwing form too, so that every allocation pairs with the free below.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    gNewCalls.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(n ? n : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace g729test {

TEST(G729FrameCoders, RefusalsChangeNothingAndCompletedFramesReleaseScratch) {
    Instance enc(0), dec(1);
    G729EncoderState* e = enc.encoder();
    int16_t pcm[80] = {};
    uint8_t frame[10];
    int32_t type = -9;
    EXPECT_EQ(EncodeFrame_G729A(e, nullptr, frame, &type), -3);
    EXPECT_EQ(EncodeFrame_G729A(e, pcm, nullptr, &type), -3);
    e->magic ^= 1;
    EXPECT_EQ(EncodeFrame_G729A(e, pcm, frame, &type), -5);
    EXPECT_EQ(Encoder_G729(e, pcm, frame, 1, &type), -1);
    e->magic ^= 1;
    EXPECT_EQ(type, -9);
    EXPECT_EQ(e->scratch.top, e->scratch.base);
    EXPECT_EQ(EncodeFrame_G729A(e, pcm, frame, &type), 0);
    EXPECT_EQ(type, 3);
    EXPECT_EQ(e->scratch.top, e->scratch.base);
    EXPECT_EQ(e->scratch.end, e->scratch.base + kScratchBytes);

    G729DecoderState* d = dec.decoder();
    int16_t out[80];
    EXPECT_EQ(DecodeFrame_G729A(d, nullptr, -1, out), -3);
    d->size = 0;
    EXPECT_EQ(DecodeFrame_G729A(d, frame, 3, out), -4);
    DecoderMemSize_G729(1, &d->size);
    EXPECT_EQ(DecodeFrame_G729A(d, frame, 3, out), 0);
    EXPECT_EQ(d->scratch.top, d->scratch.base);

    int32_t size = 0;
    EXPECT_EQ(EncoderMemSize_G729(5, &size), -5);
    EXPECT_EQ(EncoderMemSize_G729(-1, &size), -5);
    for (int32_t mode = 0; mode <= 4; ++mode) {
        EXPECT_EQ(EncoderMemSize_G729(mode, &size), 0);
        EXPECT_EQ(size, 4416);
        EXPECT_EQ(DecoderMemSize_G729(mode, &size), 0);
        EXPECT_EQ(size, 2312);
    }
    EXPECT_EQ(EncoderSetVad_G729(e, 2), -3);
    EXPECT_EQ(e->vad, 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(e->hpfState) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(e->memW->samples) % 32, 0u);
    EXPECT_LE(reinterpret_cast<unsigned char*>(e->vadState) + 1024, reinterpret_cast<unsigned char*>(e) + e->size);
}

TEST(G729FrameCoders, NoHeapAllocationPerFrame) {
    std::vector<int16_t> pcm = LoadSpeechCorpus();
    ASSERT_GE(pcm.size(), 80u * 100);
    pcm.resize(80 * 100);
    Instance enc(0), dec(1);
    uint8_t frame[10];
    int16_t out[80];
    const long before = gNewCalls.load();
    for (size_t off = 0; off < pcm.size(); off += 80) {
        enc.Encode(pcm.data() + off, frame);
        dec.Decode(frame, out);
        dec.Decode(nullptr, out);
    }
    EXPECT_EQ(gNewCalls.load(), before);
}

TEST(G729FrameCoders, DecodedSpeechFollowsTheInputWaveform) {
    std::vector<int16_t> pcm = LoadSpeechCorpus();
    Instance enc(0), dec(1);
    std::vector<int16_t> out;
    uint8_t frame[10];
    int16_t o[80];
    for (size_t off = 0; off + 80 <= pcm.size(); off += 80) {
        enc.Encode(pcm.data() + off, frame);
        dec.Decode(frame, o);
        out.insert(out.end(), o, o + 80);
    }
    // The look-ahead of the analysis delays the output by 40 samples.
    double xy = 0, xx = 0, yy = 0;
    for (size_t i = 0; i + 40 < out.size(); ++i) {
        double x = pcm[i], y = out[i + 40];
        xy += x * y;
        xx += x * x;
        yy += y * y;
    }
    EXPECT_GT(xy / std::sqrt(xx * yy), 0.75);
}

TEST(G729FrameCoders, TamingAndParityHelpers) {
    int32_t err[4] = {16384, 16384, 16384, 16384};
    EXPECT_FALSE(TamingTest_G729(60, err));
    err[3] = 983040001;
    EXPECT_TRUE(TamingTest_G729(143, err));   // zones z[93]..z[151] reach entry 3
    EXPECT_FALSE(TamingTest_G729(30, err));   // zones 0..0
    // Lag 100 covers zones 1 and 2; the worst candidate, 16384 + 4 * (gp x 100000 in Q15),
    // is pushed in front.
    int32_t upd[4] = {16384, 100000, 2, 3};
    TamingUpdate_G729(upd, 16384, 100);
    EXPECT_EQ(upd[0], 116384);
    EXPECT_EQ(upd[1], 16384);
    EXPECT_EQ(upd[3], 2);
    struct Parity {
        int16_t index, bit;
    } parities[] = {{0, 1}, {4, 0}, {255, 1}, {3, 1}, {12, 1}};
    for (const auto& p : parities) EXPECT_EQ(PitchParity_G729(p.index), p.bit) << p.index;
}

}  // namespace g729test

namespace g729test {

TEST(G729PitchIndex, DocumentedIndicesAndRoundTripThroughTheDecoder) {
    struct Case {
        int16_t T0, frac;
        int subframe;
        int16_t T0first, index;
    } cases[] = {{84, 1, 0, 0, 195}, {85, 0, 0, 0, 197}, {86, 0, 0, 0, 198}, {143, 0, 0, 0, 255}, {19, 1, 0, 0, 0},
                 {134, 0, 1, 140, 2},  // Tmin is 134 for a first lag of 140, not 135
                 {20, 0, 1, 22, 2}};   // and 20 for a first lag of 22
    for (const auto& c : cases)
        EXPECT_EQ(EncodePitchIndex_G729(c.T0, c.frac, c.subframe, c.T0first), c.index) << c.T0 << "/" << c.frac;

    for (int T0 = 19; T0 <= 143; ++T0)
        for (int frac = -1; frac <= 1; ++frac) {
            if (T0 > 84 && frac != 0) continue;   // no fractions above lag 84 in subframe 1
            if (T0 == 19 && frac != 1) continue;  // the smallest codable delay is 19 1/3
            int16_t idx = EncodePitchIndex_G729(int16_t(T0), int16_t(frac), 0, 0);
            int16_t lagMem = 0, fracMem = 0, pair[2] = {0, 0};
            DecodePitchLag_G729(idx, 0, 0, 1, &lagMem, &fracMem, pair);
            ASSERT_EQ(pair[0], T0);
            ASSERT_EQ(pair[1], frac);
            // Every lag of the second subframe's window round-trips too.
            int16_t tmin = int16_t(T0 - 5 < 20 ? 20 : T0 - 5);
            if (tmin + 9 > 143) tmin = 134;
            for (int T1 = tmin; T1 <= tmin + 9; ++T1)
                for (int f1 = -1; f1 <= 1; ++f1) {
                    int16_t i1 = EncodePitchIndex_G729(int16_t(T1), int16_t(f1), 1, int16_t(T0));
                    ASSERT_GE(i1, 0);
                    ASSERT_LT(i1, 32);
                    int16_t p2[2] = {pair[0], pair[1]};
                    DecodePitchLag_G729(i1, 1, 0, 1, &lagMem, &fracMem, p2);
                    ASSERT_EQ(p2[0], T1);
                    ASSERT_EQ(p2[1], f1);
                }
        }
    // Erased subframes repeat the lag memory with fraction 0 and grow it up to 143.
    int16_t lagMem = 141, fracMem = 1, pair[2];
    for (int16_t expect : {141, 142, 143, 143}) {
        DecodePitchLag_G729(0, 0, 1, 1, &lagMem, &fracMem, pair);
        EXPECT_EQ(pair[0], expect);
        EXPECT_EQ(pair[1], 0);
    }
}

TEST(G729PitchIndex, DegenerateSearchStillGivesADecodableCodevector) {
    // An all-zero matrix and target: no candidate ever wins, yet the index must describe
    // the code vector that was written.
    std::vector<int16_t> d(40, 0), code(40, 7);
    std::vector<int32_t> m(616, 0);
    int16_t idx[2];
    ASSERT_EQ(spFixedCodebookSearch_G729A_32s16s(d.data(), m.data(), code.data(), idx), 0);
    const int pos[4] = {5 * (idx[1] & 7), 5 * ((idx[1] >> 3) & 7) + 1, 5 * ((idx[1] >> 6) & 7) + 2,
                        5 * ((idx[1] >> 10) & 7) + ((idx[1] >> 9) & 1) + 3};
    int nonzero = 0;
    for (int16_t v : code) nonzero += v != 0;
    EXPECT_EQ(nonzero, 4);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(code[pos[k]], ((idx[0] >> k) & 1) ? 8191 : -8192);
}

}  // namespace g729test
