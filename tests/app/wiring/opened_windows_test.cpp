// Windows that pages open, as a small application meets them in the real container executable
// run headless: window.open with features asks the page where the window goes, the window the
// page gives is placed and sized as the features say, the page hears the new window's chrome,
// title and progress, reaches the opened page's script (which reaches it back through
// window.opener), and window.close() on it closes the
// window after asking the page. With the popup blocker on, nothing opens.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/app/wiring/scratch.h"
#include "tests/support/process.h"

namespace {

using vyr::testing::ReadFile;
using vyr::testing::Scratch;
using vyr::testing::WriteFile;

// The opener's events, each written down as "name value" in the order heard.
const char kOpenerScript[] = R"js(
var heard = [], popup = null;
function hear(name) { return function (v) { heard.push(v === undefined ? name : name + ' ' + v); }; }
var VYROnWBToolBar = hear('toolbar'), VYROnWBMenuBar = hear('menubar'), VYROnWBStatusBar = hear('statusbar'),
    VYROnWBAddressBar = hear('addressbar'), VYROnWBFullScreenMode = hear('fullscreen'),
    VYROnWBResizable = hear('resizable'), VYROnWBVisible = hear('visible'), VYROnWBTitleChange = hear('title'),
    VYROnWBTaskBegin = hear('begin'), VYROnWBNavigationBack = hear('back'), VYROnWBClose = hear('close');
function VYROnWBNewWindowQueryParams(tab, inited, requested, url) { heard.push('asked ' + url.replace(/^.*[\/\\]/, '')); }
function VYROnOpenedDocumentComplete(url) { heard.push('opened ' + url.replace(/^.*[\/\\]/, '')); }
// The window the page opens is an application window of its own, whose events come here.
function VYROnWBNewWindow(ev, ibc, tab, inited, requested) {
  var made = VYRCC.VYRNewWindow(VYRCC, '', 'Popup', 0, 0, 100, 100, 0, '', 'popup', '', WB_VISIBLE, 'notifyparent');
  popup = made[1];
  return popup;
}
function openPopup(blocker) {
  VYRCC.VYRGetWindow()[1].PopupBlocker = blocker;
  var w = window.open('Popup.html', 'pop',
                      'toolbar=no, menubar=0, status=yes, resizable=no, left=30, top=40, width=300, height=200px');
  VYRCC.VYRLog('heard: ' + heard.join(', '));
  return w;
}
)js";

const char kPopupPage[] =
    "<html><head><title>Pop Up</title></head><body>\n"
    "<script>var greeting = 'hello from ' + window.name + ', opened by ' +\n"
    "  (window.opener ? window.opener.document.title : 'nobody');</script></body></html>";

struct Case {
  const char* what;
  const char* script;
  int exitCode;
  std::vector<std::string> logLines;
};

TEST(OpenedWindows, PageOpensPlacesHearsAndClosesAWindow) {
  const Case cases[] = {
      {"opened, placed and closed",
       R"js(function ready() {
  var w = openPopup(0);
  var r = VYRCC.VYRGetWindowRect(popup);
  VYRCC.VYRLog('popup rect: ' + r.join(','));
  VYRCC.VYRLog('popup says: ' + (w ? w.greeting : 'nothing'));
  w.close();
  var tries = 0;
  var poll = setInterval(function () {
    if (VYRCC.VYRValidateWindow(popup) == 2) {
      clearInterval(poll);
      VYRCC.VYRLog('heard at the end: ' + heard.join(', '));
      VYRCC.VYRCCExit(65);
    } else if (++tries > 500) {
      clearInterval(poll);
      VYRCC.VYRCCExit(66);
    }
  }, 20);
})js",
       65,
       // Asked where the window goes, its page complete and its close are told as they happen;
       // the window's chrome, load and title come queued, as the page goes on.
       {"heard: asked Popup.html, opened Popup.html",
        "heard at the end: asked Popup.html, opened Popup.html, close false, toolbar false, menubar false, "
        "statusbar true, addressbar false, fullscreen false, resizable false, visible true, begin, back false, "
        "title Pop Up",
        // The page asked for 300 by 200 at 30,40; the window has no frame around its page.
        "popup rect: 0,30,40,330,240", "popup says: hello from pop, opened by Opener"}},
      {"refused by the popup blocker",
       R"js(function ready() {
  var w = openPopup(1);
  VYRCC.VYRCCExit(w === null && popup === null ? 67 : 68);
})js",
       67,
       {"heard: ", "refused by the popup blocker"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch dir;
    WriteFile(dir.File("Loader.def"), "application\r\n\tname: Popup Test\r\n\tversion: 1.0.0.1\r\n\tid: 0x52\r\n");
    WriteFile(dir.File("Loader.html"), std::string("<html><head><title>Opener</title></head>\n<body onload=\"ready()\">\n"
                                                   "<script>\n") +
                                           kOpenerScript + c.script + "\n</script></body></html>");
    WriteFile(dir.File("Popup.html"), kPopupPage);
    vyr::test::Process p = vyr::test::StartProcess(
        dir.Path(), {std::string(VYR_BINARY_DIR) + "/app/vyrcc", "log(" + dir.File("run.log") + ")", dir.File("Loader.html")});
    std::string err = vyr::test::ReadAll(p.err);
    const std::string log = ReadFile(dir.File("run.log"));
    EXPECT_EQ(vyr::test::Wait(p), c.exitCode) << err << log;
    for (const std::string& line : c.logLines) {
      // The whole rest of a log line.
      const size_t at = log.find(line);
      const bool whole = at != std::string::npos && (at + line.size() == log.size() || log[at + line.size()] == '\r' ||
                                                     log[at + line.size()] == '\n');
      EXPECT_TRUE(whole) << line << "\n" << log;
    }
  }
}

// A page that answers where a window goes with a list gets the new container made there, as a
// container object: it has the name and the value the list gave it, and an element of the
// page that takes it ("AttachFrom") shows the opened page.
TEST(OpenedWindows, APagePlacesTheWindowInAContainerAndShowsItInAnElement) {
  Scratch dir;
  WriteFile(dir.File("Loader.def"), "application\r\n\tname: Placed Test\r\n\tversion: 1.0.0.1\r\n\tid: 0x55\r\n");
  WriteFile(dir.File("Loader.html"), R"html(<html><head><title>Opener</title></head><body onload="ready()"><script>
var heard = [], taken = null;
function VYROnWBNewWindowQueryParams(tab, inited, requested, url) { return ['', '', 'given', '', '', 'placed']; }
function VYROnWBNewWindow(request, container, tab, inited) {
  taken = container;
  heard.push('container ' + container.Name + ' ' + container.Arguments);
  request.Lock();
  request.Result = true;
  request.Release();
}
function ready() {
  VYRCC.VYRGetWindow()[1].PopupBlocker = 0;
  window.open('Popup.html', 'pop');
  var slot = document.createElement('div');
  slot.style.position = 'absolute'; slot.style.width = '200px'; slot.style.height = '100px';
  slot.AttachFrom = taken;
  document.body.appendChild(slot);
  slot.style.behavior = 'url(#default#VYRContainer)';
  heard.push('element shows ' + String(slot.Loader).replace(/^.*[\/\\]/, ''));
  VYRCC.VYRLog('heard: ' + heard.join(', '));
  VYRCC.VYRCCExit(71);
}
</script></body></html>)html");
  WriteFile(dir.File("Popup.html"), kPopupPage);
  vyr::test::Process p = vyr::test::StartProcess(
      dir.Path(), {std::string(VYR_BINARY_DIR) + "/app/vyrcc", "log(" + dir.File("run.log") + ")", dir.File("Loader.html")});
  const std::string err = vyr::test::ReadAll(p.err);
  const int code = vyr::test::Wait(p);
  const std::string log = ReadFile(dir.File("run.log"));
  EXPECT_EQ(code, 71) << err << log;
  EXPECT_NE(log.find("heard: container placed given, element shows Popup.html\r"), std::string::npos) << log;
}

// An application that ends while windows its page opened are still open (on the thread of the
// page that opened them) ends with its own exit code, its windows closed and its log closed:
// nothing of those windows is left behind at the end (the checking build fails a run that leaks).
TEST(OpenedWindows, AnApplicationEndsWithTheWindowsItsPageOpened) {
  Scratch dir;
  WriteFile(dir.File("Loader.def"), "application\r\n\tname: Ending Test\r\n\tversion: 1.0.0.1\r\n\tid: 0x53\r\n");
  WriteFile(dir.File("Loader.html"),
            "<html><body onload=\"ready()\"><script>\n"
            "function ready() {\n"
            "  var a = VYRCC.VYRNewWindow('', 'Child.html', 'First', -1, -1, 200, 100, 0, null, 'first', '', 0, '');\n"
            "  var b = VYRCC.VYRNewWindow('', 'Child.html', 'Second', 10, 10, 200, 100, 0, null, 'second', '', 0, '');\n"
            "  VYRCC.VYRLog('opened ' + a[0] + ' ' + b[0]);\n"
            "  VYRCC.VYRCCExit(70);\n"
            "}\n"
            "</script></body></html>");
  WriteFile(dir.File("Child.html"), "<html><body>child</body></html>");
  vyr::test::Process p = vyr::test::StartProcess(
      dir.Path(), {std::string(VYR_BINARY_DIR) + "/app/vyrcc", "log(" + dir.File("run.log") + ")", dir.File("Loader.html")});
  const std::string err = vyr::test::ReadAll(p.err);
  const int code = vyr::test::Wait(p);
  const std::string log = ReadFile(dir.File("run.log"));
  EXPECT_EQ(code, 70) << err << log;
  EXPECT_NE(log.find("opened 0 0"), std::string::npos) << log;
  EXPECT_NE(log.find("[CLOSED]"), std::string::npos) << log;
}

}  // namespace

// The window members a page uses on a window it opened: moveTo and resizeTo place it and size its
// page (the popup's window has no frame here, so its rectangle is the page's), moveBy and
// resizeBy go from where it is and the size its page has, screenX and outerWidth read it back,
// print asks the application as the print key does, and focus and blur are there to call. The
// page's own window, which no page opened, stays where the application put it.
TEST(OpenedWindows, APageMovesSizesAndPrintsTheWindowItOpened) {
  Scratch dir;
  WriteFile(dir.File("Loader.def"), "application\r\n\tname: Place Test\r\n\tversion: 1.0.0.1\r\n\tid: 0x54\r\n");
  WriteFile(dir.File("Loader.html"), std::string("<html><head><title>Opener</title></head>\n<body onload=\"ready()\">\n"
                                                 "<script>\n") +
                                         kOpenerScript + R"js(
var VYROnPrint = hear('print');
function rect() { return VYRCC.VYRGetWindowRect(popup).slice(1).join(','); }
function ready() {
  var w = openPopup(0), own = VYRCC.VYRGetWindowRect().join(',');
  heard = [];
  var steps = [];
  w.moveTo(50, 60); steps.push('moved ' + rect());
  w.resizeTo(320, 210); steps.push('sized ' + rect());
  w.moveBy(5, -10); steps.push('moved by ' + rect());
  w.resizeBy(-20, 10); steps.push('sized by ' + rect());
  w.moveTo('left', 0); steps.push('not a place ' + rect());
  steps.push('read ' + [w.screenX, w.screenY, w.outerWidth, w.outerHeight].join(','));
  w.focus(); w.blur(); w.print();
  steps.push('heard ' + heard.join(','));
  window.moveTo(300, 300);
  steps.push('own window ' + (VYRCC.VYRGetWindowRect().join(',') == own ? 'stays' : 'moved'));
  VYRCC.VYRLog('steps: ' + steps.join('; '));
  w.close();
  VYRCC.VYRCCExit(70);
})js" + "\n</script></body></html>");
  WriteFile(dir.File("Popup.html"), kPopupPage);
  vyr::test::Process p = vyr::test::StartProcess(
      dir.Path(), {std::string(VYR_BINARY_DIR) + "/app/vyrcc", "log(" + dir.File("run.log") + ")", dir.File("Loader.html")});
  std::string err = vyr::test::ReadAll(p.err);
  const std::string log = ReadFile(dir.File("run.log"));
  EXPECT_EQ(vyr::test::Wait(p), 70) << err << log;
  // Rectangles as left,top,right,bottom: opened at 30,40 with a page of 300 by 200.
  EXPECT_NE(log.find("steps: moved 50,60,350,260; sized 50,60,370,270; moved by 55,50,375,260; "
                     "sized by 55,50,355,270; not a place 55,50,355,270; read 55,50,300,220; heard print; "
                     "own window stays\r"),
            std::string::npos)
      << log;
}
