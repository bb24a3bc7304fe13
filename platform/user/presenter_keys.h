// The keyboard as the window messages see it: X key symbols to virtual-key codes and to the
// characters that WM_CHAR carries, the key-message lParam layout, and a keyboard layout (an XKB
// keymap with its compose sequences) that turns the display's key events into the messages a
// window gets: key downs and ups, characters, dead keys.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/types.h"

struct xkb_context;
struct xkb_keymap;
struct xkb_state;
struct xkb_compose_state;

namespace platform::user {

// The virtual-key code of a key symbol: letters, digits, the space bar, and the keys that type
// no character of their own (Enter, arrows, function keys, modifiers, the keypad); 0 for the
// others, whose virtual key comes from where the key sits.
int VirtualKeyFromKeysym(uint32_t keysym);
// The character a key symbol types (UTF-32); 0 for keys that type none, dead keys included.
char32_t CharacterFromKeysym(uint32_t keysym);
// The character a key types while Ctrl is held: the control characters of the letters and of a
// few keys, by the key's virtual-key code, as the system's keyboard layouts give them; 0 for
// keys that type nothing with Ctrl.
char32_t ControlCharacter(int virtualKey);
// The character that stands for a dead key on its own (the acute accent of the dead acute key),
// as WM_DEADCHAR carries it and as it is typed when no letter takes it; 0 for other symbols.
char32_t DeadKeyCharacter(uint32_t keysym);
// Keys whose messages carry the extended-key flag (the navigation block and right-hand keys).
bool IsExtendedKeysym(uint32_t keysym);
// lParam of WM_KEYDOWN/WM_KEYUP/WM_CHAR: repeat count 1, the scan code, the extended flag,
// the context (Alt) bit, the previous state and the transition state.
LPARAM KeyMessageLParam(int scanCode, bool extended, bool alt, bool wasDown, bool up);

// One message for the window that has the keyboard focus.
struct KeyMessage {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

// A keyboard layout as the display compiled it, and what its keys have done so far (which keys
// are down, a dead key waiting for its letter). Not thread-safe: one event thread uses it.
class KeyboardLayout {
 public:
  // Takes its own reference to `keymap`. Dead keys and compose sequences come from the tables of
  // `locale` (a locale name such as "de_DE.UTF-8"), else from those of the "C" locale.
  KeyboardLayout(xkb_context* context, xkb_keymap* keymap, const std::string& locale);
  ~KeyboardLayout();
  KeyboardLayout(const KeyboardLayout&) = delete;
  KeyboardLayout& operator=(const KeyboardLayout&) = delete;

  // A layout compiled from its names (rules "evdev", model "pc105"), as an X server with those
  // settings has it; null when the names are unknown.
  static std::unique_ptr<KeyboardLayout> FromNames(const std::string& layout, const std::string& variant,
                                                   const std::string& locale);
  // The locale whose compose sequences the user's environment asks for.
  static std::string EnvironmentLocale();

  // The display's keys were given new meanings (another layout, or a tool that binds a spare
  // key for a moment): `keymap` replaces the old one. The keys held, a dead key waiting and the
  // compose tables stay.
  void UseKeymap(xkb_keymap* keymap);

  // The messages of one key event: `keycode` and `state` (modifier bits and group) as the X
  // event has them. `repeat` marks a key the server repeats while it is held.
  std::vector<KeyMessage> Key(uint8_t keycode, uint16_t state, bool press, bool repeat);
  // The virtual key of a key code in the first group with no modifier, for the table of keys
  // held down; 0 when it has none.
  int VirtualKeyOf(uint8_t keycode) const;
  // The focus moved: a dead key pressed before waits no longer.
  void ForgetDeadKeys();

 private:
  int VirtualKey(uint8_t keycode, uint32_t layoutIndex, uint32_t keysym) const;
  // The characters the key types after the dead keys pressed before it.
  std::u16string Compose(uint32_t keysym, char32_t own, bool* dead);

  xkb_keymap* keymap_ = nullptr;
  xkb_state* state_ = nullptr;
  xkb_compose_state* compose_ = nullptr;
  std::u16string pendingDead_;  // the dead keys' own characters, while a sequence is open
  std::set<uint8_t> down_;      // key codes pressed and not released
  bool altGr_ = false;          // the key that chooses the third level is held
};

}  // namespace platform::user
