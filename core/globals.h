// The container's process-wide state, built before the entry point: the main window, the
// application state of the exit sequence, the switches and buffers of start-up, and the lists
// that several parts of the container share. Each list has its own lock; no member is guarded
// by another member's lock.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "core/messages.h"
#include "platform/types.h"
#include "platform/user/user.h"

// Application states of the exit sequence.
constexpr DWORD VYRCC_STATE_RUNNING = 0;
constexpr DWORD VYRCC_STATE_CLOSING_WINDOWS = 1;
constexpr DWORD VYRCC_STATE_CLOSING_HANDLES = 2;
constexpr DWORD VYRCC_STATE_CLOSING_MAIN = 3;
constexpr DWORD VYRCC_STATE_SHUTDOWN = 4;
constexpr DWORD VYRCC_STATE_IMMEDIATE_EXIT = 0x80000000u;

struct VYRCCGlobals {
  HWND mainWindow = nullptr;
  // Read without a lock by waiting threads; compared as an unsigned number.
  std::atomic<DWORD> applicationState{VYRCC_STATE_RUNNING};
  std::atomic<DWORD> timerThreadId{0};
  std::string logFilePath;
  int softwareRendering = 1;
  // The next automatic command handed to a script menu's item: far above the small numbers
  // that pages give their own items. Menus are built on any UI thread.
  std::atomic<DWORD> menuCommandCounter{65536};
  DWORD sipTransactionSerial = 0;
  DWORD sipDialogSerial = 0;
  DWORD classObjectCookie = 0;
  LONG classFactoryLockCount = 0;

  // The application's main container window (the loader's window); null until one exists.
  std::atomic<HWND> mainContainerWindow{nullptr};
  // The application window's WM_ACTIVATEAPP: the user is working in this application.
  std::atomic<bool> applicationActive{false};
  // The executable's signed flag (set by the signature check).
  int signedExecutable = 0;
  HWND debugWindow = nullptr;

  // Handle variables that threads are waiting on; the exit sequence closes them.
  std::recursive_mutex waitedHandlesLock;
  std::vector<HANDLE*> waitedHandles;

  // Top-level container windows; the exit sequence closes them.
  std::recursive_mutex windowListLock;
  std::vector<HWND> windowList;

  // Elements that blink; the timer thread posts the blink phase to them.
  std::recursive_mutex blinkListLock;
  std::vector<HWND> blinkList;
};

VYRCCGlobals& VYRGlobals();

// Registers the window messages and builds the global state, once; runs before main through
// a static initialiser and is safe to call again.
void VYRCCBuildGlobals();
// Also shows every message box's texts on the standard error (the command-line tool).
void VYRCCEchoMessageBoxes(bool on);
// Runs the normal-exit destroyers: state 0x80000000, the log's closing line.
void VYRCCDestroyGlobals();
