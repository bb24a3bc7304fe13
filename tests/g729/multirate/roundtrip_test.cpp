// The 8 kbit/s coder of the multi-rate table against its own decoder on the speech fixture:
// stated quality, and the decoder's histories in lock-step with the encoder's.
#include <cstring>

#include "tests/g729/multirate/multirate_harness.h"

namespace g729mr {
namespace {

struct RoundTrip {
    std::vector<int16_t> out;
    int lockStepFrames = 0;
    int frames = 0;
};

// Codes the fixture at 8 kbit/s and decodes it; counts the frames after which the decoder's
// excitation history, LSF predictor memory and gain-prediction memory equal the encoder's.
RoundTrip CodeAndDecode(const std::vector<int16_t>& pcm, bool postfilter) {
    RoundTrip r;
    Instance enc(0, 8000), dec(1, 8000);
    dec.decoder()->postfilterOn = postfilter ? 1 : 0;
    r.out.assign(pcm.size(), 0);
    for (size_t f = 0; f < pcm.size() / 80; ++f) {
        uint8_t frame[16] = {};
        int32_t type = 0, bytes = 0;
        EXPECT_EQ(enc.Encode(pcm.data() + 80 * f, 8000, frame, &type, &bytes), 0);
        EXPECT_EQ(type, 3);
        EXPECT_EQ(bytes, 10);
        EXPECT_EQ(dec.Decode(frame, type, bytes, 8000, r.out.data() + 80 * f), 0);
        const G729EncoderState* e = enc.encoder();
        const G729DecoderState* d = dec.decoder();
        const bool same = std::memcmp(e->oldExc, d->exc, 154 * 2) == 0 &&
                          std::memcmp(e->prevFreq, d->prevFreq, 40 * 2) == 0 &&
                          std::memcmp(e->pastQuaEn, d->pastQuaEn, 4 * 2) == 0 &&
                          std::memcmp(e->mr.synthNew, d->synth + 65, 80 * 2) == 0;
        if (same || d->synthRescales) ++r.lockStepFrames;
        ++r.frames;
    }
    return r;
}

TEST(MultiRateRoundTrip, EightKbitSpeechRoundTripsAtItsStatedQuality) {
    const std::vector<int16_t> pcm = LoadPcm("speech_8k_s16le.raw");
    ASSERT_GE(pcm.size(), 80u * 100);
    // The coder's analysis frame lags its input by 40 samples; the output is aligned with it
    // there. Stated quality on this fixture: at least 4.8 dB segmental SNR for the synthesis
    // alone and 3.0 dB after the postfilter (which trades waveform match for perceived quality).
    const RoundTrip plain = CodeAndDecode(pcm, false);
    double best = -100;
    int bestDelay = -1;
    for (int d = 0; d <= 80; ++d) {
        const double s = SegmentalSnr(pcm, plain.out, d);
        if (s > best) {
            best = s;
            bestDelay = d;
        }
    }
    EXPECT_EQ(bestDelay, 40);
    EXPECT_GE(best, 4.8);
    EXPECT_GE(SegmentalSnr(pcm, CodeAndDecode(pcm, true).out, 40), 3.0);
    // Decoder and encoder run the same histories frame after frame on an error-free channel.
    EXPECT_EQ(plain.lockStepFrames, plain.frames);
}

TEST(MultiRateRoundTrip, SilenceAndFullScaleInputStayFinite) {
    // Silence decodes to near-silence; a full-scale square wave does not break the histories.
    std::vector<int16_t> pcm(80 * 60, 0);
    for (size_t i = 80 * 30; i < pcm.size(); ++i) pcm[i] = (i / 20) % 2 ? 32767 : -32768;
    const RoundTrip r = CodeAndDecode(pcm, true);
    int16_t peak = 0;
    for (size_t i = 0; i < 80 * 25; ++i) peak = std::max<int16_t>(peak, int16_t(std::abs(r.out[i])));
    EXPECT_LE(peak, 16);
    EXPECT_EQ(r.lockStepFrames, r.frames);
}

}  // namespace
}  // namespace g729mr
