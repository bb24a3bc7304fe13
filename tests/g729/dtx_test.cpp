// Discontinuous transmission: with voice activity detection the encoder sends speech as 10-byte
// frames and background noise as 2-byte SID frames or nothing; the decoder's comfort noise
// from those frames keeps the level of the noise, and both sides' histories stay in step.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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

namespace g729test {
namespace {

// Gaussian noise of a given standard deviation, clamped to 16 bits.
std::vector<int16_t> GaussianNoise(double sigma, int frames, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> g(0.0, sigma);
    std::vector<int16_t> pcm(size_t(80 * frames));
    for (auto& x : pcm) x = int16_t(std::lround(std::clamp(g(rng), -32768.0, 32767.0)));
    return pcm;
}

int SidEnergyIndex(const Coded& c) { return (c.bytes[1] >> 1) & 31; }

struct CodedRun {
    std::vector<Coded> frames;
    std::vector<int16_t> decoded;
};

CodedRun CodeWithVad(const std::vector<int16_t>& pcm) {
    CodedRun r;
    Instance enc(0), dec(1);
    SpeechModes modes = enc.options().modes;
    modes.vad = 1;
    EXPECT_EQ(G729ACodecFunctions.Control(&modes, enc.handle()), 0);
    int16_t o[80];
    uint8_t none[1] = {0};
    for (size_t f = 0; f * 80 + 80 <= pcm.size(); ++f) {
        r.frames.push_back(EncodeWithVad(enc, pcm.data() + 80 * f));
        const Coded& c = r.frames.back();
        EXPECT_EQ(dec.Decode(c.bytes.empty() ? none : c.bytes.data(), o, c.type, int32_t(c.bytes.size())), 0);
        r.decoded.insert(r.decoded.end(), o, o + 80);
    }
    return r;
}

// Within a run of noise frames the SID frames come at least three frames apart: after a SID
// frame the next two frames are never sent. Returns the number of SID frames from `from` on.
int CheckSidSpacing(const std::vector<Coded>& frames, size_t from) {
    int sids = 0;
    size_t last = 0;
    bool inRun = false;
    for (size_t f = 0; f < frames.size(); ++f) {
        const int32_t t = frames[f].type;
        if (t == 3) {
            inRun = false;
            continue;
        }
        if (t == 1) {
            if (inRun) EXPECT_GE(f - last, 3u) << "SID frames " << last << " and " << f;
            last = f;
            inRun = true;
            if (f >= from) ++sids;
        }
    }
    return sids;
}

}  // namespace

TEST(G729Dtx, StationaryNoiseSendsFewSidFramesAndNeverTwoWithinTheMinimumGap) {
    // Noise levels from the quietest a line carries to loud; the detector settles on the noise
    // within its first 130 frames, after which every frame is a SID frame or nothing. Levels
    // in the 2 dB steps of the energy quantiser hold one index, so a SID frame follows only a
    // spectral change. Below 14 dB the steps are 4 dB wide and a level that sits on a step
    // boundary moves between the two neighbouring indices: each such move is a real energy
    // change and may be sent, but still no closer than every third frame.
    struct Case {
        double sigma;
        int maxSettledSids;  // over the 450 settled frames
    } cases[] = {{2, 40}, {5, 150}, {10, 50}, {60, 20}, {200, 20}, {800, 20}, {3000, 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sigma);
        const std::vector<int16_t> pcm = GaussianNoise(c.sigma, 600, unsigned(c.sigma * 7));
        const CodedRun r = CodeWithVad(pcm);
        for (size_t f = 150; f < r.frames.size(); ++f) ASSERT_NE(r.frames[f].type, 3) << "frame " << f;
        const int sids = CheckSidSpacing(r.frames, 150);
        std::printf("noise sigma %g: %d SID frames in 450 settled frames\n", c.sigma, sids);
        EXPECT_LE(sids, c.maxSettledSids);
        // Between SID frames that carry the same energy the spectrum has to have moved: such
        // repeats are rare in stationary noise.
        int repeats = 0, previous = -1;
        std::vector<int> indices;
        for (size_t f = 150; f < r.frames.size(); ++f) {
            if (r.frames[f].type != 1) continue;
            const int i = SidEnergyIndex(r.frames[f]);
            if (i == previous) ++repeats;
            previous = i;
            indices.push_back(i);
        }
        EXPECT_LE(repeats, 20);
        // The energies sent stay within two neighbouring indices of the settled noise.
        if (!indices.empty()) {
            const auto [lo, hi] = std::minmax_element(indices.begin(), indices.end());
            EXPECT_LE(*hi - *lo, 1);
        }
        // The comfort noise keeps the level of the input.
        // (At the quietest level the input is about one step of the 16-bit samples, below what
        // the rounding of the decoded samples keeps.)
        if (c.sigma >= 5)
            EXPECT_NEAR(RmsDb(r.decoded, 80 * 150, r.decoded.size()), RmsDb(pcm, 80 * 150, pcm.size()), 4.0);
    }
}

TEST(G729Dtx, AChangeOfNoiseLevelSendsANewSid) {
    // Settled noise, then the same noise quieter or louder. A quieter noise stays noise and
    // the encoder sends a SID frame with the new energy within a few frames. A louder one
    // passes as speech until the detector's background follows it (its minimum tracker looks
    // back about 130 frames); the run of noise that then starts opens with a SID frame of the
    // new energy. Either way the comfort noise follows the new level.
    struct Case {
        double after;
        int indexMove;      // the least change of the SID energy index
        size_t latestSid;   // the frame by which the new energy is sent
    } cases[] = {{100, 8, 306}, {200, 5, 306}, {400, 2, 306}, {1600, 2, 460}, {3200, 5, 460}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after);
        std::vector<int16_t> pcm = GaussianNoise(800, 300, 11);
        const std::vector<int16_t> tail = GaussianNoise(c.after, 300, 12);
        pcm.insert(pcm.end(), tail.begin(), tail.end());
        const CodedRun r = CodeWithVad(pcm);
        int before = -1;
        for (size_t f = 150; f < 300; ++f)
            if (r.frames[f].type == 1) before = SidEnergyIndex(r.frames[f]);
        ASSERT_GE(before, 0);
        size_t firstNew = 0;
        for (size_t f = 300; f < r.frames.size() && !firstNew; ++f)
            if (r.frames[f].type == 1 && std::abs(SidEnergyIndex(r.frames[f]) - before) >= c.indexMove) firstNew = f;
        ASSERT_NE(firstNew, 0u) << "no SID frame with the new level";
        EXPECT_LE(firstNew, c.latestSid);
        for (size_t f = 540; f < r.frames.size(); ++f) EXPECT_NE(r.frames[f].type, 3) << "frame " << f;
        CheckSidSpacing(r.frames, 0);
        EXPECT_NEAR(RmsDb(r.decoded, 80 * 540, r.decoded.size()), RmsDb(pcm, 80 * 540, pcm.size()), 4.0);
    }
}

TEST(G729Dtx, AfterASidTwoFramesWaitAndOnlyAnEnergyStepOverTwoDecibelsCounts) {
    // Settled noise is coded four times alike; right after one SID frame the energy that SID
    // frame carried is moved in three of the copies. A difference of 2 dB to the following
    // frames' energy is no change; 3 dB is, and so is a large one: those copies send a SID
    // frame again, but not before the third frame.
    const std::vector<int16_t> pcm = GaussianNoise(800, 420, 5);
    // The baseline: a SID frame followed by at least eight quiet frames of the same energy.
    Instance base(0);
    SpeechModes modes = base.options().modes;
    modes.vad = 1;
    ASSERT_EQ(G729ACodecFunctions.Control(&modes, base.handle()), 0);
    std::vector<Coded> frames;
    std::vector<int16_t> energies;
    for (size_t f = 0; f < 420; ++f) {
        frames.push_back(EncodeWithVad(base, pcm.data() + 80 * f));
        const G729EncoderState* st = base.encoder();
        int16_t eq = 0;
        int32_t index = 0;
        QuantSidGain_G729B(st->cngEnergy, st->cngEnergyExp, st->cngNbEner, &eq, &index);
        energies.push_back(frames.back().type == 1 ? st->cngPrevEnergyQ : eq);
    }
    size_t sid = 0;
    for (size_t f = 200; f + 9 < frames.size() && !sid; ++f) {
        if (frames[f].type != 1) continue;
        bool quiet = true;
        for (size_t k = 1; k <= 8; ++k)
            quiet = quiet && frames[f + k].type == 0 && energies[f + k] == energies[f];
        if (quiet) sid = f;
    }
    ASSERT_NE(sid, 0u) << "no SID frame followed by eight frames of the same energy";

    struct Case {
        int offset;
        size_t nextSid;  // 0: none within eight frames
    } cases[] = {{2, 0}, {-2, 0}, {3, 3}, {-3, 3}, {40, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        Instance enc(0);
        ASSERT_EQ(G729ACodecFunctions.Control(&modes, enc.handle()), 0);
        size_t next = 0;
        for (size_t f = 0; f <= sid + 8; ++f) {
            const Coded got = EncodeWithVad(enc, pcm.data() + 80 * f);
            if (f <= sid) {
                ASSERT_EQ(got.bytes, frames[f].bytes) << "frame " << f;
                if (f == sid) enc.encoder()->cngPrevEnergyQ = int16_t(enc.encoder()->cngPrevEnergyQ + c.offset);
            } else if (!next) {
                ASSERT_NE(got.type, 3) << "frame " << f;
                if (got.type == 1) next = f - sid;
            }
        }
        EXPECT_EQ(next, c.nextSid);
    }
}

TEST(G729Dtx, AnEncoderRestartedWithVadCodesLikeAFreshOne) {
    // Speech and noise coded without the detector, then the encoder is restarted with it in
    // the middle of quiet noise (as a call does when the far end accepts silence suppression):
    // from there on every frame equals that of an encoder started fresh on the same input.
    std::vector<int16_t> pcm = LoadSpeechCorpus();
    pcm.resize(80 * 100);
    for (double sigma : {5.0, 400.0}) {
        SCOPED_TRACE(sigma);
        std::vector<int16_t> all = pcm;
        const std::vector<int16_t> noise = GaussianNoise(sigma, 500, 31);
        all.insert(all.end(), noise.begin(), noise.end());
        Instance restarted(0);
        for (size_t f = 0; f < 150; ++f) ASSERT_EQ(EncodeWithVad(restarted, all.data() + 80 * f).type, 3);
        SpeechModes modes = restarted.options().modes;
        modes.vad = 1;
        ASSERT_EQ(G729ACodecFunctions.Reinit(&modes, restarted.handle()), 0);
        Instance fresh(0);
        ASSERT_EQ(G729ACodecFunctions.Control(&modes, fresh.handle()), 0);
        std::vector<Coded> frames;
        for (size_t f = 150; f * 80 + 80 <= all.size(); ++f) {
            const Coded a = EncodeWithVad(restarted, all.data() + 80 * f);
            const Coded b = EncodeWithVad(fresh, all.data() + 80 * f);
            ASSERT_EQ(a.type, b.type) << "frame " << f;
            ASSERT_EQ(a.bytes, b.bytes) << "frame " << f;
            frames.push_back(a);
        }
        CheckSidSpacing(frames, 0);
    }
}

}  // namespace g729test
