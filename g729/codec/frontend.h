// The codec's only door: the table of twelve codec functions and the plain records that
// cross it. The codec allocates nothing; every instance lives in the client's two banks.
#pragma once

#include <cstdint>

namespace g729 {

struct SpeechPcmType {
    int32_t sampleRate;
    int32_t bitsPerSample;
    int32_t channels;
};

struct SpeechModes {
    int32_t bitrate;
    int32_t truncate;
    int32_t vad;
    int32_t hpf;
    int32_t pf;
    int32_t outMode;
};

struct SpeechOptions {
    int32_t direction;  // 0 encode, 1 decode
    int32_t law;
    int32_t frameSize;
    SpeechPcmType pcmType;
    int32_t modeCount;
    SpeechModes modes;
};

struct SpeechCodecInfo {
    const char* name;
    int32_t maxFrameBytes;
    int32_t pcmTypeCount;
    const SpeechPcmType* pcmTypes;
    int32_t rateCount;
    const int32_t* rates;
    SpeechOptions options;
};

struct SpeechMemBank {
    void* memory;
    int32_t size;
    int32_t alignment;
    int32_t kind;  // 0 persistent state, 1 scratch
    int32_t reserved;
};

struct SpeechPcmStream {
    int16_t* buffer;
    int32_t bytes;
    SpeechPcmType pcmType;
    int32_t bitrate;
};

struct SpeechBitstream {
    uint8_t* buffer;
    int32_t bytes;
    int32_t frameType;  // -1 erased, 0 untransmitted, 1 SID, 2/3/4 speech at 6.4/8/11.8 kbit/s
    int32_t bitrate;
};

// First 16 bytes of bank 0; the codec state follows.
struct G729CodecHandle {
    int32_t direction;
    int32_t bitrate;
    int32_t vad;
    int32_t reserved;
};
using SpeechHandle = G729CodecHandle*;

struct SpeechCodecFunctions {
    int32_t data;
    int32_t (*GetInfoSize)(int32_t* size);
    int32_t (*GetInfo)(SpeechHandle handle, SpeechCodecInfo* info);
    int32_t (*NumAlloc)(const SpeechOptions* options, int32_t* count);
    int32_t (*MemAlloc)(const SpeechOptions* options, SpeechMemBank* banks);
    int32_t (*Init)(const SpeechOptions* options, const SpeechMemBank* banks, SpeechHandle* handle);
    int32_t (*Reinit)(const SpeechModes* modes, SpeechHandle handle);
    int32_t (*Control)(const SpeechModes* modes, SpeechHandle handle);
    int32_t (*Encode)(SpeechHandle handle, SpeechPcmStream* in, SpeechBitstream* out);
    int32_t (*Decode)(SpeechHandle handle, SpeechBitstream* in, SpeechPcmStream* out);
    int32_t (*GetOutStreamSize)(const SpeechOptions* options, int32_t bitrate, int32_t inBytes, int32_t* outBytes);
    int32_t (*SetFrameSize)(const SpeechOptions* options, SpeechHandle handle, int32_t frameSize);
};

// Annex A at 8 kbit/s, codec name "VED_U729Z".
extern const SpeechCodecFunctions G729ACodecFunctions;
// G.729 at 6400, 8000 and 11800 bit/s (Annexes D and E, with Annex B), codec name "ZER_A729V".
extern const SpeechCodecFunctions G729ICodecFunctions;

int32_t FrameTypeToBytes_G729(int32_t frameType);
int32_t RateToIndex_G729(int32_t bitrate);

}  // namespace g729
