// Small skins for the tests: definitions set key by key, picture files written by hand (PNG
// with per-pixel alpha, BMP without), and a 32-bit surface to paint on and read back.
#pragma once

#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "package/defs.h"
#include "ui/image/draw.h"
#include "ui/skin/paint.h"
#include "ui/skin/skin.h"

// Builds what skin tests work on: definition tables and skins from short key and value lists, PNG
// files encoded by hand, and a surface whose pixels can be set and read directly. Each key is
// filed under "#class.", so "layer1.type" becomes "#class.layer1.type". ReadSkin goes on from such
// a table to a skin, and WritePng returns the path of the picture it wrote. A Surface lends out
// its DC for painting and owns both the DC and the bitmap behind it.
inline vyr::package::DefsHandle MakeDefs(std::initializer_list<std::pair<const char*, const char*>> entries) {
  auto defs = vyr::package::DefsCreate();
  for (const auto& [k, v] : entries) vyr::package::DefsSetValue(*defs, std::string("#class.") + k, v);
  return defs;
}

inline SkinHandle ReadSkin(std::initializer_list<std::pair<const char*, const char*>> entries) {
  SkinHandle skin = SKINCreateSkin(MakeDefs(entries));
  // Creating the skin and reading its window parts are separate steps; callers get a skin with
  // both done.
  SKINReadWindowParts(skin.get());
  return skin;
}

// A picture file of 0xAARRGGBB pixels, top row first, written as an 8-bit RGBA PNG.
inline std::string WritePng(const std::string& name, int width, int height, const std::vector<uint32_t>& argb) {
  // The process id keeps parallel runs apart; within one process the same name overwrites the
  // earlier file.
  std::string path = std::string(VYR_BINARY_DIR) + "/ui_skin_test_" + std::to_string(::getpid()) + "_" + name;
  std::vector<uint8_t> raw;
  for (int y = 0; y < height; ++y) {
    // Every PNG row starts with a filter byte; 0 means the row is stored unfiltered.
    raw.push_back(0);
    for (int x = 0; x < width; ++x) {
      // argb must hold width * height pixels. Alpha moves from the top byte to the end: 0x80FF0000
      // is written as FF 00 00 80.
      uint32_t p = argb[static_cast<size_t>(y) * width + x];
      raw.insert(raw.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p), uint8_t(p >> 24)});
    }
  }
  // An upper limit at first; compress replaces it with the real length, to which the buffer is
  // then cut.
  uLongf len = compressBound(raw.size());
  std::vector<uint8_t> z(len);
  compress(z.data(), &len, raw.data(), raw.size());
  z.resize(len);
  // PNG stores its numbers with the high byte first.
  auto be = [](std::vector<uint8_t>& o, uint32_t v) { o.insert(o.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}); };
  // The length counts the body alone, while the checksum covers the type and the body.
  auto chunk = [&](std::vector<uint8_t>& o, const char* type, const std::vector<uint8_t>& body) {
    be(o, static_cast<uint32_t>(body.size()));
    std::vector<uint8_t> crcInput(type, type + 4);
    crcInput.insert(crcInput.end(), body.begin(), body.end());
    o.insert(o.end(), crcInput.begin(), crcInput.end());
    be(o, static_cast<uint32_t>(crc32(0, crcInput.data(), static_cast<uInt>(crcInput.size()))));
  };
  std::vector<uint8_t> file = {137, 80, 78, 71, 13, 10, 26, 10};
  std::vector<uint8_t> ihdr;
  be(ihdr, static_cast<uint32_t>(width));
  be(ihdr, static_cast<uint32_t>(height));
  // 8 bits per channel, colour type 6 (RGBA), then standard compression and filtering, and no
  // interlacing.
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  chunk(file, "IHDR", ihdr);
  chunk(file, "IDAT", z);
  chunk(file, "IEND", {});
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  return path;
}

// A memory DC over a top-down 32-bit DIB of the given size, filled with one colour.
class Surface {
 public:
  Surface(int width, int height, uint32_t fill = 0xFF000000) : width_(width), height_(height) {
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    bitmap_ = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, nullptr, nullptr, 0);
    dc_ = CreateCompatibleDC(nullptr);
    previous_ = SelectObject(dc_, bitmap_);
    Fill(fill);
  }
  ~Surface() {
    // The bitmap must be out of the DC before it can be deleted, so the original one goes back in
    // first.
    SelectObject(dc_, previous_);
    DeleteDC(dc_);
    DeleteObject(bitmap_);
  }
  // Writes the pixels directly, so alpha is set too, which a COLORREF brush could not carry.
  void Fill(uint32_t argb) {
    gdi::PixelView v;
    gdi::GetBitmapPixels(bitmap_, &v);
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_; ++x) v.Row(y)[x] = argb;
  }
  // Returns the whole pixel with its alpha byte, so colour checks mask with 0xFFFFFF. The point
  // must lie inside the surface.
  uint32_t At(int x, int y) const {
    gdi::PixelView v;
    gdi::GetBitmapPixels(bitmap_, &v);
    return v.Row(y)[x];
  }
  HDC dc() const { return dc_; }

 private:
  int width_, height_;
  HBITMAP bitmap_;
  HDC dc_;
  HGDIOBJ previous_;
};
