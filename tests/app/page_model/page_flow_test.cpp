// How the real container lays out the flow of a page's blocks as CSS 2.1 defines it, read back
// through getBoundingClientRect: vertical margins that adjoin collapse into one, through any
// number of parents without a border or padding between them (a heading first in a section
// first in the body); and a tree that script built, laid out as the document holds it, even
// where the HTML parser would have built another from the same markup. Figures are worked out
// by hand from CSS's rules, in each test's comments.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/app/page_model/library_app.h"

namespace {

using vyr::test::pages::LibraryApp;
using vyr::test::pages::Logged;

// An element's top and height, and its top less another's: "top,height".
constexpr char kHead[] = R"html(<script>
function top(id) { return document.getElementById(id).getBoundingClientRect().top; }
function rise(id, from) { return top(id) - top(from); }
function tall(id) { var r = document.getElementById(id).getBoundingClientRect(); return r.bottom - r.top; }
</script>
<style>
.case { border: 1px solid #000; }
p, h2 { font-size: 16px; line-height: 20px; }
p { margin: 16px 0; }
</style>
)html";

// CSS 2.1's collapsing margins: a block's top margin adjoins its first in-flow child's when
// no border, padding or line box lies between them, and the root's does not collapse; the
// margin that results is the largest of the ones that adjoin. Each case below sits in a box with a
// border, which stops collapsing, so its figures are counted from that box's top.
//   h1 in a div, first in the body: the body's 8px, the div's 0 and the h1's 20px → 20 from
//     the top of the view; the body's box and the div's start there too.
//   p in a div in a div (c1): 16px → 1 + 16 = 17 below the case's top, the divs' boxes too;
//     the p's bottom margin goes through them the same way, so the case is
//     1 + 16 + 20 + 16 + 1 = 54 tall.
//   p (9px) in divs of 12px, 2px and 5px (c2): the largest, 12 → 1 + 12 = 13.
//   A 10px block with a 20px bottom margin, then an h2 with a 30px top margin inside two
//     divs (c3): the three margins adjoin → 30, the h2 at 1 + 10 + 30 = 41.
//   A div with 4px of top padding, a div, a p (c4): the padding parts the div's margin from
//     the p's; the p's 16px collapse with its parent's → 1 + 4 + 16 = 21.
//   A div with 2px of top padding and a 14px top margin in a div (c5): its own padding does
//     not stop its margin collapsing with its parent's → both at 1 + 14 = 15.
TEST(PageFlow, AdjoiningTopMarginsCollapseIntoOneThroughEveryParent) {
  LibraryApp app({}, kHead, R"html(<div id="lead"><h1 id="first"
  style="margin:20px 0;font-size:20px;line-height:30px">Title</h1></div>
<div class="case" id="c1"><div id="c1a"><div id="c1b"><p id="c1p">Text</p></div></div></div>
<div class="case" id="c2"><div style="margin-top:5px"><div style="margin-top:2px"><div id="c2d"
  style="margin-top:12px"><p id="c2p" style="margin-top:9px">Text</p></div></div></div></div>
<div class="case" id="c3"><div style="height:10px;margin-bottom:20px"></div><div id="c3d"><div><h2 id="c3h"
  style="margin:30px 0 0">Text</h2></div></div></div>
<div class="case" id="c4"><div style="padding-top:4px"><div><p id="c4p">Text</p></div></div></div>
<div class="case" id="c5"><div id="c5d"><div id="c5b" style="padding-top:2px;margin-top:14px"><p
  style="margin:0">Text</p></div></div></div>
<script>
function ready() {
  tell('FIRST', [top('first'), top('lead'), document.body.getBoundingClientRect().top].join(','));
  tell('C1', [rise('c1p', 'c1'), rise('c1a', 'c1'), rise('c1b', 'c1'), tall('c1')].join(','));
  tell('C2', [rise('c2p', 'c2'), rise('c2d', 'c2')].join(','));
  tell('C3', [rise('c3h', 'c3'), rise('c3d', 'c3')].join(','));
  tell('C4', rise('c4p', 'c4'));
  tell('C5', [rise('c5b', 'c5'), rise('c5d', 'c5')].join(','));
  VYRCC.VYRCCExit(64);
}
</script>)html", "Flow", 0x71);
  ASSERT_EQ(app.RunHeadless(), 64) << app.Log();
  const std::string log = app.Log();
  EXPECT_EQ(Logged(log, "ERROR"), "(none)") << log;
  EXPECT_EQ(Logged(log, "FIRST"), "20,20,20") << log;
  EXPECT_EQ(Logged(log, "C1"), "17,17,17,54") << log;
  EXPECT_EQ(Logged(log, "C2"), "13,13") << log;
  EXPECT_EQ(Logged(log, "C3"), "41,41") << log;
  EXPECT_EQ(Logged(log, "C4"), "21") << log;
  EXPECT_EQ(Logged(log, "C5"), "15,15") << log;
}

// A tree built by script that the HTML parser would not build from its markup: a div in a p
// (between two lines of text, as a page keeps buttons in a paragraph), an item in an item, a
// table in a p, a row straight in a table, a form in a form. Each is laid out where the
// document has it, its own rules (child, class, :first-child) apply, and the pointer finds it.
// Lines are 20px, a box with a border stops margins collapsing, tables have no spacing:
//   p.x: a line, the div (30px by `p > div`, 50px wide by `:first-child`, 7px in by the
//     p's padding from `p.x`), a line → the div 20 below the p's top, the p 20+30+20 = 70 tall.
//   li in li: the inner item on the outer one's second line → 20 below it, the outer 40 tall.
//   table in p: the p holds just the table, 12px tall by its cell → both 12 tall, same top.
//   tr in table: the row shows, its cell 40 x 25 by `#rt td` → the table 40 x 25.
//   form in form: `form form` gives the inner one 5px padding round a 10px div → 20 tall, its
//     top the outer's, which has no padding of its own.
TEST(PageFlow, TreesScriptBuildsAreLaidOutAsTheDocumentHoldsThem) {
  LibraryApp app({}, kHead, R"html(<style>
li { font-size: 16px; line-height: 20px; }
table { border-spacing: 0; }
td { padding: 0; }
p > div { height: 30px; }
p > div:first-child { width: 50px; }
p.x { padding-left: 7px; }
#rt td { width: 40px; height: 25px; }
form form { padding: 5px; }
</style>
<div class="case"><p id="p1" class="x">A</p></div>
<div class="case"><ul style="margin:0"><li id="outer">one</li></ul></div>
<div class="case"><p id="tp"></p></div>
<div class="case"><table id="rt"></table></div>
<div class="case"><form id="f1"></form></div>
<script>
function make(tag, id, parent) {
  var e = document.createElement(tag);
  if (id) e.id = id;
  parent.appendChild(e);
  return e;
}
function ready() {
  var p = document.getElementById('p1');
  make('div', 'pd', p);
  p.appendChild(document.createTextNode('B'));
  make('li', 'inner', document.getElementById('outer')).appendChild(document.createTextNode('two'));
  var table = make('table', 'tt', document.getElementById('tp'));
  make('div', 'tc', make('td', '', make('tr', '', make('tbody', '', table)))).style.height = '12px';
  make('td', 'rc', make('tr', '', document.getElementById('rt'))).appendChild(document.createTextNode('x'));
  make('div', '', make('form', 'f2', document.getElementById('f1'))).style.height = '10px';
  var d = document.getElementById('pd').getBoundingClientRect();
  var pr = document.getElementById('p1').getBoundingClientRect();
  tell('P', [d.top - pr.top, d.bottom - d.top, d.right - d.left, d.left - pr.left, tall('p1')].join(','));
  tell('LI', [rise('inner', 'outer'), tall('outer')].join(','));
  tell('TP', [rise('tt', 'tp'), tall('tt'), tall('tp')].join(','));
  var rt = document.getElementById('rt').getBoundingClientRect();
  tell('TR', [rt.right - rt.left, rt.bottom - rt.top].join(','));
  tell('FORM', [rise('f2', 'f1'), tall('f2')].join(','));
  var f2 = document.getElementById('f2').getBoundingClientRect();
  tell('HIT', [document.elementFromPoint(d.left + 20, d.top + 15).id,
               document.elementFromPoint(pr.left + 30, pr.top + 60).id,
               document.elementFromPoint(f2.left + 2, f2.top + 2).id].join(','));
  VYRCC.VYRCCExit(64);
}
</script>)html", "Trees", 0x72);
  ASSERT_EQ(app.RunHeadless(), 64) << app.Log();
  const std::string log = app.Log();
  EXPECT_EQ(Logged(log, "ERROR"), "(none)") << log;
  EXPECT_EQ(Logged(log, "P"), "20,30,50,7,70") << log;
  EXPECT_EQ(Logged(log, "LI"), "20,40") << log;
  EXPECT_EQ(Logged(log, "TP"), "0,12,12") << log;
  EXPECT_EQ(Logged(log, "TR"), "40,25") << log;
  EXPECT_EQ(Logged(log, "FORM"), "0,20") << log;
  // The div, the p's last line (below the div), and the inner form's padding.
  EXPECT_EQ(Logged(log, "HIT"), "pd,p1,f2") << log;
}

}  // namespace

// A box placed absolutely with no left, right, top or bottom of its own stands at its static
// place: where it would have stood in the flow as written. Each case is a 200px line of 20px
// in a box at the view's top left (the body has no margin), holding inline blocks of known
// widths, then the placed box (5 by 5), read as "left,top" from the view:
//   a span after a 50px block: after it on the line → 50,0;
//   after 30px and 40px blocks: 70,0;
//   first on the line: 0,0;
//   an inline block after a 50px block: inline-level too → 50,0;
//   on the second line, after a 50px block that the 180px block before it left no room for
//     beside it: 50,20;
//   a div after a 50px block: block-level, below the line at its start → 0,20;
//   a span with a left of its own: 10,0 (it is placed by its offsets);
//   a span inside an inline element (a b) after a 50px block: 50,0.
TEST(PageFlow, APlacedBoxWithoutOffsetsStandsWhereTheFlowWouldHavePutIt) {
  struct Case {
    const char* id;
    const char* before;  // the widths of the inline blocks on the line before it
    const char* tag;
    const char* own;     // its own style after position:absolute
    const char* place;
  };
  const Case kCases[] = {
      {"after", "50", "span", "", "50,0"},
      {"two", "30 40", "span", "", "70,0"},
      {"first", "", "span", "", "0,0"},
      {"inlineblock", "50", "span", "display:inline-block;", "50,0"},
      {"second", "180 50", "span", "", "50,20"},
      {"block", "50", "div", "", "0,20"},
      {"offset", "50", "span", "left:10px;", "10,0"},
      {"nested", "50", "span", "", "50,0"},
  };
  std::string body = "<style>body { margin: 0; } .line { position: relative; width: 200px; line-height: 20px; "
                     "font-size: 16px; } i { display: inline-block; height: 10px; }</style>\n";
  std::string script = "function ready() {\n  var ids = [";
  for (const Case& c : kCases) {
    body += std::string("<div class=\"line\">");
    for (const char* w = c.before; *w != 0;) {
      const int width = std::atoi(w);
      body += "<i style=\"width:" + std::to_string(width) + "px\"></i>";
      while (*w != 0 && *w != ' ') ++w;
      while (*w == ' ') ++w;
    }
    const bool nested = std::string(c.id) == "nested";
    body += std::string(nested ? "<b>" : "") + "<" + c.tag + " id=\"" + c.id +
            "\" style=\"position:absolute;width:5px;height:5px;" + c.own + "\"></" + c.tag + ">" +
            (nested ? "</b>" : "") + "</div>\n";
    script += std::string("'") + c.id + "',";
  }
  script += R"js(''];
  for (var i = 0; ids[i]; i++) {
    var el = document.getElementById(ids[i]), r = el.getBoundingClientRect();
    var line = el.parentNode.getBoundingClientRect();
    tell(ids[i], (r.left - line.left) + ',' + (r.top - line.top));
  }
  VYRCC.VYRCCExit(64);
}
</script>)js";
  LibraryApp app({}, "", body + "<script>\n" + script, "Static place", 0x72);
  ASSERT_EQ(app.RunHeadless(), 64) << app.Log();
  const std::string log = app.Log();
  EXPECT_EQ(Logged(log, "ERROR"), "(none)") << log;
  for (const Case& c : kCases) EXPECT_EQ(Logged(log, c.id), c.place) << c.id << "\n" << log;
}

// A sticky header (position: sticky, top: 10px, 40px tall) first in a block from 100 to 2100 of
// a page 5100px long, the body without margins. Unscrolled it stands where the flow puts it,
// at 100, and takes its room: the block after it starts at 140. Scrolled by 500 the flow has
// gone 500 up (the next block at 140 - 500) but the header is held 10px below the view's top,
// where the pointer finds it. Scrolled by 2100 its block's end (2100) holds it: its bottom
// there, its top at 2060, 40px above the view's top.
TEST(PageFlow, AStickyHeaderStaysAtItsOffsetFromTheViewsTopAsThePageScrolls) {
  LibraryApp app({}, "<style>body { margin: 0 }</style>" + std::string(kHead), R"html(
<div style="height:100px"></div>
<div id="block" style="height:2000px"><div id="head" style="position:sticky;top:10px;height:40px;background:#369">
Header</div><div id="next" style="height:20px"></div></div>
<div style="height:3000px"></div>
<script>
function at() {
  var hit = document.elementFromPoint(5, 20);
  return [pageYOffset, top('head'), top('next'), hit ? hit.id : 'none'].join(',');
}
function ready() {
  tell('START', at());
  window.scrollTo(0, 500);
  tell('HELD', at());
  window.scrollTo(0, 2100);
  tell('END', at());
  VYRCC.VYRCCExit(64);
}
</script>)html", "Sticky", 0x73);
  ASSERT_EQ(app.RunHeadless(), 64) << app.Log();
  const std::string log = app.Log();
  EXPECT_EQ(Logged(log, "ERROR"), "(none)") << log;
  EXPECT_EQ(Logged(log, "START"), "0,100,140,") << log;
  EXPECT_EQ(Logged(log, "HELD"), "500,10,-360,head") << log;
  EXPECT_EQ(Logged(log, "END"), "2100,-40,-1960,") << log;
}

// A text area on a line stands with its bottom edge on the baseline, as an inline block that
// scrolls its content does, whatever it holds; so what follows it stays where it is while
// text is typed or set into it, or the form is reset. The baseline is marked by an empty inline
// block 1px tall (its bottom on the baseline for the same reason). Each state logs the area's
// bottom less the mark's, then the tops of the form's buttons and of the block after the form,
// each less the form's top: those of the empty area, whatever is in it. An area that shows its
// hint stands as the empty one does.
TEST(PageFlow, ATextAreaKeepsItsPlaceOnTheLineWhateverItHolds) {
  LibraryApp app({}, "", R"html(<style>body { margin: 0; font: 16px serif; }</style>
<form id="f"><div>Notes <textarea id="ta" rows="3" cols="20"></textarea><i id="mark"
  style="display:inline-block;width:1px;height:1px"></i></div>
<div><input type="submit" id="go" value="Send"> <input type="reset" id="clear" value="Clear"></div></form>
<div id="after">after</div>
<form id="g"><div>Notes <textarea id="hinted" rows="3" cols="20" placeholder="Your notes"></textarea><i
  id="mark2" style="display:inline-block;width:1px;height:1px"></i></div></form>
<script>
function el(id) { return document.getElementById(id); }
function bottom(id) { return el(id).offsetTop + el(id).offsetHeight; }
function places(area, mark, form) {
  var top = el(form).offsetTop, out = [bottom(area) - bottom(mark)];
  if (form == 'f') out.push(el('go').offsetTop - top, el('clear').offsetTop - top, el('after').offsetTop - top);
  return out.join(',');
}
function ready() {
  tell('EMPTY', places('ta', 'mark', 'f'));
  el('ta').value = 'x';
  tell('ONE', places('ta', 'mark', 'f'));
  el('ta').value = 'one\ntwo\nthree\nfour\nfive';
  tell('LINES', places('ta', 'mark', 'f'));
  el('f').reset();
  tell('RESET', [el('ta').value.length, places('ta', 'mark', 'f')].join(';'));
  tell('HINT', places('hinted', 'mark2', 'g'));
  VYRCC.VYRCCExit(64);
}
</script>)html", "Text area", 0x74);
  ASSERT_EQ(app.RunHeadless(), 64) << app.Log();
  const std::string log = app.Log();
  EXPECT_EQ(Logged(log, "ERROR"), "(none)") << log;
  const std::string empty = Logged(log, "EMPTY");
  ASSERT_EQ(empty.substr(0, 2), "0,") << "the empty area on the baseline\n" << log;
  EXPECT_EQ(Logged(log, "ONE"), empty) << "one character typed\n" << log;
  EXPECT_EQ(Logged(log, "LINES"), empty) << "more lines than it shows\n" << log;
  EXPECT_EQ(Logged(log, "RESET"), "0;" + empty) << "the form reset\n" << log;
  EXPECT_EQ(Logged(log, "HINT"), "0") << "an area showing its hint\n" << log;
}
