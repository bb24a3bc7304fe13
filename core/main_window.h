// The hidden main window of the container and the exit sequence. The main window receives the
// start command, commands from other instances, system broadcasts and the asynchronous log
// lines; the exit sequence closes container windows, waited handles and the main window in
// that order, once, on a thread of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/guid.h"
#include "platform/types.h"
#include "platform/user/notify_icon.h"
#include "platform/user/user.h"

// The main window's memory recycling timer.
constexpr UINT_PTR kVYRCCRecycleTimerId = 220;
// The device-interface class of human-interface devices, whose arrivals and removals the main
// window hears.
constexpr GUID kVYRHidInterfaceClass = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

LRESULT VYRCCMainWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Ends the container: at once (immediately != 0) or through the exit event and the sequence.
void VYRCCExit(int immediately);
// Runs the exit sequence on the calling thread (the body of the exit thread).
void VYRCCRunExitSequence();
// The exit sequence's window step when the container windows are installed: closes every
// container window without asking script and waits for them. Without it the step posts the
// close message to the windows of the window list and waits up to 2 s. Null removes it.
void VYRCCSetCloseContainerWindows(int (*closeAll)());
// Run once when the exit sequence starts, before any window closes (the phone withdraws its
// registrations there while its threads still run). Null removes it.
void VYRCCSetExitPreparation(void (*prepare)());
void (*VYRCCGetExitPreparation())();
// Called with the main window when WM_COMMAND 1000 asks to open the loader's window.
using VYRCCOpenLoaderFn = void (*)(HWND mainWindow);
void VYRCCSetOpenLoader(VYRCCOpenLoaderFn fn);
// Registers the main window for HID device arrivals and removals (a 32-byte device-interface
// filter); null when the system refuses.
HDEVNOTIFY VYRCCRegisterDeviceNotification(HWND mainWindow);
// Reads a device broadcast record (the lParam of WM_DEVICECHANGE) into its script event's
// arguments: {"0", interface name} for a device interface, {"1", unit mask, flags} for a
// volume. `size` is how far the record may be read; false, with nothing read past `size`, for
// a record of another kind or whose own stated size is short or larger than `size`.
bool VYRCCReadDeviceRecord(const void* record, size_t size, std::vector<std::string>* args);
// Empties the network services' host address cache; run on resume from standby.
void VYRCCSetHostAddressCacheFlush(void (*flush)());
bool VYRCCHostAddressCacheFlushInstalled();
// The memory recycling interval in ms (-1 or 0: no timer); setting it restarts the main
// window's timer.
void VYRCCSetRecycleInterval(int32_t milliseconds);
int32_t VYRCCRecycleInterval();
