// The splash record is a motion record made on the container's UI thread and handed whole to
// the splash thread, which alone attaches, animates, paints and releases it; the UI thread
// reads it only under the splash lock (to place the controls) and never frees it.
#include "ui/window/splash.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "core/motions.h"
#include "core/timers.h"
#include "core/waits.h"
#include "platform/gdi/gdi.h"
#include "platform/kernel.h"
#include "platform/window/static_control.h"
#include "ui/image/draw.h"
#include "ui/image/image.h"
#include "ui/skin/paint.h"
#include "ui/window/window_closing.h"
#include "ui/window/window_record.h"
#include "ui/window/window_utilities.h"

namespace vyr::ui {
namespace {

// On the host and the background control this property holds only the marker 1, while on the
// animation control it is read back as a VYRMOTION pointer. The marker must therefore never be set
// on the animation.
constexpr const char* kSplashProperty = "VYRSPLASH";
constexpr DWORD kControlStyle = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;

// Recursive: detaching repaints the animation, whose painting reads the record too.
std::recursive_mutex g_splashLock;
// Raised before the thread is created, so a thread that has not yet run is counted too, and
// lowered by the thread once it has released its motion.
std::atomic<size_t> g_running{0};

// Allocated by StartSplashWindow and freed by the splash thread. If the thread cannot be created,
// the starter frees it instead.
struct SplashStart {
  VYRMOTION* motion = nullptr;
  HWND host = nullptr;
  int32_t offsetX = 0, offsetY = 0;
};

// Looks at direct children only. A null or dead parent gives null, which lets PositionSplash pass
// on a background it did not find.
HWND ChildWithId(HWND parent, int id) {
  if (!IsWindow(parent)) return nullptr;
  for (HWND c = GetWindow(parent, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
    if (GetWindowLongA(c, GWL_ID) == id) return c;
  }
  return nullptr;
}

// The skin of the container window that shows the host.
SkinHandle SplashSkinOf(HWND host) {
  if (!IsWindow(host)) return SkinHandle();
  BaseWindowHandle record = GetTopBaseWindow(host);
  if (!IsBaseWindowHandleValid(record) || !record->skin) return SkinHandle();
  return SkinHandle(record->skin);
}

void ShowBrowser(HWND host, bool show) {
  if (!IsWindow(host)) return;
  if (HWND browser = FindChildWindowByClassAndText(host, "Shell Embedding", "")) {
    SetWindowPosExt((show ? SWP_SHOWWINDOW : SWP_HIDEWINDOW) | SWP_NOMOVE | SWP_NOSIZE, browser, nullptr, 0, 0, 0, 0);
  }
}

// Where the animation stands inside the background (the splash offsets are kept on the
// background control, the record's own fields being the motion's).
struct Placement {
  // A negative offset means centred on that axis.
  int32_t offsetX = 0, offsetY = 0;
};
constexpr const char* kPlacementProperty = "VYRSPLASH::PLACEMENT";

// The cast is unchecked, so motion->image must hold a BitmapHandle, as StartSplashWindow stores
// it. The returned bitmap still belongs to the motion: don't delete it, and use it only under the
// splash lock.
HBITMAP StripOf(const VYRMOTION* motion) {
  auto strip = std::static_pointer_cast<BitmapHandle>(motion->image);
  return strip && *strip ? static_cast<HBITMAP>((*strip)->handle) : nullptr;
}

// Serves both controls and tells them apart by their id: the background paints what lies behind
// it, the animation paints the current frame. It runs on the splash thread, which created the
// windows.
LRESULT SplashControlProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* param = static_cast<VYRWINDOWPARAM*>(GetPropA(window, kWindowParamProperty));
  WNDPROC saved = param != nullptr && param->savedProcedure != nullptr ? param->savedProcedure : &DefWindowProcA;
  const bool animation = GetWindowLongA(window, GWL_ID) == kSplashAnimationId;
  static const UINT destroyRequest = RegisterWindowMessageA("CMSG_DESTROYWND");
  // Windows lets only the creating thread destroy a window, so another thread has to ask for it by
  // this message.
  if (message == destroyRequest) {
    DestroyWindow(window);
    return 0;
  }
  switch (message) {
    case WM_ERASEBKGND:
      // Claims the erase as done, because WM_PAINT fills the control itself and a separate erase
      // would flicker between frames.
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(window, &ps);
      RECT client{};
      GetClientRect(window, &client);
      if (!animation) {
        // The background shows what the container's skin shows behind it.
        SKINPaintParentBackground(client, dc, window, GetTopLevelAncestor(window), nullptr);
      } else {
        std::lock_guard<std::recursive_mutex> guard(g_splashLock);
        auto* motion = static_cast<VYRMOTION*>(GetPropA(window, kSplashProperty));
        if (VYRMotionIsValid(motion) && motion->frameCount > 0) {
          // The modulo keeps the source rectangle within the strip. With 5 frames of width 50 in a
          // horizontal strip, currentFrame 7 gives frame 2 and sx 100.
          const int32_t frame = motion->currentFrame % motion->frameCount;
          const int32_t sx = motion->vertical ? 0 : frame * motion->frameWidth;
          const int32_t sy = motion->vertical ? frame * motion->frameHeight : 0;
          if (HBITMAP strip = StripOf(motion)) {
            SKINBlitImage(dc, sx, sy, motion->frameWidth, strip, motion->frameHeight, client);
          }
        }
      }
      EndPaint(window, &ps);
      return 0;
    }
    case WM_DESTROY:
      if (animation) {
        std::lock_guard<std::recursive_mutex> guard(g_splashLock);
        auto* motion = static_cast<VYRMOTION*>(GetPropA(window, kSplashProperty));
        // The motion is detached while its window still exists. It is not freed here; SplashThread
        // releases it after its message loop has ended.
        if (VYRMotionIsValid(motion)) VYRMotionDetachSplash(motion);
      } else {
        delete static_cast<Placement*>(RemovePropA(window, kPlacementProperty));
      }
      break;
    case WM_NCDESTROY: {
      // The flag is read before its property is removed, and the saved procedure was fetched at
      // the top, before RemoveWindowParam drops the record that holds it. The quit message is
      // posted last and ends the thread's message loop.
      const bool quit = GetPropA(window, "POSTQUITONDESTROY") != nullptr;
      RemovePropA(window, "POSTQUITONDESTROY");
      RemovePropA(window, kSplashProperty);
      RemoveWindowParam(window);
      LRESULT result = CallWindowProcA(saved, window, message, wParam, lParam);
      if (quit) PostQuitMessage(0);
      return result;
    }
    default:
      break;
  }
  return CallWindowProcA(saved, window, message, wParam, lParam);
}

HWND CreateSplashControl(HWND parent, int id) {
  // Created with no size, so nothing shows until PositionSplash has placed the control.
  HWND control = CreateWindowExA(WS_EX_TOPMOST, "STATIC", "", kControlStyle, 0, 0, 0, 0, parent,
                                 reinterpret_cast<HMENU>(static_cast<uintptr_t>(id)), nullptr, nullptr);
  if (control != nullptr) SubclassWithWindowParam(control, &SplashControlProc);
  return control;
}

// The motion's frame step, then the new frame painted at once: nothing else on this thread
// would paint the invalidated control.
void SplashFrameStep(HWND window, UINT message, UINT_PTR id, DWORD time) {
  VYRMotionSplashStep(window, message, id, time);
  std::lock_guard<std::recursive_mutex> guard(g_splashLock);
  auto* motion = static_cast<VYRMOTION*>(VYRGetW32TimerData(nullptr, id));
  // UpdateWindow sends WM_PAINT straight to SplashControlProc, which takes the splash lock a
  // second time on this thread. A lock that is not recursive would hang here.
  if (VYRMotionIsValid(motion) && IsWindow(motion->window)) UpdateWindow(motion->window);
}

void StartFrameTimer(VYRMOTION* motion) {
  // A timer that already runs is kept. The interval is cut to whole milliseconds, so a rate of 25
  // gives 40 ms, but a rate above 1000 gives 0 and the first frame then stands still.
  if (motion->frameTimer != 0 || motion->frameInterval <= 0) return;
  motion->lastFrameTick = GetTickCount();
  motion->frameTimer = VYRSetW32Timer(nullptr, 0, static_cast<UINT>(motion->frameInterval), SplashFrameStep, motion);
}

// Creates the controls, attaches the motion to the animation, shows the first frame and then pumps
// messages until the background is destroyed. The motion is released at the end on every path,
// also when a control could not be created or the motion not attached.
DWORD SplashThread(void* parameter) {
  std::unique_ptr<SplashStart> start(static_cast<SplashStart*>(parameter));
  VYRMOTION* motion = start->motion;
  try {
    HWND background = CreateSplashControl(start->host, kSplashBackgroundId);
    HWND animation = background ? CreateSplashControl(background, kSplashAnimationId) : nullptr;
    if (background != nullptr) {
      SetPropA(background, kSplashProperty, reinterpret_cast<HANDLE>(1));
      SetPropA(background, kPlacementProperty, new Placement{start->offsetX, start->offsetY});
      InvalidateRect(background, nullptr, TRUE);
    }
    if (animation != nullptr) {
      SetPropA(animation, "TRANSPARENT", reinterpret_cast<HANDLE>(1));
      bool attached = false;
      {
        // The window and the frame count are set under one lock, so a reader on the UI thread
        // never meets a half-attached motion.
        std::lock_guard<std::recursive_mutex> guard(g_splashLock);
        motion->window = animation;
        attached = VYRMotionAttachSplash(motion) == 1;
        // Frames run along the strip's orientation.
        if (attached) {
          // Whole frames only: a strip 480 wide with frames of 100 has 4 frames, and the last 80
          // pixels are never shown. A strip shorter than one frame gives 0, which WM_PAINT answers
          // by drawing nothing.
          motion->frameCount = motion->vertical ? motion->imageHeight / motion->frameHeight
                                                : motion->imageWidth / motion->frameWidth;
        }
      }
      if (attached) {
        // Placing comes first because the controls still have no size. Both are then painted at
        // once, background before animation, since the message loop is not running yet.
        PositionSplash(start->host);
        InvalidateRect(animation, nullptr, FALSE);
        UpdateWindow(background);
        UpdateWindow(animation);
        StartFrameTimer(motion);
      }
    }
    // Runs even when the motion was not attached, so the background stays until EndSplashWindow
    // destroys it.
    if (background != nullptr) RunMessageLoop(background, nullptr);
  } catch (...) {
    // A failure inside the loop ends the splash; the record still goes below.
  }
  {
    std::lock_guard<std::recursive_mutex> guard(g_splashLock);
    VYRMotionRelease(motion);
  }
  g_running--;
  return 0;
}

}  // namespace

int StartSplashWindow(HWND host) {
  SkinHandle skin = SplashSkinOf(host);
  if (!skin) return 0;
  platform::window::RegisterStaticControlClass();
  SetPropA(host, kSplashProperty, reinterpret_cast<HANDLE>(1));
  ShowBrowser(host, false);
  if (ChildWithId(host, kSplashBackgroundId) != nullptr) return 0;

  VYRBASESKIN* k = skin.get();
  // A strip without a frame size or frame rate has no frames to show.
  if (k->splashSize.first <= 0 || k->splashSize.second <= 0 || !(k->splashFrameRate > 0)) return 0;
  // The strip is loaded on first use and kept in the skin, so later splashes don't read the file
  // again.
  if (!k->splashImage.bitmap && !k->splashImage.file.empty()) {
    k->splashImage.bitmap = SKINLoadImage(k->splashImage.file, 0, nullptr);
  }
  if (!k->splashImage.bitmap || k->splashImage.bitmap->handle == nullptr) return 0;
  // The thread gets a bitmap of its own, so its painting does not depend on how long the skin
  // keeps the original.
  HBITMAP copy = CopyBitmapKeepDIB(static_cast<HBITMAP>(k->splashImage.bitmap->handle));
  if (copy == nullptr) return 0;
  BitmapHandle strip = NewBitmapObjectHandle(copy);
  if (!strip || strip->width <= 0 || strip->height <= 0) return 0;

  VYRMOTION* motion = VYRMotionNew();
  motion->specifiedWidth = k->splashSize.first;
  motion->specifiedHeight = k->splashSize.second;
  motion->framesPerSecond = k->splashFrameRate;
  motion->frameInterval = static_cast<int32_t>(1000.0 / k->splashFrameRate);
  motion->stopOnLastFrame = k->splashStopAtFirstFrame != 0;
  motion->vertical = k->splashOrientation != 0;
  motion->stopFrame = 0;
  motion->imageWidth = strip->width;
  motion->imageHeight = strip->height;
  motion->image = std::make_shared<BitmapHandle>(strip);

  auto* start = new SplashStart{motion, host, k->splashPosition.first, k->splashPosition.second};
  g_running++;
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, &SplashThread, start, 0, &id);
  // No thread took over the start data or the motion, so both are freed here and the count is
  // taken back.
  if (thread == nullptr) {
    g_running--;
    delete start;
    VYRMotionRelease(motion);
    return 0;
  }
  // Closing the handle does not stop the thread; nothing here needs to wait on it.
  CloseHandle(thread);
  return 1;
}

int PositionSplash(HWND host) {
  if (!SplashSkinOf(host)) return 0;
  HWND background = ChildWithId(host, kSplashBackgroundId);
  HWND animation = ChildWithId(background, kSplashAnimationId);
  if (animation == nullptr) return 1;
  int32_t displayWidth = 0, displayHeight = 0, offsetX = 0, offsetY = 0;
  {
    // The lock is held only while the numbers are copied. Moving the controls from the UI thread
    // sends messages to the splash thread, whose painting needs this lock, so holding it across
    // the moves could block both threads.
    std::lock_guard<std::recursive_mutex> guard(g_splashLock);
    auto* motion = static_cast<VYRMOTION*>(GetPropA(animation, kSplashProperty));
    auto* placement = static_cast<Placement*>(GetPropA(background, kPlacementProperty));
    if (!VYRMotionIsValid(motion) || placement == nullptr) return 1;
    displayWidth = motion->frameWidth;
    displayHeight = motion->frameHeight;
    offsetX = placement->offsetX;
    offsetY = placement->offsetY;
  }
  RECT r{};
  GetWindowRect(host, &r);
  ScreenRectToWindowRect(&r, host);
  const int32_t w = r.right, h = r.bottom;
  if (w < displayWidth || h < displayHeight) return 1;
  // With a host 800 wide and an animation 200 wide, a negative offset gives 400 - 100 = 300, while
  // an offset of 20 is used as it is.
  const int32_t x = offsetX < 0 ? w / 2 - displayWidth / 2 : offsetX;
  const int32_t y = offsetY < 0 ? h / 2 - displayHeight / 2 : offsetY;
  SetWindowPosExt(SWP_NOZORDER, background, nullptr, r.left, r.top, w, h);
  SetWindowPosExt(SWP_NOZORDER, animation, nullptr, x, y, displayWidth, displayHeight);
  return 1;
}

// Works without a running splash too, and so brings the browser back after a StartSplashWindow
// that hid it and then returned 0.
int EndSplashWindow(HWND host) {
  if (IsWindow(host)) RemovePropA(host, kSplashProperty);
  // The controls and the record belong to the splash thread: the background's destruction
  // there releases the record and ends the thread's loop.
  if (HWND background = ChildWithId(host, kSplashBackgroundId)) DestroyWindowAnyThread(background, false);
  ShowBrowser(host, true);
  return 1;
}

size_t RunningSplashThreads() { return g_running.load(); }

}  // namespace vyr::ui
