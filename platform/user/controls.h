// Headless models of the common controls: they keep the state, answer the messages and send
// the notifications that the system's controls would. They draw nothing themselves: an
// owner-drawn control asks its parent with WM_DRAWITEM.
#pragma once

#include <functional>
#include <string>

#include "platform/user/user.h"

constexpr UINT WM_DRAWITEM = 0x002B;
constexpr UINT WM_GETDLGCODE = 0x0087;

// Buttons.
constexpr DWORD BS_PUSHBUTTON = 0x0;
constexpr DWORD BS_DEFPUSHBUTTON = 0x1;
constexpr DWORD BS_CHECKBOX = 0x2;
constexpr DWORD BS_AUTOCHECKBOX = 0x3;
constexpr DWORD BS_OWNERDRAW = 0xB;
constexpr DWORD BS_TYPEMASK = 0xF;
constexpr UINT BM_GETCHECK = 0x00F0;
constexpr UINT BM_SETCHECK = 0x00F1;
constexpr UINT BM_GETSTATE = 0x00F2;
constexpr UINT BM_SETSTATE = 0x00F3;
constexpr UINT BM_SETSTYLE = 0x00F4;
constexpr UINT BM_CLICK = 0x00F5;
constexpr WPARAM BST_UNCHECKED = 0x0;
constexpr WPARAM BST_CHECKED = 0x1;
constexpr LRESULT BST_PUSHED = 0x4;
constexpr LRESULT BST_FOCUS = 0x8;
constexpr WORD BN_CLICKED = 0;

// Owner drawing.
constexpr UINT ODT_BUTTON = 4;
constexpr UINT ODA_DRAWENTIRE = 0x1;
constexpr UINT ODS_SELECTED = 0x1;
constexpr UINT ODS_DISABLED = 0x4;
constexpr UINT ODS_CHECKED = 0x8;
constexpr UINT ODS_FOCUS = 0x10;
constexpr UINT ODS_DEFAULT = 0x20;
struct DRAWITEMSTRUCT {
  UINT CtlType;
  UINT CtlID;
  UINT itemID;
  UINT itemAction;
  UINT itemState;
  HWND hwndItem;
  HANDLE hDC;  // null here: the parent takes the item window's own DC
  RECT rcItem;
  ULONG_PTR itemData;
};

inline WPARAM MAKEWPARAM(WORD low, WORD high) {
  return static_cast<WPARAM>(static_cast<DWORD>(low) | (static_cast<DWORD>(high) << 16));
}
inline LPARAM MAKELPARAM(int low, int high) {
  return static_cast<LPARAM>(static_cast<DWORD>((low & 0xFFFF) | ((high & 0xFFFF) << 16)));
}

// Edit controls.
constexpr DWORD ES_PASSWORD = 0x0020;
constexpr DWORD ES_AUTOHSCROLL = 0x0080;
constexpr DWORD ES_READONLY = 0x0800;
constexpr UINT EM_GETSEL = 0x00B0;
constexpr UINT EM_SETSEL = 0x00B1;
constexpr WORD EN_CHANGE = 0x0300;

// Tooltips ("tooltips_class32"): tracking tips shown at a place the owner gives.
constexpr const char* TOOLTIPS_CLASSA = "tooltips_class32";
constexpr DWORD TTS_ALWAYSTIP = 0x01;
constexpr DWORD TTS_NOPREFIX = 0x02;
constexpr DWORD TTS_NOANIMATE = 0x10;
constexpr DWORD TTS_BALLOON = 0x40;
constexpr UINT TTF_IDISHWND = 0x0001;
constexpr UINT TTF_TRACK = 0x0020;
constexpr UINT TTF_ABSOLUTE = 0x0080;
constexpr UINT TTM_ACTIVATE = WM_USER + 1;
constexpr UINT TTM_ADDTOOLA = WM_USER + 4;
constexpr UINT TTM_DELTOOLA = WM_USER + 5;
constexpr UINT TTM_GETTOOLCOUNT = WM_USER + 13;
constexpr UINT TTM_UPDATETIPTEXTA = WM_USER + 12;
constexpr UINT TTM_TRACKACTIVATE = WM_USER + 17;
constexpr UINT TTM_TRACKPOSITION = WM_USER + 18;
constexpr UINT TTM_SETTIPBKCOLOR = WM_USER + 19;
constexpr UINT TTM_SETTIPTEXTCOLOR = WM_USER + 20;
constexpr UINT TTM_GETTIPBKCOLOR = WM_USER + 22;
constexpr UINT TTM_GETTIPTEXTCOLOR = WM_USER + 23;
constexpr UINT TTM_SETMAXTIPWIDTH = WM_USER + 24;
constexpr UINT TTM_GETMAXTIPWIDTH = WM_USER + 25;
constexpr UINT TTM_POP = WM_USER + 28;
constexpr UINT TTM_GETBUBBLESIZE = WM_USER + 30;
constexpr UINT TTM_ADJUSTRECT = WM_USER + 31;
constexpr UINT TTM_SETTITLEA = WM_USER + 32;
// The text a tool is given is copied; at most this many bytes of it are kept.
constexpr size_t kTooltipTextLimit = 4096;
constexpr size_t kTooltipTitleLimit = 99;

struct TOOLINFOA {
  UINT cbSize;
  UINT uFlags;
  HWND hwnd;
  UINT_PTR uId;
  RECT rect;
  HINSTANCE hinst;
  LPSTR lpszText;
  LPARAM lParam;
};

namespace platform::user {

// What a shown tip draws: its title (with the icon code 0 none, 1 info, 2 warning, 3 error),
// its text, its colours (0x00BBGGRR) and the window's size.
struct TooltipContent {
  std::string title;
  int icon = 0;
  std::string text;
  COLORREF background = 0x00E1FFFF;
  COLORREF foreground = 0x00000000;
  bool balloon = false;
};
// Measures a tip's content (width, height of title and text, wrapped at maxWidth when it is
// positive); paints it into the tip window. Installed by the drawing layer; without them a tip
// is sized from a fixed 7 x 16 pixel cell per character and line, and paints nothing.
using TooltipMeasure = std::function<POINT(const TooltipContent& content, int maxWidth)>;
using TooltipPainter = std::function<void(HWND tip, const TooltipContent& content)>;
void SetTooltipDrawing(TooltipMeasure measure, TooltipPainter painter);
// The content the tip shows now; false for a window that is not a tip.
bool GetTooltipContent(HWND tip, TooltipContent* out);

// Registers the control classes ("BUTTON", "EDIT") once per process; later calls do nothing.
void RegisterCommonControlClasses();

// A password edit control answers WM_GETTEXT with nothing, except to the thread that holds a
// read guard for it: the container reads the fields it made itself this way. No property or
// message opens it.
class PasswordReadGuard {
 public:
  explicit PasswordReadGuard(HWND edit);
  ~PasswordReadGuard();
  PasswordReadGuard(const PasswordReadGuard&) = delete;
  PasswordReadGuard& operator=(const PasswordReadGuard&) = delete;

 private:
  HWND edit_;
};

}  // namespace platform::user
