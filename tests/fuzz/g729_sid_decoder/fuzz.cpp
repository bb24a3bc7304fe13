// Comfort-noise decoding from arbitrary SID payloads: each chunk is a frame type (SID, SID
// taken at once, untransmitted, erased, or now and then a speech frame that resets the noise)
// and its bytes. The decoder must never fault, and every frame gives back its scratch.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "g729/codec/frontend.h"
#include "g729/codec/state.h"
#include "g729/core/dispatch.h"
#include "tests/support/g729_table_decoder.h"

using namespace g729;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    G729TableDecoder d(G729ACodecFunctions);
    auto* st = reinterpret_cast<G729DecoderState*>(reinterpret_cast<unsigned char*>(d.handle) + 16);
    static const int32_t kTypes[8] = {1, 1, 1, 5, 0, 0, -1, 3};
    int16_t pcm[80];
    size_t off = 0;
    while (off < size) {
        const int32_t type = kTypes[data[off] & 7];
        ++off;
        const size_t want = type == 3 ? 10 : type == 0 || type == -1 ? 0 : 2;
        uint8_t frame[10] = {};
        const size_t n = size - off < want ? size - off : want;
        if (n) std::memcpy(frame, data + off, n);
        off += n;
        SpeechBitstream in{frame, int32_t(want), type, 8000};
        SpeechPcmStream out{pcm, 0, {0, 0, 0}, 0};
        if (G729ACodecFunctions.Decode(d.handle, type == -1 ? nullptr : &in, &out) != 0) std::abort();
        if (st->scratch.top != st->scratch.base) std::abort();
    }
    return 0;
}
