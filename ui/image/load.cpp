// The image loader: reading image texts ("path[, options]"), the reader per file kind, the
// 30-second cache of decoded images (handed out as copies, so callers may delete theirs), crops, and regions
// from mask files and alpha channels.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "core/motions.h"
#include "core/runtime/logging.h"
#include "package/paths.h"
#include "package/signature.h"
#include "platform/kernel.h"
#include "platform/text.h"
#include "platform/time.h"
#include "ui/image/image.h"
#include "ui/image/png.h"

namespace {

// Measured from the last use, not from the decode: each cache hit in LoadParsedImage renews
// lastUse. Nothing runs on a timer, so an expired entry stays in memory until the next load purges
// it.
constexpr DWORD kCacheLifetimeMs = 30000;

// One decoded file. The cache owns the handle and hands out only copies of it.
struct CacheEntry {
  HANDLE handle = nullptr;  // a DIB-section copy of the decoded image
  // LoadParsedImage packs and unpacks this. A prepared cursor (type 2) is 0x20001, and a PNG with
  // alpha that is not prepared is 2.
  uint32_t descriptor = 0;  // bit 0 prepared, bit 1 per-pixel alpha, high half the image type
  DWORD lastUse = 0;
};

// The lock guards the map and the handles in it. Hold it while copying from an entry too, because
// a purge on another thread could delete the handle halfway.
struct ImageCache {
  std::mutex lock;
  std::map<std::string, CacheEntry> entries;
};
// Allocated on first use and never freed, so the cache stays usable while other statics are
// destroyed at exit.
ImageCache& Cache() {
  static auto* c = new ImageCache();
  return *c;
}

// Makes spellings of one path share an entry: "UI/Logo.png" and "ui\logo.png" both give
// "ui\logo.png". Crop and effect are not part of the key, since they are applied after the cache.
std::string CacheKey(std::string_view path) {
  std::string key = platform::ToLowerAscii(path);
  std::replace(key.begin(), key.end(), '/', '\\');
  return key;
}

// The caller must hold cache.lock.
void PurgeLocked(ImageCache& cache, DWORD now) {
  for (auto it = cache.entries.begin(); it != cache.entries.end();) {
    // Unsigned subtraction stays right when the tick counter wraps: now = 5 with lastUse =
    // 0xFFFFFFF0 gives an age of 21 ms, not a huge or negative one.
    if (static_cast<DWORD>(now - it->second.lastUse) >= kCacheLifetimeMs) {
      DeleteGDIHandle(&it->second.handle);
      // erase returns the next entry, so the iterator advances in the other branch only.
      it = cache.entries.erase(it);
    } else {
      ++it;
    }
  }
}

// Returns the lower-case text after the last dot, without the dot, or an empty string if there is
// none. "app.exe#system.ico" therefore gives "ico", which the loader's system icon branch depends
// on.
std::string ExtensionOf(std::string_view path) {
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return {};
  return platform::ToLowerAscii(path.substr(dot + 1));
}

}  // namespace

BitmapObject::~BitmapObject() {
  if (owns) DeleteGDIHandle(&handle);
}

// Takes ownership of h, because RefreshSize sets owns. The old handle is freed only if it was
// owned and differs from h, so setting the same handle again does not destroy it. Replacing a
// picture also clears prepared, which described the old one.
void BitmapObject::SetHandle(HANDLE h) {
  if (owns && handle != nullptr && handle != h) {
    DeleteGDIHandle(&handle);
    prepared = 0;
  }
  handle = h;
  RefreshSize();
}

// Frees an owned handle but leaves width, height and type as they were. A handle that is not owned
// stays in place.
void BitmapObject::Reset() {
  if (!owns) return;
  DeleteGDIHandle(&handle);
  prepared = 0;
}

// Measures the current handle and, whatever the outcome, marks it as owned. Call it only for a
// handle this object may delete.
void BitmapObject::RefreshSize() {
  BITMAP bm{};
  if (handle != nullptr && GetObjectA(handle, sizeof bm, &bm) != 0) {
    width = bm.bmWidth;
    height = bm.bmHeight;
  } else {
    ICONINFO ii{};
    // GetObject fails on icons and cursors, so their size comes from the colour bitmap instead.
    if (handle != nullptr && GetIconInfo(handle, &ii)) {
      GetObjectA(ii.hbmColor, sizeof bm, &bm);
      width = bm.bmWidth;
      height = bm.bmHeight;
      // GetIconInfo creates new bitmaps for its caller, so both must be deleted here or each
      // measurement would leak them.
      DeleteObject(ii.hbmColor);
      if (ii.hbmMask != nullptr) DeleteObject(ii.hbmMask);
    } else {
      width = height = 0;
    }
  }
  owns = 1;
}

// Either path makes a new icon, which the caller must destroy; the object keeps its own handle.
HICON BitmapObject::CopyAsIcon() const {
  if (handle == nullptr) return nullptr;
  if (HICON icon = static_cast<HICON>(CopyImage(handle, IMAGE_ICON, 0, 0, 0))) return icon;
  // A picture (PNG, BMP) becomes an icon of its own pixels, its alpha kept.
  ICONINFO info{TRUE, 0, 0, nullptr, static_cast<HBITMAP>(handle)};
  return CreateIconIndirect(&info);
}

// The new object takes over the bitmap, so the caller must not delete it afterwards. A null bitmap
// gives an empty object, not a null result.
BitmapHandle NewBitmapObjectHandle(HANDLE bitmap) {
  BitmapHandle h(new BitmapObject());
  if (bitmap != nullptr) h->SetHandle(bitmap);
  return h;
}

// Clears the field before destroying the handle, so a second call on the same field does nothing.
void DeleteGDIHandle(HANDLE* field) {
  if (field == nullptr || *field == nullptr) return;
  HANDLE h = *field;
  *field = nullptr;
  // The handle's kind is not recorded here, so destruction as an icon is tried first and a failure
  // means it is another GDI object, such as a bitmap.
  if (!DestroyIcon(h)) DeleteObject(h);
}

// Any alpha above zero counts as opaque. Only the width and height of limit matter, not its
// position. Null means either failure or that no pixel was transparent, so there is nothing to cut
// out; a wholly transparent picture gives a region of no rectangles. The caller owns the region.
HRGN RegionFromAlpha(const RECT* limit, HBITMAP bitmap) {
  gdi::PixelView view;
  if (!gdi::IsDIBSection(bitmap) || !gdi::GetBitmapPixels(bitmap, &view)) return nullptr;
  int w = view.width, h = view.height;
  if (limit != nullptr) {
    w = std::min<int>(w, limit->right - limit->left);
    h = std::min<int>(h, limit->bottom - limit->top);
  }
  if (w <= 0 || h <= 0) return nullptr;
  // Built from the runs of opaque pixels of each line, top line first, in one pass.
  std::vector<RECT> runs;
  bool removed = false;
  for (int y = 0; y < h; ++y) {
    const uint32_t* row = view.Row(y);
    int start = -1;
    // Runs one step past the last pixel, where opaque is false, so a run touching the right edge
    // is closed too. Alphas 0, 255, 255, 0 on line y give the rectangle (1, y, 3, y + 1).
    for (int x = 0; x <= w; ++x) {
      bool opaque = x < w && (row[x] >> 24) != 0;
      if (x < w && !opaque) removed = true;
      if (opaque && start < 0) start = x;
      if (!opaque && start >= 0) {
        runs.push_back(RECT{start, y, x, y + 1});
        start = -1;
      }
    }
  }
  if (!removed) return nullptr;
  // ExtCreateRegion expects the header and the rectangles in one contiguous block.
  std::vector<uint8_t> block(sizeof(RGNDATAHEADER) + runs.size() * sizeof(RECT));
  RGNDATAHEADER head{};
  head.dwSize = sizeof head;
  head.iType = RDH_RECTANGLES;
  head.nCount = static_cast<DWORD>(runs.size());
  std::memcpy(block.data(), &head, sizeof head);
  if (!runs.empty()) std::memcpy(block.data() + sizeof head, runs.data(), runs.size() * sizeof(RECT));
  return ExtCreateRegion(nullptr, static_cast<DWORD>(block.size()), block.data());
}

// The bytes must already be in the header-and-rectangles form that ExtCreateRegion reads. The size
// check keeps the cast to DWORD from cutting the length short.
HRGN MaskRegionFromBytes(const uint8_t* data, size_t size) {
  if (data == nullptr || size > 0xFFFFFFFFu) return nullptr;
  return ExtCreateRegion(nullptr, static_cast<DWORD>(size), data);
}

// A ".mask" file holds region data as it stands; any other file is loaded as an image and its
// alpha becomes the region. An image with no transparent pixel yields null, just as a failed load
// does.
HRGN LoadMaskRegionFile(std::string_view path) {
  if (ExtensionOf(path) == "mask") {
    vyr::package::Bytes bytes;
    if (!vyr::package::ReadWholeFile(path, &bytes)) return nullptr;
    return MaskRegionFromBytes(bytes.data(), bytes.size());
  }
  BitmapHandle image = SKINLoadImage(path, 0, nullptr);
  if (!image || image->handle == nullptr || image->type != IMAGE_BITMAP) return nullptr;
  return RegionFromAlpha(nullptr, image->handle);
}

bool IsProgramFile(std::string_view path) { return vyr::package::IsSignableExecutable(path); }

HICON GetShellIconForFile(bool small, std::string_view path) {
  // Icon files and programs carry their own pictures; there is no desktop store of icons per
  // file type. A program's icon is in its own records, read as the icon file they came from.
  const std::string ext = ExtensionOf(path);
  vyr::package::Bytes bytes;
  if (ext == "ico") {
    if (!vyr::package::ReadWholeFile(path, &bytes)) return nullptr;
  } else if (!vyr::package::VYRCCReadIconFile(path, &bytes)) {
    return nullptr;
  }
  MemoryImageReader reader{bytes.data(), bytes.size()};
  // The first icon of the file at the small or large size, else its first icon at any size
  // (painters draw icons at the size they are asked for).
  HICON icon = ICOReadIcon(&reader, small ? 16 : 32);
  if (icon == nullptr) icon = ICOReadIcon(&reader, 0);
  reader.icon = nullptr;
  return icon;
}

// Matches the kind of the source, not its size or content: a DIB section gives a 32-bit bottom-up
// DIB section, which can hold alpha, and anything else gives a bitmap compatible with dc. The
// latter is also the fallback if the DIB section cannot be made.
HBITMAP CreateBitmapLike(int32_t height, HDC dc, HBITMAP source, int32_t width) {
  if (source == nullptr || width <= 0 || height <= 0) return nullptr;
  if (gdi::IsDIBSection(source)) {
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    HBITMAP b = CreateDIBSection(dc, &info, DIB_RGB_COLORS, nullptr, nullptr, 0);
    if (b != nullptr) return b;
  }
  return CreateCompatibleBitmap(dc, width, height);
}

// Without LR_CREATEDIBSECTION the copy could become a device bitmap, whose pixels cannot be
// reached directly. Any other kind of bitmap gives null, so callers must handle that.
HBITMAP CopyBitmapKeepDIB(HBITMAP bitmap) {
  if (bitmap == nullptr || !gdi::IsDIBSection(bitmap)) return nullptr;
  return CopyImage(bitmap, IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION);
}

// Images already handed out are unaffected, since they are copies.
void SKINClearImageCache() {
  ImageCache& cache = Cache();
  std::lock_guard<std::mutex> lock(cache.lock);
  for (auto& [key, entry] : cache.entries) DeleteGDIHandle(&entry.handle);
  cache.entries.clear();
}

namespace {
// The loader behind SKINLoadImage, once the image text is parsed: the cache, the readers, the
// crop rectangle.
BitmapHandle LoadParsedImage(BitmapHandle result, const std::string& path, const int32_t crop[4], DWORD flags,
                             int size, const SkinImageEffect* effect);
}  // namespace

// The result is never null: a failed load, or an empty spec, returns an object whose handle is
// null. If motion is given, *motion is set only when the image text made a record and the image
// loaded.
BitmapHandle SKINLoadImage(std::string_view spec, int size, const SkinImageEffect* effect, VYRMOTION** motion) {
  if (motion != nullptr) *motion = nullptr;
  BitmapHandle result(new BitmapObject());
  if (spec.empty()) return result;
  std::string path;
  int32_t crop[4] = {0, 0, 0, 0};
  DWORD flags = 0;
  // A string_view need not end in a zero byte, and the parser takes a C string.
  std::string specText(spec);
  VYRMOTION* made = nullptr;
  VYRParseImageSpec(&path, specText.c_str(), crop, &flags, motion != nullptr ? &made : nullptr);
  BitmapHandle loaded = LoadParsedImage(result, path, crop, flags, size, effect);
  if (made != nullptr) {
    // The record goes to the caller only with the strip it animates.
    if (loaded->handle != nullptr) {
      made->image = std::make_shared<BitmapHandle>(loaded);
      made->imageWidth = loaded->width;
      made->imageHeight = loaded->height;
      *motion = made;
    } else {
      VYRMotionRelease(made);
    }
  }
  return loaded;
}

namespace {

// Tries the cache, then the reader for the extension, stores a copy of a fresh decode, fills the
// result and crops last, so the cache holds whole pictures.
BitmapHandle LoadParsedImage(BitmapHandle result, const std::string& path, const int32_t crop[4], DWORD flags,
                             int size, const SkinImageEffect* effect) {
  std::string ext = ExtensionOf(path);

  HANDLE handle = nullptr;
  uint32_t type = IMAGE_BITMAP;
  int32_t prepared = 1, perPixelAlpha = 0;
  ImageCache& cache = Cache();
  {
    std::lock_guard<std::mutex> lock(cache.lock);
    DWORD now = GetTickCount();
    // Purging before the lookup means an expired entry is never found, and the file is read
    // afresh.
    PurgeLocked(cache, now);
    auto it = cache.entries.find(CacheKey(path));
    if (it != cache.entries.end()) {
      it->second.lastUse = now;
      prepared = it->second.descriptor & 1;
      perPixelAlpha = (it->second.descriptor >> 1) & 1;
      type = it->second.descriptor >> 16;
      // If this copy fails, handle stays null and the code below reads the file as though it were
      // not cached.
      handle = CopyImage(it->second.handle, type, 0, 0, LR_CREATEDIBSECTION);
    }
  }
  size_t systemIcon = path.find("#system.ico");
  if (handle == nullptr && ext == "ico" && systemIcon != std::string::npos) {
    // The desktop's icon for the file named before the mark; no file of the whole name is
    // read.
    handle = GetShellIconForFile(size < 17, std::string_view(path).substr(0, systemIcon));
    type = IMAGE_ICON;
    prepared = 1;
    perPixelAlpha = 0;
  } else if (handle == nullptr) {
    vyr::package::Bytes bytes;
    if (ext == "png") {
      if (vyr::package::ReadWholeFile(path, &bytes)) {
        // PNGToDIBSection reports alpha only if some pixel is not fully opaque.
        auto png = PNGReadImage(bytes.data(), bytes.size());
        if (png) handle = PNGToDIBSection(png.get(), &perPixelAlpha);
      }
      type = IMAGE_BITMAP;
      prepared = 0;
    } else if (vyr::package::ReadWholeFile(path, &bytes)) {
      MemoryImageReader reader{bytes.data(), bytes.size()};
      if (ext == "bmp") {
        handle = BMPReadBitmap(&reader);
        reader.bitmap = nullptr;
        type = IMAGE_BITMAP;
      } else if (ext == "ico") {
        handle = ICOReadIcon(&reader, size);
        reader.icon = nullptr;
        type = IMAGE_ICON;
      } else if (ext == "cur") {
        handle = CURReadCursor(&reader);
        reader.cursor = nullptr;
        type = IMAGE_CURSOR;
      }
      prepared = 1;
      perPixelAlpha = 0;
    }
    if (handle != nullptr) {
      // The cache gets its own copy, and the original goes to the caller, who may delete it.
      HANDLE copy = CopyImage(handle, type, 0, 0, LR_CREATEDIBSECTION);
      if (copy != nullptr) {
        std::lock_guard<std::mutex> lock(cache.lock);
        CacheEntry& e = cache.entries[CacheKey(path)];
        // The lock was free during decoding, so another thread may have stored this path
        // meanwhile. Its handle is freed before being replaced; in a new entry the handle is null
        // and this does nothing.
        DeleteGDIHandle(&e.handle);
        e.handle = copy;
        e.descriptor = (prepared ? 1u : 0u) | (perPixelAlpha ? 2u : 0u) | (type << 16);
        e.lastUse = GetTickCount();
      }
    }
  }
  if (handle != nullptr) {
    result->SetHandle(handle);
    result->type = type;
    result->prepared = prepared;
    result->perPixelAlpha = perPixelAlpha;
    result->placement = (flags & VYRIMAGESPEC_CENTER) ? 1 : 0;
    if (effect != nullptr) result->effect = *effect;
  }
  if (result->handle == nullptr) {
    VYRCCLogMessage("SKINLoadImage: Unable to load \"%s\", Size: %d", path.c_str(), size);
    return result;
  }
  // A crop rectangle (left, top, width, height) applies to pictures, never to icons.
  if (crop[2] > 0 && crop[3] > 0 && (ext == "png" || ext == "bmp")) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = crop[2];
    info.bmiHeader.biHeight = crop[3];
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    // A DIB section is cropped into another one, so its alpha bytes survive.
    bool dib = gdi::IsDIBSection(result->handle);
    HBITMAP cropped = dib ? CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, nullptr, nullptr, 0)
                          : CreateCompatibleBitmap(nullptr, crop[2], crop[3]);
    if (cropped != nullptr) {
      HDC src = CreateCompatibleDC(nullptr);
      HDC dst = CreateCompatibleDC(nullptr);
      HGDIOBJ oldSrc = SelectObject(src, result->handle);
      HGDIOBJ oldDst = SelectObject(dst, cropped);
      BitBlt(dst, 0, 0, crop[2], crop[3], src, crop[0], crop[1], SRCCOPY);
      // Both bitmaps must leave their DCs before SetHandle below deletes the old picture, as GDI
      // does not delete a bitmap that is still selected.
      SelectObject(src, oldSrc);
      SelectObject(dst, oldDst);
      DeleteDC(src);
      DeleteDC(dst);
      // Frees the uncropped picture, updates the size and clears prepared.
      result->SetHandle(cropped);
    }
  }
  return result;
}

}  // namespace
