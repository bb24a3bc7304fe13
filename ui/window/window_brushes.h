// Backgrounds of skinned controls: the brush answered to WM_CTLCOLOR* (kept as the control's
// "BACKGROUNDBRUSH" until it is replaced or released) and the background painted under a
// control, from its own skin or from its parent's.
#pragma once

#include "platform/gdi/gdi.h"
#include "platform/user/user.h"

namespace vyr::ui {

constexpr const char* kBackgroundBrushProperty = "BACKGROUNDBRUSH";
constexpr UINT WM_CTLCOLORMSGBOX = 0x0132;
constexpr UINT WM_CTLCOLOREDIT = 0x0133;
constexpr UINT WM_CTLCOLORLISTBOX = 0x0134;
constexpr UINT WM_CTLCOLORBTN = 0x0135;
constexpr UINT WM_CTLCOLORDLG = 0x0136;
constexpr UINT WM_CTLCOLORSCROLLBAR = 0x0137;
constexpr UINT WM_CTLCOLORSTATIC = 0x0138;

// Releases the control's previous brush (selecting the null brush into the DC first), then,
// unless the state is -1 or the control has no skin of its own, makes the brush of the back
// colour of its skin's frame layer in that paint state, sets the DC's text and background
// colours to the state's fore and back colours, keeps the brush and returns it. Null otherwise.
HBRUSH SetControlBackgroundBrush(HWND control, HDC dc, int32_t paintState);
// Fills the rectangle with the colour of the window's skin for its paint state when the window
// belongs to a container window and has a skin of its own; otherwise paints its parent's skin
// behind it. The painter's result.
int PaintControlBackground(HWND window, HDC dc, const RECT& rect);
// A child control's colour message answered for a skinned container window (WM_CTLCOLOR*:
// DC in wParam, control in lParam): a read-only edit control is painted disabled, any other
// control in its paint state. Null when the control has no skin.
HBRUSH AnswerControlColor(WPARAM dc, LPARAM control);

}  // namespace vyr::ui
