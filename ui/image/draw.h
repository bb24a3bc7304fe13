// Drawing loaded pictures: the one-time pixel preparation (premultiplied alpha and the image
// effects), copies and alpha blends of a source rectangle, tiles, nine-slice meshes, icons,
// colour brushes and pens, box placement, and the memory DC of double-buffered painting.
#pragma once

#include <cstdint>

#include <string_view>

#include "platform/gdi/gdi.h"
#include "platform/gdi/path.h"
#include "platform/guid.h"
#include "ui/image/image.h"

// Eight words handed by value to every painter: fade mode, fade value, five words not read,
// target DC. Fade mode bit 1 makes the fade value the constant alpha of image blends; mode 2
// also scales text colours to the fade value in percent.
struct TextDrawContext {
  int32_t fadeMode = 0;
  int32_t fadeValue = 0;
  int32_t reserved[5] = {0, 0, 0, 0, 0};
  HDC dc = nullptr;
};

// What SKINDrawImage copies: a source rectangle of a loaded picture.
struct ImageDrawRequest {
  int32_t sourceX = 0;
  int32_t sourceY = 0;
  int32_t sourceWidth = -1;  // negative: up to the destination's width
  TextDrawContext context;
  BitmapHandle bitmap;
  HDC dc = nullptr;
};

// Prepares a picture once (premultiply, effects in their area); safe when several threads
// draw the same picture first. 0 for an unreadable bitmap or a negative origin.
int SKINPrepareImage(HBITMAP bitmap, int32_t width, int32_t height, int32_t x, int32_t y, BitmapObject* object,
                     const SkinImageEffect* effect);
// Copies (or, for pictures with per-pixel alpha, blends) the source rectangle into `dest`.
int SKINDrawImage(const RECT& dest, int32_t sourceHeight, const ImageDrawRequest& request);
// BitBlt when the sizes agree, else StretchBlt; negative source sizes take the bitmap's size
// limited to the destination's.
int SKINBlitImage(HDC dc, int32_t sx, int32_t sy, int32_t sw, HBITMAP bitmap, int32_t sh, const RECT& dest);
// Repeats the picture from the rectangle's top-left corner, cutting the last tiles.
int SKINDrawTiles(HDC dc, const RECT& rect, const BitmapHandle& bitmap, const TextDrawContext& context);
// Draws the border of a nine-slice picture: flags 1 left column, 2 top strip, 4 bottom strip,
// 8 right column; in piece mode every part is drawn at the rectangle's origin.
int SKINDrawMesh(HDC dc, POINT source, const RECT& dest, const int32_t x[4], bool pieceMode, int32_t flags,
                 const BitmapHandle& bitmap, const int32_t y[4], const TextDrawContext& context);
// Draws the columns a scan text names ("left", "center", "right"), clipped to `dest`.
int SKINDrawMeshColumns(POINT source, HDC dc, const std::string& scan, const RECT& dest, const int32_t y[4],
                        const int32_t x[4], const BitmapHandle& bitmap, const TextDrawContext& context);
// Fills the rectangle shrunk by the slices with the colour.
void SKINFillMeshCentre(const RECT& rect, const int32_t x[4], const int32_t y[4], HDC dc, uint32_t color);
int SKINDrawIcon(int32_t width, int32_t height, HDC dc, HICON icon, int32_t x, int32_t y);
// Draws the bitmap selected in a memory DC onto the target over `dest` (source (0, 0), the
// destination's size): copied, or blended when it is a 32-bit DIB section, whose pixels are
// taken as already premultiplied. The memory DC keeps its bitmap. 0 without a readable bitmap.
int SKINBlendDCBitmap(HDC memoryDC, HDC target, const RECT& dest);
// Fills a sliding window (0, 0, its width, its height) from a picture larger than it, from the
// edge it slides in from: the right edge with "SSW_OPTIMIZEFORRIGHTLEFT", else the bottom edge
// with "SSW_OPTIMIZEFORBOTTOMTOP", else the top-left corner. 0 without a window or picture.
int DrawSlideBackground(HDC dc, HBITMAP bitmap, HWND window);

// Colours are 0xAARRGGBB. 0 gives the null brush; an opaque or translucent colour, or any
// colour on a 32-bit DIB target, gives a one-pixel premultiplied pattern brush; a colour
// with alpha 0 on any other target gives a solid brush of its RGB.
HBRUSH CreateColorBrush(HDC target, uint32_t color);
HPEN CreateColorPen(uint32_t color, int width);
// Set the DC's background or text colour from a 0xAARRGGBB colour, unless it is 0 (nothing
// changes); the colour comes back.
uint32_t SetColorBk(uint32_t color, HDC dc);
uint32_t SetColorText(uint32_t color, HDC dc);

// True for a handle that is neither null nor HGDI_ERROR.
bool IsValidGDIHandle(HANDLE handle);
// A bitmap compatible with the DC (the screen without one); null for a height of 0 or less.
HBITMAP CreateCompatibleBitmapFor(int32_t height, HDC dc, int32_t width);
// Clear the field first, then destroy what it held: an icon (a handle that is no icon is left
// alone), a memory DC, or a window's DC.
void DestroyIconHandle(HICON* field);
void DeleteHeldDC(HDC* field);
void ReleaseHeldDC(HDC* field, HWND window);
void DestroyHeldCursor(HCURSOR* field);

// Places a box by an alignment code inside `rect` (which becomes the box); other codes use
// the offsets (negative counts back from the right or bottom), or give an empty box.
void PlaceBoxInRect(int32_t boxHeight, int32_t boxWidth, RECT* rect, const POINT* offsets, int32_t code);

// Double buffer: a memory DC over a bitmap like the target's, flushed back with alpha.
struct MemoryDC {
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ previous = nullptr;
  RECT bounds{0, 0, 0, 0};
  RECT target{0, 0, 0, 0};
};
HDC CreateMemoryDC(HDC target, MemoryDC* memory, int32_t width, int32_t height, const RECT* source, HBITMAP like);
HBITMAP FlushMemoryDC(MemoryDC* memory, HDC target, bool keep);
HBITMAP Create32BitDIBSection(int32_t width, int32_t height);

// Fills (x, y, width, height) with a 0xAARRGGBB colour, or with a gradient from `color` to
// `second` at angle 0 when `gradient` is set. Always 1.
int GdiplusFillRect(HDC dc, const RECT& box, uint32_t color, bool gradient, uint32_t second, int32_t gradientFlags);
// A linear gradient at `angle` degrees; with angle 0 and `centred` the colours run first,
// second, first.
int GdiplusFillGradientRect(HDC dc, const RECT& box, uint32_t first, uint32_t second, float angle, bool centred);
// Flags of GdiplusDrawRoundRect.
constexpr int32_t ROUNDRECT_REGION_ONLY = 0x1;
constexpr int32_t ROUNDRECT_INSET_PEN = 0x2;
constexpr int32_t ROUNDRECT_NO_ANTIALIAS = 0x4;
// Fills and outlines a rounded rectangle (corner diameters top-left, top-right, bottom-right,
// bottom-left), or with ROUNDRECT_REGION_ONLY gives its region (owned by the caller).
HRGN GdiplusDrawRoundRect(HDC dc, int32_t x, int32_t y, int32_t width, int32_t height, const int32_t diameters[4],
                          int32_t lineWidth, uint32_t lineColor, uint32_t fillColor, int32_t flags);

// Builds a rounded rectangle figure in `path` (which is emptied first): with all four corner
// diameters 0 the rectangle (x, y, width - 1, height - 1); otherwise four arcs, each in a
// square of its own diameter (0 counts as 1), top-left, top-right, bottom-right, bottom-left.
// A failing step leaves its status in the path. 1, or 0 without a path.
int GdiplusAddRoundRectPath(int32_t x, int32_t y, int32_t width, int32_t height, gdi::Path* path,
                            const int32_t diameters[4]);

// The DC's clip as a new region (empty when it has none); and the reverse, deleting it.
HRGN CopyClipRegion(HDC dc);
void SelectClipRegionAndDelete(HDC dc, HRGN region);
// Saves a bitmap through the encoder its extension names ("bmp", "jpg", "gif", "tif", "png",
// in any case); any other name (".jpeg" too) saves nothing and answers 0.
int SaveImageFileByExtension(std::string_view path, HBITMAP bitmap);
// The image encoders of this system: BMP, PNG, JPEG, GIF and TIFF writers of a bitmap.
struct ImageEncoder {
  CLSID clsid;
  const char16_t* mimeType;
  int (*save)(std::string_view path, HBITMAP bitmap);  // 1 when the file was written
};
// The index of the first encoder whose MIME type equals `mimeType` (its class id in `clsid`
// when given), or -1.
int FindImageEncoder(std::u16string_view mimeType, CLSID* clsid);
// The encoder at an index FindImageEncoder gave, or null.
const ImageEncoder* ImageEncoderAt(int index);

// Stretches a mask region to `size` by the nine-slice rule: corners copied, edges repeated,
// into `target` (which keeps what no part covers). Nothing happens without a target.
void SKINBuildMaskRegion(POINT source, SIZE size, HRGN mask, HRGN target, const int32_t y[4], const int32_t x[4]);

// The DC to paint on for a paint message (WM_PAINT through BeginPaint, WM_NCPAINT the window
// DC, WM_ERASEBKGND and the print messages the DC in wParam), with its clip rectangle; null
// for other messages.
HDC GetPaintMessageDC(UINT message, HWND window, RECT* clip, WPARAM wParam, LPARAM lParam, PAINTSTRUCT* paint);
// Releases what GetPaintMessageDC took: the window DC of WM_NCPAINT (the field is cleared).
// True for WM_NCPAINT and WM_ERASEBKGND.
bool ReleasePaintMessageDC(UINT message, HDC* held, HWND window);
