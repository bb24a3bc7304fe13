/*
 * Computes layouts, hit answers, text pieces and flag sets from plain arguments, touching no
 * window and keeping no state. TreeItemPartRects places the parts of a tree line and
 * TreeItemPartAt looks a point up in that result, so both rest on the same line, depth and flags.
 * The remaining functions stand alone.
 */
#include "ui/controls/list_tree_helpers.h"

#include <algorithm>
#include <string>

#include "core/runtime/scanner.h"

namespace vyr::ui {

TreeItemParts TreeItemPartRects(const RECT& line, int depth, bool hasButton, bool hasImage, bool dummy) {
  TreeItemParts parts;
  if (dummy) return parts;
  LONG x = line.left + static_cast<LONG>(depth) * kTreeIndent;
  if (hasButton) {
    parts.hasButton = true;
    parts.button = RECT{x, line.top, x + kTreePartWidth, line.bottom};
    x += kTreePartWidth;
  }
  if (hasImage) {
    parts.hasImage = true;
    parts.image = RECT{x, line.top, x + kTreePartWidth, line.bottom};
    x += kTreePartWidth;
  }
  x += kTreeImageGap;
  // With a line from 0 to 200 at depth 2, button and image take 40-60 and 60-80 and the text
  // 82-200. The maximum keeps the text rectangle empty rather than inverted when deep indentation
  // passes the right edge.
  parts.text = RECT{x, line.top, std::max(x, line.right), line.bottom};
  return parts;
}

int TreeItemPartAt(const TreeItemParts& parts, POINT at, RECT* out) {
  auto inside = [&](const RECT& r) { return at.x >= r.left && at.x < r.right && at.y >= r.top && at.y < r.bottom; };
  const struct {
    bool present;
    const RECT& rect;
    int part;
  } order[] = {{parts.hasButton, parts.button, 0}, {parts.hasImage, parts.image, 1}, {true, parts.text, 2}};
  // Right and bottom edges are exclusive, so x = 60 above belongs to the image, not the button.
  // The gap before the text hits nothing.
  for (const auto& p : order) {
    if (p.present && inside(p.rect)) {
      if (out) *out = p.rect;
      return p.part;
    }
  }
  return -1;
}

int TreeItemDepth(const std::vector<bool>& indentedUpToRootChild) {
  // The last entry sits directly under the root: depth 0 whatever its flag says.
  int depth = 0;
  // Writing i + 1 < size() keeps an empty vector at depth 0, where size() - 1 would wrap around.
  for (size_t i = 0; i + 1 < indentedUpToRootChild.size(); ++i) depth += indentedUpToRootChild[i] ? 1 : 0;
  return depth;
}

std::vector<std::string> SplitSubItemTexts(std::string_view list) {
  std::vector<std::string> out;
  std::string text(list);
  const char* start = text.c_str();
  for (;;) {
    const char* comma = FindUnquotedChar(",", start, true, true);
    std::string piece = comma ? std::string(start, comma - start) : std::string(start);
    const size_t first = piece.find_first_not_of(" \t");
    piece = first == std::string::npos ? std::string() : piece.substr(first, piece.find_last_not_of(" \t") - first + 1);
    // Quotes go after the blanks, so blanks inside quotes survive. An empty list still yields one
    // empty piece.
    if (!piece.empty() && piece.front() == '"') piece.erase(0, 1);
    if (!piece.empty() && piece.back() == '"') piece.pop_back();
    out.push_back(piece);
    if (comma == nullptr) break;
    start = comma + 1;
  }
  return out;
}

uint32_t ListViewNavigationFlags(uint32_t scriptFlags) {
  static const struct {
    uint32_t script, control;
  } kMap[] = {{0x2, LVNI_ABOVE}, {0x4, LVNI_BELOW},       {0x8, LVNI_TOLEFT},   {0x10, LVNI_TORIGHT},
              {0x20, LVNI_CUT},  {0x40, LVNI_DROPHILITED}, {0x80, LVNI_FOCUSED}, {0x100, LVNI_SELECTED}};
  uint32_t flags = LVNI_ALL;
  // Bits add up: 0x82 gives LVNI_ABOVE | LVNI_FOCUSED, 0x101.
  for (const auto& m : kMap) flags |= (scriptFlags & m.script) ? m.control : 0;
  return flags;
}

void AlignRectRightCenterV(const RECT& outer, RECT* inner) {
  const LONG w = inner->right - inner->left, h = inner->bottom - inner->top;
  inner->right = outer.right;
  inner->left = outer.right - w;
  inner->top = outer.top + ((outer.bottom - outer.top) - h) / 2;
  inner->bottom = inner->top + h;
}

void CenterRectInRect(RECT* inner, const RECT& outer) {
  const LONG w = inner->right - inner->left, h = inner->bottom - inner->top;
  inner->left = outer.left + ((outer.right - outer.left) - w) / 2;
  inner->top = outer.top + ((outer.bottom - outer.top) - h) / 2;
  inner->right = inner->left + w;
  inner->bottom = inner->top + h;
}

bool IsXYWHRectEmpty(int left, int top, int width, int height) {
  return left + width <= left || top + height <= top;
}

std::string& AppendWordWithSpace(std::string& text, std::string_view word) {
  if (!text.empty() && text.back() != ' ') text += ' ';
  text += word;
  return text;
}

}  // namespace vyr::ui
