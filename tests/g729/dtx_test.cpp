// Discontinuous transmission: with voice activity detection the encoder sends speech as 10-byte
// frames and background noise as 2-byte SID frames or nothing; the decoder's comfort noise
// from those frames keeps the level of the noise, and both sides' histories stay in step.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

#include "g729/codec/vad.h"
#include "tests/g729/codec_harness.h"

namespace g729test {

struct Coded {
    int32_t type;
    std::vector<uint8_t> bytes;
};

Coded EncodeWithVad(Instance& enc, const int16_t* pcm) {
    uint8_t frame[10] = {};
    SpeechPcmStream in{const_cast<int16_t*>(pcm), 160, {8000, 16, 1}, 8000};
    SpeechBitstream out{frame, 0, 0, 0};
    EXPECT_EQ(G729ACodecFunctions.Encode(enc.handle(), &in, &out), 0);
    return {out.frameType, std::vector<uint8_t>(frame, frame + out.bytes)};
}

namespace {

std::vector<int16_t> TestSignal(std::vector<std::pair<int, int>>* segments) {
    std::vector<int16_t> corpus = LoadSpeechCorpus();
    std::vector<int16_t> pcm;
    std::mt19937 rng(21);
    std::uniform_int_distribution<int> noise(-250, 250);
    auto addNoise = [&](int frames) {
        for (int i = 0; i < 80 * frames; ++i) pcm.push_back(int16_t(noise(rng)));
    };
    auto addSpeech = [&](size_t from, int frames) {
        for (size_t i = from; i < from + size_t(80 * frames) && i < corpus.size(); ++i) pcm.push_back(corpus[i]);
    };
    addNoise(60);
    segments->push_back({0, 60});
    addSpeech(0, 150);
    addNoise(200);
    segments->push_back({210, 410});
    addSpeech(80 * 150, 100);
    return pcm;
}

double RmsDb(const std::vector<int16_t>& v, size_t from, size_t to) {
    double s = 0;
    for (size_t i = from; i < to && i < v.size(); ++i) s += double(v[i]) * v[i];
    return 10.0 * std::log10(s / double(to - from) + 1e-9);
}

}  // namespace

TEST(G729Dtx, NoiseBecomesSidFramesAndNothingWhileSpeechStaysSpeech) {
    std::vector<std::pair<int, int>> noise;
    std::vector<int16_t> pcm = TestSignal(&noise);
    ASSERT_GE(pcm.size(), 80u * 500);
    Instance enc(0), dec(1);
    SpeechModes modes = enc.options().modes;
    modes.vad = 1;
    ASSERT_EQ(G729ACodecFunctions.Control(&modes, enc.handle()), 0);

    int counts[4] = {};
    std::vector<int16_t> out;
    int16_t o[80];
    int prevType = 3;
    std::vector<int32_t> types;
    for (size_t f = 0; f * 80 + 80 <= pcm.size(); ++f) {
        Coded c = EncodeWithVad(enc, pcm.data() + 80 * f);
        ASSERT_TRUE(c.type == 3 || c.type == 1 || c.type == 0) << "frame " << f;
        ASSERT_EQ(c.bytes.size(), size_t(FrameTypeToBytes_G729(c.type))) << "frame " << f;
        // Every run of noise frames starts with a SID frame.
        if (c.type != 3 && prevType == 3) {
            EXPECT_EQ(c.type, 1) << "frame " << f;
        }
        if (c.type == 3) {
            EXPECT_EQ(enc.encoder()->cngSeed, 11111);
            EXPECT_EQ(enc.encoder()->cngExcCount, 0);
        }
        ++counts[c.type];
        types.push_back(c.type);
        uint8_t none[1] = {0};
        ASSERT_EQ(dec.Decode(c.bytes.empty() ? none : c.bytes.data(), o, c.type, int32_t(c.bytes.size())), 0);
        out.insert(out.end(), o, o + 80);
        // Comfort noise keeps both predictor memories, both excitation histories and the
        // past quantised energies identical.
        ASSERT_EQ(0, std::memcmp(enc.encoder()->prevFreq, dec.decoder()->prevFreq, sizeof enc.encoder()->prevFreq))
            << "frame " << f;
        ASSERT_EQ(0, std::memcmp(enc.encoder()->oldExc, dec.decoder()->exc, 154 * sizeof(int16_t))) << "frame " << f;
        ASSERT_EQ(0, std::memcmp(enc.encoder()->pastQuaEn, dec.decoder()->pastQuaEn, 8)) << "frame " << f;
        prevType = c.type;
    }
    std::printf("speech %d, SID %d, untransmitted %d\n", counts[3], counts[1], counts[0]);
    // The detector takes its background from the first frames and needs about a second of a
    // new noise to settle on it; from then on the noise is sent as SID frames or nothing.
    EXPECT_GT(counts[3], 250);
    EXPECT_GE(counts[1], 2);
    EXPECT_GT(counts[0], 80);
    EXPECT_LT(counts[1], counts[0]);
    for (size_t f = size_t(noise[1].second - 60); f < size_t(noise[1].second); ++f)
        EXPECT_NE(types[f], 3) << "frame " << f << " of settled noise coded as speech";

    // The settled part of the long noise run: the comfort noise has the input's level.
    const size_t from = size_t(noise[1].second - 60), to = size_t(noise[1].second);
    const double in = RmsDb(pcm, from * 80, to * 80);
    const double cn = RmsDb(out, from * 80, to * 80);
    std::printf("input noise %.1f dB, comfort noise %.1f dB\n", in, cn);
    EXPECT_NEAR(cn, in, 4.0);
}

TEST(G729Dtx, DetectorDecidesTheFirstFramesByEnergyAndCountsLowFrames) {
    VadState_G729B st;
    VadInit_G729B(&st);
    int16_t speech[240] = {}, lsf[10] = {}, work[13], d = -1;
    int32_t r[13] = {};
    // A frame whose normalised energy is tiny: decision 0, counted as low.
    r[0] = 1 << 30;
    Vad_G729B(speech, lsf, r, -40, 0, &d, &st, work);
    EXPECT_EQ(d, 0);
    EXPECT_EQ(st.lowEnergyCount, 1);
    EXPECT_EQ(st.frameCount, 1);
    // A loud frame: decision 1.
    Vad_G729B(speech, lsf, r, 30, 0, &d, &st, work);
    EXPECT_EQ(d, 1);
    EXPECT_EQ(st.lowEnergyCount, 1);
    // Zero crossings: alternating signs count 80, a zero never counts.
    int16_t alt[81];
    for (int i = 0; i < 81; ++i) alt[i] = i % 2 ? int16_t(5) : int16_t(-5);
    EXPECT_EQ(VadZeroCrossings_G729B(alt), 80);
    alt[40] = 0;
    EXPECT_EQ(VadZeroCrossings_G729B(alt), 78);
    // The counter wraps from 32767 to 256.
    st.frameCount = 32767;
    Vad_G729B(speech, lsf, r, 30, 0, &d, &st, work);
    EXPECT_EQ(st.frameCount, 256);
}

}  // namespace g729test

namespace g729test {

TEST(G729Dtx, SilenceClippingAndSwitchingStayInStepWithTheDecoder) {
    // Digital silence, full-scale noise and square waves, quiet noise, and vad switched off and
    // on again in the middle: every frame is a valid frame type and the decoder follows.
    std::mt19937 rng(8);
    std::vector<int16_t> pcm;
    for (int i = 0; i < 80 * 50; ++i) pcm.push_back(0);
    for (int i = 0; i < 80 * 40; ++i) pcm.push_back(int16_t(rng()));
    for (int i = 0; i < 80 * 40; ++i) pcm.push_back((i / 17) % 2 ? int16_t(32767) : int16_t(-32768));
    for (int i = 0; i < 80 * 120; ++i) pcm.push_back(int16_t(int(rng() % 21) - 10));
    Instance enc(0), dec(1);
    SpeechModes modes = enc.options().modes;
    modes.vad = 1;
    ASSERT_EQ(G729ACodecFunctions.Control(&modes, enc.handle()), 0);
    int16_t o[80];
    for (size_t f = 0; f * 80 + 80 <= pcm.size(); ++f) {
        if (f == 150 || f == 170) {
            modes.vad = f == 150 ? 0 : 1;
            ASSERT_EQ(G729ACodecFunctions.Control(&modes, enc.handle()), 0);
        }
        Coded c = EncodeWithVad(enc, pcm.data() + 80 * f);
        ASSERT_EQ(c.bytes.size(), size_t(FrameTypeToBytes_G729(c.type))) << "frame " << f;
        if (f >= 150 && f < 170) ASSERT_EQ(c.type, 3) << "frame " << f;
        uint8_t none[1] = {0};
        ASSERT_EQ(dec.Decode(c.bytes.empty() ? none : c.bytes.data(), o, c.type, int32_t(c.bytes.size())), 0);
        ASSERT_EQ(0, std::memcmp(enc.encoder()->prevFreq, dec.decoder()->prevFreq, sizeof enc.encoder()->prevFreq))
            << "frame " << f;
        ASSERT_EQ(enc.encoder()->scratch.top, enc.encoder()->scratch.base);
    }
}

}  // namespace g729test
