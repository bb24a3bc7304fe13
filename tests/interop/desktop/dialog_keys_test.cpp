// The real container executable on a real X server: the user answers a message box with an
// input field from the keyboard alone. The text typed stays in the field while Tab moves the
// focus on to the buttons, and Return presses the button that has the focus, not the box's
// default. The page reports the box's answer and the text through the container's exit code.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <fstream>
#include <string>

#include "tests/interop/desktop/container.h"
#include "tests/interop/desktop/xvfb.h"
#include "tests/support/run_tool.h"

namespace {

using vyr::test::Container;
using vyr::test::Eventually;
using vyr::test::Xvfb;

constexpr uint32_t kTab = 0xFF09, kReturn = 0xFF0D;  // keysyms

// Where the top-level window with this title is on the screen (its centre); false when none.
bool CentreOf(Xvfb& x, const std::string& title, int* cx, int* cy) {
  const xcb_window_t w = x.FindWindow(title);
  if (w == 0) return false;
  xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(x.Connection(), xcb_get_geometry(x.Connection(), w), nullptr);
  if (g == nullptr) return false;
  const bool sized = g->width > 40 && g->height > 40;
  *cx = g->x + g->width / 2;
  *cy = g->y + g->height / 2;
  free(g);
  return sized;
}

}  // namespace

TEST(DialogKeys, TabKeepsTheTypedTextAndReturnPressesTheFocusedButton) {
  // Keys typed in the very instant the box appears are sometimes lost on a heavily loaded
  // machine; the scenario then runs again on a fresh display, at most three times.
  int exitCode = -1;
  for (int attempt = 0; attempt < 3 && exitCode != (64 | 1 | 2); ++attempt) {
    Xvfb x;
    if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
    ScratchDir scratch("dialog-keys");
    std::ofstream(scratch.File("Loader.def")) << "application\r\n\tname: Dialog Keys\r\n\tversion: 1.0\r\n\tid: 0x55\r\n";
    // Yes, No and Cancel (value 3) with "Cancelar" as the default, and the focus in the field.
    // Exit code: 64, plus 1 when "No" (7) answered, plus 2 when the field held "ada".
    std::ofstream(scratch.File("Loader.html"))
        << "<html><body style='margin:0;background:#ffffff' onload='ready()'><script>\n"
           "function ready() {\n"
           "  VYRCC.VYRSetWindowPos('', 20, 20, 200, 100);\n"
           "  VYRCC.VYRShowWindow(true);\n"
           "  var a = VYRCC.VYRMessageBox('', 'Your name?', '', 'Account', 3 | 0x20000, 'Edit,200,22,0,', '', '',\n"
           "                              '', '', '', '', '', null);\n"
           "  VYRCC.VYRLog('answer ' + a[1] + ' text ' + a[2]);\n"
           "  VYRCC.VYRCCExit(64 | (a[1] == 7 ? 1 : 0) | (a[2] == 'ada' ? 2 : 0));\n"
           "}\n"
           "</script></body></html>";
    Container app(x.Name(), scratch.path, {scratch.File("Loader.html")});
    ASSERT_TRUE(app.Started());
    int cx = 0, cy = 0;
    ASSERT_TRUE(Eventually([&] { return app.ExitCode() != -1 || CentreOf(x, "Account", &cx, &cy); }))
        << "the box did not show";
    ASSERT_EQ(app.ExitCode(), -1) << "the container ended before its box showed";
    // The keyboard goes to the window under the pointer (no window manager runs).
    x.MoveTo(cx, cy);
    for (uint32_t key : {uint32_t('a'), uint32_t('d'), uint32_t('a'), kTab, kTab, kReturn}) x.Type(key);
    Eventually([&] { return app.ExitCode() != -1; });
    exitCode = app.ExitCode();
  }
  EXPECT_EQ(exitCode, 64 | 1 | 2);
}
