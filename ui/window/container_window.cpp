// Container windows and their UI threads. The window is made first; while it handles
// WM_CREATE it gains its record, its host child and its container, in that order. A failed
// container fails the window's creation. The creator of a window with a thread of its own
// waits for it with messages flowing, so the new thread may send to the creator's windows.
#include "ui/window/container_window.h"

#include <algorithm>
#include <cstring>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "core/runtime/logging.h"
#include "core/waits.h"
#include "core/window_classes.h"
#include "platform/bstr.h"
#include "platform/file.h"
#include "platform/kernel.h"
#include "platform/text.h"
#include "platform/user/input.h"
#include "platform/user/window_frame.h"
#include "ui/skin/drova_skins.h"
#include "ui/skin/paint.h"
#include "ui/window/child_modal_sizer.h"
#include "ui/window/child_controls.h"
#include "ui/window/common_window_proc.h"
#include "ui/window/exclusive_windows.h"
#include "ui/window/file_icons.h"
#include "ui/window/skin_frame.h"
#include "ui/window/skinned_setup.h"
#include "ui/window/splash.h"
#include "ui/window/window_closing.h"
#include "ui/window/window_events.h"
#include "ui/window/window_record.h"
#include "ui/window/window_utilities.h"

namespace vyr::ui {
namespace {

constexpr DWORD kExAppWindow = 0x00040000;
// Marks a container window whose destruction has begun, so its host child does not destroy
// it a second time.
constexpr const char* kDestroyingProperty = "VYRCC::DESTROYING";

std::mutex g_hooksLock;
BrowserContainerHooks g_hooks;

BrowserContainerHooks Hooks() {
  std::lock_guard<std::mutex> guard(g_hooksLock);
  return g_hooks;
}

struct UIThread {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> ended;
};
std::mutex g_threadsLock;
std::vector<UIThread>& Threads() {
  static auto* threads = new std::vector<UIThread>;
  return *threads;
}

// The content area of a container window, inside its skin's frame.
RECT ContentRect(HWND window) {
  RECT r{};
  GetSkinClientRect(window, &r);
  return r;
}

void AdjustHostChild(HWND window) {
  HWND host = FindBrowserHostChild(window);
  if (host == nullptr) return;
  const RECT r = ContentRect(window);
  SetWindowPosExt(SWP_NOZORDER | SWP_NOACTIVATE | 0x0200 | SWP_NOSENDCHANGING, host, nullptr, r.left, r.top,
                  r.right - r.left, r.bottom - r.top);
}

// The creation steps of WM_CREATE; -1 when the container could not be made.
LRESULT CreateContainerParts(HWND window, const CREATESTRUCTA* create) {
  auto* params = create != nullptr ? static_cast<VYRIBCCreateParams*>(create->lpCreateParams) : nullptr;
  if (params == nullptr) return -1;
  BaseWindowHandle record = CreateWindowAliveEvent(window, SkinHandle(), params->windowName.c_str(),
                                                   ContainerFlagsToWindowFlags(params->flags));
  if (!IsBaseWindowHandleValid(record)) return -1;
  record->stateB |= WSB_CREATING;
  record->creationFlags = params->flags;
  record->title = params->title;
  BrowserContainerHooks hooks = Hooks();
  HWND host = hooks.create ? hooks.create(*params) : nullptr;
  if (host == nullptr || !IsWindow(host)) {
    VYRCCLogMessage("ContainerWindowProc: [FAILED] no container for window \"%s\"", params->windowName.c_str());
    return -1;
  }
  // The container's window becomes the browser host child, filling the content area.
  SetParent(host, window);
  SetWindowLongA(host, GWL_STYLE,
                 static_cast<LONG>((static_cast<DWORD>(GetWindowLongA(host, GWL_STYLE)) & ~WS_POPUP) | WS_CHILD |
                                   WS_CLIPSIBLINGS));
  SetWindowLongA(host, GWL_ID, kBrowserHostControlId);
  SubclassWithWindowParam(host, &ContainerChildWindowProc);
  SetWindowPosExt(SWP_NOSIZE | SWP_NOMOVE | SWP_SHOWWINDOW, host, HWND_TOP, 0, 0, 0, 0);
  AdjustHostChild(window);
  // The page loads under the skin's splash, which its script ends.
  if (params->flags & WB_USESPLASH) StartSplashWindow(host);
  params->browserCreated = 1;
  if (params->flags & WB_MAINWINDOW) SetPropA(window, kApplicationWindowProperty, reinterpret_cast<HANDLE>(1));
  AddWindowRecord(record);
  // Until its page gives it a skin, the window's frame is the system's: a title bar to read and
  // move it by, and the buttons its flags allow. A skin takes the caption away again.
  ApplySystemFrameStyles(record->windowFlags, window);
  // A window made with a skin class (one the application has loaded) wears that skin from the
  // start; a name that finds no class leaves the system's frame.
  if (!params->skinClass.empty()) {
    if (SkinHandle skin = SKINWindowSkinFromClass(window, params->skinClass)) {
      SKINSetStateSet(skin.get(), "default");
      SKINLoadImages(skin.get());
      SKINAttachChildWindow(window, skin);
      InitializeSkinnedWindow(window, record->title.c_str(), skin);
    } else {
      VYRCCLogMessage("ContainerWindowProc: no skin class \"%s\" for window \"%s\"", params->skinClass.c_str(),
                      params->windowName.c_str());
    }
  }
  return 0;
}

// Places a new window as its creation record says.
void PlaceWindow(HWND window, const VYRIBCCreateParams& params) {
  const int screenW = GetSystemMetrics(SM_CXSCREEN), screenH = GetSystemMetrics(SM_CYSCREEN);
  if (params.flags & WB_CENTERONDESKTOP) {
    SetWindowPosExt(SWP_NOZORDER, window, nullptr, 100, 100, screenW - 200, screenH - 200);
    CenterWindowOnWorkArea(window, 5);
    return;
  }
  int left = params.placement.left, top = params.placement.top;
  const int width = params.placement.right, height = params.placement.bottom;
  if (params.flags & WB_SIZERELATIVETOCONTAINER) {
    SetWindowContentSize(window, width, height);
  } else {
    SetWindowPosExt(SWP_NOMOVE | SWP_NOZORDER, window, nullptr, 0, 0, width, height);
  }
  if (left == -1 && top == -1) {
    // Sizes come from the script that made the window: the halves are taken in 64 bits.
    left = static_cast<int>(screenW / 2 - (static_cast<int64_t>(width) - left) / 2);
    top = static_cast<int>(screenH / 2 - (static_cast<int64_t>(height) - top) / 2);
  }
  SetWindowPosExt(SWP_NOSIZE | SWP_NOZORDER, window, nullptr, left, top, 0, 0);
}

// A new container window shows the executable's own icon (the one branding gave it), big and
// small; the window's teardown destroys them. An executable without an icon leaves none.
void SetWindowIcons(HWND window) {
  char module[MAX_PATH + 1] = {0};
  if (GetModuleFileNameA(nullptr, module, MAX_PATH) == 0) return;
  for (const auto& [which, size] : {std::pair<WPARAM, int>{ICON_BIG, 2}, std::pair<WPARAM, int>{ICON_SMALL, 1}}) {
    HICON icon = ExtractFileIcon(size, module);
    if (icon == nullptr) continue;
    if (auto old = reinterpret_cast<HICON>(SendMessageA(window, WM_SETICON, which, reinterpret_cast<LPARAM>(icon))))
      DestroyIcon(old);
  }
}

void SetReady(VYRIBCCreateParams* params) {
  if (params->readyEvent != nullptr) SetEvent(params->readyEvent);
}

// Whether a container window of the calling thread is still open: a window that a page opened
// without a thread of its own lives on its opener's thread, and is served there after the
// opener's window went.
bool ThreadHasContainerWindows() {
  const DWORD me = GetCurrentThreadId();
  for (const BaseWindowHandle& record : WindowRecordsSnapshot()) {
    if (IsBaseWindowHandleValid(record) && IsWindow(record->window) &&
        GetWindowThreadProcessId(record->window, nullptr) == me) {
      return true;
    }
  }
  return false;
}

// The creating step, on the creator's thread or as the body of the window's own thread.
void thVYRIBCCreate(std::shared_ptr<VYRIBCCreateParams> params) {
  const bool ownThread = (params->flags & WB_SEPARATEDTHREAD) != 0;
  std::optional<ExclusiveWindowLock> exclusive;
  std::string key;
  try {
    if (ownThread) {
      MSG msg;
      PeekMessageA(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // the thread's queue exists
    }
    const DWORD exStyle = (params->flags & WB_SYSTEMAPPWINDOW) ? kExAppWindow : 0;
    bool refused = false;
    if (params->flags & WB_EXCLUSIVE) {
      exclusive.emplace();
      if (!MakeExclusiveWindowKey(params->windowName, params->containerText, &key)) {
        VYRCCLogMessage("thVYRIBCCreate: [FAILED] exclusive window name and text too long");
        refused = true;
      } else if (HWND existing = FindExclusiveWindow(key)) {
        params->window = existing;
        params->alreadyExists = 1;
      }
    }
    HWND window = nullptr;
    if (params->window == nullptr && !refused) {
      window = CreateWindowExA(exStyle, kVYRCCWindowClass, params->title.c_str(),
                               WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0, 200, 200, params->ownerWindow,
                               nullptr, nullptr, params.get());
      BaseWindowHandle record = GetTopBaseWindow(window);
      if (!IsBaseWindowHandleValid(record) || record->window != window) {
        if (window != nullptr) DestroyWindowAnyThread(window, false);
        window = nullptr;
      } else {
        // The owner is the opener; a window without one was opened by the asking page.
        HWND opener = params->openerHost != nullptr ? GetTopLevelAncestor(params->openerHost) : nullptr;
        record->opener = params->ownerWindow != nullptr ? params->ownerWindow : opener;
        params->window = window;
        if (params->flags & WB_STARTMAXIMIZED) {
          SetPropA(window, "SHOWWINDOW::MAXIMIZED", reinterpret_cast<HANDLE>(1));
        } else if (params->flags & WB_STARTMINIMIZED) {
          SetPropA(window, "SHOWWINDOW::MINIMIZED", reinterpret_cast<HANDLE>(1));
        } else {
          if ((params->flags & WB_EXCLUSIVE) && AddExclusiveWindow(key, window)) record->exclusiveKey = key;
          PlaceWindow(window, *params);
        }
        SetWindowIcons(window);
      }
    }
    exclusive.reset();
    if (window != nullptr) {
      BrowserContainerHooks hooks = Hooks();
      HWND host = FindBrowserHostChild(window);
      if (params->browserCreated && host != nullptr && !params->containerText.empty() && hooks.navigate) {
        hooks.navigate(host, params->containerText);
      }
      // The first page may have closed its window already.
      if (IsWindow(window) && (params->flags & WB_VISIBLE)) ShowWindowExt(SW_SHOW, window);
      if (!IsWindow(window)) {
        params->window = nullptr;
        params->closedWhileLoading = true;
      }
    }
    if (params->window != nullptr && !params->alreadyExists) {
      // Set here, on the window's own thread, before the creator hears it is ready: the window
      // may already be closing on this thread.
      BaseWindowHandle record = GetTopBaseWindow(params->window);
      if (IsBaseWindowHandleValid(record)) {
        record->uiThread = ownThread ? reinterpret_cast<HANDLE>(static_cast<uintptr_t>(GetCurrentThreadId())) : nullptr;
        record->stateB &= ~WSB_CREATING;
      }
    }
    SetReady(params.get());
    if (ownThread && window != nullptr) {
      // The thread serves its window, and the windows its pages opened on it, until they are
      // gone; keys pass the container's accelerators and dialog navigation first, as in every
      // other container loop.
      MSG msg;
      while ((IsWindow(window) || ThreadHasContainerWindows()) && GetMessageA(&msg, nullptr, 0, 0) > 0) {
        PumpOneMessage(&msg, IsWindow(window) ? window : nullptr);
      }
      if (IsWindow(window)) DestroyWindow(window);
    }
  } catch (...) {
    VYRCCLogMessage("!thVYRIBCCreate: Unexpected exception...");
    exclusive.reset();
    SetReady(params.get());
  }
}

// Waits for the event with the calling thread's messages flowing.
void WaitPumping(HANDLE event) {
  for (;;) {
    DWORD r = MsgWaitForMultipleObjects(1, &event, FALSE, 10, QS_ALLINPUT);
    if (r == WAIT_OBJECT_0) return;
    MSG msg;
    bool quit = false;
    while (PeekMessageExt(&msg, 0, 0, PM_REMOVE, &quit)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    if (WaitForSingleObject(event, 0) == WAIT_OBJECT_0) return;
  }
}

}  // namespace

namespace {

std::mutex g_runnerLock;
DeferredScriptRunner g_runner;

constexpr LPARAM kDeferredFreeAnsi = 0x1;
constexpr LPARAM kDeferredBstr = 0x2;

UINT DeferredScriptMessage() {
  static const UINT id = RegisterWindowMessageA("CMSG_EXECUTEASYNCHSCRIPT");
  return id;
}

// Takes the posted text (freeing it as its flags say) and runs it in the host's page.
void RunDeferredScript(HWND host, WPARAM text, LPARAM flags) {
  std::u16string code;
  if (flags & kDeferredBstr) {
    auto* bstr = reinterpret_cast<BSTR>(text);
    if (bstr != nullptr) code = bstr;
    SysFreeString(bstr);
  } else {
    auto* ansi = reinterpret_cast<char*>(text);
    if (ansi != nullptr) code = platform::AnsiToWide(ansi);
    if (flags & kDeferredFreeAnsi) delete[] ansi;
  }
  DeferredScriptRunner runner;
  {
    std::lock_guard<std::mutex> guard(g_runnerLock);
    runner = g_runner;
  }
  if (runner && !code.empty()) runner(host, code);
}

}  // namespace

void SetDeferredScriptRunner(DeferredScriptRunner runner) {
  std::lock_guard<std::mutex> guard(g_runnerLock);
  g_runner = std::move(runner);
}

bool PostDeferredScript(HWND host, const std::string& code) {
  const size_t first = code.find_first_not_of(" \t\r\n");
  if (first == std::string::npos || !IsWindow(host)) return false;
  const std::string trimmed = code.substr(first, code.find_last_not_of(" \t\r\n") - first + 1);
  char* copy = new char[trimmed.size() + 1];
  std::memcpy(copy, trimmed.c_str(), trimmed.size() + 1);
  if (!PostMessageA(host, DeferredScriptMessage(), reinterpret_cast<WPARAM>(copy), kDeferredFreeAnsi)) {
    delete[] copy;  // nobody will receive it
    return false;
  }
  return true;
}

void SetBrowserContainerHooks(BrowserContainerHooks hooks) {
  std::lock_guard<std::mutex> guard(g_hooksLock);
  g_hooks = std::move(hooks);
}

bool InstallContainerWindowProcedures() {
  VYRCCSetContainerClassProc(kVYRCCWindowClass, &ContainerWindowProc);
  return VYRCCRegisterContainerClasses();
}

LRESULT ContainerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (RegisterWindowOnCreate(reinterpret_cast<MEASUREITEMSTRUCT*>(lParam), window, message)) return 1;
  if (message == CloseWindowMessage()) return FireClosingWindowEvents(window, static_cast<uint32_t>(lParam));
  if (message == AdjustWindowChildrenMessage()) {
    AdjustHostChild(window);
    return CommonWindowProcEntry(window, message, wParam, lParam);
  }
  if (message == WM_CREATE) return CreateContainerParts(window, reinterpret_cast<const CREATESTRUCTA*>(lParam));
  if (message == WM_DESTROY) {
    // The container goes before its window's children do, on this thread.
    SetPropA(window, kDestroyingProperty, reinterpret_cast<HANDLE>(1));
    BrowserContainerHooks hooks = Hooks();
    HWND host = FindBrowserHostChild(window);
    if (host != nullptr && GetPropA(host, kDestroyingProperty) == nullptr && hooks.destroy) hooks.destroy(host);
  }
  if (message == WM_NCDESTROY) {
    RemovePropA(window, kDestroyingProperty);
    // The window may go while its thread waits in GetMessage (destroyed from a message sent
    // by another thread): the wake-up lets a UI thread's loop see at once that it is gone.
    PostThreadMessageA(GetCurrentThreadId(), WM_NULL, 0, 0);
  }
  if (message == WM_MOVE) {
    // The page learns its new place on the screen; its place inside the window is unchanged,
    // so the change it hears moves and sizes nothing.
    if (HWND host = FindBrowserHostChild(window)) {
      WINDOWPOS same{host, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE};
      SendMessageA(host, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&same));
    }
  }
  return CommonWindowProcEntry(window, message, wParam, lParam);
}

LRESULT ContainerChildWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* param = static_cast<VYRWINDOWPARAM*>(GetPropA(window, kWindowParamProperty));
  WNDPROC saved = param != nullptr && param->savedProcedure != nullptr ? param->savedProcedure : &DefWindowProcA;
  if (message == DeferredScriptMessage() && !(lParam & 0x4)) {
    RunDeferredScript(window, wParam, lParam);
    return 0;
  }
  switch (message) {
    case WM_LBUTTONDOWN: case WM_LBUTTONUP: case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN: case WM_RBUTTONUP: case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN: case WM_MBUTTONUP: case WM_MBUTTONDBLCLK:
      // The page's clicks wait while its input is switched off, unless the page lets them through.
      if (!CheckUserInput(window)) return 0;
      break;
    default:
      break;
  }
  if (message == WM_MOVE || message == WM_SIZE) {
    // A child-modal message box inside the host child follows it.
    SizeChildModalContents(window);
    FireContainerMoveSizeEvents(window, message, wParam, lParam);
  }
  // A running splash keeps covering the host as it changes size.
  if (message == WM_SIZE && GetPropA(window, "VYRSPLASH")) PositionSplash(window);
  if (message == WM_DESTROY) SetPropA(window, kDestroyingProperty, reinterpret_cast<HANDLE>(1));
  // The container's registered messages (timers, destroy and redraw requests, notification-area
  // icons and what other layers add) are answered here, not by the browser.
  LRESULT handled = 0;
  if (HandleChildRegisteredMessage(window, message, wParam, lParam, &handled)) return handled;
  if (message != WM_NCDESTROY) return CallWindowProcA(saved, window, message, wParam, lParam);
  HWND top = GetParentNoDesktop(window);
  const bool hostChild = GetWindowLongA(window, GWL_ID) == kBrowserHostControlId;
  RemoveWindowParam(window);
  LRESULT result = CallWindowProcA(saved, window, message, wParam, lParam);
  // A container closed by its own page or by hosting takes its window along.
  if (hostChild && top != nullptr && IsWindow(top) && GetPropA(top, kDestroyingProperty) == nullptr &&
      GetWindowThreadProcessId(top, nullptr) == GetCurrentThreadId()) {
    BaseWindowHandle record = GetTopBaseWindow(top);
    if (IsBaseWindowHandleValid(record) && record->window == top) DestroyWindow(top);
  }
  RemovePropA(window, kDestroyingProperty);
  return result;
}

int CreateContainerWindow(const VYRIBCCreateParams& request, HWND* windowOut, bool* closedWhileLoading) {
  auto params = std::make_shared<VYRIBCCreateParams>(request);
  params->window = nullptr;
  params->browserCreated = 0;
  params->alreadyExists = 0;
  params->readyEvent = nullptr;
  if (params->flags & WB_VYRLOADERWINDOW) params->flags &= ~WB_SEPARATEDTHREAD;
  if (params->parentHost != nullptr) {
    BaseWindowHandle parent = GetTopBaseWindow(params->parentHost);
    if (IsBaseWindowHandleValid(parent)) params->ownerWindow = parent->window;
  }
  if (params->flags & WB_MAINWINDOW) params->ownerWindow = nullptr;
  if (!params->hasPlacement) {
    params->placement = RECT{};
    params->flags |= WB_CENTERONDESKTOP;
  }
  if (params->flags & WB_SEPARATEDTHREAD) {
    params->readyEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (params->readyEvent == nullptr) {
      if (windowOut) *windowOut = nullptr;
      return kErrorGeneralFailure;
    }
    UIThread slot;
    slot.ended = std::make_shared<std::atomic<bool>>(false);
    slot.thread = std::thread([params, ended = slot.ended] {
      thVYRIBCCreate(params);
      ended->store(true);
    });
    {
      std::lock_guard<std::mutex> guard(g_threadsLock);
      Threads().push_back(std::move(slot));
    }
    WaitPumping(params->readyEvent);
    CloseHandle(params->readyEvent);
    params->readyEvent = nullptr;
  } else {
    thVYRIBCCreate(params);
  }
  HWND window = params->window;
  if (windowOut) *windowOut = window;
  if (closedWhileLoading) *closedWhileLoading = params->closedWhileLoading;
  return params->alreadyExists ? kErrorAlreadyExists : 0;
}

int SetWindowContentSize(HWND window, int width, int height) {
  RECT outer{}, content{};
  if (!GetWindowRect(window, &outer)) return 1;
  content = ContentRect(window);
  const int extraW = (outer.right - outer.left) - (content.right - content.left);
  const int extraH = (outer.bottom - outer.top) - (content.bottom - content.top);
  SetWindowPosExt(SWP_NOMOVE | SWP_NOZORDER, window, nullptr, 0, 0, width + extraW, height + extraH);
  return 1;
}

size_t JoinContainerWindowThreads(bool all) {
  std::vector<UIThread> joining;
  size_t running = 0;
  {
    std::lock_guard<std::mutex> guard(g_threadsLock);
    auto& threads = Threads();
    for (auto it = threads.begin(); it != threads.end();) {
      if (all || it->ended->load()) {
        joining.push_back(std::move(*it));
        it = threads.erase(it);
      } else {
        ++it;
        ++running;
      }
    }
  }
  for (UIThread& t : joining) {
    if (t.thread.joinable()) t.thread.join();
  }
  return running;
}

}  // namespace vyr::ui
