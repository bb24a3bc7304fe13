// The codec description record shared by the whole media engine. Plain data: it never owns
// anything and never validates itself (the codec table does that).
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/text.h"

namespace engine {

struct CodecInst {
  int32_t pltype = -1;     // RTP payload type 0..127, -1 none
  char plname[32] = {};    // zero-terminated, compared case-insensitively
  int32_t plfreq = 0;      // sampling frequency in Hz
  int32_t pacsize = 0;     // samples per packet and channel
  int32_t channels = 0;    // 1 or 2
  int32_t rate = 0;        // bit/s
};

// True when the record's payload name is `name`, ignoring case.
inline bool CodecNameIs(const CodecInst& c, std::string_view name) {
  return platform::EqualsNoCase(std::string_view(c.plname, strnlen(c.plname, sizeof c.plname)), name);
}

}  // namespace engine
