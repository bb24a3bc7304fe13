// PNG decoding: chunk walk, zlib inflate of the joined IDAT data straight into the row
// buffer, unfiltering in place, then expansion of every colour type and depth to 8-bit RGB
// or RGBA. Never allocates from a header it has not checked (width x height in 64 bits
// against kPNGMaxPixels) and never reads past the file.
#include "ui/image/png.h"

#include <zlib.h>

#include <cstring>
#include <string>

#include "package/paths.h"

namespace {

constexpr uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

// The casts come before the shifts so that a first byte of 128 or more does not overflow a signed
// int. Bytes 0, 0, 1, 2 give 258.
uint32_t BigEndian32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// The picture's format as read from the file. BitsPerPixel and RowBytes are meaningful only once
// channels is set from the colour type.
struct Header {
  uint32_t width = 0, height = 0;
  int depth = 0, colorType = 0;
  int channels = 0;
  int BitsPerPixel() const { return depth * channels; }
  // Rounds up to whole bytes and leaves out the filter byte before each row: 10 pixels of 1 bit
  // take (10 + 7) / 8 = 2 bytes.
  size_t RowBytes() const { return (static_cast<size_t>(width) * BitsPerPixel() + 7) / 8; }
};

// PNGReadImage calls this before ChannelsOf, so an unknown colour type is refused here and never
// reaches the row arithmetic with 0 channels.
bool ValidDepth(int colorType, int depth) {
  switch (colorType) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6: return depth == 8 || depth == 16;
    default: return false;
  }
}

// Counts samples stored per pixel, alpha included. A palette pixel is a single index, hence 1 for
// type 3.
int ChannelsOf(int colorType) {
  switch (colorType) {
    case 0: return 1;
    case 2: return 3;
    case 3: return 1;
    case 4: return 2;
    case 6: return 4;
    default: return 0;
  }
}

// Restores the bytes in place. Rows must go top to bottom and bytes left to right, since each
// filter adds to neighbours that are already restored. raw must hold height rows of RowBytes() + 1
// bytes; the filter bytes stay where they are.
bool Unfilter(std::vector<uint8_t>& raw, const Header& h) {
  size_t rowBytes = h.RowBytes();
  size_t stride = rowBytes + 1;
  // Filters look back a whole pixel, but at least one byte: 16-bit RGB gives 6, and a 4-bit
  // palette picture gives 1 rather than 0.
  size_t bpp = std::max(1, h.BitsPerPixel() / 8);
  // Stands in for the row above the first one, which the format treats as zeros.
  std::vector<uint8_t> zero(rowBytes, 0);
  for (uint32_t y = 0; y < h.height; ++y) {
    uint8_t* row = raw.data() + y * stride;
    uint8_t filter = row[0];
    uint8_t* cur = row + 1;
    const uint8_t* prior = y == 0 ? zero.data() : raw.data() + (y - 1) * stride + 1;
    switch (filter) {
      case 0:
        break;
      case 1:
        // Starts at bpp because the first pixel has nothing to its left and is stored as it is.
        for (size_t i = bpp; i < rowBytes; ++i) cur[i] = static_cast<uint8_t>(cur[i] + cur[i - bpp]);
        break;
      case 2:
        for (size_t i = 0; i < rowBytes; ++i) cur[i] = static_cast<uint8_t>(cur[i] + prior[i]);
        break;
      case 3:
        for (size_t i = 0; i < rowBytes; ++i) {
          int left = i >= bpp ? cur[i - bpp] : 0;
          // The sum is formed in int so its ninth bit survives: 200 and 100 average to 150, where
          // an 8-bit sum would wrap to 44 and give 22.
          cur[i] = static_cast<uint8_t>(cur[i] + ((left + prior[i]) >> 1));
        }
        break;
      case 4:
        for (size_t i = 0; i < rowBytes; ++i) {
          int left = i >= bpp ? cur[i - bpp] : 0;
          int upperLeft = i >= bpp ? prior[i - bpp] : 0;
          cur[i] = static_cast<uint8_t>(cur[i] + PaethPredictor(left, prior[i], upperLeft));
        }
        break;
      default:
        return false;
    }
  }
  return true;
}

// Sample x of a row at the header's depth (for depths below 8, the high bits come first).
uint32_t Sample(const uint8_t* row, uint32_t index, int depth) {
  switch (depth) {
    case 16: return (static_cast<uint32_t>(row[index * 2]) << 8) | row[index * 2 + 1];
    case 8: return row[index];
    default: {
      // At depth 2, sample 5 starts at bit 10, so it lies in byte 1 with a shift of 8 - 2 - 2 = 4
      // and a mask of 3.
      uint32_t bit = index * depth;
      uint32_t shift = 8 - depth - (bit % 8);
      return (row[bit / 8] >> shift) & ((1u << depth) - 1);
    }
  }
}

// A sample scaled to 8 bits: the high byte of a 16-bit sample, low depths spread over 0..255.
uint8_t To8(uint32_t v, int depth) {
  if (depth == 16) return static_cast<uint8_t>(v >> 8);
  if (depth == 8) return static_cast<uint8_t>(v);
  // Dividing by the largest value of the depth maps it to exactly 255: at depth 2, the values 0 to
  // 3 become 0, 85, 170 and 255.
  return static_cast<uint8_t>(v * 255 / ((1u << depth) - 1));
}

}  // namespace

// Picks whichever of left (a), above (b) and upper left (c) is closest to a + b - c. With 10, 20
// and 12 the estimate is 18, the distances are 8, 2 and 6, and the result is 20. Ties go to a,
// then b; that order must not change, because the encoder made the same choice.
uint8_t PaethPredictor(int a, int b, int c) {
  int p = a + b - c;
  int pa = p > a ? p - a : a - p;
  int pb = p > b ? p - b : b - p;
  int pc = p > c ? p - c : c - p;
  if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
  if (pb <= pc) return static_cast<uint8_t>(b);
  return static_cast<uint8_t>(c);
}

// Validates the header, gathers the chunks, inflates, unfilters and expands, in that order. Any
// failure returns null, never a partial picture. The result has 4 bytes per pixel if the file can
// carry transparency, else 3.
std::unique_ptr<PNGImage> PNGReadImage(const uint8_t* data, size_t size) {
  // 33 bytes are the signature (8) plus the whole header chunk (25), so the fixed offsets below
  // stay inside the data.
  if (data == nullptr || size < 33 || std::memcmp(data, kSignature, 8) != 0) return nullptr;
  if (BigEndian32(data + 8) != 13 || std::memcmp(data + 12, "IHDR", 4) != 0) return nullptr;
  Header h;
  h.width = BigEndian32(data + 16);
  h.height = BigEndian32(data + 20);
  h.depth = data[24];
  h.colorType = data[25];
  // Interlaced files are outside the accepted format, as are unknown methods.
  if (data[26] != 0 || data[27] != 0 || data[28] != 0) return nullptr;
  // The upper bounds also let width and height fit the signed LONG fields of a bitmap header.
  if (h.width == 0 || h.height == 0 || h.width > 0x7FFFFFFF || h.height > 0x7FFFFFFF) return nullptr;
  if (!ValidDepth(h.colorType, h.depth)) return nullptr;
  h.channels = ChannelsOf(h.colorType);
  // The product must be 64-bit: 70000 x 70000 would wrap to 605,032,704 in 32 bits.
  if (static_cast<uint64_t>(h.width) * h.height > kPNGMaxPixels) return nullptr;

  std::vector<uint8_t> compressed;
  std::vector<uint8_t> palette;  // RGB triples
  std::vector<uint8_t> paletteAlpha;
  bool hasKey = false;
  uint32_t key[3] = {0, 0, 0};
  bool ended = false;
  bool sawData = false;
  size_t pos = 33;
  // The condition guarantees that the length and type can be read before the chunk's full extent
  // is checked.
  while (pos + 8 <= size) {
    uint32_t length = BigEndian32(data + pos);
    const uint8_t* type = data + pos + 4;
    // The 12 bytes are the length, type and checksum fields around the body. Adding in 64 bits
    // keeps a large length from wrapping past the comparison.
    if (length > 0x7FFFFFFF || static_cast<uint64_t>(pos) + 12 + length > size) return nullptr;
    const uint8_t* body = data + pos + 8;
    if (std::memcmp(type, "IDAT", 4) == 0) {
      // The compressed stream may be split between chunks at any byte, so the bodies are joined
      // before inflating.
      compressed.insert(compressed.end(), body, body + length);
      sawData = true;
    } else if (std::memcmp(type, "PLTE", 4) == 0) {
      if (length % 3 != 0 || length / 3 > 256 || length == 0) return nullptr;
      palette.assign(body, body + length);
    } else if (std::memcmp(type, "tRNS", 4) == 0) {
      if (h.colorType == 3) {
        // May hold fewer entries than the palette; colours beyond its end stay opaque.
        paletteAlpha.assign(body, body + std::min<uint32_t>(length, 256));
      } else if (h.colorType == 0 && length >= 2) {
        hasKey = true;
        key[0] = (body[0] << 8) | body[1];
      } else if (h.colorType == 2 && length >= 6) {
        hasKey = true;
        for (int i = 0; i < 3; ++i) key[i] = (body[i * 2] << 8) | body[i * 2 + 1];
      }
    } else if (std::memcmp(type, "IEND", 4) == 0) {
      ended = true;
      break;
    } else if ((type[0] & 0x20) == 0) {
      // An unknown critical chunk: the picture cannot be decoded correctly without it.
      return nullptr;
    }
    // Reached by chunks used above and by optional ones that are skipped.
    pos += 12 + static_cast<size_t>(length);
  }
  // A file without its end chunk counts as cut short, even if its pixel data was complete.
  if (!ended || !sawData || (h.colorType == 3 && palette.empty())) return nullptr;

  size_t rowBytes = h.RowBytes();
  // Each row carries one filter byte ahead of its pixels.
  uint64_t rawSize = static_cast<uint64_t>(rowBytes + 1) * h.height;
  // DEFLATE expands at most 1032 to 1: data that cannot hold the picture fails before the
  // picture's memory is taken.
  if (rawSize > static_cast<uint64_t>(compressed.size()) * 1032 + 1032) return nullptr;
  std::vector<uint8_t> raw(rawSize);
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return nullptr;
  z.next_in = compressed.data();
  z.avail_in = static_cast<uInt>(compressed.size());
  z.next_out = raw.data();
  z.avail_out = static_cast<uInt>(raw.size());
  // The buffer has exactly the expected size, so one call is enough.
  int rc = inflate(&z, Z_FINISH);
  // This is the real test of completeness. With a full buffer, Z_BUF_ERROR is accepted below,
  // since it can only mean that the stream had not reached its end when the room ran out.
  bool filled = z.avail_out == 0;
  inflateEnd(&z);
  // The image must be complete; a stream that ends early or is corrupt fails the load.
  if (!filled || (rc != Z_STREAM_END && rc != Z_BUF_ERROR && rc != Z_OK)) return nullptr;
  if (!Unfilter(raw, h)) return nullptr;

  bool alpha = h.colorType == 4 || h.colorType == 6 || hasKey || !paletteAlpha.empty();
  auto image = std::make_unique<PNGImage>();
  image->width = h.width;
  image->height = h.height;
  image->bytesPerPixel = alpha ? 4 : 3;
  image->rows.assign(image->RowSize() * h.height + 1, 0);
  for (uint32_t y = 0; y < h.height; ++y) {
    const uint8_t* in = raw.data() + y * (rowBytes + 1) + 1;
    uint8_t* out = image->rows.data() + y * image->RowSize() + 1;
    for (uint32_t x = 0; x < h.width; ++x) {
      // Starts as opaque black, so cases that set no alpha or find no palette entry need no extra
      // code.
      uint8_t rgba[4] = {0, 0, 0, 255};
      switch (h.colorType) {
        case 0: {
          uint32_t v = Sample(in, x, h.depth);
          rgba[0] = rgba[1] = rgba[2] = To8(v, h.depth);
          // The key is compared with the raw sample, not the scaled one: 16-bit values 0x1234 and
          // 0x12FF both scale to 0x12, but only one can be the key.
          if (hasKey && v == key[0]) rgba[3] = 0;
          break;
        }
        case 2: {
          uint32_t v[3];
          for (int c = 0; c < 3; ++c) {
            v[c] = Sample(in, x * 3 + c, h.depth);
            rgba[c] = To8(v[c], h.depth);
          }
          if (hasKey && v[0] == key[0] && v[1] == key[1] && v[2] == key[2]) rgba[3] = 0;
          break;
        }
        case 3: {
          uint32_t index = Sample(in, x, h.depth);
          // An index past the palette reads as black, as common decoders do.
          if (index * 3 + 2 < palette.size()) {
            rgba[0] = palette[index * 3];
            rgba[1] = palette[index * 3 + 1];
            rgba[2] = palette[index * 3 + 2];
          }
          if (index < paletteAlpha.size()) rgba[3] = paletteAlpha[index];
          break;
        }
        case 4:
          rgba[0] = rgba[1] = rgba[2] = To8(Sample(in, x * 2, h.depth), h.depth);
          rgba[3] = To8(Sample(in, x * 2 + 1, h.depth), h.depth);
          break;
        case 6:
          for (int c = 0; c < 4; ++c) rgba[c] = To8(Sample(in, x * 4 + c, h.depth), h.depth);
          break;
      }
      // With 3 bytes per pixel the alpha in rgba[3] is left out.
      std::memcpy(out + static_cast<size_t>(x) * image->bytesPerPixel, rgba, image->bytesPerPixel);
    }
  }
  return image;
}

// Null covers both a file that cannot be read and one that does not decode.
std::unique_ptr<PNGImage> ReadPNGFile(std::string_view path) {
  vyr::package::Bytes bytes;
  if (!vyr::package::ReadWholeFile(path, &bytes)) return nullptr;
  return PNGReadImage(bytes.data(), bytes.size());
}

// Makes a 32-bit DIB section that the caller must delete. Colours are copied as they are, not
// multiplied by alpha. perPixelAlpha may be null; otherwise it is 0 on failure.
HBITMAP PNGToDIBSection(const PNGImage* image, int32_t* perPixelAlpha) {
  if (perPixelAlpha != nullptr) *perPixelAlpha = 0;
  if (image == nullptr || (image->bytesPerPixel != 3 && image->bytesPerPixel != 4)) return nullptr;
  if (image->width > 0x7FFFFFFF || image->height > 0x7FFFFFFF) return nullptr;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = static_cast<LONG>(image->width);
  info.bmiHeader.biHeight = static_cast<LONG>(image->height);
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap == nullptr || bits == nullptr) return nullptr;
  auto* pixels = static_cast<uint8_t*>(bits);
  bool anyAlpha = false;
  for (uint32_t y = 0; y < image->height; ++y) {
    // Bottom-up: the last PNG row is the first DIB row.
    const uint8_t* in = image->Row(y);
    // Rows of 4-byte pixels are already aligned as a DIB requires, so no padding enters the
    // offset.
    uint8_t* out = pixels + static_cast<size_t>(image->height - 1 - y) * image->width * 4;
    for (uint32_t x = 0; x < image->width; ++x) {
      const uint8_t* p = in + static_cast<size_t>(x) * image->bytesPerPixel;
      uint8_t a = image->bytesPerPixel == 4 ? p[3] : 255;
      // DIB pixels are stored blue, green, red, alpha, the reverse of the PNG's colour order.
      out[x * 4] = p[2];
      out[x * 4 + 1] = p[1];
      out[x * 4 + 2] = p[0];
      out[x * 4 + 3] = a;
      // Judged by the pixels, not the format: an RGBA picture whose alpha is 255 throughout
      // reports 0.
      anyAlpha = anyAlpha || a != 255;
    }
  }
  if (perPixelAlpha != nullptr) *perPixelAlpha = anyAlpha ? 1 : 0;
  return bitmap;
}

namespace {

// Deflate header fields, least significant bit first, from a bit position of the input.
struct BitCursor {
  const uint8_t* data;
  uint64_t size;
  // Counted from the start of data across all bytes, so a block may begin in the middle of a byte.
  uint64_t bit;
  bool Get(int n, uint32_t* value) {
    *value = 0;
    // From a byte of 0x06, Get(1) gives 0 and a following Get(2) gives 3. If the input runs out,
    // value holds only the bits read so far and the result is false.
    for (int i = 0; i < n; ++i, ++bit) {
      if (bit / 8 >= size) return false;
      *value |= static_cast<uint32_t>((data[bit / 8] >> (bit % 8)) & 1) << i;
    }
    return true;
  }
};

// zlib gives one message for both faults of a dynamic block's length repeats; the block that
// failed (starting at `startBit`) is read again up to its first fault to tell a repeat with
// no previous length (true) from repeats running past the number of lengths.
bool RepeatWithoutPreviousLength(const uint8_t* input, uint32_t size, uint64_t startBit) {
  BitCursor in{input, size, startBit};
  uint32_t last, type, hlit, hdist, hclen;
  // Only dynamic blocks (type 2) carry length repeats, so any other block cannot have this fault.
  if (!in.Get(1, &last) || !in.Get(2, &type) || type != 2) return false;
  if (!in.Get(5, &hlit) || !in.Get(5, &hdist) || !in.Get(4, &hclen)) return false;
  // Lengths are sent in this order, not by symbol number. Symbols whose length is not sent keep 0,
  // meaning unused.
  static constexpr int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  int lengths[19] = {};
  // hclen has 4 bits, so at most 15 + 4 = 19 lengths are read and the table index stays in range.
  for (uint32_t i = 0; i < hclen + 4; ++i) {
    uint32_t v;
    if (!in.Get(3, &v)) return false;
    lengths[kOrder[i]] = static_cast<int>(v);
  }
  // Canonical code of the code-length alphabet: counts per length, symbols by length.
  int count[8] = {}, symbols[19], next[8] = {};
  for (int l : lengths) ++count[l];
  // Unused symbols must not take up slots in the symbol list built below.
  count[0] = 0;
  // next[l] is the first slot for codes of length l: counts of 1, 1 and 2 for lengths 1 to 3 give
  // slots 0, 1 and 2.
  for (int l = 1; l < 8; ++l) next[l] = next[l - 1] + count[l - 1];
  for (int sym = 0; sym < 19; ++sym)
    if (lengths[sym] != 0) symbols[next[lengths[sym]]++] = sym;
  // Literal and distance lengths form one sequence, so a repeat may cross from one group into the
  // other.
  const uint32_t total = hlit + 257 + hdist + 1;
  uint32_t have = 0;
  while (have < total) {
    int code = 0, first = 0, index = 0, sym = -1;
    // Reads a code bit by bit. first is the lowest code of the current length and index is that
    // code's slot in symbols. With the counts 1, 1, 2, the bits 1, 0 miss at length 1, leaving
    // first = 2 and index = 1, and at length 2 match slot 1.
    for (int len = 1; len < 8; ++len) {
      uint32_t bit;
      if (!in.Get(1, &bit)) return false;
      code |= static_cast<int>(bit);
      if (code - count[len] < first) {
        int at = index + (code - first);
        if (at < 0 || at >= 19) return false;
        sym = symbols[at];
        break;
      }
      index += count[len];
      first = (first + count[len]) << 1;
      code <<= 1;
    }
    if (sym < 0) return false;
    uint32_t extra = 0, repeat = 1;
    if (sym == 16) {
      // Symbol 16 copies the previous length, and before the first length there is none: this is
      // the fault being looked for. Symbols 17 and 18 repeat zeros and need no predecessor.
      if (have == 0) return true;
      if (!in.Get(2, &extra)) return false;
      repeat = 3 + extra;
    } else if (sym == 17) {
      if (!in.Get(3, &extra)) return false;
      repeat = 3 + extra;
    } else if (sym == 18) {
      if (!in.Get(7, &extra)) return false;
      repeat = 11 + extra;
    }
    // The other fault, a repeat running past the end: 250 lengths of 258 plus a repeat of 11 would
    // make 261.
    if (have + repeat > total) return false;
    have += repeat;
  }
  return false;
}

}  // namespace

// Inflates raw deflate data. On entry the sizes give the room and the input available; with a
// result of 0 or below from decoding, they become the bytes written and consumed. Results 1
// (output full) and 2 (stopped otherwise, such as input ending early) leave both sizes unchanged,
// so a caller cannot read progress from them.
int InflateStream(uint8_t* output, uint32_t* outputSize, const uint8_t* input, uint32_t* inputSize) {
  if (outputSize == nullptr || inputSize == nullptr) return -9;
  z_stream z{};
  // Negative window bits tell zlib to expect no header or checksum around the data.
  if (inflateInit2(&z, -15) != Z_OK) return -9;
  z.next_in = const_cast<uint8_t*>(input);
  z.avail_in = *inputSize;
  z.next_out = output;
  z.avail_out = *outputSize;
  // Block by block, remembering where the current block began, for the error codes below.
  uint64_t blockStart = 0;
  int rc;
  // Z_BLOCK makes inflate return at block boundaries. The loop ends because inflate stops
  // returning Z_OK at the end of the stream, on a fault or when it can make no progress.
  while ((rc = inflate(&z, Z_BLOCK)) == Z_OK) {
    if (z.data_type & 128) {
      // The low three bits of data_type count the unused bits of the last byte taken: 10 bytes
      // consumed with 3 bits unused put the next block at bit 77.
      blockStart = static_cast<uint64_t>(*inputSize - z.avail_in) * 8 - static_cast<uint64_t>(z.data_type & 7);
    }
  }
  // zlib reports these faults with the single code Z_DATA_ERROR, so the message text has to tell
  // them apart. The strings below must match the linked zlib's wording exactly; a text that
  // matches none ends up as -9.
  std::string msg = z.msg != nullptr ? z.msg : "";
  uint32_t written = *outputSize - z.avail_out;
  uint32_t consumed = *inputSize - z.avail_in;
  bool outputFull = z.avail_out == 0;
  inflateEnd(&z);
  int result;
  if (rc == Z_STREAM_END) {
    result = 0;
  } else if (rc == Z_DATA_ERROR) {
    if (msg == "invalid block type") result = -1;
    else if (msg == "invalid stored block lengths") result = -2;
    else if (msg == "too many length or distance symbols") result = -3;
    else if (msg == "invalid code lengths set") result = -4;
    else if (msg == "invalid bit length repeat") result = RepeatWithoutPreviousLength(input, *inputSize, blockStart) ? -5 : -6;
    else if (msg == "invalid literal/lengths set" || msg == "invalid code -- missing end-of-block") result = -7;
    else if (msg == "invalid distances set") result = -8;
    else if (msg == "invalid distance too far back") result = -10;
    else result = -9;  // invalid literal/length or distance code
  } else if (outputFull) {
    return 1;
  } else {
    return 2;
  }
  *outputSize = written;
  *inputSize = consumed;
  return result;
}
