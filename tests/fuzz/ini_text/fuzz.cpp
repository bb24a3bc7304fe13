// INI text from anywhere: every line form, line end and length is scanned without reading
// past the text, and every key put into the table can be found again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/runtime/locked_list.h"
#include "core/runtime/records.h"
#include "script/objects/ini_file_object.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  // The reader takes C text: a NUL ends it, as it ends a file's text after decoding.
  LLHolder holder{LoadINIFileText(text.c_str(), size > 0 && (data[0] & 1), false)};
  if (!holder.list) return 0;
  const int32_t count = LLCount(holder.list);
  for (int32_t i = 0; i < count; ++i) {
    auto* key = static_cast<const char*>(LLGetItem(holder.list, i, false));
    if (!key || LLFindSorted(holder.list, key, static_cast<int32_t>(std::char_traits<char>::length(key) + 1),
                             LL_COMPARE_NOCASE, nullptr) < 0)
      __builtin_trap();
  }
  LLDelete(&holder);
  return 0;
}
