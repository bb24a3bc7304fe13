// What a new user meets on a display, tried as that user would: the real container executable
// on a real X server, the pointer and keys sent through the display (xdotool, XTEST). Under a
// window manager (openbox) page windows and message boxes get its frame with a title bar;
// a box's input field is drawn white with the typed text in it, a click puts the keys into it,
// its details button opens the details below it; prompt() takes typing at once; a menu item
// answers a mouse click. The pages report what they got through the container's exit code.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/interop/desktop/container.h"
#include "tests/interop/desktop/window_manager.h"
#include "tests/interop/desktop/xvfb.h"
#include "tests/support/run_tool.h"

namespace {

using vyr::test::Container;
using vyr::test::Eventually;
using vyr::test::WindowManager;
using vyr::test::Xvfb;

constexpr uint32_t kTab = 0xFF09, kReturn = 0xFF0D;  // keysyms

void WriteApp(const ScratchDir& scratch, const std::string& script) {
  std::ofstream(scratch.File("Loader.def")) << "application\r\n\tname: New User\r\n\tversion: 1.0\r\n\tid: 0x58\r\n";
  std::ofstream(scratch.File("Loader.html"))
      << "<html><head><title>Plain Window</title></head>"
         "<body style='margin:0;background:#ffffff' onload='ready()'><script>\n"
      << script << "\n</script></body></html>";
}


// The viewable top-level windows of the screen, by their X ids.
std::set<xcb_window_t> ViewableTopLevels(Xvfb& x) {
  std::set<xcb_window_t> out;
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(x.Connection(), xcb_query_tree(x.Connection(), x.Root()), nullptr);
  if (tree == nullptr) return out;
  const xcb_window_t* kids = xcb_query_tree_children(tree);
  for (int i = 0; i < xcb_query_tree_children_length(tree); ++i)
    if (x.IsViewable(kids[i])) out.insert(kids[i]);
  free(tree);
  return out;
}

// The window with this title once shown with a sensible size.
bool Shown(Xvfb& x, const std::string& title, xcb_window_t* w, Xvfb::Geometry* g) {
  *w = x.FindWindow(title);
  if (*w == 0 || !x.IsViewable(*w)) return false;
  *g = x.GeometryOf(*w);
  return g->width > 100 && g->height > 40;
}

// The widest run of pixels of one colour in any row of a screenshot: its row and its ends.
struct ColorRun {
  int y = -1, x0 = 0, x1 = 0;
  int Length() const { return x1 - x0; }
};
ColorRun WidestRun(const std::vector<uint32_t>& shot, int width, int height, uint32_t color) {
  ColorRun best;
  for (int y = 0; y < height; ++y) {
    int start = -1;
    for (int x = 0; x <= width; ++x) {
      const bool in = x < width && shot[static_cast<size_t>(y) * width + x] == color;
      if (in && start < 0) start = x;
      if (!in && start >= 0) {
        if (x - start > best.Length()) best = ColorRun{y, start, x};
        start = -1;
      }
    }
  }
  return best;
}

// Dark pixels (text) inside a rectangle of a screenshot.
int Ink(const std::vector<uint32_t>& shot, int width, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const uint32_t p = shot[static_cast<size_t>(y) * width + x];
      n += ((p >> 16) & 0xFF) < 0x60 && ((p >> 8) & 0xFF) < 0x60 && (p & 0xFF) < 0x60 ? 1 : 0;
    }
  return n;
}

// The page's ready(): its window at (20, 40), 300 x 200, all green, where a click runs the named
// function once the click's handling is over.
std::string GreenPageOpening(const std::string& function) {
  return "function ready() {\n"
         "  VYRCC.VYRSetWindowTitleBarText('Plain Window');\n"
         "  VYRCC.VYRSetWindowPos('', 20, 40, 300, 200);\n"
         "  VYRCC.VYRShowWindow(true);\n"
         "  var open = document.createElement('div');\n"
         "  open.style.cssText = 'position:absolute;left:0;top:0;width:300px;height:200px;background:#20a040';\n"
         "  open.onclick = function () { setTimeout(" + function + ", 0); };\n"
         "  document.body.appendChild(open);\n"
         "}";
}

// A spot inside the page's green once it painted (its first corner within 400 x 300 from the
// screen's top left, 20 pixels in); false when the container ended first.
bool PageSpot(Xvfb& x, Container& app, int* px, int* py) {
  *px = -1;
  Eventually([&] {
    if (app.ExitCode() != -1) return true;
    const std::vector<uint32_t> shot = x.Screenshot(0, 0, 400, 300);
    for (int y = 0; y < 300 && *px < 0; y += 4)
      for (int xx = 0; xx < 400 && *px < 0; xx += 4)
        if (shot[static_cast<size_t>(y) * 400 + xx] == 0x20a040) *px = xx + 20, *py = y + 20;
    return *px >= 0;
  });
  return *px >= 0 && app.ExitCode() == -1;
}

// The menu that opens near (400, 300), as the pages below track it; 0 when none opened.
xcb_window_t MenuNear400x300(Xvfb& x, Container& app, Xvfb::Geometry* m) {
  xcb_window_t menu = 0;
  Eventually([&] {
    if (app.ExitCode() != -1) return true;
    for (xcb_window_t w : ViewableTopLevels(x)) {
      const Xvfb::Geometry g = x.GeometryOf(w);
      if (std::abs(g.x - 400) <= 40 && std::abs(g.y - 300) <= 40 && g.height > 20) menu = w, *m = g;
    }
    return menu != 0;
  });
  return app.ExitCode() == -1 ? menu : 0;
}

std::vector<uint32_t> FrameExtents(Xvfb& x, xcb_window_t w) {
  std::vector<uint32_t> out;
  xcb_get_property_reply_t* p = xcb_get_property_reply(
      x.Connection(), xcb_get_property(x.Connection(), 0, w, x.Atom("_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL, 0, 4),
      nullptr);
  if (p != nullptr && p->format == 32 && xcb_get_property_value_length(p) == 16) {
    const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(p));
    out.assign(v, v + 4);
  }
  free(p);
  return out;
}

}  // namespace

TEST(NewUserDesktop, UnderAWindowManagerPlainWindowsAndBoxesGetATitleBar) {
  Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ScratchDir scratch("new-user-frame");
  WindowManager wm(x, scratch.path);
  ASSERT_TRUE(wm.Ready()) << "openbox did not start";
  // A page window without a skin, then a box over it; Return answers the box.
  WriteApp(scratch,
           "function ready() {\n"
           "  VYRCC.VYRSetWindowTitleBarText('Plain Window');\n"
           "  VYRCC.VYRSetWindowPos('', 40, 60, 300, 120);\n"
           "  VYRCC.VYRShowWindow(true);\n"
           "  setTimeout(function () {\n"
           "    var a = VYRCC.VYRMessageBox('', 'The line is registered.', '', 'Notice', 0, '', '', '', '', '', '',\n"
           "                                '', '', null);\n"
           "    VYRCC.VYRCCExit(40 + a[1]);\n"
           "  }, 0);\n"
           "}");
  Container app(x.Name(), scratch.path, {scratch.File("Loader.html")});
  ASSERT_TRUE(app.Started());
  xcb_window_t box = 0, page = 0;
  // The manager frames what it manages: the frame is the window's parent, the extents name
  // its title bar.
  ASSERT_TRUE(Eventually([&] {
    if (app.ExitCode() != -1) return true;
    for (xcb_window_t w : wm.ClientList()) {
      xcb_get_property_reply_t* p = xcb_get_property_reply(
          x.Connection(), xcb_get_property(x.Connection(), 0, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 0, 64), nullptr);
      const std::string name = p != nullptr ? std::string(static_cast<const char*>(xcb_get_property_value(p)),
                                                          xcb_get_property_value_length(p))
                                            : std::string();
      free(p);
      if (name == "Notice") box = w;
      if (name == "Plain Window") page = w;
    }
    return box != 0 && page != 0 && x.IsViewable(box);
  })) << "the windows were not managed";
  ASSERT_EQ(app.ExitCode(), -1);
  for (const auto& framed : {std::pair{page, "the page window"}, std::pair{box, "the box"}}) {
    const xcb_window_t w = framed.first;
    const char* what = framed.second;
    std::vector<uint32_t> extents;
    EXPECT_TRUE(Eventually([&] { return (extents = FrameExtents(x, w)).size() == 4 && extents[2] > 10; }))
        << what << " has no title bar";
    EXPECT_NE(wm.FrameOf(w), w) << what << " is not framed";
  }
  wm.Activate(box);
  ASSERT_TRUE(Eventually([&] { return x.HasFocus(box); })) << "the box did not get the keyboard";
  x.Type(kReturn);
  ASSERT_TRUE(Eventually([&] { return app.ExitCode() != -1; })) << "Return did not answer the box";
  EXPECT_EQ(app.ExitCode(), 41);
}

TEST(NewUserDesktop, ABoxFieldShowsWhatIsTypedAndTheDetailsOpenUnderTheirButton) {
  Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ScratchDir scratch("new-user-field");
  // The sample's account dialog: OK and Cancel (Cancel the default), a field, a details button
  // and a link line. Exit code: 64, plus 1 for OK, plus 2 when the field held "ada".
  WriteApp(scratch,
           "function ready() {\n"
           "  var a = VYRCC.VYRMessageBox('', 'The account of the phone line', 'Details,It registers every minute.',\n"
           "                              'Account', 1, 'EDIT,300,22,0,', '', 'See the [b]log[/b]', '', '', '', '', '',\n"
           "                              null);\n"
           "  VYRCC.VYRCCExit(64 | (a[1] == 1 ? 1 : 0) | (a[2] == 'ada' ? 2 : 0));\n"
           "}");
  Container app(x.Name(), scratch.path, {scratch.File("Loader.html")});
  ASSERT_TRUE(app.Started());
  xcb_window_t box = 0;
  Xvfb::Geometry g;
  ASSERT_TRUE(Eventually([&] { return app.ExitCode() != -1 || Shown(x, "Account", &box, &g); })) << "the box did not show";
  ASSERT_EQ(app.ExitCode(), -1);

  // The field: a white run across most of the box, never a black one.
  std::vector<uint32_t> shot;
  ColorRun field;
  ASSERT_TRUE(Eventually([&] {
    shot = x.Screenshot(g.x, g.y, g.width, g.height);
    field = WidestRun(shot, g.width, g.height, 0xFFFFFF);
    return field.Length() >= 250;
  })) << "no white field in the box";
  EXPECT_LT(WidestRun(shot, g.width, g.height, 0x000000).Length(), 100) << "a black band in the box";

  // The details button is second in Tab order after the two buttons: Tab, Tab, Return opens
  // the details, a new window hanging below the button inside the box's width.
  const std::set<xcb_window_t> before = ViewableTopLevels(x);
  x.MoveTo(g.x + g.width / 2, g.y + 8);
  for (uint32_t key : {kTab, kTab, kReturn}) x.Type(key);
  xcb_window_t details = 0;
  ASSERT_TRUE(Eventually([&] {
    for (xcb_window_t w : ViewableTopLevels(x))
      if (before.count(w) == 0) details = w;
    return details != 0;
  })) << "the details did not open";
  const Xvfb::Geometry d = x.GeometryOf(details);
  EXPECT_GE(d.x, g.x);
  EXPECT_LT(d.x, g.x + g.width);
  EXPECT_GT(d.y, g.y);
  vyr::test::WritePng(scratch.File("details.png"), x.Screenshot(g.x, g.y, g.width, g.height + d.height), g.width,
                      g.height + d.height);
  // A click on the box elsewhere closes them.
  x.Click(g.x + g.width / 2, g.y + 8);
  ASSERT_TRUE(Eventually([&] { return !x.IsViewable(details); })) << "the details stayed open";

  // A click in the field gives it the keys; what is typed shows in it.
  const int fieldY = g.y + field.y, fieldX = g.x + (field.x0 + field.x1) / 2;
  ASSERT_TRUE(x.ClickWithXdotool(fieldX, fieldY));
  for (uint32_t key : {uint32_t('a'), uint32_t('d'), uint32_t('a')}) x.Type(key);
  ASSERT_TRUE(Eventually([&] {
    shot = x.Screenshot(g.x, g.y, g.width, g.height);
    return Ink(shot, g.width, field.x0, std::max(0, field.y - 8), field.x0 + 60, std::min(g.height, field.y + 8)) > 10;
  })) << "the typed text does not show in the field";
  vyr::test::WritePng(scratch.File("field.png"), shot, g.width, g.height);
  // Tab from the field reaches Cancel, then OK; Return presses OK, where the focus is.
  for (uint32_t key : {kTab, kTab, kReturn}) x.Type(key);
  ASSERT_TRUE(Eventually([&] { return app.ExitCode() != -1; })) << "the box did not end";
  EXPECT_EQ(app.ExitCode(), 64 | 1 | 2);
}

TEST(NewUserDesktop, PromptTakesTypingAtOnce) {
  Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ScratchDir scratch("new-user-prompt");
  WriteApp(scratch,
           "function ready() {\n"
           "  VYRCC.VYRSetWindowTitleBarText('Plain Window');\n"
           "  VYRCC.VYRSetWindowPos('', 20, 20, 300, 100);\n"
           "  VYRCC.VYRShowWindow(true);\n"
           "  setTimeout(function () {\n"
           "    var v = prompt('Your name?', '');\n"
           "    VYRCC.VYRCCExit(v == 'ada' ? 70 : 71);\n"
           "  }, 0);\n"
           "}");
  Container app(x.Name(), scratch.path, {scratch.File("Loader.html")});
  ASSERT_TRUE(app.Started());
  std::set<xcb_window_t> shown;
  xcb_window_t box = 0;
  ASSERT_TRUE(Eventually([&] {
    if (app.ExitCode() != -1) return true;
    const xcb_window_t page = x.FindWindow("Plain Window");
    for (xcb_window_t w : ViewableTopLevels(x)) {
      const Xvfb::Geometry g = x.GeometryOf(w);
      if (w != page && g.width > 100 && g.height > 40) box = w;
    }
    return box != 0;
  })) << "the prompt did not show";
  ASSERT_EQ(app.ExitCode(), -1);
  const Xvfb::Geometry g = x.GeometryOf(box);
  x.MoveTo(g.x + g.width / 2, g.y + 8);
  for (uint32_t key : {uint32_t('a'), uint32_t('d'), uint32_t('a'), kReturn}) x.Type(key);
  ASSERT_TRUE(Eventually([&] { return app.ExitCode() != -1; })) << "the prompt did not end";
  EXPECT_EQ(app.ExitCode(), 70);
}

// The menu opens from a click on the page, as the sample's does, with and without a window
// manager; a click on its third item chooses that item.
TEST(NewUserDesktop, AMenuItemAnswersAMouseClickThroughTheDisplay) {
  for (const bool managed : {false, true}) {
    SCOPED_TRACE(managed ? "under openbox" : "without a window manager");
    Xvfb x;
    if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
    ScratchDir scratch("new-user-menu");
    std::optional<WindowManager> wm;
    if (managed) {
      wm.emplace(x, scratch.path);
      ASSERT_TRUE(wm->Ready()) << "openbox did not start";
    }
    WriteApp(scratch,
             "function track() {\n"
             "  var popup = new VYRMenu('testmenu');\n"
             "  popup.AppendString('One', 1);\n"
             "  popup.AppendString('Two', 2);\n"
             "  popup.AppendString('Three', 3);\n"
             "  var r = popup.Track(400, 300, null, 0, 'visible');\n"
             "  popup.Destroy();\n"
             "  VYRCC.VYRCCExit(30 + r[1]);\n"
             "}\n"
             + GreenPageOpening("track"));
    Container app(x.Name(), scratch.path, {scratch.File("Loader.html")});
    ASSERT_TRUE(app.Started());
    // The page shows green once it painted; a click there opens the menu.
    int px = -1, py = -1;
    ASSERT_TRUE(PageSpot(x, app, &px, &py)) << "the page did not show";
    ASSERT_TRUE(x.ClickWithXdotool(px, py));
    Xvfb::Geometry m;
    ASSERT_NE(MenuNear400x300(x, app, &m), 0u) << "the menu did not open";
    // The third of three items, in the lower sixth of the menu.
    ASSERT_TRUE(x.ClickWithXdotool(m.x + m.width / 2, m.y + m.height * 5 / 6));
    ASSERT_TRUE(Eventually([&] { return app.ExitCode() != -1; })) << "the click chose nothing";
    EXPECT_EQ(app.ExitCode(), 33);
  }
}

// A notes application's menu: its own "Clear all notes" is command 1, beside an item that runs
// a line of script. Choosing the script item by a click runs that script and answers the
// script item's own command, never 1; Escape closes the menu with no choice (-1).
TEST(NewUserDesktop, AScriptItemAnswersItsOwnCommandAndEscapeChoosesNothing) {
  Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ScratchDir scratch("new-user-notes-menu");
  WindowManager wm(x, scratch.path);
  ASSERT_TRUE(wm.Ready()) << "openbox did not start";
  // Exit code 64 plus: 1 the click answered the script item's command, 2 nothing was cleared,
  // 4 the script item's script ran once, 8 Escape answered -1, 16 the script item's command
  // lies clear of the page's own numbers.
  WriteApp(scratch,
           "var menu = null, scriptCommand = 0, firstAnswer = 0, added = 0, cleared = false;\n"
           "function addNote() { added++; setTimeout(second, 0); }\n"
           "function first() {\n"
           "  menu = new VYRMenu('notes');\n"
           "  menu.AppendString('Clear all notes', 1);\n"
           "  scriptCommand = menu.AppendScript('Add a note', 'addNote()');\n"
           "  var r = menu.Track(400, 300, null, 0, 'visible');\n"
           "  firstAnswer = r[1];\n"
           "  if (r[1] == 1) cleared = true;\n"
           "}\n"
           "function second() {\n"
           "  var r = menu.Track(400, 300, null, 0, 'visible');\n"
           "  VYRCC.VYRCCExit(64 | (firstAnswer == scriptCommand ? 1 : 0) | (cleared ? 0 : 2) | (added == 1 ? 4 : 0) |\n"
           "                  (r[1] == -1 ? 8 : 0) | (scriptCommand != 1 && scriptCommand >= 65536 ? 16 : 0));\n"
           "}\n"
           + GreenPageOpening("first"));
  Container app(x.Name(), scratch.path, {scratch.File("Loader.html")});
  ASSERT_TRUE(app.Started());
  int px = -1, py = -1;
  ASSERT_TRUE(PageSpot(x, app, &px, &py)) << "the page did not show";
  ASSERT_TRUE(x.ClickWithXdotool(px, py));
  // The first menu: a click on its second item.
  Xvfb::Geometry m;
  const xcb_window_t menu = MenuNear400x300(x, app, &m);
  ASSERT_NE(menu, 0u) << "the menu did not open";
  ASSERT_TRUE(x.ClickWithXdotool(m.x + m.width / 2, m.y + m.height * 3 / 4));
  // The script ran and tracked the menu again: it shows once more, and Escape closes it.
  ASSERT_TRUE(Eventually([&] { return app.ExitCode() != -1 || !x.IsViewable(menu); }));
  Xvfb::Geometry again;
  ASSERT_NE(MenuNear400x300(x, app, &again), 0u) << "the script item's script did not run";
  ASSERT_TRUE(x.Xdotool({"key", "Escape"}));
  ASSERT_TRUE(Eventually([&] { return app.ExitCode() != -1; })) << "Escape did not close the menu";
  EXPECT_EQ(app.ExitCode(), 64 | 1 | 2 | 4 | 8 | 16);
}

// A plain window (framed by the manager) maximised and restored by its page comes back to the
// place it had, round after round, rather than moving by the frame's border and title each time.
TEST(NewUserDesktop, AMaximisedFramedWindowRestoresToItsOwnPlace) {
  Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ScratchDir scratch("new-user-restore");
  WindowManager wm(x, scratch.path);
  ASSERT_TRUE(wm.Ready()) << "openbox did not start";
  // A click on the green maximises the window; a click on the maximised one restores it.
  WriteApp(scratch, "function toggle() { VYRCC.VYRMaximizeWindow(); }\n" + GreenPageOpening("toggle"));
  Container app(x.Name(), scratch.path, {scratch.File("Loader.html")});
  ASSERT_TRUE(app.Started());
  xcb_window_t page = 0;
  std::vector<uint32_t> extents;
  ASSERT_TRUE(Eventually([&] {
    if (app.ExitCode() != -1) return true;
    page = wm.FindClient("Plain Window");
    return page != 0 && x.IsViewable(page) && (extents = FrameExtents(x, page)).size() == 4 && extents[2] > 10;
  })) << "the page window was not framed";
  ASSERT_EQ(app.ExitCode(), -1);
  // The frame's corner stands where the page asked (20, 40): the content lies inside it.
  const int left = 20 + static_cast<int>(extents[0]), top = 40 + static_cast<int>(extents[2]);
  auto at = [&](int wantX, int wantY, int wantWidth) {
    const Xvfb::Geometry g = x.Xwininfo(page);
    return g.x == wantX && g.y == wantY && g.width == wantWidth;
  };
  ASSERT_TRUE(Eventually([&] { return at(left, top, 300); })) << "the window did not take its place";
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int px = 0, py = 0;
    ASSERT_TRUE(PageSpot(x, app, &px, &py)) << "the page did not paint";
    ASSERT_TRUE(x.ClickWithXdotool(px, py));
    ASSERT_TRUE(Eventually([&] { return x.Xwininfo(page).width > 900; })) << "the window was not maximised";
    int mx = 0, my = 0;
    ASSERT_TRUE(PageSpot(x, app, &mx, &my)) << "the maximised page did not paint";
    ASSERT_TRUE(x.ClickWithXdotool(mx, my));
    const bool back = Eventually([&] { return at(left, top, 300); });
    const Xvfb::Geometry g = x.Xwininfo(page);
    EXPECT_TRUE(back) << "restored at " << g.x << "," << g.y << " " << g.width << "x" << g.height << ", not at "
                      << left << "," << top;
    if (!back) break;
  }
}
