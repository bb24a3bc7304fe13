// Encode and decode cost per 10 ms frame on a speech corpus, at every processor level this
// machine runs (the argument), and kernels with level copies: the dot product, the order-10
// synthesis filter, the correlation matrix and the whole fixed-codebook search of a subframe. Frames per second
// of one core are reported as items per second; the real-time factor is that figure / 100.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "g729/codec/frontend.h"
#include "g729/core/dispatch.h"

using namespace g729;

namespace {

std::vector<int16_t> Corpus() {
    std::vector<int16_t> pcm;
    FILE* f = std::fopen(VYR_SOURCE_DIR "/tests/g729/data/speech_8k_s16le.raw", "rb");
    if (f) {
        int16_t buf[512];
        size_t n;
        while ((n = std::fread(buf, 2, 512, f)) > 0) pcm.insert(pcm.end(), buf, buf + n);
        std::fclose(f);
    }
    pcm.resize(pcm.size() / 80 * 80);
    if (pcm.empty()) pcm.assign(80 * 100, 0);
    return pcm;
}

struct Instance {
    SpeechMemBank banks[2]{};
    SpeechHandle handle = nullptr;
    explicit Instance(int32_t direction) {
        SpeechCodecInfo info{};
        G729ACodecFunctions.GetInfo(nullptr, &info);
        SpeechOptions o = info.options;
        o.direction = direction;
        o.modes.vad = 0;
        G729ACodecFunctions.MemAlloc(&o, banks);
        for (auto& b : banks) b.memory = spMalloc_8u(b.size);
        G729ACodecFunctions.Init(&o, banks, &handle);
    }
    ~Instance() {
        for (auto& b : banks) spFree(b.memory);
    }
};

// Forces the processor level of the argument; false when this machine cannot run it.
bool UseLevel(benchmark::State& state) {
    static const int32_t kCodes[kCpuLevels] = {0, 6, 8, 33, 35, 70};
    uint64_t mask = 0;
    const int32_t top = CpuFeaturesGet(&mask, nullptr) == 0 ? CpuLevelFromMask(mask) : 0;
    const int level = int(state.range(0));
    if (level > top) {
        state.SkipWithError("processor level not available on this machine");
        return false;
    }
    CpuLevelSetByCode(kCodes[level]);
    return true;
}

void ReportRealTime(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations());
    // 100 frames make one second of audio: the counter is how many times faster than real time.
    state.counters["realtime_x"] =
        benchmark::Counter(double(state.iterations()) / 100.0, benchmark::Counter::kIsRate);
}

void BM_EncodeFrame(benchmark::State& state) {
    static const std::vector<int16_t> pcm = Corpus();
    if (!UseLevel(state)) return;
    Instance enc(0);
    uint8_t frame[10];
    size_t off = 0;
    for (auto _ : state) {
        SpeechPcmStream in{const_cast<int16_t*>(pcm.data() + off), 160, {8000, 16, 1}, 8000};
        SpeechBitstream out{frame, 0, 0, 0};
        G729ACodecFunctions.Encode(enc.handle, &in, &out);
        benchmark::DoNotOptimize(frame);
        off = (off + 80) % pcm.size();
    }
    ReportRealTime(state);
}
BENCHMARK(BM_EncodeFrame)->DenseRange(0, kCpuLevels - 1);

void BM_DecodeFrame(benchmark::State& state) {
    static const std::vector<int16_t> pcm = Corpus();
    std::vector<uint8_t> bits;
    {
        Instance enc(0);
        uint8_t frame[10];
        for (size_t off = 0; off < pcm.size(); off += 80) {
            SpeechPcmStream in{const_cast<int16_t*>(pcm.data() + off), 160, {8000, 16, 1}, 8000};
            SpeechBitstream out{frame, 0, 0, 0};
            G729ACodecFunctions.Encode(enc.handle, &in, &out);
            bits.insert(bits.end(), frame, frame + 10);
        }
    }
    if (!UseLevel(state)) return;
    Instance dec(1);
    int16_t out[80];
    size_t off = 0;
    for (auto _ : state) {
        SpeechBitstream in{bits.data() + off, 10, 3, 8000};
        SpeechPcmStream o{out, 0, {0, 0, 0}, 0};
        G729ACodecFunctions.Decode(dec.handle, &in, &o);
        benchmark::DoNotOptimize(out);
        off = (off + 10) % bits.size();
    }
    ReportRealTime(state);
}
BENCHMARK(BM_DecodeFrame)->DenseRange(0, kCpuLevels - 1);

// The 240-sample energy of the LPC analysis window.
void BM_DotProduct240(benchmark::State& state) {
    static const std::vector<int16_t> pcm = Corpus();
    if (!UseLevel(state)) return;
    int32_t r = 0;
    size_t off = 0;
    for (auto _ : state) {
        spDotProd_16s32s_Sfs(pcm.data() + off, pcm.data() + off, 240, &r, 0);
        benchmark::DoNotOptimize(r);
        off = (off + 80) % (pcm.size() - 240);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DotProduct240)->DenseRange(0, kCpuLevels - 1);

// The order-10 synthesis of one 40-sample subframe with a memory (the decoder's synthesis).
void BM_Synthesis40(benchmark::State& state) {
    static const std::vector<int16_t> pcm = Corpus();
    if (!UseLevel(state)) return;
    const int16_t a[11] = {4096, -6900, 4500, -1900, 900, -600, 400, -300, 200, -100, 50};
    int16_t mem[10] = {}, out[40];
    size_t off = 0;
    for (auto _ : state) {
        for (int i = 0; i < 40; ++i) out[i] = int16_t(pcm[off + size_t(i)] >> 3);
        spSynthesisFilter_NR_16s_ISfs(a, out, 40, 12, mem);
        benchmark::DoNotOptimize(out);
        off = (off + 40) % (pcm.size() - 40);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Synthesis40)->DenseRange(0, kCpuLevels - 1);

// The impulse-response correlation matrix of one subframe, the heaviest step of the
// fixed-codebook search.
void BM_CorrelationMatrix(benchmark::State& state) {
    static const std::vector<int16_t> pcm = Corpus();
    if (!UseLevel(state)) return;
    int32_t m[616];
    size_t off = 0;
    for (auto _ : state) {
        spToeplizMatrix_G729_16s32s(pcm.data() + off, m);
        benchmark::DoNotOptimize(m);
        off = (off + 40) % (pcm.size() - 40);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CorrelationMatrix)->DenseRange(0, kCpuLevels - 1);

// The fixed-codebook search of one subframe: the backward-filtered target from a response and a
// target taken from the corpus, then the four-pulse search over the response's correlation matrix
// (its pair stages, the matrix preparation), the two steps the encoder takes per subframe.
void BM_CodebookSearch(benchmark::State& state) {
    static const std::vector<int16_t> pcm = Corpus();
    if (!UseLevel(state)) return;
    int32_t matrix[616];
    int16_t d[40], code[40], index[2];
    size_t off = 0;
    for (auto _ : state) {
        const int16_t* h = pcm.data() + off;
        spCrossCorr_NormM_16s(h, h + 40, 40, d);
        spToeplizMatrix_G729_16s32s(h, matrix);
        spFixedCodebookSearch_G729A_32s16s(d, matrix, code, index);
        benchmark::DoNotOptimize(code);
        off = (off + 40) % (pcm.size() - 80);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CodebookSearch)->DenseRange(0, kCpuLevels - 1);

// The open-loop pitch search of one frame (143 samples of history and 80 new ones).
void BM_OpenLoopPitch(benchmark::State& state) {
    static const std::vector<int16_t> pcm = Corpus();
    if (!UseLevel(state)) return;
    int16_t lag = 0;
    size_t off = 143;
    for (auto _ : state) {
        spOpenLoopPitchSearch_G729A_16s(pcm.data() + off, &lag);
        benchmark::DoNotOptimize(lag);
        off = off + 80 + 80 > pcm.size() ? 143 : off + 80;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenLoopPitch)->DenseRange(0, kCpuLevels - 1);

// The LPC -> LSP root search of one frame.
void BM_LpcToLsp(benchmark::State& state) {
    if (!UseLevel(state)) return;
    const int16_t a[11] = {4096, -6900, 4500, -1900, 900, -600, 400, -300, 200, -100, 50};
    const int16_t prev[10] = {30000, 26000, 21000, 15000, 8000, 0, -8000, -15000, -21000, -26000};
    int16_t lsp[10];
    for (auto _ : state) {
        spLPCToLSP_G729A_16s(a, prev, lsp);
        benchmark::DoNotOptimize(lsp);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LpcToLsp)->DenseRange(0, kCpuLevels - 1);

// The long-term postfilter of one subframe (residual, lag search, mixing).
void BM_LongTermPostFilter(benchmark::State& state) {
    static const std::vector<int16_t> pcm = Corpus();
    if (!UseLevel(state)) return;
    const int16_t a[11] = {4096, -3795, 1361, -316, 82, -30, 11, -5, 2, -1, 0};
    int16_t residual[194] = {}, out[40];
    size_t off = 10;
    for (auto _ : state) {
        spLongTermPostFilter_G729A_16s(60, pcm.data() + off, a, residual, out);
        benchmark::DoNotOptimize(out);
        for (int i = 11; i < 154; ++i) residual[i] = residual[i + 40];
        off = off + 40 + 40 > pcm.size() ? 10 : off + 40;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LongTermPostFilter)->DenseRange(0, kCpuLevels - 1);

}  // namespace
