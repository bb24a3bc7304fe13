// Key symbols (the X keyboard's names for keys) to virtual keys and characters, and the keyboard
// layout that turns key events into key and character messages. Letters, digits and the keys
// that type nothing take their virtual key from their symbol; the other keys from where they
// sit, as on the layout virtual-key codes are defined against. Never talks to a display: the
// keymap comes from the caller.
#include "platform/user/presenter_keys.h"

#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>
#include <initializer_list>

#include "platform/text.h"
#include "platform/user/input.h"

namespace platform::user {

namespace {

constexpr int VK_CLEAR = 0x0C;
constexpr int VK_F10 = VK_F1 + 9;
// What a character typed without a key of its own (one the input method gave) comes with.
constexpr int VK_PACKET = 0xE7;
// Modifier bits of an X key event's state word.
constexpr uint16_t kModShift = 0x01;
constexpr uint16_t kModControl = 0x04;
constexpr uint16_t kModAlt = 0x08;  // Mod1, where the Alt keys are

struct KeyName {
  uint32_t keysym;
  int virtualKey;
};

// Keys that type no character of their own (or the same on every layout), by their symbol.
constexpr KeyName kNamedKeys[] = {
    {0xff08, VK_BACK},   {0xff09, VK_TAB},     {0xff0d, VK_RETURN}, {0xff8d, VK_RETURN},
    {0xff1b, VK_ESCAPE}, {0x0020, VK_SPACE},   {0xff55, VK_PRIOR},  {0xff56, VK_NEXT},
    {0xff57, VK_END},    {0xff50, VK_HOME},    {0xff51, VK_LEFT},   {0xff52, VK_UP},
    {0xff53, VK_RIGHT},  {0xff54, VK_DOWN},    {0xff63, VK_INSERT}, {0xffff, VK_DELETE},
    {0xffe1, VK_SHIFT},  {0xffe2, VK_SHIFT},   {0xffe3, VK_CONTROL}, {0xffe4, VK_CONTROL},
    {0xffe9, VK_MENU},   {0xffea, VK_MENU},    {0xfe03 /* third level */, VK_MENU},
    {0xff7e /* mode switch */, VK_MENU},       {0xff13, 0x13 /* pause */},
    {0xffe5, 0x14 /* caps lock */}, {0xff7f, 0x90 /* num lock */}, {0xff14, 0x91 /* scroll lock */},
    {0xff61, 0x2C /* print screen */}, {0xffeb, 0x5B /* left windows */}, {0xffec, 0x5C},
    {0xff67, 0x5D /* menu */},
    // The keypad: its operators, and its navigation keys while Num Lock is off.
    {0xffaa, 0x6A}, {0xffab, 0x6B}, {0xffac, 0x6C}, {0xffad, 0x6D}, {0xffae, 0x6E}, {0xffaf, 0x6F},
    {0xff80, VK_SPACE}, {0xff89, VK_TAB}, {0xff95, VK_HOME}, {0xff96, VK_LEFT}, {0xff97, VK_UP},
    {0xff98, VK_RIGHT}, {0xff99, VK_DOWN}, {0xff9a, VK_PRIOR}, {0xff9b, VK_NEXT}, {0xff9c, VK_END},
    {0xff9d, VK_CLEAR}, {0xff9e, VK_INSERT}, {0xff9f, VK_DELETE},
};

struct DeadKey {
  uint32_t keysym;
  char32_t character;
};

// The spacing forms of the accents that dead keys put on the next letter.
constexpr DeadKey kDeadKeys[] = {
    {0xfe50, U'`'},    {0xfe51, U'\u00b4'}, {0xfe52, U'^'},      {0xfe53, U'~'},      {0xfe54, U'\u00af'},
    {0xfe55, U'\u02d8'}, {0xfe56, U'\u02d9'}, {0xfe57, U'\u00a8'}, {0xfe58, U'\u02da'}, {0xfe59, U'\u02dd'},
    {0xfe5a, U'\u02c7'}, {0xfe5b, U'\u00b8'}, {0xfe5c, U'\u02db'}, {0xfe5d, U'\u037a'},
};

void AppendUnits(std::u16string& out, char32_t c) {
  if (c == 0) return;
  if (c >= 0x10000) {  // two UTF-16 units, as WM_CHAR carries them
    const char32_t v = c - 0x10000;
    out += static_cast<char16_t>(0xD800 + (v >> 10));
    out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
  } else {
    out += static_cast<char16_t>(c);
  }
}

std::u16string Units(char32_t c) {
  std::u16string out;
  AppendUnits(out, c);
  return out;
}

xkb_context* NewContext() {
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  // A missing compose table for an odd locale is handled here; the library need not say so.
  if (context != nullptr) xkb_context_set_log_level(context, XKB_LOG_LEVEL_CRITICAL);
  return context;
}

}  // namespace

int VirtualKeyFromKeysym(uint32_t keysym) {
  if (keysym >= 'a' && keysym <= 'z') return static_cast<int>(keysym - 'a' + 'A');
  if (keysym >= 'A' && keysym <= 'Z') return static_cast<int>(keysym);
  if (keysym >= '0' && keysym <= '9') return static_cast<int>(keysym);
  if (keysym >= 0xffbe && keysym <= 0xffd5) return VK_F1 + static_cast<int>(keysym - 0xffbe);  // F1..F24
  if (keysym >= 0xffb0 && keysym <= 0xffb9) return 0x60 + static_cast<int>(keysym - 0xffb0);  // keypad digits
  for (const KeyName& k : kNamedKeys) {
    if (k.keysym == keysym) return k.virtualKey;
  }
  return 0;
}

char32_t CharacterFromKeysym(uint32_t keysym) {
  switch (keysym) {
    case 0xff08: return U'\b';
    case 0xff09: return U'\t';
    case 0xff0d:
    case 0xff8d: return U'\r';
    case 0xff1b: return 0x1B;
    case 0xff80: return U' ';
    default: break;
  }
  // The keypad's operators and digits type; its other keys, like every key named in these two
  // blocks (functions, modifiers, dead keys), do not.
  if (keysym >= 0xfe00 && keysym <= 0xffff && !(keysym >= 0xffaa && keysym <= 0xffb9) && keysym != 0xffbd) return 0;
  const char32_t c = xkb_keysym_to_utf32(keysym);
  if (c < 0x20 || c == 0x7F || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return c;
}

char32_t ControlCharacter(int virtualKey) {
  if (virtualKey >= 'A' && virtualKey <= 'Z') return static_cast<char32_t>(virtualKey - 'A' + 1);
  switch (virtualKey) {
    case 0xDB: return 0x1B;  // [
    case 0xDC: return 0x1C;  // backslash
    case 0xDD: return 0x1D;  // ]
    case VK_BACK: return 0x7F;
    case VK_RETURN: return U'\n';
    case VK_SPACE: return U' ';
    case VK_ESCAPE: return 0x1B;
    default: return 0;
  }
}

char32_t DeadKeyCharacter(uint32_t keysym) {
  for (const DeadKey& d : kDeadKeys) {
    if (d.keysym == keysym) return d.character;
  }
  return 0;
}

bool IsExtendedKeysym(uint32_t keysym) {
  switch (keysym) {
    case 0xff50: case 0xff51: case 0xff52: case 0xff53: case 0xff54: case 0xff55: case 0xff56:
    case 0xff57: case 0xff63: case 0xffff: case 0xffe4: case 0xffea: case 0xff8d: case 0xffaf:
    case 0xff7f: case 0xff61: case 0xffeb: case 0xffec: case 0xff67: case 0xfe03: case 0xff7e:
      return true;
    default:
      return false;
  }
}

LPARAM KeyMessageLParam(int scanCode, bool extended, bool alt, bool wasDown, bool up) {
  uint32_t v = 1u | (static_cast<uint32_t>(scanCode & 0xFF) << 16);
  if (extended) v |= 1u << 24;
  if (alt) v |= 1u << 29;
  if (wasDown) v |= 1u << 30;
  if (up) v |= 1u << 31;
  return static_cast<LPARAM>(v);
}

// ---- KeyboardLayout ----

KeyboardLayout::KeyboardLayout(xkb_context* context, xkb_keymap* keymap, const std::string& locale) {
  if (context == nullptr || keymap == nullptr) return;
  keymap_ = xkb_keymap_ref(keymap);
  state_ = xkb_state_new(keymap_);
  xkb_compose_table* table = xkb_compose_table_new_from_locale(context, locale.c_str(), XKB_COMPOSE_COMPILE_NO_FLAGS);
  if (table == nullptr && locale != "C") {
    table = xkb_compose_table_new_from_locale(context, "C", XKB_COMPOSE_COMPILE_NO_FLAGS);
  }
  if (table != nullptr) {
    compose_ = xkb_compose_state_new(table, XKB_COMPOSE_STATE_NO_FLAGS);
    xkb_compose_table_unref(table);
  }
}

void KeyboardLayout::UseKeymap(xkb_keymap* keymap) {
  if (keymap == nullptr) return;
  xkb_state* state = xkb_state_new(keymap);
  if (state == nullptr) return;
  if (state_ != nullptr) xkb_state_unref(state_);
  if (keymap_ != nullptr) xkb_keymap_unref(keymap_);
  keymap_ = xkb_keymap_ref(keymap);
  state_ = state;
}

KeyboardLayout::~KeyboardLayout() {
  if (compose_ != nullptr) xkb_compose_state_unref(compose_);
  if (state_ != nullptr) xkb_state_unref(state_);
  if (keymap_ != nullptr) xkb_keymap_unref(keymap_);
}

std::unique_ptr<KeyboardLayout> KeyboardLayout::FromNames(const std::string& layout, const std::string& variant,
                                                          const std::string& locale) {
  xkb_context* context = NewContext();
  if (context == nullptr) return nullptr;
  const xkb_rule_names names{"evdev", "pc105", layout.c_str(), variant.c_str(), nullptr};
  xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  std::unique_ptr<KeyboardLayout> out;
  if (keymap != nullptr) {
    out = std::make_unique<KeyboardLayout>(context, keymap, locale);
    xkb_keymap_unref(keymap);
    if (out->state_ == nullptr) out.reset();
  }
  xkb_context_unref(context);
  return out;
}

std::string KeyboardLayout::EnvironmentLocale() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return "C";
}

int KeyboardLayout::VirtualKey(uint8_t keycode, uint32_t layoutIndex, uint32_t keysym) const {
  // The keypad follows Num Lock: its digits, or its navigation keys.
  if (keysym >= 0xff80 && keysym <= 0xffbd) {
    if (int vk = VirtualKeyFromKeysym(keysym)) return vk;
  }
  const xkb_keysym_t* syms = nullptr;
  if (xkb_keymap_key_get_syms_by_level(keymap_, keycode, layoutIndex, 0, &syms) == 1) {
    if (int vk = VirtualKeyFromKeysym(syms[0])) return vk;
  }
  // The other keys (punctuation, accented letters, letters of other scripts) are named by where
  // they sit; X key codes are the keyboard's scan codes plus 8 there.
  if (keycode >= 8) return static_cast<int>(MapVirtualKeyA(keycode - 8u, MAPVK_VSC_TO_VK));
  return 0;
}

int KeyboardLayout::VirtualKeyOf(uint8_t keycode) const {
  if (keymap_ == nullptr) return 0;
  const xkb_keysym_t* syms = nullptr;
  const uint32_t keysym = xkb_keymap_key_get_syms_by_level(keymap_, keycode, 0, 0, &syms) == 1 ? syms[0] : 0;
  return VirtualKey(keycode, 0, keysym);
}

void KeyboardLayout::ForgetDeadKeys() {
  if (compose_ != nullptr) xkb_compose_state_reset(compose_);
  pendingDead_.clear();
}

std::u16string KeyboardLayout::Compose(uint32_t keysym, char32_t own, bool* dead) {
  *dead = false;
  if (compose_ == nullptr) return Units(own);
  // Modifiers do not break a sequence.
  if (xkb_compose_state_feed(compose_, keysym) == XKB_COMPOSE_FEED_IGNORED) return Units(own);
  switch (xkb_compose_state_get_status(compose_)) {
    case XKB_COMPOSE_COMPOSING: {
      // A dead key says which accent waits; the compose key itself says nothing.
      const char32_t accent = DeadKeyCharacter(keysym);
      if (accent == 0) return {};
      AppendUnits(pendingDead_, accent);
      *dead = true;
      return Units(accent);
    }
    case XKB_COMPOSE_COMPOSED: {
      char utf8[64] = {};
      xkb_compose_state_get_utf8(compose_, utf8, sizeof utf8);
      std::u16string typed = Utf8ToWide(utf8);
      if (typed.empty()) typed = Units(CharacterFromKeysym(xkb_compose_state_get_one_sym(compose_)));
      ForgetDeadKeys();
      return typed;
    }
    case XKB_COMPOSE_CANCELLED: {
      // A letter the accent does not go on: the accent stands alone, then the letter.
      std::u16string typed = own >= 0x20 ? pendingDead_ : std::u16string();
      AppendUnits(typed, own);
      ForgetDeadKeys();
      return typed;
    }
    default:
      return Units(own);
  }
}

std::vector<KeyMessage> KeyboardLayout::Key(uint8_t keycode, uint16_t state, bool press, bool repeat) {
  std::vector<KeyMessage> out;
  if (state_ == nullptr) return out;
  // The event's word: the eight modifier bits, then the group in bits 13 and 14.
  xkb_state_update_mask(state_, state & 0xFFu, 0, 0, 0, 0, (state >> 13) & 3u);
  const uint32_t keysym = xkb_state_key_get_one_sym(state_, keycode);
  const bool wasDown = repeat || down_.count(keycode) != 0;
  if (press) {
    down_.insert(keycode);
  } else {
    down_.erase(keycode);
  }
  if (keysym == 0xfe03 || keysym == 0xff7e) {
    // The key that chooses the third level is Ctrl and the right Alt at once, as programs
    // written for the system's layouts know it: ctrlKey and altKey both hold while it is down.
    altGr_ = press;
    const UINT message = press ? WM_KEYDOWN : WM_KEYUP;
    out.push_back({message, static_cast<WPARAM>(VK_CONTROL), KeyMessageLParam(0x1D, false, false, wasDown, !press)});
    out.push_back({message, static_cast<WPARAM>(VK_MENU), KeyMessageLParam(0x38, true, press, wasDown, !press)});
    return out;
  }
  const char32_t own = CharacterFromKeysym(keysym);
  int vk = VirtualKey(keycode, xkb_state_key_get_layout(state_, keycode), keysym);
  if (vk == 0) {
    if (own == 0) return out;  // a key the page has no name for, typing nothing
    vk = VK_PACKET;            // on its release too
  }
  const bool ctrl = (state & kModControl) != 0 || altGr_;
  const bool alt = (state & kModAlt) != 0 || altGr_ || (press && vk == VK_MENU);
  // Alt without Ctrl makes system keys, as does F10, the menu key.
  const bool sys = (alt && !ctrl) || vk == VK_F10;
  const bool extended = IsExtendedKeysym(keysym);
  int scan = extended ? static_cast<int>(MapVirtualKeyA(static_cast<UINT>(vk), MAPVK_VK_TO_VSC)) : 0;
  if (scan == 0 && keycode >= 8) scan = keycode - 8;
  const LPARAM lp = KeyMessageLParam(scan, extended, alt, wasDown, !press);
  if (!press) {
    out.push_back({sys ? WM_SYSKEYUP : WM_KEYUP, static_cast<WPARAM>(vk), lp});
    return out;
  }
  out.push_back({sys ? WM_SYSKEYDOWN : WM_KEYDOWN, static_cast<WPARAM>(vk), lp});
  std::u16string typed;
  bool dead = false;
  if (ctrl && !altGr_ && alt) {
    // Ctrl and Alt together stand for the third-level key: the key's third-level character.
    const xkb_layout_index_t layout = xkb_state_key_get_layout(state_, keycode);
    const xkb_level_index_t level = (state & kModShift) != 0 ? 3 : 2;
    const xkb_keysym_t* syms = nullptr;
    if (xkb_keymap_key_get_syms_by_level(keymap_, keycode, layout, level, &syms) == 1) {
      typed = Units(CharacterFromKeysym(syms[0]));
    }
  } else if (ctrl && !altGr_) {
    // With Ctrl held a key types its control character.
    typed = Units(ControlCharacter(vk));
  } else {
    typed = Compose(keysym, own, &dead);
  }
  const UINT charMessage = dead ? (sys ? WM_SYSDEADCHAR : WM_DEADCHAR) : (sys ? WM_SYSCHAR : WM_CHAR);
  for (char16_t unit : typed) out.push_back({charMessage, static_cast<WPARAM>(unit), lp});
  return out;
}

}  // namespace platform::user
