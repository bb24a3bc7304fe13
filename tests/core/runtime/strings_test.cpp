// String library: bounded copies and in-place edits that never pass the buffer, quoting and
// trimming rules, encodings, and the number, duration and date texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/runtime/records.h"
#include "core/runtime/strings.h"

namespace {

// The tests run the string helpers on small stack buffers and check both the return value and the
// bytes left behind. Many buffers are sized so that the result just fits or just fails, because an
// edit that does not fit must leave the text as it was. In-place edits share one pattern, in which
// a literal is copied into a writable array, edited and compared. Functions that return new text
// hand over a heap block, which the test frees with MemFree.
TEST(Strings, SafeCopyIsBoundedAndAlwaysTerminated) {
  char buffer[8];
  std::memset(buffer, 'x', sizeof buffer);
  // The limit counts characters without the terminator, so a limit of 3 writes four bytes and the
  // buffer must be one larger than the limit.
  SafeCopyString(3, buffer, "abcdef");
  EXPECT_STREQ(buffer, "abc");
  std::memset(buffer, 'x', sizeof buffer);
  SafeCopyString(3, buffer, nullptr);
  EXPECT_EQ(std::string(buffer, 3), std::string(3, '\0'));
  // A null source clears only the three bytes of the limit. The fourth keeps its "x".
  EXPECT_EQ(buffer[3], 'x');
  SafeCopyString(7, buffer, "hi");
  EXPECT_STREQ(buffer, "hi");
  EXPECT_EQ(SafeCopyString(3, nullptr, "a"), nullptr);
  WCHAR wide[4];
  // The wide version takes its arguments in another order: source, destination, limit.
  SafeCopyWideString(u"abcdef", wide, 3);
  EXPECT_EQ(std::u16string(wide), u"abc");
}

TEST(Strings, LengtheningEditsRefuseToPassTheBuffer) {
  char buffer[8] = "world";
  // The result would need 6 + 5 characters and a terminator, 12 bytes in a buffer of 8. The
  // shorter prefix below needs exactly 8 and fits.
  EXPECT_EQ(PrependString("hello ", buffer, sizeof buffer), nullptr);
  EXPECT_STREQ(buffer, "world");
  EXPECT_EQ(PrependString("a ", buffer, sizeof buffer), buffer);
  EXPECT_STREQ(buffer, "a world");

  char small[6] = "a\nb";
  // Replacing one line break with "[br]" makes six characters, and the terminator would be the
  // seventh byte in an array of six.
  EXPECT_EQ(LineBreaksToBr(small, sizeof small), -1);
  EXPECT_STREQ(small, "a\nb");
  char roomy[32] = "a\r\nb\nc";
  // A carriage return followed by a line feed counts as one break, so the result is 2 and not 3.
  EXPECT_EQ(LineBreaksToBr(roomy, sizeof roomy), 2);
  EXPECT_STREQ(roomy, "a[br]b[br]c");
}

TEST(Strings, ReplaceAll) {
  char text[16] = "aba";
  EXPECT_EQ(ReplaceAllInString(text, sizeof text, "a", "a", true), 0);
  EXPECT_STREQ(text, "aba");
  // Inserted text is not searched again. Otherwise the "a" in each "aa" would be replaced without
  // end.
  EXPECT_EQ(ReplaceAllInString(text, sizeof text, "a", "aa", true), 2);
  EXPECT_STREQ(text, "aabaa");
  char mixed[16] = "AbcABC";
  EXPECT_EQ(ReplaceAllInString(mixed, sizeof mixed, "abc", "-", false), 2);
  EXPECT_STREQ(mixed, "--");
  char tight[5] = "abab";
  // The finished text would be "abbbabbb", nine bytes with the terminator, so nothing is replaced
  // at all.
  EXPECT_EQ(ReplaceAllInString(tight, sizeof tight, "b", "bbb", true), -1);
  EXPECT_STREQ(tight, "abab");
}

TEST(Strings, QuotesTrimsAndCssUrls) {
  // Quotes go only when both ends have one, but the two need not be the same kind: "abc' loses
  // both, while a quote at one end stays. A lone quote cannot serve as both ends.
  const struct { const char* in; const char* out; } kUnquote[] = {
      {"  \"abc'  ", "abc"}, {"\"abc", "\"abc"}, {"abc'", "abc'"}, {"'x'", "x"}, {"\"", "\""}, {"\t \t", ""},
  };
  for (const auto& c : kUnquote) {
    char buffer[32];
    std::strcpy(buffer, c.in);
    EXPECT_STREQ(UnquoteString(buffer), c.out) << c.in;
  }
  // The word url may be in either case and have a blank before the parenthesis. Quotes are removed
  // even without url, and a missing closing parenthesis leaves the text whole.
  const struct { const char* in; const char* out; } kCss[] = {
      {"url( 'img/a.png' )", "img/a.png"}, {"URL(\"b.png\")", "b.png"}, {"url (c.png)", "c.png"},
      {"'plain.png'", "plain.png"}, {"url(broken", "url(broken"},
  };
  for (const auto& c : kCss) {
    char buffer[32];
    std::strcpy(buffer, c.in);
    EXPECT_STREQ(StripCSSUrl(buffer), c.out) << c.in;
  }
  WCHAR wide[16] = u" \"'x'\" ";  // one of each quote at each end, removed in that order
  EXPECT_EQ(std::u16string(UnquoteWideString(wide)), u"x");
}

TEST(Strings, CharacterEditsInPlace) {
  // Lambdas that capture nothing convert to the plain function pointer, which lets edits with
  // extra arguments share the table. Replacing with character 0 deletes, so "hello ll" becomes
  // "heo ". The last argument of RemoveUnquotedChar chooses between removing the character
  // everywhere (0) and leaving one of each run (1); quoted commas stay in both cases.
  const struct { char* (*edit)(char*); const char* in; const char* out; } kCases[] = {
      {[](char* t) { return ReplaceChar(0, t, 'l'); }, "hello ll", "heo "},
      {[](char* t) { return ReplaceChar('_', t, ' '); }, "a b c", "a_b_c"},
      {KeepAlphanumeric, "a-b_c 1!", "abc1"},
      {[](char* t) { return CollapseRepeatedChar('*', t); }, "a***b**", "a*b*"},
      {CollapseBlanks, "a  b  \"c  d\"", "a b \"c  d\""},
      {[](char* t) { return RemoveUnquotedChar(t, ',', 0); }, "a,b,\"c,d\\\",e\",f", "ab\"c,d\\\",e\"f"},
      {[](char* t) { return RemoveUnquotedChar(t, ',', 1); }, "a,,b,,,\"c,,\"", "a,b,\"c,,\""},
      {NormaliseBlanks, "  a   b  ", "a b"},
      {[](char* t) { return TrimChar(t, '/'); }, "//x/y//", "x/y"},
      {FoldAccents, "\xE7\xE3o \xC6\xF0", "cao \xC6" "e"},
  };
  for (const auto& c : kCases) {
    char buffer[64];
    std::strcpy(buffer, c.in);
    EXPECT_STREQ(c.edit(buffer), c.out) << c.in;
  }
}

TEST(Strings, Searching) {
  const char* text = "one.two.Three.two";
  // Here the searched word comes first, while the versions that ignore case take the text first.
  // Swapping them compiles but searches the wrong way round.
  EXPECT_EQ(FindSubstring("two", text), text + 4);
  EXPECT_EQ(FindSubstringNoCase(text, "THREE"), text + 8);
  EXPECT_EQ(FindLastSubstring(text, "TWO", false), text + 14);
  EXPECT_EQ(FindLastSubstring(text, "TWO", true), nullptr);
  // Dots are counted from 1. The text has three, so both 4 and 0 give null.
  EXPECT_EQ(FindNthDot(text, 2), text + 7);
  EXPECT_EQ(FindNthDot(text, 4), nullptr);
  EXPECT_EQ(FindNthDot(text, 0), nullptr);
  EXPECT_EQ(CountCharInString(text, 'T', false), 3);
  EXPECT_EQ(CountCharInString(text, 'T', true), 1);
  EXPECT_EQ(FindSubstring("x", nullptr), nullptr);
  EXPECT_EQ(FindWideSubstringNoCase(u"Hello World", u"WORLD") - u"Hello World", 6);
  EXPECT_EQ(CompareNoCase(nullptr, ""), 0);
  // Null compares like an empty text. The result is the difference of the first unequal
  // characters, with the terminator counting as 0.
  EXPECT_EQ(CompareNoCase("a", nullptr), 'a');
  EXPECT_EQ(CompareNoCase("", "b"), -'b');
  EXPECT_EQ(CompareNoCase("ABC", "abc"), 0);
}

TEST(Strings, LinesAndHeapTexts) {
  char buffer[8] = "keep";
  CopyFirstLine(buffer, sizeof buffer, "");
  // An empty source leaves the buffer as it was instead of clearing it.
  EXPECT_STREQ(buffer, "keep");
  CopyFirstLine(buffer, sizeof buffer, "a\rb\r\nnext");
  // A carriage return on its own is dropped and does not end the line. Only the line feed does.
  EXPECT_STREQ(buffer, "ab");
  CopyFirstLine(buffer, sizeof buffer, "a very long first line");
  EXPECT_STREQ(buffer, "a very ");

  const char* text = "first\r\n  second line  \nthird";
  char* line = nullptr;
  // The pointer at index 12 is inside the word "second". The line is found by looking both ways
  // from there, and its outer blanks are gone from the copy.
  ASSERT_EQ(GetLineAt(text, text + 12, &line, 1), 1);
  EXPECT_STREQ(line, "second line");
  MemFree(line);

  char* formatted = FormatHeapString(4, "%s=%d", "n", 42);
  EXPECT_STREQ(formatted, "n=42");
  // The first argument asks for spare room: five bytes for the text with its terminator plus 4
  // make 9.
  EXPECT_GE(MemSize(formatted), 9u);
  MemFree(formatted);
  // The lowest byte is the first part of the address: 7F is 127, then 0, 0 and 1.
  EXPECT_EQ(FormatIPAddress(0x0100007Fu), "127.0.0.1");
}

TEST(Strings, Encodings) {
  WCHAR* wide = AnsiToWide("caf\xE9 \x80");
  // The byte 80 becomes the euro sign, as in Windows-1252. In Latin-1 it would be a control
  // character.
  EXPECT_EQ(std::u16string(wide), u"caf\u00E9 \u20AC");
  int32_t length = 0;
  char* utf8 = WideToUtf8(wide, &length, 0);
  EXPECT_STREQ(utf8, "caf\xC3\xA9 \xE2\x82\xAC");
  // The length is in bytes without the terminator: three letters, two bytes for the accented one,
  // a blank and three for the euro sign.
  EXPECT_EQ(length, 9);
  char* ansi = Utf8ToAnsi(utf8, &length);
  EXPECT_STREQ(ansi, "caf\xE9 \x80");
  EXPECT_EQ(length, 6);
  char buffer[4];
  // This size includes the terminator, unlike the limit of SafeCopyString, so four bytes hold
  // three characters.
  WideToAnsiBuffer(sizeof buffer, wide, buffer);
  EXPECT_STREQ(buffer, "caf");
  EXPECT_EQ(AnsiToWide(nullptr), nullptr);
  MemFree(wide);
  MemFree(utf8);
  MemFree(ansi);
}

TEST(Strings, NumbersDurationsAndDates) {
  // The fraction is cut off, so 33.3 gives 33, and a negative part gives 0.
  EXPECT_EQ(ComputePercent(1, 3), 33);
  EXPECT_EQ(ComputePercent(-1, 3), 0);
  EXPECT_EQ(ApplyPercent(50, 300), 150);
  EXPECT_EQ(ParseNumberText(" '42' "), 42);
  // A unit that is zero is left out, even in the middle: 3601 seconds have an hour and a second
  // but no minutes.
  const struct { uint32_t seconds; const char* text; } kDurations[] = {
      {3600, "01 hr"}, {3660, "01 hr 01 min"}, {3661, "01 hr 01 min 01 seg"}, {3601, "01 hr 01 seg"},
      {61, "01 min 01 seg"}, {120, "02 min"}, {7, "07 seg"},
  };
  for (const auto& c : kDurations) {
    char buffer[32] = {};
    EXPECT_TRUE(FormatDuration(c.seconds, buffer, sizeof buffer));
    EXPECT_STREQ(buffer, c.text);
  }
  char empty[8] = {};
  // With every unit zero there is nothing to print, and the call reports false.
  EXPECT_FALSE(FormatDuration(0, empty, sizeof empty));
  // The order is month, year, day, and Sunday is 0. 1 January 2000 was a Saturday, hence 6.
  EXPECT_EQ(DayOfWeek(1, 2000, 1), 6);
  EXPECT_EQ(DayOfWeek(12, 2026, 12), 6);
  EXPECT_EQ(DayOfWeek(3, 2024, 1), 5);
  EXPECT_EQ(DayOfWeek(2, 2024, 29), 4);
  char date[32];
  FormatFileTime({0, {0, 0}}, date, sizeof date);
  EXPECT_STREQ(date, "00/00/0000 00:00:00");
  FormatFileTime({0, {0xD6534000u, 1}}, date, sizeof date);
  EXPECT_STREQ(date, "00/00/0000 00:00:00");
  // 2000-01-01 12:34:56 UTC
  const uint64_t ft = 125911584000000000ull + (12ull * 3600 + 34 * 60 + 56) * 10000000ull;
  // A file time counts steps of 100 nanoseconds, so the 45296 seconds of the clock time are
  // multiplied by ten million. The low 32 bits go in first, then the high ones.
  FormatFileTime({0, {static_cast<DWORD>(ft), static_cast<DWORD>(ft >> 32)}}, date, sizeof date);
  EXPECT_STREQ(date, "01/01/2000 12:34:56");
  // A number that is already a power of two is returned as it is.
  EXPECT_EQ(NextPowerOfTwo(1), 1u);
  EXPECT_EQ(NextPowerOfTwo(513), 1024u);
}

TEST(Strings, SimilarityIsTheCommonSubsequenceShare) {
  EXPECT_DOUBLE_EQ(SimilarityScore("abc", "abc"), 1.0);
  // The common subsequence "abc" has three characters, divided here by the four of the second
  // text.
  EXPECT_DOUBLE_EQ(SimilarityScore("axbxc", "abcd"), 0.75);
  EXPECT_DOUBLE_EQ(SimilarityScore("", "abc"), 0.0);
  // The reference is kept between calls, so it must be set before the comparisons below.
  SetSimilarityReference("The page cannot be displayed");
  EXPECT_GE(SimilarityToReference("The page can not be displayed."), 0.75);
  EXPECT_LT(SimilarityToReference("Welcome"), 0.75);
}

}  // namespace

namespace {

TEST(Strings, FindTextSkipsQuotedStretchesOnRequest) {
  const char* text = "a=\"Key\" key";
  EXPECT_EQ(FindTextNoCase(text, "KEY", false), text + 3);
  // With true the quoted "Key" at index 3 is passed over and the bare word at 8 is found.
  EXPECT_EQ(FindTextNoCase(text, "KEY", true), text + 8);
  EXPECT_EQ(FindText(text, "key"), text + 8);
  // An empty search text finds nothing, unlike strstr, which would return the start.
  EXPECT_EQ(FindText(text, ""), nullptr);
}

}  // namespace

namespace {

TEST(Strings, GrowingTextsAndNumberTexts) {
  char buffer[8] = "n=";
  EXPECT_EQ(AppendDecimal(buffer, sizeof buffer, -42), 1);
  EXPECT_STREQ(buffer, "n=-42");
  // "n=-42123" has eight characters and needs a ninth byte for the terminator, so nothing is
  // appended, not even a part.
  EXPECT_EQ(AppendDecimal(buffer, sizeof buffer, 123), 0);
  EXPECT_STREQ(buffer, "n=-42");

  char* text = DuplicateString("hello world");
  int32_t length = 11;
  // Five characters at position 6 give way to ten, and the length grows from 11 to 16. The result
  // is the position behind the inserted text, 6 + 10, which happens to equal the length here; the
  // next call returns 0 although ten characters remain.
  EXPECT_EQ(ReplaceStringRange(&text, &length, "there, big", 5, 10, 6), 16);
  EXPECT_STREQ(text, "hello there, big");
  EXPECT_EQ(length, 16);
  EXPECT_EQ(ReplaceStringRange(&text, &length, "", 6, 0, 0), 0);
  EXPECT_STREQ(text, "there, big");
  // Removing five characters from position 8 would end at 13 in a text of 10.
  EXPECT_EQ(ReplaceStringRange(&text, &length, "x", 5, 1, 8), -1);  // past the end
  MemFree(text);

  char number[32];
  ASSERT_EQ(FormatNumberUS(1234567.891, number, sizeof number), 1);
  EXPECT_STREQ(number, "1,234,567.89");
  ASSERT_EQ(FormatNumberUS(-999.5, number, sizeof number), 1);
  EXPECT_STREQ(number, "-999.50");
  // The text for a million with its commas and two decimals takes twelve characters, far more than
  // the five bytes offered.
  EXPECT_EQ(FormatNumberUS(1e6, number, 5), 0);
}

}  // namespace
