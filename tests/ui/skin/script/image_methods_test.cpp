// Resizing an image file and measuring text for the "VYRCC" object: real files on disk, read
// back through the image loader.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/gdi/gdi.h"
#include "ui/image/draw.h"
#include "ui/image/image.h"
#include "ui/markup/markup.h"
#include "ui/skin/script/image_methods.h"

namespace {

// Checks SKINResizeImageFile by resizing a small BMP into new files and loading them back, and
// SKINMeasureWindowText by comparing the extents of short, long and wrapped text. The fixture
// writes the source picture into a folder of its own and removes that folder afterwards. The image
// functions get Windows paths while the shell commands use native ones, so this function turns
// "/tmp/a" into "C:\tmp\a".
std::string WinPath(const std::string& native) {
  std::string p = "C:" + native;
  for (char& c : p)
    if (c == '/') c = '\\';
  return p;
}

class ImageMethods : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test runs in parallel out of each other's folder.
    dir_ = "/tmp/vyr_image_methods_" + std::to_string(::getpid());
    std::system(("mkdir -p " + dir_).c_str());
    // A 4 x 2 picture: left half red, right half blue.
    HBITMAP b = Create32BitDIBSection(4, 2);
    ASSERT_NE(b, nullptr);
    gdi::PixelView v;
    ASSERT_TRUE(gdi::GetBitmapPixels(b, &v));
    // Two plain halves make a mirrored or shifted result visible at the outer columns.
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 4; ++x) v.Row(y)[x] = x < 2 ? 0xFFFF0000u : 0xFF0000FFu;
    ASSERT_NE(SaveImageFileByExtension(WinPath(dir_ + "/src.bmp"), b), 0);
    DeleteObject(b);
  }
  void TearDown() override {
    SKINClearImageCache();
    std::system(("rm -rf " + dir_).c_str());
  }
  std::string dir_;
};

TEST_F(ImageMethods, ResizedImagesKeepTheirAspectWhenAskedAndAreSavedByExtension) {
  struct Case {
    const char* name;
    int width, height;
    bool keep;
    bool saved;
    int wantWidth, wantHeight;
  } cases[] = {
      {"keep.png", 8, 999, true, true, 8, 4},   // the height argument is ignored
      {"free.bmp", 6, 5, false, true, 6, 5},
      {"no.jpeg", 8, 4, false, false, 0, 0},    // no encoder for the extension
      {"zero.png", 0, 4, false, false, 0, 0},
      {"flat.png", 8, 0, false, false, 0, 0},
  };
  // For keep.png the 4 x 2 source at width 8 gives a height of 8 * 2 / 4 = 4, whatever height is
  // passed.
  for (const Case& c : cases) {
    const std::string out = dir_ + "/" + c.name;
    EXPECT_EQ(SKINResizeImageFile(WinPath(dir_ + "/src.bmp"), WinPath(out), c.width, c.height, c.keep), c.saved)
        << c.name;
    if (!c.saved) continue;
    // Without this the loader could answer from its cache, and the file just written would go
    // unchecked.
    SKINClearImageCache();
    BitmapHandle back = SKINLoadImage(WinPath(out), 0, nullptr);
    ASSERT_TRUE(back && back->handle) << c.name;
    EXPECT_EQ(back->width, c.wantWidth) << c.name;
    EXPECT_EQ(back->height, c.wantHeight) << c.name;
    gdi::PixelView v;
    ASSERT_TRUE(gdi::GetBitmapPixels(static_cast<HBITMAP>(back->handle), &v));
    // Only the outermost columns are compared, since scaling may blend the colours where the
    // halves meet. The mask leaves alpha out.
    EXPECT_EQ(v.Row(0)[0] & 0xFFFFFFu, 0xFF0000u) << c.name;                  // red stays left
    EXPECT_EQ(v.Row(0)[c.wantWidth - 1] & 0xFFFFFFu, 0x0000FFu) << c.name;  // blue right
  }
  // The target and the sizes are valid in both calls, so the failure comes from the source path
  // alone.
  EXPECT_FALSE(SKINResizeImageFile(WinPath(dir_ + "/missing.bmp"), WinPath(dir_ + "/x.png"), 8, 4, false));
  EXPECT_FALSE(SKINResizeImageFile("", WinPath(dir_ + "/x.png"), 8, 4, false));
}

TEST(TextExtents, TextIsMeasuredInTheRectangleWithTheSystemFont) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "TextExtentsWindow";
  RegisterClassA(&wc);
  // The window is never shown; it only gives the measurement a window to work with.
  HWND w = CreateWindowExA(0, "TextExtentsWindow", "", WS_POPUP, 0, 0, 300, 200, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  int shortWidth = 0, shortHeight = 0, longWidth = 0, longHeight = 0, wrappedWidth = 0, wrappedHeight = 0;
  ASSERT_TRUE(SKINMeasureWindowText(w, "word", "0,0,1000,500", 3, &shortWidth, &shortHeight));
  ASSERT_TRUE(SKINMeasureWindowText(w, "word word word", "0,0,1000,500", 3, &longWidth, &longHeight));
  EXPECT_GT(shortWidth, 0);
  EXPECT_GT(shortHeight, 0);
  // Three words and two spaces must be wider than two words.
  EXPECT_GT(longWidth, 2 * shortWidth);
  EXPECT_EQ(longHeight, shortHeight);  // one line
  // Within a narrow rectangle the words wrap: narrower and taller. (3: the measure-only bits the
  // method always adds.)
  ASSERT_TRUE(SKINMeasureWindowText(w, "word word word", "0,0," + std::to_string(shortWidth + 2) + ",500",
                                    TEXTOUT_WRAP | 3, &wrappedWidth, &wrappedHeight));
  EXPECT_LE(wrappedWidth, shortWidth + 2);
  // The rectangle holds one word and 2 spare pixels, too little for a second, so the three words
  // take three lines.
  EXPECT_GT(wrappedHeight, 2 * shortHeight);
  DestroyWindow(w);
  int width = 0, height = 0;
  // The handle is still set but its window was destroyed above, so the call has to fail although
  // text and rectangle are valid.
  EXPECT_FALSE(SKINMeasureWindowText(w, "word", "0,0,100,100", 0, &width, &height));  // no window
}

}  // namespace
