// The mode's own window members and pointer capture, as pages written for its browser use them,
// in the real container: handlers attached to the window (attachEvent), an element that holds
// the pointer (setCapture) through a drag that leaves the element and the window, the window's
// small members (navigate, offscreenBuffering, maxConnectionsPerServer) and toStaticHTML fed
// hostile markup. Each page logs what it saw ("key=value|" lines).
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>

#include <string>
#include <utility>
#include <vector>

#include "tests/app/page_model/library_app.h"
#include "tests/app/page_model/on_screen.h"
#include "tests/interop/desktop/container.h"
#include "tests/interop/desktop/xvfb.h"
#include "tests/support/process.h"

namespace {

using vyr::test::pages::kViewX;
using vyr::test::pages::kViewY;
using vyr::test::pages::LibraryApp;
using vyr::test::pages::Logged;
using vyr::test::pages::OnScreen;

constexpr int kDone = 61;

// A script expression as a JavaScript string literal.
std::string JsText(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\\' || c == '\'') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    // "</script>" inside the literal would end the page's script element.
    if (c == '/' && !out.empty() && out.back() == '<') out += '\\';
    out += c;
  }
  return out + "'";
}

struct Probe {
  const char* what;
  std::string expression;
  std::string reads;
};

// Runs the expressions once the page loaded, each as the page would write it; what each gives
// (as text, or "threw") is logged under CASE<n>. `files` lie beside the page (name, content).
void ExpectProbes(const std::string& body, const std::string& head, const std::vector<Probe>& probes,
                  const std::vector<std::pair<std::string, std::string>>& files = {}) {
  std::string list;
  for (const Probe& p : probes) list += (list.empty() ? "" : ",\n  ") + JsText(p.expression);
  LibraryApp app({}, head + "<script>\nvar probes = [\n  " + list + R"js(];
function ready() {
  for (var i = 0; i < probes.length; i++) {
    var text;
    try { text = String(eval(probes[i])); } catch (e) { text = 'threw'; }
    tell('CASE' + i, text);
  }
  VYRCC.VYRCCExit()js" + std::to_string(kDone) + R"js();
}
</script>
)js",
                 body, "Old Window");
  for (const auto& [name, content] : files) vyr::testing::WriteFile(app.File(name), content);
  ASSERT_EQ(app.RunHeadless(), kDone) << app.Log();
  for (size_t i = 0; i < probes.size(); ++i) {
    EXPECT_EQ(Logged(app.Log(), "CASE" + std::to_string(i)), probes[i].reads) << probes[i].what << "\n"
                                                                               << probes[i].expression;
  }
  EXPECT_EQ(Logged(app.Log(), "ERROR"), "(none)") << app.Log();
}

// Handlers attached to the window hear its events after its own handler, in the order they
// were attached, with the window as `this` and window.event set; one function attached twice
// runs once, a detached one not at all. fireEvent runs them and says whether one cancelled.
TEST(PageOldWindow, AttachedHandlersHearTheWindowsEventsInOrder) {
  const std::string head = R"js(<script>
var order = [];
function a() { order.push('a:' + (this === window) + ':' + window.event.type); }
function b() { order.push('b'); }
function c() { order.push('c'); }
window.attachEvent('onload', a);
window.attachEvent('onload', b);
window.attachEvent('onload', a);
window.attachEvent('onload', c);
window.detachEvent('onload', c);
// The window's own handler replaces the body's: the last attached one runs the probes.
window.attachEvent('onload', function () { ready(); });
window.onload = function () { order.push('own'); };
var resized = [];
function r1() { resized.push('r1'); }
function r2() { resized.push('r2'); return false; }
</script>
)js";
  const std::vector<Probe> probes = {
      {"the members are the window's", "'attachEvent' in window && 'detachEvent' in window && 'fireEvent' in window",
       "true"},
      {"load heard by the own handler first, then those attached", "order.join(',')", "own,a:true:load,b"},
      {"attaching answers true", "window.attachEvent('onresize', r1)", "true"},
      {"fired: heard, not cancelled", "[window.fireEvent('onresize'), resized.join(',')].join(':')", "true:r1"},
      {"a handler that returns false cancels",
       "window.attachEvent('onresize', r2), resized = [], [window.fireEvent('onresize'), resized.join(',')].join(':')",
       "false:r1,r2"},
      {"detached, it hears no more",
       "window.detachEvent('onresize', r2), resized = [], window.fireEvent('onresize'), resized.join(',')", "r1"},
      {"a name without on", "resized = [], window.fireEvent('resize'), resized.join(',')", "r1"},
      {"no function: nothing attached", "window.attachEvent('onresize', 5)", "false"},
      {"no handler: an error for the page", "window.attachEvent('onresize')", "threw"},
      {"detaching what was never attached", "window.detachEvent('onscroll', r1), 'fine'", "fine"},
  };
  ExpectProbes("<p>page</p>", head, probes);
}

// setCapture outside a drag: another element's capture takes it and the first hears
// losecapture; the document's releaseCapture ends whichever holds it; an element's only its own.
TEST(PageOldWindow, CaptureMovesBetweenElementsAndLosecaptureTellsTheOneThatLostIt) {
  const std::string head = R"js(<script>
var lost = [];
function heard() { var l = lost.join(','); lost = []; return l; }
</script>
)js";
  const std::string body = R"html(<div id="a" onlosecapture="lost.push('a')">a</div>
<div id="b">b<span id="inner">i</span></div>
<script>document.getElementById('b').onlosecapture = function () { lost.push('b:' + window.event.type); };</script>)html";
  const std::vector<Probe> probes = {
      {"the members", "typeof document.body.setCapture + typeof document.body.releaseCapture + "
                      "typeof document.releaseCapture",
       "functionfunctionfunction"},
      {"taken: nothing lost", "document.getElementById('a').setCapture(), heard()", ""},
      {"taken again by the holder: nothing lost", "document.getElementById('a').setCapture(false), heard()", ""},
      {"taken by another", "document.getElementById('b').setCapture(true), heard()", "a"},
      {"released by an element that does not hold it", "document.getElementById('a').releaseCapture(), heard()",
       ""},
      {"released by the document", "document.releaseCapture(), heard()", "b:losecapture"},
      {"released when none holds it", "document.releaseCapture(), heard()", ""},
      {"released by its holder", "var inner = document.getElementById('inner'); inner.setCapture(); inner.releaseCapture(), "
                                 "heard()",
       ""},
      {"odd arguments", "document.getElementById('a').setCapture('x', 3, null), document.releaseCapture(), heard()",
       "a"},
      {"taken by an element out of the page: nothing held",
       "document.createElement('div').setCapture(), document.releaseCapture(), heard()", ""},
  };
  ExpectProbes(body, head, probes);
}

// The window's small members as the mode's browser reports them.
TEST(PageOldWindow, SmallMembersAnswerAsTheModesWindow) {
  const std::vector<Probe> probes = {
      {"connections per server", "window.maxConnectionsPerServer", "6"},
      {"buffering", "window.offscreenBuffering", "auto"},
      {"buffering set", "window.offscreenBuffering = true, window.offscreenBuffering", "true"},
      {"a profiler mark is nothing", "typeof window.msWriteProfilerMark('mark')", "undefined"},
      {"navigate", "typeof window.navigate", "function"},
      {"toStaticHTML without markup", "[toStaticHTML(), toStaticHTML(null), toStaticHTML('')].join(',')", ",,"},
  };
  ExpectProbes("<p>page</p>", "", probes);
}

// window.navigate goes where location.assign goes: the second page logs.
TEST(PageOldWindow, NavigateLoadsThePage) {
  LibraryApp app({}, "", "<script>function ready() { window.navigate('second.html'); }</script>", "Old Window");
  vyr::testing::WriteFile(app.File("second.html"),
                          "<html><body><script>VYRCC.VYRLog('SECOND=' + location.pathname.split(/[\\\\/]/).pop() + '|');"
                          "VYRCC.VYRCCExit(" + std::to_string(kDone) + ");</script></body></html>");
  ASSERT_EQ(app.RunHeadless(), kDone) << app.Log();
  EXPECT_EQ(Logged(app.Log(), "SECOND"), "second.html");
}

// toStaticHTML keeps what only shows and leaves out anything that runs or loads: each hostile
// input's expected text is worked out by hand from what the mode's browser keeps.
TEST(PageOldWindow, ToStaticHtmlLeavesOutEverythingThatRuns) {
  const struct {
    const char* what;
    const char* markup;
    const char* kept;
  } cases[] = {
      {"script and a handler", "<script>alert(1)</script><b onclick=\"x()\">bold</b>", "<b>bold</b>"},
      {"a script address", "<a href=\"javascript:alert(1)\">x</a>", "<a>x</a>"},
      {"a script address hidden by blanks", "<a href=\" jav&#x09;ascript:alert(1)\">x</a>", "<a>x</a>"},
      {"vbscript", "<img src=\"VBScript:msgbox\" alt=\"p\">", "<img alt=\"p\">"},
      {"a data address", "<a href=\"data:text/html,&lt;script&gt;\">d</a>", "<a>d</a>"},
      {"a page address and quotes", "<a href=\"http://example.com/?a=1&amp;b=2\" title='say \"hi\"'>x</a>",
       "<a href=\"http://example.com/?a=1&amp;b=2\" title=\"say &quot;hi&quot;\">x</a>"},
      {"a relative address", "<a href=\"page.html#top\">t</a>", "<a href=\"page.html#top\">t</a>"},
      {"expression and behaviors in style",
       "<div style=\"color: red; width: expression(alert(1)); behavior: url(x.htc); -ms-behavior: url(y)\">t</div>",
       "<div style=\"color: red;\">t</div>"},
      {"escapes that hide an expression", "<div style=\"wi\\dth: expr\\65ssion(alert(1))\">e</div>", "<div>e</div>"},
      {"an expression hidden by a comment", "<p style=\"width: exp/**/ression(alert(1))\">c</p>", "<p>c</p>"},
      {"a colour by numbers", "<span style=\"color: rgb(1, 2, 3)\">c</span>",
       "<span style=\"color: rgb(1, 2, 3);\">c</span>"},
      {"frames and objects", "<iframe src=\"http://x\"></iframe><object data=\"x\"></object>text", "text"},
      {"svg with script", "<svg><script>alert(1)</script></svg>after", "after"},
      {"text stays escaped", "<p>1 &lt; 2 &amp; 3</p>", "<p>1 &lt; 2 &amp; 3</p>"},
      {"a form's content without the form", "<form action=\"http://x\"><input value=\"v\"><b>in</b></form>",
       "<b>in</b>"},
      {"comments", "<!-- <script>x</script> -->c", "c"},
      {"an image's error handler", "<img src=\"x.png\" onerror=\"alert(1)\">", "<img src=\"x.png\">"},
      {"a style element and a refresh", "<style>b{}</style><meta http-equiv=\"refresh\" content=\"0\">z", "z"},
      {"a table", "<table border=\"1\"><tr><td colspan=\"2\">c</td></tr></table>",
       "<table border=\"1\"><tbody><tr><td colspan=\"2\">c</td></tr></tbody></table>"},
  };
  std::vector<Probe> probes;
  for (const auto& c : cases) probes.push_back({c.what, "toStaticHTML(" + JsText(c.markup) + ")", c.kept});
  // Markup nested far deeper than any page: an answer, no crash.
  probes.push_back({"deep nesting", "typeof toStaticHTML(new Array(5001).join('<b>'))", "string"});
  ExpectProbes("<p>page</p>", "", probes);
}

// DOMParser reads XML with its names as written and HTML whose scripts never run; a document
// that is not well formed holds a parsererror element. XMLSerializer writes a node back with
// its text and attribute values escaped.
TEST(PageOldWindow, DomParserAndXmlSerializerReadAndWriteDocuments) {
  const std::string head = R"js(<script>
function xml(text) { return new DOMParser().parseFromString(text, 'text/xml'); }
function write(node) { return new XMLSerializer().serializeToString(node); }
var order = '<Root a="1"><Item id="i1">A &amp; B</Item><Item/><!--c--></Root>';
</script>
)js";
  const std::vector<Probe> probes = {
      {"the constructors", "typeof DOMParser + typeof XMLSerializer", "functionfunction"},
      {"names as written", "xml(order).documentElement.nodeName + ',' + xml(order).documentElement.tagName",
       "Root,Root"},
      {"elements by their name", "xml(order).getElementsByTagName('Item').length + ',' + "
                                 "xml(order).getElementsByTagName('item').length",
       "2,0"},
      {"an attribute", "xml(order).documentElement.getAttribute('a')", "1"},
      {"text with its entity read", "xml(order).getElementsByTagName('Item')[0].firstChild.nodeValue", "A & B"},
      {"written back as read", "write(xml(order))",
       R"(<Root a="1"><Item id="i1">A &amp; B</Item><Item/><!--c--></Root>)"},
      {"another type of XML", "new DOMParser().parseFromString('<r/>', 'application/xml').documentElement.nodeName",
       "r"},
      {"namespaces kept", R"(write(xml('<s:Envelope xmlns:s="urn:x"><s:Body s:k="v"/></s:Envelope>')))",
       R"(<s:Envelope xmlns:s="urn:x"><s:Body s:k="v"/></s:Envelope>)"},
      {"not well formed", "var bad = xml('<a><b></a>'); bad.documentElement.nodeName + ',' + "
                          "bad.getElementsByTagName('parsererror').length + ',' + "
                          "(bad.documentElement.textContent.length > 0)",
       "parsererror,1,true"},
      {"empty text", "xml('').documentElement.nodeName", "parsererror"},
      {"an outside entity is not read",
       R"(var e = xml('<!DOCTYPE r [<!ENTITY e SYSTEM "file:///etc/passwd">]><r>&e;</r>'); )"
       "e.documentElement.nodeName + ',' + e.documentElement.textContent",
       "r,"},
      {"HTML", R"(var h = new DOMParser().parseFromString('<p id="q">hi<script>window.ran = 1</script></p>', )"
               "'text/html'); h.getElementById('q').firstChild.nodeValue + ',' + typeof window.ran",
       "hi,undefined"},
      {"its script does not run in the page either",
       "document.body.appendChild(document.importNode(h.getElementById('q'), true)); typeof window.ran",
       "undefined"},
      {"escaped when written",
       R"(var b = document.createElement('b'); b.setAttribute('t', 'a"<&>'); )"
       "b.appendChild(document.createTextNode('<x> & y')); write(b)",
       R"(<b t="a&quot;&lt;&amp;&gt;">&lt;x&gt; &amp; y</b>)"},
      {"a type it does not read", "new DOMParser().parseFromString('x', 'text/plain')", "threw"},
      {"no type", "new DOMParser().parseFromString('x')", "threw"},
      {"not a node", "write(5)", "threw"},
      {"nothing", "new XMLSerializer().serializeToString()", "threw"},
  };
  ExpectProbes("<p>page</p>", head, probes);
}

// A request's answer that is XML (or says nothing of its type) is read as a document once it
// is complete; an answer of another type has none.
TEST(PageOldWindow, RequestsAnswerXmlAsADocument) {
  const std::string head = R"js(<script>
function fetch(name) { var r = new XMLHttpRequest(); r.open('GET', name, false); r.send(); return r; }
</script>
)js";
  const std::vector<Probe> probes = {
      {"before it is sent", "var early = new XMLHttpRequest(); early.open('GET', 'list.xml', false); early.responseXML",
       "null"},
      {"an XML answer", "var x = fetch('list.xml'); x.responseXML.getElementsByTagName('entry').length + ',' + "
                        "x.responseXML.documentElement.lastChild.getAttribute('n')",
       "2,b"},
      {"read once", "x.responseXML === x.responseXML", "true"},
      {"a page is no XML", "fetch('page.html').responseXML", "null"},
      {"broken XML", "fetch('broken.xml').responseXML.documentElement.nodeName", "parsererror"},
  };
  ExpectProbes("<p>page</p>", head, probes,
               {{"list.xml", R"(<list><entry n="a"/><entry n="b"/></list>)"},
                {"page.html", "<html><body><list/></body></html>"},
                {"broken.xml", "<list><entry></list>"}});
}

// An element that takes the pointer on a click hears the pointer's moves over another element
// and outside the window, with srcElement the element under the pointer (itself where there is
// none), and the press and release there; its releaseCapture ends that: it hears losecapture
// and the other element its own moves again.
TEST(PageOldWindow, CapturedPointerReachesTheElementOutsideTheWindowUntilReleased) {
  LibraryApp app({}, R"js(<script>
var held = false, released = false, told = {};
function once(key, value) { if (!told[key]) { told[key] = 1; tell(key, value); } }
function src() { var e = window.event.srcElement; return e ? (e.id || e.tagName) : 'none'; }
function ready() {
  VYRCC.VYRSetWindowPos('', 40, 50, 640, 300);
  VYRCC.VYRShowWindow(true);
  tell('READY', 'yes');
}
</script>
)js",
                 R"html(<div id="s" style="position:absolute;left:0;top:0;width:100px;height:40px;background:#888"></div>
<div id="o" style="position:absolute;left:200px;top:150px;width:100px;height:100px;background:#ccc"></div>
<script>
var s = document.getElementById('s'), o = document.getElementById('o');
s.onclick = function () { if (!held && !released) { s.setCapture(); held = true; once('CAPTURED', src()); } };
s.onmousemove = function () {
  var e = window.event;
  if (!held) return;
  if (src() === 'o') once('OVER', e.clientX + ',' + e.clientY + ':' + (this === s));
  if (e.clientX < 0) once('OUTSIDE', e.clientX + ',' + e.clientY + ':' + src());
};
o.onmousemove = function () { if (held) once('O_DURING', 'yes'); else if (released) once('O_AFTER', 'yes'); };
s.onmousedown = function () { if (held) once('DOWN', window.event.clientX + ':' + src()); };
s.onmouseup = function () {
  if (!held) return;
  once('UP', window.event.clientX + ',' + window.event.clientY + ':' + src());
  held = false;
  released = true;
  s.releaseCapture();
};
s.onlosecapture = function () { once('LOST', released ? 'after-release' : 'early'); };
</script>)html",
                 "Old Window");
  OnScreen screen(app);
  if (!screen.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ASSERT_TRUE(screen.Started());
  ASSERT_TRUE(screen.Heard("READY", "yes")) << app.Log();
  ASSERT_EQ(screen.Click({kViewX + 20, kViewY + 20}), 0);
  ASSERT_TRUE(screen.Heard("CAPTURED", "s")) << app.Log();
  // No button held: the pointer is the element's all the same.
  ASSERT_EQ(screen.Xdotool({"mousemove", std::to_string(kViewX + 250), std::to_string(kViewY + 200)}), 0);
  EXPECT_TRUE(screen.Heard("OVER", "250,200:true")) << app.Log();
  // The screen's corner lies outside the window, above and left of its view.
  ASSERT_EQ(screen.Xdotool({"mousemove", "10", "10"}), 0);
  EXPECT_TRUE(screen.Heard("OUTSIDE", std::to_string(10 - kViewX) + "," + std::to_string(10 - kViewY) + ":s"))
      << app.Log();
  ASSERT_EQ(screen.Xdotool({"mousedown", "1"}), 0);
  EXPECT_TRUE(screen.Heard("DOWN", std::to_string(10 - kViewX) + ":s")) << app.Log();
  ASSERT_EQ(screen.Xdotool({"mouseup", "1"}), 0);
  EXPECT_TRUE(screen.Heard("UP", std::to_string(10 - kViewX) + "," + std::to_string(10 - kViewY) + ":s"))
      << app.Log();
  EXPECT_TRUE(screen.Heard("LOST", "after-release")) << app.Log();
  ASSERT_EQ(screen.Xdotool({"mousemove", std::to_string(kViewX + 240), std::to_string(kViewY + 210)}), 0);
  EXPECT_TRUE(screen.Heard("O_AFTER", "yes")) << app.Log();
  EXPECT_EQ(Logged(app.Log(), "O_DURING"), "(none)");
  EXPECT_EQ(Logged(app.Log(), "ERROR"), "(none)");
}

// A drag begun on an element that takes the pointer as it is pressed goes on outside the
// window: the element hears the moves and the release there.
TEST(PageOldWindow, DragOfACapturingSplitterLeavesTheWindowAndEndsOnRelease) {
  LibraryApp app({}, R"js(<script>
var dragging = false, told = {};
function once(key, value) { if (!told[key]) { told[key] = 1; tell(key, value); } }
function ready() {
  VYRCC.VYRSetWindowPos('', 40, 50, 640, 300);
  VYRCC.VYRShowWindow(true);
  tell('READY', 'yes');
}
</script>
)js",
                 R"html(<div id="bar" style="position:absolute;left:100px;top:0;width:6px;height:300px;background:#444"></div>
<script>
var bar = document.getElementById('bar');
bar.onmousedown = function () { dragging = true; bar.setCapture(); once('PRESSED', window.event.srcElement.id); };
bar.onmousemove = function () {
  if (dragging && window.event.clientX > 600) once('FAR', String(window.event.clientX));
  if (dragging && window.event.clientY < 0) once('ABOVE', String(window.event.clientY));
};
bar.onmouseup = function () { dragging = false; once('RELEASED', window.event.clientX + ',' + window.event.clientY); bar.releaseCapture(); };
bar.onlosecapture = function () { once('LOST', dragging ? 'during' : 'after'); };
</script>)html",
                 "Old Window");
  OnScreen screen(app);
  if (!screen.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ASSERT_TRUE(screen.Started());
  ASSERT_TRUE(screen.Heard("READY", "yes")) << app.Log();
  ASSERT_EQ(screen.Xdotool({"mousemove", std::to_string(kViewX + 102), std::to_string(kViewY + 100), "mousedown",
                            "1"}),
            0);
  ASSERT_TRUE(screen.Heard("PRESSED", "bar")) << app.Log();
  ASSERT_EQ(screen.Xdotool({"mousemove", std::to_string(kViewX + 400), std::to_string(kViewY + 100)}), 0);
  ASSERT_EQ(screen.Xdotool({"mousemove", std::to_string(kViewX + 700), std::to_string(kViewY + 100)}), 0);
  EXPECT_TRUE(screen.Heard("FAR", "700")) << app.Log();
  ASSERT_EQ(screen.Xdotool({"mousemove", std::to_string(kViewX + 300), "20"}), 0);
  EXPECT_TRUE(screen.Heard("ABOVE", std::to_string(20 - kViewY))) << app.Log();
  ASSERT_EQ(screen.Xdotool({"mouseup", "1"}), 0);
  EXPECT_TRUE(screen.Heard("RELEASED", "300," + std::to_string(20 - kViewY))) << app.Log();
  EXPECT_TRUE(screen.Heard("LOST", "after")) << app.Log();
}

// An element of a frame's page that takes the pointer on a click hears it outside its frame
// and outside the window, in its own view's coordinates, until it lets go; the top page's
// elements then hear the pointer again.
TEST(PageOldWindow, AnElementInAFrameHoldsThePointerOutsideItsFrame) {
  LibraryApp app({}, "", R"html(<div id="top" style="position:absolute;left:0;top:0;width:640px;height:40px"></div>
<iframe src="inner.html" style="position:absolute;left:100px;top:50px;width:200px;height:150px;border:0"></iframe>
<script>
var told = {};
function ready() {
  VYRCC.VYRSetWindowPos('', 40, 50, 640, 300);
  VYRCC.VYRShowWindow(true);
  tell('READY', 'yes');
}
document.getElementById('top').onmousemove = function () { if (!told.after && window.frames[0].released) { told.after = 1; tell('TOP_AFTER', 'yes'); } };
</script>)html",
                 "Old Window");
  vyr::testing::WriteFile(app.File("inner.html"), R"html(<html><body>
<div id="knob" style="position:absolute;left:0;top:0;width:50px;height:50px;background:#333"></div>
<script>
var held = false, released = false, told = {};
function once(key, value) { if (!told[key]) { told[key] = 1; VYRCC.VYRLog(key + '=' + value + '|'); } }
var knob = document.getElementById('knob');
knob.onclick = function () { if (!held && !released) { held = true; knob.setCapture(); once('CAPTURED', 'knob'); } };
knob.onmousemove = function () {
  var e = window.event;
  if (held && e.clientX > 300) once('FAR', e.clientX + ',' + e.clientY + ':' + e.srcElement.id);
};
knob.onmouseup = function () {
  if (!held) return;
  once('UP', window.event.clientX + ',' + window.event.clientY);
  held = false;
  released = true;
  knob.releaseCapture();
};
knob.onlosecapture = function () { once('LOST', 'yes'); };
</script></body></html>)html");
  OnScreen screen(app);
  if (!screen.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ASSERT_TRUE(screen.Started());
  ASSERT_TRUE(screen.Heard("READY", "yes")) << app.Log();
  const int frameX = kViewX + 100, frameY = kViewY + 50;
  ASSERT_EQ(screen.Click({frameX + 20, frameY + 20}), 0);
  ASSERT_TRUE(screen.Heard("CAPTURED", "knob")) << app.Log();
  ASSERT_EQ(screen.Xdotool({"mousemove", std::to_string(frameX + 400), std::to_string(frameY + 200)}), 0);
  EXPECT_TRUE(screen.Heard("FAR", "400,200:knob")) << app.Log();
  ASSERT_EQ(screen.Xdotool({"mousemove", "10", "10", "click", "1"}), 0);
  EXPECT_TRUE(screen.Heard("UP", std::to_string(10 - frameX) + "," + std::to_string(10 - frameY))) << app.Log();
  EXPECT_TRUE(screen.Heard("LOST", "yes")) << app.Log();
  ASSERT_EQ(screen.Xdotool({"mousemove", std::to_string(kViewX + 400), std::to_string(kViewY + 20)}), 0);
  EXPECT_TRUE(screen.Heard("TOP_AFTER", "yes")) << app.Log();
  EXPECT_EQ(Logged(app.Log(), "ERROR"), "(none)");
}

// Whether another program can take the pointer now (no window of the display holds it).
bool PointerFree(vyr::test::Xvfb& x) {
  xcb_connection_t* c = x.Connection();
  xcb_grab_pointer_reply_t* r = xcb_grab_pointer_reply(
      c, xcb_grab_pointer(c, 0, x.Root(), XCB_EVENT_MASK_POINTER_MOTION, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC,
                          XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
      nullptr);
  const bool free_ = r != nullptr && r->status == XCB_GRAB_STATUS_SUCCESS;
  std::free(r);
  if (free_) {
    xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
    xcb_flush(c);
  }
  return free_;
}

// An element that takes the pointer as it is pressed and keeps it past the release, then lets
// go of it from a timer (a key asks for it): the display's pointer is the container's while
// the element holds it, and other programs' again once it let go.
TEST(PageOldWindow, TheWindowLetsGoOfThePointerOnceTheElementDoes) {
  LibraryApp app({}, R"js(<script>
function ready() {
  VYRCC.VYRSetWindowPos('', 40, 50, 640, 300);
  VYRCC.VYRShowWindow(true);
  tell('READY', 'yes');
}
</script>
)js",
                 R"html(<div id="s" style="position:absolute;left:0;top:0;width:100px;height:40px;background:#888"></div>
<script>
var s = document.getElementById('s');
s.onmousedown = function () { s.setCapture(); };
s.onmouseup = function () { tell('UP', 'yes'); };
s.onlosecapture = function () { tell('LOST', 'yes'); };
function letGo() { s.releaseCapture(); }
document.onkeydown = function () { setTimeout(letGo, 0); };
</script>)html",
                 "Old Window");
  vyr::test::Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  vyr::test::Container vyrcc(x.Name(), app.Folder(), {app.File("Loader.html")});
  ASSERT_TRUE(vyrcc.Started());
  ASSERT_TRUE(vyr::test::Eventually([&] { return Logged(app.Log(), "READY") != "(none)" || vyrcc.ExitCode() != -1; }))
      << app.Log();
  ASSERT_TRUE(x.ClickWithXdotool(kViewX + 20, kViewY + 20));
  ASSERT_TRUE(vyr::test::Eventually([&] { return Logged(app.Log(), "UP") != "(none)"; })) << app.Log();
  EXPECT_FALSE(PointerFree(x));
  ASSERT_TRUE(x.Xdotool({"key", "space"}));
  ASSERT_TRUE(vyr::test::Eventually([&] { return Logged(app.Log(), "LOST") != "(none)"; })) << app.Log();
  EXPECT_TRUE(vyr::test::Eventually([&] { return PointerFree(x); }));
  EXPECT_EQ(Logged(app.Log(), "ERROR"), "(none)") << app.Log();
}

}  // namespace
