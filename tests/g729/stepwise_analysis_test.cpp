// The encoder's LPC analysis and LSP quantiser in the fixed-point description (stepwise
// analysis) beside the library's encoder and the reference frames. The library's unquantised
// LSPs and its LSP fields (L0-L3) equal the description's on every frame of every vector; the
// reference frames part from both at sweep frame 0 (L3 11 where the description, whose
// weighted distance for 11 is 35% above that of 15, gives 15), speech_en frame 2 (L2) and noise
// frame 0 (all four fields), so the reference encoder's analysis is not the description's.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/g729/codec_harness.h"
#include "tests/g729/fixture.h"
#include "tests/g729/stepwise_analysis.h"

namespace g729step {
namespace {

using g729test::ReadFixture;

// The first two fields of a 10-byte frame: L0 L1 (8 bits) and L2 L3 (10 bits).
void LspFields(const uint8_t* frame, int* l01, int* l23) {
    *l01 = frame[0];
    *l23 = (frame[1] << 2) | (frame[2] >> 6);
}

struct AnalysisCase {
    const char* name;
    int firstDeparture;  // first frame whose reference LSP fields differ from the description's
    int sameFrames;      // frames whose reference LSP fields equal the description's
};
constexpr AnalysisCase kCases[] = {{"sweep", 0, 20}, {"speech_en", 2, 120}, {"noise", 0, 3}};

TEST(StepwiseAnalysis, LibraryEncoderLspStagesAreTheDescriptionsAndTheReferencePartsFromThem) {
    for (const AnalysisCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto pcm = ReadFixture<int16_t>(std::string(c.name) + ".pcm");
        const auto ref = ReadFixture<uint8_t>(std::string(c.name) + ".bit");
        ASSERT_EQ(pcm.size() / 80, ref.size() / 10);
        g729test::Instance enc(0);
        StepAnalysis step;
        int first = -1, same = 0;
        const int frames = int(ref.size() / 10);
        for (int f = 0; f < frames; ++f) {
            uint8_t frame[10];
            ASSERT_EQ(enc.Encode(pcm.data() + 80 * f, frame), 0);
            AnalysisResult r;
            step.Frame(pcm.data() + 80 * f, &r);
            ASSERT_EQ(std::memcmp(r.lsp, enc.encoder()->lspOld, sizeof r.lsp), 0) << "frame " << f;
            int l01, l23, rl01, rl23;
            LspFields(frame, &l01, &l23);
            ASSERT_EQ(l01, r.l01) << "frame " << f;
            ASSERT_EQ(l23, r.l23) << "frame " << f;
            LspFields(ref.data() + 10 * f, &rl01, &rl23);
            if (rl01 == r.l01 && rl23 == r.l23) ++same;
            else if (first < 0) first = f;
        }
        EXPECT_GE(first, c.firstDeparture);
        EXPECT_GE(same, c.sameFrames);
        std::printf("%s: reference LSP fields first part from the description at frame %d; %d of %d frames equal\n",
                    c.name, first, same, frames);
    }
}

}  // namespace
}  // namespace g729step
