// The real container on a real X server: a click on a button whose onclick fails opens the
// container's error box on the screen, over the application's window. The test finds the box by
// its caption, checks that it shows text, answers OK with the keyboard as a user would, and the
// application goes on: its other button still ends it.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/app/author/running_container.h"
#include "tests/interop/desktop/container.h"
#include "tests/interop/desktop/xvfb.h"

namespace {

using vyr::test::Container;
using vyr::test::Eventually;
using vyr::test::LineOf;
using vyr::test::WriteWhole;
using vyr::test::Xvfb;

// The window's place and size, as the page asks for them.
constexpr int kLeft = 40, kTop = 50, kWidth = 320, kHeight = 120;

const char kPage[] =
    "<html>\n<head><title>Box Errors</title></head>\n"
    "<body style=\"margin:0;background:#ffffff;font:16px Arial\" onload=\"ready()\">\n"
    "<button id=\"go\" style=\"position:absolute;left:10px;top:10px;width:80px;height:24px\" onclick=\"clickMissing()\">Go</button>\n"
    "<button id=\"quit\" style=\"position:absolute;left:230px;top:10px;width:80px;height:24px\" onclick=\"VYRCC.VYRCCExit(3)\">Quit</button>\n"
    "<script>\nfunction ready() {\n  VYRCC.VYRSetWindowPos('', 40, 50, 320, 120);\n  VYRCC.VYRShowWindow(true);\n}\n</script>\n"
    "</body>\n</html>\n";

// The titles of the top-level windows, for a failure's message.
std::string Titles(Xvfb& x) {
  xcb_connection_t* c = x.Connection();
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, x.Root()), nullptr);
  if (tree == nullptr) return "";
  std::string out;
  xcb_window_t* kids = xcb_query_tree_children(tree);
  for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
    xcb_get_property_reply_t* p =
        xcb_get_property_reply(c, xcb_get_property(c, 0, kids[i], XCB_ATOM_WM_NAME, XCB_ATOM_ANY, 0, 256), nullptr);
    if (p != nullptr) {
      out += "[" + std::string(static_cast<const char*>(xcb_get_property_value(p)), xcb_get_property_value_length(p)) +
             (x.IsViewable(kids[i]) ? "] " : " hidden] ");
      free(p);
    }
  }
  free(tree);
  return out;
}

// A shown top-level window whose title holds `part`; 0 when none.
xcb_window_t FindShownWindowWith(Xvfb& x, const std::string& part) {
  xcb_connection_t* c = x.Connection();
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, x.Root()), nullptr);
  if (tree == nullptr) return 0;
  xcb_window_t found = 0;
  xcb_window_t* kids = xcb_query_tree_children(tree);
  for (int i = 0; i < xcb_query_tree_children_length(tree) && found == 0; ++i) {
    xcb_get_property_reply_t* p =
        xcb_get_property_reply(c, xcb_get_property(c, 0, kids[i], XCB_ATOM_WM_NAME, XCB_ATOM_ANY, 0, 256), nullptr);
    if (p != nullptr) {
      const std::string name(static_cast<const char*>(xcb_get_property_value(p)), xcb_get_property_value_length(p));
      if (name.find(part) != std::string::npos && x.IsViewable(kids[i])) found = kids[i];
      free(p);
    }
  }
  free(tree);
  return found;
}

}  // namespace

TEST(ErrorBox, AFailingOnclickOpensTheBoxOnTheScreenAndOkGoesOn) {
  Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ScratchDir scratch("author-box");
  WriteWhole(scratch.File("Loader.def"), "application\r\n\tname: Box Errors\r\n\tversion: 1.0\r\n\tid: 0x59\r\n");
  WriteWhole(scratch.File("Loader.html"), kPage);
  // An English desktop: the box speaks English.
  Container app(x.Name(), scratch.path, {scratch.File("Loader.html")}, {"LANG=en_US.UTF-8"});
  ASSERT_TRUE(app.Started());

  // The page's window shows, white where the page is (its "Quit" button reaches past the
  // window's right edge, so the view's horizontal bar runs along its bottom).
  ASSERT_TRUE(Eventually([&] {
    return app.ExitCode() != -1 || (x.Pixel(kLeft + kWidth - 2, kTop + kHeight - 14) == 0xFFFFFF &&
                                    x.Pixel(kLeft + 150, kTop + 60) == 0xFFFFFF);
  }));
  ASSERT_EQ(app.ExitCode(), -1) << "the container ended before its window showed";

  // A click on "Go": the box opens on the screen with the container's error caption.
  x.Click(kLeft + 50, kTop + 22);
  // The caption of the container's error box: "<application> - Error during execution...".
  const std::string caption = "Box Errors - Error during execution...";
  xcb_window_t box = 0;
  ASSERT_TRUE(Eventually([&] { return app.ExitCode() != -1 || (box = FindShownWindowWith(x, caption)) != 0; }))
      << "no error box showed: " << Titles(x) << "\n" << vyr::test::ReadWhole(scratch.File("vyrcc.log"));
  ASSERT_EQ(app.ExitCode(), -1) << "the container ended instead of showing its box";
  Xvfb::Geometry g;
  ASSERT_TRUE(Eventually([&] {
    g = x.GeometryOf(box);
    return g.width > 150 && g.height > 60;
  }));
  // Its text is drawn: the box holds pixels of more than its background's colour.
  ASSERT_TRUE(Eventually([&] {
    const std::vector<uint32_t> shot = x.Screenshot(g.x, g.y, g.width, g.height);
    const uint32_t background = shot.empty() ? 0 : shot[static_cast<size_t>(2 * g.width + 2)];
    int inked = 0;
    for (uint32_t p : shot) inked += p != background ? 1 : 0;
    return inked > 200;
  })) << "the box shows nothing";

  // Return answers OK: the box goes and the application runs on.
  x.MoveTo(g.x + g.width / 2, g.y + g.height / 2);
  x.Type(0xFF0D);
  ASSERT_TRUE(Eventually([&] { return app.ExitCode() != -1 || FindShownWindowWith(x, caption) == 0; }))
      << "the box stayed";
  ASSERT_EQ(app.ExitCode(), -1) << "OK ended the application";

  // The log names the error's line in the page.
  const std::string log = vyr::test::ReadWhole(scratch.File("vyrcc.log"));
  EXPECT_NE(log.find("clickMissing"), std::string::npos) << log;
  EXPECT_NE(log.find("Linha: " + std::to_string(LineOf(kPage, "clickMissing"))), std::string::npos) << log;

  // "Quit" still ends it.
  x.Click(kLeft + 270, kTop + 22);
  ASSERT_TRUE(Eventually([&] { return app.ExitCode() != -1; })) << "the application did not end";
  EXPECT_EQ(app.ExitCode(), 3) << vyr::test::ReadWhole(scratch.File("vyrcc.log"));
}
