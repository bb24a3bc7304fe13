// Behaviour painters: level bars, progress layers, scroll bars, automatic sizes and film
// frames. Every band and thumb is computed in 64 bits and clamped to the rectangle.
#include "ui/behavior/painters.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/gdi/gdi.h"
#include "platform/text.h"
#include "ui/behavior/style_properties.h"
#include "ui/markup/markup.h"
#include "ui/skin/drova_skins.h"

// Turns style texts into drawing data and paints behaviors from it onto a device context. The name
// lookups and ReadRoundBoxStyles do the reading: the first give codes, the second fills the
// RoundBoxData that PaintRoundBox draws. The painters return 0 when there is nothing to draw, and
// those that change the clipping save the device context and restore it. PaintProgressLayers
// instead alters the shared skin for the length of one paint, under the skin's lock.
// LoadBehaviorSkinClass replaces a behavior's skin while carrying over the chosen state set.
int32_t BehaviorTypeFromName(std::string_view name) {
  static const struct {
    const char* name;
    int32_t code;
  } kTypes[] = {{"VYRBase", 60000},          {"VYRDummy", 60001},           {"VYRContainer", 60002},
                {"VYRWindowBackground", 60003}, {"VYRBkColor", 60004},      {"VYRText", 60005},
                {"VYRFrame", 60006},         {"VYRRollover", 60006},        {"VYRButton", 60007},
                {"VYRRadioButton", 60008},   {"VYRCheckBox", 60009},        {"VYRRoundRect", 600010},
                {"VYRForm", 600013},         {"VYRAnimatedImage", 600014},  {"VYRImage", 600015},
                {"VYRScrollBar", 600016},    {"VYRSnap", 600017},           {"VYRListView", 600018},
                {"VYRTreeView", 600019},     {"VYRHeader", 600020},         {"VYRAudioMeter", 600021},
                {"VYRAudioScope", 600022},   {"VYRParseInnerText", 600023}, {"VYRProgress", 600024},
                {"VYROverlayWindow", 600025}};
  // VYRFrame and VYRRollover share 60006, so a code cannot always be turned back into one name. A
  // name that is not in the table gives 0.
  for (const auto& t : kTypes) {
    if (platform::EqualsNoCase(name, t.name)) return t.code;
  }
  return 0;
}

// The match is exact and case-sensitive, unlike BehaviorTypeFromName. PaintLevelBar draws nothing
// for an orientation outside these four.
int32_t LevelBarOrientation(std::string_view text) {
  if (text == "topbottom") return SKIN_KW_TOPBOTTOM;
  if (text == "bottomtop") return SKIN_KW_BOTTOMTOP;
  if (text == "leftright") return SKIN_KW_LEFTRIGHT;
  if (text == "rightleft") return SKIN_KW_RIGHTLEFT;
  return 0;
}

int PaintLevelBar(HDC dc, const RECT& rect, LevelBar* bar) {
  if (bar == nullptr || dc == nullptr) return 0;
  // The level is atomic and read once, so a change during the paint cannot mix two values; the
  // clamp keeps the band within 0 to 100 percent.
  int64_t level = std::clamp<int32_t>(bar->level.load(std::memory_order_relaxed), 0, 100);
  RECT band = rect;
  switch (bar->orientation) {
    case SKIN_KW_TOPBOTTOM: band.bottom = static_cast<LONG>(rect.bottom * level / 100); break;
    case SKIN_KW_BOTTOMTOP: band.top = static_cast<LONG>(rect.bottom - rect.bottom * level / 100); break;
    case SKIN_KW_LEFTRIGHT: band.right = static_cast<LONG>(rect.right * level / 100); break;
    case SKIN_KW_RIGHTLEFT: band.left = static_cast<LONG>(rect.right - rect.right * level / 100); break;
    default: return 0;
  }
  if (IsRectEmpty(&band)) return 0;
  int saved = SaveDC(dc);
  // Only the clipping follows the level. Image and fill below are laid out over the full
  // rectangle, so a rising level uncovers more of the same picture instead of stretching it, and
  // rounded corners stay those of the whole bar.
  IntersectClipRect(dc, band.left, band.top, band.right, band.bottom);
  if (bar->image && bar->image->handle != nullptr) {
    ImageDrawRequest r;
    r.bitmap = bar->image;
    r.dc = dc;
    r.sourceWidth = bar->image->width;
    SKINDrawImage(rect, bar->image->height, r);
  } else if (bar->cornerSize > 0) {
    int d[4] = {bar->cornerSize, bar->cornerSize, bar->cornerSize, bar->cornerSize};
    gdi::FillRoundRect(dc, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, d, bar->barColor, 0, 0,
                       false, true);
  } else {
    HBRUSH brush = CreateColorBrush(dc, bar->barColor);
    FillRect(dc, &rect, brush);
    DeleteObject(brush);
  }
  // Also removes the band's clipping, which would otherwise cut off whatever is painted next on
  // this device context.
  RestoreDC(dc, saved);
  return 1;
}

// Shows progress by widening the right padding of one layer, painting all layers, then putting the
// padding back. `percentLayer` counts from 1; a number outside the skin's layers paints nothing.
int PaintProgressLayers(VYRBASESKIN* skin, HDC dc, const RECT& rect, const RECT* update, int32_t percentLayer,
                        int32_t percent) {
  if (skin == nullptr || percentLayer < 1 || percentLayer > skin->layerCount) return 0;
  // Held until the return, because padding and the enabled flag are changed in the skin itself and
  // another thread painting under the same lock must not see the cut values.
  std::lock_guard<std::recursive_mutex> lock(skin->paintLock);
  SkinStateSet* set = SKINSelectStateSet(skin->customName, skin, skin->paintFlags);
  int index = percentLayer - 1;
  int64_t width = rect.right - rect.left;
  int64_t value = std::clamp(percent, 0, 100);
  // The part to take away: at width 200 and 30 percent, 200 - 60 leaves a cut of 140. The division
  // rounds the filled part down, so width 50 at 1 percent fills 0 and the cut is 50.
  int32_t cut = static_cast<int32_t>(width - width * value / 100);
  SkinRect saved = set->padding[index];
  set->padding[index].right += cut;
  // A layer cut to nothing is not drawn at all (an empty area would fall back to its size).
  int32_t savedEnabled = skin->layers[index].enabled;
  if (cut >= width) skin->layers[index].enabled = 0;
  int result = SKINPaintLayers(skin, dc, update, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
  // Both values go back before the lock is released; otherwise the cuts of successive paints would
  // add up.
  set->padding[index] = saved;
  skin->layers[index].enabled = savedEnabled;
  return result;
}

namespace {
// Corner sizes run clockwise from the top left. A colour that is not given counts as 0, and a line
// colour of 0 means no outline.
void RoundBox(HDC dc, int32_t x, int32_t y, int32_t w, int32_t h, int tl, int tr, int br, int bl,
              const SkinColorPair& colors) {
  if (w <= 0 || h <= 0) return;
  int d[4] = {tl, tr, br, bl};
  uint32_t fill = colors.hasFirst ? colors.first : 0;
  uint32_t line = colors.hasSecond ? colors.second : 0;
  gdi::FillRoundRect(dc, x, y, w, h, d, fill, line, line != 0 ? 1 : 0, true, true);
}
}  // namespace

// Paints only when the content is taller than the visible area. Background, buttons and thumb are
// drawn in that order, each over the one before.
int PaintScrollBar(HDC dc, const RECT& rect, int32_t width, const ScrollBarColors& colors, int32_t clientHeight,
                   int32_t scrollHeight, int32_t scrollTop, int32_t arrowHeight) {
  if (dc == nullptr || clientHeight >= scrollHeight || scrollHeight <= 0 || width <= 0) return 0;
  int32_t x = rect.right - width;
  int32_t h = rect.bottom - rect.top;
  // The height of a button, one more than the arrow's.
  int32_t b = arrowHeight + 1;
  RoundBox(dc, x, rect.top, width, h, 4, 4, 4, 4, colors.back);
  RoundBox(dc, x, rect.top, width, b, 4, 4, 0, 0, colors.buttons);
  RoundBox(dc, x, rect.bottom - b, width, b, 0, 0, 4, 4, colors.buttons);
  // The thumb's share of the track follows the visible share of the content. With clientHeight
  // 200, scrollHeight 800 and arrowHeight 16, b is 17 and the length is 183 * 183 / 800 = 41.
  int64_t length = static_cast<int64_t>(clientHeight - b) * (clientHeight - b) / scrollHeight;
  // Long content would shrink the thumb to almost nothing: at scrollHeight 10000 the same numbers
  // give 3, which becomes 10.
  length = std::max<int64_t>(10, length);
  // Starts below the upper button. In the example above, scrollTop 600 gives 17 + 600 * 166 / 800
  // = 141, so the thumb ends at 182, just above the lower button at 183.
  int64_t top = b + static_cast<int64_t>(scrollTop) * (clientHeight - 2 * b) / scrollHeight;
  RoundBox(dc, x, rect.top + static_cast<int32_t>(top), width, static_cast<int32_t>(length), 4, 4, 4, 4, colors.thumb);
  return 1;
}

// An empty label skips the measuring, which leaves the margins and the 2 extra units of width.
SIZE AutosizeButton(const std::u16string& label, const std::string& face, int32_t size, int32_t marginWidth,
                    int32_t marginHeight, int32_t minWidth, int32_t maxWidth, int32_t minHeight, int32_t maxHeight) {
  RECT r{0, 0, 0, 0};
  if (!label.empty()) {
    // A box far larger than a label, so that the measured text is not held back by its edges.
    r = RECT{0, 0, 4096, 4096};
    TextDrawContext ctx;
    DrawTextWithFont(nullptr, ctx, label, &r, face, size, 0, TEXTOUT_MEASURE);
  }
  int32_t w = (r.right - r.left) + marginWidth + 2;
  int32_t h = (r.bottom - r.top) + marginHeight;
  // A limit of 0 or less is ignored. The maximum is applied after the minimum and wins when they
  // conflict: minimum 120 with maximum 100 gives 100.
  if (minWidth > 0) w = std::max(w, minWidth);
  if (maxWidth > 0) w = std::min(w, maxWidth);
  if (minHeight > 0) h = std::max(h, minHeight);
  if (maxHeight > 0) h = std::min(h, maxHeight);
  return SIZE{w, h};
}

// Copies just the part of the frame that lies in the update area. The frame number is not checked
// here; the caller has to keep it within the strip, as VYRMotionTimerStep does.
int PaintFilmFrame(HDC dc, const RECT& rect, const RECT& update, const BitmapHandle& image, bool horizontal,
                   int32_t frame, int32_t frameWidth, int32_t frameHeight, int32_t offsetX, int32_t offsetY) {
  if (!image || image->handle == nullptr) return 0;
  RECT part;
  if (!IntersectRect(&part, &rect, &update)) return 0;
  ImageDrawRequest r;
  r.bitmap = image;
  r.dc = dc;
  // Frames advance along one axis, and the offset applies to the other one only. In a horizontal
  // strip, frame 3 of width 32 starts at 96 and offsetX is not used.
  int64_t sx = horizontal ? static_cast<int64_t>(frame) * frameWidth : offsetX;
  int64_t sy = horizontal ? offsetY : static_cast<int64_t>(frame) * frameHeight;
  // Shifts the source by as much as the update area cuts off: when it begins 10 to the right of
  // the rectangle, the frame at 96 is read from 106.
  r.sourceX = static_cast<int32_t>(sx + (part.left - rect.left));
  r.sourceY = static_cast<int32_t>(sy + (part.top - rect.top));
  r.sourceWidth = part.right - part.left;
  return SKINDrawImage(part, part.bottom - part.top, r);
}

int PaintRoundBox(HDC dc, const RECT& rect, const RoundBoxData& data) {
  if (dc == nullptr || IsRectEmpty(&rect)) return 0;
  int saved = SaveDC(dc);
  RECT box = rect;
  int32_t shift = 0;
  RECT labelRect{0, 0, 0, 0};
  if (!data.label.empty()) {
    RECT measure{0, 0, rect.right - rect.left, rect.bottom - rect.top};
    TextDrawContext ctx;
    DrawTextWithFont(nullptr, ctx, data.label, &measure, data.labelFace, data.labelSize, data.labelColor,
                     TEXTOUT_MEASURE | TEXTOUT_TRIM_ELLIPSIS | TEXTOUT_VCENTER);
    // Half the label's height. A label 60 wide and 16 high gives h = 8 and w = 68, so its area
    // runs from left + 8 to left + 76 and the centred text keeps 4 free on each side.
    int32_t h = (measure.bottom - measure.top) / 2;
    int32_t w = measure.right - measure.left + h;  // left edge moved by h, right edge by 2h
    labelRect = RECT{rect.left + h, rect.top, rect.left + h + w, rect.top + (measure.bottom - measure.top)};
    // Leaves a gap in the box's border, where the text is drawn at the end.
    ExcludeClipRect(dc, labelRect.left, labelRect.top, labelRect.right, labelRect.bottom);
    shift = h;
    // Lowers the box by half the label, so that the top border meets the label at mid-height.
    // Exclusions and lines are shifted by the same amount to stay in place relative to the box.
    box.top += shift;
  }
  size_t cuts = std::min<size_t>(data.exclusions.size(), 64);
  for (size_t i = 0; i < cuts; ++i) {
    const RECT& e = data.exclusions[i];  // left, top, width, height
    // The entries hold width and height in `right` and `bottom`, so an entry without extent is
    // skipped here.
    if (e.right <= 0 || e.bottom <= 0) continue;
    ExcludeClipRect(dc, e.left, e.top + shift, e.left + e.right, e.top + shift + e.bottom);
  }
  int32_t w = box.right - box.left, h = box.bottom - box.top;
  GdiplusDrawRoundRect(dc, box.left, box.top, w, h, data.diameters, data.lineWidth, data.lineColor, data.backColor, 0);
  if (data.headerHeight > 0) {
    // The header keeps the box's two upper corners and is square below; the footer does the
    // reverse. Both are drawn over the box already painted.
    int32_t d[4] = {data.diameters[0], data.diameters[1], 0, 0};
    GdiplusDrawRoundRect(dc, box.left, box.top, w, data.headerHeight + 2 * data.lineWidth, d, data.lineWidth,
                         data.lineColor, data.headerBackColor, 0);
  }
  if (data.footerHeight > 0) {
    int32_t d[4] = {0, 0, data.diameters[2], data.diameters[3]};
    // The height given is the inside; a border line is added above and below. Footer height 20
    // with line width 1 makes 22, measured up from the bottom.
    int32_t fh = data.footerHeight + 2 * data.lineWidth;
    GdiplusDrawRoundRect(dc, box.left, box.bottom - fh, w, fh, d, data.lineWidth, data.lineColor,
                         data.footerBackColor, 0);
  }
  size_t lines = std::min<size_t>(data.lines.size(), 64);
  for (size_t i = 0; i < lines; ++i) {
    const RoundBoxLine& l = data.lines[i];
    if (l.width <= 0 || l.color == 0) continue;
    // Straight lines as thin rectangles: horizontal and vertical lines are what boxes hold.
    RECT r{std::min(l.x1, l.x2), std::min(l.y1, l.y2) + shift, std::max(l.x1, l.x2), std::max(l.y1, l.y2) + shift};
    // A straight line has no extent in one direction and gets its width there: from 10, 20 to 90,
    // 20 at width 2 it fills 10 to 90 across and 20 to 22 down.
    if (r.bottom - r.top < l.width) r.bottom = r.top + l.width;
    if (r.right - r.left < l.width) r.right = r.left + l.width;
    gdi::FillRectColor(dc, r, l.color);
  }
  // Has to come before the label is drawn, because the label's area was excluded from the clipping
  // above.
  RestoreDC(dc, saved);
  if (!data.label.empty()) {
    TextDrawContext ctx;
    ctx.dc = dc;
    RECT r = labelRect;
    DrawTextWithFont(nullptr, ctx, data.label, &r, data.labelFace, data.labelSize, data.labelColor,
                     TEXTOUT_CENTER | TEXTOUT_VCENTER | TEXTOUT_TRIM_ELLIPSIS);
  }
  return 1;
}

// Reads each style through `get`, where an empty text means not set and selects the fallback.
// Percentages refer to the width or height passed in, so the result holds for one box size and
// must be read again when that changes.
RoundBoxData ReadRoundBoxStyles(const std::function<std::string(const std::string&)>& get, int32_t width,
                                int32_t height) {
  RoundBoxData d;
  auto colour = [&](const std::string& name, uint32_t fallback) {
    const std::string text = get(name);
    return text.empty() ? fallback : ParseColorValue(text);
  };
  auto size = [&](const std::string& name, int32_t reference, int32_t fallback) {
    const std::string text = get(name);
    return text.empty() ? fallback : vyr::ui::ParseIntOrPercent(text, reference);
  };
  d.lineColor = colour("RoundRectLineColor", 0);
  d.backColor = colour("RoundRectBkColor", 0);
  // Falls back to the line colour, so that colour has to be read first.
  d.labelColor = colour("RoundRectLabelFontColor", d.lineColor);
  d.headerBackColor = colour("RoundRectHeaderBkColor", 0);
  d.footerBackColor = colour("RoundRectFooterBkColor", 0);
  d.lineWidth = size("RoundRectLineWidth", width, 1);
  const int32_t borderWidth = size("RoundRectBorderWidth", width, 0);
  const int32_t borderHeight = size("RoundRectBorderHeight", height, 0);
  // The four corners take turns: the first and third refer to the width, the second and fourth to
  // the height, both for percentages and for the fallback.
  d.diameters[0] = size("RoundRectBorder1", width, borderWidth);
  d.diameters[1] = size("RoundRectBorder2", height, borderHeight);
  d.diameters[2] = size("RoundRectBorder3", width, borderWidth);
  d.diameters[3] = size("RoundRectBorder4", height, borderHeight);
  const std::string borders = get("RoundRectBorders");
  if (!borders.empty()) {
    // This style overrides all four single values. Numbers missing from the text stay 0, so "8 8"
    // rounds only the first two corners.
    int32_t b[4] = {0, 0, 0, 0};
    std::sscanf(borders.c_str(), "%d %d %d %d", &b[0], &b[1], &b[2], &b[3]);
    std::copy(b, b + 4, d.diameters);
  }
  d.footerHeight = size("RoundRectFooterHeight", height, 0);
  d.headerHeight = size("RoundRectHeaderHeight", height, 0);
  d.labelSize = size("RoundRectLabelFontSize", 0, GetSystemFontSize());
  d.label = platform::Utf8ToWide(get("RoundRectLabel"));
  const std::string face = get("RoundRectLabelFontName");
  d.labelFace = face.empty() ? std::string(GetSystemFontFace()) : face;
  const SkinRect whole{0, 0, width, height};
  // An edge counted from the far side: the extent less the magnitude, in the integer range.
  auto fromFarSide = [](int32_t extent, int32_t v) {
    // Computed in 64 bits because the magnitude of the smallest 32-bit integer does not fit in 32
    // bits. With extent 300, -20 gives 280.
    const int64_t r = static_cast<int64_t>(extent) - std::llabs(static_cast<int64_t>(v));
    return static_cast<int32_t>(std::clamp<int64_t>(r, INT32_MIN, INT32_MAX));
  };
  auto rectOf = [&](const std::string& text, SkinRect* r) {
    *r = SkinRect{};
    ParseSkinRect(text.c_str(), r, &whole);
  };
  for (int n = 1; n <= 64; ++n) {
    const std::string text = get("RoundRectClipping" + std::to_string(n));
    // A missing number is skipped and does not end the search, so the styles may be numbered with
    // gaps up to 64.
    if (text.empty()) continue;
    SkinRect r;
    rectOf(text, &r);
    if (r.left < 0) r.left = fromFarSide(width, r.left);
    if (r.top < 0) r.top = fromFarSide(height, r.top);
    // Here `bottom` and `right` are a height and a width, so 0 also counts from the far side and
    // means the full extent; for `left` and `top`, 0 is an ordinary position.
    if (r.bottom <= 0) r.bottom = fromFarSide(height, r.bottom);
    if (r.right <= 0) r.right = fromFarSide(width, r.right);
    d.exclusions.push_back(RECT{r.left, r.top, r.right, r.bottom});
  }
  for (int n = 1; n <= 64; ++n) {
    const std::string name = "RoundRectLine" + std::to_string(n);
    const std::string text = get(name);
    if (text.empty()) continue;
    SkinRect r;
    rectOf(text, &r);
    if (r.left < 0) r.left = fromFarSide(width, r.left);
    if (r.top < 0) r.top = fromFarSide(height, r.top);
    // For a line these are end points, so 0 stays a real coordinate and only negative values count
    // from the far side.
    if (r.right < 0) r.right = fromFarSide(width, r.right);
    if (r.bottom < 0) r.bottom = fromFarSide(height, r.bottom);
    RoundBoxLine line;
    // Keeps end points from passing the right and bottom edges; with width 300, a value of 500
    // becomes 300.
    line.x1 = std::min(r.left, width);
    line.y1 = std::min(r.top, height);
    line.x2 = std::min(r.right, width);
    line.y2 = std::min(r.bottom, height);
    // Each line can have its own colour and width under its numbered name, such as
    // RoundRectLine1Color; otherwise it takes those of the box.
    line.color = colour(name + "Color", d.lineColor);
    line.width = size(name + "Width", width, d.lineWidth);
    d.lines.push_back(line);
  }
  return d;
}

// Class text is either a class name alone or a definitions file followed by '#' and the class.
// Every failure returns before `skin` is assigned, so the caller keeps the skin it had.
int LoadBehaviorSkinClass(std::string_view classText, uint32_t window, const std::string& stateSet, SkinHandle* skin,
                          vyr::package::DrovaHandle* drovaClass) {
  if (classText.empty() || skin == nullptr) return 0;
  // Copied before the skin is replaced, since the name belongs to the old one. It is the name by
  // which PaintProgressLayers selects the state set.
  std::string remembered = *skin ? (*skin)->customName : std::string();
  std::string_view name = classText;
  size_t hash = classText.find('#');
  if (hash != std::string_view::npos && hash > 0) {
    std::string file(classText.substr(0, hash));
    if (vyr::package::DrovaLoadDefinitions(window, file, nullptr) == 0) return 0;
    // The '#' stays part of the name: "a#b" loads the definitions "a" and then looks up "#b". A
    // text that begins with '#' loads nothing and is looked up as it is.
    name = classText.substr(hash);
  }
  vyr::package::DrovaHandle cls = vyr::package::VYRLookupSkin(window, name, true);
  if (!cls) return 0;
  SkinHandle found = SKINFromDrovaClass(*cls);
  if (!found) return 0;
  *skin = found;
  if (drovaClass != nullptr) *drovaClass = cls;
  // The state set already in use wins over the one passed in, so reloading a class does not reset
  // it; "default" applies when both are empty.
  SKINSetStateSet(found.get(), !remembered.empty() ? remembered : (stateSet.empty() ? "default" : stateSet));
  return 1;
}
