// CSS counters and the generated content that writes them: see css_counters.h.
#include "platform/html/layout/css_counters.h"

#include <litehtml/el_before_after.h>
#include <litehtml/el_space.h>
#include <litehtml/el_text.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <limits>
#include <unordered_map>
#include <utility>

#include "platform/html/layout/page_container.h"
#include "platform/text.h"

namespace platform::html::layout {

namespace {

// Counter values stay within what CSS's integers hold: a page that steps one without end
// saturates instead of overflowing.
constexpr int64_t kMostValue = std::numeric_limits<int32_t>::max();
constexpr int64_t kLeastValue = std::numeric_limits<int32_t>::min();

int64_t Saturated(int64_t v) { return std::clamp(v, kLeastValue, kMostValue); }

bool IsNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '-' || (c & 0x80); }
bool IsNameChar(char c) { return IsNameStart(c) || std::isdigit(static_cast<unsigned char>(c)); }

void SkipSpace(std::string_view s, size_t* at) {
  while (*at < s.size() && std::isspace(static_cast<unsigned char>(s[*at]))) ++*at;
}

// A name (an identifier) at `at`; empty for none.
std::string Name(std::string_view s, size_t* at) {
  const size_t start = *at;
  if (*at < s.size() && IsNameStart(s[*at])) {
    while (*at < s.size() && IsNameChar(s[*at])) ++*at;
  }
  return std::string(s.substr(start, *at - start));
}

// The pairs of a counter-reset, counter-set or counter-increment value ("a 2 b"): each name with
// its number, or `missing` where none follows it. Empty for "none" and for what is not valid,
// which a browser leaves out as a whole.
std::vector<std::pair<std::string, int64_t>> CounterPairs(std::string_view value, int64_t missing) {
  std::vector<std::pair<std::string, int64_t>> pairs;
  size_t at = 0;
  SkipSpace(value, &at);
  while (at < value.size()) {
    const std::string name = Name(value, &at);
    if (name.empty()) return {};
    const std::string lower = platform::ToLowerAscii(name);
    if (lower == "none" || lower == "inherit" || lower == "initial" || lower == "unset") return {};
    SkipSpace(value, &at);
    int64_t number = missing;
    if (at < value.size() && (std::isdigit(static_cast<unsigned char>(value[at])) || value[at] == '-' || value[at] == '+')) {
      const std::string digits(value.substr(at));
      char* end = nullptr;
      const long long read = std::strtoll(digits.c_str(), &end, 10);
      if (end == digits.c_str()) return {};
      number = Saturated(read);
      at += static_cast<size_t>(end - digits.c_str());
      SkipSpace(value, &at);
    }
    pairs.emplace_back(name, number);
  }
  return pairs;
}

// A string at `at` (in either quote), its escapes read: a backslash with one to six hex digits
// (and one white space after them) writes that character, before a line break writes nothing,
// before anything else writes that. False where no string stands.
bool QuotedString(std::string_view s, size_t* at, std::string* out) {
  if (*at >= s.size() || (s[*at] != '"' && s[*at] != '\'')) return false;
  const char quote = s[(*at)++];
  while (*at < s.size() && s[*at] != quote) {
    const char c = s[(*at)++];
    if (c != '\\') {
      *out += c;
      continue;
    }
    if (*at >= s.size()) break;
    if (s[*at] == '\n') {
      ++*at;
      continue;
    }
    size_t digits = 0;
    uint32_t code = 0;
    while (digits < 6 && *at < s.size() && std::isxdigit(static_cast<unsigned char>(s[*at]))) {
      const char h = static_cast<char>(std::tolower(static_cast<unsigned char>(s[(*at)++])));
      code = code * 16 + static_cast<uint32_t>(h <= '9' ? h - '0' : h - 'a' + 10);
      ++digits;
    }
    if (digits == 0) {
      *out += s[(*at)++];
      continue;
    }
    if (*at < s.size() && std::isspace(static_cast<unsigned char>(s[*at]))) ++*at;
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
    // The character in UTF-8.
    if (code < 0x80) {
      *out += static_cast<char>(code);
    } else if (code < 0x800) {
      *out += static_cast<char>(0xC0 | (code >> 6));
      *out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      *out += static_cast<char>(0xE0 | (code >> 12));
      *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      *out += static_cast<char>(0xF0 | (code >> 18));
      *out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  if (*at >= s.size()) return false;  // a string left open
  ++*at;
  return true;
}

// A counter's value written in the list style `style` (decimal where none or an unknown one is
// given), as a list's marker would write it.
std::string CounterText(int64_t value, const std::string& style) {
  const std::string lower = platform::ToLowerAscii(style);
  if (lower.empty() || lower == "decimal") return std::to_string(value);
  if (lower == "none") return std::string();
  if (lower == "disc") return "\xE2\x80\xA2";
  if (lower == "circle") return "\xE2\x97\xA6";
  if (lower == "square") return "\xE2\x96\xAA";
  const int type = litehtml::value_index(lower.c_str(), list_style_type_strings, -1);
  if (type < 0) return std::to_string(value);
  return ListMarkerText(static_cast<litehtml::list_style_type>(type), value);
}

// The counters of the walk: each name's instances in scope, outermost first, with the element
// whose children they are scoped to.
class Counters : public ContentSources {
 public:
  std::vector<int64_t> Counter(const std::string& name) override {
    std::vector<int64_t> values;
    const auto found = counters_.find(name);
    if (found == counters_.end()) return values;
    for (const Instance& i : found->second) values.push_back(i.value);
    return values;
  }
  std::string Attribute(const std::string& name) override {
    const char* value = attributesOf_ != nullptr ? attributesOf_->get_attr(name.c_str(), nullptr) : nullptr;
    return value != nullptr ? value : std::string();
  }

  void Walk(const litehtml::element::ptr& el, int depth) {
    if (!el || depth > kDeepestCounterWalk) return;
    // A box not displayed counts nothing, nor does what it holds.
    if (el->get_display() == litehtml::display_none) return;
    const litehtml::element* scope = el->parent().get();
    for (const auto& [name, value] : Pairs(*el, "counter-reset", 0)) Reset(name, value, scope);
    for (const auto& [name, by] : Pairs(*el, "counter-increment", 1)) {
      if (Instance* i = Innermost(name, scope)) i->value = Saturated(i->value + by);
    }
    for (const auto& [name, value] : Pairs(*el, "counter-set", 0)) {
      if (Instance* i = Innermost(name, scope)) i->value = value;
    }
    if (dynamic_cast<litehtml::el_before_after_base*>(el.get()) != nullptr) Write(el, scope);
    for (size_t i = 0; i < el->get_children_count(); ++i) Walk(el->get_child(static_cast<int>(i)), depth + 1);
    // The instances its children made are out of scope past it.
    for (auto& [name, instances] : counters_) {
      while (!instances.empty() && instances.back().scope == el.get()) instances.pop_back();
    }
  }

 private:
  struct Instance {
    int64_t value = 0;
    const litehtml::element* scope = nullptr;  // the parent of the element that made it
  };

  static std::vector<std::pair<std::string, int64_t>> Pairs(const litehtml::element& el, const char* property,
                                                             int64_t missing) {
    const char* value = el.get_style_property(property, false, nullptr);
    if (value == nullptr || *value == 0) return {};
    return CounterPairs(value, missing);
  }

  // A reset makes a new instance for the element and what follows it among its siblings; a
  // sibling's reset before it is started again instead of nested.
  void Reset(const std::string& name, int64_t value, const litehtml::element* scope) {
    auto found = counters_.find(name);
    if (found == counters_.end()) {
      if (counters_.size() >= kMostCounterNames) return;
      found = counters_.emplace(name, std::vector<Instance>()).first;
    }
    std::vector<Instance>& instances = found->second;
    if (!instances.empty() && instances.back().scope == scope) {
      instances.back().value = value;
    } else if (instances.size() < static_cast<size_t>(kDeepestCounterWalk)) {
      instances.push_back(Instance{value, scope});
    }
  }

  // The innermost instance of `name`; a counter not in scope is made at 0 for the element, as
  // if it reset it.
  Instance* Innermost(const std::string& name, const litehtml::element* scope) {
    auto found = counters_.find(name);
    if (found == counters_.end() || found->second.empty()) Reset(name, 0, scope);
    found = counters_.find(name);
    if (found == counters_.end() || found->second.empty()) return nullptr;
    return &found->second.back();
  }

  // The generated content `el` gets the text its content writes, where that writes a counter
  // or holds what the engine reads wrongly itself.
  void Write(const litehtml::element::ptr& el, const litehtml::element* scope) {
    const char* content = el->get_style_property("content", false, nullptr);
    if (content == nullptr || (!WritesCounter(content) && !HasSingleQuotedString(content))) return;
    // Counters it writes that are not in scope are made at 0 for it.
    for (const std::string& name : NamedCounters(content)) Innermost(name, scope);
    attributesOf_ = el->parent().get();
    std::string text;
    const bool written = ContentText(content, *this, &text);
    attributesOf_ = nullptr;
    if (!written) return;
    SetText(el, text);
  }

  static bool WritesCounter(std::string_view content) {
    const std::string lower = platform::ToLowerAscii(content);
    return lower.find("counter(") != std::string::npos || lower.find("counters(") != std::string::npos;
  }

  // The engine takes only double quotes for a string's: a string in single quotes said
  // nothing, or only what double quotes inside it held ('say "this"').
  static bool HasSingleQuotedString(std::string_view content) {
    for (size_t at = 0; at < content.size(); ++at) {
      if (content[at] == '\'') return true;
      if (content[at] != '"') continue;
      for (++at; at < content.size() && content[at] != '"'; ++at) {
        if (content[at] == '\\') ++at;
      }
    }
    return false;
  }

  // The names its counter() and counters() read.
  static std::vector<std::string> NamedCounters(std::string_view content) {
    std::vector<std::string> names;
    const std::string lower = platform::ToLowerAscii(content);
    for (size_t at = lower.find("counter"); at != std::string::npos; at = lower.find("counter", at + 1)) {
      size_t open = at + 7;
      if (open < lower.size() && lower[open] == 's') ++open;
      if (open >= lower.size() || lower[open] != '(' || (at > 0 && IsNameChar(lower[at - 1]))) continue;
      size_t from = open + 1;
      SkipSpace(content, &from);
      const std::string name = Name(content, &from);
      if (!name.empty()) names.push_back(name);
    }
    return names;
  }

  // Its text as the engine sets generated text: words, and each white-space character alone.
  static void SetText(const litehtml::element::ptr& el, const std::string& text) {
    el->clearRecursive();
    const std::shared_ptr<litehtml::document> doc = el->get_document();
    std::string word;
    auto flush = [&] {
      if (word.empty()) return;
      el->appendChild(std::make_shared<litehtml::el_text>(word.c_str(), doc));
      word.clear();
    };
    for (char c : text) {
      if (c == ' ' || c == '\t' || c == '\n') {
        flush();
        el->appendChild(std::make_shared<litehtml::el_space>(std::string(1, c).c_str(), doc));
      } else {
        word += c;
      }
    }
    flush();
    for (size_t i = 0; i < el->get_children_count(); ++i) el->get_child(static_cast<int>(i))->parse_styles(false);
  }

  std::unordered_map<std::string, std::vector<Instance>> counters_;
  const litehtml::element* attributesOf_ = nullptr;
};

}  // namespace

bool ContentText(std::string_view content, ContentSources& sources, std::string* text) {
  text->clear();
  size_t at = 0;
  SkipSpace(content, &at);
  if (at == content.size()) return false;
  while (at < content.size()) {
    if (content[at] == '"' || content[at] == '\'') {
      if (!QuotedString(content, &at, text)) return false;
    } else {
      const std::string name = platform::ToLowerAscii(Name(content, &at));
      if (name.empty()) return false;
      if (name == "open-quote" || name == "close-quote" || name == "no-open-quote" || name == "no-close-quote") {
        // Quotes are not nested here: they write nothing.
      } else {
        if (at >= content.size() || content[at] != '(') return false;
        ++at;
        // The function's arguments, split at their commas (strings kept whole).
        std::vector<std::string> arguments(1);
        std::vector<bool> quoted(1, false);
        for (;;) {
          SkipSpace(content, &at);
          if (at >= content.size()) return false;
          if (content[at] == ')') {
            ++at;
            break;
          }
          if (content[at] == ',') {
            arguments.emplace_back();
            quoted.push_back(false);
            ++at;
          } else if (content[at] == '"' || content[at] == '\'') {
            if (!QuotedString(content, &at, &arguments.back())) return false;
            quoted.back() = true;
          } else {
            const std::string word = Name(content, &at);
            if (word.empty()) return false;
            arguments.back() += word;
          }
        }
        if (name == "attr") {
          if (arguments.size() != 1 || quoted[0] || arguments[0].empty()) return false;
          *text += sources.Attribute(platform::ToLowerAscii(arguments[0]));
        } else if (name == "counter") {
          if (arguments.empty() || arguments.size() > 2 || quoted[0] || arguments[0].empty()) return false;
          const std::vector<int64_t> values = sources.Counter(arguments[0]);
          *text += CounterText(values.empty() ? 0 : values.back(), arguments.size() > 1 ? arguments[1] : "");
        } else if (name == "counters") {
          if (arguments.size() < 2 || arguments.size() > 3 || quoted[0] || !quoted[1] || arguments[0].empty()) {
            return false;
          }
          const std::vector<int64_t> values = sources.Counter(arguments[0]);
          const std::string style = arguments.size() > 2 ? arguments[2] : "";
          if (values.empty()) *text += CounterText(0, style);
          for (size_t i = 0; i < values.size() && text->size() <= kLongestGeneratedText; ++i) {
            if (i > 0) *text += arguments[1];
            *text += CounterText(values[i], style);
          }
        } else {
          return false;  // a picture (url()) or a function not known here
        }
      }
    }
    if (text->size() > kLongestGeneratedText) {
      // Cut at a character's start.
      size_t cut = kLongestGeneratedText;
      while (cut > 0 && (static_cast<unsigned char>((*text)[cut]) & 0xC0) == 0x80) --cut;
      text->resize(cut);
      return true;
    }
    SkipSpace(content, &at);
  }
  return true;
}

void FillCounters(const litehtml::element::ptr& root) {
  Counters counters;
  counters.Walk(root, 0);
}

}  // namespace platform::html::layout
