// The mode's page dialogs in the real container: window.showModalDialog opens a page in a window
// of its own, which the application places as it places any window a page opens, and returns
// only once that window closed, with what its page put in window.returnValue; the page reads
// what the opener handed it in window.dialogArguments and its size as the features asked.
// showModelessDialog returns the dialog's window at once, and the dialog closes with its
// opener. Headless, and on a private X server where the user's pointer matters.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/app/page_model/library_app.h"
#include "tests/interop/desktop/container.h"
#include "tests/interop/desktop/window_manager.h"
#include "tests/interop/desktop/xvfb.h"

namespace {

using vyr::test::pages::LibraryApp;
using vyr::test::pages::Logged;

// The opener's side: a window the page opens is a frameless window of the application's (its
// rectangle is the dialog's page), which `dialogWindow` keeps; `order` notes what ran when.
const char kOpenerHead[] = R"html(<script>
var dialogWindow = null, order = [];
function VYROnWBNewWindow(ev, ibc, tab, inited, requested) {
  var made = VYRCC.VYRNewWindow(VYRCC, '', 'Dialog', 0, 0, 100, 100, 0, '', 'dialog', '', WB_VISIBLE, 'notifyparent');
  dialogWindow = made[1];
  return dialogWindow;
}
function dialogRect() { return VYRCC.VYRGetWindowRect(dialogWindow).slice(1).join(','); }
function blocker(on) { VYRCC.VYRGetWindow()[1].PopupBlocker = on; }
</script>
)html";

// A dialog page that runs `script` once loaded: `a` is its dialogArguments.
std::string DialogPage(const std::string& script) {
  return "<!DOCTYPE html>\n<html><head><title>Dialog</title></head><body>dialog\n<script>\n"
         "var a = window.dialogArguments;\n" +
         script + "\n</script></body></html>\n";
}

struct Case {
  const char* what;
  const char* opener;  // ready()'s body
  const char* dialog;  // the dialog page's script
  std::vector<std::pair<std::string, std::string>> logged;
};

// Expected values from the mode's documented behaviour: a dialog's sizes are its page's, in
// pixels ("px" or a bare number) or em of its 16-pixel font; its height is at least 100 pixels;
// it is centred on the work area unless it is placed or "center:no".
TEST(PageDialogs, AModalDialogHoldsTheCallAndReturnsWhatItsPageReturned) {
  const Case cases[] = {
      {"the call returns the dialog's returnValue after it closed",
       R"js(blocker(0);
  order.push('before');
  var r = window.showModalDialog('Dialog.html', {order: order}, 'dialogWidth:300px; dialogHeight:200px');
  order.push('after');
  tell('returned', typeof r + ' ' + r);
  tell('order', order.join(','));)js",
       R"js(a.order.push('dialog');
  window.returnValue = 'chosen ' + 42;
  setTimeout(function () { a.order.push('closing'); window.close(); }, 0);)js",
       {{"returned", "string chosen 42"}, {"order", "before,dialog,closing,after"}}},
      {"an object handed over is the opener's own, and comes back as it",
       R"js(blocker(0);
  var given = {n: 5, list: [1, 2, 3]};
  var r = showModalDialog('Dialog.html', given, '');
  tell('object', (r === given) + ' ' + given.seen + ' ' + r.n);)js",
       R"js(a.seen = 'by the dialog ' + a.list.length;
  returnValue = a;
  close();)js",
       {{"object", "true by the dialog 3 5"}}},
      {"a text handed over round-trips",
       R"js(blocker(0);
  tell('text', showModalDialog('Dialog.html', 'hello', 'dialogHeight: 150px'));)js",
       R"js(returnValue = typeof a + ' ' + a + ' back'; close();)js", {{"text", "string hello back"}}},
      {"the dialog is as big and placed as its features say, and reads them in pixels",
       R"js(blocker(0);
  tell('seen', showModalDialog('Dialog.html', {measure: function () { return dialogRect(); }},
                               'dialogWidth:300px; dialogHeight:200px; dialogLeft:30px; dialogTop:40; center:no'));)js",
       R"js(returnValue = a.measure() + ' reads ' + [dialogWidth, dialogHeight, dialogLeft, dialogTop].join(',');
  close();)js",
       // Left, top, right, bottom of a frameless window around a 300 by 200 page at 30,40.
       {{"seen", "30,40,330,240 reads 300px,200px,30px,40px"}}},
      {"em sizes, the least height, and centred on the work area",
       R"js(blocker(0);
  var r = showModalDialog('Dialog.html', {measure: function () { return dialogRect(); }},
                          'dialogWidth = 20em; DIALOGHEIGHT:50px; resizable:yes; garbage;;:=');
  var left = Math.floor((screen.availWidth - 320) / 2), top = Math.floor((screen.availHeight - 100) / 2);
  tell('centred', r == [left, top, left + 320, top + 100].join(',') ? 'yes' : r);)js",
       R"js(returnValue = a.measure(); close();)js", {{"centred", "yes"}}},
      {"closed by the application like its close button: undefined, and the opener's timers ran meanwhile",
       R"js(blocker(0);
  var ticks = 0;
  var timer = setInterval(function () { if (++ticks == 3) VYRCC.VYRCloseWindow(dialogWindow, null, 0); }, 10);
  var r = showModalDialog('Dialog.html', null, 'dialogWidth:200px; dialogHeight:120px');
  clearInterval(timer);
  tell('closed', typeof r + ' after ' + ticks + ' ticks');)js",
       "window.returnValue = undefined;", {{"closed", "undefined after 3 ticks"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LibraryApp app({}, kOpenerHead, "<script>function ready() {\n  " + std::string(c.opener) +
                                        "\n  VYRCC.VYRCCExit(5);\n}</script>",
                   "Dialog Opener", 0x61);
    vyr::testing::WriteFile(app.File("Dialog.html"), DialogPage(c.dialog));
    EXPECT_EQ(app.RunHeadless(), 5) << app.Log();
    for (const auto& [key, want] : c.logged) EXPECT_EQ(Logged(app.Log(), key), want) << app.Log();
    EXPECT_EQ(Logged(app.Log(), "ERROR"), "(none)") << app.Log();
  }
}

// What a page gets when no dialog opens or its arguments are wrong: the mode's error for a call
// without an address, undefined (modal) or null (modeless) when the popup blocker or the
// application keeps the window from opening or the page is going; never a crash.
TEST(PageDialogs, ACallThatOpensNothingAnswersAsTheModeDoes) {
  const Case cases[] = {
      {"no address",
       R"js(blocker(0);
  try { showModalDialog(); tell('none', 'returned'); } catch (e) { tell('none', e.message); })js",
       "close();", {{"none", "Invalid argument."}}},
      {"refused by the popup blocker: nothing opens",
       R"js(blocker(1);
  var r = showModalDialog('Dialog.html', 'x', 'dialogWidth:300px'), m = showModelessDialog('Dialog.html');
  tell('blocked', typeof r + ' ' + m + ' ' + dialogWindow);)js",
       "close();", {{"blocked", "undefined null null"}}},
      {"garbage features and odd arguments open a dialog all the same",
       R"js(blocker(0);
  var r = showModalDialog(new String('Dialog.html'), function () {}, {toString: function () { return 'dialogWidth:-1;;;===;scroll:perhaps'; }});
  tell('odd', typeof r + ' ' + r);)js",
       "returnValue = typeof a; close();", {{"odd", "string function"}}},
      {"asked by a page that is going (its unload, as the application ends): nothing opens",
       R"js(blocker(0);
  window.onunload = function () {
    var r = showModalDialog('Dialog.html', 'x', 'dialogWidth:300px'), m = showModelessDialog('Dialog.html');
    tell('going', typeof r + ' ' + m + ' ' + dialogWindow);
  };)js",
       "tell('opened', 'yes'); close();", {{"going", "undefined null null"}, {"opened", "(none)"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LibraryApp app({}, kOpenerHead, "<script>function ready() {\n  " + std::string(c.opener) +
                                        "\n  VYRCC.VYRCCExit(5);\n}</script>",
                   "Dialog Opener", 0x62);
    vyr::testing::WriteFile(app.File("Dialog.html"), DialogPage(c.dialog));
    EXPECT_EQ(app.RunHeadless(), 5) << app.Log();
    for (const auto& [key, want] : c.logged) EXPECT_EQ(Logged(app.Log(), key), want) << app.Log();
  }
}

// An application that ends while its page waits on a modal dialog ends with its own exit code,
// the dialog and its opener closed, and nothing left behind (the checking build fails a run that
// leaks); the call never returns into the ending page.
TEST(PageDialogs, AnApplicationEndsWhileItsPageWaitsOnADialog) {
  LibraryApp app({}, kOpenerHead, R"html(<script>function ready() {
  blocker(0);
  var ticks = 0;
  setInterval(function () { if (++ticks == 3) VYRCC.VYRCCExit(7); }, 10);
  var r = showModalDialog('Dialog.html', {held: true}, 'dialogWidth:200px; dialogHeight:120px');
  tell('returned', r);
}</script>)html",
                 "Dialog Opener", 0x66);
  vyr::testing::WriteFile(app.File("Dialog.html"), DialogPage("var held = a.held;"));
  EXPECT_EQ(app.RunHeadless(), 7) << app.Log();
  EXPECT_EQ(Logged(app.Log(), "returned"), "(none)") << app.Log();
}

// A modeless dialog returns its window at once (the opener reaches its page's script), and its
// window goes with the opener's. The opener here is a window of the application's, whose
// events (the new window among them) the main page hears.
TEST(PageDialogs, AModelessDialogReturnsAtOnceAndClosesWithItsOpener) {
  LibraryApp app({}, kOpenerHead, R"html(<script>function ready() {
  var openerWindow = VYRCC.VYRNewWindow(VYRCC, 'Opener.html', 'Opener', 400, 300, 200, 150, 0, '', 'opener', '',
                                        WB_VISIBLE, 'notifyparent')[1];
  var tries = 0, closing = false;
  var poll = setInterval(function () {
    if (++tries > 1000) { clearInterval(poll); tell('timeout', dialogWindow); VYRCC.VYRCCExit(6); }
    if (dialogWindow === null) return;
    if (!closing) {
      closing = true;
      tell('dialog while its opener is there', VYRCC.VYRValidateWindow(dialogWindow));
      VYRCC.VYRCloseWindow(openerWindow, null, 1);
    } else if (VYRCC.VYRValidateWindow(openerWindow) == 2) {
      clearInterval(poll);
      tell('dialog once its opener went', VYRCC.VYRValidateWindow(dialogWindow));
      VYRCC.VYRCCExit(5);
    }
  }, 10);
}</script>)html",
                 "Dialog Opener", 0x63);
  vyr::testing::WriteFile(app.File("Opener.html"), R"html(<!DOCTYPE html>
<html><head><title>Opener</title></head><body><script>
VYRCC.VYRGetWindow()[1].PopupBlocker = 0;
var w = showModelessDialog('Dialog.html', {from: 'opener'}, 'dialogWidth:240px; dialogHeight:130px');
VYRCC.VYRLog('modeless=' + (w ? w.greeting : 'no window') + '|');
</script></body></html>
)html");
  vyr::testing::WriteFile(app.File("Dialog.html"), DialogPage("var greeting = 'hello from ' + a.from;"));
  EXPECT_EQ(app.RunHeadless(), 5) << app.Log();
  EXPECT_EQ(Logged(app.Log(), "modeless"), "hello from opener") << app.Log();
  // VYRValidateWindow: 0 for a window that is there, 2 for one that is gone.
  EXPECT_EQ(Logged(app.Log(), "dialog while its opener is there"), "0") << app.Log();
  EXPECT_EQ(Logged(app.Log(), "dialog once its opener went"), "2") << app.Log();
}

// On a display: while the modal dialog is up, a click on the opener's page reaches nothing (the
// opener's script is waiting in the call); the dialog takes its own click, which closes it, and
// the opener takes clicks again once the call returned.
TEST(PageDialogs, TheOpenerTakesNoClickWhileItsModalDialogIsUp) {
  LibraryApp app({}, kOpenerHead, R"html(
<div id="target" style="position:absolute; left:0; top:0; width:200px; height:100px; background:#8c8"></div>
<script>
var clicks = 0, dialogUp = false;
function ready() {
  blocker(0);
  document.getElementById('target').onclick = function () { tell('C' + ++clicks, dialogUp ? 'during' : 'after'); };
  VYRCC.VYRSetWindowPos('', 40, 50, 400, 300);
  VYRCC.VYRShowWindow(true);
  setTimeout(function () {
    dialogUp = true;
    var r = showModalDialog('Dialog.html', {tell: tell},
                            'dialogLeft:500px; dialogTop:50px; dialogWidth:200px; dialogHeight:120px; center:no');
    dialogUp = false;
    tell('RETURNED', r + ' after ' + clicks + ' clicks');
  }, 0);
}
</script>)html",
                 "Dialog Opener", 0x64);
  vyr::testing::WriteFile(app.File("Dialog.html"), DialogPage(R"js(
document.body.innerHTML = '<div id="ok" style="position:absolute; left:0; top:0; width:200px; height:120px"></div>';
document.getElementById('ok').onclick = function () { a.tell('DIALOG', 'clicked'); returnValue = 'ok'; close(); };
a.tell('DIALOG', 'up');)js"));
  vyr::test::Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  vyr::test::Container vyrcc(x.Name(), app.Folder(), {app.File("Loader.html")});
  ASSERT_TRUE(vyrcc.Started());
  ASSERT_TRUE(vyr::test::Eventually([&] { return Logged(app.Log(), "DIALOG") == "up" || vyrcc.ExitCode() != -1; }))
      << app.Log();
  // The dialog's window shows where its features put it, as big as they say (it has no frame).
  vyr::test::Xvfb::Geometry shown{};
  EXPECT_TRUE(vyr::test::Eventually([&] {
    const xcb_window_t w = x.FindWindow("Dialog");
    shown = w != 0 ? x.Xwininfo(w) : vyr::test::Xvfb::Geometry{};
    return shown.x == 500 && shown.y == 50;
  })) << shown.x << "," << shown.y;
  EXPECT_EQ(shown.width, 200);
  EXPECT_EQ(shown.height, 120);
  const int opener[2] = {40 + 100, 50 + 50}, dialog[2] = {500 + 100, 50 + 60};
  // The opener's click comes first: had it gone through, its handler would have logged before
  // the dialog's own click closed the dialog.
  ASSERT_TRUE(x.ClickWithXdotool(opener[0], opener[1]));
  ASSERT_TRUE(x.ClickWithXdotool(dialog[0], dialog[1]));
  ASSERT_TRUE(vyr::test::Eventually([&] { return Logged(app.Log(), "RETURNED") != "(none)" || vyrcc.ExitCode() != -1; }))
      << app.Log();
  EXPECT_EQ(Logged(app.Log(), "RETURNED"), "ok after 0 clicks") << app.Log();
  ASSERT_TRUE(x.ClickWithXdotool(opener[0], opener[1]));
  ASSERT_TRUE(vyr::test::Eventually([&] { return Logged(app.Log(), "C1") != "(none)" || vyrcc.ExitCode() != -1; }))
      << app.Log();
  EXPECT_EQ(Logged(app.Log(), "C1"), "after") << app.Log();
  EXPECT_EQ(Logged(app.Log(), "ERROR"), "(none)") << app.Log();
}

// The X server's stacking of its top-level windows, bottom first.
std::vector<xcb_window_t> Stacking(vyr::test::Xvfb& x) {
  std::vector<xcb_window_t> out;
  xcb_query_tree_reply_t* t = xcb_query_tree_reply(x.Connection(), xcb_query_tree(x.Connection(), x.Root()), nullptr);
  if (t == nullptr) return out;
  const xcb_window_t* children = xcb_query_tree_children(t);
  out.assign(children, children + xcb_query_tree_children_length(t));
  free(t);
  return out;
}

// The window the manager says is active (_NET_ACTIVE_WINDOW), 0 for none.
xcb_window_t ActiveWindow(vyr::test::Xvfb& x) {
  xcb_get_property_reply_t* p = xcb_get_property_reply(
      x.Connection(), xcb_get_property(x.Connection(), 0, x.Root(), x.Atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 0, 1),
      nullptr);
  xcb_window_t w = 0;
  if (p != nullptr && xcb_get_property_value_length(p) == 4) w = *static_cast<const xcb_window_t*>(xcb_get_property_value(p));
  free(p);
  return w;
}

// On a desktop with a window manager: a modeless dialog stays above its opener when the user
// brings the opener forward, and the opener goes on taking clicks meanwhile.
TEST(PageDialogs, AModelessDialogStaysAboveItsOpener) {
  LibraryApp app({}, kOpenerHead, R"html(
<div id="target" style="position:absolute; left:0; top:0; width:100px; height:40px"></div>
<script>
function ready() {
  blocker(0);
  document.getElementById('target').onclick = function () { tell('OPENER', 'clicked'); };
  VYRCC.VYRSetWindowPos('', 40, 50, 400, 300);
  VYRCC.VYRShowWindow(true);
  setTimeout(function () {
    var w = showModelessDialog('Dialog.html', {tell: tell},
                               'dialogLeft:150px; dialogTop:150px; dialogWidth:200px; dialogHeight:120px');
    tell('RETURNED', w ? 'a window' : w);
  }, 0);
}
</script>)html",
                 "Modeless Opener", 0x65);
  vyr::testing::WriteFile(app.File("Dialog.html"), DialogPage("a.tell('DIALOG', 'up');"));
  vyr::test::Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  vyr::test::WindowManager wm(x, app.Folder());
  ASSERT_TRUE(wm.Ready()) << "openbox did not start";
  vyr::test::Container vyrcc(x.Name(), app.Folder(), {app.File("Loader.html")});
  ASSERT_TRUE(vyrcc.Started());
  xcb_window_t opener = 0, dialog = 0;
  ASSERT_TRUE(vyr::test::Eventually([&] {
    opener = wm.FindClient("Modeless Opener");
    dialog = wm.FindClient("Dialog");
    return (opener != 0 && dialog != 0 && Logged(app.Log(), "RETURNED") != "(none)") || vyrcc.ExitCode() != -1;
  })) << app.Log();
  EXPECT_EQ(Logged(app.Log(), "DIALOG"), "up") << app.Log();
  EXPECT_EQ(Logged(app.Log(), "RETURNED"), "a window") << app.Log();
  // The user brings the opener forward, as a task bar does.
  wm.Activate(opener);
  ASSERT_TRUE(vyr::test::Eventually([&] { return ActiveWindow(x) == opener; })) << app.Log();
  const std::vector<xcb_window_t> stack = Stacking(x);
  const auto at = [&](xcb_window_t w) { return std::find(stack.begin(), stack.end(), wm.FrameOf(w)) - stack.begin(); };
  EXPECT_GT(at(dialog), at(opener)) << "the opener came above its dialog";
  EXPECT_EQ(Logged(app.Log(), "ERROR"), "(none)") << app.Log();
}

}  // namespace
