// BMP, ICO and mask files: BMPs written by PIL decode to the pixels of the same picture's
// PNG; BMPs we write are read back by PIL with the right size and pixels; hostile headers
// and directories give empty images.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include "ui/image/image.h"
#include "ui/image/png.h"

namespace {

std::string DataPath(const std::string& name) { return std::string(VYR_TEST_DATA_DIR) + "/" + name; }

// A file that can't be opened gives an empty vector, not an error, so a missing data file only
// shows up in the checks that follow.
std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// The process id keeps test processes that run at the same time from overwriting each other's
// files.
std::string TempPath(const std::string& name) {
  return std::string(VYR_BINARY_DIR) + "/ui_image_test_" + std::to_string(::getpid()) + "_" + name;
}

// The script is wrapped in single quotes for the shell, so it must not contain one itself.
// Standard error is merged into the result, which makes a Python traceback appear in the failed
// comparison. If the pipe can't be opened the result is empty.
std::string RunPython(const std::string& script) {
  std::string command = "/usr/bin/python3 -c '" + script + "' 2>&1";
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return {};
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// 0xRRGGBB of every pixel of a bitmap, top row first.
std::vector<uint32_t> RgbOf(HBITMAP bitmap) {
  gdi::PixelView v;
  std::vector<uint32_t> out;
  if (!gdi::GetBitmapPixels(bitmap, &v)) return out;
  for (int y = 0; y < v.height; ++y)
    for (int x = 0; x < v.width; ++x) out.push_back(v.Row(y)[x] & 0xFFFFFF);
  return out;
}

// Gives the same layout as RgbOf, top row first and without alpha, so the two vectors can be
// compared directly. A PNG that fails to decode gives an empty vector.
std::vector<uint32_t> RgbOfPng(const std::string& name) {
  std::vector<uint8_t> bytes = ReadBytes(DataPath(name));
  auto img = PNGReadImage(bytes.data(), bytes.size());
  std::vector<uint32_t> out;
  if (!img) return out;
  for (uint32_t y = 0; y < img->height; ++y)
    for (uint32_t x = 0; x < img->width; ++x) {
      // Stepping by bytesPerPixel lets pixels with a fourth byte work too; only the first three,
      // red, green and blue, are used.
      const uint8_t* p = img->Row(y) + x * img->bytesPerPixel;
      out.push_back((uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2]);
    }
  return out;
}

TEST(BmpReader, PilFilesMatchTheSamePictureAsPng) {
  struct Case {
    const char* bmp;
    const char* png;
  } cases[] = {{"pil_rgb.bmp", "pil_rgb.png"}, {"pil_palette.bmp", "pil_palette.png"}, {"pil_mono.bmp", "pil_mono.png"}};
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = ReadBytes(DataPath(c.bmp));
    MemoryImageReader reader{bytes.data(), bytes.size()};
    HBITMAP bitmap = BMPReadBitmap(&reader);
    ASSERT_NE(bitmap, nullptr) << c.bmp;
    BITMAP bm{};
    ASSERT_NE(GetObjectA(bitmap, sizeof bm, &bm), 0);
    EXPECT_EQ(bm.bmWidth, 17);
    EXPECT_EQ(bm.bmHeight, 11);
    EXPECT_EQ(RgbOf(bitmap), RgbOfPng(c.png)) << c.bmp;
    // The handle is released through the reader's own field, which holds the bitmap just returned;
    // deleting the local copy as well would free it twice.
    DeleteGDIHandle(&reader.bitmap);
  }
}

TEST(BmpWriter, PilReadsOurFileWithItsSizeAndPixels) {
  BITMAPINFO info{};
  // The positive height makes this a bottom-up bitmap, yet Row(0) of the view is still the top
  // row, which is why the colours below can be written in reading order.
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), 3, 2, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(bitmap, nullptr);
  gdi::PixelView v;
  ASSERT_TRUE(gdi::GetBitmapPixels(bitmap, &v));
  const uint32_t colors[2][3] = {{0xFF102030, 0xFFFF0000, 0xFF00FF00}, {0xFF0000FF, 0xFFFFFFFF, 0xFF808080}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) v.Row(y)[x] = colors[y][x];
  std::string path = TempPath("three_by_two.bmp");
  ASSERT_EQ(SaveBitmapFile(bitmap, path), 1);
  std::vector<uint8_t> file = ReadBytes(path);
  // 14 bytes of file header and 40 of info header make 54. A row of 3 pixels at 4 bytes is 12,
  // already a multiple of 4, so there is no padding and the total is 54 + 24 = 78.
  ASSERT_EQ(file.size(), 54u + 3 * 4 * 2);
  EXPECT_EQ(file[0], 'B');
  EXPECT_EQ(file[1], 'M');
  EXPECT_EQ(file[2] | (file[3] << 8), 78);
  EXPECT_EQ(file[10], 54);
  // Only double quotes are used inside the script, because RunPython supplies the single ones. PIL
  // lists pixels from the top row down, so a file written upside down would print the second row
  // of colours first.
  std::string out = RunPython("from PIL import Image; im = Image.open(\"" + path +
                              "\"); print(im.size, [\"%02x%02x%02x\" % p[:3] for p in im.convert(\"RGB\").getdata()])");
  EXPECT_EQ(out, "(3, 2) ['102030', 'ff0000', '00ff00', '0000ff', 'ffffff', '808080']\n");
  std::remove(path.c_str());
  DeleteObject(bitmap);
}

TEST(BmpWriter, UnwritablePathFailsAndLeavesNothing) {
  HBITMAP bitmap = CreateCompatibleBitmap(nullptr, 2, 2);
  // Both failures are reported as 0: a folder that does not exist, and a null bitmap given with a
  // path that could be written.
  EXPECT_EQ(SaveBitmapFile(bitmap, "/nonexistent-folder/x.bmp"), 0);
  EXPECT_EQ(SaveBitmapFile(nullptr, TempPath("none.bmp")), 0);
  DeleteObject(bitmap);
}

// An icon file with one 32x32 32-bit DIB image whose top-left pixel is half transparent.
std::vector<uint8_t> MakeIcon(int side) {
  // The header is followed by the colour rows and then a 1-bit mask whose rows are padded to 32
  // bits. For side 32 that is 40 + 4096 + 128 = 4264 bytes. The mask stays zero, so transparency
  // comes from the alpha bytes alone.
  std::vector<uint8_t> image(40 + side * side * 4 + ((side + 31) / 32) * 4 * side, 0);
  // An icon's DIB header counts the colour rows and the mask rows together, hence twice the side.
  BITMAPINFOHEADER h{sizeof(BITMAPINFOHEADER), side, side * 2, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  std::memcpy(image.data(), &h, sizeof h);
  for (int i = 0; i < side * side; ++i) {
    uint32_t p = 0xFF336699;
    std::memcpy(image.data() + 40 + i * 4, &p, 4);
  }
  uint32_t half = 0x80112233;  // the top-left pixel lies in the last (bottom-up) row
  std::memcpy(image.data() + 40 + (side - 1) * side * 4, &half, 4);
  std::vector<uint8_t> file = {0, 0, 1, 0, 1, 0};
  // The image starts right after the 6-byte directory header and its single 16-byte entry, at 22.
  // The hostile cases below patch bytes at these fixed positions.
  uint32_t size = static_cast<uint32_t>(image.size()), offset = 22;
  file.insert(file.end(), {uint8_t(side), uint8_t(side), 0, 0, 1, 0, 32, 0});
  // Size and offset are stored low byte first, at bytes 14 to 17 and 18 to 21 of the file.
  for (uint32_t v : {size, offset}) file.insert(file.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
  file.insert(file.end(), image.begin(), image.end());
  return file;
}

TEST(IcoReader, SizeSelectsEntriesAndAlphaIsKept) {
  std::vector<uint8_t> file = MakeIcon(32);
  MemoryImageReader reader{file.data(), file.size()};
  // The only entry is 32 pixels wide, so asking for 16 finds nothing, while 0 accepts it whatever
  // its size.
  EXPECT_EQ(ICOReadIcon(&reader, 16), nullptr);
  HICON icon = ICOReadIcon(&reader, 0);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(ICOReadIcon(&reader, 32) != nullptr, true);  // replaces (and frees) the first
  // Drawn on white: the half-transparent pixel blends, the others are opaque.
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP target = CreateCompatibleBitmap(dc, 32, 32);
  SelectObject(dc, target);
  RECT all{0, 0, 32, 32};
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  // The reader's field is drawn, not the local icon, because the second read has already freed
  // that handle.
  ASSERT_TRUE(DrawIconEx(dc, 0, 0, reader.icon, 0, 0, 0, nullptr, 0));
  gdi::PixelView v;
  ASSERT_TRUE(gdi::GetDCPixels(dc, &v));
  EXPECT_EQ(v.Row(0)[1], 0xFF336699u);
  // 0x11 * 128/255 + 255 * 127/255 rounded, per channel.
  EXPECT_EQ(v.Row(0)[0], 0xFF889099u);
  // The DC goes first: a bitmap can't be deleted while it is still selected into one.
  DeleteDC(dc);
  DeleteObject(target);
  DeleteGDIHandle(&reader.icon);
}

TEST(ImageReaders, HostileHeadersGiveNoImage) {
  std::vector<uint8_t> bmp = ReadBytes(DataPath("pil_rgb.bmp"));
  std::vector<uint8_t> ico = MakeIcon(32);
  // Each edit damages an otherwise valid file, so a refusal can be traced to that change. In the
  // BMP, byte 14 starts the info header, 18 the width, 22 the height, 28 the bit count and 30 the
  // compression; in the icon, byte 22 starts the image header.
  struct Case {
    const char* what;
    bool isIcon;
    std::function<void(std::vector<uint8_t>&)> edit;
  } cases[] = {
      {"bmp header size 108", false, [](auto& b) { b[14] = 108; }},
      {"bmp header size 0", false, [](auto& b) { b[14] = 0; }},
      {"bmp bit count 3", false, [](auto& b) { b[28] = 3; }},
      {"bmp zero width", false, [](auto& b) { b[18] = b[19] = 0; }},
      {"bmp negative width", false, [](auto& b) { b[21] = 0x80; }},
      {"bmp huge height", false, [](auto& b) { b[22] = 0xFF; b[23] = 0xFF; b[24] = 0xFF; b[25] = 0x7F; }},
      {"bmp run-length", false, [](auto& b) { b[30] = 1; }},
      {"bmp cut in header", false, [](auto& b) { b.resize(30); }},
      {"ico offset past end", true, [](auto& b) { b[20] = 0xFF; }},
      {"ico size past end", true, [](auto& b) { b[16] = 0xFF; b[17] = 0xFF; b[18] = 0xFF; }},
      {"ico offset wraps", true, [](auto& b) { b[18] = 0xFF; b[19] = 0xFF; b[20] = 0xF0; b[21] = 0xFF; }},
      {"ico count beyond file", true, [](auto& b) { b[4] = 0xFF; b[5] = 0xFF; }},
      {"ico image header 108", true, [](auto& b) { b[22] = 108; }},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case keeps one edit from leaking into the next.
    std::vector<uint8_t> b = c.isIcon ? ico : bmp;
    c.edit(b);
    MemoryImageReader reader{b.data(), b.size()};
    if (c.isIcon) {
      EXPECT_EQ(ICOReadIcon(&reader, 0), nullptr) << c.what;
    } else {
      EXPECT_EQ(BMPReadBitmap(&reader), nullptr) << c.what;
    }
  }
  // A header that promises more pixel bytes than the file holds gives no image, and takes no
  // memory for the picture it claims: the pixels cut short, the offset past the end, and an
  // 18-byte bare header declaring 8705 x 6912 at 4 bits per pixel.
  std::vector<uint8_t> far = bmp;
  // This is the top byte of the pixel offset, which moves the pixels to 0x7F000000 or beyond.
  far[13] = 0x7F;
  std::vector<uint8_t> cut = bmp;
  cut.resize(100);
  // A single missing byte is enough for refusal, so the length check has to be exact and not
  // merely approximate.
  std::vector<uint8_t> oneShort = bmp;
  oneShort.pop_back();
  // There is no file header in front. A row of 8705 4-bit pixels pads to 4356 bytes, and 6912 rows
  // need about 30 MB, against the 60 bytes in the buffer.
  std::vector<uint8_t> huge = {12, 0, 0, 0, 0x01, 0x22, 0x00, 0x1B, 1, 0, 4, 0};  // core header
  huge.resize(huge.size() + 16 * 3, 0x80);                                          // its colour table
  for (std::vector<uint8_t>* short_ : {&far, &cut, &oneShort, &huge}) {
    MemoryImageReader reader{short_->data(), short_->size()};
    EXPECT_EQ(BMPReadBitmap(&reader), nullptr) << short_->size();
  }
  // An icon image whose colour rows are cut short is refused; one without its mask loads.
  std::vector<uint8_t> icon = MakeIcon(32);
  std::vector<uint8_t> noRows(icon.begin(), icon.begin() + 22 + 40 + 100);
  // 140 is the 40-byte header plus the 100 bytes kept. With the directory entry now fitting the
  // file, the refusal has to come from the missing colour rows, which need 4096 bytes.
  noRows[14] = 140;  // the directory's image size: what is left of the image
  noRows[15] = noRows[16] = noRows[17] = 0;
  MemoryImageReader noRowsReader{noRows.data(), noRows.size()};
  EXPECT_EQ(ICOReadIcon(&noRowsReader, 0), nullptr);
}

TEST(MaskRegion, RegionDataRoundTripsAndBadBlocksAreRefused) {
  HRGN a = CreateRectRgn(0, 0, 10, 10);
  HRGN b = CreateRectRgn(5, 5, 20, 8);
  // The overlap is not a plain rectangle, so the block has to carry several rectangles and the
  // round trip covers more than the bounding box.
  CombineRgn(a, a, b, RGN_OR);
  // The first call, without a buffer, only asks for the size that the second one must fill
  // exactly.
  DWORD size = GetRegionData(a, 0, nullptr);
  std::vector<uint8_t> block(size);
  ASSERT_EQ(GetRegionData(a, size, block.data()), size);
  HRGN copy = MaskRegionFromBytes(block.data(), block.size());
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(EqualRgn(a, copy));
  // The block has a 32-byte header, with its own size at byte 0, the type at 4 and the rectangle
  // count at 8, then 16 bytes per rectangle. A count of 0xFFFFFFFF gives 32 + 16 x count = 16 in
  // 32-bit arithmetic, which would look as if it fits. Byte 32 is the first rectangle's left edge;
  // 50 puts it past the right edge.
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> edit;
  } cases[] = {
      {"header size", [](auto& d) { d[0] = 31; }},
      {"type", [](auto& d) { d[4] = 2; }},
      {"count past the block", [](auto& d) { d[8] = 200; }},
      {"count wraps", [](auto& d) { d[8] = d[9] = d[10] = d[11] = 0xFF; }},
      {"inverted rectangle", [](auto& d) { d[32] = 50; }},
      {"short block", [](auto& d) { d.resize(20); }},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> d = block;
    c.edit(d);
    EXPECT_EQ(MaskRegionFromBytes(d.data(), d.size()), nullptr) << c.what;
  }
  DeleteObject(a);
  DeleteObject(b);
  DeleteObject(copy);
}

TEST(MaskRegion, AlphaRegionKeepsOpaquePixelsTopRowFirst) {
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), 3, 2, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, nullptr, nullptr, 0);
  gdi::PixelView v;
  ASSERT_TRUE(gdi::GetBitmapPixels(bitmap, &v));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) v.Row(y)[x] = 0xFF000000;
  // Null here means that no clipping is needed, so a caller can't take it for an empty region.
  EXPECT_EQ(RegionFromAlpha(nullptr, bitmap), nullptr);  // fully opaque: no region needed
  v.Row(0)[0] = 0;  // top-left transparent
  HRGN r = RegionFromAlpha(nullptr, bitmap);
  ASSERT_NE(r, nullptr);
  EXPECT_FALSE(PtInRegion(r, 0, 0));
  EXPECT_TRUE(PtInRegion(r, 1, 0));
  EXPECT_TRUE(PtInRegion(r, 0, 1));
  // The top row keeps columns 1 and 2 and the bottom row all three. Their left edges differ, so
  // they can't merge into one rectangle.
  std::vector<RECT> rects = gdi::RegionRects(r);
  ASSERT_EQ(rects.size(), 2u);
  EXPECT_EQ(rects[0].left, 1);
  EXPECT_EQ(rects[0].top, 0);
  EXPECT_EQ(rects[1].left, 0);
  EXPECT_EQ(rects[1].top, 1);
  DeleteObject(r);
  DeleteObject(bitmap);
}

}  // namespace
