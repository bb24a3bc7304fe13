// Growable wide text: growth keeps the text whole and terminated across several growths, and
// formatted pieces append after what is there; the date text value of a FILETIME.
#include <gtest/gtest.h>

#include <string>

#include "core/runtime/records.h"
#include "core/runtime/variants.h"
#include "core/runtime/wide_text.h"
#include "platform/bstr.h"

namespace {
std::u16string Text(const WideTextBuffer& b) { return b.text ? std::u16string(b.text) : u""; }
}  // namespace

TEST(WideText, CharactersSurviveGrowthAndStayTerminated) {
  WideTextBuffer buffer;
  std::u16string expected;
  const int32_t total = 2 * kWideTextGrowth + 5;  // crosses two growths, fills one exactly
  for (int32_t i = 0; i < total; ++i) {
    const auto c = static_cast<WCHAR>(u'a' + i % 26);
    ASSERT_EQ(AppendWideChar(&buffer, c), 1);
    expected += c;
    if (buffer.length == buffer.capacity) {
      EXPECT_EQ(Text(buffer), expected);  // a full text is still terminated
    }
  }
  EXPECT_EQ(buffer.length, total);
  EXPECT_EQ(buffer.capacity, 3 * kWideTextGrowth);
  EXPECT_EQ(Text(buffer), expected);
  buffer.Free();
  EXPECT_EQ(buffer.text, nullptr);
  EXPECT_EQ(buffer.length, 0);
  EXPECT_EQ(AppendWideChar(nullptr, u'x'), 0);
}

TEST(WideText, FormattedPiecesAppend) {
  WideTextBuffer buffer;
  struct Step {
    const char* format;
    int value;
    const char16_t* after;
  } steps[] = {
      {"id=%d", 42, u"id=42"},
      {";x=%X", 255, u"id=42;x=FF"},
      {" %u%%", 7, u"id=42;x=FF 7%"},
  };
  for (const Step& s : steps) {
    AppendFormatW(&buffer, s.format, s.value);
    EXPECT_EQ(Text(buffer), s.after) << s.format;
  }
  EXPECT_EQ(AppendFormatW(&buffer, " %ls/%s", u"wide", "narrow"), 12);
  EXPECT_EQ(Text(buffer), u"id=42;x=FF 7% wide/narrow");

  std::string huge(kAppendFormatMax + 100, 'z');  // one piece is cut at the limit
  WideTextBuffer big;
  EXPECT_EQ(AppendFormatW(&big, "%s", huge.c_str()), kAppendFormatMax);
  EXPECT_EQ(big.length, kAppendFormatMax);
  EXPECT_EQ(AppendFormatW(nullptr, "%d", 1), 0);
  buffer.Free();
  big.Free();
}

TEST(WideText, DateTextValue) {
  struct Case {
    DWORD low, high;
    const char* text;
  } cases[] = {
      {0, 0, "00/00/0000 00:00:00"},
      {0xD6534000, 0x00DF1A8C, "00/00/0000 00:00:00"},  // the no-date value
      // 2000-01-01 00:00:00 UTC as 100 ns ticks since 1601
      {0x256D4000, 0x01BF53EB, "01/01/2000 00:00:00"},
  };
  for (const Case& c : cases) {
    FileTimeText when{0, {c.low, c.high}};
    VARIANT v;
    ASSERT_EQ(VariantFromDateText(&v, when), 1);
    ASSERT_EQ(v.vt, VT_BSTR);
    char* text = VariantToString(v);
    EXPECT_STREQ(text, c.text);
    MemFree(text);
    VariantClear(&v);
  }
  EXPECT_EQ(VariantFromDateText(nullptr, FileTimeText{}), 0);
}
