// Ranges and selections a page's script makes, in the real container: the boundary points and
// texts of ranges as the DOM standard works them out (each case's answer written by hand from
// the standard's rules, not from the container), the selection's methods that select, the
// page's commands, and the mode's document.selection and text ranges of fields. On a private X
// server: a copy button puts a number on the clipboard and the script's selection is painted
// as the user's is, a field's caret placed by a text range takes what the user types, a web
// page copies only for the user's click, and the page's context menu copies the selection.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tests/app/page_model/library_app.h"
#include "tests/app/page_model/on_screen.h"
#include "tests/host/loopback_http_server.h"
#include "tests/support/process.h"
#include "tests/support/run_tool.h"

namespace {

using vyr::test::pages::kViewX;
using vyr::test::pages::kViewY;
using vyr::test::pages::LibraryApp;
using vyr::test::pages::Logged;
using vyr::test::pages::OnScreen;

// The nodes every case starts from, made afresh for each: box holds a paragraph (t1 "Hello ",
// b with t2 "big", t3 " world"), a comment and a list (one with t4 "one", two with t5 "two").
// d(node) names a node: #id for an element, the data in quotes for text, ! for a comment and
// doc for the document; range(r) gives a range's ends, collapsed, common ancestor and text.
const char kFixture[] = R"html(
<div id="box"></div>
<input id="f" value="abcdef"><input id="pw" type="password" value="secret">
<script>
var box, p, b, list, one, two, t1, t2, t3, t4, t5, r, s = getSelection();
function setup() {
  s.removeAllRanges();
  box = document.getElementById('box');
  box.innerHTML = '<p id="p">Hello <b id="b">big</b> world</p><!--note--><ul id="list"><li id="one">one</li><li id="two">two</li></ul>';
  p = document.getElementById('p'); b = document.getElementById('b'); list = document.getElementById('list');
  one = document.getElementById('one'); two = document.getElementById('two');
  t1 = p.firstChild; t2 = b.firstChild; t3 = p.lastChild; t4 = one.firstChild; t5 = two.firstChild;
  r = document.createRange();
}
function d(n) {
  if (n === null || n === undefined) return 'null';
  if (n === document) return 'doc';
  if (n.nodeType == 3) return '"' + n.data + '"';
  if (n.nodeType == 8) return '!';
  return '#' + n.id;
}
function range(r) {
  return [d(r.startContainer), r.startOffset, d(r.endContainer), r.endOffset, r.collapsed, d(r.commonAncestorContainer),
          '[' + r.toString() + ']'].join();
}
function ends() {
  return [d(s.anchorNode), s.anchorOffset, d(s.focusNode), s.focusOffset, s.isCollapsed, s.rangeCount,
          '[' + s.toString().replace(/\n/g, '<br>') + ']'].join();
}
function code(f) { try { f(); return 'none'; } catch (e) { return e.code; } }
</script>)html";

struct Case {
  const char* name;
  const char* script;  // runs after setup(); its value is logged
  const char* want;
};

// Each answer from the standard: a boundary point (node, offset) is before another in tree
// order, a setStart past the end (or in another tree) collapses the range there, toString
// joins the data of the text nodes between the ends, cut at the end points.
const Case kRangeCases[] = {
    {"new", "range(r)", "doc,0,doc,0,true,doc,[]"},
    {"contents", "r.selectNodeContents(p); range(r)", "#p,0,#p,3,false,#p,[Hello big world]"},
    {"node", "r.selectNode(b); range(r)", "#p,1,#p,2,false,#p,[big]"},
    {"text ends", "r.setStart(t1, 2); r.setEnd(t3, 3); range(r)",
     "\"Hello \",2,\" world\",3,false,#p,[llo big wo]"},
    {"end before start", "r.setStart(t3, 2); r.setEnd(t1, 1); range(r)",
     "\"Hello \",1,\"Hello \",1,true,\"Hello \",[]"},
    {"before and after", "r.setStartBefore(b); r.setEndAfter(list); range(r)",
     "#p,1,#box,3,false,#box,[big worldonetwo]"},
    {"collapse to end", "r.setStart(one, 0); r.setEnd(two, 1); r.collapse(false); range(r)",
     "#two,1,#two,1,true,#two,[]"},
    {"text contents", "r.selectNodeContents(t2); range(r)", "\"big\",0,\"big\",3,false,\"big\",[big]"},
    {"across blocks", "r.setStart(t1, 6); r.setEnd(t4, 1); range(r)",
     "\"Hello \",6,\"one\",1,false,#box,[big worldo]"},
    {"clone", "r.selectNode(b); var c = r.cloneRange(); c.collapse(true); range(c) + '/' + range(r)",
     "#p,1,#p,1,true,#p,[]/#p,1,#p,2,false,#p,[big]"},
    {"comparisons",
     "r.selectNode(b); var z = document.createRange(); z.selectNodeContents(list);"
     "[r.compareBoundaryPoints(Range.START_TO_START, z), r.compareBoundaryPoints(Range.END_TO_START, z),"
     " z.compareBoundaryPoints(Range.START_TO_START, r), r.comparePoint(t3, 0), r.isPointInRange(t2, 1),"
     " r.intersectsNode(t3), r.intersectsNode(b), r.comparePoint(t1, 6)].join()",
     "-1,-1,1,1,true,false,true,-1"},
    {"errors",
     "[code(function () { r.setStart(t1, 7); }), code(function () { r.setStartBefore(document); }),"
     " code(function () { r.selectNodeContents(document.doctype); }),"
     " code(function () { r.compareBoundaryPoints(7, r); }), code(function () { r.setEnd(t1, 6); })].join()",
     "1,24,24,9,none"},
    {"extract", "r.setStart(t1, 2); r.setEnd(t3, 3); var f = r.extractContents();"
                "range(r) + '/' + f.childNodes.length + ',' + f.childNodes[1].nodeName + '/' + p.innerHTML",
     "#p,1,#p,1,true,#p,[]/3,B/Herld"},
    {"clone contents", "r.setStart(t2, 1); r.setEnd(t4, 2); var f = r.cloneContents();"
                       "f.childNodes.length + ',' + f.firstChild.nodeName + ',' + f.lastChild.nodeName + ','"
                       "+ f.lastChild.childNodes[0].firstChild.data + '/' + box.textContent",
     "3,P,UL,on/Hello big worldonetwo"},
    {"delete", "r.setStart(t2, 1); r.setEnd(t3, 2); r.deleteContents(); range(r) + '/' + p.innerHTML",
     "#p,2,#p,2,true,#p,[]/Hello <b id=\"b\">b</b>orld"},
    {"insert", "r.setStart(t1, 2); r.insertNode(document.createTextNode('X')); range(r) + '/' + p.innerHTML",
     "\"He\",2,#p,2,false,#p,[X]/HeXllo <b id=\"b\">big</b> world"},
    {"surround", "r.setStart(t1, 0); r.setEnd(t1, 5); r.surroundContents(document.createElement('i'));"
                 "range(r) + '/' + p.innerHTML",
     "#p,1,#p,2,false,#p,[Hello]/<i>Hello</i> <b id=\"b\">big</b> world"},
};

// The selection as script sets it: it tells back the ends it was given, its text is the text
// laid out between them (a line break between blocks), and the range it shows is live.
const Case kSelectionCases[] = {
    {"add range", "r.setStart(t1, 2); r.setEnd(t3, 3); s.addRange(r); ends() + ',' + (s.getRangeAt(0) === r)",
     "\"Hello \",2,\" world\",3,false,1,[llo big wo],true"},
    {"live range", "r.setStart(t1, 2); r.setEnd(t3, 3); s.addRange(r); r.setEnd(t2, 3); ends()",
     "\"Hello \",2,\"big\",3,false,1,[llo big]"},
    {"selection's own range", "s.setBaseAndExtent(t1, 1, t3, 3); var g = s.getRangeAt(0); g.setEnd(t2, 2);"
                              "ends() + ',' + (s.getRangeAt(0) === g)",
     "\"Hello \",1,\"big\",2,false,1,[ello bi],true"},
    {"range let go", "r.selectNode(b); s.addRange(r); s.selectAllChildren(list); r.setEnd(t3, 2);"
                     "ends() + ',' + (s.getRangeAt(0) === r)",
     "#list,0,#list,2,false,1,[one<br>two],false"},
    {"second range ignored", "r.selectNode(b); s.addRange(r); var q = document.createRange(); q.selectNode(list);"
                             "s.addRange(q); ends()",
     "#p,1,#p,2,false,1,[big]"},
    {"all children", "s.selectAllChildren(list); ends()", "#list,0,#list,2,false,1,[one<br>two]"},
    {"extend", "s.collapse(t1, 1); s.extend(t4, 2); ends()", "\"Hello \",1,\"one\",2,false,1,[ello big world<br>on]"},
    {"backwards", "s.setBaseAndExtent(t3, 3, t1, 1); ends() + '/' + range(s.getRangeAt(0))",
     "\" world\",3,\"Hello \",1,false,1,[ello big wo]/\"Hello \",1,\" world\",3,false,#p,[ello big wo]"},
    {"collapse to start", "s.setBaseAndExtent(t3, 3, t1, 1); s.collapseToStart(); ends() + ',' + s.type",
     "\"Hello \",1,\"Hello \",1,true,1,[],Caret"},
    {"contains", "s.selectAllChildren(p); [s.containsNode(b), s.containsNode(list), s.containsNode(list, true),"
                 " s.containsNode(t1, true)].join()",
     "true,false,false,true"},
    {"errors", "[code(function () { s.getRangeAt(0); }), code(function () { s.extend(t1, 0); }),"
               " code(function () { s.collapse(t1, 99); }), code(function () { s.selectAllChildren(document.doctype); })]"
               ".join()",
     "1,11,1,24"},
    {"mode's selection", "s.selectAllChildren(b); var t = document.selection.type + ',' + document.selection.createRange().text;"
                         "document.selection.empty(); t + ',' + s.rangeCount + ',' + document.selection.type",
     "Text,big,0,None"},
    {"body text range", "var t = document.body.createTextRange(); t.moveToElementText(p); t.select();"
                        "t.text + ',' + ends() + ',' + t.parentElement().id",
     "Hello big world,#p,0,#p,3,false,1,[Hello big world],p"},
    {"commands", "s.selectAllChildren(b); [document.queryCommandSupported('copy'), document.queryCommandSupported('bold'),"
                 " document.queryCommandEnabled('copy'), document.execCommand('bold'), document.execCommand('Unselect'),"
                 " s.rangeCount, document.queryCommandEnabled('copy')].join()",
     "true,false,true,false,true,0,false"},
    {"field text range", "var f = document.getElementById('f'); f.focus(); var t = f.createTextRange(); t.collapse();"
                         "t.moveStart('character', 2); t.moveEnd('character', 2); var text = t.text; t.select();"
                         "var chosen = document.selection.createRange(), before = f.createTextRange();"
                         "before.setEndPoint('EndToStart', chosen);"
                         "[text, f.selectionStart, f.selectionEnd, chosen.text, before.text, t.move('character', 10),"
                         " t.text, t.parentElement() === f, document.selection.type].join()",
     "cd,2,4,cd,ab,2,,true,Text"},
    {"caret by bookmark", "var f = document.getElementById('f'); f.focus(); f.setSelectionRange(4, 4);"
                          "var chosen = document.selection.createRange(), whole = f.createTextRange(), before = whole.duplicate();"
                          "whole.moveToBookmark(chosen.getBookmark()); before.setEndPoint('EndToStart', whole);"
                          "var t = document.body.createTextRange(); t.moveToElementText(b); var mark = t.getBookmark();"
                          "var u = document.body.createTextRange(); u.moveToBookmark(mark);"
                          "[before.text.length, whole.text === '', u.text, u.isEqual(t)].join()",
     "4,true,big,true"},
    {"password field", "var pw = document.getElementById('pw'); pw.focus(); pw.select();"
                       "[pw.selectionEnd, document.queryCommandEnabled('copy'), pw.createTextRange().queryCommandEnabled('copy'),"
                       " document.getElementById('f').createTextRange().queryCommandEnabled('copy')].join()",
     "6,false,false,true"},
};

// The page runs each case's script (its last expression's value is logged as <prefix><n>).
std::string CasesScript(const Case* cases, size_t count, const char* prefix) {
  std::string script = "<script>\nvar cases = [\n";
  for (size_t i = 0; i < count; ++i) {
    script += "  '";
    for (const char* c = cases[i].script; *c != 0; ++c) {
      if (*c == '\'' || *c == '\\') script += '\\';
      script += *c;
    }
    script += "',\n";
  }
  return script + "];\nfunction ready() {\n  for (var i = 0; i < cases.length; ++i) {\n"
                  "    try { setup(); tell('" + prefix + "' + i, eval(cases[i])); } catch (e) { tell('" + prefix +
                  "' + i, 'threw ' + e.message); }\n  }\n  VYRCC.VYRCCExit(64);\n}\n</script>";
}

TEST(PageRanges, RangesHaveTheBoundaryPointsAndTextTheStandardGives) {
  LibraryApp app({}, "", std::string(kFixture) + CasesScript(kRangeCases, std::size(kRangeCases), "R"), "Ranges");
  ASSERT_EQ(app.RunHeadless(), 64) << app.Log();
  const std::string log = app.Log();
  for (size_t i = 0; i < std::size(kRangeCases); ++i) {
    EXPECT_EQ(Logged(log, "R" + std::to_string(i)), kRangeCases[i].want) << kRangeCases[i].name;
  }
  EXPECT_EQ(Logged(log, "ERROR"), "(none)") << log;
}

TEST(PageRanges, ScriptSelectsAndTheModesSelectionAndTextRangesReadIt) {
  LibraryApp app({}, "", std::string(kFixture) + CasesScript(kSelectionCases, std::size(kSelectionCases), "S"),
                 "Selections");
  ASSERT_EQ(app.RunHeadless(), 64) << app.Log();
  const std::string log = app.Log();
  for (size_t i = 0; i < std::size(kSelectionCases); ++i) {
    EXPECT_EQ(Logged(log, "S" + std::to_string(i)), kSelectionCases[i].want) << kSelectionCases[i].name;
  }
  EXPECT_EQ(Logged(log, "ERROR"), "(none)") << log;
}

// A phone number with a copy button, and other words: the button selects the number by script
// and copies it. BOXES gives the number's, the other words' and the button's boxes in the view
// (left, top, right, bottom); every release logs SEL<n> with the selected text. The page lets
// the browser show its own context menu.
const char kCopyButton[] = R"html(
<style>body { font: 16px sans-serif; margin: 8px; } button { width: 90px; height: 30px; }</style>
<p><span id="num">555 0199</span> <span id="other">Other words</span></p>
<button id="copy">Copy</button>
<script>
var releases = 0;
function VYROnContextMenu() { return 8193; }
document.getElementById('copy').onclick = function () {
  var r = document.createRange();
  r.selectNodeContents(document.getElementById('num'));
  var s = getSelection();
  s.removeAllRanges();
  s.addRange(r);
  tell('COPIED', document.execCommand('copy') + ',' + s.toString());
};
document.onmouseup = function () { releases += 1; tell('SEL' + releases, getSelection().toString()); };
function ready() {
  VYRCC.VYRSetWindowPos('', 40, 50, 420, 240);
  VYRCC.VYRShowWindow(true);
  function box(id) {
    var r = document.getElementById(id).getBoundingClientRect();
    return [Math.ceil(r.left), Math.ceil(r.top), Math.floor(r.right), Math.floor(r.bottom)].join();
  }
  tell('BOXES', [box('num'), box('other'), box('copy')].join());
}
</script>)html";

struct Box {
  int left = 0, top = 0, right = 0, bottom = 0;
  std::pair<int, int> Middle() const { return {(left + right) / 2, (top + bottom) / 2}; }
  int Area() const { return (right - left) * (bottom - top); }
};

class CopyButtonOnScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!screen_.Ready()) GTEST_SKIP() << "Xvfb could not be started";
    ASSERT_TRUE(screen_.Started());
    int v[12] = {};
    ASSERT_EQ(sscanf(screen_.Text("BOXES").c_str(), "%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d", &v[0], &v[1], &v[2], &v[3],
                     &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &v[10], &v[11]),
              12)
        << Log();
    for (int i = 0; i < 3; ++i) {
      boxes_[i] = Box{v[4 * i] + kViewX, v[4 * i + 1] + kViewY, v[4 * i + 2] + kViewX, v[4 * i + 3] + kViewY};
    }
  }
  std::string Log() { return app_.Log(); }
  // Pixels of the selection's blue in the box.
  int BluePixels(const Box& b) {
    int blue = 0;
    for (uint32_t p : screen_.Pixels(b.left, b.top, b.right - b.left, b.bottom - b.top)) {
      const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, bl = p & 0xFF;
      if (bl > 200 && r < 120 && g > 100 && g < 200) ++blue;
    }
    return blue;
  }
  bool Drag(std::pair<int, int> from, std::pair<int, int> to) {
    auto move = [&](int x, int y) { return screen_.Xdotool({"mousemove", std::to_string(x), std::to_string(y)}) == 0; };
    bool ok = move(from.first, from.second) && screen_.Xdotool({"mousedown", "1"}) == 0;
    for (int step = 1; step <= 4; ++step) {
      ok = ok && move(from.first + (to.first - from.first) * step / 4, from.second + (to.second - from.second) * step / 4);
    }
    return ok && screen_.Xdotool({"mouseup", "1"}) == 0;
  }

  LibraryApp app_{{}, "", kCopyButton, "Copy button"};
  OnScreen screen_{app_};
  Box boxes_[3];  // the number, the other words, the button
};

// The copy button's script selects the number and copies it: the number is on the clipboard,
// painted white on blue as a user's selection is, and the user's own drag then replaces it.
TEST_F(CopyButtonOnScreen, AScriptsSelectionIsCopiedDrawnAndReplacedByTheUsersDrag) {
  const Box& number = boxes_[0];
  const Box& other = boxes_[1];
  EXPECT_EQ(BluePixels(number), 0);
  ASSERT_EQ(screen_.Click(boxes_[2].Middle()), 0);
  EXPECT_TRUE(screen_.Heard("COPIED", "true,555 0199")) << Log();
  EXPECT_TRUE(vyr::test::Eventually([&] { return screen_.Clipboard() == "555 0199"; })) << screen_.Clipboard();
  EXPECT_TRUE(vyr::test::Eventually([&] { return BluePixels(number) > number.Area() / 3; })) << Log();
  EXPECT_EQ(BluePixels(other), 0);

  ASSERT_TRUE(Drag({other.left + 1, (other.top + other.bottom) / 2}, {other.right - 1, (other.top + other.bottom) / 2}));
  EXPECT_TRUE(screen_.Heard("SEL2", "Other words")) << Log();
  EXPECT_TRUE(vyr::test::Eventually([&] { return BluePixels(number) == 0; })) << Log();
  EXPECT_TRUE(vyr::test::Eventually([&] { return BluePixels(other) > other.Area() / 3; })) << Log();
  EXPECT_EQ(Logged(Log(), "ERROR"), "(none)") << Log();
}

// The page's context menu, which the application lets the browser show, offers Copy while text
// is selected: choosing it puts the selection on the clipboard.
TEST_F(CopyButtonOnScreen, ThePagesContextMenuCopiesTheSelection) {
  const Box& other = boxes_[1];
  ASSERT_TRUE(Drag({other.left + 1, (other.top + other.bottom) / 2}, {other.right - 1, (other.top + other.bottom) / 2}));
  EXPECT_TRUE(screen_.Heard("SEL1", "Other words")) << Log();
  EXPECT_EQ(screen_.Clipboard(), "");
  const auto at = other.Middle();
  ASSERT_EQ(screen_.Xdotool({"mousemove", std::to_string(at.first), std::to_string(at.second), "click", "3"}), 0);
  // The menu opens at the pointer, its first item (Copy) at its top; its light face stands
  // where the page is white.
  const int probeX = at.first + 200, probeY = at.second + 5;
  ASSERT_TRUE(vyr::test::Eventually([&] { return screen_.Pixels(probeX, probeY, 1, 1).at(0) != 0xFFFFFF; }))
      << "no menu opened" << Log();
  ASSERT_EQ(screen_.Click({at.first + 40, at.second + 10}), 0);
  EXPECT_TRUE(vyr::test::Eventually([&] { return screen_.Clipboard() == "Other words"; })) << screen_.Clipboard();
  EXPECT_EQ(screen_.ExitCode(), -1) << Log();
}

// A field whose caret the page puts after its third character with a text range, as pages of
// the mode do: the user's typing goes in there; a text range's selection in the field is what
// the page's copy takes.
TEST(PageTextRangeOnScreen, AFieldsCaretPlacedByATextRangeTakesTheUsersTyping) {
  LibraryApp app({}, "", R"html(
<input id="f" value="abcdef" style="font: 16px sans-serif; width: 200px">
<button id="place" style="width: 90px; height: 30px">Place</button>
<button id="copy" style="width: 90px; height: 30px">Copy</button>
<script>
var f = document.getElementById('f');
document.getElementById('copy').onclick = function () {
  var t = f.createTextRange();
  t.moveStart('character', 1);
  t.moveEnd('character', -2);
  t.select();
  tell('FIELD', document.execCommand('copy') + ',' + document.selection.createRange().text);
};
document.getElementById('place').onclick = function () {
  var t = f.createTextRange();
  t.collapse(true);
  t.move('character', 3);
  t.select();
  tell('CARET', f.selectionStart + ',' + f.selectionEnd + ',' + (document.activeElement === f));
};
f.onkeyup = function () { tell('VALUE', f.value); };
function ready() {
  VYRCC.VYRSetWindowPos('', 40, 50, 420, 240);
  VYRCC.VYRShowWindow(true);
  function middle(id) {
    var r = document.getElementById(id).getBoundingClientRect();
    return Math.round((r.left + r.right) / 2) + ',' + Math.round((r.top + r.bottom) / 2);
  }
  tell('PLACE', middle('place') + ';' + middle('copy'));
}
</script>)html", "Caret");
  OnScreen screen(app);
  if (!screen.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ASSERT_TRUE(screen.Started());
  const std::vector<std::pair<int, int>> place = screen.Places("PLACE");
  ASSERT_EQ(place.size(), 2u) << app.Log();
  ASSERT_EQ(screen.Click(place[0]), 0);
  EXPECT_TRUE(screen.Heard("CARET", "3,3,true")) << app.Log();
  ASSERT_EQ(screen.Xdotool({"type", "X"}), 0);
  EXPECT_TRUE(screen.Heard("VALUE", "abcXdef")) << app.Log();
  // The field's text but its first and last two characters, selected by a text range, copied.
  ASSERT_EQ(screen.Click(place[1]), 0);
  EXPECT_TRUE(screen.Heard("FIELD", "true,bcXd")) << app.Log();
  EXPECT_TRUE(vyr::test::Eventually([&] { return screen.Clipboard() == "bcXd"; })) << screen.Clipboard();
  EXPECT_EQ(Logged(app.Log(), "ERROR"), "(none)") << app.Log();
}

// A web page (in a frame of the application's page, from its own server) selects its text and
// asks to copy it: refused while it loads and from a timer, done from the handler of the user's
// click on its button. It tells its server what it got and where its button is.
TEST(PageCopyRights, AWebPageCopiesOnlyForTheUsersClick) {
  const std::string remote = R"html(<html><body style="margin:0; font: 16px sans-serif">
<p id="n">web 42</p><button id="b" style="width: 90px; height: 30px">Copy</button>
<script>
function report(what) { var x = new XMLHttpRequest(); x.open('GET', '/report?' + what, false); x.send(); }
var r = document.createRange();
r.selectNodeContents(document.getElementById('n'));
getSelection().addRange(r);
report('load-' + document.execCommand('copy'));
setTimeout(function () { report('timer-' + document.execCommand('copy')); }, 0);
var b = document.getElementById('b').getBoundingClientRect();
report('place-' + Math.round((b.left + b.right) / 2) + ',' + Math.round((b.top + b.bottom) / 2));
document.getElementById('b').onclick = function () { report('click-' + document.execCommand('copy')); };
</script></body></html>)html";
  vyr::host::testing::LoopbackHttpServer server(
      {{"/remote.html", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                            std::to_string(remote.size()) + "\r\nConnection: close\r\n\r\n" + remote}});
  LibraryApp app({}, "", "<iframe id=\"web\" src=\"" + server.Base() + "/remote.html\" "
                         "style=\"position:absolute; left:0; top:0; width:300px; height:150px; border:0\"></iframe>" +
                         R"html(<script>
function ready() {
  VYRCC.VYRSetWindowPos('', 40, 50, 420, 240);
  VYRCC.VYRShowWindow(true);
  tell('SHOWN', 'yes');
}
</script>)html", "Web copy", 0x85);
  OnScreen screen(app);
  if (!screen.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ASSERT_TRUE(screen.Started());
  ASSERT_TRUE(screen.Heard("SHOWN", "yes")) << app.Log();
  auto reported = [&](const std::string& prefix) {
    std::string found;
    vyr::test::Eventually([&] {
      for (const std::string& path : server.Paths()) {
        if (path.rfind("/report?" + prefix, 0) == 0) found = path.substr(8 + prefix.size());
      }
      return !found.empty();
    });
    return found;
  };
  EXPECT_EQ(reported("load-"), "false");
  EXPECT_EQ(reported("timer-"), "false");
  EXPECT_EQ(screen.Clipboard(), "") << "the web page filled the clipboard by itself";
  int x = 0, y = 0;
  ASSERT_EQ(sscanf(reported("place-").c_str(), "%d,%d", &x, &y), 2);
  ASSERT_EQ(screen.Click({x + kViewX, y + kViewY}), 0);
  EXPECT_EQ(reported("click-"), "true");
  EXPECT_TRUE(vyr::test::Eventually([&] { return screen.Clipboard() == "web 42"; })) << screen.Clipboard();
  EXPECT_EQ(screen.ExitCode(), -1) << app.Log();
}

}  // namespace
