// The desktop icon of a file: an icon file gives its own icon at the small or large size, any
// other file none; "<file>#system.ico" image values load it without a file of that name.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/image/image.h"

namespace {

// Builds a path and creates nothing, which is why the tests can also use it to name files that are
// absent. The process id keeps test processes that run at the same time from sharing a file.
std::string TempPath(const std::string& name) {
  return std::string(VYR_BINARY_DIR) + "/ui_image_test_" + std::to_string(::getpid()) + "_" + name;
}

// An icon file with one opaque 32-bit image per side, each of its own colour.
std::string WriteIconFile(const std::string& name, const std::vector<std::pair<int, uint32_t>>& images) {
  std::vector<std::vector<uint8_t>> bodies;
  for (const auto& [side, color] : images) {
    // One image is a 40-byte header, four bytes per pixel and a one-bit mask whose rows are padded
    // to 32 bits. Side 16 gives 40 + 1024 + 64 = 1128 bytes, side 32 gives 40 + 4096 + 128 = 4264.
    // The mask stays zero, which leaves the pixels opaque.
    std::vector<uint8_t> body(40 + side * side * 4 + ((side + 31) / 32) * 4 * side, 0);
    // The height is doubled because an icon's bitmap header counts the colour rows and the mask
    // rows together.
    BITMAPINFOHEADER h{sizeof(BITMAPINFOHEADER), side, side * 2, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    std::memcpy(body.data(), &h, sizeof h);
    for (int i = 0; i < side * side; ++i) std::memcpy(body.data() + 40 + i * 4, &color, 4);
    bodies.push_back(std::move(body));
  }
  std::vector<uint8_t> file = {0, 0, 1, 0, uint8_t(images.size()), 0};
  // Image data starts after the 6-byte header and a 16-byte entry per image. With sides 32 and 16
  // the first body is at 38 and the second at 38 + 4264 = 4302.
  uint32_t offset = static_cast<uint32_t>(6 + 16 * images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    uint8_t side = static_cast<uint8_t>(images[i].first);
    file.insert(file.end(), {side, side, 0, 0, 1, 0, 32, 0});
    for (uint32_t v : {static_cast<uint32_t>(bodies[i].size()), offset})
      file.insert(file.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
    offset += static_cast<uint32_t>(bodies[i].size());
  }
  for (const auto& b : bodies) file.insert(file.end(), b.begin(), b.end());
  std::string path = TempPath(name);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  return path;
}

// Width and top-left colour of an icon drawn at its own size.
std::pair<int, uint32_t> Look(HICON icon) {
  ICONINFO info{};
  // A missing icon becomes {0, 0}, the pair the table below expects where a file has none.
  if (icon == nullptr || !GetIconInfo(icon, &info)) return {0, 0};
  BITMAP bm{};
  GetObjectA(info.hbmColor, sizeof bm, &bm);
  // GetIconInfo hands out bitmaps that the caller owns, so they are deleted once the width has
  // been read.
  DeleteObject(info.hbmColor);
  if (info.hbmMask != nullptr) DeleteObject(info.hbmMask);
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP target = CreateCompatibleBitmap(dc, bm.bmWidth, bm.bmHeight);
  HGDIOBJ old = SelectObject(dc, target);
  DrawIconEx(dc, 0, 0, icon, 0, 0, 0, nullptr, 0);
  gdi::PixelView v;
  gdi::GetDCPixels(dc, &v);
  uint32_t color = v.Row(0)[0];
  // A bitmap cannot be deleted while it is selected, so the old one goes back first; the colour
  // has been copied out by then.
  SelectObject(dc, old);
  DeleteObject(target);
  DeleteDC(dc);
  return {bm.bmWidth, color};
}

TEST(ShellIcon, IconFilesGiveTheirSmallOrLargeIconOthersNone) {
  std::string both = WriteIconFile("shell_both.ico", {{32, 0xFF405060}, {16, 0xFF102030}});
  std::string large = WriteIconFile("shell_large.ico", {{32, 0xFF405060}});
  struct Case {
    std::string path;
    bool small;
    int width;
    uint32_t color;
  } cases[] = {{both, true, 16, 0xFF102030},   {both, false, 32, 0xFF405060},
               {large, true, 32, 0xFF405060},  // no small image: the first at any size
               {TempPath("missing.ico"), false, 0, 0}, {"/usr/bin/env.exe", false, 0, 0},
               {"/etc/hostname", true, 0, 0}};
  for (const Case& c : cases) {
    HICON icon = GetShellIconForFile(c.small, c.path);
    auto [width, color] = Look(icon);
    EXPECT_EQ(width, c.width) << c.path << " small " << c.small;
    EXPECT_EQ(color, c.color) << c.path << " small " << c.small;
    if (icon != nullptr) DestroyIcon(icon);
  }
  std::remove(both.c_str());
  std::remove(large.c_str());
}

TEST(ShellIcon, SystemIconValuesLoadTheFilesIcon) {
  SKINClearImageCache();
  std::string both = WriteIconFile("shell_value.ico", {{32, 0xFF405060}, {16, 0xFF102030}});
  BitmapHandle small = SKINLoadImage(both + "#system.ico", 16, nullptr);
  ASSERT_NE(small->handle, nullptr);
  EXPECT_EQ(small->type, static_cast<uint32_t>(IMAGE_ICON));
  EXPECT_EQ(Look(static_cast<HICON>(small->handle)), std::make_pair(16, 0xFF102030u));
  // Both loads use the same value and differ in size alone; emptying the cache between them makes
  // the second one start afresh.
  SKINClearImageCache();
  BitmapHandle large = SKINLoadImage(both + "#system.ico", 32, nullptr);
  ASSERT_NE(large->handle, nullptr);
  EXPECT_EQ(Look(static_cast<HICON>(large->handle)), std::make_pair(32, 0xFF405060u));
  // A failed load still returns an object that can be dereferenced; its handle is null.
  EXPECT_EQ(SKINLoadImage(TempPath("none.ico") + "#system.ico", 16, nullptr)->handle, nullptr);
  EXPECT_EQ(SKINLoadImage("/etc/hostname#system.ico", 16, nullptr)->handle, nullptr);
  std::remove(both.c_str());
  SKINClearImageCache();
}

}  // namespace
