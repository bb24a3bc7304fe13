// Text scanners. Every output is sized by its caller; no pattern or name can make the
// wildcard matcher take more than pattern x name steps (it works over a table of states).
#include "core/runtime/scanner.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "core/runtime/records.h"
#include "core/runtime/strings.h"
#include "platform/text.h"

namespace {

bool SameChar(char a, char b, bool exact) {
  return exact ? a == b : platform::AsciiLower(a) == platform::AsciiLower(b);
}

bool InSet(const char* set, char c, bool exact) {
  for (const char* s = set; *s; ++s) {
    if (SameChar(*s, c, exact)) return true;
  }
  return false;
}

}  // namespace

void CopyCutText(char* out, size_t outSize, const char* from, size_t n) {
  if (!out || outSize == 0) return;
  const size_t take = n < outSize - 1 ? n : outSize - 1;
  std::memcpy(out, from, take);
  out[take] = '\0';
}

namespace {

// ---- wildcard matching ----

// One pattern against one name, bottom-up over (pattern position x name position) states, a
// row of name positions per pattern position, so any input costs at most |pattern| x |name|
// steps. A star of the pattern takes one or more characters (up to a place where the
// pattern's next character stands, or exactly enough for a run of "?"). In the "name has
// wildcards" mode a "?" of the name takes any pattern character, and a star of the name turns
// the match around: from there the rest of the name is the pattern and the rest of the pattern
// is the name (never turned back). Those turned-around rows are made first, one kept per star
// of the name, so a name full of stars costs no more than a pattern full of them.
class WildcardTable {
 public:
  WildcardTable(const std::string& pattern, const std::string& name, DWORD flags)
      : exact_(flags & WILDCARD_EXACT_CASE), nameWild_(flags & WILDCARD_NAME_HAS_WILDCARDS) {
    if (nameWild_ && name.find('*') != std::string::npos) {
      // Turned around: the name is the pattern (stars as written) and the pattern the name.
      turnedRow_.assign(name.size(), kNoRow);
      size_t stars = 0;
      for (size_t j = 0; j < name.size(); ++j) {
        if (name[j] == '*') turnedRow_[j] = stars++;
      }
      rowLength_ = pattern.size() + 1;
      turned_.assign(stars * rowLength_, false);
      Run(name, pattern, false, [&](size_t row, const std::vector<char>& cells) {
        if (row < name.size() && name[row] == '*') {
          const size_t at = turnedRow_[row] * rowLength_;
          for (size_t i = 0; i < rowLength_; ++i) turned_[at + i] = cells[i] != 0;
        }
      });
    }
    matched_ = Run(pattern, name, nameWild_, nullptr);
  }
  bool matched() const { return matched_; }

 private:
  // Fills the rows from the last pattern position up; `keep` sees each finished row. Gives
  // whether the whole pattern matches the whole name.
  template <typename Keep>
  bool Run(const std::string& p, const std::string& n, bool nameWild, Keep keep) {
    const size_t P = p.size(), N = n.size();
    std::vector<char> next(N + 1, 0), row(N + 1, 0);
    // Past the pattern only the end of the name matches (or, with the name's wildcards, a
    // last lone star of the name).
    next[N] = 1;
    if (nameWild && N > 0 && n[N - 1] == '*') next[N - 1] = 1;
    KeepRow(keep, P, next);
    for (size_t i = P; i-- > 0;) {
      row[N] = 0;  // the name is used up while the pattern is not
      const char pc = p[i];
      if (pc == '*' && i + 1 == P) {
        for (size_t j = 0; j < N; ++j) row[j] = 1;
      } else if (pc == '*' && p[i + 1] == '?') {
        // The star takes what leaves the rest of the name as long as the rest of the pattern.
        const size_t rest = P - (i + 1);
        for (size_t j = 0; j < N; ++j) row[j] = N - j >= rest ? next[N - rest] : 0;
      } else if (pc == '*') {
        // Some place from here on where the next pattern character stands and the rest
        // matches, or the rest matching right here.
        char any = 0;
        for (size_t j = N; j-- > 0;) {
          if (next[j] && Same(n[j], p[i + 1])) any = 1;
          row[j] = any || next[j];
        }
      } else {
        for (size_t j = 0; j < N; ++j) {
          if (pc == '?' || Same(pc, n[j])) {
            row[j] = next[j + 1];
          } else if (nameWild && n[j] == '?') {
            row[j] = next[j + 1];
          } else if (nameWild && n[j] == '*') {
            row[j] = turned_[turnedRow_[j] * rowLength_ + i];
          } else {
            row[j] = 0;
          }
        }
      }
      std::swap(row, next);
      KeepRow(keep, i, next);
    }
    return next[0] != 0;
  }

  template <typename Keep>
  static void KeepRow(Keep& keep, size_t row, const std::vector<char>& cells) {
    if constexpr (!std::is_same_v<Keep, std::nullptr_t>) keep(row, cells);
  }

  bool Same(char a, char b) const { return SameChar(a, b, exact_); }

  bool exact_;
  bool nameWild_;
  bool matched_ = false;
  static constexpr size_t kNoRow = static_cast<size_t>(-1);
  std::vector<size_t> turnedRow_;  // name position -> its row of turned_ (stars only)
  size_t rowLength_ = 0;           // pattern length + 1
  std::vector<bool> turned_;       // [star of the name][pattern position]: the rest matches
};

std::string CollapseStars(const char* pattern) {
  std::string out;
  for (const char* p = pattern; *p; ++p) {
    if (*p == '*' && !out.empty() && out.back() == '*') continue;
    out += *p;
  }
  return out;
}

// ---- parameter extraction ----

struct CharSet {
  const char* members = nullptr;
  bool inverted = false;  // "^..." lists the characters that act
  explicit CharSet(const char* set) {
    if (set && set[0] == '^') {
      inverted = true;
      members = set + 1;
    } else {
      members = set;
    }
  }
  // For a skip set: true when c is passed over. For a terminator set: true when c ends a value.
  bool Acts(char c) const {
    if (!members) return false;
    const bool listed = c != '\0' && std::strchr(members, c) != nullptr;
    return inverted ? listed : !listed;
  }
};

}  // namespace

char* FindUnquotedChar(const char* set, const char* text, bool exact, bool quoteAware) {
  if (!set || !text) return nullptr;
  bool quoted = false;
  for (const char* p = text; *p; ++p) {
    if (quoteAware && *p == '"' && (p == text || p[-1] != '\\')) {
      if (!quoted) {
        quoted = true;
        continue;
      }
      quoted = false;
    }
    if (!quoted && InSet(set, *p, exact)) return const_cast<char*>(p);
  }
  return nullptr;
}

WCHAR* FindUnquotedCharW(bool exact, const WCHAR* set, const WCHAR* text, bool doubleQuotes, bool singleQuotes) {
  if (!set || !text) return nullptr;
  bool quoted = false;
  for (const WCHAR* p = text; *p; ++p) {
    const bool quote = (doubleQuotes && *p == u'"') || (singleQuotes && *p == u'\'');
    if (quote && (p == text || p[-1] != u'\\')) {
      if (!quoted) {
        quoted = true;
        continue;
      }
      quoted = false;
    }
    if (quoted) continue;
    for (const WCHAR* s = set; *s; ++s) {
      if (exact ? *s == *p : platform::AsciiLower(*s) == platform::AsciiLower(*p)) return const_cast<WCHAR*>(p);
    }
  }
  return nullptr;
}

int SplitStringArgs(char* text, char separator, size_t extra, int count, char** pieces, int32_t* lengths) {
  if (count < 1) return 1;
  const char separators[2] = {separator, '\0'};
  auto store = [&](int index, const char* from, size_t length) {
    if (lengths) lengths[index] = static_cast<int32_t>(length + extra + 1);
    if (pieces) {
      char* piece = static_cast<char*>(MemAlloc(length + extra + 1));
      if (from) std::memcpy(piece, from, length);
      pieces[index] = piece;
    }
  };
  int made = 0;
  char* rest = text;
  while (rest && made < count - 1) {
    char* at = FindUnquotedChar(separators, rest, true, true);
    if (!at) break;
    store(made++, rest, static_cast<size_t>(at - rest));
    rest = at + 1;
    TrimString(rest);
  }
  store(made++, rest, rest ? std::strlen(rest) : 0);
  return made;
}

bool ReadCommandLineOption(char* commandLine, const char* name, char* out, size_t outSize) {
  if (out && outSize) out[0] = '\0';
  if (IsEmptyString(commandLine) || IsEmptyString(name)) return false;
  const std::string opener = std::string(name) + "(";
  std::string joined;
  bool any = false;
  while (true) {
    char* start = std::strstr(commandLine, opener.c_str());
    if (!start) break;
    char* valueStart = start + opener.size();
    char* close = FindUnquotedChar(")", valueStart, true, true);
    if (!close) break;
    std::string value(valueStart, close);
    std::vector<char> trimmed(value.begin(), value.end());
    trimmed.push_back('\0');
    TrimString(trimmed.data());
    if (!joined.empty()) joined += ' ';
    joined += trimmed.data();
    any = true;
    std::memmove(start, close + 1, std::strlen(close + 1) + 1);
    TrimString(commandLine);
  }
  if (out && outSize) CopyCutText(out, outSize, joined.data(), joined.size());
  return any;
}

bool MatchWildcard(const char* pattern, const char* name, DWORD flags) {
  if (!pattern || !name) return false;
  const std::string p = CollapseStars(pattern);
  const std::string n = name;
  return WildcardTable(p, n, flags).matched();
}

bool MatchWildcardList(const char* list, const char* name, DWORD flags) {
  if (IsEmptyString(list) || std::strcmp(list, "*") == 0) return true;
  std::string rest = list;
  bool lastNegative = false;
  size_t position = 0;
  while (position <= rest.size()) {
    const char* base = rest.c_str() + position;
    const char* comma = FindUnquotedChar(",", base, true, true);
    const size_t length = comma ? static_cast<size_t>(comma - base) : std::strlen(base);
    std::vector<char> item(base, base + length);
    item.push_back('\0');
    UnquoteString(item.data());
    const char* pattern = item.data();
    const bool negative = pattern[0] == '-';
    if (negative) ++pattern;
    lastNegative = negative;
    if (MatchWildcard(pattern, name, flags)) return !negative;
    if (!comma) break;
    position += length + 1;
  }
  return lastNegative;
}

const char* FindKeywordInList(const char* list, const char* keyword, bool exact) {
  if (IsEmptyString(list) || IsEmptyString(keyword)) return nullptr;
  const char* at = exact ? FindSubstring(keyword, list) : FindSubstringNoCase(list, keyword);
  if (!at) return nullptr;
  if (at != list && !std::strchr(" ,;", at[-1])) return nullptr;
  const char* end = at + std::strlen(keyword);
  if (*end && !std::strchr(" ,:;=", *end)) return nullptr;
  return end;
}

bool IsWordInWideList(const WCHAR* list, const WCHAR* word) {
  if (IsEmptyWideString(list) || IsEmptyWideString(word)) return false;
  const WCHAR* at = FindWideSubstringNoCase(list, word);
  if (!at) return false;
  auto separator = [](WCHAR c) { return c == u' ' || c == u',' || c == u';'; };
  if (at != list && !separator(at[-1])) return false;
  const WCHAR end = at[WideLength(word)];
  return end == 0 || separator(end);
}

char* ExtractParameterValue(char* text, const char* name, char* value, size_t valueSize, const char* skipSet,
                            const char* terminatorSet, DWORD flags, DWORD* found) {
  if (value && valueSize) value[0] = '\0';
  if (found) *found = 0;
  if (!text || !*text) return text;
  const bool exact = flags & EPV_EXACT_NAME, cut = flags & EPV_CUT;
  const CharSet skip(skipSet), terminator(terminatorSet);
  char* nameStart = nullptr;
  char* p = text;
  if (!IsEmptyString(name)) {
    const size_t nameLength = std::strlen(name);
    for (char* search = text; *search;) {
      char* at = const_cast<char*>(exact ? FindSubstring(name, search) : FindSubstringNoCase(search, name));
      if (!at) return text;
      bool counts = true;
      if (flags & EPV_WHOLE_NAME) {
        // The token back to the previous terminator (leading blanks aside) must be the name, and
        // the name must end where the token ends.
        char* tokenStart = at;
        while (tokenStart > text && !terminator.Acts(tokenStart[-1])) --tokenStart;
        while (tokenStart < at && (*tokenStart == ' ' || *tokenStart == '\t')) ++tokenStart;
        const char after = at[nameLength];
        counts = tokenStart == at && (after == '\0' || terminator.Acts(after) || (skipSet && skip.Acts(after)));
      }
      if (counts) {
        nameStart = at;
        break;
      }
      search = at + 1;
    }
    if (!nameStart) return text;
    if (found) *found |= EPV_FOUND;
    p = nameStart + nameLength;
    if (skipSet) {
      while (*p && skip.Acts(*p)) ++p;
    }
    if (cut) {
      std::memmove(nameStart, p, std::strlen(p) + 1);
      p = nameStart;
    }
  }
  // Copy the value up to a terminator (outside quotes with EPV_QUOTES).
  char* valueStart = p;
  bool quoted = false;
  while (*p) {
    if ((flags & EPV_QUOTES) && *p == '"' && (p == text || p[-1] != '\\')) quoted = !quoted;
    else if (!quoted && terminatorSet && terminator.Acts(*p)) break;
    ++p;
  }
  const size_t valueLength = static_cast<size_t>(p - valueStart);
  if (value && valueSize) {
    CopyCutText(value, valueSize, valueStart, valueLength);
    if (valueLength > valueSize - 1 && found) *found |= EPV_VALUE_CUT;
  }
  const bool ranToEnd = *p == '\0';
  if (cut) {
    std::memmove(valueStart, p, std::strlen(p) + 1);
    p = valueStart;
  }
  if (flags & EPV_TIDY) {
    if (!ranToEnd) {
      char* q = p;
      while (*q && terminator.Acts(*q)) ++q;
      if (cut) std::memmove(p, q, std::strlen(q) + 1);
      else p = q;
    } else if (cut && nameStart) {
      char* q = nameStart;
      while (q > text && terminator.Acts(q[-1])) --q;
      std::memmove(q, nameStart, std::strlen(nameStart) + 1);
      p = q + (p - nameStart);
    }
  }
  return p;
}

int EscapeText(char* text, bool countOnly, size_t bufferSize) {
  if (!text) return 0;
  static const char kSpecial[] = "\\\r\n\t\"'";
  static const char kLetter[] = "\\rnt\"'";
  if (countOnly) {
    int count = 0;
    for (const char* p = text; *p; ++p) count += std::strchr(kSpecial, *p) ? 1 : 0;
    return count;
  }
  std::string out;
  for (const char* p = text; *p; ++p) {
    const char* at = std::strchr(kSpecial, *p);
    if (at) {
      out += '\\';
      out += kLetter[at - kSpecial];
    } else {
      out += *p;
    }
  }
  if (out.size() + 1 > bufferSize) return -1;
  std::memcpy(text, out.c_str(), out.size() + 1);
  return 0;
}

// ---- decoding ----

namespace {

enum class Source { Utf8Bom, Utf16Bom, Utf16BigEndianBom, Utf16Guess, Other };

Source Classify(const uint8_t* b, int32_t size) {
  if (size >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) return Source::Utf8Bom;
  if (size >= 2 && b[0] == 0xFE && b[1] == 0xFF) return Source::Utf16BigEndianBom;
  if (size >= 2 && b[0] == 0xFF && b[1] == 0xFE) return Source::Utf16Bom;
  int result = IS_TEXT_UNICODE_STATISTICS | IS_TEXT_UNICODE_NULL_BYTES;
  if (size >= 2 && IsTextUnicode(b, size, &result)) return Source::Utf16Guess;
  return Source::Other;
}

std::u16string Utf16Of(const uint8_t* b, int32_t bytes) {
  std::u16string wide(static_cast<size_t>(bytes / 2), u'\0');
  for (size_t i = 0; i < wide.size(); ++i) wide[i] = static_cast<char16_t>(b[2 * i] | (b[2 * i + 1] << 8));
  const size_t end = wide.find(u'\0');
  if (end != std::u16string::npos) wide.resize(end);
  return wide;
}

void Replace(uint8_t** buffer, int32_t* size, const void* data, size_t bytes) {
  uint8_t* block = static_cast<uint8_t*>(MemAlloc(bytes + 2));  // + slack: 4 zero bytes at the end
  std::memcpy(block, data, bytes);
  MemFree(*buffer);
  *buffer = block;
  *size = static_cast<int32_t>(bytes);
}

void DropPrefix(uint8_t* buffer, int32_t* size, int32_t n) {
  std::memmove(buffer, buffer + n, static_cast<size_t>(*size - n));
  std::memset(buffer + *size - n, 0, static_cast<size_t>(n));
  *size -= n;
}

DWORD KindOf(Source s) {
  switch (s) {
    case Source::Utf8Bom: return TEXT_KIND_UTF8_BOM;
    case Source::Utf16Bom: return TEXT_KIND_UTF16LE_BOM;
    case Source::Utf16Guess: return TEXT_KIND_UTF16_GUESSED;
    default: return TEXT_KIND_OTHER;
  }
}

std::string TextOf(const uint8_t* b, int32_t size) { return std::string(reinterpret_cast<const char*>(b), strnlen(reinterpret_cast<const char*>(b), static_cast<size_t>(size))); }

}  // namespace

DWORD DecodeTextToWide(uint8_t** buffer, int32_t* size) {
  if (!buffer || !*buffer || !size || *size < 0) return TEXT_KIND_OTHER;
  const Source s = Classify(*buffer, *size);
  std::u16string wide;
  switch (s) {
    case Source::Utf8Bom: wide = platform::Utf8ToWide(TextOf(*buffer + 3, *size - 3)); break;
    case Source::Utf16Bom: DropPrefix(*buffer, size, 2); return KindOf(s);
    case Source::Utf16BigEndianBom:
    case Source::Utf16Guess: return KindOf(s);
    case Source::Other: wide = platform::AnsiToWide(TextOf(*buffer, *size)); break;
  }
  Replace(buffer, size, wide.data(), wide.size() * sizeof(char16_t));
  return KindOf(s);
}

DWORD DecodeTextToUtf8(uint8_t** buffer, int32_t* size) {
  if (!buffer || !*buffer || !size || *size < 0) return TEXT_KIND_OTHER;
  const Source s = Classify(*buffer, *size);
  std::string utf8;
  switch (s) {
    case Source::Utf8Bom: DropPrefix(*buffer, size, 3); return KindOf(s);
    case Source::Utf16BigEndianBom: return KindOf(s);
    case Source::Utf16Bom: utf8 = platform::WideToUtf8(Utf16Of(*buffer + 2, *size - 2)); break;
    case Source::Utf16Guess: utf8 = platform::WideToUtf8(Utf16Of(*buffer, *size)); break;
    case Source::Other: utf8 = platform::AnsiToUtf8(TextOf(*buffer, *size)); break;
  }
  Replace(buffer, size, utf8.data(), utf8.size());
  return KindOf(s);
}

DWORD DecodeTextToAnsi(uint8_t** buffer, int32_t* size) {
  if (!buffer || !*buffer || !size || *size < 0) return TEXT_KIND_OTHER;
  const Source s = Classify(*buffer, *size);
  std::string ansi;
  switch (s) {
    case Source::Utf8Bom: ansi = platform::Utf8ToAnsi(TextOf(*buffer + 3, *size - 3)); break;
    case Source::Utf16BigEndianBom:
    case Source::Other: return KindOf(s);
    case Source::Utf16Bom: ansi = platform::WideToAnsi(Utf16Of(*buffer + 2, *size - 2)); break;
    case Source::Utf16Guess: ansi = platform::WideToAnsi(Utf16Of(*buffer, *size)); break;
  }
  Replace(buffer, size, ansi.data(), ansi.size());
  return KindOf(s);
}

int ScanWideParameter(const WCHAR* text, const char* format, void* out, size_t outCount, const WCHAR* name) {
  if (IsEmptyWideString(text) || IsEmptyWideString(name) || IsEmptyString(format) || !out) return 0;
  const size_t nameLength = WideLength(name);
  const std::string conversion = format + 1;
  auto boundary = [](WCHAR c) { return c == u'\t' || c == u'\n' || c == u'\r' || c == u' ' || c == u',' || c == u';'; };
  for (const WCHAR* search = text; *search;) {
    const WCHAR* at = FindWideSubstringNoCase(search, name);
    if (!at) return 0;
    search = at + 1;
    if (at != text && !boundary(at[-1])) continue;
    const WCHAR* p = at + nameLength;
    while (*p == u' ') ++p;
    if (*p != static_cast<WCHAR>(static_cast<unsigned char>(format[0]))) continue;
    ++p;
    while (*p == u' ' || *p == u'\t') ++p;
    if (conversion == "%s") {
      const WCHAR* end;
      if (*p == u'"') {
        end = p + 1;
        while (*end && *end != u'"') ++end;
        if (*end == u'"') ++end;
      } else {
        end = p;
        while (*end && *end != u' ' && *end != u'\t' && *end != u'\r' && *end != u'\n') ++end;
      }
      if (end == p || outCount == 0) continue;
      const size_t n = std::min(static_cast<size_t>(end - p), outCount - 1);
      WCHAR* dest = static_cast<WCHAR*>(out);
      std::memcpy(dest, p, n * sizeof(WCHAR));
      dest[n] = 0;
      return 1;
    }
    std::string number;
    for (const WCHAR* q = p; *q && *q < 128 && number.size() < 64; ++q) number += static_cast<char>(*q);
    char* end = nullptr;
    if (conversion == "%d") {
      const long v = std::strtol(number.c_str(), &end, 10);
      if (end == number.c_str()) continue;
      *static_cast<int32_t*>(out) = static_cast<int32_t>(v);
    } else if (conversion == "%u" || conversion == "%x") {
      const unsigned long v = std::strtoul(number.c_str(), &end, conversion == "%x" ? 16 : 10);
      if (end == number.c_str()) continue;
      *static_cast<uint32_t*>(out) = static_cast<uint32_t>(v);
    } else if (conversion == "%lf") {
      const double v = std::strtod(number.c_str(), &end);
      if (end == number.c_str()) continue;
      *static_cast<double*>(out) = v;
    } else {
      return 0;
    }
    return 1;
  }
  return 0;
}
