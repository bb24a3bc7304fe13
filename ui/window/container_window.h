// Container windows: the class "VYRCC Window" whose window builds its record, its browser host
// child (control id 2000) and its container while it is created, decides in the closing
// events whether it may close, keeps the host child on its content area, and hands everything
// else to the common procedure. A container window lives on the thread that asked for it or,
// with WB_SEPARATEDTHREAD, on a UI thread of its own that runs until the window is gone.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/runtime/variants.h"
#include "platform/user/user.h"
#include "ui/window/window_flags.h"

namespace vyr::ui {

constexpr int kErrorAlreadyExists = 105;   // VYRERROR_ALREADYEXISTS
constexpr int kErrorGeneralFailure = 2;    // VYRERROR_GENERALFAILURE

// What a container window is made from.
struct VYRIBCCreateParams {
  HWND window = nullptr;       // out: the new window, or the existing one of an exclusive pair
  HWND ownerWindow = nullptr;  // the parent container's window (the new window's owner)
  std::string skinClass;
  std::string title;
  std::string containerText;   // the container's address; second half of the exclusive key
  RECT placement{};            // left, top, width, height; all 0: none; left and top -1: centred
  bool hasPlacement = false;
  std::string windowName;      // first half of the exclusive key
  DWORD flags = 0;
  DWORD friendFlags = 0;
  // The new container's window argument (its "Arguments" from its first page's first script
  // on); null for none.
  std::shared_ptr<ScriptValue> argument;
  HWND openerHost = nullptr;   // host child of the container that asked for the window
  HWND parentHost = nullptr;   // host child of the container whose window becomes the owner
  HANDLE readyEvent = nullptr;
  int32_t browserCreated = 0;
  int32_t alreadyExists = 0;
  HANDLE uiThread = nullptr;   // out: a thread's pseudo handle (its id), 0 without a thread
  bool closedWhileLoading = false;  // out: the first page closed the new window as it loaded
};

// The browser containers the windows host, from the hosting layer.
struct BrowserContainerHooks {
  // Makes a container on the calling thread; its window (any style) becomes the host child.
  // Null when the container could not be made.
  std::function<HWND(const VYRIBCCreateParams& params)> create;
  // Takes the container of a host child to its first address.
  std::function<bool(HWND host, const std::string& address)> navigate;
  // Closes the container of a host child on the calling thread (its window goes with it).
  std::function<void(HWND host)> destroy;
};
void SetBrowserContainerHooks(BrowserContainerHooks hooks);

// Script posted to a container's host window to run after the message being handled now
// ("CMSG_EXECUTEASYNCHSCRIPT": wParam the text, lParam flags 0x1 the receiver frees an ANSI
// text made with new[], 0x2 the text is a BSTR, freed with it). The runner runs it in the
// host's page on the host's thread; without a runner the text is only freed.
using DeferredScriptRunner = std::function<void(HWND host, const std::u16string& code)>;
void SetDeferredScriptRunner(DeferredScriptRunner runner);
// Posts a copy of `code` (blank ends trimmed; nothing for blank code) to run later in the
// page of `host`. False when nothing was posted.
bool PostDeferredScript(HWND host, const std::string& code);

// Registers the container classes when needed and makes ContainerWindowProc the procedure of
// "VYRCC Window". True when the class exists.
bool InstallContainerWindowProcedures();

LRESULT ContainerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The procedure the browser host child is subclassed with: its moves and sizes are the
// container's events; when it goes without its window, the window goes too.
LRESULT ContainerChildWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Creates a container window (see VYRIBCCreateParams). 0 when a window was made (window out
// may still be null when its creation failed), 105 when an exclusive window with the same
// name and container text exists (its handle in window out), 2 when the ready event of a
// window with its own thread could not be made.
// `closedWhileLoading` (may be null) tells a window that was made but closed by its first page
// before this returned (the window is then null) from one that could not be made.
int CreateContainerWindow(const VYRIBCCreateParams& request, HWND* windowOut, bool* closedWhileLoading = nullptr);

// Sets the outer size so that the content area gets width x height; place and z-order kept.
int SetWindowContentSize(HWND window, int width, int height);

// Waits for the UI threads of container windows that have ended; with `all`, for every one
// (their windows must be closing). The number of threads still running.
size_t JoinContainerWindowThreads(bool all);

}  // namespace vyr::ui
