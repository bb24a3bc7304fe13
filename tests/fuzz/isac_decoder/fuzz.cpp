// Fuzz target for the iSAC decoder: arbitrary payloads of any length at decoder rate 16 or
// 32 kHz, normal and redundant, each also fed to the bandwidth estimator. Every payload is
// copied into a buffer of exactly its size so that a read past it is caught.
// Input: one control byte (bit 0: decoder at 32 kHz; bit 1: encoder at 32 kHz; bit 2:
// redundant decoding), then packets of a two-byte big-endian length and the payload.
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/speech/isac/isac.h"

using namespace engine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t control = data[0];
  IsacMainInstance* inst = nullptr;
  if (EngineIsac_Create(&inst) != 0) return 0;
  EngineIsac_SetEncSampRate(inst, (control & 2) ? 32 : 16);
  EngineIsac_SetDecSampRate(inst, (control & 1) ? 32 : 16);
  EngineIsac_EncoderInit(inst, 0);
  EngineIsac_DecoderInit(inst);
  size_t position = 1;
  int16_t out[kIsacMaxDecodedSamples];
  int16_t type = 0;
  uint32_t timestamp = 0;
  // A bounded number of packets per input keeps each run short under the sanitizers.
  for (int packets = 0; packets < 8 && position + 2 <= size; ++packets) {
    const size_t wanted = ((size_t(data[position]) << 8) | data[position + 1]) & 0x3FF;
    position += 2;
    const size_t bytes = std::min(wanted, size - position);
    std::vector<uint8_t> payload(data + position, data + position + bytes);
    position += bytes;
    timestamp += 480;
    EngineIsac_UpdateBwEstimate(inst, payload.data(), int32_t(bytes), uint16_t(packets), timestamp, timestamp + 7);
    const int result = (control & 4)
                           ? EngineIsac_DecodeRedundant(inst, payload.data(), int16_t(bytes), out, &type)
                           : EngineIsac_Decode(inst, payload.data(), int16_t(bytes), out, &type);
    if (result > kIsacMaxDecodedSamples) __builtin_trap();
  }
  EngineIsac_Free(inst);
  return 0;
}
