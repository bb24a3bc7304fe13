// Any text as markup: laid out and painted into a small surface in every render mode the first
// bytes choose, then hit-tested everywhere, each link lit and put out again. Nothing may crash
// or read out of bounds, and escaped text must never turn into tags.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/gdi/gdi.h"
#include "ui/markup/markup.h"

extern "C" const char* __lsan_default_suppressions() {
  // The font and drawing libraries keep process-wide caches that live until exit.
  return "leak:libfontconfig.so\nleak:libcairo.so\nleak:libpango\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > 2048) return 0;  // layout time grows with the text
  constexpr uint32_t kModes[] = {TEXTOUT_MEASURE, TEXTOUT_WRAP,     TEXTOUT_TRIM_ELLIPSIS, TEXTOUT_TRIM_PATH,
                                 TEXTOUT_BOLD,    TEXTOUT_ITALIC,   TEXTOUT_UNDERLINE,     TEXTOUT_STRIKEOUT,
                                 TEXTOUT_CENTER,  TEXTOUT_RIGHT,    TEXTOUT_VTOP,          TEXTOUT_VCENTER,
                                 TEXTOUT_VBOTTOM, TEXTOUT_ANGLE_DELIMITERS};
  const uint16_t choice = static_cast<uint16_t>(data[0] | (data[1] << 8));
  uint32_t flags = 0;
  for (size_t i = 0; i < sizeof kModes / sizeof kModes[0]; ++i)
    if (choice & (1u << i)) flags |= kModes[i];
  const int32_t fontSize = static_cast<int8_t>(data[2]);  // negative and zero sizes too
  const int width = 8 + data[3] % 120;
  std::u16string text;
  for (size_t i = 4; i + 1 < size; i += 2) text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));

  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), 128, -48, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, nullptr, nullptr, 0);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, bitmap);
  TextDrawContext context;
  context.dc = dc;
  std::unique_ptr<VYRTEXTOUT> layout;
  RECT rect{2, 1, width, 46};
  DrawTextWithFont(&layout, context, text, &rect, "Sans", fontSize, 0xFF102030u, flags);
  // The same rectangle again paints the kept layout.
  rect = RECT{2, 1, width, 46};
  DrawTextWithFont(&layout, context, text, &rect, "Sans", fontSize, 0xFF102030u, flags & ~TEXTOUT_MEASURE);
  if (layout) {
    for (int y = -2; y < 50; y += 5)
      for (int x = -2; x < 130; x += 7) layout->HitTest(POINT{x, y});
    for (size_t i = 0; i < layout->tokens.size() && i < 64; ++i) {
      RECT hot{};
      HighlightTextOutLink(static_cast<int32_t>(i), layout.get(), 3, &hot);
      layout->ResetRunStates();
    }
    TextOutPaint(layout.get(), context);
  }
  // Outside text escaped for showing: only plain words and spaces come back.
  for (char16_t open : {u'[', u'<'}) {
    const char16_t close = open == u'[' ? u']' : u'>';
    for (const TextToken& t : TextOutTokenize(EscapeMarkup(text), open, close))
      if (t.kind != 1) std::abort();
  }
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(bitmap);
  return 0;
}
