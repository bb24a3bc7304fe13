// Feeds arbitrary payloads to one decoder instance through the codec table, 10 bytes per
// frame, with the first byte of each chunk choosing the frame type and the byte count.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "g729/codec/frontend.h"
#include "g729/core/dispatch.h"
#include "tests/support/g729_table_decoder.h"

using namespace g729;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    G729TableDecoder d(G729ACodecFunctions);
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
