// Feeds arbitrary bytes to the 6.4 kbit/s and 11.8 kbit/s frame decoders, each on one decoder
// instance of the multi-rate table: every chunk's first byte chooses the decoder, an erasure
// or an unknown frame type and the processor level; the next 8 or 15 bytes are the frame.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "g729/annex/frame_coders.h"
#include "g729/codec/frontend.h"
#include "g729/core/dispatch.h"

using namespace g729;

namespace {
struct Decoder {
    SpeechMemBank banks[2]{};
    SpeechHandle handle = nullptr;
    explicit Decoder(int32_t bitrate) {
        SpeechCodecInfo info{};
        G729ICodecFunctions.GetInfo(nullptr, &info);
        SpeechOptions o = info.options;
        o.direction = 1;
        o.modes.vad = 0;
        o.modes.bitrate = bitrate;
        G729ICodecFunctions.MemAlloc(&o, banks);
        for (auto& b : banks) b.memory = spMalloc_8u(b.size);
        G729ICodecFunctions.Init(&o, banks, &handle);
    }
    ~Decoder() {
        for (auto& b : banks) spFree(b.memory);
    }
    G729DecoderState* state() const {
        return reinterpret_cast<G729DecoderState*>(reinterpret_cast<unsigned char*>(handle) + 16);
    }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Decoder lower(6400), higher(11800);
    static const int32_t kLevelCodes[6] = {0, 6, 8, 33, 35, 70};
    uint64_t mask = 0;
    const int machine = CpuFeaturesGet(&mask, nullptr) == 0 ? CpuLevelFromMask(mask) : 0;
    int16_t pcm[80];
    size_t off = 0;
    while (off < size) {
        const uint8_t head = data[off++];
        const bool toHigher = head & 1;
        const int kind = (head >> 1) & 3;  // 0, 1 speech, 2 erased, 3 an unknown type
        CpuLevelSetByCode(kLevelCodes[((head >> 3) & 7) % (machine + 1)]);
        uint8_t frame[15] = {};
        const size_t want = toHigher ? 15 : 8, n = size - off < want ? size - off : want;
        if (n) std::memcpy(frame, data + off, n);
        off += n;
        const int32_t type = kind == 2 ? -1 : kind == 3 ? 3 : (toHigher ? 4 : 2);
        if (toHigher) DecodeFrameHigherRateForward_G729(higher.state(), frame, type, pcm);
        else DecodeFrameLowerRate_G729(lower.state(), frame, type, pcm);
    }
    return 0;
}
