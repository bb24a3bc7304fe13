// The second codec table "ZER_A729V": what it reports, which rates it takes, and how the rate
// of each call picks the frame coder, the frame type and the byte count.
#include "tests/g729/multirate/multirate_harness.h"

namespace g729mr {
namespace {

// Drives the multi-rate codec table through its function slots and compares it with the frame
// coders underneath. The option tests take the defaults that GetInfo reports without a handle,
// change one field at a time and pass them to MemAlloc, GetOutStreamSize or Init. The frame tests
// run Instance encoders and decoders over the speech fixture, where the rate given with a call
// picks the coder: 6400, 8000 and 11800 yield frame types 2, 3 and 4 of 8, 10 and 15 bytes.
// Instances carry history from frame to frame, so compared pairs must see the same calls in the
// same order.
TEST(MultiRateTable, ReportsItsNameRatesAndLargestFrame) {
    SpeechCodecInfo info{};
    ASSERT_EQ(G729ICodecFunctions.GetInfo(nullptr, &info), 0);
    EXPECT_STREQ(info.name, "ZER_A729V");
    EXPECT_EQ(info.maxFrameBytes, 15);
    ASSERT_EQ(info.rateCount, 3);
    EXPECT_EQ(info.rates[0], 11800);
    EXPECT_EQ(info.rates[1], 8000);
    EXPECT_EQ(info.rates[2], 6400);
    EXPECT_EQ(info.options.direction, 1);
    EXPECT_EQ(info.options.modes.vad, 1);
    // With a handle, GetInfo reports that instance's own settings. The info still holds direction
    // 1 from the first call, so reading 0 below shows that the field was rewritten.
    Instance enc(0, 6400, 0);
    ASSERT_EQ(G729ICodecFunctions.GetInfo(enc.handle(), &info), 0);
    EXPECT_EQ(info.options.direction, 0);
    EXPECT_EQ(info.options.modes.bitrate, 6400);
    EXPECT_EQ(enc.encoder()->mode, 4);
}

TEST(MultiRateTable, AcceptsExactlyItsThreeRates) {
    SpeechCodecInfo info{};
    G729ICodecFunctions.GetInfo(nullptr, &info);
    for (int32_t rate : {6400, 8000, 11800, 9600, 0, -1}) {
        SpeechOptions o = info.options;
        o.modes.bitrate = rate;
        // The banks are zeroed for each rate, so the alignment of 32 checked below comes from this
        // very call. It is expected for the refused rates as well.
        SpeechMemBank banks[2]{};
        const bool ok = rate == 6400 || rate == 8000 || rate == 11800;
        EXPECT_EQ(G729ICodecFunctions.MemAlloc(&o, banks), ok ? 0 : -4) << rate;
        EXPECT_EQ(banks[0].alignment, 32);
        // The Annex A table keeps to 8000.
        EXPECT_EQ(G729ACodecFunctions.MemAlloc(&o, banks), rate == 8000 ? 0 : -4) << rate;
    }
}

TEST(MultiRateTable, OutputSizesFollowTheRate) {
    SpeechCodecInfo info{};
    G729ICodecFunctions.GetInfo(nullptr, &info);
    SpeechOptions o = info.options;
    struct Case {
        int32_t rate, frameBytes;
    } cases[] = {{11800, 15}, {8000, 10}, {6400, 8}};
    for (const Case& c : cases) {
        int32_t out = 0;
        o.direction = 0;
        o.modes.vad = 0;
        // 330 bytes hold two whole 160-byte PCM frames and 10 bytes over; the expected size counts
        // the remainder as a third frame, giving 45, 30 or 24 bytes.
        EXPECT_EQ(G729ICodecFunctions.GetOutStreamSize(&o, c.rate, 330, &out), 0);
        EXPECT_EQ(out, 3 * c.frameBytes) << c.rate;
        o.direction = 1;
        EXPECT_EQ(G729ICodecFunctions.GetOutStreamSize(&o, c.rate, 30, &out), 0);
        // When decoding, a partial frame is dropped: 30 bytes make 2 frames of 15, 3 of 10, or 3
        // of 8 with 6 bytes left, so 320, 480 and 480 bytes of PCM.
        EXPECT_EQ(out, 30 / c.frameBytes * 160) << c.rate;
    }
    int32_t out = 0;
    EXPECT_EQ(G729ICodecFunctions.GetOutStreamSize(&o, 9600, 330, &out), -4);
}

TEST(MultiRateTable, EachCallsRatePicksTheFrameTypeAndSize) {
    const std::vector<int16_t> pcm = LoadPcm("speech_8k_s16le.raw");
    ASSERT_GE(pcm.size(), 80u * 30);
    Instance enc(0, 8000), dec(1, 8000);
    // Read in order, the seven entries contain each of the six possible changes between two
    // different rates, and the wrap-around repeats 8000. Both instances were opened at 8000, so
    // the rate of the call has to decide, not the rate at opening.
    const int32_t rates[] = {8000, 6400, 11800, 8000, 11800, 6400, 8000};
    for (size_t f = 0; f < 30; ++f) {
        const int32_t rate = rates[f % 7];
        uint8_t frame[16];
        int32_t type = 0, bytes = 0;
        ASSERT_EQ(enc.Encode(pcm.data() + 80 * f, rate, frame, &type, &bytes), 0) << rate;
        const int32_t want = rate == 6400 ? 2 : rate == 8000 ? 3 : 4;
        EXPECT_EQ(type, want);
        EXPECT_EQ(bytes, FrameTypeToBytes_G729(want));
        int16_t out[80];
        ASSERT_EQ(dec.Decode(frame, type, bytes, rate, out), 0);
        // The decoder-dispatch word follows the last speech frame: 2, 0 or 3.
        EXPECT_EQ(dec.decoder()->dispatch, rate == 6400 ? 2 : rate == 8000 ? 0 : 3);
    }
}

TEST(MultiRateTable, RefusesShortInputAndShortFrames) {
    Instance enc(0, 8000), dec(1, 8000);
    int16_t pcm[80] = {};
    uint8_t frame[16] = {};
    SpeechPcmStream in{pcm, 159, {8000, 16, 1}, 8000};
    SpeechBitstream out{frame, 0, 0, 0};
    EXPECT_EQ(G729ICodecFunctions.Encode(enc.handle(), &in, &out), -6);
    // A full 160-byte frame removes the reason for the refusal above, which leaves the rate of
    // 9600 as the only fault.
    in.bytes = 160;
    in.bitrate = 9600;
    EXPECT_EQ(G729ICodecFunctions.Encode(enc.handle(), &in, &out), -4);
    // A frame type whose bytes were not all given is refused without reading past them.
    SpeechBitstream short15{frame, 14, 4, 11800};
    SpeechPcmStream pcmOut{pcm, 0, {0, 0, 0}, 0};
    EXPECT_EQ(G729ICodecFunctions.Decode(dec.handle(), &short15, &pcmOut), -6);
    EXPECT_EQ(G729ICodecFunctions.Decode(enc.handle(), &short15, &pcmOut), -6);
    // No bitstream at all: an erased frame, 160 bytes out.
    EXPECT_EQ(G729ICodecFunctions.Decode(dec.handle(), nullptr, &pcmOut), 0);
    // The stream went in with a byte count of 0, so the 160 was set by the call.
    EXPECT_EQ(pcmOut.bytes, 160);
}

TEST(MultiRateTable, EightKbitFramesGoToTheFullRateCoderOnlyWithoutVad) {
    // Rate index 0 with vad 0 is the 8 kbit/s coder; its frames are what EncodeFrame_G729 makes.
    const std::vector<int16_t> pcm = LoadPcm("speech_8k_s16le.raw");
    Instance viaTable(0, 8000);
    Instance direct(0, 8000);
    for (size_t f = 0; f < 20; ++f) {
        uint8_t a[16], b[16];
        int32_t ta, ba, tb;
        ASSERT_EQ(viaTable.Encode(pcm.data() + 80 * f, 8000, a, &ta, &ba), 0);
        ASSERT_EQ(EncodeFrame_G729(direct.encoder(), pcm.data() + 80 * f, b, &tb), 0);
        // Only the 10 bytes of an 8 kbit/s frame are compared, because the rest of both buffers is
        // never initialised here.
        EXPECT_EQ(std::vector<uint8_t>(a, a + 10), std::vector<uint8_t>(b, b + 10));
    }
    // The refusals of the frame coder: missing buffers, a broken state.
    int32_t type;
    EXPECT_EQ(EncodeFrame_G729(direct.encoder(), nullptr, nullptr, &type), -3);
    EXPECT_EQ(EncodeFrame_G729I(direct.encoder(), pcm.data(), nullptr, 0, &type), -3);
    uint8_t frame[16];
    EXPECT_EQ(EncodeFrame_G729I(direct.encoder(), pcm.data(), frame, 1, &type), -5);
    EXPECT_EQ(EncodeFrame_G729I(direct.encoder(), pcm.data(), frame, 4, &type), -5);
    // This comes last because it spoils the state for any later call. The arguments are otherwise
    // of the kind that succeeded in the loop.
    direct.encoder()->magic = 0;
    EXPECT_EQ(EncodeFrame_G729(direct.encoder(), pcm.data(), frame, &type), -5);
}

}  // namespace
}  // namespace g729mr

namespace g729mr {
namespace {

TEST(MultiRateTable, ControlReinitAndTheSmallSlots) {
    Instance enc(0, 8000, 0);
    SpeechModes modes{11800, 0, 1, 0, 0, 0};
    // Control switches vad and rate without losing the encoder's history.
    const int16_t sharpBefore = enc.encoder()->sharp;
    // A marker value in the encoder's history: Control must leave it alone, while Reinit must
    // bring back the value read just after opening.
    enc.encoder()->sharp = 9999;
    ASSERT_EQ(G729ICodecFunctions.Control(&modes, enc.handle()), 0);
    EXPECT_EQ(enc.encoder()->vad, 1);
    EXPECT_EQ(enc.encoder()->sharp, 9999);
    EXPECT_EQ(enc.handle()->bitrate, 11800);
    // Reinit starts the state afresh in the multi-rate mode.
    ASSERT_EQ(G729ICodecFunctions.Reinit(&modes, enc.handle()), 0);
    EXPECT_EQ(enc.encoder()->sharp, sharpBefore);
    EXPECT_EQ(enc.encoder()->mode, 4);
    modes.bitrate = 9600;
    EXPECT_EQ(G729ICodecFunctions.Control(&modes, enc.handle()), -4);
    modes.bitrate = 6400;
    // The rate is valid again by now, so vad is the only bad field. The null-handle call after it
    // still carries this vad yet expects -7, so the handle's error takes precedence.
    modes.vad = 2;
    EXPECT_EQ(G729ICodecFunctions.Reinit(&modes, enc.handle()), -2);
    EXPECT_EQ(G729ICodecFunctions.Reinit(&modes, nullptr), -7);
    SpeechCodecInfo info{};
    G729ICodecFunctions.GetInfo(nullptr, &info);
    EXPECT_EQ(G729ICodecFunctions.SetFrameSize(&info.options, enc.handle(), 0), -10);
    EXPECT_EQ(G729ICodecFunctions.SetFrameSize(&info.options, enc.handle(), 160), -6);
    int32_t out = 0;
    SpeechOptions o = info.options;
    o.direction = 1;
    o.modes.vad = 1;
    EXPECT_EQ(G729ICodecFunctions.GetOutStreamSize(&o, 6400, 25, &out), 0);
    // With vad on, the size follows the 2-byte SID frame instead of the 8-byte speech frame: 25 /
    // 2 = 12 frames, each counted as three output frames of 160 bytes, 5760 in all.
    EXPECT_EQ(out, 12 * 3 * 160);
    o.direction = 0;
    // 100 bytes are less than one PCM frame, which is refused rather than rounded up.
    EXPECT_EQ(G729ICodecFunctions.GetOutStreamSize(&o, 11800, 100, &out), -6);
}

TEST(MultiRateTable, InitRefusesBadDirectionsAndShortBanks) {
    SpeechCodecInfo info{};
    G729ICodecFunctions.GetInfo(nullptr, &info);
    SpeechOptions o = info.options;
    o.modes.vad = 0;
    o.direction = 1;
    SpeechMemBank banks[2]{};
    ASSERT_EQ(G729ICodecFunctions.MemAlloc(&o, banks), 0);
    // The vectors own the memory behind the handle and must outlive it. The 64 spare bytes leave
    // room for alignment, which a vector's start does not guarantee.
    std::vector<uint8_t> b0(size_t(banks[0].size) + 64), b1(size_t(banks[1].size) + 64);
    banks[0].memory = b0.data();
    banks[1].memory = b1.data();
    // A non-null start value, so that the null check below proves Init cleared it.
    SpeechHandle h = reinterpret_cast<SpeechHandle>(1);
    o.direction = 3;
    EXPECT_EQ(G729ICodecFunctions.Init(&o, banks, &h), -6);
    EXPECT_EQ(h, nullptr);  // this table leaves no handle behind a refused direction
    o.direction = 1;
    banks[0].size -= 1;  // smaller than asked: refused rather than overrun
    EXPECT_EQ(G729ICodecFunctions.Init(&o, banks, &h), -8);
    // Each fault is undone before the next is introduced, so every error code has a single cause.
    banks[0].size += 1;
    o.pcmType.sampleRate = 16000;
    EXPECT_EQ(G729ICodecFunctions.Init(&o, banks, &h), -5);
    o.pcmType.sampleRate = 8000;
    ASSERT_EQ(G729ICodecFunctions.Init(&o, banks, &h), 0);
    // The state lies 16 bytes past the handle, so a change to the header's size breaks this cast.
    // A fresh decoder holds 4, distinct from the 0, 2 and 3 that speech frames leave.
    EXPECT_EQ(reinterpret_cast<G729DecoderState*>(reinterpret_cast<unsigned char*>(h) + 16)->dispatch, 4);
}

}  // namespace
}  // namespace g729mr

namespace g729mr {
namespace {

// One frame dispatcher serves both tables: the Annex A rate goes to the Annex A coder, the other
// rates of a multi-rate state to the multi-rate coders, and an Annex A state, set up without
// their histories, is refused any other rate.
TEST(MultiRateTable, OneFrameDispatcherServesBothTables) {
    const std::vector<int16_t> pcm = LoadPcm("speech_8k_s16le.raw");
    ASSERT_GE(pcm.size(), 80u * 10);
    Instance viaTable(0, 6400), direct(0, 6400), decViaTable(1, 6400), decDirect(1, 6400);
    for (size_t f = 0; f < 10; ++f) {
        uint8_t a[16], b[16];
        int32_t ta, ba, tb = -9;
        ASSERT_EQ(viaTable.Encode(pcm.data() + 80 * f, 6400, a, &ta, &ba), 0);
        // The dispatcher takes a rate index where the table takes bits per second. Its output
        // feeds the second decoder, so the two chains share no state.
        ASSERT_EQ(Encoder_G729(direct.encoder(), pcm.data() + 80 * f, b, kRateIndex6k4, &tb), 0);
        ASSERT_EQ(tb, kFrame6k4);
        EXPECT_EQ(std::vector<uint8_t>(a, a + 8), std::vector<uint8_t>(b, b + 8));
        int16_t x[80], y[80];
        ASSERT_EQ(decViaTable.Decode(a, ta, ba, 6400, x), 0);
        ASSERT_EQ(Decoder_G729(decDirect.decoder(), b, tb, y), 0);
        EXPECT_EQ(std::vector<int16_t>(x, x + 80), std::vector<int16_t>(y, y + 80));
    }

    // The state is placed by hand at a 16-byte boundary: adding 15 and clearing the low four bits
    // moves the start by at most 15 bytes, which the spare 64 cover.
    std::vector<unsigned char> encBytes(size_t(EncoderStateSize_G729()) + 64);
    auto* annexA = reinterpret_cast<G729EncoderState*>(
        reinterpret_cast<unsigned char*>((reinterpret_cast<uintptr_t>(encBytes.data()) + 15) & ~uintptr_t(15)));
    ASSERT_EQ(EncoderInit_G729(annexA, 1, 0), 0);
    uint8_t frame[16] = {};
    int32_t type = -9;
    for (int32_t rate : {kRateIndex8k, kRateIndex6k4, kRateIndex11k8}) {
        EXPECT_EQ(Encoder_G729(annexA, pcm.data(), frame, rate, &type), -1) << rate;
        // The preset -9 must survive, as a refused call writes no frame type.
        EXPECT_EQ(type, -9);
    }
    int32_t size = 0;
    ASSERT_EQ(DecoderMemSize_G729(1, &size), 0);
    std::vector<unsigned char> decBytes(size_t(size) + 64);
    auto* annexADec = reinterpret_cast<G729DecoderState*>(
        reinterpret_cast<unsigned char*>((reinterpret_cast<uintptr_t>(decBytes.data()) + 15) & ~uintptr_t(15)));
    ASSERT_EQ(DecoderInit_G729(annexADec, 1), 0);
    annexADec->dispatch = 2;  // a word only a multi-rate state takes
    int16_t out[80];
    EXPECT_EQ(Decoder_G729(annexADec, frame, kFrame6k4, out), -1);
    EXPECT_EQ(Encoder_G729(nullptr, pcm.data(), frame, kRateIndex8kA, &type), -1);
    EXPECT_EQ(Decoder_G729(nullptr, frame, kFrame8k, out), -1);
}

}  // namespace
}  // namespace g729mr
