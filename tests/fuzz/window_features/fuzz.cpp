// Fuzz target: the features texts a page gives when it opens a window or a dialog. Beyond not
// crashing, what is read stays in range: sizes above nothing and within the screen's numbers,
// a dialog at least as high as its least height, places within the signed 16-bit range.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/html/document/window_features.h"

using namespace platform::html;

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

void CheckRange(const std::optional<int>& value, int low, int high) {
  Check(!value || (*value >= low && *value <= high));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const WindowFeatures w = ParseWindowFeatures(text);
  CheckRange(w.width, 1, 32767);
  CheckRange(w.height, 1, 32767);
  CheckRange(w.left, -32768, 32767);
  CheckRange(w.top, -32768, 32767);
  const DialogFeatures d = ParseDialogFeatures(text);
  CheckRange(d.width, 1, 32767);
  CheckRange(d.height, kLeastDialogHeight, 32767);
  CheckRange(d.left, -32768, 32767);
  CheckRange(d.top, -32768, 32767);
  return 0;
}
