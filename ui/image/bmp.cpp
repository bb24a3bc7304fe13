// BMP, ICO and CUR readers over a file held in memory, and the BMP writer. Readers take
// nothing on trust: header sizes, bit counts, colour counts, image sizes and directory offsets
// are checked in 64-bit arithmetic against the bytes there are before anything is copied.
#include <algorithm>
#include <cstring>

#include "platform/error.h"
#include "platform/file.h"
#include "platform/replace_file.h"
#include "ui/image/image.h"
#include "ui/image/png.h"

namespace {

constexpr int64_t kMaxSide = 1 << 15;
constexpr int64_t kMaxPixels = int64_t{1} << 26;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
void PutLe16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(v & 0xFF);
  out.push_back((v >> 8) & 0xFF);
}
void PutLe32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back((v >> (8 * i)) & 0xFF);
}

bool ValidBitCount(int bpp) { return bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32; }

int64_t RowBytes(int64_t bpp, int64_t width) { return ((bpp * width + 31) / 32) * 4; }

// A packed DIB (info header, colour table or masks, pixels) parsed from a reader's position.
struct Dib {
  std::vector<uint8_t> info;  // BITMAPINFOHEADER + colour table or masks
  std::vector<uint8_t> pixels;
  BITMAPINFOHEADER header{};
};

// Reads the info header and colour table of a DIB; false for anything outside the format.
bool ReadDibHeader(MemoryImageReader* r, Dib* dib) {
  uint8_t head[40];
  size_t start = r->position;
  if (!r->Read(4, head)) return false;
  uint32_t headerSize = Le32(head);
  BITMAPINFOHEADER& h = dib->header;
  std::vector<RGBQUAD> colors;
  if (headerSize == 12) {
    uint8_t core[8];
    if (!r->Read(8, core)) return false;
    h.biSize = 40;
    h.biWidth = Le16(core);
    h.biHeight = Le16(core + 2);
    h.biPlanes = Le16(core + 4);
    h.biBitCount = Le16(core + 6);
    h.biCompression = BI_RGB;
    if (!ValidBitCount(h.biBitCount) || h.biBitCount > 8) {
      if (!ValidBitCount(h.biBitCount)) return false;
    }
    if (h.biBitCount <= 8) {
      uint32_t count = 1u << h.biBitCount;
      for (uint32_t i = 0; i < count; ++i) {
        uint8_t t[3];
        if (!r->Read(3, t)) return false;
        colors.push_back(RGBQUAD{t[0], t[1], t[2], 0});
      }
    }
  } else if (headerSize == 40) {
    r->position = start;
    if (!r->Read(40, head)) return false;
    h.biSize = 40;
    h.biWidth = static_cast<LONG>(Le32(head + 4));
    h.biHeight = static_cast<LONG>(Le32(head + 8));
    h.biPlanes = Le16(head + 12);
    h.biBitCount = Le16(head + 14);
    h.biCompression = Le32(head + 16);
    h.biSizeImage = Le32(head + 20);
    h.biClrUsed = Le32(head + 32);
    if (!ValidBitCount(h.biBitCount)) return false;
    // Run-length and embedded formats are outside what the painters read.
    if (h.biCompression != BI_RGB && !(h.biCompression == BI_BITFIELDS && (h.biBitCount == 16 || h.biBitCount == 32)))
      return false;
    uint32_t count = h.biClrUsed;
    if (h.biBitCount <= 8) {
      if (count == 0 || count > (1u << h.biBitCount)) count = count == 0 ? (1u << h.biBitCount) : count;
      if (count > 256) return false;
    } else {
      count = 0;  // colour tables of true-colour images only serve palette devices
    }
    if (h.biCompression == BI_BITFIELDS || h.biBitCount == 16 || h.biBitCount == 32) {
      // Masks follow the header for 16- and 32-bit images.
      uint8_t masks[12];
      if (h.biCompression == BI_BITFIELDS) {
        if (!r->Read(12, masks)) return false;
        for (int i = 0; i < 3; ++i) {
          uint32_t m = Le32(masks + 4 * i);
          colors.push_back(RGBQUAD{static_cast<BYTE>(m), static_cast<BYTE>(m >> 8), static_cast<BYTE>(m >> 16),
                                   static_cast<BYTE>(m >> 24)});
        }
      }
    }
    for (uint32_t i = 0; i < count; ++i) {
      uint8_t q[4];
      if (!r->Read(4, q)) return false;
      colors.push_back(RGBQUAD{q[0], q[1], q[2], 0});
    }
    h.biClrUsed = h.biBitCount <= 8 ? count : 0;
  } else {
    return false;
  }
  int64_t width = h.biWidth;
  int64_t height = h.biHeight < 0 ? -static_cast<int64_t>(h.biHeight) : h.biHeight;
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide || width * height > kMaxPixels) return false;
  h.biSizeImage = static_cast<DWORD>(RowBytes(h.biBitCount, width) * height);
  dib->info.resize(sizeof(BITMAPINFOHEADER) + colors.size() * sizeof(RGBQUAD));
  std::memcpy(dib->info.data(), &h, sizeof h);
  if (!colors.empty()) std::memcpy(dib->info.data() + sizeof h, colors.data(), colors.size() * sizeof(RGBQUAD));
  return true;
}

HBITMAP DibToBitmap(const Dib& dib) {
  const auto* info = reinterpret_cast<const BITMAPINFO*>(dib.info.data());
  return CreateDIBitmap(nullptr, &dib.header, CBM_INIT, dib.pixels.data(), info, DIB_RGB_COLORS);
}

}  // namespace

int MemoryImageReader::Read(size_t count, void* destination) {
  if (data == nullptr || position > size || size - position < count) return 0;
  std::memcpy(destination, data + position, count);
  position += count;
  return 1;
}

HBITMAP BMPReadBitmap(MemoryImageReader* reader) {
  if (reader == nullptr) return nullptr;
  DeleteGDIHandle(&reader->bitmap);
  reader->position = 0;
  uint8_t fileHeader[14];
  int64_t pixelOffset = -1;
  if (reader->size >= 2 && reader->data[0] == 'B' && reader->data[1] == 'M') {
    if (!reader->Read(14, fileHeader)) return nullptr;
    pixelOffset = Le32(fileHeader + 10);
  }
  Dib dib;
  if (!ReadDibHeader(reader, &dib)) return nullptr;
  if (pixelOffset >= 0) {
    if (static_cast<uint64_t>(pixelOffset) > reader->size) return nullptr;
    reader->position = static_cast<size_t>(pixelOffset);
  }
  // The pixel bytes the header promises must be in the file before the image's memory is
  // taken: a few header bytes must not make the reader allocate and convert a huge picture.
  if (reader->size - reader->position < dib.header.biSizeImage) return nullptr;
  dib.pixels.assign(dib.header.biSizeImage, 0);
  if (!reader->Read(dib.pixels.size(), dib.pixels.data())) return nullptr;
  reader->bitmap = DibToBitmap(dib);
  return reader->bitmap;
}

HICON CreateIconFromImageBits(const uint8_t* bits, size_t size, bool icon) {
  if (bits == nullptr || size < 8) return nullptr;
  HBITMAP color = nullptr;
  if (size >= 8 && bits[0] == 137 && bits[1] == 'P' && bits[2] == 'N' && bits[3] == 'G') {
    auto png = PNGReadImage(bits, size);
    if (!png) return nullptr;
    int32_t alpha = 0;
    color = PNGToDIBSection(png.get(), &alpha);
    if (color == nullptr) return nullptr;
  } else {
    MemoryImageReader r{bits, size};
    Dib dib;
    if (!ReadDibHeader(&r, &dib)) return nullptr;
    // An icon image holds the colour rows and then the AND mask: the header's height is both.
    int64_t width = dib.header.biWidth;
    int64_t height = (dib.header.biHeight < 0 ? -static_cast<int64_t>(dib.header.biHeight) : dib.header.biHeight) / 2;
    if (height <= 0) return nullptr;
    int64_t colorBytes = RowBytes(dib.header.biBitCount, width) * height;
    int64_t maskBytes = RowBytes(1, width) * height;
    // The colour rows must be in the image's bytes before their memory is taken; the mask is
    // read only when it is there as well.
    if (static_cast<uint64_t>(colorBytes) > r.size - r.position) return nullptr;
    std::vector<uint8_t> colorRows(static_cast<size_t>(colorBytes), 0);
    if (!r.Read(colorRows.size(), colorRows.data())) return nullptr;
    const bool haveMask = static_cast<uint64_t>(maskBytes) <= r.size - r.position;
    std::vector<uint8_t> maskRows(haveMask ? static_cast<size_t>(maskBytes) : 0, 0);
    if (haveMask) r.Read(maskRows.size(), maskRows.data());
    dib.header.biHeight = static_cast<LONG>(height);
    dib.header.biSizeImage = static_cast<DWORD>(colorBytes);
    std::memcpy(dib.info.data(), &dib.header, sizeof dib.header);
    dib.pixels = std::move(colorRows);
    HBITMAP ddb = DibToBitmap(dib);
    if (ddb == nullptr) return nullptr;
    gdi::PixelView view;
    gdi::GetBitmapPixels(ddb, &view);
    bool anyAlpha = false;
    if (dib.header.biBitCount == 32) {
      for (int y = 0; y < view.height && !anyAlpha; ++y)
        for (int x = 0; x < view.width; ++x) anyAlpha = anyAlpha || (view.Row(y)[x] >> 24) != 0;
    }
    // Without an alpha channel the AND mask decides: a set bit is a transparent pixel.
    for (int y = 0; y < view.height; ++y) {
      const uint8_t* maskRow = haveMask ? maskRows.data() + RowBytes(1, width) * (height - 1 - y) : nullptr;
      for (int x = 0; x < view.width; ++x) {
        uint32_t& p = view.Row(y)[x];
        if (anyAlpha) continue;
        bool transparent = maskRow != nullptr && ((maskRow[x / 8] >> (7 - x % 8)) & 1);
        p = transparent ? 0 : (p | 0xFF000000u);
      }
    }
    color = ddb;
  }
  ICONINFO ii{};
  ii.fIcon = icon ? TRUE : FALSE;
  ii.hbmColor = color;
  HICON result = CreateIconIndirect(&ii);
  DeleteObject(color);
  return result;
}

HICON ICOReadIcon(MemoryImageReader* reader, int size) {
  if (reader == nullptr) return nullptr;
  DeleteGDIHandle(&reader->icon);
  reader->position = 0;
  uint8_t head[6];
  if (!reader->Read(6, head)) return nullptr;
  uint16_t count = Le16(head + 4);
  struct Entry {
    int width, height, colors, bitCount;
    uint32_t bytes, offset;
  };
  std::vector<Entry> entries;
  for (uint16_t i = 0; i < count; ++i) {
    uint8_t e[16];
    if (!reader->Read(16, e)) return nullptr;
    entries.push_back(Entry{e[0] == 0 ? 256 : e[0], e[1] == 0 ? 256 : e[1], e[2], Le16(e + 6), Le32(e + 8), Le32(e + 12)});
  }
  std::vector<const Entry*> candidates;
  for (const Entry& e : entries) {
    if (e.colors != 0 && e.bitCount <= 4) continue;
    if (size != 0 && e.width != size) continue;
    candidates.push_back(&e);
  }
  const Entry* chosen = nullptr;
  constexpr int kScreenBits = 32;
  for (const Entry* e : candidates) {
    if (e->bitCount == kScreenBits) {
      chosen = e;
      break;
    }
  }
  if (chosen == nullptr) {
    for (const Entry* e : candidates) {
      if (e->colors == 0) {
        chosen = e;
        break;
      }
    }
  }
  if (chosen == nullptr && size == 0 && !entries.empty()) chosen = &entries.front();
  if (chosen == nullptr) return nullptr;
  // The directory's offset and size must lie inside the file.
  if (static_cast<uint64_t>(chosen->offset) + chosen->bytes > reader->size) return nullptr;
  reader->icon = CreateIconFromImageBits(reader->data + chosen->offset, chosen->bytes, true);
  return reader->icon;
}

HANDLE CURReadCursor(MemoryImageReader* reader) {
  if (reader == nullptr) return nullptr;
  DeleteGDIHandle(&reader->cursor);
  HICON icon = ICOReadIcon(reader, 32);
  if (icon == nullptr) return nullptr;
  // The reader's icon field passes to the cursor field: one handle, one owner.
  reader->icon = nullptr;
  reader->cursor = icon;
  return icon;
}

std::vector<uint8_t> BitmapInfoHeaderFor(HBITMAP bitmap) {
  BITMAP bm{};
  if (GetObjectA(bitmap, sizeof bm, &bm) == 0) return {};
  int bits = bm.bmPlanes * bm.bmBitsPixel;
  int bitCount = bits <= 1 ? 1 : bits <= 4 ? 4 : bits <= 8 ? 8 : bits <= 16 ? 16 : bits <= 24 ? 24 : 32;
  size_t table = bitCount == 1 ? 2 : bitCount == 4 ? 16 : bitCount == 8 ? 256 : bitCount == 16 ? 65536 : bitCount == 24 ? 0 : 1;
  std::vector<uint8_t> block(sizeof(BITMAPINFOHEADER) + table * 4, 0);
  BITMAPINFOHEADER h{};
  h.biSize = sizeof h;
  h.biWidth = bm.bmWidth;
  h.biHeight = bm.bmHeight;
  h.biPlanes = bm.bmPlanes;
  h.biBitCount = static_cast<WORD>(bitCount);
  h.biClrUsed = bitCount < 24 ? (1u << bitCount) : 0;
  h.biSizeImage = static_cast<DWORD>(RowBytes(bitCount, bm.bmWidth) * bm.bmHeight);
  std::memcpy(block.data(), &h, sizeof h);
  return block;
}

int SaveBitmapInfoFile(std::string_view path, const std::vector<uint8_t>& info, HBITMAP bitmap) {
  if (info.size() < sizeof(BITMAPINFOHEADER)) return 0;
  BITMAPINFOHEADER h;
  std::memcpy(&h, info.data(), sizeof h);
  std::vector<uint8_t> header = info;
  std::vector<uint8_t> pixels(h.biSizeImage);
  auto* bi = reinterpret_cast<BITMAPINFO*>(header.data());
  UINT lines = static_cast<UINT>(h.biHeight) & 0xFFFF;
  if (GetDIBits(nullptr, bitmap, 0, lines, pixels.data(), bi, DIB_RGB_COLORS) == 0) return 0;
  size_t colorBytes = static_cast<size_t>(h.biClrUsed) * 4;
  uint32_t headerBytes = static_cast<uint32_t>(sizeof(BITMAPINFOHEADER) + colorBytes + 14);
  std::vector<uint8_t> out;
  out.reserve(headerBytes + pixels.size());
  PutLe16(out, 0x4D42);
  PutLe32(out, h.biSizeImage + headerBytes);
  PutLe16(out, 0);
  PutLe16(out, 0);
  PutLe32(out, headerBytes);
  // The info header field by field, little-endian, as the file format lays it out.
  PutLe32(out, h.biSize);
  PutLe32(out, static_cast<uint32_t>(h.biWidth));
  PutLe32(out, static_cast<uint32_t>(h.biHeight));
  PutLe16(out, h.biPlanes);
  PutLe16(out, h.biBitCount);
  PutLe32(out, h.biCompression);
  PutLe32(out, h.biSizeImage);
  PutLe32(out, static_cast<uint32_t>(h.biXPelsPerMeter));
  PutLe32(out, static_cast<uint32_t>(h.biYPelsPerMeter));
  PutLe32(out, h.biClrUsed);
  PutLe32(out, h.biClrImportant);
  out.insert(out.end(), header.begin() + sizeof(BITMAPINFOHEADER),
             header.begin() + static_cast<ptrdiff_t>(sizeof(BITMAPINFOHEADER) + std::min(colorBytes, header.size() - sizeof(BITMAPINFOHEADER))));
  out.insert(out.end(), pixels.begin(), pixels.end());

  // A file cut short is not a picture: the old file stays until the new one is whole.
  return ReplaceFileContentsA(std::string(path).c_str(), out.data(), static_cast<DWORD>(out.size())) ? 1 : 0;
}

int SaveBitmapFile(HBITMAP bitmap, std::string_view path) {
  std::vector<uint8_t> info = BitmapInfoHeaderFor(bitmap);
  if (info.empty()) return 0;
  return SaveBitmapInfoFile(path, info, bitmap);
}
