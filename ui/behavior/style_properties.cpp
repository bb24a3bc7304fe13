// Property names and value forms of element behaviors. Pure text work: the element readers in
// element_behavior.cpp take the attribute or style text and hand it here.
#include "ui/behavior/style_properties.h"

#include <cctype>
#include <cstdlib>

#include "core/runtime/strings.h"
#include "platform/text.h"
#include "ui/behavior/element_behavior.h"
#include "ui/values/values.h"

namespace vyr::ui {

namespace {

// Collapses runs of '-' outside double-quoted stretches; a quote escaped by '\' does not
// toggle the quoted state.
std::string CollapseHyphens(std::string_view text) {
  std::string out;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"' && (i == 0 || text[i - 1] != '\\')) quoted = !quoted;
    // The test looks at the last character kept, not at the source, so a run of any length shrinks
    // to one: "a---b" gives "a-b".
    if (c == '-' && !quoted && !out.empty() && out.back() == '-') continue;
    out += c;
  }
  return out;
}

bool StartsWith(std::string_view text, std::string_view head) { return text.substr(0, head.size()) == head; }

}  // namespace

bool FormatStylePropertyName(std::string_view base, std::string_view prefix, std::string_view styleClass,
                             int32_t layer, std::string* out) {
  out->clear();
  if (base.empty() || prefix.empty()) return false;
  std::string name(prefix);
  name += '-';
  name += styleClass;
  // Any layer from 0 up is written out; only a negative one leaves the part away.
  if (layer >= 0) name += "-layer" + std::to_string(layer);
  name += '-';
  name += base;
  // An empty class or a prefix ending in '-' leaves doubled hyphens: "-vyr", no class and
  // "image-file" first give "-vyr--image-file", which becomes "-vyr-image-file". The length limit
  // applies to this collapsed form.
  name = CollapseHyphens(name);
  if (name.size() > kStylePropertyNameMax) return false;
  *out = std::move(name);
  return true;
}

bool StyleNameFromScriptName(std::string_view scriptName, std::string* out) {
  out->clear();
  if (StartsWith(scriptName, "style.")) scriptName.remove_prefix(6);
  // A name already in style form is returned as it stands, without the capital conversion or the
  // length test below.
  if (StartsWith(scriptName, "-vyr")) {
    *out = std::string(scriptName);
    return true;
  }
  if (!StartsWith(scriptName, "vyr")) return false;
  std::string name = "-";
  for (char c : scriptName) {
    // Each capital gets its own hyphen, so "vyrImageFile" becomes "-vyr-image-file", but "vyrURL"
    // becomes "-vyr-u-r-l".
    if (c >= 'A' && c <= 'Z') {
      name += '-';
      name += static_cast<char>(c - 'A' + 'a');
    } else {
      name += c;
    }
  }
  if (name.size() > kStylePropertyNameMax) return false;
  *out = std::move(name);
  return true;
}

std::string StylePropertyBaseName(std::string_view name, std::string_view styleClass) {
  if (StartsWith(name, "style.")) name.remove_prefix(6);
  std::string head = "-vyr-";
  if (!styleClass.empty()) {
    head += styleClass;
    head += '-';
  }
  const size_t at = name.find(head);
  if (at != std::string_view::npos) return std::string(name.substr(at + head.size()));
  // Reached when the name lacks the class: for class "big", "-vyr-image-file" loses just the five
  // characters of "-vyr-" and gives "image-file", the same base as "-vyr-big-image-file".
  return name.size() > 5 ? std::string(name.substr(5)) : std::string();
}

bool StyleValueBool(std::string_view text) {
  const std::string word = platform::ToLowerAscii(text);
  return word == "true" || word == "yes";
}

bool AttributeValueBool(std::string_view text) {
  const std::string word = platform::ToLowerAscii(text);
  if (word.empty() || word == "false" || word == "no") return false;
  char* end = nullptr;
  const double number = std::strtod(word.c_str(), &end);
  // The text counts as a number only when all of it was read. "0.0" is therefore false, while
  // "0px" falls through and is true.
  if (end != word.c_str() && *end == '\0') return number != 0;
  return true;
}

int32_t StyleValueInt(std::string_view text, int32_t fallback) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  // A sign is not a digit, so "-5" gives the fallback.
  if (i == text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return fallback;
  uint32_t value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    // "4294967297" wraps to 1, with no error reported.
    value = value * 10 + static_cast<uint32_t>(text[i] - '0');  // wraps as an unsigned read does
  }
  return static_cast<int32_t>(value);
}

int32_t ParseIntOrPercent(std::string_view text, int32_t reference) {
  const std::string copy(text);
  // Reading stops at the first character that is not part of a whole number: "12px" gives 12,
  // "12.5%" counts as 12 percent, and text without a leading number gives 0.
  const int32_t number = static_cast<int32_t>(std::strtol(copy.c_str(), nullptr, 10));
  if (copy.find('%') == std::string::npos) return number;
  // A share far beyond the reference stops at the largest size.
  const double share = ApplyPercent(number, reference);
  // Converting a double beyond the integer range is undefined in C++, so the cap comes before the
  // cast: "300%" of 1000000000 gives INT32_MAX.
  return share >= 2147483647.0 ? INT32_MAX : static_cast<int32_t>(share);
}

bool ParseStyleQuad(std::string_view text, int32_t out[4]) {
  std::string copy(text);
  for (char& c : copy) {
    if (c == ',' || c == ';') c = ' ';
  }
  int32_t values[4];
  int read = 0;
  const char* at = copy.c_str();
  while (read < 4) {
    char* end = nullptr;
    const long v = std::strtol(at, &end, 10);
    // No progress means the end of the text or a word that is no number. "5px 6" therefore yields
    // only the 5, because "px" stops the reading.
    if (end == at) break;
    values[read++] = static_cast<int32_t>(v);
    at = end;
  }
  for (int i = 0; i < read; ++i) out[i] = values[i];
  return read > 0;
}

int32_t EffectAlphaFromPercent(int32_t percent) { return AlphaFromPercent(std::to_string(percent)); }

// Fill alpha runs the opposite way to effect alpha: 50 percent gives 127 there and 255 - 127 = 128
// here.
int32_t FillAlphaFromPercent(int32_t percent) { return 255 - EffectAlphaFromPercent(percent); }

int32_t ZOrderFromWords(std::string_view words, int32_t current) {
  static const char* const kWords[] = {"none",       "replace-all", "replace-content", "replace-background",
                                       "below-content", "below-flow", "above-flow", "above-content", "window-top"};
  const std::string text(words);
  // The index in the table is the returned code, so the order of the words must not change. It
  // also decides between several words: "above-flow below-flow" gives 5, as "below-flow" stands
  // earlier in the table.
  for (int32_t i = 0; i < 9; ++i) {
    if (HasKeyword(text, kWords[i])) return i;
  }
  return current;
}

}  // namespace vyr::ui
