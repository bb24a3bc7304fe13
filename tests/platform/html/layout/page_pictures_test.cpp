// JPEG and GIF pictures in a page, made by independent encoders (PIL, ffmpeg) and painted by the
// page: colours where they belong at their own size and drawn smaller, baseline and progressive
// and grey JPEG, GIF's transparency, interlaced rows and long LZW streams (every pixel against
// PIL's own decoding), the first image of an animation, and damaged or unknown files that show
// what they can or nothing, never more.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/html/layout/page_layout.h"
#include "tests/support/run_tool.h"

namespace {

using platform::html::layout::ElementBox;
using platform::html::layout::PageLayout;

constexpr const char kMakePictures[] = R"py(
import random, sys
from PIL import Image
d = sys.argv[1]
quarters = Image.new('RGB', (48, 32))
colours = [(220, 30, 30), (30, 200, 40), (40, 50, 210), (240, 220, 60)]
for x in range(48):
    for y in range(32):
        quarters.putpixel((x, y), colours[(x >= 24) + 2 * (y >= 16)])
quarters.save(d + '/quarters.jpg', quality=90)
quarters.save(d + '/progressive.jpg', quality=90, progressive=True)
Image.new('L', (16, 16), 100).save(d + '/grey.jpg', quality=95)
flag = Image.new('P', (16, 8), 1)
flag.putpalette([0, 0, 0, 255, 0, 0] + [0] * 762)
for x in range(8, 16):
    for y in range(8):
        flag.putpixel((x, y), 0)
flag.save(d + '/flag.gif', transparency=0)
stripes = Image.new('P', (12, 24))
stripes.putpalette([c for i in range(8) for c in (i * 30, 255 - i * 30, (i * 70) % 256)] + [0] * (768 - 24))
for y in range(24):
    for x in range(12):
        stripes.putpixel((x, y), y % 8)
stripes.save(d + '/interlaced.gif', interlace=True)
random.seed(7)
noise = Image.new('P', (200, 150))
noise.putpalette([random.randrange(256) for _ in range(768)])
noise.putdata([random.randrange(256) if (x // 10 + y // 10) % 3 else (x + y) % 256
               for y in range(150) for x in range(200)])
noise.save(d + '/noise.gif')
open(d + '/noise.rgb', 'wb').write(Image.open(d + '/noise.gif').convert('RGB').tobytes())
frames = [Image.new('RGB', (10, 10), (0, 0, 255)), Image.new('RGB', (10, 10), (255, 0, 0))]
frames[0].save(d + '/animated.gif', save_all=True, append_images=frames[1:], duration=100, loop=0)
)py";

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class PagePictures : public ::testing::Test {
 protected:
  void SetUp() override {
    ToolResult made = RunTool({"/usr/bin/python3", "-c", kMakePictures, dir_});
    ASSERT_EQ(made.status, 0) << "PIL makes the pictures";
  }

  // Paints `body` (its pictures read from the folder, or from `files` first) on a green page of
  // width x height; the pixels, 0xAARRGGBB.
  std::vector<uint32_t> Paint(const std::string& body, int width, int height,
                              const std::map<std::string, std::string>& files = {}) {
    page_ = std::make_unique<PageLayout>();
    page_->SetImageFetcher([this, files](const std::string& url, std::string* bytes) {
      const std::string name = url.substr(url.rfind('/') + 1);
      if (auto it = files.find(name); it != files.end()) {
        *bytes = it->second;
        return true;
      }
      *bytes = ReadAll(dir_ + "/" + name);
      return !bytes->empty();
    });
    page_->SetViewSize(width, height);
    page_->Load("<html><body style=\"margin:0;background:#00ff00;line-height:0\">" + body + "</body></html>",
                "vyr://app/index.html");
    std::vector<uint32_t> px(static_cast<size_t>(width) * height, 0);
    page_->Render(px.data(), width, height, width * 4, 0, 0);
    width_ = width;
    return px;
  }
  uint32_t At(const std::vector<uint32_t>& px, int x, int y) const { return px[static_cast<size_t>(y) * width_ + x]; }

  ScratchDir scratch_{"page-pictures"};
  const std::string dir_ = scratch_.path;
  std::unique_ptr<PageLayout> page_;
  int width_ = 0;
};

// Each channel within `tolerance` of 0xRRGGBB, opaque.
::testing::AssertionResult Near(uint32_t got, uint32_t want, int tolerance) {
  if ((got >> 24) != 0xFF) return ::testing::AssertionFailure() << std::hex << got << " is not opaque";
  for (int shift : {16, 8, 0}) {
    const int a = static_cast<int>(got >> shift & 0xFF), b = static_cast<int>(want >> shift & 0xFF);
    if (std::abs(a - b) > tolerance)
      return ::testing::AssertionFailure() << std::hex << got << " is not within " << std::dec << tolerance << " of "
                                           << std::hex << want;
  }
  return ::testing::AssertionSuccess();
}

TEST_F(PagePictures, JpegQuartersKeepTheirColoursAtTheirSizeAndDrawnSmaller) {
  const uint32_t want[4] = {0xDC1E1E, 0x1EC828, 0x2832D2, 0xF0DC3C};
  for (const char* name : {"quarters.jpg", "progressive.jpg"}) {
    SCOPED_TRACE(name);
    // Its own size, then a quarter of it (12 x 8).
    std::vector<uint32_t> px = Paint(std::string("<img src=\"") + name + "\">", 64, 48);
    std::vector<uint32_t> small = Paint(std::string("<img src=\"") + name + "\" width=\"12\" height=\"8\">", 64, 48);
    for (int q = 0; q < 4; ++q) {
      EXPECT_TRUE(Near(At(px, 12 + 24 * (q % 2), 8 + 16 * (q / 2)), want[q], 12)) << "quarter " << q;
      EXPECT_TRUE(Near(At(small, 3 + 6 * (q % 2), 2 + 4 * (q / 2)), want[q], 12)) << "small quarter " << q;
    }
    EXPECT_EQ(At(px, 50, 10), 0xFF00FF00u) << "the page beside the picture";
    EXPECT_EQ(At(small, 14, 2), 0xFF00FF00u) << "the page beside the small picture";
  }
  std::vector<uint32_t> grey = Paint("<img src=\"grey.jpg\">", 20, 20);
  EXPECT_TRUE(Near(At(grey, 8, 8), 0x646464, 3));
}

TEST_F(PagePictures, GifShowsItsColoursItsTransparencyAndInterlacedRowsInOrder) {
  std::vector<uint32_t> flag = Paint("<img src=\"flag.gif\">", 20, 10);
  EXPECT_EQ(At(flag, 2, 2), 0xFFFF0000u);
  EXPECT_EQ(At(flag, 12, 2), 0xFF00FF00u) << "the transparent half shows the page";
  std::vector<uint32_t> stripes = Paint("<img src=\"interlaced.gif\">", 12, 24);
  for (int y = 0; y < 24; ++y) {
    const uint32_t i = static_cast<uint32_t>(y % 8);
    EXPECT_EQ(At(stripes, 5, y), 0xFF000000u | (i * 30) << 16 | (255 - i * 30) << 8 | (i * 70) % 256) << "row " << y;
  }
  std::vector<uint32_t> animated = Paint("<img src=\"animated.gif\">", 10, 10);
  EXPECT_EQ(At(animated, 5, 5), 0xFF0000FFu) << "the first image of an animation";
}

// Every pixel of `name` as painted against PIL's own decoding of it.
int PixelsUnlikePil(const std::vector<uint32_t>& px, int stride, const std::string& path, int width, int height) {
  ToolResult rgb = RunTool({"/usr/bin/python3", "-c",
                            "import sys\nfrom PIL import Image\n"
                            "sys.stdout.buffer.write(Image.open(sys.argv[1]).convert('RGB').tobytes())",
                            path});
  if (rgb.out.size() != static_cast<size_t>(width) * height * 3) return -1;
  int wrong = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const auto* p = reinterpret_cast<const uint8_t*>(rgb.out.data() + (static_cast<size_t>(y) * width + x) * 3);
      wrong += px[static_cast<size_t>(y) * stride + x] != (0xFF000000u | uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]);
    }
  return wrong;
}

// Long LZW streams (the table filled and started anew many times), from two encoders: PIL's and
// ffmpeg's.
TEST_F(PagePictures, LongGifStreamsDecodeToEveryPixelPilReads) {
  std::vector<uint32_t> noise = Paint("<img src=\"noise.gif\">", 200, 150);
  EXPECT_EQ(PixelsUnlikePil(noise, 200, dir_ + "/noise.gif", 200, 150), 0);
  ASSERT_EQ(RunTool({"/usr/bin/ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=160x120", "-frames:v",
                     "1", dir_ + "/testsrc.gif"})
                .status,
            0);
  std::vector<uint32_t> testsrc = Paint("<img src=\"testsrc.gif\">", 160, 120);
  EXPECT_EQ(PixelsUnlikePil(testsrc, 160, dir_ + "/testsrc.gif", 160, 120), 0);
}

TEST_F(PagePictures, DamagedAndUnknownFilesShowWhatTheyCanOrNothing) {
  const std::string gif = ReadAll(dir_ + "/noise.gif"), jpeg = ReadAll(dir_ + "/quarters.jpg");
  std::map<std::string, std::string> files = {
      {"cut.gif", gif.substr(0, gif.size() / 2)},
      {"cut.jpg", jpeg.substr(0, jpeg.size() / 2)},
      {"header.gif", gif.substr(0, 13)},
      {"header.jpg", jpeg.substr(0, 20)},
      {"webp.gif", "RIFF\x10\0\0\0WEBPVP8 "},
      {"huge.gif", std::string("GIF89a\xff\xff\xff\xff\0\0\0;", 14)},
  };
  std::vector<uint32_t> px = Paint(
      "<img src=\"cut.gif\"><br><img src=\"cut.jpg\"><img src=\"header.gif\"><img src=\"header.jpg\">"
      "<img data-vyr-layout-id=\"1\" src=\"webp.gif\"><img data-vyr-layout-id=\"2\" src=\"huge.gif\">",
      220, 200, files);
  // The first half of the GIF shows its first rows; the rest of the picture shows the page.
  const std::string rgb = ReadAll(dir_ + "/noise.rgb");
  const auto* p = reinterpret_cast<const uint8_t*>(rgb.data());
  EXPECT_EQ(At(px, 0, 0), 0xFF000000u | uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]);
  EXPECT_EQ(At(px, 199, 149), 0xFF00FF00u);
  // A file of no known format, and a GIF claiming 65535 x 65535 pixels, take no room at all.
  for (uint32_t id : {1u, 2u}) {
    ElementBox box;
    ASSERT_TRUE(page_->Box(id, &box)) << id;
    EXPECT_EQ(box.border.width, 0) << id;
  }
}

}  // namespace
