// The windowing and messaging layer: window classes, windows, per-thread message queues,
// timers, properties, the registered message names and the headless message box, with
// Win32 names and semantics. A window's 32-bit handle is an id, never an address, and a stale
// handle is refused. Windows draw into surfaces; when a display is available the presenter
// shows the top-level ones and turns the user's input into their messages.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/types.h"

struct HWND__;
using HWND = HWND__*;
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
using HMODULE = HINSTANCE;
using HICON = HANDLE;
using HCURSOR = HANDLE;
using HBRUSH = HANDLE;
using HMENU = HANDLE;

// A handle's 32-bit id ("%08X" in log lines) and back.
inline DWORD HandleToId(HWND h) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(h)); }
inline HWND IdToHandle(DWORD id) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(id)); }

#define HWND_BROADCAST (reinterpret_cast<HWND>(static_cast<uintptr_t>(0xFFFF)))
#define HWND_MESSAGE (reinterpret_cast<HWND>(static_cast<intptr_t>(-3)))
#define HWND_TOP (reinterpret_cast<HWND>(static_cast<uintptr_t>(0)))
#define HWND_TOPMOST (reinterpret_cast<HWND>(static_cast<intptr_t>(-1)))
#define HWND_BOTTOM (reinterpret_cast<HWND>(static_cast<uintptr_t>(1)))
#define HWND_NOTOPMOST (reinterpret_cast<HWND>(static_cast<intptr_t>(-2)))

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);
using WNDENUMPROC = BOOL (*)(HWND, LPARAM);
using SENDASYNCPROC = void (*)(HWND, UINT, ULONG_PTR, LRESULT);

struct POINT {
  LONG x;
  LONG y;
};
struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};
struct CREATESTRUCTA {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCSTR lpszName;
  LPCSTR lpszClass;
  DWORD dwExStyle;
};
struct WINDOWPOS {
  HWND hwnd;
  HWND hwndInsertAfter;
  int x;
  int y;
  int cx;
  int cy;
  UINT flags;
};
// WM_NCCALCSIZE with wParam TRUE: the window's new, old and old client rectangles (in its
// parent's client coordinates); the answer leaves the new client rectangle in the first.
struct NCCALCSIZE_PARAMS {
  RECT rgrc[3];
  WINDOWPOS* lppos;
};
struct WINDOWINFO {
  DWORD cbSize;
  RECT rcWindow;
  RECT rcClient;
  DWORD dwStyle;
  DWORD dwExStyle;
  DWORD dwWindowStatus;  // WS_ACTIVECAPTION (1) while the window is active
  UINT cxWindowBorders;
  UINT cyWindowBorders;
  ATOM atomWindowType;
  WORD wCreatorVersion;
};
struct WNDCLASSA {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCSTR lpszMenuName;
  LPCSTR lpszClassName;
};
struct WNDCLASSEXA {
  UINT cbSize;
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCSTR lpszMenuName;
  LPCSTR lpszClassName;
  HICON hIconSm;
};

// Messages.
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_ACTIVATE = 0x0006;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_ENABLE = 0x000A;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_GETTEXT = 0x000D;
constexpr UINT WM_GETTEXTLENGTH = 0x000E;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUERYENDSESSION = 0x0011;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_ACTIVATEAPP = 0x001C;
constexpr UINT WM_CANCELMODE = 0x001F;
constexpr UINT WM_WINDOWPOSCHANGING = 0x0046;
constexpr UINT WM_WINDOWPOSCHANGED = 0x0047;
constexpr UINT WM_CONTEXTMENU = 0x007B;
constexpr UINT WM_NCCREATE = 0x0081;
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_NCCALCSIZE = 0x0083;
constexpr UINT WM_NCPAINT = 0x0085;
constexpr UINT WM_NCACTIVATE = 0x0086;
constexpr UINT WM_SETCURSOR = 0x0020;
constexpr UINT WM_MOUSEACTIVATE = 0x0021;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_DEADCHAR = 0x0103;
constexpr UINT WM_SYSKEYDOWN = 0x0104;
constexpr UINT WM_SYSKEYUP = 0x0105;
constexpr UINT WM_SYSCHAR = 0x0106;
constexpr UINT WM_SYSDEADCHAR = 0x0107;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
constexpr UINT WM_MBUTTONDOWN = 0x0207;
constexpr UINT WM_MBUTTONUP = 0x0208;
constexpr UINT WM_MBUTTONDBLCLK = 0x0209;
constexpr UINT WM_MOUSEWHEEL = 0x020A;
constexpr UINT WM_MOUSEHWHEEL = 0x020E;  // the wheel turned sideways (positive: to the right)
constexpr UINT WM_CAPTURECHANGED = 0x0215;
constexpr UINT WM_MOUSEHOVER = 0x02A1;
constexpr UINT WM_MOUSELEAVE = 0x02A3;
constexpr UINT WM_POWERBROADCAST = 0x0218;
constexpr UINT WM_DEVICECHANGE = 0x0219;
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_APP = 0x8000;

// PeekMessage options, queue status and wait flags.
constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;
constexpr UINT PM_NOYIELD = 0x0002;
constexpr DWORD QS_KEY = 0x0001;
constexpr DWORD QS_MOUSEMOVE = 0x0002;
constexpr DWORD QS_MOUSEBUTTON = 0x0004;
constexpr DWORD QS_POSTMESSAGE = 0x0008;
constexpr DWORD QS_TIMER = 0x0010;
constexpr DWORD QS_PAINT = 0x0020;
constexpr DWORD QS_SENDMESSAGE = 0x0040;
constexpr DWORD QS_HOTKEY = 0x0080;
constexpr DWORD QS_ALLPOSTMESSAGE = 0x0100;
constexpr DWORD QS_INPUT = 0x0407;
constexpr DWORD QS_ALLEVENTS = 0x04BF;
constexpr DWORD QS_ALLINPUT = 0x04FF;
constexpr DWORD MWMO_WAITALL = 0x0001;
constexpr DWORD MWMO_ALERTABLE = 0x0002;
constexpr DWORD MWMO_INPUTAVAILABLE = 0x0004;
constexpr UINT SMTO_NORMAL = 0x0000;
constexpr UINT SMTO_BLOCK = 0x0001;
constexpr UINT SMTO_ABORTIFHUNG = 0x0002;

// Window styles.
constexpr DWORD WS_OVERLAPPED = 0x00000000;
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_DISABLED = 0x08000000;
constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
constexpr DWORD WS_CAPTION = 0x00C00000;
constexpr DWORD WS_OVERLAPPEDWINDOW = 0x00CF0000;
constexpr DWORD WS_EX_DLGMODALFRAME = 0x00000001;  // a dialog's frame: the desktop treats it as a dialog
constexpr DWORD WS_EX_TOPMOST = 0x00000008;
constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080;
constexpr DWORD WS_EX_LAYERED = 0x00080000;
constexpr UINT CS_DBLCLKS = 0x0008;
constexpr UINT CS_PARENTDC = 0x0080;
constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000);

// Window and class longs.
constexpr int GWL_WNDPROC = -4;
constexpr int GWLP_WNDPROC = -4;
constexpr int GWLP_HINSTANCE = -6;
constexpr int GWLP_HWNDPARENT = -8;
constexpr int GWL_STYLE = -16;
constexpr int GWL_EXSTYLE = -20;
constexpr int GWLP_USERDATA = -21;
constexpr int GWL_USERDATA = -21;
constexpr int GWL_ID = -12;
constexpr int GWLP_ID = -12;
constexpr int DWLP_MSGRESULT = 0;
constexpr int GCL_STYLE = -26;
constexpr int GCLP_WNDPROC = -24;

// GetWindow relations.
constexpr UINT GW_HWNDFIRST = 0;
constexpr UINT GW_HWNDLAST = 1;
constexpr UINT GW_HWNDNEXT = 2;
constexpr UINT GW_HWNDPREV = 3;
constexpr UINT GW_OWNER = 4;
constexpr UINT GW_CHILD = 5;

// ShowWindow commands and SetWindowPos flags.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOWMAXIMIZED = 3;
constexpr int SW_SHOWNOACTIVATE = 4;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_SHOWMINNOACTIVE = 7;
constexpr int SW_SHOWNA = 8;
constexpr int SW_RESTORE = 9;
constexpr int SW_MAXIMIZE = 3;
constexpr WPARAM SIZE_RESTORED = 0;
constexpr WPARAM SIZE_MINIMIZED = 1;
constexpr WPARAM SIZE_MAXIMIZED = 2;
constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_NOACTIVATE = 0x0010;
constexpr UINT SWP_FRAMECHANGED = 0x0020;
constexpr UINT SWP_SHOWWINDOW = 0x0040;
constexpr UINT SWP_HIDEWINDOW = 0x0080;
constexpr UINT SWP_NOSENDCHANGING = 0x0400;
constexpr UINT SWP_ASYNCWINDOWPOS = 0x4000;

// Message box styles and answers.
constexpr UINT MB_OK = 0x0000;
constexpr UINT MB_OKCANCEL = 0x0001;
constexpr UINT MB_ABORTRETRYIGNORE = 0x0002;
constexpr UINT MB_YESNOCANCEL = 0x0003;
constexpr UINT MB_YESNO = 0x0004;
constexpr UINT MB_RETRYCANCEL = 0x0005;
constexpr UINT MB_ICONHAND = 0x0010;
constexpr UINT MB_ICONERROR = 0x0010;
constexpr UINT MB_ICONQUESTION = 0x0020;
constexpr UINT MB_ICONWARNING = 0x0030;
constexpr UINT MB_ICONINFORMATION = 0x0040;
constexpr UINT MB_SYSTEMMODAL = 0x1000;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

constexpr DWORD ERROR_INVALID_THREAD_ID = 1444;
constexpr DWORD ERROR_NOT_ENOUGH_QUOTA = 1816;
constexpr DWORD ERROR_WINDOW_OF_OTHER_THREAD = 1408;
constexpr DWORD ERROR_TIMEOUT_USER = 1460;

// Mouse message key states, activation states, wheel and tracking.
constexpr WPARAM MK_LBUTTON = 0x0001;
constexpr WPARAM MK_RBUTTON = 0x0002;
constexpr WPARAM MK_SHIFT = 0x0004;
constexpr WPARAM MK_CONTROL = 0x0008;
constexpr WPARAM MK_MBUTTON = 0x0010;
constexpr WPARAM WA_INACTIVE = 0;
constexpr WPARAM WA_ACTIVE = 1;
constexpr WPARAM WA_CLICKACTIVE = 2;
constexpr int WHEEL_DELTA = 120;
constexpr DWORD TME_HOVER = 0x00000001;
constexpr DWORD TME_LEAVE = 0x00000002;
constexpr DWORD TME_CANCEL = 0x80000000;
constexpr DWORD HOVER_DEFAULT = 0xFFFFFFFF;
constexpr DWORD LWA_COLORKEY = 0x00000001;
constexpr DWORD LWA_ALPHA = 0x00000002;
struct TRACKMOUSEEVENT {
  DWORD cbSize;
  DWORD dwFlags;
  HWND hwndTrack;
  DWORD dwHoverTime;
};

// ---- Window classes ----
ATOM RegisterClassA(const WNDCLASSA* wc);
ATOM RegisterClassExA(const WNDCLASSEXA* wc);
BOOL UnregisterClassA(LPCSTR className, HINSTANCE instance);
BOOL GetClassInfoExA(HINSTANCE instance, LPCSTR className, WNDCLASSEXA* out);
int GetClassNameA(HWND hwnd, LPSTR buffer, int size);
DWORD GetClassLongA(HWND hwnd, int index);
DWORD SetClassLongA(HWND hwnd, int index, LONG value);

// ---- Windows ----
HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x,
                     int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID param);
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);
LRESULT DefWindowProcA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT CallWindowProcA(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LONG_PTR GetWindowLongPtrA(HWND hwnd, int index);
LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value);
LONG GetWindowLongA(HWND hwnd, int index);
LONG SetWindowLongA(HWND hwnd, int index, LONG value);
BOOL SetPropA(HWND hwnd, LPCSTR name, HANDLE data);
HANDLE GetPropA(HWND hwnd, LPCSTR name);
HANDLE RemovePropA(HWND hwnd, LPCSTR name);
BOOL SetWindowTextA(HWND hwnd, LPCSTR text);
int GetWindowTextA(HWND hwnd, LPSTR buffer, int size);
int GetWindowTextLengthA(HWND hwnd);
HWND FindWindowA(LPCSTR className, LPCSTR windowName);
HWND FindWindowExA(HWND parent, HWND childAfter, LPCSTR className, LPCSTR windowName);
BOOL EnumWindows(WNDENUMPROC proc, LPARAM lParam);
BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lParam);
BOOL EnumThreadWindows(DWORD threadId, WNDENUMPROC proc, LPARAM lParam);
HWND GetParent(HWND hwnd);
HWND SetParent(HWND child, HWND newParent);
HWND GetWindow(HWND hwnd, UINT relation);
HWND GetAncestorRoot(HWND hwnd);
BOOL IsChild(HWND parent, HWND hwnd);
// The direct child of `parent` whose rectangle holds the point (in the parent's client
// coordinates), the last made on top; `parent` itself when the point is inside it but over no
// such child; null outside it. CWP_SKIPINVISIBLE and CWP_SKIPDISABLED pass over hidden and
// disabled children.
constexpr UINT CWP_ALL = 0x0000;
constexpr UINT CWP_SKIPINVISIBLE = 0x0001;
constexpr UINT CWP_SKIPDISABLED = 0x0002;
HWND ChildWindowFromPointEx(HWND parent, POINT point, UINT flags);
HWND ChildWindowFromPoint(HWND parent, POINT point);
// The window's rectangles, styles and frame. This layer draws no frame of its own (a frame the
// window manager draws lies outside the window, a skin draws inside it), so the borders are 0
// and the client area is the whole window.
BOOL GetWindowInfo(HWND hwnd, WINDOWINFO* info);
DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId);
// Shows or hides; the minimising commands (SW_MINIMIZE, SW_SHOWMINIMIZED, SW_SHOWMINNOACTIVE)
// take the window off the display, SW_SHOWMAXIMIZED fills the screen, and SW_RESTORE or
// SW_SHOWNORMAL bring it back to its place before; WM_SIZE tells the window which it is.
BOOL ShowWindow(HWND hwnd, int command);
BOOL IsIconic(HWND hwnd);
BOOL IsZoomed(HWND hwnd);
BOOL IsWindowVisible(HWND hwnd);
// A window being disabled first hears WM_CANCELMODE (DefWindowProc lets go of the mouse
// capture when the window holds it) and loses the focus; WM_ENABLE follows any change.
BOOL EnableWindow(HWND hwnd, BOOL enable);
BOOL IsWindowEnabled(HWND hwnd);
// A new size (or SWP_FRAMECHANGED) asks the window for its client area with WM_NCCALCSIZE
// between WM_WINDOWPOSCHANGING and WM_WINDOWPOSCHANGED, as creation does before WM_CREATE.
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
BOOL GetWindowRect(HWND hwnd, RECT* rect);
BOOL GetClientRect(HWND hwnd, RECT* rect);
// Between a window's client coordinates and the screen's: a child's place is counted from its
// parent's client area, a top-level window's from the screen.
BOOL ClientToScreen(HWND hwnd, POINT* point);
BOOL ScreenToClient(HWND hwnd, POINT* point);
// Moves points from one window's client coordinates to another's (null: the screen); the
// answer holds the horizontal shift in its low word and the vertical one in its high word,
// 0 when either window is not there.
int MapWindowPoints(HWND from, HWND to, POINT* points, UINT count);
// The focus may go to a window of this thread or of a thread whose input is attached to it;
// attached threads then share it.
HWND SetFocus(HWND hwnd);
HWND GetFocus();
// Joins (or with FALSE separates) the input state of two threads that have message queues;
// joins are counted per pair. FALSE for one thread twice, a thread without a queue, or a
// separation of threads that were not joined.
BOOL AttachThreadInput(DWORD idAttach, DWORD idAttachTo, BOOL fAttach);
// The window losing activation hears WM_NCACTIVATE (FALSE) and WM_ACTIVATE (WA_INACTIVE), the
// one gaining it WM_NCACTIVATE (TRUE) and WM_ACTIVATE; DefWindowProc answers WM_NCACTIVATE TRUE.
HWND SetActiveWindow(HWND hwnd);
HWND GetActiveWindow();
// Makes the application (this process) the active one when it was not: every top-level window
// of the process hears WM_ACTIVATEAPP (TRUE) first. The application stops being active when the
// display gives the focus to another program's window: WM_ACTIVATEAPP (FALSE) to them all.
// Windows of another thread hear it without the caller waiting.
BOOL SetForegroundWindow(HWND hwnd);
HWND GetForegroundWindow();
// The window's 32-bit ARGB surface (width x height pixels, top row first), resized with the
// window. Valid until the window is resized or destroyed; only its own thread draws into it.
uint32_t* GetWindowSurface(HWND hwnd, int* width, int* height);

// ---- Mouse capture, tracking, layering ----
// Mouse messages go to the capturing window wherever the pointer is, until it is released.
HWND SetCapture(HWND hwnd);
BOOL ReleaseCapture();
HWND GetCapture();
// Asks for one WM_MOUSELEAVE when the pointer leaves the window (TME_LEAVE), or one
// WM_MOUSEHOVER when it rests over the window for dwHoverTime (TME_HOVER).
BOOL TrackMouseEvent(TRACKMOUSEEVENT* track);
UINT GetDoubleClickTime();
// The whole window's opacity (LWA_ALPHA) for a layered window.
BOOL SetLayeredWindowAttributes(HWND hwnd, DWORD colorKey, BYTE alpha, DWORD flags);

// ---- Pending repaints (the invalid part of a window's client area as one bounding rectangle) ----
// A null rectangle means the whole client area; showing a window or changing its size
// invalidates all of it. GetMessageA and PeekMessageA give WM_PAINT for a shown window of the
// calling thread with an invalid area once no posted message or WM_QUIT waits (before timers);
// BeginPaint or ValidateRect makes the window valid. UpdateWindow sends WM_PAINT at once when
// something is invalid. A paint that neither validates nor invalidates again validates the
// window when it returns, so a procedure that paints without BeginPaint is not asked forever.
BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
BOOL ValidateRect(HWND hwnd, const RECT* rect);
// TRUE with the bounding rectangle when part of the window is invalid.
BOOL GetUpdateRect(HWND hwnd, RECT* rect, BOOL erase);
BOOL UpdateWindow(HWND hwnd);

// ---- Messages ----
BOOL PostMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
BOOL PostThreadMessageA(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);
LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT SendMessageTimeoutA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags,
                            UINT timeoutMs, DWORD_PTR* result);
BOOL SendNotifyMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
BOOL GetMessageA(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax);
BOOL PeekMessageA(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags);
// The screen point (x low, y high) where the pointer was when the message the thread took last
// was made.
DWORD GetMessagePos();
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessageA(const MSG* msg);
BOOL InSendMessage();
BOOL WaitMessage();
DWORD GetQueueStatus(UINT flags);
// Waits for one of the handles or for input of the kinds in wakeMask. Gives WAIT_OBJECT_0 + i
// for handle i, WAIT_OBJECT_0 + count for input, WAIT_TIMEOUT, or WAIT_FAILED.
DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD timeoutMs,
                                  DWORD wakeMask, DWORD flags);
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                DWORD timeoutMs, DWORD wakeMask);
UINT RegisterWindowMessageA(LPCSTR name);

// ---- Timers ----
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc);
BOOL KillTimer(HWND hwnd, UINT_PTR id);

// ---- Message box (headless) ----
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

namespace platform::user {

// Headless message box: the policy gives the answer (IDOK ... IDNO); without one, the answer
// comes from the environment VYRCC_MSGBOX_ANSWER ("ok", "cancel", "yes", "no", "retry",
// "ignore", "abort" or a number) and falls back to the default button of the box type.
using MessageBoxPolicy = std::function<int(const std::string& caption, const std::string& text,
                                           UINT type)>;
void SetMessageBoxPolicy(MessageBoxPolicy policy);
// Every box's caption and text are handed to the observer (the container logs them).
using MessageBoxObserver = std::function<void(const std::string& caption,
                                              const std::string& text, UINT type, int answer)>;
void SetMessageBoxObserver(MessageBoxObserver observer);
// The answer of a box from a policy word ("ok", "cancel", ... or a number); 0 when unknown.
int MessageBoxAnswerFromText(const std::string& text);

// Whether this process is the active application (WM_ACTIVATEAPP); setting a new state tells
// every top-level window of the process. The display sets it as its focus comes and goes.
void SetApplicationActive(bool active);
bool ApplicationActive();
// Whether the window's pending repaint asks for its background to be erased (BeginPaint
// sends WM_ERASEBKGND then); FALSE when nothing is pending.
BOOL UpdateWantsErase(HWND hwnd);

// ---- The presenter: top-level windows on an X display ----
// Shows windows on the display named (null: the DISPLAY variable). Without a reachable display
// the desktop stays headless and this gives false. The first top-level window shown starts it
// by itself when DISPLAY is set, unless VYRCC_HEADLESS is set.
bool StartPresenter(const char* display);
// Takes every window off the display and closes the connection; windows keep working headless.
void StopPresenter();
bool PresenterActive();
// Pixels nobody looks at. Without a display (and none that the first shown window could
// start), a window's surface is seen only by what reads it. A window procedure whose picture
// is costly to draw asks this in its WM_PAINT: when it gives true the procedure draws nothing,
// and the window hears WM_PAINT again, on its own thread, as soon as its surface is read
// (GetWindowSurface, a DC on the window, a screenshot) or a display starts. `width` and
// `height` get the surface's size either way. False while a display may show the window, and
// during the paint that a reader asked for.
bool DeferSurfacePaint(HWND hwnd, int* width, int* height);
// Puts the window's current surface (with its visible children) on the display now; painting
// through UpdateWindow does this by itself.
void PresentWindow(HWND hwnd);
// Waits until the display has carried out everything asked of it so far.
void PresenterSync();
// The display's pixels (0xFFRRGGBB, top row first) of the rectangle of the screen, as the
// display shows them with every program's windows. False without a display, for a rectangle
// outside the screen, or on a screen that is not true-colour.
bool PresenterReadScreen(int x, int y, int width, int height, uint32_t* pixels);
// Shows what a DC drew on the window (ReleaseDC calls it): at once, or, while the paint of the
// window's top-level window runs on this thread, when that paint ends. Nothing without a display.
void PresentDrawing(HWND hwnd);
// The window's shape in its own coordinates, as rectangles; an empty list takes the shape off.
BOOL SetWindowShape(HWND hwnd, const std::vector<RECT>& rects);
// The shape last set (empty: none); FALSE for a window that is not there.
BOOL GetWindowShape(HWND hwnd, std::vector<RECT>* rects);
// A dialog that holds its owner until it is answered: the window manager keeps it above the
// owner and gives it what the user types at the owner (_NET_WM_STATE_MODAL). Asked before the
// window shows, or while it shows; false takes it back.
void SetWindowModalToOwner(HWND hwnd, bool modal);

}  // namespace platform::user
