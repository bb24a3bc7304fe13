// Any bytes as a selector, as a page may pass to querySelectorAll: the parser either refuses
// the text or gives a selector that is then matched against a small page, and neither may
// crash, read out of bounds or run away.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/html/document/dom.h"
#include "platform/html/document/selectors.h"

namespace {

platform::html::Document* Page() {
  static auto doc = platform::html::Document::Parse(
      "<html lang=\"en-GB\"><body><div id=\"a\" class=\"x y\"><p title=\"t-1\">one</p><p></p>"
      "<ul><li>1</li><li class=\"y\">2</li><li>3</li></ul></div><form><input name=\"n\" checked "
      "disabled><select><option selected>o</option></select></form><a href=\"#\">l</a></body></html>",
      "vyr:/fuzz.html");
  return doc.get();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  platform::html::SelectorList list;
  std::string error;
  if (!platform::html::ParseSelectors(text, &list, &error)) return 0;
  platform::html::Document* doc = Page();
  platform::html::SelectElements(doc->Root(), list, false);
  for (platform::html::DomNode* n : doc->GetElementsByTagName("*")) platform::html::SelectorMatches(list, n);
  return 0;
}
