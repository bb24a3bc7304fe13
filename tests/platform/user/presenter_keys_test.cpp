// The keyboard tables behind the presenter: key symbols to virtual keys and characters, and the
// lParam of key messages, bit for bit.
#include <gtest/gtest.h>

#include "platform/user/input.h"
#include "platform/user/presenter_keys.h"

namespace platform::user {
namespace {

TEST(PresenterKeys, KeySymbolsGiveVirtualKeysAndCharacters) {
  struct Case { uint32_t keysym; int vk; char32_t ch; char32_t withControl; bool extended; } cases[] = {
      {'a', 'A', U'a', 1, false},          {'Z', 'Z', U'Z', 26, false},       {'7', '7', U'7', U'7', false},
      {0xff0d, VK_RETURN, U'\r', U'\r', false}, {0xff8d, VK_RETURN, U'\r', U'\r', true},
      {0xff08, VK_BACK, U'\b', U'\b', false},  {0xff09, VK_TAB, U'\t', U'\t', false},
      {0xff1b, VK_ESCAPE, 0x1B, 0x1B, false},  {0xff51, VK_LEFT, 0, 0, true},  {0xffff, VK_DELETE, 0, 0, true},
      {0xffbe, VK_F1, 0, 0, false},         {0xffc7, VK_F1 + 9, 0, 0, false},  {0xffe1, VK_SHIFT, 0, 0, false},
      {0xffe4, VK_CONTROL, 0, 0, true},     {0xffb3, 0x63, U'3', U'3', false}, {',', 0xBC, U',', U',', false},
      {0xe9, 0, 0xe9, 0xe9, false},         // é types a character but has no virtual key of its own
      {0x10020ac, 0, 0x20ac, 0x20ac, false},  // the euro sign as a Unicode key symbol
      {0x100d800, 0, 0, 0, false},          // a lone surrogate is no character
      {0x1200000, 0, 0, 0, false},          // beyond Unicode
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VirtualKeyFromKeysym(c.keysym), c.vk) << std::hex << c.keysym;
    EXPECT_EQ(CharacterFromKeysym(c.keysym, false), c.ch) << std::hex << c.keysym;
    EXPECT_EQ(CharacterFromKeysym(c.keysym, true), c.withControl) << std::hex << c.keysym;
    EXPECT_EQ(IsExtendedKeysym(c.keysym), c.extended) << std::hex << c.keysym;
  }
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

}  // namespace
}  // namespace platform::user
