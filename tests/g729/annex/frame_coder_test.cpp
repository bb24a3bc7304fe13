// The 6.4 kbit/s frame coders on instances of the multi-rate codec table: the speech fixture
// coded into 8-byte frames and decoded by their own decoder at the stated quality, with the
// decoder's excitation, LSF predictor and gain predictor in lock-step with the encoder's; the
// frames' fields decode to what the encoder chose; erasures after good frames are concealed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "fixtures.h"
#include "g729/annex/frame_coders.h"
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

// Stated quality on the speech fixture (the analysis frame lags the input by 40 samples):
// at least 4.0 dB segmental SNR for the synthesis alone (4.65 dB measured); the postfilter
// trades waveform match for perceived quality and keeps at least 2.5 dB (2.94 dB). Encoder and
// decoder stay in lock-step.
TEST(G729LowerRateFrames, SpeechRoundTripsAtItsStatedQuality) {
    auto pcm = annex_test::SpeechFixture();
    pcm.resize(pcm.size() / 80 * 80);
    ASSERT_GT(pcm.size(), 80u * 500);
    const Coded plain = CodeAndDecode(pcm, false);
    double best = -100;
    int bestDelay = -1;
    for (int d = 0; d <= 80; d += 4) {
        const double s = SegmentalSnr(pcm, plain.out, d);
        if (s > best) {
            best = s;
            bestDelay = d;
        }
    }
    std::printf("6.4 kbit/s frames: %.2f dB segmental SNR at delay %d, %d of %d frames in lock-step\n", best,
                bestDelay, plain.lockStep, plain.frames);
    EXPECT_EQ(bestDelay, 40);
    EXPECT_GE(best, 4.0);
    EXPECT_EQ(plain.lockStep, plain.frames);
    const double post = SegmentalSnr(pcm, CodeAndDecode(pcm, true).out, 40);
    std::printf("with the postfilter: %.2f dB\n", post);
    EXPECT_GE(post, 2.5);
}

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

// 11.8 kbit/s frames with forward LPC: at least 6 dB segmental SNR for the synthesis alone (6.35 dB
// measured; 3.94 dB after the postfilter, stated at 3 dB) and
// above the 6.4 kbit/s coder, in lock-step; erasures concealed; backward frames refused.
TEST(G729HigherRateFrames, ForwardSpeechRoundTripsAtItsStatedQuality) {
    auto pcm = annex_test::SpeechFixture();
    pcm.resize(pcm.size() / 80 * 80);
    const Coded plain = CodeAndDecode(pcm, false, 0, true);
    const double snr = SegmentalSnr(pcm, plain.out, 40);
    const double lower = SegmentalSnr(pcm, CodeAndDecode(pcm, false).out, 40);
    std::printf("11.8 kbit/s forward frames: %.2f dB segmental SNR (6.4 kbit/s: %.2f dB), %d of %d in lock-step\n", snr,
                lower, plain.lockStep, plain.frames);
    EXPECT_GE(snr, 6.0);
    EXPECT_GT(snr, lower);
    EXPECT_EQ(plain.lockStep, plain.frames);
    const double post = SegmentalSnr(pcm, CodeAndDecode(pcm, true, 0, true).out, 40);
    std::printf("with the postfilter: %.2f dB\n", post);
    EXPECT_GE(post, 3.0);
    pcm.resize(80 * 300);
    const Coded erased = CodeAndDecode(pcm, true, 5, true);
    EXPECT_GT(SegmentalSnr(pcm, erased.out, 40), 0.0);

    Instance dec(1, 11800);
    uint8_t frame[15] = {0xC0};
    int16_t out[80];
    EXPECT_EQ(DecodeFrameHigherRateForward_G729(dec.decoder(), frame, 4, out), -5);
    EXPECT_EQ(DecodeFrameHigherRateForward_G729(dec.decoder(), frame, 2, out), -5);
}
