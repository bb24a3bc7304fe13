// The focus as the user moves it, in the real container on a private X server: a press focuses
// what it lands on after the page's handlers heard it, as browsers order it; and between the
// page's window and another one on a desktop with a window manager (openbox), the page hears
// its window lose and get the keyboard (window.onfocus and onblur, and listeners on the
// window), its focused field hears its own blur before the window's and its focus after, and
// document.hasFocus() says whether the window has the keyboard at each step.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/app/page_model/library_app.h"
#include "tests/interop/desktop/container.h"
#include "tests/interop/desktop/window_manager.h"
#include "tests/interop/desktop/xvfb.h"

namespace {

using vyr::test::pages::LibraryApp;
using vyr::test::pages::Logged;

// What the page heard, in order: "what hasFocus" for each event.
std::vector<std::string> Heard(const std::string& log) {
  std::vector<std::string> out;
  for (int n = 1;; ++n) {
    const std::string line = Logged(log, "E" + std::to_string(n));
    if (line == "(none)") return out;
    out.push_back(line);
  }
}

// The lines from `from` on, joined with "; ".
std::string Since(const std::vector<std::string>& lines, size_t from) {
  std::string out;
  for (size_t i = from; i < lines.size(); ++i) out += (out.empty() ? "" : "; ") + lines[i];
  return out;
}

// Where a window's top left corner is on the screen.
void RootPosition(vyr::test::Xvfb& x, xcb_window_t w, int* left, int* top) {
  xcb_translate_coordinates_reply_t* r = xcb_translate_coordinates_reply(
      x.Connection(), xcb_translate_coordinates(x.Connection(), w, x.Root(), 0, 0), nullptr);
  *left = r != nullptr ? r->dst_x : -1;
  *top = r != nullptr ? r->dst_y : -1;
  free(r);
}

// A plain window of another program, titled `title`, shown at the screen's corner.
xcb_window_t OtherWindow(vyr::test::Xvfb& x, const std::string& title) {
  xcb_connection_t* c = x.Connection();
  const xcb_window_t w = xcb_generate_id(c);
  const uint32_t values[] = {0xFFFFFF};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, x.Root(), 600, 400, 200, 150, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL, values);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      static_cast<uint32_t>(title.size()), title.data());
  xcb_map_window(c, w);
  x.Sync();
  return w;
}

// Presses, each on its own row of the page, and the element focused once the press and its
// click were handled. The press's own focusing comes after its mousedown handlers and before
// the click: a field focused by a mousedown handler loses the focus to what was pressed (or to
// nothing, pressed on plain text), one focused by a click handler keeps it. A disabled field
// cannot have the focus and passes it to the element around it that can; a cancelled press
// leaves the focus where it was.
TEST(PagePressFocus, APressFocusesWhatItLandsOnAfterItsHandlers) {
  LibraryApp app({}, "", R"html(
<style>div, input { display: block; height: 24px; margin: 0 0 6px 0; width: 200px; }</style>
<input id="start">
<input id="pressed"><div id="plain">plain text</div><input id="clicked">
<div id="box" tabindex="0"><input id="off" disabled style="width: 100px"></div>
<input id="lone" disabled><div id="kept">kept</div>
<script>
var n = 0;
function $(id) { return document.getElementById(id); }
function ready() {
  // A mousedown handler focuses "start": the press's own focusing follows it.
  $('pressed').onmousedown = $('plain').onmousedown = function () { $('start').focus(); };
  // A click handler does: its focus stays.
  $('clicked').onclick = function () { $('start').focus(); };
  $('kept').onmousedown = function (e) { e.preventDefault(); };
  document.addEventListener('mouseup', function () {
    setTimeout(function () {
      var a = document.activeElement;
      tell('P' + ++n, a.id || a.tagName.toLowerCase());
    }, 0);
  }, true);
  VYRCC.VYRSetWindowPos('', 40, 50, 400, 400);
  VYRCC.VYRShowWindow(true);
  var places = [];
  ['pressed', 'plain', 'clicked', 'off', 'lone', 'start', 'kept'].forEach(function (id) {
    var r = $(id).getBoundingClientRect();
    places.push(Math.round((r.left + r.right) / 2) + ',' + Math.round((r.top + r.bottom) / 2));
  });
  tell('PLACES', places.join(' '));
}
</script>)html", "Press Focus", 0x66);
  vyr::test::Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  vyr::test::Container vyrcc(x.Name(), app.Folder(), {app.File("Loader.html")});
  ASSERT_TRUE(vyrcc.Started());
  ASSERT_TRUE(vyr::test::Eventually([&] { return Logged(app.Log(), "PLACES") != "(none)" || vyrcc.ExitCode() != -1; }))
      << app.Log();
  std::vector<std::pair<int, int>> places;
  {
    std::istringstream in(Logged(app.Log(), "PLACES"));
    for (std::string word; in >> word;) {
      int px = 0, py = 0;
      ASSERT_EQ(sscanf(word.c_str(), "%d,%d", &px, &py), 2) << word;
      places.emplace_back(px, py);
    }
  }
  ASSERT_EQ(places.size(), 7u);
  struct Press {
    int place;
    const char* focused;
  };
  const Press presses[] = {
      {0, "pressed"},  // focused by the handler first, then by the press
      {1, "body"},     // plain text: the press takes the handler's focus away
      {2, "start"},    // the click handler's focus stays
      {3, "box"},      // a disabled field: the focusable box around it
      {4, "body"},     // a disabled field with nothing focusable around it
      {5, "start"},    // a field
      {6, "start"},    // a cancelled press keeps it
  };
  int n = 0;
  for (const Press& p : presses) {
    const auto [px, py] = places[static_cast<size_t>(p.place)];
    ASSERT_TRUE(x.ClickWithXdotool(px + vyr::test::pages::kViewX, py + vyr::test::pages::kViewY));
    const std::string key = "P" + std::to_string(++n);
    ASSERT_TRUE(vyr::test::Eventually([&] { return Logged(app.Log(), key) != "(none)"; })) << key << "\n" << app.Log();
    EXPECT_EQ(Logged(app.Log(), key), p.focused) << "press " << n;
  }
  EXPECT_EQ(Logged(app.Log(), "ERROR"), "(none)") << app.Log();
}

// Another window takes the keyboard and gives it back, twice: with a field focused in the page,
// then with none (the user pressed the page's empty part between). The field hears blur before
// the window does and focus after it; the window alone is heard the second time; hasFocus()
// is false from the field's blur until the window's focus.
TEST(PageWindowFocus, ThePageHearsItsWindowLoseAndGetTheKeyboardAroundItsField) {
  LibraryApp app({}, "", R"html(
<input id="field"><div id="empty" style="height:200px"></div>
<script>
var n = 0;
function heard(what) { tell('E' + ++n, what + ' ' + document.hasFocus()); }
function ready() {
  var field = document.getElementById('field');
  field.onfocus = function () { heard('field-focus'); };
  field.onblur = function () { heard('field-blur'); };
  window.onfocus = function () { heard('window-focus'); };
  window.addEventListener('blur', function () { heard('window-blur'); }, false);
  VYRCC.VYRSetWindowPos('', 40, 50, 400, 300);
  VYRCC.VYRShowWindow(true);
  field.focus();
  tell('READY', document.activeElement.id);
}
</script>)html", "Focus Page", 0x65);
  vyr::test::Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  vyr::test::WindowManager wm(x, app.Folder());
  ASSERT_TRUE(wm.Ready()) << "openbox did not take the screen";
  vyr::test::Container vyrcc(x.Name(), app.Folder(), {app.File("Loader.html")});
  ASSERT_TRUE(vyrcc.Started());
  ASSERT_TRUE(vyr::test::Eventually([&] { return Logged(app.Log(), "READY") != "(none)" || vyrcc.ExitCode() != -1; }))
      << app.Log();
  ASSERT_EQ(Logged(app.Log(), "READY"), "field") << app.Log();
  xcb_window_t page = 0;
  ASSERT_TRUE(vyr::test::Eventually([&] { return (page = wm.FindClient("Focus Page")) != 0 && x.IsViewable(page); }))
      << app.Log();
  wm.Activate(page);
  ASSERT_TRUE(vyr::test::Eventually([&] { return x.HasFocus(page); }));
  xcb_window_t other = 0;

  // What the page hears as the other window takes the keyboard and the page's takes it back,
  // once it heard `count` events more; what it heard before (its window's first activation
  // among them) is not counted.
  auto round = [&](size_t count) {
    const size_t before = Heard(app.Log()).size();
    // The other program's window comes up with the first round (the manager gives it the
    // keyboard as it shows).
    if (other == 0) {
      other = OtherWindow(x, "Other Program");
      EXPECT_TRUE(vyr::test::Eventually([&] { return wm.FindClient("Other Program") != 0; }));
    }
    wm.Activate(other);
    EXPECT_TRUE(vyr::test::Eventually([&] { return x.HasFocus(other); }));
    wm.Activate(page);
    EXPECT_TRUE(vyr::test::Eventually([&] { return x.HasFocus(page); }));
    EXPECT_TRUE(vyr::test::Eventually([&] { return Heard(app.Log()).size() >= before + count; })) << app.Log();
    return Since(Heard(app.Log()), before);
  };
  EXPECT_EQ(round(4), "field-blur false; window-blur false; window-focus true; field-focus true");
  // The user presses the page's empty part: the field loses the focus to nothing, the window
  // keeps the keyboard.
  const size_t before = Heard(app.Log()).size();
  int left = 0, top = 0;
  RootPosition(x, page, &left, &top);
  ASSERT_TRUE(x.ClickWithXdotool(left + 100, top + 150));
  ASSERT_TRUE(vyr::test::Eventually([&] { return Heard(app.Log()).size() > before; })) << app.Log();
  EXPECT_EQ(Since(Heard(app.Log()), before), "field-blur true");
  EXPECT_EQ(round(2), "window-blur false; window-focus true");
  EXPECT_EQ(Logged(app.Log(), "ERROR"), "(none)") << app.Log();
}

// An element that holds the pointer (setCapture) loses it as another window takes the
// keyboard: it hears losecapture before the window hears blur, and the pointer over the page
// reaches the element under it again.
TEST(PageWindowFocus, AnElementHoldingThePointerLosesItWithTheKeyboard) {
  LibraryApp app({}, "", R"html(
<div id="holder" style="height:60px;background:#888"></div><div id="other" style="height:100px"></div>
<script>
var n = 0, held = false;
function heard(what) { tell('E' + ++n, what); }
function ready() {
  var holder = document.getElementById('holder'), other = document.getElementById('other');
  holder.onclick = function () { if (!held) { held = true; holder.setCapture(); heard('captured'); } };
  holder.onlosecapture = function () { heard('losecapture'); };
  other.onmousemove = function () { if (held) { held = false; heard('other-move'); } };
  window.onblur = function () { heard('window-blur'); };
  VYRCC.VYRSetWindowPos('', 40, 50, 400, 300);
  VYRCC.VYRShowWindow(true);
  tell('READY', 'yes');
}
</script>)html", "Capture Page", 0x67);
  vyr::test::Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  vyr::test::WindowManager wm(x, app.Folder());
  ASSERT_TRUE(wm.Ready()) << "openbox did not take the screen";
  vyr::test::Container vyrcc(x.Name(), app.Folder(), {app.File("Loader.html")});
  ASSERT_TRUE(vyrcc.Started());
  ASSERT_TRUE(vyr::test::Eventually([&] { return Logged(app.Log(), "READY") != "(none)" || vyrcc.ExitCode() != -1; }))
      << app.Log();
  xcb_window_t page = 0;
  ASSERT_TRUE(vyr::test::Eventually([&] { return (page = wm.FindClient("Capture Page")) != 0 && x.IsViewable(page); }))
      << app.Log();
  wm.Activate(page);
  ASSERT_TRUE(vyr::test::Eventually([&] { return x.HasFocus(page); }));
  int left = 0, top = 0;
  RootPosition(x, page, &left, &top);
  ASSERT_TRUE(x.ClickWithXdotool(left + 100, top + 30));
  ASSERT_TRUE(vyr::test::Eventually([&] { return Heard(app.Log()).size() >= 1; })) << app.Log();
  const xcb_window_t other = OtherWindow(x, "Other Program");
  EXPECT_TRUE(vyr::test::Eventually([&] { return wm.FindClient("Other Program") != 0; }));
  wm.Activate(other);
  EXPECT_TRUE(vyr::test::Eventually([&] { return x.HasFocus(other); }));
  ASSERT_TRUE(vyr::test::Eventually([&] { return Heard(app.Log()).size() >= 3; })) << app.Log();
  wm.Activate(page);
  EXPECT_TRUE(vyr::test::Eventually([&] { return x.HasFocus(page); }));
  ASSERT_TRUE(x.Xdotool({"mousemove", std::to_string(left + 100), std::to_string(top + 120)}));
  ASSERT_TRUE(vyr::test::Eventually([&] { return Heard(app.Log()).size() >= 4; })) << app.Log();
  EXPECT_EQ(Since(Heard(app.Log()), 0), "captured; losecapture; window-blur; other-move");
  EXPECT_EQ(Logged(app.Log(), "ERROR"), "(none)") << app.Log();
}

}  // namespace
