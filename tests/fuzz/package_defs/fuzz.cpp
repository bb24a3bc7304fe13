// Fuzz target: definition-file and Drova text from outside, and page assembly of it.
// Parsing must end in a result or a clean failure; nothing is read from the disk.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/runtime/logging.h"
#include "package/assemble.h"
#include "package/defs.h"
#include "package/drova.h"

using namespace vyr::package;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] {
    VYRSetLogSink([](const char*) {});
    return true;
  }();
  (void)quiet;
  std::string text(reinterpret_cast<const char*>(data), size);
  // Imports name files on a root that does not exist, so they fail without touching data.
  DefsHandle r = DefsCreate();
  DefsLoadText(text, "C:\\nonexistent-fuzz-root\\f.def", *r, false);
  DrovaClearForTesting();
  size_t n = text.size();
  DrovaLoadDefinitions(1, text, &n);
  std::string page = text;
  VYRAssembleContent("C:\\nonexistent-fuzz-root\\p.html", &page, ASSEMBLE_IN_BUFFER | ASSEMBLE_LOADER_WORDS);
  return 0;
}
