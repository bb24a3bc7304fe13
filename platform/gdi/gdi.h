// Drawing with Win32 GDI names: device contexts, bitmaps and DIB sections, regions, brushes,
// pens, fonts and text. Every bitmap is 32-bit BGRA (the byte order of a Windows DIB and of
// cairo's native-endian ARGB32); colour blending is premultiplied. Handles are ids from one
// table with generations, so a deleted handle is refused, never dereferenced.
// Text and anti-aliased shapes go through cairo and pango; pixel copies and blends are done
// here, exactly, so tests can compare pixels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/types.h"
#include "platform/user/user.h"

using HGDIOBJ = HANDLE;
using HDC = HANDLE;
using HBITMAP = HANDLE;
using HRGN = HANDLE;
using HPEN = HANDLE;
using HFONT = HANDLE;
using COLORREF = DWORD;

constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) {
  return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) | (static_cast<COLORREF>(b) << 16);
}
constexpr BYTE GetRValue(COLORREF c) { return static_cast<BYTE>(c & 0xFF); }
constexpr BYTE GetGValue(COLORREF c) { return static_cast<BYTE>((c >> 8) & 0xFF); }
constexpr BYTE GetBValue(COLORREF c) { return static_cast<BYTE>((c >> 16) & 0xFF); }

#define HGDI_ERROR (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))

struct SIZE {
  LONG cx;
  LONG cy;
};

struct BITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  void* bmBits;  // null for a device-dependent bitmap
};

struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
struct RGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
};
struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};

constexpr DWORD BI_RGB = 0;
constexpr DWORD BI_BITFIELDS = 3;
constexpr UINT DIB_RGB_COLORS = 0;
constexpr DWORD CBM_INIT = 4;

struct BLENDFUNCTION {
  BYTE BlendOp;
  BYTE BlendFlags;
  BYTE SourceConstantAlpha;
  BYTE AlphaFormat;
};
constexpr BYTE AC_SRC_OVER = 0;
constexpr BYTE AC_SRC_ALPHA = 1;

constexpr DWORD SRCCOPY = 0x00CC0020;

// Region combine modes and results.
constexpr int RGN_AND = 1;
constexpr int RGN_OR = 2;
constexpr int RGN_XOR = 3;
constexpr int RGN_DIFF = 4;
constexpr int RGN_COPY = 5;
constexpr int RGN_ERROR = 0;
constexpr int NULLREGION = 1;
constexpr int SIMPLEREGION = 2;
constexpr int COMPLEXREGION = 3;

// The block GetRegionData writes and ExtCreateRegion reads: this header, then nCount RECTs.
struct RGNDATAHEADER {
  DWORD dwSize;  // 32
  DWORD iType;   // RDH_RECTANGLES
  DWORD nCount;
  DWORD nRgnSize;
  RECT rcBound;
};
constexpr DWORD RDH_RECTANGLES = 1;

// Stock objects.
constexpr int WHITE_BRUSH = 0;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;
constexpr int NULL_PEN = 8;
constexpr int DEFAULT_GUI_FONT = 17;

constexpr int PS_SOLID = 0;
constexpr int PS_NULL = 5;

constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;

// Fonts.
constexpr int FW_NORMAL = 400;
constexpr int FW_BOLD = 700;
struct LOGFONTA {
  LONG lfHeight;
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  char lfFaceName[32];
};
struct TEXTMETRICA {
  LONG tmHeight;
  LONG tmAscent;
  LONG tmDescent;
  LONG tmInternalLeading;
  LONG tmExternalLeading;
  LONG tmAveCharWidth;
  LONG tmMaxCharWidth;
  LONG tmWeight;
};

// DrawText formats.
constexpr UINT DT_TOP = 0x0;
constexpr UINT DT_LEFT = 0x0;
constexpr UINT DT_CENTER = 0x1;
constexpr UINT DT_RIGHT = 0x2;
constexpr UINT DT_VCENTER = 0x4;
constexpr UINT DT_BOTTOM = 0x8;
constexpr UINT DT_WORDBREAK = 0x10;
constexpr UINT DT_SINGLELINE = 0x20;
constexpr UINT DT_NOCLIP = 0x100;
constexpr UINT DT_CALCRECT = 0x400;
constexpr UINT DT_NOPREFIX = 0x800;
constexpr UINT DT_END_ELLIPSIS = 0x8000;

// ---- Device contexts ----
HDC CreateCompatibleDC(HDC reference);  // a memory DC holding a 1x1 placeholder bitmap
BOOL DeleteDC(HDC dc);
// The DC of a window draws into the window's surface (platform/user).
HDC GetDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC dc);
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
HGDIOBJ GetCurrentObject(HDC dc, UINT type);
constexpr UINT OBJ_PEN = 1;
constexpr UINT OBJ_BRUSH = 2;
constexpr UINT OBJ_FONT = 6;
constexpr UINT OBJ_BITMAP = 7;
int SaveDC(HDC dc);
BOOL RestoreDC(HDC dc, int saved);  // saved < 0 counts back from the top of the stack
BOOL SetViewportOrgEx(HDC dc, int x, int y, POINT* previous);
BOOL GetViewportOrgEx(HDC dc, POINT* origin);
BOOL OffsetViewportOrgEx(HDC dc, int dx, int dy, POINT* previous);
COLORREF SetTextColor(HDC dc, COLORREF color);
COLORREF GetTextColor(HDC dc);
COLORREF SetBkColor(HDC dc, COLORREF color);
int SetBkMode(HDC dc, int mode);

// ---- The paint cycle of a window ----
struct PAINTSTRUCT {
  HDC hdc;
  BOOL fErase;
  RECT rcPaint;
  BOOL fRestore;
  BOOL fIncUpdate;
  BYTE rgbReserved[32];
};
constexpr UINT WM_PRINT = 0x0317;
constexpr UINT WM_PRINTCLIENT = 0x0318;
// A DC of the window clipped to its invalid area, which becomes valid; the area (or the
// whole client when nothing was invalid) is in rcPaint.
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint);
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint);
// The DC of the whole window (headless windows have no frame: the client area).
HDC GetWindowDC(HWND hwnd);
constexpr DWORD DCX_WINDOW = 0x00000001;
constexpr DWORD DCX_CLIPCHILDREN = 0x00000008;
constexpr DWORD DCX_PARENTCLIP = 0x00000020;
constexpr DWORD DCX_INTERSECTRGN = 0x00000080;
// A DC of the window (DCX_WINDOW: the whole window, which is its client area here); with
// DCX_INTERSECTRGN its drawing is limited to `region` (window coordinates), which stays the
// caller's. Null for a window that does not exist or a region that is not one.
HDC GetDCEx(HWND hwnd, HRGN region, DWORD flags);

// ---- Bitmaps ----
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                         DWORD offset);
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
// Decodes a packed DIB of 1, 4, 8, 16, 24 or 32 bits per pixel into a device-dependent
// bitmap. `bits` must hold the image size the header describes (checked by the caller).
HBITMAP CreateDIBitmap(HDC dc, const BITMAPINFOHEADER* header, DWORD init, const void* bits,
                       const BITMAPINFO* info, UINT usage);
int GetObjectA(HGDIOBJ object, int size, void* out);
BOOL DeleteObject(HGDIOBJ object);
HGDIOBJ GetStockObject(int which);
// Copies rows [start, start + lines) of the bitmap, bottom-up, into `bits` in the 24- or
// 32-bit format of the header (an 8-bit header gets a grey ramp palette); with null bits the
// header is filled in. Gives the lines copied, 0 on failure.
int GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, void* bits, BITMAPINFO* info, UINT usage);
constexpr UINT IMAGE_BITMAP = 0;
constexpr UINT IMAGE_ICON = 1;
constexpr UINT IMAGE_CURSOR = 2;
constexpr UINT LR_CREATEDIBSECTION = 0x2000;
HANDLE CopyImage(HANDLE image, UINT type, int cx, int cy, UINT flags);

// ---- Icons: a colour bitmap (32-bit, straight alpha) and an optional AND mask ----
struct ICONINFO {
  BOOL fIcon;
  DWORD xHotspot;
  DWORD yHotspot;
  HBITMAP hbmMask;
  HBITMAP hbmColor;
};
HICON CreateIconIndirect(const ICONINFO* info);
BOOL GetIconInfo(HICON icon, ICONINFO* info);  // copies of the bitmaps, owned by the caller
BOOL DestroyIcon(HICON icon);
BOOL DestroyCursor(HCURSOR cursor);  // a cursor is an icon with a hot spot
// Draws the icon with its alpha at (x, y), scaled to cx x cy (0 = its own size).
BOOL DrawIconEx(HDC dc, int x, int y, HICON icon, int cx, int cy, UINT step, HBRUSH flicker, UINT flags);

// ---- Pixel transfers (coordinates are logical: the viewport origin is added) ----
BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy, DWORD rop);
BOOL StretchBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy, int sw,
                int sh, DWORD rop);
// Source over with premultiplied source pixels: d = s * ca + d * (1 - sa * ca).
BOOL AlphaBlend(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy, int sw,
                int sh, BLENDFUNCTION blend);
COLORREF GetPixel(HDC dc, int x, int y);
COLORREF SetPixel(HDC dc, int x, int y, COLORREF color);

// ---- Brushes and pens ----
HBRUSH CreateSolidBrush(COLORREF color);
// A pattern brush from a packed DIB (header, then pixels); 32-bit patterns keep their alpha
// and are copied over the target's pixels.
HBRUSH CreateDIBPatternBrushPt(const void* packed, UINT usage);
HPEN CreatePen(int style, int width, COLORREF color);
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
BOOL Rectangle(HDC dc, int left, int top, int right, int bottom);
BOOL DrawFocusRect(HDC dc, const RECT* rect);  // XOR dotted frame: drawing twice erases it

// ---- Regions (banded rectangles, as GDI keeps them) ----
HRGN CreateRectRgn(int left, int top, int right, int bottom);
HRGN CreateRectRgnIndirect(const RECT* rect);
BOOL SetRectRgn(HRGN region, int left, int top, int right, int bottom);
int CombineRgn(HRGN dest, HRGN a, HRGN b, int mode);
int OffsetRgn(HRGN region, int dx, int dy);
int GetRgnBox(HRGN region, RECT* box);
BOOL PtInRegion(HRGN region, int x, int y);
BOOL EqualRgn(HRGN a, HRGN b);
// The region as RGNDATAHEADER plus rectangles; with size 0 or null data gives the size needed.
DWORD GetRegionData(HRGN region, DWORD size, void* data);
// Builds a region from a block GetRegionData wrote. A block whose header, count or size do
// not agree, or whose rectangles are inverted, is refused (null, ERROR_INVALID_PARAMETER).
HRGN ExtCreateRegion(const void* transform, DWORD size, const void* data);
// Clip: the region (in device coordinates) replaces the DC's clip; null removes it.
int SelectClipRgn(HDC dc, HRGN region);
int ExtSelectClipRgn(HDC dc, HRGN region, int mode);
int GetClipBox(HDC dc, RECT* box);  // logical coordinates
int IntersectClipRect(HDC dc, int left, int top, int right, int bottom);
int ExcludeClipRect(HDC dc, int left, int top, int right, int bottom);

// ---- Fonts and text (UTF-16) ----
HFONT CreateFontIndirectA(const LOGFONTA* font);
HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision,
                  DWORD clipPrecision, DWORD quality, DWORD pitchAndFamily, LPCSTR face);
BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int count, SIZE* size);
BOOL GetTextMetricsA(HDC dc, TEXTMETRICA* metrics);
BOOL TextOutW(HDC dc, int x, int y, LPCWSTR text, int count);
// Single-line and word-wrapped text in a rectangle; DT_CALCRECT measures only. Gives the
// height of the text.
int DrawTextW(HDC dc, LPCWSTR text, int count, RECT* rect, UINT format);

// ---- Rectangles ----
BOOL SetRect(RECT* rect, int left, int top, int right, int bottom);
BOOL SetRectEmpty(RECT* rect);
BOOL IsRectEmpty(const RECT* rect);
BOOL IntersectRect(RECT* out, const RECT* a, const RECT* b);
BOOL UnionRect(RECT* out, const RECT* a, const RECT* b);
BOOL OffsetRect(RECT* rect, int dx, int dy);
BOOL InflateRect(RECT* rect, int dx, int dy);
BOOL PtInRect(const RECT* rect, POINT pt);

namespace gdi {

// Pixel access for tests and for the few painters that work on raw pixels: the surface a DC
// draws on, top row first (pixels[y * stride + x]), in device coordinates.
struct PixelView {
  uint32_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;  // in pixels; negative for a bottom-up DIB
  uint32_t* Row(int y) const { return pixels + static_cast<ptrdiff_t>(y) * stride; }
};
bool GetDCPixels(HDC dc, PixelView* view);
bool GetBitmapPixels(HBITMAP bitmap, PixelView* view);
// True for a 32-bit DIB section (its pixel memory is addressable by the caller).
bool IsDIBSection(HBITMAP bitmap);
// The rectangles of a region, banded top to bottom and left to right.
std::vector<RECT> RegionRects(HRGN region);
// Number of live GDI objects (leak checks in tests).
size_t LiveObjectCount();

// Fills the path of a rounded rectangle (corner diameters tl, tr, br, bl) with `fill` and
// strokes it with `line` at `lineWidth` (0 = no outline); colours are 0xAARRGGBB, drawn
// anti-aliased unless `antialias` is false. With `insetPen` the pen lies inside the shape.
bool FillRoundRect(HDC dc, double x, double y, double width, double height, const int diameters[4],
                   uint32_t fill, uint32_t line, double lineWidth, bool insetPen, bool antialias);
// A region covering the rounded rectangle's pixels (pixel centres inside the path).
HRGN RoundRectRegion(int x, int y, int width, int height, const int diameters[4]);
// Linear gradient over the rectangle at `angleDegrees`, through the given stops (0..1).
bool FillGradientRect(HDC dc, int x, int y, int width, int height, const std::vector<uint32_t>& colors,
                      const std::vector<double>& positions, double angleDegrees);
// Solid 0xAARRGGBB fill, source over, honouring the clip.
bool FillRectColor(HDC dc, const RECT& rect, uint32_t argb);

// Text with a 0xAARRGGBB colour (the alpha scales the glyph coverage).
struct TextStyle {
  std::string face;  // mapped through SubstituteFontFamily
  int height = 12;   // pixels (a negative LOGFONT height is taken as its magnitude)
  int weight = FW_NORMAL;
  bool italic = false;
  bool underline = false;
  bool strikeOut = false;
};
SIZE MeasureText(const TextStyle& style, const std::u16string& text);
// Pixels from the top of a line of the font to its baseline.
int FontAscent(const TextStyle& style);
bool DrawTextAt(HDC dc, const TextStyle& style, const std::u16string& text, int x, int y, uint32_t argb);
// The style of a font handle; false for a handle that is not a font.
bool GetFontStyle(HFONT font, TextStyle* style);

}  // namespace gdi
