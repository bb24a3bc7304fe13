// PNG, JPEG, GIF and TIFF files of a bitmap, for the image encoders beside the BMP writer.
// PNG's compression goes through zlib and JPEG through libjpeg; GIF (LZW, one 256-colour table)
// and TIFF (uncompressed RGBA) are small enough to write here.
#include "ui/image/encoders.h"

#include <zlib.h>

#include <cstdlib>

#include <algorithm>
#include <array>
#include <unordered_map>

#include "platform/gdi/gdi.h"
#include "platform/gdi/jpeg_failures.h"

namespace {

// The bitmap's pixels as 0xAARRGGBB rows, top row first; alpha 255 where the bitmap has none.
bool Pixels(HBITMAP bitmap, std::vector<uint32_t>* out, int* width, int* height) {
  gdi::PixelView v;
  if (!gdi::GetBitmapPixels(bitmap, &v) || v.width <= 0 || v.height <= 0) return false;
  const bool alpha = gdi::IsDIBSection(bitmap);
  *width = v.width;
  *height = v.height;
  out->resize(static_cast<size_t>(v.width) * static_cast<size_t>(v.height));
  for (int y = 0; y < v.height; ++y) {
    const uint32_t* row = v.Row(y);
    for (int x = 0; x < v.width; ++x)
      (*out)[static_cast<size_t>(y) * static_cast<size_t>(v.width) + static_cast<size_t>(x)] =
          alpha ? row[x] : (row[x] | 0xFF000000u);
  }
  return true;
}

// ---- PNG ----

void Be32(std::vector<uint8_t>& o, uint32_t v) {
  o.insert(o.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
}

// ---- JPEG ----

// Compresses `rgb` (3 bytes a pixel) into a buffer the library allocates; false when the
// library failed. Nothing here has a destructor: the library's failures jump back here.
bool CompressJpeg(const uint8_t* rgb, int width, int height, int quality, unsigned char** data, unsigned long* size) {
  jpeg_compress_struct info;
  JpegFailure failure;
  info.err = CatchJpegFailures(&failure);
  if (setjmp(failure.back)) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, data, size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(rgb + static_cast<size_t>(info.next_scanline) * static_cast<size_t>(width) * 3);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

// ---- GIF ----

void Le16(std::vector<uint8_t>& o, uint32_t v) { o.insert(o.end(), {uint8_t(v), uint8_t(v >> 8)}); }

// Codes packed from the lowest bit up, written in sub-blocks of at most 255 bytes.
class CodeWriter {
 public:
  explicit CodeWriter(std::vector<uint8_t>* out) : out_(out) {}
  void Put(uint32_t code, int bits) {
    bits_ |= static_cast<uint64_t>(code) << count_;
    count_ += bits;
    while (count_ >= 8) {
      Byte(static_cast<uint8_t>(bits_));
      bits_ >>= 8;
      count_ -= 8;
    }
  }
  void Finish() {
    if (count_ > 0) Byte(static_cast<uint8_t>(bits_));
    if (!block_.empty()) Flush();
    out_->push_back(0);  // the block terminator
  }

 private:
  void Byte(uint8_t b) {
    block_.push_back(b);
    if (block_.size() == 255) Flush();
  }
  void Flush() {
    out_->push_back(static_cast<uint8_t>(block_.size()));
    out_->insert(out_->end(), block_.begin(), block_.end());
    block_.clear();
  }
  std::vector<uint8_t>* out_;
  std::vector<uint8_t> block_;
  uint64_t bits_ = 0;
  int count_ = 0;
};

// LZW of 8-bit indices, as GIF decoders read it: clear code 256, end 257, codes of 9 to 12 bits,
// the table started anew once it holds 4096 codes.
void CompressLzw(const std::vector<uint8_t>& indices, std::vector<uint8_t>* out) {
  constexpr uint32_t kClear = 256, kEnd = 257, kFirst = 258, kLimit = 4096;
  CodeWriter writer(out);
  std::unordered_map<uint32_t, uint16_t> table;  // (prefix code << 8 | index) -> code
  table.reserve(kLimit);
  int bits = 9;
  uint32_t next = kFirst;
  writer.Put(kClear, bits);
  uint32_t prefix = indices.empty() ? 0 : indices[0];
  for (size_t i = 1; i < indices.size(); ++i) {
    const uint32_t key = prefix << 8 | indices[i];
    if (auto it = table.find(key); it != table.end()) {
      prefix = it->second;
      continue;
    }
    writer.Put(prefix, bits);
    if (next < kLimit) {
      table.emplace(key, static_cast<uint16_t>(next++));
      // The reader adds its entry a code later: it reads wider once its next code passes the width.
      if (next > (1u << bits) && bits < 12) ++bits;
    } else {
      writer.Put(kClear, bits);
      table.clear();
      bits = 9;
      next = kFirst;
    }
    prefix = indices[i];
  }
  if (!indices.empty()) writer.Put(prefix, bits);
  writer.Put(kEnd, bits);
  writer.Finish();
}

// The colour table and each pixel's index: the picture's own colours when it has at most 256,
// otherwise the nearest of 6 x 7 x 6 levels of red, green and blue.
void Palette(const std::vector<uint32_t>& pixels, std::array<uint32_t, 256>* colours, std::vector<uint8_t>* indices) {
  std::unordered_map<uint32_t, uint8_t> own;
  for (uint32_t p : pixels) {
    if (own.size() > 256) break;
    own.emplace(p & 0xFFFFFFu, 0);
  }
  colours->fill(0);
  indices->resize(pixels.size());
  if (own.size() <= 256) {
    int n = 0;
    for (auto& [colour, index] : own) {
      index = static_cast<uint8_t>(n);
      (*colours)[static_cast<size_t>(n++)] = colour;
    }
    for (size_t i = 0; i < pixels.size(); ++i) (*indices)[i] = own[pixels[i] & 0xFFFFFFu];
    return;
  }
  auto level = [](uint32_t c, int levels) { return (static_cast<int>(c) * (levels - 1) + 127) / 255; };
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 7; ++g)
      for (int b = 0; b < 6; ++b)
        (*colours)[static_cast<size_t>((r * 7 + g) * 6 + b)] =
            static_cast<uint32_t>(r * 255 / 5) << 16 | static_cast<uint32_t>(g * 255 / 6) << 8 |
            static_cast<uint32_t>(b * 255 / 5);
  for (size_t i = 0; i < pixels.size(); ++i) {
    const uint32_t p = pixels[i];
    const int r = level(p >> 16 & 0xFF, 6), g = level(p >> 8 & 0xFF, 7), b = level(p & 0xFF, 6);
    (*indices)[i] = static_cast<uint8_t>((r * 7 + g) * 6 + b);
  }
}

// ---- TIFF ----

void Le32(std::vector<uint8_t>& o, uint32_t v) {
  o.insert(o.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
}

}  // namespace

std::vector<uint8_t> EncodePng(HBITMAP bitmap) {
  std::vector<uint32_t> pixels;
  int width = 0, height = 0;
  if (!Pixels(bitmap, &pixels, &width, &height)) return {};
  std::vector<uint8_t> raw;
  raw.reserve(static_cast<size_t>(height) * (1 + static_cast<size_t>(width) * 4));
  for (size_t i = 0; i < pixels.size(); ++i) {
    if (i % static_cast<size_t>(width) == 0) raw.push_back(0);  // each row unfiltered
    const uint32_t p = pixels[i];
    raw.insert(raw.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p), uint8_t(p >> 24)});
  }
  uLongf len = compressBound(raw.size());
  std::vector<uint8_t> z(len);
  if (compress2(z.data(), &len, raw.data(), raw.size(), 6) != Z_OK) return {};
  z.resize(len);
  std::vector<uint8_t> out = {137, 80, 78, 71, 13, 10, 26, 10};
  auto chunk = [&](const char* type, const std::vector<uint8_t>& body) {
    Be32(out, static_cast<uint32_t>(body.size()));
    size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), body.begin(), body.end());
    Be32(out, static_cast<uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
  };
  std::vector<uint8_t> ihdr;
  Be32(ihdr, static_cast<uint32_t>(width));
  Be32(ihdr, static_cast<uint32_t>(height));
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  chunk("IHDR", ihdr);
  chunk("IDAT", z);
  chunk("IEND", {});
  return out;
}

std::vector<uint8_t> EncodeJpeg(HBITMAP bitmap, int quality) {
  std::vector<uint32_t> pixels;
  int width = 0, height = 0;
  if (!Pixels(bitmap, &pixels, &width, &height)) return {};
  std::vector<uint8_t> rgb(pixels.size() * 3);
  for (size_t i = 0; i < pixels.size(); ++i) {
    rgb[3 * i] = static_cast<uint8_t>(pixels[i] >> 16);
    rgb[3 * i + 1] = static_cast<uint8_t>(pixels[i] >> 8);
    rgb[3 * i + 2] = static_cast<uint8_t>(pixels[i]);
  }
  unsigned char* data = nullptr;
  unsigned long size = 0;
  const bool made = CompressJpeg(rgb.data(), width, height, quality, &data, &size);
  std::vector<uint8_t> out;
  if (made && data != nullptr) out.assign(data, data + size);
  std::free(data);
  return out;
}

std::vector<uint8_t> EncodeGif(HBITMAP bitmap) {
  std::vector<uint32_t> pixels;
  int width = 0, height = 0;
  if (!Pixels(bitmap, &pixels, &width, &height) || width > 0xFFFF || height > 0xFFFF) return {};
  std::array<uint32_t, 256> colours;
  std::vector<uint8_t> indices;
  Palette(pixels, &colours, &indices);
  std::vector<uint8_t> out = {'G', 'I', 'F', '8', '9', 'a'};
  Le16(out, static_cast<uint32_t>(width));
  Le16(out, static_cast<uint32_t>(height));
  out.insert(out.end(), {0xF7, 0, 0});  // a global table of 256 colours, 8 bits a channel
  for (uint32_t c : colours) out.insert(out.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
  out.push_back(0x2C);  // the image, the whole screen, no table of its own, not interlaced
  Le16(out, 0);
  Le16(out, 0);
  Le16(out, static_cast<uint32_t>(width));
  Le16(out, static_cast<uint32_t>(height));
  out.push_back(0);
  out.push_back(8);  // LZW minimum code size
  CompressLzw(indices, &out);
  out.push_back(0x3B);
  return out;
}

std::vector<uint8_t> EncodeTiff(HBITMAP bitmap) {
  std::vector<uint32_t> pixels;
  int width = 0, height = 0;
  if (!Pixels(bitmap, &pixels, &width, &height)) return {};
  const uint64_t bytes = static_cast<uint64_t>(pixels.size()) * 4;
  if (bytes > 0xFFFF0000u) return {};
  // Header, then the pixels, then the values that do not fit an entry, then the directory.
  std::vector<uint8_t> out = {'I', 'I', 42, 0};
  const uint32_t pixelsAt = 8;
  const uint32_t valuesAt = pixelsAt + static_cast<uint32_t>(bytes);
  const uint32_t bitsAt = valuesAt, xResolutionAt = valuesAt + 8, yResolutionAt = valuesAt + 16;
  const uint32_t directoryAt = valuesAt + 24;
  Le32(out, directoryAt);
  for (uint32_t p : pixels) out.insert(out.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p), uint8_t(p >> 24)});
  for (int i = 0; i < 4; ++i) Le16(out, 8);  // bits per sample
  for (int i = 0; i < 2; ++i) {  // 72 pixels an inch, across and down
    Le32(out, 72);
    Le32(out, 1);
  }
  constexpr uint16_t kShort = 3, kLong = 4, kRational = 5;
  struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
  };
  const Entry entries[] = {
      {256, kLong, 1, static_cast<uint32_t>(width)},   // image width
      {257, kLong, 1, static_cast<uint32_t>(height)},  // image length
      {258, kShort, 4, bitsAt},                        // bits per sample
      {259, kShort, 1, 1},                             // no compression
      {262, kShort, 1, 2},                             // RGB
      {273, kLong, 1, pixelsAt},                       // the one strip's offset
      {277, kShort, 1, 4},                             // samples per pixel
      {278, kLong, 1, static_cast<uint32_t>(height)},  // rows per strip: all
      {279, kLong, 1, static_cast<uint32_t>(bytes)},   // the strip's bytes
      {282, kRational, 1, xResolutionAt},
      {283, kRational, 1, yResolutionAt},
      {284, kShort, 1, 1},  // samples of a pixel together
      {296, kShort, 1, 2},  // resolution in inches
      {338, kShort, 1, 2},  // the fourth sample: alpha, not premultiplied
  };
  Le16(out, static_cast<uint32_t>(std::size(entries)));
  for (const Entry& e : entries) {
    Le16(out, e.tag);
    Le16(out, e.type);
    Le32(out, e.count);
    if (e.type == kShort && e.count == 1) {
      Le16(out, e.value);
      Le16(out, 0);
    } else {
      Le32(out, e.value);
    }
  }
  Le32(out, 0);  // no further directory
  return out;
}
