// What a window's frame answers for itself: its size limits (WM_GETMINMAXINFO, honoured by
// every size change that DefWindowProc filters and by maximising), its big and small icons
// (WM_SETICON, WM_GETICON), flashing to ask for attention, and the default answers of
// DefWindowProc to the hit test and to WM_SETCURSOR.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/types.h"
#include "platform/user/user.h"

constexpr UINT WM_GETMINMAXINFO = 0x0024;
constexpr UINT WM_GETICON = 0x007F;
constexpr UINT WM_SETICON = 0x0080;
constexpr WPARAM ICON_SMALL = 0;
constexpr WPARAM ICON_BIG = 1;

struct MINMAXINFO {
  POINT ptReserved;
  POINT ptMaxSize;       // the size of a maximised window
  POINT ptMaxPosition;   // its position
  POINT ptMinTrackSize;  // the smallest size a window may be given
  POINT ptMaxTrackSize;  // the largest
};

// Inverts the window's caption between its active and inactive look (invert TRUE), or puts
// it back to its own look (FALSE). Gives TRUE when the window looked active before. The
// display is asked for the user's attention while the window looks inverted.
BOOL FlashWindow(HWND hwnd, BOOL invert);

namespace platform::user {

// The window's limits: the system's (the screen for the maximised size at (0, 0), no least
// size, the largest surface as the largest size), then what the window answers to
// WM_GETMINMAXINFO. FALSE for a window that is not there.
BOOL QueryMinMaxInfo(HWND hwnd, MINMAXINFO* info);
// Keeps a proposed size within the window's tracking limits (the least size is not applied
// to a minimised window).
void ClampToTrackSize(HWND hwnd, const MINMAXINFO& info, int* cx, int* cy);
// Where a maximised window goes: its maximised position and size, within its tracking limits.
BOOL MaximizedPlacement(HWND hwnd, RECT* rect);

// Flashing as the window layer keeps it: how many times FlashWindow was called on the window
// and whether it looks inverted now. FALSE for a window that is not there.
struct FlashState {
  int calls = 0;
  bool inverted = false;
};
BOOL GetFlashState(HWND hwnd, FlashState* state);

// The icon the desktop shows for a top-level window: its own big (or small) icon set with
// WM_SETICON, else its other one, else its class's icon of that size, else the class's other.
// Null when it has none or is not there.
HICON WindowIcon(HWND hwnd, bool big);

// The pixels of an icon, row by row from the top, each 0xAARRGGBB with straight alpha. Icons
// are drawing objects, which live above this layer: the drawing layer's reader is installed at
// start-up; without one no window shows an icon to the desktop.
struct IconPixels {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> argb;
};
using IconPixelsReader = bool (*)(HICON icon, IconPixels* out);
void SetIconPixelsReader(IconPixelsReader reader);
// False when no reader is installed or it cannot read the icon.
bool ReadIconPixels(HICON icon, IconPixels* out);

// DefWindowProc's answers to the messages of this file and of the cursor: the hit test
// (HTCLIENT inside the window's rectangle, HTNOWHERE outside), WM_SETCURSOR (a child asks its
// parent first; the client area shows the class cursor of the window under the pointer, a
// border its sizing arrows, anything else the arrow; TRUE once a cursor was set), WM_WINDOWPOSCHANGING (a new size kept within the limits of a sizable or
// overlapped window), WM_GETMINMAXINFO (the system's limits stay), WM_SETICON and WM_GETICON.
// Other messages: 0.
LRESULT DefaultFrameAnswer(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

}  // namespace platform::user
