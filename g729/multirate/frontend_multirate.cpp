// Front end of the multi-rate codec table "ZER_A729V": G.729 at 6400, 8000 and 11800 bit/s in
// mode 4, where the rate may change from frame to frame. Same records and checks as the
// Annex A table; the rate decides the frame coder and the frame type reported.
#include "g729/codec/frontend.h"
#include "g729/codec/state.h"
#include "g729/core/dispatch.h"
#include "g729/multirate/coder.h"

namespace g729 {

namespace {

constexpr int32_t kMode = 4;
const char kCodecName[] = "ZER_A729V";
const SpeechPcmType kPcmType = {8000, 16, 1};
const int32_t kRates[3] = {11800, 8000, 6400};
const int32_t kBytesPerRatePosition[3] = {15, 10, 8};
const uint8_t G729ErasedFrameBuffer[16] = {};
constexpr int32_t kFrameBytes = 160;

bool PcmTypeOk(const SpeechPcmType& t) { return t.sampleRate == 8000 && t.bitsPerSample == 16 && t.channels == 1; }
bool RateOk(int32_t bitrate) { return RateToIndex_G729(bitrate) >= 0; }
void* StateOf(SpeechHandle h) { return reinterpret_cast<unsigned char*>(h) + sizeof(G729CodecHandle); }

int32_t StateBytes(int32_t direction) {
    int32_t size = 0;
    if (direction == 0) EncoderMemSize_G729(kMode, &size);
    else DecoderMemSize_G729(kMode, &size);
    return size + int32_t(sizeof(G729CodecHandle));
}

int32_t GetInfoSize(int32_t* size) {
    if (!size) return -1;
    *size = int32_t(sizeof(SpeechCodecInfo));
    return 0;
}

int32_t GetInfo(SpeechHandle h, SpeechCodecInfo* info) {
    if (!info) return -1;
    info->name = kCodecName;
    info->maxFrameBytes = 15;
    info->pcmTypeCount = 1;
    info->pcmTypes = &kPcmType;
    info->rateCount = 3;
    info->rates = kRates;
    SpeechOptions& o = info->options;
    o.direction = h ? h->direction : 1;
    o.modes.bitrate = h ? h->bitrate : 8000;
    o.modes.vad = h ? h->vad : 1;
    o.law = 0;
    o.frameSize = kFrameBytes;
    o.pcmType = kPcmType;
    o.modeCount = 6;
    o.modes.truncate = o.modes.hpf = o.modes.pf = o.modes.outMode = 0;
    return 0;
}

int32_t NumAlloc(const SpeechOptions* options, int32_t* count) {
    if (!options || !count) return -1;
    *count = 2;
    return 0;
}

int32_t MemAlloc(const SpeechOptions* options, SpeechMemBank* banks) {
    if (!options || !banks) return -1;
    banks[0].memory = nullptr;
    banks[0].alignment = 32;
    banks[0].kind = 0;
    banks[0].reserved = 0;
    if (!RateOk(options->modes.bitrate)) return -4;
    if (options->direction != 0 && options->direction != 1) return -6;
    banks[0].size = StateBytes(options->direction);
    banks[1].memory = nullptr;
    ScratchMemSize_G729(&banks[1].size);
    banks[1].alignment = 32;
    banks[1].kind = 1;
    banks[1].reserved = 0;
    return 0;
}

int32_t Init(const SpeechOptions* options, const SpeechMemBank* banks, SpeechHandle* out) {
    if (!options || !banks) return -1;
    if (!out) return -7;
    if (!banks[0].memory) return -1;
    if (banks[0].size <= 0) return -8;
    if (!banks[1].memory) return -1;
    if (banks[1].size <= 0) return -8;
    if (options->modes.vad < 0 || options->modes.vad > 1) return -2;
    if (!PcmTypeOk(options->pcmType)) return -5;
    if (!RateOk(options->modes.bitrate)) return -4;
    const bool directionOk = options->direction == 0 || options->direction == 1;
    // Banks smaller than MemAlloc asked for would let the coder write past them.
    if (directionOk && (banks[0].size < StateBytes(options->direction) || banks[1].size < kScratchBytes)) return -8;
    CpuLevelInit();
    SpeechHandle h = static_cast<SpeechHandle>(banks[0].memory);
    *out = nullptr;
    if (!directionOk) return -6;
    *out = h;
    h->vad = options->modes.vad;
    h->bitrate = options->modes.bitrate;
    h->direction = options->direction;
    int32_t status;
    if (h->direction == 0) {
        auto* st = static_cast<G729EncoderState*>(StateOf(h));
        st->scratch = {};
        status = ScratchInit_G729(&st->scratch, banks[1].memory);
        if (status == 0) status = EncoderInit_G729(st, kMode, h->vad);
    } else {
        auto* st = static_cast<G729DecoderState*>(StateOf(h));
        st->scratch = {};
        status = ScratchInit_G729(&st->scratch, banks[1].memory);
        if (status == 0) status = DecoderInit_G729(st, kMode);
    }
    if (status != 0) {
        *out = nullptr;
        return -6;
    }
    return 0;
}

int32_t ApplyModes(const SpeechModes* modes, SpeechHandle h) {
    if (!modes) return -1;
    if (!h) return -7;
    if (modes->vad < 0 || modes->vad > 1) return -2;
    if (!RateOk(modes->bitrate)) return -4;
    h->vad = modes->vad;
    h->bitrate = modes->bitrate;
    return 0;
}

int32_t Reinit(const SpeechModes* modes, SpeechHandle h) {
    if (int32_t r = ApplyModes(modes, h); r != 0) return r;
    int32_t status;
    if (h->direction == 0) status = EncoderInit_G729(static_cast<G729EncoderState*>(StateOf(h)), kMode, h->vad);
    else if (h->direction == 1) status = DecoderInit_G729(static_cast<G729DecoderState*>(StateOf(h)), kMode);
    else return -6;
    return status == 0 ? 0 : -6;
}

int32_t Control(const SpeechModes* modes, SpeechHandle h) {
    if (int32_t r = ApplyModes(modes, h); r != 0) return r;
    if (h->direction == 0) EncoderSetVad_G729(static_cast<G729EncoderState*>(StateOf(h)), h->vad);
    return 0;
}

int32_t Encode(SpeechHandle h, SpeechPcmStream* in, SpeechBitstream* out) {
    if (!in || !out) return -1;
    if (!h) return -7;
    if (!PcmTypeOk(in->pcmType)) return -5;
    if (uint32_t(in->bytes) < uint32_t(kFrameBytes)) return -6;
    if (h->direction != 0) return -1;
    if (!RateOk(in->bitrate)) return -4;
    h->bitrate = in->bitrate;
    int32_t frameType = 0;
    if (EncoderMultiRate_G729(static_cast<G729EncoderState*>(StateOf(h)), in->buffer, out->buffer,
                              RateToIndex_G729(in->bitrate), &frameType) != 0)
        return -6;
    out->bytes = FrameTypeToBytes_G729(frameType);
    out->frameType = frameType;
    out->bitrate = in->bitrate;
    in->bytes = kFrameBytes;
    return 0;
}

int32_t Decode(SpeechHandle h, SpeechBitstream* in, SpeechPcmStream* out) {
    if (!out) return -1;
    if (!h) return -7;
    if (h->direction != 1) return -6;
    auto* st = static_cast<G729DecoderState*>(StateOf(h));
    if (!in || !in->buffer) {
        if (DecoderMultiRate_G729(st, G729ErasedFrameBuffer, kFrameErased, out->buffer) != 0) return -6;
        out->bitrate = h->bitrate;
    } else {
        if (!RateOk(in->bitrate)) return -4;
        // The frame type says how many bytes the decoder reads; never read past what was given.
        const int32_t need = FrameTypeToBytes_G729(in->frameType);
        if (in->bytes < need) return -6;
        h->bitrate = in->bitrate;
        if (DecoderMultiRate_G729(st, in->buffer, in->frameType, out->buffer) != 0) return -6;
        in->bytes = need;
        out->bitrate = in->bitrate;
    }
    out->bytes = kFrameBytes;
    out->pcmType = kPcmType;
    return 0;
}

int32_t OutStreamSize(int32_t n, const SpeechOptions* o, int p, int32_t* outBytes) {
    const int32_t B = kBytesPerRatePosition[p];
    auto framesOfPcm = [n]() {
        int32_t s = n / 2, f = s / 80;
        if (f == 0) return int32_t(0);
        if (s % 80) ++f;
        return f;
    };
    int32_t f;
    switch (o->direction) {
        case 0:
            if (o->modes.vad > 1) return -2;
            f = framesOfPcm();
            if (f == 0) return -6;
            *outBytes = f * B;
            return 0;
        case 1:
            if (o->modes.vad == 0) f = n / B;
            else if (o->modes.vad == 1) f = (n / 2) * 3;
            else return -2;
            if (f == 0) return -6;
            *outBytes = f * kFrameBytes;
            return 0;
        case 2:
            f = framesOfPcm();
            if (f == 0) return -6;
            *outBytes = f * kFrameBytes;
            return 0;
        default:
            return -6;
    }
}

int32_t GetOutStreamSize(const SpeechOptions* options, int32_t bitrate, int32_t inBytes, int32_t* outBytes) {
    if (!options || !outBytes) return -1;
    if (inBytes <= 0) return -6;
    int p;
    switch (bitrate) {
        case 11800: p = 0; break;
        case 8000: p = 1; break;
        case 6400: p = 2; break;
        default: return -4;
    }
    return OutStreamSize(inBytes, options, p, outBytes);
}

int32_t SetFrameSize(const SpeechOptions* options, SpeechHandle h, int32_t frameSize) {
    if (!options) return -1;
    if (!h) return -7;
    return frameSize > 0 ? -6 : -10;
}

}  // namespace

SpStatus EncoderMultiRate_G729(G729EncoderState* st, const int16_t* src, uint8_t* dst, int32_t rateIndex,
                               int32_t* frameType) {
    if (!st) return -1;
    if (rateIndex == kRateIndex8kA) return -1;  // the Annex A rate belongs to the first table
    st->codingMode = st->mode == 4 ? rateIndex : st->mode;
    const SpStatus r = (st->codingMode == kRateIndex8k && st->vad != 1)
                           ? EncodeFrame_G729(st, src, dst, frameType)
                           : EncodeFrame_G729I(st, src, dst, rateIndex, frameType);
    return r == 0 ? 0 : -1;
}

SpStatus DecoderMultiRate_G729(G729DecoderState* st, const uint8_t* bits, int32_t frameType, int16_t* out) {
    if (!st) return -1;
    SpStatus r;
    if (st->dispatch == 0 && frameType != kFrame6k4 && frameType != kFrame11k8) r = DecodeFrame_G729(st, bits, frameType, out);
    else r = DecodeFrame_G729I(st, bits, frameType, out);
    return r == 0 ? 0 : -1;
}

const SpeechCodecFunctions G729ICodecFunctions = {
    0, &GetInfoSize, &GetInfo, &NumAlloc, &MemAlloc, &Init, &Reinit, &Control,
    &Encode, &Decode, &GetOutStreamSize, &SetFrameSize,
};

}  // namespace g729
