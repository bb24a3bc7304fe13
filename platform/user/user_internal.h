// Records shared by the files of the windowing layer: thread queues, windows and classes.
// Everything here is guarded by the one user lock; window procedures, timer procedures and
// hooks are never called while it is held.
#pragma once

#include <bitset>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/user/user.h"
#include "platform/waitable.h"

namespace platform::user {

struct ThreadQueue;

struct SentMessage {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  bool wantsReply = true;
  bool done = false;
  LRESULT result = 0;
  std::shared_ptr<ThreadQueue> sender;
};

// A posted message; one the keyboard or the mouse made also carries the keys that were down
// when it was made, which its taker's GetKeyState answers from.
struct QueuedMessage {
  MSG msg{};
  std::shared_ptr<const std::bitset<256>> keys;
  // A pointer message whose point is on the screen (msg.pt): it becomes the window's client
  // point when the thread takes the message.
  bool screenPoint = false;
};

struct TimerEntry {
  HWND hwnd = nullptr;
  UINT_PTR id = 0;
  UINT interval = 0;
  TIMERPROC proc = nullptr;
  DWORD last = 0;
};

// A thread's queue is waitable, so MsgWaitForMultipleObjects waits on it beside kernel
// objects; its state is guarded by the process-wide wait lock.
struct ThreadQueue : platform::Waitable {
  bool IsSignaledLocked(DWORD threadId) override;
  bool NeedsPollingLocked() const override { return !timers.empty(); }
  DWORD threadId = 0;
  DWORD waitMask = 0;  // wake mask of the wait in progress
  bool alive = true;
  std::condition_variable wake;
  std::deque<QueuedMessage> posted;
  // The window whose mouse button release the thread took last and is still handling (until it
  // asks for its next message).
  HWND releaseInHand = nullptr;
  // Whether the message the thread took last and is still handling is a mouse button's.
  bool buttonInHand = false;
  std::deque<std::shared_ptr<SentMessage>> sent;
  bool quitPending = false;
  int quitCode = 0;
  std::vector<TimerEntry> timers;
  UINT_PTR nextThreadTimerId = 1;
  int sendDepth = 0;  // > 0 while a message sent by another thread is being handled
  HWND focus = nullptr;
  HWND active = nullptr;
  // Set when one of the thread's windows is invalidated; cleared when a look finds none of
  // them waiting for WM_PAINT any more.
  bool paintHint = false;
};

struct WindowClass {
  std::string name;
  WNDCLASSEXA wc{};
  std::vector<uint8_t> extra;
};

struct Window {
  DWORD id = 0;
  std::shared_ptr<WindowClass> cls;
  WNDPROC proc = nullptr;
  DWORD threadId = 0;
  HWND parent = nullptr;
  HWND owner = nullptr;
  DWORD style = 0;
  DWORD exStyle = 0;
  LONG_PTR userData = 0;
  LONG_PTR controlId = 0;
  HINSTANCE instance = nullptr;
  std::string text;
  std::map<std::string, HANDLE> props;  // keys upper-cased: property names ignore case
  std::vector<uint8_t> extra;
  RECT rect{};
  std::vector<uint32_t> surface;
  bool visible = false;
  bool enabled = true;
  // 0 normal, 1 minimised, 2 maximised; the rectangle to go back to from either.
  int showState = 0;
  RECT restoreRect{};
  bool restoreToMaximized = false;  // minimised from maximised: restoring maximises again
  bool destroying = false;
  // Shown, sized or its frame changed since the last paint: WM_NCPAINT comes before WM_PAINT.
  bool framePending = false;
  // What the presenter shows: the shape (window coordinates; none while empty) and the
  // whole-window opacity of a layered window.
  std::vector<RECT> shape;
  BYTE alpha = 255;
  // The part waiting to be painted, as one bounding rectangle of the client area while
  // `invalid`; whether its background is to be erased; and how many times the window was
  // invalidated, so that a paint can tell whether it was invalidated again meanwhile.
  bool invalid = false;
  RECT update{};
  bool erase = false;
  uint32_t invalidations = 0;
  // Its last WM_PAINT was left until the surface is read (DeferSurfacePaint); and how many
  // readers are having it painted now, during which the paint may not be put off again.
  bool paintDeferred = false;
  int surfaceReaders = 0;
  // A window of another process of this user, reached through the cross-process channel.
  DWORD remotePid = 0;
  DWORD remoteId = 0;
};

std::mutex& Lock();
// The calling thread's queue, made on first use when `create` is set.
std::shared_ptr<ThreadQueue> CurrentQueue(bool create);
std::shared_ptr<ThreadQueue> QueueOfThread(DWORD threadId);
Window* FindWindowLocked(HWND hwnd);
// The screen place of the window's client origin; false for a window that is not there.
bool ClientOriginLocked(HWND hwnd, POINT* origin);
std::vector<DWORD>& WindowOrderLocked();  // creation order of every live window
void DropWindowsOfThreadLocked(DWORD threadId);
void WakeQueueLocked(ThreadQueue& q);
// Whether two threads share their input state (the same thread always does).
bool ThreadInputsAttachedLocked(DWORD a, DWORD b);

// Cross-process hooks, installed by the channel (remote.cpp).
struct RemoteHooks {
  HWND (*find)(const char* className, const char* title) = nullptr;
  BOOL (*deliver)(DWORD pid, DWORD windowId, UINT message, WPARAM wParam, LPARAM lParam) = nullptr;
  void (*broadcast)(UINT message, WPARAM wParam, LPARAM lParam) = nullptr;
};
RemoteHooks& Remote();
// A local handle for a window of another process (made once per remote window).
HWND RemoteWindowHandle(DWORD pid, DWORD windowId, const std::string& className,
                        const std::string& title);
// Finds a window of this process only.
HWND FindLocalWindow(HWND parent, HWND childAfter, LPCSTR className, LPCSTR windowName);
// The posting entry used by the channel for messages from another process.
BOOL PostFromRemote(DWORD windowId, UINT message, WPARAM wParam, LPARAM lParam);

// Mouse input for a window whose tooltip watches it goes to the tip first (controls_tooltip).
void RelayToolMouseInput(const MSG& input);

// What changed about a window that the presenter may have to show. Called without the user
// lock held; a no-op while no display is in use.
enum class PresenterChange {
  kShown, kHidden, kPlaced, kRaised, kContent, kTitle, kShape, kActivated, kDestroyed,
  kDock,  // the window became an application bar, moved its reserved strip, or stopped being one
  kIconified,  // minimised: the window manager keeps it as an icon (without one it leaves the screen)
  kOwner,      // the window's owner changed: the display keeps it above its new owner
};
void PresenterNotify(HWND hwnd, PresenterChange change);
// How far the window's content lies from the corner of the window manager's frame around it
// (its border and title bar): a place asked of the display is the frame's corner, while the
// display reports where the content is. False, with no offset, for a window without a frame
// or while no display shows it.
bool DisplayFrameOffset(HWND hwnd, POINT* offset);
// Whether windows may be shown on a display: one is in use, or the first window shown would
// start one (DISPLAY set, VYRCC_HEADLESS not, no start tried yet).
bool DisplayMayShowWindows();
// The surface as it stands, without the paint that was put off (the presenter reads it so,
// under its own lock, where another thread's paint must not be waited for).
const uint32_t* WindowSurfaceAsIs(HWND hwnd, int* width, int* height);
// A display started: windows whose paint was put off are invalidated, so that their threads
// paint them before the display shows them.
void RepaintDeferredWindows();
// Messages the presenter posts to a window's own thread so that activation and moves made on
// the display run there, as the platform calls would. DispatchMessageA hands them to
// HandleDisplayMessage instead of the window procedure.
constexpr UINT kDisplayActivate = 0x03F0;
constexpr UINT kDisplayDeactivate = 0x03F1;
constexpr UINT kDisplayPlaced = 0x03F2;  // wParam: x,y; lParam: width,height (16 bits each)
// The pointer arrived over the window or pressed a button there (wParam: the mouse message):
// the hit test and WM_SETCURSOR run on the window's thread.
constexpr UINT kDisplaySetCursor = 0x03F4;
// The window manager iconified the window (wParam 1) or gave it back from its icon (wParam 0):
// the window hears it as the system command a user's click on its task-bar button gives.
constexpr UINT kDisplayShowState = 0x03F5;
// A window put below `insertAfter` (or to the top or bottom) by SetWindowPos.
void PresenterRestack(HWND hwnd, HWND insertAfter);
bool IsDisplayMessage(UINT message);
// A position change asked with SWP_ASYNCWINDOWPOS for another thread's window, carried out on
// that thread when it dispatches this message (lParam: the change's id).
constexpr UINT kAsyncWindowPos = 0x03F3;
void RunAsyncWindowPos(LPARAM id);
// The display's screen size while the presenter runs; false (and nothing set) without one.
bool PresenterScreenSize(int* width, int* height);
void HandleDisplayMessage(const MSG& msg);
// kDisplayDeactivate's wParam when the display's focus went to a window of another program.
constexpr WPARAM kFocusLeftApplication = 1;

// The first window of the thread, in window order, that the filter lets through and that
// waits for WM_PAINT: shown, with an invalid area; null when none. Clears the queue's paint
// hint when no window of the thread waits at all.
HWND NextPaintLocked(ThreadQueue& q, HWND filter);
bool WindowMatchesFilterLocked(HWND target, HWND filter);
// Sends WM_PAINT to the window, validates it afterwards when its procedure neither validated
// it nor invalidated it again, and shows the result on the display.
LRESULT PaintWindow(HWND hwnd);

}  // namespace platform::user
