// Conditional comments read as the mode's browser reads them: conditions over its version, and
// pages whose marked parts are shown, hidden or left as comments, their lines where they were.
#include "platform/html/document/conditional_comments.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/html/document/dom.h"

namespace platform::html {
namespace {

// A row pairs one condition with the browser version it is asked about. A bare version means
// equality, not "at least": IE 8 fails for 9, and so does IE 9.5, while lt IE 9.5 holds because 9
// is below 9.5.
TEST(ConditionalComments, ConditionsOverTheBrowsersVersion) {
  struct Case {
    const char* condition;
    int version;
    bool holds;
  };
  // IEMobile reads as a known name that is false, so its negation holds. Unreadable text differs:
  // it makes the whole condition false instead of one operand, which is why IE 9 & fails although
  // its left side holds for version 9.
  const Case cases[] = {
      {"IE", 9, true},           {"IE 9", 9, true},          {"IE 9.0", 9, true},
      {"IE 9.5", 9, false},      {"IE 8", 9, false},         {"lt IE 9", 9, false},
      {"lt IE 9", 8, true},      {"lte IE 9", 9, true},      {"lt IE 9.5", 9, true},
      {"gt IE 8", 9, true},      {"gt IE 9", 9, false},      {"gte IE 9", 9, true},
      {"gte IE 10", 9, false},   {"!IE", 9, false},          {"!(IE 8)", 9, true},
      {"(gt IE 5)&(lt IE 7)", 9, false},                     {"(gt IE 8)&(lt IE 10)", 9, true},
      {"IE 6|IE 9", 9, true},    {"IE 6 | IE 7", 9, false},  {"true", 9, true},
      {"false", 9, false},       {"gte ie 9", 9, true},      {"IEMobile", 9, false},
      {"!IEMobile", 9, true},    {" IE ", 9, true},
      // What cannot be read holds for nothing.
      {"lt IE", 9, false},       {"IE 9 extra", 9, false},   {"", 9, false},
      {"((((IE", 9, false},      {"IE 9)", 9, false},        {"gt IE x", 9, false},
      {"!", 9, false},           {"IE 9 &", 9, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConditionHolds(c.condition, c.version), c.holds) << '"' << c.condition << "\" for " << c.version;
  }
  // Nesting a page could not need is refused, not followed down.
  EXPECT_FALSE(ConditionHolds(std::string(100000, '!') + "IE", 9));
  // Both deep inputs would hold for 9 if evaluated, since 100000 negations cancel out and the
  // brackets balance. False can therefore come only from the refusal.
  EXPECT_FALSE(ConditionHolds(std::string(100000, '(') + "IE" + std::string(100000, ')'), 9));
}

TEST(ConditionalComments, MarkedPartsAreShownHiddenOrLeftAsComments) {
  struct Case {
    const char* what;
    const char* markup;
    const char* resolved;
  };
  // An unheld part that is already one HTML comment stays untouched, because a parser skips it
  // anyway. An unheld part in the open collapses to a comment that keeps its line breaks, so
  // "\n<p>x</p>\n" leaves two. In a held part the opening marker becomes an empty comment, and an
  // end marker that is itself a plain comment may remain. An end marker inside a script string
  // does not close the part.
  const Case cases[] = {
      {"hidden from others, held", "<!--[if IE]><p>a</p><![endif]-->", "<!----><p>a</p>"},
      {"hidden from others, not held", "<!--[if lt IE 9]><p>a</p><![endif]-->",
       "<!--[if lt IE 9]><p>a</p><![endif]-->"},
      {"revealed to others, not held", "<!--[if !IE]><!--><p>b</p><!--<![endif]-->", "<!---->"},
      {"revealed to others, held", "<!--[if gte IE 9]><!--><p>c</p><!--<![endif]-->", "<!----><p>c</p><!--<![endif]-->"},
      {"bare, held", "<![if gte IE 9]><p>d</p><![endif]>", "<!----><p>d</p>"},
      {"bare, not held", "<![if lt IE 9]><p>e</p><![endif]><i>", "<!----><i>"},
      {"the lines stay", "<!--[if !IE]><!-->\n<p>x</p>\n<!--<![endif]-->\n<i>", "<!--\n\n-->\n<i>"},
      {"scripts are text", "<script>var s = '<!--[if IE]>x<![endif]-->';</script>",
       "<script>var s = '<!--[if IE]>x<![endif]-->';</script>"},
      {"a held part's script and the page after it",
       "<!--[if IE]><script>var a = '<![endif]-->';</script><![endif]--><b>",
       "<!----><script>var a = '<![endif]-->';</script><b>"},
      {"plain comments", "<!-- [if IE]> --><p>", "<!-- [if IE]> --><p>"},
      {"a marker without its end is a comment", "<!--[if IE]><p>no end", "<!--[if IE]><p>no end"},
      {"no marker", "<html><body>[if IE]</body></html>", "<html><body>[if IE]</body></html>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResolveConditionalComments(c.markup, 9), c.resolved) << c.what;
  }
}

// With 100000 openers, a fresh search for the end from every one would walk about half the page
// each time, so the cost would grow with the square of the page's length.
TEST(ConditionalComments, PagesOfMarkersWithoutEndsAreReadInOnePass) {
  // Each would search the rest of the page again: read once, they stand as they are.
  for (const char* repeated : {"<!--[if IE]>", "<![if IE ", "<!--[if IE]><!-->", "<![if lt IE 9]>"}) {
    std::string page;
    for (int i = 0; i < 100000; i++) page += repeated;
    const std::string resolved = ResolveConditionalComments(page, 9);
    // The empty comment that replaces a marker has 7 characters and the shortest repeated marker
    // has 9, so resolving can never lengthen these pages.
    EXPECT_LE(resolved.size(), page.size()) << repeated;
  }
}

// The page a document builds from marked markup.
TEST(ConditionalComments, ThePageHoldsWhatItsConditionsShow) {
  // Three html start tags compete, and version 9 must leave just the middle one.
  auto doc = Document::Parse(
      "<!DOCTYPE html>\n<!--[if lt IE 9]><html class=\"old\"><![endif]-->\n"
      "<!--[if IE 9]><html class=\"ie9\"><![endif]-->\n"
      "<!--[if gt IE 9]><!--><html class=\"modern\"><!--<![endif]-->\n"
      "<body><!--[if IE]><p id=\"ie\">IE</p><![endif]--><!--[if !IE]><!--><p id=\"other\">other</p><!--<![endif]-->"
      "<p id=\"last\">last</p></body></html>",
      "http://example.test/page.html");
  ASSERT_NE(doc, nullptr);
  std::vector<DomNode*> html = doc->GetElementsByTagName("html");
  ASSERT_EQ(html.size(), 1u);
  // Attribute gives a pointer that is null when the attribute is absent, so the test stops here
  // before the next line dereferences it.
  ASSERT_NE(html[0]->Attribute("class"), nullptr);
  EXPECT_EQ(*html[0]->Attribute("class"), "ie9");
  EXPECT_NE(doc->GetElementById("ie"), nullptr);
  EXPECT_EQ(doc->GetElementById("other"), nullptr);
  ASSERT_NE(doc->GetElementById("last"), nullptr);
  EXPECT_EQ(doc->GetElementById("last")->sourceLine, 5);
}

}  // namespace
}  // namespace platform::html
