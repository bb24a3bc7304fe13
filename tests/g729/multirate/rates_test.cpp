// Every rate of the multi-rate table against its own decoder: stated quality on the speech
// fixture, the decoder's histories in lock-step with the encoder's, discontinuous transmission,
// backward-adaptive frames and the concealment of lost frames.
#include <cmath>
#include <cstring>
#include <random>

#include "tests/g729/multirate/multirate_harness.h"

namespace g729mr {
namespace {

struct Outcome {
    std::vector<int16_t> out;
    int frames = 0, lockStep = 0, backward = 0;
    int types[5] = {};
};

// Codes pcm at `rate` and decodes every frame; `lose` marks frames the channel drops.
Outcome Code(const std::vector<int16_t>& pcm, int32_t rate, int32_t vad, bool postfilter,
             const std::vector<bool>& lose = {}) {
    Outcome o;
    Instance enc(0, rate, vad), dec(1, rate);
    dec.decoder()->postfilterOn = postfilter ? 1 : 0;
    o.out.assign(pcm.size(), 0);
    for (size_t f = 0; f < pcm.size() / 80; ++f) {
        uint8_t frame[16] = {};
        int32_t type = -9, bytes = -9;
        EXPECT_EQ(enc.Encode(pcm.data() + 80 * f, rate, frame, &type, &bytes), 0);
        EXPECT_EQ(bytes, FrameTypeToBytes_G729(type));
        if (type >= 0 && type <= 4) ++o.types[type];
        if (type == 4 && (frame[0] >> 6) == 3) ++o.backward;
        const bool lost = f < lose.size() && lose[f];
        EXPECT_EQ(dec.Decode(lost ? nullptr : frame, type, bytes, rate, o.out.data() + 80 * f), 0);
        const G729EncoderState* e = enc.encoder();
        const G729DecoderState* d = dec.decoder();
        if (std::memcmp(e->oldExc, d->exc, 154 * 2) == 0 && std::memcmp(e->prevFreq, d->prevFreq, 80) == 0 &&
            std::memcmp(e->pastQuaEn, d->pastQuaEn, 8) == 0)
            ++o.lockStep;
        ++o.frames;
    }
    return o;
}

TEST(MultiRateRates, EachRateRoundTripsAtItsStatedQuality) {
    const std::vector<int16_t> pcm = LoadPcm("speech_8k_s16le.raw");
    ASSERT_GE(pcm.size(), 80u * 300);
    // Stated segmental SNR on this fixture (synthesis alone / after the postfilter); the higher
    // the rate, the closer the waveform.
    struct Case {
        int32_t rate;
        double plain, filtered;
    } cases[] = {{6400, 4.0, 2.5}, {8000, 4.8, 3.0}, {11800, 5.9, 3.5}};
    double previous = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        const Outcome plain = Code(pcm, c.rate, 0, false);
        const double snr = SegmentalSnr(pcm, plain.out, 40);
        EXPECT_GE(snr, c.plain);
        EXPECT_GT(snr, previous);
        previous = snr;
        EXPECT_GE(SegmentalSnr(pcm, Code(pcm, c.rate, 0, true).out, 40), c.filtered);
        EXPECT_EQ(plain.lockStep, plain.frames);
        const int32_t type = c.rate == 6400 ? 2 : c.rate == 8000 ? 3 : 4;
        EXPECT_EQ(plain.types[type], plain.frames);
    }
}

TEST(MultiRateRates, WithVadNoiseBecomesSidFramesOrNothingAtEveryRate) {
    const std::vector<int16_t> pcm = LoadPcm("speech_8k_s16le.raw");
    for (int32_t rate : {6400, 8000, 11800}) {
        SCOPED_TRACE(rate);
        const Outcome o = Code(pcm, rate, 1, true);
        EXPECT_GT(o.types[0], 0);
        EXPECT_GT(o.types[1], 0);
        EXPECT_GT(o.types[rate == 6400 ? 2 : rate == 8000 ? 3 : 4], o.frames / 2);
        EXPECT_EQ(o.lockStep, o.frames);
        EXPECT_GE(SegmentalSnr(pcm, o.out, 40), rate == 6400 ? 2.5 : 3.0);
    }
}

TEST(MultiRateRates, StationaryNoiseSendsFewSidFramesAtEveryRate) {
    // Settled white noise at every rate: no speech frames once the detector has learnt the
    // noise, SID frames never closer than every third frame and few of them, and comfort
    // noise at the level of the input.
    std::mt19937 rng(3);
    std::normal_distribution<double> g(0.0, 600.0);
    std::vector<int16_t> pcm(80 * 500);
    for (auto& x : pcm) x = int16_t(std::lround(g(rng)));
    for (int32_t rate : {6400, 8000, 11800}) {
        SCOPED_TRACE(rate);
        Instance enc(0, rate, 1), dec(1, rate);
        std::vector<int16_t> out(pcm.size());
        int sids = 0;
        size_t last = 0;
        for (size_t f = 0; f < pcm.size() / 80; ++f) {
            uint8_t frame[16] = {};
            int32_t type = -9, bytes = -9;
            ASSERT_EQ(enc.Encode(pcm.data() + 80 * f, rate, frame, &type, &bytes), 0);
            ASSERT_EQ(dec.Decode(frame, type, bytes, rate, out.data() + 80 * f), 0);
            if (f >= 150) {
                ASSERT_TRUE(type == 0 || type == 1) << "frame " << f;
                if (type == 1) {
                    if (last) EXPECT_GE(f - last, 3u) << "frame " << f;
                    last = f;
                    ++sids;
                }
            }
        }
        EXPECT_LE(sids, 20);
        auto rms = [](const std::vector<int16_t>& v, size_t from) {
            double e = 0;
            for (size_t i = from; i < v.size(); ++i) e += double(v[i]) * v[i];
            return 10.0 * std::log10(e / double(v.size() - from) + 1e-9);
        };
        EXPECT_NEAR(rms(out, 80 * 150), rms(pcm, 80 * 150), 4.0);
    }
}

TEST(MultiRateRates, StationaryToneSwitchesElevenKbitFramesToBackwardLpc) {
    // A steady chord is what the order-30 backward analysis predicts better than the
    // transmitted filter: after the statistic has built up, frames go backward (mode bits 11).
    std::vector<int16_t> pcm(80 * 400);
    for (size_t n = 0; n < pcm.size(); ++n) {
        const double t = double(n) / 8000;
        pcm[n] = int16_t(3000 * std::sin(2 * M_PI * 220 * t) + 2000 * std::sin(2 * M_PI * 330 * t) +
                         1500 * std::sin(2 * M_PI * 440 * t) + 800 * std::sin(2 * M_PI * 1230 * t));
    }
    const Outcome o = Code(pcm, 11800, 0, false);
    EXPECT_GT(o.backward, 50);
    EXPECT_EQ(o.lockStep, o.frames);
    // The backward filter predicts the chord better than the 8 kbit/s coder's transmitted one.
    const double snr = SegmentalSnr(pcm, o.out, 40);
    EXPECT_GE(snr, 5.5);
    EXPECT_GT(snr, SegmentalSnr(pcm, Code(pcm, 8000, 0, false).out, 40));
}

TEST(MultiRateRates, LostFramesAreConcealedAndTheDecoderRecovers) {
    const std::vector<int16_t> pcm = LoadPcm("speech_8k_s16le.raw");
    std::vector<bool> lose(pcm.size() / 80, false);
    for (size_t f = 100; f < lose.size(); f += 37) lose[f] = lose[f + 1] = true;
    for (int32_t rate : {6400, 8000, 11800}) {
        SCOPED_TRACE(rate);
        const Outcome clean = Code(pcm, rate, 0, true);
        const Outcome lossy = Code(pcm, rate, 0, true, lose);
        // Concealment costs some quality but keeps the output speech-like and bounded.
        const double a = SegmentalSnr(pcm, clean.out, 40), b = SegmentalSnr(pcm, lossy.out, 40);
        EXPECT_LT(b, a);
        EXPECT_GT(b, a - 3.0);
    }
}

}  // namespace
}  // namespace g729mr

namespace g729mr {
namespace {

TEST(MultiRateRates, SidFramesAreFifteenBitsAndAZeroBit) {
    const std::vector<int16_t> pcm = LoadPcm("speech_8k_s16le.raw");
    for (int32_t rate : {6400, 8000, 11800}) {
        Instance enc(0, rate, 1);
        int sid = 0;
        for (size_t f = 0; f < pcm.size() / 80; ++f) {
            uint8_t frame[16];
            std::memset(frame, 0xA5, sizeof frame);
            int32_t type, bytes;
            ASSERT_EQ(enc.Encode(pcm.data() + 80 * f, rate, frame, &type, &bytes), 0);
            if (type == 0) {
                EXPECT_EQ(bytes, 0);
                EXPECT_EQ(frame[0], 0xA5);  // nothing written
            }
            if (type != 1) continue;
            ++sid;
            EXPECT_EQ(bytes, 2);
            EXPECT_EQ(frame[1] & 1, 0);
            EXPECT_EQ(frame[2], 0xA5);
            int16_t params[4];
            UnpackFrame_G729I(1, frame, params);
            EXPECT_EQ(params[0], enc.encoder()->params[1]);
            EXPECT_EQ(params[3], enc.encoder()->params[4]);
        }
        EXPECT_GT(sid, 5) << rate;
    }
}

}  // namespace
}  // namespace g729mr
