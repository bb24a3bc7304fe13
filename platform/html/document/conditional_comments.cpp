// Conditional comments (see conditional_comments.h). The markup is walked as the browser's
// tokenizer walks text: raw-text elements (scripts, style sheets, titles, text areas) and plain
// comments are passed over whole, so that the markers are found only where markup is.
#include "platform/html/document/conditional_comments.h"

#include <cctype>
#include <cstddef>

namespace platform::html {

namespace {

bool StartsWithNoCase(std::string_view text, size_t at, std::string_view prefix) {
  if (at + prefix.size() > text.size()) return false;
  for (size_t i = 0; i < prefix.size(); i++) {
    if (std::tolower(static_cast<unsigned char>(text[at + i])) != std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

size_t FindNoCase(std::string_view text, std::string_view what, size_t from) {
  for (size_t at = from; at + what.size() <= text.size(); at++) {
    if (StartsWithNoCase(text, at, what)) return at;
  }
  return std::string_view::npos;
}

// A recursive descent over the condition's grammar: "|" joins alternatives, "&" conditions that
// must all hold, "!" negates, parentheses group, and a comparison is an optional operator (lt,
// lte, gt, gte), a feature and an optional version.
class Condition {
 public:
  Condition(std::string_view text, int version) : text_(text), version_(version) {}

  // False also for text it cannot read to its end.
  bool Holds() {
    const bool value = Alternatives();
    Blanks();
    return ok_ && at_ == text_.size() && value;
  }

 private:
  void Blanks() {
    while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) at_++;
  }
  bool Take(char c) {
    Blanks();
    if (at_ < text_.size() && text_[at_] == c) {
      at_++;
      return true;
    }
    return false;
  }
  std::string_view Word() {
    Blanks();
    const size_t start = at_;
    while (at_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[at_])) || text_[at_] == '.')) at_++;
    return text_.substr(start, at_ - start);
  }
  bool Alternatives() {
    bool value = AllOf();
    while (ok_ && Take('|')) value = AllOf() || value;
    return value;
  }
  bool AllOf() {
    bool value = Factor();
    while (ok_ && Take('&')) value = Factor() && value;
    return value;
  }
  bool Factor() {
    if (++depth_ > 32) {  // nesting no page needs
      ok_ = false;
      return false;
    }
    bool value;
    if (Take('!')) {
      value = !Factor();
    } else if (Take('(')) {
      value = Alternatives();
      if (!Take(')')) ok_ = false;
    } else {
      value = Comparison();
    }
    --depth_;
    return value;
  }
  // The browser's version against "a" or "a.b": equal when the parts given are equal (the
  // browser's minor version is 0).
  int Compare(std::string_view version) {
    int major = 0, minor = 0;
    size_t i = 0;
    bool digits = false;
    for (; i < version.size() && std::isdigit(static_cast<unsigned char>(version[i])); i++) {
      major = major * 10 + (version[i] - '0');
      digits = true;
      if (major > 1000) break;
    }
    if (!digits) ok_ = false;
    if (i < version.size() && version[i] == '.') {
      for (i++; i < version.size() && std::isdigit(static_cast<unsigned char>(version[i])); i++) {
        if (minor < 1000) minor = minor * 10 + (version[i] - '0');
      }
    }
    if (i != version.size()) ok_ = false;
    if (version_ != major) return version_ < major ? -1 : 1;
    return minor > 0 ? -1 : 0;
  }
  bool Comparison() {
    std::string_view word = Word();
    if (word.empty()) {
      ok_ = false;
      return false;
    }
    auto is = [&word](std::string_view name) { return StartsWithNoCase(word, 0, name) && word.size() == name.size(); };
    if (is("true")) return true;
    if (is("false")) return false;
    std::string_view op;
    if (is("lt") || is("lte") || is("gt") || is("gte")) {
      op = word;
      word = Word();
    }
    const bool ie = StartsWithNoCase(word, 0, "IE") && word.size() == 2;
    if (word.empty()) {
      ok_ = false;
      return false;
    }
    const size_t before = at_;
    std::string_view version = Word();
    if (version.empty() || !std::isdigit(static_cast<unsigned char>(version[0]))) {
      at_ = before;
      version = {};
    }
    if (!op.empty() && version.empty()) ok_ = false;
    // Another feature (a mobile or an edition test) is not this browser's.
    if (!ie) return false;
    if (version.empty()) return true;
    const int order = Compare(version);
    if (op.empty()) return order == 0;
    const std::string lowered{static_cast<char>(std::tolower(static_cast<unsigned char>(op[0]))),
                              static_cast<char>(std::tolower(static_cast<unsigned char>(op[1])))};
    const bool orEqual = op.size() == 3;
    if (lowered == "lt") return order < 0 || (orEqual && order == 0);
    return order > 0 || (orEqual && order == 0);
  }

  std::string_view text_;
  int version_;
  size_t at_ = 0;
  int depth_ = 0;
  bool ok_ = true;
};

// A comment holding only the line breaks of what it stands for, so that later lines keep their
// numbers.
std::string LinesAsComment(std::string_view text) {
  std::string out = "<!--";
  for (char c : text) {
    if (c == '\n') out.push_back('\n');
  }
  return out + "-->";
}

constexpr std::string_view kRawTextElements[] = {"script", "style", "textarea", "title", "xmp"};

}  // namespace

bool ConditionHolds(std::string_view condition, int version) { return Condition(condition, version).Holds(); }

std::string ResolveConditionalComments(const std::string& html, int version) {
  // Pages without a marker (nearly all) are handed back as they are.
  if (FindNoCase(html, "[if", 0) == std::string::npos) return html;
  const std::string_view text = html;
  std::string out;
  out.reserve(html.size());
  size_t at = 0;
  // Where a false block ends, and the mark that ends it, for a block that hides what it holds.
  auto hideUntil = [&](size_t from, std::string_view mark, std::string_view alternative) {
    size_t end = FindNoCase(text, mark, from);
    size_t markSize = mark.size();
    if (!alternative.empty()) {
      const size_t other = FindNoCase(text, alternative, from);
      if (other != std::string_view::npos && (end == std::string_view::npos || other < end)) {
        end = other;
        markSize = alternative.size();
      }
    }
    if (end == std::string_view::npos) end = text.size(), markSize = 0;
    out += LinesAsComment(text.substr(at, end + markSize - at));
    at = end + markSize;
  };
  // The first place of a mark from a place, remembered: a page of markers without ends is
  // searched once, not once a marker.
  struct Search {
    std::string_view mark;
    size_t from = std::string_view::npos;
    size_t found = std::string_view::npos;
  };
  auto first = [&text](Search& s, size_t from) {
    if (s.from == std::string_view::npos || from < s.from || (s.found != std::string_view::npos && s.found < from)) {
      s.from = from;
      s.found = FindNoCase(text, s.mark, from);
    }
    return s.found;
  };
  Search conditionEnd{"]>"}, hiddenEnd{"<![endif]-->"};
  auto marker = [&](std::string_view opening) {
    return StartsWithNoCase(text, at, opening) && at + opening.size() < text.size() &&
           std::isspace(static_cast<unsigned char>(text[at + opening.size()]));
  };
  while (at < text.size()) {
    const size_t open = text.find('<', at);
    if (open == std::string_view::npos) {
      out.append(text.substr(at));
      break;
    }
    out.append(text.substr(at, open - at));
    at = open;
    if (marker("<!--[if")) {
      const size_t close = first(conditionEnd, at + 7);
      const size_t after = close == std::string_view::npos ? 0 : close + 2;
      // "<!--[if !IE]><!-->": a marker that other browsers read as a whole comment; what follows
      // it, up to "<!--<![endif]-->", is shown only when the condition holds.
      size_t revealed = 0;
      if (after != 0 && StartsWithNoCase(text, after, "<!-->")) revealed = 5;
      if (after != 0 && StartsWithNoCase(text, after, "<!---->")) revealed = 7;
      const size_t end = after == 0 || revealed != 0 ? std::string_view::npos : first(hiddenEnd, after);
      if (revealed != 0 || end != std::string_view::npos) {
        const bool holds = ConditionHolds(text.substr(at + 7, close - at - 7), version);
        if (revealed != 0 && !holds) {
          hideUntil(after + revealed, "<!--<![endif]-->", "<![endif]-->");
        } else if (holds) {
          // What it guards is read as markup where the comment stood; its end mark is dropped
          // when the walk reaches it.
          out += LinesAsComment(text.substr(at, after + revealed - at));
          at = after + revealed;
        } else {
          out.append(text.substr(at, end + 12 - at));
          at = end + 12;
        }
        continue;
      }
      // Without its end it is a plain comment.
    }
    if (marker("<![if")) {
      const size_t close = first(conditionEnd, at + 5);
      if (close != std::string_view::npos) {
        if (ConditionHolds(text.substr(at + 5, close - at - 5), version)) {
          out += LinesAsComment(text.substr(at, close + 2 - at));
          at = close + 2;
        } else {
          hideUntil(close + 2, "<![endif]>", "");
        }
        continue;
      }
    }
    // The end of a block that held.
    if (StartsWithNoCase(text, at, "<![endif]-->")) {
      at += 12;
      continue;
    }
    if (StartsWithNoCase(text, at, "<![endif]>")) {
      at += 10;
      continue;
    }
    if (StartsWithNoCase(text, at, "<!--")) {
      const size_t end = text.find("-->", at + 4);
      const size_t stop = end == std::string_view::npos ? text.size() : end + 3;
      out.append(text.substr(at, stop - at));
      at = stop;
      continue;
    }
    bool raw = false;
    for (std::string_view name : kRawTextElements) {
      if (!StartsWithNoCase(text, at + 1, name)) continue;
      const size_t next = at + 1 + name.size();
      if (next < text.size() && (std::isalnum(static_cast<unsigned char>(text[next])) || text[next] == '-')) continue;
      const size_t end = FindNoCase(text, std::string("</") + std::string(name), next);
      const size_t stop = end == std::string_view::npos ? text.size() : end + 2;
      out.append(text.substr(at, stop - at));
      at = stop;
      raw = true;
      break;
    }
    if (!raw) {
      out.push_back('<');
      at++;
    }
  }
  return out;
}

}  // namespace platform::html
