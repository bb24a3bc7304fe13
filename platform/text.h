// Text conversions and comparisons: ANSI text is code page 1252, wide text UTF-16 in char16_t.
// The Win32-shaped calls (MultiByteToWideChar ...) and std::string helpers live here.
// Case folding for "ignore case" is ASCII-only, the container's convention; never locale-based.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/types.h"

constexpr UINT CP_ACP = 0;
constexpr UINT CP_OEMCP = 1;
constexpr UINT CP_THREAD_ACP = 3;
constexpr UINT CP_1252 = 1252;
constexpr UINT CP_UTF8 = 65001;

constexpr DWORD MB_PRECOMPOSED = 0x1;
constexpr DWORD MB_ERR_INVALID_CHARS = 0x8;
constexpr DWORD WC_NO_BEST_FIT_CHARS = 0x400;
constexpr DWORD WC_ERR_INVALID_CHARS = 0x80;

UINT GetACP();  // 1252
UINT GetOEMCP();

// Win32 shapes. srcLength -1 converts up to and including the terminator. destSize 0 asks for
// the needed size. Too small a buffer gives 0 with ERROR_INSUFFICIENT_BUFFER. For 1252 output,
// a character outside the code page becomes the default character ('?') and *usedDefault is set.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR source, int sourceLength,
                        LPWSTR dest, int destSize);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR source, int sourceLength,
                        LPSTR dest, int destSize, LPCSTR defaultChar, BOOL* usedDefault);

int lstrlenA(LPCSTR text);
int lstrlenW(LPCWSTR text);
// Comparisons give <0, 0, >0. The "i" forms fold ASCII letters only. Null sorts first.
int lstrcmpA(LPCSTR a, LPCSTR b);
int lstrcmpW(LPCWSTR a, LPCWSTR b);
int lstrcmpiA(LPCSTR a, LPCSTR b);
int lstrcmpiW(LPCWSTR a, LPCWSTR b);
LPSTR lstrcpyA(LPSTR dest, LPCSTR source);
LPSTR lstrcpynA(LPSTR dest, LPCSTR source, int destSize);  // always terminates
LPSTR lstrcatA(LPSTR dest, LPCSTR source);
// Case changes in place (a pointer argument) or of one character (a value below 0x10000
// passed as the pointer, as Win32 allows). ASCII letters only.
LPSTR CharUpperA(LPSTR text);
LPSTR CharLowerA(LPSTR text);
LPWSTR CharUpperW(LPWSTR text);
LPWSTR CharLowerW(LPWSTR text);
DWORD CharUpperBuffA(LPSTR text, DWORD length);
DWORD CharLowerBuffA(LPSTR text, DWORD length);
LPSTR CharNextA(LPCSTR text);
LPSTR CharPrevA(LPCSTR start, LPCSTR current);

// Number text in a locale's form. Only locale 1033 (and the default locales, which are 1033
// here) is known: '.' decimals, ',' thousands in groups of three, leading zero, "-1.1".
struct NUMBERFMTA {
  UINT NumDigits;
  UINT LeadingZero;
  UINT Grouping;  // 3 (groups of three) or 0
  LPSTR lpDecimalSep;
  LPSTR lpThousandSep;
  UINT NegativeOrder;  // 0 "(1.1)", 1 "-1.1", 2 "- 1.1", 3 "1.1-", 4 "1.1 -"
};
// `value` is "[-]digits[.digits]"; anything else is ERROR_INVALID_PARAMETER. Rounds half away
// from zero to the digits shown. Gives the length with the terminator (the needed size when
// `size` is 0).
int GetNumberFormatA(LCID locale, DWORD flags, LPCSTR value, const NUMBERFMTA* format, LPSTR out,
                     int size);
// "532 bytes", "1.30 KB", "22.9 KB", "2.28 MB": three significant digits, cut not rounded.
LPSTR StrFormatByteSize64A(LONGLONG size, LPSTR out, UINT outSize);
// The same text for a byte count a script number holds: the fraction is cut, a count beyond
// the 64-bit range keeps its size ("86.7 EB", the EB figure with all its digits: 400
// characters hold any), and what is no finite number counts as 0 bytes.
LPSTR StrFormatByteSizeDoubleA(double size, LPSTR out, UINT outSize);

constexpr DWORD IS_TEXT_UNICODE_STATISTICS = 0x0002;
constexpr DWORD IS_TEXT_UNICODE_SIGNATURE = 0x0008;
constexpr DWORD IS_TEXT_UNICODE_REVERSE_SIGNATURE = 0x0080;
constexpr DWORD IS_TEXT_UNICODE_NULL_BYTES = 0x1000;
// Guess whether a byte block is UTF-16LE: a byte-order mark, or NUL bytes at odd offsets in
// at least half of the first 256 characters with none at even offsets.
BOOL IsTextUnicode(const void* buffer, int size, int* result);

namespace platform {

// One byte of code page 1252 to UTF-16 (the five undefined bytes 0x81, 0x8D, 0x8F, 0x90, 0x9D
// map to the C1 control of the same value, as the system tables do).
char16_t Cp1252ToWide(unsigned char byte);
// One UTF-16 unit to code page 1252; false when the character has no byte in the code page.
bool WideToCp1252(char16_t wide, unsigned char* byte);

std::u16string AnsiToWide(std::string_view ansi);
// Unmappable characters become '?'.
std::string WideToAnsi(std::u16string_view wide);
// Malformed UTF-8 becomes U+FFFD; unpaired surrogates become U+FFFD in UTF-8.
std::u16string Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(std::u16string_view wide);
// Appends one code point (below 0x110000) in UTF-8.
void AppendUtf8(std::string& out, char32_t codePoint);
// Characters by kind, for the words a double click or Ctrl+Left and Right reach: 0 white space,
// 1 word characters (letters, digits, underscore and everything past ASCII), 2 other marks.
int WordCharacterKind(char32_t c);
std::string AnsiToUtf8(std::string_view ansi);
std::string Utf8ToAnsi(std::string_view utf8);

inline char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
inline char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
inline char16_t AsciiLower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }
inline char16_t AsciiUpper(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }
// File names compare without case for ASCII and the Latin-1 letters (U+00C0..U+00DE but
// U+00D7), as a Windows file system treats the names an ANSI program can write.
inline char16_t FoldFileNameChar(char16_t c) {
  return ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) ? static_cast<char16_t>(c + 32) : c;
}
bool EqualsNoCase(std::string_view a, std::string_view b);
bool EqualsNoCase(std::u16string_view a, std::u16string_view b);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
bool EndsWithNoCase(std::string_view text, std::string_view suffix);
// First place at or after `from` where `needle` stands, ASCII case ignored; npos when none.
// An empty needle is found at `from` while `from` is inside or at the end of the text.
size_t FindNoCase(std::string_view text, std::string_view needle, size_t from = 0);
int CompareNoCase(std::string_view a, std::string_view b);
int CompareNoCase(std::u16string_view a, std::u16string_view b);  // by UTF-16 unit values
std::string ToLowerAscii(std::string_view text);
std::string ToUpperAscii(std::string_view text);
std::u16string ToLowerAscii(std::u16string_view text);
size_t WideLength(const char16_t* text);  // null gives 0

}  // namespace platform
