// The real container executable on a real X server: the user answers a message box with an
// input field from the keyboard alone. The text typed stays in the field while Tab moves the
// focus on to the buttons, and Return presses the button that has the focus, not the box's
// default. The page reports the box's answer and the text through the container's exit code.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <fstream>
#include <iterator>
#include <string>

#include "tests/interop/desktop/container.h"
#include "tests/interop/desktop/xvfb.h"
#include "tests/support/run_tool.h"

namespace {

using vyr::test::Container;
using vyr::test::Eventually;
using vyr::test::Xvfb;

constexpr uint32_t kTab = 0xFF09, kReturn = 0xFF0D;  // keysyms

// The top-level window with this title once the server shows it (mapped, with its full size),
// and its centre; 0 before.
xcb_window_t ShownWindow(Xvfb& x, const std::string& title, int* cx, int* cy) {
  const xcb_window_t w = x.FindWindow(title);
  if (w == 0 || !x.IsViewable(w)) return 0;
  const Xvfb::Geometry g = x.GeometryOf(w);
  if (g.width <= 40 || g.height <= 40) return 0;
  *cx = g.x + g.width / 2;
  *cy = g.y + g.height / 2;
  return w;
}

// The top-level window under the pointer, which gets the keyboard while the focus follows
// the pointer (no window manager runs).
xcb_window_t WindowUnderPointer(Xvfb& x) {
  xcb_query_pointer_reply_t* r = xcb_query_pointer_reply(x.Connection(), xcb_query_pointer(x.Connection(), x.Root()), nullptr);
  const xcb_window_t child = r != nullptr ? r->child : 0;
  free(r);
  return child;
}

}  // namespace

TEST(DialogKeys, TabKeepsTheTypedTextAndReturnPressesTheFocusedButton) {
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
  // The keys go out the moment the server shows the box, as a user's typing right on would.
  // Keys sent before that would go to the bare screen under the pointer, which no program
  // reads.
  int cx = 0, cy = 0;
  xcb_window_t box = 0;
  ASSERT_TRUE(Eventually([&] { return app.ExitCode() != -1 || (box = ShownWindow(x, "Account", &cx, &cy)) != 0; }))
      << "the box did not show";
  ASSERT_EQ(app.ExitCode(), -1) << "the container ended before its box showed";
  x.MoveTo(cx, cy);
  ASSERT_EQ(WindowUnderPointer(x), box) << "the box is not what the keyboard types into";
  for (uint32_t key : {uint32_t('a'), uint32_t('d'), uint32_t('a'), kTab, kTab, kReturn}) x.Type(key);
  EXPECT_TRUE(Eventually([&] { return app.ExitCode() != -1; })) << "the box did not end";
  std::ifstream logFile(scratch.File("vyrcc.log"));
  const std::string log((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
  EXPECT_EQ(app.ExitCode(), 64 | 1 | 2) << log;
}
