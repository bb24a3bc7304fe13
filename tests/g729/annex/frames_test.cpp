// The 8-byte (6.4 kbit/s, type 2) and 15-byte (11.8 kbit/s, type 4) frames of the multi-rate
// table bit for bit: hand-packed frames with every field at its place, the mode bits of forward
// and backward frames, mode bits that disagree, round trips of random parameter sets, and the
// test model's layouts (used by the other tests here) against the table's.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "g729/multirate/coder.h"
#include "model_frames.h"

using namespace g729;

namespace {

// A frame as a string of '0'/'1', most significant bit of byte 0 first.
std::string Bits(const uint8_t* f, int bytes) {
    std::string s;
    for (int i = 0; i < bytes * 8; ++i) s += ((f[i >> 3] >> (7 - (i & 7))) & 1) ? '1' : '0';
    return s;
}
std::string Field(uint32_t v, int bits) {
    std::string s;
    for (int b = bits - 1; b >= 0; --b) s += ((v >> b) & 1) ? '1' : '0';
    return s;
}

}  // namespace

TEST(G729AnnexFrames, LowerRateLayout) {
    // L0L1, L2L3, P1, C1, S1, G1, P2, C2, S2, G2 with distinct patterns.
    const int16_t params[kParams_G729D] = {0xA5, 0x2C3, 0x81, 0x155, 2, 0x2B, 0xD, 0x0F0, 1, 0x39};
    const int widths[kParams_G729D] = {8, 10, 8, 9, 2, 6, 4, 9, 2, 6};
    std::string want;
    for (int i = 0; i < kParams_G729D; ++i) want += Field(uint32_t(params[i]), widths[i]);
    ASSERT_EQ(want.size(), 64u);
    uint8_t frame[kFrameBytes_G729D];
    std::memset(frame, 0xFF, sizeof frame);
    EXPECT_EQ(PackFrame_G729I(2, params, frame), 8);
    EXPECT_EQ(Bits(frame, 8), want);
    uint8_t model[kFrameBytes_G729D];
    PackFrame_G729D(params, model);
    EXPECT_EQ(0, std::memcmp(model, frame, sizeof frame));
    // Positions from the layout: P1 at 18-25, C1 at 26-34, G2 at 58-63.
    EXPECT_EQ(want.substr(18, 8), Field(0x81, 8));
    EXPECT_EQ(want.substr(26, 9), Field(0x155, 9));
    EXPECT_EQ(want.substr(58, 6), Field(0x39, 6));
    int16_t back[kParams_G729D];
    EXPECT_EQ(UnpackFrame_G729I(2, frame, back), 8);
    EXPECT_EQ(0, std::memcmp(back, params, sizeof params));
}

TEST(G729AnnexFrames, HigherRateLayouts) {
    struct Case {
        const char* name;
        int16_t mode;
        int count;
        int widths[17];
    };
    const Case cases[] = {
        {"forward", 0, kParamsForward_G729E, {8, 10, 8, 1, 7, 7, 7, 7, 7, 7, 5, 7, 7, 7, 7, 7, 7}},
        {"backward", 1, kParamsBackward_G729E, {8, 1, 13, 10, 7, 7, 7, 7, 5, 13, 10, 7, 7, 7, 7}},
    };
    std::mt19937 rng(118);
    for (const auto& c : cases) {
        for (int rep = 0; rep < 50; ++rep) {
            int16_t params[1 + 17] = {c.mode};
            std::string want = c.mode ? "11" : "00";
            for (int i = 0; i < c.count; ++i) {
                params[1 + i] = int16_t(rng() & ((1u << c.widths[i]) - 1));
                want += Field(uint32_t(params[1 + i]), c.widths[i]);
            }
            ASSERT_EQ(want.size(), 118u) << c.name;
            want += "00";
            uint8_t frame[kFrameBytes_G729E];
            std::memset(frame, 0xFF, sizeof frame);
            ASSERT_EQ(PackFrame_G729I(4, params, frame), 15);
            ASSERT_EQ(Bits(frame, 15), want) << c.name;
            uint8_t model[kFrameBytes_G729E];
            PackFrame_G729E(params, model);
            ASSERT_EQ(0, std::memcmp(model, frame, sizeof frame)) << c.name;
            int16_t back[1 + 17] = {};
            ASSERT_EQ(UnpackFrame_G729I(4, frame, back), 15);
            ASSERT_EQ(0, std::memcmp(back, params, sizeof(int16_t) * size_t(1 + c.count))) << c.name;
        }
    }
    // A forward frame carries the LSP words at bits 2..19; a backward one P1 at 2..9.
    int16_t fwd[18] = {0, 0xFF, 0x3FF};
    uint8_t frame[kFrameBytes_G729E];
    PackFrame_G729I(4, fwd, frame);
    EXPECT_EQ(Bits(frame, 15).substr(0, 22), "0011111111111111111100");
    int16_t bwd[16] = {1, 0xFF, 1};
    PackFrame_G729I(4, bwd, frame);
    EXPECT_EQ(Bits(frame, 15).substr(0, 12), "111111111110");
}

TEST(G729AnnexFrames, OnlyZeroModeBitsMakeAForwardFrame) {
    const struct {
        uint8_t first;
        int16_t mode;
        int32_t modelWarning;
    } cases[] = {{0x00, 0, 0}, {0x40, 1, 1}, {0x80, 1, 1}, {0xC0, 1, 0}};
    for (const auto& c : cases) {
        uint8_t frame[kFrameBytes_G729E] = {c.first};
        int16_t params[18], model[18];
        EXPECT_EQ(UnpackFrame_G729I(4, frame, params), 15);
        EXPECT_EQ(params[0], c.mode) << int(c.first);
        EXPECT_EQ(UnpackFrame_G729E(frame, model), c.modelWarning);
        EXPECT_EQ(model[0], c.mode);
    }
}
