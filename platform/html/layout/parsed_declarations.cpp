// Declaration blocks read once per page: see parsed_declarations.h.
#include "platform/html/layout/parsed_declarations.h"

#include "platform/text.h"

namespace platform::html::layout {

const litehtml::style* ParsedDeclarations::Find(std::string_view text, std::string_view base) {
  // var() is replaced as the block is read, from the element's own custom properties.
  for (size_t at = text.find('('); at != std::string_view::npos; at = text.find('(', at + 1)) {
    if (at >= 3 && platform::EqualsNoCase(text.substr(at - 3, 3), "var")) return nullptr;
  }
  key_.assign(base).push_back('\0');
  key_.append(text);
  if (auto kept = blocks_.find(key_); kept != blocks_.end()) return &kept->second;
  if (blocks_.size() >= kMaxBlocks) blocks_.clear();
  litehtml::style& parsed = blocks_[key_];
  const std::string baseText(base);
  const std::string blockText(text);
  parsed.add(blockText.c_str(), baseText.c_str(), nullptr);
  return &parsed;
}

}  // namespace platform::html::layout
