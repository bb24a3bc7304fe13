// The G.729 glue: allocates the codec's memory banks, fills its option record and steps
// through payloads frame by frame. A payload is checked against the frame sizes before the
// codec sees a byte, so a short or odd-sized packet from the network is refused, not read past.
#include "engine/coding/g729_glue.h"

#include <cstdlib>

#include "g729/codec/frontend.h"
#include "g729/core/dispatch.h"

namespace engine {

// The codec is built in two steps: Create makes a zeroed record tied to one direction, and Init
// allocates the memory the library asks for and obtains the handle. Encode, Decode and DecodePlc
// refuse to run while the handle is null, so a successful Init must come before them. ReleaseCodec
// brings the record back to its state after Create, and re-initialisation, the failure paths of
// Init and Free all go through it.
struct EngineG729Instance {
  const g729::SpeechCodecFunctions* table;
  int32_t direction;
  int32_t bank_count;
  g729::SpeechCodecInfo* info;
  g729::SpeechMemBank* banks;
  g729::SpeechHandle handle;
};

namespace {

constexpr int kFrameSamples = 80;
constexpr int kSpeechBytes = 10;
constexpr int kSidBytes = 2;

// Bank memory goes first because its pointers live in the bank array, and bank_count must still
// match that array. Clearing the handle makes later encode and decode calls return -1 until Init
// succeeds again.
void ReleaseCodec(EngineG729Instance* in) {
  if (in->banks != nullptr) {
    for (int32_t i = 0; i < in->bank_count; ++i) g729::spFree(in->banks[i].memory);
    g729::spFree(in->banks);
  }
  g729::spFree(in->info);
  in->banks = nullptr;
  in->info = nullptr;
  in->bank_count = 0;
  in->handle = nullptr;
}

int16_t Create(EngineG729Instance** out, int32_t direction) {
  if (out == nullptr) return -1;
  // The record comes from the C heap, as the codec's banks do; all-zero is its empty state.
  auto* in = static_cast<EngineG729Instance*>(std::calloc(1, sizeof(EngineG729Instance)));
  if (in == nullptr) return -1;
  in->table = &g729::G729ACodecFunctions;
  in->direction = direction;
  *out = in;
  return 0;
}

int16_t Init(EngineG729Instance* in, int32_t direction, int32_t vad) {
  if (in == nullptr || in->table == nullptr) return -1;
  const g729::SpeechCodecFunctions& f = *in->table;
  // Dropping the old codec first keeps a repeated Init from leaking its banks, and means a failed
  // Init leaves no stale handle behind.
  ReleaseCodec(in);
  int32_t size = 0;
  // The reported size may exceed the struct but must not be smaller, since the options inside it
  // are written directly.
  if (f.GetInfoSize(&size) != 0 || size < static_cast<int32_t>(sizeof(g729::SpeechCodecInfo))) return -1;
  in->info = static_cast<g729::SpeechCodecInfo*>(g729::spMalloc_8u(size));
  if (in->info == nullptr || f.GetInfo(nullptr, in->info) != 0) return ReleaseCodec(in), -1;
  g729::SpeechOptions& o = in->info->options;
  o.direction = direction;
  o.law = 0;
  o.modes.bitrate = 8000;
  o.modes.vad = vad;
  o.modes.hpf = 0;
  o.modes.pf = 0;
  if (f.NumAlloc(&o, &in->bank_count) != 0 || in->bank_count <= 0 || in->bank_count > 8) return ReleaseCodec(in), -1;
  in->banks = static_cast<g729::SpeechMemBank*>(
      g729::spMalloc_8u(static_cast<int32_t>(sizeof(g729::SpeechMemBank)) * in->bank_count));
  if (in->banks == nullptr) return ReleaseCodec(in), -1;
  // Emptied entries give ReleaseCodec defined pointers for banks not yet allocated when a later
  // step fails.
  for (int32_t i = 0; i < in->bank_count; ++i) in->banks[i] = g729::SpeechMemBank{};
  if (f.MemAlloc(&o, in->banks) != 0) return ReleaseCodec(in), -1;
  for (int32_t i = 0; i < in->bank_count; ++i) {
    in->banks[i].memory = g729::spMalloc_8u(in->banks[i].size);
    if (in->banks[i].memory == nullptr) return ReleaseCodec(in), -1;
  }
  if (f.Init(&o, in->banks, &in->handle) != 0) return ReleaseCodec(in), -1;
  // The second query uses the live handle; Encode takes its pcmType from this record.
  if (f.GetInfo(in->handle, in->info) != 0) return ReleaseCodec(in), -1;
  return 0;
}

// A null frame becomes a null bitstream pointer, which is how DecodePlc asks for concealment. Any
// nonzero codec status is folded into -1.
int16_t DecodeOne(EngineG729Instance* in, const uint8_t* frame, int32_t bytes, int32_t frame_type, int16_t* out) {
  g729::SpeechBitstream bits{const_cast<uint8_t*>(frame), bytes, frame_type, 8000};
  g729::SpeechPcmStream pcm{out, 0, {0, 0, 0}, 0};
  return in->table->Decode(in->handle, frame != nullptr ? &bits : nullptr, &pcm) == 0 ? 0 : -1;
}

}  // namespace

int16_t EngineG729_CreateEnc(EngineG729Instance** instance) {
  g729::CpuLevelInit();
  return Create(instance, 0);
}

int16_t EngineG729_CreateDec(EngineG729Instance** instance) { return Create(instance, 1); }

int16_t EngineG729_EncoderInit(EngineG729Instance* instance, int16_t annexB) {
  return Init(instance, 0, annexB != 0 ? 1 : 0);
}

int16_t EngineG729_DecoderInit(EngineG729Instance* instance) { return Init(instance, 1, 0); }

int16_t EngineG729_Encode(EngineG729Instance* in, const int16_t* samples, int16_t count, uint8_t* out) {
  if (in == nullptr || in->handle == nullptr || in->direction != 0 || samples == nullptr || out == nullptr) return -1;
  if (count != kFrameSamples) return -1;
  // The PCM length is in bytes: 80 samples make 160.
  g729::SpeechPcmStream pcm{const_cast<int16_t*>(samples), 2 * kFrameSamples, in->info->options.pcmType, 8000};
  g729::SpeechBitstream bits{out, 0, 0, 0};
  if (in->table->Encode(in->handle, &pcm, &bits) != 0) return -1;
  return static_cast<int16_t>(bits.bytes);
}

int16_t EngineG729_Decode(EngineG729Instance* in, const uint8_t* payload, int16_t length, int16_t* out,
                          int16_t* speechType) {
  if (in == nullptr || in->handle == nullptr || in->direction != 1 || payload == nullptr || out == nullptr) return -1;
  // A length of 22 gives two speech frames and a rest of 2, so three frames and 240 samples come
  // out. A length of 15 leaves 5 and is refused.
  const int speech_frames = length / kSpeechBytes;
  const int rest = length % kSpeechBytes;
  if (length <= 0 || (rest != 0 && rest != kSidBytes)) return -1;
  int produced = 0;
  // If a later frame fails, the result is -1 although earlier frames have already been written to
  // out.
  for (int k = 0; k < speech_frames; ++k, produced += kFrameSamples)
    if (DecodeOne(in, payload + k * kSpeechBytes, kSpeechBytes, 3, out + produced) != 0) return -1;
  if (rest == kSidBytes) {
    if (DecodeOne(in, payload + speech_frames * kSpeechBytes, kSidBytes, 1, out + produced) != 0) return -1;
    produced += kFrameSamples;
  }
  // Type 2 is reported only for a lone noise description; 12 bytes, speech plus noise, still
  // report 1.
  if (speechType != nullptr) *speechType = rest == kSidBytes && speech_frames == 0 ? 2 : 1;
  return static_cast<int16_t>(produced);
}

int16_t EngineG729_DecodePlc(EngineG729Instance* in, int16_t* out) {
  if (in == nullptr || in->handle == nullptr || in->direction != 1 || out == nullptr) return -1;
  return DecodeOne(in, nullptr, 0, -1, out) == 0 ? static_cast<int16_t>(kFrameSamples) : int16_t{-1};
}

int16_t EngineG729_Free(EngineG729Instance* instance) {
  // Freeing a null instance counts as success.
  if (instance == nullptr) return 0;
  ReleaseCodec(instance);
  std::free(instance);
  return 0;
}

}  // namespace engine
