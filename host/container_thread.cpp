// Where a new container lives: on its owner's thread, on the requesting thread, or on a UI
// thread of its own that runs its message loop until its last container has closed. A UI
// thread never outlives hosting: closing hosting closes every container on its own thread and
// waits for those threads to end.
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/runtime/logging.h"
#include "host/container.h"
#include "platform/kernel.h"
#include "platform/text.h"
#include "platform/user/user.h"
#include "platform/variant.h"
#include "script/deliver.h"

namespace vyr::host {

namespace {

std::mutex& ThreadsLock() {
  static std::mutex lock;
  return lock;
}
std::condition_variable& ThreadsEnded() {
  static std::condition_variable ended;
  return ended;
}
size_t& RunningThreads() {
  static size_t running = 0;
  return running;
}

// Makes the container on the calling thread and takes it to its first page.
ContainerRequestResult CreateHere(const ContainerRequest& request, DWORD flags) {
  ContainerRequestResult result;
  BrowserContainer* parent = request.parent != nullptr ? BrowserContainer::FromWindow(request.parent) : nullptr;
  // A parent keeps its children on its own thread: one on another thread cannot be the parent.
  if (parent != nullptr && parent->ThreadId() != GetCurrentThreadId()) {
    VYRCCLogMessage("VYRRequestNewContainer: the parent lives on another thread; the container has none");
    parent = nullptr;
  }
  BrowserContainer* c = BrowserContainer::Create(request.name, flags, parent);
  c->loaderCss = request.loaderCss;
  result.window = c->Window();
  if (!request.url.empty()) {
    result.navigation = c->Navigate(request.url);
    // The first page may already have closed its container.
    if (BrowserContainer::FromWindow(result.window) == c) {
      result.documentShown = c->CurrentDocument() != nullptr;
      result.title = c->Title();
    }
  }
  return result;
}

struct ThreadStart {
  ContainerRequest request;
  DWORD flags = 0;
  std::mutex lock;
  std::condition_variable ready;
  bool done = false;
  ContainerRequestResult result;
};

void ContainerUIThread(std::shared_ptr<ThreadStart> start) {
  MSG msg;
  PeekMessageA(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // the thread's queue exists
  IsContainerUIThread() = true;
  ContainerRequestResult result = CreateHere(start->request, start->flags);
  {
    std::lock_guard<std::mutex> guard(start->lock);
    start->result = result;
    start->done = true;
  }
  start->ready.notify_all();
  start.reset();
  DWORD self = GetCurrentThreadId();
  // The loop runs while this thread has containers; a WM_QUIT closes what is left.
  bool quit = false;
  try {
    while (ContainersOfThread(self) > 0) {
      BOOL got = GetMessageA(&msg, nullptr, 0, 0);
      if (got <= 0) {
        quit = true;
        break;
      }
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  } catch (...) {
    // The pages hear of it; the thread then ends in order with its containers.
    VYRCCLogMessage("ContainerUIThread: [FAILED] an exception left the message loop");
    for (BrowserContainer* c : BrowserContainer::All()) {
      if (c->ThreadId() != self) continue;
      std::vector<VARIANT> args{VARIANT{}, TextArg(c->startUrl)};
      VariantInit(&args[0]);
      if (IDispatch* object = c->ScriptObject()) {
        args[0].vt = VT_DISPATCH;
        args[0].pdispVal = object;
        object->AddRef();
      }
      BrowserContainer::FireScriptEventAt(c->EventWindow(), "VYROnUnexpectedError", args, nullptr, VYRDF_COALESCE);
      ClearArgs(&args);
    }
    quit = true;
  }
  if (quit) {
    for (BrowserContainer* c : BrowserContainer::All()) {
      if (c->ThreadId() == self && c->Parent() == nullptr) c->Destroy();
    }
  }
  std::lock_guard<std::mutex> guard(ThreadsLock());
  --RunningThreads();
  ThreadsEnded().notify_all();
}

}  // namespace

ContainerRequestResult VYRRequestNewContainer(const ContainerRequest& request) {
  DWORD flags = request.windowFlags & ~WB_SEPARATEDTHREAD;
  if (request.owner != nullptr) {
    ContainerRequestResult result;
    if (!BrowserContainer::CallOnThread(request.owner, [&](BrowserContainer&) { result = CreateHere(request, flags); })) {
      VYRCCLogMessage("VYRRequestNewContainer: [FAILED] the owner container is gone");
    }
    return result;
  }
  if (platform::FindNoCase(request.url, "tip.html") != std::string_view::npos) return CreateHere(request, flags);
  auto start = std::make_shared<ThreadStart>();
  start->request = request;
  start->flags = flags | WB_SEPARATEDTHREAD;
  {
    std::lock_guard<std::mutex> guard(ThreadsLock());
    ++RunningThreads();
  }
  std::thread(ContainerUIThread, start).detach();
  std::unique_lock<std::mutex> guard(start->lock);
  start->ready.wait(guard, [&] { return start->done; });
  return start->result;
}

void HostCloseAllContainers() {
  // Each top container closes on its own thread and takes its children along; the list is
  // read anew each time, as a closing page may have opened or closed others.
  for (int round = 0; round < 1000; ++round) {
    std::vector<HWND> tops = TopContainerWindows();
    if (tops.empty()) break;
    for (HWND w : tops) BrowserContainer::DestroyWindowContainer(w);
  }
  // Containers whose window could not be made belong to the thread that asked for them.
  for (BrowserContainer* c : BrowserContainer::All()) {
    if (c->Window() == nullptr && c->Parent() == nullptr && c->ThreadId() == GetCurrentThreadId()) c->Destroy();
  }
  std::unique_lock<std::mutex> guard(ThreadsLock());
  ThreadsEnded().wait(guard, [] { return RunningThreads() == 0; });
}

size_t HostContainerThreadCount() {
  std::lock_guard<std::mutex> guard(ThreadsLock());
  return RunningThreads();
}

}  // namespace vyr::host
