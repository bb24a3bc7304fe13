// "VYRSplit" through the object's own method chain: tokens by one character, by a separator
// string, by a set of characters, quoted parts, line breaks, and CSV rows.
#include <gtest/gtest.h>

#include <string>

#include "method_call.h"
#include "services/methods/text_methods.h"

namespace {

using vyr::services::methods_test::Answer;
using vyr::services::methods_test::Call;
using vyr::services::methods_test::T;

// Sends each row of a table through the split method and compares the status and tokens that come
// back. `Split` turns the unquote flag into a number argument, 1 or 0, and passes it third,
// between the separators and the options. A CSV row comes back as one text, its fields joined by |
// inside brackets.
Answer Split(const std::string& text, const std::string& separators, bool unquote, const std::string& options) {
  vyr::services::methods_test::Arg flag{true, {}, unquote ? 1 : 0};
  return Call(VYRCC_SPLIT, {T(text), T(separators), flag, T(options)});
}

// The separator "xx" ignores case unless "case" is given: "aXXbxxc" gives a, b, c without it and
// aXXb, c with it. An empty text still gives one empty token, but empty separators fail with 2.
TEST(Split, TokensRowsAndQuotes) {
  struct Case {
    const char* text;
    const char* separators;
    bool unquote;
    const char* options;
    Answer expected;
  } cases[] = {
      {"", ",", false, "", {"0", ""}},
      {"a,b,,c", ",", false, "", {"0", "a", "b", "", "c"}},
      {"a::b", "::", false, "", {"0", "a", "b"}},
      {"aXXbxxc", "xx", false, "", {"0", "a", "b", "c"}},
      {"aXXbxxc", "xx", false, "case", {"0", "aXXb", "c"}},
      {"a;b,c", ";,", false, "tokenarray", {"0", "a", "b", "c"}},
      {"a,b\r\n\r\nc", ",", false, "", {"0", "a", "b", "c"}},
      {"\"a,b\",c", ",", false, "quotes", {"0", "\"a,b\"", "c"}},
      {"\"a,b\",c", ",", true, "quotes", {"0", "a,b", "c"}},
      {"'a,b',c", ",", false, "quotes", {"0", "'a", "b'", "c"}},
      {"'a,b',c", ",", true, "singlequotes", {"0", "a,b", "c"}},
      {" x , y ", ",", true, "", {"0", "x", "y"}},
      {"a,b", "", false, "", {"2"}},
      {"a,\"b,\"\"q\"\"\r\nz\"\r\nc,d\r\n", ",", false, "ascsv", {"0", "[a|b,\"q\"\r\nz]", "[c|d]"}},
      {"x;y", ";", false, "AsCsv", {"0", "[x|y]"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Split(c.text, c.separators, c.unquote, c.options), c.expected) << c.text << " / " << c.options;
}

}  // namespace
