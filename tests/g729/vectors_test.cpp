// The codec against the reference vectors at every processor level. The reference decoder
// is a 16/32-bit fixed-point decoder whose last stage is exactly our post-processing filter
// (ReferenceVectorStages below recovers, sample for sample, the integer signal it filtered),
// but its arithmetic is not the codec's fixed-point description: it evaluates the cosine, the
// code-gain prediction and the postfilter factors more accurately and rounds where the
// description truncates. Our decoder follows the description, so the two agree through the
// first 51 samples of sweep and 46 of speech_en and differ by a few steps after that. The
// vectors are therefore compared by quality, never for equality: the decoder's speech from the
// reference frames, and the speech our encoder's frames decode to, stay within stated
// distances of the reference decoder's speech, and our frames decode as close to the input as
// the reference frames do.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "g729/core/primitives.h"
#include "g729/tables/tables.h"
#include "tests/g729/codec_harness.h"
#include "tests/g729/fixture.h"
#include "tests/g729/machine_level.h"
#include "tests/g729/model_float.h"
#include "tests/g729/quality.h"

namespace g729test {
namespace {

// Signal-to-difference ratio in dB of b against the reference a.
double Snr(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
    double s = 0, e = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        s += double(a[i]) * a[i];
        e += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    }
    return e == 0 ? 200.0 : 10.0 * std::log10(s / e);
}

std::vector<int16_t> DecodeAll(const std::vector<uint8_t>& bits) {
    Instance dec(1);
    std::vector<int16_t> out;
    int16_t pcm[80];
    for (size_t off = 0; off + 10 <= bits.size(); off += 10) {
        EXPECT_EQ(dec.Decode(bits.data() + off, pcm), 0);
        out.insert(out.end(), pcm, pcm + 80);
    }
    return out;
}

std::vector<uint8_t> EncodeAll(const std::vector<int16_t>& pcm) {
    Instance enc(0);
    std::vector<uint8_t> bits;
    uint8_t frame[10];
    for (size_t off = 0; off + 80 <= pcm.size(); off += 80) {
        EXPECT_EQ(enc.Encode(pcm.data() + off, frame), 0);
        bits.insert(bits.end(), frame, frame + 10);
    }
    return bits;
}

struct VectorCase {
    const char* name;
    double decoderSnr;  // our speech from the reference frames vs the reference speech
    double encoderSnr;  // speech of our frames vs the reference speech
    int sameFirstFrames;
};
// Measured 28.4 / 37.5 / 43.8 dB and 17.3 / 11.9 / 2.5 dB; the bounds leave 1.4 to 2 dB. Speech
// and noise stay well above 30 dB from the reference decoder; the tone sweep, whose steady
// high-level tones make every rounding difference of the postfilter audible, lies just under.
// (Decoders that round the code gain, evaluate the cosine and the gain prediction exactly and
// round the postfilter factors once measured 30.5 / 46.4 / 53.9 dB.)
constexpr VectorCase kVectors[] = {{"sweep", 27.0, 15.5, 0}, {"speech_en", 36.0, 10.0, 1}, {"noise", 42.0, 1.5, 0}};

struct LevelCase {
    int32_t code;
    const char* name;
};
constexpr LevelCase kLevels[] = {{0, "ref"}, {6, "sse2"}, {8, "sse3"}, {33, "ssse3"}, {35, "sse41"}, {70, "avx"}};

class ReferenceVectors : public ::testing::TestWithParam<LevelCase> {
protected:
    void SetUp() override {
        CpuLevelInit();  // the once-only choice runs first, so it cannot override the forced level
        saved_ = CpuLevelGet();
        ASSERT_EQ(CpuLevelSetByCode(GetParam().code), 0);
    }
    void TearDown() override { CpuLevel.store(saved_); }
    int32_t saved_ = 0;
};

TEST_P(ReferenceVectors, DecoderSpeechStaysCloseToTheReferenceDecoder) {
    for (const VectorCase& v : kVectors) {
        SCOPED_TRACE(v.name);
        std::vector<uint8_t> bits = ReadFixture<uint8_t>(std::string(v.name) + ".bit");
        std::vector<int16_t> expected = ReadFixture<int16_t>(std::string(v.name) + ".dec.pcm");
        ASSERT_FALSE(bits.empty());
        ASSERT_EQ(expected.size(), bits.size() / 10 * 80);
        std::vector<int16_t> out = DecodeAll(bits);
        const double snr = Snr(expected, out);
        std::printf("%s: decoder %.1f dB\n", v.name, snr);
        EXPECT_GE(snr, v.decoderSnr);
    }
}

// The decoded speech follows the input by the coder's 40-sample look-ahead.
constexpr int kCodecDelay = 40;

// Our frames, as a decoder that shares no code with ours hears them, are as close to the input
// as the reference coder's frames are in the reference decoder's output (within 0.5 dB of
// segmental SNR). The judge is the floating-point model decoder, which first has to hear the
// reference frames within 30 dB of the reference decoder on every vector, the tone sweep
// included (measured 32.8 / 46.4 / 40.9 dB for sweep / speech_en / noise). Measured for our
// frames 9.0 / 3.4 / 1.9 dB against 7.3 / 3.4 / 1.9 dB for the reference decoder's output.
TEST_P(ReferenceVectors, OurFramesDecodeAsCloseToTheInputAsTheReferenceFrames) {
    for (const VectorCase& v : kVectors) {
        SCOPED_TRACE(v.name);
        const auto pcm = ReadFixture<int16_t>(std::string(v.name) + ".pcm");
        const auto reference = ReadFixture<uint8_t>(std::string(v.name) + ".bit");
        const auto referenceSpeech = ReadFixture<int16_t>(std::string(v.name) + ".dec.pcm");
        const auto ours = EncodeAll(pcm);
        ASSERT_EQ(ours.size(), reference.size());
        std::vector<int16_t> judgeOfReference, judgeOfOurs, throughOurHighPass;
        g729model::FloatDecodeAll<double>(reference, &judgeOfReference, &throughOurHighPass);
        const double judgeSnr = Snr(referenceSpeech, judgeOfReference);
        EXPECT_GE(judgeSnr, 30.0) << "the independent decoder must hear the reference frames as the reference decoder does";
        g729model::FloatDecodeAll<double>(ours, &judgeOfOurs, &throughOurHighPass);
        const double oursSnr = SegmentalSnr(pcm, judgeOfOurs, kCodecDelay);
        const double theirsSnr = SegmentalSnr(pcm, referenceSpeech, kCodecDelay);
        std::printf("%s: independent decoder %.1f dB from the reference decoder; segmental SNR against the input, "
                    "our frames %.2f dB, reference decoder %.2f dB\n",
                    v.name, judgeSnr, oursSnr, theirsSnr);
        EXPECT_GE(oursSnr, theirsSnr - 0.5);
    }
}

TEST_P(ReferenceVectors, EncoderFramesDecodeCloseToTheReferenceSpeech) {
    for (const VectorCase& v : kVectors) {
        SCOPED_TRACE(v.name);
        std::vector<int16_t> pcm = ReadFixture<int16_t>(std::string(v.name) + ".pcm");
        std::vector<uint8_t> reference = ReadFixture<uint8_t>(std::string(v.name) + ".bit");
        std::vector<int16_t> expected = ReadFixture<int16_t>(std::string(v.name) + ".dec.pcm");
        ASSERT_FALSE(pcm.empty());
        ASSERT_FALSE(reference.empty());
        std::vector<uint8_t> bits = EncodeAll(pcm);
        ASSERT_EQ(bits.size(), reference.size());
        int same = 0;
        while (size_t(same) * 10 < bits.size() && std::memcmp(&bits[same * 10], &reference[same * 10], 10) == 0) ++same;
        EXPECT_GE(same, v.sameFirstFrames);
        const double snr = Snr(expected, DecodeAll(bits));
        std::printf("%s: encoder %.1f dB, %d leading frames equal\n", v.name, snr, same);
        EXPECT_GE(snr, v.encoderSnr);
    }
}

// Every processor level codes the reference vectors into the same frames as the generic copies,
// and decodes the reference frames into the same samples: no level copy changes a frame.
TEST(ReferenceVectorLevels, EveryLevelCodesTheVectorsAsTheGenericCopies) {
    CpuLevelInit();
    const int32_t saved = CpuLevelGet();
    for (const VectorCase& v : kVectors) {
        SCOPED_TRACE(v.name);
        const auto pcm = ReadFixture<int16_t>(std::string(v.name) + ".pcm");
        const auto reference = ReadFixture<uint8_t>(std::string(v.name) + ".bit");
        ASSERT_EQ(CpuLevelSetByCode(kLevels[0].code), 0);
        const auto genericFrames = EncodeAll(pcm);
        const auto genericSpeech = DecodeAll(reference);
        for (const LevelCase& level : kLevels) {
            if (CpuLevelSetByCode(level.code) != 0 || CpuLevelGet() > g729test::MachineLevel()) continue;
            SCOPED_TRACE(level.name);
            EXPECT_TRUE(EncodeAll(pcm) == genericFrames);
            EXPECT_TRUE(DecodeAll(reference) == genericSpeech);
        }
    }
    CpuLevel.store(saved);
}

// The post-processing high-pass filter doubles its input and its output grows by about 1.9 per
// unit of the current input sample, so each output sample admits at most one integer input for
// a given filter state. Running the filter forward with a search over that input recovers the
// signal a decoder fed into it; exact is false when some output sample has no such input.
std::vector<int16_t> RecoverPostfilterOutput(const std::vector<int16_t>& out, bool* exact) {
    HighPassFilterState_G729 state{};
    spHighPassFilterInit_G729_ref(kHpf100, &state);
    std::vector<int16_t> in;
    in.reserve(out.size());
    *exact = true;
    auto filtered = [&state](int32_t x) {
        HighPassFilterState_G729 trial = state;
        int16_t v = int16_t(x);
        spHighPassFilter_G729_16s_ISfs_ref(&v, 1, 13, &trial);
        return v;
    };
    for (int16_t target : out) {
        // The filter output does not decrease with the current input: bisect for the least
        // input whose output reaches the target.
        int32_t lo = -32768, hi = 32767;
        while (lo < hi) {
            const int32_t mid = lo + (hi - lo) / 2;
            if (filtered(mid) < target) lo = mid + 1;
            else hi = mid;
        }
        if (filtered(lo) != target) *exact = false;
        int16_t v = int16_t(lo);
        spHighPassFilter_G729_16s_ISfs_ref(&v, 1, 13, &state);
        in.push_back(int16_t(lo));
    }
    return in;
}

TEST(ReferenceVectorStages, ReferenceOutputIsOurPostProcessingOfAnIntegerSignal) {
    for (const VectorCase& v : kVectors) {
        SCOPED_TRACE(v.name);
        std::vector<uint8_t> bits = ReadFixture<uint8_t>(std::string(v.name) + ".bit");
        std::vector<int16_t> expected = ReadFixture<int16_t>(std::string(v.name) + ".dec.pcm");
        ASSERT_FALSE(expected.empty());
        bool exact = false;
        std::vector<int16_t> theirs = RecoverPostfilterOutput(expected, &exact);
        EXPECT_TRUE(exact) << "the reference output is not our post-processing of any integer signal";
        std::vector<int16_t> ours = RecoverPostfilterOutput(DecodeAll(bits), &exact);
        EXPECT_TRUE(exact);
        ASSERT_EQ(ours.size(), theirs.size());
        size_t first = 0;
        while (first < ours.size() && ours[first] == theirs[first]) ++first;
        // Where the decoders part, one stage before the output: a pointer for localisation.
        std::printf("%s: postfilter output first departs at frame %zu, sample %zu\n", v.name, first / 80, first % 80);
    }
}

// Where the reference vectors come from. A decoder that follows the same steps with the same
// constants but keeps every intermediate value in floating point does not reproduce X.dec.pcm
// either: double and single precision alike measured 32.8 / 46.4 / 40.8 dB (sweep / speech_en /
// noise) against our 28.4 / 37.5 / 43.8 dB, with at most 5 leading samples equal (ours: 51 /
// 46 / 0). The reference follows the 16-bit arithmetic where it
// makes decisions: in the third frame of noise the long-term postfilter's energies, rounded to
// 16 bits, round the quiet history's energy to zero and switch the filter fully on; the
// reference and our decoder do so (45 dB on that frame), exact arithmetic does not (20 dB).
// Holding the signals in 16 bits with that decoder's energy measurements, while every
// parameter stays exact, brings the noise vector to 52.6 dB and speech_en to 47.0 dB, still far
// from identity. The reference output is also our fixed-point post-processing of integers,
// which a floating-point decoder's output is not. So the reference decoder is a fixed-point
// decoder whose parameter arithmetic departs from ours in places, not a floating-point one.
struct OriginCase {
    const char* name;
    double floatAtLeast, floatBelow;    // exact arithmetic throughout
    double signalsAtLeast, signalsBelow;  // 16-bit signals, exact parameters
    double fixedAtLeast;                // our decoder
};
constexpr OriginCase kOrigin[] = {{"sweep", 31.5, 40.0, 31.5, 40.0, 27.0},
                                  {"speech_en", 45.0, 55.0, 45.5, 55.0, 36.0},
                                  {"noise", 39.5, 50.0, 51.0, 60.0, 42.0}};

size_t LeadingEqual(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
    size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
    return n;
}

std::vector<int16_t> Slice(const std::vector<int16_t>& v, size_t frame) {
    return std::vector<int16_t>(v.begin() + frame * 80, v.begin() + frame * 80 + 80);
}

TEST(ReferenceVectorOrigin, AFloatingPointDecoderDoesNotReproduceTheReference) {
    for (const OriginCase& c : kOrigin) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bits = ReadFixture<uint8_t>(std::string(c.name) + ".bit");
        std::vector<int16_t> expected = ReadFixture<int16_t>(std::string(c.name) + ".dec.pcm");
        ASSERT_EQ(expected.size(), bits.size() / 10 * 80);
        const std::vector<int16_t> fixed = DecodeAll(bits);
        const double fixedSnr = Snr(expected, fixed);
        EXPECT_GE(fixedSnr, c.fixedAtLeast);
        std::vector<int16_t> pcm, hybrid;
        for (bool single : {false, true}) {
            if (single) g729model::FloatDecodeAll<float>(bits, &pcm, &hybrid);
            else g729model::FloatDecodeAll<double>(bits, &pcm, &hybrid);
            const double snr = Snr(expected, pcm), hybridSnr = Snr(expected, hybrid);
            std::printf("%s: fixed %.2f dB, %s %.2f dB (%.2f through our high-pass)\n", c.name, fixedSnr,
                        single ? "single" : "double", snr, hybridSnr);
            for (double v : {snr, hybridSnr}) {
                EXPECT_GE(v, c.floatAtLeast);
                EXPECT_LT(v, c.floatBelow);
            }
            EXPECT_LE(LeadingEqual(expected, pcm), 20u);
            EXPECT_LE(LeadingEqual(expected, hybrid), 20u);
        }
        // The reference output is the fixed-point post-processing of integers; the floating-point
        // decoder's output is not.
        bool exact = false;
        RecoverPostfilterOutput(expected, &exact);
        EXPECT_TRUE(exact);
        g729model::FloatDecodeAll<double>(bits, &pcm, &hybrid);
        RecoverPostfilterOutput(pcm, &exact);
        EXPECT_FALSE(exact);
        if (std::string(c.name) == "noise") {
            EXPECT_LT(Snr(Slice(expected, 2), Slice(pcm, 2)), 25.0);
            EXPECT_GE(Snr(Slice(expected, 2), Slice(fixed, 2)), 40.0);
        }
        // 16-bit signals with exact parameters.
        g729model::FloatDecodeAll<double>(bits, &pcm, &hybrid, true);
        const double signals = Snr(expected, hybrid);
        std::printf("%s: 16-bit signals, exact parameters %.2f dB\n", c.name, signals);
        EXPECT_GE(signals, c.signalsAtLeast);
        EXPECT_LT(signals, c.signalsBelow);
        if (std::string(c.name) == "noise") {
            EXPECT_GE(Snr(Slice(expected, 2), Slice(hybrid, 2)), 49.0);
        }
    }
}

// How far the decoder follows the reference decoder sample for sample: the leading output
// samples of each vector that equal X.dec.pcm exactly, the frames that equal it whole and the
// equal samples in all. The description and the reference part at sample 51 of sweep, at sample
// 46 of speech_en (the code gain: the reference rounds 1.86 half-steps to 2 where the
// description truncates to 1) and at the first sample of noise (the reference's gain control
// counts samples of -1 to -3 as silent, the description does not).
struct LeadingCase {
    const char* name;
    size_t leadingSamples;
    size_t equalFrames;
    size_t equalSamples;
};
constexpr LeadingCase kLeading[] = {{"sweep", 51, 0, 74}, {"speech_en", 46, 2, 11999}, {"noise", 0, 0, 690}};

TEST(ReferenceVectorStages, DecoderOutputEqualsTheReferenceOverItsLeadingSamples) {
    for (const LeadingCase& c : kLeading) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bits = ReadFixture<uint8_t>(std::string(c.name) + ".bit");
        std::vector<int16_t> expected = ReadFixture<int16_t>(std::string(c.name) + ".dec.pcm");
        std::vector<int16_t> out = DecodeAll(bits);
        ASSERT_EQ(out.size(), expected.size());
        size_t lead = 0;
        while (lead < out.size() && out[lead] == expected[lead]) ++lead;
        size_t frames = 0, samples = 0;
        for (size_t f = 0; f + 80 <= out.size(); f += 80)
            frames += std::equal(out.begin() + f, out.begin() + f + 80, expected.begin() + f) ? 1 : 0;
        for (size_t i = 0; i < out.size(); ++i) samples += out[i] == expected[i] ? 1 : 0;
        std::printf("%s: %zu leading samples, %zu of %zu samples and %zu of %zu frames equal the reference\n", c.name,
                    lead, samples, out.size(), frames, out.size() / 80);
        EXPECT_GE(lead, c.leadingSamples);
        EXPECT_GE(frames, c.equalFrames);
        EXPECT_GE(samples, c.equalSamples);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryLevel, ReferenceVectors, ::testing::ValuesIn(kLevels),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace g729test
