// The multi-rate codec table "ZER_A729V": G.729 at 6400, 8000 and 11800 bit/s in mode 4, where
// the rate may change from frame to frame. Same records and checks as the Annex A table (the
// shared front end, frontend_table.h); the rate decides the frame coder and the frame type reported.
#include "g729/codec/frontend.h"
#include "g729/codec/frontend_table.h"
#include "g729/codec/state.h"
#include "g729/multirate/coder.h"

namespace g729 {

namespace {

static_assert(frontend::kErasedFrameType == kFrameErased, "erased frames are announced alike in both tables");

struct MultiRateCodec {
    static constexpr char kName[] = "ZER_A729V";
    static constexpr int32_t kMode = 4;
    static constexpr int32_t kRates[] = {11800, 8000, 6400};
    // A refused Init leaves no handle behind.
    static constexpr bool kInitClearsHandle = true;

    static bool RateOk(int32_t bitrate) { return RateToIndex_G729(bitrate) >= 0; }
    static SpStatus EncodeFrame(G729EncoderState* st, const int16_t* src, uint8_t* dst, int32_t bitrate,
                                int32_t* frameType) {
        return Encoder_G729(st, src, dst, RateToIndex_G729(bitrate), frameType);
    }
    static SpStatus DecodeFrame(G729DecoderState* st, const uint8_t* bits, int32_t frameType, int16_t* out) {
        return Decoder_G729(st, bits, frameType, out);
    }
};

}  // namespace

constinit const SpeechCodecFunctions G729ICodecFunctions = frontend::Table<MultiRateCodec>::kFunctions;

}  // namespace g729
