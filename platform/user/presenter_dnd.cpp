// Drops from other programs on the display (the XDND protocol, version 5, taking
// "text/uri-list"). The event thread follows the other program's messages and answers the
// ones it can alone (refusals); everything a page decides runs on the window's own thread,
// reached by posted messages, whose answer then goes back as the protocol's status or
// finished message. The event thread never waits on a window's thread. One drag is followed
// at a time (a pointer drags one thing); a drag's number keeps late answers of an ended drag
// from being sent. The dropped list is read with a bounded request and parsed strictly. Lock
// order: the presenter's lock may be held when the drag's is taken, never the other way round.
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/path.h"
#include "platform/text.h"
#include "platform/user/desktop_drop.h"
#include "platform/user/presenter_dnd.h"

namespace platform::user {

namespace {

constexpr uint32_t kXdndVersion = 5;
constexpr uint32_t kXdndOldestVersion = 3;
constexpr uint32_t kTypeListMax = 256;  // atoms read from a source's type list
constexpr DWORD kEffectCopy = 1, kEffectMove = 2, kEffectLink = 4;

struct Atoms {
  xcb_atom_t aware = 0, enter = 0, position = 0, status = 0, leave = 0, drop = 0, finished = 0, selection = 0,
             typeList = 0, actionCopy = 0, actionMove = 0, actionLink = 0, uriList = 0, data = 0, incr = 0;
};

struct Drag {
  uint32_t number = 0;         // increases with every drag and every end of one
  xcb_window_t source = 0;     // the other program's window
  xcb_window_t target = 0;     // our X window under the pointer
  HWND window = nullptr;       // its top-level window
  uint32_t version = 0;
  bool offersFiles = false;
  bool dropping = false;       // the data was asked for
  POINT point{};
  DWORD effects = 0;           // what the source allows
  xcb_atom_t asked = 0;        // the action the source asks for
  DWORD chosen = 0;            // the page's latest answer
  HWND told = nullptr;         // the window whose page heard the drag enter
  std::vector<std::string> files;
};

std::mutex& DragLock() {
  static std::mutex m;
  return m;
}
Atoms g_atoms;  // written once per connection, before the event thread reads them
Drag g_drag;    // guarded by DragLock

std::mutex& HandlerLock() {
  static std::mutex m;
  return m;
}
DesktopDropHandler& Handler() {
  static DesktopDropHandler handler;
  return handler;
}

xcb_atom_t Intern(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  xcb_atom_t a = r != nullptr ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  free(r);
  return a;
}

DWORD EffectOf(xcb_atom_t action) {
  if (action == g_atoms.actionMove) return kEffectMove;
  if (action == g_atoms.actionLink) return kEffectLink;
  return kEffectCopy;
}

// The action to report for the effects a page chose: the one asked for when it is among them.
xcb_atom_t ActionFor(DWORD chosen, xcb_atom_t asked) {
  if ((chosen & EffectOf(asked)) != 0) return asked;
  if (chosen & kEffectCopy) return g_atoms.actionCopy;
  if (chosen & kEffectMove) return g_atoms.actionMove;
  if (chosen & kEffectLink) return g_atoms.actionLink;
  return XCB_ATOM_NONE;
}

// An answer to the dragging program, made under DragLock and sent after it is let go (the
// presenter's lock is never taken while DragLock is held).
struct Answer {
  xcb_window_t source = 0;
  xcb_atom_t type = XCB_ATOM_NONE;
  uint32_t data[5] = {};
};

void Send(xcb_connection_t* c, const Answer& a) {
  if (a.source == 0) return;
  xcb_client_message_event_t m{};
  m.response_type = XCB_CLIENT_MESSAGE;
  m.format = 32;
  m.window = a.source;
  m.type = a.type;
  std::memcpy(m.data.data32, a.data, sizeof a.data);
  xcb_send_event(c, 0, a.source, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&m));
  xcb_flush(c);
}

// Held: DragLock. Positions are asked for on every move (an empty rectangle), since the page
// under the pointer may change anywhere in the window.
Answer StatusLocked(DWORD chosen) {
  const xcb_atom_t action = ActionFor(chosen, g_drag.asked);
  return Answer{g_drag.source, g_atoms.status, {g_drag.target, (action != XCB_ATOM_NONE ? 1u : 0u) | 2u, 0, 0, action}};
}

Answer FinishedLocked(DWORD chosen) {
  const xcb_atom_t action = ActionFor(chosen, g_drag.asked);
  return Answer{g_drag.source, g_atoms.finished, {g_drag.target, action != XCB_ATOM_NONE ? 1u : 0u, action, 0, 0}};
}

// The event thread owns its connection: it answers at once.
void SendStatusLocked(xcb_connection_t* c, DWORD chosen) { Send(c, StatusLocked(chosen)); }
void SendFinishedLocked(xcb_connection_t* c, DWORD chosen) { Send(c, FinishedLocked(chosen)); }

// Held: DragLock. The page that heard the drag hears it leave; the drag is over.
void EndDragLocked() {
  if (g_drag.told != nullptr) PostMessageA(g_drag.told, kDesktopDragLeave, 0, 0);
  const uint32_t next = g_drag.number + 1;
  g_drag = Drag();
  g_drag.number = next;
}

bool OffersFiles(xcb_connection_t* c, const xcb_client_message_event_t* m) {
  const xcb_window_t source = m->data.data32[0];
  if ((m->data.data32[1] & 1u) == 0) {
    for (int i = 2; i < 5; ++i) {
      if (m->data.data32[i] == g_atoms.uriList) return true;
    }
    return false;
  }
  // More than three types: the source lists them on its window.
  bool found = false;
  xcb_get_property_reply_t* r = xcb_get_property_reply(
      c, xcb_get_property(c, 0, source, g_atoms.typeList, XCB_ATOM_ATOM, 0, kTypeListMax), nullptr);
  if (r != nullptr) {
    if (r->type == XCB_ATOM_ATOM && r->format == 32) {
      const int n = xcb_get_property_value_length(r) / 4;
      const auto* types = static_cast<const xcb_atom_t*>(xcb_get_property_value(r));
      for (int i = 0; i < n && !found; ++i) found = types[i] == g_atoms.uriList;
    }
    free(r);
  }
  return found;
}

bool HexDigit(char c, int* v) {
  if (c >= '0' && c <= '9') *v = c - '0';
  else if (c >= 'a' && c <= 'f') *v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') *v = c - 'A' + 10;
  else return false;
  return true;
}

// The Linux path of one "file:" URI; false for anything else or a malformed one.
bool FileUriPath(std::string_view uri, std::string* path) {
  if (!StartsWithNoCase(uri, "file:")) return false;
  std::string_view rest = uri.substr(5);
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return false;
    const std::string_view host = rest.substr(0, slash);
    // Another machine's file is no local file.
    if (!host.empty() && !EqualsNoCase(host, "localhost")) return false;
    rest.remove_prefix(slash);
  }
  if (rest.empty() || rest[0] != '/') return false;
  path->clear();
  for (size_t i = 0; i < rest.size(); ++i) {
    const unsigned char raw = static_cast<unsigned char>(rest[i]);
    // A query or fragment has no meaning for a dropped file, and a control character is no
    // part of a name.
    if (raw < 0x20 || raw == 0x7F || raw == '?' || raw == '#') return false;
    if (raw != '%') {
      path->push_back(static_cast<char>(raw));
      continue;
    }
    int high = 0, low = 0;
    if (i + 2 >= rest.size() || !HexDigit(rest[i + 1], &high) || !HexDigit(rest[i + 2], &low)) return false;
    const int byte = high * 16 + low;
    if (byte < 0x20 || byte == 0x7F) return false;
    path->push_back(static_cast<char>(byte));
    i += 2;
  }
  return true;
}

}  // namespace

bool ParseFileUriList(std::string_view text, std::vector<std::string>* paths) {
  if (paths != nullptr) paths->clear();
  if (text.size() > kUriListMax) return false;
  // Some programs end the text with a NUL.
  while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  std::vector<std::string> out;
  size_t listBytes = 1;  // the closing NUL
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    at = end == std::string_view::npos ? text.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    std::string linuxPath;
    if (!FileUriPath(line, &linuxPath)) return false;
    // Names reach the pages in the ANSI code page: one it cannot spell would arrive changed.
    if (AnsiToUtf8(Utf8ToAnsi(linuxPath)) != linuxPath) return false;
    std::string windows = LinuxToWindowsPath(linuxPath);
    if (windows.empty() || windows.size() > kDroppedNameMax) return false;
    listBytes += windows.size() + 1;
    if (listBytes > kDroppedListMax) return false;
    out.push_back(std::move(windows));
  }
  if (out.empty()) return false;
  if (paths != nullptr) *paths = std::move(out);
  return true;
}

void SetDesktopDropHandler(DesktopDropHandler handler) {
  std::lock_guard<std::mutex> hold(HandlerLock());
  Handler() = std::move(handler);
}

// ---- the event thread ----

void DesktopDropConnect(xcb_connection_t* c) {
  Atoms a;
  a.aware = Intern(c, "XdndAware");
  a.enter = Intern(c, "XdndEnter");
  a.position = Intern(c, "XdndPosition");
  a.status = Intern(c, "XdndStatus");
  a.leave = Intern(c, "XdndLeave");
  a.drop = Intern(c, "XdndDrop");
  a.finished = Intern(c, "XdndFinished");
  a.selection = Intern(c, "XdndSelection");
  a.typeList = Intern(c, "XdndTypeList");
  a.actionCopy = Intern(c, "XdndActionCopy");
  a.actionMove = Intern(c, "XdndActionMove");
  a.actionLink = Intern(c, "XdndActionLink");
  a.uriList = Intern(c, "text/uri-list");
  a.data = Intern(c, "_VYRCC_DROPPED_FILES");
  a.incr = Intern(c, "INCR");
  std::lock_guard<std::mutex> hold(DragLock());
  g_atoms = a;
  const uint32_t next = g_drag.number + 1;
  g_drag = Drag();
  g_drag.number = next;
}

void DesktopDropMarkAware(xcb_connection_t* c, xcb_window_t window) {
  const uint32_t version = kXdndVersion;
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, g_atoms.aware, XCB_ATOM_ATOM, 32, 1, &version);
}

void DesktopDropDisconnect() {
  std::lock_guard<std::mutex> hold(DragLock());
  EndDragLocked();
}

bool DesktopDropClientMessage(xcb_connection_t* c, const xcb_client_message_event_t* m, HWND window) {
  if (m->format != 32 || g_atoms.enter == XCB_ATOM_NONE) return false;
  const xcb_atom_t type = m->type;
  if (type != g_atoms.enter && type != g_atoms.position && type != g_atoms.leave && type != g_atoms.drop) return false;
  const xcb_window_t source = m->data.data32[0];
  std::lock_guard<std::mutex> hold(DragLock());
  if (type == g_atoms.enter) {
    const uint32_t version = m->data.data32[1] >> 24;
    EndDragLocked();  // a drag that never left is over
    // A source newer than us, or older than the messages we read, is not answered.
    if (window == nullptr || version < kXdndOldestVersion || version > kXdndVersion) return true;
    g_drag.source = source;
    g_drag.target = m->window;
    g_drag.window = window;
    g_drag.version = version;
    g_drag.offersFiles = OffersFiles(c, m);
    return true;
  }
  if (g_drag.source == 0 || source != g_drag.source || m->window != g_drag.target) return true;
  if (type == g_atoms.position) {
    if (g_drag.dropping) return true;
    g_drag.point = POINT{static_cast<int16_t>(m->data.data32[2] >> 16), static_cast<int16_t>(m->data.data32[2] & 0xFFFF)};
    g_drag.asked = m->data.data32[4];
    g_drag.effects = EffectOf(g_drag.asked) | kEffectCopy;  // copying is what every source offers
    if (!g_drag.offersFiles || g_drag.window == nullptr) {
      SendStatusLocked(c, 0);
      return true;
    }
    // A window that is gone cannot answer: the drag is refused here.
    if (!PostMessageA(g_drag.window, kDesktopDragPosition, g_drag.number, 0)) SendStatusLocked(c, 0);
    return true;
  }
  if (type == g_atoms.leave) {
    EndDragLocked();
    return true;
  }
  // The drop: refused at once unless the page took the files at the last position.
  if (g_drag.dropping) return true;
  if (!g_drag.offersFiles || g_drag.chosen == 0 || g_drag.told == nullptr) {
    SendFinishedLocked(c, 0);
    EndDragLocked();
    return true;
  }
  g_drag.dropping = true;
  const xcb_timestamp_t time = m->data.data32[2];
  xcb_convert_selection(c, g_drag.target, g_atoms.selection, g_atoms.uriList, g_atoms.data, time);
  xcb_flush(c);
  return true;
}

void DesktopDropSelectionNotify(xcb_connection_t* c, const xcb_selection_notify_event_t* e) {
  std::lock_guard<std::mutex> hold(DragLock());
  if (!g_drag.dropping || e->requestor != g_drag.target || e->selection != g_atoms.selection) return;
  std::vector<std::string> files;
  bool ok = false;
  if (e->property != XCB_ATOM_NONE && e->target == g_atoms.uriList) {
    // One bounded read, deleted as it is read; a list sent in pieces (INCR) is larger than
    // any list we take.
    xcb_get_property_reply_t* r = xcb_get_property_reply(
        c, xcb_get_property(c, 1, g_drag.target, e->property, XCB_GET_PROPERTY_TYPE_ANY, 0, kUriListMax / 4 + 1),
        nullptr);
    if (r != nullptr) {
      if (r->type != g_atoms.incr && r->format == 8 && r->bytes_after == 0) {
        const auto* bytes = static_cast<const char*>(xcb_get_property_value(r));
        ok = ParseFileUriList(std::string_view(bytes, static_cast<size_t>(xcb_get_property_value_length(r))), &files);
      }
      free(r);
    }
    if (!ok) xcb_delete_property(c, g_drag.target, e->property);
  }
  if (!ok) {
    SendFinishedLocked(c, 0);
    EndDragLocked();
    return;
  }
  g_drag.files = std::move(files);
  if (!PostMessageA(g_drag.window, kDesktopDragDrop, g_drag.number, 0)) {
    SendFinishedLocked(c, 0);
    EndDragLocked();
  }
}

// ---- the window's thread ----

bool IsDesktopDragMessage(UINT message) {
  return message == kDesktopDragPosition || message == kDesktopDragLeave || message == kDesktopDragDrop;
}

namespace {
DWORD AskHandler(const DesktopDrag& drag) {
  DesktopDropHandler handler;
  {
    std::lock_guard<std::mutex> hold(HandlerLock());
    handler = Handler();
  }
  return handler ? handler(drag) : 0;
}
}  // namespace

void HandleDesktopDragMessage(const MSG& msg) {
  DesktopDrag drag;
  drag.window = msg.hwnd;
  const uint32_t number = static_cast<uint32_t>(msg.wParam);
  if (msg.message == kDesktopDragLeave) {
    drag.event = DesktopDragEvent::kLeave;
    AskHandler(drag);
    return;
  }
  std::vector<std::string> files;
  {
    std::lock_guard<std::mutex> hold(DragLock());
    if (number != g_drag.number || msg.hwnd != g_drag.window) return;  // that drag is over
    drag.screen = g_drag.point;
    drag.effects = g_drag.effects;
    if (msg.message == kDesktopDragDrop) {
      drag.event = DesktopDragEvent::kDrop;
      files = std::move(g_drag.files);
    } else {
      drag.event = g_drag.told == msg.hwnd ? DesktopDragEvent::kOver : DesktopDragEvent::kEnter;
      drag.keyState = MK_LBUTTON;
      g_drag.told = msg.hwnd;
    }
  }
  drag.files = &files;
  const DWORD chosen = AskHandler(drag) & drag.effects;
  Answer answer;
  {
    std::lock_guard<std::mutex> hold(DragLock());
    if (number != g_drag.number) return;
    if (drag.event == DesktopDragEvent::kDrop) {
      answer = FinishedLocked(chosen);
      // The page has had the drop: it hears no leave.
      g_drag.told = nullptr;
      EndDragLocked();
    } else {
      g_drag.chosen = chosen;
      answer = StatusLocked(chosen);
    }
  }
  WithDisplayConnection([&](xcb_connection_t* c) { Send(c, answer); });
}

}  // namespace platform::user
