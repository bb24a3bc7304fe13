// The "VYRCC" input and screen methods: the mouse cursor and buttons, key states and simulated
// key presses, the screen's layout and scroll-bar sizes, and the measuring of HTML text by the
// page's own measuring function (one measurement at a time in the process).
#pragma once

#include <cstdint>
#include <string>

#include "platform/user/user.h"
#include "script/dispatch_ex.h"

constexpr DISPID VYRCC_CALCULATEHTMLTEXTEXTENTS = 1065;
constexpr DISPID VYRCC_GETSCREENINFO = 1070;
constexpr DISPID VYRCC_GETSYSTEMSCROLLINFO = 1393;
constexpr DISPID VYRCC_GETCURSORPOS = 1400;
constexpr DISPID VYRCC_GETBUTTONSSTATE = 1401;
constexpr DISPID VYRCC_SIMULATEKEYBOARDEVENT = 1450;
constexpr DISPID VYRCC_GETKEYSTATE = 1451;
constexpr DISPID VYRCC_GETLASTINPUTTICKCOUNT = 60201;
constexpr DISPID VYRCC_CALCULATETEXTEXTENTS = 1091;
constexpr DISPID VYRCC_RESIZEIMAGE = 1081;
constexpr DISPID VYRCC_TAKESCREENSHOT = 20710;

// What the drawing layer does for these methods; installed at start-up (a missing one makes its
// method answer its failure).
struct VYRCCImageHooks {
  // Lays the text out as the container window paints it, in the rectangle text, with the flags
  // (measure only); true with the used width and height.
  bool (*measureText)(HWND window, const std::string& text, const std::string& rectangle, uint32_t flags, int* width,
                      int* height) = nullptr;
  // Scales the image file to the size (with keepAspect the height follows the width) and saves it
  // by the destination's extension; true when saved.
  bool (*resizeImage)(const std::string& source, const std::string& destination, int width, int height,
                      bool keepAspect) = nullptr;
  // Takes a screenshot and saves it as a bitmap file: 0 saved, 2 not saved, 303 nothing taken.
  int (*takeScreenshot)(const std::string& path) = nullptr;
};
void VYRCCSetImageHooks(const VYRCCImageHooks& hooks);
// The hooks installed now (an installer changing one keeps the others).
VYRCCImageHooks VYRCCGetImageHooks();

// The page function that measures HTML text: (html, font face, width) -> "width,height".
constexpr char kMeasureHTMLFunction[] = "VYRCC59877CC3064B4bf9BCFB725899B35512_VYRCalculateTextRect";
// Scroll-bar sizes of the system's metrics at 96 dots per inch.
constexpr int kScrollBarSize = 17;

// VYRGetCursorPos (container or anything) -> [0, x, y], in the container window's client
// coordinates when the argument is a container. VYRGetButtonsState () -> [0, primary down,
// secondary down]. VYRSimulateKeyboardEvent (key, up) -> 0 (the navigation keys go as extended
// keys). VYRGetKeyState (key) -> the key's asynchronous state, signed. VYRGetLastInputTickCount
// () -> [503] (the desktop keeps no input time). VYRGetSystemScrollInfo () -> [0, horizontal
// bar's arrow width, height, vertical bar's width, arrow height]. VYRGetScreenInfo () -> [0,
// monitors, virtual left, top, width, height, monitor left, top, width, height, work-area left,
// top, width, height]. VYRCalculateHTMLTextExtents (html, font face, width) -> [0, width,
// height] or [2] when the page has no measuring function or it answers no "w,h".
// VYRCalculateTextExtents (text, rectangle, flags) -> [0, width, height] or [2].
// VYRResizeImage (source, destination, width, height, keep aspect) -> 0 saved, 2 not.
// VYRTakeScreenshot (path) -> [0], [2] or [303] (no screenshot taken).
HRESULT VYRCCInputMethodsInvoke(CVYRDispatchEx* object, DISPID dispid, LCID lcid, WORD flags, DISPPARAMS* params,
                                VARIANT* result, EXCEPINFO* error, IServiceProvider* caller);
