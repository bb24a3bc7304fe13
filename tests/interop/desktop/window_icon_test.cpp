// The real container executable on a real X server gives the desktop its window's icon: a page
// sets the icon from an .ico file with transparency and then from a picture, and the window
// manager's icon property (_NET_WM_ICON: width, height, rows of ARGB pixels) follows each time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/interop/desktop/container.h"
#include "tests/interop/desktop/xvfb.h"
#include "tests/support/run_tool.h"

namespace {

using vyr::test::Container;
using vyr::test::Eventually;
using vyr::test::Xvfb;

constexpr int kLeft = 60, kTop = 70;

struct IconImage {
  uint32_t width = 0, height = 0;
  std::vector<uint32_t> argb;
  uint32_t At(uint32_t x, uint32_t y) const { return argb[y * width + x]; }
};

// The icons a top-level window offers the window manager; empty when no window has any.
std::vector<IconImage> ShownIcons(Xvfb& x) {
  std::vector<IconImage> out;
  xcb_connection_t* c = x.Connection();
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const xcb_atom_t netWmIcon = x.Atom("_NET_WM_ICON");
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
  if (tree == nullptr) return out;
  xcb_window_t* kids = xcb_query_tree_children(tree);
  for (int i = 0; i < xcb_query_tree_children_length(tree) && out.empty(); ++i) {
    xcb_get_property_reply_t* p = xcb_get_property_reply(
        c, xcb_get_property(c, 0, kids[i], netWmIcon, XCB_ATOM_CARDINAL, 0, 1 << 20), nullptr);
    if (p == nullptr) continue;
    const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(p));
    const size_t n = static_cast<size_t>(xcb_get_property_value_length(p)) / 4;
    for (size_t at = 0; at + 2 <= n;) {
      IconImage image;
      image.width = v[at];
      image.height = v[at + 1];
      const size_t count = static_cast<size_t>(image.width) * image.height;
      if (count == 0 || at + 2 + count > n) break;
      image.argb.assign(v + at + 2, v + at + 2 + count);
      out.push_back(std::move(image));
      at += 2 + count;
    }
    free(p);
  }
  free(tree);
  return out;
}

void PutLE(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// One square 32-bit image of an icon file: its pixels 0xAARRGGBB, top row first.
struct IconPicture {
  uint32_t side = 0;
  std::vector<uint32_t> argb;
};

// An icon file of 32-bit images, each with its AND mask set where the pixel is transparent.
std::string IconFile(const std::vector<IconPicture>& pictures) {
  std::vector<std::string> images;
  for (const IconPicture& p : pictures) {
    std::string pixels, mask;
    const uint32_t maskRow = (p.side + 31) / 32 * 4;
    for (uint32_t row = p.side; row-- > 0;) {  // rows are stored bottom first
      std::string bits(maskRow, '\0');
      for (uint32_t col = 0; col < p.side; ++col) {
        const uint32_t pixel = p.argb[row * p.side + col];
        PutLE(pixels, pixel, 4);
        if ((pixel >> 24) == 0) bits[col / 8] = static_cast<char>(bits[col / 8] | (0x80 >> (col % 8)));
      }
      mask += bits;
    }
    std::string header;
    PutLE(header, 40, 4);
    PutLE(header, p.side, 4);
    PutLE(header, p.side * 2, 4);  // colour and mask heights together
    PutLE(header, 1, 2);
    PutLE(header, 32, 2);
    PutLE(header, 0, 4);
    PutLE(header, static_cast<uint32_t>(pixels.size() + mask.size()), 4);
    for (int i = 0; i < 4; ++i) PutLE(header, 0, 4);
    images.push_back(header + pixels + mask);
  }
  std::string file;
  PutLE(file, 0, 2);
  PutLE(file, 1, 2);  // icons
  PutLE(file, static_cast<uint32_t>(pictures.size()), 2);
  uint32_t offset = static_cast<uint32_t>(6 + 16 * pictures.size());
  for (size_t i = 0; i < pictures.size(); ++i) {
    file.push_back(static_cast<char>(pictures[i].side));
    file.push_back(static_cast<char>(pictures[i].side));
    file.push_back(0);
    file.push_back(0);
    PutLE(file, 1, 2);
    PutLE(file, 32, 2);
    PutLE(file, static_cast<uint32_t>(images[i].size()), 4);
    PutLE(file, offset, 4);
    offset += static_cast<uint32_t>(images[i].size());
  }
  for (const std::string& image : images) file += image;
  return file;
}

// 32 x 32: the top half opaque red, the bottom half fully transparent.
std::string TwoHalvesIcon() {
  IconPicture p{32, std::vector<uint32_t>(32 * 32, 0)};
  std::fill(p.argb.begin(), p.argb.begin() + 32 * 16, 0xFFFF0000u);
  return IconFile({p});
}

// A file's path as a page writes it for the container: the drive form, backslashes escaped in
// the script's string.
std::string ScriptPath(const std::string& path) {
  std::string out = "C:";
  for (char ch : path) out += ch == '/' ? std::string("\\\\") : std::string(1, ch);
  return out;
}

}  // namespace

TEST(WindowIcon, ThePagesIconReachesTheWindowManagerAndFollowsItsChanges) {
  Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ScratchDir scratch("window-icon");
  std::ofstream(scratch.File("red.ico"), std::ios::binary) << TwoHalvesIcon();
  vyr::test::WritePng(scratch.File("blue.png"), std::vector<uint32_t>(24 * 24, 0x0000FF), 24, 24);

  std::ofstream(scratch.File("Loader.def")) << "application\r\n\tname: Window Icon\r\n\tversion: 1.0\r\n\tid: 0x55\r\n";
  std::ofstream(scratch.File("Loader.html"))
      << "<html><body style='margin:0;background:#ffffff' onload='ready()'>"
         "<div style='position:absolute;left:0;top:0;width:200px;height:100px' onclick='change()'></div>"
         "<script>function ready() { VYRCC.VYRSetWindowPos('', " << kLeft << ", " << kTop
      << ", 200, 100); VYRCC.VYRShowWindow(true); VYRCC.VYRSetWindowIcon('', '" << ScriptPath(scratch.File("red.ico"))
      << "'); }\nfunction change() { VYRCC.VYRSetWindowIcon('', '" << ScriptPath(scratch.File("blue.png"))
      << "'); }</script></body></html>";

  Container app(x.Name(), scratch.path, {scratch.File("Loader.html")});
  ASSERT_TRUE(app.Started());

  // Each offered size shows the file's two halves: opaque red above, transparent below.
  std::vector<IconImage> icons;
  ASSERT_TRUE(Eventually([&] {
    icons = ShownIcons(x);
    return app.ExitCode() != -1 || (!icons.empty() && icons[0].At(0, 0) == 0xFFFF0000u);
  })) << "no red icon reached the window manager: " << icons.size() << " icons"
       << (icons.empty() ? std::string() : ", the first " + std::to_string(icons[0].width) + "x" +
                                               std::to_string(icons[0].height) + " starting " +
                                               std::to_string(icons[0].At(0, 0)));
  ASSERT_EQ(app.ExitCode(), -1) << "the container ended";
  bool offeredTheFilesOwnSize = false;
  for (const IconImage& icon : icons) {
    ASSERT_GE(icon.width, 8u);
    ASSERT_GE(icon.height, 8u);
    offeredTheFilesOwnSize = offeredTheFilesOwnSize || (icon.width == 32 && icon.height == 32);
    EXPECT_EQ(icon.At(0, 0), 0xFFFF0000u) << icon.width << "x" << icon.height;
    EXPECT_EQ(icon.At(icon.width - 1, 1), 0xFFFF0000u) << icon.width << "x" << icon.height;
    EXPECT_EQ(icon.At(0, icon.height - 1) >> 24, 0u) << icon.width << "x" << icon.height;
    EXPECT_EQ(icon.At(icon.width - 1, icon.height - 1) >> 24, 0u) << icon.width << "x" << icon.height;
  }
  EXPECT_TRUE(offeredTheFilesOwnSize);

  // A new icon replaces the old one on the desktop.
  x.Click(kLeft + 100, kTop + 50);
  EXPECT_TRUE(Eventually([&] {
    icons = ShownIcons(x);
    return app.ExitCode() != -1 || (!icons.empty() && icons[0].At(0, 0) == 0xFF0000FFu);
  })) << "the icon did not change to blue";
  EXPECT_EQ(app.ExitCode(), -1) << "the container ended";
  for (const IconImage& icon : icons) {
    EXPECT_EQ(icon.At(icon.width / 2, icon.height / 2), 0xFF0000FFu) << icon.width << "x" << icon.height;
    EXPECT_EQ(icon.At(icon.width - 1, icon.height - 1), 0xFF0000FFu) << icon.width << "x" << icon.height;
  }
}

// A branded copy of the executable gives its windows the icon branding put into it: the
// running container changes the copy's icon from an .ico file through its own script method,
// then the copy shows a page that sets no icon, and the window manager is offered both of the
// file's pictures, pixel for pixel.
TEST(WindowIcon, ABrandedExecutablesWindowsShowItsIcon) {
  Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ScratchDir scratch("branded-icon");
  // 32 x 32: a diagonal gradient of blue with a transparent left column; 16 x 16: green with
  // a half-transparent magenta top row.
  IconPicture big{32, {}}, small{16, {}};
  for (uint32_t y = 0; y < 32; ++y) {
    for (uint32_t xx = 0; xx < 32; ++xx) big.argb.push_back(xx == 0 ? 0u : 0xFF000000u | ((xx + y) * 4) << 8 | 0xC0u);
  }
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t xx = 0; xx < 16; ++xx) small.argb.push_back(y == 0 ? 0x80FF00FFu : 0xFF00A000u | xx);
  }
  std::ofstream(scratch.File("brand.ico"), std::ios::binary) << IconFile({big, small});
  const std::string copy = scratch.File("branded");
  vyr::test::CopyContainer(copy);

  for (const char* name : {"Loader.def", "Brand.def"})
    std::ofstream(scratch.File(name)) << "application\r\n\tname: Brand\r\n\tversion: 1.0\r\n\tid: 0x56\r\n";
  std::ofstream(scratch.File("Brand.html"))
      << "<html><body onload='ready()'><script>function ready() { VYRCC.VYRCCExit(VYRCC.VYRCCChangeIcon('"
      << ScriptPath(copy) << "', '" << ScriptPath(scratch.File("brand.ico"))
      << "') == 0 ? 10 : 11); }</script></body></html>";
  {
    Container brander(x.Name(), scratch.path, {scratch.File("Brand.html")});
    ASSERT_TRUE(brander.Started());
    // The copy is rewritten whole: a large executable on a busy machine takes a while.
    ASSERT_TRUE(Eventually([&] { return brander.ExitCode() != -1; }, std::chrono::seconds(120)));
    ASSERT_EQ(brander.ExitCode(), 10) << "the icon was not changed";
  }

  std::ofstream(scratch.File("Loader.html"))
      << "<html><body style='margin:0;background:#ffffff' onload='ready()'><script>function ready() {"
         " VYRCC.VYRSetWindowPos('', " << kLeft << ", " << kTop << ", 200, 100); VYRCC.VYRShowWindow(true); }"
         "</script></body></html>";
  Container app(x.Name(), scratch.path, {scratch.File("Loader.html")}, {}, copy);
  ASSERT_TRUE(app.Started());
  std::vector<IconImage> icons;
  ASSERT_TRUE(Eventually([&] {
    icons = ShownIcons(x);
    return app.ExitCode() != -1 || icons.size() == 2;
  })) << "the branded window offered " << icons.size() << " icons";
  ASSERT_EQ(app.ExitCode(), -1) << "the branded container ended";
  // The big picture first, then the small one, each as the file holds it.
  for (const auto& [shown, file] : {std::pair<const IconImage&, const IconPicture&>{icons[0], big},
                                    std::pair<const IconImage&, const IconPicture&>{icons[1], small}}) {
    ASSERT_EQ(shown.width, file.side);
    ASSERT_EQ(shown.height, file.side);
    EXPECT_EQ(shown.argb, file.argb) << file.side << "x" << file.side;
  }
}
