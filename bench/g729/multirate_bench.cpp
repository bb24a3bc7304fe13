// Encode and decode cost per 10 ms frame of the multi-rate table ("ZER_A729V") at each of its
// rates and at every processor level this machine runs (second argument), on the speech corpus.
// Frames per second of one core are items per second; realtime_x is that figure / 100.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "g729/codec/frontend.h"
#include "g729/core/dispatch.h"

using namespace g729;

namespace {

// Times single-frame encode and decode calls of the multi-rate codec over a corpus that each
// benchmark loads once into a static vector. A benchmark first forces the processor level, then
// builds its codec instance, so set-up and timed calls both run after the level is chosen. The
// encoder walks the corpus in 80-sample steps; the decoder benchmark codes the whole corpus before
// its timed loop and replays the stored frames. Codec state carries on from one iteration to the
// next, also where the input wraps to its start.
std::vector<int16_t> MultiRateCorpus() {
    std::vector<int16_t> pcm;
    FILE* f = std::fopen(VYR_SOURCE_DIR "/tests/g729/data/speech_8k_s16le.raw", "rb");
    if (f) {
        int16_t buf[512];
        size_t n;
        while ((n = std::fread(buf, 2, 512, f)) > 0) pcm.insert(pcm.end(), buf, buf + n);
        std::fclose(f);
    }
    // Drops a trailing partial frame, so stepping by 80 never reads past the end: 1000 samples
    // become 960, which is 12 frames.
    pcm.resize(pcm.size() / 80 * 80);
    // Without the corpus file, 100 frames of silence keep the loops supplied with at least one
    // frame.
    if (pcm.empty()) pcm.assign(80 * 100, 0);
    return pcm;
}

// Owns the memory banks of one encoder (direction 0) or decoder (direction 1). The order is fixed:
// MemAlloc takes the options and fills in the bank sizes, the banks are then allocated, and Init
// builds the handle on them. The handle must not be used after the destructor has freed the banks.
struct MultiRateInstance {
    SpeechMemBank banks[2]{};
    SpeechHandle handle = nullptr;
    MultiRateInstance(int32_t direction, int32_t bitrate) {
        SpeechCodecInfo info{};
        G729ICodecFunctions.GetInfo(nullptr, &info);
        SpeechOptions o = info.options;
        o.direction = direction;
        o.modes.vad = 0;
        o.modes.bitrate = bitrate;
        G729ICodecFunctions.MemAlloc(&o, banks);
        for (auto& b : banks) b.memory = spMalloc_8u(b.size);
        G729ICodecFunctions.Init(&o, banks, &handle);
    }
    ~MultiRateInstance() {
        for (auto& b : banks) spFree(b.memory);
    }
};

// The level is the second argument because the first is the rate. If the feature query fails, the
// top level counts as 0, so just level 0 runs. On false the state is already marked as skipped and
// the caller must return before its loop.
bool UseMultiRateLevel(benchmark::State& state) {
    static const int32_t kCodes[kCpuLevels] = {0, 6, 8, 33, 35, 70};
    uint64_t mask = 0;
    const int32_t top = CpuFeaturesGet(&mask, nullptr) == 0 ? CpuLevelFromMask(mask) : 0;
    const int level = int(state.range(1));
    if (level > top) {
        state.SkipWithError("processor level not available on this machine");
        return false;
    }
    CpuLevelSetByCode(kCodes[level]);
    return true;
}

void ReportMultiRate(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations());
    // kIsRate divides by the measured time: 50000 frames are 500 s of audio, and coded in 2 s they
    // give 250.
    state.counters["realtime_x"] = benchmark::Counter(double(state.iterations()) / 100.0, benchmark::Counter::kIsRate);
}

void BM_MultiRateEncodeFrame(benchmark::State& state) {
    static const std::vector<int16_t> pcm = MultiRateCorpus();
    if (!UseMultiRateLevel(state)) return;
    const int32_t rate = int32_t(state.range(0));
    MultiRateInstance enc(0, rate);
    uint8_t frame[16];
    size_t off = 0;
    for (auto _ : state) {
        SpeechPcmStream in{const_cast<int16_t*>(pcm.data() + off), 160, {8000, 16, 1}, rate};
        SpeechBitstream out{frame, 0, 0, 0};
        if (G729ICodecFunctions.Encode(enc.handle, &in, &out) != 0) {
            state.SkipWithError("rate not coded");
            break;
        }
        benchmark::DoNotOptimize(frame);
        // Back to the first frame after the last: with 8000 samples, offset 7920 is followed by 0.
        off = off + 80 >= pcm.size() ? 0 : off + 80;
    }
    ReportMultiRate(state);
}
BENCHMARK(BM_MultiRateEncodeFrame)->ArgsProduct({{8000, 6400, 11800}, benchmark::CreateDenseRange(0, kCpuLevels - 1, 1)});

void BM_MultiRateDecodeFrame(benchmark::State& state) {
    static const std::vector<int16_t> pcm = MultiRateCorpus();
    if (!UseMultiRateLevel(state)) return;
    const int32_t rate = int32_t(state.range(0));
    // The corpus coded once at this rate, then decoded frame after frame.
    std::vector<uint8_t> frames;
    std::vector<int32_t> types;
    {
        // This scope ends the encoder before the decoder is built, and all of its work stays
        // outside the measured time.
        MultiRateInstance enc(0, rate);
        for (size_t off = 0; off < pcm.size(); off += 80) {
            // Cleared for each frame because all 16 bytes are stored, including those the encoder
            // may leave unwritten.
            uint8_t frame[16] = {};
            SpeechPcmStream in{const_cast<int16_t*>(pcm.data() + off), 160, {8000, 16, 1}, rate};
            SpeechBitstream out{frame, 0, 0, 0};
            if (G729ICodecFunctions.Encode(enc.handle, &in, &out) != 0) {
                state.SkipWithError("rate not coded");
                return;
            }
            // Every frame takes a 16-byte slot whatever the rate, so frame k starts at byte 16 *
            // k; frame 3 is at byte 48. At 11800 bit/s, 10 ms are 118 bits, which fit in 15 bytes.
            frames.insert(frames.end(), frame, frame + 16);
            // Kept in step with the slots, since the decoder is given each frame's type along with
            // its bytes.
            types.push_back(out.frameType);
        }
    }
    MultiRateInstance dec(1, rate);
    int16_t out[80];
    size_t k = 0;
    for (auto _ : state) {
        SpeechBitstream in{frames.data() + 16 * k, 16, types[k], rate};
        SpeechPcmStream pcmOut{out, 0, {0, 0, 0}, 0};
        G729ICodecFunctions.Decode(dec.handle, &in, &pcmOut);
        benchmark::DoNotOptimize(out);
        k = k + 1 == types.size() ? 0 : k + 1;
    }
    ReportMultiRate(state);
}
BENCHMARK(BM_MultiRateDecodeFrame)->ArgsProduct({{8000, 6400, 11800}, benchmark::CreateDenseRange(0, kCpuLevels - 1, 1)});

}  // namespace
