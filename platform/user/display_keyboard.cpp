// Keys held down on the display, read with one keymap query over the presenter's own connection.
// Never opens a connection of its own: without a presenter the answer is "no display".
#include "platform/user/display_keyboard.h"

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>
#include <cstring>

#include "platform/user/presenter_dnd.h"
#include "platform/user/presenter_keys.h"

namespace platform::user {

namespace {
// The key symbol table of the connection last asked, kept between queries (the presenter's
// lock, held while the connection is used, guards it too).
xcb_connection_t* g_symbolsOf = nullptr;
xcb_key_symbols_t* g_symbols = nullptr;
}  // namespace

bool DisplayKeysDown(BYTE down[256]) {
  bool answered = false;
  const bool connected = WithDisplayConnection([&](xcb_connection_t* c) {
    if (c != g_symbolsOf) {
      if (g_symbols != nullptr) xcb_key_symbols_free(g_symbols);
      g_symbols = xcb_key_symbols_alloc(c);
      g_symbolsOf = c;
    }
    if (g_symbols == nullptr) return;
    xcb_query_keymap_reply_t* r = xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr);
    if (r == nullptr) return;
    std::memset(down, 0, 256);
    // Bit k of the 32-byte map is key code k; codes below 8 are never used.
    for (int code = 8; code < 256; ++code) {
      if (!(r->keys[code / 8] & (1u << (code % 8)))) continue;
      const int vk = VirtualKeyFromKeysym(xcb_key_symbols_get_keysym(g_symbols, static_cast<xcb_keycode_t>(code), 0));
      if (vk > 0 && vk < 256) down[vk] = 1;
    }
    std::free(r);
    answered = true;
  });
  return connected && answered;
}

}  // namespace platform::user
