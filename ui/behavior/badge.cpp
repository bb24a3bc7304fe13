// Badges over elements: corner radii from the mask, the box's place and its painting.
#include "ui/behavior/badge.h"

#include <algorithm>

#include "platform/html/document/dom.h"

namespace vyr::ui {
namespace {

// BadgeRect and PaintBadge both take their font from here, so the box is sized with the same font
// the text is drawn in.
gdi::TextStyle BadgeFont(const BehaviorBadge& badge) {
  gdi::TextStyle style;
  style.face = badge.font.empty() ? "Segoe UI" : badge.font;
  // A zero or negative size becomes a height of 1.
  style.height = std::max(badge.size, 1);
  style.weight = 700;
  return style;
}

bool Has(const std::string& words, const char* word) { return words.find(word) != std::string::npos; }

}  // namespace

// With radius 12, the mask "1x02" gives 12, 0 and 6: the x uses no corner, and the fourth corner
// keeps its value. The division drops the remainder, so "3" with radius 10 gives 3.
void BadgeCornerRadii(std::string_view mask, int32_t radius, int32_t radii[4]) {
  int corner = 0;
  for (char c : mask) {
    if (corner == 4) break;
    if (c < '0' || c > '4') continue;
    const int divisor = c - '0';
    radii[corner++] = divisor == 0 ? 0 : radius / divisor;
  }
}

RECT BadgeRect(const BehaviorBadge& badge, int width, int height) {
  const SIZE text = gdi::MeasureText(BadgeFont(badge), platform::html::Utf8ToUtf16(badge.text));
  // Size 12 gives a height of 18. A text 5 wide would need only 17, so the box becomes an 18 x 18
  // square.
  const int boxHeight = badge.size + badge.size / 2;
  const int boxWidth = std::max(static_cast<int>(text.cx) + badge.size, boxHeight);
  std::string words;
  // The words are lowered by hand for ASCII only, independent of the locale, and then searched as
  // substrings, so "TopLeft" works without a separator.
  for (char c : badge.alignment) words += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  int left = width - boxWidth;
  // "left" wins over the other words, and "right" wins over "center".
  if (Has(words, "left")) left = 0;
  else if (Has(words, "center") && !Has(words, "right")) left = (width - boxWidth) / 2;
  int top = 0;
  // "center" alone centres both ways, while "center top" centres only across.
  if (Has(words, "bottom")) top = height - boxHeight;
  else if (Has(words, "middle") || (Has(words, "center") && !Has(words, "top"))) top = (height - boxHeight) / 2;
  return RECT{left, top, left + boxWidth, top + boxHeight};
}

void PaintBadge(HDC dc, int width, int height, const BehaviorBadge& badge) {
  if (badge.text.empty() || dc == nullptr) return;
  const RECT box = BadgeRect(badge, width, height);
  const int boxWidth = box.right - box.left, boxHeight = box.bottom - box.top;
  int diameters[4];
  // A diameter is held to the shorter side: radius 12 in a 30 x 18 box gives 18 instead of 24,
  // which makes round ends.
  for (int i = 0; i < 4; ++i) diameters[i] = std::min(badge.radii[i] * 2, std::min(boxWidth, boxHeight));
  gdi::FillRoundRect(dc, box.left, box.top, boxWidth, boxHeight, diameters, badge.backColor, badge.lineColor,
                     badge.lineSize, true, true);
  const gdi::TextStyle style = BadgeFont(badge);
  const std::u16string text = platform::html::Utf8ToUtf16(badge.text);
  const SIZE size = gdi::MeasureText(style, text);
  gdi::DrawTextAt(dc, style, text, box.left + (boxWidth - size.cx) / 2, box.top + (boxHeight - size.cy) / 2,
                  badge.foreColor);
}

}  // namespace vyr::ui
