// Code page 1252 and UTF-8 conversions, the Win32 conversion shapes and the ASCII-only
// comparisons.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/bstr.h"
#include "platform/text.h"

namespace {

// The code page's published table for 0x80..0x9F; the five undefined bytes carry the C1
// control of the same value.
constexpr char16_t kExpectedHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Each byte goes to UTF-16 and back through one-character buffers. The way there uses CP_ACP and
// the way back names 1252, so the test also needs the active code page to be 1252.
TEST(Cp1252, EveryByteMapsAndMapsBack) {
  for (int b = 0; b < 256; ++b) {
    // Outside 0x80..0x9F a byte's character has the same number. Byte 0x41 expects U+0041, while
    // 0x80 takes entry 0 of the table, U+20AC.
    char16_t expected = (b >= 0x80 && b <= 0x9F) ? kExpectedHigh[b - 0x80] : static_cast<char16_t>(b);
    char in = static_cast<char>(b);
    WCHAR wide[2] = {};
    ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, &in, 1, wide, 2), 1) << b;
    EXPECT_EQ(wide[0], expected) << "byte " << b;
    char back[2] = {};
    // Starts as TRUE so that the later check proves the call cleared it.
    BOOL usedDefault = TRUE;
    ASSERT_EQ(WideCharToMultiByte(1252, 0, wide, 1, back, 2, nullptr, &usedDefault), 1);
    // Plain char may be signed: 0xE9 would then read as -23 and not match 233, hence the cast.
    EXPECT_EQ(static_cast<unsigned char>(back[0]), b);
    EXPECT_FALSE(usedDefault);
  }
}

// An automation string made from code page text holds every byte's character, zero bytes
// included, and its length is the byte count.
TEST(Cp1252, AutomationStringsHoldEveryByte) {
  for (int b = 0; b < 256; ++b) {
    const char bytes[3] = {'a', static_cast<char>(b), 'z'};
    // The view carries its length of 3, so the pass with b equal to 0 keeps its zero byte in the
    // middle instead of ending there.
    BSTR text = platform::BstrFromAnsi(std::string_view(bytes, 3));
    ASSERT_NE(text, nullptr);
    ASSERT_EQ(SysStringLen(text), 3u);
    const char16_t expected = (b >= 0x80 && b <= 0x9F) ? kExpectedHigh[b - 0x80] : static_cast<char16_t>(b);
    EXPECT_EQ(std::u16string(text, 3), (std::u16string{u'a', expected, u'z'})) << b;
    // The terminator lies past the counted length, at index 3 of a string of length 3.
    EXPECT_EQ(text[3], 0);
    SysFreeString(text);
  }
  // Empty text still gives an allocated string of length 0, not null, and it has to be freed like
  // the others.
  BSTR empty = platform::BstrFromAnsi("");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SysStringLen(empty), 0u);
  SysFreeString(empty);
}

TEST(Cp1252, UnmappableCharactersBecomeTheDefaultCharacter) {
  struct Case {
    std::u16string wide;
    const char* defaultChar;
    std::string expected;
  } cases[] = {
      {u"a\u0100b", nullptr, "a?b"},         // Latin A with macron: not in 1252
      {u"\u0080", nullptr, "?"},             // C1 control whose byte holds the euro sign
      {u"\u20AC\u2122", nullptr, "\x80\x99"},
      {u"x\U0001F600y", nullptr, "x?y"},     // a surrogate pair is one character
      {u"\u4E2D", "#", "#"},
  };
  for (const auto& c : cases) {
    char out[16] = {};
    BOOL used = FALSE;
    // The explicit length leaves out the terminator, so n counts just the converted characters and
    // the result string is built from n.
    int n = WideCharToMultiByte(CP_ACP, 0, c.wide.data(), static_cast<int>(c.wide.size()), out,
                                sizeof out, c.defaultChar, &used);
    EXPECT_EQ(std::string(out, n), c.expected);
    // The expected flag is read off the expected text: a '?' or '#' there means something was
    // replaced. This holds as long as no input row contains either character itself.
    EXPECT_EQ(used != FALSE, c.expected.find_first_of("?#") != std::string::npos);
  }
}

TEST(Utf8, RoundTripsAndReplacesMalformedInput) {
  // One character for each UTF-8 length: 41, then C3 A9, then E2 82 AC, then F0 9F 98 80 for the
  // surrogate pair.
  std::u16string text = u"A\u00E9\u20AC\U0001F600";
  std::string utf8 = platform::WideToUtf8(text);
  EXPECT_EQ(utf8, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(platform::Utf8ToWide(utf8), text);

  struct Case {
    std::string in;
    std::u16string out;
  } malformed[] = {
      {"\xC0\xAF", u"\uFFFD\uFFFD"},        // overlong '/'
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
      {"ab\xE2\x82", u"ab\uFFFD\uFFFD"},    // cut short
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xFF", u"\uFFFD"},
  };
  // In these rows each malformed byte yields its own U+FFFD, not one per broken sequence: the two
  // bytes left of the cut-short E2 82 give two.
  for (const auto& c : malformed) EXPECT_EQ(platform::Utf8ToWide(c.in), c.out);
  EXPECT_EQ(platform::WideToUtf8(u"a\xD800z"), "a\xEF\xBF\xBDz");  // lone surrogate

  // Strict conversion refuses instead of replacing.
  WCHAR buf[8];
  // The buffer has room to spare, so the 0 comes from the malformed bytes and not from a lack of
  // space.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "\xC0\xAF", 2, buf, 8), 0);
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
}

TEST(ConversionShapes, SizesTerminatorsAndSmallBuffers) {
  // -1 includes the terminator; a zero size asks for the size.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, nullptr, 0), 4);
  // With an explicit count the terminator is neither converted nor counted, hence 3 here against 4
  // for -1.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", 3, nullptr, 0), 3);
  WCHAR small[2];
  // "abc" with its terminator needs 4 units and there are 2. The call answers 0, not the number
  // that would have fitted.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, small, 2), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", 0, small, 2), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(MultiByteToWideChar(932, 0, "abc", 3, small, 2), 0);  // code page not offered
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  const WCHAR wide[] = u"\u00E9t\u00E9";
  // Two bytes for each accented letter, one for 't' and one for the terminator: 2 + 1 + 2 + 1 = 6.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr), 6);
  // Filled with 'x' so that the zero at index 5 can come only from the conversion. The memcmp
  // below covers 6 bytes to include it.
  char out[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, wide, -1, out, 8, nullptr, nullptr), 6);
  EXPECT_EQ(std::memcmp(out, "\xC3\xA9t\xC3\xA9\0", 6), 0);
  BOOL used;
  // For UTF-8 a non-null used-default pointer is itself an error, even with valid text and enough
  // room.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, wide, -1, out, 8, nullptr, &used), 0);  // as Win32
  EXPECT_EQ(GetACP(), 1252u);
}

TEST(Compare, IgnoreCaseFoldsAsciiOnly) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"Hello", "hELLO", 0}, {"abc", "abd", -1}, {"abc", "ab", 1},
      {"\xC9", "\xE9", -1},  // E acute upper vs lower: not folded
      {"", "", 0},           {nullptr, "a", -1}, {nullptr, nullptr, 0},
  };
  // The comparisons promise a sign, not a particular value, so results are reduced to -1, 0 or 1
  // first.
  auto sign = [](int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; };
  // A null string sorts before "a" and equals another null. The message replaces a null pointer
  // because streaming one as text is undefined.
  for (const auto& c : cases) EXPECT_EQ(sign(lstrcmpiA(c.a, c.b)), c.sign) << (c.a ? c.a : "null");
  EXPECT_NE(lstrcmpA("Hello", "hello"), 0);
  EXPECT_EQ(lstrcmpiW(u"MiXed", u"mixed"), 0);
  // The row with '[' fixes the direction of folding: 0x5B is below 'a' (0x61) but above 'A'
  // (0x41), so folding to upper case would turn the sign round. The row with U+0100 needs whole
  // units compared, since its low byte is 0.
  struct WideCase {
    std::u16string_view a, b;
    int sign;
  } wide[] = {{u"Apple", u"aPPLE", 0}, {u"a", u"B", -1}, {u"[", u"a", -1}, {u"Ab", u"a", 1},
              {u"\u00C9", u"\u00E9", -1}, {u"z", u"\u0100", -1}, {u"", u"", 0}};
  for (const auto& c : wide) EXPECT_EQ(sign(platform::CompareNoCase(c.a, c.b)), c.sign);
  EXPECT_EQ(lstrlenW(u"four"), 4);
  EXPECT_EQ(lstrlenW(nullptr), 0);

  // An array, not a pointer to a literal, because CharUpperA changes the text in place.
  char text[] = "Mixed \xE9 Case";
  CharUpperA(text);
  EXPECT_STREQ(text, "MIXED \xE9 CASE");
  // '@', '[', '`' and '{' are the direct neighbours of A-Z and a-z, so a range check that is off
  // by one would show here.
  EXPECT_EQ(platform::ToLowerAscii(u"MiXed \u00C9 Z@[`{"), u"mixed \u00C9 z@[`{");  // letters A-Z only
  EXPECT_EQ(platform::ToLowerAscii("MiXed \xC9 Z@[`{"), "mixed \xC9 z@[`{");
  // A character value in place of a pointer is converted and returned.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(CharLowerA(reinterpret_cast<LPSTR>(static_cast<uintptr_t>('Q')))),
            static_cast<uintptr_t>('q'));
  char dest[4];
  // The size counts the terminator: 4 bytes hold "abc" and the zero.
  lstrcpynA(dest, "abcdef", sizeof dest);
  EXPECT_STREQ(dest, "abc");
}

TEST(Compare, FindIgnoringCaseFromAPosition) {
  struct Case {
    const char* text;
    const char* needle;
    size_t from;
    size_t found;
  } cases[] = {
      {"Via: x;RPort;rport", ";rport", 0, 6}, {"Via: x;RPort;rport", ";rport", 7, 12},
      {"abc", "", 3, 3},  {"abc", "", 4, std::string_view::npos},
      {"ab", "abc", 0, std::string_view::npos}, {"abc", "C", 2, 2}, {"abc", "c", 3, std::string_view::npos},
      {"caf\xC9", "\xE9", 0, std::string_view::npos},  // only ASCII letters fold
  };
  // Both from and found count from the start of the text: the second ";rport" is at 12 even when
  // the search starts at 7. An empty needle is found at from up to and including the text's
  // length, so 3 works for "abc" and 4 does not.
  for (const auto& c : cases)
    EXPECT_EQ(platform::FindNoCase(c.text, c.needle, c.from), c.found) << c.text << " / " << c.needle << " @" << c.from;
}

TEST(IsTextUnicode, SignatureAndStatistics) {
  const unsigned char bom[] = {0xFF, 0xFE, 'a', 0};
  const unsigned char wide[] = {'h', 0, 'i', 0, '!', 0};
  const char ansi[] = "plain text";
  // The flags go in as the tests wanted and come back as the tests passed. Both are asked for
  // here, and only the signature bit returns.
  int flags = IS_TEXT_UNICODE_SIGNATURE | IS_TEXT_UNICODE_STATISTICS;
  EXPECT_TRUE(IsTextUnicode(bom, sizeof bom, &flags));
  EXPECT_EQ(flags, IS_TEXT_UNICODE_SIGNATURE);
  EXPECT_TRUE(IsTextUnicode(wide, sizeof wide, nullptr));
  // Subtracting 1 drops the terminator, whose zero byte would otherwise count as evidence. The 10
  // bytes left are an even number, so an odd length is not what decides.
  EXPECT_FALSE(IsTextUnicode(ansi, sizeof ansi - 1, nullptr));
}

}  // namespace
