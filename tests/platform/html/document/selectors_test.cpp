// Selectors as querySelectorAll takes them, against a page whose matches were counted by hand:
// each selector finds exactly the listed elements in document order, and texts that are no
// selector are refused as a whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/html/document/dom.h"
#include "platform/html/document/selectors.h"

namespace platform::html {
namespace {

// Of the elements written here only the body has no id, so a result can be named by its ids.
// Several details carry a case below: lang 'en-GB' is what p:lang(en) has to match, data-kind
// 'fruit-apple' serves both |= and *=, and the div 'empty' has no content at all, not even a
// space. An element added here also changes the list expected for "*".
const char kPage[] =
    "<html id='doc'><body>"
    "<div id='main' class='box wide'>"
    "<h1 id='h'>Title</h1>"
    "<p id='p1' class='intro'>One <a id='a1' href='x.html'>x</a></p>"
    "<p id='p2' lang='en-GB'>Two</p>"
    "<ul id='list'>"
    "<li id='l1' class='item first'>a</li><li id='l2' class='item'>b</li>"
    "<li id='l3' class='item last' data-kind='fruit-apple'>c</li>"
    "</ul></div>"
    "<form id='f'><input id='i1' name='who' type='text'><input id='i2' name='who' type='checkbox' checked>"
    "<input id='i3' type='text' disabled><select id='s'><option id='o1'>1</option>"
    "<option id='o2' selected>2</option></select></form>"
    "<div id='empty'></div>"
    "</body></html>";

std::string Ids(const std::vector<DomNode*>& nodes) {
  std::string out;
  for (const DomNode* n : nodes) {
    // An element without an id is written as "?", so an unexpected match shows in the result
    // instead of dropping out of it.
    const std::string* id = n->Attribute("id");
    out += (out.empty() ? "" : ",") + (id != nullptr ? *id : std::string("?"));
  }
  return out;
}

TEST(Selectors, EachFindsTheHandCountedElementsInDocumentOrder) {
  auto doc = Document::Parse(kPage, "vyr:/page.html");
  // An empty ids string means the selector is valid but matches nothing: "div > a" fails because
  // the link's parent is a p. The order is the page's, not the selector's, so "#empty, h1" gives
  // "h,empty". Tag names match in either case, ids only as written: "DIV#main" finds the element
  // and "#Main" does not.
  struct Case {
    const char* selector;
    const char* ids;
  } cases[] = {
      {"li", "l1,l2,l3"},
      {"#main > p", "p1,p2"},
      {"#main p", "p1,p2"},
      {"div a", "a1"},
      {"div > a", ""},
      {".item", "l1,l2,l3"},
      {"li.item.last", "l3"},
      {"ul li:first-child", "l1"},
      {"li:last-child", "l3"},
      {"p + ul", "list"},
      {"h1 ~ p", "p1,p2"},
      {"h1 + p", "p1"},
      {"[name=who]", "i1,i2"},
      {"input[type=\"text\"]", "i1,i3"},
      {"[data-kind|=fruit]", "l3"},
      {"[class~=first]", "l1"},
      {"[href^=x][href$='.html']", "a1"},
      {"[data-kind*=app]", "l3"},
      {"input:checked", "i2"},
      {":checked", "i2,o2"},
      {"input:disabled", "i3"},
      {"input:enabled", "i1,i2"},
      {"p:lang(en)", "p2"},
      {"div:empty", "empty"},
      {"li:nth-child(2n+1)", "l1,l3"},
      {"li:nth-child(even)", "l2"},
      {"li:not(.first)", "l2,l3"},
      {"#empty, h1", "h,empty"},
      {":root", "doc"},
      {"a:link", "a1"},
      {"p::first-line", ""},
      {"BODY > DIV#main", "main"},
      {"#Main", ""},
      {"*", "doc,main,h,p1,a1,p2,list,l1,l2,l3,f,i1,i2,i3,s,o1,o2,empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selector);
    SelectorList list;
    std::string error;
    // A selector that does not parse ends the whole test here, while a wrong match below is
    // reported and the next case still runs.
    ASSERT_TRUE(ParseSelectors(c.selector, &list, &error)) << error;
    std::vector<DomNode*> found = SelectElements(doc->Root(), list, false);
    // "*" also finds the head libxml2 adds; the others are named by id.
    if (std::string(c.selector) == "*") {
      // The body is dropped here along with the head, since it has no id either.
      std::vector<DomNode*> named;
      for (DomNode* n : found) if (n->Attribute("id") != nullptr) named.push_back(n);
      found = named;
    }
    EXPECT_EQ(Ids(found), c.ids);
  }
}

TEST(Selectors, TextsThatAreNoSelectorAreRefused) {
  // One bad part spoils the text: "div," and ",div" are refused although div alone is valid.
  const char* bad[] = {"", " ", "div >", "> p", "p..a", "#", "[name", "[name=]", "a:unknown",
                       "li:nth-child(x)", "p::after span", "div,", ",div", "a:not(:not(b))", "[name~=\"open]",
                       "p!", "a:nth-child(2n+)", "[=x]", "li:lang()", "::nothing"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    SelectorList list;
    std::string error;
    EXPECT_FALSE(ParseSelectors(text, &list, &error));
    EXPECT_FALSE(error.empty());
    // Nothing of the valid part before the fault may stay in the list.
    EXPECT_TRUE(list.selectors.empty());
  }
}

// A selector of many descendant steps over a deep page is answered (without trying every
// choice of ancestors), and right.
TEST(Selectors, ManyDescendantStepsOverADeepPage) {
  std::string page = "<body>";
  for (int i = 0; i < 60; ++i) page += "<div>";
  page += "<span id='deep'></span>";
  for (int i = 0; i < 60; ++i) page += "</div>";
  page += "</body>";
  auto doc = Document::Parse(page, "vyr:/deep.html");
  // Thirty div steps fit onto sixty nested divs in about 10^17 ways, so a matcher that tried each
  // one would not finish.
  std::string selector;
  for (int i = 0; i < 30; ++i) selector += "div ";
  SelectorList list;
  ASSERT_TRUE(ParseSelectors(selector + "span", &list, nullptr));
  EXPECT_EQ(Ids(SelectElements(doc->Root(), list, false)), "deep");
  // The page has no p, so nothing may match. The list still holds the selector parsed before,
  // which finds "deep"; the empty result therefore also shows that parsing replaces the list's
  // contents.
  ASSERT_TRUE(ParseSelectors(selector + "p span", &list, nullptr));
  EXPECT_EQ(Ids(SelectElements(doc->Root(), list, false)), "");
}

}  // namespace
}  // namespace platform::html
