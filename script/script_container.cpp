// The registry of containers that script calls can reach, by window and by id. A container
// leaves on its own thread; leaving revokes its document's cookie and releases the posted
// calls that wait on it, so no caller waits on a document that is gone.
#include "script/script_container.h"

#include <map>
#include <mutex>

#include "core/runtime/variants.h"
#include "script/deliver.h"
#include "script/document_helpers.h"

namespace {
// Keeps the live containers in two maps: gById owns a shared reference to each, and gByWindow
// leads from a window to an id. Registering prepares the cookie of the document's window object
// first and then publishes the container, so a lookup from another thread does not meet one whose
// cookie is still being made. Unregistering goes the other way: it removes the map entries, then
// cancels waiting work, and revokes the cookie last. gLock guards both maps and gNextId, and is
// not held during the cancelling or the revoking.
std::mutex gLock;
// Never destroyed: the servers' loop asks for containers by id on every tick, also while the
// process exits.
std::map<uint32_t, VYRContainerRef>& gById = *new std::map<uint32_t, VYRContainerRef>;
std::map<HWND, uint32_t>& gByWindow = *new std::map<HWND, uint32_t>;
uint32_t gNextId = 1;
std::atomic<bool> gShutdown{false};
}  // namespace

std::shared_ptr<ScriptValue> VYRMakeWindowArgument(const VARIANT& value) {
  if (value.vt == VT_EMPTY) return nullptr;
  auto* held = new ScriptValue;
  held->Init();
  held->Assign(value);
  // The last holder may be a reader that outlives the container, so clearing is tied to the shared
  // pointer and not to the container.
  return std::shared_ptr<ScriptValue>(held, [](ScriptValue* v) {
    v->Clear();
    delete v;
  });
}

void VYRSetContainerWindowArgument(const VYRContainerRef& container, std::shared_ptr<ScriptValue> argument) {
  if (!container) return;
  std::lock_guard<std::mutex> guard(container->argumentLock);
  container->windowArgument = std::move(argument);
}

bool VYRCopyContainerWindowArgument(const VYRContainerRef& container, VARIANT* out) {
  if (out) VariantInit(out);
  if (!container || !out) return false;
  std::shared_ptr<ScriptValue> argument;
  {
    std::lock_guard<std::mutex> guard(container->argumentLock);
    // Only the pointer is copied under the lock. The local reference keeps the value alive through
    // CopyTo, even if another thread replaces the argument meanwhile.
    argument = container->windowArgument;
  }
  return argument && argument->CopyTo(out) != 0;
}

uint32_t VYRRegisterScriptContainer(const VYRContainerRef& container) {
  if (!container || !container->window) return 0;
  if (container->engine && !container->scriptCookie) {
    IDispatchEx* window = container->engine->WindowObject();
    if (window) {
      container->scriptCookie = GITRegisterInterface(window);
      window->Release();
    }
  }
  std::lock_guard<std::mutex> guard(gLock);
  container->id = gNextId++;
  gById[container->id] = container;
  gByWindow[container->window] = container->id;
  return container->id;
}

void VYRUnregisterScriptContainer(const VYRContainerRef& container) {
  if (!container) return;
  {
    std::lock_guard<std::mutex> guard(gLock);
    gById.erase(container->id);
    auto it = gByWindow.find(container->window);
    // The window may have been registered again since: if container 5 leaves after container 7
    // took the same window, the entry names 7 and must stay.
    if (it != gByWindow.end() && it->second == container->id) gByWindow.erase(it);
  }
  container->browserAttached = false;
  container->documentReady = false;
  VYRCancelPostedCalls(container->window);
  VYRForgetPendingCalls(container->id);
  VYRCancelNavigateRequests(container);
  if (DWORD cookie = container->scriptCookie) {
    container->scriptCookie = 0;
    GITRevokeInterface(cookie);
  }
}

VYRContainerRef VYRScriptContainerFromWindow(HWND window) {
  // Walks from the window up through its parents, at most 64 windows in all, and the nearest
  // registered one wins. The lock is dropped before each GetParent call.
  for (int depth = 0; window && depth < 64; ++depth) {
    {
      std::lock_guard<std::mutex> guard(gLock);
      auto it = gByWindow.find(window);
      if (it != gByWindow.end()) {
        auto found = gById.find(it->second);
        if (found != gById.end()) return found->second;
      }
    }
    window = GetParent(window);
  }
  return nullptr;
}

VYRContainerRef VYRScriptContainerFromId(uint32_t id) {
  std::lock_guard<std::mutex> guard(gLock);
  auto it = gById.find(id);
  return it == gById.end() ? nullptr : it->second;
}

void VYRSetScriptShutdown(bool shuttingDown) {
  gShutdown = shuttingDown;
  if (shuttingDown) VYRCancelPostedCalls(nullptr);
}

bool VYRIsScriptShutdown() { return gShutdown.load(); }
