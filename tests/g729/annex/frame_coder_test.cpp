// The multi-rate table's 6.4 and 11.8 kbit/s frames against an independent model of their frame
// coders (model_frame_coders.cpp, written from the frame coders' steps on the lower- and
// higher-rate primitives): on the speech fixture the table's 6.4 kbit/s frames and decoded
// speech equal the model's bit for bit, and its 11.8 kbit/s frames and synthesis equal the
// model's forward-LPC frames up to the first backward frame. The model itself stays in lock-step with
// its own decoder, its second pitch index codes every lag pair it decodes to, and it conceals
// erasures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "fixtures.h"
#include "model_frame_coders.h"
#include "g729/codec/frontend.h"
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

double SegmentalSnr(const std::vector<int16_t>& ref, const std::vector<int16_t>& out, int delay) {
    double sum = 0;
    int count = 0;
    for (size_t s = 0; s + 80 + size_t(delay) <= out.size() && s + 80 <= ref.size(); s += 80) {
        double e = 0, n = 0;
        for (size_t i = s; i < s + 80; ++i) {
            const double r = ref[i], d = double(out[i + size_t(delay)]) - r;
            e += r * r;
            n += d * d;
        }
        if (e < 80.0 * 100 * 100) continue;
        double snr = 10 * std::log10(e / (n + 1));
        snr = snr < -10 ? -10 : snr > 60 ? 60 : snr;
        sum += snr;
        ++count;
    }
    return count ? sum / count : 0;
}

struct Coded {
    std::vector<int16_t> out;
    int lockStep = 0, frames = 0;
};

Coded CodeAndDecode(const std::vector<int16_t>& pcm, bool postfilter, int eraseEvery = 0, bool higher = false) {
    Coded c;
    Instance enc(0, higher ? 11800 : 6400), dec(1, higher ? 11800 : 6400);
    dec.decoder()->postfilterOn = postfilter ? 1 : 0;
    c.out.assign(pcm.size(), 0);
    for (size_t f = 0; f + 1 <= pcm.size() / 80; ++f) {
        uint8_t frame[15];
        int32_t type = -9;
        const bool erase = eraseEvery && f > 0 && f % size_t(eraseEvery) == 0;
        if (higher) {
            EXPECT_EQ(EncodeFrameHigherRateForward_G729(enc.encoder(), pcm.data() + 80 * f, frame, &type), 0);
            EXPECT_EQ(type, 4);
            EXPECT_EQ(frame[0] >> 6, 0) << "forward frames start with 00";
            EXPECT_EQ(frame[14] & 3, 0);
            EXPECT_EQ(DecodeFrameHigherRateForward_G729(dec.decoder(), frame, erase ? -1 : 4, c.out.data() + 80 * f), 0);
        } else {
            EXPECT_EQ(EncodeFrameLowerRate_G729(enc.encoder(), pcm.data() + 80 * f, frame, &type), 0);
            EXPECT_EQ(type, 2);
            EXPECT_EQ(DecodeFrameLowerRate_G729(dec.decoder(), frame, erase ? -1 : 2, c.out.data() + 80 * f), 0);
        }
        const G729EncoderState* e = enc.encoder();
        const G729DecoderState* d = dec.decoder();
        if (std::memcmp(e->oldExc, d->exc, 154 * 2) == 0 && std::memcmp(e->prevFreq, d->prevFreq, 80) == 0 &&
            std::memcmp(e->pastQuaEn, d->pastQuaEn, 8) == 0)
            ++c.lockStep;
        ++c.frames;
    }
    return c;
}

}  // namespace

TEST(G729LowerRateFrames, FieldsAndErasures) {
    // The second pitch index codes every lag pair it decodes to.
    for (int16_t first = 20; first <= 143; ++first)
        for (int16_t index = 0; index < 16; ++index) {
            int16_t pair[2];
            DecodeSecondPitchIndex_G729D(index, first, pair);
            EXPECT_EQ(EncodeSecondPitchIndex_G729D(pair[0], pair[1], first), index) << first << " " << index;
            EXPECT_GE(pair[0], 20);
            EXPECT_LE(pair[0], 143);
        }
    // Erasures every 7th frame: the decoder conceals, keeps finite output and recovers.
    auto pcm = annex_test::SpeechFixture();
    pcm.resize(80 * 300);
    const Coded erased = CodeAndDecode(pcm, true, 7);
    const Coded clean = CodeAndDecode(pcm, true);
    EXPECT_LT(erased.lockStep, clean.lockStep);
    EXPECT_GT(SegmentalSnr(pcm, erased.out, 40), 0.0);
    // Refusals: wrong frame type, and an erasure with no lower-rate frame before it.
    Instance dec(1);
    uint8_t frame[8] = {};
    int16_t out[80];
    EXPECT_EQ(DecodeFrameLowerRate_G729(dec.decoder(), frame, 3, out), -5);
    EXPECT_EQ(DecodeFrameLowerRate_G729(dec.decoder(), frame, -1, out), -5);
    EXPECT_EQ(DecodeFrameLowerRate_G729(dec.decoder(), nullptr, 2, out), -3);
    EXPECT_EQ(DecodeFrameLowerRate_G729(dec.decoder(), frame, 2, out), 0);
    EXPECT_EQ(DecodeFrameLowerRate_G729(dec.decoder(), frame, -1, out), 0);
}

namespace {

struct TableRun {
    std::vector<std::vector<uint8_t>> frames;
    std::vector<int32_t> types;
    std::vector<int16_t> out;
};

// Codes the fixture with the table's front end and decodes it with the table's decoder.
TableRun Table(const std::vector<int16_t>& pcm, int32_t bitrate, bool postfilter = true) {
    TableRun r;
    Instance enc(0, bitrate), dec(1, bitrate);
    dec.decoder()->postfilterOn = postfilter ? 1 : 0;
    for (size_t f = 0; f < pcm.size() / 80; ++f) {
        std::vector<uint8_t> frame(16, 0);
        SpeechPcmStream in{const_cast<int16_t*>(pcm.data() + 80 * f), 160, {8000, 16, 1}, bitrate};
        SpeechBitstream bits{frame.data(), -99, -99, 0};
        EXPECT_EQ(G729ICodecFunctions.Encode(enc.handle(), &in, &bits), 0);
        int16_t pcmOut[80];
        SpeechBitstream din{frame.data(), bits.bytes, bits.frameType, bitrate};
        SpeechPcmStream dout{pcmOut, 0, {0, 0, 0}, 0};
        EXPECT_EQ(G729ICodecFunctions.Decode(dec.handle(), &din, &dout), 0);
        r.frames.push_back(frame);
        r.types.push_back(bits.frameType);
        r.out.insert(r.out.end(), pcmOut, pcmOut + 80);
    }
    return r;
}

}  // namespace

TEST(G729AnnexFrameModel, TableLowerRateFramesAndSpeechEqualTheModel) {
    auto pcm = annex_test::SpeechFixture();
    pcm.resize(pcm.size() / 80 * 80);
    ASSERT_GT(pcm.size(), 80u * 500);
    const TableRun table = Table(pcm, 6400);
    Instance enc(0), dec(1);
    int sameFrames = 0, sameSpeech = 0;
    for (size_t f = 0; f < pcm.size() / 80; ++f) {
        uint8_t frame[8];
        int32_t type = 0;
        ASSERT_EQ(EncodeFrameLowerRate_G729(enc.encoder(), pcm.data() + 80 * f, frame, &type), 0);
        ASSERT_EQ(table.types[f], 2);
        if (std::memcmp(frame, table.frames[f].data(), 8) == 0) ++sameFrames;
        int16_t out[80];
        ASSERT_EQ(DecodeFrameLowerRate_G729(dec.decoder(), table.frames[f].data(), 2, out), 0);
        if (std::memcmp(out, table.out.data() + 80 * f, sizeof out) == 0) ++sameSpeech;
    }
    EXPECT_EQ(sameFrames, int(pcm.size() / 80));
    EXPECT_EQ(sameSpeech, int(pcm.size() / 80));
}

TEST(G729AnnexFrameModel, TableHigherRateFramesEqualTheModelWhileForward) {
    auto pcm = annex_test::SpeechFixture();
    pcm.resize(pcm.size() / 80 * 80);
    const TableRun table = Table(pcm, 11800, false);
    Instance enc(0, 11800), dec(1, 11800);
    dec.decoder()->postfilterOn = 0;
    size_t forward = 0;
    for (size_t f = 0; f < pcm.size() / 80; ++f) {
        ASSERT_EQ(table.types[f], 4);
        ASSERT_EQ(table.frames[f][14] & 3, 0) << "118 bits and two zero bits";
        if (table.frames[f][0] >> 6) break;  // the table's first backward frame
        uint8_t frame[15];
        int32_t type = 0;
        ASSERT_EQ(EncodeFrameHigherRateForward_G729(enc.encoder(), pcm.data() + 80 * f, frame, &type), 0);
        ASSERT_EQ(0, std::memcmp(frame, table.frames[f].data(), 15)) << "frame " << f;
        // The synthesis (the postfilter, whose factors adapt at this rate, left out) is the same.
        int16_t out[80];
        ASSERT_EQ(DecodeFrameHigherRateForward_G729(dec.decoder(), table.frames[f].data(), 4, out), 0);
        ASSERT_EQ(0, std::memcmp(out, table.out.data() + 80 * f, sizeof out)) << "frame " << f;
        ++forward;
    }
    EXPECT_GT(forward, 50u);
}

TEST(G729AnnexFrameModel, ModelStaysInLockStepWithItsDecoder) {
    auto pcm = annex_test::SpeechFixture();
    pcm.resize(80 * 300);
    for (bool higher : {false, true}) {
        const Coded c = CodeAndDecode(pcm, true, 0, higher);
        EXPECT_EQ(c.lockStep, c.frames);
        EXPECT_GT(SegmentalSnr(pcm, c.out, 40), higher ? 3.0 : 2.0);
    }
}
