// Fuzz target: an adapter's address file as the machine identity reads it. Any text ends in
// an address of one to eight bytes or a refusal, and an accepted address reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/user/machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  uint8_t address[8];
  size_t length = 99;
  if (!platform::user::ParseAdapterAddress(text, address, &length)) return 0;
  if (length < 1 || length > 8) __builtin_trap();
  // Written back in the kernel's form, the address parses to the same bytes.
  std::string again;
  char two[4];
  for (size_t i = 0; i < length; i++) {
    std::snprintf(two, sizeof two, i == 0 ? "%02x" : ":%02x", address[i]);
    again += two;
  }
  uint8_t check[8];
  size_t checkLength = 0;
  if (!platform::user::ParseAdapterAddress(again, check, &checkLength) || checkLength != length) __builtin_trap();
  for (size_t i = 0; i < length; i++) {
    if (check[i] != address[i]) __builtin_trap();
  }
  return 0;
}
