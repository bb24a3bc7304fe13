// Text scanners: quote-aware search and splitting, command-line options, wildcard filters,
// keyword lists, the parameter extractor (sized outputs), escaping and text decoding.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/records.h"
#include "core/runtime/scanner.h"

namespace {

// Each test feeds literal text to one scanner and checks the result together with what the call
// did to its input: the pointer it returned, the pieces it allocated, or the text it cut in place.
// Pointer results are written as the start of the text plus an index, so an expectation fixes the
// exact stopping place. The wildcard matcher is also compared with a small recursive model over a
// complete set of short texts, and is given long repetitive texts that plain backtracking could
// not finish. The decoding tests hand over a heap block by address, together with its size, and
// free whatever the pointer holds afterwards.
TEST(Scanner, FindUnquotedCharSkipsQuotedStretches) {
  const char* text = "a\"b,c\\\"d\",e";
  // The quotes at 1 and 8 form the stretch, because the one at 6 follows a backslash. The comma at
  // 3 is therefore inside, and the one at 9 is the first outside. With the last argument false,
  // quotes mean nothing and 3 is found.
  EXPECT_EQ(FindUnquotedChar(",", text, true, true), text + 9);  // the escaped quote does not close
  EXPECT_EQ(FindUnquotedChar(",", text, true, false), text + 3);
  EXPECT_EQ(FindUnquotedChar("E", text, false, true), text + 10);
  EXPECT_EQ(FindUnquotedChar("E", text, true, true), nullptr);
  const WCHAR* wide = u"x'a,b',c";
  // Single quotes also form a stretch here: they stand at 1 and 5, so the comma at 3 is passed
  // over and 6 is found.
  EXPECT_EQ(FindUnquotedCharW(true, u",", wide, false, true), wide + 6);
  EXPECT_EQ(FindUnquotedCharW(true, u",", wide, false, false), wide + 3);
}

TEST(Scanner, SplitKeepsTheRestInTheLastPiece) {
  char text[] = "one, two ,three";
  char* pieces[2] = {};
  int32_t lengths[2] = {};
  // The limit of 2 stops the splitting after the first comma, so the second comma stays in the
  // last piece. The blank in front of "two" is dropped, the one behind it is kept.
  ASSERT_EQ(SplitStringArgs(text, ',', 0, 2, pieces, lengths), 2);
  EXPECT_STREQ(pieces[0], "one");
  EXPECT_STREQ(pieces[1], "two ,three");
  // The reported length is one more than the three characters of "one".
  EXPECT_EQ(lengths[0], 4);
  // The pieces are heap copies that belong to the caller, so each one has to be freed.
  MemFree(pieces[0]);
  MemFree(pieces[1]);
  char single[] = "\"a,b\"";
  char* one[3] = {};
  EXPECT_EQ(SplitStringArgs(single, ',', 0, 3, one, nullptr), 1);
  EXPECT_STREQ(one[0], "\"a,b\"");
  MemFree(one[0]);
  // With room for no pieces and null arrays the call still returns the count, here 1 because the
  // comma is quoted.
  EXPECT_EQ(SplitStringArgs(single, ',', 0, 0, nullptr, nullptr), 1);
}

TEST(Scanner, CommandLineOptionsAreCollectedAndRemoved) {
  char line[] = "log( a b ) other log(c) def(\"x)y\")";
  char out[64];
  // Both log options are gathered in one call and joined with a blank: "a b" and "c" give "a b c".
  // The blanks on either side of the second one stay behind, hence the two blanks after "other".
  EXPECT_TRUE(ReadCommandLineOption(line, "log", out, sizeof out));
  EXPECT_STREQ(out, "a b c");
  EXPECT_STREQ(line, "other  def(\"x)y\")");
  EXPECT_TRUE(ReadCommandLineOption(line, "def", out, sizeof out));
  // The closing parenthesis inside the quotes does not end the option, and the quotes stay in the
  // value.
  EXPECT_STREQ(out, "\"x)y\"");
  EXPECT_FALSE(ReadCommandLineOption(line, "opt", out, sizeof out));
  // An option that is not there clears the output, so the value of the previous call does not
  // linger.
  EXPECT_STREQ(out, "");
  char open[] = "log(unclosed";
  // Without a closing parenthesis nothing counts as an option, and the line must stay as it was.
  EXPECT_FALSE(ReadCommandLineOption(open, "log", out, sizeof out));
  EXPECT_STREQ(open, "log(unclosed");
  char longValue[] = "log(0123456789)";
  char tiny[5];
  // Five bytes hold four characters and the terminator. A shortened value still counts as found.
  EXPECT_TRUE(ReadCommandLineOption(longValue, "log", tiny, sizeof tiny));
  EXPECT_STREQ(tiny, "0123");
}

TEST(Wildcard, PatternTable) {
  // A star in front of "?" is measured from the end: for "*?x" and "abcx" the last two characters
  // are kept for "?x" and the star takes "ab". The name "x" is too short for that. Without the
  // name flag a "?" in the name is an ordinary character, so "ab?d" fails on "a?cd" at the second
  // position.
  const struct { const char* pattern; const char* name; DWORD flags; bool match; } kCases[] = {
      {"*.txt", "notes.txt", 0, true},
      {"*.txt", ".txt", 0, true},            // the star may match nothing before a character
      {"*.TXT", "notes.txt", 0, true},
      {"*.TXT", "notes.txt", WILDCARD_EXACT_CASE, false},
      {"notes*", "notes", 0, false},         // a final star needs at least one character
      {"notes*", "notes1", 0, true},
      {"n?tes", "NOTES", 0, true},
      {"n?tes", "ntes", 0, false},
      {"a**b", "aXYb", 0, true},
      {"*?x", "abcx", 0, true},
      {"*?x", "x", 0, false},
      {"*a*b", "xxaxxb", 0, true},
      {"*a*b", "xxbxxa", 0, false},
      {"data", "data.bin", 0, false},
      {"", "", 0, true},
      {"ab?d", "a?cd", 0, false},
      {"abcd", "a?cd", WILDCARD_NAME_HAS_WILDCARDS, true},
      {"abcd", "a*", WILDCARD_NAME_HAS_WILDCARDS, true},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(MatchWildcard(c.pattern, c.name, c.flags), c.match) << c.pattern << " vs " << c.name;
  }
}

TEST(Wildcard, HostilePatternsStayPolynomial) {
  // The name holds no "b", so the match must fail, but only after the stars have been tried. Plain
  // backtracking would go through every way of sharing 3000 letters among them and would not
  // finish.
  const std::string pattern = "*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b";
  const std::string name(3000, 'a');
  EXPECT_FALSE(MatchWildcard(pattern.c_str(), name.c_str(), 0));
  // The same trap from the other side: a name full of stars matched as a wildcard itself.
  std::string starredName;
  for (int i = 0; i < 40; ++i) starredName += "*a";
  starredName += "*b";
  const std::string plain(200, 'a');
  // The pattern has no "b" for the end of the name to meet, so this fails. The next call adds one
  // and succeeds.
  EXPECT_FALSE(MatchWildcard(plain.c_str(), starredName.c_str(), WILDCARD_NAME_HAS_WILDCARDS));
  EXPECT_TRUE(MatchWildcard((plain + "b").c_str(), starredName.c_str(), WILDCARD_NAME_HAS_WILDCARDS));
  EXPECT_FALSE(MatchWildcard(starredName.c_str(), plain.c_str(), WILDCARD_NAME_HAS_WILDCARDS));
}

// Long names full of stars in the "name has wildcards" mode, against long patterns: each
// star of the name turns the match around, and every turn must cost no more than one row.
TEST(Wildcard, LongStarredNamesStayWithinPatternTimesName) {
  std::string starredName;
  for (int i = 0; i < 500; ++i) starredName += "*a";
  const std::string plain(4000, 'a');
  // The 500 pairs of star and letter have to spread over 4000 letters, which works because the
  // stars can take up the surplus. The two failing calls below differ only in the last character,
  // so the mismatch shows up as late as possible.
  EXPECT_TRUE(MatchWildcard(plain.c_str(), starredName.c_str(), WILDCARD_NAME_HAS_WILDCARDS));
  EXPECT_FALSE(MatchWildcard((plain + "b").c_str(), starredName.c_str(), WILDCARD_NAME_HAS_WILDCARDS));
  EXPECT_FALSE(MatchWildcard((plain + "b").c_str(), (starredName + "c").c_str(), WILDCARD_NAME_HAS_WILDCARDS));
  // The "?" that opens the name takes the "x", and the rest is the first case again.
  EXPECT_TRUE(MatchWildcard(("x" + plain).c_str(), ("?" + starredName).c_str(), WILDCARD_NAME_HAS_WILDCARDS));
}

// The rules written as plain recursion (exponential, so only for short texts): a star of the
// pattern takes one or more characters up to where the pattern's next character stands (or
// exactly enough for a following "?"); with the name's wildcards a "?" of the name takes any
// character and a star of the name turns the match around once.
bool ModelMatch(const std::string& p, size_t pi, const std::string& n, size_t ni, bool nameWild, bool exact) {
  auto same = [&](char a, char b) {
    // The casts matter because tolower is undefined for negative char values other than EOF.
    return exact ? a == b : std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  };
  // Once the pattern is used up, the name may have exactly one star left: "a" matches the name
  // "a*" but not "a**".
  if (pi == p.size()) return ni == n.size() || (nameWild && ni + 1 == n.size() && n[ni] == '*');
  // This line makes a final star need at least one character: "notes*" reaches the end of "notes"
  // with its star still unused.
  if (ni == n.size()) return false;
  if (p[pi] == '*') {
    if (pi + 1 == p.size()) return true;
    // Only one split can work when "?" follows the star, since the tail is taken as long as the
    // remaining pattern. For "*?x" and "abcx" that length is 2, so matching resumes at "cx".
    if (p[pi + 1] == '?') {
      const size_t rest = p.size() - (pi + 1);
      return n.size() - ni >= rest && ModelMatch(p, pi + 1, n, n.size() - rest, nameWild, exact);
    }
    // The search starts at the current character, so the star may take nothing, as with "*.txt"
    // and ".txt".
    for (size_t at = ni; at < n.size(); ++at) {
      if (same(n[at], p[pi + 1]) && ModelMatch(p, pi + 1, n, at, nameWild, exact)) return true;
    }
    // The loop compares literally and misses wildcards in the name. Going on at the same place
    // lets them act: for the pattern "*b" and the name "?", the "b" then meets the "?" and
    // matches.
    return ModelMatch(p, pi + 1, n, ni, nameWild, exact);
  }
  if (p[pi] == '?' || same(p[pi], n[ni])) return ModelMatch(p, pi + 1, n, ni + 1, nameWild, exact);
  if (nameWild && n[ni] == '?') return ModelMatch(p, pi + 1, n, ni + 1, nameWild, exact);
  // The remaining name becomes the pattern and the remaining pattern the text. Passing false for
  // the name's wildcards keeps this from happening twice, so the recursion ends. "abcd" against
  // "a*" turns at position 1, where the final star takes "bcd".
  if (nameWild && n[ni] == '*') return ModelMatch(n, ni, p, pi, false, exact);
  return false;
}

TEST(Wildcard, EveryShortPatternAndNameFollowTheRules) {
  // All texts of up to three characters over letters of both cases and both wildcards.
  const char kAlphabet[] = {'a', 'A', 'b', '?', '*'};
  // The empty text is the seed that the one-character texts grow from, and it is compared like the
  // others.
  std::vector<std::string> texts{""};
  for (size_t start = 0, length = 1; length <= 3; ++length) {
    // The end is fixed before the loop adds anything, so a round extends only the texts of the
    // previous length. The rounds add 5, 25 and 125 texts, 156 with the empty one.
    const size_t end = texts.size();
    for (size_t i = start; i < end; ++i) {
      for (char c : kAlphabet) texts.push_back(texts[i] + c);
    }
    start = end;
  }
  size_t compared = 0;
  for (const std::string& pattern : texts) {
    std::string collapsed;  // the matcher reads runs of stars as one
    for (char c : pattern) {
      if (c != '*' || collapsed.empty() || collapsed.back() != '*') collapsed += c;
    }
    for (const std::string& name : texts) {
      for (DWORD flags : {DWORD{0}, WILDCARD_EXACT_CASE, WILDCARD_NAME_HAS_WILDCARDS,
                          WILDCARD_NAME_HAS_WILDCARDS | WILDCARD_EXACT_CASE}) {
        // The model gets the collapsed pattern while the matcher gets the original, so the
        // matcher's own handling of "**" is tested as well.
        const bool expected = ModelMatch(collapsed, 0, name, 0, flags & WILDCARD_NAME_HAS_WILDCARDS,
                                         flags & WILDCARD_EXACT_CASE);
        // The assertion ends the test at the first difference, which keeps one broken rule from
        // printing thousands of failures.
        ASSERT_EQ(MatchWildcard(pattern.c_str(), name.c_str(), flags), expected)
            << "\"" << pattern << "\" vs \"" << name << "\" flags " << flags;
        ++compared;
      }
    }
  }
  // The count is 97344. It would expose a change to the loops that quietly skipped combinations.
  EXPECT_EQ(compared, 156u * 156u * 4u);
}

TEST(Wildcard, ListsWithExclusions) {
  // An exclusion changes what happens to a name that no entry matches: "a.doc" passes
  // "*.txt,-*.tmp", while "a.png" fails "*.txt, *.doc". An empty list lets the name through, and
  // quotes keep a comma inside one entry.
  const struct { const char* list; const char* name; bool pass; } kCases[] = {
      {"-*.tmp", "a.txt", true},   {"-*.tmp", "a.tmp", false},
      {"*.txt,-*.tmp", "a.tmp", false}, {"*.txt,-*.tmp", "a.doc", true}, {"*.txt,-*.tmp", "a.txt", true},
      {"*.txt, *.doc", "a.png", false}, {"*", "anything", true}, {"", "anything", true},
      {"\"*.a,b\"", "x.a,b", true},
  };
  for (const auto& c : kCases) EXPECT_EQ(MatchWildcardList(c.list, c.name, 0), c.pass) << c.list << " / " << c.name;
}

TEST(Scanner, KeywordLists) {
  const char* list = "bold, italic";
  // The result points just behind the word, here at the end of the list. For "size=12" it points
  // at the equals sign, from where a caller can read the value.
  EXPECT_EQ(FindKeywordInList(list, "italic", true), list + std::strlen(list));
  const char* valued = "size=12;bold";
  EXPECT_EQ(FindKeywordInList(valued, "size", true), valued + 4);
  EXPECT_EQ(FindKeywordInList("bold2 bold", "bold", true), nullptr);  // only the first occurrence counts
  EXPECT_EQ(FindKeywordInList("xbold", "bold", true), nullptr);
  EXPECT_NE(FindKeywordInList("BOLD", "bold", false), nullptr);
  EXPECT_EQ(FindKeywordInList("BOLD", "bold", true), nullptr);
  EXPECT_TRUE(IsWordInWideList(u"left; Right", u"right"));
  EXPECT_FALSE(IsWordInWideList(u"lefty", u"left"));
}

TEST(ExtractParameter, SipParameterTable) {
  // In these rows a set that starts with "^" names the characters that end the value or, for skip,
  // those passed over before it. Without EPV_WHOLE_NAME the "tag" inside "x-tag" is accepted,
  // which gives 1 instead of 2. EPV_TIDY also moves past the separators after the value, both of
  // them in "60;;next".
  const struct {
    const char* text; const char* name; const char* skip; const char* term; DWORD flags;
    const char* value; const char* rest;
  } kCases[] = {
      {"x-tag=1;tag=2", "tag", "^ \t=", "^;", EPV_WHOLE_NAME, "2", ""},
      {"x-tag=1;tag=2", "tag", "^ \t=", "^;", 0, "1", ";tag=2"},
      {"a=1; TAG = 3 ;b=4", "tag", "^ \t=", "^;", EPV_WHOLE_NAME, "3 ", ";b=4"},
      {"tagx=1;tag=5", "tag", "^ \t=", "^;", EPV_WHOLE_NAME, "5", ""},
      {"realm=\"a;b\";nonce=1", "realm", "^=", "^;", EPV_QUOTES, "\"a;b\"", ";nonce=1"},
      {"expires=60;;next", "expires", "^=", "^;", EPV_TIDY, "60", "next"},
      {"value;more", nullptr, nullptr, "^;", 0, "value", ";more"},
      {"branch=z9hG4bK", "BRANCH", "^=", "^;", EPV_EXACT_NAME, "", "branch=z9hG4bK"},
      {"123abc", nullptr, nullptr, "0123456789", 0, "123", "abc"},  // a plain set lists what continues
  };
  for (const auto& c : kCases) {
    // The extractor takes writable text and can cut it, so each literal is copied into an array
    // first.
    char text[64];
    std::strcpy(text, c.text);
    // The junk shows that a name that is not found clears the value, as the "BRANCH" row expects.
    char value[32] = "junk";
    DWORD found = 0;
    const char* after = ExtractParameterValue(text, c.name, value, sizeof value, c.skip, c.term, c.flags, &found);
    EXPECT_STREQ(value, c.value) << c.text;
    EXPECT_STREQ(after, c.rest) << c.text;
  }
}

TEST(ExtractParameter, CutModeAndOutputBound) {
  char text[] = "a=1;tag=abc;b=2";
  char value[16];
  DWORD found = 0;
  // Cutting removes the name, the value and one separator, so "a=1" and "b=2" are still divided by
  // a single semicolon.
  ExtractParameterValue(text, "tag", value, sizeof value, "^=", "^;", EPV_CUT | EPV_TIDY, &found);
  EXPECT_STREQ(value, "abc");
  EXPECT_STREQ(text, "a=1;b=2");
  EXPECT_EQ(found, EPV_FOUND);
  char last[] = "a=1;tag=abc";
  ExtractParameterValue(last, "tag", value, sizeof value, "^=", "^;", EPV_CUT | EPV_TIDY, &found);
  EXPECT_STREQ(last, "a=1");  // the terminator in front goes when the value ran to the end

  // A remote header longer than the field: the value is cut, never written past it.
  std::string header = "tag=" + std::string(200, 'z');
  char field[9];
  std::memset(field, 0, sizeof field);
  ExtractParameterValue(header.data(), "tag", field, sizeof field, "^=", "^;", 0, &found);
  EXPECT_EQ(std::string(field), std::string(8, 'z'));
  // Nine bytes leave room for eight letters and the terminator. The extra flag is how a caller
  // learns that the value is incomplete.
  EXPECT_EQ(found, EPV_FOUND | EPV_VALUE_CUT);
  char empty[] = "";
  EXPECT_EQ(ExtractParameterValue(empty, "tag", field, sizeof field, "^=", "^;", 0, &found), empty);
  // The flags left by the previous call must be overwritten even when there is no text to search.
  EXPECT_EQ(found, 0u);
}

TEST(Scanner, EscapeCountsAndEscapesInOrder) {
  char text[32] = "It's \\ \"q\"\n";
  // With true the call only counts: the apostrophe, the backslash, two quotes and the line break
  // make 5. The text is unchanged, so the next call can escape it.
  EXPECT_EQ(EscapeText(text, true, sizeof text), 5);
  EXPECT_EQ(EscapeText(text, false, sizeof text), 0);
  EXPECT_STREQ(text, "It\\'s \\\\ \\\"q\\\"\\n");
  char tight[5] = "a'b'";
  // Two added backslashes would need seven bytes with the terminator. The call refuses before it
  // changes anything.
  EXPECT_EQ(EscapeText(tight, false, sizeof tight), -1);
  EXPECT_STREQ(tight, "a'b'");
}

// The decoders receive the address of the pointer, so the text must be a heap block and the caller
// frees whatever the pointer holds afterwards. The one extra byte is allocated but not written
// here.
uint8_t* Block(const std::string& bytes) {
  uint8_t* b = static_cast<uint8_t*>(MemAlloc(bytes.size() + 1));
  std::memcpy(b, bytes.data(), bytes.size());
  return b;
}

TEST(Decoding, ByByteOrderMark) {
  uint8_t* b = Block("\xEF\xBB\xBF" "h\xC3\xA9!");
  int32_t size = 7;
  EXPECT_EQ(DecodeTextToWide(&b, &size), TEXT_KIND_UTF8_BOM);
  EXPECT_EQ(size, 6);  // three characters, two bytes each
  // Building the string from a bare pointer works only because the decoded text ends with a wide
  // terminator, which the size does not count.
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(b)), u"h\u00E9!");
  MemFree(b);

  // The explicit length of 6 is needed because the text contains zero bytes, where the string
  // would otherwise end.
  b = Block(std::string("\xFF\xFE" "h\0i\0", 6));
  size = 6;
  EXPECT_EQ(DecodeTextToUtf8(&b, &size), TEXT_KIND_UTF16LE_BOM);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b), static_cast<size_t>(size)), "hi");
  MemFree(b);

  b = Block(std::string("\xFE\xFF\0h", 4));
  size = 4;
  EXPECT_EQ(DecodeTextToAnsi(&b, &size), TEXT_KIND_OTHER);
  EXPECT_EQ(size, 4);  // big-endian text is left untouched
  MemFree(b);

  b = Block("caf\xE9");
  size = 4;
  // Text without a mark is read as ANSI and still converted: the byte E9 becomes C3 A9. The same
  // kind is returned for the untouched big-endian text, so the kind alone does not tell whether
  // the block was converted.
  EXPECT_EQ(DecodeTextToUtf8(&b, &size), TEXT_KIND_OTHER);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b), static_cast<size_t>(size)), "caf\xC3\xA9");
  MemFree(b);

  // The literal is split because a hex escape takes in all hex digits that follow, and a, b and c
  // are hex digits.
  b = Block("\xEF\xBB\xBF" "abc");
  size = 6;
  EXPECT_EQ(DecodeTextToUtf8(&b, &size), TEXT_KIND_UTF8_BOM);
  EXPECT_STREQ(reinterpret_cast<char*>(b), "abc");
  EXPECT_EQ(size, 3);
  MemFree(b);
}

}  // namespace

namespace {

TEST(Scanner, WideParametersByNameAndFormat) {
  WCHAR text[32];
  // The capacity is given in characters, not bytes. The name is found regardless of case, blanks
  // around the equals sign are passed over, and the quotes stay in the value.
  EXPECT_EQ(ScanWideParameter(u"xsize=1; Size = \"a b\" ,w=3", "=%s", text, 32, u"size"), 1);
  EXPECT_EQ(std::u16string(text), u"\"a b\"");  // the embedded "xsize" does not count
  int32_t number = 0;
  // Reading stops at the first character that is not part of the number, so "px" is ignored. A
  // number needs no capacity, hence the 0.
  EXPECT_EQ(ScanWideParameter(u"w=3;h=-12px", "=%d", &number, 0, u"H"), 1);
  EXPECT_EQ(number, -12);
  uint32_t mask = 0;
  EXPECT_EQ(ScanWideParameter(u"mask=ff", "=%x", &mask, 0, u"mask"), 1);
  EXPECT_EQ(mask, 0xFFu);
  EXPECT_EQ(ScanWideParameter(u"h:5", "=%d", &number, 0, u"h"), 0);
  // A name that is present but has no digits behind it counts as not read.
  EXPECT_EQ(ScanWideParameter(u"h=x", "=%d", &number, 0, u"h"), 0);
  WCHAR small[4];
  // Three characters and the terminator fill the array, and the shortened text still returns 1.
  EXPECT_EQ(ScanWideParameter(u"v=abcdefgh", "=%s", small, 4, u"v"), 1);
  EXPECT_EQ(std::u16string(small), u"abc");
}

}  // namespace
