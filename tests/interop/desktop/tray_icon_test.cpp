// The real container executable on a real X server with a system tray from the distribution
// (trayer): the page's notification-area icon docks into the tray with its picture and tip,
// and the user's left and right clicks on it (through xdotool) reach the page as its mouse
// events, with the button each was, and go to the log.
#include <cairo.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/interop/desktop/container.h"
#include "tests/interop/desktop/xvfb.h"
#include "tests/support/process.h"
#include "tests/support/run_tool.h"

namespace {

namespace fs = std::filesystem;
using vyr::test::Container;
using vyr::test::Eventually;
using vyr::test::Xvfb;

constexpr uint32_t kIconColour = 0xE02020;

// A program of the test's own on the test's display, ended with the test.
class Background {
 public:
  Background(const std::vector<std::string>& args, const std::string& display) {
    std::vector<std::string> env = vyr::test::EnvironmentWithout({"DISPLAY="});
    env.push_back("DISPLAY=" + display);
    pid_ = vyr::test::Spawn(args, env, {"", "/dev/null", "/dev/null", ""});
  }
  ~Background() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool Started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

using vyr::test::WindowsPath;

// The text inside a single-quoted script string.
std::string JsText(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out;
}

xcb_window_t SelectionOwner(Xvfb& x, const char* name) {
  xcb_get_selection_owner_reply_t* r =
      xcb_get_selection_owner_reply(x.Connection(), xcb_get_selection_owner(x.Connection(), x.Atom(name)), nullptr);
  xcb_window_t owner = r ? r->owner : 0;
  free(r);
  return owner;
}

// The window below `parent` (at any depth) whose WM_NAME is `name`; 0 when none.
xcb_window_t FindNamed(Xvfb& x, xcb_window_t parent, const std::string& name) {
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(x.Connection(), xcb_query_tree(x.Connection(), parent), nullptr);
  if (tree == nullptr) return 0;
  xcb_window_t found = 0;
  xcb_window_t* kids = xcb_query_tree_children(tree);
  for (int i = 0; i < xcb_query_tree_children_length(tree) && found == 0; ++i) {
    xcb_get_property_reply_t* p = xcb_get_property_reply(
        x.Connection(), xcb_get_property(x.Connection(), 0, kids[i], XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 0, 256), nullptr);
    if (p != nullptr) {
      if (std::string(static_cast<const char*>(xcb_get_property_value(p)), xcb_get_property_value_length(p)) == name)
        found = kids[i];
      free(p);
    }
    if (found == 0) found = FindNamed(x, kids[i], name);
  }
  free(tree);
  return found;
}

xcb_window_t Parent(Xvfb& x, xcb_window_t w) {
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(x.Connection(), xcb_query_tree(x.Connection(), w), nullptr);
  xcb_window_t parent = tree ? tree->parent : 0;
  free(tree);
  return parent;
}

std::string ReadLog(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(TrayIcon, DocksIntoTheSystemTrayAndBothButtonsReachThePage) {
  Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  Background tray({"trayer", "--edge", "top", "--align", "left", "--widthtype", "pixel", "--width", "120",
                   "--heighttype", "pixel", "--height", "32", "--SetDockType", "false", "--transparent", "false"},
                  x.Name());
  ASSERT_TRUE(tray.Started());
  ASSERT_TRUE(Eventually([&] { return SelectionOwner(x, "_NET_SYSTEM_TRAY_S0") != 0; })) << "the tray never started";

  ScratchDir scratch("tray");
  const std::string& folder = scratch.path;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 16, 16);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, ((kIconColour >> 16) & 0xFF) / 255.0, ((kIconColour >> 8) & 0xFF) / 255.0,
                       (kIconColour & 0xFF) / 255.0);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_write_to_png(s, (folder + "/tray.png").c_str());
  cairo_surface_destroy(s);
  std::ofstream(folder + "/Loader.def") << "application\r\n\tname: Tray Test\r\n\tversion: 1.0.0.0\r\n\tid: 0x47\r\n";
  // The page writes what it heard to the log; once it heard a press and a release of each
  // button it ends the container with 65 when they came in that order with their buttons and
  // the icon's own handle.
  std::ofstream(folder + "/Loader.html")
      << "<html><head><title>Tray Test</title></head><body onload=\"ready()\"><script>\n"
         "var icon = null, heard = [], own = true;\n"
         "function ready() {\n"
         "  var r = VYRCC.VYRNACreate('', '"
      << JsText(WindowsPath(folder + "/tray.png")) << "', 'Tray Test Tip');\n"
      << "  if (r[0] != 0) VYRCC.VYRCCExit(3);\n"
         "  icon = r[1];\n"
         "}\n"
         "function hear(name, a) {\n"
         "  heard.push(name + ' ' + a[3]);\n"
         "  own = own && a[0] != null && a[0].Id == icon.Id;\n"
         "  VYRCC.VYRLog('page heard ' + name + ' ' + a[3]);\n"
         "  if (heard.length == 4)\n"
         "    VYRCC.VYRCCExit(heard.join(',') == 'down left,up left,down right,up right' && own ? 65 : 66);\n"
         "}\n"
         "function VYROnNAMouseDown(a) { hear('down', a); }\n"
         "function VYROnNAMouseUp(a) { hear('up', a); }\n"
         "</script></body></html>\n";

  Container app(x.Name(), folder, {folder + "/Loader.html"});
  ASSERT_TRUE(app.Started());
  xcb_window_t icon = 0;
  ASSERT_TRUE(Eventually([&] {
    if (app.ExitCode() != -1) return true;
    // Docked, the icon's window is the tray's child, not the root's.
    icon = FindNamed(x, x.Root(), "Tray Test Tip");
    return icon != 0 && Parent(x, icon) != x.Root();
  })) << "the icon never docked into the tray";
  ASSERT_EQ(app.ExitCode(), -1) << "the container ended before its icon docked";

  // The icon shows its picture where the tray placed it.
  int cx = 0, cy = 0;
  ASSERT_TRUE(Eventually([&] {
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(x.Connection(), xcb_get_geometry(x.Connection(), icon), nullptr);
    xcb_translate_coordinates_reply_t* t = xcb_translate_coordinates_reply(
        x.Connection(), xcb_translate_coordinates(x.Connection(), icon, x.Root(), 0, 0), nullptr);
    bool ok = g != nullptr && t != nullptr && g->width > 4 && g->height > 4;
    if (ok) {
      cx = t->dst_x + g->width / 2;
      cy = t->dst_y + g->height / 2;
    }
    free(g);
    free(t);
    return ok && x.Pixel(cx, cy) == kIconColour;
  })) << "the docked icon does not show its picture: " << std::hex << x.Pixel(cx, cy);

  // A left click, heard by the page before the right one comes.
  const std::string log = folder + "/vyrcc.log";
  ASSERT_TRUE(x.ClickWithXdotool(cx, cy, 1));
  ASSERT_TRUE(Eventually([&] { return app.ExitCode() != -1 || ReadLog(log).find("page heard up left") != std::string::npos; }))
      << "the left click never reached the page\n" << ReadLog(log);
  ASSERT_TRUE(x.ClickWithXdotool(cx, cy, 3));
  ASSERT_TRUE(Eventually([&] { return app.ExitCode() != -1; })) << "the right click never reached the page\n" << ReadLog(log);
  EXPECT_EQ(app.ExitCode(), 65) << ReadLog(log);
  // The container's log names each click with its button.
  const std::string written = ReadLog(log);
  for (const char* line : {"\"VYROnNAMouseDown\" (left)", "\"VYROnNAMouseUp\" (left)", "\"VYROnNAMouseDown\" (right)",
                           "\"VYROnNAMouseUp\" (right)"}) {
    EXPECT_NE(written.find(line), std::string::npos) << line << "\n" << written;
  }
}

}  // namespace
