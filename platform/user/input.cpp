// The headless desktop's key table: synthetic key events change it and are recorded, tests
// press keys and buttons directly. Scan codes are those of the standard keyboard layout.
#include "platform/user/input.h"
#include "platform/user/monitor.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "platform/user/user_internal.h"

namespace {

struct InputState {
  bool down[256] = {};
  bool pressedSinceRead[256] = {};
  bool swapped = false;
  POINT cursor{0, 0};
  std::vector<platform::user::KeyEventRecord> events;
};

std::mutex& InputLock() {
  static std::mutex m;
  return m;
}
InputState& State() {
  static auto* s = new InputState();
  return *s;
}

struct ScanCode {
  BYTE vk;
  BYTE scan;
};
constexpr ScanCode kScanCodes[] = {
    {VK_ESCAPE, 0x01}, {VK_BACK, 0x0E}, {VK_TAB, 0x0F},   {VK_RETURN, 0x1C}, {VK_CONTROL, 0x1D},
    {VK_SHIFT, 0x2A},  {VK_MENU, 0x38}, {VK_SPACE, 0x39}, {VK_PRIOR, 0x49},  {VK_NEXT, 0x51},
    {VK_END, 0x4F},    {VK_HOME, 0x47}, {VK_LEFT, 0x4B},  {VK_UP, 0x48},     {VK_RIGHT, 0x4D},
    {VK_DOWN, 0x50},   {VK_INSERT, 0x52}, {VK_DELETE, 0x53},
    {'Q', 0x10}, {'W', 0x11}, {'E', 0x12}, {'R', 0x13}, {'T', 0x14}, {'Y', 0x15}, {'U', 0x16},
    {'I', 0x17}, {'O', 0x18}, {'P', 0x19}, {'A', 0x1E}, {'S', 0x1F}, {'D', 0x20}, {'F', 0x21},
    {'G', 0x22}, {'H', 0x23}, {'J', 0x24}, {'K', 0x25}, {'L', 0x26}, {'Z', 0x2C}, {'X', 0x2D},
    {'C', 0x2E}, {'V', 0x2F}, {'B', 0x30}, {'N', 0x31}, {'M', 0x32},
    {'1', 0x02}, {'2', 0x03}, {'3', 0x04}, {'4', 0x05}, {'5', 0x06}, {'6', 0x07}, {'7', 0x08},
    {'8', 0x09}, {'9', 0x0A}, {'0', 0x0B},
    // The punctuation keys, named for their place on the standard layout; other layouts put
    // other characters there and keep the names.
    {0xBD, 0x0C}, {0xBB, 0x0D}, {0xDB, 0x1A}, {0xDD, 0x1B}, {0xBA, 0x27}, {0xDE, 0x28}, {0xC0, 0x29},
    {0xDC, 0x2B}, {0xBC, 0x33}, {0xBE, 0x34}, {0xBF, 0x35}, {0xE2, 0x56},
};

}  // namespace

namespace {
// The keys as this thread's input has told them: every key once it took a message of the
// keyboard or the mouse, only those named so far by key messages programs posted before that.
struct ThreadKeys {
  std::bitset<256> known;
  std::bitset<256> down;
};
thread_local ThreadKeys t_keys;
}  // namespace

void platform::user::NoteKeyMessage(UINT message, WPARAM virtualKey) {
  const size_t vk = virtualKey & 0xFF;
  const bool press = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
  if (!press && message != WM_KEYUP && message != WM_SYSKEYUP) return;
  t_keys.known.set(vk);
  t_keys.down.set(vk, press);
}

void platform::user::TakeInputKeys(const std::bitset<256>& keys) {
  t_keys.known.set();
  t_keys.down = keys;
}

std::bitset<256> platform::user::KeysDownNow() {
  std::lock_guard<std::mutex> lock(InputLock());
  std::bitset<256> keys;
  for (size_t vk = 0; vk < keys.size(); vk++) keys.set(vk, State().down[vk]);
  return keys;
}

SHORT GetKeyState(int virtualKey) {
  const size_t vk = static_cast<size_t>(virtualKey & 0xFF);
  if (!t_keys.known.test(vk)) return static_cast<SHORT>(GetAsyncKeyState(virtualKey) & 0x8000);
  return static_cast<SHORT>(t_keys.down.test(vk) ? 0x8000 : 0);
}

SHORT GetAsyncKeyState(int virtualKey) {
  if (virtualKey < 0 || virtualKey > 255) return 0;
  std::lock_guard<std::mutex> lock(InputLock());
  InputState& s = State();
  int value = (s.down[virtualKey] ? 0x8000 : 0) | (s.pressedSinceRead[virtualKey] ? 1 : 0);
  s.pressedSinceRead[virtualKey] = false;
  return static_cast<SHORT>(static_cast<int16_t>(static_cast<uint16_t>(value)));
}

void keybd_event(BYTE virtualKey, BYTE scanCode, DWORD flags, ULONG_PTR) {
  std::lock_guard<std::mutex> lock(InputLock());
  InputState& s = State();
  bool down = (flags & KEYEVENTF_KEYUP) == 0;
  if (down) s.pressedSinceRead[virtualKey] = true;
  s.down[virtualKey] = down;
  // A long run of synthetic keys nobody reads back keeps only the recent ones.
  if (s.events.size() >= 4096) s.events.erase(s.events.begin());
  s.events.push_back({virtualKey, scanCode, flags});
}

UINT MapVirtualKeyA(UINT code, UINT mapType) {
  switch (mapType) {
    case MAPVK_VK_TO_VSC:
      if (code >= VK_F1 && code < VK_F1 + 10) return 0x3B + (code - VK_F1);
      for (const ScanCode& c : kScanCodes) {
        if (c.vk == code) return c.scan;
      }
      return 0;
    case MAPVK_VSC_TO_VK:
      if (code >= 0x3B && code < 0x3B + 10) return VK_F1 + (code - 0x3B);
      for (const ScanCode& c : kScanCodes) {
        if (c.scan == code) return c.vk;
      }
      return 0;
    case MAPVK_VK_TO_CHAR:
      if ((code >= '0' && code <= '9') || (code >= 'A' && code <= 'Z')) return code;
      if (code == VK_SPACE || code == VK_RETURN || code == VK_TAB || code == VK_BACK || code == VK_ESCAPE)
        return code;
      return 0;
    default:
      return 0;
  }
}

int GetSystemMetrics(int index) {
  switch (index) {
    // The display's screen while windows are presented; the headless desktop is one
    // 1024 x 768 screen.
    case SM_CXSCREEN:
    case SM_CYSCREEN: {
      int width = 1024, height = 768;
      platform::user::PresenterScreenSize(&width, &height);
      return index == SM_CXSCREEN ? width : height;
    }
    case SM_XVIRTUALSCREEN:
      return platform::user::VirtualScreenRect().left;
    case SM_YVIRTUALSCREEN:
      return platform::user::VirtualScreenRect().top;
    case SM_CXVIRTUALSCREEN: {
      const RECT all = platform::user::VirtualScreenRect();
      return all.right - all.left;
    }
    case SM_CYVIRTUALSCREEN: {
      const RECT all = platform::user::VirtualScreenRect();
      return all.bottom - all.top;
    }
    case SM_CMONITORS:
      return static_cast<int>(platform::user::DisplayMonitors().size());
    // Scroll bars and their arrows are 17 pixels across, as at the usual 96 dots per inch.
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
    case SM_CYVSCROLL:
    case SM_CXHSCROLL:
      return 17;
    case SM_SWAPBUTTON: {
      std::lock_guard<std::mutex> lock(InputLock());
      return State().swapped ? 1 : 0;
    }
    default: return 0;
  }
}

BOOL GetCursorPos(POINT* point) {
  if (point == nullptr) return FALSE;
  std::lock_guard<std::mutex> lock(InputLock());
  *point = State().cursor;
  return TRUE;
}

BOOL SetCursorPos(int x, int y) {
  std::lock_guard<std::mutex> lock(InputLock());
  State().cursor = {x, y};
  return TRUE;
}

namespace platform::user {

std::vector<KeyEventRecord> TakeKeyEvents() {
  std::lock_guard<std::mutex> lock(InputLock());
  std::vector<KeyEventRecord> out;
  out.swap(State().events);
  return out;
}

void SetKeyDown(int virtualKey, bool down) {
  if (virtualKey < 0 || virtualKey > 255) return;
  std::lock_guard<std::mutex> lock(InputLock());
  State().down[virtualKey] = down;
  if (down) State().pressedSinceRead[virtualKey] = true;
}

void SetMouseButtonsSwapped(bool swapped) {
  std::lock_guard<std::mutex> lock(InputLock());
  State().swapped = swapped;
}

void ResetInput() {
  std::lock_guard<std::mutex> lock(InputLock());
  State() = InputState();
  t_keys = ThreadKeys();  // and what the calling thread's input messages said was held
}

}  // namespace platform::user
