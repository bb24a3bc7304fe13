// Any bytes as the style and the texts of a small page, laid out, then laid out again with one
// element's text changed to other bytes: whatever way the layout takes to the new page, what
// it reads (the page's size, every element's boxes, the pieces of text and where they lie)
// must be what the new page laid out from nothing reads, and neither layout may crash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/html/layout/page_layout.h"

extern "C" const char* __lsan_default_suppressions() {
  // The font and drawing libraries keep process-wide caches that live until exit.
  return "leak:libfontconfig.so\nleak:libcairo.so\nleak:libpango\nleak:libgumbo.so\n";
}

namespace {

using platform::html::layout::ElementBox;
using platform::html::layout::PageLayout;

// The elements the texts go in, each with its layout id (its place here, from 1).
const char* const kHolders[] = {"td", "td", "span", "div", "p", "a", "li", "b", "pre", "th"};
constexpr size_t kTexts = std::size(kHolders);

std::string Page(const std::string& css, const std::vector<std::string>& texts) {
  auto holder = [&](size_t i) {
    const std::string tag = kHolders[i];
    return "<" + tag + " data-vyr-layout-id=\"" + std::to_string(i + 1) + "\">" + texts[i] + "</" + tag + ">";
  };
  return "<html><head><style>" + css + "</style></head><body style=\"margin:0\"><table data-vyr-layout-id=\"20\">"
         "<tr data-vyr-layout-id=\"21\">" + holder(0) + holder(1) + holder(9) + "</tr></table><div data-vyr-layout-id=\"22\">" +
         holder(2) + holder(3) + holder(4) + "<ul data-vyr-layout-id=\"23\">" + holder(6) + "</ul>" + holder(5) + holder(7) +
         holder(8) + "</div></body></html>";
}

std::string Reading(PageLayout& page) {
  std::string out = std::to_string(page.PageWidth()) + "x" + std::to_string(page.PageHeight()) + ";";
  auto rect = [&](const platform::html::layout::Rect& r) {
    out += std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," + std::to_string(r.height) + ";";
  };
  for (uint32_t id = 1; id <= 23; ++id) {
    ElementBox box;
    if (!page.Box(id, &box)) continue;
    rect(box.border);
    rect(box.content);
    out += std::to_string(box.scrollWidth) + "," + std::to_string(box.scrollHeight) + (box.displayed ? ";" : "-;");
  }
  for (const auto& run : page.TextRuns()) {
    out += run.text + "|" + std::to_string(run.kind) + "," + std::to_string(run.owner) + "," + std::to_string(run.after) + "," +
           std::to_string(run.offset) + (run.shown ? "s" : "") + (run.visible ? "" : "i");
    rect(run.box);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 2048) return 0;  // small pages find the faults; layout time grows with the page
  // The first byte picks the element whose text changes; the rest, cut at 0x01 bytes, is the
  // style, the texts and the new text.
  const size_t changed = data[0] % kTexts;
  std::vector<std::string> parts(1);
  for (size_t i = 1; i < size; ++i) {
    if (data[i] == 0x01) parts.emplace_back();
    else parts.back() += static_cast<char>(data[i]);
  }
  const std::string css = parts[0];
  std::vector<std::string> texts(kTexts, "x");
  for (size_t i = 0; i < kTexts && i + 1 < parts.size(); ++i) texts[i] = parts[i + 1];
  std::vector<std::string> after = texts;
  after[changed] = parts.size() > kTexts + 1 ? parts[kTexts + 1] : parts.back() + " y";

  PageLayout page;
  page.SetViewSize(200, 150);
  page.Load(Page(css, texts), "vyr:/fuzz.html");
  Reading(page);
  page.Load(Page(css, after), "vyr:/fuzz.html");
  const std::string changedReading = Reading(page);
  PageLayout fresh;
  fresh.SetViewSize(200, 150);
  fresh.Load(Page(css, after), "vyr:/fuzz.html");
  const std::string freshReading = Reading(fresh);
  if (changedReading != freshReading) {
    std::fprintf(stderr, "changed in place:\n%s\nlaid out afresh:\n%s\n", changedReading.c_str(), freshReading.c_str());
    std::abort();
  }
  return 0;
}
