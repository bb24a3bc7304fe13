// Any bytes as a page: parsing, the element queries, serialisation and inline-style editing
// must never crash or read out of bounds. Scripts are not run (they are the page's own code).
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/html/document/dom.h"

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
  doc->SetInnerHtml(doc->Root(), page);
  platform::html::Utf16ToUtf8(platform::html::Utf8ToUtf16(page));
  return 0;
}
