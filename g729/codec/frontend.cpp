// The Annex A codec table "VED_U729Z": G.729A at 8000 bit/s in mode 1. The table itself is the
// shared front end (frontend_table.h); this file says what is particular to it.
#include "g729/codec/frontend.h"

#include "g729/codec/frontend_table.h"
#include "g729/codec/state.h"

namespace g729 {

namespace {

struct AnnexACodec {
    static constexpr char kName[] = "VED_U729Z";
    static constexpr int32_t kMode = 1;
    static constexpr int32_t kRates[] = {8000};
    // A refused Init leaves the out handle set to bank 0.
    static constexpr bool kInitClearsHandle = false;

    static bool RateOk(int32_t bitrate) { return bitrate == 8000; }
    static SpStatus EncodeFrame(G729EncoderState* st, const int16_t* src, uint8_t* dst, int32_t /*bitrate*/,
                                int32_t* frameType) {
        return Encoder_G729(st, src, dst, 1, frameType);
    }
    static SpStatus DecodeFrame(G729DecoderState* st, const uint8_t* bits, int32_t frameType, int16_t* out) {
        return Decoder_G729(st, bits, frameType, out);
    }
};

}  // namespace

int32_t FrameTypeToBytes_G729(int32_t frameType) {
    switch (frameType) {
        case 1: return 2;
        case 2: return 8;
        case 3: return 10;
        case 4: return 15;
        default: return 0;
    }
}

int32_t RateToIndex_G729(int32_t bitrate) {
    switch (bitrate) {
        case 6400: return 2;
        case 8000: return 0;
        case 11800: return 3;
        default: return -1;
    }
}

constinit const SpeechCodecFunctions G729ACodecFunctions = frontend::Table<AnnexACodec>::kFunctions;

}  // namespace g729
