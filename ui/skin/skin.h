// The skin of one style class: its layers, state sets, images, colours, fonts, title, splash,
// extents, cursors and label, read from the class's definitions ("#class.<key>"), and the
// run-time fields that painting and hit testing keep per window. Reading never fails: a
// missing key leaves its default. Layers and state sets have 15 fixed slots; nothing is ever
// stored outside them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/runtime/shared_handle.h"
#include "package/defs.h"
#include "ui/image/image.h"
#include "ui/values/values.h"

constexpr int kSkinMaxLayers = 15;
constexpr int kSkinStates = 3;  // default, over, down

// Paint flags: the state in the low 16 bits, then these bits.
constexpr int32_t SKIN_STATE_NORMAL = 0;
constexpr int32_t SKIN_STATE_OVER = 1;
constexpr int32_t SKIN_STATE_DOWN = 2;
constexpr int32_t SKIN_PAINT_DISABLED = 0x10000000;
constexpr int32_t SKIN_PAINT_FOCUSED = 0x20000000;
constexpr int32_t SKIN_PAINT_BEYOND_LAST = 0x40000000;

// Layer types, property bits, display conditions.
constexpr int32_t SKIN_LAYER_STATIC = 1;
constexpr int32_t SKIN_LAYER_MESH = 2;
constexpr int32_t SKIN_LAYER_VECTOR = 3;
constexpr int32_t SKIN_PROPERTY_HIDDEN = 0x1;
constexpr int32_t SKIN_PROPERTY_OVERDRAW = 0x2;
constexpr int32_t SKIN_DISPLAY_MAXIMIZED = 0x2;
constexpr int32_t SKIN_DISPLAY_NOT_MAXIMIZED = 0x4;
constexpr int32_t SKIN_DISPLAY_ACTIVATED = 0x8;
constexpr int32_t SKIN_DISPLAY_NOT_ACTIVATED = 0x10;

// State-set layer flags.
constexpr int32_t SKIN_SET_SHOWN = 0x1;
constexpr int32_t SKIN_SET_HIDDEN = 0x2;
constexpr int32_t SKIN_SET_HIT = 0x4;
constexpr int32_t SKIN_SET_NOMOUSEDOWN = 0x8;
constexpr int32_t SKIN_SET_NOMOUSECLICK = 0x10;
constexpr int32_t SKIN_SET_OVERDRAW = 0x20;
constexpr int32_t SKIN_SET_NOHIT = 0x40;
constexpr int32_t SKIN_POSITION_UNSET = static_cast<int32_t>(0xCCCCCCCC);

// A GDI object (a region, mostly) shared by skins and their copies.
struct GDIObject {
  HANDLE handle = nullptr;
  GDIObject() = default;
  GDIObject(const GDIObject&) = delete;
  GDIObject& operator=(const GDIObject&) = delete;
  ~GDIObject() { DeleteGDIHandle(&handle); }
};
using GDIObjectHandle = SharedHandle<GDIObject>;
GDIObjectHandle NewGDIObjectHandle(HANDLE object);

struct SkinFont {
  std::string face;
  int32_t height = 0;
  int32_t weight = 0;
  int32_t alignment = 0;
};

struct SkinScan {
  int32_t y[4] = {0, 0, 0, 0};  // vertical slice positions
  int32_t x[4] = {0, 0, 0, 0};  // horizontal slice positions
  std::string scan;
};

struct SkinImage {
  std::string file;
  BitmapHandle bitmap;
  SkinImageEffect effect;
  int32_t offsetLeft = 0, offsetTop = 0;
  int32_t height = 0, width = 0;
  int32_t index = 0;
  int32_t alignment = SKIN_KW_LEFTCENTER;
  SkinIntPair position;
  SkinRect area;
  std::string maskFile;
  GDIObjectHandle mask;
  GDIObjectHandle region;
  SkinScan maskVertex;
  SkinRect maskPosition;
  int32_t stateRelative = 0;
};

struct SkinPart {
  SkinRect area;
  int32_t hasFont = 0;
  SkinFont font;
  int32_t hasImage = 0;
  SkinImage image;
};

struct SkinStateSetExtra {
  int32_t defined = 0;
  std::string text;
  int32_t hasColor = 0;
  uint32_t color = 0;
  int32_t hasArea = 0;
  SkinPart part;
};

struct SkinStateColors {
  uint32_t fore = 0, back = 0, line = 0, shadow = 0, separator = 0, disabled = 0;
  std::string format;
};

// Run-time cache of one frame of a layer for large windows.
struct SkinFramePieces {
  BitmapHandle left, right, top, bottom, whole;
};

struct SkinLayer {
  std::string name;
  int32_t defined = 0;
  int32_t enabled = 1;
  int32_t type = 0;
  int32_t property = 0;
  int32_t display = 0;
  int32_t frameCount = 0;
  int32_t hitAction = 0;
  std::string onclick;
  std::string tip;
  int32_t staticAlignment = SKIN_KW_CENTER;
  SkinIntPair staticPosition;
  SkinImage image;
  SkinScan mesh;
  SkinRect vectorCorners;
  int32_t vectorLineWidth = 0;
  int32_t vectorShadow = 0;
  SkinPart header, client, footer;
  SkinImageEffect onloadEffect;
  // Run time.
  int32_t visible = 0;
  int32_t hover = 0, hoverChanged = 0;
  int32_t currentFrame = 0;
  int32_t forcedFrame = -1;
  int32_t resizeSides = 15;
  int32_t resizeBorder = 4;
  std::vector<SkinFramePieces> framePieces;
  BitmapHandle frameStrip;
  GDIObjectHandle layerRegion;
};

struct SkinStateSet {
  int32_t defined = 0;
  int32_t listed = 0;
  std::array<int32_t, kSkinMaxLayers> order{};
  std::array<int32_t, kSkinMaxLayers> flags{};
  std::array<SkinRect, kSkinMaxLayers> padding{};
  std::array<SkinIntPair, kSkinMaxLayers> position{};
  SkinStateSetExtra label;
  int32_t textLayer = -1;
  int32_t tipLayer = -1;
};

struct SkinTitle {
  SkinFont font;
  int64_t activeBack = -1, activeFore = -1, inactiveBack = -1, inactiveFore = -1;
  int32_t alignment = SKIN_KW_LEFTCENTER;
  SkinRect position;
};

struct SkinResources {
  int32_t regionRequest = 0;
  GDIObjectHandle frameImageRegion;
  GDIObjectHandle windowRegion;
  std::string cursorHand, cursorWait, cursorArrow;
  int32_t menuHeight = 22;
  SkinRect menuPosition;
  int32_t menuReserveArea = 0;
  // A part of the menu's items kept free of item backgrounds (x, y, width, height); the region
  // handle is present while a reservation is in force (SKINSetMenuReserve).
  int32_t menuReserveX = 0, menuReserveY = 0, menuReserveWidth = 0, menuReserveHeight = 0;
  GDIObjectHandle menuReserveRegion;
};

struct VYRBASESKIN {
  VYRBASESKIN();
  ~VYRBASESKIN();
  VYRBASESKIN(const VYRBASESKIN&) = delete;
  VYRBASESKIN& operator=(const VYRBASESKIN&) = delete;
  char tag[65] = "+VYRBASESKIN";
  int32_t serial = 0;
  HWND window = nullptr;
  int32_t isPublic = 0;
  std::string name;
  vyr::package::DefsHandle definitions;
  SkinTitle title;
  SkinImage splashImage;
  SkinIntPair splashPosition, splashSize;
  double splashFrameRate = 0;
  int32_t splashStopAtFirstFrame = 0;
  int32_t splashOrientation = 1;
  SkinIntPair extentsMaxSize{-1, -1}, extentsMaxPosition{-1, -1}, extentsMinTracking{-1, -1},
      extentsMaxTracking{-1, -1};
  SkinResources resources;
  SkinImage image, imageList, overlay;
  std::array<SkinLayer, kSkinMaxLayers> layers;
  int32_t layerCount = 0;
  std::array<SkinStateColors, kSkinMaxLayers * kSkinStates> stateColors;
  SkinStateSet defaultSet, focusSet, disabledSet;
  SkinStateSetExtra label;
  std::recursive_mutex paintLock;
  int32_t cacheValid = 0, cacheWidth = 0, cacheHeight = 0;
  SkinStateSet customSet;
  std::string customName;
  int32_t paintFlags = 0;
  int32_t hoverLayer = -1, pressedLayer = -1;
  int32_t hoverTimer = 0;

  SkinStateColors& Colors(int layer, int state) { return stateColors[static_cast<size_t>(layer) * kSkinStates + state]; }
};
using SkinHandle = SharedHandle<VYRBASESKIN>;

// A new empty skin reading the given definitions (the class loader's list).
SkinHandle SKINCreateSkin(vyr::package::DefsHandle definitions);
int SKINReadWindowParts(VYRBASESKIN* skin);
int SKINReadLayerSets(VYRBASESKIN* skin);
int SKINReadStateSet(VYRBASESKIN* skin, std::string_view name, SkinStateSet* set);
int SKINReadImageDef(VYRBASESKIN* skin, const std::string& prefix, SkinImage* image);
int SKINReadFontDef(VYRBASESKIN* skin, const std::string& prefix, SkinFont* font);
int SKINReadColorArea(VYRBASESKIN* skin, const std::string& prefix, SkinImageEffect* effect);
int SKINReadScanDef(VYRBASESKIN* skin, const std::string& prefix, SkinScan* scan);
int SKINReadLabel(const std::string& prefix, SkinStateSetExtra* label, VYRBASESKIN* skin);
// Copies every definition-derived field (not the run-time ones) into the target.
void SKINCopySkin(VYRBASESKIN* target, const VYRBASESKIN* source);
// Copies the window parts a source skin has into the target: the image, image list and overlay
// whose pictures the source has loaded, and the label when the source defines one. The
// target's layer states are reset so its regions and caches are rebuilt with them. 1 when
// copied, 0 without both skins.
int SKINCopyWindowParts(VYRBASESKIN* target, VYRBASESKIN* source);
// Drops the layer cache (frame pieces and strips), the window region and the regions built
// from image masks, so that the next paint rebuilds them for its size.
void SKINResetLayerStates(VYRBASESKIN* skin);
// What the last reference to a skin does before its fields go: kills the hover timer on the
// skin's window and drops the layer cache.
void SKINDestroySkin(VYRBASESKIN* skin);
