// How the common controls look when nothing else paints them: flat system colours, texts in
// the control's font (the system font when it has none), the selected item on the highlight
// colour. Everything is read back through the controls' own messages.
#pragma once

#include <cstdint>

#include "platform/user/user.h"

namespace vyr::ui {

// Colours the painters use (0xAARRGGBB).
constexpr uint32_t kControlWindowColor = 0xFFFFFFFFu;
constexpr uint32_t kControlTextColor = 0xFF000000u;
constexpr uint32_t kControlFaceColor = 0xFFF0F0F0u;
constexpr uint32_t kControlShadowColor = 0xFFA0A0A0u;
constexpr uint32_t kControlHighlightColor = 0xFF0078D7u;
constexpr uint32_t kControlHighlightTextColor = 0xFFFFFFFFu;

// Makes the user layer's list boxes, combo boxes, trackbars, headers, tabs, list views and tree
// views paint through the drawing layer; once per process.
void InstallControlPainting();

// The edit box of a list or tree label draws itself through this layer from now on (the edit
// control paints nothing of its own): white with a dark frame, its text in its font, the text
// on the highlight while all of it is selected. Repainted as it is typed into.
void PaintLabelEditBox(HWND edit);

}  // namespace vyr::ui
