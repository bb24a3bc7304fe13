// Fuzz target: package images from outside (header, layers, entry stream) are opened and
// walked into memory, and listed while they inflate. Any input must end in a clean failure or
// a result, never a crash.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/runtime/logging.h"
#include "package/extract.h"
#include "package/package.h"

using namespace vyr::package;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] {
    VYRSetLogSink([](const char*) {});
    return true;
  }();
  (void)quiet;
  // The key of the seed packages (MD5 text of "fuzz").
  static const char kKey[] = "887175e515cd3b479f6ae6fb1a76138e";
  std::vector<PackageEntryInfo> entries;
  VYRPackageWalkImage(data, size, kKey, "C:\\fuzz.pkg", nullptr, nullptr, &entries);
  PackageHandle p = VYRPackageOpenImage(data, size, kKey, "C:\\fuzz.pkg");
  if (!p) return 0;
  // Extraction into memory only: nothing reaches the disk.
  VYRPackageExtract(p.get(), nullptr, false, nullptr, "*", "", kKey, EXTRACT_KEY_IS_TEXT | EXTRACT_RECURSIVE);
  VYRPackageChangeEntry(p.get(), "\\a*", nullptr, 0, 0x80);
  return 0;
}
