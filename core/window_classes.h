// The container's five window classes and the common window procedure they fall back on.
// Until the container windows' own procedures are installed, the classes run the default
// processing here: closing and destroying on the container messages, WM_QUIT for a window
// marked "POSTQUITONDESTROY", timer delivery, and dropping a destroyed window's timers.
#pragma once

#include "platform/user/user.h"

constexpr const char* kVYRCCCtrlWindowClass = "VYRCC Ctrl Window";
constexpr const char* kVYRCCWindowClass = "VYRCC Window";
constexpr const char* kVYRCCMenuWindowClass = "VYRCC Menu Window";
constexpr const char* kVYRCCMessageBoxWindowClass = "VYRCC MessageBox Window";
constexpr const char* kVYRCCMainWindowClass = "VYRCC Main Window";

// The default processing of every container window.
LRESULT VYRCCCommonWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Installs the procedure of one of the four container classes (by class name); null restores
// the common window procedure. The window layer calls this when it starts.
void VYRCCSetContainerClassProc(const char* className, WNDPROC proc);

// Registers "VYRCC Ctrl Window" (a class that already exists counts as success).
bool VYRCCRegisterControlClass();
// Registers the four container classes in their order; false on any failure other than
// "already exists".
bool VYRCCRegisterContainerClasses();
// Registers "VYRCC Main Window" with the given procedure.
bool VYRCCRegisterMainWindowClass(WNDPROC proc);
// Unregisters all five classes.
void VYRCCUnregisterWindowClasses();
