// The codec description record shared by the whole media engine. Plain data: it never owns
// anything and never validates itself (the codec table does that).
#pragma once

#include <cstdint>

namespace engine {

struct CodecInst {
  int32_t pltype = -1;     // RTP payload type 0..127, -1 none
  char plname[32] = {};    // zero-terminated, compared case-insensitively
  int32_t plfreq = 0;      // sampling frequency in Hz
  int32_t pacsize = 0;     // samples per packet and channel
  int32_t channels = 0;    // 1 or 2
  int32_t rate = 0;        // bit/s
};

}  // namespace engine
