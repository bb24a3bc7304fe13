// Message loops and waits that keep a thread's messages flowing: every UI thread runs
// RunMessageLoop, and any thread that must not block its windows waits through
// WaitForHandleExt, which polls in 10 ms slices and gives up once the exit sequence has begun.
#pragma once

#include <mutex>
#include <vector>

#include "platform/error.h"
#include "platform/types.h"
#include "platform/user/user.h"

// Wait flags.
constexpr DWORD VYRWAIT_ANYINPUT = 0x1;
constexpr DWORD VYRWAIT_NOREGISTER = 0x2;
constexpr DWORD VYRWAIT_DURINGEXIT = 0x4;
constexpr DWORD VYRWAIT_COM = 0x8;

// The window list of a UI thread's loop: the loop ends once it is empty.
struct VYRWindowList {
  std::recursive_mutex lock;
  std::vector<HWND> windows;
};

// The pre-translate filter of the window layer; by default every message is dispatched.
using VYRPreTranslateFn = BOOL (*)(HWND filter, MSG* msg);
void VYRSetPreTranslateFilter(VYRPreTranslateFn filter);
bool VYRPreTranslateFilterInstalled();
BOOL PreTranslateContainerMessage(HWND filter, MSG* msg);

int RunMessageLoop(HWND window, VYRWindowList* list);
int RunModalMessageLoop(HWND window);
// Dispatches every waiting message; 0 when WM_QUIT was met (and posted again), else 1.
int DrainPendingMessages(HWND filter);
void PumpOneMessage(MSG* msg, HWND filter);
void SleepWithMessages(DWORD milliseconds);
int MsgWaitForHandle(HANDLE* handle, DWORD timeoutMs, HWND filter, DWORD flags);
int WaitForHandleExt(DWORD flags, HANDLE* handle, DWORD timeoutMs, HWND filter);
int WaitForHandleExtCOM(DWORD flags, HANDLE* handle, DWORD timeoutMs, HWND filter);
BOOL GetMessageExt(BOOL result);
