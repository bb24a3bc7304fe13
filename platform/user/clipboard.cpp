// Reads the display's CLIPBOARD selection for the windows' threads. A reader asks the
// selection's owner to convert it to UTF8_STRING onto a property of our own requestor window;
// the presenter's event thread sees the owner's answer and wakes the reader, which then reads
// the property in one bounded request and deletes it. Readers take turns, and none waits
// longer than kClipboardAnswerMs. Text put on the clipboard is held here and handed to the
// programs that ask for it, one property change per request.
#include "platform/user/clipboard.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/user/presenter_clipboard.h"
#include "platform/user/presenter_dnd.h"

namespace platform::user {
namespace {

struct ClipboardState {
  bool connected = false;
  xcb_window_t requestor = 0;
  xcb_atom_t clipboard = 0, utf8 = 0, property = 0, incr = 0, targets = 0, text = 0;
  bool owned = false;  // the selection is ours, holding `held`
  std::string held;
  uint64_t asked = 0;     // requests sent on this connection
  uint64_t answered = 0;  // the request the last answer belongs to
  bool holdsText = false;
};

std::mutex& StateLock() {
  static std::mutex m;
  return m;
}
std::condition_variable& Answered() {
  static std::condition_variable cv;
  return cv;
}
ClipboardState g_state;  // guarded by StateLock

// One reader at a time: the answer names no request, so two could not tell theirs apart.
std::mutex& ReaderTurn() {
  static std::mutex m;
  return m;
}

xcb_atom_t Intern(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t a = r != nullptr ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  free(r);
  return a;
}

}  // namespace

void DesktopClipboardConnect(xcb_connection_t* c, xcb_window_t root) {
  std::lock_guard<std::mutex> lock(StateLock());
  g_state = ClipboardState();
  g_state.clipboard = Intern(c, "CLIPBOARD");
  g_state.utf8 = Intern(c, "UTF8_STRING");
  g_state.property = Intern(c, "_VYRCC_CLIPBOARD");
  g_state.incr = Intern(c, "INCR");
  g_state.targets = Intern(c, "TARGETS");
  g_state.text = Intern(c, "TEXT");
  g_state.requestor = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, g_state.requestor, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  g_state.connected = g_state.clipboard != XCB_ATOM_NONE && g_state.utf8 != XCB_ATOM_NONE;
}

bool DesktopClipboardSelectionNotify(xcb_connection_t*, const xcb_selection_notify_event_t* e) {
  std::lock_guard<std::mutex> lock(StateLock());
  if (!g_state.connected || e->requestor != g_state.requestor || e->selection != g_state.clipboard) return false;
  // An owner that cannot convert answers with no property.
  g_state.holdsText = e->property != XCB_ATOM_NONE && e->target == g_state.utf8;
  g_state.answered = g_state.asked;
  Answered().notify_all();
  return true;
}

bool DesktopClipboardSelectionRequest(xcb_connection_t* c, const xcb_selection_request_event_t* e) {
  std::lock_guard<std::mutex> lock(StateLock());
  if (!g_state.connected || e->owner != g_state.requestor || e->selection != g_state.clipboard) return false;
  // Old requestors name no property: the target is the property then.
  const xcb_atom_t property = e->property != XCB_ATOM_NONE ? e->property : e->target;
  bool answered = false;
  if (g_state.owned && e->target == g_state.targets) {
    const xcb_atom_t offered[] = {g_state.targets, g_state.utf8, g_state.text, XCB_ATOM_STRING};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, e->requestor, property, XCB_ATOM_ATOM, 32, 4, offered);
    answered = true;
  } else if (g_state.owned &&
             (e->target == g_state.utf8 || e->target == g_state.text || e->target == XCB_ATOM_STRING)) {
    const xcb_atom_t type = e->target == XCB_ATOM_STRING ? static_cast<xcb_atom_t>(XCB_ATOM_STRING) : g_state.utf8;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, e->requestor, property, type, 8,
                        static_cast<uint32_t>(g_state.held.size()), g_state.held.data());
    answered = true;
  }
  xcb_selection_notify_event_t notify{};
  notify.response_type = XCB_SELECTION_NOTIFY;
  notify.time = e->time;
  notify.requestor = e->requestor;
  notify.selection = e->selection;
  notify.target = e->target;
  notify.property = answered ? property : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  xcb_send_event(c, 0, e->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
  xcb_flush(c);
  return true;
}

bool DesktopClipboardSelectionClear(const xcb_selection_clear_event_t* e) {
  std::lock_guard<std::mutex> lock(StateLock());
  if (!g_state.connected || e->owner != g_state.requestor || e->selection != g_state.clipboard) return false;
  g_state.owned = false;
  g_state.held.clear();
  return true;
}

void DesktopClipboardDisconnect() {
  std::lock_guard<std::mutex> lock(StateLock());
  g_state.connected = false;
  Answered().notify_all();
}

bool WriteClipboardText(const std::string& utf8) {
  if (utf8.size() > kClipboardTextMax) return false;
  bool ok = false;
  WithDisplayConnection([&](xcb_connection_t* c) {
    // The whole text goes to a requestor in one request, with room for the request's header.
    const uint64_t largest = uint64_t{xcb_get_maximum_request_length(c)} * 4;
    if (utf8.size() + 64 > largest) return;
    std::lock_guard<std::mutex> lock(StateLock());
    if (!g_state.connected) return;
    xcb_set_selection_owner(c, g_state.requestor, g_state.clipboard, XCB_CURRENT_TIME);
    xcb_get_selection_owner_reply_t* r =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, g_state.clipboard), nullptr);
    ok = r != nullptr && r->owner == g_state.requestor;
    free(r);
    g_state.owned = ok;
    g_state.held = ok ? utf8 : std::string();
  });
  return ok;
}

bool ReadClipboardText(std::string* utf8) {
  {
    // Text this process holds is read without asking the display.
    std::lock_guard<std::mutex> lock(StateLock());
    if (g_state.connected && g_state.owned) {
      if (utf8 != nullptr) *utf8 = g_state.held;
      return true;
    }
  }
  std::lock_guard<std::mutex> turn(ReaderTurn());
  uint64_t request = 0;
  xcb_window_t requestor = 0;
  xcb_atom_t property = 0, utf8Atom = 0, incr = 0;
  const bool sent = WithDisplayConnection([&](xcb_connection_t* c) {
    std::lock_guard<std::mutex> lock(StateLock());
    if (!g_state.connected) return;
    request = ++g_state.asked;
    requestor = g_state.requestor;
    property = g_state.property;
    utf8Atom = g_state.utf8;
    incr = g_state.incr;
    // What an earlier answer left behind is not this one's.
    xcb_delete_property(c, requestor, property);
    xcb_convert_selection(c, requestor, g_state.clipboard, utf8Atom, property, XCB_CURRENT_TIME);
    xcb_flush(c);
  });
  if (!sent || request == 0) return false;
  {
    std::unique_lock<std::mutex> lock(StateLock());
    const bool answered = Answered().wait_for(lock, std::chrono::milliseconds(kClipboardAnswerMs), [&] {
      return !g_state.connected || g_state.answered >= request;
    });
    if (!answered || !g_state.connected || !g_state.holdsText) return false;
  }
  bool ok = false;
  WithDisplayConnection([&](xcb_connection_t* c) {
    // One bounded read, deleted as it is read; a text sent in pieces (INCR) is larger than any
    // text taken.
    xcb_get_property_reply_t* r = xcb_get_property_reply(
        c, xcb_get_property(c, 1, requestor, property, XCB_GET_PROPERTY_TYPE_ANY, 0, kClipboardTextMax / 4 + 1),
        nullptr);
    if (r == nullptr) return;
    if (r->type == utf8Atom && r->type != incr && r->format == 8 && r->bytes_after == 0) {
      const auto* bytes = static_cast<const char*>(xcb_get_property_value(r));
      const size_t length = static_cast<size_t>(xcb_get_property_value_length(r));
      if (length <= kClipboardTextMax) {
        if (utf8 != nullptr) utf8->assign(bytes, length);
        ok = true;
      }
    }
    free(r);
  });
  return ok;
}

}  // namespace platform::user

BOOL IsClipboardFormatAvailable(UINT format) {
  if (format != CF_TEXT && format != CF_OEMTEXT && format != CF_UNICODETEXT) return FALSE;
  return platform::user::ReadClipboardText(nullptr) ? TRUE : FALSE;
}
