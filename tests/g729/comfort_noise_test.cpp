// Comfort noise of the decoder: the Gaussian generator against its published first values,
// the noise level that SID frames and untransmitted frames produce, and the frame-type rules.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

#include "tests/g729/codec_harness.h"

namespace g729test {
namespace {

double RmsDb(const std::vector<int16_t>& v, size_t from, size_t to) {
    double s = 0;
    for (size_t i = from; i < to; ++i) s += double(v[i]) * v[i];
    return 10.0 * std::log10(s / double(to - from) + 1e-9);
}

// Two-byte SID frame: mode, first-stage and second-stage noise LSF indices, energy index.
std::vector<uint8_t> SidFrame(int mode, int i1, int i2, int gain) {
    const uint32_t bits = uint32_t(mode) << 14 | uint32_t(i1) << 9 | uint32_t(i2) << 5 | uint32_t(gain);
    return {uint8_t(bits >> 7), uint8_t((bits << 1) & 0xFE)};
}

std::vector<int16_t> WhiteNoise(int frames, int amplitude, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(-amplitude, amplitude);
    std::vector<int16_t> v(size_t(frames) * 80);
    for (auto& s : v) s = int16_t(d(rng));
    return v;
}

// Speech frames of `speech`, then `silent` frames of the given type (SID or untransmitted).
std::vector<int16_t> SpeechThenSilence(const std::vector<int16_t>& speech, const std::vector<uint8_t>& sid,
                                       int32_t firstType, int silent) {
    Instance enc(0), dec(1);
    std::vector<int16_t> out;
    uint8_t frame[10];
    int16_t pcm[80];
    for (size_t off = 0; off + 80 <= speech.size(); off += 80) {
        EXPECT_EQ(enc.Encode(speech.data() + off, frame), 0);
        EXPECT_EQ(dec.Decode(frame, pcm), 0);
        out.insert(out.end(), pcm, pcm + 80);
    }
    for (int k = 0; k < silent; ++k) {
        const bool first = k == 0;
        const int32_t type = first ? firstType : 0;
        const uint8_t* bits = type == 0 ? frame : sid.data();
        EXPECT_EQ(dec.Decode(bits, pcm, type, type == 0 ? 0 : 2), 0);
        out.insert(out.end(), pcm, pcm + 80);
    }
    return out;
}

}  // namespace

TEST(G729ComfortNoise, GeneratorGivesThePublishedFirstVector) {
    // Seed 11111, three draws for the excitation parameters, then the 40 Gaussian samples.
    int16_t seed = 11111, positions[4], signs[4], pitchGain, lag[2];
    RandomExcitationParams_G729B(&seed, positions, signs, &pitchGain, lag);
    int16_t gauss[40];
    ASSERT_EQ(spRandomNoiseExcitation_G729B_16s(&seed, gauss, 40), 0);
    const int16_t first[5] = {86, -609, 391, 173, -80};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(gauss[i], first[i]) << i;
    EXPECT_EQ(seed, -26766);
    int32_t inv;
    spDotProd_16s32s_Sfs(gauss, gauss, 40, &inv, 0);
    spInvSqrt_32s_I(&inv, 1);
    EXPECT_EQ(inv, 320863);
    EXPECT_GE(lag[0], 40);
    EXPECT_LE(lag[0], 103);
    EXPECT_EQ(spRandomNoiseExcitation_G729B_16s(nullptr, gauss, 40), kStsNullPtrErr);
    EXPECT_EQ(spRandomNoiseExcitation_G729B_16s(&seed, gauss, 0), kStsSizeErr);
}

TEST(G729ComfortNoise, PrecomputedVectorsEqualTheGenerator) {
    // 40 subframes from seed 11111: the first 32 come from the precomputed table, the rest from
    // the generator; both must give what the generator alone gives.
    int16_t count = 0, seed = 11111, directSeed = 11111;
    for (int k = 0; k < 40; ++k) {
        int16_t p[4], s[4], g, lag[2], p2[4], s2[4], g2, lag2[2];
        RandomExcitationParams_G729B(&seed, p, s, &g, lag);
        RandomExcitationParams_G729B(&directSeed, p2, s2, &g2, lag2);
        int16_t cached[40], direct[40];
        int32_t inv, directInv;
        NoiseVector_G729B(&count, &seed, cached, &inv);
        spRandomNoiseExcitation_G729B_16s(&directSeed, direct, 40);
        spDotProd_16s32s_Sfs(direct, direct, 40, &directInv, 0);
        spInvSqrt_32s_I(&directInv, 1);
        ASSERT_EQ(0, std::memcmp(cached, direct, sizeof direct)) << "subframe " << k;
        ASSERT_EQ(seed, directSeed) << "subframe " << k;
        ASSERT_EQ(inv, directInv) << "subframe " << k;
        ASSERT_EQ(count, k < 32 ? k + 1 : 32);
    }
}

TEST(G729ComfortNoise, UntransmittedFramesAfterSpeechContinueAtTheNoiseLevel) {
    // Background noise coded as speech, then nothing is sent: the decoder's noise takes the
    // quantised energy of the last speech frame and keeps the level of the noise it replaced.
    for (int amplitude : {300, 3000}) {
        SCOPED_TRACE(amplitude);
        std::vector<int16_t> noise = WhiteNoise(60, amplitude, 3);
        std::vector<int16_t> out = SpeechThenSilence(noise, {}, 0, 60);
        const double speechDb = RmsDb(out, 80 * 30, 80 * 60);
        const double noiseDb = RmsDb(out, 80 * 65, 80 * 120);
        std::printf("amplitude %d: decoded noise %.1f dB, comfort noise %.1f dB\n", amplitude, speechDb, noiseDb);
        EXPECT_NEAR(noiseDb, speechDb, 5.0);
    }
}

TEST(G729ComfortNoise, SidGainSetsTheLevelInTableSteps) {
    // Index 20 (1268) against index 26 (5048): 12 dB apart in the gain table.
    std::vector<int16_t> noise = WhiteNoise(20, 1000, 4);
    std::vector<int16_t> quiet = SpeechThenSilence(noise, SidFrame(0, 5, 3, 20), 1, 60);
    std::vector<int16_t> loud = SpeechThenSilence(noise, SidFrame(0, 5, 3, 26), 1, 60);
    const double q = RmsDb(quiet, 80 * 30, 80 * 80), l = RmsDb(loud, 80 * 30, 80 * 80);
    std::printf("SID gain 20: %.1f dB, 26: %.1f dB\n", q, l);
    EXPECT_NEAR(l - q, 20.0 * std::log10(5048.0 / 1268.0), 2.0);
    // The noise never falls silent and never clips.
    for (size_t f = 25; f < 80; ++f) EXPECT_GT(RmsDb(loud, 80 * f, 80 * f + 80), RmsDb(loud, 80 * 30, 80 * 80) - 15);
}

TEST(G729ComfortNoise, FrameTypesAfterSilenceFollowTheirRules) {
    Instance dec(1);
    int16_t pcm[80], again[80];
    std::vector<uint8_t> sid = SidFrame(1, 31, 15, 18);
    // An erased frame after SID continues the noise (as an untransmitted frame would).
    ASSERT_EQ(dec.Decode(sid.data(), pcm, 1, 2), 0);
    const int16_t past[4] = {dec.decoder()->pastQuaEn[0], dec.decoder()->pastQuaEn[1], dec.decoder()->pastQuaEn[2],
                             dec.decoder()->pastQuaEn[3]};
    ASSERT_EQ(dec.Decode(nullptr, pcm), 0);
    EXPECT_EQ(0, std::memcmp(past, dec.decoder()->pastQuaEn, sizeof past));  // no speech gain decoding
    EXPECT_EQ(dec.decoder()->prevFrameType, 0);
    // Frame type 5 takes the SID gain at once; type 1 after silence smooths towards it.
    Instance smooth(1), atOnce(1);
    std::vector<uint8_t> low = SidFrame(0, 1, 1, 5), high = SidFrame(0, 1, 1, 30);
    ASSERT_EQ(smooth.Decode(low.data(), pcm, 1, 2), 0);
    ASSERT_EQ(atOnce.Decode(low.data(), again, 1, 2), 0);
    ASSERT_EQ(smooth.Decode(high.data(), pcm, 1, 2), 0);
    ASSERT_EQ(atOnce.Decode(high.data(), again, 5, 2), 0);
    EXPECT_EQ(atOnce.decoder()->cngGain, kSidGainTable[30]);
    EXPECT_LT(smooth.decoder()->cngGain, kSidGainTable[30] / 4);
    EXPECT_GT(smooth.decoder()->cngGain, kSidGainTable[5]);
}

}  // namespace g729test
