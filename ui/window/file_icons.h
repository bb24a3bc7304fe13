// The icon shown for a file in lists: an icon file's or a program's own icon at the small (16)
// or large (32) size, the desktop's icon for any other file; none for a folder or for a name
// without an extension that is not a program (programs here have none).
#pragma once

#include <string_view>

#include "platform/user/user.h"

namespace vyr::ui {

// size 1: small; anything else: large. The caller destroys the icon.
HICON ExtractFileIcon(int size, std::string_view path);

}  // namespace vyr::ui
