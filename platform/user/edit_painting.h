// Who draws the one-line "EDIT" fields: the control keeps their text and selection and
// nothing of their look; the drawing layer installs a painter that runs the field's paint
// cycle. Without one a field stays unpainted.
#pragma once

#include "platform/user/user.h"

namespace platform::user {

using EditPainter = bool (*)(HWND edit);
void SetEditPainter(EditPainter painter);

}  // namespace platform::user
