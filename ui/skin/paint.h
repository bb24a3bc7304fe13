// Painting a skin for its window's state: state-set selection, layer frames from the layer
// cache (one strip of frames for small windows, border pieces per frame for large ones),
// vector layers, window images and the caption; hit testing of layers on their pixels.
// Painting, hit testing and the cache run under the skin's paint lock.
#pragma once

#include <string>
#include <vector>

#include "ui/image/draw.h"
#include "ui/skin/skin.h"

// Window state the display conditions ask about; the window layer installs the real test
// (windows here have no maximized state of their own).
using SkinZoomedProbe = bool (*)(HWND window);
void SKINSetZoomedProbe(SkinZoomedProbe probe);
bool SKINZoomedProbeInstalled();

// Loads an image definition's picture with its effect record; the definition's width and
// height take the picture's where they are 0. An empty path gives an empty picture.
BitmapHandle SKINLoadBitmap(SkinImage* definition, VYRBASESKIN* skin, std::string_view path, int32_t size);
// A mask's region: the region data of a ".mask" file (validated before use), or the opaque
// pixels of an image loaded for the definition. An empty handle when neither gives a region.
GDIObjectHandle SKINLoadMaskRegion(std::string_view path, SkinImage* definition, VYRBASESKIN* skin);
// Loads every not-yet-loaded layer, client and window-part image (and their masks) and sets
// the layers' frame counts from their image widths (at most 3).
int SKINLoadImages(VYRBASESKIN* skin);
// Builds the layer cache for the rectangle's size (pieces above 1000 x 200, else strips).
int SKINPrepareLayerCache(const RECT& rect, VYRBASESKIN* skin, HDC dc);
// The two forms of the cache for a window of W x H, for every static and mesh layer with a
// readable image and frames: per frame the whole static frame or the four mesh border pieces;
// or one strip with every frame side by side (mesh frames drawn at the window size with their
// centre filled in the frame's back colour).
void SKINBuildLayerPieces(VYRBASESKIN* skin, int32_t W, int32_t H);
void SKINBuildLayerStrips(VYRBASESKIN* skin, int32_t W, int32_t H);
// 1 when a layer (or, without layers, the window images) was painted.
int SKINPaintLayers(VYRBASESKIN* skin, HDC dc, const RECT* update, int32_t x, int32_t y, int32_t width,
                    int32_t height);

// A remembered size: a valid flag, a width and a height.
struct SkinSizeRecord {
  int32_t valid = 0;
  int32_t width = 0;
  int32_t height = 0;
};
// out = {1, width, height} of the rectangle.
void SKINRectSize(const RECT& rect, SkinSizeRecord* out);
// Draw one frame of a static or mesh layer from the layer cache into the area (left, top,
// width, height), clipped to the update rectangle when one is given, on the context's DC:
// from the layer's frame pieces (0 when it has none) or from its frame strip at the layer's
// current frame (0 when it has none). Both take the skin's paint lock.
int SKINPaintLayerFrames(VYRBASESKIN* skin, const RECT* update, int layer, int32_t frame, int32_t left, int32_t top,
                         int32_t width, int32_t height, const TextDrawContext& context);
int SKINPaintLayerStrip(int layer, VYRBASESKIN* skin, const RECT* update, int32_t left, int32_t top, int32_t width,
                        int32_t height, const TextDrawContext& context);

SkinStateSet* SKINSelectStateSet(std::string_view name, VYRBASESKIN* skin, int32_t paintFlags);
int SKINSetStateSet(VYRBASESKIN* skin, std::string_view name);
int32_t SKINSetPaintState(int32_t value, VYRBASESKIN* skin, bool set);
int SKINHitTestLayers(VYRBASESKIN* skin, int32_t x, int32_t y, int32_t width, int32_t height, int32_t limit,
                      bool record);
int SKINLayoutLayer(int index, VYRBASESKIN* skin, int32_t x, int32_t y, const RECT& layerRect);
int SKINGetLayerRect(int index, VYRBASESKIN* skin, int32_t left, RECT* out, int32_t top, int32_t right,
                     int32_t bottom);
SkinIntPair SKINLayerPosition(int index, VYRBASESKIN* skin);
int SKINFirstClickableLayer(VYRBASESKIN* skin, std::string_view name);
int32_t SKINClampFrame(int index, VYRBASESKIN* skin, int32_t state);
uint32_t SKINGetColorAreaRecord(int index, VYRBASESKIN* skin, int32_t state);  // fore
uint32_t SKINGetColorAreaColor(int index, VYRBASESKIN* skin, int32_t state);   // back
uint32_t SKINGetLineColor(int index, VYRBASESKIN* skin, int32_t state);
void SKINResetHover(VYRBASESKIN* skin, bool primaryButtonDown);
int SKINImageRect(int32_t height, int32_t width, const SkinImage& image, RECT* out);
int SKINDrawImageDef(const RECT& rect, int32_t height, SkinImage* image, int32_t width, int layerIndex,
                     int32_t paintFlags, const TextDrawContext& context, HDC dc);
int SKINDrawCaptionText(const RECT& rect, VYRBASESKIN* skin, const std::string& text, uint32_t color,
                        const SkinFont& font, int layer, int32_t frame, const TextDrawContext& context);

// Paint flags of a button-like window: 2 while it has the "CLICKED" or "PUSHED" property,
// else 1 when the cursor is over it, else 0; plus the focused and disabled bits.
int32_t GetButtonPaintState(HWND window);
// Invalidates (without erasing) the rectangle a layer occupies in the skin's window.
int SKINInvalidateLayer(int index, VYRBASESKIN* skin, const RECT& client);
// Posts "CMSG_EXECUTEASYNCHSCRIPT" with a trimmed heap copy of the script (wParam, freed by
// the receiver with delete[]) and lParam 1; an empty script posts nothing.
BOOL PostAsyncScript(const std::string& script, HWND window);
// Paints one list item (a menu item) with the skin's second layer in the given state; the menu
// reserve area stays unpainted.
int SKINPaintListItem(VYRBASESKIN* skin, HDC dc, const RECT& item, int32_t state);
// Reserves a rectangle of the menu (x, y, width, height) that item backgrounds never paint;
// an empty size ends the reservation.
void SKINSetMenuReserve(VYRBASESKIN* skin, int32_t x, int32_t y, int32_t width, int32_t height);
// Takes the reserve area out of the DC's clip, after saving the DC: the saved state's number
// (give it to RestoreDC afterwards), or 0 when no reservation is in force and nothing changed.
int SKINClipMenuReserve(VYRBASESKIN* skin, HDC dc);

// One item of a header row (column titles): its rectangle and its text.
struct SkinHeaderItem {
  RECT rect{0, 0, 0, 0};
  std::string text;
};
// Paints one item of a header with the header's own skin: state 1 when the cursor (in the
// header's coordinates) is on it, 2 while the primary button is down as well, else 0; index -1
// is the area beyond the last item. The state set "default" is selected and the item's text is
// the label. The skin's paint flags are what they were afterwards. 1 when painted.
int SKINPaintHeaderItem(VYRBASESKIN* skin, HDC dc, const RECT& item, int32_t index, const std::string& text,
                        POINT cursor, bool buttonDown, bool disabled);
// Paints a whole header row from its skin (the system offers no header control): the skin's
// background colour over the rectangle, every non-empty item, then the area beyond the last
// item when there is one. 1 when painted.
int SKINPaintHeader(VYRBASESKIN* skin, HDC dc, const RECT& rect, const std::vector<SkinHeaderItem>& items,
                    POINT cursor, bool buttonDown, bool disabled);
uint32_t SKINGetSeparatorColor(VYRBASESKIN* skin);
uint32_t SKINGetDisabledColor(VYRBASESKIN* skin);
// Left plus right inset of the client part of the text layer in force.
int32_t SKINGetTextPadding(VYRBASESKIN* skin);
// Sets "PAINT:DISABLED" or removes it and repaints the window; 0 for a window that is gone.
int SetPaintDisabled(HWND window, bool disabled);

// The skin of a top-level window, from the window layer's records (installed by it).
using SkinWindowLookup = SkinHandle (*)(HWND window);
void SKINSetWindowSkinLookup(SkinWindowLookup lookup);
// Paints the part of the top window's skin that lies behind the child into the child's DC
// (rectangle in the child's coordinates; offset, when given, shifts the child's position).
int SKINPaintParentBackground(const RECT& rect, HDC dc, HWND child, HWND top, const POINT* offset);
// Removes every visible direct child's rectangle from the region and the DC's clip.
void ExcludeVisibleChildren(HWND window, HDC dc, HRGN region);
// Removes the client area of the first listed layer of the state set in force from the DC's clip.
void SKINClipTextLayerClient(VYRBASESKIN* skin, const RECT& rect, HDC dc);
