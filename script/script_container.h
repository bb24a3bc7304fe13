// The part of a container record that the script runtime needs: its window, flags, document
// state, call serial and the document's script engine. Containers register here when their
// document host is attached and leave when it closes; lookups hand out shared references, and
// a container that left releases every call still waiting on it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/runtime/variants.h"
#include "platform/html/script_engine.h"
#include "platform/user/user.h"

namespace platform::html {
class WebBrowser;
}

// Container flags that the runtime reads.
constexpr DWORD VYRCONTAINER_TRUSTED = 0x800;
constexpr DWORD VYRCONTAINER_MAINWINDOW = 0x4000000;
// Window creation flags that the runtime reads.
constexpr DWORD WB_ALLOWSVYR = 0x100000;

struct VYRScriptContainer {
  HWND window = nullptr;
  DWORD flags = 0;        // container flags
  DWORD windowFlags = 0;  // WB_ creation flags
  std::string name;
  std::atomic<bool> browserAttached{true};
  std::atomic<bool> documentReady{true};
  std::atomic<int32_t> callSerial{0};
  int32_t downloadControl = -1;  // -1: no browser host
  // The document's engine, used on the window's thread only.
  platform::html::ScriptEngine* engine = nullptr;
  // The container's browser (navigation), used on the window's thread only; null for none.
  platform::html::WebBrowser* browser = nullptr;
  // Global Interface Table cookie of the document's window object, for other threads.
  std::atomic<DWORD> scriptCookie{0};
  uint32_t id = 0;  // registry id (the source-container id of calls)
  // The page shown now: its number in the low word (0: none), bit 32 set while it may have
  // come from the network. See page_caller.h.
  std::atomic<uint64_t> shownPage{0};
  // Containers whose calls count as inside this one (ids), guarded by `friendsLock`.
  std::mutex friendsLock;
  std::vector<uint32_t> friends;
  // The value the container was created with (its window argument), guarded by
  // `argumentLock`. Given before its first page loads, so that page reads it from its first
  // script on; objects in it are fetched back by the thread that reads them.
  std::mutex argumentLock;
  std::shared_ptr<ScriptValue> windowArgument;
  // The skin state sets the page named for its window's normal and maximised looks ("" when
  // it named none), guarded by `stateSetLock`; the window layer selects them.
  std::mutex stateSetLock;
  std::string defaultStateSet;
  std::string maximizedStateSet;
};

using VYRContainerRef = std::shared_ptr<VYRScriptContainer>;

// A window argument that any thread may read: null for an empty value.
std::shared_ptr<ScriptValue> VYRMakeWindowArgument(const VARIANT& value);
void VYRSetContainerWindowArgument(const VYRContainerRef& container, std::shared_ptr<ScriptValue> argument);
// The container's window argument for the calling thread; false (and `out` empty) when it has none.
bool VYRCopyContainerWindowArgument(const VYRContainerRef& container, VARIANT* out);

// Registers the container (its window must be set; the engine's window object is put into the
// Global Interface Table). Call on the container's thread.
uint32_t VYRRegisterScriptContainer(const VYRContainerRef& container);
// Unregisters the container and releases every posted call that still waits on it (answered
// VYRACTION_CANCEL). Call on the container's thread before its engine goes.
void VYRUnregisterScriptContainer(const VYRContainerRef& container);
// The container of a window or of one of its ancestors.
VYRContainerRef VYRScriptContainerFromWindow(HWND window);
VYRContainerRef VYRScriptContainerFromId(uint32_t id);

// Shut-down state of the process: once set, every delivery answers VYRACTION_CANCEL.
void VYRSetScriptShutdown(bool shuttingDown);
bool VYRIsScriptShutdown();
