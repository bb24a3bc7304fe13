// Declaration blocks of style sheets read once per page instead of once per element. The layout
// engine keeps each rule's block as text and reads it again for every element the rule matches,
// on every layout; a page of a few thousand rows laid out after each change read the same few
// blocks tens of thousands of times. Internal to the layout: only page_container.cpp uses it.
#pragma once

#include <litehtml/litehtml.h>

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/html/layout/css_values.h"

namespace platform::html::layout {

class ParsedDeclarations {
 public:
  // The declarations of the block `text` of a sheet at `base` (which its addresses are read
  // against), read as the engine reads them into an element's style: taking them into the
  // element's style with litehtml::style::combine gives what reading the text there gives.
  // Null for a block whose reading depends on the element (custom properties), which the
  // element must read itself.
  const litehtml::style* Find(std::string_view text, std::string_view base);

  // A rule of a sheet that sets custom properties, with those declarations read.
  struct CustomRule {
    const litehtml::css_selector* selector;
    std::vector<CustomDeclaration> declarations;
  };
  // The rules of `sheet`, a sheet of the document `of`, that set custom properties, in the
  // order the engine applies the sheet's rules: an element matches these first to know its
  // custom properties before it reads its blocks. Read once per sheet.
  const std::vector<CustomRule>& CustomRules(const litehtml::css& sheet,
                                             const std::shared_ptr<litehtml::document>& of);

  // A page whose sheets hold more distinct blocks than this reads the rest afresh after the
  // kept ones are dropped: the memory a page holds here stays bounded however its script
  // writes styles.
  static constexpr size_t kMaxBlocks = 8192;

 private:
  std::unordered_map<std::string, litehtml::style> blocks_;  // by base, a NUL, the text
  std::string key_;  // the key looked up, kept to spare an allocation per look-up
  struct SheetRules {
    bool read = false;
    size_t selectors = 0;  // how many the sheet held when read
    std::vector<CustomRule> rules;
  };
  std::unordered_map<const litehtml::css*, SheetRules> customRules_;
  std::weak_ptr<litehtml::document> customRulesOf_;  // the document whose sheets they are
};

}  // namespace platform::html::layout
