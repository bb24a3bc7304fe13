// The application's skins on a message box: the class "#messagebox" draws the box's frame and
// background (its frame layer's client area gives the margins, its footer area the button
// row), "#messagebox.button", "#messagebox.checkbox", "#messagebox.edit" and
// "#messagebox.combobox" draw its controls, and the box class's "image.<name>" keys name its
// icons and pictures. An application without "#messagebox" gets the system's frame and the
// box's plain look; nothing here paints anything then.
#pragma once

#include <string>

#include "platform/user/user.h"
#include "ui/skin/skin.h"

namespace vyr::ui {

constexpr const char* kMessageBoxSkinClass = "#messagebox";
constexpr const char* kMessageBoxButtonSkinClass = "#messagebox.button";
constexpr const char* kMessageBoxCheckBoxSkinClass = "#messagebox.checkbox";
constexpr const char* kMessageBoxEditSkinClass = "#messagebox.edit";
constexpr const char* kMessageBoxComboBoxSkinClass = "#messagebox.combobox";

// A copy of the class made for the window that wears it (the box or one of its controls),
// found as the owner's page finds classes (its container's own classes first, then the public
// ones), with its pictures loaded; empty when the application defines no such class. Every
// call makes a copy of its own, so each control keeps its own state and caption.
SkinHandle MessageBoxPartSkin(HWND wearer, HWND owner, const char* className);
// Whether the skin draws what it is given (a class was found), rather than leaving the frame
// to the system.
bool SkinDraws(const SkinHandle& skin);

// The box's margins (the frame layer's client insets), its button row inside them (the frame
// layer's footer insets) and the least width of its text (the skin's least tracking width).
RECT MessageBoxSkinMargins(const SkinHandle& skin);
RECT MessageBoxSkinFooter(const SkinHandle& skin);
int MessageBoxSkinLeastTextWidth(const SkinHandle& skin);
// The picture the box's skin names for an icon or picture name ("image.<name>"); empty when
// it names none.
std::string MessageBoxSkinImage(const SkinHandle& skin, const std::string& name);

// Paints the whole box from its skin on `dc` (window coordinates): the layers and the caption.
void PaintMessageBoxSkin(HWND box, const SkinHandle& skin, HDC dc);
// A push button or the check box drawn by its own skin with `caption` as its label: pressed
// while ODS_SELECTED, lit while the pointer is over it, focused with the focus, and for the
// check box the "selected" state set while checked. The box's skin shows around its edges.
// False when the control has no skin of its own (the plain look is drawn then).
bool PaintSkinnedBoxButton(HWND button, HDC dc, const RECT& rect, UINT itemState, const std::string& caption,
                           bool checkBox, bool checked);
// A list body drawn by its own skin, with the selected item's text as its label; false when
// it has none.
bool PaintSkinnedComboBody(HWND combo, HDC dc, const RECT& client, const std::string& selected);
// What a list body's own skin adds to its width: its frame layer's left and right client
// insets (0 without a skin).
int SkinnedComboBodyInsets(HWND combo);

}  // namespace vyr::ui
