// Skin layers that act as buttons (a close mark, the caption's minimise and maximise marks,
// any layer with an action): their over and pressed looks follow the pointer, a click released
// on the layer it was pressed on runs the layer's action, and the layer under the pointer
// gives the window's hit-test answer (its caption, its sizing borders).
#pragma once

#include "platform/user/user.h"
#include "ui/skin/skin.h"

namespace vyr::ui {

// Actions of the button state machine.
constexpr int kSkinButtonMoved = 1;
constexpr int kSkinButtonPressed = 3;
constexpr int kSkinButtonReleased = 4;
constexpr int kSkinButtonHover = 6;
constexpr int kSkinButtonRepeat = 7;
// The repeat timer that follows the pointer while it rests over a button.
constexpr UINT_PTR kSkinButtonTimerId = 60;

// One step of the state machine for layer `layer` of the skin (the skin's window is the
// button's window): 1 when the step was ignored because the primary button is held, else 0.
// A release on the pressed layer runs its action: "$system.close()", "$system.minimize()",
// "$system.maximize()", or script posted to run in the window's page. The step is for the
// screen point `at` (a press's or a release's own), or where the pointer is when null.
int RunCaptionButtonScript(int layer, int action, SkinHandle skin, const POINT* at = nullptr);
// The buttons' part of a window's messages: the hit test records the layer under the pointer
// and moves every layer's look, focus changes and presses act on that layer, the repeat timer
// ticks it. The hit test's and the button messages' point is their lParam (screen coordinates
// for the hit test and the frame's buttons, the window's client coordinates for the client's).
// Always 0.
LRESULT HandleSkinButtonMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam = 0);
// The hit-test code the layer under the pointer asks for (its role): HTCAPTION for a caption
// ("move", HTNOWHERE when the window may not move), a sizing edge, the grow box, HTCLIENT;
// -1 when no layer is under the pointer or the layer has no role.
int SkinLayerHitTestCode(HWND window);

}  // namespace vyr::ui
