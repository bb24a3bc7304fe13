// The "VYRCC" input and screen methods: the mouse cursor and buttons, key states and simulated
// key presses, the screen's layout and scroll-bar sizes, and the measuring of HTML text by the
// page's own measuring function (one measurement at a time in the process).
#pragma once

#include "script/dispatch_ex.h"

constexpr DISPID VYRCC_CALCULATEHTMLTEXTEXTENTS = 1065;
constexpr DISPID VYRCC_GETSCREENINFO = 1070;
constexpr DISPID VYRCC_GETSYSTEMSCROLLINFO = 1393;
constexpr DISPID VYRCC_GETCURSORPOS = 1400;
constexpr DISPID VYRCC_GETBUTTONSSTATE = 1401;
constexpr DISPID VYRCC_SIMULATEKEYBOARDEVENT = 1450;
constexpr DISPID VYRCC_GETKEYSTATE = 1451;
constexpr DISPID VYRCC_GETLASTINPUTTICKCOUNT = 60201;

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
HRESULT VYRCCInputMethodsInvoke(CVYRDispatchEx* object, DISPID dispid, LCID lcid, WORD flags, DISPPARAMS* params,
                                VARIANT* result, EXCEPINFO* error, IServiceProvider* caller);
