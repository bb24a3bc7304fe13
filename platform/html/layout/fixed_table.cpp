// The column widths of a table laid out at fixed widths. Whole pixels throughout: a share is cut
// so that the shares of one room add up to it exactly, the last column never left a pixel short.
#include "platform/html/layout/fixed_table.h"

#include <algorithm>
#include <cmath>

namespace platform::html::layout {

namespace {

int64_t Held(double pixels) {
  if (!(pixels > 0)) return 0;  // NaN too
  return static_cast<int64_t>(std::min(std::floor(pixels + 0.5), static_cast<double>(kMostFixedTableWidth)));
}

// Gives `room` to the columns marked in `takes` in proportion to `weights` (equally where the
// weights are all 0), adding each share to `widths`.
void Share(int64_t room, const std::vector<bool>& takes, const std::vector<int64_t>& weights,
           std::vector<int64_t>* widths) {
  int64_t total = 0, count = 0;
  for (size_t c = 0; c < takes.size(); ++c) {
    if (!takes[c]) continue;
    total += weights[c];
    ++count;
  }
  if (count == 0 || room <= 0) return;
  // Shares cut at the running sums' pixels: each column gets what its running sum adds.
  int64_t before = 0, seen = 0;
  for (size_t c = 0; c < takes.size(); ++c) {
    if (!takes[c]) continue;
    seen += total > 0 ? weights[c] : 1;
    // room and the weights are held to 2^24 each, a count of columns to far less than 2^63.
    const int64_t upTo = static_cast<int64_t>(static_cast<__int128>(room) * seen / (total > 0 ? total : count));
    (*widths)[c] += upTo - before;
    before = upTo;
  }
}

}  // namespace

std::vector<int64_t> FixedColumnWidths(const std::vector<FixedColumn>& columns, int64_t room) {
  room = std::clamp<int64_t>(room, 0, kMostFixedTableWidth);
  std::vector<int64_t> widths(columns.size(), 0);
  std::vector<bool> open(columns.size(), false);
  int64_t given = 0;
  bool anyOpen = false;
  for (size_t c = 0; c < columns.size(); ++c) {
    const FixedColumn& column = columns[c];
    switch (column.kind) {
      case FixedColumn::Kind::kPixels:
        widths[c] = Held(column.value);
        break;
      case FixedColumn::Kind::kPercent:
        widths[c] = Held(column.value * static_cast<double>(room) / 100.0);
        break;
      case FixedColumn::Kind::kAuto:
        open[c] = anyOpen = true;
        break;
    }
    given = std::min(given + widths[c], kMostFixedTableWidth);
  }
  const int64_t left = room - given;
  if (left <= 0) return widths;
  if (anyOpen) {
    Share(left, open, std::vector<int64_t>(columns.size(), 0), &widths);
  } else {
    const std::vector<int64_t> asked = widths;
    Share(left, std::vector<bool>(columns.size(), true), asked, &widths);
  }
  return widths;
}

}  // namespace platform::html::layout
