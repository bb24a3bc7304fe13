// Tip measuring and painting. Lines break at new lines and, past the maximum width, between
// words; a word wider than the width stays whole on its own line.
#include "ui/controls/tooltip_painting.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/text.h"
#include "platform/user/controls.h"

namespace vyr::ui {
namespace {

using platform::user::TooltipContent;

// Wraps, measures and paints a tip's title and text. One layout routine serves both the size
// callback and the paint callback, so a tip is wrapped by the same rules when it is measured and
// when it is drawn. The two callbacks share no state: painting lays the content out again from the
// window's current client width. InstallTooltipPainting hands both to the user layer.
constexpr int kMarginX = 4, kMarginY = 2;

gdi::TextStyle TipFont(bool bold) {
  gdi::TextStyle style;
  style.face = "Segoe UI";
  style.height = 12;
  style.weight = bold ? FW_BOLD : FW_NORMAL;
  return style;
}

// Empty text gives no lines at all, so a tip without a title gets no blank row above its text. A
// maxWidth of 0 or less turns word wrapping off and leaves the new lines as the only breaks.
std::vector<std::u16string> WrapLines(const gdi::TextStyle& style, const std::string& text, int maxWidth) {
  std::vector<std::u16string> lines;
  if (text.empty()) return lines;
  size_t start = 0;
  // The <= lets a trailing new line count: "a\n" gives "a" and an empty line.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::u16string paragraph = platform::AnsiToWide(text.substr(start, end - start));
    std::u16string line;
    size_t i = 0;
    while (i <= paragraph.size()) {
      size_t space = paragraph.find(u' ', i);
      if (space == std::u16string::npos) space = paragraph.size();
      const std::u16string word = paragraph.substr(i, space - i);
      const std::u16string candidate = line.empty() ? word : line + u" " + word;
      if (maxWidth > 0 && !line.empty() && gdi::MeasureText(style, candidate).cx > maxWidth) {
        lines.push_back(line);
        line = word;
      } else {
        line = candidate;
      }
      i = space + 1;
    }
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

struct Laid {
  std::vector<std::u16string> title, text;
  int lineHeight = 0;
  POINT size{0, 0};
};

Laid Layout(const TooltipContent& content, int maxWidth) {
  Laid laid;
  laid.title = WrapLines(TipFont(true), content.title, maxWidth);
  laid.text = WrapLines(TipFont(false), content.text, maxWidth);
  // Title and text rows share the regular font's height, at least 1, so the height is a plain row
  // count times this value.
  laid.lineHeight = std::max(gdi::MeasureText(TipFont(false), u"Ag").cy, 1);
  for (const auto& l : laid.title) laid.size.x = std::max<LONG>(laid.size.x, gdi::MeasureText(TipFont(true), l).cx);
  for (const auto& l : laid.text) laid.size.x = std::max<LONG>(laid.size.x, gdi::MeasureText(TipFont(false), l).cx);
  // The size covers the text alone; margins and border are not in it.
  laid.size.y = static_cast<LONG>(laid.title.size() + laid.text.size()) * laid.lineHeight;
  return laid;
}

// 0x00BBGGRR to opaque 0xAARRGGBB.
uint32_t Argb(COLORREF c) { return 0xFF000000u | ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); }

void Paint(HWND tip, const TooltipContent& content) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(tip, &ps);
  if (dc == nullptr) return;
  RECT r{};
  GetClientRect(tip, &r);
  gdi::FillRectColor(dc, r, 0xFF646464u);  // the border
  RECT inside{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
  gdi::FillRectColor(dc, inside, Argb(content.background));
  // Takes off both margins and the one-pixel border on each side: a client width of 200 leaves 200
  // - 8 - 2 = 190 for text.
  const int maxWidth = r.right - r.left - 2 * kMarginX - 2;
  const Laid laid = Layout(content, maxWidth);
  int y = 1 + kMarginY;
  for (const auto& line : laid.title) {
    gdi::DrawTextAt(dc, TipFont(true), line, 1 + kMarginX, y, Argb(content.foreground));
    y += laid.lineHeight;
  }
  for (const auto& line : laid.text) {
    gdi::DrawTextAt(dc, TipFont(false), line, 1 + kMarginX, y, Argb(content.foreground));
    y += laid.lineHeight;
  }
  EndPaint(tip, &ps);
}

}  // namespace

void InstallTooltipPainting() {
  platform::user::SetTooltipDrawing([](const TooltipContent& content, int maxWidth) { return Layout(content, maxWidth).size; },
                                    &Paint);
}

}  // namespace vyr::ui
