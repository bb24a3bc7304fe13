// The "VYRCC" object's text measuring and image resizing: text laid out by the container's
// text renderer in the system font, images scaled and saved by their destination's extension.
#pragma once

#include <cstdint>
#include <string>

#include "platform/user/user.h"

// The used size of `text` laid out in the rectangle text with the flags (measure only).
bool SKINMeasureWindowText(HWND window, const std::string& text, const std::string& rectangle, uint32_t flags,
                           int* width, int* height);
// Scales the image file to width x height (with keepAspect the height follows the width) and
// saves it by the destination's extension; true when saved.
bool SKINResizeImageFile(const std::string& source, const std::string& destination, int width, int height,
                         bool keepAspect);
// Hands both to the "VYRCC" object; start-up calls it once.
void SKINInstallImageMethods();
