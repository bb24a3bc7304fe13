// Feeds arbitrary RTP payloads of payload type 18 to the coding module's G.729 glue, the way the
// jitter buffer hands them over: any length, speech frames possibly closed by a noise
// description. The first byte chooses how the rest is cut into payloads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/coding/g729_glue.h"

using namespace engine;

namespace {
struct Decoder {
    EngineG729Instance* instance = nullptr;
    Decoder() {
        if (EngineG729_CreateDec(&instance) != 0 || EngineG729_DecoderInit(instance) != 0) std::abort();
    }
    ~Decoder() { EngineG729_Free(instance); }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Decoder d;
    if (size == 0) return 0;
    const size_t cut = data[0] % 33 + 1;
    int16_t out[80 * 4];
    for (size_t off = 1; off < size; off += cut) {
        const size_t n = size - off < cut ? size - off : cut;
        int16_t type = 0;
        const int16_t r = EngineG729_Decode(d.instance, data + off, static_cast<int16_t>(n), out, &type);
        // A payload is accepted exactly when it is whole speech frames, optionally closed by
        // one 2-byte description, and then yields 80 samples per frame.
        const bool whole = n % 10 == 0 || n % 10 == 2;
        if (whole != (r >= 0)) std::abort();
        if (r >= 0 && r != static_cast<int16_t>(80 * (n / 10 + (n % 10 == 2 ? 1 : 0)))) std::abort();
        if (data[off] == 0xFF && EngineG729_DecodePlc(d.instance, out) != 80) std::abort();
    }
    return 0;
}
