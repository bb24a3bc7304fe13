// The frame of a skinned container window: its shape on the screen (the window region), which
// edge or corner of the frame a point lies on, as the skin's frame layer marks the edges that
// size the window, and what an application bar keeps of that.
#pragma once

#include "platform/user/cursor.h"
#include "platform/user/user.h"
#include "ui/skin/skin.h"

namespace vyr::ui {

// Edge bits of a frame layer's sizing sides.
constexpr int kResizeLeft = 0x1, kResizeTop = 0x2, kResizeRight = 0x4, kResizeBottom = 0x8;

// The frame layer: the first layer the state set in force lists, layer 0 when it lists none;
// -1 for a skin without layers.
int SkinFrameLayer(VYRBASESKIN* skin);

// The sizing code of a screen point (x or y -1: the cursor's) on the frame of the window's
// skin; 0 when the point sizes nothing. A point counts as near an edge when a step of the
// border width across that edge leaves the window.
int SkinBorderHitTest(int x, HWND window, int y);

// The content rectangle of a window relative to itself: the whole window without a skin, the
// client area when its skin leaves the frame to the system, otherwise the window shrunk by the
// frame layer's client area. Always 1 for a window.
int GetSkinClientRect(HWND window, RECT* out);

// Builds the skin's window region for the window's present size and keeps it with the skin,
// unless the skin keeps one already: a rounded rectangle for a vector frame layer, otherwise
// the frame image's opaque pixels laid around the content area by the frame layer's slices.
// 0 when the skin leaves the frame to the system, else 1 (also when no region resulted).
int BuildWindowRegion(HWND window, SkinHandle skin);
// Gives the window a copy of its skin's region as its shape (redrawn); a skin without a
// region, or with an empty one, takes any shape the window had away. Always 1.
int ApplyWindowRegion(HWND window, SkinHandle skin);
// What a container window gives back when it goes: its shape. 0 for no window, else 1.
int ReleaseWindowGdiObjects(HWND window);

// What an application bar docked at `edge` keeps of a sizing code: a bar on the left edge
// sizes only at its right side, one on the right only at its left side.
int AppBarSizingCode(int edge, int code);

}  // namespace vyr::ui
