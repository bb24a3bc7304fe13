// Declaration blocks read once per page: see parsed_declarations.h.
#include "platform/html/layout/parsed_declarations.h"

#include "platform/html/layout/css_values.h"

namespace platform::html::layout {

const litehtml::style* ParsedDeclarations::Find(std::string_view text, std::string_view base) {
  // var() is replaced as the block is read, from the element's own custom properties.
  if (HasVar(text)) return nullptr;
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

const std::vector<ParsedDeclarations::CustomRule>& ParsedDeclarations::CustomRules(
    const litehtml::css& sheet, const std::shared_ptr<litehtml::document>& of) {
  // A sheet's rules stay as they are while its document lives; a new document (whose sheets
  // may stand where the old one's stood) reads them afresh.
  if (customRulesOf_.lock() != of) {
    customRules_.clear();
    customRulesOf_ = of;
  }
  SheetRules& kept = customRules_[&sheet];
  if (kept.read && kept.selectors == sheet.selectors().size()) return kept.rules;
  kept.read = true;
  kept.rules.clear();
  kept.selectors = sheet.selectors().size();
  for (const litehtml::css_selector::ptr& selector : sheet.selectors()) {
    if (selector->m_style.find("--") == std::string::npos) continue;
    std::vector<CustomDeclaration> declarations = CustomDeclarations(selector->m_style);
    if (!declarations.empty()) kept.rules.push_back({selector.get(), std::move(declarations)});
  }
  return kept.rules;
}

}  // namespace platform::html::layout
