// Any bytes as a page (and as every sheet it links or imports) laid out and painted: the layout, every element's box and scroll, hit tests,
// scrolling and painting a small view must never crash or read out of bounds. Scripts are not
// run (they are the page's own code).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/html/document/dom.h"
#include "platform/html/layout/page_layout.h"

extern "C" const char* __lsan_default_suppressions() {
  // The font and drawing libraries keep process-wide caches that live until exit.
  return "leak:libfontconfig.so\nleak:libcairo.so\nleak:libpango\nleak:libgumbo.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;  // layout time grows with the page; small pages find the faults
  std::string page = platform::html::DecodeContentBytes(std::string(reinterpret_cast<const char*>(data), size));
  auto doc = platform::html::Document::Parse(page, "vyr:/fuzz.html");
  // Every style sheet the page links or imports is the page itself: sheets that import
  // themselves or each other, at any depth.
  doc->SetFetcher([&page](const std::string& url, std::string* bytes) {
    if (url.size() < 4 || url.compare(url.size() - 4, 4, ".css") != 0) return false;
    *bytes = page;
    return true;
  });
  doc->SetViewSize(64, 48);
  platform::html::layout::ElementBox box;
  for (platform::html::DomNode* n : doc->GetElementsByTagName("*")) doc->ElementBox(n, &box);
  // Every element scrolled: content moved inside tables, inline boxes and replaced elements.
  for (platform::html::DomNode* n : doc->GetElementsByTagName("*")) doc->ScrollElement(n, 5, 7);
  for (int y = 0; y < 48; y += 12) {
    for (int x = 0; x < 64; x += 16) doc->ElementFromPoint(x, y);
  }
  doc->ScrollTo(10, 1000);
  doc->ScrollToAnchor("a");
  std::vector<uint32_t> pixels(64 * 48);
  doc->Render(pixels.data(), 64, 48, 64 * 4);
  return 0;
}
