// Image loading for skins, behaviours, image lists and text markup: the shared BitmapObject,
// the BMP, ICO and CUR readers over a file read into memory, mask regions, regions from an
// alpha channel, BMP files written from any bitmap, and the loader with its 30-second cache.
// Every reader checks offsets and sizes against the bytes it was given (64-bit arithmetic)
// and fails with an empty image rather than reading outside them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/runtime/shared_handle.h"
#include "platform/gdi/gdi.h"

// Image effect of an image definition: type flags (bit 0 "gcb", bit 1 "acb", bit 2 "mcb",
// bit 3 "dlb"), first and second value, and the area it applies to.
struct SkinImageEffect {
  int32_t type = 0;
  int32_t first = 0;
  int32_t second = 0;
  int32_t areaLeft = 0, areaTop = 0, areaWidth = 0, areaHeight = 0;
};
constexpr int32_t SKIN_EFFECT_GCB = 0x1;
constexpr int32_t SKIN_EFFECT_ACB = 0x2;
constexpr int32_t SKIN_EFFECT_MCB = 0x4;
constexpr int32_t SKIN_EFFECT_DLB = 0x8;

// One loaded picture: a bitmap, icon or cursor handle with its size and flags.
struct BitmapObject {
  BitmapObject() = default;
  BitmapObject(const BitmapObject&) = delete;
  BitmapObject& operator=(const BitmapObject&) = delete;
  ~BitmapObject();

  int32_t prepared = 0;       // 1 when nothing is left to prepare (premultiply, effects)
  int32_t owns = 0;           // 1 once a handle was stored: deleted on replace and on destroy
  int32_t perPixelAlpha = 0;  // 1 when the pixels need blending
  SkinImageEffect effect;
  int32_t width = 0, height = 0;
  int32_t placement = 0;  // bit 0: "center"
  HANDLE handle = nullptr;
  uint32_t type = IMAGE_BITMAP;

  // Stores a handle (deleting an owned earlier one and clearing `prepared`) and reads its size.
  void SetHandle(HANDLE h);
  void Reset();
  void RefreshSize();
  HICON CopyAsIcon() const;
};
using BitmapHandle = SharedHandle<BitmapObject>;
BitmapHandle NewBitmapObjectHandle(HANDLE bitmap);

// Deletes a GDI object or destroys an icon, then clears the field.
void DeleteGDIHandle(HANDLE* field);

// A file read whole into memory, read from front to back.
struct MemoryImageReader {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t position = 0;
  HBITMAP bitmap = nullptr;
  HICON icon = nullptr;
  HANDLE cursor = nullptr;
  // Copies count bytes and advances; 0 (nothing copied) when fewer remain.
  int Read(size_t count, void* destination);
};

HBITMAP BMPReadBitmap(MemoryImageReader* reader);
// `size` is the wanted icon width (0 = any).
HICON ICOReadIcon(MemoryImageReader* reader, int size);
HANDLE CURReadCursor(MemoryImageReader* reader);
// An icon from one image of an icon file (a DIB with its AND mask, or an embedded PNG).
HICON CreateIconFromImageBits(const uint8_t* bits, size_t size, bool icon);

// The region of every pixel whose alpha is not 0, limited to `limit`'s size when given; null
// for a bitmap without addressable pixels or one with no transparent pixel.
HRGN RegionFromAlpha(const RECT* limit, HBITMAP bitmap);
// A mask file (the block GetRegionData writes; validated before use) or an image whose
// transparent pixels are cut away. Null when the file cannot be read or is not valid.
HRGN LoadMaskRegionFile(std::string_view path);
HRGN MaskRegionFromBytes(const uint8_t* data, size_t size);

// Info header (and colour-table room) for writing a bitmap; empty for no bitmap.
std::vector<uint8_t> BitmapInfoHeaderFor(HBITMAP bitmap);
// Writes a BMP file: 14-byte file header, info header, colour table, bottom-up pixels.
// 1 when every byte was written; 0 when the file cannot be created, the pixels cannot be
// read or a write fails (the partial file is removed).
int SaveBitmapFile(HBITMAP bitmap, std::string_view path);
int SaveBitmapInfoFile(std::string_view path, const std::vector<uint8_t>& info, HBITMAP bitmap);

// The icon the desktop shows for a file: for an icon file, or a program ("exe", "dll", or an
// executable of this system, whose names carry no extension) with its own icon records, its
// first icon of the small (16) or large (32) size, else its first icon; null for any other
// file, as this system keeps no icons per file type. Image values "<file>#system.ico" load it.
HICON GetShellIconForFile(bool small, std::string_view path);
// Whether the file is a program of this system (one that can carry its own icon records).
bool IsProgramFile(std::string_view path);

// A bitmap of the given size like `source`: a 32-bit DIB section when the source is one,
// else a device-dependent bitmap. Null without a source or for a size of 0 or less.
HBITMAP CreateBitmapLike(int32_t height, HDC dc, HBITMAP source, int32_t width);
// A DIB-section copy of a 32-bit DIB section; null for anything else.
HBITMAP CopyBitmapKeepDIB(HBITMAP bitmap);

struct VYRMOTION;
// Loads an image named by its text ("path[, options]"): PNG, BMP, ICO and CUR; other kinds give
// an empty image. `size` is the wanted icon width. The effect record, when given, is copied
// into the image. With `motion` given and the word "motion" in the options, a loaded image
// comes with a new motion record (one reference, the caller's) whose image is a BitmapHandle
// of this image and whose image size is the picture's; otherwise `motion` receives null.
BitmapHandle SKINLoadImage(std::string_view spec, int size, const SkinImageEffect* effect,
                           VYRMOTION** motion = nullptr);
// Clears the decoded-image cache (tests, and when packages are unmounted).
void SKINClearImageCache();
