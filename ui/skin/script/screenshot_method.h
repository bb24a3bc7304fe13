// Screenshots for script: the screen the capture drag runs over is made of the shown top-level
// windows' surfaces at their places (topmost last), on a black desktop of the screen's size, and
// "VYRTakeScreenshot" of the "VYRCC" object saves the dragged rectangle as a BMP file.
#pragma once

#include <string>

#include "platform/gdi/gdi.h"

// A memory DC holding the screen's picture as it is now (SM_CXSCREEN x SM_CYSCREEN); null when
// no bitmap could be made. Freed with SKINReleaseComposedScreen.
HDC SKINComposeScreen();
void SKINReleaseComposedScreen(HDC dc);

// Runs the capture drag and saves the captured bitmap to `path` (Windows form): 0 when saved,
// 2 when it could not be saved, 303 when nothing was captured.
int SKINSaveScreenshot(const std::string& path);

// Makes the composed screen the capture's screen and hands SKINSaveScreenshot to the "VYRCC"
// object's screenshot method; start-up calls it once.
void SKINInstallScreenshotMethod();
