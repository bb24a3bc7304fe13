// Any bytes as a page: parsing, the element queries, serialisation, inline-style editing and
// selections between any two points of it (as script makes them) must never crash or read out
// of bounds. Scripts are not run (they are the page's own code).
#include <cstddef>
#include <cstdint>
#include <string>

#include <vector>

#include "platform/html/document/dom.h"
#include "platform/html/document/text_selection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Pages arrive as loaded bytes: a byte-order mark and UTF-16 are decoded first.
  std::string page = platform::html::DecodeContentBytes(std::string(reinterpret_cast<const char*>(data), size));
  auto doc = platform::html::Document::Parse(page, "vyr:/fuzz.html");
  for (platform::html::DomNode* n : doc->GetElementsByTagName("*")) {
    doc->InnerHtml(n);
    n->StyleValue("-vyr-snap");
    n->SetStyleValue("width", "1px");
    doc->CombineUrl(n->Attribute("href") ? *n->Attribute("href") : std::string());
  }
  doc->Title();
  // Selections from and to nodes and offsets the bytes choose, past the nodes' ends too.
  std::vector<platform::html::DomNode*> nodes;
  std::vector<platform::html::DomNode*> stack{doc->Root()};
  while (!stack.empty()) {
    platform::html::DomNode* n = stack.back();
    stack.pop_back();
    nodes.push_back(n);
    stack.insert(stack.end(), n->children.begin(), n->children.end());
  }
  if (size > 0) {
    doc->SetViewSize(400, 300);
    using platform::html::TextSelection;
    for (size_t k = 0; k < 3; ++k) {
      platform::html::DomNode* a = nodes[(data[(4 * k) % size] * 131u + k) % nodes.size()];
      platform::html::DomNode* b = nodes[(data[(4 * k + 1) % size] * 131u + 7 * k) % nodes.size()];
      const int ao = data[(4 * k + 2) % size] % 9, bo = data[(4 * k + 3) % size] % 9;
      TextSelection::SelectByScript(*doc, a, ao, b, bo);
      TextSelection::Text(*doc);
      TextSelection::ShowSelected(*doc);
      TextSelection::TextBetween(*doc, b, bo, a, ao);
      TextSelection::BoxesBetween(*doc, a, ao, b, bo);
    }
  }
  doc->SetInnerHtml(doc->Root(), page);
  platform::html::Utf16ToUtf8(platform::html::Utf8ToUtf16(page));
  return 0;
}
