// The stepwise decoder (the codec's fixed-point description, operator by operator) against the
// reference vectors, and the library's decoder against the stepwise decoder stage by stage, so
// that a departure is found at the first field and stage where it happens.
//
// What it shows: the reference decoder is not the fixed-point description as written. The
// description and the reference agree through sample 51 of sweep and 46 of speech_en, and part
// at the first sample of noise; two measured rules take speech_en to sample 162 and noise to
// sample 75: the code gain rounded to the nearest Q1 step (speech_en frame 0, subframe 1: the
// description truncates 1.86 to 1, while the reference's excitation has the +-1 pulses a gain
// of 2 gives), and gain-control energies that count samples of -1 to -3 as silent (noise frame
// 0, subframe 0: the reference leaves the subframe unscaled, the description scales it by 4095
// and turns its +1 samples into 0). In sweep frame 0, subframe 1 the reference's excitation at
// position 11 is about 3.5 steps above the description's (found by inverting the postfilter):
// neither rule explains it. Computing the LSPs as cosines rounded once and the predicted code
// gain from an exact logarithm and power brings the decoded speech 1.6 to 6.9 dB closer to the
// reference (sweep 30.1, speech_en 43.0, noise 50.7 dB) without moving the first departures:
// the reference evaluates these functions more accurately than the description's tables, yet
// not exactly. The library follows the description as written, none of these rules.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/g729/codec_harness.h"
#include "tests/g729/fixture.h"
#include "tests/g729/stepwise_decoder.h"

namespace g729step {
namespace {

using g729test::ReadFixture;

struct Agreement {
    size_t leading;  // samples equal before the first difference
    size_t equal;    // samples equal in all
};

Agreement Measure(const char* name, StepVariant variant) {
    const auto bits = ReadFixture<uint8_t>(std::string(name) + ".bit");
    const auto expected = ReadFixture<int16_t>(std::string(name) + ".dec.pcm");
    Agreement a{0, 0};
    if (bits.empty() || expected.size() != bits.size() / 10 * 80) {
        ADD_FAILURE() << "fixture sizes of " << name;
        return a;
    }
    StepDecoder dec(variant);
    bool parted = false;
    for (size_t f = 0; f * 10 < bits.size(); ++f) {
        int16_t out[80];
        dec.Decode(bits.data() + 10 * f, false, out);
        for (int i = 0; i < 80; ++i) {
            const bool same = out[i] == expected[80 * f + i];
            if (!same) parted = true;
            if (!parted) ++a.leading;
            if (same) ++a.equal;
        }
    }
    return a;
}

struct PinnedCase {
    const char* name;
    // The description as written; with the two rounding rules; with the exact cosine and code
    // gain prediction as well.
    Agreement plain, rules, exact;
};
constexpr PinnedCase kPinned[] = {{"sweep", {51, 74}, {47, 80}, {51, 87}},
                                  {"speech_en", {46, 11999}, {162, 14006}, {163, 16353}},
                                  {"noise", {0, 690}, {75, 691}, {75, 1469}}};

TEST(StepwiseDecoder, AgreesWithTheReferenceDecoderWhereMeasured) {
    StepVariant rules;
    rules.roundCodeGain = true;
    rules.truncatedAgcTerms = true;
    StepVariant exact = rules;
    exact.exactCosine = true;
    exact.exactPrediction = true;
    for (const PinnedCase& c : kPinned) {
        SCOPED_TRACE(c.name);
        const Agreement measured[3] = {Measure(c.name, {}), Measure(c.name, rules), Measure(c.name, exact)};
        const Agreement* pinned[3] = {&c.plain, &c.rules, &c.exact};
        for (int k = 0; k < 3; ++k) {
            EXPECT_GE(measured[k].leading, pinned[k]->leading) << "variant " << k;
            EXPECT_GE(measured[k].equal, pinned[k]->equal) << "variant " << k;
        }
        std::printf("%s: description %zu leading / %zu equal samples, with the rounding rules %zu / %zu, exact "
                    "cosine and prediction too %zu / %zu\n",
                    c.name, measured[0].leading, measured[0].equal, measured[1].leading, measured[1].equal,
                    measured[2].leading, measured[2].equal);
    }
}

// The rules measured against the reference vectors (all of them together). The library does not
// follow them: it decodes as the description is written.
StepVariant ReferenceRules() {
    StepVariant v;
    v.roundCodeGain = true;
    v.truncatedAgcTerms = true;
    v.exactCosine = true;
    v.exactPrediction = true;
    v.ltpOneRounding = true;
    v.ltpFixedAtEqual = true;
    v.exactTilt = true;
    v.exactAgcStep = true;
    v.roundedLsf = true;
    v.lspMeanOnce = true;
    return v;
}

// The library's decoder is the description as written: the stepwise decoder's state and speech
// equal the library's frame for frame on every vector.
TEST(StepwiseDecoder, LibraryDecoderIsTheDescription) {
    for (const char* name : {"sweep", "speech_en", "noise"}) {
        SCOPED_TRACE(name);
        const auto bits = ReadFixture<uint8_t>(std::string(name) + ".bit");
        ASSERT_FALSE(bits.empty());
        g729test::Instance lib(1);
        StepDecoder step;
        const g729::G729DecoderState* st = lib.decoder();
        for (size_t f = 0; f * 10 < bits.size(); ++f) {
            int16_t a[80], b[80];
            ASSERT_EQ(lib.Decode(bits.data() + 10 * f, a), 0);
            step.Decode(bits.data() + 10 * f, false, b);
            ASSERT_EQ(std::memcmp(st->prevFreq, step.lsfMemory(), 40 * sizeof(int16_t)), 0) << "frame " << f;
            ASSERT_EQ(std::memcmp(st->prevLsp, step.lsp(), 10 * sizeof(int16_t)), 0) << "frame " << f;
            ASSERT_EQ(std::memcmp(st->pastQuaEn, step.pastQuantisedEnergy(), 4 * sizeof(int16_t)), 0) << "frame " << f;
            ASSERT_EQ(st->gains[0], step.pitchGain()) << "frame " << f;
            ASSERT_EQ(st->gains[1], step.codeGain()) << "frame " << f;
            ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << "frame " << f;
        }
    }
}

// Lost frames (single ones and a burst of four) and frames whose first pitch index fails its
// parity check take the concealment paths: the library's speech stays the description's.
TEST(StepwiseDecoder, LibraryConcealmentIsTheDescriptions) {
    auto bits = ReadFixture<uint8_t>("speech_en.bit");
    ASSERT_FALSE(bits.empty());
    g729test::Instance lib(1);
    StepDecoder step;
    int erased = 0, parity = 0;
    for (size_t f = 0; f * 10 < bits.size(); ++f) {
        uint8_t* frame = bits.data() + 10 * f;
        const bool lost = f % 7 == 3 || (f >= 100 && f < 104);
        if (!lost && f % 11 == 5) {
            frame[3] ^= 0x20;  // the parity bit P0 (bit 26 of the frame)
            ++parity;
        }
        erased += lost ? 1 : 0;
        int16_t a[80], b[80];
        ASSERT_EQ(lost ? lib.Decode(nullptr, a) : lib.Decode(frame, a), 0);
        step.Decode(frame, lost, b);
        ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << "frame " << f << (lost ? " (lost)" : "");
    }
    EXPECT_GT(erased, 100);
    EXPECT_GT(parity, 50);
}

TEST(StepwiseDecoder, TrialRulesDoNotExtendTheAgreement) {
    const char* name = "speech_en";
    const Agreement base = Measure(name, ReferenceRules());
    for (int k = 0; k < 5; ++k) {
        StepVariant v = ReferenceRules();
        (k == 0 ? v.exactLspPolynomial : k == 1 ? v.exactEnergyUpdate : k == 2 ? v.roundedSharpening
                 : k == 3 ? v.roundedAgcApply : v.exactPowers) = true;
        const Agreement a = Measure(name, v);
        EXPECT_TRUE(a.leading <= base.leading) << "trial rule " << k;
        std::printf("trial rule %d: %zu leading / %zu equal samples (measured rules: %zu / %zu)\n", k, a.leading, a.equal,
                    base.leading, base.equal);
    }
}

}  // namespace
}  // namespace g729step
