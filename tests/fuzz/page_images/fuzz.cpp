// Any bytes as the picture file (PNG, JPEG, GIF or SVG) of a page's pictures, shown at a size the
// first two bytes choose and painted, and as an inline drawing's text: the size read from the
// file's header, the decoding row by row to the drawn size, the drawing of SVG and the copies
// kept for the page must never crash, read out of bounds or hold more than the file's picture at
// that size.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/html/layout/page_layout.h"

extern "C" const char* __lsan_default_suppressions() {
  // The font and drawing libraries keep process-wide caches that live until exit.
  return "leak:libfontconfig.so\nleak:libcairo.so\nleak:libpango\nleak:libgumbo.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 64 * 1024) return 0;
  const int width = 1 + data[0] % 80, height = 1 + data[1] % 60;
  const std::string png(reinterpret_cast<const char*>(data + 2), size - 2);
  platform::html::layout::PageLayout page;
  page.SetImageFetcher([&png](const std::string&, std::string* bytes) {
    *bytes = png;
    return true;
  });
  page.SetViewSize(64, 48);
  // As the serialiser writes an inline drawing: its text in an attribute of the svg element.
  std::string escaped;
  for (char c : png) {
    if (c == '&') escaped += "&amp;";
    else if (c == '"') escaped += "&quot;";
    else if (c == '<') escaped += "&lt;";
    else escaped += c;
  }
  page.Load("<html><body style=\"margin:0\"><img src=\"a.png\" width=\"" + std::to_string(width) + "\" height=\"" +
                std::to_string(height) + "\"><div style=\"width:30px;height:20px;background:url(b.png)\"></div>" +
                "<img src=\"c.svg\"><svg width=\"" + std::to_string(height) + "\" " +
                platform::html::layout::kSvgTextAttribute + "=\"" + escaped + "\"></svg></body></html>",
            "vyr:/fuzz.html");
  std::vector<uint32_t> pixels(64 * 48);
  page.Render(pixels.data(), 64, 48, 64 * 4, 0, 0);
  page.Render(pixels.data(), 64, 48, 64 * 4, 0, 40);
  return 0;
}
