// Grids (display: grid and inline-grid) laid out over the engine's block layout, as flexible
// boxes are (see flex_layout.h): the engine sizes and places the box as a block whose items
// take no room, then the grid's columns are sized, its items placed in its cells in the order
// CSS places them, its rows made as tall as their items, and the box as tall as its rows.
//
// What is read: the columns and rows of grid-template-columns and grid-template-rows (lengths,
// percentages, fr, auto, min-content, max-content, fit-content(), minmax(), repeat() with a
// count, auto-fill or auto-fit; line names are passed over), grid-auto-rows, the gaps, and an
// item's lines (grid-column, grid-row, their -start and -end, grid-area: a number, a negative
// number from the end, "span N", or an area grid-template-areas names), placed row after row
// where not given, and its alignment in its cell (justify-self/items, align-self/items:
// stretch, start, end, center).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/html/layout/box_style.h"
#include "platform/html/layout/css_values.h"
#include "platform/html/layout/flex_layout.h"
#include "platform/text.h"

namespace platform::html::layout {

using namespace box_style;

namespace {

// Grids wider or taller than this are no page's: a repeat() that would make more is cut, and
// items placed past the last row allowed share it.
constexpr int kMostTracks = 1000;
constexpr int kMostRows = 10000;

struct Track {
  enum class Kind { kFixed, kFr, kAuto } kind = Kind::kAuto;
  double fixed = 0;  // a fixed track's size; the least an fr or auto track takes
  double fr = 0;
  double size = 0;
};

// The parts of a track list between spaces, brackets kept whole; line names ("[a b]") left out.
std::vector<std::string> TrackTokens(std::string_view text) {
  std::vector<std::string> out;
  std::string token;
  int depth = 0;
  bool name = false;
  for (char c : text) {
    if (name) {
      name = c != ']';
      continue;
    }
    if (depth == 0 && c == '[') {
      name = true;
      continue;
    }
    if (c == '(') ++depth;
    if (c == ')' && depth > 0) --depth;
    if (depth == 0 && std::isspace(static_cast<unsigned char>(c))) {
      if (!token.empty()) out.push_back(std::move(token));
      token.clear();
      continue;
    }
    token += c;
  }
  if (!token.empty()) out.push_back(std::move(token));
  return out;
}

// The inside of a function written `name(...)`; false for anything else.
bool Inside(const std::string& token, std::string_view name, std::string* inside) {
  const std::string lower = platform::ToLowerAscii(token);
  if (lower.size() < name.size() + 2 || lower.compare(0, name.size(), name) != 0 || lower[name.size()] != '(' ||
      lower.back() != ')') {
    return false;
  }
  *inside = token.substr(name.size() + 1, token.size() - name.size() - 2);
  return true;
}

// The parts of a function's inside between its top-level commas.
std::vector<std::string> Arguments(const std::string& inside) {
  std::vector<std::string> out(1);
  int depth = 0;
  for (char c : inside) {
    if (c == '(') ++depth;
    if (c == ')' && depth > 0) --depth;
    if (c == ',' && depth == 0) {
      out.emplace_back();
      continue;
    }
    out.back() += c;
  }
  for (std::string& part : out) {
    const size_t first = part.find_first_not_of(" \t\r\n");
    const size_t last = part.find_last_not_of(" \t\r\n");
    part = first == std::string::npos ? std::string() : part.substr(first, last - first + 1);
  }
  return out;
}

// A flexible size ("2fr"); false for anything else.
bool Fraction(const std::string& token, double* fr) {
  if (token.size() < 3 || platform::ToLowerAscii(token.substr(token.size() - 2)) != "fr") return false;
  char* end = nullptr;
  const double v = std::strtod(token.c_str(), &end);
  if (end != token.c_str() + token.size() - 2 || !std::isfinite(v) || v < 0) return false;
  *fr = std::min(v, 1e6);
  return true;
}

// One track size (no repeat()), its lengths against `base`.
Track OneTrack(const litehtml::element& box, const std::string& token, std::optional<double> base) {
  Track track;
  std::string inside;
  if (Fraction(token, &track.fr)) {
    track.kind = Track::Kind::kFr;
  } else if (Inside(token, "minmax", &inside)) {
    const std::vector<std::string> args = Arguments(inside);
    if (args.size() == 2) {
      const Track least = OneTrack(box, args[0], base), most = OneTrack(box, args[1], base);
      track = most;
      const double floor = least.kind == Track::Kind::kFixed ? least.fixed : 0;
      if (most.kind == Track::Kind::kFixed) track.fixed = std::max(most.fixed, floor);
      else track.fixed = floor;
    }
  } else if (std::optional<double> length = LengthText(box, token.c_str(), base)) {
    track.kind = Track::Kind::kFixed;
    track.fixed = std::max(0.0, *length);
  }
  return track;  // auto, min-content, max-content, fit-content() and what is not read
}

// The tracks of a grid-template-columns or -rows value; `room` is the box's size that way
// where known (for percentages and for how many tracks auto-fill makes).
std::vector<Track> Tracks(const litehtml::element& box, const char* value, std::optional<double> room, double gap,
                          bool* autoFit) {
  std::vector<Track> tracks;
  if (value == nullptr || Is(value, "none")) return tracks;
  for (const std::string& token : TrackTokens(value)) {
    std::string inside;
    if (!Inside(token, "repeat", &inside)) {
      if (tracks.size() < kMostTracks) tracks.push_back(OneTrack(box, token, room));
      continue;
    }
    const size_t comma = inside.find(',');
    if (comma == std::string::npos) continue;
    const std::string count = platform::ToLowerAscii(Arguments(inside.substr(0, comma)).front());
    std::vector<Track> repeated;
    for (const std::string& part : TrackTokens(inside.substr(comma + 1))) repeated.push_back(OneTrack(box, part, room));
    if (repeated.empty()) continue;
    int times = 0;
    if (count == "auto-fill" || count == "auto-fit") {
      // As many as fit the room, each at its least (a fixed size, or minmax()'s minimum).
      double each = 0;
      for (const Track& t : repeated) each += t.fixed;
      each += gap * static_cast<double>(repeated.size());
      times = 1;
      if (room && each > 0) times = std::max(1, static_cast<int>(std::floor((*room + gap) / each)));
      if (count == "auto-fit" && autoFit != nullptr) *autoFit = true;
    } else {
      times = std::atoi(count.c_str());
    }
    for (int i = 0; i < times && tracks.size() < kMostTracks; ++i) {
      for (const Track& t : repeated) {
        if (tracks.size() < kMostTracks) tracks.push_back(t);
      }
    }
  }
  return tracks;
}

// Where an item lies one way: its first track (0-based, or -1 where it is to be placed) and how
// many it spans.
struct Span {
  int start = -1;
  int count = 1;
};

// One line of grid-column-start and the like: a line number (negative from the end of the
// `explicitTracks`), "span N", or "auto"; false for auto.
bool Line(std::string text, int explicitTracks, int* line, int* span) {
  text = platform::ToLowerAscii(text);
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return false;
  text = text.substr(first);
  if (text.rfind("span", 0) == 0) {
    *span = std::clamp(std::atoi(text.c_str() + 4), 1, kMostTracks);
    return false;
  }
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || v == 0) return false;
  *line = v > 0 ? static_cast<int>(std::min<long>(v, kMostTracks)) - 1
                : std::max(0, explicitTracks + 1 + static_cast<int>(std::max<long>(v, -kMostTracks)));
  return true;
}

// The parts of a value between its slashes.
std::vector<std::string> Slashed(const char* value) {
  std::vector<std::string> parts(1);
  for (const char* c = value; *c != 0; ++c) {
    if (*c == '/') parts.emplace_back();
    else parts.back() += *c;
  }
  return parts;
}

// The named areas of grid-template-areas: each name's rows and columns (first, and one past
// the last), and how many rows and columns the strings make.
struct Areas {
  struct Area {
    int row0 = 0, row1 = 0, column0 = 0, column1 = 0;
  };
  std::map<std::string, Area> named;
  int rows = 0, columns = 0;
};

Areas ReadAreas(const char* value) {
  Areas areas;
  if (value == nullptr) return areas;
  const std::string text = value;
  for (size_t open = text.find_first_of("\"'"); open != std::string::npos && areas.rows < kMostTracks;
       open = text.find_first_of("\"'", open)) {
    const size_t close = text.find(text[open], open + 1);
    if (close == std::string::npos) break;
    int column = 0;
    for (const std::string& name : TrackTokens(text.substr(open + 1, close - open - 1))) {
      if (column >= kMostTracks) break;
      if (name.find_first_not_of('.') != std::string::npos) {
        auto [area, added] = areas.named.try_emplace(name);
        if (added) {
          area->second = {areas.rows, areas.rows + 1, column, column + 1};
        } else {
          area->second.row1 = std::max(area->second.row1, areas.rows + 1);
          area->second.column0 = std::min(area->second.column0, column);
          area->second.column1 = std::max(area->second.column1, column + 1);
        }
      }
      ++column;
    }
    areas.columns = std::max(areas.columns, column);
    ++areas.rows;
    open = close + 1;
  }
  return areas;
}

// An item's span one way from its start and end lines: grid-area's part for that way (its
// `areaPart`-th and the one two after) or the named area it gives, the shorthand ("a / b"),
// then the longhands.
Span ItemSpan(const litehtml::element& el, const char* shorthand, const char* startName, const char* endName,
              size_t areaPart, int explicitTracks, const Areas& areas) {
  std::string start, end;
  if (const char* area = el.get_style_property("grid-area", false, nullptr)) {
    std::string name = area;
    name.erase(0, name.find_first_not_of(" \t"));
    name.erase(name.find_last_not_of(" \t") + 1);
    if (auto named = areas.named.find(name); named != areas.named.end()) {
      const bool rowWay = areaPart == 0;
      return rowWay ? Span{named->second.row0, named->second.row1 - named->second.row0}
                    : Span{named->second.column0, named->second.column1 - named->second.column0};
    }
    const std::vector<std::string> parts = Slashed(area);
    if (parts.size() > areaPart) start = parts[areaPart];
    if (parts.size() > areaPart + 2) end = parts[areaPart + 2];
  }
  if (const char* value = el.get_style_property(shorthand, false, nullptr)) {
    const std::vector<std::string> parts = Slashed(value);
    start = parts[0];
    end = parts.size() > 1 ? parts[1] : std::string();
  }
  if (const char* value = el.get_style_property(startName, false, nullptr)) start = value;
  if (const char* value = el.get_style_property(endName, false, nullptr)) end = value;
  Span span;
  int startLine = -1, endLine = -1, startSpan = 1, endSpan = 1;
  const bool hasStart = Line(start, explicitTracks, &startLine, &startSpan);
  const bool hasEnd = Line(end, explicitTracks, &endLine, &endSpan);
  if (hasStart) {
    span.start = startLine;
    span.count = hasEnd && endLine > startLine ? endLine - startLine : endSpan;
  } else if (hasEnd) {
    span.count = startSpan;
    span.start = std::max(0, endLine - span.count);
  } else {
    span.count = std::max(startSpan, endSpan);
  }
  span.count = std::clamp(span.count, 1, kMostTracks);
  return span;
}

struct Cell {
  litehtml::element::ptr el;                 // null for a run of text
  std::vector<litehtml::element::ptr> run;  // the words of a run of text
  int order = 0;
  Span column, row;
  double margin[4] = {0, 0, 0, 0};  // left, right, top, bottom
  double outlineX = 0, outlineY = 0;
  double preferred = 0;  // the border-box width its content would take
  double height = 0;     // its border-box height at its width
  double width = 0;      // its border-box width
  std::string justify, align;
  bool widthAuto = true, heightAuto = true;
};

}  // namespace

bool IsGridDisplay(const char* written) {
  return Is(written, "grid") || Is(written, "inline-grid") || Is(written, "-ms-grid") ||
         Is(written, "-ms-inline-grid");
}

void ArrangeGrid(litehtml::html_tag& box, int minHeight) {
  litehtml::position& content = box.get_position();
  const double innerWidth = std::max(0, content.width);
  int given = 0;
  const std::optional<double> definiteHeight =
      box.get_predefined_height(given) ? std::optional<double>(std::max(given, minHeight)) : std::nullopt;
  const double columnGap = Length(box, "column-gap", innerWidth).value_or(0);
  const double rowGap = Length(box, "row-gap", definiteHeight).value_or(0);
  bool autoFit = false;
  std::vector<Track> columns =
      Tracks(box, box.get_style_property("grid-template-columns", false, nullptr), innerWidth, columnGap, &autoFit);
  std::vector<Track> rows =
      Tracks(box, box.get_style_property("grid-template-rows", false, nullptr), definiteHeight, rowGap, nullptr);
  std::vector<Track> autoRows =
      Tracks(box, box.get_style_property("grid-auto-rows", false, nullptr), definiteHeight, rowGap, nullptr);
  if (autoRows.empty()) autoRows.push_back(Track());
  const Areas areas = ReadAreas(box.get_style_property("grid-template-areas", false, nullptr));
  // Areas reaching past the tracks given make more of them, sized as auto.
  while (static_cast<int>(columns.size()) < areas.columns) columns.push_back(Track());
  while (static_cast<int>(rows.size()) < areas.rows) rows.push_back(autoRows[0]);
  const int explicitColumns = static_cast<int>(columns.size());
  const int explicitRows = static_cast<int>(rows.size());
  const std::string justifyItems = Word(box, "justify-items", "stretch");
  const std::string alignItems = Word(box, "align-items", "stretch");

  // The items in their order; runs of text are items of their own.
  std::vector<Cell> cells;
  for (BoxItem& found : BoxItems(box)) {
    Cell cell;
    cell.el = std::move(found.el);
    cell.run = std::move(found.run);
    if (cell.el) cell.order = static_cast<int>(std::strtol(cell.el->get_style_property("order", false, "0"), nullptr, 10));
    cells.push_back(std::move(cell));
  }
  std::stable_sort(cells.begin(), cells.end(), [](const Cell& a, const Cell& b) { return a.order < b.order; });

  // Where each item lies: those whose lines are given both ways first, then those whose row is
  // given, then the rest row after row from where the last one went.
  int columnCount = std::max(explicitColumns, 1);
  for (Cell& cell : cells) {
    if (!cell.el) continue;
    cell.column = ItemSpan(*cell.el, "grid-column", "grid-column-start", "grid-column-end", 1, explicitColumns, areas);
    cell.row = ItemSpan(*cell.el, "grid-row", "grid-row-start", "grid-row-end", 0, explicitRows, areas);
    if (cell.column.start >= 0) columnCount = std::max(columnCount, cell.column.start + cell.column.count);
    else columnCount = std::max(columnCount, std::min(cell.column.count, kMostTracks));
  }
  columnCount = std::min(columnCount, kMostTracks);
  std::vector<std::vector<bool>> taken;  // by row, then column
  auto free = [&](int row, const Span& column, int rowSpan) {
    for (int r = row; r < row + rowSpan; ++r) {
      if (r >= static_cast<int>(taken.size())) continue;
      for (int c = column.start; c < column.start + column.count; ++c) {
        if (c < static_cast<int>(taken[r].size()) && taken[r][c]) return false;
      }
    }
    return true;
  };
  auto take = [&](Cell& cell) {
    cell.row.start = std::min(cell.row.start, kMostRows - 1);
    cell.row.count = std::min(cell.row.count, kMostRows - cell.row.start);
    const int lastRow = cell.row.start + cell.row.count;
    if (static_cast<int>(taken.size()) < lastRow) taken.resize(lastRow, std::vector<bool>(columnCount, false));
    for (int r = cell.row.start; r < lastRow; ++r) {
      for (int c = cell.column.start; c < cell.column.start + cell.column.count && c < columnCount; ++c) taken[r][c] = true;
    }
  };
  for (Cell& cell : cells) {
    if (cell.el && cell.column.start >= 0 && cell.row.start >= 0) take(cell);
  }
  for (Cell& cell : cells) {
    if (!cell.el || cell.row.start < 0 || cell.column.start >= 0) continue;
    cell.column.count = std::min(cell.column.count, columnCount);
    cell.column.start = 0;
    while (cell.column.start + cell.column.count <= columnCount && !free(cell.row.start, cell.column, cell.row.count)) {
      ++cell.column.start;
    }
    if (cell.column.start + cell.column.count > columnCount) cell.column.start = 0;  // overlaps, as browsers would not
    take(cell);
  }
  int cursorRow = 0, cursorColumn = 0;
  for (Cell& cell : cells) {
    if (cell.el && cell.row.start >= 0) continue;
    cell.column.count = std::min(cell.column.count, columnCount);
    if (cell.column.start >= 0) {
      // Its column is given: the first row from the cursor where it is free there.
      if (cell.column.start < cursorColumn) ++cursorRow;
      while (cursorRow < kMostRows - 1 && !free(cursorRow, cell.column, cell.row.count)) ++cursorRow;
      cell.row.start = cursorRow;
      cursorColumn = cell.column.start + cell.column.count;
    } else {
      for (;; ++cursorRow, cursorColumn = 0) {
        if (cursorRow >= kMostRows - 1) {
          cursorRow = kMostRows - 1;
          cell.column.start = 0;
          break;
        }
        bool placed = false;
        for (; cursorColumn + cell.column.count <= columnCount; ++cursorColumn) {
          Span at{cursorColumn, cell.column.count};
          if (free(cursorRow, at, cell.row.count)) {
            cell.column.start = cursorColumn;
            placed = true;
            break;
          }
        }
        if (placed) break;
      }
      cell.row.start = cursorRow;
      cursorColumn = cell.column.start + cell.column.count;
    }
    take(cell);
  }
  const int rowCount = std::max(explicitRows, static_cast<int>(taken.size()));

  // The columns: fixed ones their size, auto ones their items' preferred widths, and what room
  // is left shared among the fr ones (or, without any, among the auto ones).
  while (static_cast<int>(columns.size()) < columnCount) columns.push_back(Track());
  if (autoFit) {
    // Repeated tracks no item lies in take no room.
    std::vector<bool> used(columns.size(), false);
    for (const Cell& cell : cells) {
      for (int c = cell.column.start; c >= 0 && c < cell.column.start + cell.column.count && c < columnCount; ++c) {
        used[c] = true;
      }
    }
    while (columns.size() > 1 && !used[columns.size() - 1]) columns.pop_back();
  }
  const int columnsUsed = static_cast<int>(columns.size());
  for (Cell& cell : cells) {
    if (cell.column.start >= columnsUsed) cell.column.start = columnsUsed - 1;
    cell.column.count = std::min(cell.column.count, columnsUsed - cell.column.start);
    if (!cell.el) {
      for (const litehtml::element::ptr& word : cell.run) {
        litehtml::size size;
        word->get_content_size(size, static_cast<int>(innerWidth));
        word->get_position() = litehtml::position(0, 0, size.width, size.height);
        cell.preferred += size.width;
      }
      continue;
    }
    litehtml::element& el = *cell.el;
    if (auto* participant = dynamic_cast<FlexParticipant*>(&el)) participant->SetFlexHeight(std::nullopt);
    const int measured = el.render(0, 0, static_cast<int>(innerWidth));
    const litehtml::margins engineMargins = el.get_margins();
    const litehtml::margins paddings = el.get_paddings(), borders = el.get_borders();
    cell.outlineX = paddings.left + paddings.right + borders.left + borders.right;
    cell.outlineY = paddings.top + paddings.bottom + borders.top + borders.bottom;
    const char* sides[4] = {"margin-left", "margin-right", "margin-top", "margin-bottom"};
    const int engine[4] = {engineMargins.left, engineMargins.right, engineMargins.top, engineMargins.bottom};
    for (int side = 0; side < 4; ++side) {
      cell.margin[side] =
          Is(el.get_style_property(sides[side], false, nullptr), "auto") ? 0 : Length(el, sides[side], innerWidth).value_or(engine[side]);
    }
    cell.preferred = std::max(0.0, measured - static_cast<double>(engineMargins.left) - engineMargins.right);
    cell.widthAuto = !Length(el, "width", innerWidth);
    cell.heightAuto = !Length(el, "height", std::nullopt);
    cell.justify = Word(el, "justify-self", "auto");
    if (cell.justify == "auto" || cell.justify == "normal") cell.justify = justifyItems == "normal" ? "stretch" : justifyItems;
    cell.align = Word(el, "align-self", "auto");
    if (cell.align == "auto" || cell.align == "normal") cell.align = alignItems == "normal" ? "stretch" : alignItems;
  }
  double used = columnGap * std::max(0, columnsUsed - 1);
  double frTotal = 0;
  int autos = 0;
  for (int c = 0; c < columnsUsed; ++c) {
    Track& track = columns[c];
    if (track.kind == Track::Kind::kFixed) {
      track.size = track.fixed;
    } else if (track.kind == Track::Kind::kAuto) {
      track.size = track.fixed;
      for (const Cell& cell : cells) {
        if (cell.column.start == c && cell.column.count == 1) {
          track.size = std::max(track.size, cell.preferred + cell.margin[0] + cell.margin[1]);
        }
      }
      ++autos;
    } else {
      track.size = track.fixed;
      frTotal += track.fr;
      continue;
    }
    used += track.size;
  }
  const double left = innerWidth - used;
  if (frTotal > 0) {
    for (Track& track : columns) {
      if (track.kind == Track::Kind::kFr) track.size = std::max(track.fixed, std::max(0.0, left) * track.fr / std::max(frTotal, 1.0));
    }
  } else if (autos > 0 && left != 0) {
    // Room left stretches the auto columns; too little narrows them, in proportion.
    double autoWidth = 0;
    for (const Track& track : columns) {
      if (track.kind == Track::Kind::kAuto) autoWidth += track.size;
    }
    for (Track& track : columns) {
      if (track.kind != Track::Kind::kAuto) continue;
      if (left > 0) track.size += left / autos;
      else if (autoWidth > 0) track.size = std::max(0.0, track.size + left * track.size / autoWidth);
    }
  }
  std::vector<double> columnX(columnsUsed + 1, 0);
  for (int c = 0; c < columnsUsed; ++c) columnX[c + 1] = columnX[c] + columns[c].size + columnGap;
  auto areaWidth = [&](const Span& s) {
    return columnX[s.start + s.count] - columnX[s.start] - columnGap;
  };

  // Each item at its width: its area's (less its margins) when stretched, else its own.
  auto layOut = [&](Cell& cell, double width, std::optional<int> height) {
    litehtml::element& el = *cell.el;
    if (auto* participant = dynamic_cast<FlexParticipant*>(&el)) participant->SetFlexHeight(height);
    litehtml::css_length written = el.get_css_width();
    litehtml::css_length set;
    set.set_value(static_cast<float>(std::max(0.0, BorderBoxSizing(el) ? width : width - cell.outlineX)),
                  litehtml::css_units_px);
    el.set_css_width(set);
    el.render(0, 0, static_cast<int>(innerWidth));
    el.set_css_width(written);
  };
  const double lineHeight = box.line_height();
  for (Cell& cell : cells) {
    const double room = std::max(0.0, areaWidth(cell.column) - cell.margin[0] - cell.margin[1]);
    if (!cell.el) {
      cell.width = room;
      cell.height = BreakWords(cell.run, room, lineHeight);
      continue;
    }
    cell.width = cell.justify == "stretch" && cell.widthAuto ? room : std::min(room, cell.preferred);
    if (!cell.widthAuto) cell.width = cell.preferred;
    layOut(cell, cell.width, std::nullopt);
    cell.height = std::max(0, cell.el->get_position().height) + cell.outlineY;
  }

  // The rows: fixed ones their size, the others as tall as their items (an item spanning rows
  // adds what it lacks to the last of them); fr rows share a height the box is given.
  while (static_cast<int>(rows.size()) < rowCount) {
    rows.push_back(autoRows[(rows.size() - explicitRows) % autoRows.size()]);
  }
  double rowFrTotal = 0, rowsUsed = rowGap * std::max(0, rowCount - 1);
  for (int r = 0; r < rowCount; ++r) {
    Track& track = rows[r];
    track.size = track.fixed;
    if (track.kind == Track::Kind::kFixed) {
      rowsUsed += track.size;
      continue;
    }
    for (const Cell& cell : cells) {
      if (cell.row.start == r && cell.row.count == 1) {
        track.size = std::max(track.size, cell.height + cell.margin[2] + cell.margin[3]);
      }
    }
    if (track.kind == Track::Kind::kFr && definiteHeight) rowFrTotal += track.fr;
    else rowsUsed += track.size;
  }
  if (rowFrTotal > 0) {
    const double room = std::max(0.0, *definiteHeight - rowsUsed);
    for (Track& track : rows) {
      if (track.kind == Track::Kind::kFr) track.size = std::max(track.size, room * track.fr / rowFrTotal);
    }
  }
  for (const Cell& cell : cells) {
    if (cell.row.count < 2) continue;
    const int last = std::min(cell.row.start + cell.row.count, rowCount) - 1;
    double have = rowGap * (last - cell.row.start);
    for (int r = cell.row.start; r <= last; ++r) have += rows[r].size;
    const double need = cell.height + cell.margin[2] + cell.margin[3];
    if (need > have && rows[last].kind != Track::Kind::kFixed) rows[last].size += need - have;
  }
  // Room the box's height (or least height) leaves below the rows stretches its auto rows, as
  // an auto column takes the room left across.
  const std::string alignContent = Word(box, "align-content", "normal");
  if (alignContent == "normal" || alignContent == "stretch") {
    double total = rowGap * std::max(0, rowCount - 1);
    int autoRowCount = 0;
    for (const Track& track : rows) {
      total += track.size;
      if (track.kind == Track::Kind::kAuto) ++autoRowCount;
    }
    const double room = definiteHeight.value_or(minHeight) - total;
    if (room > 0 && autoRowCount > 0) {
      for (Track& track : rows) {
        if (track.kind == Track::Kind::kAuto) track.size += room / autoRowCount;
      }
    }
  }
  std::vector<double> rowY(rowCount + 1, 0);
  for (int r = 0; r < rowCount; ++r) rowY[r + 1] = rowY[r] + rows[r].size + rowGap;

  // The items in their areas: stretched to fill them, or placed at their start, end or centre.
  for (Cell& cell : cells) {
    const double x0 = columnX[cell.column.start], y0 = rowY[cell.row.start];
    const double areaHeight = rowY[std::min(cell.row.start + cell.row.count, rowCount)] - y0 - rowGap;
    const double freeX = areaWidth(cell.column) - cell.width - cell.margin[0] - cell.margin[1];
    double x = x0 + cell.margin[0];
    if (cell.justify == "end" || cell.justify == "flex-end" || cell.justify == "right") x += std::max(0.0, freeX);
    else if (cell.justify == "center") x += std::max(0.0, freeX) / 2;
    if (!cell.el) {
      BreakWords(cell.run, cell.width, lineHeight, x, y0, TextAlignOf(box));
      continue;
    }
    litehtml::element& el = *cell.el;
    double height = cell.height;
    const double roomY = areaHeight - cell.margin[2] - cell.margin[3];
    double y = y0 + cell.margin[2];
    if (cell.align == "stretch" && cell.heightAuto) {
      height = std::max(height, roomY);
    } else if (cell.align == "end" || cell.align == "flex-end") {
      y += std::max(0.0, roomY - height);
    } else if (cell.align == "center") {
      y += std::max(0.0, roomY - height) / 2;
    }
    const litehtml::margins paddings = el.get_paddings(), borders = el.get_borders();
    const int contentHeight = std::max(0, Pixels(y + height) - Pixels(y) - static_cast<int>(cell.outlineY));
    auto* participant = dynamic_cast<FlexParticipant*>(&el);
    if (participant != nullptr) participant->SetFlexHeight(contentHeight);
    if (participant != nullptr && participant->IsFlexBox() && el.get_position().height != contentHeight) {
      layOut(cell, cell.width, contentHeight);
    }
    litehtml::position& at = el.get_position();
    at.x = Pixels(x) + borders.left + paddings.left;
    at.y = Pixels(y) + borders.top + paddings.top;
    at.height = contentHeight;
    el.apply_relative_shift(static_cast<int>(innerWidth));
  }

  const double rowsHeight = rowCount > 0 ? rowY[rowCount] - rowGap : 0;
  content.height = std::max(0, Pixels(definiteHeight ? *definiteHeight : std::max<double>(rowsHeight, minHeight)));
}

}  // namespace platform::html::layout
