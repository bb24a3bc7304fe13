// Members of the document model that pages of the mode commonly use, proved through the real
// container executable: the navigator the mode's browser reports, document.cookie, a form's
// reset with the controls' defaults, and an element's attributes as nodes. The pages write
// what they read back to the container's log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/app/page_model/headless_page.h"
#include "tests/app/wiring/scratch.h"
#include "tests/interop/desktop/container.h"
#include "tests/interop/desktop/xvfb.h"
#include "tests/support/process.h"
#include "tests/support/run_tool.h"

namespace {

using vyr::test::headless::Logged;
using vyr::test::headless::Outcome;
using vyr::test::headless::RunHeadless;

using vyr::testing::ReadFile;
using vyr::testing::Scratch;
using vyr::testing::WriteFile;

std::string Page(const std::string& markup, const std::string& script) {
  return "<html><head><title>Page Members</title></head>\n<body onload=\"ready()\">\n" + markup +
         "\n<script>\n" + script + "\n</script></body></html>\n";
}

void WriteApplication(const std::string& folder, const std::string& page) {
  WriteFile(folder + "/Loader.def", "application\r\n\tname: Page Members\r\n\tversion: 1.0.0.1\r\n\tid: 0x55\r\n");
  WriteFile(folder + "/Loader.html", page);
}

// Runs the expressions in one page, each as the page would write it; what each gives (as text,
// or "threw: <message>") is logged under CASE<n>.
struct Probe {
  const char* what;
  const char* expression;
  const char* reads;
};
template <size_t N>
void ExpectProbes(const std::string& markup, const Probe (&probes)[N], std::string* logOut = nullptr) {
  Scratch dir;
  WriteApplication(dir.Path(), Page(markup, vyr::test::headless::ProbeScript(probes, false)));
  Outcome run = RunHeadless(dir);
  vyr::test::headless::ExpectProbesRead(run, probes);
  if (logOut != nullptr) *logOut = run.log;
}

// The navigator of the mode's browser: the user agent the container answers its browsers as
// their host (on the system version its log's banner reports), in the container's locale
// (English, United States).
TEST(PageNavigator, ReportsTheModesBrowserOnTheContainersSystem) {
  const Probe probes[] = {
      {"user agent: the one the container gives its browsers", "navigator.userAgent",
       "Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/536.6 (KHTML, like Gecko) Chrome/20.0.1092.0 Safari/536.6"},
      {"version: the user agent after its 'Mozilla/'", "navigator.appVersion",
       "5.0 (Windows NT 6.1; WOW64) AppleWebKit/536.6 (KHTML, like Gecko) Chrome/20.0.1092.0 Safari/536.6"},
      {"application name", "navigator.appName", "Netscape"},
      {"platform of a 32-bit browser", "navigator.platform", "Win32"},
      {"language", "navigator.language", "en-us"},
      {"user's language", "navigator.userLanguage", "en-us"},
      {"cookies on", "navigator.cookieEnabled", "true"},
      {"on line", "navigator.onLine", "true"},
      {"no applets", "navigator.javaEnabled()", "false"},
      {"javaEnabled is a method", "typeof navigator.javaEnabled", "function"},
      {"a page cannot change what it reports", "navigator.userAgent = 'spoof', navigator.appName = 'x', "
       "navigator.userAgent.indexOf('Windows NT 6.1') > 0 && navigator.appName",
       "Netscape"},
      {"the window's own", "window.navigator === navigator", "true"},
      {"a member the mode lacks", "typeof navigator.sendBeacon", "undefined"},
      {"an unknown method raises an error naming it",
       "(function () { try { navigator.sendBeacon('x'); return 'called'; } catch (e) { "
       "return /sendBeacon/.test(e.message); } })()",
       "true"},
  };
  std::string log;
  ExpectProbes("<p>x</p>", probes, &log);
  // The system version in the user agent is the one the banner of the same run reports.
  const std::string banner = "Windows version: ";
  size_t at = log.find(banner);
  ASSERT_NE(at, std::string::npos) << log;
  const std::string version = log.substr(at + banner.size(), log.find('.', log.find('.', at + banner.size()) + 1) -
                                                                  (at + banner.size()));
  EXPECT_EQ(version, "6.1") << log;
  EXPECT_NE(Logged(log, "CASE0").find("Windows NT " + version + ";"), std::string::npos);
}

// document.cookie: written one cookie at a time ("name=value; expires=...; path=..."), read as
// all the page's cookies together ("a=1; b=2") without their attributes, in the order they
// were first set. Each run is a new process and so starts with none.
TEST(PageCookies, WrittenOneAtATimeAndReadTogether) {
  // The mode keeps a cookie of up to 4096 characters (name, '=' and value) and 50 cookies of a
  // site, the oldest going first.
  const std::string big = "big=" + std::string(4092, 'x');
  std::string fiftyLast;
  for (int i = 3; i <= 51; ++i) fiftyLast += "c" + std::to_string(i) + "=" + std::to_string(i) + "; ";
  // Each write is the script expression the page assigns.
  struct Case {
    const char* what;
    std::vector<const char*> writes;
    std::string reads;
  } cases[] = {
      {"none at first", {}, ""},
      {"two, read together", {"'a=1'", "'b=2'"}, "a=1; b=2"},
      {"the same name again replaces the value where it was", {"'a=1'", "'b=2'", "'a=3'"}, "a=3; b=2"},
      {"attributes are not read back", {"'a=1; path=/; expires=Fri, 31 Dec 2049 23:59:59 GMT'"}, "a=1"},
      {"an expiry that is past removes it", {"'a=1'", "'b=2'", "'a=; expires=Thu, 01 Jan 1970 00:00:00 GMT'"}, "b=2"},
      {"a cookie written already expired is not kept", {"'old=1; expires=Mon, 01-Jan-2001 00:00:00 GMT'", "'b=2'"},
       "b=2"},
      {"an expiry written with the page's own date", {"'a=1'", "'a=1; expires=' + new Date(1000).toUTCString()"}, ""},
      {"a path of another folder hides it", {"'a=1; path=/elsewhere'", "'b=2; path=/'"}, "b=2"},
      {"spaces around the name and value go", {"'  c = 3 ;path=/'"}, "c=3"},
      {"a secure cookie stays off a page that is not secure", {"'s=1; secure'", "'b=2'"}, "b=2"},
      {"an empty write changes nothing", {"''", "'b=2'", "';'"}, "b=2"},
      {"one of 4096 characters is kept", {"'big=' + new Array(4093).join('x')", "'n=' + document.cookie.length"},
       big + "; n=4096"},
      {"one of 4097 characters is not", {"'big=' + new Array(4094).join('x')", "'n=' + document.cookie.length"},
       "n=0"},
      {"the 51st pushes out the first",
       {"(function () { for (var i = 1; i <= 50; i++) document.cookie = 'c' + i + '=' + i; return 'c51=51'; })()",
        "'n=' + document.cookie.split('; ').length + ',' + document.cookie.split('; ')[0]"},
       fiftyLast + "n=50,c2=2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string script = "function ready() {\n";
    for (const char* w : c.writes) script += std::string("  document.cookie = ") + w + ";\n";
    script += "  VYRCC.VYRLog('RESULT=' + document.cookie + '|');\n  VYRCC.VYRCCExit(64);\n}\n";
    Scratch dir;
    WriteApplication(dir.Path(), Page("<p>x</p>", script));
    Outcome run = RunHeadless(dir);
    ASSERT_EQ(run.code, 64) << run.log;
    EXPECT_EQ(Logged(run.log, "RESULT"), c.reads) << script;
  }
}

// The application's pages share one jar: a cookie the first page wrote is there on the page it
// goes to. The jar lasts as long as the process: the application run again finds none.
TEST(PageCookies, SharedByTheApplicationsPagesForTheProcessOnly) {
  Scratch dir;
  WriteApplication(dir.Path(), Page("<p>first</p>", R"js(
function ready() {
  VYRCC.VYRLog('FIRST=' + document.cookie + '|');
  if (document.cookie === '') {
    document.cookie = 'visit=1';
    document.cookie = 'who=Ana';
    location.href = 'Second.html';
  } else {
    VYRCC.VYRCCExit(65);
  }
}
)js"));
  WriteFile(dir.File("Second.html"), Page("<p>second</p>", R"js(
function ready() {
  document.cookie = 'visit=2';
  VYRCC.VYRLog('SECOND=' + document.cookie + '|');
  VYRCC.VYRCCExit(64);
}
)js"));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    Outcome run = RunHeadless(dir);
    ASSERT_EQ(run.code, 64) << run.log;
    EXPECT_EQ(Logged(run.log, "FIRST"), "") << run.log;
    EXPECT_EQ(Logged(run.log, "SECOND"), "visit=2; who=Ana") << run.log;
  }
}

// A form's controls and their defaults as the markup gives them: what they go back to when the
// form is reset.
const char kForm[] =
    "<form id=\"f\" action=\"Loader.html\" method=\"get\">"
    "<input id=\"t\" name=\"t\" value=\"orig\"><input id=\"blank\" name=\"blank\">"
    "<input id=\"on\" type=\"checkbox\" name=\"on\" checked><input id=\"off\" type=\"checkbox\" name=\"off\">"
    "<input id=\"r1\" type=\"radio\" name=\"r\" value=\"1\" checked><input id=\"r2\" type=\"radio\" name=\"r\" value=\"2\">"
    "<select id=\"s\" name=\"s\"><option>a</option><option id=\"b\" selected>b</option><option>c</option></select>"
    "<textarea id=\"ta\" name=\"ta\">hello</textarea><input id=\"h\" type=\"hidden\" name=\"h\" value=\"kept\">"
    "<input id=\"ri\" type=\"reset\" value=\"Reset\"><button id=\"rb\" type=\"reset\">Reset</button>"
    "<button id=\"plain\" type=\"button\">Plain</button></form>";

const char kFormScript[] = R"js(
var seq = [];
function $(id) { return document.getElementById(id); }
function state() {
  return [$('t').value, $('blank').value, $('on').checked, $('off').checked, $('r1').checked, $('r2').checked,
          $('s').selectedIndex, $('ta').value, $('h').value].join(',');
}
function change() {
  $('t').value = 'typed'; $('blank').value = 'x'; $('on').checked = false; $('off').checked = true;
  $('r2').checked = true; $('s').selectedIndex = 2; $('ta').value = 'other'; $('h').value = 'changed';
}
function ready() {
  var f = $('f');
  f.addEventListener('reset', function (e) { seq.push('heard:' + (e.target === f) + ':' + $('t').value); }, false);
  change();
  run(f);
  VYRCC.VYRLog('RESULT=' + seq.join(' ') + ' => ' + state() + '|');
  VYRCC.VYRCCExit(64);
}
)js";

TEST(PageForms, ResetPutsTheControlsBackToTheirDefaults) {
  // The state after change(): typed,x,false,true,false,true,2,other,changed. The defaults:
  // orig,,true,false,true,false,1,hello and the hidden field's value as it is.
  const std::string defaults = "orig,,true,false,true,false,1,hello,changed";
  const std::string changed = "typed,x,false,true,false,true,2,other,changed";
  struct Case {
    const char* what;
    const char* run;
    std::string result;
  } cases[] = {
      {"form.reset()", "function run(f) { f.reset(); }", "heard:true:typed => " + defaults},
      {"the reset input clicked", "function run(f) { $('ri').click(); }", "heard:true:typed => " + defaults},
      {"the reset button clicked", "function run(f) { $('rb').click(); }", "heard:true:typed => " + defaults},
      {"a plain button leaves the form", "function run(f) { $('plain').click(); }", " => " + changed},
      // The handler property is heard before the listeners, as with every event of the page.
      {"onreset returning false keeps the values",
       "function run(f) { f.onreset = function () { seq.push('cancel'); return false; }; $('ri').click(); }",
       "cancel heard:true:typed => " + changed},
      {"a listener's preventDefault keeps them",
       "function run(f) { f.addEventListener('reset', function (e) { e.preventDefault(); }, false); f.reset(); }",
       "heard:true:typed => " + changed},
      {"the markup's handler attribute may cancel",
       "function run(f) { f.setAttribute('onreset', 'return false'); f.reset(); }",
       "heard:true:typed => " + changed},
      {"a reset button cancelling its click keeps them",
       "function run(f) { $('rb').onclick = function () { return false; }; $('rb').click(); }", " => " + changed},
      {"a disabled reset button does nothing", "function run(f) { $('ri').disabled = true; $('ri').click(); }",
       " => " + changed},
      {"defaults the page wrote",
       "function run(f) {\n"
       "  $('t').defaultValue = 'new'; $('blank').setAttribute('value', 'attr');\n"
       "  $('on').defaultChecked = false; $('off').defaultChecked = true;\n"
       "  $('r1').defaultChecked = false; $('r2').defaultChecked = true;\n"
       "  $('b').defaultSelected = false; $('s').options[0].defaultSelected = true; $('ta').defaultValue = 'text';\n"
       "  seq.push($('t').value + '/' + $('t').defaultValue + '/' + $('on').defaultChecked + '/' +\n"
       "           $('s').options[0].defaultSelected + '/' + $('ta').defaultValue);\n"
       "  f.reset();\n"
       "}",
       "typed/new/false/true/text heard:true:typed => new,attr,false,true,false,true,0,text,changed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch dir;
    WriteApplication(dir.Path(), Page(kForm, std::string(kFormScript) + c.run));
    Outcome run = RunHeadless(dir);
    ASSERT_EQ(run.code, 64) << run.log;
    EXPECT_EQ(Logged(run.log, "RESULT"), c.result) << run.log;
  }
}

// A form's controls are its members by name or id, before the form's own members of that name:
// `form.name` of a form with a field called "name" is the field, as pages that read their
// fields so expect.
TEST(PageForms, AControlNamedAsAMemberOfTheFormIsWhatThatNameReads) {
  const Probe probes[] = {
      {"a field called name", "document.getElementById('g').name.value", "Ana"},
      {"a field called action", "document.getElementById('g').action.value", "go"},
      {"a field with the id method", "document.getElementById('g').method.value", "m"},
      {"the form's own name is its attribute", "document.getElementById('g').getAttribute('name')", "orders"},
      {"a member no control names stays the form's", "typeof document.getElementById('g').reset", "function"},
      {"the form by its name, then its field", "document.forms.orders.name.value", "Ana"},
      {"a form without such fields answers its own", "document.getElementById('h').name + '/' + "
       "document.getElementById('h').method", "plain/post"},
  };
  ExpectProbes("<form id=\"g\" name=\"orders\" action=\"send.html\"><input name=\"name\" value=\"Ana\">"
               "<input name=\"action\" value=\"go\"><input id=\"method\" value=\"m\"></form>"
               "<form id=\"h\" name=\"plain\" method=\"post\"><input name=\"q\"></form>",
               probes);
}

// The defaults read from the markup, and the form as it is sent after a reset.
TEST(PageForms, DefaultsReadFromTheMarkupAndAResetFormSendsThem) {
  const Probe probes[] = {
      {"a field's value attribute", "document.getElementById('t').defaultValue", "orig"},
      {"a field without one", "document.getElementById('blank').defaultValue", ""},
      {"a text area's text", "document.getElementById('ta').defaultValue", "hello"},
      {"checked in the markup", "document.getElementById('on').defaultChecked", "true"},
      {"not checked", "document.getElementById('off').defaultChecked", "false"},
      {"selected in the markup", "document.getElementById('b').defaultSelected", "true"},
      {"not selected", "document.getElementById('s').options[0].defaultSelected", "false"},
      {"the default stays when the value changes",
       "document.getElementById('t').value = 'v', document.getElementById('t').defaultValue", "orig"},
      {"a fresh field's default follows its value attribute",
       "(function () { var i = document.createElement('input'); i.setAttribute('value', 'q'); "
       "return i.defaultValue + '/' + i.value; })()",
       "q/q"},
      {"a field nobody changed shows a new default",
       "(function () { var i = document.createElement('input'); i.defaultValue = 'd'; return i.value; })()", "d"},
      {"reset is a method of forms only", "typeof document.getElementById('f').reset + '/' + typeof document.body.reset",
       "function/undefined"},
  };
  ExpectProbes(kForm, probes);

  Scratch dir;
  WriteApplication(dir.Path(), Page(kForm, std::string(kFormScript) + R"js(
function run(f) {
  if (document.URL.indexOf('?') >= 0) {
    VYRCC.VYRLog('SENT=' + document.URL.substring(document.URL.indexOf('?') + 1) + '|');
    VYRCC.VYRCCExit(64);
    return;
  }
  f.reset();
  f.submit();
}
)js"));
  Outcome run = RunHeadless(dir);
  ASSERT_EQ(run.code, 64) << run.log;
  EXPECT_EQ(Logged(run.log, "SENT"), "t=orig&blank=&on=on&r=1&s=b&ta=hello&h=changed") << run.log;
}

// An address with the scheme "javascript:" runs its code (unescaped) in the page instead of
// being loaded: a link's, a location set to one, a form's action, and the "javascript:void(0)"
// of a link whose click handler does the work, which leaves the page where it is. A frame given
// one shows a blank page, in which the code runs.
TEST(PageLinks, AScriptAddressRunsInThePageAndLoadsNothing) {
  Scratch dir;
  WriteApplication(dir.Path(), Page(
      "<a id=\"run\" href=\"javascript:done('the%20link')\">run</a>"
      "<a id=\"none\" href=\" JavaScript:void(0)\" onclick=\"clicked++\">none</a>"
      "<iframe id=\"fr\" src=\"javascript:void(parent.frameRan = 'yes')\"></iframe>"
      "<form id=\"jf\" action=\"javascript:done('the form')\"><input name=\"q\" value=\"1\"></form>",
      R"js(
var heard = [], clicked = 0, frameRan = 'no';
function done(what) { heard.push(what); }
function ready() {
  if (document.URL.indexOf('Loader.html') < 0) { VYRCC.VYRLog('LEFT=' + document.URL + '|'); VYRCC.VYRCCExit(3); return; }
  VYRCC.VYRLog('FRAME=' + document.getElementById('fr').contentWindow.document.body.tagName + '/' + frameRan + '|');
  document.getElementById('run').click();
  document.getElementById('none').click();
  location.href = "javascript:done('the location')";
  window.location.assign('javascript:done(1 + 1)');
  document.getElementById('jf').submit();
  setTimeout(function () {
    VYRCC.VYRLog('HEARD=' + heard.join(',') + '|CLICKED=' + clicked + '|');
    VYRCC.VYRCCExit(64);
  }, 0);
}
)js"));
  Outcome run = RunHeadless(dir);
  ASSERT_EQ(run.code, 64) << run.log;
  EXPECT_EQ(Logged(run.log, "HEARD"), "the link,the location,2,the form") << run.log;
  EXPECT_EQ(Logged(run.log, "CLICKED"), "1");
  EXPECT_EQ(Logged(run.log, "FRAME"), "BODY/yes") << "a frame's script address shows a blank page and runs there";
  EXPECT_EQ(run.log.find("NAVIGATEERROR"), std::string::npos) << run.log;
}

// element.attributes: the attributes the element has now, as nodes, in the order they were
// written; by index, by item(i), by name and by getNamedItem. getAttributeNode gives one of
// them, null for one the element lacks.
TEST(PageAttributes, ListedAsNodesThatFollowTheElement) {
  const char markup[] = "<div id=\"e\" class=\"k\" data-x=\"1\" title=\"T\"></div>";
  const Probe probes[] = {
      {"how many", "document.getElementById('e').attributes.length", "4"},
      {"the names in order",
       "(function () { var a = document.getElementById('e').attributes, n = []; "
       "for (var i = 0; i < a.length; i++) n.push(a[i].name + '=' + a.item(i).value); return n.join(' '); })()",
       "id=e class=k data-x=1 title=T"},
      {"by name", "document.getElementById('e').attributes['class'].value", "k"},
      {"by getNamedItem", "document.getElementById('e').attributes.getNamedItem('data-x').nodeValue", "1"},
      {"a name it lacks", "document.getElementById('e').attributes.getNamedItem('lang')", "null"},
      {"past the end by item", "document.getElementById('e').attributes.item(9)", "null"},
      {"past the end by index", "document.getElementById('e').attributes[9]", "undefined"},
      {"an attribute node",
       "(function () { var a = document.getElementById('e').getAttributeNode('title'); "
       "return [a.name, a.nodeName, a.value, a.specified, a.nodeType, a.ownerElement.id].join(); })()",
       "title,title,T,true,2,e"},
      {"getAttributeNode of one it lacks", "document.getElementById('e').getAttributeNode('lang')", "null"},
      {"the list is live",
       "(function () { var e = document.getElementById('e'), a = e.attributes, before = a.length; "
       "e.setAttribute('lang', 'en'); var added = a.length + ':' + a[4].name + ':' + a.lang.value; "
       "e.removeAttribute('lang'); return before + '/' + added + '/' + a.length + '/' + typeof a.lang; })()",
       "4/5:lang:en/4/undefined"},
      {"writing a node's value writes the attribute",
       "(function () { var e = document.getElementById('e'); e.attributes['data-x'].value = '2'; "
       "e.getAttributeNode('class').nodeValue = 'j'; return e.getAttribute('data-x') + e.className; })()",
       "2j"},
      {"a field's value attribute written through its node is its default",
       "(function () { var i = document.createElement('input'); i.setAttribute('value', 'a'); "
       "i.value = 'typed'; i.attributes.value.value = 'b'; return i.defaultValue; })()",
       "b"},
      {"a removed attribute's node keeps its value and is no longer specified",
       "(function () { var e = document.getElementById('e'), a = e.getAttributeNode('title'); "
       "e.removeAttribute('title'); return a.value + ':' + a.specified; })()",
       "T:false"},
      {"an element made by script has none", "document.createElement('p').attributes.length", "0"},
      {"the list is an object", "typeof document.body.attributes", "object"},
      {"an unknown method raises an error naming it",
       "(function () { try { document.body.attributes.setNamedItemNS(null); return 'called'; } catch (e) { "
       "return /setNamedItemNS/.test(e.message); } })()",
       "true"},
  };
  ExpectProbes(markup, probes);
}

// The document is a node too where nodes are compared or walked, as libraries do with it
// (jQuery's sorting and containment, its widgets reading a node's attributes): it has no
// attributes, and it holds every element of the page.
TEST(PageNodes, TheDocumentIsComparedAsANodeAndHasNoAttributes) {
  const Probe probes[] = {
      {"no attributes", "document.attributes === null", "true"},
      {"a text node has none either", "document.getElementById('p').firstChild.attributes === null", "true"},
      {"an element has its own", "document.getElementById('p').attributes.length", "1"},
      {"the document holds an element: contains and precedes it (8 | 2)",
       "document.getElementById('p').compareDocumentPosition(document)", "10"},
      {"an element is inside the document and follows it (16 | 4)",
       "document.compareDocumentPosition(document.getElementById('p'))", "20"},
      {"the document is itself", "document.isSameNode(document) + ',' + document.body.isSameNode(document)",
       "true,false"},
      {"the body holds its first child", "document.body.compareDocumentPosition(document.body.firstChild) & 16",
       "16"},
  };
  ExpectProbes("<p id=\"p\">x</p>", probes);
}

// The mode's window members that pages test before they use a frame or a window they opened:
// the window stands for its frames and counts them, a window no page opened has no opener, and
// a page's own global named like one of them replaces it.
TEST(PageWindowMembers, FramesOpenerAndClosedAnswerAsTheModesWindowDoes) {
  const Probe probes[] = {
      {"the window is its list of frames", "window.frames === window", "true"},
      {"one frame on the page", "window.length + ',' + frames.length", "1,1"},
      {"opened by no page", "window.opener === null", "true"},
      {"open", "window.closed", "false"},
      {"the navigator by its other name", "window.clientInformation === navigator", "true"},
      {"no default status text", "typeof window.defaultStatus + ':' + window.defaultStatus", "string:"},
      {"a page's own value replaces the count", "(window.length = 7, window.length)", "7"},
  };
  ExpectProbes("<iframe></iframe><p id=\"p\">x</p>", probes);
}

// getComputedStyle answers margins and paddings as used, in pixels: a block centred by
// `margin: auto` in a 600-pixel parent ((600 - 200 - 2 x 12) / 2 = 188), and percentages of the
// parent's width, as libraries that place boxes (jQuery's position()) read them.
TEST(PageComputedStyle, MarginsAndPaddingsAreAnsweredAsUsed) {
  const Probe probes[] = {
      {"centred", "getComputedStyle(document.getElementById('c')).marginLeft + ' ' + "
                  "getComputedStyle(document.getElementById('c')).marginRight", "188px 188px"},
      {"given", "getComputedStyle(document.getElementById('c')).marginTop", "10px"},
      {"padding of a percentage", "getComputedStyle(document.getElementById('c')).paddingLeft", "12px"},
      {"margin of a percentage", "getComputedStyle(document.getElementById('p')).marginLeft", "30px"},
  };
  ExpectProbes(R"html(<div style="width: 600px"><div id="c" style="width: 200px; margin: 10px auto; padding: 5px 2%"></div>
<div id="p" style="margin-left: 5%"></div></div>)html",
               probes);
}

// Pictures as pages wait for them: an image made by script (new Image, as preloaders and
// lightboxes make one, or written as markup) hears load once its address gives a picture, or error when it gives none,
// after the script that set the address; pictures are heard before the window's load (the
// markup's with an onload attribute too); an image answers its picture's own size (naturalWidth) and, with
// no width attribute, the size it is drawn at, or its own when it is not drawn. The picture is a
// 30 x 20 PNG made by Python's imaging library.
TEST(PageImages, PicturesTellTheyLoadedAndTheirSizes) {
  Scratch dir;
  ASSERT_EQ(RunTool({"/usr/bin/python3", "-c",
                                   "import sys\nfrom PIL import Image\nImage.new('RGB', (30, 20), (255, 0, 0)).save(sys.argv[1])",
                                   dir.File("red.png")})
                .status,
            0)
      << "python3-pil makes the picture";
  WriteApplication(dir.Path(), Page(R"html(<img id="shown" src="red.png" onload="heard.push('markup')">
<img id="wide" src="red.png" style="width: 60px; height: 40px"><div style="display: none"><img id="hidden" src="red.png"></div>)html",
                                    R"js(var heard = [];
var made = new Image();
made.onload = function () { heard.push('made ' + made.width + 'x' + made.height + ' ' + made.naturalWidth); };
made.onerror = function () { heard.push('made failed'); };
made.src = 'red.png';
heard.push('set');
var missing = new Image();
missing.addEventListener('error', function () { heard.push('missing'); }, false);
missing.addEventListener('load', function () { heard.push('missing loaded'); }, false);
missing.src = 'nothere.png';
// An error handler that always tries another missing address: one try a turn, never a hang.
var tries = 0, retry = new Image();
retry.onerror = function () { ++tries; retry.src = 'again' + tries + '.png'; };
retry.src = 'again.png';
var holder = document.createElement('div');
holder.innerHTML = '<img src="red.png">';
holder.firstChild.onload = function () { heard.push('written'); };
function ready() {
  heard.push('window');
  var wide = document.getElementById('wide'), hidden = document.getElementById('hidden');
  VYRCC.VYRLog('SIZES=' + [wide.width, wide.height, wide.naturalWidth, wide.naturalHeight, hidden.width,
                             document.getElementById('shown').height].join(',') + '|');
  setTimeout(function () {
    VYRCC.VYRLog('HEARD=' + heard.join(',') + '|');
    VYRCC.VYRLog('RETRIED=' + (tries > 1) + '|');
    VYRCC.VYRCCExit(64);
  }, 200);
})js"));
  const Outcome run = RunHeadless(dir);
  ASSERT_EQ(run.code, 64) << run.log;
  // Drawn at 60 x 40; its own 30 x 20; not drawn, its own; the markup's at its own.
  EXPECT_EQ(Logged(run.log, "SIZES"), "60,40,30,20,30,20") << run.log;
  // Each after the script that set its address, all before the window's load.
  EXPECT_EQ(Logged(run.log, "HEARD"), "set,markup,made 30x20 30,missing,written,window") << run.log;
  EXPECT_EQ(Logged(run.log, "RETRIED"), "true") << run.log;
}

// history.back and forward move through the pages the window showed, once the running script
// has returned; history.length counts them. The pages keep their visits in localStorage.
TEST(PageHistory, BackAndForwardMoveThroughTheWindowsPages) {
  Scratch dir;
  const char* visit = R"js(
function visit(page) {
  var n = +(localStorage.getItem(page) || 0) + 1;
  localStorage.setItem(page, n);
  VYRCC.VYRLog('VISIT ' + page + n + ':' + history.length + ' ');
  return n;
}
)js";
  WriteApplication(dir.Path(), Page("<p>one</p>", std::string(visit) + R"js(
function ready() {
  var n = visit('ONE');
  if (n === 1) location.href = 'Second.html';
  else { history.forward(); VYRCC.VYRLog('FORWARD ASKED '); }
}
)js"));
  WriteFile(dir.File("Second.html"), Page("<p>two</p>", std::string(visit) + R"js(
function ready() {
  if (visit('TWO') === 1) { history.back(); VYRCC.VYRLog('BACK ASKED '); }
  else { history.go(5); VYRCC.VYRCCExit(64); }
}
)js"));
  Outcome run = RunHeadless(dir);
  ASSERT_EQ(run.code, 64) << run.log;
  std::string seen;
  for (size_t at = run.log.find("VISIT "); at != std::string::npos; at = run.log.find("VISIT ", at + 1)) {
    seen += run.log.substr(at + 6, run.log.find(' ', at + 6) - at - 6) + " ";
  }
  EXPECT_EQ(seen, "ONE1:1 TWO1:2 ONE2:2 TWO2:2 ") << run.log;
  // The move waits for the script that asked: its next line ran first.
  EXPECT_LT(run.log.find("BACK ASKED"), run.log.find("VISIT ONE2")) << run.log;
}

// window.screen: the display's size (here an 800 x 600 screen), the part of it windows get
// (all of it: no desktop bar), its colour depth; read only.
TEST(PageScreen, TellsTheDisplaysSize) {
  vyr::test::Xvfb x("800x600x24");
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ScratchDir scratch("page-screen");
  const std::string& folder = scratch.path;
  WriteApplication(folder, Page("<p>x</p>", R"js(
function ready() {
  screen.width = 5;
  VYRCC.VYRLog('RESULT=' + [screen.width, screen.height, screen.availWidth, screen.availHeight, screen.colorDepth,
                            window.screen === screen, typeof screen.logicalXDPI].join(',') + '|');
  VYRCC.VYRCCExit(64);
}
)js"));
  vyr::test::Container app(x.Name(), folder, {"--msgbox-answer=ok", folder + "/Loader.html"});
  ASSERT_TRUE(app.Started());
  ASSERT_TRUE(vyr::test::Eventually([&] { return app.ExitCode() != -1; })) << ReadFile(folder + "/vyrcc.log");
  EXPECT_EQ(app.ExitCode(), 64);
  EXPECT_EQ(Logged(ReadFile(folder + "/vyrcc.log"), "RESULT"), "800,600,800,600,24,true,number");
}

// The user's way: text typed into a field, then the reset button pressed with the keyboard,
// puts the field's markup value back.
TEST(PageKeys, AResetButtonPressedPutsTypedTextBack) {
  vyr::test::Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ScratchDir scratch("page-reset");
  const std::string& folder = scratch.path;
  WriteApplication(folder, Page(
      "<form id=\"form\"><input id=\"f\" type=\"text\" value=\"orig\" "
      "style=\"position:absolute;left:10px;top:10px;width:100px\">"
      "<input id=\"clear\" type=\"reset\" value=\"Clear\" style=\"position:absolute;left:150px;top:10px\"></form>",
      R"js(
function ready() {
  var f = document.getElementById('f');
  document.getElementById('form').onreset = function () {
    VYRCC.VYRLog('HEARD=' + f.value + '|');
    setTimeout(function () { VYRCC.VYRLog('RESULT=' + f.value + '|'); VYRCC.VYRCCExit(64); }, 0);
  };
  f.onfocus = function () { VYRCC.VYRLog('FOCUSED'); };
  VYRCC.VYRSetWindowPos('', 40, 50, 300, 120);
  VYRCC.VYRShowWindow(true);
}
)js"));
  vyr::test::Container app(x.Name(), folder, {folder + "/Loader.html"});
  ASSERT_TRUE(app.Started());
  auto xdotool = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/env", "DISPLAY=" + x.Name(), "/usr/bin/xdotool"});
    return RunTool(args).status;
  };
  ASSERT_TRUE(vyr::test::Eventually([&] {
    if (app.ExitCode() != -1) return true;
    xdotool({"mousemove", "80", "70", "click", "1"});
    return ReadFile(folder + "/vyrcc.log").find("FOCUSED") != std::string::npos;
  })) << ReadFile(folder + "/vyrcc.log");
  ASSERT_EQ(app.ExitCode(), -1);
  ASSERT_EQ(xdotool({"key", "End"}), 0);
  ASSERT_EQ(xdotool({"type", "xy"}), 0);
  ASSERT_EQ(xdotool({"key", "Tab"}), 0);
  ASSERT_EQ(xdotool({"key", "space"}), 0);
  ASSERT_TRUE(vyr::test::Eventually([&] { return app.ExitCode() != -1; })) << ReadFile(folder + "/vyrcc.log");
  EXPECT_EQ(app.ExitCode(), 64);
  const std::string log = ReadFile(folder + "/vyrcc.log");
  EXPECT_EQ(Logged(log, "HEARD"), "origxy") << log;
  EXPECT_EQ(Logged(log, "RESULT"), "orig") << log;
}

}  // namespace

// A list's options collection changes the list as the list's own members do: pages fill and
// empty lists through it (options.add, options.length = 0), as in every browser.
TEST(PageForms, AListsOptionsAddRemoveAndCutTheList) {
  const Probe probes[] = {
      {"add at the end", "s.options.add(new Option('three', '3')), texts()", "one,two,three"},
      {"add before a position", "s.options.add(new Option('zero', '0'), 0), texts()", "zero,one,two,three"},
      {"add before an option", "s.options.add(new Option('half', 'h'), s.options[2]), texts()",
       "zero,one,half,two,three"},
      {"remove by position", "s.options.remove(0), texts()", "one,half,two,three"},
      {"selectedIndex through the options", "s.options.selectedIndex = 3, s.selectedIndex + ':' + s.value", "3:3"},
      {"a shorter length drops the last", "s.options.length = 2, texts()", "one,half"},
      {"a longer one adds empty options", "s.options.length = 3, s.length + ':' + s.options[2].text + ':'", "3::"},
      {"length 0 empties the list", "s.options.length = 0, s.options.length + ':' + s.length + ':' + s.selectedIndex",
       "0:0:-1"},
      {"only options are added",
       "(function () { try { s.options.add(document.createElement('div')); return 'added'; } catch (e) { return e.name || e.message; } })()",
       "TYPE_MISMATCH_ERR"},
  };
  ExpectProbes("<select id=\"s\"><option>one</option><option>two</option></select>\n"
               "<script>var s = document.getElementById('s');\n"
               "function texts() { var t = []; for (var i = 0; i < s.options.length; i++) t.push(s.options[i].text); "
               "return t.join(); }</script>",
               probes);
}

// Rows written straight in a table lie in a tbody the parser makes, as every browser's parser
// makes one: selectors and script that look for the body find the rows there.
TEST(PageTables, RowsWrittenStraightInATableLieInABodyTheParserMakes) {
  const Probe probes[] = {
      {"one body for the run of rows", "t.tBodies.length + ':' + t.tBodies[0].rows.length + ':' + t.rows.length", "1:2:3"},
      {"blanks between and after the rows go with them",
       "t.childNodes.length + ':' + t.childNodes[0].nodeType + ':' + t.childNodes[1].tagName + ':' + "
       "t.tBodies[0].childNodes.length",
       "3:3:TBODY:4"},
      {"a footer ends the body", "t.childNodes[2].tagName + ':' + t.tFoot.rows.length", "TFOOT:1"},
      {"a table with its own sections is left as written", "u.tBodies.length + ':' + u.rows.length + ':' + u.childNodes.length",
       "1:2:2"},
      {"selectors find the rows in the body", "document.querySelectorAll('#t > tbody > tr').length + ':' + "
       "document.querySelectorAll('#t > tr').length", "2:0"},
      {"markup set by script gets its body too",
       "(function () { var d = document.createElement('div'); d.innerHTML = '<table><tr><td>1</td></tr></table>'; "
       "return d.innerHTML; })()",
       "<table><tbody><tr><td>1</td></tr></tbody></table>"},
      {"a row inserted among the parsed rows goes into their body", "t.insertRow(1), t.tBodies[0].rows.length + ':' + t.tFoot.rows.length", "3:1"},
  };
  ExpectProbes("<table id=\"t\">\n <tr><td>a</td></tr>\n <tr><td>b</td></tr>\n<tfoot><tr><td>f</td></tr></tfoot></table>\n"
               "<table id=\"u\"><thead><tr><th>h</th></tr></thead><tbody><tr><td>1</td></tr></tbody></table>\n"
               "<script>var t = document.getElementById('t'), u = document.getElementById('u');</script>",
               probes);
}

// Event handler properties: an element's reads as the markup's handler (a function running the
// attribute's code) or null, every element, the document and the window have them to test for,
// and a page that keeps the markup's handler when it adds its own (the old way of chaining
// handlers, also the body's onload through window.onload) runs both.
TEST(PageHandlers, HandlerPropertiesGiveTheMarkupsHandlerAndChainOntoIt) {
  const Probe probes[] = {
      {"a markup handler reads as a function", "typeof d.onclick", "function"},
      {"calling it runs the attribute's code", "d.onclick(), window.hits", "1"},
      {"a handler never set reads null", "String(f.oninput) + ':' + typeof f.oninput", "null:object"},
      {"handler properties are there to test for",
       "('oninput' in f) + ':' + ('onclick' in document) + ':' + ('onload' in window) + ':' + ('onnothing' in f)",
       "true:true:true:false"},
      {"a handler chained onto the markup's runs it too",
       "(function () { var old = d.onclick; d.onclick = function () { old.call(this); window.hits += 10; }; "
       "d.click(); return window.hits; })()",
       "12"},
      {"null takes a handler away", "d.onclick = null, d.click(), String(d.onclick) + ':' + window.hits", "null:12"},
  };
  std::string log;
  ExpectProbes("<div id=\"d\" onclick=\"window.hits = (window.hits || 0) + 1\">x</div><input id=\"f\">\n"
               "<script>var d = document.getElementById('d'), f = document.getElementById('f');\n"
               "var before = window.onload;\n"
               "window.onload = function () { VYRCC.VYRLog('CHAINED=' + typeof before + '|'); before(); };</script>",
               probes, &log);
  // The body's onload="ready()" was read as the window's handler, and both ran.
  EXPECT_EQ(Logged(log, "CHAINED"), "function") << log;
}
