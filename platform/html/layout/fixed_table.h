// The column widths of a table laid out at fixed widths (table-layout: fixed): worked out from
// the widths its columns and first row ask for and the room the table's own width leaves them,
// never from what the cells hold. Internal to the layout: only page_container.cpp uses it.
#pragma once

#include <cstdint>
#include <vector>

namespace platform::html::layout {

// What a column asks for: nothing, pixels of its cells' border boxes, or a share of the room.
struct FixedColumn {
  enum class Kind { kAuto, kPixels, kPercent };
  Kind kind = Kind::kAuto;
  double value = 0;  // pixels or percent, by kind
};

// The largest table the fixed layout works out: widths and the room past it are held to it.
constexpr int64_t kMostFixedTableWidth = int64_t{1} << 24;

// Each column's width in pixels, in `room` (the table's width less its borders, paddings and
// spacing): given pixels as given, a percentage of `room`; the columns that ask for nothing
// share what is left equally (none when nothing is left); where every column asks for a
// width and they leave room, it goes to them in proportion to their widths (equally where all
// are 0). The widths add up to `room` unless the given ones need more.
std::vector<int64_t> FixedColumnWidths(const std::vector<FixedColumn>& columns, int64_t room);

}  // namespace platform::html::layout
