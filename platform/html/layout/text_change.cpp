// Telling a change of one element's text from any other change of the page: see text_change.h.
#include "platform/html/layout/text_change.h"

#include <algorithm>
#include <charconv>

#include "platform/html/layout/page_layout.h"

namespace platform::html::layout {
namespace {

// Elements whose text the parser keeps as their content wherever they stand and whose boxes
// hold only what their text makes. Tables and their rows move stray text out of them; raw text
// elements, fields and lists read their text otherwise.
bool HoldsPlainText(std::string_view tag) {
  static constexpr std::string_view kPlain[] = {"td", "th", "span", "div", "p", "a", "b", "i", "u", "s",
                                                "em", "strong", "small", "big", "li", "dt", "dd", "label",
                                                "h1", "h2", "h3", "h4", "h5", "h6", "code", "sup", "sub",
                                                "font", "center", "caption", "nobr", "cite", "var", "kbd"};
  return std::find(std::begin(kPlain), std::end(kPlain), tag) != std::end(kPlain);
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f'; }

}  // namespace

std::optional<TextChange> FindTextChange(std::string_view before, std::string_view after) {
  const size_t shorter = std::min(before.size(), after.size());
  size_t prefix = 0;
  while (prefix < shorter && before[prefix] == after[prefix]) ++prefix;
  if (prefix == shorter && before.size() == after.size()) return std::nullopt;
  size_t suffix = 0;
  while (suffix < shorter - prefix && before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix]) ++suffix;
  // The element's start tag ends at the last tag mark before the change; markup escapes '<'
  // and '>' everywhere but in tags (style text never reaches here: its element is no plain
  // text element).
  const size_t close = before.find_last_of("<>", prefix == 0 ? std::string_view::npos : prefix - 1);
  if (prefix == 0 || close == std::string_view::npos || before[close] != '>') return std::nullopt;
  const size_t open = before.rfind('<', close);
  if (open == std::string_view::npos) return std::nullopt;
  const std::string_view startTag = before.substr(open + 1, close - open - 1);
  const size_t nameEnd = std::min(startTag.find(' '), startTag.size());
  const std::string_view tag = startTag.substr(0, nameEnd);
  if (!HoldsPlainText(tag) || startTag.find('>') != std::string_view::npos) return std::nullopt;
  // The serialiser writes the layout id last.
  const std::string idMark = std::string(" ") + kLayoutIdAttribute + "=\"";
  const size_t idAt = startTag.rfind(idMark);
  if (idAt == std::string_view::npos || startTag.back() != '"') return std::nullopt;
  const std::string_view idText = startTag.substr(idAt + idMark.size(), startTag.size() - 1 - idAt - idMark.size());
  uint32_t id = 0;
  const auto [end, error] = std::from_chars(idText.data(), idText.data() + idText.size(), id);
  if (error != std::errc() || end != idText.data() + idText.size() || id == 0) return std::nullopt;
  // Its content runs to the next mark, which must be its own end tag, in both texts alike.
  const size_t contentAt = close + 1;
  const size_t beforeEnd = before.find_first_of("<>", contentAt);
  const size_t afterEnd = after.find_first_of("<>", contentAt);
  if (beforeEnd == std::string_view::npos || afterEnd == std::string_view::npos) return std::nullopt;
  // The change must lie inside the content, not reach past it.
  if (before.size() - suffix > beforeEnd || after.size() - suffix > afterEnd) return std::nullopt;
  const std::string endTag = "</" + std::string(tag) + ">";
  if (before.substr(beforeEnd, endTag.size()) != endTag || after.substr(afterEnd, endTag.size()) != endTag) {
    return std::nullopt;
  }
  TextChange change;
  change.id = id;
  change.before = before.substr(contentAt, beforeEnd - contentAt);
  change.after = after.substr(contentAt, afterEnd - contentAt);
  // An empty element matches :empty, and character references are the parser's to read.
  if (change.before.empty() || change.after.empty()) return std::nullopt;
  if (change.before.find('&') != std::string_view::npos || change.after.find('&') != std::string_view::npos) {
    return std::nullopt;
  }
  return change;
}

std::optional<std::vector<std::string>> TextPieces(std::string_view text) {
  std::vector<std::string> pieces;
  std::string word;
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (IsSpace(static_cast<char>(c))) {
        if (!word.empty()) pieces.push_back(std::move(word)), word.clear();
        pieces.emplace_back(1, static_cast<char>(c));
      } else if (c < 0x20 || c == 0x7F) {
        return std::nullopt;
      } else {
        word += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    // A whole UTF-8 sequence, shortest form, below the ideographic scripts (U+2E80 on) and not
    // a C1 control.
    const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (length == 0 || length == 4 || i + length > text.size()) return std::nullopt;
    uint32_t point = c & (length == 2 ? 0x1F : 0x0F);
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      point = (point << 6) | (next & 0x3F);
    }
    if ((length == 3 && point < 0x800) || point >= 0x2E80 || (point >= 0x80 && point < 0xA0)) return std::nullopt;
    word.append(text.substr(i, length));
    i += length;
  }
  if (!word.empty()) pieces.push_back(std::move(word));
  return pieces;
}

}  // namespace platform::html::layout
