// The hidden main window of the container and the exit sequence. The main window receives the
// start command, commands from other instances, system broadcasts and the asynchronous log
// lines; the exit sequence closes container windows, waited handles and the main window in
// that order, once, on a thread of its own.
#pragma once

#include "platform/types.h"
#include "platform/user/user.h"

LRESULT VYRCCMainWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Ends the container: at once (immediately != 0) or through the exit event and the sequence.
void VYRCCExit(int immediately);
// Runs the exit sequence on the calling thread (the body of the exit thread).
void VYRCCRunExitSequence();
// Called with the main window when WM_COMMAND 1000 asks to open the loader's window.
using VYRCCOpenLoaderFn = void (*)(HWND mainWindow);
void VYRCCSetOpenLoader(VYRCCOpenLoaderFn fn);
