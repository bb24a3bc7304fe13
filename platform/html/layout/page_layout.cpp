// A page laid out by the layout engine: loading the serialised page, the id of each element,
// boxes in page coordinates, hit tests and painting into a bitmap. The layout is redone only
// when the page or the view's size changed.
#include "platform/html/layout/page_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "platform/html/layout/box_style.h"
#include "platform/html/layout/css_counters.h"
#include "platform/html/layout/field_text.h"
#include "platform/html/layout/master_style.h"
#include "platform/html/layout/page_container.h"
#include "platform/html/layout/text_change.h"
#include "platform/html/layout/text_runs.h"
#include "platform/html/layout/transforms.h"
#include "platform/text.h"

// After the engine's own header, which its parts' headers need first.
#include <litehtml/el_before_after.h>
#include <litehtml/el_space.h>
#include <litehtml/el_text.h>

namespace platform::html::layout {

namespace {

// The master style sheet is parsed once; the context is only read after that.
litehtml::context& MasterContext() {
  static litehtml::context* context = [] {
    auto* c = new litehtml::context();
    c->load_master_stylesheet(kMasterStyle);
    return c;
  }();
  return *context;
}

uint32_t LayoutId(const litehtml::element::ptr& el) { return LayoutIdOf(el); }

Rect ToRect(const litehtml::position& p) { return Rect{p.x, p.y, p.width, p.height}; }

Rect Union(const Rect& a, const Rect& b) {
  if (a.width <= 0 && a.height <= 0) return b;
  if (b.width <= 0 && b.height <= 0) return a;
  // Boxes of a hostile page may sit anywhere in the int range: the sums are made wider and
  // the union kept inside it.
  const int64_t x = std::min(a.x, b.x), y = std::min(a.y, b.y);
  const int64_t right = std::max(int64_t{a.x} + a.width, int64_t{b.x} + b.width);
  const int64_t bottom = std::max(int64_t{a.y} + a.height, int64_t{b.y} + b.height);
  return Rect{static_cast<int>(x), static_cast<int>(y), Rect::Clamped(right - x), Rect::Clamped(bottom - y)};
}

bool Displayed(const litehtml::element::ptr& el) {
  for (auto e = el; e; e = e->parent()) {
    if (e->get_display() == litehtml::display_none) return false;
  }
  return true;
}

Rect BorderBox(const litehtml::element::ptr& el);

// An inline element with nothing inside: its place comes from its neighbours, so a neighbour
// like it cannot give one (two such neighbours would ask each other without end).
bool EmptyInline(const litehtml::element::ptr& el) {
  return el->get_display() == litehtml::display_inline && !el->is_replaced() && el->get_children_count() == 0;
}

// An empty inline element (an anchor that only names a place) occupies no line: it stands
// where the content after it begins, or else where the content before it ends.
Rect EmptyInlineBox(const litehtml::element::ptr& el) {
  litehtml::element::ptr parent = el->parent();
  if (!parent) return Rect{};
  int index = -1;
  int count = static_cast<int>(parent->get_children_count());
  for (int i = 0; i < count; ++i) {
    if (parent->get_child(i) == el) index = i;
  }
  for (int i = index + 1; index >= 0 && i < count; ++i) {
    litehtml::element::ptr next = parent->get_child(i);
    if (!next || next->get_display() == litehtml::display_none || next->is_white_space() || EmptyInline(next)) continue;
    Rect r = next->get_display() == litehtml::display_inline_text ? ToRect(PlacementOf(next)) : BorderBox(next);
    if (r.width > 0 || r.height > 0) return Rect{r.x, r.y, 0, 0};
  }
  for (int i = index - 1; i >= 0; --i) {
    litehtml::element::ptr before = parent->get_child(i);
    if (!before || before->get_display() == litehtml::display_none || before->is_white_space() || EmptyInline(before)) {
      continue;
    }
    bool inlineLevel = before->get_display() == litehtml::display_inline_text ||
                       before->get_display() == litehtml::display_inline ||
                       before->get_display() == litehtml::display_inline_block;
    Rect r = before->get_display() == litehtml::display_inline_text ? ToRect(PlacementOf(before)) : BorderBox(before);
    if (r.width == 0 && r.height == 0) continue;
    return inlineLevel ? Rect{r.Right(), r.y, 0, 0} : Rect{ToRect(PlacementOf(parent)).x, r.Bottom(), 0, 0};
  }
  Rect content = ToRect(PlacementOf(parent));
  return Rect{content.x, content.y, 0, 0};
}

// The border box of an element in page coordinates. Inline elements are the union of the
// boxes they occupy on each line.
Rect BorderBox(const litehtml::element::ptr& el) {
  litehtml::position content = PlacementOf(el);
  if (el->get_display() == litehtml::display_inline && !el->is_replaced()) {
    litehtml::position own = el->get_position();
    const int64_t ox = int64_t{content.x} - own.x, oy = int64_t{content.y} - own.y;
    litehtml::position::vector boxes;
    el->get_inline_boxes(boxes);
    Rect all;
    for (const auto& b : boxes)
      all = Union(all, Rect{Rect::Clamped(b.x + ox), Rect::Clamped(b.y + oy), b.width, b.height});
    if (all.width > 0 || all.height > 0) return all;
    if (el->get_children_count() == 0) return EmptyInlineBox(el);
  }
  litehtml::margins padding = el->get_paddings(), border = el->get_borders();
  return Rect{Rect::Clamped(int64_t{content.x} - padding.left - border.left),
              Rect::Clamped(int64_t{content.y} - padding.top - border.top),
              Rect::Clamped(int64_t{content.width} + padding.left + padding.right + border.left + border.right),
              Rect::Clamped(int64_t{content.height} + padding.top + padding.bottom + border.top + border.bottom)};
}

// Where `r`, of the element's layout, is drawn: the rectangle round it that the transforms of
// the element and of the boxes it lies in make of it.
Rect Drawn(const litehtml::element::ptr& el, const Rect& r) {
  cairo_matrix_t m;
  return PageMatrix(*el, &m) ? DrawnBounds(m, r) : r;
}

// Whether the element's border box, where it is drawn, holds the point.
bool HoldsPoint(const litehtml::element::ptr& el, int x, int y) {
  const Rect box = BorderBox(el);
  cairo_matrix_t m;
  bool shown = true;
  const bool moved = PageMatrix(*el, &m, &shown);
  if (!shown) return false;
  if (!moved) return x >= box.x && y >= box.y && x < box.Right() && y < box.Bottom();
  if (cairo_matrix_invert(&m) != CAIRO_STATUS_SUCCESS) return false;
  double px = x + 0.5, py = y + 0.5;  // the pixel's centre
  cairo_matrix_transform_point(&m, &px, &py);
  return px >= box.x && py >= box.y && px < box.Right() && py < box.Bottom();
}

void GrowByDescendants(const litehtml::element::ptr& el, Rect* extent) {
  for (size_t i = 0; i < el->get_children_count(); ++i) {
    litehtml::element::ptr child = el->get_child(static_cast<int>(i));
    // A space the lines left out (at a line's end) keeps the place of an earlier layout.
    if (!child || child->skip() || child->get_display() == litehtml::display_none) continue;
    if (child->get_display() != litehtml::display_inline_text) {
      *extent = Union(*extent, BorderBox(child));
    } else {
      litehtml::position p = PlacementOf(child);
      *extent = Union(*extent, ToRect(p));
    }
    GrowByDescendants(child, extent);
  }
}

// How opaque the element is drawn, from its own opacity (kept as a number by the style
// adaptation); 1 for one that has none.
double OpacityOf(const litehtml::element::ptr& el) {
  const char* v = el->get_style_property("opacity", false, nullptr);
  if (v == nullptr || *v == 0) return 1;
  char* end = nullptr;
  const double alpha = std::strtod(v, &end);
  return end == v || !(alpha == alpha) ? 1 : std::clamp(alpha, 0.0, 1.0);
}

// An absolutely placed element whose clip rectangle holds nothing ("clip: rect(0 0 0 0)": how
// pages hide the text only screen readers read, and widgets their closed parts) shows nothing
// and takes no pointer. A rectangle with room in it is not applied.
bool ClippedAway(const litehtml::element::ptr& el) {
  const litehtml::element_position place = el->get_element_position();
  if (place != litehtml::element_position_absolute && place != litehtml::element_position_fixed) return false;
  const char* v = el->get_style_property("clip", false, nullptr);
  if (v == nullptr) return false;
  const std::string text = platform::ToLowerAscii(v);
  if (text.rfind("rect(", 0) != 0 || text.back() != ')') return false;
  // top, right, bottom, left: lengths in pixels, or auto for the box's own edge.
  const litehtml::position box = PlacementOf(el);
  double edges[4] = {0, static_cast<double>(box.width), static_cast<double>(box.height), 0};
  size_t at = 5;
  for (int i = 0; i < 4; ++i) {
    while (at < text.size() && (text[at] == ' ' || text[at] == ',')) ++at;
    if (text.compare(at, 4, "auto") == 0) {
      at += 4;
      continue;
    }
    char* end = nullptr;
    const double value = std::strtod(text.c_str() + at, &end);
    if (end == text.c_str() + at) return false;
    at = static_cast<size_t>(end - text.c_str());
    if (text.compare(at, 2, "px") == 0) {
      at += 2;
    } else if (value != 0) {
      return false;  // a length in another unit
    }
    edges[i] = value;
  }
  return edges[1] <= edges[3] || edges[2] <= edges[0];
}

// An element drawn see-through, and the see-through elements inside it that no other one
// inside it holds.
struct SeeThrough {
  litehtml::element::ptr el;
  double alpha = 1;
  std::vector<SeeThrough> inner;
};

// Past this many see-through elements in a page, the rest are drawn opaque: each costs one
// more paint of the part of the view it covers.
constexpr size_t kMostSeeThrough = 32;

// The page's elements of no opacity at all, which are not drawn, and the ones drawn
// see-through, as a tree; neither looks inside what is not drawn.
void FindSeeThrough(const litehtml::element::ptr& el, std::vector<litehtml::element::ptr>* vanished,
                    std::vector<SeeThrough>* translucent, size_t* count) {
  if (!el || el->get_display() == litehtml::display_none) return;
  if (LayoutId(el) != 0) {
    const double alpha = OpacityOf(el);
    if (alpha <= 0 || ClippedAway(el)) {
      vanished->push_back(el);
      return;
    }
    if (alpha < 1 && *count < kMostSeeThrough) {
      ++*count;
      translucent->push_back(SeeThrough{el, alpha, {}});
      translucent = &translucent->back().inner;
    }
  }
  for (size_t i = 0; i < el->get_children_count(); ++i) {
    FindSeeThrough(el->get_child(static_cast<int>(i)), vanished, translucent, count);
  }
}

// The engine makes a ::before and an ::after box for every element a rule names them for,
// whether or not the rule gives them content; a box without content is none. Sheets that set
// the box-sizing of every element's (`*:before, *:after`) gave each table row two more cells
// (the anonymous cells the engine wraps them in), the last of which took the width the
// table's own columns should have shared. Such boxes are taken out, with an anonymous box
// that held nothing else; true when any was.
bool DropEmptyPseudoElements(const litehtml::element::ptr& el) {
  bool dropped = false;
  for (size_t i = el->get_children_count(); i-- > 0;) {
    litehtml::element::ptr child = el->get_child(static_cast<int>(i));
    if (!child) continue;
    if (dynamic_cast<litehtml::el_before_after_base*>(child.get()) != nullptr) {
      const char* content = child->get_style_property("content", false, nullptr);
      if (content == nullptr || platform::EqualsNoCase(std::string_view(content), "none") ||
          platform::EqualsNoCase(std::string_view(content), "normal")) {
        el->removeChild(child);
        dropped = true;
      }
      continue;
    }
    if (!DropEmptyPseudoElements(child)) continue;
    dropped = true;
    const char* tag = child->get_tagName();
    if (child->get_children_count() == 0 && (tag == nullptr || *tag == 0)) el->removeChild(child);
  }
  return dropped;
}

// After the engine worked out the styles (and made their boxes) again: a table whose rows
// lost cells counts its columns afresh, and generated content that writes counters gets its
// text.
void DropEmptyPseudoElementsOfPage(litehtml::document& document) {
  if (!document.root()) return;
  if (DropEmptyPseudoElements(document.root())) document.root()->init();
  FillCounters(document.root());
}

// Before the page is laid out again: its elements are where a page never laid out has them.
// The engine places only what a layout reaches and leaves the rest where an earlier layout put
// it (a white space a line dropped, at the place and with the mark an earlier pass gave it);
// the boxes then read would not be those of the same page laid out once.
void ForgetPlaces(const litehtml::element::ptr& el) {
  if (!el) return;
  el->get_position() = litehtml::position();
  el->skip(false);
  for (size_t i = 0; i < el->get_children_count(); ++i) ForgetPlaces(el->get_child(static_cast<int>(i)));
}

constexpr int kScrollbarThumbMinimum = 16;

bool LetsScroll(litehtml::overflow overflow) {
  return overflow == litehtml::overflow_auto || overflow == litehtml::overflow_scroll;
}

bool ScrollsEitherWay(const litehtml::element& el) {
  return LetsScroll(OverflowAlong(el, true)) || LetsScroll(OverflowAlong(el, false));
}

void FillRect(cairo_t* cr, uint32_t colour, const Rect& r, int scrollX, int scrollY) {
  cairo_set_source_rgb(cr, ((colour >> 16) & 0xFF) / 255.0, ((colour >> 8) & 0xFF) / 255.0, (colour & 0xFF) / 255.0);
  cairo_rectangle(cr, static_cast<double>(r.x) - scrollX, static_cast<double>(r.y) - scrollY, r.width, r.height);
  cairo_fill(cr);
}

// An arrow button: a small solid triangle in the middle of a face, pointing away from the
// track (`back`: towards the bar's start). Drawn a whole pixel row at a time, each two pixels
// wider than the last, so that it stays sharp at any place.
void PaintArrow(cairo_t* cr, const Rect& button, bool vertical, bool back, int scrollX, int scrollY) {
  constexpr uint32_t kFace = 0xDCDCDC, kArrow = 0x606060;
  FillRect(cr, kFace, button, scrollX, scrollY);
  const int along = vertical ? button.height : button.width, across = vertical ? button.width : button.height;
  const int rows = std::min(along, across) / 4;
  const int64_t first = int64_t{vertical ? button.y : button.x} + (along - rows) / 2;
  for (int row = 0; row < rows; ++row) {
    const int width = 2 * (back ? row + 1 : rows - row);
    const int64_t at = first + row, from = int64_t{vertical ? button.x : button.y} + (across - width) / 2;
    const Rect line = vertical ? Rect{Rect::Clamped(from), Rect::Clamped(at), width, 1}
                               : Rect{Rect::Clamped(at), Rect::Clamped(from), 1, width};
    FillRect(cr, kArrow, line, scrollX, scrollY);
  }
}

// A bar's track is light, its thumb darker, its arrow buttons' faces a shade between the two
// with a dark arrow on each.
constexpr uint32_t kTrackColour = 0xF0F0F0;
void PaintBar(cairo_t* cr, const PageLayout::Scrollbar& bar, int scrollX, int scrollY) {
  FillRect(cr, kTrackColour, bar.bar, scrollX, scrollY);
  PaintArrow(cr, bar.StartArrow(), bar.vertical, true, scrollX, scrollY);
  PaintArrow(cr, bar.EndArrow(), bar.vertical, false, scrollX, scrollY);
  FillRect(cr, 0xA0A0A0, bar.thumb, scrollX, scrollY);
}

}  // namespace

int WholePixel(double v) {
  return std::isfinite(v) ? static_cast<int>(std::clamp(std::floor(v), double{INT32_MIN / 2}, double{INT32_MAX / 2}))
                          : 0;
}

Rect DrawnBounds(const cairo_matrix_t& drawing, const Rect& r) {
  double x = r.x, y = r.y, width = r.width, height = r.height;
  BoundingBox(drawing, &x, &y, &width, &height);
  return Rect{WholePixel(x), WholePixel(y), WholePixel(width), WholePixel(height)};
}

void PlaceThumb(int track, int shown, int whole, int position, int* offset, int* length) {
  track = std::max(track, 0);
  const int range = whole - shown;
  if (range <= 0 || shown <= 0) {
    *offset = 0;
    *length = track;
    return;
  }
  // Boxes may lie anywhere in the int range: the arithmetic is done wider.
  const int64_t share = int64_t{track} * shown / whole;
  *length = static_cast<int>(std::clamp<int64_t>(share, std::min(kScrollbarThumbMinimum, track), track));
  const int64_t travel = int64_t{track} - *length;
  *offset = static_cast<int>(travel * std::clamp(position, 0, range) / range);
}

Scrollbar PlaceScrollbar(const Rect& whole, bool vertical, int shown, int content, int position) {
  Scrollbar bar;
  bar.vertical = vertical;
  bar.bar = whole;
  bar.range = static_cast<int>(std::clamp<int64_t>(int64_t{content} - shown, 0, INT32_MAX));
  // A bar too short for two whole buttons shares its length between them and has no track.
  const int length = vertical ? whole.height : whole.width;
  const int arrow = std::max(0, std::min(vertical ? whole.width : whole.height, length / 2));
  const int trackLength = std::max(0, length - 2 * arrow);
  int start = 0, thumbLength = 0;
  PlaceThumb(trackLength, shown, content, position, &start, &thumbLength);
  // Boxes may lie anywhere in the int range: the bar's arithmetic is done wider and kept in it.
  if (vertical) {
    bar.track = Rect{whole.x, Rect::Clamped(int64_t{whole.y} + arrow), whole.width, trackLength};
    bar.thumb = Rect{Rect::Clamped(int64_t{whole.x} + 2), Rect::Clamped(int64_t{bar.track.y} + start),
                     std::max(whole.width - 4, 0), thumbLength};
  } else {
    bar.track = Rect{Rect::Clamped(int64_t{whole.x} + arrow), whole.y, trackLength, whole.height};
    bar.thumb = Rect{Rect::Clamped(int64_t{bar.track.x} + start), Rect::Clamped(int64_t{whole.y} + 2), thumbLength,
                     std::max(whole.height - 4, 0)};
  }
  return bar;
}

Rect Scrollbar::StartArrow() const {
  return vertical ? Rect{bar.x, bar.y, bar.width, Rect::Clamped(int64_t{track.y} - bar.y)}
                  : Rect{bar.x, bar.y, Rect::Clamped(int64_t{track.x} - bar.x), bar.height};
}

Rect Scrollbar::EndArrow() const {
  return vertical ? Rect{bar.x, track.Bottom(), bar.width, Rect::Clamped(int64_t{bar.Bottom()} - track.Bottom())}
                  : Rect{track.Right(), bar.y, Rect::Clamped(int64_t{bar.Right()} - track.Right()), bar.height};
}

Scrollbar::Part Scrollbar::PartAt(int x, int y) const {
  if (x < bar.x || x >= bar.Right() || y < bar.y || y >= bar.Bottom()) return kOutside;
  const int at = vertical ? y : x;
  if (at < (vertical ? track.y : track.x)) return kStartArrow;
  if (at >= (vertical ? track.Bottom() : track.Right())) return kEndArrow;
  if (at < (vertical ? thumb.y : thumb.x)) return kBeforeThumb;
  if (at < (vertical ? thumb.Bottom() : thumb.Right())) return kThumb;
  return kAfterThumb;
}

struct PageLayout::State {
  PageContainer container;
  std::shared_ptr<litehtml::document> document;
  std::unordered_map<uint32_t, litehtml::element::ptr> elements;
  int viewWidth = 800;
  int viewHeight = 600;
  int laidOutWidth = -1;
  int laidOutHeight = -1;
  // The pointer as last set, applied again to each new load of the page.
  uint32_t focusedId = 0;                       // see SetFocused
  std::weak_ptr<litehtml::element> focusedElement;  // the element told it has the focus
  bool pointerIn = false;
  bool pointerPressed = false;
  int pointerX = 0, pointerY = 0, pointerViewX = 0, pointerViewY = 0;
  // Moves with every placing of the page's boxes: the text pieces and what is painted selected
  // belong to one placing.
  uint64_t placing = 0;
  uint64_t runsPlacing = ~uint64_t{0};
  std::vector<TextRun> runs;
  std::vector<litehtml::element::ptr> runElements;
  std::vector<SelectedText> selected;
  uint64_t selectedPlacing = ~uint64_t{0};

  // The text the laid-out page was built from, and its base address.
  std::string loadedHtml;
  std::string loadedBase;

  // A page whose text differs from the laid-out one only in the words of one element gets
  // them in that element, and is laid out again without being built anew: a script that
  // writes a cell of a long table and reads a box after each write paid for the whole table
  // each time. The pieces must be those the engine makes of the text when it builds the page
  // (words, and each white-space character alone) and the element's own pieces those of its
  // old text, or the page is built anew; false then.
  bool ChangeTextInPlace(const std::string& html) {
    const std::optional<TextChange> change = FindTextChange(loadedHtml, html);
    if (!change) return false;
    const auto found = elements.find(change->id);
    if (found == elements.end()) return false;
    const litehtml::element::ptr& el = found->second;
    const std::optional<std::vector<std::string>> was = TextPieces(change->before);
    const std::optional<std::vector<std::string>> now = TextPieces(change->after);
    if (!was || !now || el->get_children_count() != was->size()) return false;
    // Only the engine's own plain pieces: not generated content, not the parts of a word the
    // layout cut across lines.
    for (size_t i = 0; i < was->size(); ++i) {
      const litehtml::element::ptr child = el->get_child(static_cast<int>(i));
      const bool space = (*was)[i].size() == 1 && (*was)[i][0] <= ' ';
      if (!child) return false;
      const litehtml::element& own = *child;
      if (typeid(own) != (space ? typeid(litehtml::el_space) : typeid(litehtml::el_text))) return false;
      litehtml::tstring text;
      child->get_text(text);
      if (text != (*was)[i]) return false;
    }
    el->clearRecursive();
    for (const std::string& piece : *now) {
      litehtml::element::ptr child;
      if (piece.size() == 1 && piece[0] <= ' ') child = std::make_shared<litehtml::el_space>(piece.c_str(), document);
      else child = std::make_shared<litehtml::el_text>(piece.c_str(), document);
      el->appendChild(child);
      child->parse_styles(false);
    }
    ++placing;
    runs.clear();
    runElements.clear();
    laidOutWidth = laidOutHeight = -1;
    LayOut();
    return true;
  }

  void FindRuns() {
    if (runsPlacing == placing) return;
    runsPlacing = placing;
    runs.clear();
    runElements.clear();
    if (document && document->root()) runs = CollectTextRuns(document->root(), &runElements);
  }

  bool ApplyPointer(bool pressedBefore) {
    if (!document) return false;
    litehtml::position::vector redraw;
    bool changed = false;
    if (!pointerIn) {
      changed = document->on_mouse_leave(redraw);
    } else {
      changed = document->on_mouse_over(pointerX, pointerY, pointerViewX, pointerViewY, redraw);
      if (pointerPressed && !pressedBefore) {
        changed = document->on_lbutton_down(pointerX, pointerY, pointerViewX, pointerViewY, redraw) || changed;
      } else if (!pointerPressed && pressedBefore) {
        changed = document->on_lbutton_up(pointerX, pointerY, pointerViewX, pointerViewY, redraw) || changed;
      }
    }
    // The styles of the elements the pointer is over were worked out again, with their boxes.
    if (changed) DropEmptyPseudoElementsOfPage(*document);
    return changed;
  }

  // The focused element is told it is in :focus and the one before it that it is no more;
  // the styles that depend on it are worked out again. True when they changed.
  bool ApplyFocus() {
    if (!document || !document->root()) return false;
    litehtml::element::ptr now;
    if (auto it = elements.find(focusedId); focusedId != 0 && it != elements.end()) now = it->second;
    const litehtml::element::ptr was = focusedElement.lock();
    if (was == now) return false;
    focusedElement = now;
    bool flipped = false;
    if (was) flipped = was->set_pseudo_class("focus", false) || flipped;
    if (now) flipped = now->set_pseudo_class("focus", true) || flipped;
    if (!flipped) return false;
    litehtml::position::vector redraw;
    const bool changed = document->root()->find_styles_changes(redraw, 0, 0);
    if (changed) DropEmptyPseudoElementsOfPage(*document);
    return changed;
  }

  // Elements' own scroll positions: wanted, and what the laid-out children are moved by now.
  struct Offset {
    int x = 0;
    int y = 0;
  };
  std::unordered_map<uint32_t, Offset> scrolls;
  std::unordered_map<uint32_t, Offset> appliedScrolls;

  // Sticky boxes (see StickyOffsets), in the page's order (outer boxes before the boxes inside
  // them), with how far each stands now from where the layout put it; and the view's scroll
  // position, which they stick against.
  struct Stuck {
    std::weak_ptr<litehtml::element> el;
    StickyOffsets offsets;
    int dx = 0, dy = 0;
  };
  std::vector<Stuck> stuck;
  int viewScrollX = 0, viewScrollY = 0;

  // After a layout: the page's sticky boxes, where the layout put them.
  void FindStickyBoxes() {
    stuck.clear();
    if (!document || !document->root() || !container.HoldsStickyBoxes()) return;
    CollectSticky(document->root());
  }
  void CollectSticky(const litehtml::element::ptr& el) {
    StickyOffsets offsets;
    if (StickyOffsetsOf(*el, &offsets)) stuck.push_back(Stuck{el, std::move(offsets), 0, 0});
    for (size_t i = 0; i < el->get_children_count(); ++i) {
      if (litehtml::element::ptr child = el->get_child(static_cast<int>(i))) CollectSticky(child);
    }
  }

  // Every sticky box back where the layout put it, inner ones first.
  void Unstick() {
    for (auto it = stuck.rbegin(); it != stuck.rend(); ++it) {
      if (it->dx == 0 && it->dy == 0) continue;
      if (const litehtml::element::ptr el = it->el.lock()) {
        litehtml::position& pos = el->get_position();
        pos.x = Rect::Clamped(int64_t{pos.x} - it->dx);
        pos.y = Rect::Clamped(int64_t{pos.y} - it->dy);
      }
      it->dx = it->dy = 0;
    }
  }

  // Each sticky box moved just far enough to keep its offsets from the edges of what it sticks
  // in (the view, or the nearest box round it that scrolls or hides its overflow), never past
  // its block's content box; an outer box is moved before the boxes inside it, which move with
  // it. A table's cell or row keeps its place: the engine paints a table's cells under the rows
  // after them, so one moved there was painted over. True when a box stands elsewhere now.
  bool Stick() {
    bool moved = false;
    for (Stuck& st : stuck) {
      const litehtml::element::ptr el = st.el.lock();
      if (!el) continue;
      const auto [dx, dy] = StickShift(el, st.offsets);
      if (dx == st.dx && dy == st.dy) continue;
      litehtml::position& pos = el->get_position();
      pos.x = Rect::Clamped(int64_t{pos.x} + dx - st.dx);
      pos.y = Rect::Clamped(int64_t{pos.y} + dy - st.dy);
      st.dx = dx;
      st.dy = dy;
      moved = true;
    }
    return moved;
  }

  // How far the sticky `el`, standing where the layout put it (the boxes round it already
  // moved), is to be moved to keep its offsets.
  std::pair<int, int> StickShift(const litehtml::element::ptr& el, const StickyOffsets& offsets) const {
    const litehtml::element::ptr parent = el->parent();
    const litehtml::style_display display = el->get_display();
    if (!parent || !Displayed(el) || display == litehtml::display_inline || display == litehtml::display_table_cell ||
        display == litehtml::display_table_row || display == litehtml::display_table_row_group ||
        display == litehtml::display_table_header_group || display == litehtml::display_table_footer_group) {
      return {0, 0};
    }
    // What it sticks in: the client area of the nearest box round it whose overflow is not
    // visible, else the view (at its own place for a box fixed in it).
    Rect port{viewScrollX, viewScrollY, viewWidth, viewHeight};
    for (litehtml::element::ptr up = parent; up; up = up->parent()) {
      if (up->get_element_position() == litehtml::element_position_fixed) {
        port = Rect{0, 0, viewWidth, viewHeight};
        break;
      }
      if (up->have_parent() && up->get_overflow() != litehtml::overflow_visible) {
        const Rect border = BorderBox(up);
        const litehtml::margins b = up->get_borders();
        port = Rect{Rect::Clamped(int64_t{border.x} + b.left), Rect::Clamped(int64_t{border.y} + b.top),
                    std::max(0, Rect::Clamped(int64_t{border.width} - b.left - b.right)),
                    std::max(0, Rect::Clamped(int64_t{border.height} - b.top - b.bottom))};
        break;
      }
    }
    auto offset = [&](const std::string& value, int of) {
      return box_style::LengthText(*el, value.c_str(), static_cast<double>(of));
    };
    const Rect box = BorderBox(el);
    const litehtml::margins margin = el->get_margins();
    const litehtml::position block = PlacementOf(parent);
    // Along one way: the box from `start` to `end` with its margins, its block from
    // `blockStart` to `blockEnd`, the port from `portStart` to `portEnd`.
    auto shift = [](std::optional<double> before, std::optional<double> after, int64_t start, int64_t end,
                    int64_t marginBefore, int64_t marginAfter, int64_t blockStart, int64_t blockEnd,
                    int64_t portStart, int64_t portEnd) -> int {
      if (before) {
        const int64_t want = portStart + static_cast<int64_t>(std::lround(*before)) - start;
        const int64_t room = blockEnd - marginAfter - end;
        const int64_t by = std::min(want, room);
        if (by > 0) return static_cast<int>(std::min<int64_t>(by, INT32_MAX / 2));
      }
      if (after) {
        const int64_t want = end - (portEnd - static_cast<int64_t>(std::lround(*after)));
        const int64_t room = start - marginBefore - blockStart;
        const int64_t by = std::min(want, room);
        if (by > 0) return -static_cast<int>(std::min<int64_t>(by, INT32_MAX / 2));
      }
      return 0;
    };
    const int dx = shift(offset(offsets.left, port.width), offset(offsets.right, port.width), box.x, box.Right(),
                         margin.left, margin.right, block.x, int64_t{block.x} + block.width, port.x, port.Right());
    const int dy = shift(offset(offsets.top, port.height), offset(offsets.bottom, port.height), box.y, box.Bottom(),
                         margin.top, margin.bottom, block.y, int64_t{block.y} + block.height, port.y, port.Bottom());
    return {dx, dy};
  }

  // A scrolled element's children sit that far up and left of where the layout put them;
  // everything inside follows, as the engine places each element from its parent. Sticky boxes
  // stick again where they are then.
  void ApplyScrolls() {
    ++placing;
    Unstick();
    for (const auto& [id, want] : scrolls) {
      auto it = elements.find(id);
      if (it == elements.end()) continue;
      Offset& have = appliedScrolls[id];
      const int64_t dx = int64_t{want.x} - have.x, dy = int64_t{want.y} - have.y;
      if (dx == 0 && dy == 0) continue;
      for (size_t i = 0; i < it->second->get_children_count(); ++i) {
        litehtml::element::ptr child = it->second->get_child(static_cast<int>(i));
        if (!child) continue;
        child->get_position().x = Rect::Clamped(child->get_position().x - dx);
        child->get_position().y = Rect::Clamped(child->get_position().y - dy);
      }
      have = want;
    }
    Stick();
  }

  // The view scrolled to (x, y): sticky boxes follow. True when one moved.
  bool ScrollView(int x, int y) {
    if (x == viewScrollX && y == viewScrollY) return false;
    viewScrollX = x;
    viewScrollY = y;
    if (stuck.empty()) return false;
    Unstick();
    if (!Stick()) return false;
    ++placing;
    return true;
  }

  // Every layout places the children afresh.
  void Render() {
    ++placing;
    ForgetPlaces(document->root());
    document->render(std::max(viewWidth, 1));
    appliedScrolls.clear();
    FindStickyBoxes();
    ApplyScrolls();
  }

  void LayOut() {
    if (!document) return;
    if (laidOutWidth == viewWidth && laidOutHeight == viewHeight) return;
    container.SetView(viewWidth, viewHeight);
    if ((laidOutHeight != viewHeight || laidOutWidth != viewWidth) && document->media_changed()) {
      DropEmptyPseudoElementsOfPage(*document);
    }
    Render();
    laidOutWidth = viewWidth;
    laidOutHeight = viewHeight;
  }

  // Every scroll bar of the page, in page coordinates. Where a box shows both, each stops short
  // of the square corner between them.
  std::vector<PageLayout::Scrollbar> Scrollbars(const PageLayout& page) const {
    std::vector<PageLayout::Scrollbar> out;
    for (const auto& [id, el] : elements) {
      if (!ScrollsEitherWay(*el)) continue;
      ElementBox box;
      if (!page.Box(id, &box) || !box.displayed || (!box.verticalBar && !box.horizontalBar)) continue;
      auto scrolled = appliedScrolls.find(id);
      const Offset position = scrolled != appliedScrolls.end() ? scrolled->second : Offset{};
      const int clientHeight = box.ClientHeight();
      const int corner = box.verticalBar && box.horizontalBar ? kScrollbarWidth : 0;
      if (box.verticalBar) {
        PageLayout::Scrollbar bar = PlaceScrollbar(
            Rect{Rect::Clamped(int64_t{box.padding.Right()} - kScrollbarWidth), box.padding.y, kScrollbarWidth,
                 std::max(0, box.padding.height - corner)},
            true, clientHeight, box.scrollHeight, position.y);
        bar.id = id;
        out.push_back(bar);
      }
      if (box.horizontalBar) {
        PageLayout::Scrollbar bar = PlaceScrollbar(
            Rect{box.padding.x, Rect::Clamped(int64_t{box.padding.Bottom()} - kScrollbarWidth),
                 std::max(0, box.padding.width - corner), kScrollbarWidth},
            false, box.ClientWidth(), box.scrollWidth, position.x);
        bar.id = id;
        out.push_back(bar);
      }
    }
    return out;
  }

  void Index(const litehtml::element::ptr& el) {
    if (uint32_t id = LayoutId(el)) elements[id] = el;
    for (size_t i = 0; i < el->get_children_count(); ++i) Index(el->get_child(static_cast<int>(i)));
  }
};

PageLayout::PageLayout() : state_(std::make_unique<State>()) {}
PageLayout::~PageLayout() {
  // The elements refer to the document; the document refers to the container.
  state_->elements.clear();
  state_->document.reset();
}

void PageLayout::SetImageFetcher(ImageFetcher fetcher) { state_->container.SetFetcher(std::move(fetcher)); }
void PageLayout::SetCanvasSource(CanvasSource source) { state_->container.SetCanvasSource(std::move(source)); }

int CanvasExtent(const char* attribute, int fallback) {
  if (attribute == nullptr) return fallback;
  const char* at = attribute;
  while (*at == ' ' || *at == '\t' || *at == '\n' || *at == '\r' || *at == '\f') ++at;
  if (*at == '+') ++at;
  if (*at < '0' || *at > '9') return fallback;
  int64_t value = 0;
  for (; *at >= '0' && *at <= '9'; ++at) value = std::min<int64_t>(value * 10 + (*at - '0'), INT32_MAX);
  return static_cast<int>(value);
}

void PageLayout::SetViewSize(int width, int height) {
  state_->viewWidth = std::clamp(width, 0, 32767);
  state_->viewHeight = std::clamp(height, 0, 32767);
  state_->LayOut();
}

int PageLayout::ViewWidth() const { return state_->viewWidth; }
int PageLayout::ViewHeight() const { return state_->viewHeight; }

void PageLayout::Load(const std::string& html, const std::string& baseUrl) {
  State& s = *state_;
  if (s.document && baseUrl == s.loadedBase && s.ChangeTextInPlace(html)) {
    s.loadedHtml = html;
    // As after a load: what lies under the pointer may have moved.
    if (s.pointerIn && s.ApplyPointer(false)) s.Render();
    return;
  }
  s.loadedHtml = html;
  s.loadedBase = baseUrl;
  ++s.placing;
  s.runs.clear();
  s.runElements.clear();
  s.elements.clear();
  s.appliedScrolls.clear();
  s.stuck.clear();
  s.document.reset();
  s.container.SetBaseUrl(baseUrl);
  s.container.BeginDocument();
  s.container.SetView(s.viewWidth, s.viewHeight);
  s.document = litehtml::document::createFromUTF8(html.c_str(), &s.container, &MasterContext());
  s.laidOutWidth = s.laidOutHeight = -1;
  s.focusedElement.reset();
  if (s.document && s.document->root()) {
    DropEmptyPseudoElementsOfPage(*s.document);
    s.Index(s.document->root());
    s.ApplyFocus();
  }
  s.LayOut();
  // The styles of the pointer may change sizes: lay the page out with them.
  if (s.pointerIn && s.ApplyPointer(false)) s.Render();
}

bool PageLayout::SetPointer(int x, int y, int viewX, int viewY, bool pressed) {
  State& s = *state_;
  bool pressedBefore = s.pointerIn && s.pointerPressed;
  s.pointerIn = true;
  s.pointerPressed = pressed;
  s.pointerX = x;
  s.pointerY = y;
  s.pointerViewX = viewX;
  s.pointerViewY = viewY;
  bool changed = s.ApplyPointer(pressedBefore);
  if (changed) s.Render();
  return changed;
}

bool PageLayout::SetFocused(uint32_t id) {
  State& s = *state_;
  s.focusedId = id;
  const bool changed = s.ApplyFocus();
  if (changed) s.Render();
  return changed;
}

bool PageLayout::ClearPointer() {
  State& s = *state_;
  if (!s.pointerIn) return false;
  s.pointerIn = false;
  s.pointerPressed = false;
  bool changed = s.ApplyPointer(false);
  if (changed) s.Render();
  return changed;
}

bool PageLayout::Loaded() const { return state_->document != nullptr; }

int PageLayout::PageWidth() const {
  return state_->document ? std::max(state_->document->width(), state_->viewWidth) : state_->viewWidth;
}

int PageLayout::PageHeight() const {
  return state_->document ? std::max(state_->document->height(), state_->viewHeight) : state_->viewHeight;
}

bool PageLayout::DrawsOutline(uint32_t id) const {
  auto it = state_->elements.find(id);
  return it != state_->elements.end() && it->second && DrawsOwnOutline(*it->second);
}

bool PageLayout::Shows(uint32_t id) const {
  auto it = state_->elements.find(id);
  if (it == state_->elements.end() || !Displayed(it->second) || !it->second->is_visible()) return false;
  for (auto e = it->second; e; e = e->parent()) {
    if (LayoutId(e) != 0 && (OpacityOf(e) <= 0 || ClippedAway(e))) return false;
  }
  return true;
}

bool PageLayout::BorderBoxOf(uint32_t id, Rect* border, bool* displayed) const {
  auto it = state_->elements.find(id);
  if (it == state_->elements.end() || border == nullptr || displayed == nullptr) return false;
  *displayed = Displayed(it->second);
  *border = *displayed ? BorderBox(it->second) : Rect{};
  return true;
}

bool PageLayout::Box(uint32_t id, ElementBox* out) const {
  auto it = state_->elements.find(id);
  if (it == state_->elements.end() || out == nullptr) return false;
  const litehtml::element::ptr& el = it->second;
  *out = ElementBox();
  if (!Displayed(el)) {
    out->displayed = false;
    return true;
  }
  out->border = BorderBox(el);
  litehtml::margins border = el->get_borders(), padding = el->get_paddings();
  auto inset = [](const Rect& r, const litehtml::margins& m) {
    return Rect{Rect::Clamped(int64_t{r.x} + m.left), Rect::Clamped(int64_t{r.y} + m.top),
                Rect::Clamped(std::max<int64_t>(0, int64_t{r.width} - m.left - m.right)),
                Rect::Clamped(std::max<int64_t>(0, int64_t{r.height} - m.top - m.bottom))};
  };
  out->padding = inset(out->border, border);
  out->content = inset(out->padding, padding);
  out->drawn = Drawn(el, out->border);
  PageMatrix(*el, &out->drawing);
  // What the box holds, from the client area's top left corner: its height and width are
  // those of what it holds, which its bars leave room for beside and below it.
  Rect extent{out->padding.x, out->padding.y, 0, 0};
  GrowByDescendants(el, &extent);
  // The content is measured where it lies unscrolled. Content above or left of the padding box
  // cannot be scrolled to.
  auto scrolled = state_->appliedScrolls.find(id);
  State::Offset shift = scrolled != state_->appliedScrolls.end() ? scrolled->second : State::Offset{};
  const int contentWidth = Rect::Clamped(int64_t{extent.Right()} + shift.x - out->padding.x);
  const int contentHeight = Rect::Clamped(int64_t{extent.Bottom()} + shift.y - out->padding.y);
  litehtml::element_position position = el->get_element_position();
  out->positioned = position != litehtml::element_position_static;
  for (auto e = el; e && !out->fixed; e = e->parent()) {
    out->fixed = e->get_element_position() == litehtml::element_position_fixed;
  }
  // Boxes fixed in the view show no bars of their own. A box whose layout made room for its
  // vertical bar has one; the horizontal bar is decided next, against the width the content is
  // seen in, and takes room from its height. A box laid out without that room (a table's cell,
  // or one whose placed boxes reach below it) shows its vertical bar over its content.
  if (!out->fixed) {
    const litehtml::overflow across = OverflowAlong(*el, false), down = OverflowAlong(*el, true);
    auto barAcross = [&] {
      return out->padding.height >= kScrollbarWidth && out->padding.width > 0 &&
             (across == litehtml::overflow_scroll ||
              (across == litehtml::overflow_auto && contentWidth > out->ClientWidth()));
    };
    out->verticalBar = RoomForBarDown(*el).value_or(false);
    out->horizontalBar = barAcross();
    if (!out->verticalBar) {
      out->verticalBar = out->padding.width >= kScrollbarWidth && out->ClientHeight() > 0 &&
                         (down == litehtml::overflow_scroll ||
                          (down == litehtml::overflow_auto && contentHeight > out->ClientHeight()));
      if (out->verticalBar) out->horizontalBar = barAcross();
    }
  }
  out->scrollWidth = std::max(out->ClientWidth(), contentWidth);
  out->scrollHeight = std::max(out->ClientHeight(), contentHeight);
  return true;
}

bool PageLayout::PictureSize(const std::string& url, int* width, int* height) {
  return state_->container.PictureSizeOf(url, width, height);
}

bool PageLayout::ComputedStyle(uint32_t id, const std::string& property, std::string* out) const {
  auto it = state_->elements.find(id);
  if (it == state_->elements.end() || out == nullptr) return false;
  const litehtml::element::ptr& el = it->second;
  if (property == "display") {
    // The engine keeps display as its own value, set by the master style sheet too.
    static const char* const kDisplay[] = {"none", "block", "inline", "inline-block", "inline-table", "list-item",
                                           "table", "table-caption", "table-cell", "table-column",
                                           "table-column-group", "table-footer-group", "table-header-group",
                                           "table-row", "table-row-group", "inline"};
    size_t d = static_cast<size_t>(el->get_display());
    if (d >= std::size(kDisplay)) return false;
    *out = kDisplay[d];
    return true;
  }
  // Margins and paddings as used: "auto" and percentages worked out against the layout, in
  // pixels, as the browser answers them (a centred block's side margins included).
  if ((property.rfind("margin-", 0) == 0 || property.rfind("padding-", 0) == 0) && Displayed(el)) {
    litehtml::margins m = property[0] == 'm' ? el->get_margins() : el->get_paddings();
    // The room of a vertical bar is not the box's padding.
    if (property[0] == 'p' && RoomForBarDown(*el).value_or(false)) m.right = std::max(0, m.right - kScrollbarWidth);
    const std::string side = property.substr(property.find('-') + 1);
    const int* value = side == "top" ? &m.top : side == "right" ? &m.right : side == "bottom" ? &m.bottom
                     : side == "left" ? &m.left : nullptr;
    if (value != nullptr) {
      *out = std::to_string(*value) + "px";
      return true;
    }
  }
  // A sticky box's position and offsets as written, not as the engine lays it out.
  if (StickyOffsets sticky; (property == "position" || property == "top" || property == "right" ||
                             property == "bottom" || property == "left") &&
                            StickyOffsetsOf(*el, &sticky)) {
    *out = property == "position" ? sticky.position
           : property == "top"    ? sticky.top
           : property == "right"  ? sticky.right
           : property == "bottom" ? sticky.bottom
                                  : sticky.left;
    return true;
  }
  static const char* const kInherited[] = {"color", "font-family", "font-size", "font-style", "font-weight",
                                           "font-variant", "line-height", "text-align", "text-indent",
                                           "text-transform", "visibility", "white-space", "cursor",
                                           "letter-spacing", "word-spacing", "list-style-type",
                                           "list-style-position", "border-collapse", "border-spacing",
                                           "text-shadow", "pointer-events", "fill", "fill-opacity", "fill-rule",
                                           "stroke", "stroke-width", "stroke-opacity", "stroke-dasharray",
                                           "stroke-dashoffset", "stroke-linecap", "stroke-linejoin",
                                           "stroke-miterlimit", "text-anchor", "clip-rule", "marker",
                                           "marker-start", "marker-mid", "marker-end"};
  bool inherited = std::find(std::begin(kInherited), std::end(kInherited), property) != std::end(kInherited);
  const char* value = el->get_style_property(property.c_str(), inherited, nullptr);
  if (value == nullptr || *value == 0) return false;
  *out = value;
  // A length of the view alone, which the style adapter wrote as a calc() for the layout, reads
  // as it was written.
  if (out->size() > 6 && out->compare(0, 5, "calc(") == 0 && out->back() == ')') {
    const std::string inner = out->substr(5, out->size() - 6);
    const size_t unit = inner.find_first_not_of("+-.0123456789");
    if (unit != std::string::npos && unit > 0 &&
        (inner.compare(unit, std::string::npos, "vw") == 0 || inner.compare(unit, std::string::npos, "vh") == 0 ||
         inner.compare(unit, std::string::npos, "vmin") == 0 || inner.compare(unit, std::string::npos, "vmax") == 0)) {
      *out = inner;
    }
  }
  return true;
}

uint32_t PageLayout::ElementAt(int x, int y, int viewX, int viewY) const {
  std::vector<uint32_t> all = ElementsAt(x, y, viewX, viewY);
  return all.empty() ? 0 : all.front();
}

namespace {

// Where an element is painted among the positioned boxes: the z-index of its outermost
// positioned ancestor (or itself) that has one, 0 for the page's flow.
int StackLevel(litehtml::element::ptr el) {
  int level = 0;
  for (; el; el = el->parent()) {
    if (el->get_element_position() != litehtml::element_position_static && el->get_zindex() != 0) {
      level = el->get_zindex();
    }
  }
  return level;
}

bool InFixedBox(litehtml::element::ptr el) {
  for (; el; el = el->parent()) {
    if (el->get_element_position() == litehtml::element_position_fixed) return true;
  }
  return false;
}

bool IsInsideOf(litehtml::element::ptr el, const litehtml::element::ptr& outer) {
  for (; el; el = el->parent()) {
    if (el == outer) return true;
  }
  return false;
}

// Elements left out of a paint for as long as it lives; what they were is put back after.
class LeftOut {
 public:
  explicit LeftOut(const std::vector<litehtml::element::ptr>& elements) : elements_(elements) {
    for (const auto& el : elements_) {
      was_.push_back(el->skip());
      el->skip(true);
    }
  }
  ~LeftOut() {
    for (size_t i = elements_.size(); i-- > 0;) elements_[i]->skip(was_[i]);
  }
  LeftOut(const LeftOut&) = delete;
  LeftOut& operator=(const LeftOut&) = delete;

 private:
  const std::vector<litehtml::element::ptr>& elements_;
  std::vector<bool> was_;
};

}  // namespace

std::vector<uint32_t> PageLayout::ElementsAt(int x, int y, int viewX, int viewY) const {
  std::vector<uint32_t> out;
  if (!state_->document || !state_->document->root()) return out;
  std::vector<litehtml::element::ptr> clipped;
  for (const auto& [id, el] : state_->elements) {
    if (ClippedAway(el)) clipped.push_back(el);
  }
  LeftOut unseen(clipped);
  auto inClipped = [&](const litehtml::element::ptr& el) {
    for (const auto& c : clipped)
      if (IsInsideOf(el, c)) return true;
    return false;
  };
  litehtml::element::ptr hit = state_->document->root()->get_element_by_point(x, y, viewX, viewY);
  // The engine looks through positioned boxes in an order other than the one they are painted
  // in: the box painted on top at the point takes it (a higher z-index, then the later of equal
  // ones), as a dialog over the overlay that covers the rest of the page does.
  litehtml::element::ptr top;
  int topLevel = 0;
  uint32_t topId = 0;
  for (const auto& [id, el] : state_->elements) {
    if (el->get_element_position() == litehtml::element_position_static || !Displayed(el) || !el->is_visible() ||
        inClipped(el) || PassesPointer(*el)) {
      continue;
    }
    const bool fixed = InFixedBox(el);
    if (!HoldsPoint(el, fixed ? viewX : x, fixed ? viewY : y)) continue;
    const int level = StackLevel(el);
    if (!top || level > topLevel || (level == topLevel && id > topId)) {
      top = el;
      topLevel = level;
      topId = id;
    }
  }
  if (top && topLevel > StackLevel(hit) && !IsInsideOf(hit, top)) {
    // Inside a fixed box, what it holds lies where the view is. The engine tests a box at a
    // point of its parent's content box (a fixed one's: of the view).
    const bool fixed = InFixedBox(top);
    int px = fixed ? viewX : x, py = fixed ? viewY : y;
    const litehtml::element::ptr parent = top->parent();
    if (parent && top->get_element_position() != litehtml::element_position_fixed) {
      const litehtml::position origin = parent->get_placement();
      px = Rect::Clamped(int64_t{px} - origin.x);
      py = Rect::Clamped(int64_t{py} - origin.y);
    }
    litehtml::element::ptr inner = top->get_element_by_point(px, py, viewX, viewY);
    hit = inner && IsInsideOf(inner, top) ? inner : top;
  }
  // The engine stops at an inline element whose lines hold the point, even where what lies
  // there is a block inside it (Select2's selection box in its inline wrapper, whose press
  // opens the list): the innermost element inside whose box holds the point takes it.
  if (hit && hit->get_display() == litehtml::display_inline && !InFixedBox(hit)) {
    for (bool deeper = true; deeper;) {
      deeper = false;
      for (size_t i = hit->get_children_count(); i-- > 0;) {
        litehtml::element::ptr child = hit->get_child(static_cast<int>(i));
        if (!child || child->get_display() == litehtml::display_inline_text || !Displayed(child) ||
            !child->is_visible() || child->is_positioned() || inClipped(child) || PassesPointer(*child)) {
          continue;
        }
        if (!HoldsPoint(child, x, y)) continue;
        hit = child;
        deeper = true;
        break;
      }
    }
  }
  for (auto e = hit; e; e = e->parent()) {
    if (uint32_t id = LayoutId(e)) out.push_back(id);
  }
  return out;
}

void PageLayout::SetViewScroll(int left, int top) { state_->ScrollView(left, top); }

void PageLayout::SetElementScroll(uint32_t id, int left, int top) {
  State& s = *state_;
  if (left == 0 && top == 0) {
    s.scrolls.erase(id);
    // Put back what is applied now, then forget it.
    auto it = s.appliedScrolls.find(id);
    if (it != s.appliedScrolls.end()) {
      s.scrolls[id] = State::Offset{};
      s.ApplyScrolls();
      s.scrolls.erase(id);
      s.appliedScrolls.erase(id);
    }
    return;
  }
  s.scrolls[id] = State::Offset{left, top};
  s.ApplyScrolls();
}

bool PageLayout::ScrollbarAt(int x, int y, Scrollbar* out) const {
  for (const Scrollbar& bar : state_->Scrollbars(*this)) {
    if (bar.PartAt(x, y) != Scrollbar::kOutside) {
      if (out != nullptr) *out = bar;
      return true;
    }
  }
  return false;
}

bool PageLayout::ScrollbarOf(uint32_t id, Scrollbar* out, bool vertical) const {
  for (const Scrollbar& bar : state_->Scrollbars(*this)) {
    if (bar.id != id || bar.vertical != vertical) continue;
    if (out != nullptr) *out = bar;
    return true;
  }
  return false;
}

namespace {

// A view-sized bitmap and where the page is painted in it.
struct View {
  uint32_t* pixels;
  int width, height, stride, scrollX, scrollY;
  uint32_t* Row(int y) const {
    return reinterpret_cast<uint32_t*>(reinterpret_cast<unsigned char*>(pixels) + static_cast<size_t>(y) * stride);
  }
};

struct Area {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool Empty() const { return x1 <= x0 || y1 <= y0; }
};

// Paints the page's `area` of the view afresh over white, leaving `hidden` out.
void PaintArea(litehtml::document& document, const View& view, const Area& area,
               const std::vector<litehtml::element::ptr>& hidden) {
  cairo_surface_t* surface = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(view.pixels),
                                                                 CAIRO_FORMAT_ARGB32, view.width, view.height, view.stride);
  cairo_t* cr = cairo_create(surface);
  cairo_rectangle(cr, area.x0, area.y0, area.x1 - area.x0, area.y1 - area.y0);
  cairo_clip(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  {
    LeftOut out(hidden);
    litehtml::position clip(area.x0, area.y0, area.x1 - area.x0, area.y1 - area.y0);
    document.draw(reinterpret_cast<litehtml::uint_ptr>(cr), -view.scrollX, -view.scrollY, &clip);
  }
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
}

// The part of the view an element and what it holds may paint, with a line of room for what
// glyphs draw outside their boxes.
Area AreaOf(const litehtml::element::ptr& el, const View& view) {
  Rect r = BorderBox(el);
  GrowByDescendants(el, &r);
  r = Drawn(el, r);
  const bool fixed = InFixedBox(el);
  const int64_t left = int64_t{r.x} - (fixed ? 0 : view.scrollX) - 2, top = int64_t{r.y} - (fixed ? 0 : view.scrollY) - 2;
  return Area{static_cast<int>(std::clamp<int64_t>(left, 0, view.width)),
              static_cast<int>(std::clamp<int64_t>(top, 0, view.height)),
              static_cast<int>(std::clamp<int64_t>(left + r.width + 4, 0, view.width)),
              static_cast<int>(std::clamp<int64_t>(top + r.height + 4, 0, view.height))};
}

// Where see-through siblings are painted one over another: the page's flow first, then
// positioned boxes by z-index; otherwise in the document's order.
void InPaintOrder(std::vector<SeeThrough>* group) {
  std::stable_sort(group->begin(), group->end(), [](const SeeThrough& a, const SeeThrough& b) {
    const bool pa = a.el->is_positioned(), pb = b.el->is_positioned();
    if (pa != pb) return pb;
    return pa && StackLevel(a.el) < StackLevel(b.el);
  });
}

// See-through elements are drawn as browsers draw a group. `view` holds the page painted with
// every element of `group` left out (and `hidden`). Each, bottom first, is painted alone among
// them, with the ones inside it mixed in the same way; where that paint differs from the one
// without any of them, the element shows, and the view there moves towards it by its opacity.
void MixSeeThrough(litehtml::document& document, const View& view, std::vector<SeeThrough>& group,
                   const std::vector<litehtml::element::ptr>& hidden) {
  if (group.empty()) return;
  InPaintOrder(&group);
  // Only the part of the view the group covers is painted again and kept.
  std::vector<Area> areas;
  Area all;
  for (const SeeThrough& t : group) {
    areas.push_back(Displayed(t.el) ? AreaOf(t.el, view) : Area{});
    const Area& a = areas.back();
    if (a.Empty()) continue;
    all = all.Empty() ? a : Area{std::min(all.x0, a.x0), std::min(all.y0, a.y0), std::max(all.x1, a.x1), std::max(all.y1, a.y1)};
  }
  if (all.Empty()) return;
  const size_t pixels = static_cast<size_t>(view.width) * view.height;
  const std::unique_ptr<uint32_t[]> without(new uint32_t[pixels]), alone(new uint32_t[pixels]);
  const View bare{without.get(), view.width, view.height, view.width * 4, view.scrollX, view.scrollY};
  const View own{alone.get(), view.width, view.height, view.width * 4, view.scrollX, view.scrollY};
  for (int y = all.y0; y < all.y1; ++y) std::copy(view.Row(y) + all.x0, view.Row(y) + all.x1, bare.Row(y) + all.x0);
  for (size_t i = 0; i < group.size(); ++i) {
    SeeThrough& t = group[i];
    const Area& area = areas[i];
    if (area.Empty()) continue;
    std::vector<litehtml::element::ptr> leave = hidden;
    for (const SeeThrough& other : group) {
      if (&other != &t) leave.push_back(other.el);
    }
    const size_t outside = leave.size();
    for (const SeeThrough& in : t.inner) leave.push_back(in.el);
    PaintArea(document, own, area, leave);
    leave.resize(outside);
    MixSeeThrough(document, own, t.inner, leave);
    // Both paints are opaque: each channel moves from what is below towards the element.
    const uint32_t weight = static_cast<uint32_t>(t.alpha * 256 + 0.5);
    for (int y = area.y0; y < area.y1; ++y) {
      uint32_t* row = view.Row(y);
      const uint32_t* mine = own.Row(y);
      const uint32_t* under = bare.Row(y);
      for (int x = area.x0; x < area.x1; ++x) {
        if (mine[x] == under[x]) continue;
        const uint32_t a = mine[x], b = row[x];
        uint32_t mixed = 0;
        for (int shift = 0; shift < 32; shift += 8) {
          const uint32_t ca = (a >> shift) & 0xFF, cb = (b >> shift) & 0xFF;
          mixed |= ((cb * (256 - weight) + ca * weight + 128) >> 8) << shift;
        }
        row[x] = mixed;
      }
    }
  }
}

}  // namespace

void PageLayout::Render(uint32_t* pixels, int width, int height, int stride, int scrollX, int scrollY,
                        const std::vector<Rect>& replaced, const std::vector<Rect>& fields) {
  if (pixels == nullptr || width <= 0 || height <= 0 || stride < width * 4) return;
  state_->ScrollView(scrollX, scrollY);
  cairo_surface_t* surface = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(pixels), CAIRO_FORMAT_ARGB32, width, height, stride);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  if (state_->document) {
    litehtml::position clip(0, 0, width, height);
    std::vector<litehtml::position> hidden;
    for (const Rect& r : replaced) hidden.emplace_back(r.x, r.y, r.width, r.height);
    state_->container.SetHiddenText(std::move(hidden));
    std::vector<litehtml::position> fieldAreas;
    for (const Rect& r : fields) fieldAreas.emplace_back(r.x, r.y, r.width, r.height);
    state_->container.SetFieldAreas(std::move(fieldAreas));
    state_->container.BeginPaint();
    const View view{pixels, width, height, stride, scrollX, scrollY};
    std::vector<litehtml::element::ptr> vanished;
    std::vector<SeeThrough> translucent;
    size_t count = 0;
    FindSeeThrough(state_->document->root(), &vanished, &translucent, &count);
    {
      std::vector<litehtml::element::ptr> leave = vanished;
      for (const SeeThrough& t : translucent) leave.push_back(t.el);
      LeftOut out(leave);
      state_->document->draw(reinterpret_cast<litehtml::uint_ptr>(cr), -scrollX, -scrollY, &clip);
    }
    cairo_surface_flush(surface);
    MixSeeThrough(*state_->document, view, translucent, vanished);
    cairo_surface_mark_dirty(surface);
    state_->container.EndPaint();
    state_->container.SetHiddenText({});
    state_->container.SetFieldAreas({});
    PaintSelectedText(cr, scrollX, scrollY);
    // Scroll bars over their elements; where a box has both, the corner between them is of
    // the bars' track.
    const std::vector<Scrollbar> bars = state_->Scrollbars(*this);
    for (size_t i = 0; i < bars.size(); ++i) {
      const Scrollbar& bar = bars[i];
      PaintBar(cr, bar, scrollX, scrollY);
      // A box's vertical bar comes just before its horizontal one.
      if (bar.vertical || i == 0 || !bars[i - 1].vertical || bars[i - 1].id != bar.id) continue;
      FillRect(cr, kTrackColour, Rect{bar.bar.Right(), bar.bar.y, kScrollbarWidth, kScrollbarWidth}, scrollX, scrollY);
    }
  }
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
}

void PageLayout::PaintScrollbars(uint32_t* pixels, int width, int height, int stride,
                                 const std::vector<Scrollbar>& bars) {
  if (pixels == nullptr || width <= 0 || height <= 0 || stride < width * 4 || bars.empty()) return;
  cairo_surface_t* surface = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(pixels), CAIRO_FORMAT_ARGB32, width, height, stride);
  cairo_t* cr = cairo_create(surface);
  for (const Scrollbar& bar : bars) PaintBar(cr, bar, 0, 0);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
}

const std::vector<TextRun>& PageLayout::TextRuns() const {
  state_->FindRuns();
  return state_->runs;
}

uint64_t PageLayout::TextRunsVersion() const {
  state_->FindRuns();
  return state_->runsPlacing;
}

namespace {

// The byte offsets in `text` where a character starts, and its end.
std::vector<size_t> CharacterStarts(const std::string& text) {
  std::vector<size_t> starts;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  return starts;
}

}  // namespace

int PageLayout::TextRunX(size_t run, size_t at) const {
  State& s = *state_;
  s.FindRuns();
  if (run >= s.runs.size() || at == 0) return 0;
  const TextRun& r = s.runs[run];
  if (at >= r.text.size()) return r.box.width;
  // A place is measured from a character's start.
  while (at > 0 && (static_cast<unsigned char>(r.text[at]) & 0xC0) == 0x80) --at;
  // A transformed text of another length than the page's (upper case that grows) is measured
  // as the page wrote it.
  const std::string drawn = DrawnText(s.runElements[run]);
  const std::string& measured = drawn.size() == r.text.size() ? drawn : r.text;
  const int width = s.container.text_width(measured.substr(0, at).c_str(), s.runElements[run]->get_font());
  return std::clamp(width, 0, std::max(r.box.width, 0));
}

size_t PageLayout::TextRunByteAt(size_t run, int x) const {
  State& s = *state_;
  s.FindRuns();
  if (run >= s.runs.size()) return 0;
  // Text runs left to right: the places grow with the characters before them, and a long word
  // is searched, not measured character by character.
  const std::vector<size_t> starts = CharacterStarts(s.runs[run].text);
  size_t low = 0, high = starts.size() - 1;  // the last start at or left of x lies in [low, high]
  while (low < high) {
    const size_t mid = (low + high + 1) / 2;
    if (TextRunX(run, starts[mid]) <= x) low = mid;
    else high = mid - 1;
  }
  if (low + 1 < starts.size() &&
      int64_t{TextRunX(run, starts[low + 1])} - x < int64_t{x} - TextRunX(run, starts[low])) {
    return starts[low + 1];
  }
  return starts[low];
}

void PageLayout::SetSelectedText(std::vector<SelectedText> parts) {
  State& s = *state_;
  s.FindRuns();
  s.selected = std::move(parts);
  s.selectedPlacing = s.placing;
}

void PageLayout::PaintSelectedText(cairo_t* cr, int scrollX, int scrollY) {
  State& s = *state_;
  if (s.selected.empty() || s.selectedPlacing != s.placing) return;
  s.FindRuns();
  // The system's selection colours: white text on blue.
  const litehtml::web_color white(0xFF, 0xFF, 0xFF);
  for (const SelectedText& part : s.selected) {
    if (part.run >= s.runs.size() || part.from >= part.to) continue;
    const TextRun& run = s.runs[part.run];
    if (!run.shown || run.kind == TextRun::kBreak) continue;
    const int64_t dx = run.fixed ? 0 : scrollX, dy = run.fixed ? 0 : scrollY;
    const int64_t left = int64_t{run.box.x} + TextRunX(part.run, part.from) - dx;
    const int64_t right = int64_t{run.box.x} + TextRunX(part.run, part.to) - dx;
    if (right <= left) continue;
    cairo_save(cr);
    cairo_rectangle(cr, static_cast<double>(left), static_cast<double>(int64_t{run.box.y} - dy),
                    static_cast<double>(right - left), run.box.height);
    cairo_clip(cr);
    cairo_set_source_rgb(cr, 0x33 / 255.0, 0x99 / 255.0, 0xFF / 255.0);
    cairo_paint(cr);
    if (run.kind == TextRun::kWord) {
      const litehtml::element::ptr& el = s.runElements[part.run];
      const std::string drawn = DrawnText(el);
      const litehtml::position at(Rect::Clamped(int64_t{run.box.x} - dx), Rect::Clamped(int64_t{run.box.y} - dy),
                                  run.box.width, run.box.height);
      s.container.draw_text(reinterpret_cast<litehtml::uint_ptr>(cr), drawn.c_str(), el->get_font(), white, at);
    }
    cairo_restore(cr);
  }
}

std::unique_ptr<FieldText> PageLayout::FieldTextOf(uint32_t id, const std::string& shown, bool wrap) const {
  auto it = state_->elements.find(id);
  if (it == state_->elements.end()) return nullptr;
  const litehtml::element::ptr& el = it->second;
  int width = -1;
  if (wrap) {
    ElementBox box;
    width = Box(id, &box) ? box.content.width : 0;
  }
  int top = 0;
  PangoLayout* layout = state_->container.FieldLayout(el->get_font(), shown.c_str(), width, &top);
  if (layout == nullptr) return nullptr;
  if (!wrap) {
    // A field's line lies where the page's own paint puts it: centred in a taller field, and
    // its text centred in a line taller than the font.
    litehtml::element::ptr run = el;
    while (run->get_children_count() > 0) run = run->get_child(0);
    if (run != el) {
      top = static_cast<int>(std::clamp<int64_t>(
          int64_t{top} + PlacementOf(run).y - PlacementOf(el).y, INT32_MIN / 2, INT32_MAX / 2));
    }
  }
  const litehtml::web_color color = el->get_color("color", true, litehtml::web_color(0, 0, 0));
  return std::make_unique<FieldText>(layout, top,
                                     (uint32_t{color.red} << 16) | (uint32_t{color.green} << 8) | color.blue);
}

}  // namespace platform::html::layout
