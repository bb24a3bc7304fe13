// The multi-rate table's 6.4 and 11.8 kbit/s frames checked against figures that do not come
// from the coder itself: the second-subframe pitch index of every 6.4 kbit/s frame decodes, by
// the layout's own rule from the first subframe's index, to the lag and fraction the table's
// decoder takes; 11.8 kbit/s streams start in forward mode with the mode bits 00 and two zero
// bits at the end; and the quality and lock-step of every rate (rates_test.cpp), the bit layouts
// (frame_layout_test.cpp) and the concealment of lost frames stand beside them.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fixtures.h"
#include "g729/codec/frontend.h"
#include "g729/codec/state.h"
#include "g729/core/dispatch.h"

using namespace g729;

namespace {

// One instance of the multi-rate table at 6400 bit/s, made as a client makes it; its state
// lies 16 bytes into the handle.
class Instance {
public:
    explicit Instance(int32_t direction, int32_t bitrate = 6400) {
        SpeechCodecInfo info{};
        EXPECT_EQ(G729ICodecFunctions.GetInfo(nullptr, &info), 0);
        SpeechOptions o = info.options;
        o.direction = direction;
        o.modes.vad = 0;
        o.modes.bitrate = bitrate;
        EXPECT_EQ(G729ICodecFunctions.MemAlloc(&o, banks_), 0);
        for (auto& b : banks_) b.memory = spMalloc_8u(b.size);
        EXPECT_EQ(G729ICodecFunctions.Init(&o, banks_, &handle_), 0);
    }
    ~Instance() {
        for (auto& b : banks_) spFree(b.memory);
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;
    SpeechHandle handle() const { return handle_; }
    G729EncoderState* encoder() const {
        return reinterpret_cast<G729EncoderState*>(reinterpret_cast<unsigned char*>(handle_) + 16);
    }
    G729DecoderState* decoder() const {
        return reinterpret_cast<G729DecoderState*>(reinterpret_cast<unsigned char*>(handle_) + 16);
    }

private:
    SpeechMemBank banks_[2]{};
    SpeechHandle handle_ = nullptr;
};

// Bits [first, first + count) of a frame, most significant bit of byte 0 first.
int32_t Bits(const std::vector<uint8_t>& frame, int first, int count) {
    int32_t v = 0;
    for (int i = first; i < first + count; ++i) v = (v << 1) | ((frame[size_t(i / 8)] >> (7 - i % 8)) & 1);
    return v;
}

// The first subframe's 8-bit index: (T0, fraction) for T0 below 85 in thirds, whole lags above.
void FirstLag(int32_t index, int16_t* T0, int16_t* frac) {
    if (index < 197) {
        *T0 = int16_t((index + 2) / 3 + 19);
        *frac = int16_t(index - 3 * *T0 + 58);
    } else {
        *T0 = int16_t(index - 112);
        *frac = 0;
    }
}

// The 6.4 kbit/s second-subframe index: with i = T0 - Tmin it is i for i < 3, 3 i - 6 + fraction
// for i = 3..6 and i + 6 for i >= 7; Tmin = T0first - 5, at least 20, and at most 134. Two codes
// serve two pairs each ((2, 0) and (3, -1) give 2, (6, +1) and (7, 0) give 13): they read as the
// whole lag.
void SecondLagLowerRate(int32_t index, int16_t T0first, int16_t* T0, int16_t* frac) {
    int32_t tmin = T0first - 5 < 20 ? 20 : T0first - 5;
    if (tmin + 9 > 143) tmin = 134;
    for (int32_t f : {0, -1, 1})
        for (int32_t i = 0; i <= 9; ++i) {
            if (i < 3 || i >= 7) {
                if (f != 0) continue;
                if (index != (i < 3 ? i : i + 6)) continue;
            } else if (index != 3 * i - 6 + f) {
                continue;
            }
            *T0 = int16_t(tmin + i);
            *frac = int16_t(f);
            return;
        }
    ADD_FAILURE() << "index " << index << " codes no lag";
}

}  // namespace

TEST(G729LowerRateFrames, SecondPitchIndexDecodesByTheLayoutsRule) {
    // The rule's own cases: i = 0..2 code as 0..2, i = 7 as 13.
    int16_t T0 = 0, frac = 9;
    for (int32_t i : {0, 1, 2}) {
        SecondLagLowerRate(i, 60, &T0, &frac);
        EXPECT_EQ(T0, 55 + i);
        EXPECT_EQ(frac, 0);
    }
    SecondLagLowerRate(13, 60, &T0, &frac);
    EXPECT_EQ(T0, 62);
    EXPECT_EQ(frac, 0);
    SecondLagLowerRate(4, 60, &T0, &frac);
    EXPECT_EQ(T0, 58);
    EXPECT_EQ(frac, 1);

    auto pcm = annex_test::SpeechFixture();
    pcm.resize(pcm.size() / 80 * 80);
    ASSERT_GT(pcm.size(), 80u * 500);
    Instance enc(0), dec(1);
    size_t fractional = 0, frames = 0;
    for (size_t f = 0; f < pcm.size() / 80; ++f) {
        std::vector<uint8_t> frame(16, 0);
        SpeechPcmStream in{const_cast<int16_t*>(pcm.data() + 80 * f), 160, {8000, 16, 1}, 6400};
        SpeechBitstream bits{frame.data(), -99, -99, 0};
        ASSERT_EQ(G729ICodecFunctions.Encode(enc.handle(), &in, &bits), 0);
        ASSERT_EQ(bits.frameType, 2);
        ASSERT_EQ(bits.bytes, 8);
        int16_t out[80];
        SpeechBitstream din{frame.data(), bits.bytes, bits.frameType, 6400};
        SpeechPcmStream dout{out, 0, {0, 0, 0}, 0};
        ASSERT_EQ(G729ICodecFunctions.Decode(dec.handle(), &din, &dout), 0);
        int16_t T0first, fracFirst, T0second = 0, fracSecond = 0;
        FirstLag(Bits(frame, 18, 8), &T0first, &fracFirst);
        SecondLagLowerRate(Bits(frame, 43, 4), T0first, &T0second, &fracSecond);
        ASSERT_EQ(dec.decoder()->prevLag, T0second) << "frame " << f;
        ASSERT_EQ(dec.decoder()->prevFrac, fracSecond) << "frame " << f;
        fractional += fracSecond != 0 ? 1 : 0;
        ++frames;
    }
    EXPECT_GT(fractional, frames / 20) << "the fractional codes 3..12 are used";
}

TEST(G729HigherRateFrames, StreamStartsForwardWithModeBitsZeroAndEndsInTwoZeroBits) {
    auto pcm = annex_test::SpeechFixture();
    pcm.resize(80 * 200);
    Instance enc(0, 11800);
    for (size_t f = 0; f < pcm.size() / 80; ++f) {
        std::vector<uint8_t> frame(16, 0);
        SpeechPcmStream in{pcm.data() + 80 * f, 160, {8000, 16, 1}, 11800};
        SpeechBitstream bits{frame.data(), -99, -99, 0};
        ASSERT_EQ(G729ICodecFunctions.Encode(enc.handle(), &in, &bits), 0);
        ASSERT_EQ(bits.frameType, 4);
        ASSERT_EQ(bits.bytes, 15);
        const int32_t mode = Bits(frame, 0, 2);
        EXPECT_TRUE(mode == 0 || mode == 3) << "frame " << f;
        if (f < 10) EXPECT_EQ(mode, 0) << "the backward statistic starts below its threshold";
        EXPECT_EQ(frame[14] & 3, 0) << "118 bits and two zero bits";
    }
}
