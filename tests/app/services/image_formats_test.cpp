// Pictures in the formats pages meet, in the real container. A page shows JPEG and GIF pictures
// made by PIL (a screenshot of the page has their colours where they stand). Pictures a page
// saves through "VYRResizeImage" in the formats its destination's extension names, read back by
// an independent reader (PIL): TIFF keeps every pixel, GIF every pixel of a
// picture of few colours and each pixel within half a level step of a picture of many, JPEG
// keeps the picture's brightness close (PSNR of luma) and its colours away from their edges
// (its colour is kept at half resolution, as encoders do by default), and an extension without
// an encoder saves nothing.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "tests/app/services/application.h"
#include "tests/support/run_tool.h"

namespace {

using vyr::testing::ReadFile;
using vyr::testing::ScriptPath;

// Runs PIL's script with the folder as its argument; its "name=value" lines.
std::map<std::string, std::string> Python(const std::string& script, const std::string& folder) {
  ToolResult r = RunTool({"/usr/bin/python3", "-c", script, folder});
  EXPECT_EQ(r.status, 0) << r.out;
  std::map<std::string, std::string> values;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);)
    if (const size_t eq = line.find('='); eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  return values;
}

// Two sources: eight stripes of colour (few colours), and a gradient over every red and green
// level with a blue ripple (thousands of colours).
constexpr const char kMakeSources[] = R"py(
import sys
from PIL import Image
d = sys.argv[1]
stripes = Image.new('RGB', (64, 40))
palette = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0), (0, 255, 255), (255, 0, 255), (17, 34, 51),
           (250, 251, 252)]
for x in range(64):
    for y in range(40):
        stripes.putpixel((x, y), palette[x // 8])
stripes.save(d + '/stripes.png')
gradient = Image.new('RGB', (128, 96))
for x in range(128):
    for y in range(96):
        gradient.putpixel((x, y), (x * 2, y * 255 // 95, (x * 7 + y * 3) % 256))
gradient.save(d + '/gradient.png')
)py";

constexpr const char kMeasure[] = R"py(
import math, os, sys
from PIL import Image
d = sys.argv[1]
def compare(name, source):
    path = d + '/' + name
    if not os.path.exists(path):
        print(name + '=missing')
        return
    got = Image.open(path)
    fmt, size, mode = got.format, got.size, got.mode
    a = Image.open(d + '/' + source).convert('RGB')
    alpha = min(got.convert('RGBA').getdata(), key=lambda p: p[3])[3]
    b = got.convert('RGB')
    worst, centre = 0, 0
    for i, (p, q) in enumerate(zip(a.getdata(), b.getdata())):
        for u, v in zip(p, q):
            worst = max(worst, abs(u - v))
            if i % a.size[0] % 8 in (3, 4):  # the middle of a stripe
                centre = max(centre, abs(u - v))
    square = sum((u - v) ** 2 for u, v in zip(a.convert('L').getdata(), b.convert('L').getdata()))
    mse = square / (a.size[0] * a.size[1])
    psnr = 99.0 if mse == 0 else 10 * math.log10(255 * 255 / mse)
    print('%s=%s %dx%d worst %d psnr %.1f alpha %d centre %d' %
          (name, fmt, size[0], size[1], worst, psnr, alpha, centre))
for name in ['stripes.tif', 'stripes.gif', 'stripes.jpg', 'gradient.tif', 'gradient.gif', 'gradient.jpg']:
    compare(name, name.split('.')[0] + '.png')
print('jpeg=' + str(os.path.exists(d + '/gradient.jpeg')))
)py";

TEST(ImageFormats, PicturesAreSavedInTheFormatTheirExtensionNames) {
  vyr::testing::Scratch dir;
  Python(kMakeSources, dir.path);
  ASSERT_TRUE(std::filesystem::exists(dir.File("gradient.png"))) << "PIL made the sources";
  vyr::testing::WriteApplication(dir, "var DIR = " + ScriptPath(dir.path) + R"js(;
function ready() {
  var answers = [];
  function save(source, destination, width, height) {
    var answer = VYRCC.VYRResizeImage(DIR + '\\' + source, DIR + '\\' + destination, width, height, false);
    answers.push(destination + ':' + answer);
  }
  save('stripes.png', 'stripes.tif', 64, 40);
  save('stripes.png', 'stripes.gif', 64, 40);
  save('stripes.png', 'stripes.jpg', 64, 40);
  save('gradient.png', 'gradient.tif', 128, 96);
  save('gradient.png', 'gradient.gif', 128, 96);
  save('gradient.png', 'gradient.jpg', 128, 96);
  save('gradient.png', 'gradient.jpeg', 128, 96);
  save('gradient.png', 'half.JPG', 64, 48);
  VYRCC.VYRWriteTextFile(DIR + '\\answers.txt', answers.join('\n'), 2);
  VYRCC.VYRCCExit(0);
}
)js");
  vyr::testing::Finished run = vyr::testing::RunApplication(dir);
  ASSERT_EQ(run.code, 0) << run.err << run.log;
  EXPECT_EQ(ReadFile(dir.File("answers.txt")),
            "stripes.tif:0\nstripes.gif:0\nstripes.jpg:0\ngradient.tif:0\ngradient.gif:0\ngradient.jpg:0\n"
            "gradient.jpeg:2\nhalf.JPG:0");
  std::map<std::string, std::string> m = Python(kMeasure, dir.path);
  // Lossless formats: every pixel, opaque.
  EXPECT_EQ(m["stripes.tif"], "TIFF 64x40 worst 0 psnr 99.0 alpha 255 centre 0");
  EXPECT_EQ(m["gradient.tif"], "TIFF 128x96 worst 0 psnr 99.0 alpha 255 centre 0");
  EXPECT_EQ(m["stripes.gif"], "GIF 64x40 worst 0 psnr 99.0 alpha 255 centre 0");
  // Thousands of colours in 6 x 7 x 6 levels: no pixel further than half the widest step
  // (255 / 5 / 2, rounded up).
  ASSERT_EQ(m["gradient.gif"].rfind("GIF 128x96 worst ", 0), 0u) << m["gradient.gif"];
  EXPECT_LE(std::stoi(m["gradient.gif"].substr(17)), 26) << m["gradient.gif"];
  // JPEG: lossy, but a picture anyone would take for the same one: its brightness within
  // 35 dB, and the stripes' colours true in their middles.
  for (const char* name : {"gradient.jpg", "stripes.jpg"}) {
    const std::string& v = m[name];
    ASSERT_EQ(v.rfind("JPEG ", 0), 0u) << name << ": " << v;
    EXPECT_GE(std::stod(v.substr(v.find("psnr ") + 5)), 35.0) << name << ": " << v;
  }
  EXPECT_LE(std::stoi(m["stripes.jpg"].substr(m["stripes.jpg"].find("centre ") + 7)), 24) << m["stripes.jpg"];
  EXPECT_EQ(m["jpeg"], "False");
  EXPECT_TRUE(std::filesystem::exists(dir.File("half.JPG")));
}

// A JPEG of two colours and a GIF whose right half is transparent, on a green page, drawn at
// their own size and the JPEG also at half of it.
TEST(ImageFormats, PagesShowJpegAndGifPictures) {
  vyr::testing::Scratch dir;
  const std::string make = R"py(
import sys
from PIL import Image
d = sys.argv[1]
halves = Image.new('RGB', (80, 40), (200, 40, 40))
halves.paste((40, 40, 200), (40, 0, 80, 40))
halves.save(d + '/halves.jpg', quality=90)
flag = Image.new('P', (40, 20), 1)
flag.putpalette([0, 0, 0, 250, 200, 20] + [0] * 762)
flag.paste(0, (20, 0, 40, 20))
flag.save(d + '/flag.gif', transparency=0)
)py";
  ASSERT_EQ(RunTool({"/usr/bin/python3", "-c", make, dir.path}).status, 0) << "PIL made the pictures";
  vyr::testing::WriteFile(dir.File("Loader.def"),
                          "application\r\n\tname: Picture Test\r\n\tversion: 1.0.0.1\r\n\tid: 0x54\r\n");
  vyr::testing::WriteFile(
      dir.File("Loader.html"),
      "<html><head><title>Pictures</title></head>\n<body onload=\"ready()\" style=\"margin:0;background:#00ff00;"
      "line-height:0\"><img src=\"halves.jpg\"><img src=\"flag.gif\"><br><img src=\"halves.jpg\" width=\"40\" "
      "height=\"20\">\n<script>\nvar SHOT = " +
          ScriptPath(dir.File("shot.bmp")) + R"js(;
function ready() {
  VYRCC.VYRGetContainer()[1].TakeScreenshot(SHOT, 800, 600);
  VYRCC.VYRCCExit(0);
}
</script></body></html>)js");
  vyr::testing::Finished run = vyr::testing::RunApplication(dir);
  ASSERT_EQ(run.code, 0) << run.err << run.log;
  // The screenshot's pixels: bottom-up rows of 32-bit blue, green, red, alpha.
  const std::string bmp = ReadFile(dir.File("shot.bmp"));
  ASSERT_GE(bmp.size(), 54u + 800u * 600u * 4u);
  auto at = [&](int x, int y) {
    const size_t pixel = static_cast<size_t>(600 - 1 - y) * 800 + static_cast<size_t>(x);
    const auto* b = reinterpret_cast<const uint8_t*>(bmp.data() + 54 + pixel * 4);
    return std::array<int, 3>{b[2], b[1], b[0]};
  };
  auto near = [](std::array<int, 3> got, std::array<int, 3> want) {
    for (int i = 0; i < 3; ++i)
      if (std::abs(got[i] - want[i]) > 12) return false;
    return true;
  };
  const std::array<int, 3> red{200, 40, 40}, blue{40, 40, 200}, yellow{250, 200, 20}, green{0, 255, 0};
  EXPECT_TRUE(near(at(20, 20), red));     // the JPEG's left half
  EXPECT_TRUE(near(at(60, 20), blue));    // its right half
  EXPECT_TRUE(at(90, 30) == yellow);      // the GIF's left half (on the JPEG's baseline)
  EXPECT_TRUE(at(110, 30) == green);      // its transparent half shows the page
  EXPECT_TRUE(near(at(10, 50), red));     // the JPEG at half its size
  EXPECT_TRUE(near(at(30, 50), blue));
  EXPECT_TRUE(at(60, 50) == green);
}

}  // namespace
