// What a page meets in the real container executable: events that travel from the window down
// to their target and back up (listeners, the old handlers, stopping and cancelling, events the
// page makes), elements found by name, class and selector on a page counted by hand, the node
// tree, console lines with the file and line that wrote them, the style and objects of the
// document mode pages are written for, keys typed through the display reaching the field and
// the document in their order (with their modifiers), page objects kept past their page, and
// scripts loaded from other folders or written into the page. The pages write what they saw to
// the container's log.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/app/wiring/scratch.h"
#include "tests/host/loopback_http_server.h"
#include "tests/interop/web/recording_http_server.h"
#include "tests/interop/desktop/container.h"
#include "tests/interop/desktop/xvfb.h"
#include "tests/support/process.h"
#include "tests/support/run_tool.h"

namespace {

using vyr::testing::ReadFile;
using vyr::testing::Scratch;
using vyr::testing::WriteFile;

// The page: its markup, then its script from the line after the script tag. `ready()` runs on
// load.
std::string Page(const std::string& markup, const std::string& script) {
  return "<html><head><title>Page Model</title></head>\n<body onload=\"ready()\">\n" + markup + "\n<script>\n" +
         script + "\n</script></body></html>\n";
}

const char kDefinitions[] = "application\r\n\tname: Page Model\r\n\tversion: 1.0.0.1\r\n\tid: 0x52\r\n";

void WriteApplication(const Scratch& dir, const std::string& page) {
  WriteFile(dir.File("Loader.def"), kDefinitions);
  WriteFile(dir.File("Loader.html"), page);
}

// The line of the page (from 1) that holds `text`.
int LineOf(const std::string& page, const std::string& text) {
  size_t at = page.find(text);
  if (at == std::string::npos) return 0;
  return 1 + static_cast<int>(std::count(page.begin(), page.begin() + static_cast<long>(at), '\n'));
}

// The text the page logged after "RESULT=" up to its closing "|".
std::string Result(const std::string& log) {
  size_t at = log.find("RESULT=");
  if (at == std::string::npos) return "(no result)";
  size_t end = log.find('|', at);
  return log.substr(at + 7, end == std::string::npos ? std::string::npos : end - at - 7);
}

struct Outcome {
  int code;
  std::string log;
  std::string out;
};

// The application keeps its data (localStorage) in the scratch folder.
Outcome RunHeadless(const Scratch& dir) {
  std::vector<std::string> argv = {std::string(VYR_BINARY_DIR) + "/app/vyrcc", "log(" + dir.File("run.log") + ")",
                                   "--msgbox-answer=ok", "--verbose", dir.File("Loader.html")};
  vyr::test::Process p = vyr::test::StartProcess(dir.Path(), argv, {"XDG_DATA_HOME=" + dir.File("data")});
  Outcome run;
  run.out = vyr::test::ReadAll(p.out);
  std::string err = vyr::test::ReadAll(p.err);
  run.code = vyr::test::Wait(p);
  run.log = ReadFile(dir.File("run.log"));
  run.out += err;
  return run;
}

// Runs the page headless to its own end (exit code 64) and compares the result it logged.
void ExpectPageResult(const Scratch& dir, const std::string& expected) {
  Outcome run = RunHeadless(dir);
  ASSERT_EQ(run.code, 64) << run.out << run.log;
  EXPECT_EQ(Result(run.log), expected) << run.log;
}

// xdotool on the test's display: its exit status.
int Xdotool(const std::string& display, std::vector<std::string> args) {
  args.insert(args.begin(), {"/usr/bin/env", "DISPLAY=" + display, "/usr/bin/xdotool"});
  return RunTool(args).status;
}

// Clicks the page at 80,70 until the page logs `heard` (once its window shows), or the page
// has ended.
bool ClickUntilLogged(const std::string& display, const std::string& folder, vyr::test::Container& app,
                      const std::string& heard) {
  return vyr::test::Eventually([&] {
    if (app.ExitCode() != -1) return true;
    Xdotool(display, {"mousemove", "80", "70", "click", "1"});
    return ReadFile(folder + "/vyrcc.log").find(heard) != std::string::npos;
  });
}

// Clicks the page's field at 80,70 until the page logs "FOCUSED".
bool FocusTheField(const std::string& display, const std::string& folder, vyr::test::Container& app) {
  return ClickUntilLogged(display, folder, app, "FOCUSED");
}

const char kTree[] = "<div id=\"outer\"><div id=\"inner\"><span id=\"leaf\">x</span></div></div>";

// Each entry: who heard it (its tag), at which object, in which phase, aimed at which target.
const char kRecorder[] = R"js(
var seq = [];
function name(o) { return o === window ? 'win' : o === document ? 'doc' : o ? o.id : String(o); }
function rec(tag) {
  return function (e) {
    seq.push(tag + '@' + name(e.currentTarget) + ':' + e.eventPhase + '>' + name(e.target) +
             (this === e.currentTarget ? '' : '!this'));
  };
}
function done(extra) {
  VYRCC.VYRLog('RESULT=' + seq.join(' ') + (extra || '') + '|');
  VYRCC.VYRCCExit(64);
}
var outer, inner, leaf;
function ready() {
  outer = document.getElementById('outer');
  inner = document.getElementById('inner');
  leaf = document.getElementById('leaf');
  run();
  done();
}
)js";

TEST(PageEvents, TravelDownToTheTargetAndBackUpUntilStopped) {
  struct Case {
    const char* what;
    const char* script;
    const char* heard;
  } cases[] = {
      {"the whole way, old handlers beside listeners",
       "function run() {\n"
       "  window.addEventListener('click', rec('wc'), true);\n"
       "  window.addEventListener('click', rec('wb'), false);\n"
       "  document.addEventListener('click', rec('dc'), true);\n"
       "  document.addEventListener('click', rec('db'), false);\n"
       "  outer.addEventListener('click', rec('oc'), true);\n"
       "  outer.addEventListener('click', rec('ob'), false);\n"
       "  outer.onclick = function (e) { seq.push('oprop:' + (this === outer)); };\n"
       "  inner.attachEvent('onclick', function () { seq.push('iattach:' + window.event.srcElement.id); });\n"
       "  inner.addEventListener('click', rec('ib'), false);\n"
       "  leaf.addEventListener('click', rec('lb'), false);\n"
       "  leaf.addEventListener('click', rec('lc'), true);\n"
       "  leaf.click();\n"
       "}\n",
       "wc@win:1>leaf dc@doc:1>leaf oc@outer:1>leaf lb@leaf:2>leaf lc@leaf:2>leaf iattach:leaf ib@inner:3>leaf "
       "oprop:true ob@outer:3>leaf db@doc:3>leaf wb@win:3>leaf"},
      {"stopPropagation while bubbling",
       "function run() {\n"
       "  document.addEventListener('click', rec('dc'), true);\n"
       "  document.addEventListener('click', rec('db'), false);\n"
       "  inner.addEventListener('click', function (e) { seq.push('stop'); e.stopPropagation(); }, false);\n"
       "  outer.addEventListener('click', rec('ob'), false);\n"
       "  leaf.click();\n"
       "}\n",
       "dc@doc:1>leaf stop"},
      {"cancelBubble from an attached handler",
       "function run() {\n"
       "  inner.attachEvent('onclick', function () { seq.push('cancel'); window.event.cancelBubble = true; });\n"
       "  outer.attachEvent('onclick', function () { seq.push('outer'); });\n"
       "  leaf.click();\n"
       "}\n",
       "cancel"},
      {"stopped while capturing",
       "function run() {\n"
       "  document.addEventListener('click', function (e) { seq.push('cap'); e.stopPropagation(); }, true);\n"
       "  leaf.addEventListener('click', rec('lb'), false);\n"
       "  leaf.click();\n"
       "}\n",
       "cap"},
      {"one listener added twice, one removed",
       "function run() {\n"
       "  var f = rec('lb'), g = rec('gone');\n"
       "  leaf.addEventListener('click', f, false);\n"
       "  leaf.addEventListener('click', f, false);\n"
       "  leaf.addEventListener('click', g, false);\n"
       "  leaf.removeEventListener('click', g, false);\n"
       "  leaf.click();\n"
       "}\n",
       "lb@leaf:2>leaf"},
      {"an event the page makes, not bubbling",
       "function run() {\n"
       "  document.addEventListener('note', rec('dc'), true);\n"
       "  document.addEventListener('note', rec('db'), false);\n"
       "  leaf.addEventListener('note', rec('lb'), false);\n"
       "  var e = document.createEvent('Event');\n"
       "  e.initEvent('note', false, false);\n"
       "  leaf.dispatchEvent(e);\n"
       "  try { document.createEvent('NoSuchEvents'); } catch (x) { seq.push(String(x.message)); }\n"
       "  try { leaf.dispatchEvent(document.createEvent('Event')); } catch (x) { seq.push(String(x.message)); }\n"
       "}\n",
       "dc@doc:1>leaf lb@leaf:2>leaf DOM Exception: NOT_SUPPORTED_ERR (9) DOM Exception: UNSPECIFIED_EVENT_TYPE_ERR (0)"},
      {"cancelling: preventDefault, returnValue, a handler's false",
       "function run() {\n"
       "  var a = document.createEvent('HTMLEvents'); a.initEvent('ping', true, true);\n"
       "  leaf.addEventListener('ping', function (e) { e.preventDefault(); }, false);\n"
       "  seq.push('cancelable:' + leaf.dispatchEvent(a) + ':' + a.defaultPrevented);\n"
       "  var b = document.createEvent('Event'); b.initEvent('pong', true, false);\n"
       "  leaf.addEventListener('pong', function (e) { e.preventDefault(); }, false);\n"
       "  seq.push('fixed:' + leaf.dispatchEvent(b));\n"
       "  var s1 = document.createElement('span'), s2 = document.createElement('span');\n"
       "  var s3 = document.createElement('span'); leaf.appendChild(s1); leaf.appendChild(s2); leaf.appendChild(s3);\n"
       "  s1.onclick = function () { return false; };\n"
       "  s2.attachEvent('onclick', function () { window.event.returnValue = false; });\n"
       "  s3.addEventListener('click', function () { return false; }, false);\n"
       "  seq.push('false:' + s1.fireEvent('onclick'));\n"
       "  seq.push('returnValue:' + s2.fireEvent('onclick'));\n"
       "  seq.push('listener:' + s3.fireEvent('onclick'));\n"
       "}\n",
       "cancelable:false:true fixed:true false:false returnValue:false listener:true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch dir;
    WriteApplication(dir, Page(kTree, std::string(kRecorder) + c.script));
    Outcome run = RunHeadless(dir);
    EXPECT_EQ(run.code, 64) << run.out << run.log;
    EXPECT_EQ(Result(run.log), c.heard) << run.log;
  }
}

// A listener that throws is reported with its line as every script error of the page is, and
// the listeners after it still hear the event.
TEST(PageEvents, AThrowingListenerIsReportedAndTheNextStillRuns) {
  Scratch dir;
  const std::string page = Page(kTree, std::string(kRecorder) +
                                           "function VYROnScriptError(line) { seq.push('error:' + line); return 8193; }\n"
                                           "function run() {\n"
                                           "  leaf.addEventListener('click', function () {\n"
                                           "    seq.push('before');\n"
                                           "    noSuchFunctionInAListener();\n"
                                           "  }, false);\n"
                                           "  leaf.addEventListener('click', function () { seq.push('after'); }, false);\n"
                                           "  leaf.click();\n"
                                           "}\n");
  WriteApplication(dir, page);
  Outcome run = RunHeadless(dir);
  EXPECT_EQ(run.code, 64) << run.out << run.log;
  const int line = LineOf(page, "noSuchFunctionInAListener();");
  ASSERT_GT(line, 0);
  EXPECT_EQ(Result(run.log), "before error:" + std::to_string(line) + " after") << run.log;
}

// Counted by hand: 3 items (one also "last"), 2 fields named "who", 2 paragraphs directly in
// #main and 1 link; the list holds 3 elements and 4 text nodes of white space between them.
const char kCounted[] =
    "<div id=\"main\" class=\"box\"><h1 id=\"h\">Title</h1>\n"
    "<p id=\"p1\" class=\"intro\">One <a id=\"a1\" href=\"x.html\">x</a></p><p id=\"p2\">Two</p>\n"
    "<ul id=\"list\">\n<li id=\"l1\" class=\"item\">a</li>\n<li id=\"l2\" class=\"item\">b</li>\n"
    "<li id=\"l3\" class=\"last item\">c</li>\n</ul></div>\n"
    "<form><input id=\"i1\" name=\"who\"><input id=\"i2\" name=\"who\" type=\"checkbox\" checked>"
    "<input id=\"i3\" name=\"other\"></form>";

TEST(PageQueries, ElementsFoundByNameClassAndSelectorAsCounted) {
  struct Case {
    const char* expression;
    const char* value;
  } cases[] = {
      {"document.getElementsByName('who').length", "2"},
      {"document.getElementsByName('who')[1].id", "i2"},
      {"document.getElementsByClassName('item').length", "3"},
      {"document.getElementsByClassName('item last').length", "1"},
      {"document.getElementById('main').getElementsByClassName('intro')[0].id", "p1"},
      {"document.querySelectorAll('li').length", "3"},
      {"document.querySelectorAll('#main > p').length", "2"},
      {"document.querySelector('li.item + li').id", "l2"},
      {"document.querySelector('input:checked').id", "i2"},
      {"document.querySelectorAll('[name=who], #h').length", "3"},
      {"document.getElementById('list').querySelectorAll('li:last-child').length", "1"},
      {"String(document.querySelector('table'))", "null"},
      {"document.getElementById('p1').textContent", "One x"},
      {"document.getElementById('list').childNodes.length", "7"},
      {"document.getElementById('list').firstChild.nodeType", "3"},
      {"document.getElementById('list').firstElementChild.nodeName", "LI"},
      {"document.getElementById('l2').nextSibling.nextSibling.id", "l3"},
      {"document.getElementById('l1').parentNode.id", "list"},
      {"document.documentElement.parentNode === document", "true"},
      {"document.getElementById('h').ownerDocument === document", "true"},
      {"document.body.contains(document.getElementById('a1'))", "true"},
      {"document.documentMode", "9"},
  };
  std::string script = "function ready() {\n  var out = [];\n";
  for (const Case& c : cases) {
    script += "  try { out.push(String(" + std::string(c.expression) + ")); } catch (e) { out.push('!' + e.message); }\n";
  }
  script += "  VYRCC.VYRLog('RESULT=' + out.join(';') + '|');\n  VYRCC.VYRCCExit(64);\n}\n";
  Scratch dir;
  WriteApplication(dir, Page(kCounted, script));
  Outcome run = RunHeadless(dir);
  ASSERT_EQ(run.code, 64) << run.out << run.log;
  std::string result = Result(run.log);
  std::vector<std::string> values;
  size_t start = 0;
  for (size_t i = 0; i <= result.size(); ++i) {
    if (i == result.size() || result[i] == ';') {
      values.push_back(result.substr(start, i - start));
      start = i + 1;
    }
  }
  ASSERT_EQ(values.size(), std::size(cases)) << result;
  for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(values[i], cases[i].value) << cases[i].expression;
}

TEST(PageQueries, TreeChangesAndBadSelectors) {
  Scratch dir;
  WriteApplication(dir, Page(kCounted, R"js(
function ready() {
  var out = [], list = document.getElementById('list');
  var fresh = document.createElement('li');
  fresh.id = 'l0';
  fresh.appendChild(document.createTextNode('<new> & shiny'));
  list.insertBefore(fresh, document.getElementById('l1'));
  out.push(list.getElementsByTagName('li')[0].id);
  out.push(fresh.innerHTML);
  list.removeChild(document.getElementById('l2'));
  out.push(document.querySelectorAll('li').length);
  list.replaceChild(document.getElementById('h'), document.getElementById('l3'));
  out.push(document.querySelectorAll('#list > h1').length + '/' + document.querySelectorAll('li').length);
  var p2 = document.getElementById('p2');
  p2.textContent = 'a <b>';
  out.push(p2.innerHTML + '/' + p2.childNodes.length);
  try { list.removeChild(document.getElementById('a1')); out.push('removed'); } catch (e) { out.push(e.message); }
  var bad = ['div >', 'p..x', '[name', 'li:nosuch', ''];
  for (var i = 0; i < bad.length; i++) {
    try { document.querySelectorAll(bad[i]); out.push('taken'); } catch (e) { out.push(e.message); }
  }
  VYRCC.VYRLog('RESULT=' + out.join(';') + '|');
  VYRCC.VYRCCExit(64);
}
)js"));
  Outcome run = RunHeadless(dir);
  ASSERT_EQ(run.code, 64) << run.out << run.log;
  const std::string syntax = "DOM Exception: SYNTAX_ERR (12)";
  EXPECT_EQ(Result(run.log), "l0;&lt;new&gt; &amp; shiny;3;1/2;a &lt;b&gt;/1;DOM Exception: NOT_FOUND_ERR (8);" + syntax +
                                 ";" + syntax + ";" + syntax + ";" + syntax + ";" + syntax)
      << run.log;
}

// The mode pages are written for has no promises, no fetch and no flexible boxes: a feature
// test finds none, and a call of a method the model lacks is an error that names it.
TEST(PageMode, FeatureTestsFindWhatTheModeHasAndMissingMethodsAreNamed) {
  Scratch dir;
  WriteApplication(dir, Page("<div id=\"box\" style=\"display: block\"></div>", R"js(
function ready() {
  var out = [], box = document.getElementById('box');
  out.push(typeof Promise, typeof fetch, typeof console.log);
  box.style.display = 'flex';
  out.push(box.style.display);
  box.style.display = 'inline';
  out.push(box.style.display);
  out.push('flexBasis' in box.style, 'display' in box.style);
  try { box.noSuchMethodOnElements(); out.push('called'); } catch (e) { out.push(/noSuchMethodOnElements/.test(e.message)); }
  try { document.noSuchMethodOnTheDocument(1); out.push('called'); } catch (e) { out.push(/noSuchMethodOnTheDocument/.test(e.message)); }
  VYRCC.VYRLog('RESULT=' + out.join(';') + '|');
  VYRCC.VYRCCExit(64);
}
)js"));
  ExpectPageResult(dir, "undefined;undefined;function;block;inline;false;true;true;true");
}

// Console lines reach the container's log and its console with their level, the text (a
// format's substitutions filled) and the file and line that wrote them: a script file's line,
// also for a function of that file called later, and the page's own line for inline code.
TEST(PageConsole, LinesCarryTheirFileAndLine) {
  Scratch dir;
  const std::string app =
      "// the application's script\n"
      "console.log('hello %d from %s', 5, 'app');\n"
      "console.warn('careful', 1, true);\n"
      "function later() {\n"
      "  console.info('later on');\n"
      "}\n";
  WriteFile(dir.File("app.js"), app);
  const std::string page = Page("<script src=\"app.js\"></script>",
                                "function ready() {\n"
                                "  later();\n"
                                "  console.error('from the page');\n"
                                "  VYRCC.VYRCCExit(64);\n"
                                "}\n");
  WriteApplication(dir, page);
  Outcome run = RunHeadless(dir);
  ASSERT_EQ(run.code, 64) << run.out << run.log;
  const std::string pageLine = std::to_string(LineOf(page, "console.error"));
  const std::string expected[] = {
      "console.log: hello 5 from app (", "app.js, line 2)",
      "console.warn: careful 1 true (", "app.js, line 3)",
      "console.info: later on (", "app.js, line 5)",
      "console.error: from the page (", "Loader.html, line " + pageLine + ")",
  };
  for (size_t i = 0; i < std::size(expected); i += 2) {
    SCOPED_TRACE(expected[i]);
    for (const std::string* where : {&run.log, &run.out}) {
      size_t at = where->find(expected[i]);
      ASSERT_NE(at, std::string::npos) << *where;
      size_t end = where->find('\n', at);
      std::string line = where->substr(at, end == std::string::npos ? std::string::npos : end - at);
      EXPECT_NE(line.find(expected[i + 1]), std::string::npos) << line;
    }
  }
}

// Console lines with letters beyond ASCII reach the log and the console as the page wrote them,
// each character once (not the bytes of its UTF-8 read as letters); a character the log's code
// page lacks is written as its escape.
TEST(PageConsole, LettersBeyondAsciiAreWrittenAsThePageWroteThem) {
  const struct {
    const char* arguments;  // what the page gives console.log, after the case's name
    std::string logged;     // the line's text in the log (UTF-8)
  } cases[] = {
      {"'k\\u00fc\\u00dfe \\u20ac5|'", "k\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC" "5|"},
      {"JSON.parse('{\"n\":\"Zo\\\\u00eb|\"}').n", "Zo\xC3\xAB|"},
      {"'caf\\u00e9 %s|', '\\u00e0 la carte'", "caf\xC3\xA9 \xC3\xA0 la carte|"},
      {"'\\u4e2d\\u6587 ok|'", "\\u4e2d\\u6587 ok|"},
  };
  Scratch dir;
  std::string script = "function ready() {\n";
  for (size_t i = 0; i < std::size(cases); ++i) {
    script += "  console.log('case" + std::to_string(i) + "=' + " + cases[i].arguments + ");\n";
  }
  script += "  VYRCC.VYRCCExit(64);\n}\n";
  WriteApplication(dir, Page("", script));
  Outcome run = RunHeadless(dir);
  ASSERT_EQ(run.code, 64) << run.out << run.log;
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].arguments);
    const std::string expected = "console.log: case" + std::to_string(i) + "=" + cases[i].logged + " (";
    EXPECT_NE(run.log.find(expected), std::string::npos) << run.log;
    EXPECT_NE(run.out.find(expected), std::string::npos) << run.out;
  }
}

// Keys typed through the display reach the focused field and then the document, in the order
// key down, key press, input, key up; leaving the changed field with Tab fires change before
// blur.
// The keys' pages: two text fields side by side (f at 10,10 and g at 150,10, g holding
// `gValue`), what `more` adds, and the page's script.
void WriteKeysApplication(const std::string& folder, const std::string& gValue, const std::string& more,
                          const std::string& script) {
  WriteFile(folder + "/Loader.def", "application\r\n\tname: Page Keys\r\n\tversion: 1.0.0.1\r\n\tid: 0x53\r\n");
  WriteFile(folder + "/Loader.html",
            Page("<input id=\"f\" type=\"text\" style=\"position:absolute;left:10px;top:10px;width:100px\">"
                 "<input id=\"g\" type=\"text\" value=\"" + gValue +
                     "\" style=\"position:absolute;left:150px;top:10px;width:100px\">" + more,
                 script));
}

TEST(PageKeys, TypedKeysReachFieldThenDocumentInOrder) {
  vyr::test::Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ScratchDir scratch("page-keys");
  const std::string& folder = scratch.path;
  WriteKeysApplication(folder, "", "", R"js(
var seq = [];
function ready() {
  var f = document.getElementById('f');
  function rec(who) { return function (e) { seq.push(who + ':' + e.type + ':' + (e.keyCode || f.value)); }; }
  var kinds = ['keydown', 'keypress', 'keyup'];
  for (var i = 0; i < kinds.length; i++) {
    f.addEventListener(kinds[i], rec('f'), false);
    document.addEventListener(kinds[i], rec('d'), false);
  }
  f.addEventListener('input', rec('f'), false);
  f.onchange = function () { seq.push('f:change:' + f.value); };
  f.onfocus = function () { VYRCC.VYRLog('FOCUSED'); };
  f.onblur = function () {
    seq.push('f:blur');
    VYRCC.VYRLog('RESULT=' + seq.join(' ') + '|');
    VYRCC.VYRCCExit(64);
  };
  VYRCC.VYRSetWindowPos('', 40, 50, 300, 120);
  VYRCC.VYRShowWindow(true);
}
)js");
  vyr::test::Container app(x.Name(), folder, {folder + "/Loader.html"});
  ASSERT_TRUE(app.Started());
  // The page focuses its field when the user clicks it (once its window shows).
  ASSERT_TRUE(FocusTheField(x.Name(), folder, app)) << ReadFile(folder + "/vyrcc.log");
  ASSERT_EQ(app.ExitCode(), -1);
  ASSERT_EQ(Xdotool(x.Name(), {"type", "ab"}), 0);
  ASSERT_EQ(Xdotool(x.Name(), {"key", "Tab"}), 0);
  ASSERT_TRUE(vyr::test::Eventually([&] { return app.ExitCode() != -1; })) << ReadFile(folder + "/vyrcc.log");
  EXPECT_EQ(app.ExitCode(), 64);
  // Virtual key codes 65 and 66 ('A', 'B') and 9 (Tab); characters 97 and 98 ('a', 'b').
  EXPECT_EQ(Result(ReadFile(folder + "/vyrcc.log")),
            "f:keydown:65 d:keydown:65 f:keypress:97 d:keypress:97 f:input:a f:keyup:65 d:keyup:65 "
            "f:keydown:66 d:keydown:66 f:keypress:98 d:keypress:98 f:input:ab f:keyup:66 d:keyup:66 "
            "f:keydown:9 d:keydown:9 f:change:ab f:blur");
}

// A text field reached with Tab (or Shift+Tab) has its whole text selected, so what the user
// types replaces it, as in every browser; a text area keeps its text unselected.
TEST(PageKeys, TabSelectsTheWholeTextOfTheFieldItReaches) {
  vyr::test::Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ScratchDir scratch("page-tab-select");
  const std::string& folder = scratch.path;
  WriteKeysApplication(folder, "old server", "<textarea id=\"t\" style=\"position:absolute;left:10px;top:40px\">kept</textarea>",
                       R"js(
function ready() {
  var f = document.getElementById('f'), g = document.getElementById('g'), t = document.getElementById('t');
  f.onfocus = function () { VYRCC.VYRLog('FOCUSED'); };
  t.onfocus = function () {
    setTimeout(function () {
      VYRCC.VYRLog('RESULT=' + f.value + '/' + g.value + '/' + t.value + '/' + (t.selectionEnd - t.selectionStart) + '|');
      VYRCC.VYRCCExit(64);
    }, 0);
  };
  VYRCC.VYRSetWindowPos('', 40, 50, 300, 120);
  VYRCC.VYRShowWindow(true);
}
)js");
  vyr::test::Container app(x.Name(), folder, {folder + "/Loader.html"});
  ASSERT_TRUE(app.Started());
  ASSERT_TRUE(FocusTheField(x.Name(), folder, app)) << ReadFile(folder + "/vyrcc.log");
  // f gets "ab"; Tab into g and type over its text; Shift+Tab back into f, whose "ab" is
  // replaced in turn; then Tab twice into the text area.
  for (const std::vector<std::string>& keys :
       {std::vector<std::string>{"type", "ab"}, {"key", "Tab"}, {"type", "pbx"}, {"key", "shift+Tab"},
        {"type", "cd"}, {"key", "Tab", "Tab"}}) {
    ASSERT_EQ(Xdotool(x.Name(), keys), 0);
  }
  ASSERT_TRUE(vyr::test::Eventually([&] { return app.ExitCode() != -1; })) << ReadFile(folder + "/vyrcc.log");
  EXPECT_EQ(app.ExitCode(), 64);
  EXPECT_EQ(Result(ReadFile(folder + "/vyrcc.log")), "cd/pbx/kept/0");
}

// The keys scroll as in every browser: the arrows, Page Down, End and Home move the box the user
// pressed in while it can still move that way, then the view; Space typed in a field is the
// field's. Each key's effect is read by the page at its key up: the box's scroll and the view's.
TEST(PageKeys, TheKeysScrollTheBoxPressedInAndThenTheView) {
  vyr::test::Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ScratchDir scratch("page-key-scroll");
  const std::string& folder = scratch.path;
  WriteKeysApplication(
      folder, "",
      "<div id=\"b\" style=\"position:absolute;left:10px;top:40px;width:150px;height:60px;overflow:auto\"></div>"
      "<div style=\"height:3000px\"></div>",
      R"js(
var seq = [];
function ready() {
  var f = document.getElementById('f'), b = document.getElementById('b');
  for (var i = 0; i < 20; i++) b.innerHTML += '<div>row ' + i + '</div>';
  f.onfocus = function () { VYRCC.VYRLog('FOCUSED'); };
  b.onmousedown = function () { VYRCC.VYRLog('PRESSED'); };
  document.onkeyup = function () {
    seq.push(b.scrollTop + '/' + (document.documentElement.scrollTop || document.body.scrollTop));
    if (seq.length == 10) {
      VYRCC.VYRLog('RESULT=' + f.value.replace(/ /g, '_') + ' ' + (b.scrollHeight - b.clientHeight) + ' ' + innerHeight + ' ' + seq.join(' ') + '|');
      VYRCC.VYRCCExit(64);
    }
  };
  VYRCC.VYRSetWindowPos('', 40, 50, 300, 200);
  VYRCC.VYRShowWindow(true);
}
)js");
  vyr::test::Container app(x.Name(), folder, {folder + "/Loader.html"});
  ASSERT_TRUE(app.Started());
  ASSERT_TRUE(FocusTheField(x.Name(), folder, app)) << ReadFile(folder + "/vyrcc.log");
  ASSERT_EQ(Xdotool(x.Name(), {"type", "a b"}), 0);
  // The box lies 30 pixels below the field.
  ASSERT_TRUE(vyr::test::Eventually([&] {
    if (app.ExitCode() != -1) return true;
    Xdotool(x.Name(), {"mousemove", "80", "120", "click", "1"});
    return ReadFile(folder + "/vyrcc.log").find("PRESSED") != std::string::npos;
  })) << ReadFile(folder + "/vyrcc.log");
  ASSERT_EQ(Xdotool(x.Name(), {"key", "Down", "Down", "End", "Down", "Next", "Home", "Home"}), 0);
  ASSERT_TRUE(vyr::test::Eventually([&] { return app.ExitCode() != -1; })) << ReadFile(folder + "/vyrcc.log");
  EXPECT_EQ(app.ExitCode(), 64);
  std::istringstream in(Result(ReadFile(folder + "/vyrcc.log")));
  std::string typed;
  int boxEnd = 0, view = 0;
  in >> typed >> boxEnd >> view;
  std::vector<std::pair<int, int>> after;
  for (std::string step; in >> step;) after.emplace_back(std::atoi(step.c_str()), std::atoi(step.c_str() + step.find('/') + 1));
  ASSERT_EQ(after.size(), 10u) << typed;
  EXPECT_EQ(typed, "a_b");
  // Twenty rows of text in a box 60 pixels high.
  ASSERT_GT(boxEnd, 200);
  // Typing "a b" into the field scrolled nothing.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(after[i], std::make_pair(0, 0)) << i;
  // Down, Down: the box, by a line or two each, the view not.
  EXPECT_GT(after[3].first, 0);
  EXPECT_LT(after[3].first, 60);
  EXPECT_EQ(after[4].first, 2 * after[3].first);
  EXPECT_EQ(after[4].second, 0);
  // End: the box to its end; Down then moves the view, as the box can go no further.
  EXPECT_EQ(after[5], std::make_pair(boxEnd, 0));
  EXPECT_EQ(after[6].first, boxEnd);
  EXPECT_GT(after[6].second, 0);
  // Page Down: the view by more than half its height and no more than all of it.
  const int paged = after[7].second - after[6].second;
  EXPECT_GT(paged, view / 2);
  EXPECT_LE(paged, view);
  // Home: the box back to its start, then the view.
  EXPECT_EQ(after[8], std::make_pair(0, after[7].second));
  EXPECT_EQ(after[9], std::make_pair(0, 0));
}

// Two nested boxes on a page scrolled by 20 pixels, whose view is placed at 40,50 on the screen:
// the outer box covers the view's 0..200 x 20..140 and the inner one 100..160 x 60..100.
// `script` defines `listen()`, which the page runs before it shows itself.
std::string NestedBoxesPage(const std::string& script) {
  return Page("<div style=\"height:1000px\"></div>"
              "<div id=\"outer\" style=\"position:absolute;left:0;top:40px;width:200px;height:120px;background:#ccc\">"
              "<div id=\"inner\" style=\"position:absolute;left:100px;top:40px;width:60px;height:40px;background:#888\">"
              "</div></div>",
              script + R"js(
function ready() {
  listen();
  window.scrollTo(0, 20);
  VYRCC.VYRSetWindowPos('', 40, 50, 300, 200);
  VYRCC.VYRShowWindow(true);
  VYRCC.VYRLog('SHOWN');
}
)js");
}

// Waits until the nested boxes' page is shown with its outer box under the pointer at 60,100.
::testing::AssertionResult NestedBoxesShown(vyr::test::Xvfb& x, vyr::test::Container& app, const std::string& folder) {
  if (!vyr::test::Eventually([&] {
        return app.ExitCode() != -1 || ReadFile(folder + "/vyrcc.log").find("SHOWN") != std::string::npos;
      }) ||
      !vyr::test::Eventually([&] {
        if (app.ExitCode() != -1) return true;
        Xdotool(x.Name(), {"mousemove", "60", "100"});
        return x.Pixel(60, 100) == 0xcccccc;
      }) ||
      app.ExitCode() != -1)
    return ::testing::AssertionFailure() << ReadFile(folder + "/vyrcc.log");
  return ::testing::AssertionSuccess();
}

// The pointer moved and dragged through the display over two nested boxes on a page scrolled
// by 20 pixels: crossing from one box into the other names the other one (relatedTarget,
// fromElement, toElement), every mouse event says where it is in the view, on the page and on
// the screen, and a move with the button held says which button (as libraries that drag read
// it); after the release a move says none.
TEST(PagePointer, CrossingsNameTheOtherBoxAndADragSaysItsButtonAndPlace) {
  vyr::test::Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ScratchDir scratch("page-pointer");
  const std::string& folder = scratch.path;
  WriteFile(folder + "/Loader.def", kDefinitions);
  WriteFile(folder + "/Loader.html", NestedBoxesPage(R"js(
var seq = [];
function add(entry) { if (seq[seq.length - 1] !== entry) seq.push(entry); }
function id(n) { return n ? n.id || n.tagName : 'none'; }
function listen() {
  function crossing(e) {
    if (e.target.id !== 'outer' && e.target.id !== 'inner') return;
    var other = e.type === 'mouseover' ? e.fromElement : e.toElement;
    var self = e.type === 'mouseover' ? e.toElement : e.fromElement;
    var entry = e.type + ':' + e.target.id + (e.relatedTarget === other && self === e.target ? '' : '!');
    // Where the pointer came from before the first box is not the test's.
    if (e.relatedTarget && (e.relatedTarget.id === 'outer' || e.relatedTarget.id === 'inner')) {
      entry += '/' + id(e.relatedTarget);
    }
    add(entry);
  }
  function buttons(e) { return e.which + ',' + e.button + ',' + e.buttons; }
  function place(e) {
    return [e.clientX, e.clientY, e.pageX, e.pageY, e.screenX - window.screenLeft, e.screenY - window.screenTop].join(',');
  }
  document.addEventListener('mouseover', crossing, false);
  document.addEventListener('mouseout', crossing, false);
  document.addEventListener('mousedown', function (e) { add('down:' + buttons(e) + ':' + place(e)); }, false);
  document.addEventListener('mouseup', function (e) { add('up:' + buttons(e) + ':' + place(e)); }, false);
  document.addEventListener('mousemove', function (e) {
    if (seq.length && seq[seq.length - 1].indexOf('down') === 0) add('drag:' + place(e));
    add('move:' + buttons(e));
  }, false);
  document.addEventListener('keydown', function () {
    VYRCC.VYRLog('RESULT=' + seq.join(' ') + '|');
    VYRCC.VYRCCExit(64);
  }, false);
}
)js"));
  vyr::test::Container app(x.Name(), folder, {folder + "/Loader.html"});
  ASSERT_TRUE(app.Started());
  ASSERT_TRUE(NestedBoxesShown(x, app, folder));
  for (const char* step : {"170 130", "60 100"}) {
    std::vector<std::string> args = {"mousemove"};
    std::string xy = step;
    args.push_back(xy.substr(0, xy.find(' ')));
    args.push_back(xy.substr(xy.find(' ') + 1));
    ASSERT_EQ(Xdotool(x.Name(), args), 0);
  }
  ASSERT_EQ(Xdotool(x.Name(), {"mousedown", "1"}), 0);
  ASSERT_EQ(Xdotool(x.Name(), {"mousemove", "80", "110"}), 0);
  ASSERT_EQ(Xdotool(x.Name(), {"mouseup", "1"}), 0);
  ASSERT_EQ(Xdotool(x.Name(), {"mousemove", "90", "110"}), 0);
  ASSERT_EQ(Xdotool(x.Name(), {"key", "Escape"}), 0);
  ASSERT_TRUE(vyr::test::Eventually([&] { return app.ExitCode() != -1; })) << ReadFile(folder + "/vyrcc.log");
  EXPECT_EQ(app.ExitCode(), 64);
  // Screen 60,100 is the view's 20,50 and the page's 20,70; the left button is 1 in `button`
  // (the mode's), `which` and `buttons`.
  EXPECT_EQ(Result(ReadFile(folder + "/vyrcc.log")),
            "mouseover:outer move:0,0,0 mouseout:outer/inner mouseover:inner/outer move:0,0,0 "
            "mouseout:inner/outer mouseover:outer/inner move:0,0,0 down:1,1,1:20,50,20,70,20,50 "
            "drag:40,60,40,80,40,60 move:1,1,1 up:1,1,0:40,60,40,80,40,60 move:0,0,0");
}

// The wheel turned over either of two nested boxes on a page scrolled by 20 pixels: the box
// under the pointer hears it, with the notch's sign (up away from the user, down towards), and
// where the pointer is in the view, on the page, on the screen and inside the box, as the
// other mouse events say.
TEST(PagePointer, TheWheelTellsTheBoxUnderThePointerWhereThePointerIs) {
  vyr::test::Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ScratchDir scratch("page-wheel");
  const std::string& folder = scratch.path;
  WriteFile(folder + "/Loader.def", kDefinitions);
  WriteFile(folder + "/Loader.html", NestedBoxesPage(R"js(
var seq = [];
function listen() {
  function wheel(e) {
    var e = e || window.event;
    seq.push([e.srcElement.id, e.wheelDelta, e.clientX, e.clientY, e.pageX, e.pageY,
              e.screenX - window.screenLeft, e.screenY - window.screenTop, e.offsetX, e.offsetY].join(','));
    if (seq.length === 4) {
      VYRCC.VYRLog('RESULT=' + seq.join(' ') + '|');
      VYRCC.VYRCCExit(64);
    }
    // The page stays where it is for the next turn.
    e.returnValue = false;
    return false;
  }
  document.getElementById('outer').attachEvent('onmousewheel', wheel);
}
)js"));
  vyr::test::Container app(x.Name(), folder, {folder + "/Loader.html"});
  ASSERT_TRUE(app.Started());
  ASSERT_TRUE(NestedBoxesShown(x, app, folder));
  struct Case {
    const char* x;
    const char* y;
    const char* button;  // 4 turns the wheel up, 5 down
    const char* heard;   // box, delta, view, page, screen (from the view), inside the box
  } cases[] = {
      {"150", "120", "4", "inner,120,110,70,110,90,110,70,10,10"},
      {"150", "120", "5", "inner,-120,110,70,110,90,110,70,10,10"},
      {"60", "100", "5", "outer,-120,20,50,20,70,20,50,20,30"},
      {"60", "100", "4", "outer,120,20,50,20,70,20,50,20,30"},
  };
  std::string want;
  for (const Case& c : cases) {
    ASSERT_EQ(Xdotool(x.Name(), {"mousemove", c.x, c.y, "click", c.button}), 0);
    want += std::string(want.empty() ? "" : " ") + c.heard;
  }
  // The page ends itself after the fourth turn it hears.
  ASSERT_TRUE(vyr::test::Eventually([&] { return app.ExitCode() != -1; })) << ReadFile(folder + "/vyrcc.log");
  EXPECT_EQ(app.ExitCode(), 64);
  EXPECT_EQ(Result(ReadFile(folder + "/vyrcc.log")), want);
}

// A change a timer makes, set by a click, shows on the screen without any further input: the
// page turns red 150 ms after the click while the pointer rests.
TEST(PageTimers, WhatATimerChangesShowsWithoutFurtherInput) {
  vyr::test::Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ScratchDir scratch("page-timer");
  const std::string& folder = scratch.path;
  WriteFile(folder + "/Loader.def", kDefinitions);
  WriteFile(folder + "/Loader.html", Page(
      "<div id=\"d\" style=\"position:absolute;left:0;top:0;width:300px;height:120px;background:#fff\"></div>", R"js(
function ready() {
  document.onclick = function () {
    VYRCC.VYRLog('CLICKED');
    setTimeout(function () { document.getElementById('d').style.background = '#ff0000'; VYRCC.VYRLog('CHANGED'); }, 150);
  };
  VYRCC.VYRSetWindowPos('', 40, 50, 300, 120);
  VYRCC.VYRShowWindow(true);
}
)js"));
  vyr::test::Container app(x.Name(), folder, {folder + "/Loader.html"});
  ASSERT_TRUE(app.Started());
  ASSERT_TRUE(ClickUntilLogged(x.Name(), folder, app, "CLICKED")) << ReadFile(folder + "/vyrcc.log");
  ASSERT_EQ(app.ExitCode(), -1) << ReadFile(folder + "/vyrcc.log");
  EXPECT_TRUE(vyr::test::Eventually([&] { return x.Pixel(200, 140) == 0xff0000; }, std::chrono::seconds(10)))
      << std::hex << x.Pixel(200, 140) << "\n" << ReadFile(folder + "/vyrcc.log");
  EXPECT_NE(ReadFile(folder + "/vyrcc.log").find("CHANGED"), std::string::npos);
}

// A page keeps its location, its window's listener methods, page objects and a computed style in
// the window's shared store, then goes to the next page, which uses each of them: every use is a
// script error the page catches (the objects' page has gone), and the next page's own objects
// work. A use that reached the page that went would read freed memory (the checking build ends
// the process then).
TEST(PageLifetime, ObjectsKeptPastTheirPageAnswerScriptErrors) {
  Scratch dir;
  WriteFile(dir.File("Loader.def"), kDefinitions);
  WriteFile(dir.File("Loader.html"), R"html(<html><body onload="keep()"><div id="d" style="width:10px">x</div><script>
function keep() {
  var shared = new VYRGlobal();
  shared.location = location;
  shared.listen = window.addEventListener;
  shared.computed = getComputedStyle;
  shared.body = document.body;
  shared.divs = document.getElementsByTagName('div');
  shared.style = document.getElementById('d').style;
  shared.documentObject = document;
  location.href = 'next.html';
}
</script></body></html>)html");
  WriteFile(dir.File("next.html"), R"html(<html><body onload="use()"><p id="p">next</p><script>
function use() {
  var shared = new VYRGlobal(), out = [];
  var uses = {
    'location.href': function () { return shared.location.href; },
    'location.assign': function () { shared.location.assign('elsewhere.html'); },
    'addEventListener': function () { shared.listen('click', function () {}, false); },
    'getComputedStyle': function () { return shared.computed(document.body).width; },
    'body.innerHTML': function () { return shared.body.innerHTML; },
    'body.appendChild': function () { shared.body.appendChild(document.createElement('b')); },
    'divs[0]': function () { return shared.divs[0]; },
    'divs.length': function () { return shared.divs.length; },
    'style.width': function () { return shared.style.width; },
    'document.title': function () { return shared.documentObject.title; }
  };
  for (var name in uses) {
    try { uses[name](); out.push(name + ':no error'); }
    catch (e) { out.push(name + ':' + (e.message === 'Permission denied' || /0x80070005/.test(e.message))); }
  }
  out.push(location.href.indexOf('next.html') >= 0, document.getElementById('p').innerHTML);
  VYRCC.VYRLog('RESULT=' + out.join(' ') + '|');
  VYRCC.VYRCCExit(64);
}
</script></body></html>)html");
  Outcome run = RunHeadless(dir);
  ASSERT_EQ(run.code, 64) << run.log;
  EXPECT_EQ(Result(run.log),
            "location.href:true location.assign:true addEventListener:true getComputedStyle:true body.innerHTML:true "
            "body.appendChild:true divs[0]:true divs.length:true style.width:true document.title:true true next")
      << run.log;
}

// Scripts in the application's other folders, named with "." and ".." segments from a page in a
// folder of its own, load and run in order.
TEST(PageScripts, DotSegmentsReachTheApplicationsOtherFolders) {
  Scratch dir;
    std::filesystem::create_directories(dir.File("pages"));
  std::filesystem::create_directories(dir.File("lib/part"));
  WriteFile(dir.File("Loader.def"), kDefinitions);
  WriteFile(dir.File("Loader.html"), "<html><body><script>location.href = 'pages/main.html';</script></body></html>");
  WriteFile(dir.File("lib/one.js"), "var loaded = ['one'];\n");
  WriteFile(dir.File("lib/part/two.js"), "loaded.push('two');\n");
  WriteFile(dir.File("pages/main.html"),
            "<html><head><script src=\"../lib/one.js\"></script>"
            "<script src=\"./../lib/part/../part/./two.js\"></script></head>"
            "<body onload=\"VYRCC.VYRLog('RESULT=' + loaded.join(' ') + '|'); VYRCC.VYRCCExit(64);\"></body></html>");
  Outcome run = RunHeadless(dir);
  ASSERT_EQ(run.code, 64) << run.log;
  EXPECT_EQ(Result(run.log), "one two") << run.log;
}

// document.write while the page is parsed puts its markup right after the running script, and
// a script it writes runs before the next one; after the page loaded, open, write and close make
// a new page, whose scripts run.
TEST(PageScripts, WritingInPlaceAndAfterLoad) {
  Scratch dir;
    WriteFile(dir.File("later.js"), "order.push('later.js');\n");
  WriteFile(dir.File("Loader.def"), kDefinitions);
  WriteFile(dir.File("Loader.html"), R"html(<html><head><script>var order = ['first'];</script>
<script>document.write('<p id="written">w</p><script src="later.js"><\/script>'); order.push('writer');</script>
<script>order.push('next:' + !!document.getElementById('written'));</script>
</head><body onload="setTimeout(rewrite, 0)"><script>
function rewrite() {
  var kept = order.join(' ');
  document.open();
  document.write('<html><body><p id="fresh">fresh</p>');
  document.writeln('<script>VYRCC.VYRLog("RESULT=' + kept + ' " + document.getElementById("fresh").innerHTML + " " + ');
  document.write('document.getElementsByTagName("p").length + "|"); VYRCC.VYRCCExit(64);<\/script></body></html>');
  document.close();
}
</script></body></html>)html");
  Outcome run = RunHeadless(dir);
  ASSERT_EQ(run.code, 64) << run.log;
  EXPECT_EQ(Result(run.log), "first writer later.js next:true fresh 1") << run.log;
}

// A frame's window answers to the page that holds it: its parent and top are that page's window,
// its frameElement the frame element and its document the frame's; the page's own window is its
// own parent and top, with no frame element, and counts the frame.
TEST(PageFrames, AFramesWindowAnswersToThePageThatHoldsIt) {
  Scratch dir;
  WriteFile(dir.File("inner.html"), "<html><body><p id=\"x\">inner text</p></body></html>\n");
  WriteApplication(dir, Page("<iframe id=\"f\" src=\"inner.html\" width=\"100\" height=\"50\"></iframe>",
                             "function ready() {\n"
                             "  var f = document.getElementById('f'), w = f.contentWindow;\n"
                             "  var out = [w === window, w.parent === window, w.top === window, w.frameElement === f,\n"
                             "             f.contentDocument.getElementById('x').innerHTML,\n"
                             "             w.document === f.contentDocument, frames.length,\n"
                             "             window.parent === window, window.top === window, window.frameElement];\n"
                             "  VYRCC.VYRLog('RESULT=' + out.join(',') + '|');\n"
                             "  VYRCC.VYRCCExit(64);\n"
                             "}\n"));
  ExpectPageResult(dir, "false,true,true,true,inner text,true,1,true,true,");
}

// A frame's page lives as a top page does: its inline and external scripts run, it hears its own
// load, and its timers run; its element hears load in the holding page (attribute handler, then
// listener) before the holding page's own load, as in a browser. The two pages of one origin
// reach each other's script both ways (parent, top, frameElement, frames[i], contentWindow).
TEST(PageFrames, AFramesPageRunsItsScriptsAndBothPagesReachEachOther) {
  Scratch dir;
  WriteFile(dir.File("inner.js"), "parent.seq.push('external:' + typeof innerInline);\n");
  WriteFile(dir.File("inner.html"), R"html(<html><head><title>Inner</title>
<script>var innerInline = 1; parent.seq.push('inline:' + document.title);</script>
<script src="inner.js"></script></head>
<body onload="parent.seq.push('inner-load:' + document.readyState)"><p id="x">inner text</p>
<script>
function fromParent(n) { return n * 2; }
setTimeout(function () {
  parent.seq.push('timer:' + (frameElement === parent.document.getElementById('f')) + ':' +
                  (window.parent === top) + ':' + (parent.frames[0] === window) + ':' + parent.document.title);
  parent.finish();
}, 0);
</script></body></html>
)html");
  WriteApplication(dir, Page("<iframe id=\"f\" src=\"inner.html\" width=\"100\" height=\"50\""
                             " onload=\"seq.push('frame-onload:' + this.contentDocument.title)\"></iframe>",
                             "var seq = [];\n"
                             "document.getElementById('f').addEventListener('load', function () {\n"
                             "  seq.push('frame-listener');\n"
                             "}, false);\n"
                             "function ready() {\n"
                             "  var w = document.getElementById('f').contentWindow;\n"
                             "  seq.push('page-load:' + w.fromParent(21) + ':' + w.document.getElementById('x').innerHTML +\n"
                             "           ':' + (frames[0] === w) + ':' + frames.length + ':' + (w.innerInline === 1));\n"
                             "}\n"
                             "function finish() {\n"
                             "  VYRCC.VYRLog('RESULT=' + seq.join(' ') + '|');\n"
                             "  VYRCC.VYRCCExit(64);\n"
                             "}\n"));
  ExpectPageResult(dir,
                   "inline:Inner external:number inner-load:complete frame-onload:Inner frame-listener "
                   "page-load:42:inner text:true:1:true timer:true:true:true:Page Model");
}

// A frame without an address shows an empty page that belongs to its holder: the holder writes
// into it and runs script there, and the empty page's window answers to the holder's.
TEST(PageFrames, AFrameWithoutAnAddressHasAnEmptyPageOfItsHolder) {
  Scratch dir;
  WriteApplication(dir, Page("<iframe id=\"e\"></iframe>",
                             "function ready() {\n"
                             "  var e = document.getElementById('e'), d = e.contentDocument, w = e.contentWindow;\n"
                             "  d.body.innerHTML = '<p id=\"q\">written</p>';\n"
                             "  w.setTimeout(function () {\n"
                             "    var out = [w.location.href, d.getElementById('q').innerHTML, w.frameElement === e,\n"
                             "               w.parent === window, frames.length, w.document === d];\n"
                             "    VYRCC.VYRLog('RESULT=' + out.join(',') + '|');\n"
                             "    VYRCC.VYRCCExit(64);\n"
                             "  }, 0);\n"
                             "}\n"));
  ExpectPageResult(dir, "about:blank,written,true,true,1,true");
}

// A frame's page runs with the rights its own address gives it, never the holding page's: the
// application's own page in a frame reaches the container as its holder does, a web page framed
// by the same application page reaches neither the container nor the holding page (and the
// holding page reaches nothing of it), and it cannot take its frame to a page on the local disk.
// The web page tells what it saw to its own server.
TEST(PageFrames, AWebPageInAFrameGetsTheRightsOfItsOwnAddress) {
  std::string remote = R"html(<html><body><script>
function probe(read) { try { return String(read()); } catch (e) { return 'denied'; } }
var seen = [typeof VYRCC, typeof VYRHTTP, probe(function () { return typeof external.VYRLog; }), probe(function () { return typeof parent.document; }),
            probe(function () { return typeof top.VYRCC; }), probe(function () { return parent.seq; }),
            frameElement === null, parent !== window];
var report = new XMLHttpRequest();
report.open('GET', '/report?' + seen.join(','), false);
report.send();
location.href = STOLEN;
</script></body></html>)html";
  Scratch dir;
  // The web page then tries to take its frame to a page on the local disk.
  const std::string stolen = "file://" + dir.File("stolen.html");
  WriteFile(dir.File("stolen.html"), "<html><body><script>VYRCC.VYRLog('STOLEN');</script></body></html>\n");
  remote.replace(remote.find("STOLEN;"), 6, "'" + stolen + "'");
  vyr::host::testing::LoopbackHttpServer server(
      {{"/remote.html", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                            std::to_string(remote.size()) + "\r\nConnection: close\r\n\r\n" + remote}});
  WriteFile(dir.File("local.html"),
            "<html><body><script>parent.seq.push('local:' + typeof VYRCC.VYRLog + ':' + typeof VYRHTTP);"
            "</script></body></html>\n");
  WriteApplication(dir, Page("<iframe id=\"mine\" src=\"local.html\"></iframe>"
                             "<iframe id=\"web\" src=\"" + server.Base() + "/remote.html\"></iframe>",
                             "var seq = [];\n"
                             "function ready() {\n"
                             "  var web = document.getElementById('web');\n"
                             "  seq.push('web:' + web.contentDocument + ':' + typeof web.contentWindow.document + ':' +\n"
                             "           typeof web.contentWindow.fromParent);\n"
                             "  VYRCC.VYRLog('RESULT=' + seq.join(' ') + '|');\n"
                             "  VYRCC.VYRCCExit(64);\n"
                             "}\n"));
  Outcome run = RunHeadless(dir);
  ASSERT_EQ(run.code, 64) << run.out << run.log;
  EXPECT_EQ(Result(run.log), "local:function:function web:null:undefined:undefined") << run.log;
  std::vector<std::string> reports;
  for (const std::string& path : server.Paths()) {
    if (path.rfind("/report?", 0) == 0) reports.push_back(path.substr(8));
  }
  // What the web page saw: no container object (by name, or as an external it could read), no
  // script class of the container's, nothing of the holding page or its top, no frame element,
  // and a parent that is not itself.
  EXPECT_EQ(reports,
            std::vector<std::string>{"undefined,undefined,denied,undefined,undefined,undefined,true,true"})
      << run.log;
  EXPECT_NE(run.log.find("NavigationRefused: \"" + stolen + "\""), std::string::npos) << run.log;
  EXPECT_EQ(run.log.find("STOLEN"), std::string::npos) << run.log;
}

// Pages talk through window.postMessage: a message is heard as a "message" event after the
// script that sent it, with a copy of its data, the sender's origin and a way back to the sender;
// one meant for another origin is dropped. A web page in a frame, which reaches nothing of its
// holder, still answers through the object it gets as the message's source, and its holder
// reaches it only to post to it.
TEST(PageFrames, PagesTalkThroughPostedMessages) {
  std::string remote = R"html(<html><body><script>
window.onmessage = function (e) {
  var report = new XMLHttpRequest();
  report.open('GET', '/heard?' + e.data + ',' + e.origin + ',' + typeof e.source.document, false);
  report.send();
  e.source.postMessage('pong ' + e.data, '*');
};
</script></body></html>)html";
  vyr::host::testing::LoopbackHttpServer server(
      {{"/remote.html", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                            std::to_string(remote.size()) + "\r\nConnection: close\r\n\r\n" + remote}});
  Scratch dir;
  WriteFile(dir.File("local.html"),
            "<html><body><script>\n"
            "window.addEventListener('message', function (e) {\n"
            "  e.source.postMessage({echo: e.data.n * 2, from: e.origin, same: e.source === parent}, '/');\n"
            "}, false);\n"
            "</script></body></html>\n");
  WriteApplication(dir, Page("<iframe id=\"mine\" src=\"local.html\"></iframe>"
                             "<iframe id=\"web\" src=\"" + server.Base() + "/remote.html\"></iframe>",
                             "var seq = [];\n"
                             "window.onmessage = function (e) {\n"
                             "  if (typeof e.data === 'object') {\n"
                             "    seq.push('local ' + e.data.echo + ' ' + e.data.from + ' ' + e.data.same + ' ' +\n"
                             "             (e.source === document.getElementById('mine').contentWindow));\n"
                             "    document.getElementById('web').contentWindow.postMessage('to elsewhere', 'http://example.com');\n"
                             "    document.getElementById('web').contentWindow.postMessage('ping', '" + server.Base() + "/any/path');\n"
                             "  } else {\n"
                             "    seq.push(e.data + ' from ' + (e.origin === '" + server.Base() + "'));\n"
                             "    VYRCC.VYRLog('RESULT=' + seq.join(', ') + '|');\n"
                             "    VYRCC.VYRCCExit(64);\n"
                             "  }\n"
                             "};\n"
                             "function ready() {\n"
                             "  var data = {n: 21};\n"
                             "  document.getElementById('mine').contentWindow.postMessage(data, '*');\n"
                             "  data.n = 1000;\n"
                             "  seq.push('sent');\n"
                             "  var web = document.getElementById('web').contentWindow;\n"
                             "  seq.push('web window ' + typeof web.document + ' ' + typeof web.postMessage);\n"
                             "}\n"));
  Outcome run = RunHeadless(dir);
  ASSERT_EQ(run.code, 64) << run.out << run.log;
  EXPECT_EQ(Result(run.log), "sent, web window undefined function, local 42 vyr: true true, pong ping from true")
      << run.log;
  std::vector<std::string> heard;
  for (const std::string& path : server.Paths()) {
    if (path.rfind("/heard?", 0) == 0) heard.push_back(path.substr(7));
  }
  // The web page heard only the message meant for its origin, from the application's origin,
  // with a source it cannot read.
  EXPECT_EQ(heard, std::vector<std::string>{"ping,vyr:,undefined"}) << run.log;
}

// A frame goes where its page's link, a link naming the frame as its target, or its window's
// location leads: the frame shows the new page (its element keeps its src and hears load again)
// and the holding page stays.
TEST(PageFrames, LinksAndLocationNavigateTheFrame) {
  Scratch dir;
  const std::string tell = "<script>parent.seen(location.href.substring(location.href.lastIndexOf('\\\\') + 1) + "
                           "'@' + frameElement.id);</script>";
  WriteFile(dir.File("a.html"), "<html><body><a id=\"go\" href=\"c.html\">c</a></body></html>\n");
  WriteFile(dir.File("b.html"), "<html><body>b</body></html>\n");
  WriteFile(dir.File("c.html"), "<html><body><a id=\"other\" href=\"d.html\" target=\"right\">d</a>" + tell +
                                    "</body></html>\n");
  WriteFile(dir.File("d.html"), "<html><body>" + tell + "</body></html>\n");
  WriteFile(dir.File("e.html"), "<html><body>" + tell + "</body></html>\n");
  WriteApplication(dir, Page("<iframe id=\"l\" src=\"a.html\"></iframe><iframe id=\"r\" name=\"right\" src=\"b.html\">"
                             "</iframe>",
                             "var seq = [], loads = {l: 0, r: 0};\n"
                             "var l = document.getElementById('l'), r = document.getElementById('r');\n"
                             "l.onload = function () { loads.l++; };\n"
                             "r.onload = function () { loads.r++; };\n"
                             "function ready() { l.contentDocument.getElementById('go').click(); }\n"
                             "function seen(what) {\n"
                             "  seq.push(what);\n"
                             "  if (seq.length == 1) {\n"
                             "    l.contentDocument.getElementById('other').click();\n"
                             "  } else if (seq.length == 2) {\n"
                             "    r.contentWindow.location.href = 'e.html';\n"
                             "  } else {\n"
                             "    setTimeout(function () {\n"
                             "      VYRCC.VYRLog('RESULT=' + seq.join(' ') + ' ' + r.getAttribute('src') + ' ' + loads.l + ',' +\n"
                             "                   loads.r + ' ' + document.title + '|');\n"
                             "      VYRCC.VYRCCExit(64);\n"
                             "    }, 0);\n"
                             "  }\n"
                             "}\n"));
  ExpectPageResult(dir, "c.html@l d.html@r e.html@r b.html 2,3 Page Model");
}

// A form in a frame's page sent by post goes to its server with its fields as the body, and the
// answer shows in the frame (whose element hears load again) while the holding page stays.
TEST(PageFrames, AFormInAFramePostsItsFieldsAndTheAnswerShowsInTheFrame) {
  vyr::web_test::RecordingHttpServer server;
  server.Respond("/form.html", vyr::web_test::Answer("200 OK", "Content-Type: text/html\r\n",
                                                     "<html><body><form id=\"f\" method=\"post\" action=\"/answer\">"
                                                     "<input name=\"a\" value=\"1 2\"></form><script>"
                                                     "document.getElementById('f').submit();</script></body></html>"));
  server.Respond("/answer", vyr::web_test::Answer("200 OK", "Content-Type: text/html\r\n",
                                                  "<html><body>answered</body></html>"));
  Scratch dir;
  WriteApplication(dir, Page("<iframe id=\"f\" src=\"" + server.Base() + "/form.html\"></iframe>",
                             "var loads = 0;\n"
                             "document.getElementById('f').onload = function () {\n"
                             "  if (++loads < 2) return;\n"
                             "  VYRCC.VYRLog('RESULT=' + loads + ' ' + document.title + '|');\n"
                             "  VYRCC.VYRCCExit(64);\n"
                             "};\n"
                             "function ready() {}\n"));
  ExpectPageResult(dir, "2 Page Model");
  const std::vector<vyr::web_test::ReceivedRequest> posted = server.Received("/answer");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].method, "POST");
  EXPECT_EQ(posted[0].Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(posted[0].body, "a=1+2");
}

// A page of frames shares its view out by its frame sets' rows and columns (pixels, shares of
// the whole and the rest), nested sets inside their cell, after the borders between its frames
// (6 pixels unless the set says otherwise; a nested set takes its holder's); each frame's window
// is its cell, the set's load is the window's, the point in a cell is its frame, and what the
// page shows to a browser without frames is not shown.
TEST(PageFrames, AFramesetSharesTheViewByItsRowsAndColumns) {
  const struct {
    const char* attributes;
    int border;
  } cases[] = {{"", 6}, {" border=\"3\"", 3}, {" frameborder=\"0\"", 0}, {" frameborder=\"no\" border=\"8\"", 0}};
  for (const auto& c : cases) {
    Scratch dir;
    WriteFile(dir.File("Loader.def"), kDefinitions);
    WriteFile(dir.File("cell.html"), "<html><body>cell</body></html>\n");
    WriteFile(dir.File("Loader.html"), std::string(R"html(<html><head><title>Frames</title></head>
<frameset rows="30,*" onload="ready()")html") + c.attributes + R"html(><frame id="a" src="cell.html">
<frameset cols="100,25%,*"><frame id="b" src="cell.html"><frame id="c" src="cell.html"><frame id="d" src="cell.html">
</frameset><noframes><p id="nf">no frames</p></noframes></frameset>
<script>
function size(id) { var w = document.getElementById(id).contentWindow; return w.innerWidth + 'x' + w.innerHeight; }
function ready() {
  VYRCC.VYRLog('RESULT=' + innerWidth + ' ' + innerHeight + ' ' + size('a') + ' ' + size('b') + ' ' + size('c') + ' ' +
               size('d') + ' ' + document.elementFromPoint(150, 100).id + ' ' +
               document.getElementById('nf').offsetHeight + '|');
  VYRCC.VYRCCExit(64);
}
</script></html>
)html");
    Outcome run = RunHeadless(dir);
    ASSERT_EQ(run.code, 64) << c.attributes << run.out << run.log;
    const std::string result = Result(run.log);
    int width = 0, height = 0;
    ASSERT_EQ(sscanf(result.c_str(), "%d %d", &width, &height), 2) << result;
    ASSERT_GT(width, 200);
    ASSERT_GT(height, 60);
    // The first row is 30 pixels high; of the second, 100 pixels, a quarter of the width left
    // by the two borders, and the rest go to the three columns. The point 150,100 lies in the
    // second column.
    const int across = width - 2 * c.border;
    const std::string lower = "x" + std::to_string(height - c.border - 30);
    const std::string expected = std::to_string(width) + " " + std::to_string(height) + " " + std::to_string(width) +
                                 "x30 100" + lower + " " + std::to_string(across / 4) + lower + " " +
                                 std::to_string(across - 100 - across / 4) + lower + " c 0";
    EXPECT_EQ(result, expected) << c.attributes << run.log;
  }
}

// Frames reach each other by their names, as the mode's pages of frames do: a frame's page
// reads its neighbour as parent.main (or parent.frames.main), an object, calls its functions and
// changes its page; in each page an element is reached by its id alone and a form by its name on the
// document, its fields by theirs.
TEST(PageFrames, FramesAndElementsAreReachedByTheirNames) {
  Scratch dir;
  WriteFile(dir.File("Loader.def"), kDefinitions);
  WriteFile(dir.File("main.html"), "<html><body><div id=\"box1\">first</div><form name=\"f1\">"
                                   "<input name=\"q\" value=\"typed\"></form><script>"
                                   "function show(text) { box1.innerHTML = text; return document.f1.q.value; }"
                                   "</script></body></html>\n");
  WriteFile(dir.File("menu.html"), "<html><body><script>"
                                   "function tell() { return parent.main.show('from the menu') + ' ' +"
                                   " parent.frames.main.box1.innerHTML + ' ' + (parent.main === parent.frames[1]) + ' ' + typeof parent.main; }"
                                   "</script></body></html>\n");
  WriteFile(dir.File("Loader.html"), R"html(<html><head><title>Frames</title></head>
<frameset cols="100,*" onload="ready()"><frame name="menu" src="menu.html"><frame name="main" src="main.html"></frameset>
<script>
function ready() {
  VYRCC.VYRLog('RESULT=' + menu.tell() + ' ' + typeof window.nothing + '|');
  VYRCC.VYRCCExit(64);
}
</script></html>
)html");
  Outcome run = RunHeadless(dir);
  ASSERT_EQ(run.code, 64) << run.out << run.log;
  EXPECT_EQ(Result(run.log), "typed from the menu true object undefined") << run.log;
}

// A page that frames itself three times over loads a bounded number of frame pages (deep and
// wide), and the application goes on: it is not starved of memory or time by the frames.
TEST(PageFrames, APageFramingItselfLoadsABoundedNumberOfFrames) {
  Scratch dir;
  WriteFile(dir.File("self.html"), "<html><body><script>top.count = (top.count || 0) + 1;</script>"
                                   "<iframe src=\"self.html\"></iframe><iframe src=\"self.html\"></iframe>"
                                   "<iframe src=\"self.html\"></iframe></body></html>\n");
  WriteApplication(dir, Page("<iframe src=\"self.html\"></iframe>",
                             "function ready() {\n"
                             "  VYRCC.VYRLog('RESULT=' + count + '|');\n"
                             "  VYRCC.VYRCCExit(64);\n"
                             "}\n"));
  Outcome run = RunHeadless(dir);
  ASSERT_EQ(run.code, 64) << run.out << run.log;
  // Deeper than the few levels pages nest frames, far fewer than the 9840 of eight levels.
  const int count = std::atoi(Result(run.log).c_str());
  EXPECT_GE(count, 8) << run.log;
  EXPECT_LE(count, 64) << run.log;
}

// The host hears a frame's page complete as not the top one: a container of plain web pages
// tells its holder "VYROnDocumentComplete" for the frame's page (false) as well as for its own
// (true), while an application container (the loader's, holding a frame of its own) is ready
// once, for its top page.
TEST(PageFrames, TheHostHearsEachFramesPageCompleteAsNotTheTop) {
  const std::string framed = "<html><body><iframe src=\"/inner.html\"></iframe></body></html>";
  const std::string inner = "<html><body>inner</body></html>";
  auto html = [](const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
  };
  vyr::host::testing::LoopbackHttpServer server({{"/framed.html", html(framed)}, {"/inner.html", html(inner)}});
  Scratch dir;
  WriteFile(dir.File("mine.html"), "<html><body>mine</body></html>\n");
  WriteApplication(dir, Page("<iframe src=\"mine.html\"></iframe>",
                             "var BASE = '" + server.Base() + "', seen = [], tops = 0;\n"
                             "function tail(url) { return url.substring(Math.max(url.lastIndexOf('/'), url.lastIndexOf('\\\\')) + 1); }\n"
                             "function heard(kind, url, top) {\n"
                             "  seen.push(kind + ':' + tail(url) + ':' + top);\n"
                             "  if (top && ++tops == 2) setTimeout(function () {\n"
                             "    VYRCC.VYRLog('RESULT=' + seen.sort().join(' ') + '|');\n"
                             "    VYRCC.VYRCCExit(64);\n"
                             "  }, 0);\n"
                             "}\n"
                             "function VYROnDocumentComplete(url, top) { heard('complete', url, top); }\n"
                             "function VYROnContainerReady(url, top) { heard('ready', url, top); }\n"
                             "function ready() {\n"
                             "  VYRCC.VYRCreateDetachedContainer('', BASE + '/framed.html', 0, '', '', 'web', '', '');\n"
                             "}\n"));
  ExpectPageResult(dir, "complete:framed.html:true complete:inner.html:false ready:Loader.html:true");
}

// The user works a page inside a frame through the display: a click on its field focuses it
// and typed keys edit it, a click on its button runs the button's handler in the frame's page
// (where elementFromPoint answers in the frame's own view), what that handler changes shows on
// the screen, and the holding page hears none of that input.
TEST(PageFrames, PointerAndKeysGoIntoTheFrameUnderThem) {
  vyr::test::Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ScratchDir scratch("page-frame-input");
  const std::string& folder = scratch.path;
  WriteFile(folder + "/Loader.def", kDefinitions);
  WriteFile(folder + "/inner.html", R"html(<html><body style="margin:0;background:#fff">
<input id="f" type="text" style="position:absolute;left:20px;top:5px;width:100px">
<button id="b" style="position:absolute;left:150px;top:5px;width:80px;height:30px">Go</button>
<div id="mark" style="position:absolute;left:0;top:60px;width:280px;height:40px;background:#fff"></div>
<script>
var f = document.getElementById('f');
f.onfocus = function () { VYRCC.VYRLog('FOCUSED'); };
document.getElementById('b').onclick = function () {
  document.getElementById('mark').style.background = '#00aa00';
  VYRCC.VYRLog('RESULT=' + f.value + ':' + document.elementFromPoint(30, 10).id + ':' + parent.heard.join() + '|');
};
document.onkeydown = function (e) { if (e.keyCode == 27) VYRCC.VYRCCExit(64); };
</script></body></html>
)html");
  WriteFile(folder + "/Loader.html", Page(
      "<iframe src=\"inner.html\" style=\"position:absolute;left:10px;top:10px;width:280px;height:100px;"
      "border:0\"></iframe>", R"js(
var heard = [];
var kinds = ['mousedown', 'click', 'keydown', 'keypress'];
for (var i = 0; i < kinds.length; i++) {
  document.addEventListener(kinds[i], function (e) { heard.push(e.type); }, false);
}
function ready() {
  VYRCC.VYRSetWindowPos('', 40, 50, 300, 120);
  VYRCC.VYRShowWindow(true);
}
)js"));
  vyr::test::Container app(x.Name(), folder, {folder + "/Loader.html"});
  ASSERT_TRUE(app.Started());
  // Screen 80,70 is the view's 40,20 and the frame's 30,10: inside its field.
  ASSERT_TRUE(FocusTheField(x.Name(), folder, app)) << ReadFile(folder + "/vyrcc.log");
  ASSERT_EQ(app.ExitCode(), -1);
  ASSERT_EQ(Xdotool(x.Name(), {"type", "ab"}), 0);
  // Screen 240,80 is the frame's 190,20: on its button.
  ASSERT_EQ(Xdotool(x.Name(), {"mousemove", "240", "80", "click", "1"}), 0);
  ASSERT_TRUE(vyr::test::Eventually([&] {
    return app.ExitCode() != -1 || ReadFile(folder + "/vyrcc.log").find("RESULT=") != std::string::npos;
  })) << ReadFile(folder + "/vyrcc.log");
  // The mark the handler painted: the frame's 100,80 is the screen's 150,140.
  EXPECT_TRUE(vyr::test::Eventually([&] { return x.Pixel(150, 140) == 0x00aa00; }))
      << std::hex << x.Pixel(150, 140) << ReadFile(folder + "/vyrcc.log");
  ASSERT_EQ(Xdotool(x.Name(), {"key", "Escape"}), 0);
  ASSERT_TRUE(vyr::test::Eventually([&] { return app.ExitCode() != -1; })) << ReadFile(folder + "/vyrcc.log");
  EXPECT_EQ(app.ExitCode(), 64);
  EXPECT_EQ(Result(ReadFile(folder + "/vyrcc.log")), "ab:f:");
}

// A TCP port on 127.0.0.1 picked by the system: `listening` takes connections and never
// answers; otherwise the port is held but nothing listens there, so a connection is refused.
class LoopbackPort {
 public:
  explicit LoopbackPort(bool listening) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), size) != 0 ||
        (listening && listen(fd_, 16) != 0) || getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
      return;
    }
    port_ = ntohs(a.sin_port);
  }
  ~LoopbackPort() {
    if (fd_ >= 0) close(fd_);
  }
  LoopbackPort(const LoopbackPort&) = delete;
  LoopbackPort& operator=(const LoopbackPort&) = delete;
  int Port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

// A request that ends without an answer raises how it ended (error for a refused connection,
// timeout past its timeout, abort when the page gives up on it), as the on<type> property and
// to listeners, after the readystatechange to 4 and before loadend. The order is the one the XHR
// standard gives; the status a refused connection leaves is the one that mode's pages test for
// (12029, "cannot connect"), the others leave 0 (and readyState 0 after abort).
TEST(PageRequests, RequestsWithoutAnAnswerRaiseErrorTimeoutAndAbort) {
  LoopbackPort silent(true), refused(false);
  ASSERT_NE(silent.Port(), 0);
  ASSERT_NE(refused.Port(), 0);
  const std::string script =
      "var out = [];\n"
      "function watch(xhr, then) {\n"
      "  var seen = [];\n"
      "  xhr.onreadystatechange = function () { seen.push('rs' + xhr.readyState); };\n"
      "  var types = ['loadstart', 'load', 'error', 'timeout', 'abort', 'loadend'];\n"
      "  for (var i = 0; i < types.length; i++) {\n"
      "    xhr['on' + types[i]] = function (e) { if (e.type != 'loadstart' && e.type != 'loadend') seen.push('on' + e.type); };\n"
      "    xhr.addEventListener(types[i], function (e) {\n"
      "      seen.push(e.type + (e.target === xhr ? '' : '(other target)'));\n"
      "      if (e.type == 'loadend') setTimeout(function () { then(seen.join(',') + '/' + xhr.readyState + '/' + xhr.status); }, 0);\n"
      "    }, false);\n"
      "  }\n"
      "}\n"
      "function refused() {\n"
      "  var xhr = new XMLHttpRequest();\n"
      "  watch(xhr, function (r) { out.push(r); timedOut(); });\n"
      "  xhr.open('GET', 'http://127.0.0.1:" + std::to_string(refused.Port()) + "/x');\n"
      "  xhr.send();\n"
      "}\n"
      "function timedOut() {\n"
      "  var xhr = new XMLHttpRequest();\n"
      "  watch(xhr, function (r) { out.push(r); aborted(); });\n"
      "  xhr.open('GET', 'http://127.0.0.1:" + std::to_string(silent.Port()) + "/slow');\n"
      "  xhr.timeout = 200;\n"
      "  xhr.send();\n"
      "}\n"
      "function aborted() {\n"
      "  var xhr = new XMLHttpRequest();\n"
      "  watch(xhr, function (r) { out.push(r); VYRCC.VYRLog('RESULT=' + out.join(' ') + '|'); VYRCC.VYRCCExit(64); });\n"
      "  xhr.open('GET', 'http://127.0.0.1:" + std::to_string(silent.Port()) + "/never');\n"
      "  xhr.send();\n"
      "  xhr.abort();\n"
      "}\n"
      "function ready() { refused(); }\n";
  Scratch dir;
  WriteApplication(dir, Page("<div></div>", script));
  ExpectPageResult(dir,
                   "rs1,loadstart,rs4,onerror,error,loadend/4/12029 "
                   "rs1,loadstart,rs4,ontimeout,timeout,loadend/4/0 "
                   "rs1,loadstart,rs4,onabort,abort,loadend/0/0");
}

// A page whose script raises three errors: one in a script element as it loads, one in an event
// handler, one in a timer. `handlers` (script in the head) sets what hears them and a `seen`
// array, `beforeHandler` and `beforeTimer` run before the second and third; the container's
// VYROnScriptError notes what reaches it, and the page logs "RESULT=" what `seen` holds.
std::string ThreeErrorsPage(const std::string& handlers, const std::string& beforeHandler,
                            const std::string& beforeTimer) {
  return "<html><head><script>\n" + handlers +
         "function VYROnScriptError(line) { seen.push('container:' + line); return 8193; }\n"
         "</script>\n"
         "<script>\nbrokenAtLoad();\n</script>\n"
         "</head><body onload=\"later()\"><div id=\"d\"></div><script>\n"
         "function later() {\n" +
         beforeHandler +
         "  document.getElementById('d').onclick = function () {\n"
         "    brokenInAHandler();\n"
         "  };\n"
         "  document.getElementById('d').click();\n" +
         beforeTimer +
         "  setTimeout(function () {\n"
         "    brokenInATimer();\n"
         "  }, 0);\n"
         "  setTimeout(function () { VYRCC.VYRLog('RESULT=' + seen.join(' ') + '|'); VYRCC.VYRCCExit(64); }, 10);\n"
         "}\n"
         "</script></body></html>\n";
}

// A script error reaches the page's window.onerror first, with its message, the address of
// its script and its line: a handler that answers true keeps it from the container (whose
// VYROnScriptError then never hears it), one that answers anything else passes it on. Errors
// of a script element, a timer and an event handler alike.
TEST(PageErrors, WindowOnErrorHearsErrorsFirst) {
  Scratch dir;
  const std::string page = ThreeErrorsPage(
      "var seen = [], keep = true;\n"
      "window.onerror = function (message, url, line) {\n"
      "  seen.push('onerror:' + /broken/.test(message) + ':' + /Loader.html$/.test(url) + ':' + line);\n"
      "  return keep;\n"
      "};\n",
      "", "  keep = false;\n");
  WriteApplication(dir, page);
  Outcome run = RunHeadless(dir);
  ASSERT_EQ(run.code, 64) << run.out << run.log;
  const std::string load = std::to_string(LineOf(page, "brokenAtLoad();"));
  const std::string handler = std::to_string(LineOf(page, "brokenInAHandler();"));
  const std::string timer = std::to_string(LineOf(page, "brokenInATimer();"));
  EXPECT_EQ(Result(run.log), "onerror:true:true:" + load + " onerror:true:true:" + handler + " onerror:true:true:" +
                                 timer + " container:" + timer)
      << run.log;
}

// After window.onerror the handlers attached to the window for onerror hear the error as it does
// (message, address, line; true keeps it), then the window's listeners of "error" (an event with
// the message, file and line; preventDefault keeps it). Every one hears each error; the
// container hears only those none kept.
TEST(PageErrors, AttachedHandlersAndListenersHearErrorsAfterWindowOnError) {
  Scratch dir;
  const std::string page = ThreeErrorsPage(
      "var seen = [], attachedKeeps = true, listenerKeeps = false;\n"
      "window.onerror = function (message) { seen.push('onerror:' + /broken/.test(message)); };\n"
      "window.attachEvent('onerror', function (message, url, line) {\n"
      "  seen.push('attached:' + /broken/.test(message) + ':' + /Loader.html$/.test(url) + ':' + line +\n"
      "            ':' + (this === window));\n"
      "  return attachedKeeps;\n"
      "});\n"
      "window.addEventListener('error', function (e) {\n"
      "  seen.push('listener:' + e.type + ':' + /broken/.test(e.message) + ':' + /Loader.html$/.test(e.filename) +\n"
      "            ':' + e.lineno);\n"
      "  if (listenerKeeps) e.preventDefault();\n"
      "});\n",
      "  attachedKeeps = false;\n  listenerKeeps = true;\n", "  listenerKeeps = false;\n");
  WriteApplication(dir, page);
  Outcome run = RunHeadless(dir);
  ASSERT_EQ(run.code, 64) << run.out << run.log;
  auto heard = [&](const char* call) {
    const std::string line = std::to_string(LineOf(page, call));
    return "onerror:true attached:true:true:" + line + ":true listener:error:true:true:" + line;
  };
  EXPECT_EQ(Result(run.log), heard("brokenAtLoad();") + " " + heard("brokenInAHandler();") + " " +
                                 heard("brokenInATimer();") + " container:" +
                                 std::to_string(LineOf(page, "brokenInATimer();")))
      << run.log;
}

// Keys pressed with Control and Shift through the display reach the page's key events with the
// modifiers, the key's code and name, as listeners and as window.event: a page's Ctrl shortcut
// works.
TEST(PageKeys, ModifiersReachTheKeyEvents) {
  vyr::test::Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ScratchDir scratch("page-modifiers");
  const std::string& folder = scratch.path;
  WriteFile(folder + "/Loader.def", "application\r\n\tname: Page Keys\r\n\tversion: 1.0.0.1\r\n\tid: 0x53\r\n");
  WriteFile(folder + "/Loader.html", R"html(<html><body onload="ready()">
<input id="f" type="text" style="position:absolute;left:10px;top:10px;width:100px">
<script>
var seen = [];
function ready() {
  var f = document.getElementById('f');
  f.onfocus = function () { VYRCC.VYRLog('FOCUSED'); };
  document.addEventListener('keydown', function (e) {
    if (e.which == 17 || e.which == 16) return;  // the modifiers' own keys
    seen.push([e.type, e.which, e.key, e.ctrlKey, e.shiftKey, e.altKey, window.event === e].join(','));
    if (e.ctrlKey && e.which == 83) {
      e.preventDefault();
      VYRCC.VYRLog('RESULT=' + seen.join(' ') + '|');
      VYRCC.VYRCCExit(64);
    }
  }, false);
  VYRCC.VYRSetWindowPos('', 40, 50, 300, 120);
  VYRCC.VYRShowWindow(true);
}
</script></body></html>)html");
  vyr::test::Container app(x.Name(), folder, {folder + "/Loader.html"});
  ASSERT_TRUE(app.Started());
  ASSERT_TRUE(FocusTheField(x.Name(), folder, app)) << ReadFile(folder + "/vyrcc.log");
  ASSERT_EQ(app.ExitCode(), -1);
  ASSERT_EQ(Xdotool(x.Name(), {"key", "shift+a"}), 0);
  ASSERT_EQ(Xdotool(x.Name(), {"key", "ctrl+s"}), 0);
  ASSERT_TRUE(vyr::test::Eventually([&] { return app.ExitCode() != -1; })) << ReadFile(folder + "/vyrcc.log");
  EXPECT_EQ(app.ExitCode(), 64);
  // Virtual key codes 65 ('A') and 83 ('S'); the mode names a letter key by its character.
  EXPECT_EQ(Result(ReadFile(folder + "/vyrcc.log")),
            "keydown,65,A,false,true,false,true keydown,83,s,true,false,false,true");
}

// Each mouse button pressed through the display reaches the page's mouse events as itself:
// `which` counts the buttons from the left (1, 2, 3) and `button` has the event object's bits
// (left 1, right 2, middle 4); only the left one clicks. Ctrl held with a click is on its events.
TEST(PageMouse, EachButtonReachesTheMouseEventsAsItself) {
  vyr::test::Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ScratchDir scratch("page-buttons");
  const std::string& folder = scratch.path;
  WriteFile(folder + "/Loader.def", "application\r\n\tname: Page Buttons\r\n\tversion: 1.0.0.1\r\n\tid: 0x54\r\n");
  WriteFile(folder + "/Loader.html", R"html(<html><body onload="ready()" style="margin:0">
<div id="pad" style="position:absolute;left:0;top:0;width:300px;height:120px;background:#c0d0e0"></div>
<script>
var seen = [];
function note(e) {
  // A click the test made while the page was still coming can leave its release alone here.
  if (e.type == 'mousedown' && e.which == 1) seen = [];
  seen.push([e.type, e.which, e.button, e.ctrlKey].join(','));
  if (e.type == 'click') {
    VYRCC.VYRLog('LEFT=' + seen.join(' ') + '|');
    seen = [];
  } else if (e.type == 'mouseup' && e.which == 3) {
    VYRCC.VYRLog('RESULT=' + seen.join(' ') + '|');
    VYRCC.VYRCCExit(64);
  }
}
function ready() {
  var pad = document.getElementById('pad');
  pad.addEventListener('mousedown', note, false);
  pad.addEventListener('mouseup', note, false);
  pad.addEventListener('click', note, false);
  VYRCC.VYRSetWindowPos('', 40, 50, 300, 120);
  VYRCC.VYRShowWindow(true);
}
</script></body></html>)html");
  vyr::test::Container app(x.Name(), folder, {folder + "/Loader.html"});
  ASSERT_TRUE(app.Started());
  ASSERT_TRUE(ClickUntilLogged(x.Name(), folder, app, "LEFT=")) << ReadFile(folder + "/vyrcc.log");
  ASSERT_EQ(app.ExitCode(), -1);
  ASSERT_EQ(Xdotool(x.Name(), {"click", "2"}), 0);
  ASSERT_EQ(Xdotool(x.Name(), {"keydown", "ctrl", "click", "3", "keyup", "ctrl"}), 0);
  ASSERT_TRUE(vyr::test::Eventually([&] { return app.ExitCode() != -1; })) << ReadFile(folder + "/vyrcc.log");
  EXPECT_EQ(app.ExitCode(), 64);
  const std::string log = ReadFile(folder + "/vyrcc.log");
  const size_t left = log.rfind("LEFT=");
  ASSERT_NE(left, std::string::npos);
  EXPECT_EQ(log.substr(left + 5, log.find('|', left) - left - 5), "mousedown,1,1,false mouseup,1,1,false click,1,0,false");
  EXPECT_EQ(Result(log), "mousedown,2,4,false mouseup,2,4,false mousedown,3,2,true mouseup,3,2,true") << log;
}

}  // namespace

// The exception codes of the DOM Core tables (Level 2 and 3), by code.
const char* const kDomExceptionNames[] = {
    "INDEX_SIZE_ERR",        "DOMSTRING_SIZE_ERR",       "HIERARCHY_REQUEST_ERR", "WRONG_DOCUMENT_ERR",
    "INVALID_CHARACTER_ERR", "NO_DATA_ALLOWED_ERR",      "NO_MODIFICATION_ALLOWED_ERR", "NOT_FOUND_ERR",
    "NOT_SUPPORTED_ERR",     "INUSE_ATTRIBUTE_ERR",      "INVALID_STATE_ERR",     "SYNTAX_ERR",
    "INVALID_MODIFICATION_ERR", "NAMESPACE_ERR",         "INVALID_ACCESS_ERR",    "VALIDATION_ERR",
    "TYPE_MISMATCH_ERR",
};

// A DOM call that fails throws an exception the page catches and reads: its code and name
// from the DOM Core tables, its message, and the DOMException interface with the codes as
// constants. The failed change leaves the tree as it was. One not caught reaches the page's
// error handler with the line of the call.
TEST(PageExceptions, FailedDomCallsThrowCatchableExceptionsWithTheStandardCodes) {
  struct Case {
    const char* call;
    int code;
  } cases[] = {
      {"inner.appendChild(outer)", 3},  // an ancestor into its descendant
      {"leaf.appendChild(leaf)", 3},
      {"leaf.firstChild.appendChild(document.createElement('b'))", 3},  // into a text node
      {"document.appendChild(document.createElement('div'))", 3},       // a second root element
      {"outer.insertBefore(outer, null)", 3},
      {"outer.removeChild(leaf)", 8},  // a grandchild, not a child
      {"outer.insertBefore(document.createElement('b'), leaf)", 8},
      {"outer.replaceChild(document.createElement('b'), leaf)", 8},
      {"document.querySelector('div >')", 12},
      {"document.querySelectorAll('[x')", 12},
      {"outer.querySelectorAll('p..x')", 12},
      {"document.createElement('a b')", 5},
      {"document.createElement('1x')", 5},
      {"document.createElement('')", 5},
      {"outer.setAttribute('no good', '1')", 5},
      {"outer.setAttribute('a=b', '1')", 5},
      {"document.createEvent('NoSuchEvents')", 9},
  };
  std::string script =
      "var out = [];\n"
      "function ready() {\n"
      "  var outer = document.getElementById('outer'), inner = document.getElementById('inner');\n"
      "  var leaf = document.getElementById('leaf');\n"
      "  var calls = [\n";
  for (const Case& c : cases) script += "    function () { " + std::string(c.call) + "; },\n";
  script +=
      "  ];\n"
      "  for (var i = 0; i < calls.length; i++) {\n"
      "    try { calls[i](); out.push('no exception'); }\n"
      "    catch (e) { out.push(e.code + ':' + e.name + ':' + e.message + ':' + (e instanceof DOMException) + ':' +\n"
      "                        (e.code === e[e.name]) + ':' + (e.code === DOMException[e.name])); }\n"
      "  }\n"
      "  var names = [];\n"
      "  for (var n in DOMException) if (typeof DOMException[n] === 'number') names[DOMException[n]] = n;\n"
      "  out.push(names.slice(1).join(','));\n"
      "  out.push([inner.parentNode === outer, leaf.parentNode === inner, outer.childNodes.length,\n"
      "            document.getElementsByTagName('div').length, document.childNodes.length].join(','));\n"
      "  leaf.onclick = function () {\n"
      "    outer.removeChild(document.body);\n"
      "  };\n"
      "  leaf.click();\n"
      "}\n"
      "function VYROnScriptError(line, character, message) {\n"
      "  VYRCC.VYRLog('RESULT=' + out.join(';') + ';' + line + ':' + message + '|');\n"
      "  VYRCC.VYRCCExit(64);\n"
      "  return 8193;\n"
      "}\n";
  Scratch dir;
  const std::string page = Page(kTree, script);
  WriteApplication(dir, page);
  Outcome run = RunHeadless(dir);
  ASSERT_EQ(run.code, 64) << run.out << run.log;
  std::string expected;
  for (const Case& c : cases) {
    const std::string name = kDomExceptionNames[c.code - 1];
    expected += std::to_string(c.code) + ":" + name + ":DOM Exception: " + name + " (" + std::to_string(c.code) +
                "):true:true:true;";
  }
  for (const char* name : kDomExceptionNames) expected += std::string(name) + ",";
  expected.back() = ';';
  expected += "true,true,1,2,1;";
  expected += std::to_string(LineOf(page, "outer.removeChild(document.body);")) +
              ":DOM Exception: NOT_FOUND_ERR (8)";
  EXPECT_EQ(Result(run.log), expected) << run.log;
}

// Collections read before a change see it, in their length and their items (child nodes,
// children, elements by tag, class and name, a form's elements, the document's forms, images
// and links), and find items by name; querySelectorAll's list keeps what it found. The counts
// are the page's, counted by hand.
TEST(PageCollections, LiveCollectionsSeeLaterChangesAndSelectorListsDoNot) {
  Scratch dir;
  WriteApplication(dir, Page(
      "<ul id=\"list\"><li class=\"item\">a</li><li class=\"item\">b</li></ul>"
      "<form id=\"f\" name=\"signup\"><input name=\"email\" id=\"email\"><input type=\"radio\" name=\"size\" value=\"s\">"
      "<input type=\"radio\" name=\"size\" value=\"m\"><input type=\"image\" name=\"go\"></form>"
      "<img src=\"x.png\"><a href=\"a.html\">a</a><a id=\"anchor\" name=\"anchor\">no href</a>"
      "<ol id=\"drain\"><li>1</li><li>2</li><li>3</li></ol>", R"js(
function counts(c) {
  var out = [];
  for (var i = 0; i < c.length; i++) out.push(c[i].length);
  return out.join(',');
}
function ready() {
  var out = [], list = document.getElementById('list'), form = document.forms[0];
  var c = [list.childNodes, list.children, document.getElementsByTagName('li'), list.getElementsByTagName('li'),
           document.getElementsByClassName('item'), document.getElementsByName('size'), form.elements,
           document.forms, document.images, document.links];
  var found = document.querySelectorAll('#list li');
  var sizes = form.elements.size;
  out.push(counts(c) + '/' + form.length + '/' + found.length + '/' + sizes.length);

  var li = document.createElement('li');
  li.className = 'item';
  li.appendChild(document.createTextNode('c'));
  list.appendChild(li);
  list.removeChild(list.firstChild);
  list.insertBefore(document.createTextNode('t'), list.firstChild);
  list.children[0].className = 'other';
  var div = document.createElement('div');
  div.className = 'item';
  document.body.appendChild(div);
  var radio = document.createElement('input');
  radio.type = 'radio';
  radio.name = 'size';
  form.appendChild(radio);
  document.body.appendChild(document.createElement('img'));
  var a2 = document.createElement('a');
  a2.href = 'b.html';
  document.body.appendChild(a2);
  document.getElementById('anchor').setAttribute('href', 'c.html');
  var f2 = document.createElement('form');
  document.body.appendChild(f2);
  out.push(counts(c) + '/' + form.length + '/' + found.length + '/' + sizes.length);

  out.push([c[0][0].nodeType, c[1][0].innerText, c[2][1] === li, c[4][1].tagName, c[9][1].id, c[7][1] === f2,
            c[6][3] === radio, found[0].innerText, String(found[0].parentNode)].join(','));
  out.push([document.forms.signup === form, form.elements.email.id, form.email.id, form.elements.namedItem('email').id,
            document.forms['signup'].elements['email'] === form.email, form.elements.size.length,
            typeof form.elements.nothing].join(','));
  // Emptying a list through its live children ends.
  var drain = document.getElementById('drain'), kids = drain.children, rounds = 0;
  while (kids.length > 0 && rounds < 10) { drain.removeChild(kids[0]); rounds++; }
  out.push(rounds + ',' + drain.childNodes.length);
  VYRCC.VYRLog('RESULT=' + out.join(';') + '|');
  VYRCC.VYRCCExit(64);
}
)js"));
  ExpectPageResult(dir, "2,2,5,2,2,2,3,1,1,1/3/2/2;"
                   "3,2,5,2,2,3,4,2,2,3/4/2/3;"
                   "3,b,true,DIV,anchor,true,true,a,null;"
                   "true,email,email,email,true,3,undefined;"
                   "3,0");
}

// A form submits as pages expect: its submit button's click (an input or a plain button)
// makes the form hear submit, which bubbles and which a listener can cancel; form.submit()
// goes without the event and loads the form's action with its fields as the query, encoded
// by hand here: checked boxes only, the chosen option, the text area's text.
TEST(PageForms, SubmitButtonsAndSubmitSendTheFormAsWritten) {
  Scratch dir;
  WriteApplication(dir, Page(
      "<form id=\"f\" action=\"Loader.html\" method=\"get\"><input name=\"who\" value=\"Ana Maria\">"
      "<input type=\"checkbox\" name=\"ok\" checked><input type=\"checkbox\" name=\"no\">"
      "<input name=\"off\" value=\"x\" disabled><select name=\"grp\"><option>a</option><option selected>b&amp;c</option>"
      "</select><textarea name=\"note\">hi</textarea><input type=\"submit\" id=\"go\" name=\"go\" value=\"Go\">"
      "<button id=\"plain\">Plain</button><button id=\"other\" type=\"button\">Other</button></form>", R"js(
function ready() {
  if (document.URL.indexOf('?') >= 0) {
    VYRCC.VYRLog('RESULT=' + document.URL.substring(document.URL.indexOf('?') + 1) + '|');
    VYRCC.VYRCCExit(64);
    return;
  }
  var f = document.getElementById('f'), seq = [];
  f.addEventListener('submit', function (e) { seq.push('form:' + (e.target === f)); e.preventDefault(); }, false);
  document.addEventListener('submit', function (e) { seq.push('doc:' + e.type); }, false);
  document.getElementById('go').click();
  document.getElementById('plain').click();
  document.getElementById('other').click();
  VYRCC.VYRLog('HEARD=' + seq.join(' ') + '|');
  f.submit();
}
)js"));
  Outcome run = RunHeadless(dir);
  ASSERT_EQ(run.code, 64) << run.out << run.log;
  EXPECT_NE(run.log.find("HEARD=form:true doc:submit form:true doc:submit|"), std::string::npos) << run.log;
  EXPECT_EQ(Result(run.log), "who=Ana+Maria&ok=on&grp=b%26c&note=hi") << run.log;
}

// Tables, rows and cells, drop-down lists, text areas and form controls as pages of the mode
// script them; positions counted by hand in the page, out of range ones raising
// INDEX_SIZE_ERR (1).
TEST(PageControls, TablesListsAndFieldsAsPagesScriptThem) {
  Scratch dir;
  WriteApplication(dir, Page(
      "<table id=\"t\"><thead><tr id=\"h\"><th>N</th><th>P</th></tr></thead><tbody id=\"tb\">"
      "<tr id=\"r1\"><td>a</td><td>1</td></tr><tr id=\"r2\"><td>b</td><td>2</td></tr></tbody></table>"
      "<form id=\"f\"><select id=\"s\"><option>x</option><option>y</option></select><textarea id=\"ta\">hello</textarea>"
      "<input id=\"in\" name=\"q\" type=\"checkbox\" disabled></form><div id=\"d\" title=\"tip\"></div>", R"js(
function ready() {
  var out = [], t = document.getElementById('t'), tb = document.getElementById('tb'), r2 = document.getElementById('r2');
  var rows = t.rows;
  out.push([rows.length, tb.rows.length, t.tBodies.length, r2.rowIndex, r2.cells.length, r2.cells[1].cellIndex].join(','));
  var added = t.insertRow(-1);
  added.insertCell(0).innerText = 'c';
  added.insertCell(-1).innerText = '3';
  t.insertRow(1).id = 'early';
  out.push([rows.length, added.parentNode === tb, added.rowIndex, added.cells[1].innerText, rows[1].id,
            rows[1].parentNode.id].join(','));
  t.deleteRow(0);
  added.deleteCell(0);
  out.push([rows.length, rows[0].id, added.cells.length, added.cells[0].innerText].join(','));
  try { t.deleteRow(10); out.push('none'); } catch (e) { out.push(e.code + ':' + e.name); }
  try { r2.insertCell(5); out.push('none'); } catch (e) { out.push(e.code + ':' + e.name); }
  var s = document.getElementById('s'), o = document.createElement('option');
  o.text = 'z';
  s.add(o, 0);
  out.push([s.length, s.options[0].text, s.options.length].join(','));
  s.remove(1);
  out.push([s.length, s.options[1].text].join(','));
  s.length = 1;
  out.push(s.options.length);
  var ta = document.getElementById('ta');
  out.push(ta.value);
  ta.value = 'bye <b>';
  out.push(ta.value + '/' + ta.innerHTML);
  var box = document.getElementById('in'), d = document.getElementById('d');
  out.push([box.form === document.getElementById('f'), box.type, box.disabled, box.name, d.form, d.title].join(','));
  box.disabled = false;
  box.name = 'r';
  d.title = 'new tip';
  out.push([box.hasAttribute('disabled'), box.getAttribute('name'), d.getAttribute('title'), d.hasAttribute('title')].join(','));
  // Elements, the document, collections and styles are objects, not functions.
  var called;
  try { d(); called = 'called'; } catch (e) { called = e instanceof TypeError; }
  out.push([typeof d, typeof document, typeof document.forms, typeof d.style, typeof d.getAttribute, called].join(','));
  VYRCC.VYRLog('RESULT=' + out.join(';') + '|');
  VYRCC.VYRCCExit(64);
}
)js"));
  ExpectPageResult(dir, "3,2,1,2,2,1;"
                   "5,true,4,3,early,tb;"
                   "4,early,1,3;"
                   "1:INDEX_SIZE_ERR;1:INDEX_SIZE_ERR;"
                   "3,z,3;2,y;1;hello;bye <b>/bye &lt;b&gt;;"
                   "true,checkbox,true,q,,tip;"
                   "false,r,new tip,true;"
                   "object,object,object,object,function,true");
}

// A table with a head, a body and a foot lays its rows out one under the other with their
// cells in columns, as one without sections does.
TEST(PageLayout, TableSectionsStackTheirRowsInColumns) {
  Scratch dir;
  WriteApplication(dir, Page(
      "<table id=\"t\"><thead><tr><th id=\"h1\">Name</th><th id=\"h2\">Phone</th></tr></thead>"
      "<tbody><tr><td id=\"b1\">Ana</td><td id=\"b2\">1001</td></tr></tbody>"
      "<tfoot><tr><td id=\"f1\">All</td><td id=\"f2\">1</td></tr></tfoot></table>", R"js(
function box(id) { var e = document.getElementById(id); return e.getBoundingClientRect(); }
function ready() {
  var h1 = box('h1'), h2 = box('h2'), b1 = box('b1'), b2 = box('b2'), f1 = box('f1'), f2 = box('f2');
  var out = [
    h1.bottom <= b1.top, b1.bottom <= f1.top,                       // rows one under another
    h1.left === b1.left && b1.left === f1.left,                     // first column
    h2.left === b2.left && b2.left === f2.left, h1.right <= h2.left,  // second column, right of the first
    h1.top === h2.top && b1.top === b2.top && f1.top === f2.top,    // cells of a row side by side
    h1.height > 0 && b1.height > 0 && f1.height > 0];
  VYRCC.VYRLog('RESULT=' + out.join(',') + '|');
  VYRCC.VYRCCExit(64);
}
)js"));
  ExpectPageResult(dir, "true,true,true,true,true,true,true");
}

// An application as a new author writes it for the mode: a form checked by its submit
// listener, a list and a table built with createElement, a filter through querySelectorAll on
// key up, console lines, localStorage that remembers the last entry to the next run, the
// contacts read with XMLHttpRequest from the application's own file, and an error thrown in a
// click handler that reaches the log with its file and line. A driver script plays the user;
// what the page saw is counted by hand.
const char kContactsPage[] = R"html(<!DOCTYPE html>
<html>
<head>
<title>Contacts</title>
<style>
  body { font-family: sans-serif; font-size: 13px; margin: 8px; }
  .error { color: #c00; }
  .hidden { display: none; }
  table { border-collapse: collapse; }
  td, th { border: 1px solid #999; padding: 2px 6px; }
  #status { color: #060; }
</style>
</head>
<body>
<h2 id="heading">Contacts</h2>
<form id="add" name="add" action="#">
  <label for="name">Name</label> <input id="name" name="name" type="text">
  <label for="phone">Phone</label> <input id="phone" name="phone" type="text" maxlength="12">
  <select id="group" name="group"><option value="work">Work</option><option value="family">Family</option></select>
  <input id="save" type="submit" value="Add">
  <span id="nameError" class="error hidden">Name is required</span>
  <span id="phoneError" class="error hidden">Digits only</span>
</form>
<p>Filter: <input id="filter" type="text"> <button id="broken" type="button">Broken</button></p>
<ul id="recent"></ul>
<table id="people"><thead><tr><th>Name</th><th>Phone</th><th>Group</th></tr></thead><tbody id="rows"></tbody></table>
<p id="status"></p>
<script src="app.js"></script>
<script src="driver.js"></script>
</body>
</html>
)html";
const char kContactsScript[] = R"js(// A small contacts book written for the document mode of its container.
var rows = document.getElementById('rows');
var recent = document.getElementById('recent');
var form = document.forms['add'];
var checks = [];

function addRow(c) {
  var tr = document.createElement('tr');
  var cells = [c.name, c.phone, c.group];
  for (var i = 0; i < cells.length; i++) {
    var td = document.createElement('td');
    td.appendChild(document.createTextNode(cells[i]));
    tr.appendChild(td);
  }
  tr.className = 'row ' + c.group;
  rows.appendChild(tr);
  var li = document.createElement('li');
  li.textContent = c.name;
  recent.insertBefore(li, recent.firstChild);
  while (recent.children.length > 2) recent.removeChild(recent.lastChild);
}

function showError(id, show) {
  var el = document.getElementById(id);
  el.className = show ? 'error' : 'error hidden';
}

function validate() {
  var ok = true;
  var name = form.elements['name'].value.replace(/^\s+|\s+$/g, '');
  var phone = form.phone.value;
  showError('nameError', name === '');
  showError('phoneError', !/^\d+$/.test(phone));
  if (name === '' || !/^\d+$/.test(phone)) ok = false;
  return ok;
}

function filter(text) {
  var all = document.querySelectorAll('#rows tr');
  var shown = 0;
  for (var i = 0; i < all.length; i++) {
    var hit = all[i].textContent.toLowerCase().indexOf(text.toLowerCase()) >= 0;
    all[i].style.display = hit ? '' : 'none';
    if (hit) shown++;
  }
  return shown;
}

form.addEventListener('submit', function (e) {
  e.preventDefault();
  if (!validate()) { checks.push('invalid'); return; }
  addRow({name: form.elements['name'].value, phone: form.phone.value, group: form.group.value});
  localStorage.setItem('lastName', form.elements['name'].value);
  checks.push('added');
}, false);

document.getElementById('filter').addEventListener('keyup', function (e) {
  var n = filter(this.value);
  document.getElementById('status').innerHTML = n + ' shown';
}, false);

document.getElementById('broken').onclick = function () {
  var nothing = null;
  nothing.missingMethod();
};

function load() {
  var x = new XMLHttpRequest();
  x.open('GET', 'contacts.json', false);
  x.send(null);
  var list = eval('(' + x.responseText + ')');
  for (var i = 0; i < list.length; i++) addRow(list[i]);
  console.log('loaded %d contacts, status %d', list.length, x.status);
}

window.onload = function () {
  load();
  var last = localStorage.getItem('lastName');
  console.info('last added before: ' + last);
  if (last) document.getElementById('heading').innerHTML = 'Contacts (last: ' + last + ')';
};
)js";
const char kContactsDriver[] = R"js(// Plays the user: wrong input, right input, a filter, the broken button.
var seen = [];
function fire(el, type) {
  var e = document.createEvent('HTMLEvents');
  e.initEvent(type, true, true);
  return el.dispatchEvent(e);
}
window.setTimeout(function () {
  var save = document.getElementById('save');
  form.elements['name'].value = '   ';
  form.phone.value = '12a';
  save.click();
  seen.push(checks.join('+'), document.getElementById('nameError').className, document.getElementById('phoneError').className);
  form.elements['name'].value = 'Dora Reis';
  form.phone.value = '1004';
  form.group.value = 'work';
  save.click();
  seen.push(checks.join('+'), rows.getElementsByTagName('tr').length, recent.children.length, recent.firstChild.textContent,
            localStorage.getItem('lastName'), document.getElementById('nameError').className);
  var f = document.getElementById('filter');
  f.value = 'work';
  fire(f, 'keyup');
  seen.push(document.getElementById('status').innerHTML, document.querySelectorAll('#rows tr.work').length);
  console.log('SEEN=' + seen.join('|'));
  try { document.getElementById('broken').click(); } catch (e) { console.log('caught ' + e.message); }
  window.setTimeout(function () { VYRCC.VYRCCExit(64); }, 50);
}, 50);
)js";
const char kContactsData[] = R"json([{"name": "Ana Silva", "phone": "1001", "group": "work"},
 {"name": "Bruno Costa", "phone": "1002", "group": "family"},
 {"name": "Carla Dias", "phone": "1003", "group": "work"}]
)json";

TEST(PageApplication, AContactsBookWorksAsWrittenAndRemembersItsLastEntry) {
  Scratch dir;
  WriteFile(dir.File("Loader.def"), "application\r\n\tname: Contacts\r\n\tversion: 1.0.0.1\r\n\tid: 0x61\r\n");
  WriteFile(dir.File("Loader.html"), kContactsPage);
  WriteFile(dir.File("app.js"), kContactsScript);
  WriteFile(dir.File("driver.js"), kContactsDriver);
  WriteFile(dir.File("contacts.json"), kContactsData);
  Outcome first = RunHeadless(dir);
  ASSERT_EQ(first.code, 64) << first.out << first.log;
  EXPECT_NE(first.out.find("console.log: loaded 3 contacts, status 200"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("console.info: last added before: null"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("SEEN=invalid|error|error|invalid+added|4|2|Dora Reis|Dora Reis|error hidden|3 shown|3 ("),
            std::string::npos)
      << first.out;
  // The click handler's error: named, with its file and line.
  const std::string line = "Linha: " + std::to_string(LineOf(kContactsScript, "nothing.missingMethod();"));
  EXPECT_NE(first.log.find("missingMethod"), std::string::npos) << first.log;
  EXPECT_NE(first.log.find("app.js, " + line), std::string::npos) << first.log;
  EXPECT_EQ(first.out.find("caught "), std::string::npos) << "the handler's error reached the caller of click()";

  Outcome second = RunHeadless(dir);
  ASSERT_EQ(second.code, 64) << second.out << second.log;
  EXPECT_NE(second.out.find("console.info: last added before: Dora Reis"), std::string::npos) << second.out;
}

// Markup and style as pages of the mode reach them: a fragment built apart and put into the
// list at once, markup put beside and inside an element, an element's own markup, and the
// computed style of an element by its style name.
TEST(PageMarkup, FragmentsAdjacentMarkupAndComputedStyle) {
  Scratch dir;
  WriteApplication(dir, Page(
      "<style>#box { width: 120px; color: rgb(0, 128, 0); }</style>"
      "<ul id=\"list\"><li id=\"first\">a</li></ul><div id=\"box\" class=\"k\">x<b>y</b></div>", R"js(
function ready() {
  var out = [], list = document.getElementById('list'), box = document.getElementById('box');
  var fragment = document.createDocumentFragment();
  for (var i = 1; i <= 3; i++) {
    var li = document.createElement('li');
    li.appendChild(document.createTextNode('n' + i));
    fragment.appendChild(li);
  }
  out.push(fragment.nodeType + ',' + fragment.nodeName + ',' + fragment.childNodes.length);
  list.appendChild(fragment);
  out.push(list.children.length + ',' + fragment.childNodes.length + ',' + list.lastChild.innerText);
  var swap = document.createDocumentFragment();
  swap.appendChild(document.createElement('li')).id = 's1';
  swap.appendChild(document.createElement('li')).id = 's2';
  list.replaceChild(swap, document.getElementById('first'));
  out.push(list.children[0].id + ',' + list.children[1].id + ',' + list.children.length);
  var first = list.children[0];
  first.insertAdjacentHTML('beforebegin', '<li id="bb">bb</li>');
  first.insertAdjacentHTML('afterend', '<li id="ae">ae</li>');
  first.insertAdjacentHTML('afterbegin', '<i>in</i>');
  first.insertAdjacentHTML('beforeend', '<u>end</u>');
  out.push(list.children[0].id + ',' + list.children[2].id + ',' + first.innerHTML);
  try { first.insertAdjacentHTML('nowhere', 'x'); out.push('none'); } catch (e) { out.push(e.code + ':' + e.name); }
  out.push(box.outerHTML);
  var cs = window.getComputedStyle(box);
  out.push(cs.getPropertyValue('width') + ',' + cs.width + ',' + typeof cs.getPropertyValue);
  try { window.getComputedStyle('box'); out.push('none'); } catch (e) { out.push(e.code + ':' + e.name); }
  VYRCC.VYRLog('RESULT=' + out.join(';') + '|');
  VYRCC.VYRCCExit(64);
}
)js"));
  ExpectPageResult(dir, "11,#document-fragment,3;"
                   "4,0,n3;"
                   "s1,s2,5;"
                   "bb,ae,<i>in</i><u>end</u>;"
                   "12:SYNTAX_ERR;"
                   "<div id=\"box\" class=\"k\">x<b>y</b></div>;"
                   "120px,120px,function;"
                   "17:TYPE_MISMATCH_ERR");
}

// Enter typed in a form's field through the display submits the form as a click of its submit
// button: the button hears the click, then the form hears submit with the typed value.
TEST(PageKeys, EnterInAFieldSubmitsItsForm) {
  vyr::test::Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ScratchDir scratch("page-enter");
  const std::string& folder = scratch.path;
  WriteFile(folder + "/Loader.def", "application\r\n\tname: Page Enter\r\n\tversion: 1.0.0.1\r\n\tid: 0x54\r\n");
  WriteFile(folder + "/Loader.html", Page(
      "<form id=\"form\"><input id=\"f\" type=\"text\" style=\"position:absolute;left:10px;top:10px;width:100px\">"
      "<input id=\"go\" type=\"submit\" value=\"Go\" style=\"position:absolute;left:150px;top:10px\"></form>", R"js(
var seq = [];
function ready() {
  var f = document.getElementById('f');
  document.getElementById('go').addEventListener('click', function () { seq.push('click:' + f.value); }, false);
  document.getElementById('form').addEventListener('submit', function (e) {
    e.preventDefault();
    seq.push('submit:' + f.value);
    VYRCC.VYRLog('RESULT=' + seq.join(' ') + '|');
    VYRCC.VYRCCExit(64);
  }, false);
  f.onfocus = function () { VYRCC.VYRLog('FOCUSED'); };
  VYRCC.VYRSetWindowPos('', 40, 50, 300, 120);
  VYRCC.VYRShowWindow(true);
}
)js"));
  vyr::test::Container app(x.Name(), folder, {folder + "/Loader.html"});
  ASSERT_TRUE(app.Started());
  ASSERT_TRUE(FocusTheField(x.Name(), folder, app)) << ReadFile(folder + "/vyrcc.log");
  ASSERT_EQ(app.ExitCode(), -1);
  ASSERT_EQ(Xdotool(x.Name(), {"type", "ok"}), 0);
  ASSERT_EQ(Xdotool(x.Name(), {"key", "Return"}), 0);
  ASSERT_TRUE(vyr::test::Eventually([&] { return app.ExitCode() != -1; })) << ReadFile(folder + "/vyrcc.log");
  EXPECT_EQ(app.ExitCode(), 64);
  EXPECT_EQ(Result(ReadFile(folder + "/vyrcc.log")), "click:ok submit:ok");
}

// The window's view as the mode tells it (its size, its scroll position, scrolling it), the
// node type constants, and the numbers fields and cells reflect.
TEST(PageMode, TheViewNodeConstantsAndNumberProperties) {
  Scratch dir;
  WriteApplication(dir, Page(
      "<div style=\"height: 3000px\">tall</div><input id=\"i\" maxlength=\"5\" size=\"20\"><input id=\"j\">"
      "<a id=\"a\" href=\"x.html\">x</a><div id=\"d\" tabindex=\"3\"></div><span id=\"s\"></span>"
      "<table><tr><td id=\"c\" colspan=\"2\">c</td></tr></table>", R"js(
function ready() {
  var out = [], root = document.documentElement;
  window.scrollTo(0, 500);
  out.push([window.pageYOffset, root.scrollTop, window.pageXOffset].join(','));
  window.scrollBy(0, -100);
  out.push(window.pageYOffset);
  out.push([window.innerWidth === root.clientWidth, window.innerHeight === root.clientHeight, window.innerWidth > 0].join(','));
  out.push([Node.ELEMENT_NODE, Node.TEXT_NODE, Node.COMMENT_NODE, Node.DOCUMENT_NODE, Node.DOCUMENT_FRAGMENT_NODE,
            document.body.nodeType === Node.ELEMENT_NODE].join(','));
  var i = document.getElementById('i'), j = document.getElementById('j');
  out.push([i.maxLength, i.size, j.maxLength, i.tabIndex, document.getElementById('a').tabIndex,
            document.getElementById('d').tabIndex, document.getElementById('s').tabIndex,
            document.getElementById('c').colSpan].join(','));
  j.maxLength = 8;
  document.getElementById('s').tabIndex = 4;
  out.push(j.getAttribute('maxlength') + ',' + document.getElementById('s').getAttribute('tabindex'));
  VYRCC.VYRLog('RESULT=' + out.join(';') + '|');
  VYRCC.VYRCCExit(64);
}
)js"));
  ExpectPageResult(dir, "500,500,0;400;true,true,true;1,3,8,9,11,true;5,20,-1,0,0,3,-1,2;8,4");
}

// A drop-down list filled as pages of the mode fill it: options made with new Option, chosen
// through an option's selected, read back through the list's value and selectedIndex; an
// option without a value has its text as its value. new Image makes an image element.
TEST(PageControls, ListsFilledWithNewOptionAndImagesWithNewImage) {
  Scratch dir;
  WriteApplication(dir, Page("<select id=\"s\"><option>plain</option></select>", R"js(
function ready() {
  var out = [], s = document.getElementById('s');
  s.options[0].text = 'first';
  s.add(new Option('Work', 'w'), null);
  s.add(new Option('Home', 'h', false, false), null);
  out.push([s.length, s.options[1].value, s.options[2].text, s.options[2].index, s.selectedIndex, s.value].join(','));
  s.options[2].selected = true;
  out.push([s.selectedIndex, s.value, s.options[2].selected, s.options[0].selected].join(','));
  s.options[1].selected = true;
  out.push([s.selectedIndex, s.value, s.options[2].selected].join(','));
  var img = new Image(16, 8);
  out.push([img.tagName, img.getAttribute('width'), img.getAttribute('height'), new Option('x').value].join(','));
  VYRCC.VYRLog('RESULT=' + out.join(';') + '|');
  VYRCC.VYRCCExit(64);
}
)js"));
  ExpectPageResult(dir, "3,w,Home,2,0,first;2,h,true,false;1,w,false;IMG,16,8,x");
}

// The page's location in parts, and navigation by assigning it: the page loads again with the
// query the first visit gave it, and tells what its location reads then.
TEST(PageMode, LocationTellsTheAddressAndAssigningItNavigates) {
  Scratch dir;
  WriteApplication(dir, Page("<p>x</p>", R"js(
function ready() {
  if (location.search === '') {
    VYRCC.VYRLog('FIRST=' + [location.protocol, location.hash, location.href === document.URL,
                             document.location === location, String(location) === document.URL,
                             typeof location.reload].join(',') + '|');
    window.location = 'Loader.html?step=2#part';
    return;
  }
  VYRCC.VYRLog('RESULT=' + [location.search, location.hash, /Loader\.html$/.test(location.pathname),
                            location.href === document.URL].join(',') + '|');
  VYRCC.VYRCCExit(64);
}
)js"));
  Outcome run = RunHeadless(dir);
  ASSERT_EQ(run.code, 64) << run.out << run.log;
  EXPECT_NE(run.log.find("FIRST=vyr:,,true,true,true,function|"), std::string::npos) << run.log;
  EXPECT_EQ(Result(run.log), "?step=2,#part,true,true") << run.log;
}
