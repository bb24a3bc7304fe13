// The codec against the straight-line coding model: the same frames from the encoder and the
// same speech from the decoder, frame by frame, for speech, tones, noise, silence and inputs
// loud enough to saturate every stage.
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "tests/g729/codec_harness.h"
#include "tests/g729/model.h"

namespace g729test {
namespace {

// Reads whole 16-bit words in the machine's byte order. A missing or empty file records a failure
// but still returns an empty vector, so callers check the size before looping over it.
std::vector<int16_t> ReadPcm(const std::string& name) {
    std::vector<int16_t> pcm;
    const std::string path = std::string(VYR_TEST_DATA_DIR) + "/" + name;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        ADD_FAILURE() << "missing fixture " << path;
        return pcm;
    }
    int16_t buf[512];
    size_t n;
    while ((n = std::fread(buf, 2, 512, f)) > 0) pcm.insert(pcm.end(), buf, buf + n);
    std::fclose(f);
    if (pcm.empty()) ADD_FAILURE() << "empty fixture " << path;
    return pcm;
}

struct Input {
    std::string name;
    std::vector<int16_t> pcm;
};

std::vector<Input> Inputs() {
    std::vector<Input> in;
    for (const char* name : {"speech_en.pcm", "sweep.pcm", "noise.pcm", "speech_8k_s16le.raw"})
        in.push_back({name, ReadPcm(name)});
    // A fixed seed gives the same noise on each run, so a failing frame number can be reproduced.
    std::mt19937 rng(7);
    std::vector<int16_t> loudNoise(80 * 60), square(80 * 60), silence(80 * 20, 0), clicks(80 * 40, 0);
    for (auto& s : loudNoise) s = int16_t(int32_t(rng() % 65536) - 32768);
    // The sign flips every 23 samples, which does not divide the 80-sample frame, so the edges
    // fall at different places from frame to frame.
    for (size_t i = 0; i < square.size(); ++i) square[i] = (i / 23) % 2 ? 12000 : -12000;
    // The step of 97 is odd, so i alternates between even and odd and the clicks alternate in
    // sign: -32768 at 0, 32767 at 97.
    for (size_t i = 0; i < clicks.size(); i += 97) clicks[i] = int16_t(i % 2 ? 32767 : -32768);
    in.push_back({"full-scale noise", loudNoise});
    in.push_back({"loud square", square});
    in.push_back({"silence", silence});
    in.push_back({"clicks", clicks});
    return in;
}

// The generic copies and the highest processor level this machine runs.
std::vector<int32_t> LevelCodes() {
    static const int32_t kCodes[6] = {0, 6, 8, 33, 35, 70};
    uint64_t mask = 0;
    // Falls back to level 0 when the features cannot be read, and then just the generic code is
    // tested. A higher level is the index into kCodes.
    const int32_t top = CpuFeaturesGet(&mask, nullptr) == 0 ? CpuLevelFromMask(mask) : 0;
    return top > 0 ? std::vector<int32_t>{0, kCodes[top]} : std::vector<int32_t>{0};
}

// Switches the process-wide processor level for one scope. The destructor puts the old level back
// even when a fatal assertion returns early from the test.
class LevelScope {
public:
    // The comma operator runs CpuLevelInit before CpuLevelGet, so the saved level is an
    // initialised one.
    explicit LevelScope(int32_t code) : saved_((CpuLevelInit(), CpuLevelGet())) {
        EXPECT_EQ(CpuLevelSetByCode(code), 0);
    }
    ~LevelScope() { CpuLevel.store(saved_); }

private:
    int32_t saved_;
};

TEST(G729Model, EncoderFramesEqualTheModelFrameByFrame) {
    for (int32_t code : LevelCodes())
    for (const Input& input : Inputs()) {
        SCOPED_TRACE("level code " + std::to_string(code));
        // Declared before the encoder, so the encoder is created, run and destroyed under this
        // level.
        LevelScope level(code);
        SCOPED_TRACE(input.name);
        // Requires ten frames, since a missing fixture would otherwise skip the loop and pass.
        ASSERT_GE(input.pcm.size(), 800u);
        // Codec and model each keep their state through the whole input, so a difference in state
        // can also show up in later frames.
        Instance enc(0);
        g729model::ModelEncoder model;
        uint8_t ours[10], theirs[10];
        for (size_t off = 0; off + 80 <= input.pcm.size(); off += 80) {
            ASSERT_EQ(enc.Encode(input.pcm.data() + off, ours), 0);
            model.Encode(input.pcm.data() + off, theirs);
            // Unpacks both frames to name the differing fields: " #3 1/0" means field 3 is 1 from
            // the codec and 0 from the model.
            if (std::memcmp(ours, theirs, 10) != 0) {
                int16_t a[11], b[11];
                g729::UnpackSpeechFrame_G729(ours, a);
                g729::UnpackSpeechFrame_G729(theirs, b);
                std::string fields;
                for (int k = 0; k < 11; ++k)
                    if (a[k] != b[k]) fields += " #" + std::to_string(k) + " " + std::to_string(a[k]) + "/" + std::to_string(b[k]);
                // Stops at the first differing frame, because later ones may differ merely through
                // the diverged state.
                FAIL() << "frame " << off / 80 << ": codec/model differ in" << fields;
            }
        }
    }
}

TEST(G729Model, DecoderSpeechEqualsTheModelFrameByFrame) {
    // The reference frames, frames of our own encoder from loud input, random frames (every
    // index of every table, parity errors included) and erasures.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> streams;
    for (const char* name : {"speech_en.bit", "sweep.bit", "noise.bit"}) {
        std::vector<int16_t> words = ReadPcm(name);
        std::vector<uint8_t> bytes(words.size() * 2);
        // Copying the words back as raw memory restores the file's byte order on any machine.
        std::memcpy(bytes.data(), words.data(), bytes.size());
        streams.push_back({name, bytes});
    }
    {
        // One encoder runs through all the inputs without a reset, at most 200 frames from each,
        // so the stream also contains abrupt changes of signal.
        Instance enc(0);
        std::vector<uint8_t> bits;
        uint8_t frame[10];
        for (const Input& input : Inputs())
            for (size_t off = 0; off + 80 <= input.pcm.size() && off < 80 * 200; off += 80) {
                enc.Encode(input.pcm.data() + off, frame);
                bits.insert(bits.end(), frame, frame + 10);
            }
        streams.push_back({"own frames", bits});
    }
    {
        std::mt19937 rng(11);
        std::vector<uint8_t> bits(10 * 400);
        for (auto& b : bits) b = uint8_t(rng());
        streams.push_back({"random frames", bits});
    }
    // The streams are built once above, so each level decodes identical bits.
    for (int32_t code : LevelCodes())
    for (const auto& [name, bits] : streams) {
        SCOPED_TRACE(name + ", level code " + std::to_string(code));
        LevelScope level(code);
        ASSERT_GE(bits.size(), 100u);
        Instance dec(1);
        g729model::ModelDecoder model;
        int16_t ours[80], theirs[80];
        for (size_t off = 0, k = 0; off + 10 <= bits.size(); off += 10, ++k) {
            // Every 37th frame is lost, and a run of three after frame 150.
            const bool erased = k % 37 == 36 || (k >= 150 && k < 153);
            // A null frame reports an erasure to both decoders. The offset still advances, so a
            // lost frame's bytes are skipped: frames 36, 73, 110 and so on, plus 150 to 152.
            ASSERT_EQ(dec.Decode(erased ? nullptr : bits.data() + off, ours), 0);
            model.Decode(erased ? nullptr : bits.data() + off, theirs);
            // Compares all 80 samples exactly, erased frames included, so concealment has to match
            // the model too.
            ASSERT_EQ(0, std::memcmp(ours, theirs, sizeof ours)) << "frame " << k;
        }
    }
}

}  // namespace
}  // namespace g729test
