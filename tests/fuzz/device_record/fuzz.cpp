// Fuzz target: device-change broadcast records as the main window reads them. The input is
// the record exactly as large as it is, whatever size its header states; the reader must stay
// inside it and give either a device event's arguments or nothing.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/main_window.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly `size` bytes, so any read past the record is caught.
  std::unique_ptr<uint8_t[]> record(new uint8_t[size == 0 ? 1 : size]);
  if (size > 0) std::memcpy(record.get(), data, size);
  std::vector<std::string> args;
  if (!VYRCCReadDeviceRecord(size == 0 ? nullptr : record.get(), size, &args)) return 0;
  if (args.empty() || (args[0] != "0" && args[0] != "1")) __builtin_trap();
  if (args[0] == "0" && (args.size() != 2 || args[1].size() + 28 > size)) __builtin_trap();
  if (args[0] == "1" && args.size() != 3) __builtin_trap();
  return 0;
}
