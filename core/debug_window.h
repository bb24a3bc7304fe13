// The debug output window of an unsigned container: a headless status window whose lines are
// posted from any thread and kept by row, with the container's start time, location, versions
// and uptime refreshed four times a second. A signed container never shows it.
#pragma once

#include <string>

#include "platform/time.h"
#include "platform/types.h"
#include "platform/user/user.h"

// Creates the window over the bottom of the work area; its handle, or null.
HWND VYRCCShowDebugWindow(HWND parent);
// Shows the window, or closes it when it exists (the hot-key message).
void VYRCCToggleDebugWindow(HWND parent);
// Posts one formatted line; nothing when the window is missing or, with a throttle variable,
// when the previous line through it was less than 100 ms ago.
void PostDebugWindowLine(int column, DWORD* throttle, HWND window, int row, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
// The four status lines (called every 250 ms on the main thread).
void VYRCCRefreshDebugStatus();
// What the window shows on a row: the text and whether it is drawn bold. False when empty.
bool VYRCCDebugWindowRow(HWND window, int row, std::string* text, bool* bold);
// The character height of the window's fonts (12 at creation; "+" enlarges, "-" shrinks).
int VYRCCDebugWindowFontHeight(HWND window);
// The start-up time shown in the status (set by start-up).
void VYRCCSetStartupTime(const SYSTEMTIME& time);
