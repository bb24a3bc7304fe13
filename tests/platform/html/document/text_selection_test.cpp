// The user's selection of a page's text as script reads it and the clipboard gets it: how
// blocks, lines, white space, hidden text, controls and the page's own refusals shape the text
// of a whole-page selection; the pointer's press, drag and Shift+press across elements; and a
// selection that the page's script changes under it or clears.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/html/document/dom.h"
#include "platform/html/layout/page_layout.h"
#include "platform/variant.h"
#include "tests/platform/html/document/page_eval.h"

namespace platform::html {
namespace {

// A window showing the page, as every shown page has: script reaches the page's selection
// through it.
struct Window : DocumentSite {
  void RequestNewWindow(const std::string&) override {}
  void RequestNavigate(const std::string&) override {}
  void TitleChanged(const std::string&) override {}
};

std::unique_ptr<Document> Load(const std::string& body) {
  static Window window;
  auto doc = Document::Parse("<html><head></head><body style=\"margin:0;font:16px sans-serif\">" + body +
                                 "</body></html>",
                             "vyr:/app/index.html");
  doc->SetSite(&window);
  doc->SetViewSize(600, 400);
  EXPECT_EQ(doc->RunScripts(), 0);
  return doc;
}

// The selection's text with its tabs and line breaks shown.
std::string Selected(Document* doc) {
  return Eval(doc, u"getSelection().toString().replace(/\\t/g, '<tab>').replace(/\\n/g, '<br>')");
}

// A point just inside the left or right edge of the element, on its middle line (view).
struct Point {
  int x, y;
};
Point Edge(Document* doc, const char* id, bool right) {
  layout::ElementBox box;
  EXPECT_TRUE(doc->ElementBox(doc->GetElementById(id), &box)) << id;
  return Point{right ? box.border.Right() - 2 : box.border.x + 2, box.border.y + box.border.height / 2};
}

TEST(TextSelection, CtrlAGivesThePagesTextAsItShowsIt) {
  struct Case {
    const char* markup;
    const char* text;
  } cases[] = {
      // Blocks on lines of their own, inline elements in their line, white space collapsed.
      {"<p>one <b>two</b>\n   three</p><div>four</div>", "one two three<br>four"},
      {"<p>line<br>next</p>", "line<br>next"},
      // A line that only a break ends is an empty line of the text.
      {"<p>line<br>\n<br>next</p>", "line<br><br>next"},
      {"<ul><li>a</li><li>b</li></ul>", "a<br>b"},
      // Preformatted text keeps its spaces and lines.
      {"<pre>a  b\nc</pre>", "a  b<br>c"},
      // Cells apart by tabs, rows on lines.
      {"<table><tr><td>1</td><td>2</td></tr>\n<tr><td>3</td> <td>4</td></tr></table>", "1<tab>2<br>3<tab>4"},
      // Text that does not show is not selected, nor is what controls show.
      {"<p>shown</p><p style=\"display:none\">gone</p><p style=\"visibility:hidden\">hidden</p>", "shown"},
      {"<p>text <input value=\"field\"><select><option>opt</option></select><textarea>area</textarea> more</p>",
       "text more"},
      // The page's refusals, in each of the spellings pages use, and a part it gives back.
      {"<div style=\"-ms-user-select:none\">no</div><p>yes</p>", "yes"},
      {"<div style=\"-webkit-user-select:none\">no</div><p>yes</p>", "yes"},
      {"<div unselectable=\"on\">no <i>nor</i></div><p>yes</p>", "yes"},
      {"<div style=\"user-select:none\">no <span style=\"user-select:text\">back</span></div>", "back"},
      // Nor is the alt text a missing picture shows.
      {"<p>one <img src=\"none.png\" alt=\"logo\">two</p>", "one two"},
      // Generated content is no text of the page.
      {"<style>p:before { content: 'made '; }</style><p>own</p>", "own"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<Document> doc = Load(c.markup);
    doc->KeyDown('A', false, true);
    EXPECT_EQ(Selected(doc.get()), c.text) << c.markup;
  }
}

TEST(TextSelection, PressDragAndShiftPressSelectAcrossElements) {
  std::unique_ptr<Document> doc = Load(
      "<p><span id=\"a\">alpha</span> <i id=\"b\">beta</i> <span id=\"c\">gamma</span></p>"
      "<script>var changes = 0; document.onselectionchange = function () { changes += 1; };</script>");
  const Point a = Edge(doc.get(), "a", false), b = Edge(doc.get(), "b", true), c = Edge(doc.get(), "c", true);
  doc->PointerMove(a.x, a.y);
  doc->PointerDown(a.x, a.y);
  doc->PointerMove((a.x + b.x) / 2, a.y);
  doc->PointerMove(b.x, b.y);
  doc->PointerUp(b.x, b.y);
  EXPECT_EQ(Selected(doc.get()), "alpha beta");
  EXPECT_EQ(Eval(doc.get(), u"var s = getSelection(); [s.anchorNode.nodeValue, s.anchorOffset, s.focusNode.nodeValue,"
                            u" s.focusOffset, s.type, s.getRangeAt(0).endOffset, changes > 0].join()"),
            "alpha,0,beta,4,Range,4,true");
  // Shift+press moves the focus on; the anchor stays.
  doc->SetInputModifiers(InputModifiers{false, false, true, false});
  doc->PointerDown(c.x, c.y);
  doc->PointerUp(c.x, c.y);
  doc->SetInputModifiers(InputModifiers{});
  EXPECT_EQ(Selected(doc.get()), "alpha beta gamma");
  // Dragged back past the anchor, the selection runs backwards and reads in the page's order.
  doc->PointerDown(b.x, b.y);
  doc->PointerMove(a.x, a.y);
  doc->PointerUp(a.x, a.y);
  EXPECT_EQ(Selected(doc.get()), "alpha beta");
  EXPECT_EQ(Eval(doc.get(), u"var r = getSelection().getRangeAt(0); r.startContainer.nodeValue + r.startOffset + "
                            u"r.endContainer.nodeValue + r.endOffset"),
            "alpha0beta4");
}

// A double click takes the word under the pointer, and nothing when it lands on a box of no
// text of its own lying over the text (a fixed bar over a scrolled page).
TEST(TextSelection, ADoubleClickTakesAWordOfWhatItLandsOn) {
  std::unique_ptr<Document> doc = Load(
      "<p><span id=\"a\">alpha</span> <span id=\"b\">beta</span></p>"
      "<div id=\"bar\" style=\"position:fixed;left:0;top:0;width:600px;height:60px;background:#0f0\"></div>");
  const Point a = Edge(doc.get(), "a", false);
  doc->PointerDown(a.x, a.y);
  doc->PointerUp(a.x, a.y);
  doc->PointerDoubleClick(a.x, a.y);
  EXPECT_EQ(Selected(doc.get()), "");
  EXPECT_EQ(Eval(doc.get(), u"document.getElementById('bar').style.display = 'none'; ''"), "");
  doc->PointerDown(a.x, a.y);
  doc->PointerUp(a.x, a.y);
  doc->PointerDoubleClick(a.x, a.y);
  EXPECT_EQ(Selected(doc.get()), "alpha");
}

// The line break that may follow a pre's start tag is the node's own text however the layout
// reads it: the selection's end counts it.
TEST(TextSelection, EndsCountThePagesOwnText) {
  std::unique_ptr<Document> doc = Load("<pre>\nab  cd</pre><p>x &amp; <b>y</b></p>");
  doc->KeyDown('A', false, true);
  EXPECT_EQ(Selected(doc.get()), "ab  cd<br>x & y");
  EXPECT_EQ(Eval(doc.get(), u"var s = getSelection(); [s.focusOffset, s.focusNode.nodeValue].join()"), "1,y");
  std::unique_ptr<Document> broken = Load("<p><br>a<br>\n<br><b>bc</b></p>");
  broken->KeyDown('A', false, true);
  EXPECT_EQ(Eval(broken.get(), u"var s = getSelection(); [s.anchorOffset, s.anchorNode.nodeValue, s.focusOffset,"
                               u" s.focusNode.nodeValue].join()"),
            "0,a,2,bc");
  std::unique_ptr<Document> pre = Load("<pre>\nab  cd</pre>");
  pre->KeyDown('A', false, true);
  EXPECT_EQ(Eval(pre.get(), u"var s = getSelection(); (s.focusOffset == s.focusNode.nodeValue.length) + ',' +"
                            u" s.focusNode.nodeValue.slice(s.anchorOffset)"),
            "true,ab  cd");
}

TEST(TextSelection, ScriptChangesUnderTheSelectionNeverBreakIt) {
  std::unique_ptr<Document> doc = Load("<p id=\"p\">first words</p><p id=\"q\">second</p>");
  doc->KeyDown('A', false, true);
  ASSERT_EQ(Selected(doc.get()), "first words<br>second");
  // Shorter text: the ends stay inside it.
  Eval(doc.get(), u"document.getElementById('q').firstChild.nodeValue = 'x'");
  EXPECT_EQ(Selected(doc.get()), "first words<br>x");
  std::vector<uint32_t> pixels(600 * 400);
  doc->Render(pixels.data(), 600, 400, 600 * 4);
  // Its nodes taken out of the page: nothing is selected, and nothing is painted or copied.
  Eval(doc.get(), u"document.getElementById('p').innerHTML = '<b>new</b>'");
  EXPECT_EQ(Eval(doc.get(), u"getSelection().rangeCount + ',' + getSelection().toString()"), "0,");
  doc->Render(pixels.data(), 600, 400, 600 * 4);
  doc->KeyDown('C', false, true);
  // removeAllRanges() clears a selection.
  doc->KeyDown('A', false, true);
  EXPECT_EQ(Selected(doc.get()), "new<br>x");
  Eval(doc.get(), u"getSelection().removeAllRanges()");
  EXPECT_EQ(Eval(doc.get(), u"getSelection().rangeCount + ',' + getSelection().isCollapsed"), "0,true");
}

}  // namespace
}  // namespace platform::html
