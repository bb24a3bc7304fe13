// Feeds arbitrary payloads to one decoder of the multi-rate table: the first byte of each chunk
// chooses the frame type (every rate, SID, untransmitted, erased, unknown), the bitrate and the
// byte count; the frame bytes follow. Every rate's decoder and every switch between them runs.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "g729/codec/frontend.h"
#include "g729/core/dispatch.h"
#include "tests/support/g729_table_decoder.h"

using namespace g729;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    G729TableDecoder d(G729ICodecFunctions);
    static const int32_t kTypes[8] = {2, 3, 4, 4, 1, 0, -1, 7};
    static const int32_t kRates[4] = {6400, 8000, 11800, 8000};
    int16_t pcm[80];
    size_t off = 0;
    while (off < size) {
        const uint8_t head = data[off++];
        const int32_t type = kTypes[head & 7];
        const int32_t rate = kRates[(head >> 3) & 3];
        const int32_t bytes = int32_t(head >> 5) == 7 ? 15 : FrameTypeToBytes_G729(type);
        uint8_t frame[16] = {};
        const size_t n = size - off < size_t(bytes) ? size - off : size_t(bytes);
        if (n) std::memcpy(frame, data + off, n);
        off += n;
        SpeechBitstream in{frame, int32_t(n), type, rate};
        SpeechPcmStream out{pcm, 0, {0, 0, 0}, 0};
        G729ICodecFunctions.Decode(d.handle, (head >> 5) == 6 ? nullptr : &in, &out);
    }
    return 0;
}
