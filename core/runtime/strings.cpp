// String library. Lengthening in-place routines check the caller's buffer size first and
// leave the text unchanged when the result would not fit; nothing here writes past a buffer.
#include "core/runtime/strings.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/runtime/records.h"
#include "platform/text.h"

namespace {


// Neither this helper nor HeapCopyWide writes a terminator, so both rely on MemAlloc returning
// zeroed memory. extra is spare room after the text for callers that append later, and the caller
// frees the block.
char* HeapCopy(const std::string& text, size_t extra) {
  char* block = static_cast<char*>(MemAlloc(text.size() + extra + 1));
  std::memcpy(block, text.data(), text.size());
  return block;
}

WCHAR* HeapCopyWide(const std::u16string& text, size_t extra) {
  WCHAR* block = static_cast<WCHAR*>(MemAlloc((text.size() + extra + 1) * sizeof(WCHAR)));
  std::memcpy(block, text.data(), text.size() * sizeof(WCHAR));
  return block;
}

// Compares n characters at p. The zero test stops the loop at the end of the text, so p may have
// fewer than n characters left. Case folding covers ASCII letters.
bool MatchAt(const char* p, const char* needle, size_t n, bool exact) {
  for (size_t i = 0; i < n; ++i) {
    if (!p[i]) return false;
    if (exact ? p[i] != needle[i] : platform::AsciiLower(p[i]) != platform::AsciiLower(needle[i])) return false;
  }
  return true;
}

// Null text or needle gives null, while an empty needle matches at the start of the text, even
// when that text is empty. FindLastSubstring depends on this.
const char* Search(const char* text, const char* needle, bool exact) {
  if (!text || !needle) return nullptr;
  const size_t n = std::strlen(needle);
  if (n == 0) return text;
  for (const char* p = text; *p; ++p) {
    if (MatchAt(p, needle, n, exact)) return p;
  }
  return nullptr;
}

// Deletes, in place, every character for which keep() is false.
template <typename Keep>
char* Filter(char* text, Keep keep) {
  if (!text) return text;
  char* out = text;
  bool inQuote = false;
  for (char* p = text; *p; ++p) {
    // keep() receives the quote state from before this character, so an opening quote is judged as
    // outside and its closing quote as inside. It may look ahead at p[1], because out never gets
    // past p and what follows is still unmodified.
    if (keep(p, inQuote)) *out++ = *p;
    if (*p == '"' && (p == text || p[-1] != '\\')) inQuote = !inQuote;
  }
  *out = '\0';
  return text;
}

// Guards gReference. SimilarityToReference holds it for the whole scoring, since it works on a
// pointer into the string.
std::mutex gReferenceLock;
std::string gReference;

}  // namespace

// ---- conversions ----

size_t WideLength(const WCHAR* text) { return platform::WideLength(text); }

WCHAR* AnsiToWide(const char* text, size_t extra) {
  if (!text) return nullptr;
  return HeapCopyWide(platform::AnsiToWide(text), extra);
}

char* WideToAnsi(const WCHAR* text, size_t extra) { return WideToAnsiCounted(text, nullptr, extra); }

// The reported length includes extra: a 5-byte result with extra 3 reports 8. Null text returns
// null and leaves *length as it was. WideToUtf8 and AnsiToUtf8 count the same way, while
// Utf8ToWide and Utf8ToAnsi have no extra and report the bare text.
char* WideToAnsiCounted(const WCHAR* text, int32_t* length, size_t extra) {
  if (!text) return nullptr;
  const std::string ansi = platform::WideToAnsi(std::u16string_view(text, WideLength(text)));
  if (length) *length = static_cast<int32_t>(ansi.size() + extra);
  return HeapCopy(ansi, extra);
}

char* WideToUtf8(const WCHAR* text, int32_t* length, size_t extra) {
  if (!text) return nullptr;
  const std::string utf8 = platform::WideToUtf8(std::u16string_view(text, WideLength(text)));
  if (length) *length = static_cast<int32_t>(utf8.size() + extra);
  return HeapCopy(utf8, extra);
}

WCHAR* Utf8ToWide(const char* text, int32_t* count) {
  if (!text) return nullptr;
  const std::u16string wide = platform::Utf8ToWide(text);
  if (count) *count = static_cast<int32_t>(wide.size());
  return HeapCopyWide(wide, 0);
}

char* Utf8ToAnsi(const char* text, int32_t* length) {
  if (!text) return nullptr;
  const std::string ansi = platform::Utf8ToAnsi(text);
  if (length) *length = static_cast<int32_t>(ansi.size());
  return HeapCopy(ansi, 0);
}

char* AnsiToUtf8(const char* text, int32_t* length, size_t extra) {
  if (!text) return nullptr;
  const std::string utf8 = platform::AnsiToUtf8(text);
  if (length) *length = static_cast<int32_t>(utf8.size() + extra);
  return HeapCopy(utf8, extra);
}

char* WideToAnsiBuffer(size_t bufferSize, const WCHAR* text, char* buffer) {
  if (!buffer || bufferSize == 0) return buffer;
  // Clearing the whole buffer first supplies the terminator, because the copy below stops at
  // bufferSize - 1 bytes. Empty or null text therefore leaves an all-zero buffer.
  std::memset(buffer, 0, bufferSize);
  if (IsEmptyWideString(text)) return buffer;
  const std::string ansi = platform::WideToAnsi(std::u16string_view(text, WideLength(text)));
  std::memcpy(buffer, ansi.data(), std::min(ansi.size(), bufferSize - 1));
  return buffer;
}

// ---- copying and duplication ----

char* SafeCopyString(size_t n, char* buffer, const char* text) {
  if (!buffer) return nullptr;
  if (!text) {
    std::memset(buffer, 0, n);
    return buffer;
  }
  if (text == buffer) return buffer;
  const size_t length = strnlen(text, n);
  std::memmove(buffer, text, length);
  buffer[length] = '\0';
  return buffer;
}

WCHAR* SafeCopyWideString(const WCHAR* text, WCHAR* buffer, size_t n) {
  if (!buffer) return nullptr;
  if (!text) {
    std::memset(buffer, 0, n * sizeof(WCHAR));
    return buffer;
  }
  if (text == buffer) return buffer;
  size_t length = 0;
  while (length < n && text[length]) ++length;
  // memmove rather than memcpy, so the text may overlap the buffer, for instance when a tail of
  // the same buffer is copied to its front.
  std::memmove(buffer, text, length * sizeof(WCHAR));
  buffer[length] = 0;
  return buffer;
}

// Shifts the old text right and puts insert in front. With "ab" before "cde", 2 + 3 + 1 = 6 bytes
// are needed: a size of 6 succeeds, while 5 returns null and changes nothing. An unterminated
// buffer is refused too, since b then equals bufferSize.
char* PrependString(const char* insert, char* buffer, size_t bufferSize) {
  if (!insert || !buffer) return nullptr;
  const size_t a = std::strlen(insert), b = strnlen(buffer, bufferSize);
  if (a + b + 1 > bufferSize) return nullptr;
  std::memmove(buffer + a, buffer, b + 1);
  std::memcpy(buffer, insert, a);
  return buffer;
}

WCHAR* PrependWideString(const WCHAR* insert, WCHAR* buffer, size_t bufferCount) {
  if (!insert || !buffer) return nullptr;
  // Unlike PrependString, the length of the buffer's text is measured without a bound, so the
  // buffer must already be terminated.
  const size_t a = WideLength(insert), b = WideLength(buffer);
  if (a + b + 1 > bufferCount) return nullptr;
  std::memmove(buffer + a, buffer, (b + 1) * sizeof(WCHAR));
  std::memcpy(buffer, insert, a * sizeof(WCHAR));
  return buffer;
}

void RemoveFirstChar(char* text) {
  // strlen(text) bytes counted from text + 1 include the terminator: for "abc" the 3 bytes moved
  // are 'b', 'c' and the zero.
  if (text && *text) std::memmove(text, text + 1, std::strlen(text));
}

// Null text yields an empty string in a block of its own, so the caller gets something to free
// either way.
char* DuplicateString(const char* text, size_t extra) { return HeapCopy(text ? text : "", extra); }

WCHAR* DuplicateWideString(const WCHAR* text, size_t extra) {
  return HeapCopyWide(text ? std::u16string(text, WideLength(text)) : std::u16string(), extra + 2);
}

// The block has one byte more than n. With null bytes it is still allocated but nothing is copied
// into it.
void* DuplicateBytes(const void* bytes, size_t n) {
  void* block = MemAlloc(n + 1);
  if (bytes && n) std::memcpy(block, bytes, n);
  return block;
}

int AppendDecimal(char* buffer, size_t bufferSize, int32_t value) {
  if (!buffer) return 0;
  // The longest value, -2147483648, takes 11 characters plus the terminator.
  char digits[16];
  std::snprintf(digits, sizeof digits, "%d", value);
  const size_t used = strnlen(buffer, bufferSize);
  // Returns 0 with the buffer unchanged when the number does not fit whole; digits are never cut
  // off.
  if (used + std::strlen(digits) + 1 > bufferSize) return 0;
  std::memcpy(buffer + used, digits, std::strlen(digits) + 1);
  return 1;
}

// Replaces oldLength bytes at offset with newLength bytes of newText and returns the offset just
// after them, or -1 for a bad range. In "a<b>c", replacing 3 bytes at offset 1 with "X" gives
// growth -2, moves the one tail byte from 4 to 2, sets *length to 3 and returns 2. *text may
// change when the text grows, so callers must not keep old pointers into it. newText must not
// point into *text, as the tail move could overwrite it.
int32_t ReplaceStringRange(char** text, int32_t* length, const char* newText, int32_t oldLength, int32_t newLength,
                           int32_t offset) {
  // Comparing oldLength with *length - offset, after offset is known to be within the text, avoids
  // the overflow that offset + oldLength could cause.
  if (!text || !*text || !length || offset < 0 || oldLength < 0 || newLength < 0 || offset > *length ||
      oldLength > *length - offset || (newLength > 0 && !newText)) {
    return -1;
  }
  const int32_t growth = newLength - oldLength;
  // The block must grow before the tail is moved right. When the text shrinks the block keeps its
  // size.
  if (growth > 0) *text = static_cast<char*>(MemReAlloc(*text, static_cast<size_t>(*length + growth) + 1));
  char* t = *text;
  std::memmove(t + offset + newLength, t + offset + oldLength, static_cast<size_t>(*length - offset - oldLength));
  std::memcpy(t + offset, newText, static_cast<size_t>(newLength));
  *length += growth;
  t[*length] = '\0';
  return offset + newLength;
}

char* FormatHeapStringV(size_t extra, const char* format, va_list args) {
  if (!format) return nullptr;
  va_list copy;
  // Measuring consumes an argument list, so the first pass runs on a copy and args stays usable
  // for the pass that writes.
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n < 0) return nullptr;
  char* block = static_cast<char*>(MemAlloc(static_cast<size_t>(n) + extra + 1));
  std::vsnprintf(block, static_cast<size_t>(n) + 1, format, args);
  return block;
}

char* FormatHeapString(size_t extra, const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* text = FormatHeapStringV(extra, format, args);
  va_end(args);
  return text;
}

std::string FormatStdString(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* text = FormatHeapStringV(0, format, args);
  va_end(args);
  // A failed format gives an empty string here. The text is copied into the result before the heap
  // block is freed.
  std::string result = text ? text : "";
  MemFree(text);
  return result;
}

std::string FormatIPAddress(uint32_t networkOrderAddress) {
  // Network order stores the first octet at the lowest address, so reading the bytes in memory
  // order needs no swap on any host.
  const auto* b = reinterpret_cast<const uint8_t*>(&networkOrderAddress);
  return FormatStdString("%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
}

// ---- searching ----

const char* FindSubstring(const char* needle, const char* text) { return Search(text, needle, true); }
// The text comes first here, whereas FindSubstring takes the needle first. Both are plain char
// pointers, so the compiler will not notice a swap.
const char* FindSubstringNoCase(const char* text, const char* needle) {
  if (!text || !needle) return nullptr;
  const size_t at = platform::FindNoCase(text, needle);
  return at == std::string_view::npos ? nullptr : text + at;
}

const WCHAR* FindWideSubstringNoCase(const WCHAR* text, const WCHAR* needle) {
  if (!text || !needle) return nullptr;
  const size_t n = WideLength(needle);
  for (const WCHAR* p = text; *p; ++p) {
    size_t i = 0;
    while (i < n && p[i] && platform::AsciiUpper(p[i]) == platform::AsciiUpper(needle[i])) ++i;
    if (i == n) return p;
  }
  // Reached with an empty needle only when the text is empty too; a non-empty text has already
  // matched it at its first character.
  return n == 0 ? text : nullptr;
}

const char* FindLastSubstring(const char* text, const char* needle, bool exact) {
  const char* last = nullptr;
  // The search resumes one character after each hit, so overlapping matches count: "aa" in "aaa"
  // is found at index 1. The *p test matters for an empty needle, which also matches at the
  // terminator; without it the next search would start past the end.
  for (const char* p = Search(text, needle, exact); p; p = *p ? Search(p + 1, needle, exact) : nullptr) last = p;
  return last;
}

namespace {

// An empty needle finds nothing here, unlike in Search. With quoteAware set, a match may not start
// inside double quotes, but one that starts outside may run into them. A quote after a backslash
// does not change the state.
const char* FindTextBy(const char* text, const char* needle, bool exact, bool quoteAware) {
  if (!text || IsEmptyString(needle)) return nullptr;
  const size_t n = std::strlen(needle);
  bool quoted = false;
  for (const char* p = text; *p; ++p) {
    if (quoteAware && *p == '"' && (p == text || p[-1] != '\\')) {
      quoted = !quoted;
      // An opening quote is skipped, but a closing quote goes on to the match test and can itself
      // begin a match.
      if (quoted) continue;
    }
    if (!quoted && MatchAt(p, needle, n, exact)) return p;
  }
  return nullptr;
}

}  // namespace

const char* FindText(const char* text, const char* needle) { return FindTextBy(text, needle, true, false); }
const char* FindTextNoCase(const char* text, const char* needle, bool quoteAware) {
  return FindTextBy(text, needle, false, quoteAware);
}

bool CompareCharNoCase(char a, char b, bool exact) {
  return exact ? a == b : platform::AsciiLower(a) == platform::AsciiLower(b);
}

const char* FindChar(char c, const char* text, bool exact) {
  if (!text) return nullptr;
  for (const char* p = text; *p; ++p) {
    if (CompareCharNoCase(*p, c, exact)) return p;
  }
  return nullptr;
}

// n counts from 1: in "a.b.c" the second dot is at index 3. n drops only on a match because &&
// evaluates it last. Fewer than n matches give null.
const char* FindNthChar(const char* text, char c, int n, bool exact) {
  if (!text || n <= 0) return nullptr;
  for (const char* p = text; *p; ++p) {
    if (CompareCharNoCase(*p, c, exact) && --n == 0) return p;
  }
  return nullptr;
}

const char* FindNthDot(const char* text, int n) { return FindNthChar(text, '.', n, true); }

int CountCharInString(const char* text, char c, bool exact) {
  int count = 0;
  for (const char* p = text; p && *p; ++p) count += CompareCharNoCase(*p, c, exact) ? 1 : 0;
  return count;
}

// Null and empty count as equal, and both sort before any other text. The early returns give the
// first byte as unsigned, so bytes above 0x7F keep the right sign.
int CompareNoCase(const char* a, const char* b) {
  const bool emptyA = IsEmptyString(a), emptyB = IsEmptyString(b);
  if (emptyA && emptyB) return 0;
  if (emptyB) return static_cast<unsigned char>(*a);
  if (emptyA) return -static_cast<unsigned char>(*b);
  return platform::CompareNoCase(a, b);
}

// ---- trimming, replacing and removing ----

char* TrimChar(char* text, char c) {
  if (!text) return text;
  size_t start = 0, end = std::strlen(text);
  while (start < end && text[start] == c) ++start;
  while (end > start && text[end - 1] == c) --end;
  std::memmove(text, text + start, end - start);
  text[end - start] = '\0';
  return text;
}

// Strips blanks and tabs but leaves line breaks. The second loop stops at start, so a text made up
// of blanks becomes empty.
char* TrimString(char* text) {
  if (!text) return text;
  size_t start = 0, end = std::strlen(text);
  while (start < end && (text[start] == ' ' || text[start] == '\t')) ++start;
  while (end > start && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  std::memmove(text, text + start, end - start);
  text[end - start] = '\0';
  return text;
}

WCHAR* TrimWideString(WCHAR* text) {
  if (!text) return text;
  size_t start = 0, end = WideLength(text);
  while (start < end && (text[start] == u' ' || text[start] == u'\t')) ++start;
  while (end > start && (text[end - 1] == u' ' || text[end - 1] == u'\t')) --end;
  std::memmove(text, text + start, (end - start) * sizeof(WCHAR));
  text[end - start] = 0;
  return text;
}

char* UnquoteString(char* text) {
  // TrimString returns null only for null text, so this line trims and tests for null at once.
  if (!TrimString(text)) return text;
  const size_t n = std::strlen(text);
  auto quote = [](char c) { return c == '"' || c == '\''; };
  // Removes one pair at most, and the two ends may be different kinds of quote. The length test
  // leaves a lone quote character in place.
  if (n >= 2 && quote(text[0]) && quote(text[n - 1])) {
    std::memmove(text, text + 1, n - 2);
    text[n - 2] = '\0';
  }
  return text;
}

WCHAR* UnquoteWideString(WCHAR* text) {
  if (!TrimWideString(text)) return text;
  size_t n = WideLength(text);
  // Each end is handled on its own here, so an unpaired quote is removed too, unlike in
  // UnquoteString. Double quotes are tried before single ones: "'x'" loses both layers and becomes
  // x, while '"x"' loses only the outer single quotes.
  for (WCHAR q : {u'"', u'\''}) {
    if (n > 0 && text[0] == q) {
      std::memmove(text, text + 1, n * sizeof(WCHAR));
      --n;
    }
  }
  for (WCHAR q : {u'"', u'\''}) {
    if (n > 0 && text[n - 1] == q) text[--n] = 0;
  }
  return text;
}

char* StripCSSUrl(char* text) {
  if (!text) return text;
  if (std::strlen(text) >= 3 && MatchAt(text, "url", 3, false)) {
    const char* p = text + 3;
    while (*p == ' ' || *p == '\t') ++p;
    // The last ')' is taken, so parentheses within the address survive. As the search starts at p
    // and *p is '(', close lies after p and n cannot be negative. For example, url( 'a.png' ) is
    // cut to the inner part, trimmed, then unquoted to a.png.
    const char* close = std::strrchr(p, ')');
    if (*p == '(' && close) {
      const size_t n = static_cast<size_t>(close - (p + 1));
      std::memmove(text, p + 1, n);
      text[n] = '\0';
      TrimString(text);
    }
  }
  return UnquoteString(text);
}

// Builds the result aside and copies it back only if it fits; otherwise it returns -1 with the
// buffer unchanged. Inserted text is not scanned again, so newText may contain oldText without
// looping. 0 means no match, identical texts or unusable arguments.
int ReplaceAllInString(char* buffer, size_t bufferSize, const char* oldText, const char* newText, bool exact) {
  if (!buffer || IsEmptyString(oldText) || !newText) return 0;
  if (std::strcmp(oldText, newText) == 0) return 0;
  const size_t oldLength = std::strlen(oldText);
  std::string result;
  int count = 0;
  const char* p = buffer;
  while (*p) {
    if (MatchAt(p, oldText, oldLength, exact)) {
      result += newText;
      p += oldLength;
      ++count;
    } else {
      result += *p++;
    }
  }
  if (result.size() + 1 > bufferSize) return -1;
  std::memcpy(buffer, result.c_str(), result.size() + 1);
  return count;
}

int LineBreaksToBr(char* buffer, size_t bufferSize) {
  // Pairs go first so that "\r\n" becomes one [br]; replacing "\n" first would leave the "\r"
  // behind. "a\r\nb\nc" returns 1 + 1 = 2.
  const int a = ReplaceAllInString(buffer, bufferSize, "\r\n", "[br]", true);
  if (a < 0) return -1;
  const int b = ReplaceAllInString(buffer, bufferSize, "\n", "[br]", true);
  return b < 0 ? -1 : a + b;
}

char* ReplaceChar(char newChar, char* text, char oldChar) {
  if (!text) return text;
  // A zero newChar means delete: writing it in place would end the text at the first match.
  if (newChar == 0) return Filter(text, [oldChar](const char* p, bool) { return *p != oldChar; });
  for (char* p = text; *p; ++p) {
    if (*p == oldChar) *p = newChar;
  }
  return text;
}

char* KeepAlphanumeric(char* text) {
  // The cast is required, since isalnum is undefined for negative values other than EOF, which a
  // signed char can hold.
  return Filter(text, [](const char* p, bool) { return std::isalnum(static_cast<unsigned char>(*p)) != 0; });
}

char* CollapseRepeatedChar(char c, char* text) {
  if (!text) return text;
  char* out = text;
  for (const char* p = text; *p; ++p) {
    // Compares with the last character written, so the first of each run stays: "a--b---c" becomes
    // "a-b-c" for '-'.
    if (*p == c && out > text && out[-1] == c) continue;
    *out++ = *p;
  }
  *out = '\0';
  return text;
}

char* CollapseBlanks(char* text) {
  // Drops a blank when another follows, so the last blank of a run is the one that stays.
  return Filter(text, [](const char* p, bool inQuote) { return inQuote || !(p[0] == ' ' && p[1] == ' '); });
}

// Mode 0 drops each unquoted c; any other mode drops c only when the last character written is
// also c, which collapses runs.
char* RemoveUnquotedChar(char* text, char c, int mode) {
  if (!text) return text;
  char* out = text;
  bool inQuote = false;
  for (char* p = text; *p; ++p) {
    const bool drop = !inQuote && *p == c && (mode == 0 || (out > text && out[-1] == c));
    // The quote test must come before the write below: after a single dropped character that write
    // lands on p[-1], the very byte tested here for a backslash.
    if (*p == '"' && (p == text || p[-1] != '\\')) inQuote = !inQuote;
    if (!drop) *out++ = *p;
  }
  *out = '\0';
  return text;
}

// Blanks and tabs are collapsed as separate runs, so a blank next to a tab leaves both. Runs
// inside double quotes are kept.
char* NormaliseBlanks(char* text) {
  TrimChar(text, ' ');
  RemoveUnquotedChar(text, ' ', 1);
  TrimChar(text, '\t');
  return RemoveUnquotedChar(text, '\t', 1);
}

char* FoldAccents(char* text) {
  if (!text) return text;
  static const struct { char ascii; const char* bytes; } kTable[] = {
      {'A', "\xC0\xC1\xC2\xC3\xC4\xC5"}, {'a', "\xE0\xE1\xE2\xE3\xE4\xE5"}, {'O', "\xD2\xD3\xD4\xD5\xD6\xD8"},
      {'o', "\xF2\xF3\xF4\xF5\xF6\xF8"}, {'E', "\xC8\xC9\xCA\xCB"},         {'e', "\xE8\xE9\xEA\xEB\xF0"},
      {'C', "\xC7"},                     {'c', "\xE7"},                     {'D', "\xD0"},
      {'I', "\xCC\xCD\xCE\xCF"},         {'i', "\xEC\xED\xEE\xEF"},         {'U', "\xD9\xDA\xDB\xDC"},
      {'u', "\xF9\xFA\xFB\xFC"},         {'N', "\xD1"},                     {'n', "\xF1"},
      {'y', "\xFF\xFD"},
  };
  for (char* p = text; *p; ++p) {
    // The table has no byte below 0xC0, so ASCII skips the search. Matching is byte by byte and
    // needs text in a single-byte encoding; UTF-8 sequences use bytes from the same range and
    // would be damaged.
    if (static_cast<unsigned char>(*p) < 0xC0) continue;
    for (const auto& row : kTable) {
      if (std::strchr(row.bytes, *p)) {
        *p = row.ascii;
        break;
      }
    }
  }
  return text;
}

// Copies up to the first '\n', leaving out '\r' and cutting at bufferSize - 1 characters. The
// result is 1 in every case, and empty text leaves the buffer untouched, so it must be initialised
// beforehand.
int CopyFirstLine(char* buffer, size_t bufferSize, const char* text) {
  if (!buffer || IsEmptyString(text) || bufferSize == 0) return 1;
  size_t out = 0;
  for (const char* p = text; *p && *p != '\n' && out + 1 < bufferSize; ++p) {
    if (*p != '\r') buffer[out++] = *p;
  }
  buffer[out] = '\0';
  return 1;
}

// position must point into the text that begins at start. The line around it goes into a new block
// that the caller frees; bit 0x1 of flags trims it. On a line break, the result is the text before
// that break.
int GetLineAt(const char* start, const char* position, char** line, int flags) {
  if (!start || !position || !line) return 0;
  const char* begin = position;
  while (begin > start && begin[-1] != '\r' && begin[-1] != '\n') --begin;
  const char* end = position;
  while (*end && *end != '\r' && *end != '\n') ++end;
  *line = HeapCopy(std::string(begin, end), 0);
  if (flags & 0x1) TrimString(*line);
  return 1;
}

// ---- numbers, durations and dates ----

double ComputePercent(double a, double b) {
  if (a == 0 || b == 0) return 0;
  const double r = static_cast<double>(static_cast<int64_t>(a * 100 / b));
  return r < 0 ? 0 : r;
}

// Takes a percent of b, also cut to a whole number: 15 percent of 50 is 7.5 and gives 7.
double ApplyPercent(double a, double b) {
  if (b == 0) return 0;
  const double r = static_cast<double>(static_cast<int64_t>(b * (a / 100)));
  return r < 0 ? 0 : r;
}

int32_t ParseNumberText(const char* text) {
  if (!text) return 0;
  // UnquoteString edits in place, so it gets a copy. Parsing stops at the first non-digit: a
  // quoted "42px" gives 42, and text without a number gives 0.
  char* copy = DuplicateString(text);
  UnquoteString(copy);
  const int32_t value = static_cast<int32_t>(std::strtol(copy, nullptr, 10));
  MemFree(copy);
  return value;
}

bool FormatDuration(uint32_t seconds, char* buffer, size_t bufferSize) {
  if (!buffer || bufferSize == 0) return false;
  // Parts that are zero are left out of the text: 3725 splits into 1, 2 and 5 and gives "01 hr 02
  // min 05 seg", while 3600 gives "01 hr". Hours are not carried into days, so 90000 gives "25
  // hr".
  const unsigned h = seconds / 3600, m = (seconds % 3600) / 60, c = seconds % 60;
  if (h && m && !c) std::snprintf(buffer, bufferSize, "%02d hr %02d min", h, m);
  else if (h && !m && !c) std::snprintf(buffer, bufferSize, "%02d hr", h);
  else if (h && m && c) std::snprintf(buffer, bufferSize, "%02d hr %02d min %02d seg", h, m, c);
  else if (h && !m && c) std::snprintf(buffer, bufferSize, "%02d hr %02d seg", h, c);
  else if (!h && m && c) std::snprintf(buffer, bufferSize, "%02d min %02d seg", m, c);
  else if (!h && m && !c) std::snprintf(buffer, bufferSize, "%02d min", m);
  else if (!h && !m && c) std::snprintf(buffer, bufferSize, "%02d seg", c);
  return buffer[0] != '\0';
}

// Returns 0 for Sunday to 6 for Saturday; note the order month, year, day. January and February
// count as months 13 and 14 of the year before, which is where 312 = 12 * 26 comes from. For 1
// January 2000 the year becomes 1999, c is 19 and r is 99: 24 + 28 + 4 + 99 + 1 - 38 + 777 = 895,
// and 895 % 7 = 6, a Saturday. 777 is a multiple of 7 that keeps the sum positive for ordinary
// years.
int DayOfWeek(int month, int year, int day) {
  if (month < 3) --year;
  const int c = year / 100, r = year % 100;
  const int value = r / 4 + (month * 26 - 54 + (month < 3 ? 312 : 0)) / 10 + year / 400 + r + day - 2 * c + 777;
  return ((value % 7) + 7) % 7;
}

double SystemTimeDiffMs(const SYSTEMTIME& a, const SYSTEMTIME& b) {
  FILETIME fa{}, fb{};
  SystemTimeToFileTime(&a, &fa);
  SystemTimeToFileTime(&b, &fb);
  const uint64_t ua = platform::FileTimeToU64(fa), ub = platform::FileTimeToU64(fb);
  // Subtracting the smaller from the larger keeps the unsigned result from wrapping, so the order
  // of a and b does not matter. FILETIME counts 100 ns units, 10000 to a millisecond.
  return static_cast<double>(ua > ub ? ua - ub : ub - ua) / 10000.0;
}

int FormatFileTime(const FileTimeText& when, char* buffer, size_t bufferSize) {
  if (!buffer || bufferSize == 0) return 0;
  // The placeholder is written first so that each early return below leaves a readable text. Those
  // returns still give 1; 0 means there was no buffer.
  std::snprintf(buffer, bufferSize, "00/00/0000 00:00:00");
  const FILETIME& ft = when.time;
  // Either half 0, or a half of 1 January 1800, stands for "no date".
  if (ft.dwLowDateTime == 0 || ft.dwHighDateTime == 0 || ft.dwLowDateTime == 0xD6534000u ||
      ft.dwHighDateTime == 0x00DF1A8Cu) {
    return 1;
  }
  FILETIME source = ft;
  if (when.local && !FileTimeToLocalFileTime(&ft, &source)) return 1;
  SYSTEMTIME st{};
  if (!FileTimeToSystemTime(&source, &st)) return 1;
  std::snprintf(buffer, bufferSize, "%02d/%02d/%04d %02d:%02d:%02d", st.wMonth, st.wDay, st.wYear, st.wHour,
                st.wMinute, st.wSecond);
  return 1;
}

// *time is both input and output: it is replaced by the local time, so a second call on the same
// value would shift it again. It has already changed if the second conversion fails.
int FileTimeToLocalSystemTime(FILETIME* time, SYSTEMTIME* system) {
  if (!time || !system) return 0;
  FILETIME local{};
  if (!FileTimeToLocalFileTime(time, &local)) return 0;
  *time = local;
  return FileTimeToSystemTime(time, system) ? 1 : 0;
}

int FormatNumberUS(double value, char* buffer, size_t bufferSize) {
  if (!buffer || bufferSize == 0 || !std::isfinite(value)) return 0;
  // Large enough for any finite double: the biggest has 309 digits before the point.
  char fixed[512];
  std::snprintf(fixed, sizeof fixed, "%.2f", value);
  const char* p = fixed;
  std::string out;
  // The sign is set aside so it does not count as a digit; otherwise -123 would come out as
  // "-,123".
  if (*p == '-') out += *p++;
  const char* dot = std::strchr(p, '.');
  const size_t whole = dot ? static_cast<size_t>(dot - p) : std::strlen(p);
  for (size_t i = 0; i < whole; ++i) {
    // A comma goes in wherever the digits left are a multiple of three. 1234567.891 is first
    // rounded to 1234567.89, then gets commas before i = 1 and i = 4, giving "1,234,567.89".
    if (i > 0 && (whole - i) % 3 == 0) out += ',';
    out += p[i];
  }
  if (dot) out += dot;
  if (out.size() + 1 > bufferSize) return 0;
  std::memcpy(buffer, out.c_str(), out.size() + 1);
  return 1;
}

// Returns the smallest power of two not below n: 5 gives 8, while 0 and 1 give 1. Above 0x80000000
// the result stays at 0x80000000, since another shift would make p zero and the loop endless.
uint32_t NextPowerOfTwo(uint32_t n) {
  uint32_t p = 1;
  while (p < n && p < 0x80000000u) p <<= 1;
  return p;
}

// Length of the longest common subsequence divided by the length of reference. "abxc" against
// "abcd" shares a, b, c and scores 3 / 4 = 0.75. Extra characters in text cost nothing, so
// swapping the arguments can change the score. The comparison is case-sensitive.
double SimilarityScore(const char* text, const char* reference) {
  if (IsEmptyString(text) || IsEmptyString(reference)) return 0;
  const size_t n = std::strlen(reference);
  // Two rows of the table are enough, as each row reads only itself and the one before. Column 0
  // stays 0 in both, and after the last swap previous holds the final row.
  std::vector<uint32_t> previous(n + 1, 0), current(n + 1, 0);
  for (const char* t = text; *t; ++t) {
    for (size_t j = 1; j <= n; ++j) {
      current[j] = (*t == reference[j - 1]) ? previous[j - 1] + 1 : std::max(previous[j], current[j - 1]);
    }
    std::swap(previous, current);
  }
  return static_cast<double>(previous[n]) / static_cast<double>(n);
}

void SetSimilarityReference(const char* reference) {
  std::lock_guard<std::mutex> guard(gReferenceLock);
  // Keeps at most 1024 bytes, which bounds the rows and the time of each later scoring. Null
  // clears the reference, and scores are then 0.
  gReference.assign(reference ? reference : "", reference ? strnlen(reference, 1024) : 0);
}

double SimilarityToReference(const char* text) {
  std::lock_guard<std::mutex> guard(gReferenceLock);
  return SimilarityScore(text, gReference.c_str());
}
