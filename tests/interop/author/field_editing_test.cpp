// Text fields of an application page typed into and clicked as a user does it: the real
// container on an X server with a window manager, keys and the pointer from xdotool, and the
// page telling its log what its fields hold and where their selections are. The selection is
// looked for on the screen in its highlight colour, and the clipboard read by another program.
// A page's script copies and pastes through window.clipboardData, which a page of the web does
// not reach.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/interop/desktop/clipboard_owner.h"
#include "tests/interop/desktop/container.h"
#include "tests/interop/desktop/page_log.h"
#include "tests/interop/desktop/window_manager.h"
#include "tests/interop/desktop/xvfb.h"
#include "tests/services/net/peer_process.h"
#include "tests/support/run_tool.h"

namespace {

using vyr::test::Container;
using vyr::test::Desktop;
using vyr::test::Eventually;
using vyr::test::Xvfb;

constexpr uint32_t kSelection = 0x3399FF;

TEST(FieldEditing, TheUserEditsSelectsAndCopiesInTheFieldsOfAPage) {
  Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ScratchDir scratch("author-edit");
  const std::string& folder = scratch.path;
  std::filesystem::create_directories(folder + "/home");
  vyr::test::WindowManager wm(x, folder + "/home");
  ASSERT_TRUE(wm.Ready()) << "openbox did not start";
  vyr::test::CopyTestApp("edit_app", folder);
  Container app(x.Name(), folder, {folder + "/Loader.html"});
  ASSERT_TRUE(app.Started());
  Desktop d(x, folder);

  // The page is up: it says how wide "iiiii" is in the fields' font, and where the second
  // field's padding edge is.
  std::string ready;
  ASSERT_TRUE(d.Logged(app, "ready ref ", &ready)) << d.LogFrom(0);
  int refWidth = 0, gLeft = 0;
  ASSERT_EQ(std::sscanf(ready.c_str(), "ready ref %d g %d", &refWidth, &gLeft), 2) << ready;
  ASSERT_GT(refWidth, 5);
  std::string window;
  // The window's page origin on the screen, for screenshots.
  int originX = 0, originY = 0;
  ASSERT_TRUE(d.ShownWindow("Edit Test", &window, &originX, &originY)) << "the window did not show";
  auto click = [&](int px, int py) {
    return std::vector<std::string>{"mousemove", "--window", window, std::to_string(px), std::to_string(py),
                                    "click", "1"};
  };
  auto highlighted = [&](int top) {
    int n = 0;
    for (uint32_t p : x.Screenshot(originX + 12, originY + top + 2, 200, 19)) n += (p & 0xFFFFFF) == kSelection ? 1 : 0;
    return n;
  };

  // A click in the field with text, Ctrl+A and typing: the typing takes the old text's place.
  ASSERT_TRUE(d.Heard(click(200, 20), "field f value [hello world] selection 11,11"));
  ASSERT_TRUE(d.Heard({"key", "ctrl+a"}, "field f value [hello world] selection 0,11"));
  EXPECT_TRUE(Eventually([&] { return highlighted(10) > 100; })) << "the selected text shows no highlight";
  EXPECT_TRUE(d.Heard({"type", "new"}, "field f value [new] selection 3,3"));
  EXPECT_TRUE(Eventually([&] { return highlighted(10) == 0; }));
  // The caret moves, and typing goes in where it is.
  EXPECT_TRUE(d.Heard({"key", "Home", "Right"}, "field f value [new] selection 1,1"));
  EXPECT_TRUE(d.Heard({"type", "X"}, "field f value [nXew] selection 2,2"));
  // Shift+End selects to the end, drawn highlighted; Ctrl+C copies it for other programs.
  EXPECT_TRUE(d.Heard({"key", "shift+End"}, "field f value [nXew] selection 2,4"));
  EXPECT_TRUE(Eventually([&] { return highlighted(10) > 20; })) << "the selection shows no highlight";
  d.Do({"key", "ctrl+c"});
  EXPECT_TRUE(Eventually([&] {
    ToolResult r = d.Tool({"/usr/bin/xclip", "-o", "-selection", "clipboard"});
    return r.status == 0 && r.out == "ew";
  })) << "the copied text is not on the clipboard";
  EXPECT_TRUE(d.Heard({"key", "End", "ctrl+v"}, "field f value [nXewew] selection 6,6"));
  // Delete takes the character after the caret, Backspace the one before.
  EXPECT_TRUE(d.Heard({"key", "Home", "Delete"}, "field f value [Xewew] selection 0,0"));
  EXPECT_TRUE(d.Heard({"key", "End", "BackSpace"}, "field f value [Xewe] selection 4,4"));

  // A click places the caret by the text as it is drawn: just inside the first "m".
  const int gText = gLeft + 1;
  EXPECT_TRUE(d.Heard(click(gText + refWidth + 1, 50), "field g value [iiiiimmmmm two] selection 5,5"));
  EXPECT_NE(d.LogFrom(0).find("change f [Xewe]"), std::string::npos) << "leaving the edited field was no change";
  // A double click selects the word; a drag selects from the press to the pointer.
  EXPECT_TRUE(d.Heard({"mousemove", "--window", window, std::to_string(gText + refWidth + 3), "50", "click",
                       "--repeat", "2", "--delay", "60", "1"},
                      "field g value [iiiiimmmmm two] selection 0,10"));
  EXPECT_TRUE(d.Heard({"mousemove", "--window", window, std::to_string(gText), "50", "mousedown", "1", "mousemove",
                       "--window", window, std::to_string(gText + refWidth + 1), "50", "mouseup", "1"},
                      "field g value [iiiiimmmmm two] selection 0,5"));

  // A text area: Up and Down between its lines, Home and End on a line.
  EXPECT_TRUE(d.Heard(click(150, 120), "field t value [first line|second line] selection 22,22"));
  EXPECT_TRUE(d.Heard({"key", "Up", "Home"}, "field t value [first line|second line] selection 0,0"));
  EXPECT_TRUE(d.Heard({"key", "Down", "End"}, "field t value [first line|second line] selection 22,22"));
  EXPECT_TRUE(d.Heard({"key", "Up", "End"}, "field t value [first line|second line] selection 10,10"));
  EXPECT_TRUE(d.Heard({"type", "!"}, "field t value [first line!|second line] selection 11,11"));

  // A password field takes typing and never copies out what it holds.
  EXPECT_TRUE(d.Heard(click(100, 160), "field p value [] selection 0,0"));
  EXPECT_TRUE(d.Heard({"type", "ab"}, "field p value [ab] selection 2,2"));
  EXPECT_TRUE(d.Heard({"key", "ctrl+a", "ctrl+c", "ctrl+x"}, "field p value [ab] selection 0,2"));
  EXPECT_TRUE(d.Heard({"type", "c"}, "field p value [c] selection 1,1"));
  ToolResult clip = d.Tool({"/usr/bin/xclip", "-o", "-selection", "clipboard"});
  EXPECT_EQ(clip.out, "ew");

  // Text another program holds pastes in; an input takes its first line.
  std::ofstream(folder + "/clip.txt") << "pasted\nsecond line";
  vyr::test::ClipboardOwner owner(x.Name(), folder + "/clip.txt", x.Connection());
  ASSERT_TRUE(owner.Ready()) << "xclip did not take the clipboard";
  EXPECT_TRUE(d.Heard(click(200, 20), "field f value [Xewe] selection 4,4"));
  EXPECT_TRUE(d.Heard({"key", "ctrl+v"}, "field f value [Xewepasted] selection 10,10"));
  EXPECT_TRUE(d.Heard(click(150, 120), "field t value [first line!|second line] selection 23,23"));
  EXPECT_TRUE(d.Heard({"key", "ctrl+v"}, "field t value [first line!|second linepasted|second line] selection 41,41"));
  EXPECT_EQ(app.ExitCode(), -1) << "the container ended";
}

// An application's page puts text on the clipboard and reads what another program holds there
// (window.clipboardData, as pages written for the mode's browser do it); a page from a web server,
// opened by the application, can neither read what the user copied nor put its own words there.
TEST(PageClipboard, ApplicationPagesCopyAndPasteAndWebPagesReachNeither) {
  Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ScratchDir scratch("author-clipboard");
  const std::string& folder = scratch.path;
  std::filesystem::create_directories(folder + "/home");
  std::filesystem::create_directories(folder + "/site");
  vyr::test::WindowManager wm(x, folder + "/home");
  ASSERT_TRUE(wm.Ready()) << "openbox did not start";
  // The web page tells what it could do in its title, which its opener hears.
  std::ofstream(folder + "/site/page.html")
      << "<html><head><title>web</title></head><body><script>\n"
         "var read = window.clipboardData.getData('Text');\n"
         "var wrote = window.clipboardData.setData('Text', 'words of the web');\n"
         "document.title = 'read ' + read + ' wrote ' + wrote;\n"
         "</script></body></html>";
  vyr::services::net_test::PeerProcess server(
      {"/usr/bin/python3", "-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory", folder + "/site", "0"},
      true);
  const std::string banner = server.ReadLine();  // "Serving HTTP on 127.0.0.1 port N ..."
  const size_t port = banner.find(" port ");
  ASSERT_NE(port, std::string::npos) << banner;
  const std::string web = "http://127.0.0.1:" + std::to_string(std::atoi(banner.c_str() + port + 6)) + "/page.html";

  std::ofstream(folder + "/Loader.def") << "application\r\n\tname: Clip Test\r\n\tversion: 1.0\r\n\tid: 0x5D\r\n";
  std::ofstream(folder + "/Loader.html")
      << "<html><head><title>Clip Test</title></head><body style='margin:0' onload='ready()'>\n"
         "<div id='copy' style='position:absolute;left:0;top:0;width:100px;height:100px;background:#c0e0c0'></div>\n"
         "<div id='paste' style='position:absolute;left:100px;top:0;width:100px;height:100px;background:#c0c0e0'></div>\n"
         "<div id='web' style='position:absolute;left:200px;top:0;width:100px;height:100px;background:#e0c0c0'></div>\n"
         "<script>\n"
         "function VYROnWBNewWindow() {\n"
         "  return VYRCC.VYRNewWindow(VYRCC, '', 'Web', 0, 0, 100, 100, 0, '', 'web', '', WB_VISIBLE, 'notifyparent')[1];\n"
         "}\n"
         "function VYROnWBTitleChange(title) { if (/^read /.test(title)) VYRCC.VYRLog('web page ' + title); }\n"
         "function ready() {\n"
         "  VYRCC.VYRSetWindowPos('', 50, 50, 300, 100);\n"
         "  VYRCC.VYRShowWindow(true);\n"
         "  document.getElementById('copy').onclick = function () {\n"
         "    VYRCC.VYRLog('copy ' + window.clipboardData.setData('text', 'copied from the page'));\n"
         "  };\n"
         "  document.getElementById('paste').onclick = function () {\n"
         "    VYRCC.VYRLog('paste [' + clipboardData.getData('Text') + '] other format ' + clipboardData.getData('Html'));\n"
         "  };\n"
         "  document.getElementById('web').onclick = function () { window.open('"
      << web << "', 'web', 'width=200,height=100'); };\n"
                "}\n"
                "</script></body></html>";
  // Another program holds the clipboard first.
  std::ofstream(folder + "/first.txt") << "held by another program";
  vyr::test::ClipboardOwner first(x.Name(), folder + "/first.txt", x.Connection());
  ASSERT_TRUE(first.Ready()) << "xclip did not take the clipboard";

  Container app(x.Name(), folder, {folder + "/Loader.html"});
  ASSERT_TRUE(app.Started());
  Desktop d(x, folder);
  std::string window;
  int originX = 0, originY = 0;
  ASSERT_TRUE(d.ShownWindow("Clip Test", &window, &originX, &originY)) << "the window did not show";
  auto click = [&](int px) {
    return std::vector<std::string>{"mousemove", "--window", window, std::to_string(px), "50", "click", "1"};
  };
  auto clipboard = [&] { return d.Tool({"/usr/bin/xclip", "-o", "-selection", "clipboard"}).out; };

  ASSERT_TRUE(d.Heard(click(50), "copy true")) << d.LogFrom(0);
  EXPECT_TRUE(Eventually([&] { return clipboard() == "copied from the page"; })) << clipboard();

  std::ofstream(folder + "/second.txt") << "pasted from outside";
  vyr::test::ClipboardOwner second(x.Name(), folder + "/second.txt", x.Connection());
  ASSERT_TRUE(second.Ready()) << "xclip did not take the clipboard";
  EXPECT_TRUE(d.Heard(click(150), "paste [pasted from outside] other format null")) << d.LogFrom(0);

  EXPECT_TRUE(d.Heard(click(250), "web page read null wrote false")) << d.LogFrom(0);
  EXPECT_EQ(clipboard(), "pasted from outside") << "the web page changed the clipboard";
  EXPECT_EQ(app.ExitCode(), -1) << "the container ended";
}

}  // namespace
