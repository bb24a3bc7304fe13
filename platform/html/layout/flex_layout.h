// Flexible boxes (display: flex and inline-flex), which the layout engine does not know, laid
// out over its block layout: the engine sizes and places the box itself as a block whose items
// take no room, then the items are sized along the main axis (their base sizes grown or shrunk
// to share the room), placed along it and across it, and the box is made as tall as they need.
// Nothing here reaches the OS; the element classes of page_container.cpp call in.
#pragma once

#include <litehtml/litehtml.h>

#include <memory>
#include <optional>
#include <vector>

namespace platform::html::layout {

// The declaration the style adapter writes after every display, with the display as written:
// the engine is handed "block" (or "inline-block") for a flexible box, and this keeps the word.
inline constexpr char kWrittenDisplay[] = "-vyr-display";

// Whether a display as written (a value of kWrittenDisplay) makes a flexible box, or a grid.
bool IsFlexDisplay(const char* written);
bool IsGridDisplay(const char* written);

// A grid's items laid out in its content box, and its content height set (grid_layout.cpp):
// the second step of a grid's layout, as Arrange is a flexible box's.
void ArrangeGrid(litehtml::html_tag& box, int minHeight);

// What an element class lends the layout of flexible boxes and grids.
class FlexParticipant {
 public:
  // Whether the element lays its children out as a flexible box or a grid: its items are
  // blocks, measured in its block layout and placed after it.
  virtual bool IsFlexBox() const = 0;
  // The height of the element's content box as the flexible box it is an item of sets it (a
  // share of the main axis, or stretched across it); none to let its content size it.
  virtual void SetFlexHeight(std::optional<int> contentHeight) = 0;
  // After its block placed it: a flexible box or grid of no height of its own placed by both its
  // top and bottom offsets arranges its items again in the height they give it (it was laid
  // out, and its items arranged, in the height of its content).
  virtual void ArrangeInPlacedHeight() = 0;

 protected:
  ~FlexParticipant() = default;
};

// The layout of one flexible box or grid, kept by its element between the two steps of its
// render.
class FlexLayout {
 public:
  // Before the box's own block layout: reads the box's direction and gaps.
  void Begin(const litehtml::element& box);
  // In place of placing an in-flow child during the box's block layout: the child is laid out
  // alone in `max_width` to know its preferred width, and the width the box's content needs so
  // far is returned (a row's items side by side, a column's the widest), which sizes a box as
  // wide as its content (an inline-flex, a float).
  int Measure(const litehtml::element::ptr& child, int max_width);
  // After the block layout, which sized `box` and placed it: lays its items out in its content
  // box and sets its content height. `minHeight` is the height the block layout gave it with
  // no items (its min-height), used where its height is not set.
  void Arrange(litehtml::html_tag& box, int minHeight);

 private:
  struct Measured {
    const litehtml::element* child = nullptr;
    int maxWidth = 0;
    int width = 0;  // as the engine returns it: margins, borders and paddings included
  };
  std::vector<Measured> measured_;
  bool row_ = true;
  bool grid_ = false;
  int running_ = 0;
  int count_ = 0;
  double gap_ = 0;
};

}  // namespace platform::html::layout
