// Button sets, description parsers, alert texts and the box arithmetic.
#include "ui/msgbox/message_box_model.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "core/runtime/scanner.h"
#include "core/runtime/strings.h"
#include "platform/text.h"
#include "ui/markup/markup.h"
#include "ui/window/window_utilities.h"

namespace vyr::ui {
namespace {

// Indexed by the low four bits of the value, 0 to 6, so the order of the entries is part of the
// contract. Buttons run from right to left: value 3 puts "Cancelar" rightmost, then "N\xE3o", then
// "Sim". Captions are code page 1252 bytes.
constexpr MessageBoxButtonSet kSets[] = {
    {{{"OK", 1}, {nullptr, 0}, {nullptr, 0}}, "alert", 85},
    {{{"Cancelar", 2}, {"OK", 1}, {nullptr, 0}}, "alert", 170},
    {{{"Ignorar", 5}, {"Repetir", 4}, {"Abortar", 3}}, "error", 255},
    {{{"Cancelar", 2}, {"N\xE3o", 7}, {"Sim", 6}}, "question", 255},
    {{{"N\xE3o", 7}, {"Sim", 6}, {nullptr, 0}}, "question", 170},
    {{{"Cancelar", 2}, {"Repetir", 4}, {nullptr, 0}}, "alert", 170},
    {{{"Continuar", 11}, {"Tentar", 10}, {"Cancelar", 2}}, "alert", 255},
};
constexpr MessageBoxButtonSet kCancelOnly = {{{"Cancelar", 2}, {nullptr, 0}, {nullptr, 0}}, "error", 85};
// Stands in for button values 7, 8 and 10 to 15. Its OK gives 8, the same code as a box closed
// without a button, not the 1 of the normal OK.
constexpr MessageBoxButtonSet kUnknownSet = {{{"OK", 8}, {nullptr, 0}, {nullptr, 0}}, "alert", 85};

// A trimmed copy with surrounding quotes removed.
std::string Unquoted(std::string text) {
  // The edit happens in the string's own buffer, which leaves size() stale; the resize cuts the
  // string at its new terminator.
  UnquoteString(text.data());
  text.resize(std::strlen(text.c_str()));
  return text;
}

std::string Trimmed(std::string text) {
  TrimString(text.data());
  text.resize(std::strlen(text.c_str()));
  return text;
}

// Splits at the first comma outside double quotes; false when there is none.
bool SplitAtUnquotedComma(const std::string& text, std::string* head, std::string* rest) {
  const char* at = FindUnquotedChar(",", text.c_str(), true, true);
  if (!at) return false;
  // The outputs must be strings other than `text`, because `head` is written before `rest` is cut
  // from it. When there is no comma both stay untouched, and callers rely on that.
  const size_t n = static_cast<size_t>(at - text.c_str());
  *head = text.substr(0, n);
  *rest = text.substr(n + 1);
  return true;
}

bool IsTrueWord(const std::string& text) { return platform::EqualsNoCase(Trimmed(text), "true"); }

}  // namespace

const MessageBoxButtonSet& MessageBoxButtonSetOf(uint32_t value) {
  const uint32_t set = value & MBV_BUTTONS;
  if (set < std::size(kSets)) return kSets[set];
  return set == 9 ? kCancelOnly : kUnknownSet;
}

// The id's distance from 5013 picks the place in the set. With value 4, id 5014 gives 6 ("Sim"),
// while 5015 names an empty place and returns `current`, as does an id outside the three.
int MessageBoxButtonResult(uint32_t value, int controlId, int current) {
  const int index = controlId - kMessageBoxFirstButton;
  if (index < 0 || index > 2) return current;
  const MessageBoxButton& button = MessageBoxButtonSetOf(value).buttons[index];
  return button.text ? button.result : current;
}

// Chosen from the value's bits alone, without looking at the button set. Selectors from 0x300 up
// give 0.
int MessageBoxDefaultButtonId(uint32_t value) {
  switch (value & MBV_DEFAULT) {
    case 0: return kMessageBoxFirstButton;
    case 0x100: return kMessageBoxFirstButton + 1;
    case 0x200: return kMessageBoxFirstButton + 2;
    default: return 0;
  }
}

// Only the first four commas separate fields, so the text may hold more: "EDIT,200,80,0,a,b" gives
// width 200, height 80, style 0 and text "a,b". atoi stops at the next comma, and a field that is
// not a number reads as 0.
std::optional<BodyDescription> ParseBodyDescription(const std::string& description) {
  size_t commas[4];
  size_t from = 0;
  for (size_t& c : commas) {
    c = description.find(',', from);
    if (c == std::string::npos) return std::nullopt;
    from = c + 1;
  }
  BodyDescription body;
  const std::string kind = description.substr(0, commas[0]);
  body.width = std::atoi(description.c_str() + commas[0] + 1);
  body.height = std::atoi(description.c_str() + commas[1] + 1);
  body.style = std::atoi(description.c_str() + commas[2] + 1);
  body.text = description.substr(commas[3] + 1);
  static const struct {
    const char* name;
    BodyClass kind;
  } kClasses[] = {{"WEBBROWSER", BodyClass::WebBrowser},
                  {"IMAGE", BodyClass::Image},
                  {"EDIT", BodyClass::Edit},
                  {"COMBOBOX", BodyClass::ComboBox},
                  {"TRACKBAR", BodyClass::TrackBar}};
  // An empty string is a prefix of any name and would match the first entry, WEBBROWSER; this test
  // keeps such a body at None.
  if (!kind.empty()) {
    for (const auto& c : kClasses) {
      // The field may be a shortened name: "ed" selects EDIT. The five names start with different
      // letters, so one letter is enough. An unknown class still returns a body, with kind None.
      if (platform::StartsWithNoCase(c.name, kind)) {
        body.kind = c.kind;
        break;
      }
    }
  }
  return body;
}

// Splits twice: first into items, then, once an item's quotes are off, at the comma they
// protected. One,"Two,true",Three gives the items One, Two and Three with Two selected.
ComboItems ParseComboItems(const std::string& list) {
  ComboItems result;
  std::string rest = list, item;
  bool more = true;
  while (more) {
    std::string next;
    more = SplitAtUnquotedComma(rest, &item, &next);
    // The failed split left `item` with the previous piece, so the last piece is taken from `rest`
    // here.
    if (!more) item = rest;
    rest = next;
    item = Unquoted(item);
    if (item.empty()) continue;
    std::string text, mark;
    if (SplitAtUnquotedComma(item, &text, &mark)) {
      // A mark other than "true" selects nothing but is still cut from the item. A later marked
      // item replaces an earlier one.
      if (IsTrueWord(mark)) result.selected = text;
      item = text;
    }
    result.items.push_back(item);
  }
  return result;
}

std::string ParseCheckBoxField(const std::string& field, bool* checked) {
  *checked = false;
  // Starts as the whole field, so that a field without a comma becomes the caption, unchecked.
  std::string caption = field, mark;
  if (SplitAtUnquotedComma(field, &caption, &mark)) *checked = IsTrueWord(mark);
  return Unquoted(caption);
}

bool ParseDetailsField(const std::string& field, std::string* caption, std::string* text) {
  std::string rest;
  if (!SplitAtUnquotedComma(field, caption, &rest)) return false;
  *text = Unquoted(rest);
  return true;
}

// Keeps two rows of the usual subsequence table instead of all of it. Suppressed "abcd" against
// "abxd" shares "abd", so 3 / 4 = 0.75. Extra characters in the alert do not lower the score,
// since only the suppressed length divides.
float SuppressedDialogSimilarity(const std::string& suppressed, const std::string& text) {
  const size_t length = suppressed.size();
  if (length == 0 || text.empty()) return 0.0f;
  std::vector<uint32_t> previous(length + 1, 0), current(length + 1, 0);
  for (unsigned char t : text) {
    current[0] = 0;
    for (size_t i = 1; i <= length; ++i) {
      // Both sides compare as unsigned bytes; with a signed char, accented letters would not equal
      // their own code in `t`.
      current[i] = static_cast<unsigned char>(suppressed[i - 1]) == t ? previous[i - 1] + 1
                                                                       : std::max(current[i - 1], previous[i]);
    }
    // After the swap the finished row is in `previous`, which is why the result is read from
    // there.
    previous.swap(current);
  }
  return static_cast<float>(previous[length]) / static_cast<float>(length);
}

std::string AlertTextToMarkup(const std::string& text) {
  // Escaping comes before the line breaks are added; the other way round, the "[br]" tags would be
  // exposed to the escaping too.
  const std::string escaped = platform::WideToAnsi(EscapeMarkup(platform::AnsiToWide(text)));
  std::string out;
  out.reserve(escaped.size());
  for (size_t i = 0; i < escaped.size(); ++i) {
    // A CR LF pair makes one break, and the extra step over the LF prevents a second. A lone CR is
    // copied as it is.
    if (escaped[i] == '\r' && i + 1 < escaped.size() && escaped[i + 1] == '\n') {
      out += "[br]";
      ++i;
    } else if (escaped[i] == '\n') {
      out += "[br]";
    } else {
      out += escaped[i];
    }
  }
  return out;
}

int MessageBoxWrapWidth(uint32_t value, bool childModal, int ownerWidth, int iconWidth) {
  if (childModal) {
    // Worked out in 64 bits so that extreme widths cannot overflow before the clamp. An owner 300
    // wide with a 32-pixel icon wraps at 218.
    const int64_t wrap = static_cast<int64_t>(ownerWidth) - iconWidth - 50;
    return static_cast<int>(std::clamp<int64_t>(wrap, INT32_MIN, INT32_MAX));
  }
  return (value & MBV_WRAP) ? 400 : 0;
}

namespace {

// The largest extent any part of a box may have. Body sizes come from scripts and the least
// text sizes from macros: held to what a screen can show, every sum below stays in range.
constexpr LONG kLargestExtent = 32767;

LONG Bounded(LONG v) { return std::clamp<LONG>(v, 0, kLargestExtent); }
SIZE Bounded(SIZE s) { return SIZE{Bounded(s.cx), Bounded(s.cy)}; }

}  // namespace

// Works on a bounded copy of the input: first the width, then the height, then the rectangles.
// Text and body are placed from the top, extra rows from the bottom up to the button strip, and
// buttons from the right.
MessageBoxLayout ComputeMessageBoxLayout(const MessageBoxLayoutInput& request) {
  MessageBoxLayoutInput in = request;
  in.screenWidth = Bounded(in.screenWidth);
  in.screenHeight = Bounded(in.screenHeight);
  in.minTextWidth = Bounded(in.minTextWidth);
  for (int& w : in.buttonWidths) w = Bounded(w);
  in.details = Bounded(in.details);
  in.checkBox = Bounded(in.checkBox);
  in.link = Bounded(in.link);
  // The -1 has to be tested before bounding, which would turn it into 0.
  in.body = SIZE{in.body.cx == -1 ? -1 : Bounded(in.body.cx), Bounded(in.body.cy)};  // -1: the text's width
  in.icon = Bounded(in.icon);
  in.text = Bounded(in.text);
  in.margins = RECT{Bounded(in.margins.left), Bounded(in.margins.top), Bounded(in.margins.right),
                    Bounded(in.margins.bottom)};
  if (in.leastTextWidth) in.leastTextWidth = Bounded(*in.leastTextWidth);
  if (in.leastTextHeight) in.leastTextHeight = Bounded(*in.leastTextHeight);
  MessageBoxLayout out;
  const MessageBoxButtonSet& set = MessageBoxButtonSetOf(in.value);
  // The box gets at most about four fifths of the screen's width and its text two thirds of the
  // height: 820 and 512 on 1024 by 768.
  const int largestWidth = in.screenWidth - in.screenWidth / 5;
  const int largestTextHeight = in.screenHeight - in.screenHeight / 3;

  int spacing = 0, rowsHeight = 0, rows = 0;
  if (in.details.cx > 0 || in.details.cy > 0) spacing += 4, rowsHeight += in.details.cy, ++rows;
  if (in.checkBox.cx > 0 || in.checkBox.cy > 0) spacing += 4, rowsHeight += in.checkBox.cy, ++rows;
  const bool hasBody = in.hasBody && in.body.cy > 0;
  if (hasBody) spacing += 4;
  if (in.link.cx > 0 || in.link.cy > 0) spacing += 4, rowsHeight += in.link.cy, ++rows;
  const bool iconWanted = (in.value & MBV_ICON) != MBV_NOICON;
  if (iconWanted) spacing += 4;
  // Each extra row carries its own 4-pixel gap here, matching the step in placeRow; `spacing`
  // counts gaps separately for the height sum.
  rowsHeight += 4 * rows;
  const bool icon = iconWanted && in.iconLoaded;
  const int iconWidth = icon ? in.icon.cx : 0;
  int iconHeight = icon ? in.icon.cy : 0;
  const int iconPart = (icon ? 4 : 0) + iconWidth;

  int buttonSum = 0;
  for (int w : in.buttonWidths) buttonSum += w;
  const int buttonCount = static_cast<int>(in.buttonWidths.size());
  const int buttonArea = std::max(set.area, buttonSum);

  int textWidth = in.text.cx;
  if (in.leastTextWidth) textWidth = std::max(textWidth, *in.leastTextWidth);
  textWidth = std::max(textWidth, in.minTextWidth);

  int width = std::min(std::max(iconPart + textWidth, buttonArea), largestWidth);
  // Read before the text is narrowed below, so a body of width -1 follows the text's full wanted
  // width.
  const int bodyWidth = in.body.cx == -1 ? textWidth : in.body.cx;
  if (hasBody) width = std::min(std::max(width, bodyWidth), largestWidth);
  textWidth = std::min(textWidth, width - iconPart);
  // Comes after the screen limit on purpose of order: the button row may exceed that limit, and
  // the text keeps the width already settled.
  width = std::max(width, buttonSum + 4 * (buttonCount - 1));
  width = std::max(width, 100);

  int textHeight = std::min(in.text.cy, largestTextHeight);
  // Applied after the screen limit, so a requested least height wins over it.
  if (in.leastTextHeight) textHeight = std::max(textHeight, *in.leastTextHeight);

  int height = in.link.cy + in.checkBox.cy + in.details.cy + spacing + (hasBody ? in.body.cy : 0) + textHeight +
               (in.systemFrame ? 30 : 0);
  // Makes room for an icon taller than what is left beside the rows. In a skinned box with
  // 16-pixel text, a 32-pixel icon and no rows, 20 grows to 36.
  if (iconHeight > height - rowsHeight) height += (iconHeight - (height - rowsHeight)) + 4;
  // A box the system frames keeps its last 34 pixels for the buttons: its extra rows stand
  // above them, below the text and the body.
  constexpr int kSystemButtonStrip = 34;
  if (in.systemFrame && rows > 0) {
    // With 16-pixel text, a 32-pixel icon and a 20-pixel check box, `above` is 36 and the rows
    // take 24, so the height rises from 74 to 94 and the check box clears both icon and buttons.
    const int above = std::max(textHeight, iconHeight) + (hasBody ? 4 + in.body.cy : 0) + 4;
    height = std::max(height, above + rowsHeight + kSystemButtonStrip);
  }

  out.contentWidth = width;
  out.contentHeight = height;
  const RECT& m = in.margins;
  out.outer = {m.left + m.right + width, m.top + m.bottom + height};
  const RECT content{m.left, m.top, out.outer.cx - m.right, out.outer.cy - m.bottom};
  if (iconHeight >= content.bottom) iconHeight = content.bottom;

  if (icon) out.icon = {m.left, m.top, m.left + iconWidth, m.top + iconHeight};
  out.text = {m.left + iconPart, m.top, m.left + iconPart + textWidth, m.top + textHeight};
  if (hasBody) {
    int w = bodyWidth > width ? width - iconPart : bodyWidth;
    if (in.bodyIsComboBox) w += m.right;
    const int y = out.text.bottom + 4;
    out.body = {out.text.left, y, out.text.left + w, y + in.body.cy};
  }
  int y0 = content.bottom - rowsHeight - (in.systemFrame ? kSystemButtonStrip : 0);
  auto placeRow = [&](SIZE size, RECT* rect) {
    // The same test as in the row count above; the two must agree, or the rows would not end where
    // the buttons begin. An absent row keeps its zero rectangle.
    if (size.cx <= 0 && size.cy <= 0) return;
    const int w = std::min<int>(size.cx, width + iconPart);
    *rect = {m.left, y0, m.left + w, y0 + size.cy};
    y0 += size.cy + 4;
  };
  // The call order is the order on screen, because each call moves `y0` down.
  placeRow(in.details, &out.details);
  placeRow(in.checkBox, &out.checkBox);
  placeRow(in.link, &out.link);

  RECT row = content;
  if (in.systemFrame) {
    row.top = row.bottom - kSystemButtonStrip;
    row.right -= 4;
  } else {
    // A skin places the row in its frame: the whole box less the frame layer's footer insets.
    row = RECT{0, 0, out.outer.cx, out.outer.cy};
    ApplyRectInsetsEx(&row, in.footer, false);
  }
  int right = row.right;
  for (int i = 0; i < buttonCount && i < 3; ++i) {
    // Place 0 is id 5013, at the right edge. With the row ending at 296 and two widths of 85, the
    // buttons span 211 to 296 and 122 to 207.
    out.buttons[i] = {right - in.buttonWidths[i], row.top, right, row.top + 30};
    right -= in.buttonWidths[i] + 4;
  }
  return out;
}

}  // namespace vyr::ui
