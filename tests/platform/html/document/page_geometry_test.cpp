// The page's geometry as script and the host see it: offset, client and scroll sizes, bounding
// rectangles, element-from-point, scrolling to anchors, re-layout after script changes the
// tree, painting the view, and pointer and keyboard input turned into page events.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/html/document/browser.h"
#include "platform/html/document/dom.h"
#include "platform/html/layout/page_layout.h"
#include "platform/variant.h"
#include "tests/platform/html/document/page_eval.h"
#include "tests/platform/html/document/memory_protocol.h"

extern "C" const char* __lsan_default_suppressions() {
  // The font and drawing libraries keep process-wide caches that live until exit.
  return "leak:libfontconfig.so\nleak:libcairo.so\nleak:libpango\nleak:libgumbo.so\n";
}

namespace platform::html {
namespace {

std::unique_ptr<Document> Load(const std::string& body, int width = 400, int height = 300) {
  auto doc = Document::Parse("<html><head></head><body style=\"margin:0\">" + body + "</body></html>",
                             "vyr:/app/index.html");
  doc->SetViewSize(width, height);
  EXPECT_EQ(doc->RunScripts(), 0);
  return doc;
}

TEST(PageGeometry, OffsetClientAndScrollMembersFollowTheLayout) {
  auto doc = Load(
      "<div style=\"height:5px\"></div>"
      "<div id=\"outer\" style=\"position:relative;margin:0 20px;border:3px solid black;padding:4px;width:100px;height:60px\">"
      "<div id=\"inner\" style=\"margin-left:6px;width:150px;height:90px;border:1px solid red\"></div></div>"
      "<table style=\"border-spacing:0\"><tr><td id=\"cell\" style=\"padding:0\"><span id=\"in\" style=\"display:inline-block;width:9px;height:9px\"></span></td></tr></table>");
  struct Case { const char16_t* expression; const char* want; } cases[] = {
      {u"outer.offsetLeft + ',' + outer.offsetTop", "20,5"},
      {u"outer.offsetWidth + 'x' + outer.offsetHeight", "114x74"},
      {u"outer.clientLeft + ',' + outer.clientTop", "3,3"},
      {u"outer.clientWidth + 'x' + outer.clientHeight", "108x68"},
      // The child reaches 4 + 6 + 152 across and 4 + 92 down from the padding edge.
      {u"outer.scrollWidth + 'x' + outer.scrollHeight", "162x96"},
      // Offsets count from the positioned parent's padding edge.
      {u"inner.offsetParent.id + ':' + inner.offsetLeft + ',' + inner.offsetTop", "outer:10,4"},
      {u"outer.offsetParent.tagName", "BODY"},
      {u"document.getElementById('in').offsetParent.id", "cell"},
      {u"String(document.body.offsetParent)", "null"},
      {u"document.body.clientWidth + 'x' + document.body.clientHeight", "400x300"},
  };
  Eval(doc.get(), u"var outer = document.getElementById('outer'), inner = document.getElementById('inner');");
  for (const auto& c : cases) EXPECT_EQ(Eval(doc.get(), c.expression), c.want) << Utf16ToUtf8(c.expression);
}

// A cell's span is read as browsers read it: leading digits after spaces and an optional '+',
// at most 1000 columns and 65534 rows, and 1 for what is not a number or a zero colspan. Spans
// beyond any table's size (which once sent the layout outside its table grid) lay out as spanning
// what is there; the page's own attribute stays as written.
// A frame is a box of its own size, as a picture is: its width and height attributes (the width
// also a share of its container's), 300 by 150 without them, inside a 2-pixel border that
// frameborder="0" takes away; its style's size comes before its attributes.
TEST(PageGeometry, FramesAreBoxesOfTheSizeTheirAttributesGive) {
  auto doc = Load(
      "<iframe id=\"given\" width=\"240\" height=\"200\" frameborder=\"0\"></iframe>"
      "<iframe id=\"plain\"></iframe>"
      "<div style=\"width:200px\"><iframe id=\"share\" width=\"50%\" height=\"40\" frameborder=\"no\"></iframe></div>"
      "<iframe id=\"styled\" width=\"240\" height=\"200\" style=\"width:30px;height:20px;border:0\"></iframe>");
  const std::pair<const char*, const char*> kCases[] = {
      {"given", "240x200"}, {"plain", "304x154"}, {"share", "100x40"}, {"styled", "30x20"}};
  for (const auto& [id, want] : kCases) {
    const std::u16string code = u"var f = document.getElementById('" + Utf8ToUtf16(id) + u"'); f.offsetWidth + 'x' + f.offsetHeight";
    EXPECT_EQ(Eval(doc.get(), code.c_str()), want) << id;
  }
}

TEST(PageGeometry, TableCellSpansAreReadAsBrowsersReadThem) {
  struct Case { const char* colspan; const char* rowspan; const char* width; } cases[] = {
      {"2px", "1", "70"}, {" +2", "1", "70"}, {"3", "1", "120"}, {"0", "1", "30"}, {"x", "1", "30"},
      {"-2", "1", "30"}, {"200000000000", "200000000000px", "120"}, {"99999999999999999999999", "-7", "120"},
  };
  for (const Case& c : cases) {
    auto doc = Load(std::string("<table style=\"border-spacing:0\"><tr><td id=\"cell\" style=\"padding:0\" colspan=\"") +
                    c.colspan + "\" rowspan=\"" + c.rowspan + "\"></td></tr><tr>"
                    "<td style=\"padding:0;width:30px\"></td><td style=\"padding:0;width:40px\"></td>"
                    "<td style=\"padding:0;width:50px\"></td></tr></table>");
    EXPECT_EQ(Eval(doc.get(), u"document.getElementById('cell').offsetWidth"), c.width) << c.colspan;
    EXPECT_EQ(Eval(doc.get(), u"document.getElementById('cell').getAttribute('colspan')"), c.colspan);
  }
}

TEST(PageGeometry, OffsetsAreLayoutPositionsWhateverTheAncestorsScroll) {
  // A positioned scroller inside a plain one: scrolling either leaves the offsets alone, while
  // the bounding rectangle follows what the user sees.
  auto doc = Load(
      R"(<div id="plain" style="height:100px;overflow:auto">)"
      R"(<div id="box" style="position:relative;margin-top:30px;width:80px;height:60px;overflow:auto">)"
      R"(<div style="height:200px"></div><div id="deep" style="height:10px;width:300px"></div></div>)"
      R"(<div style="height:400px"></div></div>)");
  Eval(doc.get(), u"var box = document.getElementById('box'), deep = document.getElementById('deep'),"
                  u" plain = document.getElementById('plain');");
  const std::string top = Eval(doc.get(), u"box.offsetTop");
  EXPECT_EQ(Eval(doc.get(), u"box.getBoundingClientRect().top + ',' + box.offsetLeft"), top + ",0");
  EXPECT_EQ(Eval(doc.get(), u"deep.offsetTop"), "200");
  EXPECT_EQ(Eval(doc.get(), u"box.scrollTop = 150; box.scrollLeft = 40; deep.offsetLeft + ',' + deep.offsetTop"), "0,200");
  EXPECT_EQ(Eval(doc.get(), u"plain.scrollTop = 20; deep.offsetTop + ',' + box.offsetTop"), "200," + top);
  EXPECT_EQ(Eval(doc.get(), u"Math.round(deep.getBoundingClientRect().top - box.offsetTop)"), "30");  // 200 - 150 - 20
}

TEST(PageGeometry, ScriptChangesAreLaidOutBeforeTheNextMeasure) {
  auto doc = Load("<div id=\"a\" style=\"width:10px;height:10px\"></div><div id=\"b\" style=\"height:1px\"></div>");
  EXPECT_EQ(Eval(doc.get(), u"document.getElementById('b').offsetTop"), "10");
  EXPECT_EQ(Eval(doc.get(), u"document.getElementById('a').style.height = '25px'; document.getElementById('b').offsetTop"), "25");
  EXPECT_EQ(Eval(doc.get(), u"document.getElementById('a').innerHTML = '<div style=\"height:40px\"></div>';"
                            u"document.getElementById('a').style.height = 'auto'; document.getElementById('b').offsetTop"),
            "40");
  EXPECT_EQ(Eval(doc.get(), u"document.getElementById('a').style.display = 'none'; document.getElementById('b').offsetTop + ',' + document.getElementById('a').offsetWidth"),
            "0,0");
  // An element made by script has no box until it is in the tree.
  EXPECT_EQ(Eval(doc.get(), u"var e = document.createElement('div'); e.style.height = '3px'; var w = e.offsetHeight;"
                            u"document.body.appendChild(e); w + ',' + e.offsetHeight"),
            "0,3");
}

TEST(PageGeometry, NativeChangesToTheTreeAreLaidOutOnceMarked) {
  auto doc = Load("<div id=\"a\" style=\"height:10px\"></div><div id=\"b\" style=\"height:1px\"></div>");
  EXPECT_EQ(Eval(doc.get(), u"document.getElementById('b').offsetTop"), "10");
  // Through a node's member function: marked by itself.
  doc->GetElementById("a")->SetStyleValue("height", "30px");
  EXPECT_EQ(Eval(doc.get(), u"document.getElementById('b').offsetTop"), "30");
  // A node put into the tree by hand, then marked.
  platform::html::DomNode* a = doc->GetElementById("a");
  platform::html::DomNode* extra = doc->CreateElement("div");
  extra->SetStyleValue("height", "7px");
  EXPECT_EQ(Eval(doc.get(), u"document.getElementById('b').offsetTop"), "30");
  extra->parent = a->parent;
  a->parent->children.insert(a->parent->children.begin(), extra);
  doc->TreeChanged();
  EXPECT_EQ(Eval(doc.get(), u"document.getElementById('b').offsetTop"), "37");
  // Setting a value to what it was leaves the tree as it was.
  uint64_t version = doc->TreeVersion();
  a->SetAttribute("id", "a");
  EXPECT_EQ(doc->TreeVersion(), version);
}

TEST(PageGeometry, ScrollingTheViewMovesBoundingRectanglesAndIsClamped) {
  auto doc = Load("<div style=\"height:1000px\"></div><a name=\"end\"></a><div id=\"last\" style=\"height:50px\"></div>", 300, 200);
  EXPECT_EQ(Eval(doc.get(), u"document.body.scrollHeight"), "1050");
  EXPECT_EQ(Eval(doc.get(), u"var r = document.getElementById('last').getBoundingClientRect(); r.top + ',' + r.bottom + ',' + r.width"),
            "1000,1050,300");
  EXPECT_EQ(Eval(doc.get(), u"document.body.scrollTop = 600; document.getElementById('last').getBoundingClientRect().top"), "400");
  EXPECT_EQ(Eval(doc.get(), u"document.body.scrollTop = 5000; document.body.scrollTop"), "850");
  EXPECT_EQ(Eval(doc.get(), u"document.body.scrollTop = -4; document.body.scrollTop"), "0");
  EXPECT_TRUE(doc->ScrollToAnchor("end"));
  EXPECT_EQ(doc->ScrollTop(), 850);  // the anchor is near the end: as far as the page goes
  EXPECT_FALSE(doc->ScrollToAnchor("nowhere"));
  EXPECT_EQ(doc->ScrollTop(), 850);
  EXPECT_EQ(Eval(doc.get(), u"document.body.scrollTop = 0; document.getElementById('last').scrollIntoView(false); document.body.scrollTop"),
            "850");
}

TEST(PageGeometry, LinksIntoThePageAndAddressesWithAPlaceScrollToIt) {
  struct Site : DocumentSite {
    int navigations = 0;
    void RequestNewWindow(const std::string&) override { ++navigations; }
    void RequestNavigate(const std::string&) override { ++navigations; }
    void TitleChanged(const std::string&) override {}
  } site;
  auto doc = Load("<a id=\"jump\" href=\"#end\">down</a><div style=\"height:2000px\"></div>"
                  "<div id=\"end\" style=\"height:10px\"></div><div style=\"height:1000px\"></div>"
                  "<script>var heard = []; window.onscroll = function () { heard.push(document.body.scrollTop); };"
                  "</script>");
  doc->SetSite(&site);
  doc->ReportLayoutChanges();
  doc->Click(doc->GetElementById("jump"));
  EXPECT_EQ(site.navigations, 0);
  layout::ElementBox end;
  ASSERT_TRUE(doc->ElementBox(doc->GetElementById("end"), &end));
  EXPECT_EQ(doc->ScrollTop(), end.border.y);
  // The page hears the jump as it hears the user's scrolling; a jump to where it is moves nothing.
  doc->ReportLayoutChanges();
  doc->ScrollToAnchor("end");
  doc->ReportLayoutChanges();
  EXPECT_EQ(Eval(doc.get(), u"heard.join()"), std::to_string(end.border.y));
  // Setting the place keeps the page; a reload loads it again, its address naming a place or not.
  Eval(doc.get(), u"location.hash = 'jump'");
  EXPECT_EQ(site.navigations, 0);
  EXPECT_EQ(Eval(doc.get(), u"location.hash"), "#jump");
  Eval(doc.get(), u"location.reload()");
  EXPECT_EQ(site.navigations, 1);

  RegisterNameSpace("mem", [] {
    return std::make_unique<MemoryProtocol>([](const std::string& url, std::string* mime, std::string* bytes) {
      if (url != "mem:long.html") return false;  // the place after '#' never reaches the loader
      *mime = "text/html";
      *bytes = "<body style=\"margin:0\"><div style=\"height:1500px\"></div><a name=\"here\"></a>"
               "<div style=\"height:1500px\"></div></body>";
      return true;
    });
  });
  WebBrowser browser;
  ASSERT_EQ(browser.Navigate2("mem:long.html#here"), S_OK);
  ASSERT_NE(browser.document(), nullptr);
  EXPECT_EQ(browser.document()->ScrollTop(), 1500);
  UnregisterNameSpace("mem");
}

TEST(PageGeometry, ElementFromPointFindsTheInnermostElementInViewCoordinates) {
  auto doc = Load("<div id=\"top\" style=\"height:100px\"><span id=\"s\" style=\"display:inline-block;width:30px;height:30px;vertical-align:top\"></span></div>"
                  "<div id=\"below\" style=\"height:500px\"></div>", 200, 150);
  struct Case { int x, y; const char* id; } cases[] = {{5, 5, "s"}, {50, 5, "top"}, {50, 120, "below"}};
  for (const auto& c : cases) {
    DomNode* n = doc->ElementFromPoint(c.x, c.y);
    ASSERT_NE(n, nullptr);
    ASSERT_NE(n->Attribute("id"), nullptr) << c.x << "," << c.y;
    EXPECT_EQ(*n->Attribute("id"), c.id);
  }
  EXPECT_EQ(doc->ElementFromPoint(-1, 5), nullptr);
  EXPECT_EQ(doc->ElementFromPoint(200, 5), nullptr);
  doc->ScrollTo(0, 90);
  EXPECT_EQ(*doc->ElementFromPoint(50, 5)->Attribute("id"), "top");
  EXPECT_EQ(*doc->ElementFromPoint(50, 15)->Attribute("id"), "below");
  EXPECT_EQ(Eval(doc.get(), u"document.elementFromPoint(5, 5).id + ',' + document.elementFromPoint(60, 60).id"), "top,below");
}

TEST(PageGeometry, FixedElementsStayInTheViewWhenItScrolls) {
  auto doc = Load("<div id=\"long\" style=\"height:1000px\"></div>"
                  "<div id=\"bar\" style=\"position:fixed;left:0;top:0;width:50px;height:20px;background:#ff0000\">"
                  "<span id=\"in\" style=\"display:inline-block;width:10px;height:10px;vertical-align:top\"></span></div>", 100, 100);
  doc->ScrollTo(0, 300);
  EXPECT_EQ(*doc->ElementFromPoint(30, 5)->Attribute("id"), "bar");
  EXPECT_EQ(*doc->ElementFromPoint(5, 5)->Attribute("id"), "in");
  EXPECT_EQ(*doc->ElementFromPoint(30, 50)->Attribute("id"), "long");
  EXPECT_EQ(Eval(doc.get(), u"var r = document.getElementById('in').getBoundingClientRect(); r.left + ',' + r.top"), "0,0");
  EXPECT_EQ(Eval(doc.get(), u"document.getElementById('long').getBoundingClientRect().top"), "-300");
  std::vector<uint32_t> px(100 * 100, 0);
  doc->Render(px.data(), 100, 100, 100 * 4);
  EXPECT_EQ(px[5 * 100 + 45], 0xFFFF0000u);
  EXPECT_EQ(px[25 * 100 + 45], 0xFFFFFFFFu);
}

TEST(PageGeometry, TheLayoutNeverSeesOrKeepsAPageSuppliedLayoutId) {
  auto doc = Load("<div id=\"a\" data-vyr-layout-id=\"1\" style=\"height:7px\"></div>");
  std::string html = doc->LayoutHtml();
  EXPECT_EQ(html.find("data-vyr-layout-id=\"1\""), std::string::npos);
  EXPECT_EQ(Eval(doc.get(), u"document.getElementById('a').offsetHeight"), "7");
  // Script still sees the page's own attribute; the layout's id is never shown.
  EXPECT_EQ(Eval(doc.get(), u"document.getElementById('a').getAttribute('data-vyr-layout-id')"), "1");
  EXPECT_EQ(Eval(doc.get(), u"document.body.innerHTML.indexOf('data-vyr-layout-id=\"1\"') >= 0"), "true");
  EXPECT_EQ(Eval(doc.get(), u"document.body.innerHTML.split('data-vyr-layout-id').length"), "2");
}

TEST(PageGeometry, CurrentStyleIsTheLayoutsComputedValue) {
  auto doc = Load("<style>#a { color: #ff0000; font-size: 20px } .hidden { display: none }</style>"
                  "<div id=\"a\"><span id=\"s\">x</span><p id=\"p\" class=\"hidden\" style=\"-vyr-snap: left\">y</p></div>"
                  "<ul><li id=\"li\">z</li></ul>");
  struct Case { const char16_t* expression; const char* want; } cases[] = {
      {u"document.getElementById('a').currentStyle.display", "block"},
      {u"document.getElementById('s').currentStyle.display", "inline"},
      {u"document.getElementById('li').currentStyle.display", "list-item"},
      {u"document.getElementById('p').currentStyle.display", "none"},      // from the style sheet
      {u"document.getElementById('s').currentStyle.color", "#ff0000"},     // inherited
      {u"document.getElementById('s').currentStyle.fontSize", "20px"},
      {u"document.getElementById('p').currentStyle.vyrSnap", "left"},      // the system's own property
      {u"document.getElementById('p').style.display", ""},                 // not inline style
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(doc.get(), c.expression), c.want) << Utf16ToUtf8(c.expression);
}

// getComputedStyle answers colours in the one form scripts take apart, rgb() with spaces (rgba()
// with its alpha to two places, "transparent" for none), and weights as numbers, whatever form
// the sheet wrote; the current style keeps the sheet's form.
TEST(PageGeometry, ComputedColoursAndWeightsTakeOneForm) {
  auto doc = Load("<style>#a { color: #ff8000; border: 1px solid red; font-weight: bold }"
                  " #b { background-color: rgba(1, 2, 3, 0.5); color: hsl(120, 100%, 25%); font-weight: 600 }"
                  " #c { color: #00ff00; border: 3px solid #0000ff; border-top: 3px solid; border-left-color: currentColor }"
                  "</style>"
                  "<div id=\"a\"><span id=\"s\">x</span></div><div id=\"b\">y</div><p id=\"p\">z</p><div id=\"c\">w</div>");
  struct Case { const char16_t* expression; const char* want; } cases[] = {
      {u"getComputedStyle(document.getElementById('a'), null).color", "rgb(255, 128, 0)"},
      {u"getComputedStyle(document.getElementById('s'), null).color", "rgb(255, 128, 0)"},  // inherited
      {u"getComputedStyle(document.getElementById('a'), null).borderTopColor", "rgb(255, 0, 0)"},
      {u"getComputedStyle(document.getElementById('b'), null).backgroundColor", "rgba(1, 2, 3, 0.5)"},
      {u"getComputedStyle(document.getElementById('b'), null).color", "rgb(0, 128, 0)"},
      {u"getComputedStyle(document.getElementById('p'), null).backgroundColor", "transparent"},
      {u"getComputedStyle(document.getElementById('p'), null).color", "rgb(0, 0, 0)"},
      {u"getComputedStyle(document.getElementById('a'), null).fontWeight", "700"},
      {u"getComputedStyle(document.getElementById('b'), null).fontWeight", "600"},
      {u"getComputedStyle(document.getElementById('p'), null).fontWeight", "400"},
      {u"document.getElementById('a').currentStyle.color", "#ff8000"},
      {u"document.getElementById('a').currentStyle.fontWeight", "bold"},
      // A border colour that is the text's, by a shorthand without one or by name.
      {u"getComputedStyle(document.getElementById('c'), null).borderTopColor", "rgb(0, 255, 0)"},
      {u"getComputedStyle(document.getElementById('c'), null).borderLeftColor", "rgb(0, 255, 0)"},
      {u"getComputedStyle(document.getElementById('c'), null).borderRightColor", "rgb(0, 0, 255)"},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(doc.get(), c.expression), c.want) << Utf16ToUtf8(c.expression);
}

// Numeric weights choose the face CSS's matching rules give: with a regular and a bold face (and
// perhaps lighter ones), 400 and 500 take the regular one and 600-900 the bold one, in rules,
// style attributes and the font shorthand alike. Bold text is wider than regular here, so a
// run's width tells its face: each is as wide as the same words in plain text or in <b>.
TEST(PageGeometry, NumericWeightsPickTheRegularOrTheBoldFace) {
  const int weights[] = {400, 500, 600, 700, 800, 900};
  std::string sheet = "<style>body { font: 20px Arial; } div { white-space: nowrap; }", body;
  for (int w : weights) {
    const std::string n = std::to_string(w);
    sheet += " .w" + n + " { font-weight: " + n + "; }";
    body += "<div><span id=\"a" + n + "\" style=\"font-weight:" + n + "\">Weight Wwww</span></div>"
            "<div><span id=\"b" + n + "\" style=\"font:" + n + " 20px Arial\">Weight Wwww</span></div>"
            "<div><span id=\"c" + n + "\" class=\"w" + n + "\">Weight Wwww</span></div>";
  }
  auto doc = Load(sheet + "</style>" + body + "<div><span id=\"plain\">Weight Wwww</span></div><div><b id=\"bold\">Weight Wwww</b></div>", 800, 600);
  const std::string regular = Eval(doc.get(), u"document.getElementById('plain').offsetWidth");
  const std::string bold = Eval(doc.get(), u"document.getElementById('bold').offsetWidth");
  ASSERT_GT(std::stoi(bold), std::stoi(regular));
  for (int w : weights) {
    for (const char* kind : {"a", "b", "c"}) {
      const std::string id = kind + std::to_string(w);
      EXPECT_EQ(Eval(doc.get(), Utf8ToUtf16("document.getElementById('" + id + "').offsetWidth").c_str()), w >= 600 ? bold : regular) << id;
    }
  }
}

// :first-child, :last-child, :nth-child, :nth-last-child, :only-child and :first-of-type count
// elements only, also where a sheet names every element's ::before and ::after (as Bootstrap does
// for their box sizing) and in table rows.
TEST(PageGeometry, StructuralSelectorsCountElementsOnly) {
  auto doc = Load("<style>*:before, *:after { box-sizing: border-box } td:first-child { color: red }"
                  " td:last-child { color: blue } li:nth-child(2n+1) { color: green } li:nth-last-child(1) { color: #f0f }"
                  " p:only-child { color: #0ff } b:first-of-type { color: #123456 }</style>"
                  "<table><tr><td id=\"t1\">a</td> <td id=\"t2\">b</td> <td id=\"t3\">c</td></tr></table>"
                  "<ul><li id=\"l1\">1</li><li id=\"l2\">2</li> <li id=\"l3\">3</li><li id=\"l4\">4</li></ul>"
                  "<div> <p id=\"p1\">only</p> </div><div><i>x</i><b id=\"b1\">y</b><b id=\"b2\">z</b></div>");
  const std::pair<const char*, const char*> cases[] = {
      {"t1", "rgb(255, 0, 0)"}, {"t2", "rgb(0, 0, 0)"},     {"t3", "rgb(0, 0, 255)"}, {"l1", "rgb(0, 128, 0)"},
      {"l2", "rgb(0, 0, 0)"},   {"l3", "rgb(0, 128, 0)"},   {"l4", "rgb(255, 0, 255)"}, {"p1", "rgb(0, 255, 255)"},
      {"b1", "rgb(18, 52, 86)"}, {"b2", "rgb(0, 0, 0)"},
  };
  for (const auto& [id, colour] : cases) {
    const std::string code = std::string("getComputedStyle(document.getElementById('") + id + "'), null).color";
    EXPECT_EQ(Eval(doc.get(), Utf8ToUtf16(code).c_str()), colour) << id;
  }
}

// A line break ends its line; a line that holds nothing but the break that ends it is as high
// as any line (heights as browsers give them, lines of 20 px).
TEST(PageGeometry, LinesThatOnlyABreakEndsAreLinesHigh) {
  struct Case {
    const char* markup;
    int height;
  } cases[] = {
      {"<br>", 20},
      {"text<br>", 20},
      {"text<br><br>", 40},
      {"<br><br>", 40},
      {"<br>\n<br>\n<br>", 60},
      {"<br>text", 40},
      {"a<br>b", 40},
      {"<span><br></span>", 20},
      {"<b>a</b><br>\n<i><br></i>b", 60},
      {"<img style=\"width:10px;height:10px\"><br>", 20},
      {"<input type=\"hidden\"><br>", 20},
      {"<div>a</div><br><div>b</div>", 60},
      {"<table style=\"border-spacing:0\"><tr><td style=\"padding:0\">a</td></tr></table><br>b", 60},
  };
  for (const Case& c : cases) {
    auto doc = Load("<div id=\"box\" style=\"font:16px sans-serif;line-height:20px\">" + std::string(c.markup) + "</div>");
    EXPECT_EQ(Eval(doc.get(), u"box.offsetHeight"), std::to_string(c.height)) << c.markup;
  }
  // The blocks after such a line stand below it.
  auto doc = Load("<div style=\"font:16px sans-serif;line-height:20px\"><div style=\"height:30px\"></div><br>"
                  "<div id=\"after\">after</div></div>");
  EXPECT_EQ(Eval(doc.get(), u"after.offsetTop"), "50");
}

// A table's border attribute frames its own cells; a table inside one of them keeps its own
// attribute's cells, framed or not, whatever the outer table says.
TEST(PageGeometry, ATablesBorderFramesItsOwnCellsOnly) {
  auto doc = Load(
      "<table border=\"0\"><tr><td id=\"plain\">"
      "<table border=\"1\"><tr><th id=\"innerHead\">a</th><td id=\"inner\">b</td></tr></table>"
      "</td></tr></table>"
      "<table border=\"1\"><thead><tr><th id=\"framedHead\">c</th></tr></thead><tbody><tr><td id=\"framed\">"
      "<table><tr><td id=\"unframed\">d</td></tr></table>"
      "<table border=\"0\"><tr><td id=\"zero\">e</td></tr></table>"
      "</td></tr></tbody></table>");
  EXPECT_EQ(Eval(doc.get(), u"['plain', 'innerHead', 'inner', 'framedHead', 'framed', 'unframed', 'zero'].map(function (id) {"
                            u" return getComputedStyle(document.getElementById(id)).borderTopStyle; }).join()"),
            "none,inset,inset,inset,inset,none,none");
}

// A picture that cannot be had shows its alt text in its place: as wide as the same text in the
// page's font, or in a box of the size its attributes give; one without alt text takes no room.
TEST(PageGeometry, AMissingPictureShowsItsAltText) {
  auto doc = Load("<div style=\"font:16px sans-serif\"><img id=\"named\" src=\"none.png\" alt=\"Company logo\">"
                  "<span id=\"same\">Company logo</span><img id=\"sized\" src=\"none.png\" alt=\"logo\" width=\"48\""
                  " height=\"30\"><img id=\"bare\" src=\"none.png\"></div>");
  EXPECT_EQ(Eval(doc.get(), u"named.offsetWidth == same.offsetWidth && named.offsetHeight == same.offsetHeight"), "true")
      << Eval(doc.get(), u"[named.offsetWidth, named.offsetHeight, same.offsetWidth, same.offsetHeight].join()");
  EXPECT_EQ(Eval(doc.get(), u"[sized.offsetWidth, sized.offsetHeight, bare.offsetWidth, bare.offsetHeight].join()"),
            "48,30,0,0");
  EXPECT_EQ(Eval(doc.get(), u"document.elementFromPoint(named.offsetLeft + 5, named.offsetTop + 5).id"), "named");
}

TEST(PageGeometry, StyleTextCannotSlipElementsIntoTheLayout) {
  auto doc = Load("<style id=\"s\"></style><div id=\"a\" style=\"height:7px\"></div>");
  Eval(doc.get(), u"document.getElementById('s').innerText = 'p{}</style><div data-vyr-layout-id=\"1\" style=\"height:300px\"></div><style>';");
  std::string html = doc->LayoutHtml();
  EXPECT_EQ(html.find("</style><div data-vyr-layout-id=\"1\""), std::string::npos);
  EXPECT_EQ(Eval(doc.get(), u"document.getElementById('a').offsetTop"), "0");
}

TEST(PageGeometry, RenderPaintsTheScrolledView) {
  // 40 wide: the view's bar lies over its right 12 pixels, clear of the element.
  auto doc = Load("<div style=\"height:40px\"></div><div id=\"g\" style=\"width:10px;height:10px;background:#00ff00\"></div>", 40, 20);
  std::vector<uint32_t> px(40 * 20, 0);
  doc->Render(px.data(), 40, 20, 40 * 4);
  EXPECT_EQ(px[0], 0xFFFFFFFFu);
  doc->ScrollTo(0, 35);  // the page is 50 high: the view can go down 30
  EXPECT_EQ(doc->ScrollTop(), 30);
  doc->ScrollTo(0, 25);
  doc->Render(px.data(), 40, 20, 40 * 4);
  EXPECT_EQ(px[14 * 40 + 0], 0xFFFFFFFFu);
  EXPECT_EQ(px[15 * 40 + 0], 0xFF00FF00u);
  EXPECT_EQ(px[19 * 40 + 9], 0xFF00FF00u);
  EXPECT_EQ(px[19 * 40 + 10], 0xFFFFFFFFu);
  // Script changes show in the next paint.
  Eval(doc.get(), u"document.getElementById('g').style.backgroundColor = '#0000ff'");
  doc->Render(px.data(), 40, 20, 40 * 4);
  EXPECT_EQ(px[15 * 40 + 0], 0xFF0000FFu);
}

// Once the page's changes settle, the elements that listen for it hear what those changes did
// to their boxes: a new place is a move, a new size a resize, script scrolling the view or an
// element a scroll (the view's heard by the window's listeners too); an element whose box stayed hears nothing, and neither does one without a
// listener. The body's resize is the window's, which the window tells itself.
TEST(PageGeometry, SettledChangesTellListeningElementsOfTheirMovesResizesAndScrolls) {
  auto doc = Load(
      "<div id=\"above\"></div>"
      "<div id=\"flow\" style=\"width:40px;height:10px\" onmove=\"log.push('flow move')\""
      " onresize=\"log.push('flow resize')\"></div>"
      "<div id=\"a\" style=\"position:absolute;left:10px;top:20px;width:50px;height:30px\""
      " onmove=\"log.push('a move')\" onresize=\"log.push('a resize')\"></div>"
      "<div id=\"right\" style=\"position:absolute;right:10px;top:0;width:20px;height:20px\"></div>"
      "<div id=\"box\" style=\"position:absolute;left:0;top:100px;width:50px;height:50px;overflow:auto\""
      " onscroll=\"log.push('box scroll')\"><div style=\"height:200px\"></div></div>"
      "<div style=\"position:absolute;left:0;top:2000px;width:10px;height:10px\"></div>"
      "<script>var log = [], a = document.getElementById('a'), box = document.getElementById('box');"
      "document.body.attachEvent('onscroll', function () { log.push('body scroll'); });"
      "window.addEventListener('scroll', function () { log.push('window scroll'); });"
      "document.body.attachEvent('onresize', function () { log.push('body resize'); });"
      "document.getElementById('right').addEventListener('move', function () { log.push('right move'); });"
      "</script>");
  // The first report only notes the boxes.
  doc->ReportLayoutChanges();
  struct Case {
    const char16_t* change;
    const char* heard;
  } cases[] = {
      {u"", ""},
      {u"a.style.left = '30px'", "a move"},
      {u"a.style.width = '70px'", "a resize"},
      {u"a.style.left = '5px'; a.style.height = '5px'", "a resize,a move"},
      {u"a.style.left = '5px'", ""},
      {u"document.getElementById('above').innerHTML = 'a line<br>and another'", "flow move"},
      {u"document.getElementById('flow').className = 'x'; document.getElementById('flow').style.width = '41px'",
       "flow resize"},
      {u"a.style.display = 'none'", "a resize,a move"},
      {u"a.style.display = ''", "a resize,a move"},
      {u"document.body.scrollTop = 100", "body scroll,window scroll"},
      {u"document.body.scrollTop = 100", ""},
      {u"box.scrollTop = 30", "box scroll"},
      {u"box.scrollTop = 30; a.style.top = '21px'", "a move"},
      {u"box.scrollTop = 0", "box scroll"},
  };
  for (const auto& c : cases) {
    Eval(doc.get(), c.change);
    Eval(doc.get(), u"log = []");
    EXPECT_EQ(doc->ReportLayoutChanges(), *c.heard != '\0') << Utf16ToUtf8(c.change);
    EXPECT_EQ(Eval(doc.get(), u"log.join(',')"), c.heard) << Utf16ToUtf8(c.change);
    EXPECT_FALSE(doc->LayoutChangesPending()) << Utf16ToUtf8(c.change);
  }
  // A narrower view moves what is placed from its right edge.
  Eval(doc.get(), u"log = []");
  doc->SetViewSize(300, 300);
  EXPECT_TRUE(doc->LayoutChangesPending());
  doc->ReportLayoutChanges();
  EXPECT_EQ(Eval(doc.get(), u"log.join(',')"), "right move");
}

TEST(PageInput, ClicksHoverAndFocusBecomePageEvents) {
  auto doc = Load(
      "<div id=\"panel\" style=\"height:50px\" onmouseover=\"log.push('over:panel')\" onmouseout=\"log.push('out:panel')\""
      " onclick=\"log.push('panel-click')\">"
      "<button id=\"b\" style=\"width:60px;height:20px\" onclick=\"log.push('click')\" onfocus=\"log.push('focus')\""
      " onblur=\"log.push('blur')\">OK</button></div>"
      "<div id=\"rest\" style=\"height:50px\"></div>"
      "<script>var log = [];</script>");
  doc->PointerMove(10, 10);
  doc->PointerDown(10, 10);
  doc->PointerUp(12, 11);
  doc->PointerMove(10, 80);
  doc->PointerDown(10, 80);
  doc->PointerUp(10, 80);
  EXPECT_EQ(Eval(doc.get(), u"log.join(' ')"),
            "over:panel focus click panel-click out:panel blur");
  EXPECT_EQ(doc->HoverElement(), doc->GetElementById("rest"));
}

// An element the page moved almost as far left as the view's numbers reach, after the pointer
// came over it, hears the pointer leave: the place in it that cannot be told is told as the
// farthest there is.
TEST(PageInput, APointerLeavingABoxMovedFarOutsideTellsAPlaceWithinReach) {
  auto doc = Load("<div id=\"far\" style=\"width:40px;height:40px\""
                  " onmouseout=\"seen = [event.offsetX, event.offsetY].join()\"></div><script>var seen;</script>");
  doc->PointerMove(10, 10);
  Eval(doc.get(), u"document.getElementById('far').style.marginLeft = '-2147483640px'");
  doc->PointerMove(10, 80);
  EXPECT_EQ(Eval(doc.get(), u"seen"), "2147483647,80");
}

// A press the page cancels (a list or toolbar that works on a field) leaves the focus in the
// field and is still a click; an uncancelled one moves it, heard as blur and focusout on the
// field and focus and focusin on the button, the bubbling pair naming the other element.
TEST(PageInput, ACancelledPressKeepsTheFocusAndAFocusChangeBubbles) {
  auto doc = Load(
      "<input id=\"f\" onblur=\"log.push('blur')\">"
      "<div id=\"keep\" style=\"height:20px\" onmousedown=\"return false\" onclick=\"log.push('click')\"></div>"
      "<button id=\"b\" style=\"width:60px;height:20px\" onfocus=\"log.push('focus')\">OK</button>"
      "<script>var log = [];"
      "document.addEventListener('focusout', function (e) { log.push('out:' + e.target.id + '>' + e.relatedTarget.id); });"
      "document.addEventListener('focusin', function (e) {"
      "  log.push('in:' + e.target.id + '<' + (e.relatedTarget && e.relatedTarget.id)); });</script>");
  doc->Focus(doc->GetElementById("f"));
  Eval(doc.get(), u"log = []");
  layout::ElementBox keep, button;
  ASSERT_TRUE(doc->ElementBox(doc->GetElementById("keep"), &keep));
  ASSERT_TRUE(doc->ElementBox(doc->GetElementById("b"), &button));
  doc->PointerDown(keep.border.x + 2, keep.border.y + 2);
  doc->PointerUp(keep.border.x + 2, keep.border.y + 2);
  EXPECT_EQ(Eval(doc.get(), u"log.join(' ') + ';' + document.activeElement.id"), "click;f");
  Eval(doc.get(), u"log = []");
  doc->PointerDown(button.border.x + 2, button.border.y + 2);
  EXPECT_EQ(Eval(doc.get(), u"log.join(' ') + ';' + document.activeElement.id"), "blur out:f>b focus in:b<f;b");
}

TEST(PageInput, HandlersSeeTheSourcePointAndKeyAndMayStopBubbling) {
  auto doc = Load(
      "<div id=\"outer\" onclick=\"log.push('outer:' + event.srcElement.id)\">"
      "<div id=\"mid\" onclick=\"log.push('mid:' + event.srcElement.id + '@' + event.clientX + ',' + event.clientY);"
      " event.cancelBubble = stop\">"
      "<div id=\"inner\" style=\"height:30px\"></div></div></div>"
      "<input id=\"f\" onkeydown=\"log.push('key:' + event.keyCode)\" onkeypress=\"log.push('char:' + event.keyCode)\">"
      "<script>var log = []; var stop = false;</script>");
  doc->PointerDown(7, 9);
  doc->PointerUp(7, 9);
  EXPECT_EQ(Eval(doc.get(), u"log.join(' ')"), "mid:inner@7,9 outer:inner");
  Eval(doc.get(), u"log = []; stop = true;");
  doc->PointerDown(7, 9);
  doc->PointerUp(7, 9);
  EXPECT_EQ(Eval(doc.get(), u"log.join(' ')"), "mid:inner@7,9");
  layout::ElementBox box;
  ASSERT_TRUE(doc->ElementBox(doc->GetElementById("f"), &box));
  doc->PointerDown(box.border.x + 2, box.border.y + 2);
  Eval(doc.get(), u"log = [];");
  doc->KeyDown('A');
  doc->KeyChar(U'a');
  EXPECT_EQ(Eval(doc.get(), u"log.join(' ')"), "key:65 char:97");
}

TEST(PageInput, PressAndReleaseOnDifferentElementsIsNoClick) {
  auto doc = Load("<div id=\"a\" style=\"height:20px\" onclick=\"n++\"></div><div id=\"b\" style=\"height:20px\" onclick=\"n++\"></div>"
                  "<script>var n = 0;</script>");
  doc->PointerDown(5, 5);
  doc->PointerUp(5, 25);
  EXPECT_EQ(Eval(doc.get(), u"n"), "0");
  doc->PointerDown(5, 25);
  doc->PointerUp(5, 26);
  EXPECT_EQ(Eval(doc.get(), u"n"), "1");
}

TEST(PageInput, TypingEditsTheFocusedFieldOnly) {
  auto doc = Load("<input id=\"t\" type=\"text\" value=\"ab\" onkeypress=\"keys++\"><br>"
                  "<input id=\"c\" type=\"checkbox\"><script>var keys = 0;</script>");
  doc->KeyChar(U'x');  // nothing has the focus yet
  EXPECT_EQ(*doc->GetElementById("t")->Attribute("value"), "ab");
  layout::ElementBox box;
  ASSERT_TRUE(doc->ElementBox(doc->GetElementById("t"), &box));
  // A press right of the text puts the caret after it.
  doc->PointerDown(box.border.Right() - 3, box.border.y + 3);
  doc->PointerUp(box.border.Right() - 3, box.border.y + 3);
  EXPECT_EQ(doc->FocusedElement(), doc->GetElementById("t"));
  for (char32_t c : std::u32string(U"c\u00e9\U0001F600")) doc->KeyChar(c);
  doc->KeyChar(U'\x01');  // control characters are not text
  EXPECT_EQ(Eval(doc.get(), u"document.getElementById('t').value"), "abc\xc3\xa9\xf0\x9f\x98\x80");
  doc->KeyDown(0x08);
  doc->KeyDown(0x08);
  EXPECT_EQ(Eval(doc.get(), u"document.getElementById('t').value + keys"), "abc3");
  ASSERT_TRUE(doc->ElementBox(doc->GetElementById("c"), &box));
  doc->PointerDown(box.border.x + 2, box.border.y + 2);
  doc->KeyChar(U'z');
  EXPECT_EQ(doc->GetElementById("c")->Attribute("value"), nullptr);
}


// A list box is as wide as its widest row inside its 2-pixel border, and 12 pixels wider where
// it shows a bar: when its rows overflow it (or its style asks for a bar whatever they do).
TEST(PageGeometry, AListBoxKeepsRoomForItsBarOnlyWhenItsRowsOverflow) {
  struct Case {
    const char* name;
    const char* attributes;
    int options;
    int bar;
  } cases[] = {
      {"four rows, two options", " size=\"4\"", 2, 0},
      {"four rows, four options", " size=\"4\"", 4, 0},
      {"four rows, five options", " size=\"4\"", 5, 12},
      {"multiple (four rows), four options", " multiple", 4, 0},
      {"multiple (four rows), five options", " multiple", 5, 12},
      {"bar asked for", " size=\"4\" style=\"overflow:scroll\"", 2, 12},
      {"bar hidden", " size=\"2\" style=\"overflow:hidden\"", 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string options;
    for (int i = 0; i < c.options; ++i) options += i == 1 ? "<option>charlie</option>" : "<option>al</option>";
    auto doc = Load(std::string("<select id=\"list\"") + c.attributes + ">" + options + "</select>");
    EXPECT_EQ(Eval(doc.get(), u"var l = document.getElementById('list'); l.offsetWidth - l.options[1].offsetWidth - 4"),
              std::to_string(c.bar));
  }
}

TEST(PageInput, WheelScrollsTheViewThreeLinesPerNotch) {
  auto doc = Load("<div style=\"height:2000px\"></div>", 100, 100);
  doc->Wheel(50, 50, -120);
  EXPECT_EQ(doc->ScrollTop(), 57);
  doc->Wheel(50, 50, -240);
  EXPECT_EQ(doc->ScrollTop(), 171);
  doc->Wheel(50, 50, 1200);
  EXPECT_EQ(doc->ScrollTop(), 0);
}

// A list of 40 pixels showing two of its five 20-pixel rows, below a 10-pixel strip.
constexpr const char* kScrollingList =
    "<div style=\"height:10px\"></div>"
    "<div id=\"list\" style=\"width:50px;height:40px;overflow:auto\" onscroll=\"scrolls++\">"
    "<div style=\"height:20px;background:#ff0000\"></div><div id=\"second\" style=\"height:20px\"></div>"
    "<div style=\"height:20px\"></div><div style=\"height:20px\"></div>"
    "<div id=\"last\" style=\"height:20px;background:#00ff00\"></div></div>"
    "<div style=\"height:2000px\"></div><script>var scrolls = 0;</script>";

TEST(PageGeometry, ElementsScrollTheirOwnContentWithinItsRange) {
  auto doc = Load(kScrollingList, 100, 100);
  Eval(doc.get(), u"var list = document.getElementById('list'), last = document.getElementById('last');");
  const std::pair<const char16_t*, const char*> cases[] = {
      {u"list.scrollHeight + ',' + list.clientHeight", "100,40"},
      {u"last.getBoundingClientRect().top", "90"},
      {u"list.scrollTop = 45; list.scrollTop + ',' + last.getBoundingClientRect().top", "45,45"},
      {u"list.scrollTop = 500; list.scrollTop", "60"},
      {u"list.scrollTop = -3; list.scrollTop", "0"},
      {u"list.scrollTop = 60; document.elementFromPoint(5, 35).id", "last"},
      {u"list.scrollHeight + ',' + list.getBoundingClientRect().top", "100,10"},
  };
  for (const auto& [code, want] : cases) EXPECT_EQ(Eval(doc.get(), code), want) << Utf16ToUtf8(code);
  // The painted view shows the scrolled content inside the list only.
  std::vector<uint32_t> px(100 * 100);
  EXPECT_TRUE(doc->TakeLookChange());
  doc->Render(px.data(), 100, 100, 400);
  EXPECT_EQ(px[30 * 100 + 5], 0xFF00FF00u);
  EXPECT_EQ(px[49 * 100 + 5], 0xFF00FF00u);
  EXPECT_EQ(px[50 * 100 + 5], 0xFFFFFFFFu);
  doc->ScrollElement(nullptr, 1, 1);  // nothing to scroll
  // Script changing the page keeps the list where it was scrolled.
  Eval(doc.get(), u"document.getElementById('second').style.height = '21px'");
  EXPECT_EQ(Eval(doc.get(), u"list.scrollTop + ',' + last.getBoundingClientRect().top"), "60,31");
}

TEST(PageInput, TheWheelScrollsTheListUnderThePointerThenTheView) {
  auto doc = Load(kScrollingList, 100, 100);
  doc->PointerMove(5, 20);
  doc->Wheel(5, 20, -120);  // 57 pixels: the list goes to its end
  EXPECT_EQ(Eval(doc.get(), u"document.getElementById('list').scrollTop + ',' + scrolls"), "57,1");
  EXPECT_EQ(doc->ScrollTop(), 0);
  doc->Wheel(5, 20, -120);
  EXPECT_EQ(Eval(doc.get(), u"document.getElementById('list').scrollTop + ',' + scrolls"), "60,2");
  doc->Wheel(5, 20, -120);  // at its end: the view scrolls
  EXPECT_EQ(doc->ScrollTop(), 57);
  EXPECT_EQ(Eval(doc.get(), u"scrolls"), "2");
  // Outside the list the view scrolls at once.
  doc->PointerMove(80, 20);
  doc->Wheel(80, 20, 120);
  EXPECT_EQ(doc->ScrollTop(), 0);
  EXPECT_EQ(Eval(doc.get(), u"document.getElementById('list').scrollTop"), "60");
}

// A page that asks for a view without bars (its body's scroll="no", overflow hidden on its
// root or body) keeps its view still under the wheel and the keys, also when the wheel turns
// over a box already at its end; its script still scrolls it. A box with bars of its own still
// scrolls under the wheel; one whose overflow is hidden never moves for the user, on any page.
TEST(PageInput, APageThatAsksForNoBarsStaysStillUnderTheWheelAndTheKeys) {
  struct Case {
    const char* name;
    const char* head;
    const char* bodyWords;
    bool still;
  } cases[] = {
      {"bars", "", "", false},
      {"scroll no", "", " scroll=\"no\"", true},
      {"scroll No", "", " scroll=\"No\"", true},
      {"html hidden", "<style>html { overflow: hidden; }</style>", "", true},
      {"body hidden", "<style>body { overflow: hidden; }</style>", "", true},
      {"body scroll yes", "", " scroll=\"yes\"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A list of 40 pixels over 100 of content at the top, a box as big that hides its
    // overflow below it, then the rest of a page 2080 pixels tall in a view of 100.
    auto doc = Document::Parse(
        std::string("<html><head>") + c.head + "</head><body style=\"margin:0\"" + c.bodyWords + ">" +
            "<div id=\"list\" style=\"width:50px;height:40px;overflow:auto\"><div style=\"height:100px\"></div></div>"
            "<div id=\"hidden\" style=\"width:50px;height:40px;overflow:hidden\">"
            "<div style=\"height:100px\"></div></div>"
            "<div style=\"height:2000px\"></div></body></html>",
        "vyr:/app/index.html");
    doc->SetViewSize(100, 100);
    ASSERT_EQ(doc->RunScripts(), 0);
    const int moved = c.still ? 0 : 1;
    auto view = [&] { return doc->ScrollTop(); };
    auto top = [&](const char16_t* id) {
      return Eval(doc.get(), (std::u16string(u"document.getElementById('") + id + u"').scrollTop").c_str());
    };
    // Beside the boxes: the wheel, then Page Down and Down with nothing focused.
    doc->PointerMove(80, 5);
    doc->Wheel(80, 5, -120);
    EXPECT_EQ(view(), 57 * moved);
    doc->ScrollTo(0, 0);
    doc->KeyDown(0x22);
    EXPECT_EQ(view() > 0, !c.still);
    doc->ScrollTo(0, 0);
    doc->KeyDown(0x28);
    EXPECT_EQ(view(), 38 * moved);
    doc->ScrollTo(0, 0);
    // Over the list: it scrolls to its end (60), then the wheel goes on to the view, if any.
    doc->PointerMove(5, 20);
    doc->Wheel(5, 20, -120);
    doc->Wheel(5, 20, -120);
    EXPECT_EQ(top(u"list"), "60");
    EXPECT_EQ(view(), 0);
    doc->Wheel(5, 20, -120);
    EXPECT_EQ(view(), 57 * moved);
    doc->ScrollTo(0, 0);
    // Over the hiding box, and the keys after a press in it: it stays.
    doc->PointerMove(5, 60);
    doc->Wheel(5, 60, -120);
    doc->PointerDown(5, 60);
    doc->PointerUp(5, 60);
    doc->KeyDown(0x28);
    EXPECT_EQ(top(u"hidden"), "0");
    EXPECT_EQ(view(), (57 + 38) * moved);
    // Script scrolls the view and the hiding box whatever the page asked of the user's input.
    EXPECT_EQ(Eval(doc.get(), u"window.scrollTo(0, 500); document.getElementById('hidden').scrollTop = 30;"
                              u"(document.documentElement.scrollTop || document.body.scrollTop) + ',' +"
                              u"document.getElementById('hidden').scrollTop"),
              "500,30");
  }
}

// A list 100 pixels high showing five of its ten 20-pixel rows, below a 10-pixel strip. Its bar
// is its right 12 pixels (x 38 to 49, y 10 to 109): a 12-pixel arrow button at each end, the
// track between them (y 22 to 97, 76 long) and in it a thumb of 76 * 100 / 200 = 38.
constexpr const char* kTallList =
    "<div style=\"height:10px\"></div>"
    "<div id=\"list\" style=\"width:50px;height:100px;overflow:auto\" onscroll=\"scrolls++\">"
    "<div style=\"height:200px\"></div></div>"
    "<div style=\"height:2000px\"></div><script>var scrolls = 0;</script>";

TEST(PageInput, AListsScrollBarShowsWhereItIsAndThePointerPagesAndDragsIt) {
  auto doc = Load(kTallList, 200, 200);
  Eval(doc.get(), u"var list = document.getElementById('list'), clicks = 0; list.onclick = function () { clicks++; };");
  auto pixel = [&](int x, int y) {
    std::vector<uint32_t> px(200 * 200);
    doc->Render(px.data(), 200, 200, 800);
    return px[static_cast<size_t>(y) * 200 + x];
  };
  EXPECT_EQ(pixel(44, 23), 0xFFA0A0A0u);
  EXPECT_EQ(pixel(44, 59), 0xFFA0A0A0u);
  EXPECT_EQ(pixel(44, 60), 0xFFF0F0F0u);
  EXPECT_EQ(pixel(39, 30), 0xFFF0F0F0u);
  // A press below the thumb pages down by the list's height.
  doc->PointerDown(44, 80);
  doc->PointerUp(44, 80);
  EXPECT_EQ(Eval(doc.get(), u"list.scrollTop + ',' + scrolls"), "100,1");
  EXPECT_EQ(pixel(44, 80), 0xFFA0A0A0u);  // the thumb moved down to the track's end, 60..97
  // The thumb held 4 pixels below its top and dragged 19 pixels up: half its travel of 38.
  doc->PointerDown(44, 64);
  doc->PointerMove(44, 45);
  EXPECT_EQ(Eval(doc.get(), u"list.scrollTop"), "50");
  doc->PointerMove(44, 300);
  EXPECT_EQ(Eval(doc.get(), u"list.scrollTop"), "100");
  doc->PointerMove(44, -50);
  EXPECT_EQ(Eval(doc.get(), u"list.scrollTop"), "0");
  doc->PointerUp(44, -50);
  doc->PointerMove(44, 45);  // released: moves scroll no more
  EXPECT_EQ(Eval(doc.get(), u"list.scrollTop + ',' + clicks"), "0,0");
  // Elsewhere in the list a press is the page's again.
  doc->PointerDown(5, 20);
  doc->PointerUp(5, 20);
  EXPECT_EQ(Eval(doc.get(), u"clicks"), "1");
  // A list whose content fits has no bar.
  auto fits = Load("<div style=\"width:50px;height:40px;overflow:auto\"><div style=\"height:10px\"></div></div>", 100, 100);
  std::vector<uint32_t> px(100 * 100);
  fits->Render(px.data(), 100, 100, 400);
  EXPECT_EQ(px[20 * 100 + 44], 0xFFFFFFFFu);
}

// The bar's arrow buttons: each shows a small dark triangle pointing away from the track; a
// press moves the list a line (two of the wheel's lines, as an arrow key does), held down the
// window's timer moves it on a line at each turn until the release, and no click is heard.
TEST(PageInput, AListsArrowButtonsPointAwayAndMoveItALineAtEachTurnWhileHeld) {
  auto doc = Load(kTallList, 200, 200);
  Eval(doc.get(), u"var list = document.getElementById('list'), clicks = 0; list.onclick = function () { clicks++; };");
  std::vector<uint32_t> px(200 * 200);
  auto render = [&] { doc->Render(px.data(), 200, 200, 800); };
  constexpr uint32_t kArrow = 0xFF606060u;
  // How many pixels of each row of a button (y from `top`, 12 rows) the arrow takes, and
  // whether those are in the button's middle.
  auto arrowRows = [&](int top) {
    std::vector<int> widths;
    for (int y = top; y < top + 12; ++y) {
      int count = 0, sum = 0;
      for (int x = 38; x < 50; ++x) {
        if (px[static_cast<size_t>(y) * 200 + x] != kArrow) continue;
        ++count;
        sum += x;
      }
      if (count == 0) continue;
      widths.push_back(count);
      EXPECT_EQ(2 * sum, count * (38 + 49)) << "centred across the bar, row " << y;
    }
    return widths;
  };
  render();
  const std::vector<int> up = arrowRows(10), down = arrowRows(98);
  ASSERT_GE(up.size(), 2u);
  EXPECT_TRUE(std::is_sorted(up.begin(), up.end()) && up.front() < up.back()) << "the top one points up";
  EXPECT_EQ(std::vector<int>(down.rbegin(), down.rend()), up) << "the bottom one points down";
  // The buttons' faces are neither track nor thumb.
  EXPECT_NE(px[11 * 200 + 39], 0xFFF0F0F0u);
  EXPECT_NE(px[11 * 200 + 39], 0xFFA0A0A0u);

  const std::pair<const char16_t*, const char*> afterEach[] = {{u"38", "38,1"}, {u"76", "76,2"}, {u"100", "100,3"}};
  doc->PointerDown(44, 104);
  EXPECT_TRUE(doc->ArrowHeld());
  EXPECT_EQ(Eval(doc.get(), u"list.scrollTop + ',' + scrolls"), afterEach[0].second);
  EXPECT_TRUE(doc->RepeatHeldArrow());
  EXPECT_EQ(Eval(doc.get(), u"list.scrollTop + ',' + scrolls"), afterEach[1].second);
  EXPECT_TRUE(doc->RepeatHeldArrow());  // to the end of its range
  EXPECT_EQ(Eval(doc.get(), u"list.scrollTop + ',' + scrolls"), afterEach[2].second);
  EXPECT_TRUE(doc->RepeatHeldArrow());  // at the end: still held, nothing moves or is heard
  EXPECT_EQ(Eval(doc.get(), u"list.scrollTop + ',' + scrolls"), "100,3");
  doc->PointerUp(44, 104);
  EXPECT_FALSE(doc->ArrowHeld());
  EXPECT_FALSE(doc->RepeatHeldArrow());
  // The thumb followed to the track's end (60 to 97).
  render();
  EXPECT_EQ(px[96 * 200 + 44], 0xFFA0A0A0u);
  EXPECT_EQ(px[59 * 200 + 44], 0xFFF0F0F0u);
  doc->PointerDown(44, 12);
  doc->PointerUp(44, 12);
  EXPECT_EQ(Eval(doc.get(), u"list.scrollTop + ',' + scrolls + ',' + clicks"), "62,4,0");
  EXPECT_EQ(doc->ScrollTop(), 0) << "the view stays";
}

// The view's bars have arrow buttons too: a press on one moves the view a line that way.
TEST(PageInput, TheViewsArrowButtonsMoveItALineEachWay) {
  auto doc = Load("<div style=\"width:1000px;height:1000px\"></div>", 200, 200);
  doc->SetViewScrollbarsAllowed(true);
  struct Case {
    int x, y;
    int left, top;
  } cases[] = {
      {194, 194 - 12 - 6, 0, 38},  // the vertical bar's bottom arrow, above the corner
      {194, 194 - 12 - 6, 0, 76},
      {194, 6, 0, 38},              // its top arrow
      {188 - 6, 194, 38, 38},       // the horizontal bar's right arrow, left of the corner
      {6, 194, 0, 38},              // its left arrow
      {6, 194, 0, 38},              // at the start already
  };
  for (const Case& c : cases) {
    doc->PointerDown(c.x, c.y);
    doc->PointerUp(c.x, c.y);
    EXPECT_EQ(std::make_pair(doc->ScrollLeft(), doc->ScrollTop()), std::make_pair(c.left, c.top)) << c.x << "," << c.y;
  }
}

TEST(PageInput, TabMovesTheFocusAndEnterOrSpaceClicks) {
  auto doc = Load(
      "<input id=\"name\" onfocus=\"log.push('focus name')\" onblur=\"log.push('blur name')\">"
      "<input id=\"skipped\" tabindex=\"-1\"><input id=\"off\" disabled>"
      "<div style=\"display:none\"><input id=\"hidden\"></div>"
      "<button id=\"go\" onclick=\"log.push('click go')\">Go</button>"
      "<a id=\"more\" href=\"more.html\" onclick=\"log.push('click more'); return false\">more</a>"
      "<div id=\"box\" tabindex=\"0\" onkeydown=\"if (event.keyCode == 9) { log.push('kept'); return false; }\">box</div>"
      "<script>var log = [];</script>");
  auto focus = [&] { return doc->FocusedElement() ? *doc->FocusedElement()->Attribute("id") : std::string("none"); };
  const char* forward[] = {"name", "go", "more", "box"};
  for (const char* want : forward) {
    doc->KeyDown(0x09);
    EXPECT_EQ(focus(), want);
  }
  doc->KeyDown(0x09);  // the box's handler keeps the focus
  EXPECT_EQ(focus(), "box");
  doc->KeyDown(0x09, true);  // backwards, handled the same
  EXPECT_EQ(focus(), "box");
  EXPECT_EQ(Eval(doc.get(), u"document.getElementById('box').onkeydown = null; log.join()"),
            "focus name,blur name,kept,kept");
  doc->KeyDown(0x09);
  EXPECT_EQ(focus(), "name");  // round to the first
  doc->KeyDown(0x09, true);
  EXPECT_EQ(focus(), "box");
  doc->KeyDown(0x09, true);
  doc->KeyDown(0x09, true);
  EXPECT_EQ(focus(), "go");
  Eval(doc.get(), u"log = []");
  doc->KeyDown(0x0D);
  doc->KeyDown(0x20);
  doc->KeyDown(0x09);
  doc->KeyDown(0x20);  // a link takes Enter only
  doc->KeyDown(0x0D);
  EXPECT_EQ(Eval(doc.get(), u"log.join()"), "click go,click go,click more");
}

// A form that numbers its fields is walked in its numbers' order (equal numbers in the page's
// order) before the fields it leaves unnumbered; backwards the same way round.
TEST(PageInput, TabVisitsPositiveTabIndexesFirstInTheirOrder) {
  auto doc = Load(
      "<input id=\"plain1\"><input id=\"third\" tabindex=\"3\"><input id=\"first\" tabindex=\"1\">"
      "<input id=\"plain2\" tabindex=\"0\"><input id=\"second\" tabindex=\"2\"><input id=\"second2\" tabindex=\"2\">");
  auto focus = [&] { return doc->FocusedElement() ? *doc->FocusedElement()->Attribute("id") : std::string("none"); };
  std::string forward, backward;
  for (int i = 0; i < 7; ++i) {
    doc->KeyDown(0x09);
    forward += focus() + " ";
  }
  for (int i = 0; i < 3; ++i) {
    doc->KeyDown(0x09, true);
    backward += focus() + " ";
  }
  EXPECT_EQ(forward, "first second second2 third plain1 plain2 first ");
  EXPECT_EQ(backward, "plain2 plain1 third ");
}

// Script focuses what the user could: a control, a link, an element with a tab index (a
// negative one too). A plain block, a link without an address, a disabled control and one
// that is not shown leave the focus where it was.
TEST(PageInput, ScriptFocusesOnlyWhatCanHaveTheFocus) {
  auto doc = Load(
      "<input id=\"field\"><div id=\"plain\">p</div><div id=\"minus\" tabindex=\"-1\">m</div>"
      "<a id=\"anchor\">a</a><a id=\"link\" href=\"x.html\">l</a><input id=\"off\" disabled>"
      "<div style=\"display:none\"><input id=\"hidden\"></div><button id=\"go\">Go</button>");
  struct Case { const char16_t* id; const char* focused; } cases[] = {
      {u"plain", "field"}, {u"minus", "minus"}, {u"anchor", "minus"}, {u"link", "link"},
      {u"off", "link"},    {u"hidden", "link"}, {u"go", "go"},
  };
  Eval(doc.get(), u"document.getElementById('field').focus()");
  for (const Case& c : cases) {
    const std::u16string code = std::u16string(u"document.getElementById('") + c.id + u"').focus(); document.activeElement.id";
    EXPECT_EQ(Eval(doc.get(), code.c_str()), c.focused) << Utf16ToUtf8(c.id);
  }
}

TEST(PageInput, AClickOnWhatALinkHoldsFollowsTheLink) {
  struct Site : DocumentSite {
    std::vector<std::string> navigations;
    void RequestNewWindow(const std::string& url) override { navigations.push_back("new:" + url); }
    void RequestNavigate(const std::string& url) override { navigations.push_back(url); }
    void TitleChanged(const std::string&) override {}
  } site;
  // A box laid out in the link's line, and a card (a block with its own background and border)
  // laid out between the link's lines, 20px high each: a click anywhere on the card, beside
  // its text too, reaches the link's handler from the card and follows the link.
  struct Case {
    const char* name;
    const char* body;
    int x, y;
    const char* target;
  } cases[] = {
      {"an inline block in the link's line",
       "<a href=\"next.html\" onclick=\"log.push(event.target.id)\"><span id=\"box\""
       " style=\"display:inline-block;width:40px;height:20px\"></span></a>",
       5, 5, "box"},
      {"the text of a card inside the link",
       "<div style=\"line-height:20px\"><a href=\"next.html\" style=\"background:#cccccc\""
       " onclick=\"log.push(event.target.id)\">before <div id=\"card\" style=\"background:#ffffff;"
       "border:1px solid #888888;padding:4px\">card</div> after</a></div>",
       12, 35, "card"},
      {"a card inside the link beside its text",
       "<div style=\"line-height:20px\"><a href=\"next.html\" style=\"background:#cccccc\""
       " onclick=\"log.push(event.target.id)\">before <div id=\"card\" style=\"background:#ffffff;"
       "border:1px solid #888888;padding:4px\">card</div> after</a></div>",
       300, 35, "card"},
  };
  for (const Case& c : cases) {
    site.navigations.clear();
    auto doc = Load(std::string(c.body) + "<script>var log = [];</script>");
    doc->SetSite(&site);
    DomNode* hit = doc->ElementFromPoint(c.x, c.y);
    ASSERT_NE(hit, nullptr) << c.name;
    ASSERT_NE(hit->Attribute("id"), nullptr) << c.name;
    EXPECT_EQ(*hit->Attribute("id"), c.target) << c.name;
    doc->PointerDown(c.x, c.y);
    doc->PointerUp(c.x, c.y);
    EXPECT_EQ(Eval(doc.get(), u"log.join(',')"), c.target) << c.name;
    ASSERT_EQ(site.navigations.size(), 1u) << c.name;
    EXPECT_EQ(site.navigations[0], "vyr:/app/next.html") << c.name;
  }
}

}  // namespace
}  // namespace platform::html
