// The presenter: shown top-level windows on an X display through xcb. A window's surface (with
// its visible children composed over it) is the X window's content, its shape list is the X
// shape, a layered window gets a 32-bit visual for per-pixel alpha. Moves, sizes, showing,
// stacking and activation asked by the platform calls go to the display; the user's moves,
// activation, mouse, wheel and keyboard come back as the messages the window layer defines,
// posted to the window's own thread. The event thread never runs a window procedure and never
// waits on a window's thread. Mouse capture and leave tracking live here, headless or not.
#include <poll.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <deque>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "platform/env.h"
#include "platform/error.h"
#include "platform/text.h"
#include "platform/time.h"
#include "platform/user/app_bar.h"
#include "platform/user/cursor.h"
#include "platform/user/frame_display.h"
#include "platform/user/input.h"
#include "platform/user/monitor.h"
#include "platform/user/nonclient.h"
#include "platform/user/presenter_clipboard.h"
#include "platform/user/presenter_dnd.h"
#include "platform/user/display_keyboard.h"
#include "platform/user/user_internal.h"
#include "platform/user/window_frame.h"

namespace platform::user {

namespace {

constexpr UINT kDoubleClickTimeMs = 500;
constexpr int kDoubleClickSlop = 2;  // half the system's double-click rectangle
constexpr int kReleaseWaits = 200;  // of 5 ms: how long a press waits at most for a release before it

struct Shown {
  xcb_window_t xid = 0;
  int x = 0, y = 0, width = 0, height = 0;  // as last asked of, or reported by, the display
  // Places asked of the display that it has not reported back yet, oldest first: a report of
  // one of them is the display catching up with us, not the user moving the window.
  std::deque<std::array<int, 4>> asked;
  bool mapped = false;
  // Minimised: the window manager keeps the window as an icon (it stays mapped as far as we
  // are concerned; mapping it again is how it comes back, as ICCCM has it).
  bool iconic = false;
  // We asked the manager for the icon and it has not unmapped the window yet: a map meanwhile
  // is the manager taking the window on, not the user giving it back.
  bool askedIcon = false;
  // Whether the window manager was asked for its frame (the window has a caption).
  bool decorated = false;
  // A dialog (WS_EX_DLGMODALFRAME): its frame offers only what its style allows (the Motif
  // function bits below).
  bool dialog = false;
  uint32_t functions = 0;
  bool layered = false;
  std::vector<uint32_t> image;  // what the X window shows, kept to answer exposures
  int imageWidth = 0, imageHeight = 0;
};

struct Display {
  xcb_connection_t* c = nullptr;
  xcb_screen_t* screen = nullptr;
  xcb_visualid_t argbVisual = 0;
  xcb_colormap_t argbColormap = 0;
  xcb_gcontext_t gc24 = 0;
  xcb_gcontext_t gc32 = 0;
  xcb_pixmap_t argbPixmap = 0;
  xcb_window_t wakeWindow = 0;
  xcb_atom_t wmProtocols = 0, wmDeleteWindow = 0, motifHints = 0, netWmName = 0, utf8 = 0,
             netWmOpacity = 0, wakeAtom = 0, wmTransientFor = 0, netWmIcon = 0, wmChangeState = 0,
             wmSelection = 0;
  std::map<HWND, Shown> windows;
  std::map<xcb_window_t, HWND> byXid;
  std::thread events;
};

std::mutex& PresenterLock() {
  static std::mutex m;
  return m;
}
Display* g_display = nullptr;  // guarded by PresenterLock
std::atomic<bool> g_active{false};
std::atomic<bool> g_autoStartTried{false};
thread_local bool t_fromDisplay = false;  // the change being made came from the display
// Dialogs that hold their owners (SetWindowModalToOwner); kept apart from the display, since a
// window may be marked before one starts.
std::set<HWND> g_modalToOwner;  // guarded by PresenterLock

// Capture and leave tracking.
std::mutex& InputLock() {
  static std::mutex m;
  return m;
}
HWND g_capture = nullptr;
std::set<HWND> g_trackLeave;
std::map<HWND, DWORD> g_trackHover;  // window -> how long the pointer must rest (ms)

constexpr DWORD kDefaultHoverTimeMs = 400;
constexpr int kHoverSlop = 2;  // half the system's hover rectangle
constexpr int kQueueLookMs = 5;
constexpr uint32_t kWakeStop = 0;
constexpr uint32_t kWakeLookAgain = 1;

// Sends the event thread a message on its own window (held: the presenter lock).
void WakeEventsLocked(Display& d, uint32_t why) {
  xcb_client_message_event_t wake{};
  wake.response_type = XCB_CLIENT_MESSAGE;
  wake.format = 32;
  wake.window = d.wakeWindow;
  wake.type = d.wakeAtom;
  wake.data.data32[0] = why;
  xcb_send_event(d.c, 0, d.wakeWindow, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&wake));
  xcb_flush(d.c);
}

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  xcb_atom_t a = r != nullptr ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  free(r);
  return a;
}

bool IsTopLevel(HWND hwnd) {
  return IsWindow(hwnd) && (GetWindowLongA(hwnd, GWL_STYLE) & WS_CHILD) == 0;
}

POINT ScreenOrigin(HWND hwnd) {
  POINT p{0, 0};
  ClientToScreen(hwnd, &p);
  return p;
}

// The child's rectangle in its parent's client coordinates.
bool RectInParent(HWND child, HWND parent, RECT* r) {
  if (!GetWindowRect(child, r)) return false;
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(r), 2);
  return true;
}

// The deepest visible, enabled child under a point of `parent` (last made is on top); the
// point comes back in that window's coordinates.
HWND ChildAt(HWND parent, int* x, int* y) {
  HWND hit = nullptr;
  RECT hitRect{};
  for (HWND c = GetWindow(parent, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
    RECT r{};
    if (!IsWindowVisible(c) || !IsWindowEnabled(c) || !RectInParent(c, parent, &r)) continue;
    if (*x >= r.left && *x < r.right && *y >= r.top && *y < r.bottom) {
      hit = c;
      hitRect = r;
    }
  }
  if (hit == nullptr) return parent;
  *x -= hitRect.left;
  *y -= hitRect.top;
  return ChildAt(hit, x, y);
}

// Copies `hwnd`'s surface and those of its visible children, at their places, into `out`.
void Compose(HWND hwnd, int ox, int oy, std::vector<uint32_t>& out, int width, int height) {
  int sw = 0, sh = 0;
  const uint32_t* src = WindowSurfaceAsIs(hwnd, &sw, &sh);
  if (src != nullptr) {
    for (int y = 0; y < sh; ++y) {
      int ty = oy + y;
      if (ty < 0 || ty >= height) continue;
      int x0 = std::max(0, -ox), x1 = std::min(sw, width - ox);
      if (x1 <= x0) continue;
      std::memcpy(&out[static_cast<size_t>(ty) * width + ox + x0], src + static_cast<size_t>(y) * sw + x0,
                  static_cast<size_t>(x1 - x0) * 4);
    }
  }
  for (HWND c = GetWindow(hwnd, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
    RECT r{};
    if (!IsWindowVisible(c) || !RectInParent(c, hwnd, &r)) continue;
    Compose(c, ox + r.left, oy + r.top, out, width, height);
  }
}

void PutImageLocked(Display& d, const Shown& s) {
  if (s.image.empty() || !s.mapped) return;
  // Large images go in bands that fit the server's request size.
  uint32_t maxBytes = xcb_get_maximum_request_length(d.c) * 4u;
  uint32_t rowBytes = static_cast<uint32_t>(s.imageWidth) * 4u;
  int rowsPerBand = std::max<int>(1, static_cast<int>((maxBytes - 256) / std::max<uint32_t>(rowBytes, 1)));
  for (int y = 0; y < s.imageHeight; y += rowsPerBand) {
    int rows = std::min(rowsPerBand, s.imageHeight - y);
    xcb_put_image(d.c, XCB_IMAGE_FORMAT_Z_PIXMAP, s.xid, s.layered ? d.gc32 : d.gc24,
                  static_cast<uint16_t>(s.imageWidth), static_cast<uint16_t>(rows), 0, static_cast<int16_t>(y), 0,
                  s.layered ? 32 : d.screen->root_depth, rows * rowBytes,
                  reinterpret_cast<const uint8_t*>(s.image.data() + static_cast<size_t>(y) * s.imageWidth));
  }
}

void UploadLocked(Display& d, HWND hwnd, Shown& s) {
  RECT r{};
  GetWindowRect(hwnd, &r);
  int width = std::clamp<int>(r.right - r.left, 0, 8192), height = std::clamp<int>(r.bottom - r.top, 0, 8192);
  s.image.assign(static_cast<size_t>(width) * height, 0u);
  s.imageWidth = width;
  s.imageHeight = height;
  Compose(hwnd, 0, 0, s.image, width, height);
  PutImageLocked(d, s);
}

void SetTitleLocked(Display& d, HWND hwnd, const Shown& s) {
  char title[512];
  int n = GetWindowTextA(hwnd, title, sizeof title);
  xcb_change_property(d.c, XCB_PROP_MODE_REPLACE, s.xid, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, n, title);
  // The window's text is ANSI (code page 1252); the desktop reads the UTF-8 name.
  const std::string name = platform::AnsiToUtf8(std::string_view(title, n > 0 ? static_cast<size_t>(n) : 0));
  xcb_change_property(d.c, XCB_PROP_MODE_REPLACE, s.xid, d.netWmName, d.utf8, 8, static_cast<uint32_t>(name.size()),
                      name.data());
}

void ApplyShapeLocked(Display& d, HWND hwnd, const Shown& s) {
  std::vector<RECT> shape;
  BYTE alpha = 255;
  {
    std::lock_guard<std::mutex> lock(Lock());
    if (Window* w = FindWindowLocked(hwnd)) {
      shape = w->shape;
      alpha = w->alpha;
    }
  }
  if (shape.empty()) {
    xcb_shape_mask(d.c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, s.xid, 0, 0, XCB_NONE);
  } else {
    std::vector<xcb_rectangle_t> rects;
    for (const RECT& r : shape) {
      if (r.right <= r.left || r.bottom <= r.top) continue;
      rects.push_back(xcb_rectangle_t{static_cast<int16_t>(r.left), static_cast<int16_t>(r.top),
                                      static_cast<uint16_t>(r.right - r.left), static_cast<uint16_t>(r.bottom - r.top)});
    }
    xcb_shape_rectangles(d.c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_UNSORTED, s.xid, 0, 0,
                         static_cast<uint32_t>(rects.size()), rects.data());
  }
  if (alpha == 255) {
    xcb_delete_property(d.c, s.xid, d.netWmOpacity);
  } else {
    uint32_t opacity = static_cast<uint32_t>(alpha) * 0x01010101u;
    xcb_change_property(d.c, XCB_PROP_MODE_REPLACE, s.xid, d.netWmOpacity, XCB_ATOM_CARDINAL, 32, 1, &opacity);
  }
}

// An application bar is a dock on the display: its strip of the screen edge is reserved
// (_NET_WM_STRUT_PARTIAL, and _NET_WM_STRUT for older window managers), so that other windows'
// work area leaves it free. A window that is no bar (any more) reserves nothing.
void ApplyDockLocked(Display& d, HWND hwnd, const Shown& s) {
  const xcb_atom_t strutPartial = Atom(d.c, "_NET_WM_STRUT_PARTIAL"), strut = Atom(d.c, "_NET_WM_STRUT");
  const xcb_atom_t type = Atom(d.c, "_NET_WM_WINDOW_TYPE");
  const AppBarRecord* bar = nullptr;
  std::vector<AppBarRecord> bars = RegisteredAppBars();
  for (const AppBarRecord& b : bars) {
    if (b.window == hwnd && b.reserved.right > b.reserved.left && b.reserved.bottom > b.reserved.top) bar = &b;
  }
  if (bar == nullptr) {
    xcb_delete_property(d.c, s.xid, strutPartial);
    xcb_delete_property(d.c, s.xid, strut);
    // The window's own type (also the one it had before it docked): a dialog, which the
    // window manager frames and places as one over its owner; a tool window; or none.
    const DWORD exStyle = static_cast<DWORD>(GetWindowLongA(hwnd, GWL_EXSTYLE));
    const char* own = (exStyle & WS_EX_DLGMODALFRAME) ? "_NET_WM_WINDOW_TYPE_DIALOG"
                      : (exStyle & WS_EX_TOOLWINDOW)  ? "_NET_WM_WINDOW_TYPE_UTILITY"
                                                      : nullptr;
    if (own != nullptr) {
      const xcb_atom_t value = Atom(d.c, own);
      xcb_change_property(d.c, XCB_PROP_MODE_REPLACE, s.xid, type, XCB_ATOM_ATOM, 32, 1, &value);
    } else {
      xcb_delete_property(d.c, s.xid, type);
    }
    return;
  }
  const int width = d.screen->width_in_pixels, height = d.screen->height_in_pixels;
  const RECT& r = bar->reserved;
  // left, right, top, bottom, then the start and end of each strip along its edge.
  uint32_t v[12] = {};
  auto clamp = [](LONG value, int limit) { return static_cast<uint32_t>(std::clamp<LONG>(value, 0, limit)); };
  switch (bar->edge) {
    case ABE_LEFT: v[0] = clamp(r.right, width); v[4] = clamp(r.top, height); v[5] = clamp(r.bottom - 1, height); break;
    case ABE_RIGHT: v[1] = clamp(width - r.left, width); v[6] = clamp(r.top, height); v[7] = clamp(r.bottom - 1, height); break;
    case ABE_TOP: v[2] = clamp(r.bottom, height); v[8] = clamp(r.left, width); v[9] = clamp(r.right - 1, width); break;
    default: v[3] = clamp(height - r.top, height); v[10] = clamp(r.left, width); v[11] = clamp(r.right - 1, width); break;
  }
  xcb_change_property(d.c, XCB_PROP_MODE_REPLACE, s.xid, strutPartial, XCB_ATOM_CARDINAL, 32, 12, v);
  xcb_change_property(d.c, XCB_PROP_MODE_REPLACE, s.xid, strut, XCB_ATOM_CARDINAL, 32, 4, v);
  const xcb_atom_t dock = Atom(d.c, "_NET_WM_WINDOW_TYPE_DOCK");
  xcb_change_property(d.c, XCB_PROP_MODE_REPLACE, s.xid, type, XCB_ATOM_ATOM, 32, 1, &dock);
}

// The window's icons for the desktop: width, height, then the rows of 0xAARRGGBB pixels, for
// the big icon and (when it differs) the small one. A window without an icon has none.
void SetIconLocked(Display& d, HWND hwnd, const Shown& s) {
  // The largest icon the desktop is given: larger pictures only make the property heavy.
  constexpr int kLargestIconSide = 256;
  std::vector<uint32_t> cardinals;
  HICON big = WindowIcon(hwnd, true);
  HICON small = WindowIcon(hwnd, false);
  for (HICON icon : {big, small != big ? small : nullptr}) {
    if (icon == nullptr) continue;
    IconPixels pixels;
    if (!ReadIconPixels(icon, &pixels) || pixels.width <= 0 || pixels.height <= 0 ||
        pixels.width > kLargestIconSide || pixels.height > kLargestIconSide ||
        pixels.argb.size() != static_cast<size_t>(pixels.width) * static_cast<size_t>(pixels.height)) {
      continue;
    }
    cardinals.push_back(static_cast<uint32_t>(pixels.width));
    cardinals.push_back(static_cast<uint32_t>(pixels.height));
    cardinals.insert(cardinals.end(), pixels.argb.begin(), pixels.argb.end());
  }
  if (cardinals.empty()) {
    xcb_delete_property(d.c, s.xid, d.netWmIcon);
  } else {
    xcb_change_property(d.c, XCB_PROP_MODE_REPLACE, s.xid, d.netWmIcon, XCB_ATOM_CARDINAL, 32,
                        static_cast<uint32_t>(cardinals.size()), cardinals.data());
  }
}

// Motif function bits (_MOTIF_WM_HINTS): what the frame's buttons and edges may do.
constexpr uint32_t kMotifResize = 0x2, kMotifMove = 0x4, kMotifMinimize = 0x8, kMotifMaximize = 0x10,
                   kMotifClose = 0x20;
constexpr DWORD kStyleSizeBox = 0x00040000, kStyleMinimizeBox = 0x00020000, kStyleMaximizeBox = 0x00010000;

// A dialog frame is moved and closed; it is sized, minimised and maximised only when its
// style has the sizing frame and the boxes.
void FollowDialogStyle(Shown& s, DWORD style, DWORD exStyle) {
  s.dialog = (exStyle & WS_EX_DLGMODALFRAME) != 0;
  s.functions = kMotifMove | kMotifClose | ((style & kStyleSizeBox) ? kMotifResize : 0) |
                ((style & kStyleMinimizeBox) ? kMotifMinimize : 0) | ((style & kStyleMaximizeBox) ? kMotifMaximize : 0);
}

// Windows without a caption draw their own frame (skins): the window manager is asked for
// none. A window with a caption gets the manager's frame, with its title bar and buttons; a
// dialog's frame only with the functions its style allows.
// An owned window names its owner's (when the owner is on the display) as the one it stays
// above; a window without one names none.
void SetTransientForLocked(Display& d, HWND hwnd, const Shown& s) {
  HWND owner = GetWindow(hwnd, GW_OWNER);
  auto ownerShown = owner != nullptr ? d.windows.find(owner) : d.windows.end();
  if (ownerShown != d.windows.end()) {
    xcb_change_property(d.c, XCB_PROP_MODE_REPLACE, s.xid, d.wmTransientFor, XCB_ATOM_WINDOW, 32, 1,
                        &ownerShown->second.xid);
  } else {
    xcb_delete_property(d.c, s.xid, d.wmTransientFor);
  }
}

void ApplyDecorationsLocked(Display& d, const Shown& s) {
  if (s.decorated && s.dialog) {
    uint32_t hints[5] = {1 /* functions given */, s.functions, 0, 0, 0};
    xcb_change_property(d.c, XCB_PROP_MODE_REPLACE, s.xid, d.motifHints, d.motifHints, 32, 5, hints);
  } else if (s.decorated) {
    xcb_delete_property(d.c, s.xid, d.motifHints);
  } else {
    uint32_t hints[5] = {2 /* decorations given */, 0, 0 /* none */, 0, 0};
    xcb_change_property(d.c, XCB_PROP_MODE_REPLACE, s.xid, d.motifHints, d.motifHints, 32, 5, hints);
  }
}

// The window's style changed since it was put on the display (a frame applied after it was
// made): the manager hears whether it is to frame it now.
void FollowCaptionLocked(Display& d, HWND hwnd, Shown& s) {
  const DWORD style = static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE));
  const bool decorated = (style & WS_CAPTION) == WS_CAPTION;
  const bool dialog = s.dialog;
  const uint32_t functions = s.functions;
  FollowDialogStyle(s, style, static_cast<DWORD>(GetWindowLongA(hwnd, GWL_EXSTYLE)));
  if (decorated == s.decorated && dialog == s.dialog && functions == s.functions) return;
  s.decorated = decorated;
  ApplyDecorationsLocked(d, s);
}

// The _NET_WM_STATE a window asks for when it is mapped: above others when topmost, off the
// task bar as a tool window, holding its owner as a modal dialog.
std::vector<xcb_atom_t> InitialStatesLocked(Display& d, HWND hwnd, DWORD exStyle) {
  std::vector<xcb_atom_t> states;
  if (exStyle & WS_EX_TOPMOST) states.push_back(Atom(d.c, "_NET_WM_STATE_ABOVE"));
  if (exStyle & WS_EX_TOOLWINDOW) states.push_back(Atom(d.c, "_NET_WM_STATE_SKIP_TASKBAR"));
  if (g_modalToOwner.count(hwnd) != 0 && GetWindow(hwnd, GW_OWNER) != nullptr)
    states.push_back(Atom(d.c, "_NET_WM_STATE_MODAL"));
  return states;
}

Shown& EnsureShownLocked(Display& d, HWND hwnd) {
  auto it = d.windows.find(hwnd);
  if (it != d.windows.end()) return it->second;
  Shown s;
  RECT r{};
  GetWindowRect(hwnd, &r);
  s.x = r.left;
  s.y = r.top;
  s.width = std::clamp<int>(r.right - r.left, 1, 8192);
  s.height = std::clamp<int>(r.bottom - r.top, 1, 8192);
  DWORD style = static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE));
  DWORD exStyle = static_cast<DWORD>(GetWindowLongA(hwnd, GWL_EXSTYLE));
  s.layered = (exStyle & WS_EX_LAYERED) != 0 && d.argbVisual != 0;
  // A pop-up that is never activated (a menu, a tip) lives outside the window manager's care:
  // the manager would give it the focus on a click and so close it under the pointer.
  constexpr DWORD kExNoActivate = 0x08000000;  // WS_EX_NOACTIVATE
  const uint32_t unmanaged = (exStyle & kExNoActivate) && (style & WS_CAPTION) != WS_CAPTION ? 1 : 0;
  s.xid = xcb_generate_id(d.c);
  uint32_t events = XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                    XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_ENTER_WINDOW | XCB_EVENT_MASK_LEAVE_WINDOW |
                    XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                    XCB_EVENT_MASK_FOCUS_CHANGE;
  if (s.layered) {
    uint32_t values[] = {0, 0, unmanaged, events, d.argbColormap};
    xcb_create_window(d.c, 32, s.xid, d.screen->root, static_cast<int16_t>(s.x), static_cast<int16_t>(s.y),
                      static_cast<uint16_t>(s.width), static_cast<uint16_t>(s.height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, d.argbVisual,
                      XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK |
                          XCB_CW_COLORMAP,
                      values);
  } else {
    uint32_t values[] = {d.screen->black_pixel, unmanaged, events};
    xcb_create_window(d.c, XCB_COPY_FROM_PARENT, s.xid, d.screen->root, static_cast<int16_t>(s.x),
                      static_cast<int16_t>(s.y), static_cast<uint16_t>(s.width), static_cast<uint16_t>(s.height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, d.screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
  }
  xcb_change_property(d.c, XCB_PROP_MODE_REPLACE, s.xid, d.wmProtocols, XCB_ATOM_ATOM, 32, 1, &d.wmDeleteWindow);
  DesktopDropMarkAware(d.c, s.xid);  // files dragged from other programs may be dropped here
  s.decorated = (style & WS_CAPTION) == WS_CAPTION;
  FollowDialogStyle(s, style, exStyle);
  ApplyDecorationsLocked(d, s);
  // The window asks for its own place: "user specified" position and size.
  uint32_t sizeHints[18] = {};
  sizeHints[0] = 1 | 2;  // USPosition | USSize
  sizeHints[1] = static_cast<uint32_t>(s.x);
  sizeHints[2] = static_cast<uint32_t>(s.y);
  sizeHints[3] = static_cast<uint32_t>(s.width);
  sizeHints[4] = static_cast<uint32_t>(s.height);
  xcb_change_property(d.c, XCB_PROP_MODE_REPLACE, s.xid, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18,
                      sizeHints);
  // Topmost windows ask to stay above others; tool windows stay off the task bar; a dialog
  // that holds its owner says so. The window's type follows with its dock state, below.
  const std::vector<xcb_atom_t> states = InitialStatesLocked(d, hwnd, exStyle);
  if (!states.empty()) {
    xcb_change_property(d.c, XCB_PROP_MODE_REPLACE, s.xid, Atom(d.c, "_NET_WM_STATE"), XCB_ATOM_ATOM, 32,
                        static_cast<uint32_t>(states.size()), states.data());
  }
  SetTransientForLocked(d, hwnd, s);
  d.byXid[s.xid] = hwnd;
  Shown& out = d.windows[hwnd] = s;
  SetTitleLocked(d, hwnd, out);
  SetIconLocked(d, hwnd, out);
  ApplyShapeLocked(d, hwnd, out);
  ApplyDockLocked(d, hwnd, out);
  return out;
}

void DestroyShownLocked(Display& d, HWND hwnd) {
  auto it = d.windows.find(hwnd);
  if (it == d.windows.end()) return;
  xcb_destroy_window(d.c, it->second.xid);
  d.byXid.erase(it->second.xid);
  d.windows.erase(it);
}

void ShowLocked(Display& d, HWND hwnd) {
  Shown& s = EnsureShownLocked(d, hwnd);
  if (!s.mapped || s.iconic) {
    s.askedIcon = false;
    xcb_map_window(d.c, s.xid);
    s.mapped = true;
    s.iconic = false;
  }
  UploadLocked(d, hwnd, s);
}

// Whether a window manager runs on the screen: it owns the screen's WM_Sn selection.
bool WindowManagerRunsLocked(Display& d) {
  xcb_get_selection_owner_reply_t* r =
      xcb_get_selection_owner_reply(d.c, xcb_get_selection_owner(d.c, d.wmSelection), nullptr);
  const bool runs = r != nullptr && r->owner != XCB_NONE;
  free(r);
  return runs;
}

// Minimising under a window manager asks it to keep the window as an icon (ICCCM
// WM_CHANGE_STATE to IconicState), so that the task bar still lists it and the user can bring
// it back; a window not yet on the screen starts as an icon. Without a manager nothing could
// bring an icon back: the window leaves the screen until it is shown again.
void IconifyLocked(Display& d, HWND hwnd) {
  constexpr uint32_t kIconicState = 3;
  if (!WindowManagerRunsLocked(d)) {
    auto it = d.windows.find(hwnd);
    if (it != d.windows.end() && it->second.mapped) {
      xcb_unmap_window(d.c, it->second.xid);
      it->second.mapped = false;
    }
    return;
  }
  Shown& s = EnsureShownLocked(d, hwnd);
  if (s.iconic) return;
  if (!s.mapped) {
    // WM_HINTS: the initial state is given (flag 2), and it is the icon.
    uint32_t hints[9] = {2, 0, kIconicState, 0, 0, 0, 0, 0, 0};
    xcb_change_property(d.c, XCB_PROP_MODE_REPLACE, s.xid, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9, hints);
    xcb_map_window(d.c, s.xid);
    s.mapped = true;
    s.askedIcon = false;  // it starts as an icon: the manager never maps it
  } else {
    s.askedIcon = true;
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = s.xid;
    ev.type = d.wmChangeState;
    ev.data.data32[0] = kIconicState;
    xcb_send_event(d.c, 0, d.screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
  }
  s.iconic = true;
  UploadLocked(d, hwnd, s);
}

// Hiding: an icon is withdrawn as ICCCM asks (unmapped, and the root told by a synthetic
// UnmapNotify, since the manager already unmapped it); a window on the screen is unmapped.
void HideLocked(Display& d, HWND hwnd) {
  auto it = d.windows.find(hwnd);
  if (it == d.windows.end() || !it->second.mapped) return;
  Shown& s = it->second;
  xcb_unmap_window(d.c, s.xid);
  if (s.iconic) {
    xcb_unmap_notify_event_t ev{};
    ev.response_type = XCB_UNMAP_NOTIFY;
    ev.event = d.screen->root;
    ev.window = s.xid;
    ev.from_configure = 0;
    xcb_send_event(d.c, 0, d.screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
  }
  s.mapped = false;
  s.iconic = false;
  s.askedIcon = false;
  // Shown again, it starts as a normal window.
  xcb_delete_property(d.c, s.xid, XCB_ATOM_WM_HINTS);
}

void PlaceLocked(Display& d, HWND hwnd, Shown& s) {
  RECT r{};
  GetWindowRect(hwnd, &r);
  int width = std::clamp<int>(r.right - r.left, 1, 8192), height = std::clamp<int>(r.bottom - r.top, 1, 8192);
  if (r.left == s.x && r.top == s.y && width == s.width && height == s.height) return;
  s.x = r.left;
  s.y = r.top;
  s.width = width;
  s.height = height;
  if (s.asked.size() >= 32) s.asked.pop_front();  // a display that never answers keeps no backlog
  s.asked.push_back({s.x, s.y, width, height});
  uint32_t values[] = {static_cast<uint32_t>(s.x), static_cast<uint32_t>(s.y), static_cast<uint32_t>(width),
                       static_cast<uint32_t>(height)};
  xcb_configure_window(d.c, s.xid,
                       XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                       values);
}

// Windows of this process that are gone leave the display too (their thread may have ended
// without destroying them).
void SweepLocked(Display& d) {
  for (auto it = d.windows.begin(); it != d.windows.end();) {
    if (IsWindow(it->first)) {
      ++it;
      continue;
    }
    xcb_destroy_window(d.c, it->second.xid);
    d.byXid.erase(it->second.xid);
    it = d.windows.erase(it);
  }
}

// ---- The event thread ----

// A window of ours that another program destroyed (ours are forgotten before we destroy them):
// the display forgets it and the window is asked to close, as by its close button, so the
// application does not go on without a window the user can reach. Shown again, it gets a new one.
void ForeignDestroy(xcb_window_t xid) {
  HWND hwnd = nullptr;
  {
    std::lock_guard<std::mutex> lock(PresenterLock());
    if (g_display == nullptr) return;
    auto found = g_display->byXid.find(xid);
    if (found == g_display->byXid.end()) return;
    hwnd = found->second;
    g_display->byXid.erase(found);
    auto shown = g_display->windows.find(hwnd);
    if (shown != g_display->windows.end() && shown->second.xid == xid) g_display->windows.erase(shown);
  }
  PostMessageA(hwnd, WM_CLOSE, 0, 0);
}

HWND TopLevelOf(xcb_window_t xid) {
  std::lock_guard<std::mutex> lock(PresenterLock());
  if (g_display == nullptr) return nullptr;
  auto it = g_display->byXid.find(xid);
  return it == g_display->byXid.end() ? nullptr : it->second;
}

LPARAM PointLParam(int x, int y) { return MAKELONG(static_cast<WORD>(x), static_cast<WORD>(y)); }

WPARAM MouseKeys(uint16_t state) {
  WPARAM mk = 0;
  if (state & XCB_MOD_MASK_SHIFT) mk |= MK_SHIFT;
  if (state & XCB_MOD_MASK_CONTROL) mk |= MK_CONTROL;
  if (state & XCB_BUTTON_MASK_1) mk |= MK_LBUTTON;
  if (state & XCB_BUTTON_MASK_2) mk |= MK_MBUTTON;
  if (state & XCB_BUTTON_MASK_3) mk |= MK_RBUTTON;
  return mk;
}

struct PressRecord {
  HWND hwnd = nullptr;
  int button = 0;
  xcb_timestamp_t time = 0;
  int x = 0, y = 0;
  bool valid = false;
};

class EventPump {
 public:
  explicit EventPump(Display* d) : d_(d) {}
  void Run();

 private:
  // The window a mouse event at a root point belongs to, and the point in its coordinates.
  // The window the pointer's event is for and the point in its client area; `held` tells
  // whether it is the window holding the pointer.
  HWND MouseTarget(HWND top, int rootX, int rootY, int eventX, int eventY, int* x, int* y, bool* held);
  void Mouse(xcb_window_t xid, int rootX, int rootY, int eventX, int eventY);
  void Leave(HWND to);
  void Button(const xcb_button_press_event_t* e, bool press);
  void Key(const xcb_key_press_event_t* e, bool press, bool repeat);
  HWND KeyTarget(HWND top);
  void Configure(const xcb_configure_notify_event_t* e);
  void ManagerMapped(xcb_window_t xid, bool mapped);

  // The next event, or null when the connection is gone; while a window waits for the pointer
  // to rest, waits no longer than until then and reports the hover.
  xcb_generic_event_t* Next();
  void CheckHover();

  Display* d_;
  HWND hover_ = nullptr;
  // Where and when the pointer last came to rest, in the hovered window's coordinates.
  int restX_ = 0, restY_ = 0;
  DWORD restTick_ = 0;
  PressRecord lastPress_;
};

HWND EventPump::MouseTarget(HWND top, int rootX, int rootY, int eventX, int eventY, int* x, int* y, bool* held) {
  HWND capture = GetCapture();
  *held = capture != nullptr && IsWindow(capture);
  if (*held) {
    POINT o = ScreenOrigin(capture);
    *x = rootX - o.x;
    *y = rootY - o.y;
    return capture;
  }
  // A disabled top-level window (the owner of a modal window) takes no pointer input, nor do
  // its children, which would take it in its place.
  if (top == nullptr || !IsWindowEnabled(top)) return nullptr;
  *x = eventX;
  *y = eventY;
  return ChildAt(top, x, y);
}

void EventPump::Leave(HWND to) {
  if (hover_ == to) return;
  HWND was = hover_;
  hover_ = to;
  restTick_ = GetTickCount();  // a new window: the pointer has not rested in it yet
  if (was == nullptr) return;
  bool tracked = false;
  {
    std::lock_guard<std::mutex> lock(InputLock());
    tracked = g_trackLeave.erase(was) != 0;
  }
  if (tracked) PostMessageA(was, WM_MOUSELEAVE, 0, 0);
}

void EventPump::Mouse(xcb_window_t xid, int rootX, int rootY, int eventX, int eventY) {
  SetCursorPos(rootX, rootY);
  int x = 0, y = 0;
  bool held = false;
  HWND target = MouseTarget(TopLevelOf(xid), rootX, rootY, eventX, eventY, &x, &y, &held);
  if (target == nullptr || !IsWindowEnabled(target)) return;
  Leave(target);
  if (std::abs(x - restX_) > kHoverSlop || std::abs(y - restY_) > kHoverSlop) {
    restX_ = x;
    restY_ = y;
    restTick_ = GetTickCount();
  }
  // The button state comes from the async table, kept by the button events.
  WPARAM mk = 0;
  if (GetAsyncKeyState(VK_LBUTTON) & 0x8000) mk |= MK_LBUTTON;
  if (GetAsyncKeyState(VK_RBUTTON) & 0x8000) mk |= MK_RBUTTON;
  if (GetAsyncKeyState(VK_MBUTTON) & 0x8000) mk |= MK_MBUTTON;
  if (GetAsyncKeyState(VK_SHIFT) & 0x8000) mk |= MK_SHIFT;
  if (GetAsyncKeyState(VK_CONTROL) & 0x8000) mk |= MK_CONTROL;
  // The window chooses the pointer's look before it hears of the move.
  PostMessageA(target, kDisplaySetCursor, WM_MOUSEMOVE, PointLParam(rootX, rootY));
  const POINT screen{rootX, rootY};
  PostPointerMessage(target, WM_MOUSEMOVE, mk, PointLParam(x, y), held ? &screen : nullptr);
}

void EventPump::Button(const xcb_button_press_event_t* e, bool press) {
  SetCursorPos(e->root_x, e->root_y);
  // A press that comes while the window holding the pointer has yet to take the release of an
  // earlier click waits for it: that release most often ends the hold (a field's, a list's), and
  // the press is then the window's under the pointer, as the user saw the screen (a click on a
  // list right after one on a field went to the field while its application was busy). A window
  // that takes no messages is waited for a little only.
  for (int i = 0; press && i < kReleaseWaits; ++i) {
    HWND holder = GetCapture();
    if (holder == nullptr || !ButtonReleasePending(holder)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  int x = 0, y = 0;
  bool held = false;
  HWND target = MouseTarget(TopLevelOf(e->event), e->root_x, e->root_y, e->event_x, e->event_y, &x, &y, &held);
  const POINT screen{e->root_x, e->root_y};
  // A disabled window (the owner of a modal box) takes no input.
  if (target == nullptr || !IsWindowEnabled(target)) return;
  Leave(target);
  WPARAM mk = MouseKeys(e->state);
  if (e->detail >= 4 && e->detail <= 7) {  // the wheel, up, down, left, right: one notch a press
    if (!press) return;
    const bool sideways = e->detail >= 6;
    int delta = e->detail == 4 || e->detail == 7 ? WHEEL_DELTA : -WHEEL_DELTA;
    PostInputMessage(target, sideways ? WM_MOUSEHWHEEL : WM_MOUSEWHEEL,
                     MAKELONG(static_cast<WORD>(mk), static_cast<WORD>(static_cast<int16_t>(delta))),
                     PointLParam(e->root_x, e->root_y));
    return;
  }
  UINT down, up, dbl;
  WPARAM bit;
  int vk;
  switch (e->detail) {
    case 1: down = WM_LBUTTONDOWN; up = WM_LBUTTONUP; dbl = WM_LBUTTONDBLCLK; bit = MK_LBUTTON; vk = VK_LBUTTON; break;
    case 2: down = WM_MBUTTONDOWN; up = WM_MBUTTONUP; dbl = WM_MBUTTONDBLCLK; bit = MK_MBUTTON; vk = VK_MBUTTON; break;
    case 3: down = WM_RBUTTONDOWN; up = WM_RBUTTONUP; dbl = WM_RBUTTONDBLCLK; bit = MK_RBUTTON; vk = VK_RBUTTON; break;
    default: return;
  }
  SetKeyDown(vk, press);
  if (!press) {
    PostPointerMessage(target, up, mk & ~bit, PointLParam(x, y), held ? &screen : nullptr);
    return;
  }
  mk |= bit;
  // A second press of the same button on the same window, soon and near enough, is a double
  // click for windows whose class asks for them; a third press starts again.
  bool doubled = lastPress_.valid && lastPress_.hwnd == target && lastPress_.button == e->detail &&
                 static_cast<xcb_timestamp_t>(e->time - lastPress_.time) <= GetDoubleClickTime() &&
                 std::abs(lastPress_.x - e->root_x) <= kDoubleClickSlop &&
                 std::abs(lastPress_.y - e->root_y) <= kDoubleClickSlop &&
                 (GetClassLongA(target, GCL_STYLE) & CS_DBLCLKS) != 0;
  if (doubled) {
    lastPress_.valid = false;
  } else {
    lastPress_ = PressRecord{target, e->detail, e->time, e->root_x, e->root_y, true};
  }
  PostMessageA(target, kDisplaySetCursor, doubled ? dbl : down, PointLParam(e->root_x, e->root_y));
  PostPointerMessage(target, doubled ? dbl : down, mk, PointLParam(x, y), held ? &screen : nullptr);
}

HWND EventPump::KeyTarget(HWND top) {
  if (top == nullptr) return nullptr;
  DWORD thread = GetWindowThreadProcessId(top, nullptr);
  HWND focus = nullptr;
  {
    std::lock_guard<std::mutex> lock(Lock());
    if (auto q = QueueOfThread(thread)) focus = q->focus;
  }
  if (focus != nullptr && (focus == top || IsChild(top, focus))) return focus;
  return top;
}

void EventPump::Key(const xcb_key_press_event_t* e, bool press, bool repeat) {
  // The layout hears every key, so that what is held and which dead key waits stay true even
  // while no window of ours may take them.
  const std::vector<KeyMessage> messages = DisplayKeyMessages(e->detail, e->state, press, repeat);
  for (const KeyMessage& m : messages) {
    if (m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN) SetKeyDown(static_cast<int>(m.wParam), true);
    if (m.message == WM_KEYUP || m.message == WM_SYSKEYUP) SetKeyDown(static_cast<int>(m.wParam), false);
  }
  HWND top = TopLevelOf(e->event);
  // A key that comes while the window's thread has yet to handle a click made before it waits
  // for it (a little only, as a press does for a release): the click may move the focus, and
  // what the user types after a click goes where the click put the focus, however busy the
  // application was (a key right after a click in another field went to the old one).
  for (int i = 0; top != nullptr && i < kReleaseWaits && ButtonMessagePending(top); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  HWND target = KeyTarget(top);
  if (target == nullptr || !IsWindowEnabled(top) || !IsWindowEnabled(target)) return;
  // Each message carries the keys held as it was made, however far its thread is behind.
  for (const KeyMessage& m : messages) PostInputMessage(target, m.message, m.wParam, m.lParam);
}

void EventPump::Configure(const xcb_configure_notify_event_t* e) {
  HWND top = TopLevelOf(e->window);
  if (top == nullptr) return;
  int x = e->x, y = e->y;
  bool synthetic = (e->response_type & 0x80) != 0;
  if (!synthetic) {
    // Under a window manager the window sits in a frame: ask where it is on the screen. A
    // window straight on the root has its place in the event itself, as it was then; asking
    // now would give where later requests have taken it since.
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(d_->c, xcb_query_tree(d_->c, e->window), nullptr);
    const bool framed = tree != nullptr && tree->parent != d_->screen->root;
    free(tree);
    xcb_translate_coordinates_reply_t* r =
        framed ? xcb_translate_coordinates_reply(
                     d_->c, xcb_translate_coordinates(d_->c, e->window, d_->screen->root, 0, 0), nullptr)
               : nullptr;
    if (r != nullptr) {
      x = r->dst_x;
      y = r->dst_y;
      free(r);
    }
  }
  {
    std::lock_guard<std::mutex> lock(PresenterLock());
    if (g_display == nullptr) return;
    auto it = g_display->windows.find(top);
    if (it == g_display->windows.end()) return;
    Shown& s = it->second;
    const std::array<int, 4> reported{x, y, e->width, e->height};
    auto ours = std::find(s.asked.begin(), s.asked.end(), reported);
    if (ours != s.asked.end()) {
      // One of our own requests, perhaps overtaken by a later one still on its way.
      s.asked.erase(s.asked.begin(), ours + 1);
      return;
    }
    if (s.x == x && s.y == y && s.width == e->width && s.height == e->height) return;  // our own request
    s.asked.clear();
    s.x = x;
    s.y = y;
    s.width = e->width;
    s.height = e->height;
  }
  PostMessageA(top, kDisplayPlaced, MAKELONG(static_cast<WORD>(x), static_cast<WORD>(y)),
               MAKELONG(static_cast<WORD>(e->width), static_cast<WORD>(e->height)));
}

// The window manager unmapped a window we keep on the screen (it iconified it) or mapped one
// we keep as an icon (it gave it back): done by the user (a task bar, the frame's buttons)
// rather than by us, the window hears it on its thread. The events carry the change itself,
// so none is lost however late they are read.
void EventPump::ManagerMapped(xcb_window_t xid, bool mapped) {
  HWND top = nullptr;
  {
    std::lock_guard<std::mutex> lock(PresenterLock());
    if (g_display == nullptr) return;
    auto h = g_display->byXid.find(xid);
    if (h == g_display->byXid.end()) return;
    auto it = g_display->windows.find(h->second);
    if (it == g_display->windows.end()) return;
    Shown& s = it->second;
    if (!s.mapped) return;  // withdrawn by us
    if (mapped) {
      if (s.askedIcon || !s.iconic) return;  // the manager taking the window on, or our own map
      s.iconic = false;
    } else {
      if (s.askedIcon) {  // our icon came about
        s.askedIcon = false;
        return;
      }
      if (s.iconic) return;
      s.iconic = true;
    }
    top = h->second;
  }
  PostMessageA(top, kDisplayShowState, mapped ? 0 : 1, 0);
}

void EventPump::CheckHover() {
  if (hover_ == nullptr) return;
  DWORD wait = 0;
  {
    std::lock_guard<std::mutex> lock(InputLock());
    auto it = g_trackHover.find(hover_);
    if (it == g_trackHover.end()) return;
    wait = it->second == HOVER_DEFAULT ? kDefaultHoverTimeMs : it->second;
    if (GetTickCount() - restTick_ < wait) return;
    g_trackHover.erase(it);  // one message a request, as the system sends it
  }
  PostMessageA(hover_, WM_MOUSEHOVER, 0, PointLParam(restX_, restY_));
}

xcb_generic_event_t* EventPump::Next() {
  for (;;) {
    if (xcb_generic_event_t* ev = xcb_poll_for_event(d_->c)) return ev;
    if (xcb_connection_has_error(d_->c)) return nullptr;
    int timeout = -1;
    if (hover_ != nullptr) {
      std::lock_guard<std::mutex> lock(InputLock());
      auto it = g_trackHover.find(hover_);
      if (it != g_trackHover.end()) {
        DWORD wait = it->second == HOVER_DEFAULT ? kDefaultHoverTimeMs : it->second;
        DWORD rested = GetTickCount() - restTick_;
        timeout = rested >= wait ? 0 : static_cast<int>(wait - rested);
      }
    }
    // Nothing to time: block as the library does (it also sees events that another thread's
    // reply read in). A request to track hovering wakes this wait.
    if (timeout < 0) return xcb_wait_for_event(d_->c);
    // Another thread may read events in while this one waits on the socket: look again at
    // least every few milliseconds.
    pollfd p{xcb_get_file_descriptor(d_->c), POLLIN, 0};
    if (poll(&p, 1, std::min(timeout, kQueueLookMs)) == 0) CheckHover();
  }
}

void EventPump::Run() {
  xcb_generic_event_t* pending = nullptr;
  for (;;) {
    xcb_generic_event_t* ev = pending != nullptr ? pending : Next();
    pending = nullptr;
    if (ev == nullptr) return;  // the connection is gone
    if (DisplayKeyboardEvent(d_->c, ev)) {
      free(ev);
      continue;
    }
    uint8_t type = ev->response_type & 0x7f;
    switch (type) {
      case XCB_CLIENT_MESSAGE: {
        auto* m = reinterpret_cast<xcb_client_message_event_t*>(ev);
        if (m->window == d_->wakeWindow && m->type == d_->wakeAtom) {
          if (m->data.data32[0] == kWakeLookAgain) break;  // the hover requests changed
          free(ev);
          return;
        }
        if (DesktopDropClientMessage(d_->c, m, TopLevelOf(m->window))) break;
        if (m->type == d_->wmProtocols && m->data.data32[0] == d_->wmDeleteWindow) {
          if (HWND top = TopLevelOf(m->window)) PostMessageA(top, WM_CLOSE, 0, 0);
        }
        break;
      }
      case XCB_EXPOSE: {
        auto* x = reinterpret_cast<xcb_expose_event_t*>(ev);
        if (x->count == 0) {
          std::lock_guard<std::mutex> lock(PresenterLock());
          if (g_display != nullptr) {
            for (auto& [h, s] : g_display->windows) {
              if (s.xid == x->window) PutImageLocked(*g_display, s);
            }
            xcb_flush(d_->c);
          }
        }
        break;
      }
      case XCB_MOTION_NOTIFY: {
        auto* m = reinterpret_cast<xcb_motion_notify_event_t*>(ev);
        Mouse(m->event, m->root_x, m->root_y, m->event_x, m->event_y);
        break;
      }
      case XCB_BUTTON_PRESS:
      case XCB_BUTTON_RELEASE:
        Button(reinterpret_cast<xcb_button_press_event_t*>(ev), type == XCB_BUTTON_PRESS);
        break;
      case XCB_LEAVE_NOTIFY: {
        auto* l = reinterpret_cast<xcb_leave_notify_event_t*>(ev);
        if (l->detail != XCB_NOTIFY_DETAIL_INFERIOR && l->mode == XCB_NOTIFY_MODE_NORMAL && GetCapture() == nullptr) {
          Leave(nullptr);
        }
        break;
      }
      case XCB_KEY_PRESS:
        Key(reinterpret_cast<xcb_key_press_event_t*>(ev), true, false);
        break;
      case XCB_KEY_RELEASE: {
        auto* k = reinterpret_cast<xcb_key_release_event_t*>(ev);
        // The server repeats a held key as a release and a press at the same moment: that is
        // one more key-down with the previous state set, not a release. Both come in one
        // write, so the press is already readable when the release is.
        xcb_generic_event_t* next = xcb_poll_for_event(d_->c);
        if (next != nullptr && (next->response_type & 0x7f) == XCB_KEY_PRESS) {
          auto* p = reinterpret_cast<xcb_key_press_event_t*>(next);
          if (p->detail == k->detail && p->time == k->time) {
            Key(p, true, true);
            free(next);
            break;
          }
        }
        pending = next;
        Key(k, false, false);
        break;
      }
      case XCB_FOCUS_IN:
      case XCB_FOCUS_OUT: {
        auto* f = reinterpret_cast<xcb_focus_in_event_t*>(ev);
        if (f->detail == XCB_NOTIFY_DETAIL_POINTER || f->mode == XCB_NOTIFY_MODE_GRAB ||
            f->mode == XCB_NOTIFY_MODE_UNGRAB) {
          break;
        }
        DisplayKeyboardFocusMoved();
        if (HWND top = TopLevelOf(f->event)) {
          // The application stays active while the focus moves between its own windows; the
          // server already has the focus where it went.
          WPARAM left = 0;
          if (type == XCB_FOCUS_OUT) {
            xcb_get_input_focus_reply_t* now = xcb_get_input_focus_reply(d_->c, xcb_get_input_focus(d_->c), nullptr);
            if (now == nullptr || TopLevelOf(now->focus) == nullptr) left = kFocusLeftApplication;
            free(now);
          }
          PostMessageA(top, type == XCB_FOCUS_IN ? kDisplayActivate : kDisplayDeactivate, left, 0);
        }
        break;
      }
      case XCB_CONFIGURE_NOTIFY:
        Configure(reinterpret_cast<xcb_configure_notify_event_t*>(ev));
        break;
      case XCB_MAP_NOTIFY:
        ManagerMapped(reinterpret_cast<xcb_map_notify_event_t*>(ev)->window, true);
        break;
      case XCB_UNMAP_NOTIFY:
        ManagerMapped(reinterpret_cast<xcb_unmap_notify_event_t*>(ev)->window, false);
        break;
      case XCB_DESTROY_NOTIFY:
        ForeignDestroy(reinterpret_cast<xcb_destroy_notify_event_t*>(ev)->window);
        break;
      case XCB_SELECTION_NOTIFY: {
        auto* n = reinterpret_cast<xcb_selection_notify_event_t*>(ev);
        if (!DesktopClipboardSelectionNotify(d_->c, n)) DesktopDropSelectionNotify(d_->c, n);
        break;
      }
      case XCB_SELECTION_REQUEST:
        DesktopClipboardSelectionRequest(d_->c, reinterpret_cast<xcb_selection_request_event_t*>(ev));
        break;
      case XCB_SELECTION_CLEAR:
        DesktopClipboardSelectionClear(reinterpret_cast<xcb_selection_clear_event_t*>(ev));
        break;
      default:
        break;
    }
    free(ev);
  }
}

bool ConnectLocked(const char* name) {
  int screenNumber = 0;
  xcb_connection_t* c = xcb_connect(name, &screenNumber);
  if (c == nullptr || xcb_connection_has_error(c)) {
    if (c != nullptr) xcb_disconnect(c);
    return false;
  }
  auto d = std::make_unique<Display>();
  d->c = c;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screenNumber && it.rem > 0; ++i) xcb_screen_next(&it);
  if (it.rem == 0) {
    xcb_disconnect(c);
    return false;
  }
  d->screen = it.data;
  // A 32-bit true-colour visual carries the alpha of layered windows.
  for (xcb_depth_iterator_t depths = xcb_screen_allowed_depths_iterator(d->screen); depths.rem > 0;
       xcb_depth_next(&depths)) {
    if (depths.data->depth != 32) continue;
    for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(depths.data); v.rem > 0; xcb_visualtype_next(&v)) {
      if (v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR) {
        d->argbVisual = v.data->visual_id;
        break;
      }
    }
  }
  d->gc24 = xcb_generate_id(c);
  xcb_create_gc(c, d->gc24, d->screen->root, 0, nullptr);
  if (d->argbVisual != 0) {
    d->argbColormap = xcb_generate_id(c);
    xcb_create_colormap(c, XCB_COLORMAP_ALLOC_NONE, d->argbColormap, d->screen->root, d->argbVisual);
    d->argbPixmap = xcb_generate_id(c);
    xcb_create_pixmap(c, 32, d->argbPixmap, d->screen->root, 1, 1);
    d->gc32 = xcb_generate_id(c);
    xcb_create_gc(c, d->gc32, d->argbPixmap, 0, nullptr);
  }
  d->wmProtocols = Atom(c, "WM_PROTOCOLS");
  d->wmDeleteWindow = Atom(c, "WM_DELETE_WINDOW");
  d->motifHints = Atom(c, "_MOTIF_WM_HINTS");
  d->netWmName = Atom(c, "_NET_WM_NAME");
  d->utf8 = Atom(c, "UTF8_STRING");
  d->netWmOpacity = Atom(c, "_NET_WM_WINDOW_OPACITY");
  d->wmTransientFor = XCB_ATOM_WM_TRANSIENT_FOR;
  d->netWmIcon = Atom(c, "_NET_WM_ICON");
  d->wmChangeState = Atom(c, "WM_CHANGE_STATE");
  d->wmSelection = Atom(c, ("WM_S" + std::to_string(screenNumber)).c_str());
  d->wakeAtom = Atom(c, "_VYRCC_PRESENTER_WAKE");
  d->wakeWindow = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, d->wakeWindow, d->screen->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  DisplayKeyboardConnect(c);
  DesktopDropConnect(c);
  DesktopClipboardConnect(c, d->screen->root);
  xcb_flush(c);
  g_display = d.release();
  return true;
}

}  // namespace

namespace {

// The pointer's look over the shown windows: glyphs of the X cursor font, made once per
// connection and set on each window only when they change there.
struct CursorLook {
  xcb_connection_t* c = nullptr;
  xcb_font_t font = 0;
  std::map<int, xcb_cursor_t> cursors;
  std::map<xcb_window_t, int> applied;
};
CursorLook g_look;  // guarded by PresenterLock

void ShowCursorGlyph(int glyph) {
  std::lock_guard<std::mutex> lock(PresenterLock());
  Display* d = g_display;
  if (d == nullptr) return;
  if (g_look.c != d->c) {
    g_look = CursorLook();
    g_look.c = d->c;
  }
  if (g_look.font == 0) {
    g_look.font = xcb_generate_id(d->c);
    xcb_open_font(d->c, g_look.font, 6, "cursor");
  }
  auto it = g_look.cursors.find(glyph);
  if (it == g_look.cursors.end()) {
    xcb_cursor_t cursor = xcb_generate_id(d->c);
    xcb_create_glyph_cursor(d->c, cursor, g_look.font, g_look.font, static_cast<uint16_t>(glyph),
                            static_cast<uint16_t>(glyph + 1), 0, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF);
    it = g_look.cursors.emplace(glyph, cursor).first;
  }
  std::map<xcb_window_t, int> applied;
  for (auto& [h, s] : d->windows) {
    auto was = g_look.applied.find(s.xid);
    if (was == g_look.applied.end() || was->second != glyph) {
      xcb_change_window_attributes(d->c, s.xid, XCB_CW_CURSOR, &it->second);
    }
    applied[s.xid] = glyph;
  }
  g_look.applied.swap(applied);
  xcb_flush(d->c);
}

// Asks the window manager to add a state to a mapped window's _NET_WM_STATE, or to take it away
// (EWMH, with the source given as an application).
void SendNetWmStateLocked(Display& d, xcb_window_t xid, const char* state, bool on) {
  xcb_client_message_event_t ev{};
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = xid;
  ev.type = Atom(d.c, "_NET_WM_STATE");
  ev.data.data32[0] = on ? 1 : 0;
  ev.data.data32[1] = Atom(d.c, state);
  ev.data.data32[3] = 1;
  xcb_send_event(d.c, 0, d.screen->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&ev));
}

// Asks the window manager to mark the window as wanting the user (or to stop).
void DemandAttention(HWND hwnd, bool on) {
  std::lock_guard<std::mutex> lock(PresenterLock());
  Display* d = g_display;
  if (d == nullptr) return;
  auto it = d->windows.find(hwnd);
  if (it == d->windows.end()) return;
  SendNetWmStateLocked(*d, it->second.xid, "_NET_WM_STATE_DEMANDS_ATTENTION", on);
  xcb_flush(d->c);
}

// Whether the window's place on the display is still the one given (the display's last report,
// or the window's last request, otherwise).
bool DisplayStillShows(HWND hwnd, int x, int y, int width, int height) {
  std::lock_guard<std::mutex> lock(PresenterLock());
  Display* d = g_display;
  if (d == nullptr) return false;
  auto it = d->windows.find(hwnd);
  return it != d->windows.end() && it->second.x == x && it->second.y == y && it->second.width == width &&
         it->second.height == height;
}

// The window's icon was set: the desktop gets its new picture.
void ShowWindowIcon(HWND hwnd) {
  std::lock_guard<std::mutex> lock(PresenterLock());
  Display* d = g_display;
  if (d == nullptr) return;
  auto it = d->windows.find(hwnd);
  if (it == d->windows.end()) return;
  SetIconLocked(*d, hwnd, it->second);
  xcb_flush(d->c);
}

}  // namespace

void SetWindowModalToOwner(HWND hwnd, bool modal) {
  std::lock_guard<std::mutex> lock(PresenterLock());
  const bool changed = modal ? g_modalToOwner.insert(hwnd).second : g_modalToOwner.erase(hwnd) != 0;
  Display* d = g_display;
  if (!changed || d == nullptr) return;
  auto it = d->windows.find(hwnd);
  if (it == d->windows.end()) return;
  if (!it->second.mapped) {
    // Not on the screen yet: the state it asks for when it is mapped.
    const std::vector<xcb_atom_t> states = InitialStatesLocked(*d, hwnd, static_cast<DWORD>(GetWindowLongA(hwnd, GWL_EXSTYLE)));
    xcb_change_property(d->c, XCB_PROP_MODE_REPLACE, it->second.xid, Atom(d->c, "_NET_WM_STATE"), XCB_ATOM_ATOM, 32,
                        static_cast<uint32_t>(states.size()), states.data());
  } else {
    // On the screen: the window manager changes the state.
    SendNetWmStateLocked(*d, it->second.xid, "_NET_WM_STATE_MODAL", modal);
  }
  xcb_flush(d->c);
}

bool IsDisplayMessage(UINT message) {
  return message == kDisplayActivate || message == kDisplayDeactivate || message == kDisplayPlaced ||
         message == kDisplaySetCursor || message == kDisplayShowState || IsDesktopDragMessage(message);
}

bool DisplayFrameOffset(HWND hwnd, POINT* offset) {
  *offset = POINT{0, 0};
  std::lock_guard<std::mutex> lock(PresenterLock());
  if (g_display == nullptr) return false;
  Display& d = *g_display;
  auto it = d.windows.find(hwnd);
  if (it == d.windows.end() || !it->second.mapped) return false;
  const xcb_window_t xid = it->second.xid;
  // The frame is the window's ancestor that stands on the root.
  xcb_window_t frame = xid;
  for (int depth = 0; depth < 8; ++depth) {
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(d.c, xcb_query_tree(d.c, frame), nullptr);
    if (tree == nullptr) return false;
    const xcb_window_t parent = tree->parent;
    free(tree);
    if (parent == d.screen->root || parent == XCB_NONE) break;
    frame = parent;
  }
  if (frame == xid) return false;
  xcb_get_geometry_reply_t* corner = xcb_get_geometry_reply(d.c, xcb_get_geometry(d.c, frame), nullptr);
  xcb_translate_coordinates_reply_t* content =
      xcb_translate_coordinates_reply(d.c, xcb_translate_coordinates(d.c, xid, d.screen->root, 0, 0), nullptr);
  const bool known = corner != nullptr && content != nullptr;
  if (known) *offset = POINT{content->dst_x - corner->x, content->dst_y - corner->y};
  free(corner);
  free(content);
  return known;
}

bool WithDisplayConnection(const std::function<void(xcb_connection_t*)>& send) {
  std::lock_guard<std::mutex> lock(PresenterLock());
  if (g_display == nullptr) return false;
  send(g_display->c);
  return true;
}

// The control of a top-level window that had the focus when the display took it away.
constexpr char kKeptFocusProperty[] = "VYRDisplayKeptFocus";

void HandleDisplayMessage(const MSG& msg) {
  if (IsDesktopDragMessage(msg.message)) {
    HandleDesktopDragMessage(msg);
    return;
  }
  HWND hwnd = msg.hwnd;
  t_fromDisplay = true;
  switch (msg.message) {
    case kDisplayActivate: {
      SetForegroundWindow(hwnd);
      SetActiveWindow(hwnd);
      // The control that had the focus when the window was left gets it back.
      HWND kept = static_cast<HWND>(RemovePropA(hwnd, kKeptFocusProperty));
      if (HWND focus = GetFocus(); focus != hwnd && !IsChild(hwnd, focus))
        SetFocus(kept != nullptr && IsWindow(kept) && IsChild(hwnd, kept) ? kept : hwnd);
      break;
    }
    case kDisplaySetCursor: {
      // The hit test is made where the pointer was when the event happened.
      const POINT at{static_cast<int16_t>(LOWORD(msg.lParam)), static_cast<int16_t>(HIWORD(msg.lParam))};
      const UINT mouseMessage = static_cast<UINT>(msg.wParam);
      RememberPressHitTest(hwnd, mouseMessage, DeliverSetCursor(hwnd, mouseMessage, &at));
      break;
    }
    case kDisplayDeactivate:
      if (GetActiveWindow() == hwnd) SetActiveWindow(nullptr);
      if (HWND focus = GetFocus(); focus == hwnd || IsChild(hwnd, focus)) {
        if (focus != hwnd) SetPropA(hwnd, kKeptFocusProperty, focus);
        SetFocus(nullptr);
      }
      if (msg.wParam == kFocusLeftApplication) SetApplicationActive(false);
      break;
    case kDisplayShowState: {
      // As a click on the window's task-bar button: the window's own system command decides
      // (its page may refuse); a window that stays as it was is shown so again.
      const bool iconic = msg.wParam != 0;
      if ((IsIconic(hwnd) != 0) != iconic) SendMessageA(hwnd, WM_SYSCOMMAND, iconic ? SC_MINIMIZE : SC_RESTORE, 0);
      if (IsWindow(hwnd) && (IsIconic(hwnd) != 0) != iconic) {
        t_fromDisplay = false;
        PresenterNotify(hwnd, IsIconic(hwnd) ? PresenterChange::kIconified : PresenterChange::kShown);
      }
      break;
    }
    case kDisplayPlaced: {
      int x = static_cast<int16_t>(LOWORD(msg.wParam)), y = static_cast<int16_t>(HIWORD(msg.wParam));
      int width = LOWORD(msg.lParam), height = HIWORD(msg.lParam);
      // A place the display has left since (a later move, or a request of the window's own made
      // after it) is not followed: the last one wins.
      if (!DisplayStillShows(hwnd, x, y, width, height)) break;
      SetWindowPos(hwnd, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
      // A new size needs new content at once.
      InvalidateRect(hwnd, nullptr, TRUE);
      UpdateWindow(hwnd);
      break;
    }
    default:
      break;
  }
  t_fromDisplay = false;
}

namespace {

std::string EnvironmentText(const char* name) {
  char value[256];
  DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
  return n > 0 && n < sizeof value ? std::string(value, n) : std::string();
}

// The display the first shown window starts: none when the process is to stay headless.
std::string AutoStartDisplay() {
  std::string display = EnvironmentText("DISPLAY");
  if (display.empty() || !EnvironmentText("VYRCC_HEADLESS").empty()) return std::string();
  return display;
}

}  // namespace

bool DisplayMayShowWindows() {
  return g_active.load() || (!g_autoStartTried.load() && !AutoStartDisplay().empty());
}

void PresenterNotify(HWND hwnd, PresenterChange change) {
  if (!g_active.load()) {
    if (change != PresenterChange::kShown || g_autoStartTried.exchange(true)) return;
    std::string display = AutoStartDisplay();
    if (display.empty()) return;
    if (!StartPresenter(display.c_str())) return;
  }
  if (hwnd == nullptr || !IsWindow(hwnd)) {
    if (change != PresenterChange::kDestroyed) return;
  }
  bool topLevel = change == PresenterChange::kDestroyed || IsTopLevel(hwnd);
  HWND root = topLevel ? hwnd : GetAncestorRoot(hwnd);
  std::lock_guard<std::mutex> lock(PresenterLock());
  Display* d = g_display;
  if (d == nullptr) return;
  if (change == PresenterChange::kDestroyed) {
    g_modalToOwner.erase(hwnd);
    DestroyShownLocked(*d, hwnd);
    xcb_flush(d->c);
    return;
  }
  SweepLocked(*d);
  if (!topLevel) {
    // A child's change shows through its top-level window.
    auto it = d->windows.find(root);
    if (it != d->windows.end() && it->second.mapped) UploadLocked(*d, root, it->second);
    xcb_flush(d->c);
    return;
  }
  auto it = d->windows.find(hwnd);
  switch (change) {
    case PresenterChange::kShown:
      if (IsWindowVisible(hwnd)) ShowLocked(*d, hwnd);
      break;
    case PresenterChange::kHidden:
      HideLocked(*d, hwnd);
      break;
    case PresenterChange::kIconified:
      if (IsWindowVisible(hwnd)) IconifyLocked(*d, hwnd);
      break;
    case PresenterChange::kPlaced:
      if (it != d->windows.end()) {
        FollowCaptionLocked(*d, hwnd, it->second);
        // A place the display reported is already the display's: asking it again would bring
        // back a place the display may have left since.
        if (!t_fromDisplay) PlaceLocked(*d, hwnd, it->second);
      }
      break;
    case PresenterChange::kContent:
      if (it != d->windows.end() && it->second.mapped) UploadLocked(*d, hwnd, it->second);
      break;
    case PresenterChange::kTitle:
      if (it != d->windows.end()) SetTitleLocked(*d, hwnd, it->second);
      break;
    case PresenterChange::kDock:
      if (it != d->windows.end()) ApplyDockLocked(*d, hwnd, it->second);
      break;
    case PresenterChange::kOwner:
      if (it != d->windows.end()) SetTransientForLocked(*d, hwnd, it->second);
      break;
    case PresenterChange::kShape:
      if (it != d->windows.end()) {
        ApplyShapeLocked(*d, hwnd, it->second);
        // Parts the old shape cut away show their pixels at once, without waiting for the
        // server to ask for them.
        PutImageLocked(*d, it->second);
      }
      break;
    case PresenterChange::kRaised:
    case PresenterChange::kActivated:
      if (it != d->windows.end() && it->second.mapped && !t_fromDisplay) {
        uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(d->c, it->second.xid, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        // What was covered shows at once, without waiting for the server to ask for it.
        PutImageLocked(*d, it->second);
        if (change == PresenterChange::kActivated) {
          xcb_set_input_focus(d->c, XCB_INPUT_FOCUS_POINTER_ROOT, it->second.xid, XCB_CURRENT_TIME);
        }
      }
      break;
    default:
      break;
  }
  xcb_flush(d->c);
}

void PresenterRestack(HWND hwnd, HWND insertAfter) {
  if (!g_active.load() || !IsTopLevel(hwnd)) return;
  std::lock_guard<std::mutex> lock(PresenterLock());
  Display* d = g_display;
  if (d == nullptr) return;
  auto it = d->windows.find(hwnd);
  if (it == d->windows.end() || !it->second.mapped) return;
  if (insertAfter == HWND_BOTTOM) {
    uint32_t below = XCB_STACK_MODE_BELOW;
    xcb_configure_window(d->c, it->second.xid, XCB_CONFIG_WINDOW_STACK_MODE, &below);
  } else {
    auto above = d->windows.find(insertAfter);
    if (above == d->windows.end() || !above->second.mapped) return;
    uint32_t values[] = {above->second.xid, XCB_STACK_MODE_BELOW};
    xcb_configure_window(d->c, it->second.xid, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values);
  }
  // What the move uncovered shows at once, without waiting for the server to ask for it.
  for (auto& [h, s] : d->windows) {
    if (h != hwnd) PutImageLocked(*d, s);
  }
  xcb_flush(d->c);
}

bool StartPresenter(const char* display) {
  std::vector<HWND> visible;
  {
    std::lock_guard<std::mutex> lock(PresenterLock());
    if (g_display != nullptr) return true;
    if (!ConnectLocked(display)) return false;
    g_display->events = std::thread([d = g_display] { EventPump(d).Run(); });
    g_active = true;
    FrameDisplay().showCursor.store(ShowCursorGlyph);
    FrameDisplay().demandAttention.store(DemandAttention);
    FrameDisplay().iconChanged.store(ShowWindowIcon);
    // A process that ends without stopping the presenter must not leave its event thread
    // running through the exit handlers that tear down the state it reads.
    static const bool stopAtExit = [] { return std::atexit([] { StopPresenter(); }) == 0; }();
    (void)stopAtExit;
  }
  // Windows whose paint was left for a reader paint now, on their own threads.
  RepaintDeferredWindows();
  // Windows already shown appear now.
  EnumWindows(
      [](HWND h, LPARAM list) {
        if (IsWindowVisible(h)) reinterpret_cast<std::vector<HWND>*>(list)->push_back(h);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&visible));
  for (HWND h : visible) PresenterNotify(h, PresenterChange::kShown);
  return true;
}

void StopPresenter() {
  Display* d = nullptr;
  {
    std::lock_guard<std::mutex> lock(PresenterLock());
    if (g_display == nullptr) return;
    g_active = false;
    d = g_display;
    FrameDisplay().showCursor.store(nullptr);
    FrameDisplay().demandAttention.store(nullptr);
    FrameDisplay().iconChanged.store(nullptr);
    WakeEventsLocked(*d, kWakeStop);
  }
  DesktopClipboardDisconnect();
  d->events.join();
  DesktopDropDisconnect();
  DisplayKeyboardDisconnect();
  std::lock_guard<std::mutex> lock(PresenterLock());
  for (auto& [h, s] : d->windows) xcb_destroy_window(d->c, s.xid);
  xcb_flush(d->c);
  xcb_disconnect(d->c);
  delete d;
  g_display = nullptr;
}

bool PresenterActive() { return g_active.load(); }

bool PresenterScreenSize(int* width, int* height) {
  std::lock_guard<std::mutex> lock(PresenterLock());
  if (g_display == nullptr) return false;
  *width = g_display->screen->width_in_pixels;
  *height = g_display->screen->height_in_pixels;
  return true;
}

namespace {

xcb_extension_t g_randr = {"RANDR", 0};

// One request of the RandR extension (`body` begins with the 4 header bytes, which the
// library fills) and its reply, or null.
void* RandrRequest(xcb_connection_t* c, uint8_t minor, void* body, size_t length) {
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &g_randr);
  if (ext == nullptr || !ext->present) return nullptr;
  xcb_protocol_request_t request{};
  request.count = 2;
  request.ext = &g_randr;
  request.opcode = minor;
  request.isvoid = 0;
  iovec parts[4];
  parts[2].iov_base = body;
  parts[2].iov_len = length;
  parts[3].iov_base = nullptr;
  parts[3].iov_len = (4 - (length & 3)) & 3;
  const unsigned int sequence = xcb_send_request(c, XCB_REQUEST_CHECKED, parts + 2, &request);
  if (sequence == 0) return nullptr;
  xcb_generic_error_t* error = nullptr;
  void* reply = xcb_wait_for_reply(c, sequence, &error);
  free(error);
  return reply;
}

uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Read32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

// The monitors the X server reports (RandR 1.5), primary first; empty when it has none.
std::vector<DisplayMonitor> ReadRandrMonitors(xcb_connection_t* c, xcb_window_t root) {
  std::vector<DisplayMonitor> out;
  // The client tells the version it speaks before asking for monitors.
  uint8_t version[12] = {};
  version[4] = 1;
  version[8] = 5;
  free(RandrRequest(c, 0, version, sizeof version));
  uint8_t ask[12] = {};
  std::memcpy(ask + 4, &root, 4);
  ask[8] = 1;  // active monitors only
  auto* reply = static_cast<uint8_t*>(RandrRequest(c, 42, ask, sizeof ask));
  if (reply == nullptr) return out;
  // The server speaks its own byte order; the connection's setup says which.
  const bool little = xcb_get_setup(c)->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
  if (little && reply[0] == 1) {
    const size_t size = 32 + static_cast<size_t>(Read32(reply + 4)) * 4;
    const uint32_t count = Read32(reply + 12);
    size_t at = 32;
    for (uint32_t i = 0; i < count && at + 24 <= size; ++i) {
      const uint8_t* m = reply + at;
      const int x = static_cast<int16_t>(Read16(m + 8)), y = static_cast<int16_t>(Read16(m + 10));
      const int w = Read16(m + 12), h = Read16(m + 14);
      const RECT area{x, y, x + w, y + h};
      if (w > 0 && h > 0) {
        const DisplayMonitor found{area, area, m[4] != 0};
        if (found.primary) out.insert(out.begin(), found);
        else out.push_back(found);
      }
      at += 24 + static_cast<size_t>(Read16(m + 6)) * 4;
    }
  }
  free(reply);
  return out;
}

std::vector<uint32_t> RootCardinals(xcb_connection_t* c, xcb_window_t root, const char* name, uint32_t offset,
                                    uint32_t count) {
  std::vector<uint32_t> out;
  xcb_get_property_reply_t* p =
      xcb_get_property_reply(c, xcb_get_property(c, 0, root, Atom(c, name), XCB_ATOM_CARDINAL, offset, count), nullptr);
  if (p != nullptr && p->format == 32) {
    const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(p));
    out.assign(v, v + xcb_get_property_value_length(p) / 4);
  }
  free(p);
  return out;
}

}  // namespace

bool PresenterMonitors(std::vector<DisplayMonitor>* monitors) {
  std::lock_guard<std::mutex> lock(PresenterLock());
  if (g_display == nullptr) return false;
  xcb_connection_t* c = g_display->c;
  const xcb_window_t root = g_display->screen->root;
  std::vector<DisplayMonitor> found = ReadRandrMonitors(c, root);
  if (found.empty()) {
    const RECT screen{0, 0, g_display->screen->width_in_pixels, g_display->screen->height_in_pixels};
    found.push_back(DisplayMonitor{screen, screen, true});
  } else if (!std::any_of(found.begin(), found.end(), [](const DisplayMonitor& m) { return m.primary; })) {
    found.front().primary = true;
  }
  // What the desktop leaves to windows on its current desktop; each monitor keeps its part.
  const std::vector<uint32_t> desktop = RootCardinals(c, root, "_NET_CURRENT_DESKTOP", 0, 1);
  const uint32_t index = desktop.empty() ? 0 : std::min<uint32_t>(desktop[0], 1024);
  const std::vector<uint32_t> work = RootCardinals(c, root, "_NET_WORKAREA", index * 4, 4);
  if (work.size() == 4 && work[2] > 0 && work[3] > 0) {
    const RECT w{static_cast<int32_t>(work[0]), static_cast<int32_t>(work[1]),
                 static_cast<int32_t>(work[0] + work[2]), static_cast<int32_t>(work[1] + work[3])};
    for (DisplayMonitor& m : found) {
      const RECT part{std::max(m.area.left, w.left), std::max(m.area.top, w.top), std::min(m.area.right, w.right),
                      std::min(m.area.bottom, w.bottom)};
      if (part.right > part.left && part.bottom > part.top) m.work = part;
    }
  }
  *monitors = std::move(found);
  return true;
}

bool PresenterReadScreen(int x, int y, int width, int height, uint32_t* pixels) {
  if (pixels == nullptr || width <= 0 || height <= 0 || width > 16384 || height > 16384) return false;
  // The connection stays while the lock is held; the server answers without the event thread.
  std::lock_guard<std::mutex> lock(PresenterLock());
  if (g_display == nullptr) return false;
  xcb_connection_t* c = g_display->c;
  const xcb_window_t root = g_display->screen->root;
  // Only true-colour screens of 24 or 32 bits give their pixels as 32-bit words.
  if (g_display->screen->root_depth != 24 && g_display->screen->root_depth != 32) return false;
  // The screen as the server composes it, other programs' windows included.
  xcb_get_image_reply_t* r = xcb_get_image_reply(
      c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, static_cast<int16_t>(x), static_cast<int16_t>(y),
                       static_cast<uint16_t>(width), static_cast<uint16_t>(height), ~0u),
      nullptr);
  if (r == nullptr) return false;
  const size_t want = static_cast<size_t>(width) * height;
  const bool whole = static_cast<size_t>(xcb_get_image_data_length(r)) >= want * 4;
  if (whole) {
    const uint32_t* data = reinterpret_cast<const uint32_t*>(xcb_get_image_data(r));
    for (size_t i = 0; i < want; ++i) pixels[i] = 0xFF000000u | (data[i] & 0xFFFFFF);
  }
  free(r);
  return whole;
}

void PresentWindow(HWND hwnd) { PresenterNotify(hwnd, PresenterChange::kContent); }

void PresenterSync() {
  std::lock_guard<std::mutex> lock(PresenterLock());
  if (g_display == nullptr) return;
  free(xcb_get_input_focus_reply(g_display->c, xcb_get_input_focus(g_display->c), nullptr));
}

BOOL SetWindowShape(HWND hwnd, const std::vector<RECT>& rects) {
  {
    std::lock_guard<std::mutex> lock(Lock());
    Window* w = FindWindowLocked(hwnd);
    if (w == nullptr) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    w->shape = rects;
  }
  PresenterNotify(hwnd, PresenterChange::kShape);
  return TRUE;
}

BOOL GetWindowShape(HWND hwnd, std::vector<RECT>* rects) {
  std::lock_guard<std::mutex> lock(Lock());
  Window* w = FindWindowLocked(hwnd);
  if (w == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (rects != nullptr) *rects = w->shape;
  return TRUE;
}

}  // namespace platform::user

using namespace platform::user;

HWND SetCapture(HWND hwnd) {
  if (hwnd != nullptr && !IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  HWND old;
  {
    std::lock_guard<std::mutex> lock(InputLock());
    old = g_capture;
    g_capture = hwnd;
  }
  if (old != nullptr && old != hwnd) SendMessageA(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
  // On the display the pointer is grabbed, so that moves outside the window still reach it.
  std::lock_guard<std::mutex> lock(PresenterLock());
  if (g_display != nullptr && hwnd != nullptr) {
    auto it = g_display->windows.find(GetAncestorRoot(hwnd));
    if (it != g_display->windows.end() && it->second.mapped) {
      free(xcb_grab_pointer_reply(
          g_display->c,
          xcb_grab_pointer(g_display->c, 1, it->second.xid,
                           XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION,
                           XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
          nullptr));
    }
  }
  return old;
}

BOOL ReleaseCapture() {
  HWND old;
  {
    std::lock_guard<std::mutex> lock(InputLock());
    old = g_capture;
    g_capture = nullptr;
  }
  if (old != nullptr) SendMessageA(old, WM_CAPTURECHANGED, 0, 0);
  std::lock_guard<std::mutex> lock(PresenterLock());
  if (g_display != nullptr) {
    xcb_ungrab_pointer(g_display->c, XCB_CURRENT_TIME);
    xcb_flush(g_display->c);
  }
  return TRUE;
}

HWND GetCapture() {
  std::lock_guard<std::mutex> lock(InputLock());
  if (g_capture != nullptr && !IsWindow(g_capture)) g_capture = nullptr;
  return g_capture;
}

BOOL TrackMouseEvent(TRACKMOUSEEVENT* track) {
  if (track == nullptr || track->cbSize != sizeof(TRACKMOUSEEVENT)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!IsWindow(track->hwndTrack)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> lock(InputLock());
    if (track->dwFlags & TME_CANCEL) {
      if (track->dwFlags & TME_LEAVE) g_trackLeave.erase(track->hwndTrack);
      if (track->dwFlags & TME_HOVER) g_trackHover.erase(track->hwndTrack);
      return TRUE;
    }
    if (track->dwFlags & TME_LEAVE) g_trackLeave.insert(track->hwndTrack);
    if (track->dwFlags & TME_HOVER) g_trackHover[track->hwndTrack] = track->dwHoverTime;
  }
  if (track->dwFlags & TME_HOVER) {
    // The event thread may be waiting with nothing to time: let it start timing the rest.
    std::lock_guard<std::mutex> presenter(PresenterLock());
    if (g_display != nullptr) WakeEventsLocked(*g_display, kWakeLookAgain);
  }
  return TRUE;
}

UINT GetDoubleClickTime() { return kDoubleClickTimeMs; }

BOOL SetLayeredWindowAttributes(HWND hwnd, DWORD, BYTE alpha, DWORD flags) {
  {
    std::lock_guard<std::mutex> lock(Lock());
    Window* w = FindWindowLocked(hwnd);
    if (w == nullptr) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    if ((w->exStyle & WS_EX_LAYERED) == 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    w->alpha = (flags & LWA_ALPHA) ? alpha : 255;
  }
  PresenterNotify(hwnd, PresenterChange::kShape);
  return TRUE;
}
