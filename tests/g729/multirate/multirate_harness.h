// Instances of the multi-rate codec table driven as a client drives them, and the measures the
// tests state their quality in.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "g729/codec/frontend.h"
#include "g729/codec/state.h"
#include "g729/core/dispatch.h"
#include "g729/multirate/coder.h"
#include "tests/g729/quality.h"

namespace g729mr {

using namespace g729;

// Runs one encoder or decoder through the G729ICodecFunctions table, as a client would.
// Construction queries the codec's options, sizes and allocates the memory banks, then initialises
// the handle that Encode, Decode and the state accessors share. The banks stay owned by the
// instance until destruction, so pointers taken from it must not outlive it. LoadPcm supplies
// speech cut to whole 80-sample frames, the amount one Encode call takes.
class Instance {
public:
    Instance(int32_t direction, int32_t bitrate, int32_t vad = 0) {
        const SpeechCodecFunctions& f = G729ICodecFunctions;
        SpeechCodecInfo info{};
        EXPECT_EQ(f.GetInfo(nullptr, &info), 0);
        // Starting from the reported options keeps whatever GetInfo filled in for fields not
        // overridden below.
        options_ = info.options;
        options_.direction = direction;
        options_.modes.vad = vad;
        options_.modes.bitrate = bitrate;
        EXPECT_EQ(f.MemAlloc(&options_, banks_), 0);
        // MemAlloc fills in the bank sizes, so the buffers can only be allocated after it and must
        // exist before Init.
        for (auto& b : banks_) b.memory = spMalloc_8u(b.size);
        EXPECT_EQ(f.Init(&options_, banks_, &handle_), 0);
    }
    ~Instance() {
        for (auto& b : banks_) spFree(b.memory);
    }
    // A copy would hold the same bank pointers and free them twice.
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    SpeechHandle handle() const { return handle_; }
    G729EncoderState* encoder() const {
        // The state starts 16 bytes past the handle; the cast is meaningful only on an instance
        // created for encoding.
        return reinterpret_cast<G729EncoderState*>(reinterpret_cast<unsigned char*>(handle_) + 16);
    }
    G729DecoderState* decoder() const {
        return reinterpret_cast<G729DecoderState*>(reinterpret_cast<unsigned char*>(handle_) + 16);
    }

    // Returns the status; *frameType and *bytes receive what the encoder reported.
    int32_t Encode(const int16_t* pcm, int32_t bitrate, uint8_t* frame, int32_t* frameType, int32_t* bytes) {
        SpeechPcmStream in{const_cast<int16_t*>(pcm), 160, {8000, 16, 1}, bitrate};
        // The -99 presets let a test notice a field the encoder left unwritten.
        SpeechBitstream out{frame, -99, -99, 0};
        const int32_t st = G729ICodecFunctions.Encode(handle_, &in, &out);
        *frameType = out.frameType;
        *bytes = out.bytes;
        return st;
    }
    int32_t Decode(const uint8_t* frame, int32_t frameType, int32_t bytes, int32_t bitrate, int16_t* pcm) {
        SpeechBitstream in{const_cast<uint8_t*>(frame), bytes, frameType, bitrate};
        SpeechPcmStream out{pcm, 0, {0, 0, 0}, 0};
        // A null frame reaches the codec as a null bitstream, not as a stream with a null data
        // pointer.
        return G729ICodecFunctions.Decode(handle_, frame ? &in : nullptr, &out);
    }

private:
    SpeechOptions options_{};
    SpeechMemBank banks_[2]{};
    SpeechHandle handle_ = nullptr;
};

inline std::vector<int16_t> LoadPcm(const char* name) {
    std::vector<int16_t> pcm;
    const std::string path = std::string(VYR_SOURCE_DIR) + "/tests/g729/data/" + name;
    FILE* f = std::fopen(path.c_str(), "rb");
    // An unopenable file yields an empty vector, so callers need to check for it.
    if (!f) return pcm;
    int16_t buf[512];
    size_t n;
    while ((n = std::fread(buf, 2, 512, f)) > 0) pcm.insert(pcm.end(), buf, buf + n);
    std::fclose(f);
    // Integer division drops a trailing partial frame: 200 samples become 160.
    pcm.resize(pcm.size() / 80 * 80);
    return pcm;
}

using g729test::SegmentalSnr;

}  // namespace g729mr
