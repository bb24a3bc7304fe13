// The real container executable's message boxes on a real X server under a window manager
// (openbox), read back as the desktop sees them: xprop tells the box's window type, owner and
// state and what its frame offers, xwininfo where it lies, screenshots how it looks; the
// pointer and keys go through the display (xdotool, XTEST). A box is a dialog of its page's
// window that holds that window until it is answered; in an application with a skin for boxes
// every box (the script's, alert, prompt) wears it. The pages report through the exit code.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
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
using vyr::test::WindowsPath;
using vyr::test::Xvfb;

constexpr uint32_t kReturn = 0xFF0D;  // keysym
constexpr uint32_t kPage = 0x20A040;

std::string Hex(xcb_window_t w) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", w);
  return text;
}

// What xprop prints for the window's properties.
std::string Xprop(Xvfb& x, xcb_window_t w, const std::vector<std::string>& names) {
  std::vector<std::string> args = {"/usr/bin/xprop", "-display", x.Name(), "-id", Hex(w)};
  args.insert(args.end(), names.begin(), names.end());
  return RunTool(args).out;
}

// The window the manager lists under this title, once it shows.
xcb_window_t ManagedWindow(Xvfb& x, WindowManager& wm, Container& app, const std::string& title) {
  xcb_window_t w = 0;
  Eventually([&] {
    if (app.ExitCode() != -1) return true;
    w = wm.FindClient(title);
    return w != 0 && x.IsViewable(w);
  });
  return app.ExitCode() == -1 ? w : 0;
}

void WritePage(const ScratchDir& scratch, const std::string& script) {
  std::ofstream(scratch.File("Loader.def")) << "application\r\n\tname: Notes\r\n\tversion: 1.0\r\n\tid: 0x5A\r\n";
  std::ofstream(scratch.File("Loader.html"))
      << "<html><head><title>Notes</title></head>"
         "<body style='margin:0;background:#20a040' onload='ready()'><script>\n"
      << script << "\n</script></body></html>";
}

// Keeps a screenshot where the test run keeps its outputs (TEST_UNDECLARED_OUTPUTS_DIR), for a
// look at a failure.
void Keep(const std::string& name, const std::vector<uint32_t>& pixels, int width, int height) {
  if (const char* dir = std::getenv("TEST_UNDECLARED_OUTPUTS_DIR"); dir != nullptr && *dir != '\0')
    vyr::test::WritePng(std::string(dir) + "/" + name, pixels, width, height);
}

// How many pixels of the screenshot have this colour.
int Count(const std::vector<uint32_t>& shot, uint32_t color) {
  int n = 0;
  for (uint32_t p : shot) n += p == color ? 1 : 0;
  return n;
}

}  // namespace

// The notes page asks before it deletes: a click on the page opens an OK/Cancel box. The box is
// a dialog of the page's window, placed on the middle of the screen's work area, and holds the
// page until it is answered: a second click on the page opens no second box, and the keys stay
// with the box, where Return answers it with its default button (Cancel, the first).
TEST(MessageBoxDialog, ABoxIsADialogThatHoldsItsOwnerUntilItIsAnswered) {
  Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ScratchDir scratch("box-dialog");
  WindowManager wm(x, scratch.path);
  ASSERT_TRUE(wm.Ready()) << "openbox did not start";
  // Exit code 64 plus the button's code, plus 16 when only one box was ever opened.
  WritePage(scratch,
            "var opened = 0;\n"
            "function ask() {\n"
            "  opened++;\n"
            "  var a = VYRCC.VYRMessageBox('', 'Delete the note?', '', 'Confirm', 1, '', '', '', '', '', '', '', '', null);\n"
            "  VYRCC.VYRCCExit(64 + (opened == 1 ? 16 : 0) + a[1]);\n"
            "}\n"
            "function ready() {\n"
            "  VYRCC.VYRSetWindowPos('', 40, 60, 300, 200);\n"
            "  VYRCC.VYRShowWindow(true);\n"
            "  var area = document.createElement('div');\n"
            "  area.style.cssText = 'position:absolute;left:0;top:0;width:300px;height:200px;background:#20a040';\n"
            "  area.onclick = ask;\n"
            "  document.body.appendChild(area);\n"
            "}");
  Container app(x.Name(), scratch.path, {scratch.File("Loader.html")});
  ASSERT_TRUE(app.Started());
  const xcb_window_t page = ManagedWindow(x, wm, app, "Notes");
  ASSERT_NE(page, 0u) << "the page's window was not managed";
  Xvfb::Geometry p;
  ASSERT_TRUE(Eventually([&] {
    p = x.Xwininfo(page);
    return x.Pixel(p.x + 20, p.y + 20) == kPage;
  })) << "the page did not show";
  ASSERT_TRUE(x.ClickWithXdotool(p.x + 150, p.y + 100));
  const xcb_window_t box = ManagedWindow(x, wm, app, "Confirm");
  ASSERT_NE(box, 0u) << "the box did not show";

  // What the desktop is told of the box: a dialog of the page's window that holds it, whose
  // frame neither maximises nor (where the manager follows the request) minimises it.
  std::string props;
  ASSERT_TRUE(Eventually([&] {
    props = Xprop(x, box, {"_NET_WM_WINDOW_TYPE", "WM_TRANSIENT_FOR", "_NET_WM_STATE", "_NET_WM_ALLOWED_ACTIONS",
                           "_MOTIF_WM_HINTS"});
    return props.find("_NET_WM_ACTION_CLOSE") != std::string::npos;
  })) << props;
  EXPECT_NE(props.find("_NET_WM_WINDOW_TYPE(ATOM) = _NET_WM_WINDOW_TYPE_DIALOG"), std::string::npos) << props;
  EXPECT_NE(props.find("WM_TRANSIENT_FOR(WINDOW): window id # " + Hex(page)), std::string::npos) << props;
  EXPECT_NE(props.find("_NET_WM_STATE_MODAL"), std::string::npos) << props;
  EXPECT_EQ(props.find("_NET_WM_ACTION_MAXIMIZE"), std::string::npos) << props;
  EXPECT_EQ(props.find("_NET_WM_ACTION_RESIZE"), std::string::npos) << props;
  // Motif hints: functions given (1), and of them only move (4) and close (32).
  EXPECT_NE(props.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x1, 0x24"), std::string::npos) << props;

  // The box's middle lies at the middle of the work area, give or take the manager's frame.
  const Xvfb::Geometry b = x.Xwininfo(box);
  EXPECT_LE(std::abs(b.x + b.width / 2 - 1024 / 2), 10) << b.x << "," << b.y << " " << b.width << "x" << b.height;
  EXPECT_LE(std::abs(b.y + b.height / 2 - 768 / 2), 40) << b.x << "," << b.y << " " << b.width << "x" << b.height;
  Keep("dialog-screen.png", x.Screenshot(0, 0, 1024, 768), 1024, 768);

  // A second click on the page: it takes no click while the box is open, and the manager keeps
  // the keys with the box. Return answers the box with Cancel (2).
  ASSERT_TRUE(x.ClickWithXdotool(p.x + 150, p.y + 100));
  ASSERT_TRUE(Eventually([&] { return x.HasFocus(box); })) << "the keys are not with the box";
  x.Type(kReturn);
  ASSERT_TRUE(Eventually([&] { return app.ExitCode() != -1; })) << "the box was not answered";
  EXPECT_EQ(app.ExitCode(), 64 + 16 + 2);
}

// A notes application with a skin for its boxes: the box's frame and background, its buttons,
// its check box, its input field and its icon come from the application's classes, not from
// the plain grey look; a page's alert wears the same skin inside the page.
TEST(MessageBoxDialog, BoxesWearTheApplicationsSkin) {
  Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ScratchDir scratch("box-skin");
  WindowManager wm(x, scratch.path);
  ASSERT_TRUE(wm.Ready()) << "openbox did not start";
  constexpr uint32_t kFrame = 0x3050A0, kButton = 0xE0A000, kButtonLit = 0xF0C000, kChecked = 0x00C0C0,
                     kField = 0xF0E0C0, kIcon = 0xC02080, kPlain = 0xF0F0F0;
  std::vector<uint32_t> icon(24 * 24, kIcon);
  vyr::test::WritePng(scratch.File("alert.png"), icon, 24, 24);
  auto vector = [](const char* back, const char* lit) {
    return std::string("\tlayer1: 1\r\n\tlayer1.type: vector\r\n\tlayer1.state.default: 1\r\n"
                       "\tlayer1.state.default.color.back: ") + back + "\r\n\tlayer1.state.default.color.fore: #000000\r\n" +
           (lit ? std::string("\tlayer1.state.over: 1\r\n\tlayer1.state.over.color.back: ") + lit +
                      "\r\n\tlayer1.state.over.color.fore: #000000\r\n"
                : std::string());
  };
  // The box keeps margins of 12 and its last 48 pixels for the buttons, 30 high, 42 up from its
  // bottom edge; its icon "alert" (the icon of an OK/Cancel box) is a picture of the
  // application's.
  std::ofstream(scratch.File("Loader.dvc"))
      << "@define #messagebox as public\r\n" << vector("#3050A0", nullptr)
      << "\tlayer1.client: 1\r\n\tlayer1.client.area: 12,12,12,48\r\n"
         "\tlayer1.footer: 1\r\n\tlayer1.footer.area: 12,-42,12,12\r\n"
         "\timage.alert: " << WindowsPath(scratch.File("alert.png")) << "\r\n"
      << "\tstateset.default: 1\r\n\tstateset.default.layer1: 1\r\n"
      << "@define #messagebox.button as public\r\n" << vector("#E0A000", "#F0C000")
      << "\tlayer1.client: 1\r\n\tlayer1.client.area: 10,0,10,0\r\n"
         "\tstateset.default: 1\r\n\tstateset.default.layer1: 1\r\n"
      << "@define #messagebox.checkbox as public\r\n" << vector("#806040", nullptr)
      << "\tlayer2: 1\r\n\tlayer2.type: vector\r\n\tlayer2.state.default: 1\r\n"
         "\tlayer2.state.default.color.back: #00C0C0\r\n"
         "\tstateset.default: 1\r\n\tstateset.default.layer1: 1\r\n"
         "\tstateset.selected: 1\r\n\tstateset.selected.layer2: 1\r\n"
      << "@define #messagebox.edit as public\r\n" << vector("#F0E0C0", nullptr)
      << "\tstateset.default: 1\r\n\tstateset.default.layer1: 1\r\n";
  // Exit code 64 plus the box's button, 16 for the field's text, 8 for the check box; the alert
  // follows the box.
  WritePage(scratch,
            "function ask() {\n"
            "  var a = VYRCC.VYRMessageBox('', 'Save the note?', '', 'Notes box', 1, 'EDIT,200,22,0,draft',\n"
            "                              'Remember,true', '', '', '', '', '', '', null);\n"
            "  alert('Saved.');\n"
            "  VYRCC.VYRCCExit(64 + a[1] + (a[2] == 'draft' ? 16 : 0) + (a[3] == 'true' ? 8 : 0));\n"
            "}\n"
            "function ready() {\n"
            "  VYRCC.VYRSetWindowPos('', 40, 60, 360, 240);\n"
            "  VYRCC.VYRShowWindow(true);\n"
            "  setTimeout(ask, 0);\n"
            "}");
  x.MoveTo(1000, 760);  // the pointer away from the box: no button is lit by it
  Container app(x.Name(), scratch.path, {scratch.File("Loader.html")});
  ASSERT_TRUE(app.Started());
  const xcb_window_t box = ManagedWindow(x, wm, app, "Notes box");
  ASSERT_NE(box, 0u) << "the box did not show";
  // A skin that draws the box's frame: the manager frames it no more, and it stays a dialog.
  const std::string props = Xprop(x, box, {"_NET_WM_WINDOW_TYPE", "_NET_FRAME_EXTENTS"});
  EXPECT_NE(props.find("_NET_WM_WINDOW_TYPE_DIALOG"), std::string::npos) << props;
  EXPECT_NE(props.find("_NET_FRAME_EXTENTS(CARDINAL) = 0, 0, 0, 0"), std::string::npos) << props;

  Xvfb::Geometry g;
  std::vector<uint32_t> shot;
  const auto at = [&](int px, int py) { return shot[static_cast<size_t>(py) * g.width + px]; };
  ASSERT_TRUE(Eventually([&] {
    g = x.Xwininfo(box);
    if (g.width < 100 || g.height < 60) return false;
    shot = x.Screenshot(g.x, g.y, g.width, g.height);
    // The whole box painted: its controls, and its margin with the icon in the corner (on a
    // loaded machine the screen can be caught between the two).
    return Count(shot, kField) > 200 && Count(shot, kButton) > 1000 && at(3, 3) == kFrame && at(12 + 12, 12 + 12) == kIcon;
  })) << "the box did not show its skin";
  Keep("skinned-box.png", shot, g.width, g.height);
  EXPECT_EQ(at(3, 3), kFrame) << "the margin does not show the box's skin";
  EXPECT_EQ(at(g.width - 4, g.height - 4), kFrame);
  EXPECT_EQ(at(12 + 12, 12 + 12), kIcon) << "the skin's icon does not show in the margin's corner";
  // Two buttons of at least 80 x 30, one of them (Cancel, the default with the focus) lit; the
  // check box in its checked look; the field in its own colour; nothing of the plain look.
  EXPECT_GT(Count(shot, kButton), 80 * 30 / 2);
  EXPECT_GT(Count(shot, kButtonLit), 80 * 30 / 2);
  EXPECT_GT(Count(shot, kChecked), 50);
  EXPECT_GT(Count(shot, kField), 200 * 22 / 2);
  EXPECT_LT(Count(shot, kPlain), 20);
  // The buttons lie in the row the skin keeps: 30 high, 42 up from the bottom edge.
  EXPECT_EQ(at(g.width - 12 - 40, g.height - 42 + 2), kButtonLit);
  EXPECT_EQ(at(g.width - 12 - 40, g.height - 42 - 2), kFrame);

  wm.Activate(box);
  ASSERT_TRUE(Eventually([&] { return x.HasFocus(box); }));
  x.Type(kReturn);
  // The alert inside the page, in the box's skin.
  ASSERT_TRUE(Eventually([&] {
    if (app.ExitCode() != -1) return true;
    const std::vector<uint32_t> page = x.Screenshot(0, 0, 500, 400);
    return Count(page, kFrame) > 500 && Count(page, kButtonLit) > 500;
  })) << "the alert does not wear the skin";
  ASSERT_EQ(app.ExitCode(), -1);
  Keep("skinned-alert.png", x.Screenshot(0, 0, 500, 400), 500, 400);
  const xcb_window_t page = wm.FindClient("Notes");
  ASSERT_NE(page, 0u);
  wm.Activate(page);
  ASSERT_TRUE(Eventually([&] { return x.HasFocus(page); }));
  x.Type(kReturn);
  ASSERT_TRUE(Eventually([&] { return app.ExitCode() != -1; })) << "the alert was not answered";
  EXPECT_EQ(app.ExitCode(), 64 + 2 + 16 + 8);
}
