// The keyboard behind the presenter: key symbols to virtual keys and characters, the lParam of
// key messages bit for bit, and real keyboard layouts (compiled from their names as an X server
// does) turning key events into the messages a window gets, dead keys and the third level too.
#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include <initializer_list>
#include <utility>
#include <vector>

#include "platform/user/input.h"
#include "platform/user/presenter_keys.h"

namespace platform::user {
namespace {

TEST(PresenterKeys, KeySymbolsGiveVirtualKeysAndCharacters) {
  struct Case { uint32_t keysym; int vk; char32_t ch; bool extended; } cases[] = {
      {'a', 'A', U'a', false},          {'Z', 'Z', U'Z', false},        {'7', '7', U'7', false},
      {0xff0d, VK_RETURN, U'\r', false}, {0xff8d, VK_RETURN, U'\r', true},
      {0xff08, VK_BACK, U'\b', false},  {0xff09, VK_TAB, U'\t', false},
      {0xff1b, VK_ESCAPE, 0x1B, false},  {0xff51, VK_LEFT, 0, true},    {0xffff, VK_DELETE, 0, true},
      {0xffbe, VK_F1, 0, false},         {0xffc7, VK_F1 + 9, 0, false}, {0xffe1, VK_SHIFT, 0, false},
      {0xffe4, VK_CONTROL, 0, true},     {0xffb3, 0x63, U'3', false},   {0xffab, 0x6B, U'+', false},
      {0xff9c, VK_END, 0, false},        // the keypad's 1 with Num Lock off
      {0xfe03, VK_MENU, 0, true},        // the key that chooses the third level is the right Alt
      {',', 0, U',', false},             // punctuation is named by where its key sits
      {0xe9, 0, 0xe9, false},            // é types a character but has no virtual key of its own
      {0x20ac, 0, 0x20ac, false},        // the euro sign's own key symbol
      {0x6c1, 0, 0x430, false},          // Cyrillic a
      {0x10020ac, 0, 0x20ac, false},     // the euro sign as a Unicode key symbol
      {0x101f600, 0, 0x1f600, false},    // beyond the first plane
      {0xfe51, 0, 0, false},             // a dead key types nothing by itself
      {0x100d800, 0, 0, false},          // a lone surrogate is no character
      {0x1200000, 0, 0, false},          // beyond Unicode
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VirtualKeyFromKeysym(c.keysym), c.vk) << std::hex << c.keysym;
    EXPECT_EQ(CharacterFromKeysym(c.keysym), c.ch) << std::hex << c.keysym;
    EXPECT_EQ(IsExtendedKeysym(c.keysym), c.extended) << std::hex << c.keysym;
  }
  // With Ctrl, the letters and a few keys type the control characters; digits type nothing.
  const std::pair<int, char32_t> control[] = {{'A', 1},         {'Z', 26},     {'7', 0},      {0xDB, 0x1B},
                                              {VK_BACK, 0x7F},  {VK_RETURN, U'\n'}, {VK_SPACE, U' '}, {VK_LEFT, 0}};
  for (const auto& [vk, ch] : control) EXPECT_EQ(ControlCharacter(vk), ch) << vk;
}

TEST(PresenterKeys, KeyMessageLParamBits) {
  struct Case { int scan; bool extended, alt, wasDown, up; uint32_t want; } cases[] = {
      {0x1E, false, false, false, false, 0x001E0001u},
      {0x1E, false, false, true, false, 0x401E0001u},
      {0x1E, false, false, true, true, 0xC01E0001u},
      {0x4B, true, false, false, false, 0x014B0001u},
      {0x38, false, true, false, false, 0x20380001u},
      {0x1FF, false, false, false, false, 0x00FF0001u},  // only 8 bits of scan code
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<uint32_t>(KeyMessageLParam(c.scan, c.extended, c.alt, c.wasDown, c.up)), c.want);
  }
}


// Key codes of the standard 105-key keyboard as X servers number them, and the state bits of
// the event: Shift, Control, Alt (Mod1) and the third level (Mod5).
enum : uint8_t {
  kKeyE = 26, kKeyQ = 24, kKeyZ = 29, kKeyA = 38, kKeyF = 41, kKeyX = 53, kKeyComma = 59,
  kKeyMinus = 20, kKeyEquals = 21, kKeyOpenBracket = 34, kKeySemicolon = 47, kKeyQuote = 48, kKeyGrave = 49,
  kLeftShift = 50, kLeftControl = 37, kLeftAlt = 64, kRightAlt = 108,
  kFocusMoved = 0,  // not a key: the focus went to another window
};
enum : uint16_t { kShift = 0x01, kControl = 0x04, kAlt = 0x08, kThirdLevel = 0x80 };

struct Step {
  uint8_t key;
  uint16_t state;
  bool press;
};
using Messages = std::vector<std::pair<UINT, WPARAM>>;

Messages Type(KeyboardLayout& layout, std::initializer_list<Step> steps) {
  Messages out;
  for (const Step& s : steps) {
    if (s.key == kFocusMoved) {
      layout.ForgetDeadKeys();
      continue;
    }
    for (const KeyMessage& m : layout.Key(s.key, s.state, s.press, false)) out.emplace_back(m.message, m.wParam);
  }
  return out;
}

TEST(PresenterKeys, LayoutsTypeTheirOwnCharactersDeadKeysAndThirdLevel) {
  // What a German, a Russian and a US keyboard type, by the legends on their keys.
  struct Case {
    const char* layout;
    const char* what;
    std::initializer_list<Step> steps;
    Messages want;
  } cases[] = {
      {"de", "o umlaut", {{kKeySemicolon, 0, true}}, {{WM_KEYDOWN, 0xBA}, {WM_CHAR, 0xF6}}},
      {"de", "capital a umlaut", {{kLeftShift, 0, true}, {kKeyQuote, kShift, true}},
       {{WM_KEYDOWN, VK_SHIFT}, {WM_KEYDOWN, 0xDE}, {WM_CHAR, 0xC4}}},
      {"de", "sharp s", {{kKeyMinus, 0, true}}, {{WM_KEYDOWN, 0xBD}, {WM_CHAR, 0xDF}}},
      {"de", "u umlaut", {{kKeyOpenBracket, 0, true}}, {{WM_KEYDOWN, 0xDB}, {WM_CHAR, 0xFC}}},
      {"de", "z where the US layout has y", {{kKeyZ, 0, true}}, {{WM_KEYDOWN, 'Z'}, {WM_CHAR, 'z'}}},
      {"de", "euro sign on the third level",
       {{kRightAlt, 0, true}, {kKeyE, kThirdLevel, true}, {kKeyE, kThirdLevel, false}, {kRightAlt, kThirdLevel, false}},
       {{WM_KEYDOWN, VK_CONTROL}, {WM_KEYDOWN, VK_MENU}, {WM_KEYDOWN, 'E'}, {WM_CHAR, 0x20AC}, {WM_KEYUP, 'E'},
        {WM_KEYUP, VK_CONTROL}, {WM_KEYUP, VK_MENU}}},
      {"de", "at sign on the third level", {{kRightAlt, 0, true}, {kKeyQ, kThirdLevel, true}},
       {{WM_KEYDOWN, VK_CONTROL}, {WM_KEYDOWN, VK_MENU}, {WM_KEYDOWN, 'Q'}, {WM_CHAR, '@'}}},
      {"de", "dead acute and e", {{kKeyEquals, 0, true}, {kKeyEquals, 0, false}, {kKeyE, 0, true}},
       {{WM_KEYDOWN, 0xBB}, {WM_DEADCHAR, 0xB4}, {WM_KEYUP, 0xBB}, {WM_KEYDOWN, 'E'}, {WM_CHAR, 0xE9}}},
      {"de", "dead circumflex and capital a",
       {{kKeyGrave, 0, true}, {kLeftShift, 0, true}, {kKeyA, kShift, true}},
       {{WM_KEYDOWN, 0xC0}, {WM_DEADCHAR, '^'}, {WM_KEYDOWN, VK_SHIFT}, {WM_KEYDOWN, 'A'}, {WM_CHAR, 0xC2}}},
      {"de", "dead acute on a letter it does not go on", {{kKeyEquals, 0, true}, {kKeyX, 0, true}},
       {{WM_KEYDOWN, 0xBB}, {WM_DEADCHAR, 0xB4}, {WM_KEYDOWN, 'X'}, {WM_CHAR, 0xB4}, {WM_CHAR, 'x'}}},
      {"de", "dead acute forgotten when the focus moves", {{kKeyEquals, 0, true}, {kFocusMoved, 0, true}, {kKeyE, 0, true}},
       {{WM_KEYDOWN, 0xBB}, {WM_DEADCHAR, 0xB4}, {WM_KEYDOWN, 'E'}, {WM_CHAR, 'e'}}},
      {"de", "ctrl and a letter", {{kLeftControl, 0, true}, {kKeyA, kControl, true}},
       {{WM_KEYDOWN, VK_CONTROL}, {WM_KEYDOWN, 'A'}, {WM_CHAR, 1}}},
      {"de", "alt and a letter",
       {{kLeftAlt, 0, true}, {kKeyF, kAlt, true}, {kKeyF, kAlt, false}, {kLeftAlt, kAlt, false}},
       {{WM_SYSKEYDOWN, VK_MENU}, {WM_SYSKEYDOWN, 'F'}, {WM_SYSCHAR, 'f'}, {WM_SYSKEYUP, 'F'}, {WM_SYSKEYUP, VK_MENU}}},
      {"de", "at sign with ctrl and alt, as with AltGr",
       {{kLeftControl, 0, true}, {kLeftAlt, kControl, true}, {kKeyQ, kControl | kAlt, true}},
       {{WM_KEYDOWN, VK_CONTROL}, {WM_KEYDOWN, VK_MENU}, {WM_KEYDOWN, 'Q'}, {WM_CHAR, '@'}}},
      {"us", "nothing with ctrl and alt where the key has no third level",
       {{kLeftControl, 0, true}, {kLeftAlt, kControl, true}, {kKeyQ, kControl | kAlt, true}},
       {{WM_KEYDOWN, VK_CONTROL}, {WM_KEYDOWN, VK_MENU}, {WM_KEYDOWN, 'Q'}}},
      {"ru", "short i where the US layout has q", {{kKeyQ, 0, true}}, {{WM_KEYDOWN, 'Q'}, {WM_CHAR, 0x439}}},
      {"us", "comma", {{kKeyComma, 0, true}}, {{WM_KEYDOWN, 0xBC}, {WM_CHAR, ','}}},
  };
  for (const Case& c : cases) {
    std::unique_ptr<KeyboardLayout> layout = KeyboardLayout::FromNames(c.layout, "", "C");
    ASSERT_NE(layout, nullptr) << c.layout;
    EXPECT_EQ(Type(*layout, c.steps), c.want) << c.layout << ": " << c.what;
  }
}

TEST(PresenterKeys, ThirdLevelKeysCarryAltInTheirContextBit) {
  std::unique_ptr<KeyboardLayout> de = KeyboardLayout::FromNames("de", "", "C");
  ASSERT_NE(de, nullptr);
  de->Key(kRightAlt, 0, true, false);
  const std::vector<KeyMessage> e = de->Key(kKeyE, kThirdLevel, true, false);
  ASSERT_EQ(e.size(), 2u);
  for (const KeyMessage& m : e) EXPECT_NE(static_cast<uint32_t>(m.lParam) & (1u << 29), 0u) << m.message;
  // The scan code is the key's place on the keyboard: E is 0x12.
  EXPECT_EQ((static_cast<uint32_t>(e[0].lParam) >> 16) & 0xFF, 0x12u);
}

TEST(PresenterKeys, UnknownLayoutNamesGiveNoLayout) {
  EXPECT_EQ(KeyboardLayout::FromNames("no-such-layout", "", "C"), nullptr);
  // An unknown locale still has dead keys, from the standard tables.
  std::unique_ptr<KeyboardLayout> de = KeyboardLayout::FromNames("de", "", "xx_XX.UTF-8");
  ASSERT_NE(de, nullptr);
  EXPECT_EQ(Type(*de, {{kKeyEquals, 0, true}, {kKeyE, 0, true}}),
            (Messages{{WM_KEYDOWN, 0xBB}, {WM_DEADCHAR, 0xB4}, {WM_KEYDOWN, 'E'}, {WM_CHAR, 0xE9}}));
}

// New meanings for the keys (a tool binds a spare key to a character the layout lacks, for one
// stroke): the keys after follow the new map, and a dead key pressed before still waits for its
// letter.
TEST(PresenterKeys, ANewMapReplacesTheKeysMeaningsAndKeepsADeadKeyWaiting) {
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  ASSERT_NE(context, nullptr);
  const auto compile = [&](const char* name) {
    const xkb_rule_names names{"evdev", "pc105", name, "", nullptr};
    return xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  };
  xkb_keymap* de = compile("de");
  xkb_keymap* ru = compile("ru");
  ASSERT_NE(de, nullptr);
  ASSERT_NE(ru, nullptr);
  KeyboardLayout layout(context, de, "C");
  EXPECT_EQ(Type(layout, {{kKeyEquals, 0, true}, {kKeyEquals, 0, false}}),
            (Messages{{WM_KEYDOWN, 0xBB}, {WM_DEADCHAR, 0xB4}, {WM_KEYUP, 0xBB}}));
  layout.UseKeymap(de);
  EXPECT_EQ(Type(layout, {{kKeyE, 0, true}, {kKeyE, 0, false}}),
            (Messages{{WM_KEYDOWN, 'E'}, {WM_CHAR, 0xE9}, {WM_KEYUP, 'E'}}));
  layout.UseKeymap(ru);
  EXPECT_EQ(Type(layout, {{kKeyQ, 0, true}}), (Messages{{WM_KEYDOWN, 'Q'}, {WM_CHAR, 0x439}}));
  xkb_keymap_unref(ru);
  xkb_keymap_unref(de);
  xkb_context_unref(context);
}

}  // namespace
}  // namespace platform::user
