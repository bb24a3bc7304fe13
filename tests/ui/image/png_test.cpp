// The PNG reader against libpng on real files: every colour type and depth, every filter on
// every row, one zlib stream over several IDAT chunks; hostile files get null, never a crash.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <zlib.h>

#include "libpng_oracle.h"
#include "ui/image/png.h"

namespace {

std::string DataPath(const std::string& name) { return std::string(VYR_TEST_DATA_DIR) + "/" + name; }

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// Our rows expanded to RGBA for comparison with the oracle.
std::vector<uint8_t> AsRgba(const PNGImage& img) {
  std::vector<uint8_t> out;
  for (uint32_t y = 0; y < img.height; ++y) {
    const uint8_t* row = img.Row(y);
    for (uint32_t x = 0; x < img.width; ++x) {
      const uint8_t* p = row + x * img.bytesPerPixel;
      out.insert(out.end(), {p[0], p[1], p[2], img.bytesPerPixel == 4 ? p[3] : uint8_t{255}});
    }
  }
  return out;
}

class PngMatchesLibpng : public ::testing::TestWithParam<const char*> {};

TEST_P(PngMatchesLibpng, SamePixels) {
  std::string path = DataPath(GetParam());
  OracleImage oracle;
  ASSERT_TRUE(DecodeWithLibpng(path, &oracle)) << path;
  std::vector<uint8_t> bytes = ReadBytes(path);
  auto img = PNGReadImage(bytes.data(), bytes.size());
  ASSERT_NE(img, nullptr) << path;
  EXPECT_EQ(img->width, oracle.width);
  EXPECT_EQ(img->height, oracle.height);
  std::vector<uint8_t> ours = AsRgba(*img);
  ASSERT_EQ(ours.size(), oracle.rgba.size());
  for (size_t i = 0; i < ours.size(); ++i) {
    ASSERT_EQ(ours[i], oracle.rgba[i]) << path << " byte " << i << " (pixel " << i / 4 << ")";
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PngMatchesLibpng,
                         ::testing::Values("filter0.png", "filter1.png", "filter2.png", "filter3.png", "filter4.png",
                                           "filters_mixed.png", "split_idat.png", "rgb_key.png", "rgba16.png",
                                           "pil_rgba.png", "pil_rgb.png", "pil_grey.png", "pil_grey_alpha.png",
                                           "pil_palette.png", "pil_palette_trns.png", "pil_mono.png",
                                           "pil_grey16.png"));

TEST(PngReader, AlphaFlagOnlyWhenSomeAlphaIsBelowOpaque) {
  for (uint8_t alpha : {uint8_t{128}, uint8_t{255}}) {
    // A 1x1 RGBA picture written by hand: IHDR, one IDAT, IEND.
    std::vector<uint8_t> raw = {0, 10, 20, 30, alpha};
    uLongf len = compressBound(raw.size());
    std::vector<uint8_t> z(len);
    ASSERT_EQ(compress(z.data(), &len, raw.data(), raw.size()), Z_OK);
    z.resize(len);
    auto chunk = [](std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& body) {
      uint32_t n = static_cast<uint32_t>(body.size());
      out.insert(out.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
      out.insert(out.end(), type, type + 4);
      out.insert(out.end(), body.begin(), body.end());
      out.insert(out.end(), {0, 0, 0, 0});
    };
    std::vector<uint8_t> file = {137, 80, 78, 71, 13, 10, 26, 10};
    chunk(file, "IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 8, 6, 0, 0, 0});
    chunk(file, "IDAT", z);
    chunk(file, "IEND", {});
    auto img = PNGReadImage(file.data(), file.size());
    ASSERT_NE(img, nullptr);
    int32_t perPixel = -1;
    HBITMAP dib = PNGToDIBSection(img.get(), &perPixel);
    ASSERT_NE(dib, nullptr);
    EXPECT_EQ(perPixel, alpha == 255 ? 0 : 1);
    gdi::PixelView v;
    ASSERT_TRUE(gdi::GetBitmapPixels(dib, &v));
    // Straight (not premultiplied) BGRA.
    EXPECT_EQ(v.Row(0)[0], (uint32_t{alpha} << 24) | (10u << 16) | (20u << 8) | 30u);
    DeleteObject(dib);
  }
}

TEST(PngReader, DibIsBottomUpWithTheLastRowFirstInMemory) {
  std::vector<uint8_t> bytes = ReadBytes(DataPath("filter0.png"));
  auto img = PNGReadImage(bytes.data(), bytes.size());
  ASSERT_NE(img, nullptr);
  void* bits = nullptr;
  HBITMAP dib = PNGToDIBSection(img.get(), nullptr);
  ASSERT_NE(dib, nullptr);
  BITMAP bm{};
  ASSERT_NE(GetObjectA(dib, sizeof bm, &bm), 0);
  bits = bm.bmBits;
  ASSERT_NE(bits, nullptr);
  const uint8_t* first = static_cast<const uint8_t*>(bits);  // bottom line of the picture
  const uint8_t* lastRow = img->Row(img->height - 1);
  EXPECT_EQ(first[0], lastRow[2]);  // blue
  EXPECT_EQ(first[1], lastRow[1]);
  EXPECT_EQ(first[2], lastRow[0]);
  EXPECT_EQ(first[3], lastRow[3]);
  DeleteObject(dib);
}

// Hostile and out-of-format files: each edit of a valid file must give null.
TEST(PngReader, RefusesBrokenFiles) {
  const std::vector<uint8_t> good = ReadBytes(DataPath("filter1.png"));
  ASSERT_NE(PNGReadImage(good.data(), good.size()), nullptr);
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> edit;
  };
  const Case cases[] = {
      {"bad signature", [](auto& b) { b[1] = 'Q'; }},
      {"short file", [](auto& b) { b.resize(32); }},
      {"IHDR length", [](auto& b) { b[11] = 14; }},
      {"zero width", [](auto& b) { b[16] = b[17] = b[18] = b[19] = 0; }},
      {"huge size", [](auto& b) { b[16] = 0x7F; b[20] = 0x7F; }},
      {"bit depth 3", [](auto& b) { b[24] = 3; }},
      {"colour type 5", [](auto& b) { b[25] = 5; }},
      {"16-bit palette", [](auto& b) { b[24] = 16; b[25] = 3; }},
      {"interlaced", [](auto& b) { b[28] = 1; }},
      {"compression method", [](auto& b) { b[26] = 1; }},
      {"no IEND", [](auto& b) { b.resize(b.size() - 12); }},
      {"chunk past the end", [](auto& b) { b[33] = 0x10; }},
      {"truncated data", [](auto& b) { b.resize(b.size() - 20); }},
      {"corrupt deflate", [](auto& b) { b[43] ^= 0xFF; b[44] ^= 0xFF; }},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> b = good;
    c.edit(b);
    EXPECT_EQ(PNGReadImage(b.data(), b.size()), nullptr) << c.what;
  }
  EXPECT_EQ(PNGReadImage(nullptr, 0), nullptr);
}

TEST(PngReader, FilterTypeAboveFourFails) {
  std::vector<uint8_t> raw = {5, 1, 2, 3};
  uLongf len = compressBound(raw.size());
  std::vector<uint8_t> z(len);
  ASSERT_EQ(compress(z.data(), &len, raw.data(), raw.size()), Z_OK);
  z.resize(len);
  std::vector<uint8_t> file = {137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                               0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0, 0, 0, 0, 0};
  uint32_t n = static_cast<uint32_t>(z.size());
  file.insert(file.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n), 'I', 'D', 'A', 'T'});
  file.insert(file.end(), z.begin(), z.end());
  file.insert(file.end(), {0, 0, 0, 0, 0, 0, 0, 0, 'I', 'E', 'N', 'D', 0, 0, 0, 0});
  EXPECT_EQ(PNGReadImage(file.data(), file.size()), nullptr);
}

TEST(PngReader, PaethFollowsThePngRule) {
  struct Case {
    int a, b, c, want;
  } cases[] = {{10, 20, 10, 20}, {20, 10, 10, 20}, {10, 10, 20, 10}, {0, 0, 0, 0}, {255, 0, 255, 0}, {100, 200, 150, 150}};
  for (const Case& c : cases) EXPECT_EQ(PaethPredictor(c.a, c.b, c.c), c.want) << c.a << "," << c.b << "," << c.c;
}

// Raw deflate results against streams zlib writes (levels 0-9, fixed and Huffman-only).
TEST(Inflate, DecodesZlibOutputAtEveryLevelAndStrategy) {
  std::vector<uint8_t> text;
  for (int i = 0; i < 5000; ++i) text.push_back(static_cast<uint8_t>("skin layer frame "[i % 17] + (i / 400)));
  for (int level = 0; level <= 9; ++level) {
    for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY}) {
      z_stream z{};
      ASSERT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
      std::vector<uint8_t> packed(deflateBound(&z, text.size()));
      z.next_in = text.data();
      z.avail_in = static_cast<uInt>(text.size());
      z.next_out = packed.data();
      z.avail_out = static_cast<uInt>(packed.size());
      ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
      packed.resize(z.total_out);
      deflateEnd(&z);
      std::vector<uint8_t> out(text.size());
      uint32_t outSize = static_cast<uint32_t>(out.size());
      uint32_t inSize = static_cast<uint32_t>(packed.size());
      ASSERT_EQ(InflateStream(out.data(), &outSize, packed.data(), &inSize), 0) << level << "/" << strategy;
      EXPECT_EQ(outSize, text.size());
      EXPECT_EQ(inSize, packed.size());
      EXPECT_EQ(out, text);
      // One byte too little room: output full, sizes untouched.
      uint32_t small = static_cast<uint32_t>(text.size() - 1);
      uint32_t in2 = static_cast<uint32_t>(packed.size());
      EXPECT_EQ(InflateStream(out.data(), &small, packed.data(), &in2), 1);
      EXPECT_EQ(small, text.size() - 1);
      EXPECT_EQ(in2, packed.size());
      // Input cut before the last block ends.
      uint32_t bigOut = static_cast<uint32_t>(out.size());
      uint32_t cut = static_cast<uint32_t>(packed.size() / 2);
      EXPECT_EQ(InflateStream(out.data(), &bigOut, packed.data(), &cut), 2);
    }
  }
}

TEST(Inflate, InvalidStreamsGiveTheirCodes) {
  struct Case {
    std::vector<uint8_t> bytes;
    int want;
  } cases[] = {
      {{0x07}, -1},                                     // last block, type 3
      {{0x01, 0x05, 0x00, 0x00, 0x00}, -2},             // stored, LEN 5, NLEN 0
      {{0x05, 0xFF, 0xFF}, -3},                         // dynamic, HLIT 31 -> 288 codes
      {{0x03}, 2},                                      // fixed block cut before its end code
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out(64);
    uint32_t outSize = 64, inSize = static_cast<uint32_t>(c.bytes.size());
    EXPECT_EQ(InflateStream(out.data(), &outSize, c.bytes.data(), &inSize), c.want);
  }
  // A stored block loads; a distance before the start of the output is refused.
  std::vector<uint8_t> stored = {0x01, 0x03, 0x00, 0xFC, 0xFF, 'a', 'b', 'c'};
  std::vector<uint8_t> out(8);
  uint32_t outSize = 8, inSize = static_cast<uint32_t>(stored.size());
  ASSERT_EQ(InflateStream(out.data(), &outSize, stored.data(), &inSize), 0);
  EXPECT_EQ(outSize, 3u);
  EXPECT_EQ(std::string(out.begin(), out.begin() + 3), "abc");
}

}  // namespace

namespace {

// Deflate bits: header fields and extra bits least significant first, Huffman codes most
// significant first.
struct Bits {
  std::vector<uint8_t> bytes;
  int used = 0;
  void Put(uint32_t value, int n) {
    for (int i = 0; i < n; ++i) {
      if (used % 8 == 0) bytes.push_back(0);
      if ((value >> i) & 1) bytes.back() |= static_cast<uint8_t>(1 << (used % 8));
      ++used;
    }
  }
  void Code(uint32_t code, int n) {
    for (int i = n - 1; i >= 0; --i) Put((code >> i) & 1, 1);
  }
};

// A dynamic block header whose code-length code gives length 1 to two symbols (the lower
// symbol gets code 0): HLIT 257, HDIST 1, four code-length lengths in the order 16, 17, 18, 0.
Bits DynamicHeader(int len16, int len17, int len18, int len0) {
  Bits b;
  b.Put(1, 1);
  b.Put(2, 2);
  b.Put(0, 5);
  b.Put(0, 5);
  b.Put(0, 4);
  for (int l : {len16, len17, len18, len0}) b.Put(static_cast<uint32_t>(l), 3);
  return b;
}

TEST(Inflate, MoreInvalidStreamsGiveTheirCodes) {
  std::vector<std::pair<std::string, std::pair<Bits, int>>> cases;
  {
    Bits b;  // fixed block: 'a', then a copy from 5 back with 1 byte written
    b.Put(1, 1);
    b.Put(1, 2);
    b.Code(0x30 + 'a', 8);
    b.Code(1, 7);   // length 3
    b.Code(4, 5);   // distance code 4
    b.Put(0, 1);    // distance 5
    b.Code(0, 7);
    cases.push_back({"distance too far back", {b, -10}});
  }
  {
    Bits b;  // fixed block with literal/length symbol 286
    b.Put(1, 1);
    b.Put(1, 2);
    b.Code(0xC0 + 6, 8);
    cases.push_back({"symbol 286", {b, -9}});
  }
  {
    Bits b = DynamicHeader(0, 0, 2, 0);  // one code of length 2: an incomplete code
    cases.push_back({"incomplete code-length code", {b, -4}});
  }
  {
    Bits b = DynamicHeader(0, 0, 1, 1);  // 0 -> code 0, 18 -> code 1
    b.Code(1, 1);
    b.Put(127, 7);  // 138 zeros
    b.Code(1, 1);
    b.Put(127, 7);  // 138 more: past the 258 lengths
    cases.push_back({"repeat past the end", {b, -6}});
  }
  {
    Bits b = DynamicHeader(1, 0, 0, 1);  // 0 -> code 0, 16 -> code 1
    b.Code(1, 1);   // repeat with nothing before it
    b.Put(0, 2);
    cases.push_back({"repeat first", {b, -5}});
  }
  {
    // A fixed block that ends inside a byte, then a dynamic block repeating first: the fault
    // is found in the second block.
    Bits b;
    b.Put(0, 1);
    b.Put(1, 2);
    b.Code(0x30 + 'a', 8);
    b.Code(0, 7);
    Bits tail = DynamicHeader(1, 0, 0, 1);
    for (int i = 0; i < tail.used; ++i) b.Put((tail.bytes[i / 8] >> (i % 8)) & 1, 1);
    b.Code(1, 1);
    b.Put(0, 2);
    cases.push_back({"repeat first in a later block", {b, -5}});
  }
  {
    Bits b = DynamicHeader(1, 0, 0, 1);  // a zero length, then a repeat of it: allowed
    b.Code(0, 1);
    b.Code(1, 1);
    b.Put(0, 2);
    b.Code(1, 1);
    b.Put(3, 2);
    for (int i = 0; i < 50; ++i) {
      b.Code(1, 1);
      b.Put(3, 2);  // 6 more each: past the 258 lengths
    }
    cases.push_back({"repeats of a previous length past the end", {b, -6}});
  }
  {
    Bits b = DynamicHeader(0, 0, 1, 1);
    b.Code(1, 1);
    b.Put(127, 7);  // 138 zeros
    b.Code(1, 1);
    b.Put(109, 7);  // 120 zeros: every length is 0, no end-of-block code
    cases.push_back({"no literal codes", {b, -7}});
  }
  for (auto& [name, c] : cases) {
    std::vector<uint8_t> out(64);
    uint32_t outSize = 64, inSize = static_cast<uint32_t>(c.first.bytes.size());
    EXPECT_EQ(InflateStream(out.data(), &outSize, c.first.bytes.data(), &inSize), c.second) << name;
  }
}

}  // namespace
