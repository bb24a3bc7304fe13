// Bounded text fields and the small string helpers the SIP parser and builders share.
// A field never holds more than its width: longer input is cut, never written past its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/text.h"  // ASCII case rules: EqualsNoCase, StartsWithNoCase, FindNoCase

// Overwrites a secret with zeros before its memory goes back (writes the optimiser keeps).
void SIPWipeText(std::string& secret);

// How many values this thread has cut to their field's width so far. A reader compares two
// readings to learn whether the values it wrote between them fitted whole.
inline uint32_t& SIPFieldCutCount() {
  static thread_local uint32_t cuts = 0;
  return cuts;
}

// A text field of at most W characters, sized by what it holds: longer input is cut to W,
// never written past (and counted, see SIPFieldCutCount). An empty text means the value is
// absent.
//
// Assigning a field copies the characters into the buffer it already has, and clearing keeps
// that buffer: a field written again with a value no longer than before never lets its memory
// go, so a reader that looks at a shared record while it is parsed again sees old or new
// characters, never freed memory.
template <size_t W>
class SIPField {
 public:
  static constexpr size_t Width = W;
  SIPField() = default;
  SIPField(const SIPField&) = default;
  SIPField(SIPField&&) noexcept = default;
  SIPField& operator=(const SIPField& other) {
    if (this != &other) value_.assign(other.value_);
    return *this;
  }
  SIPField& operator=(SIPField&& other) { return *this = static_cast<const SIPField&>(other); }
  void Set(std::string_view v) {
    if (v.size() > W) ++SIPFieldCutCount();
    value_.assign(v.data(), v.size() < W ? v.size() : W);
  }
  void Clear() { value_.clear(); }
  bool Empty() const { return value_.empty(); }
  std::string_view View() const { return value_; }
  const char* c_str() const { return value_.c_str(); }
  // The characters for a rewrite in place that keeps the length.
  char* Data() { return value_.data(); }
  // Zeroes a secret's characters before the field lets them go.
  void Wipe() {
    SIPWipeText(value_);
    value_.clear();
  }
  SIPField& operator=(std::string_view v) {
    Set(v);
    return *this;
  }
  bool operator==(std::string_view v) const { return View() == v; }

 private:
  std::string value_;
};

// Trimming of blanks and tabs (and CR/LF for TrimAll).
std::string_view SIPTrim(std::string_view v);
std::string_view SIPTrimAll(std::string_view v);

// Walks text one character at a time and tells whether that character belongs to a quoted
// string (its quotes included). Inside quotes a backslash escapes the next character, so
// "a \"b\"" is one quoted string.
struct SIPQuoteScanner {
  bool quoted = false;
  bool escaped = false;
  // True when `c` is a quote mark or lies inside a quoted string.
  bool Step(char c) {
    if (escaped) {
      escaped = false;
      return true;
    }
    if (quoted && c == '\\') {
      escaped = true;
      return true;
    }
    if (c == '"') {
      quoted = !quoted;
      return true;
    }
    return quoted;
  }
};

// Position of the first `c` outside double quotes, or npos.
size_t SIPFindOutsideQuotes(std::string_view text, char c, size_t from = 0);
// Position of the last `c` outside double quotes, or npos.
size_t SIPFindLastOutsideQuotes(std::string_view text, char c);

// Removes every blank and tab outside double quotes.
std::string SIPRemoveBlanks(std::string_view v);

// Leading decimal integer as atoi reads it (0 when none); never overflows.
int32_t SIPAtoi(std::string_view v);

// printf into a std::string.
std::string SIPFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Lower-case hexadecimal text of bytes.
std::string SIPHex(const uint8_t* data, size_t size);

