// The menu window: drawing, pointer and keys, and the tracking loop.
#include "ui/menu/menu_window.h"

#include <mutex>

#include "platform/gdi/gdi.h"
#include "platform/text.h"
#include "platform/time.h"
#include "platform/user/input.h"
#include "ui/skin/drova_skins.h"
#include "ui/skin/paint.h"
#include "ui/window/container_window.h"
#include "ui/window/window_events.h"
#include "ui/window/window_flags.h"
#include "ui/window/window_record.h"

namespace vyr::ui {
namespace {

constexpr const char* kClassName = "VYRCC Menu Window";
constexpr const char* kRecordProperty = "VMENUWINDOW";
constexpr RECT kFrame{1, 1, 1, 1};

std::mutex g_lock;
MenuShownHook g_hook;
MenuContextHook g_contextHook;
MenuCallbackHook g_callbackHook;
HWND g_currentMenu = nullptr;

gdi::TextStyle MenuFont(bool bold) {
  gdi::TextStyle style;
  style.face = "Segoe UI";
  style.height = 12;
  style.weight = bold ? 700 : FW_NORMAL;
  return style;
}

SIZE MeasureMenuText(const std::string& text, bool bold) {
  return gdi::MeasureText(MenuFont(bold), platform::AnsiToWide(text));
}

VMENUWINDOW* MenuOf(HWND window) {
  auto* menu = static_cast<VMENUWINDOW*>(GetPropA(window, kRecordProperty));
  return VMenuWindowIsValid(menu) ? menu : nullptr;
}

void Repaint(HWND window) {
  InvalidateRect(window, nullptr, FALSE);
  UpdateWindow(window);
}

void Select(VMENUWINDOW* menu, int32_t index) {
  if (menu->selection == index) return;
  menu->selection = index;
  Repaint(menu->menuWindow);
}

// A command ends the tracking; an item's script goes to the menu's page, to run there once
// the menu has closed and the thread is back in its own loop (never inside the menu's loop,
// which the script could otherwise re-enter by tracking a menu itself).
bool OpenSubmenu(VMENUWINDOW* menu, int32_t index);

void Execute(VMENUWINDOW* menu, int32_t index) {
  if (index < 0 || index >= static_cast<int32_t>(menu->items.size())) return;
  const MenuItem& item = *menu->items[static_cast<size_t>(index)];
  if (item.flags & MIF_UNSELECTABLE) return;
  if (item.flags & (MIF_SUBMENU | MIF_CALLBACK)) {
    OpenSubmenu(menu, index);
    return;
  }
  menu->chosenCommand = static_cast<int32_t>(item.command);
  menu->chosenTag = item.tag;
  menu->lastCommandTick = GetTickCount();
  menu->commandRan = 1;
  const std::string script = item.script;
  HWND host = MenuContainerHost(menu);
  ShowWindow(menu->menuWindow, SW_HIDE);
  if (!script.empty() && host) PostDeferredScript(host, script);
}

// Opens the submenu of a sub-menu or callback item (a callback item asks the page for it) at
// the item's top-right corner and tracks it from here; a command chosen there is this menu's
// command and closes it. False when there is no submenu to open.
bool OpenSubmenu(VMENUWINDOW* menu, int32_t index) {
  if (menu->openSubmenu) return false;
  const MenuItem& item = *menu->items[static_cast<size_t>(index)];
  VMENUWINDOW* sub = item.submenu;
  if (item.flags & MIF_CALLBACK) {
    MenuCallbackHook hook;
    {
      std::lock_guard<std::mutex> guard(g_lock);
      hook = g_callbackHook;
    }
    const uint32_t command = static_cast<uint32_t>(item.command);
    const std::string tag = item.tag;
    sub = hook ? hook(menu, command, tag) : nullptr;
    if (!VMenuWindowIsValid(menu)) return false;  // deleted by the page meanwhile
  }
  if (!VMenuWindowIsValid(sub) || sub == menu || sub->tracking) return false;
  Select(menu, index);
  VMENUWINDOW* const savedParent = sub->parentMenu;
  HWND const savedParentWindow = sub->parentWindow;
  sub->parentMenu = menu;
  sub->parentWindow = menu->menuWindow;
  sub->openerIndex = index;
  sub->opensLeft = menu->opensLeft & 1;
  menu->openSubmenu = sub;
  const RECT r = MenuItemRect(menu, index);
  POINT corner{r.right, r.top};
  ClientToScreen(menu->menuWindow, &corner);
  const int32_t chosen = TrackPopupMenuLoop(sub, corner.x, corner.y, 0x8000009, MTF_VISIBLE);
  std::string chosenTag;
  if (VMenuWindowIsValid(sub)) {
    chosenTag = sub->chosenTag;
    sub->parentMenu = VMenuWindowIsValid(savedParent) ? savedParent : nullptr;
    sub->parentWindow = savedParentWindow;
    sub->openerIndex = -1;
  }
  if (!VMenuWindowIsValid(menu)) return true;
  menu->openSubmenu = nullptr;
  if (chosen != -1) {
    menu->chosenCommand = chosen;
    menu->chosenTag = chosenTag;
    menu->lastCommandTick = GetTickCount();
    menu->commandRan = 1;
    if (IsWindow(menu->menuWindow)) ShowWindow(menu->menuWindow, SW_HIDE);
  }
  return true;
}

// The menu's skin: a copy of the class it names, made for the menu window once (the owner
// window's private classes first). Only a skin with an item layer (its second) paints menus.
VYRBASESKIN* MenuSkin(VMENUWINDOW* menu) {
  if (!menu->skinLookedUp) {
    menu->skinLookedUp = true;
    if (!menu->skinName.empty()) {
      HWND owner = menu->ownerWindow ? menu->ownerWindow : menu->menuWindow;
      if (vyr::package::DrovaHandle cls = vyr::package::VYRLookupSkin(HandleToId(owner), menu->skinName, true)) {
        menu->skin = SKINFromDrovaClass(*cls);
        if (menu->skin) {
          menu->skin->window = menu->menuWindow;
          SKINLoadImages(menu->skin.get());
        }
      }
    }
  }
  return menu->skin && menu->skin->layerCount >= 2 ? menu->skin.get() : nullptr;
}

// A skin colour as text is drawn with it: a colour the skin left unset is black.
uint32_t OpaqueOr(uint32_t color) { return (color >> 24) == 0 ? 0xFF000000u | color : color; }

void DrawItemContent(HDC dc, const MenuItem& item, const RECT& r, uint32_t color) {
  const int icon = (item.flags & MIF_NO_ICON_AREA) ? 0 : (item.flags & MIF_LARGE_ICON) ? 32 : 16;
  const int mark = (item.flags & MIF_NO_MARK_AREA) ? 0 : 16;
  if (item.flags & MIF_CHECKED) {
    const int cy = (r.top + r.bottom) / 2;
    gdi::FillRectColor(dc, {r.left + 4, cy - 3, r.left + 10, cy + 3}, color);
  }
  const SIZE text = MeasureMenuText(item.text, item.flags & MIF_BOLD);
  gdi::DrawTextAt(dc, MenuFont(item.flags & MIF_BOLD), platform::AnsiToWide(item.text), r.left + mark + icon + 4,
                  r.top + (r.bottom - r.top - text.cy) / 2, color);
  if (item.flags & (MIF_SUBMENU | MIF_CALLBACK)) {
    const int cy = (r.top + r.bottom) / 2;
    for (int k = 0; k < 4; ++k) gdi::FillRectColor(dc, {r.right - 12 + k, cy - 3 + k, r.right - 11 + k, cy + 4 - k}, color);
  }
}

// Paints the menu from its skin: the skin's layers over the window, the item layer behind the
// selected item (the skin's menu reserve area stays free), and the skin's text, separator and
// disabled colours.
void PaintSkinnedMenu(HDC dc, const RECT& client, VMENUWINDOW* menu, VYRBASESKIN* skin) {
  SKINPaintLayers(skin, dc, &client, 0, 0, client.right, client.bottom);
  for (size_t i = 0; i < menu->items.size(); ++i) {
    const MenuItem& item = *menu->items[i];
    const RECT r = MenuItemRect(menu, static_cast<int32_t>(i));
    if (item.flags & MIF_SEPARATOR) {
      const int mid = (r.top + r.bottom) / 2;
      gdi::FillRectColor(dc, {r.left + 4, mid, r.right - 4, mid + 1}, OpaqueOr(SKINGetSeparatorColor(skin)));
      continue;
    }
    const bool selected = static_cast<int32_t>(i) == menu->selection && !(item.flags & MIF_UNSELECTABLE);
    if (selected) SKINPaintListItem(skin, dc, r, SKIN_STATE_OVER);
    const uint32_t color = (item.flags & MIF_DISABLED)
                               ? OpaqueOr(SKINGetDisabledColor(skin))
                               : OpaqueOr(SKINGetColorAreaRecord(1, skin, selected ? SKIN_STATE_OVER : SKIN_STATE_NORMAL));
    DrawItemContent(dc, item, r, color);
  }
}

void PaintMenu(HWND window) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  if (!dc) return;
  RECT client;
  GetClientRect(window, &client);
  if (VMENUWINDOW* menu = MenuOf(window)) {
    if (VYRBASESKIN* skin = MenuSkin(menu)) {
      PaintSkinnedMenu(dc, client, menu, skin);
      EndPaint(window, &paint);
      return;
    }
  }
  gdi::FillRectColor(dc, client, kMenuBorder);
  gdi::FillRectColor(dc, {client.left + 1, client.top + 1, client.right - 1, client.bottom - 1}, kMenuBackground);
  if (VMENUWINDOW* menu = MenuOf(window)) {
    for (size_t i = 0; i < menu->items.size(); ++i) {
      const MenuItem& item = *menu->items[i];
      const RECT r = MenuItemRect(menu, static_cast<int32_t>(i));
      if (item.flags & MIF_SEPARATOR) {
        const int mid = (r.top + r.bottom) / 2;
        gdi::FillRectColor(dc, {r.left + 4, mid, r.right - 4, mid + 1}, kMenuSeparatorLine);
        continue;
      }
      if (static_cast<int32_t>(i) == menu->selection && !(item.flags & MIF_UNSELECTABLE))
        gdi::FillRectColor(dc, r, kMenuSelection);
      DrawItemContent(dc, item, r, (item.flags & MIF_DISABLED) ? 0xFF8D8D8D : 0xFF000000);
    }
  }
  EndPaint(window, &paint);
}

LRESULT MenuWindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (RegisterWindowOnCreate(reinterpret_cast<MEASUREITEMSTRUCT*>(lParam), window, msg) == 1) return 1;
  if (msg == WM_CREATE) {
    SetPropA(window, kRecordProperty, reinterpret_cast<const CREATESTRUCTA*>(lParam)->lpCreateParams);
    return 0;
  }
  VMENUWINDOW* menu = MenuOf(window);
  if (msg == WM_NCDESTROY) {
    // Also when the menu went first (deleted while its window was up): the window's own
    // records go with the window.
    RemovePropA(window, kRecordProperty);
    RemoveWindowParam(window);
    UnregisterWindow(window);
    if (menu && menu->menuWindow == window) menu->menuWindow = nullptr;
    return DefWindowProcA(window, msg, wParam, lParam);
  }
  if (!menu) return DefWindowProcA(window, msg, wParam, lParam);
  const int32_t x = static_cast<int16_t>(lParam & 0xFFFF), y = static_cast<int16_t>((lParam >> 16) & 0xFFFF);
  switch (msg) {
    case WM_PAINT:
      PaintMenu(window);
      return 0;
    case WM_MOUSEMOVE: {
      const int32_t index = MenuItemFromPoint(menu, x, y);
      if (index >= 0 && !(menu->items[static_cast<size_t>(index)]->flags & MIF_UNSELECTABLE)) Select(menu, index);
      return 0;
    }
    case WM_LBUTTONDOWN: {
      if (menu->commandRan && GetTickCount() - menu->lastCommandTick < kMenuClickGuardMs) return 0;
      const int32_t index = MenuItemFromPoint(menu, x, y);
      if (index < 0) return 1;
      if (!(menu->items[static_cast<size_t>(index)]->flags & MIF_UNSELECTABLE)) Select(menu, index);
      menu->pressed = 1;
      return 0;
    }
    case WM_LBUTTONUP: {
      const bool pressed = menu->pressed != 0;
      menu->pressed = 0;
      const int32_t index = MenuItemFromPoint(menu, x, y);
      if (pressed && index >= 0) Execute(menu, index);
      return 0;
    }
    case WM_RBUTTONDOWN: {
      const int32_t index = MenuItemFromPoint(menu, x, y);
      if (index < 0 || menu->items[static_cast<size_t>(index)]->command == 0) return 0;
      const MenuItem& item = *menu->items[static_cast<size_t>(index)];
      const uint32_t command = static_cast<uint32_t>(item.command);
      const std::string tag = item.tag;
      MenuContextHook hook;
      {
        std::lock_guard<std::mutex> guard(g_lock);
        hook = g_contextHook;
      }
      if (hook) hook(menu, command, tag);
      return 0;
    }
    case WM_KEYDOWN:
      if (wParam == VK_UP || wParam == VK_DOWN) {
        StepMenuSelection(menu, wParam == VK_UP ? -1 : 1);
        return 0;
      }
      if (wParam == VK_RIGHT) {
        if (menu->selection >= 0 &&
            (menu->items[static_cast<size_t>(menu->selection)]->flags & (MIF_SUBMENU | MIF_CALLBACK)))
          OpenSubmenu(menu, menu->selection);
        return 0;
      }
      if (wParam == VK_RETURN) {
        Execute(menu, menu->selection);
        return 0;
      }
      return 1;
  }
  return DefWindowProcA(window, msg, wParam, lParam);
}

void RegisterMenuClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = MenuWindowProc;
    wc.lpszClassName = kClassName;
    RegisterClassA(&wc);
  });
}

bool PointInWindow(HWND window, POINT screen) {
  RECT r{};
  return IsWindow(window) && GetWindowRect(window, &r) && screen.x >= r.left && screen.x < r.right &&
         screen.y >= r.top && screen.y < r.bottom;
}

// The root of a submenu chain.
VMENUWINDOW* RootMenu(VMENUWINDOW* menu) {
  for (int depth = 0; depth < 64 && VMenuWindowIsValid(menu->parentMenu); ++depth) menu = menu->parentMenu;
  return menu;
}

// Raises a menu event on the menu's page; 0 when the menu belongs to no page.
int RaiseMenuEvent(VMENUWINDOW* menu, const char* event, const std::vector<WindowEventArg>& args) {
  if (!MenuContainerHost(menu)) return 0;
  return RaiseWindowEvent(menu->ownerWindow, event, args, kEventActionAnswer);
}

// The command (-1 for none) and tag of the root menu's selected item.
std::pair<int32_t, std::string> RootSelection(VMENUWINDOW* menu) {
  VMENUWINDOW* root = RootMenu(menu);
  if (root->selection < 0 || root->selection >= static_cast<int32_t>(root->items.size())) return {-1, {}};
  const MenuItem& item = *root->items[static_cast<size_t>(root->selection)];
  return {static_cast<int32_t>(item.command), item.tag};
}

}  // namespace

HWND MenuContainerHost(VMENUWINDOW* menu) {
  if (!VMenuWindowIsValid(menu) || !IsWindow(menu->ownerWindow)) return nullptr;
  BaseWindowHandle record = GetTopBaseWindow(menu->ownerWindow);
  return IsBaseWindowHandleValid(record) ? FindBrowserHostChild(record->window) : nullptr;
}

int32_t MenuItemFromPoint(VMENUWINDOW* menu, int32_t x, int32_t y) {
  if (!VMenuWindowIsValid(menu)) return -1;
  for (size_t i = 0; i < menu->items.size(); ++i) {
    const RECT r = MenuItemRect(menu, static_cast<int32_t>(i));
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return static_cast<int32_t>(i);
  }
  return -1;
}

RECT MenuItemRect(VMENUWINDOW* menu, int32_t index) {
  if (!VMenuWindowIsValid(menu) || index < 0 || index >= static_cast<int32_t>(menu->items.size())) return {};
  auto heightOf = [](MenuItem& item) {
    if (item.height <= 0) item.height = MenuItemHeight(item, MeasureMenuText);
    return item.height;
  };
  int32_t top = kFrame.top;
  for (int32_t i = 0; i < index; ++i) top += heightOf(*menu->items[static_cast<size_t>(i)]);
  const int32_t height = heightOf(*menu->items[static_cast<size_t>(index)]);
  const int32_t width = menu->rect.right - menu->rect.left;
  return {kFrame.left, top, width - kFrame.right, top + height};
}

bool StepMenuSelection(VMENUWINDOW* menu, int direction) {
  if (!VMenuWindowIsValid(menu)) return false;
  const int32_t count = static_cast<int32_t>(menu->items.size());
  // At most one pass over the items: a menu whose items are all unselectable ends here.
  int32_t index = menu->selection < 0 && direction > 0 ? -1 : menu->selection;
  if (menu->selection < 0 && direction < 0) index = count;
  for (int32_t step = 0; step < count; ++step) {
    index += direction;
    if (index < 0 || index >= count) return false;
    if (!(menu->items[static_cast<size_t>(index)]->flags & MIF_UNSELECTABLE)) {
      Select(menu, index);
      return true;
    }
  }
  return false;
}

bool HideCurrentPopupMenu() {
  HWND current;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    current = g_currentMenu;
  }
  VMENUWINDOW* menu = IsWindow(current) ? MenuOf(current) : nullptr;
  if (!menu || menu->ignoreAutoHide) return false;
  ShowWindow(current, SW_HIDE);
  std::lock_guard<std::mutex> guard(g_lock);
  if (g_currentMenu == current) g_currentMenu = nullptr;
  return true;
}

void SetMenuCallbackHook(MenuCallbackHook hook) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_callbackHook = std::move(hook);
}

void SetMenuContextHook(MenuContextHook hook) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_contextHook = std::move(hook);
}

void SetMenuShownHook(MenuShownHook hook) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_hook = std::move(hook);
}

int32_t TrackPopupMenuLoop(VMENUWINDOW* menu, int32_t x, int32_t y, uint32_t placementMode, uint32_t trackFlags) {
  if (!VMenuWindowIsValid(menu)) return -1;
  menu->placementMode = placementMode;
  menu->trackFlags = trackFlags;
  menu->tracking = 1;
  menu->chosenCommand = -1;
  menu->chosenTag.clear();
  menu->closeReason = 0;
  CollapseMenuSeparators(menu);
  if (menu->items.empty()) {
    menu->tracking = 0;
    return -1;
  }
  const auto [selectedCommand, selectedTag] = RootSelection(menu);
  if (RaiseMenuEvent(menu, "VYROnBeforeTrackMenu",
                     {selectedCommand, static_cast<int32_t>(menu->alignment), selectedTag}) == kEventActionCancel ||
      !VMenuWindowIsValid(menu)) {
    if (VMenuWindowIsValid(menu)) menu->tracking = 0;
    return -1;
  }

  RegisterMenuClass();
  HWND window = CreateWindowExA(WS_EX_TOOLWINDOW, kClassName, "", WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0,
                                0, 0, nullptr, nullptr, nullptr, menu);
  if (!window) return -1;
  menu->menuWindow = window;
  BaseWindowHandle record(new VYRBASEWINDOW);
  record->window = window;
  record->name = "PopupMenu";
  record->windowFlags = WF_POPUP_MENU;
  AttachBaseWindow(window, record);
  if (!(trackFlags & MTF_TAKEFOCUS)) SetPropA(window, "NOACTIVATE", reinterpret_cast<HANDLE>(1));

  if (x == -1 && y == -1) {
    POINT cursor{};
    GetCursorPos(&cursor);
    x = cursor.x;
    y = cursor.y;
  }
  const MenuSize size = MeasurePopupMenu(menu, MeasureMenuText);
  MenuPlacementInput in;
  in.bounds = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  in.position = {x, y};
  in.width = size.width;
  in.naturalHeight = size.naturalHeight;
  in.requestedWidth = menu->requestedWidth;
  in.requestedHeight = menu->requestedHeight;
  in.frame = kFrame;
  in.submenu = menu->parentMenu != nullptr;
  in.placementMode = placementMode;
  in.opensLeft = (menu->opensLeft & 1) != 0;
  const MenuPlacement placed = PlacePopupMenu(in);
  menu->rect = placed.rect;
  menu->position = {placed.rect.left, placed.rect.top};
  menu->alignment = placed.alignment;
  menu->opensLeft = placed.opensLeft ? 1 : 0;
  menu->scrollButtons = placed.scrollButtons ? 1 : 0;
  SetWindowPos(window, nullptr, placed.rect.left, placed.rect.top, placed.rect.right - placed.rect.left,
               placed.rect.bottom - placed.rect.top, SWP_NOZORDER | SWP_NOACTIVATE);

  const int trackAnswer = RaiseMenuEvent(
      menu, "VYROnTrackMenu",
      {selectedCommand, static_cast<int32_t>(placed.rect.left), static_cast<int32_t>(placed.rect.top), x, y,
       static_cast<int32_t>(placed.rect.right - placed.rect.left),
       static_cast<int32_t>(placed.rect.bottom - placed.rect.top), placed.scrollButtons,
       static_cast<int32_t>(placed.alignment), selectedTag});
  if (!VMenuWindowIsValid(menu)) return -1;  // deleted by the page
  if (trackAnswer == kEventActionCancel) {
    menu->tracking = 0;
    if (IsWindow(window)) DestroyWindow(window);
    return -1;
  }
  if (trackFlags & MTF_CALCULATEAREA) {
    DestroyWindow(window);
    return -1;
  }
  if (trackFlags & MTF_VISIBLE) {
    SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW | SWP_NOACTIVATE);
  }
  Repaint(window);
  if (trackFlags & MTF_NOMODAL) return menu->chosenCommand;
  if (!menu->parentWindow) {
    HideCurrentPopupMenu();
    std::lock_guard<std::mutex> guard(g_lock);
    g_currentMenu = window;
  }

  MenuShownHook hook;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    hook = g_hook;
  }
  if (hook)
    hook(window, menu);
  else if (!platform::user::PresenterActive())
    ShowWindow(window, SW_HIDE);  // nobody can choose an item

  MSG msg;
  MSG outsidePress{};
  bool pressedOutside = false;
  while (IsWindow(window) && IsWindowVisible(window)) {
    const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
    if (got == 0) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    if (got == -1) break;
    TranslateMessage(&msg);
    if (msg.message == WM_LBUTTONDOWN || msg.message == WM_RBUTTONDOWN) {
      POINT screen = msg.pt;
      if (msg.hwnd != window && !PointInWindow(window, screen)) {
        menu->closeReason = kMenuCloseOutside;
        HideCurrentPopupMenu();
        outsidePress = msg;
        pressedOutside = true;
        break;
      }
    }
    if (msg.message == WM_KEYDOWN) {
      if (SendMessageA(window, WM_KEYDOWN, msg.wParam, msg.lParam) == 0) {
        if (!IsWindowVisible(window)) menu->closeReason = kMenuCloseHidden;
        continue;
      }
      if (msg.wParam == VK_ESCAPE) {
        menu->closeReason = kMenuCloseEscape;
        break;
      }
      if (msg.wParam == VK_LEFT && menu->parentMenu) {
        menu->closeReason = kMenuCloseLeft;
        break;
      }
    }
    DispatchMessageA(&msg);
    if (!IsWindowVisible(window) && !menu->closeReason) menu->closeReason = kMenuCloseHidden;
  }
  {
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_currentMenu == window) g_currentMenu = nullptr;
  }
  if (VMenuWindowIsValid(menu)) {
    menu->tracking = 0;
    menu->selection = -1;
  }
  int afterAnswer = 0;
  if (VMenuWindowIsValid(menu)) {
    afterAnswer = RaiseMenuEvent(menu, "VYROnAfterTrackMenu",
                                 {menu->chosenCommand, menu->commandData, menu->closeReason,
                                  static_cast<int32_t>(menu->alignment), menu->chosenTag});
  }
  // The press that closed the menu still reaches the window it was meant for, unless the page
  // kept it.
  if (pressedOutside && afterAnswer != kEventActionCancel)
    PostMessageA(outsidePress.hwnd, outsidePress.message, outsidePress.wParam, outsidePress.lParam);
  if (IsWindow(window)) DestroyWindow(window);
  return VMenuWindowIsValid(menu) ? menu->chosenCommand : -1;
}

}  // namespace vyr::ui
