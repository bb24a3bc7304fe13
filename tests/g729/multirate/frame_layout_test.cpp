// Coded-frame layouts of the multi-rate table checked bit for bit on crafted frames, against a
// bit-string model written independently of the packer: field order, widths, mode bits,
// trailing zero bits and the pitch parity bit.
#include <cstring>
#include <string>

#include "tests/g729/multirate/multirate_harness.h"

namespace g729mr {
namespace {

struct Field {
    int bits;
    int value;
};

// Bytes of a frame built as a string of '0'/'1', most significant bit first, zero-padded.
std::vector<uint8_t> Model(const std::vector<Field>& fields, size_t bytes) {
    std::string s;
    for (const Field& f : fields)
        for (int b = f.bits - 1; b >= 0; --b) s += ((f.value >> b) & 1) ? '1' : '0';
    EXPECT_LE(s.size(), bytes * 8);
    s.resize(bytes * 8, '0');
    std::vector<uint8_t> out(bytes, 0);
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i] == '1') out[i / 8] |= uint8_t(0x80 >> (i % 8));
    return out;
}

int BitCount(const std::vector<Field>& fields) {
    int n = 0;
    for (const Field& f : fields) n += f.bits;
    return n;
}

struct LayoutCase {
    const char* name;
    int32_t frameType;
    int16_t lpcMode;  // 11.8 kbit/s only
    std::vector<Field> fields;  // coded fields in bitstream order (mode bits excluded)
    int bits;                   // bits the layout carries (mode bits included)
    size_t bytes;
};

std::vector<LayoutCase> Cases() {
    return {
        {"8 kbit/s", 3, 0,
         {{8, 0xA5}, {10, 0x2C3}, {8, 0x96}, {1, 1}, {13, 0x1ABC}, {4, 0x9}, {7, 0x5A}, {5, 0x13}, {13, 0x0F0F},
          {4, 0x6}, {7, 0x33}},
         80, 10},
        {"6.4 kbit/s", 2, 0,
         {{8, 0x81}, {10, 0x3FF}, {8, 0x7E}, {9, 0x155}, {2, 2}, {6, 0x2D}, {4, 0xB}, {9, 0x0AA}, {2, 1}, {6, 0x12}},
         64, 8},
        {"11.8 kbit/s forward", 4, 0,
         {{8, 0xC3}, {10, 0x155}, {8, 0x42}, {1, 1}, {7, 0x11}, {7, 0x22}, {7, 0x33}, {7, 0x44}, {7, 0x55},
          {7, 0x66}, {5, 0x1F}, {7, 0x77}, {7, 0x01}, {7, 0x7E}, {7, 0x3C}, {7, 0x5A}, {7, 0x0F}},
         118, 15},
        {"11.8 kbit/s backward", 4, 1,
         {{8, 0x99}, {1, 0}, {13, 0x1234}, {10, 0x2AB}, {7, 0x40}, {7, 0x21}, {7, 0x7F}, {7, 0x36}, {5, 0x0A},
          {13, 0x0ACE}, {10, 0x0F1}, {7, 0x11}, {7, 0x62}, {7, 0x04}, {7, 0x58}},
         118, 15},
        {"SID", 1, 0, {{1, 1}, {5, 0x15}, {4, 0xA}, {5, 0x0B}}, 15, 2},
    };
}

TEST(MultiRateFrameLayout, PackedFramesMatchTheBitModel) {
    for (const LayoutCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        std::vector<Field> model = c.fields;
        std::vector<int16_t> params;
        if (c.frameType == 4) {
            model.insert(model.begin(), Field{2, c.lpcMode ? 3 : 0});
            params.push_back(c.lpcMode);
        }
        for (const Field& f : c.fields) params.push_back(int16_t(f.value));
        EXPECT_EQ(BitCount(model), c.bits);
        uint8_t frame[16];
        std::memset(frame, 0xEE, sizeof frame);
        EXPECT_EQ(PackFrame_G729I(c.frameType, params.data(), frame), int32_t(c.bytes));
        EXPECT_EQ(std::vector<uint8_t>(frame, frame + c.bytes), Model(model, c.bytes));
        EXPECT_EQ(frame[c.bytes], 0xEE);  // nothing written past the frame
        EXPECT_EQ(FrameTypeToBytes_G729(c.frameType), int32_t(c.bytes));

        int16_t back[20] = {};
        EXPECT_EQ(UnpackFrame_G729I(c.frameType, frame, back), int32_t(c.bytes));
        EXPECT_EQ(std::vector<int16_t>(back, back + params.size()), params);
    }
}

TEST(MultiRateFrameLayout, ElevenKbitModeFieldsOtherThanZeroReadAsBackward) {
    // Forward frames start 00; any other mode field (01, 10, 11) selects the backward layout.
    for (int modeBits = 0; modeBits < 4; ++modeBits) {
        uint8_t frame[15] = {};
        frame[0] = uint8_t(modeBits << 6 | 0x2A);
        int16_t params[20] = {};
        UnpackFrame_G729I(4, frame, params);
        EXPECT_EQ(params[0], modeBits == 0 ? 0 : 1) << modeBits;
        // The first coded field starts right after the two mode bits either way.
        EXPECT_EQ(params[1], 0x2A << 2) << modeBits;
    }
}

TEST(MultiRateFrameLayout, EncodedEightKbitFramesCarryTheParityOfTheFirstPitchIndex) {
    const std::vector<int16_t> pcm = LoadPcm("speech_8k_s16le.raw");
    ASSERT_GE(pcm.size(), 80u * 50);
    Instance enc(0, 8000);
    for (size_t f = 0; f < 50; ++f) {
        uint8_t frame[10];
        int32_t type, bytes;
        ASSERT_EQ(enc.Encode(pcm.data() + 80 * f, 8000, frame, &type, &bytes), 0);
        const int p1 = frame[2] << 2 | frame[3] >> 6;  // bits 18..25
        const int p0 = (frame[3] >> 5) & 1;            // bit 26
        int ones = 1;
        for (int b = 2; b <= 7; ++b) ones += (p1 >> b) & 1;
        EXPECT_EQ(p0, ones & 1) << "frame " << f;
    }
}

TEST(MultiRateFrameLayout, DecoderReadsTheFieldsOfACraftedFrameAndChecksItsParity) {
    const LayoutCase c = Cases()[0];
    std::vector<int16_t> params;
    for (const Field& f : c.fields) params.push_back(int16_t(f.value));
    for (int parity = 0; parity < 2; ++parity) {
        params[3] = int16_t(parity);
        uint8_t frame[10];
        PackFrame_G729I(3, params.data(), frame);
        Instance dec(1, 8000);
        int16_t pcm[80];
        ASSERT_EQ(dec.Decode(frame, 3, 10, 8000, pcm), 0);
        const G729DecoderState* d = dec.decoder();
        for (int k = 0; k < 11; ++k)
            if (k != 3) EXPECT_EQ(d->params[k], params[k]) << k;
        // P1 = 0x96 has three ones in bits 2..7: with the added 1 their parity is 0, so the frame
        // passes (check result 0) only with the parity bit 0.
        EXPECT_EQ(d->params[3], parity == 0 ? 0 : 1);
        EXPECT_EQ(d->dispatch, 0);  // an 8 kbit/s frame sends the next frames to the 8 kbit/s decoder
    }
}

}  // namespace
}  // namespace g729mr
