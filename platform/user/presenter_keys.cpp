// Key symbols (the X keyboard's names for keys) to virtual keys and characters. Tables follow
// the US layout that virtual-key codes are defined against.
#include "platform/user/presenter_keys.h"

#include "platform/user/input.h"

namespace platform::user {

namespace {

struct KeyName {
  uint32_t keysym;
  int virtualKey;
};

// Virtual-key codes without a named constant in input.h.
constexpr KeyName kNamedKeys[] = {
    {0xff08, VK_BACK},   {0xff09, VK_TAB},     {0xff0d, VK_RETURN}, {0xff8d, VK_RETURN},
    {0xff1b, VK_ESCAPE}, {0x0020, VK_SPACE},   {0xff55, VK_PRIOR},  {0xff56, VK_NEXT},
    {0xff57, VK_END},    {0xff50, VK_HOME},    {0xff51, VK_LEFT},   {0xff52, VK_UP},
    {0xff53, VK_RIGHT},  {0xff54, VK_DOWN},    {0xff63, VK_INSERT}, {0xffff, VK_DELETE},
    {0xffe1, VK_SHIFT},  {0xffe2, VK_SHIFT},   {0xffe3, VK_CONTROL}, {0xffe4, VK_CONTROL},
    {0xffe9, VK_MENU},   {0xffea, VK_MENU},    {0xff13, 0x13 /* pause */},
    {0xffe5, 0x14 /* caps lock */}, {0xff7f, 0x90 /* num lock */}, {0xff14, 0x91 /* scroll lock */},
    {0xff61, 0x2C /* print screen */}, {0xffeb, 0x5B /* left windows */}, {0xffec, 0x5C},
    {0xff67, 0x5D /* menu */},
    {0x003b, 0xBA}, {0x003a, 0xBA}, {0x003d, 0xBB}, {0x002b, 0xBB}, {0x002c, 0xBC}, {0x003c, 0xBC},
    {0x002d, 0xBD}, {0x005f, 0xBD}, {0x002e, 0xBE}, {0x003e, 0xBE}, {0x002f, 0xBF}, {0x003f, 0xBF},
    {0x0060, 0xC0}, {0x007e, 0xC0}, {0x005b, 0xDB}, {0x007b, 0xDB}, {0x005c, 0xDC}, {0x007c, 0xDC},
    {0x005d, 0xDD}, {0x007d, 0xDD}, {0x0027, 0xDE}, {0x0022, 0xDE},
    {0xffaa, 0x6A}, {0xffab, 0x6B}, {0xffad, 0x6D}, {0xffae, 0x6E}, {0xffaf, 0x6F},
};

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

char32_t CharacterFromKeysym(uint32_t keysym, bool control) {
  if (control) {
    if (keysym >= 'a' && keysym <= 'z') return keysym - 'a' + 1;
    if (keysym >= 'A' && keysym <= 'Z') return keysym - 'A' + 1;
  }
  switch (keysym) {
    case 0xff08: return U'\b';
    case 0xff09: return U'\t';
    case 0xff0d:
    case 0xff8d: return U'\r';
    case 0xff1b: return 0x1B;
    default: break;
  }
  if (keysym >= 0xffb0 && keysym <= 0xffb9) return U'0' + (keysym - 0xffb0);
  if ((keysym >= 0x20 && keysym <= 0x7e) || (keysym >= 0xa0 && keysym <= 0xff)) return keysym;  // Latin-1
  if ((keysym & 0xff000000u) == 0x01000000u) {  // Unicode key symbols
    char32_t c = keysym & 0x00ffffffu;
    return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF) ? c : 0;
  }
  return 0;
}

bool IsExtendedKeysym(uint32_t keysym) {
  switch (keysym) {
    case 0xff50: case 0xff51: case 0xff52: case 0xff53: case 0xff54: case 0xff55: case 0xff56:
    case 0xff57: case 0xff63: case 0xffff: case 0xffe4: case 0xffea: case 0xff8d: case 0xffaf:
    case 0xff7f: case 0xff61: case 0xffeb: case 0xffec: case 0xff67:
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

}  // namespace platform::user
