// Code page 1252 and UTF-8 <-> UTF-16 conversions, the Win32 conversion shapes, and ASCII-only
// case folding. Conversions never read past the given lengths and never write past the
// given buffers; no best-fit mapping (a character outside 1252 becomes the default char).
#include "platform/text.h"

#include <cstring>

#include "platform/error.h"

namespace platform {
namespace {


// 0x80..0x9F of code page 1252. The five bytes the code page leaves undefined (0x81, 0x8D,
// 0x8F, 0x90, 0x9D) map to the C1 control of the same value, which also maps back.
constexpr char16_t kHigh1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// CP_OEMCP goes through the 1252 table like the other names here, so no separate OEM conversion
// exists. The number 437 that GetOEMCP reports is not in this list, and the two conversion calls
// refuse it as a code page.
bool IsAnsiCodePage(UINT cp) {
  return cp == CP_ACP || cp == CP_OEMCP || cp == CP_THREAD_ACP || cp == CP_1252;
}

// Decodes UTF-8; returns false at the first malformed sequence when strict, else puts U+FFFD
// for each malformed byte.
bool DecodeUtf8(std::string_view in, std::u16string* out, bool strict) {
  // The lead byte fixes how many continuation bytes follow and the smallest value that length may
  // encode. C3 A9 starts with cp 3, need 1 and min 0x80, and gives (3 << 6) | 0x29 = 0xE9.
  size_t i = 0;
  while (i < in.size()) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    uint32_t cp = 0;
    size_t need = 0;
    uint32_t min = 0;
    if (c < 0x80) {
      out->push_back(c);
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F; need = 1; min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F; need = 2; min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07; need = 3; min = 0x10000;
    } else {
      // A continuation byte without a lead byte (0x80..0xBF) and the values from 0xF8 up land
      // here.
      if (strict) return false;
      out->push_back(0xFFFD);
      ++i;
      continue;
    }
    // The last continuation byte must lie inside the input, so a sequence cut off by the end
    // counts as malformed and nothing past the end is read.
    bool ok = i + need < in.size();
    if (ok) {
      for (size_t k = 1; k <= need; ++k) {
        unsigned char cc = static_cast<unsigned char>(in[i + k]);
        if ((cc & 0xC0) != 0x80) {
          ok = false;
          break;
        }
        cp = (cp << 6) | (cc & 0x3F);
      }
    }
    // The minimum refuses overlong forms: C0 80 would decode to 0, which is below 0x80. Surrogate
    // values and values above 0x10FFFF are no characters in UTF-8 either.
    if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (!ok) {
      if (strict) return false;
      out->push_back(0xFFFD);
      // Only the lead byte is skipped, so a good character right after a broken sequence survives.
      // E2 82 at the end gives two U+FFFD, because 82 then fails as a lead byte of its own.
      ++i;
      continue;
    }
    // Characters past 0xFFFF need two UTF-16 units: 0x1F600 less 0x10000 is 0xF600, whose upper
    // bits 0x3D and lower ten bits 0x200 give D83D DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out->push_back(static_cast<char16_t>(cp));
    }
    i += need + 1;
  }
  return true;
}

// Joins each surrogate pair into one code point before encoding. An unpaired half ends the work
// with false when strict, with the text before it already appended to out; otherwise it becomes
// U+FFFD.
bool EncodeUtf8(std::u16string_view in, std::string* out, bool strict) {
  for (size_t i = 0; i < in.size(); ++i) {
    uint32_t cp = in[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 &&
        in[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      // Steps over the low half just used, which would otherwise be met again as an unpaired
      // surrogate.
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      if (strict) return false;
      cp = 0xFFFD;
    }
    platform::AppendUtf8(*out, cp);
  }
  return true;
}

}  // namespace

// Outside 0x80..0x9F the byte value is the character itself: 0xE9 stays 0xE9, while 0x80 becomes
// 0x20AC through the table.
char16_t Cp1252ToWide(unsigned char byte) {
  if (byte >= 0x80 && byte <= 0x9F) return kHigh1252[byte - 0x80];
  return byte;
}

// Values that agree in both sets are copied; the rest are searched in the table, where index plus
// 0x80 is the byte: 0x2022 stands at index 21 and gives 0x95. When this returns false, *byte is
// not written, so the caller must put in its own replacement.
bool WideToCp1252(char16_t wide, unsigned char* byte) {
  if (wide < 0x80 || (wide >= 0xA0 && wide <= 0xFF)) {
    *byte = static_cast<unsigned char>(wide);
    return true;
  }
  for (int i = 0; i < 32; ++i) {
    if (kHigh1252[i] == wide) {
      *byte = static_cast<unsigned char>(0x80 + i);
      return true;
    }
  }
  return false;
}

// One byte gives exactly one UTF-16 unit, so offsets into the ANSI text hold for the wide text
// too.
std::u16string AnsiToWide(std::string_view ansi) {
  std::u16string out;
  out.reserve(ansi.size());
  for (char c : ansi) out.push_back(Cp1252ToWide(static_cast<unsigned char>(c)));
  return out;
}

std::string WideToAnsi(std::u16string_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (size_t i = 0; i < wide.size(); ++i) {
    unsigned char b;
    if (!WideToCp1252(wide[i], &b)) {
      b = '?';
      // A surrogate pair is one character: one '?'.
      if (wide[i] >= 0xD800 && wide[i] <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
          wide[i + 1] <= 0xDFFF)
        ++i;
    }
    out.push_back(static_cast<char>(b));
  }
  return out;
}

std::u16string Utf8ToWide(std::string_view utf8) {
  std::u16string out;
  // Lenient decoding has no path that returns false, so the result needs no check.
  DecodeUtf8(utf8, &out, false);
  return out;
}

std::string WideToUtf8(std::u16string_view wide) {
  std::string out;
  EncodeUtf8(wide, &out, false);
  return out;
}

int WordCharacterKind(char32_t c) {
  // 0xA0 and 0x3000 must be tested before the word test below, which would take them as word
  // characters for being past ASCII.
  if (c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == 0xA0 || c == 0x3000) return 0;
  if ((c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || c == U'_' || c >= 0x80) {
    return 1;
  }
  return 2;
}

// The thresholds pick the shortest form, as UTF-8 requires. U+20AC falls in the three-byte range
// and gives E2 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Goes through UTF-16, and the text may grow: the single byte 0x80 becomes the three bytes E2 82
// AC.
std::string AnsiToUtf8(std::string_view ansi) { return WideToUtf8(AnsiToWide(ansi)); }
// A malformed UTF-8 byte first becomes U+FFFD, which has no 1252 byte, and so ends up as '?'.
std::string Utf8ToAnsi(std::string_view utf8) { return WideToAnsi(Utf8ToWide(utf8)); }

// Bytes outside A-Z and a-z must match exactly, so 0xC9 and 0xE9, the two cases of one accented
// letter, count as different.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
  // The length test has to come first: with a longer suffix the subtraction would wrap around and
  // substr would throw.
  return text.size() >= suffix.size() && EqualsNoCase(text.substr(text.size() - suffix.size()), suffix);
}

// Tries each start position in turn, so the cost grows with text length times needle length.
size_t FindNoCase(std::string_view text, std::string_view needle, size_t from) {
  if (needle.empty()) return from <= text.size() ? from : std::string_view::npos;
  if (needle.size() > text.size()) return std::string_view::npos;
  for (size_t i = from; i + needle.size() <= text.size(); ++i)
    if (EqualsNoCase(text.substr(i, needle.size()), needle)) return i;
  return std::string_view::npos;
}

// Orders by the lowered values, so '_' (0x5F) sorts before 'A', which is compared as 0x61. The
// unsigned casts put bytes from 0x80 up after ASCII; as plain char they could be negative and come
// first.
int CompareNoCase(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(AsciiLower(a[i]));
    unsigned char y = static_cast<unsigned char>(AsciiLower(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  // With equal beginnings the shorter text sorts first: "ab" comes before "abc".
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int CompareNoCase(std::u16string_view a, std::u16string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    char16_t x = AsciiLower(a[i]);
    char16_t y = AsciiLower(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::string ToLowerAscii(std::string_view text) {
  std::string s(text);
  for (char& c : s) c = AsciiLower(c);
  return s;
}

std::u16string ToLowerAscii(std::u16string_view text) {
  std::u16string s(text);
  for (char16_t& c : s) c = AsciiLower(c);
  return s;
}

std::string ToUpperAscii(std::string_view text) {
  std::string s(text);
  for (char& c : s) c = AsciiUpper(c);
  return s;
}

size_t WideLength(const char16_t* text) {
  if (!text) return 0;
  size_t n = 0;
  while (text[n]) ++n;
  return n;
}

}  // namespace platform

using namespace platform;

UINT GetACP() { return CP_1252; }
UINT GetOEMCP() { return 437; }

// Converts into a temporary string first and copies only when the whole result fits, so dest is
// untouched on failure. An explicit length adds no terminator to the output; the caller must add
// one if it needs it.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR source, int sourceLength, LPWSTR dest,
                        int destSize) {
  if (!source || sourceLength == 0 || destSize < 0 || (destSize > 0 && !dest) ||
      (!IsAnsiCodePage(codePage) && codePage != CP_UTF8)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A negative length takes in the terminator, which is then converted and counted like the rest:
  // an empty string gives 1, and that keeps it apart from the 0 of a failure.
  size_t length = sourceLength < 0 ? std::strlen(source) + 1 : static_cast<size_t>(sourceLength);
  std::string_view in(source, length);
  std::u16string out;
  if (codePage == CP_UTF8) {
    if (!DecodeUtf8(in, &out, (flags & MB_ERR_INVALID_CHARS) != 0)) {
      SetLastError(ERROR_NO_UNICODE_TRANSLATION);
      return 0;
    }
  } else {
    out = AnsiToWide(in);
  }
  // The size query comes after the conversion, so malformed input under MB_ERR_INVALID_CHARS fails
  // here too and not only in the second call.
  if (destSize == 0) return static_cast<int>(out.size());
  if (out.size() > static_cast<size_t>(destSize)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(dest, out.data(), out.size() * sizeof(char16_t));
  return static_cast<int>(out.size());
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR source, int sourceLength, LPSTR dest,
                        int destSize, LPCSTR defaultChar, BOOL* usedDefault) {
  // A default character and its flag make sense only for a limited code page, so passing either
  // with CP_UTF8 is an invalid parameter.
  if (!source || sourceLength == 0 || destSize < 0 || (destSize > 0 && !dest) ||
      (!IsAnsiCodePage(codePage) && codePage != CP_UTF8) ||
      (codePage == CP_UTF8 && (defaultChar || usedDefault))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t length = sourceLength < 0 ? WideLength(source) + 1 : static_cast<size_t>(sourceLength);
  std::u16string_view in(source, length);
  std::string out;
  if (codePage == CP_UTF8) {
    if (!EncodeUtf8(in, &out, (flags & WC_ERR_INVALID_CHARS) != 0)) {
      SetLastError(ERROR_NO_UNICODE_TRANSLATION);
      return 0;
    }
  } else {
    // This repeats the loop of WideToAnsi because the caller may choose the replacement and wants
    // to know whether it was used. A surrogate pair again yields a single replacement.
    char fallback = defaultChar ? *defaultChar : '?';
    bool used = false;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
      unsigned char b;
      if (WideToCp1252(in[i], &b)) {
        out.push_back(static_cast<char>(b));
        continue;
      }
      used = true;
      out.push_back(fallback);
      if (in[i] >= 0xD800 && in[i] <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 &&
          in[i + 1] <= 0xDFFF)
        ++i;
    }
    // Set before the size checks below, so a size query, and even a call with too small a buffer,
    // reports whether the default was used.
    if (usedDefault) *usedDefault = used ? TRUE : FALSE;
  }
  if (destSize == 0) return static_cast<int>(out.size());
  if (out.size() > static_cast<size_t>(destSize)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(dest, out.data(), out.size());
  return static_cast<int>(out.size());
}

int lstrlenA(LPCSTR text) { return text ? static_cast<int>(std::strlen(text)) : 0; }
int lstrlenW(LPCWSTR text) { return static_cast<int>(WideLength(text)); }

namespace {
// Shared body of the four lstrcmp calls; Fold chooses at compile time whether ASCII letters are
// lowered before comparing.
template <class C, bool Fold>
int CompareZ(const C* a, const C* b) {
  // Two null pointers are equal. A null against a string gives -1 or 1, even if the string is
  // empty.
  if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
  for (;; ++a, ++b) {
    // Without the unsigned type, bytes from 0x80 up could compare as negative and sort before the
    // terminator.
    auto x = static_cast<std::make_unsigned_t<C>>(Fold ? AsciiLower(*a) : *a);
    auto y = static_cast<std::make_unsigned_t<C>>(Fold ? AsciiLower(*b) : *b);
    if (x != y) return x < y ? -1 : 1;
    // Both units are equal at this point, so one zero means that both strings end together.
    if (!x) return 0;
  }
}
}  // namespace

int lstrcmpA(LPCSTR a, LPCSTR b) { return CompareZ<char, false>(a, b); }
int lstrcmpW(LPCWSTR a, LPCWSTR b) { return CompareZ<char16_t, false>(a, b); }
int lstrcmpiA(LPCSTR a, LPCSTR b) { return CompareZ<char, true>(a, b); }
int lstrcmpiW(LPCWSTR a, LPCWSTR b) { return CompareZ<char16_t, true>(a, b); }

LPSTR lstrcpyA(LPSTR dest, LPCSTR source) {
  if (!dest || !source) return nullptr;
  return std::strcpy(dest, source);
}

// Copies at most destSize - 1 characters and then the terminator: "hello" with size 4 gives "hel",
// and size 1 gives an empty string. A size of zero or less returns null without touching dest.
LPSTR lstrcpynA(LPSTR dest, LPCSTR source, int destSize) {
  if (!dest || !source || destSize <= 0) return nullptr;
  int i = 0;
  for (; i < destSize - 1 && source[i]; ++i) dest[i] = source[i];
  dest[i] = 0;
  return dest;
}

LPSTR lstrcatA(LPSTR dest, LPCSTR source) {
  if (!dest || !source) return nullptr;
  return std::strcat(dest, source);
}

namespace {
template <class C, class F>
C* ChangeCase(C* text, F f) {
  uintptr_t v = reinterpret_cast<uintptr_t>(text);
  // Small values are a character and not an address, so they must not be dereferenced. The changed
  // character comes back as the pointer, and a null pointer takes this path as character 0 and
  // returns null.
  if (v < 0x10000) return reinterpret_cast<C*>(static_cast<uintptr_t>(f(static_cast<C>(v))));
  for (C* p = text; *p; ++p) *p = f(*p);
  return text;
}
}  // namespace

LPSTR CharUpperA(LPSTR t) { return ChangeCase(t, [](char c) { return AsciiUpper(c); }); }
LPSTR CharLowerA(LPSTR t) { return ChangeCase(t, [](char c) { return AsciiLower(c); }); }
LPWSTR CharUpperW(LPWSTR t) { return ChangeCase(t, [](char16_t c) { return AsciiUpper(c); }); }
LPWSTR CharLowerW(LPWSTR t) { return ChangeCase(t, [](char16_t c) { return AsciiLower(c); }); }

// Works by count and not by terminator, so a NUL inside the range does not stop it; length must
// not exceed the buffer.
DWORD CharUpperBuffA(LPSTR text, DWORD length) {
  if (!text) return 0;
  for (DWORD i = 0; i < length; ++i) text[i] = AsciiUpper(text[i]);
  return length;
}
DWORD CharLowerBuffA(LPSTR text, DWORD length) {
  if (!text) return 0;
  for (DWORD i = 0; i < length; ++i) text[i] = AsciiLower(text[i]);
  return length;
}

// Each character of the code page is one byte, so a step is one byte. At the terminator the
// pointer stays put, so a loop cannot walk past the end.
LPSTR CharNextA(LPCSTR text) {
  if (!text) return nullptr;
  return const_cast<LPSTR>(*text ? text + 1 : text);
}
// Stays at start when there is nothing before it.
LPSTR CharPrevA(LPCSTR start, LPCSTR current) {
  if (!start || !current) return nullptr;
  return const_cast<LPSTR>(current > start ? current - 1 : start);
}

BOOL IsTextUnicode(const void* buffer, int size, int* result) {
  int found = 0;
  BOOL unicode = FALSE;
  const auto* b = static_cast<const unsigned char*>(buffer);
  if (b && size >= 2) {
    if (b[0] == 0xFF && b[1] == 0xFE) {
      found |= IS_TEXT_UNICODE_SIGNATURE;
      unicode = TRUE;
    } else if (b[0] == 0xFE && b[1] == 0xFF) {
      // A big-endian mark is reported in the flags, but the answer stays FALSE because the guess
      // is for little-endian text only.
      found |= IS_TEXT_UNICODE_REVERSE_SIGNATURE;
    } else {
      // Counts whole two-byte characters, so a last odd byte is ignored.
      int chars = size / 2 < 256 ? size / 2 : 256;
      int oddNuls = 0, evenNuls = 0;
      for (int i = 0; i < chars; ++i) {
        if (b[2 * i] == 0) ++evenNuls;
        if (b[2 * i + 1] == 0) ++oddNuls;
      }
      if (evenNuls > 0) found |= IS_TEXT_UNICODE_NULL_BYTES;
      // Latin text in UTF-16LE has its zero high bytes at odd offsets. "Hi" is 48 00 69 00: two
      // characters, two odd NULs, none even, and 2 * 2 >= 2 holds.
      if (evenNuls == 0 && oddNuls * 2 >= chars) {
        found |= IS_TEXT_UNICODE_STATISTICS;
        unicode = TRUE;
      }
    }
  }
  // On entry *result names the tests the caller asks about, and only those flags found stay set.
  // The return value does not depend on that mask.
  if (result) *result &= found;
  return unicode;
}
