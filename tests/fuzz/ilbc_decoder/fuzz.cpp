// Fuzz target for the iLBC decoder: arbitrary payloads of any size, in either mode, with or
// without the enhancer, interleaved with the codec's own concealment and the jitter buffer's
// concealment notice. Each payload is copied into a buffer of exactly its size so that any
// read past a frame is caught.
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/speech/ilbc/ilbc.h"
#include "engine/speech/ilbc/ilbc_internal.h"

using namespace engine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t control = data[0];
  IlbcDecoderInstance* decoder = nullptr;
  if (IlbcDecoderCreate(&decoder) != 0) return 0;
  IlbcDecoderSetMode(decoder, (control & 1) ? 30 : 20, (control & 2) ? 0 : 1);
  static const int16_t kSizes[8] = {38, 50, 76, 100, 114, 150, -1, -2};
  size_t position = 1;
  int16_t out[720];
  int16_t type = 0;
  // A bounded number of packets per input keeps each run short under the sanitizers.
  for (int packets = 0; packets < 16 && position < size; ++packets) {
    const uint8_t selector = data[position++];
    if ((selector & 0xC0) == 0x40) {
      IlbcDecodePlc(decoder, out);
      continue;
    }
    if ((selector & 0xC0) == 0x80) {
      IlbcMarkNetEqConcealment(decoder, out, 1);
      continue;
    }
    int16_t wanted = kSizes[selector & 7];
    if (wanted == -1) wanted = int16_t(selector >> 3);  // small odd sizes
    if (wanted == -2) wanted = int16_t(size - position);
    const size_t available = size - position;
    const size_t bytes = std::min<size_t>(size_t(wanted < 0 ? 0 : wanted), available);
    std::vector<int16_t> payload((bytes + 1) / 2);
    if (bytes) std::memcpy(payload.data(), data + position, bytes);
    const int result = IlbcDecode(decoder, payload.data(), int16_t(bytes), out, &type);
    if (result > 720) __builtin_trap();
    position += bytes;
  }
  EngineCodec_Free(decoder);
  return 0;
}
