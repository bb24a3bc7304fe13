// Front end shared by both codec tables: record checks, bank sizing and binding, and the
// translation between stream descriptors and the frame coders. A table differs from the other
// only in what its `Codec` record says: name, state mode, rate list and check, the frame coders
// it calls, and whether a refused Init leaves the out handle set. No mutable static data.
//
// A `Codec` record provides:
//   static constexpr char kName[];             codec name
//   static constexpr int32_t kMode;            state mode handed to the state initialisers
//   static constexpr int32_t kRates[];         rate list reported by GetInfo
//   static constexpr bool kInitClearsHandle;   Init leaves a null out handle when it refuses the
//                                              direction or the state setup fails
//   static bool RateOk(int32_t bitrate);
//   static SpStatus EncodeFrame(G729EncoderState*, const int16_t* src, uint8_t* dst,
//                               int32_t bitrate, int32_t* frameType);
//   static SpStatus DecodeFrame(G729DecoderState*, const uint8_t* bits, int32_t frameType,
//                               int16_t* out);
#pragma once

#include <cstdint>
#include <iterator>

#include "g729/codec/frontend.h"
#include "g729/codec/state.h"
#include "g729/core/dispatch.h"

namespace g729::frontend {

inline constexpr SpeechPcmType kPcmType = {8000, 16, 1};
// Bytes of one coded frame by rate position: 11800, 8000 and 6400 bit/s.
inline constexpr int32_t kBytesPerRatePosition[3] = {15, 10, 8};
// Stands in for the bitstream of an erased frame; never read, since erased frames read no bits.
inline constexpr uint8_t G729ErasedFrameBuffer[16] = {};
inline constexpr int32_t kErasedFrameType = -1;
inline constexpr int32_t kFrameBytes = 160;

inline bool PcmTypeOk(const SpeechPcmType& t) {
    return t.sampleRate == 8000 && t.bitsPerSample == 16 && t.channels == 1;
}

inline void* StateOf(SpeechHandle h) { return reinterpret_cast<unsigned char*>(h) + sizeof(G729CodecHandle); }

// Position of a bitrate in the bytes-per-frame table; -1 for a rate it does not hold.
inline int RatePosition(int32_t bitrate) {
    switch (bitrate) {
        case 11800: return 0;
        case 8000: return 1;
        case 6400: return 2;
        default: return -1;
    }
}

inline int32_t GetInfoSize(int32_t* size) {
    if (!size) return -1;
    *size = int32_t(sizeof(SpeechCodecInfo));
    return 0;
}

inline int32_t NumAlloc(const SpeechOptions* options, int32_t* count) {
    if (!options || !count) return -1;
    *count = 2;
    return 0;
}

inline int32_t OutStreamSize(int32_t n, const SpeechOptions* o, int p, int32_t* outBytes) {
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

inline int32_t SetFrameSize(const SpeechOptions* options, SpeechHandle h, int32_t frameSize) {
    if (!options) return -1;
    if (!h) return -7;
    return frameSize > 0 ? -6 : -10;
}

template <class Codec>
struct Table {
    static int32_t StateBytes(int32_t direction) {
        int32_t size = 0;
        if (direction == 0) EncoderMemSize_G729(Codec::kMode, &size);
        else DecoderMemSize_G729(Codec::kMode, &size);
        return size + int32_t(sizeof(G729CodecHandle));
    }

    static int32_t GetInfo(SpeechHandle h, SpeechCodecInfo* info) {
        if (!info) return -1;
        info->name = Codec::kName;
        info->maxFrameBytes = 15;
        info->pcmTypeCount = 1;
        info->pcmTypes = &kPcmType;
        info->rateCount = int32_t(std::size(Codec::kRates));
        info->rates = Codec::kRates;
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

    static int32_t MemAlloc(const SpeechOptions* options, SpeechMemBank* banks) {
        if (!options || !banks) return -1;
        banks[0].memory = nullptr;
        banks[0].alignment = 32;
        banks[0].kind = 0;
        banks[0].reserved = 0;
        if (!Codec::RateOk(options->modes.bitrate)) return -4;
        if (options->direction != 0 && options->direction != 1) return -6;
        banks[0].size = StateBytes(options->direction);
        banks[1].memory = nullptr;
        ScratchMemSize_G729(&banks[1].size);
        banks[1].alignment = 32;
        banks[1].kind = 1;
        banks[1].reserved = 0;
        return 0;
    }

    static int32_t Init(const SpeechOptions* options, const SpeechMemBank* banks, SpeechHandle* out) {
        if (!options || !banks) return -1;
        if (!out) return -7;
        if (!banks[0].memory) return -1;
        if (banks[0].size <= 0) return -8;
        if (!banks[1].memory) return -1;
        if (banks[1].size <= 0) return -8;
        if (options->modes.vad < 0 || options->modes.vad > 1) return -2;
        if (!PcmTypeOk(options->pcmType)) return -5;
        if (!Codec::RateOk(options->modes.bitrate)) return -4;
        const bool directionOk = options->direction == 0 || options->direction == 1;
        // Banks smaller than MemAlloc asked for would let the coder write past them.
        if (directionOk && (banks[0].size < StateBytes(options->direction) || banks[1].size < kScratchBytes))
            return -8;
        // The processor level is fixed before the first instance exists and never changes under it.
        CpuLevelInit();
        SpeechHandle h = static_cast<SpeechHandle>(banks[0].memory);
        if (!directionOk && Codec::kInitClearsHandle) {
            *out = nullptr;
            return -6;
        }
        *out = h;
        h->vad = options->modes.vad;
        h->bitrate = options->modes.bitrate;
        h->direction = options->direction;
        if (!directionOk) return -6;
        int32_t status;
        if (h->direction == 0) {
            auto* st = static_cast<G729EncoderState*>(StateOf(h));
            st->scratch = {};
            status = ScratchInit_G729(&st->scratch, banks[1].memory);
            if (status == 0) status = EncoderInit_G729(st, Codec::kMode, h->vad);
        } else {
            auto* st = static_cast<G729DecoderState*>(StateOf(h));
            st->scratch = {};
            status = ScratchInit_G729(&st->scratch, banks[1].memory);
            if (status == 0) status = DecoderInit_G729(st, Codec::kMode);
        }
        if (status != 0) {
            if (Codec::kInitClearsHandle) *out = nullptr;
            return -6;
        }
        return 0;
    }

    // Checks new modes for an existing instance and stores them in its handle.
    static int32_t ApplyModes(const SpeechModes* modes, SpeechHandle h) {
        if (!modes) return -1;
        if (!h) return -7;
        if (modes->vad < 0 || modes->vad > 1) return -2;
        if (!Codec::RateOk(modes->bitrate)) return -4;
        h->vad = modes->vad;
        h->bitrate = modes->bitrate;
        return 0;
    }

    static int32_t Reinit(const SpeechModes* modes, SpeechHandle h) {
        if (int32_t r = ApplyModes(modes, h); r != 0) return r;
        int32_t status;
        if (h->direction == 0)
            status = EncoderInit_G729(static_cast<G729EncoderState*>(StateOf(h)), Codec::kMode, h->vad);
        else if (h->direction == 1)
            status = DecoderInit_G729(static_cast<G729DecoderState*>(StateOf(h)), Codec::kMode);
        else return -6;
        return status == 0 ? 0 : -6;
    }

    static int32_t Control(const SpeechModes* modes, SpeechHandle h) {
        if (int32_t r = ApplyModes(modes, h); r != 0) return r;
        if (h->direction == 0) EncoderSetVad_G729(static_cast<G729EncoderState*>(StateOf(h)), h->vad);
        return 0;
    }

    static int32_t Encode(SpeechHandle h, SpeechPcmStream* in, SpeechBitstream* out) {
        if (!in || !out) return -1;
        if (!h) return -7;
        if (!PcmTypeOk(in->pcmType)) return -5;
        if (uint32_t(in->bytes) < uint32_t(kFrameBytes)) return -6;
        if (h->direction != 0) return -1;
        if (!Codec::RateOk(in->bitrate)) return -4;
        h->bitrate = in->bitrate;
        int32_t frameType = 0;
        if (Codec::EncodeFrame(static_cast<G729EncoderState*>(StateOf(h)), in->buffer, out->buffer, in->bitrate,
                               &frameType) != 0)
            return -6;
        out->bytes = FrameTypeToBytes_G729(frameType);
        out->frameType = frameType;
        out->bitrate = in->bitrate;
        in->bytes = kFrameBytes;
        return 0;
    }

    static int32_t Decode(SpeechHandle h, SpeechBitstream* in, SpeechPcmStream* out) {
        if (!out) return -1;
        if (!h) return -7;
        if (h->direction != 1) return -6;
        auto* st = static_cast<G729DecoderState*>(StateOf(h));
        if (!in || !in->buffer) {
            if (Codec::DecodeFrame(st, G729ErasedFrameBuffer, kErasedFrameType, out->buffer) != 0) return -6;
            out->bitrate = h->bitrate;
        } else {
            if (!Codec::RateOk(in->bitrate)) return -4;
            // The frame type says how many bytes the decoder reads; never read past what was given.
            const int32_t need = FrameTypeToBytes_G729(in->frameType);
            if (in->bytes < need) return -6;
            h->bitrate = in->bitrate;
            if (Codec::DecodeFrame(st, in->buffer, in->frameType, out->buffer) != 0) return -6;
            in->bytes = need;
            out->bitrate = in->bitrate;
        }
        out->bytes = kFrameBytes;
        out->pcmType = kPcmType;
        return 0;
    }

    static int32_t GetOutStreamSize(const SpeechOptions* options, int32_t bitrate, int32_t inBytes,
                                    int32_t* outBytes) {
        if (!options || !outBytes) return -1;
        if (inBytes <= 0) return -6;
        if (!Codec::RateOk(bitrate)) return -4;
        return OutStreamSize(inBytes, options, RatePosition(bitrate), outBytes);
    }

    static constexpr SpeechCodecFunctions kFunctions = {
        0, &GetInfoSize, &GetInfo, &NumAlloc, &MemAlloc, &Init, &Reinit, &Control,
        &Encode, &Decode, &GetOutStreamSize, &SetFrameSize,
    };
};

}  // namespace g729::frontend
