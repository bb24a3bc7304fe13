// Flexible boxes laid out over the engine's block layout (see flex_layout.h). Sizes are worked
// out in fractions of pixels and only the edges are rounded, so that items sharing a width
// meet without gaps. A box never lays an item out more than a few times: once measured, once
// at its size, and once more only for an item that is itself a flexible box and is stretched.
#include "platform/html/layout/flex_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "platform/html/layout/box_style.h"
#include "platform/html/layout/css_values.h"
#include "platform/text.h"

namespace platform::html::layout {

using namespace box_style;

namespace {

// One item: an element, or a run of text that stands in the box with no element of its own.
struct Item {
  litehtml::element::ptr el;
  std::vector<litehtml::element::ptr> run;
  double runWidth = 0, runHeight = 0;
  int order = 0;
  double grow = 0, shrink = 1;
  // Border-box sizes along the main axis: the base size, the hypothetical one (held to its min
  // and max) and the one it gets.
  double base = 0, hypothetical = 0, target = 0;
  double minMain = 0, maxMain = kNone;
  bool minFromContent = false;  // the min is the content's, worked out when first needed
  double contentMain = 0;       // the preferred size of its content along the main axis
  bool frozen = false;
  // Margins: main start and end, cross start and end; those written "auto" are 0 here.
  double margin[4] = {0, 0, 0, 0};
  bool autoMargin[4] = {false, false, false, false};
  double outlineMain = 0, outlineCross = 0;  // paddings and borders
  double cross = 0;                           // its border-box size across
  bool crossAuto = true;
  std::string align;
  double mainPosition = 0, crossPosition = 0;  // of the border box in the content box

  double OuterTarget() const { return target + margin[0] + margin[1]; }
  double OuterHypothetical() const { return hypothetical + margin[0] + margin[1]; }
  double OuterBase() const { return base + margin[0] + margin[1]; }
};

struct Line {
  std::vector<Item*> items;
  double cross = 0;
  double crossPosition = 0;
};

}  // namespace

bool IsFlexDisplay(const char* written) {
  return Is(written, "flex") || Is(written, "inline-flex") || Is(written, "-webkit-flex") ||
         Is(written, "-webkit-inline-flex") || Is(written, "-ms-flexbox") || Is(written, "-ms-inline-flexbox");
}

void FlexLayout::Begin(const litehtml::element& box) {
  measured_.clear();
  running_ = 0;
  count_ = 0;
  // A grid is measured as a column is: as wide as its widest item.
  grid_ = IsGridDisplay(box.get_style_property(kWrittenDisplay, false, nullptr));
  const std::string direction = Word(box, "flex-direction", "row");
  row_ = !grid_ && direction != "column" && direction != "column-reverse";
  gap_ = row_ ? Length(box, "column-gap", std::nullopt).value_or(0) : 0;
}

int FlexLayout::Measure(const litehtml::element::ptr& child, int max_width) {
  if (!child || child->get_display() == litehtml::display_none) return row_ ? running_ : 0;
  // White space between items is no item (nor part of one).
  if (child->is_white_space()) return row_ ? running_ : 0;
  int width = 0;
  if (child->get_display() == litehtml::display_inline_text) {
    litehtml::size size;
    child->get_content_size(size, max_width);
    width = size.width;
  } else {
    if (auto* item = dynamic_cast<FlexParticipant*>(child.get())) item->SetFlexHeight(std::nullopt);
    width = child->render(0, 0, max_width);
    measured_.push_back(Measured{child.get(), max_width, width});
  }
  if (!row_) return width;
  const bool text = child->get_display() == litehtml::display_inline_text;
  if (count_ > 0 && !text) running_ += static_cast<int>(gap_);
  if (!text) ++count_;
  running_ = static_cast<int>(std::min<int64_t>(int64_t{running_} + width, 1 << 28));
  return running_;
}

void FlexLayout::Arrange(litehtml::html_tag& box, int minHeight) {
  if (grid_) return ArrangeGrid(box, minHeight);
  litehtml::position& content = box.get_position();
  const double innerWidth = std::max(0, content.width);
  int given = 0;
  const std::optional<double> definiteHeight =
      box.get_predefined_height(given) ? std::optional<double>(std::max(given, minHeight)) : std::nullopt;

  const std::string direction = Word(box, "flex-direction", "row");
  const bool row = direction != "column" && direction != "column-reverse";
  const bool reverse = direction == "row-reverse" || direction == "column-reverse";
  const std::string wrapping = Word(box, "flex-wrap", "nowrap");
  const bool wrap = wrapping == "wrap" || wrapping == "wrap-reverse";
  const std::string justify = Word(box, "justify-content", "flex-start");
  const std::string alignItems = Word(box, "align-items", "stretch");
  const std::string alignContent = Word(box, "align-content", "stretch");
  const double columnGap = Length(box, "column-gap", innerWidth).value_or(0);
  const double rowGap = Length(box, "row-gap", definiteHeight).value_or(0);
  const double mainGap = row ? columnGap : rowGap, crossGap = row ? rowGap : columnGap;
  const std::optional<double> mainSize = row ? std::optional<double>(innerWidth) : definiteHeight;

  // The items in their order, runs of text gathered into items of their own.
  std::vector<Item> items;
  for (BoxItem& found : BoxItems(box)) {
    Item item;
    item.el = std::move(found.el);
    item.run = std::move(found.run);
    items.push_back(std::move(item));
  }

  // Text the box's white-space keeps on one line is not broken.
  const litehtml::white_space whiteSpace = box.get_white_space();
  const bool wrapsText = whiteSpace != litehtml::white_space_nowrap && whiteSpace != litehtml::white_space_pre;
  auto lineRoom = [&](double width) { return wrapsText ? width : kNone; };

  auto renderAt = [&](Item& item, double width, bool again) {
    litehtml::element& el = *item.el;
    // An item laid out at that width already (measured so, or with that width of its own) is
    // left as it is: a bar's items keep their content's widths and are laid out once.
    const double horizontal = row ? item.outlineMain : item.outlineCross;
    if (!again && std::abs(el.get_position().width + horizontal - width) < 0.5) return;
    // The item is given its width as its own for this layout.
    litehtml::css_length written = el.get_css_width();
    litehtml::css_length used;
    const double outline = BorderBoxSizing(el) ? 0 : horizontal;
    used.set_value(static_cast<float>(std::max(0.0, width - outline)), litehtml::css_units_px);
    el.set_css_width(used);
    el.render(0, 0, static_cast<int>(innerWidth));
    el.set_css_width(written);
  };

  for (Item& item : items) {
    if (!item.el) {
      // A run of text: its words measured, to be broken into lines once its width is known.
      for (const litehtml::element::ptr& word : item.run) {
        litehtml::size size;
        word->get_content_size(size, static_cast<int>(innerWidth));
        word->get_position() = litehtml::position(0, 0, size.width, size.height);
        item.runWidth += size.width;
        item.runHeight = std::max<double>(item.runHeight, size.height);
      }
      item.runHeight = std::max<double>(item.runHeight, box.line_height());
      // Its lines are as wide as it is made; stretched, it keeps its text at its top.
      item.align = alignItems == "stretch" ? "flex-start" : alignItems;
      item.crossAuto = false;
      if (row) {
        item.base = item.hypothetical = item.contentMain = item.runWidth;
        for (const litehtml::element::ptr& word : item.run) {
          if (!word->is_white_space()) item.minMain = std::max<double>(item.minMain, word->get_position().width);
        }
        if (!wrapsText) item.minMain = item.runWidth;
      } else {
        item.cross = alignItems == "stretch" ? innerWidth : std::min(innerWidth, item.runWidth);
        item.base = item.hypothetical = item.contentMain = BreakWords(item.run, lineRoom(item.cross), item.runHeight);
        item.minMain = item.base;
      }
      continue;
    }
    litehtml::element& el = *item.el;
    item.order = static_cast<int>(std::strtol(el.get_style_property("order", false, "0"), nullptr, 10));
    item.grow = Number(el, "flex-grow", 0);
    item.shrink = Number(el, "flex-shrink", 1);
    item.align = Word(el, "align-self", "auto");
    if (item.align == "auto" || item.align == "normal") item.align = alignItems;
    // The preferred width, as measured in the block layout (or now, if that was at another width).
    int measured = -1;
    for (const Measured& m : measured_) {
      if (m.child == &el && m.maxWidth == static_cast<int>(innerWidth)) measured = m.width;
    }
    if (auto* participant = dynamic_cast<FlexParticipant*>(&el)) participant->SetFlexHeight(std::nullopt);
    if (measured < 0) measured = el.render(0, 0, static_cast<int>(innerWidth));
    const litehtml::margins engineMargins = el.get_margins();
    const litehtml::margins paddings = el.get_paddings(), borders = el.get_borders();
    const double horizontal = paddings.left + paddings.right + borders.left + borders.right;
    const double vertical = paddings.top + paddings.bottom + borders.top + borders.bottom;
    item.outlineMain = row ? horizontal : vertical;
    item.outlineCross = row ? vertical : horizontal;
    // Margins as written, percentages of the box's width; "auto" takes free room below.
    const char* sides[4] = {"margin-left", "margin-right", "margin-top", "margin-bottom"};
    const int engine[4] = {engineMargins.left, engineMargins.right, engineMargins.top, engineMargins.bottom};
    for (int side = 0; side < 4; ++side) {
      const int slot = row ? side : (side + 2) % 4;
      item.autoMargin[slot] = Is(el.get_style_property(sides[side], false, nullptr), "auto");
      item.margin[slot] = item.autoMargin[slot] ? 0 : Length(el, sides[side], innerWidth).value_or(engine[side]);
    }
    const double engineHorizontal = static_cast<double>(engineMargins.left) + engineMargins.right;
    // A size written for the box, as a border-box size.
    auto written = [&](const char* name, std::optional<double> base, double outline) -> std::optional<double> {
      std::optional<double> v = Length(el, name, base);
      if (v && !BorderBoxSizing(el)) *v += outline;
      return v;
    };
    const std::optional<double> crossBase = row ? definiteHeight : std::optional<double>(innerWidth);
    const std::optional<double> writtenCross = written(row ? "height" : "width", crossBase, item.outlineCross);
    item.crossAuto = !writtenCross;
    if (row) {
      item.contentMain = std::max(0.0, measured - engineHorizontal);
    } else {
      // A column's item is laid out at its width across first: its height follows from it.
      const double room = std::max(0.0, innerWidth - item.margin[2] - item.margin[3]);
      double width = writtenCross.value_or(std::min(room, std::max(0.0, measured - engineHorizontal)));
      if (item.align == "stretch" && item.crossAuto && !item.autoMargin[2] && !item.autoMargin[3]) width = room;
      renderAt(item, width, false);
      item.cross = width;
      item.contentMain = el.get_position().height + vertical;
    }
    const std::optional<double> writtenMain = written(row ? "width" : "height", mainSize, item.outlineMain);
    // The base size: flex-basis, else the size written along the axis, else the content's.
    const std::string basis = Word(el, "flex-basis", "auto");
    std::optional<double> base;
    if (basis != "auto" && basis != "content") base = written("flex-basis", mainSize, item.outlineMain);
    if (!base && basis == "auto") base = writtenMain;
    item.base = std::max(base.value_or(item.contentMain), item.outlineMain);
    // The min: as written, else (where the content is not cut) the content's smallest, never
    // above a size written; the max as written.
    const char* minName = row ? "min-width" : "min-height";
    if (std::optional<double> least = written(minName, mainSize, item.outlineMain)) {
      item.minMain = *least;
    } else if (el.get_overflow() == litehtml::overflow_visible) {
      item.minFromContent = true;
      item.minMain = row ? 0 : item.contentMain;
      if (writtenMain) item.minMain = std::min(item.minMain, *writtenMain);
    }
    item.minMain = std::max(item.minMain, item.outlineMain);
    if (std::optional<double> most = written(row ? "max-width" : "max-height", mainSize, item.outlineMain)) {
      item.maxMain = std::max(*most, item.minMain);
    }
    item.hypothetical = std::clamp(item.base, item.minMain, std::max(item.minMain, item.maxMain));
  }
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.order < b.order; });

  // A row's item is not shrunk below its content's smallest width (its longest word), worked
  // out only for an item that would be.
  auto minMain = [&](Item& item) {
    if (item.minFromContent && row && item.el) {
      item.minFromContent = false;
      litehtml::element& el = *item.el;
      // The content's, not the box's: a width written for the box is left out while measuring.
      litehtml::css_length written = el.get_css_width(), automatic;
      automatic.predef(0);
      el.set_css_width(automatic);
      const double least = el.render(0, 0, 1) - (static_cast<double>(el.get_margins().left) + el.get_margins().right);
      el.set_css_width(written);
      item.minMain = std::max(item.minMain, std::min(least, item.contentMain));
      if (std::optional<double> size = Length(el, "width", innerWidth)) {
        item.minMain = std::min(item.minMain, BorderBoxSizing(el) ? *size : *size + item.outlineMain);
      }
      item.minMain = std::max(item.minMain, item.outlineMain);
    }
    return item.minMain;
  };

  // Lines: all in one, or as many as the main size holds when the items wrap.
  std::vector<Line> lines;
  lines.emplace_back();
  {
    double used = 0;
    for (Item& item : items) {
      const double outer = item.OuterHypothetical();
      if (wrap && mainSize && !lines.back().items.empty() && used + mainGap + outer > *mainSize + 0.01) {
        lines.emplace_back();
        used = 0;
      }
      used += (lines.back().items.empty() ? 0 : mainGap) + outer;
      lines.back().items.push_back(&item);
    }
  }

  // The main size of a column whose height is not set: its items' sizes, at least its min-height.
  double mainRoom = mainSize.value_or(0);
  if (!mainSize) {
    double sum = 0;
    for (Item* item : lines.front().items) sum += item->OuterHypothetical();
    sum += mainGap * std::max<double>(0, static_cast<double>(lines.front().items.size()) - 1);
    mainRoom = std::max<double>(sum, minHeight);
  }

  // Each line's free room is shared by its items' grow factors, or its overflow taken from them
  // in proportion to their shrink factors times their base sizes; an item held by its min or
  // max is frozen there and the rest shared again.
  for (Line& line : lines) {
    const double gaps = mainGap * std::max<double>(0, static_cast<double>(line.items.size()) - 1);
    double sum = gaps;
    for (Item* item : line.items) sum += item->OuterHypothetical();
    const bool growing = sum < mainRoom;
    for (Item* item : line.items) {
      item->target = item->hypothetical;
      item->frozen = (growing ? item->grow : item->shrink) == 0 || (growing && item->base > item->hypothetical) ||
                     (!growing && item->base < item->hypothetical);
    }
    double initialFree = mainRoom - gaps;
    for (Item* item : line.items) initialFree -= item->frozen ? item->OuterTarget() : item->OuterBase();
    for (size_t round = 0; round <= line.items.size() + 1; ++round) {
      double free = mainRoom - gaps, factors = 0;
      bool open = false;
      for (Item* item : line.items) {
        if (item->frozen) {
          free -= item->OuterTarget();
        } else {
          free -= item->OuterBase();
          factors += growing ? item->grow : item->shrink;
          open = true;
        }
      }
      if (!open) break;
      if (factors < 1 && std::abs(initialFree * factors) < std::abs(free)) free = initialFree * factors;
      double scaled = 0;
      for (Item* item : line.items) scaled += item->frozen ? 0 : item->shrink * item->base;
      double violation = 0;
      for (Item* item : line.items) {
        if (item->frozen) continue;
        if (growing) {
          item->target = item->base + (factors > 0 ? free * item->grow / factors : 0);
        } else {
          item->target = item->base + (scaled > 0 ? free * item->shrink * item->base / scaled : 0);
        }
        // The content's smallest size is at most its preferred one: it is looked for only below that.
        const double least = item->target < item->contentMain - 1e-6 ? minMain(*item) : item->minMain;
        const double held = std::clamp(item->target, least, std::max(item->minMain, item->maxMain));
        violation += held - item->target;
        item->target = held;
      }
      bool changed = false;
      for (Item* item : line.items) {
        if (item->frozen) continue;
        const bool atMin = item->target <= item->minMain + 1e-6 && item->minMain > 0;
        const bool atMax = item->target >= item->maxMain - 1e-6;
        if (std::abs(violation) < 1e-6 || (violation > 0 && atMin) || (violation < 0 && atMax)) {
          item->frozen = true;
          changed = true;
        }
      }
      if (!changed) {
        for (Item* item : line.items) item->frozen = true;
      }
    }
  }

  // Along the main axis: the free room to the auto margins, else as justify-content spreads it.
  for (Line& line : lines) {
    const size_t n = line.items.size();
    double free = mainRoom - mainGap * std::max<double>(0, static_cast<double>(n) - 1);
    int autos = 0;
    for (Item* item : line.items) {
      free -= item->OuterTarget();
      autos += item->autoMargin[0] + item->autoMargin[1];
    }
    double offset = 0, between = 0, perAuto = 0;
    if (autos > 0) {
      perAuto = std::max(0.0, free) / autos;
    } else if (justify == "flex-end" || justify == "end" || (justify == "right" && row)) {
      offset = free;
    } else if (justify == "center") {
      offset = free / 2;
    } else if (justify == "space-between") {
      if (n > 1 && free > 0) between = free / static_cast<double>(n - 1);
    } else if (justify == "space-around") {
      if (free > 0) between = free / static_cast<double>(n);
      offset = free > 0 ? between / 2 : free / 2;
    } else if (justify == "space-evenly") {
      if (free > 0) between = free / static_cast<double>(n + 1);
      offset = free > 0 ? between : free / 2;
    }
    double at = offset;
    for (Item* item : line.items) {
      at += item->margin[0] + (item->autoMargin[0] ? perAuto : 0);
      item->mainPosition = reverse ? mainRoom - at - item->target : at;
      at += item->target + item->margin[1] + (item->autoMargin[1] ? perAuto : 0) + between + mainGap;
    }
  }

  // Every item at its size along the main axis: its size across follows.
  for (Item& item : items) {
    if (!item.el) {
      if (row) item.cross = BreakWords(item.run, lineRoom(item.target), item.runHeight);
      continue;
    }
    if (row) {
      renderAt(item, Pixels(item.mainPosition + item.target) - Pixels(item.mainPosition), false);
      const litehtml::position& at = item.el->get_position();
      item.cross = std::max(0, at.height) + item.outlineCross;
    }
  }

  // Lines across: each as thick as its thickest item, or all the box's height for one line.
  const std::optional<double> crossRoom = row ? definiteHeight : std::optional<double>(innerWidth);
  for (Line& line : lines) {
    for (Item* item : line.items) line.cross = std::max(line.cross, item->cross + item->margin[2] + item->margin[3]);
  }
  if (lines.size() == 1 && crossRoom) lines.front().cross = *crossRoom;
  double crossUsed = crossGap * (static_cast<double>(lines.size()) - 1);
  for (const Line& line : lines) crossUsed += line.cross;
  {
    double free = crossRoom ? *crossRoom - crossUsed : 0, offset = 0, between = 0;
    if (lines.size() > 1 && free > 0) {
      if (alignContent == "stretch" || alignContent == "normal") {
        for (Line& line : lines) line.cross += free / static_cast<double>(lines.size());
      } else if (alignContent == "flex-end" || alignContent == "end") {
        offset = free;
      } else if (alignContent == "center") {
        offset = free / 2;
      } else if (alignContent == "space-between") {
        between = free / static_cast<double>(lines.size() - 1);
      } else if (alignContent == "space-around") {
        between = free / static_cast<double>(lines.size());
        offset = between / 2;
      } else if (alignContent == "space-evenly") {
        between = free / static_cast<double>(lines.size() + 1);
        offset = between;
      }
    }
    double at = offset;
    for (Line& line : lines) {
      line.crossPosition = at;
      at += line.cross + crossGap + between;
    }
    if (wrapping == "wrap-reverse" && lines.size() > 1) {
      const double total = crossRoom.value_or(at - crossGap - between);
      for (Line& line : lines) line.crossPosition = total - line.crossPosition - line.cross;
    }
  }

  // Stretched items fill their line across; the others are placed in it.
  for (Line& line : lines) {
    for (Item* item : line.items) {
      const double outer = item->cross + item->margin[2] + item->margin[3];
      double free = line.cross - outer;
      double at = item->margin[2];
      if (item->autoMargin[2] || item->autoMargin[3]) {
        if (free > 0) at += item->autoMargin[2] && item->autoMargin[3] ? free / 2 : item->autoMargin[2] ? free : 0;
      } else if (item->align == "stretch" && item->crossAuto && item->el) {
        item->cross = std::max(item->outlineCross, line.cross - item->margin[2] - item->margin[3]);
        if (std::optional<double> most = Length(*item->el, row ? "max-height" : "max-width", crossRoom)) {
          item->cross = std::min(item->cross, BorderBoxSizing(*item->el) ? *most : *most + item->outlineCross);
        }
      } else if (item->align == "flex-end" || item->align == "end" || item->align == "self-end") {
        at += free;
      } else if (item->align == "center") {
        at += free / 2;
      }
      item->crossPosition = line.crossPosition + at;
    }
  }

  // The boxes where they were placed: an item whose size across changed and that lays out its
  // own items by it is laid out again at that size; for any other the box is only resized.
  for (Item& item : items) {
    const double x = row ? item.mainPosition : item.crossPosition, y = row ? item.crossPosition : item.mainPosition;
    const double width = row ? item.target : item.cross, height = row ? item.cross : item.target;
    if (!item.el) {
      BreakWords(item.run, lineRoom(width), item.runHeight, x, y, TextAlignOf(box), width);
      continue;
    }
    litehtml::element& el = *item.el;
    const litehtml::margins paddings = el.get_paddings(), borders = el.get_borders();
    const double vertical = paddings.top + paddings.bottom + borders.top + borders.bottom;
    const int contentHeight = std::max(0, Pixels(y + height) - Pixels(y) - static_cast<int>(vertical));
    auto* participant = dynamic_cast<FlexParticipant*>(&el);
    if (participant != nullptr) participant->SetFlexHeight(contentHeight);
    if (participant != nullptr && participant->IsFlexBox() && el.get_position().height != contentHeight) {
      renderAt(item, Pixels(x + width) - Pixels(x), true);
    }
    litehtml::position& at = el.get_position();
    at.x = Pixels(x) + borders.left + paddings.left;
    at.y = Pixels(y) + borders.top + paddings.top;
    at.height = contentHeight;
    el.apply_relative_shift(static_cast<int>(innerWidth));
  }

  // The box as tall as its lines (a row) or its items (a column), unless its height is set.
  double height = 0;
  if (definiteHeight) {
    height = *definiteHeight;
  } else if (row) {
    height = std::max<double>(crossUsed, minHeight);
  } else {
    height = mainRoom;
  }
  content.height = std::max(0, Pixels(height));
}

}  // namespace platform::html::layout
