// The CSPRNG behind SIP identifiers (the platform's system source); swappable for
// repeatable tests only.
#include "sip/sip_random.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/random.h"

namespace {

void SystemFill(void* buffer, size_t size) { platform::SecureRandomBytes(buffer, size); }

// The pointer is atomic, so the source can be swapped while other threads draw bytes; each draw
// loads it once and runs wholly on one source.
std::atomic<SIPRandomFill> g_fill{&SystemFill};

}  // namespace

void SIPRandomBytes(void* buffer, size_t size) { g_fill.load()(buffer, size); }

void SIPSetRandomSource(SIPRandomFill fill) { g_fill.store(fill ? fill : &SystemFill); }

std::string SIPNewGuidText() {
  uint8_t b[16];
  SIPRandomBytes(b, sizeof(b));
  // A random 0xE7 becomes 0x47, so the third group starts with 4.
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  // Here 0xE7 becomes 0xA7; the fourth group starts with 8, 9, A or B.
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  char text[40];
  std::snprintf(text, sizeof(text), "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[0],
                b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}
