// Pictures of a page: PNG through libpng, JPEG through libjpeg, GIF decoded here. Each decoder
// hands its rows, top first, to one scaler that averages them down to the size drawn. SVG
// drawings are drawn by librsvg straight at the size asked.
#include "platform/html/layout/pictures.h"

#include <gio/gio.h>
#include <librsvg/rsvg.h>
#include <png.h>

#include <algorithm>
#include <climits>
#include <cctype>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/gdi/jpeg_failures.h"

namespace platform::html::layout {

namespace {

constexpr uint64_t kMaxPixels = uint64_t{1} << 26;

enum class Format { kNone, kPng, kJpeg, kGif, kSvg };

Format FormatOf(const std::string& bytes) {
  if (LooksLikeSvg(bytes)) return Format::kSvg;
  static const uint8_t kPng[8] = {137, 'P', 'N', 'G', 13, 10, 26, 10};
  if (bytes.size() >= 8 && std::memcmp(bytes.data(), kPng, 8) == 0) return Format::kPng;
  if (bytes.size() >= 3 && static_cast<uint8_t>(bytes[0]) == 0xFF && static_cast<uint8_t>(bytes[1]) == 0xD8 &&
      static_cast<uint8_t>(bytes[2]) == 0xFF)
    return Format::kJpeg;
  if (bytes.size() >= 6 && (bytes.compare(0, 6, "GIF87a") == 0 || bytes.compare(0, 6, "GIF89a") == 0))
    return Format::kGif;
  return Format::kNone;
}

// Takes the source rows of a picture in order, RGBA with straight alpha, and averages them into
// a surface of the size drawn.
class RowScaler {
 public:
  RowScaler() = default;
  RowScaler(const RowScaler&) = delete;
  RowScaler& operator=(const RowScaler&) = delete;
  ~RowScaler() {
    if (surface_ != nullptr) cairo_surface_destroy(surface_);
  }
  bool Start(int sourceWidth, int sourceHeight, int width, int height) {
    if (sourceWidth < 1 || sourceHeight < 1 || width < 1 || height < 1 || width > sourceWidth || height > sourceHeight)
      return false;
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) return false;
    cairo_surface_flush(surface_);
    sourceWidth_ = sourceWidth;
    sourceHeight_ = sourceHeight;
    width_ = width;
    height_ = height;
    column_.resize(static_cast<size_t>(sourceWidth));
    columns_.assign(static_cast<size_t>(width), 0);
    for (int x = 0; x < sourceWidth; ++x) {
      column_[static_cast<size_t>(x)] = static_cast<int>(int64_t{x} * width / sourceWidth);
      ++columns_[static_cast<size_t>(column_[static_cast<size_t>(x)])];
    }
    sums_.assign(static_cast<size_t>(width) * 4, 0);
    return true;
  }
  // One source row of `sourceWidth` pixels; rows past the last are not taken.
  void Add(const uint8_t* row) { Add(row, 0, sourceWidth_); }
  // A row whose pixels outside [from, to) are transparent: only those inside are read.
  void Add(const uint8_t* row, int from, int to) {
    if (y_ >= sourceHeight_) return;
    for (int x = std::max(from, 0); x < std::min(to, sourceWidth_); ++x) {
      const uint8_t* px = row + 4 * x;
      const uint32_t a = px[3];
      if (a == 0) continue;
      uint64_t* sum = sums_.data() + 4 * column_[static_cast<size_t>(x)];
      sum[0] += a == 255 ? px[0] : (px[0] * a + 127) / 255;
      sum[1] += a == 255 ? px[1] : (px[1] * a + 127) / 255;
      sum[2] += a == 255 ? px[2] : (px[2] * a + 127) / 255;
      sum[3] += a;
    }
    NextRow();
  }
  // A wholly transparent row.
  void AddClear() {
    if (y_ < sourceHeight_) NextRow();
  }
  // The surface once every source row came; null before.
  cairo_surface_t* Finish() {
    if (surface_ == nullptr || y_ != sourceHeight_) return nullptr;
    cairo_surface_mark_dirty(surface_);
    cairo_surface_t* done = surface_;
    surface_ = nullptr;
    return done;
  }

 private:
  int RowOf(int y) const { return static_cast<int>(int64_t{y} * height_ / sourceHeight_); }
  void NextRow() {
    const int target = RowOf(y_);
    ++y_;
    ++rows_;
    if (y_ == sourceHeight_ || RowOf(y_) != target) Emit(target);
  }
  // Writes the averages of a target row (over every source pixel it covers, transparent ones
  // too) into the surface and clears the sums.
  void Emit(int target) {
    auto* out = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(surface_) +
                                            static_cast<size_t>(target) * cairo_image_surface_get_stride(surface_));
    for (int x = 0; x < width_; ++x) {
      uint64_t* sum = sums_.data() + 4 * x;
      const uint64_t n = std::max<uint64_t>(1, static_cast<uint64_t>(rows_) * columns_[static_cast<size_t>(x)]);
      const uint32_t r = static_cast<uint32_t>((sum[0] + n / 2) / n), g = static_cast<uint32_t>((sum[1] + n / 2) / n),
                     b = static_cast<uint32_t>((sum[2] + n / 2) / n), a = static_cast<uint32_t>((sum[3] + n / 2) / n);
      out[x] = (a << 24) | (r << 16) | (g << 8) | b;
      sum[0] = sum[1] = sum[2] = sum[3] = 0;
    }
    rows_ = 0;
  }
  cairo_surface_t* surface_ = nullptr;
  int sourceWidth_ = 0, sourceHeight_ = 0, width_ = 0, height_ = 0, y_ = 0;
  int rows_ = 0;                // source rows in the target row being summed
  std::vector<int> column_;     // the target column of each source column
  std::vector<int> columns_;    // how many source columns each target column covers
  std::vector<uint64_t> sums_;  // red, green, blue (premultiplied) and alpha of each target column
};

// ---- PNG ----

uint32_t Be32(const std::string& b, size_t at) {
  const auto* p = reinterpret_cast<const uint8_t*>(b.data() + at);
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Whether the pixels a PNG's header declares can come from the bytes there are: DEFLATE gives at
// most 1032 bytes for one, so a short file that claims a huge picture is refused before the
// decoder takes memory for it. The picture is also held to kMaxPixels.
bool PngHeaderFitsTheFile(const std::string& bytes) {
  static const uint8_t kSignature[8] = {137, 'P', 'N', 'G', 13, 10, 26, 10};
  if (bytes.size() < 33 || std::memcmp(bytes.data(), kSignature, 8) != 0 || bytes.compare(12, 4, "IHDR") != 0) {
    return false;
  }
  const uint64_t width = Be32(bytes, 16), height = Be32(bytes, 20);
  const uint64_t depth = static_cast<uint8_t>(bytes[24]), colorType = static_cast<uint8_t>(bytes[25]);
  const uint64_t channels = colorType == 2 ? 3 : colorType == 4 ? 2 : colorType == 6 ? 4 : 1;
  if (width == 0 || height == 0 || width * height > kMaxPixels) return false;
  const uint64_t rawSize = ((width * depth * channels + 7) / 8 + 1) * height;
  return rawSize <= static_cast<uint64_t>(bytes.size()) * 1032;
}

struct MemoryPng {
  const std::string* bytes;
  size_t at = 0;
};

void ReadPngBytes(png_structp png, png_bytep out, png_size_t length) {
  auto* r = static_cast<MemoryPng*>(png_get_io_ptr(png));
  if (r->bytes->size() - r->at < length) png_error(png, "truncated");
  std::memcpy(out, r->bytes->data() + r->at, length);
  r->at += length;
}

void PngFailed(png_structp png, png_const_charp) { longjmp(png_jmpbuf(png), 1); }
void PngWarned(png_structp, png_const_charp) {}

// Rows are taken one at a time; an interlaced picture, whose rows come in seven passes, is held
// whole.
cairo_surface_t* DecodePngScaled(const std::string& bytes, int width, int height, uint64_t wholeLimit) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngFailed, PngWarned);
  if (png == nullptr) return nullptr;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return nullptr;
  }
  MemoryPng reader{&bytes, 0};
  // Everything with a destructor lives before the jump point: a failure inside the decoder comes
  // back here with these intact.
  std::vector<uint8_t> row, whole;
  RowScaler scaler;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return nullptr;
  }
  png_set_read_fn(png, &reader, ReadPngBytes);
  png_set_user_limits(png, 1u << 26, 1u << 26);
  // Texts, palettes of suggestions, metadata and colour profiles are not shown, so they are
  // skipped unread: the library would take as much memory as such a chunk's length says before
  // it reads a byte of it (a file of a hundred bytes asked for over a gigabyte), even after it
  // has warned that the length is too large.
  static const png_byte kUnused[] = "tEXt\0zTXt\0iTXt\0sPLT\0eXIf\0iCCP\0";
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kUnused, 6);
  png_read_info(png, info);
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const int sourceWidth = static_cast<int>(png_get_image_width(png, info));
  const int sourceHeight = static_cast<int>(png_get_image_height(png, info));
  const uint64_t wholeBytes = uint64_t{4} * static_cast<uint64_t>(sourceWidth) * static_cast<uint64_t>(sourceHeight);
  if (png_get_rowbytes(png, info) != static_cast<size_t>(sourceWidth) * 4 || (passes > 1 && wholeBytes > wholeLimit) ||
      !scaler.Start(sourceWidth, sourceHeight, width, height))
    png_error(png, "refused");
  if (passes > 1) {
    whole.resize(static_cast<size_t>(sourceWidth) * 4 * static_cast<size_t>(sourceHeight));
    for (int pass = 0; pass < passes; ++pass)
      for (int y = 0; y < sourceHeight; ++y)
        png_read_row(png, whole.data() + static_cast<size_t>(y) * sourceWidth * 4, nullptr);
    for (int y = 0; y < sourceHeight; ++y) scaler.Add(whole.data() + static_cast<size_t>(y) * sourceWidth * 4);
  } else {
    row.resize(static_cast<size_t>(sourceWidth) * 4);
    for (int y = 0; y < sourceHeight; ++y) {
      png_read_row(png, row.data(), nullptr);
      scaler.Add(row.data());
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return scaler.Finish();
}

// ---- JPEG ----

// Opens the JPEG and reads its header; colour spaces other than grey, YCbCr and RGB (CMYK) are
// not shown. Call inside the caller's jump point.
bool ReadJpegHeader(jpeg_decompress_struct* info, const std::string& bytes) {
  jpeg_create_decompress(info);
  jpeg_mem_src(info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  if (jpeg_read_header(info, TRUE) != JPEG_HEADER_OK) return false;
  const J_COLOR_SPACE space = info->jpeg_color_space;
  return space == JCS_GRAYSCALE || space == JCS_YCbCr || space == JCS_RGB;
}

bool JpegSize(const std::string& bytes, int* width, int* height) {
  jpeg_decompress_struct info;
  JpegFailure failure;
  info.err = CatchJpegFailures(&failure);
  if (setjmp(failure.back)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  const bool known = ReadJpegHeader(&info, bytes);
  *width = static_cast<int>(info.image_width);
  *height = static_cast<int>(info.image_height);
  jpeg_destroy_decompress(&info);
  return known && *width > 0 && *height > 0;
}

// A baseline picture is decoded a row at a time, at the smallest of the library's eighths of
// its size that still covers the size drawn; a progressive one needs its coefficients whole,
// which the library may hold only up to `wholeLimit` bytes.
cairo_surface_t* DecodeJpegScaled(const std::string& bytes, int width, int height, uint64_t wholeLimit) {
  jpeg_decompress_struct info;
  JpegFailure failure;
  std::vector<uint8_t> row;
  RowScaler scaler;
  info.err = CatchJpegFailures(&failure);
  if (setjmp(failure.back)) {
    jpeg_destroy_decompress(&info);
    return nullptr;
  }
  if (!ReadJpegHeader(&info, bytes)) {
    jpeg_destroy_decompress(&info);
    return nullptr;
  }
  info.mem->max_memory_to_use = static_cast<long>(std::min<uint64_t>(wholeLimit, LONG_MAX));
  info.out_color_space = JCS_EXT_RGBA;
  for (unsigned int eighths = 1; eighths <= 8; ++eighths) {
    info.scale_num = eighths;
    info.scale_denom = 8;
    jpeg_calc_output_dimensions(&info);
    if (info.output_width >= static_cast<JDIMENSION>(width) && info.output_height >= static_cast<JDIMENSION>(height))
      break;
  }
  jpeg_start_decompress(&info);
  if (info.output_components != 4 ||
      !scaler.Start(static_cast<int>(info.output_width), static_cast<int>(info.output_height), width, height)) {
    jpeg_destroy_decompress(&info);
    return nullptr;
  }
  row.resize(static_cast<size_t>(info.output_width) * 4);
  while (info.output_scanline < info.output_height) {
    JSAMPROW at = row.data();
    if (jpeg_read_scanlines(&info, &at, 1) != 1) break;
    scaler.Add(row.data());
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return scaler.Finish();
}

// ---- GIF ----

uint32_t Le16(const std::string& b, size_t at) {
  const auto* p = reinterpret_cast<const uint8_t*>(b.data() + at);
  return uint32_t{p[0]} | uint32_t{p[1]} << 8;
}

// The first image of a GIF file: its place on the logical screen, its colours and its LZW data.
struct GifFrame {
  int left = 0, top = 0, width = 0, height = 0;
  bool interlaced = false;
  int transparent = -1;
  std::vector<uint32_t> colours;  // 0xRRGGBB
  int codeSize = 0;
  std::string data;  // the sub-blocks joined
};

// Walks the blocks up to the first image; false when the file ends or breaks before its data.
bool ReadGifFrame(const std::string& b, GifFrame* frame) {
  if (b.size() < 13) return false;
  size_t at = 13;
  auto table = [&](uint8_t flags, std::vector<uint32_t>* colours) {
    if (!(flags & 0x80)) return true;
    const size_t n = size_t{2} << (flags & 7);
    if (b.size() - at < 3 * n) return false;
    colours->resize(n);
    for (size_t i = 0; i < n; ++i)
      (*colours)[i] = static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3 * i])) << 16 |
                      static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3 * i + 1])) << 8 |
                      static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3 * i + 2]));
    at += 3 * n;
    return true;
  };
  // Joins (or, without `into`, skips) sub-blocks up to their terminator.
  auto blocks = [&](std::string* into) {
    while (at < b.size()) {
      const size_t n = static_cast<uint8_t>(b[at++]);
      if (n == 0) return true;
      if (b.size() - at < n) return false;
      if (into != nullptr) into->append(b, at, n);
      at += n;
    }
    return false;
  };
  if (!table(static_cast<uint8_t>(b[10]), &frame->colours)) return false;
  while (at < b.size()) {
    const uint8_t kind = static_cast<uint8_t>(b[at++]);
    if (kind == 0x21) {  // an extension: only the graphic control one matters, for transparency
      if (at >= b.size()) return false;
      const uint8_t label = static_cast<uint8_t>(b[at++]);
      if (label == 0xF9 && b.size() - at >= 5 && static_cast<uint8_t>(b[at]) >= 4) {
        if (b[at + 1] & 1) frame->transparent = static_cast<uint8_t>(b[at + 4]);
      }
      if (!blocks(nullptr)) return false;
    } else if (kind == 0x2C) {  // the image
      if (b.size() - at < 10) return false;
      frame->left = static_cast<int>(Le16(b, at));
      frame->top = static_cast<int>(Le16(b, at + 2));
      frame->width = static_cast<int>(Le16(b, at + 4));
      frame->height = static_cast<int>(Le16(b, at + 6));
      const uint8_t flags = static_cast<uint8_t>(b[at + 8]);
      frame->interlaced = (flags & 0x40) != 0;
      at += 9;
      if (flags & 0x80) {
        frame->colours.clear();
        if (!table(flags, &frame->colours)) return false;
      }
      if (at >= b.size()) return false;
      frame->codeSize = static_cast<uint8_t>(b[at++]);
      if (frame->codeSize < 1 || frame->codeSize > 8) return false;
      blocks(&frame->data);  // a picture cut short shows what came
      return true;
    } else {
      return false;  // the trailer, or no block at all, before any image
    }
  }
  return false;
}

// Decodes GIF's LZW into `out` (its size the number of pixels): how many pixels the data reached.
// Damaged data ends the picture where it breaks.
size_t DecodeGifLzw(const std::string& data, int codeSize, std::vector<uint8_t>* out) {
  constexpr int kCodes = 4096;
  std::vector<uint16_t> prefix(kCodes), length(kCodes);
  std::vector<uint8_t> suffix(kCodes), first(kCodes);
  const int clear = 1 << codeSize, end = clear + 1;
  for (int i = 0; i < clear; ++i) {
    suffix[static_cast<size_t>(i)] = first[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    length[static_cast<size_t>(i)] = 1;
  }
  int bits = codeSize + 1, next = clear + 2, previous = -1;
  size_t written = 0, bitAt = 0;
  const size_t total = out->size(), available = data.size() * 8;
  while (written < total && bitAt + static_cast<size_t>(bits) <= available) {
    int code = 0;
    for (int i = 0; i < bits; ++i, ++bitAt)
      code |= ((static_cast<uint8_t>(data[bitAt / 8]) >> (bitAt % 8)) & 1) << i;
    if (code == clear) {
      bits = codeSize + 1;
      next = clear + 2;
      previous = -1;
      continue;
    }
    if (code == end) break;
    if (previous < 0) {
      if (code >= clear) break;
    } else {
      if (code > next || (code == next && next >= kCodes)) break;
      if (next < kCodes) {
        const uint8_t head = code == next ? first[static_cast<size_t>(previous)] : first[static_cast<size_t>(code)];
        prefix[static_cast<size_t>(next)] = static_cast<uint16_t>(previous);
        suffix[static_cast<size_t>(next)] = head;
        first[static_cast<size_t>(next)] = first[static_cast<size_t>(previous)];
        length[static_cast<size_t>(next)] = static_cast<uint16_t>(length[static_cast<size_t>(previous)] + 1);
        ++next;
        if (next >= (1 << bits) && bits < 12) ++bits;
      }
    }
    // The code's string, written from its last index back.
    const size_t n = length[static_cast<size_t>(code)];
    int c = code;
    for (size_t i = n; i-- > 0;) {
      if (written + i < total) (*out)[written + i] = suffix[static_cast<size_t>(c)];
      c = prefix[static_cast<size_t>(c)];
    }
    written += n;
    previous = code;
  }
  return std::min(written, total);
}

bool GifSize(const std::string& bytes, int* width, int* height) {
  if (bytes.size() < 13) return false;
  *width = static_cast<int>(Le16(bytes, 6));
  *height = static_cast<int>(Le16(bytes, 8));
  return *width > 0 && *height > 0;
}

// The first image on its logical screen (what it leaves uncovered, and what its data did not
// reach, is transparent); its indices are held whole, a byte a pixel, as interlaced rows come
// out of order.
cairo_surface_t* DecodeGifScaled(const std::string& bytes, int width, int height, uint64_t wholeLimit) {
  int screenWidth = 0, screenHeight = 0;
  GifFrame frame;
  if (!GifSize(bytes, &screenWidth, &screenHeight) || !ReadGifFrame(bytes, &frame)) return nullptr;
  const uint64_t framePixels = static_cast<uint64_t>(frame.width) * static_cast<uint64_t>(frame.height);
  if (framePixels > wholeLimit || framePixels > kMaxPixels) return nullptr;
  RowScaler scaler;
  if (!scaler.Start(screenWidth, screenHeight, width, height)) return nullptr;
  // An index no colour answers (and the transparent one) shows nothing.
  const int none = frame.transparent >= 0 ? frame.transparent : 256;
  std::vector<uint8_t> indices(static_cast<size_t>(framePixels));
  const size_t reached = DecodeGifLzw(frame.data, frame.codeSize, &indices);
  // Which stored row each row of the frame is.
  std::vector<int> stored(static_cast<size_t>(frame.height));
  if (frame.interlaced) {
    int n = 0;
    constexpr int kPasses[4][2] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};  // first row, step
    for (const auto& pass : kPasses)
      for (int y = pass[0]; y < frame.height; y += pass[1]) stored[static_cast<size_t>(y)] = n++;
  } else {
    for (int y = 0; y < frame.height; ++y) stored[static_cast<size_t>(y)] = y;
  }
  // Rows and columns the image leaves uncovered cost nothing: a screen far larger than its image
  // is no more work than the image.
  std::vector<uint8_t> row(static_cast<size_t>(screenWidth) * 4);
  const int from = std::min(std::max(frame.left, 0), screenWidth);
  const int to = std::min(frame.left + frame.width, screenWidth);
  for (int y = 0; y < screenHeight; ++y) {
    const int fy = y - frame.top;
    if (fy < 0 || fy >= frame.height || from >= to) {
      scaler.AddClear();
      continue;
    }
    std::fill(row.begin() + 4 * from, row.begin() + 4 * to, 0);
    const size_t rowAt = static_cast<size_t>(stored[static_cast<size_t>(fy)]) * static_cast<size_t>(frame.width);
    for (int x = from; x < to; ++x) {
      if (rowAt + static_cast<size_t>(x - frame.left) >= reached) break;  // the data ended before it
      const int index = indices[rowAt + static_cast<size_t>(x - frame.left)];
      if (index == none || static_cast<size_t>(index) >= frame.colours.size()) continue;
      const uint32_t c = frame.colours[static_cast<size_t>(index)];
      uint8_t* px = row.data() + 4 * static_cast<size_t>(x);
      px[0] = static_cast<uint8_t>(c >> 16);
      px[1] = static_cast<uint8_t>(c >> 8);
      px[2] = static_cast<uint8_t>(c);
      px[3] = 255;
    }
    scaler.Add(row.data(), from, to);
  }
  return scaler.Finish();
}


// ---- SVG ----

// Longer drawings are not read: a page cannot make the library hold and walk without end.
constexpr size_t kMostSvgBytes = size_t{8} << 20;
// A drawing's own size past this (either way) is held to it, its proportions kept.
constexpr double kMostSvgSide = 16384;

// A handle on the drawing, or null. No base address is given: the library then follows no
// reference but to the drawing's own elements and data: addresses, so no file is read and
// nothing fetched, whatever the drawing names. Entity declarations (which could name files, or
// grow without bound) are refused before the library sees the text, and the library's own
// limits on elements and nesting stay on.
RsvgHandle* ParseSvg(const std::string& text) {
  if (text.empty() || text.size() > kMostSvgBytes || text.find("<!ENTITY") != std::string::npos) return nullptr;
  GInputStream* stream = g_memory_input_stream_new_from_data(text.data(), static_cast<gssize>(text.size()), nullptr);
  GError* error = nullptr;
  RsvgHandle* handle = rsvg_handle_new_from_stream_sync(stream, nullptr, RSVG_HANDLE_FLAGS_NONE, nullptr, &error);
  g_object_unref(stream);
  if (error != nullptr) g_error_free(error);
  if (handle != nullptr) rsvg_handle_set_dpi(handle, 96);
  return handle;
}

// The drawings a thread read last, by their text: a page's paints, and a picture's size and its
// copies, read the same drawing again and again. Only drawings up to kKeptSvgBytes are kept.
constexpr size_t kKeptSvgs = 4;
constexpr size_t kKeptSvgBytes = size_t{1} << 20;

class KeptSvgs {
 public:
  KeptSvgs() = default;
  KeptSvgs(const KeptSvgs&) = delete;
  KeptSvgs& operator=(const KeptSvgs&) = delete;
  ~KeptSvgs() {
    for (Kept& k : kept_) g_object_unref(k.handle);
  }
  // A reference of the caller's own; null when the text is no drawing.
  RsvgHandle* Open(const std::string& text) {
    for (size_t i = 0; i < kept_.size(); ++i) {
      if (kept_[i].text == text) {
        std::rotate(kept_.begin() + static_cast<ptrdiff_t>(i), kept_.begin() + static_cast<ptrdiff_t>(i) + 1,
                    kept_.end());
        return static_cast<RsvgHandle*>(g_object_ref(kept_.back().handle));
      }
    }
    RsvgHandle* handle = ParseSvg(text);
    if (handle == nullptr || text.size() > kKeptSvgBytes) return handle;
    if (kept_.size() == kKeptSvgs) {
      g_object_unref(kept_.front().handle);
      kept_.erase(kept_.begin());
    }
    kept_.push_back(Kept{text, static_cast<RsvgHandle*>(g_object_ref(handle))});
    return handle;
  }

 private:
  struct Kept {
    std::string text;
    RsvgHandle* handle;
  };
  std::vector<Kept> kept_;  // the last used last
};

RsvgHandle* OpenSvg(const std::string& text) {
  thread_local KeptSvgs kept;
  return kept.Open(text);
}

// A length of the drawing's width or height in pixels; none for a percentage.
bool AbsolutePixels(const RsvgLength& length, double* pixels) {
  constexpr double kEm = 16;  // the drawing's own default font size
  switch (length.unit) {
    case RSVG_UNIT_PX: *pixels = length.length; break;
    case RSVG_UNIT_EM: *pixels = length.length * kEm; break;
    case RSVG_UNIT_EX: *pixels = length.length * kEm / 2; break;
    case RSVG_UNIT_IN: *pixels = length.length * 96; break;
    case RSVG_UNIT_CM: *pixels = length.length * 96 / 2.54; break;
    case RSVG_UNIT_MM: *pixels = length.length * 96 / 25.4; break;
    case RSVG_UNIT_PT: *pixels = length.length * 96 / 72; break;
    case RSVG_UNIT_PC: *pixels = length.length * 96 / 6; break;
    default: return false;
  }
  return std::isfinite(*pixels) && *pixels > 0;
}

}  // namespace

bool LooksLikeSvg(const std::string& bytes) {
  std::string_view t(bytes);
  if (t.substr(0, 3) == "\xEF\xBB\xBF") t.remove_prefix(3);
  // At most this far in: a picture is known by its start, not found in a file of something else.
  constexpr size_t kLookAhead = 4096;
  t = t.substr(0, kLookAhead);
  auto skipSpace = [&] {
    while (!t.empty() && (t[0] == ' ' || t[0] == '\t' || t[0] == '\r' || t[0] == '\n')) t.remove_prefix(1);
  };
  auto skipPast = [&](std::string_view end) {
    const size_t at = t.find(end);
    if (at == std::string_view::npos) return false;
    t.remove_prefix(at + end.size());
    return true;
  };
  for (;;) {
    skipSpace();
    if (t.substr(0, 5) == "<?xml") {
      if (!skipPast("?>")) return false;
    } else if (t.substr(0, 4) == "<!--") {
      if (!skipPast("-->")) return false;
    } else if (t.substr(0, 9) == "<!DOCTYPE") {
      // An internal subset ends with "]>".
      const size_t bracket = t.find('['), close = t.find('>');
      if (!skipPast(bracket != std::string_view::npos && bracket < close ? "]>" : ">")) return false;
    } else {
      break;
    }
  }
  if (t.substr(0, 4) != "<svg" || t.size() < 5) return false;
  const char after = t[4];
  return after == ' ' || after == '\t' || after == '\r' || after == '\n' || after == '>' || after == '/';
}

bool SvgSize(const std::string& text, int* width, int* height) {
  RsvgHandle* handle = OpenSvg(text);
  if (handle == nullptr) return false;
  gboolean hasWidth = FALSE, hasHeight = FALSE, hasViewBox = FALSE;
  RsvgLength w{}, h{};
  RsvgRectangle viewBox{};
  rsvg_handle_get_intrinsic_dimensions(handle, &hasWidth, &w, &hasHeight, &h, &hasViewBox, &viewBox);
  g_object_unref(handle);
  double pw = 0, ph = 0;
  const bool knownWidth = hasWidth && AbsolutePixels(w, &pw), knownHeight = hasHeight && AbsolutePixels(h, &ph);
  const bool proportions = hasViewBox && viewBox.width > 0 && viewBox.height > 0 && std::isfinite(viewBox.width) &&
                           std::isfinite(viewBox.height);
  if (knownWidth && !knownHeight) ph = proportions ? pw * viewBox.height / viewBox.width : 150;
  if (!knownWidth && knownHeight) pw = proportions ? ph * viewBox.width / viewBox.height : 300;
  if (!knownWidth && !knownHeight) {
    pw = proportions ? viewBox.width : 300;
    ph = proportions ? viewBox.height : 150;
  }
  if (!std::isfinite(pw) || !std::isfinite(ph) || pw <= 0 || ph <= 0) return false;
  const double over = std::max({pw / kMostSvgSide, ph / kMostSvgSide,
                                std::sqrt(pw * ph / static_cast<double>(kMaxPixels)), 1.0});
  *width = std::max(1, static_cast<int>(std::lround(pw / over)));
  *height = std::max(1, static_cast<int>(std::lround(ph / over)));
  return true;
}

bool SvgElementBounds(const std::string& text, const char* id, double* x, double* y, double* width,
                      double* height) {
  RsvgHandle* handle = OpenSvg(text);
  if (handle == nullptr) return false;
  RsvgRectangle ink{}, logical{};
  GError* error = nullptr;
  const bool found = rsvg_handle_get_geometry_for_element(handle, id, &ink, &logical, &error);
  if (error != nullptr) g_error_free(error);
  g_object_unref(handle);
  if (!found || !std::isfinite(logical.x) || !std::isfinite(logical.y) || !std::isfinite(logical.width) ||
      !std::isfinite(logical.height)) {
    return false;
  }
  *x = logical.x;
  *y = logical.y;
  *width = logical.width;
  *height = logical.height;
  return true;
}

bool DrawSvg(cairo_t* cr, const std::string& text, double x, double y, double width, double height) {
  if (cr == nullptr || !(width > 0) || !(height > 0)) return false;
  RsvgHandle* handle = OpenSvg(text);
  if (handle == nullptr) return false;
  const RsvgRectangle viewport{x, y, width, height};
  GError* error = nullptr;
  cairo_save(cr);
  const bool drawn = rsvg_handle_render_document(handle, cr, &viewport, &error);
  cairo_restore(cr);
  if (error != nullptr) g_error_free(error);
  g_object_unref(handle);
  return drawn;
}

cairo_surface_t* DrawnSvg(const std::string& text, int width, int height) {
  if (width < 1 || height < 1 || static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > kMaxPixels)
    return nullptr;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  cairo_t* cr = cairo_create(surface);
  const bool drawn = DrawSvg(cr, text, 0, 0, width, height);
  cairo_destroy(cr);
  if (!drawn) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  cairo_surface_flush(surface);
  return surface;
}

bool AddressNamesSvg(const std::string& url) {
  auto lower = [](std::string_view v) {
    std::string out(v);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  if (lower(std::string_view(url).substr(0, 5)) == "data:") {
    const std::string type = lower(std::string_view(url).substr(5, url.find_first_of(";,", 5) - 5));
    return type == "image/svg+xml";
  }
  const std::string path = lower(std::string_view(url).substr(0, url.find_first_of("?#")));
  return path.size() > 4 && path.compare(path.size() - 4, 4, ".svg") == 0;
}

bool PictureIsDrawing(const std::string& bytes) { return FormatOf(bytes) == Format::kSvg; }

bool PictureSize(const std::string& bytes, int* width, int* height) {
  int w = 0, h = 0;
  bool known = false;
  switch (FormatOf(bytes)) {
    case Format::kPng:
      known = PngHeaderFitsTheFile(bytes);
      if (known) {
        w = static_cast<int>(Be32(bytes, 16));
        h = static_cast<int>(Be32(bytes, 20));
      }
      break;
    case Format::kJpeg: known = JpegSize(bytes, &w, &h); break;
    case Format::kGif: known = GifSize(bytes, &w, &h); break;
    case Format::kSvg: known = SvgSize(bytes, &w, &h); break;
    case Format::kNone: break;
  }
  if (!known || w <= 0 || h <= 0 || static_cast<uint64_t>(w) * static_cast<uint64_t>(h) > kMaxPixels) return false;
  *width = w;
  *height = h;
  return true;
}

cairo_surface_t* DecodePictureScaled(const std::string& bytes, int width, int height, uint64_t wholeLimit) {
  switch (FormatOf(bytes)) {
    case Format::kPng: return DecodePngScaled(bytes, width, height, wholeLimit);
    case Format::kJpeg: return DecodeJpegScaled(bytes, width, height, wholeLimit);
    case Format::kGif: return DecodeGifScaled(bytes, width, height, wholeLimit);
    case Format::kSvg: return DrawnSvg(bytes, width, height);
    case Format::kNone: break;
  }
  return nullptr;
}

}  // namespace platform::html::layout
