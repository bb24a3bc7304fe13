// A codec instance driven through the public function table, as a client allocates it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "g729/codec/frontend.h"
#include "g729/codec/state.h"
#include "g729/core/dispatch.h"

namespace g729test {

using namespace g729;

// Owns one encoder or decoder and its memory, driven through G729ACodecFunctions. Construction
// takes the default options, learns the bank sizes, allocates the banks and initialises the
// handle; Encode and Decode then handle one 80-sample frame per call, with history carried in the
// state behind the handle.
class Instance {
public:
    // Direction 0 makes an encoder, 1 a decoder.
    explicit Instance(int32_t direction) {
        const SpeechCodecFunctions& f = G729ACodecFunctions;
        SpeechCodecInfo info{};
        EXPECT_EQ(f.GetInfo(nullptr, &info), 0);
        options_ = info.options;
        options_.direction = direction;
        options_.modes.vad = 0;
        options_.modes.bitrate = 8000;
        EXPECT_EQ(f.MemAlloc(&options_, banks_), 0);
        // MemAlloc has only filled in the sizes; Init needs real memory in both banks.
        for (auto& b : banks_) b.memory = spMalloc_8u(b.size);
        EXPECT_EQ(f.Init(&options_, banks_, &handle_), 0);
    }
    // The handle lies at the start of bank 0, so it needs no free of its own.
    ~Instance() {
        for (auto& b : banks_) spFree(b.memory);
    }
    // A copy would free the same banks twice.
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    SpeechHandle handle() const { return handle_; }
    // The state follows a 16-byte header: 4432 bytes in bank 0 are 16 + 4416. Valid only for
    // direction 0.
    G729EncoderState* encoder() const {
        return reinterpret_cast<G729EncoderState*>(reinterpret_cast<unsigned char*>(handle_) + 16);
    }
    G729DecoderState* decoder() const {
        return reinterpret_cast<G729DecoderState*>(reinterpret_cast<unsigned char*>(handle_) + 16);
    }
    const SpeechMemBank* banks() const { return banks_; }
    const SpeechOptions& options() const { return options_; }

    int32_t Encode(const int16_t* pcm, uint8_t* frame) {
        SpeechPcmStream in{const_cast<int16_t*>(pcm), 160, {8000, 16, 1}, 8000};
        SpeechBitstream out{frame, 0, 0, 0};
        int32_t st = G729ACodecFunctions.Encode(handle_, &in, &out);
        if (st == 0) {
            EXPECT_EQ(out.bytes, 10);
        }
        return st;
    }
    int32_t Decode(const uint8_t* frame, int16_t* pcm, int32_t frameType = 3, int32_t bytes = 10) {
        SpeechBitstream in{const_cast<uint8_t*>(frame), bytes, frameType, 8000};
        SpeechPcmStream out{pcm, 0, {0, 0, 0}, 0};
        // A null frame is passed as a null bitstream, which decodes as an erased frame; bytes and
        // frameType then have no effect.
        return G729ACodecFunctions.Decode(handle_, frame ? &in : nullptr, &out);
    }

private:
    SpeechOptions options_{};
    SpeechMemBank banks_[2]{};
    SpeechHandle handle_ = nullptr;
};

std::vector<int16_t> LoadSpeechCorpus();

}  // namespace g729test
