// End-to-end behaviour of the Annex A codec through its function table: encoder/decoder
// lock-step, frame packing, the table's API contract, re-initialisation and robustness.
#include <cstdio>
#include <cstring>
#include <random>

#include "tests/g729/codec_harness.h"

namespace g729test {

// A missing or empty corpus fails the calling test; no test may run on silence instead.
std::vector<int16_t> LoadSpeechCorpus() {
    std::vector<int16_t> pcm;
    FILE* f = std::fopen((std::string(VYR_TEST_DATA_DIR) + "/speech_8k_s16le.raw").c_str(), "rb");
    if (!f) {
        ADD_FAILURE() << "missing fixture " << VYR_TEST_DATA_DIR << "/speech_8k_s16le.raw";
        return pcm;
    }
    int16_t buf[512];
    size_t n;
    while ((n = std::fread(buf, 2, 512, f)) > 0) pcm.insert(pcm.end(), buf, buf + n);
    std::fclose(f);
    if (pcm.size() < 80 * 300) ADD_FAILURE() << "speech corpus too short: " << pcm.size() << " samples";
    return pcm;
}

namespace {

std::vector<int16_t> Square(int frames, int run, int16_t amplitude) {
    std::vector<int16_t> v(size_t(frames) * 80);
    for (size_t i = 0; i < v.size(); ++i) v[i] = (i / run) % 2 ? amplitude : int16_t(-amplitude);
    return v;
}

std::vector<int16_t> Noise(int frames, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(-32768, 32767);
    std::vector<int16_t> v(size_t(frames) * 80);
    for (auto& s : v) s = int16_t(d(rng));
    return v;
}

struct LockStepResult {
    int frames = 0;
    int framesInStep = 0;
    uint32_t rescales = 0;
};

// Codes every frame, decodes it at once, and checks after each frame that the decoder's
// excitation history, LSF predictor memory and past quantised energies equal the encoder's.
// The decoder scales its excitation history down by 4 when its synthesis saturates; from
// that frame on the excitation histories legitimately differ, the two memories never do.
LockStepResult RunLockStep(const std::vector<int16_t>& pcm) {
    Instance enc(0), dec(1);
    LockStepResult r;
    uint8_t frame[10];
    int16_t out[80];
    bool excitationInStep = true;
    for (size_t off = 0; off + 80 <= pcm.size(); off += 80) {
        EXPECT_EQ(enc.Encode(pcm.data() + off, frame), 0);
        EXPECT_EQ(dec.Decode(frame, out), 0);
        const G729EncoderState* e = enc.encoder();
        const G729DecoderState* d = dec.decoder();
        EXPECT_EQ(0, std::memcmp(e->prevFreq, d->prevFreq, sizeof e->prevFreq)) << "frame " << r.frames;
        EXPECT_EQ(0, std::memcmp(e->pastQuaEn, d->pastQuaEn, sizeof e->pastQuaEn)) << "frame " << r.frames;
        if (d->synthRescales != 0) excitationInStep = false;
        if (excitationInStep) {
            EXPECT_EQ(0, std::memcmp(e->oldExc, d->exc, 154 * sizeof(int16_t))) << "frame " << r.frames;
            ++r.framesInStep;
        }
        ++r.frames;
    }
    r.rescales = dec.decoder()->synthRescales;
    return r;
}

}  // namespace

TEST(G729LockStep, SpeechCorpusStaysInStepEveryFrame) {
    std::vector<int16_t> pcm = LoadSpeechCorpus();
    ASSERT_GT(pcm.size(), 80u * 300);
    LockStepResult r = RunLockStep(pcm);
    EXPECT_EQ(r.rescales, 0u);
    EXPECT_EQ(r.framesInStep, r.frames);
}

TEST(G729LockStep, SilenceAndSquareWavesStayInStep) {
    struct Case {
        const char* name;
        std::vector<int16_t> pcm;
    } cases[] = {
        {"silence", std::vector<int16_t>(80 * 50, 0)},
        {"square 25 x 8000", Square(60, 25, 8000)},
        {"square 32 x 3000", Square(60, 32, 3000)},
        {"square 70 x 12000", Square(60, 70, 12000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LockStepResult r = RunLockStep(c.pcm);
        EXPECT_EQ(r.framesInStep, r.frames);
    }
}

TEST(G729LockStep, FullScaleInputKeepsPredictorMemoriesInStep) {
    // Full-scale noise and square waves may saturate the decoder's synthesis; the predictor
    // memories must still match on every frame (checked inside RunLockStep).
    for (auto pcm : {Noise(60, 7), Square(60, 40, 32767), Square(60, 3, -32768)}) {
        LockStepResult r = RunLockStep(pcm);
        EXPECT_EQ(r.frames, 60);
    }
}

TEST(G729Frame, PackingRoundTripsEveryFieldAtItsBitPosition) {
    std::mt19937 rng(1);
    for (int n = 0; n < 200; ++n) {
        int16_t p[11], q[11];
        for (int k = 0; k < 11; ++k) p[k] = int16_t(rng() & ((1u << kSpeechParamBits[k]) - 1));
        uint8_t frame[10];
        PackSpeechFrame_G729(p, frame);
        UnpackSpeechFrame_G729(frame, q);
        ASSERT_EQ(0, std::memcmp(p, q, sizeof p));
    }
    // Single fields land MSB-first at the documented positions.
    struct Case {
        int field;
        int16_t value;
        uint8_t bytes[10];
    } cases[] = {
        {0, 0x80, {0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0}},           // L0 at bit 0
        {2, 0xFF, {0, 0, 0x3F, 0xC0, 0, 0, 0, 0, 0, 0}},        // P1 at bits 18..25
        {3, 1, {0, 0, 0, 0x20, 0, 0, 0, 0, 0, 0}},              // P0 at bit 26
        {4, 0x1FFF, {0, 0, 0, 0x1F, 0xFF, 0, 0, 0, 0, 0}},      // C1 at bits 27..39
        {7, 0x1F, {0, 0, 0, 0, 0, 0, 0x1F, 0, 0, 0}},           // P2 at bits 51..55
        {10, 0x7F, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x7F}},          // GA2 GB2 at bits 73..79
    };
    for (const auto& c : cases) {
        int16_t p[11] = {};
        p[c.field] = c.value;
        uint8_t frame[10];
        PackSpeechFrame_G729(p, frame);
        EXPECT_EQ(0, std::memcmp(frame, c.bytes, 10)) << "field " << c.field;
    }
}

TEST(G729FrontEnd, ApiTable) {
    const SpeechCodecFunctions& f = G729ACodecFunctions;
    SpeechCodecInfo info{};
    ASSERT_EQ(f.GetInfo(nullptr, &info), 0);
    EXPECT_STREQ(info.name, "VED_U729Z");
    EXPECT_EQ(info.options.direction, 1);
    EXPECT_EQ(info.options.modes.bitrate, 8000);
    EXPECT_EQ(info.options.modes.vad, 1);
    EXPECT_EQ(info.maxFrameBytes, 15);
    int32_t size = 0;
    EXPECT_EQ(f.GetInfoSize(&size), 0);
    EXPECT_EQ(size, int32_t(sizeof(SpeechCodecInfo)));
    EXPECT_EQ(f.GetInfoSize(nullptr), -1);

    SpeechOptions o = info.options;
    o.direction = 0;
    o.modes.vad = 0;
    SpeechMemBank banks[2]{};
    ASSERT_EQ(f.MemAlloc(&o, banks), 0);
    EXPECT_EQ(banks[0].size, 4432);
    EXPECT_EQ(banks[1].size, 10280);
    EXPECT_EQ(banks[0].alignment, 32);
    EXPECT_EQ(banks[1].kind, 1);
    o.direction = 1;
    ASSERT_EQ(f.MemAlloc(&o, banks), 0);
    EXPECT_EQ(banks[0].size, 2328);
    o.modes.bitrate = 6400;
    SpeechMemBank fresh[2]{};
    fresh[0].memory = &fresh;
    EXPECT_EQ(f.MemAlloc(&o, fresh), -4);
    EXPECT_EQ(fresh[0].memory, nullptr);
    EXPECT_EQ(fresh[0].alignment, 32);
    o.modes.bitrate = 8000;

    int32_t out = 0;
    struct SizeCase {
        int32_t direction, vad, bytes, status, out;
    } sizes[] = {{0, 0, 330, 0, 30}, {0, 0, 100, -6, 0}, {1, 0, 25, 0, 320}, {1, 1, 25, 0, 5760}, {3, 0, 200, -6, 0}};
    for (const auto& c : sizes) {
        o.direction = c.direction;
        o.modes.vad = c.vad;
        out = 0;
        EXPECT_EQ(f.GetOutStreamSize(&o, 8000, c.bytes, &out), c.status) << c.direction << "/" << c.bytes;
        if (c.status == 0) EXPECT_EQ(out, c.out);
    }
    EXPECT_EQ(f.GetOutStreamSize(&o, 6400, 100, &out), -4);

    Instance enc(0), dec(1);
    EXPECT_EQ(f.SetFrameSize(&o, enc.handle(), 0), -10);
    EXPECT_EQ(f.SetFrameSize(&o, enc.handle(), 160), -6);
    EXPECT_EQ(f.SetFrameSize(&o, nullptr, 160), -7);

    int16_t pcm[100] = {};
    uint8_t frame[10];
    SpeechPcmStream in{pcm, 200, {8000, 16, 1}, 8000};
    SpeechBitstream bs{frame, 0, 0, 0};
    EXPECT_EQ(f.Encode(enc.handle(), &in, &bs), 0);
    EXPECT_EQ(in.bytes, 160);
    EXPECT_EQ(bs.bytes, 10);
    in.bytes = 159;
    EXPECT_EQ(f.Encode(enc.handle(), &in, &bs), -6);
    in.bytes = 160;
    in.pcmType.sampleRate = 16000;
    EXPECT_EQ(f.Encode(enc.handle(), &in, &bs), -5);
    in.pcmType.sampleRate = 8000;
    EXPECT_EQ(f.Encode(dec.handle(), &in, &bs), -1);

    int16_t outPcm[80];
    SpeechPcmStream po{outPcm, 0, {0, 0, 0}, 0};
    bs.bytes = 10;
    bs.frameType = 3;
    bs.bitrate = 8000;
    EXPECT_EQ(f.Decode(enc.handle(), &bs, &po), -6);
    // Erased frame: no bitstream at all, or one without a buffer.
    EXPECT_EQ(f.Decode(dec.handle(), nullptr, &po), 0);
    EXPECT_EQ(po.bytes, 160);
    EXPECT_EQ(po.bitrate, 8000);
    SpeechBitstream empty{nullptr, 0, 3, 8000};
    EXPECT_EQ(f.Decode(dec.handle(), &empty, &po), 0);
    // Frame types decide the bytes consumed, and never more than were given.
    SpeechBitstream untransmitted{frame, 0, 0, 8000};
    EXPECT_EQ(f.Decode(dec.handle(), &untransmitted, &po), 0);
    EXPECT_EQ(untransmitted.bytes, 0);
    SpeechBitstream speech{frame, 12, 3, 8000};
    EXPECT_EQ(f.Decode(dec.handle(), &speech, &po), 0);
    EXPECT_EQ(speech.bytes, 10);
    SpeechBitstream shortFrame{frame, 9, 3, 8000};
    EXPECT_EQ(f.Decode(dec.handle(), &shortFrame, &po), -6);
    SpeechBitstream wrongRate{frame, 10, 3, 6400};
    EXPECT_EQ(f.Decode(dec.handle(), &wrongRate, &po), -4);

    // Control and Reinit share their checks; Control switches only the vad word.
    SpeechModes modes = enc.options().modes;
    EXPECT_EQ(f.Control(nullptr, enc.handle()), -1);
    EXPECT_EQ(f.Control(&modes, nullptr), -7);
    EXPECT_EQ(f.Reinit(&modes, nullptr), -7);
    modes.vad = 2;
    EXPECT_EQ(f.Control(&modes, enc.handle()), -2);
    EXPECT_EQ(f.Reinit(&modes, enc.handle()), -2);
    modes.vad = 1;
    modes.bitrate = 11800;
    EXPECT_EQ(f.Control(&modes, enc.handle()), -4);
    modes.bitrate = 8000;
    const int16_t sharpBefore = enc.encoder()->sharp;
    EXPECT_EQ(f.Control(&modes, enc.handle()), 0);
    EXPECT_EQ(enc.encoder()->vad, 1);
    EXPECT_EQ(enc.handle()->vad, 1);
    EXPECT_EQ(enc.encoder()->sharp, sharpBefore);
    SpeechCodecInfo described{};
    ASSERT_EQ(f.GetInfo(enc.handle(), &described), 0);
    EXPECT_EQ(described.options.direction, 0);
    EXPECT_EQ(described.options.modes.vad, 1);
    // The decoder takes the vad word (it decodes whatever frame types arrive).
    modes.vad = 1;
    EXPECT_EQ(f.Control(&modes, dec.handle()), 0);
    EXPECT_EQ(dec.handle()->vad, 1);
}


TEST(G729FrontEnd, InitRefusesMissingOrUndersizedBanks) {
    const SpeechCodecFunctions& f = G729ACodecFunctions;
    SpeechCodecInfo info{};
    f.GetInfo(nullptr, &info);
    SpeechOptions o = info.options;
    o.direction = 0;
    o.modes.vad = 0;
    SpeechMemBank banks[2]{};
    ASSERT_EQ(f.MemAlloc(&o, banks), 0);
    std::vector<unsigned char> b0(size_t(banks[0].size) + 32), b1(size_t(banks[1].size) + 32);
    banks[0].memory = b0.data() + (32 - reinterpret_cast<uintptr_t>(b0.data()) % 32) % 32;
    banks[1].memory = b1.data() + (32 - reinterpret_cast<uintptr_t>(b1.data()) % 32) % 32;
    SpeechHandle h = nullptr;
    EXPECT_EQ(f.Init(&o, banks, nullptr), -7);
    SpeechMemBank small[2] = {banks[0], banks[1]};
    small[0].size = 100;
    EXPECT_EQ(f.Init(&o, small, &h), -8);
    small[0] = banks[0];
    small[1].size = 0;
    EXPECT_EQ(f.Init(&o, small, &h), -8);
    o.modes.vad = 2;
    EXPECT_EQ(f.Init(&o, banks, &h), -2);
    o.modes.vad = 0;
    o.pcmType.bitsPerSample = 8;
    EXPECT_EQ(f.Init(&o, banks, &h), -5);
    o.pcmType.bitsPerSample = 16;
    // An unknown direction is refused after the handle has been placed on bank 0 (this table
    // hands it out; the multi-rate table leaves none), and no coder state is set up.
    o.direction = 3;
    h = nullptr;
    EXPECT_EQ(f.Init(&o, banks, &h), -6);
    EXPECT_EQ(h, banks[0].memory);
    EXPECT_EQ(h->direction, 3);
    o.direction = 0;
    EXPECT_EQ(f.Init(&o, banks, &h), 0);
    EXPECT_EQ(h, banks[0].memory);
}

TEST(G729FrontEnd, ReinitGivesOutputIdenticalToAFreshInstance) {
    std::vector<int16_t> pcm = LoadSpeechCorpus();
    ASSERT_GE(pcm.size(), 80u * 200);
    Instance used(0), fresh(0), usedDec(1), freshDec(1);
    uint8_t f1[10], f2[10];
    int16_t o1[80], o2[80];
    for (int i = 0; i < 100; ++i) {
        used.Encode(pcm.data() + 80 * i, f1);
        usedDec.Decode(f1, o1);
    }
    SpeechModes modes = used.options().modes;
    ASSERT_EQ(G729ACodecFunctions.Reinit(&modes, used.handle()), 0);
    ASSERT_EQ(G729ACodecFunctions.Reinit(&modes, usedDec.handle()), 0);
    for (int i = 100; i < 200; ++i) {
        used.Encode(pcm.data() + 80 * i, f1);
        fresh.Encode(pcm.data() + 80 * i, f2);
        ASSERT_EQ(0, std::memcmp(f1, f2, 10)) << "frame " << i;
        usedDec.Decode(f1, o1);
        freshDec.Decode(f2, o2);
        ASSERT_EQ(0, std::memcmp(o1, o2, sizeof o1)) << "frame " << i;
        EXPECT_EQ(used.encoder()->scratch.top, used.encoder()->scratch.base);
    }
}

TEST(G729Codec, EveryProcessorLevelGivesTheSameBitstreamAndPcm) {
    std::vector<int16_t> pcm = LoadSpeechCorpus();
    ASSERT_GE(pcm.size(), 80u * 150);
    pcm.resize(80 * 150);
    auto run = [&](int32_t code) {
        EXPECT_EQ(CpuLevelSetByCode(code), 0);
        Instance enc(0), dec(1);
        std::vector<uint8_t> bits;
        std::vector<int16_t> out;
        uint8_t frame[10];
        int16_t o[80];
        for (size_t off = 0; off < pcm.size(); off += 80) {
            enc.Encode(pcm.data() + off, frame);
            dec.Decode(frame, o);
            bits.insert(bits.end(), frame, frame + 10);
            out.insert(out.end(), o, o + 80);
        }
        return std::make_pair(bits, out);
    };
    // The levels differ in the copies they run (the dot product and the vector operations of
    // every frame), so this compares different code, not the generic copy with itself.
    ASSERT_NE(PrimitiveDispatchTable[8].copies[1], PrimitiveDispatchTable[8].copies[0]);
    ASSERT_NE(PrimitiveDispatchTable[8].copies[5], PrimitiveDispatchTable[8].copies[0]);
    CpuLevelInit();  // the once-only choice must not override the first forced level
    const int32_t saved = CpuLevelGet();
    auto reference = run(0);
    for (int32_t code : {6, 8, 33, 35, 70}) {
        auto other = run(code);
        EXPECT_EQ(other.first, reference.first) << "code " << code;
        EXPECT_EQ(other.second, reference.second) << "code " << code;
    }
    CpuLevel.store(saved);
}

TEST(G729Decoder, ErasedFramesDecayAndRandomFramesNeverEscapeTheirTables) {
    Instance dec(1);
    int16_t out[80];
    uint8_t frame[10];
    std::mt19937 rng(99);
    for (int i = 0; i < 300; ++i) {
        for (auto& b : frame) b = uint8_t(rng());
        ASSERT_EQ(dec.Decode(frame, out), 0);
    }
    for (int i = 0; i < 40; ++i) ASSERT_EQ(dec.Decode(nullptr, out), 0);
    const G729DecoderState* d = dec.decoder();
    EXPECT_LE(d->prevLag, 143);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(d->pastQuaEn[k], -14336);
    EXPECT_EQ(d->scratch.top, d->scratch.base);
}

}  // namespace g729test
