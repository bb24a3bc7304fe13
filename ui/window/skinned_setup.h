// Preparing a container's own top-level window for skinned drawing: the window and class
// styles its flags call for, the title, its size fitted to the skin's frame, and the system's
// frame for skins that leave the frame to the system.
#pragma once

#include <cstdint>

#include "platform/user/user.h"
#include "ui/skin/skin.h"

namespace vyr::ui {

constexpr DWORD kStyleThickFrame = 0x00040000;   // WS_THICKFRAME
constexpr DWORD kStyleMinimizeBox = 0x00020000;  // WS_MINIMIZEBOX
constexpr DWORD kStyleMaximizeBox = 0x00010000;  // WS_MAXIMIZEBOX
constexpr DWORD kStyleSysMenu = 0x00080000;      // WS_SYSMENU
constexpr DWORD kExStyleAppWindow = 0x00040000;  // WS_EX_APPWINDOW

// The window style of a skinned window with these window flags: no caption, a system menu,
// a sizing frame with 0x20 or 0x400000, a minimise box with 0x10, a maximise box with 0x20.
DWORD SkinnedWindowStyle(DWORD style, uint32_t windowFlags);
// Its extended style: an application window (on the task bar) with 0x80000, else a tool window.
DWORD SkinnedWindowExStyle(DWORD exStyle, uint32_t windowFlags);
// The style of a window whose skin leaves the frame to the system: a caption, the minimise box
// with 0x10, the maximise box with 0x20, the system menu unless 0x40 denies closing.
DWORD SystemFrameStyle(DWORD style, uint32_t windowFlags);

// Gives a top-level window whose skin has layers with tips the tooltip that shows them, once.
void AddSkinLayerTooltip(HWND window);
// Prepares a top-level window with a valid record; 0 when the record is not valid, else 1.
int InitializeSkinnedWindow(HWND window, const char* title, SkinHandle skin);
// For a skin that leaves the frame to the system: the system frame's styles, and the window
// grown so that its old rectangle becomes the new client area. 0 without a valid record or
// with window flag 0x400, else 1.
int ApplySystemFrameStyles(uint32_t windowFlags, HWND window);
// A top-level window sized to the skin frame: with grow 1 its size becomes its rectangle
// shrunk by the frame layer's client area; with grow 0 (while the window goes) its size stays.
// Its children hear of the change.
void FitWindowToSkinFrame(HWND window, int grow, SkinHandle skin);

}  // namespace vyr::ui
