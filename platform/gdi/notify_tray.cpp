// The system tray of an X desktop (see notify_tray.h). One connection of its own, opened with
// the first icon when a display is in use, and one thread reading its events. Each icon is a
// small window docked by the tray owner; its picture is drawn once from the icon at a fixed
// size, on the caller's thread, and scaled to whatever size the tray gives the window, so the
// event thread never touches an icon handle that its owner may destroy meanwhile.
#include "platform/gdi/notify_tray.h"

#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/gdi/icon_pixels.h"

namespace gdi {

namespace {

using IconKey = std::pair<HWND, UINT>;

constexpr uint32_t kRequestDock = 0;   // SYSTEM_TRAY_REQUEST_DOCK
constexpr uint32_t kXEmbedMapped = 1;  // XEMBED_MAPPED
constexpr int kMasterSize = 64;        // the size an icon is drawn at before scaling
constexpr int kFirstSize = 24;         // the window's size until the tray sizes it
constexpr uint32_t kBackground = 0xD6D6D6;
constexpr uint32_t kDoubleClickMs = 500;
constexpr uint32_t kMoveIntervalMs = 100;  // mouse moves reach the owner at most this often

// The window and cached picture of one notification icon. AskDock, Paint and Handle work from this
// record alone, so they never need the HICON itself.
struct Icon {
  xcb_window_t xid = 0;
  // Kept only for comparison: Show redraws the master when the handle passed in differs from this
  // one.
  HICON drawn = nullptr;  // the icon the master picture was drawn from
  std::string tip;
  std::vector<uint32_t> master;  // kMasterSize squared, 0x00RRGGBB
  int width = kFirstSize, height = kFirstSize;
  // Set when the dock request is sent and cleared when the tray's window is destroyed, so each
  // tray owner is asked once per icon.
  bool dockAsked = false;
  // Press and move times are the X server's millisecond stamps taken from the events, not local
  // clock time.
  uint32_t lastPress = 0;
  uint8_t lastButton = 0;
  uint32_t lastMove = 0;
};

// State shared by the callers' threads and the event thread, used under TrayLock. The exception is
// c, which EventLoop reads once without the lock; Connect sets it before starting the thread and
// it is not replaced afterwards.
struct Tray {
  xcb_connection_t* c = nullptr;
  xcb_screen_t* screen = nullptr;
  xcb_atom_t selection = 0, opcode = 0, xembedInfo = 0, manager = 0, netWmName = 0, utf8 = 0;
  xcb_window_t owner = 0;
  xcb_gcontext_t gc = 0, tipGc = 0;
  xcb_font_t font = 0;
  xcb_window_t tipWindow = 0;
  std::string tipText;
  std::map<IconKey, Icon> icons;
  // Events name a window, not an icon, so this maps back to the key. Show and Hide must change it
  // together with icons.
  std::map<xcb_window_t, IconKey> byXid;
  bool failed = false;  // no display, or it went away: icons stay records
};

// A mouse message copied out of Handle by value, so it can be delivered after the lock is
// released, even if the icon has been hidden by then.
struct Delivery {
  HWND hwnd;
  UINT id;
  UINT message;
};

// Allocated once and never destroyed, like the Tray below, because the detached event thread may
// still use both while the process runs its static destructors.
std::mutex& TrayLock() {
  static auto* m = new std::mutex();
  return *m;
}
Tray& TheTray() {
  static auto* tray = new Tray();
  return *tray;
}

// Waits for a server round trip. The atom is created if it doesn't exist yet; 0 means the request
// failed.
xcb_atom_t Atom(xcb_connection_t* c, const std::string& name) {
  xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, name.size(), name.c_str()), nullptr);
  xcb_atom_t atom = r ? r->atom : 0;
  std::free(r);
  return atom;
}

// The icon scaled to the master size and laid over the tray's background.
std::vector<uint32_t> DrawMaster(HICON icon) {
  // Filled with background first, so a null or unreadable icon still yields a full-size plain
  // square and Paint's indexing holds.
  std::vector<uint32_t> out(static_cast<size_t>(kMasterSize) * kMasterSize, kBackground);
  platform::user::IconPixels pixels;
  if (icon == nullptr || !gdi::ReadIconPixels(icon, &pixels) || pixels.width <= 0 || pixels.height <= 0) return out;
  for (int y = 0; y < kMasterSize; ++y)
    for (int x = 0; x < kMasterSize; ++x) {
      // Nearest-pixel scaling: with a 32-pixel icon, master column 63 reads source column 63 * 32
      // / 64 = 31, the last one.
      const uint32_t p = pixels.argb[static_cast<size_t>(y * pixels.height / kMasterSize) * pixels.width +
                                     x * pixels.width / kMasterSize];
      const uint32_t a = p >> 24;
      uint32_t blended = 0;
      for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t over = (p >> shift) & 0xFF, under = (kBackground >> shift) & 0xFF;
        // Blends by straight alpha, with 127 added to round to nearest. Alpha 128 with white over
        // 0xD6 gives (255 * 128 + 214 * 127 + 127) / 255 = 235.
        blended |= ((over * a + under * (255 - a) + 127) / 255) << shift;
      }
      out[static_cast<size_t>(y) * kMasterSize + x] = blended;
    }
  return out;
}

// Queues the picture at the window's current size; the caller holds TrayLock and must see that the
// connection is flushed.
void Paint(Tray& t, const Icon& icon) {
  if (icon.width <= 0 || icon.height <= 0 || icon.master.empty()) return;
  std::vector<uint32_t> scaled(static_cast<size_t>(icon.width) * icon.height);
  for (int y = 0; y < icon.height; ++y)
    for (int x = 0; x < icon.width; ++x)
      scaled[static_cast<size_t>(y) * icon.width + x] =
          icon.master[static_cast<size_t>(y * kMasterSize / icon.height) * kMasterSize + x * kMasterSize / icon.width];
  // One request per band of rows, each well under the server's request size.
  const int rowsPerBand = std::max(1, 16384 / icon.width);
  // A window 200 wide and 200 high goes out as bands of 81, 81 and 38 rows.
  for (int y = 0; y < icon.height; y += rowsPerBand) {
    int rows = std::min(rowsPerBand, icon.height - y);
    xcb_put_image(t.c, XCB_IMAGE_FORMAT_Z_PIXMAP, icon.xid, t.gc, icon.width, rows, 0, y, 0, t.screen->root_depth,
                  static_cast<uint32_t>(rows) * icon.width * 4,
                  reinterpret_cast<const uint8_t*>(scaled.data() + static_cast<size_t>(y) * icon.width));
  }
}

void SetName(Tray& t, xcb_window_t xid, const std::string& text) {
  xcb_change_property(t.c, XCB_PROP_MODE_REPLACE, xid, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, text.size(), text.data());
  xcb_change_property(t.c, XCB_PROP_MODE_REPLACE, xid, t.netWmName, t.utf8, 8, text.size(), text.data());
}

// Does nothing without a tray or when the request is already out, so callers may call it freely
// after any change.
void AskDock(Tray& t, Icon& icon) {
  if (t.owner == 0 || icon.dockAsked) return;
  xcb_client_message_event_t ev{};
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = t.owner;
  ev.type = t.opcode;
  ev.data.data32[0] = XCB_CURRENT_TIME;
  ev.data.data32[1] = kRequestDock;
  ev.data.data32[2] = icon.xid;
  // With an empty event mask the server sends the message to the client that created the owner
  // window, which is the tray.
  xcb_send_event(t.c, 0, t.owner, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
  icon.dockAsked = true;
}

// Looks up the tray owner; watches it so that its end is noticed.
void FindOwner(Tray& t) {
  xcb_get_selection_owner_reply_t* r = xcb_get_selection_owner_reply(t.c, xcb_get_selection_owner(t.c, t.selection), nullptr);
  t.owner = r ? r->owner : 0;
  std::free(r);
  if (t.owner == 0) return;
  const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  // Event masks are kept per client, so this leaves the tray's own selection alone. The resulting
  // DestroyNotify is what makes Handle clear owner.
  xcb_change_window_attributes(t.c, t.owner, XCB_CW_EVENT_MASK, &mask);
  // Icons added while there was no tray get their dock request here.
  for (auto& [key, icon] : t.icons) AskDock(t, icon);
}

void HideTip(Tray& t) {
  if (t.tipWindow == 0) return;
  xcb_destroy_window(t.c, t.tipWindow);
  t.tipWindow = 0;
}

// Replaces the current tip, so at most one tip window exists. Nothing is drawn here: the text is
// kept in tipText and drawn when the new window's Expose event arrives.
void ShowTip(Tray& t, const std::string& text, int rootX, int rootY) {
  HideTip(t);
  if (text.empty()) return;
  // The text request that draws the tip carries its length in one byte, so 255 is the limit.
  t.tipText = text.substr(0, 255);
  // Six pixels per byte plus a margin of four at each side: a tip of 10 bytes is 68 wide.
  const uint16_t width = static_cast<uint16_t>(6 * t.tipText.size() + 8), height = 18;
  // The outer max wins for a tip wider than the screen, which then starts at the left edge.
  int x = std::max(0, std::min<int>(rootX, t.screen->width_in_pixels - width));
  // Moves above the pointer when there's no room below: on a screen 1080 high with the pointer at
  // 1050, 1050 + 20 + 18 passes the bottom, so y is 1012.
  int y = rootY + 20 + height > t.screen->height_in_pixels ? rootY - 20 - height : rootY + 20;
  t.tipWindow = xcb_generate_id(t.c);
  // The server reads values in the order of the mask bits, so this order must match.
  // Override-redirect keeps the window manager from framing or placing the tip.
  const uint32_t values[] = {0xFFFFE1, 1, XCB_EVENT_MASK_EXPOSURE};
  xcb_create_window(t.c, XCB_COPY_FROM_PARENT, t.tipWindow, t.screen->root, static_cast<int16_t>(x),
                    static_cast<int16_t>(std::max(0, y)), width, height, 1, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    t.screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
  SetName(t, t.tipWindow, t.tipText);
  xcb_map_window(t.c, t.tipWindow);
}

// Returns 0 for other buttons, such as the wheel's 4 and 5, and Handle drops those events.
UINT ButtonMessage(uint8_t button, bool down) {
  switch (button) {
    case 1: return down ? WM_LBUTTONDOWN : WM_LBUTTONUP;
    case 2: return down ? WM_MBUTTONDOWN : WM_MBUTTONUP;
    case 3: return down ? WM_RBUTTONDOWN : WM_RBUTTONUP;
    default: return 0;
  }
}

// Applies one event to the tray; the caller holds TrayLock. Mouse messages are only appended to
// out, never delivered from here.
void Handle(Tray& t, xcb_generic_event_t* e, std::vector<Delivery>& out) {
  // Gives null pointers for a window that isn't an icon, including one that Hide removed while its
  // events were still queued. The pointers lead into the map and hold only while the lock is held.
  auto icon = [&t](xcb_window_t xid) -> std::pair<const IconKey*, Icon*> {
    auto it = t.byXid.find(xid);
    if (it == t.byXid.end()) return {nullptr, nullptr};
    auto found = t.icons.find(it->second);
    return found == t.icons.end() ? std::pair<const IconKey*, Icon*>{nullptr, nullptr}
                                  : std::pair<const IconKey*, Icon*>{&found->first, &found->second};
  };
  // The top bit marks events sent by another client, as the MANAGER announcement is; masking it
  // handles both sorts alike.
  switch (e->response_type & 0x7F) {
    case XCB_EXPOSE: {
      auto* ev = reinterpret_cast<xcb_expose_event_t*>(e);
      // An icon waits for the last Expose of a series (count 0), since Paint redraws the whole
      // window anyway.
      if (ev->window == t.tipWindow && t.tipWindow != 0) {
        xcb_image_text_8(t.c, static_cast<uint8_t>(t.tipText.size()), t.tipWindow, t.tipGc, 4, 13, t.tipText.c_str());
      } else if (auto [key, i] = icon(ev->window); i && ev->count == 0) {
        Paint(t, *i);
      }
      break;
    }
    case XCB_CONFIGURE_NOTIFY: {
      auto* ev = reinterpret_cast<xcb_configure_notify_event_t*>(e);
      // The event also comes when the window only moves, which needs no repaint.
      if (auto [key, i] = icon(ev->window); i && (ev->width != i->width || ev->height != i->height)) {
        i->width = ev->width;
        i->height = ev->height;
        Paint(t, *i);
      }
      break;
    }
    case XCB_DESTROY_NOTIFY: {
      auto* ev = reinterpret_cast<xcb_destroy_notify_event_t*>(e);
      // Destroying an icon window reports here too and must not be taken for the loss of the tray.
      if (ev->window == t.owner) {
        // The tray went: its save-set gave our windows back to the root; keep them out of sight
        // until a new tray docks them.
        t.owner = 0;
        for (auto& [key, i] : t.icons) {
          i.dockAsked = false;
          xcb_unmap_window(t.c, i.xid);
        }
      }
      break;
    }
    case XCB_CLIENT_MESSAGE: {
      auto* ev = reinterpret_cast<xcb_client_message_event_t*>(e);
      // The second data word names the selection that was taken, so managers of other selections
      // are ignored.
      if (ev->type == t.manager && ev->data.data32[1] == t.selection) FindOwner(t);
      break;
    }
    case XCB_ENTER_NOTIFY: {
      auto* ev = reinterpret_cast<xcb_enter_notify_event_t*>(e);
      if (auto [key, i] = icon(ev->event); i) ShowTip(t, i->tip, ev->root_x, ev->root_y);
      break;
    }
    case XCB_LEAVE_NOTIFY: HideTip(t); break;
    case XCB_MOTION_NOTIFY: {
      auto* ev = reinterpret_cast<xcb_motion_notify_event_t*>(e);
      // Unsigned subtraction stays right when the server's clock wraps. After a move delivered at
      // 1000, one at 1050 is dropped and one at 1100 passes.
      if (auto [key, i] = icon(ev->event); i && ev->time - i->lastMove >= kMoveIntervalMs) {
        i->lastMove = ev->time;
        out.push_back({key->first, key->second, WM_MOUSEMOVE});
      }
      break;
    }
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE: {
      auto* ev = reinterpret_cast<xcb_button_press_event_t*>(e);
      bool down = (e->response_type & 0x7F) == XCB_BUTTON_PRESS;
      auto [key, i] = icon(ev->event);
      UINT message = ButtonMessage(ev->detail, down);
      if (!i || message == 0) break;
      HideTip(t);
      // Left presses at 1000 and 1300 make a double click. Clearing lastButton makes a third at
      // 1500 an ordinary press, and a press of another button in between also breaks the pair.
      if (down && ev->detail == 1 && i->lastButton == 1 && ev->time - i->lastPress < kDoubleClickMs) {
        message = WM_LBUTTONDBLCLK;
        i->lastButton = 0;
      } else if (down) {
        i->lastButton = ev->detail;
        i->lastPress = ev->time;
      }
      out.push_back({key->first, key->second, message});
      break;
    }
    default: break;
  }
}

// Body of the detached thread: waits without the lock, handles the queued events under it, then
// delivers the mouse messages after releasing it.
void EventLoop(Tray* t) {
  const int fd = xcb_get_file_descriptor(t->c);
  for (;;) {
    // The timeout matters: a caller's thread waiting for a reply may read events into xcb's queue,
    // and then the descriptor no longer signals them. They wait at most about half a second.
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, 500);
    std::vector<Delivery> out;
    {
      std::lock_guard<std::mutex> lock(TrayLock());
      // A broken connection doesn't recover, so the thread ends and failed turns later Show and
      // Hide calls into no-ops.
      if (xcb_connection_has_error(t->c)) {
        t->failed = true;
        return;
      }
      while (xcb_generic_event_t* e = xcb_poll_for_event(t->c)) {
        Handle(*t, e, out);
        std::free(e);
      }
      // Handle only queues its requests; without this, repaints and tips could sit in the buffer.
      xcb_flush(t->c);
    }
    // TrayLock isn't recursive: a delivery that led back to Show or Hide on this thread would
    // deadlock if the lock were still held.
    for (const Delivery& d : out) platform::user::DeliverNotifyIconMouse(d.hwnd, d.id, d.message);
  }
}

// Opens the tray's connection once, when a display is in use (the presenter's own rule).
bool Connect(Tray& t) {
  // The first attempt decides for the life of the process; a failure is not retried.
  if (t.c != nullptr || t.failed) return t.c != nullptr && !t.failed;
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0' || std::getenv("VYRCC_HEADLESS") != nullptr) {
    t.failed = true;
    return false;
  }
  int screenNumber = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
  // xcb_connect returns an object even on failure, and it still has to be released.
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    t.failed = true;
    return false;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
  t.c = c;
  t.screen = it.data;
  t.selection = Atom(c, "_NET_SYSTEM_TRAY_S" + std::to_string(screenNumber));
  t.opcode = Atom(c, "_NET_SYSTEM_TRAY_OPCODE");
  t.xembedInfo = Atom(c, "_XEMBED_INFO");
  t.manager = Atom(c, "MANAGER");
  t.netWmName = Atom(c, "_NET_WM_NAME");
  t.utf8 = Atom(c, "UTF8_STRING");
  // A tray that starts later announces itself with MANAGER on the root window.
  const uint32_t rootMask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  // Selected before FindOwner runs, so a tray starting between the two steps is still noticed.
  xcb_change_window_attributes(c, t.screen->root, XCB_CW_EVENT_MASK, &rootMask);
  t.gc = xcb_generate_id(c);
  xcb_create_gc(c, t.gc, t.screen->root, 0, nullptr);
  t.font = xcb_generate_id(c);
  xcb_open_font(c, t.font, 5, "fixed");
  t.tipGc = xcb_generate_id(c);
  const uint32_t tipValues[] = {t.screen->black_pixel, 0xFFFFE1, t.font};
  xcb_create_gc(c, t.tipGc, t.screen->root, XCB_GC_FOREGROUND | XCB_GC_BACKGROUND | XCB_GC_FONT, tipValues);
  FindOwner(t);
  // Started last, when the fields are set. The caller still holds TrayLock, so the thread handles
  // no event until Show is done.
  std::thread(EventLoop, &t).detach();
  return true;
}

// Adds the icon or updates it; creation, picture and tip each happen only when new or changed.
void Show(HWND hwnd, UINT id, const platform::user::NotifyIconState& state) {
  std::lock_guard<std::mutex> lock(TrayLock());
  Tray& t = TheTray();
  if (!Connect(t)) return;
  const IconKey key{hwnd, id};
  auto [it, added] = t.icons.try_emplace(key);
  Icon& icon = it->second;
  if (added) {
    icon.xid = xcb_generate_id(t.c);
    const uint32_t values[] = {kBackground, XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                                                XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                                XCB_EVENT_MASK_ENTER_WINDOW | XCB_EVENT_MASK_LEAVE_WINDOW |
                                                XCB_EVENT_MASK_POINTER_MOTION};
    xcb_create_window(t.c, XCB_COPY_FROM_PARENT, icon.xid, t.screen->root, 0, 0, kFirstSize, kFirstSize, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, t.screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK,
                      values);
    // Protocol version 0, then the flags. The window is never mapped here; the mapped flag asks
    // the tray to do so after docking.
    const uint32_t info[] = {0, kXEmbedMapped};
    xcb_change_property(t.c, XCB_PROP_MODE_REPLACE, icon.xid, t.xembedInfo, t.xembedInfo, 32, 2, info);
    // Trays size the icon from its size hints: without them some give it one pixel of width.
    uint32_t hints[18] = {};
    hints[0] = 16 | 256;  // PMinSize | PBaseSize
    hints[5] = hints[6] = kFirstSize;
    hints[15] = hints[16] = kFirstSize;
    xcb_change_property(t.c, XCB_PROP_MODE_REPLACE, icon.xid, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18,
                        hints);
    static const char kClass[] = "vyrcc\0vyrcc";
    // WM_CLASS is two null-terminated strings, so sizeof is used to include the inner and the
    // final null.
    xcb_change_property(t.c, XCB_PROP_MODE_REPLACE, icon.xid, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof kClass,
                        kClass);
    t.byXid[icon.xid] = key;
    icon.master = DrawMaster(state.icon);
    icon.drawn = state.icon;
  } else if (state.icon != icon.drawn) {
    icon.master = DrawMaster(state.icon);
    icon.drawn = state.icon;
    // A new window is painted by its first Expose, but one already on screen gets no such event
    // when its picture changes.
    Paint(t, icon);
  }
  if (added || state.tip != icon.tip) {
    icon.tip = state.tip;
    SetName(t, icon.xid, icon.tip);
  }
  // Only a new icon looks again for a tray, which spares updates a round trip. If one is found,
  // FindOwner has already asked for this icon and AskDock does nothing.
  if (t.owner == 0 && added) FindOwner(t);
  AskDock(t, icon);
  xcb_flush(t.c);
}

void Hide(HWND hwnd, UINT id) {
  std::lock_guard<std::mutex> lock(TrayLock());
  Tray& t = TheTray();
  if (t.c == nullptr || t.failed) return;
  auto it = t.icons.find({hwnd, id});
  if (it == t.icons.end()) return;
  // Closes whichever tip is showing, since no LeaveNotify can be relied on once the window is
  // gone.
  HideTip(t);
  xcb_destroy_window(t.c, it->second.xid);
  t.byXid.erase(it->second.xid);
  t.icons.erase(it);
  xcb_flush(t.c);
}

}  // namespace

// Opens nothing by itself; the connection is made by the first call of show.
platform::user::NotifyIconPresenter XEmbedTrayPresenter() {
  platform::user::NotifyIconPresenter p;
  p.show = Show;
  p.hide = Hide;
  return p;
}

}  // namespace gdi
