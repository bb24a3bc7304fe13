// Where the container's error box (VYRCCError) shows: start-up installs a hook that opens it on
// the screen when a display shows windows; without one, or when it answers 0, the plain box
// answers by its headless policy.
#pragma once

// The box's text and caption (ANSI, macros expanded); OK only when fatal, else OK and Cancel.
// IDOK or IDCANCEL, or 0 when it could not show the box.
using VYRCCErrorBoxHook = int (*)(const char* text, const char* caption, bool fatal);
void VYRCCSetErrorBoxHook(VYRCCErrorBoxHook hook);
