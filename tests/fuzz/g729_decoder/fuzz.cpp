// Feeds arbitrary payloads to one decoder instance through the codec table, 10 bytes per
// frame, with the first byte of each chunk choosing the frame type and the byte count.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "g729/codec/frontend.h"
#include "g729/core/dispatch.h"

using namespace g729;

namespace {
struct Decoder {
    SpeechMemBank banks[2]{};
    SpeechHandle handle = nullptr;
    Decoder() {
        SpeechCodecInfo info{};
        G729ACodecFunctions.GetInfo(nullptr, &info);
        SpeechOptions o = info.options;
        o.direction = 1;
        o.modes.vad = 0;
        G729ACodecFunctions.MemAlloc(&o, banks);
        for (auto& b : banks) b.memory = spMalloc_8u(b.size);
        G729ACodecFunctions.Init(&o, banks, &handle);
    }
    ~Decoder() {
        for (auto& b : banks) spFree(b.memory);
    }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Decoder d;
    static const int32_t kTypes[8] = {3, 3, 3, 3, -1, 0, 1, 7};
    int16_t pcm[80];
    size_t off = 0;
    while (off < size) {
        const int32_t type = kTypes[data[off] & 7];
        const int32_t bytes = int32_t(data[off] >> 3) % 12;
        ++off;
        uint8_t frame[11] = {};
        const size_t n = size - off < size_t(bytes) ? size - off : size_t(bytes);
        if (n) std::memcpy(frame, data + off, n);
        off += n;
        SpeechBitstream in{frame, int32_t(n), type, 8000};
        SpeechPcmStream out{pcm, 0, {0, 0, 0}, 0};
        G729ACodecFunctions.Decode(d.handle, &in, &out);
    }
    return 0;
}
