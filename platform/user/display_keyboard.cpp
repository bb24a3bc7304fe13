// The display's keyboard layout, read from the X server through its keyboard extension and read
// again when the server says it changed. The presenter's event thread asks what its key events
// mean; the table of keys held down is read with one keymap query over the presenter's own
// connection. Never opens a connection of its own: without a presenter the answer is "no display".
#include "platform/user/display_keyboard.h"

// The extension's header names a field `explicit`, which C++ reserves.
#define explicit explicit_components
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/user/presenter_dnd.h"

namespace platform::user {

namespace {

struct DisplayKeyboard {
  std::unique_ptr<KeyboardLayout> layout;
  int32_t device = -1;     // the core keyboard's id; -1 without the keyboard extension
  uint8_t eventBase = 0;   // the extension's first event code
};

std::mutex& KeyboardLock() {
  static std::mutex m;
  return m;
}
DisplayKeyboard g_keyboard;  // guarded by KeyboardLock

// The server's key map now, handed to `use` (with its context); false when it cannot be read.
template <class Use>
bool WithServerKeymap(xcb_connection_t* c, int32_t device, Use use) {
  if (device < 0) return false;
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (context == nullptr) return false;
  xkb_context_set_log_level(context, XKB_LOG_LEVEL_CRITICAL);
  xkb_keymap* keymap = xkb_x11_keymap_new_from_device(context, c, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (keymap != nullptr) {
    use(context, keymap);
    xkb_keymap_unref(keymap);
  }
  xkb_context_unref(context);
  return keymap != nullptr;
}

// The server's layout now, or the standard one where the server cannot say.
std::unique_ptr<KeyboardLayout> ReadLayout(xcb_connection_t* c, int32_t device) {
  const std::string locale = KeyboardLayout::EnvironmentLocale();
  std::unique_ptr<KeyboardLayout> layout;
  WithServerKeymap(c, device, [&](xkb_context* context, xkb_keymap* keymap) {
    layout = std::make_unique<KeyboardLayout>(context, keymap, locale);
  });
  return layout != nullptr ? std::move(layout) : KeyboardLayout::FromNames("us", "", locale);
}

}  // namespace

void DisplayKeyboardConnect(xcb_connection_t* c) {
  uint8_t eventBase = 0;
  int32_t device = -1;
  if (xkb_x11_setup_xkb_extension(c, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                  XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &eventBase, nullptr)) {
    device = xkb_x11_get_core_keyboard_device_id(c);
  }
  if (device >= 0) {
    // A new keyboard, or a new map on this one (another layout chosen, keys remapped).
    constexpr uint16_t kMapParts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS |
                                   XCB_XKB_MAP_PART_MODIFIER_MAP | XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS |
                                   XCB_XKB_MAP_PART_KEY_ACTIONS | XCB_XKB_MAP_PART_VIRTUAL_MODS |
                                   XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
    xcb_xkb_select_events_details_t details{};
    details.affectNewKeyboard = XCB_XKB_NKN_DETAIL_KEYCODES;
    details.newKeyboardDetails = XCB_XKB_NKN_DETAIL_KEYCODES;
    xcb_xkb_select_events_aux(c, static_cast<xcb_xkb_device_spec_t>(device),
                              XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY, 0, 0,
                              kMapParts, kMapParts, &details);
  }
  std::unique_ptr<KeyboardLayout> layout = ReadLayout(c, device);
  std::lock_guard<std::mutex> lock(KeyboardLock());
  g_keyboard.layout = std::move(layout);
  g_keyboard.device = device;
  g_keyboard.eventBase = eventBase;
}

void DisplayKeyboardDisconnect() {
  std::lock_guard<std::mutex> lock(KeyboardLock());
  g_keyboard = DisplayKeyboard();
}

bool DisplayKeyboardEvent(xcb_connection_t* c, const xcb_generic_event_t* event) {
  int32_t device;
  {
    std::lock_guard<std::mutex> lock(KeyboardLock());
    if (g_keyboard.device < 0 || (event->response_type & 0x7f) != g_keyboard.eventBase) return false;
    device = g_keyboard.device;
  }
  // Every event of the extension carries its own kind in the byte after the event code.
  const uint8_t kind = reinterpret_cast<const uint8_t*>(event)[1];
  if (kind != XCB_XKB_NEW_KEYBOARD_NOTIFY && kind != XCB_XKB_MAP_NOTIFY) return true;
  // Only the map is read again, at once: a tool that types a character the layout lacks binds
  // a spare key to it for the one key stroke and takes it back right after, so the keys that
  // follow this event must meet the map as the server had it then. The compose tables, which
  // take several times as long to read, belong to the locale and stay.
  WithServerKeymap(c, device, [&](xkb_context*, xkb_keymap* keymap) {
    std::lock_guard<std::mutex> lock(KeyboardLock());
    if (g_keyboard.device == device && g_keyboard.layout != nullptr) g_keyboard.layout->UseKeymap(keymap);
  });
  return true;
}

std::vector<KeyMessage> DisplayKeyMessages(uint8_t keycode, uint16_t state, bool press, bool repeat) {
  std::lock_guard<std::mutex> lock(KeyboardLock());
  if (g_keyboard.layout == nullptr) return {};
  return g_keyboard.layout->Key(keycode, state, press, repeat);
}

void DisplayKeyboardFocusMoved() {
  std::lock_guard<std::mutex> lock(KeyboardLock());
  if (g_keyboard.layout != nullptr) g_keyboard.layout->ForgetDeadKeys();
}

bool DisplayKeysDown(BYTE down[256]) {
  uint8_t keys[32];
  bool answered = false;
  const bool connected = WithDisplayConnection([&](xcb_connection_t* c) {
    xcb_query_keymap_reply_t* r = xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr);
    if (r == nullptr) return;
    std::memcpy(keys, r->keys, sizeof keys);
    std::free(r);
    answered = true;
  });
  if (!connected || !answered) return false;
  std::lock_guard<std::mutex> lock(KeyboardLock());
  if (g_keyboard.layout == nullptr) return false;
  std::memset(down, 0, 256);
  // Bit k of the 32-byte map is key code k; codes below 8 are never used.
  for (int code = 8; code < 256; ++code) {
    if (!(keys[code / 8] & (1u << (code % 8)))) continue;
    const int vk = g_keyboard.layout->VirtualKeyOf(static_cast<uint8_t>(code));
    if (vk > 0 && vk < 256) down[vk] = 1;
  }
  return true;
}

}  // namespace platform::user
