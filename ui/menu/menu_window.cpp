// The menu window: drawing, pointer and keys, and the tracking loop.
#include "ui/menu/menu_window.h"

#include <algorithm>
#include <mutex>

#include "core/runtime/scanner.h"
#include "core/window_classes.h"
#include "platform/gdi/gdi.h"
#include "platform/text.h"
#include "platform/time.h"
#include "platform/user/controls.h"
#include "platform/user/input.h"
#include "platform/user/monitor.h"
#include "ui/image/draw.h"
#include "ui/markup/markup.h"
#include "ui/skin/drova_skins.h"
#include "ui/skin/paint.h"
#include "ui/values/values.h"
#include "ui/window/container_window.h"
#include "ui/window/edit_keys.h"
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
MenuElementEventHook g_elementHook;
HWND g_currentMenu = nullptr;

// Item texts are markup, measured and drawn by the text renderer in the system font.
constexpr const char* kMenuFace = "Segoe UI";
constexpr int32_t kMenuFontSize = 12;

SIZE MeasureMenuText(const std::string& text, bool bold) {
  if (text.empty()) return {0, 0};
  RECT rect{0, 0, 0, 0};
  DrawTextWithFont(nullptr, TextDrawContext{}, platform::AnsiToWide(text), &rect, kMenuFace, kMenuFontSize,
                   0xFF000000, TEXTOUT_MEASURE | (bold ? TEXTOUT_BOLD : 0));
  return {rect.right - rect.left, rect.bottom - rect.top};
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
  // A newly selected item starts its hover: should the pointer rest on a sub-menu item, its
  // submenu opens without a click.
  menu->hoverStart = GetTickCount();
  if (IsWindow(menu->menuWindow)) SetTimer(menu->menuWindow, kMenuHoverTimer, kMenuHoverCheckMs, nullptr);
}

bool OpenSubmenu(VMENUWINDOW* menu, int32_t index);

// The hover check, made once the pointer has rested a moment. With a submenu open: a pointer
// resting on another item of this menu closes the submenu (one passing over other items on
// its way to the submenu does not rest, so the submenu stays). Otherwise the selected sub-menu
// item, still under the pointer after the hover time, opens its submenu.
void CheckMenuHover(HWND window, VMENUWINDOW* menu) {
  if (!IsWindowVisible(window)) return;
  if (VMENUWINDOW* sub = menu->openSubmenu) {
    if (!VMenuWindowIsValid(sub) || sub->openerIndex < 0 || menu->selection == sub->openerIndex) return;
    // The submenu goes with the submenus open from it, the deepest first: hiding a menu's
    // window ends its tracking.
    std::vector<VMENUWINDOW*> chain;
    for (VMENUWINDOW* level = sub; VMenuWindowIsValid(level) && chain.size() < 64; level = level->openSubmenu)
      chain.push_back(level);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
      if (IsWindow((*it)->menuWindow) && IsWindowVisible((*it)->menuWindow)) ShowWindow((*it)->menuWindow, SW_HIDE);
    return;
  }
  const int32_t index = menu->selection;
  if (index < 0 || index >= static_cast<int32_t>(menu->items.size()) ||
      !(menu->items[static_cast<size_t>(index)]->flags & (MIF_SUBMENU | MIF_CALLBACK))) {
    KillTimer(window, kMenuHoverTimer);
    return;
  }
  if (menu->hoverStart == 0xFFFFFFFF) menu->hoverStart = GetTickCount();
  if (GetTickCount() - menu->hoverStart < kMenuHoverOpenMs) return;
  POINT pointer{};
  GetCursorPos(&pointer);
  ScreenToClient(window, &pointer);
  if (MenuItemFromPoint(menu, pointer.x, pointer.y) != index) return;
  KillTimer(window, kMenuHoverTimer);
  OpenSubmenu(menu, index);
}

// A command ends the tracking; an item's script goes to the menu's page, to run there once
// the menu has closed and the thread is back in its own loop (never inside the menu's loop,
// which the script could otherwise re-enter by tracking a menu itself).
bool OpenSubmenu(VMENUWINDOW* menu, int32_t index);

// The text of an edit-box item's field.
std::string FieldText(const MenuItem& item) {
  if (!IsWindow(item.editWindow)) return {};
  std::string text(static_cast<size_t>(GetWindowTextLengthA(item.editWindow)) + 1, '\0');
  text.resize(static_cast<size_t>(GetWindowTextA(item.editWindow, text.data(), static_cast<int>(text.size()))));
  return text;
}

void Execute(VMENUWINDOW* menu, int32_t index) {
  if (index < 0 || index >= static_cast<int32_t>(menu->items.size())) return;
  const MenuItem& item = *menu->items[static_cast<size_t>(index)];
  if (item.flags & MIF_UNSELECTABLE) return;
  if (item.flags & (MIF_SUBMENU | MIF_CALLBACK)) {
    OpenSubmenu(menu, index);
    return;
  }
  if (menu->dispatching) return;
  menu->dispatching = 1;
  menu->chosenCommand = static_cast<int32_t>(item.command);
  menu->chosenTag = item.tag;
  // An edit-box item hands over what was typed into its field.
  menu->commandData = (item.flags & MIF_EDIT) ? FieldText(item) : std::string();
  menu->lastCommandTick = GetTickCount();
  menu->commandRan = 1;
  const std::string script = item.script;
  const uint32_t flags = item.flags;
  const WPARAM command = static_cast<WPARAM>(static_cast<uint32_t>(item.command));
  HWND host = MenuContainerHost(menu);
  HWND target = menu->target ? menu->target : menu->menuWindow;
  ShowWindow(menu->menuWindow, SW_HIDE);
  if (!script.empty()) {
    if (host) PostDeferredScript(host, script);
  } else if (target != kMenuTargetScript && IsWindow(target)) {
    // A window target hears the command as WM_COMMAND, or, for an item that asks for it, as a
    // message of its own number.
    static const char kNoScript[] = "";
    if (flags & MIF_SEND_MESSAGE)
      SendMessageA(target, static_cast<UINT>(command), 0, reinterpret_cast<LPARAM>(kNoScript));
    else
      SendNotifyMessageA(target, WM_COMMAND, command, 0);
  }
  if (VMenuWindowIsValid(menu)) menu->dispatching = 0;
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
    const MenuItem* asked = &item;
    sub = hook ? hook(menu, command, tag) : nullptr;
    if (!VMenuWindowIsValid(menu)) return false;  // deleted by the page meanwhile
    // The page may have emptied the menu meanwhile: the item must still be there.
    if (index >= static_cast<int32_t>(menu->items.size()) || menu->items[static_cast<size_t>(index)].get() != asked)
      return false;
    // The item keeps the menu the page answered: it is the item's command from now on.
    if (VMenuWindowIsValid(sub)) {
      MenuItem& kept = *menu->items[static_cast<size_t>(index)];
      kept.command = static_cast<intptr_t>(sub->id);
      kept.submenu = sub;
    }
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
  const int32_t chosen = TrackPopupMenuLoop(sub, corner.x, corner.y, 0x8000009, MTF_VISIBLE, menu->target);
  std::string chosenTag, commandData;
  if (VMenuWindowIsValid(sub)) {
    chosenTag = sub->chosenTag;
    commandData = sub->commandData;
    sub->parentMenu = VMenuWindowIsValid(savedParent) ? savedParent : nullptr;
    sub->parentWindow = savedParentWindow;
    sub->openerIndex = -1;
  }
  if (!VMenuWindowIsValid(menu)) return true;
  menu->openSubmenu = nullptr;
  // A submenu closed without a choice (Escape, Left) stays closed while the pointer rests on
  // its item: it opens again when the item is selected anew, clicked or opened with Right.
  // One closed because the pointer went on to another item leaves that item's hover running.
  if (menu->selection == index) {
    menu->hoverStart = 0xFFFFFFFF;
    if (IsWindow(menu->menuWindow)) KillTimer(menu->menuWindow, kMenuHoverTimer);
  }
  if (chosen != -1) {
    menu->chosenCommand = chosen;
    menu->chosenTag = chosenTag;
    menu->commandData = commandData;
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

// Offsets of the glyph cells in a skin's menu glyph strip.
constexpr int32_t kGlyphArrowNear = 0;
constexpr int32_t kGlyphArrow = 32;
constexpr int32_t kGlyphCheck = 64;
constexpr int32_t kGlyphAscending = 112;
constexpr int32_t kGlyphDescending = 128;
constexpr int32_t kGlyphFieldData = 144;
constexpr int32_t kArrowThreshold = 30;

int IconArea(uint32_t flags) { return (flags & MIF_NO_ICON_AREA) ? 0 : (flags & MIF_LARGE_ICON) ? 32 : 16; }
int MarkArea(const MenuItem& item) { return (item.flags & MIF_NO_MARK_AREA) || item.IsSeparator() ? 0 : 16; }

// A one-pixel line that fades in from its ends to the colour in its middle.
void DrawMenuGradientLine(HDC dc, int32_t left, int32_t y, int32_t right, uint32_t color) {
  if (right <= left) return;
  GdiplusFillGradientRect(dc, {left, y, right, y + 1}, color & 0x00FFFFFFu, color, 0, true);
}

// Draws the 16-pixel cell at `offset` of a strip into a 16 x 16 box.
bool DrawCell(HDC dc, const BitmapHandle& strip, int32_t offset, const RECT& box) {
  if (!strip || !strip->handle || offset < 0 || offset + 16 > strip->width) return false;
  ImageDrawRequest request;
  request.sourceX = offset;
  request.sourceWidth = 16;
  request.bitmap = strip;
  request.dc = dc;
  SKINDrawImage(box, std::min<int32_t>(16, strip->height), request);
  return true;
}

RECT Box16(int32_t left, const RECT& item) {
  const int32_t top = (item.top + item.bottom - 16) / 2;
  return {left, top, left + 16, top + 16};
}

// The plain look's glyphs, for menus whose skin has no glyph strip.
void DrawPlainGlyph(HDC dc, int32_t offset, const RECT& box, uint32_t color) {
  const int32_t cx = (box.left + box.right) / 2, cy = (box.top + box.bottom) / 2;
  switch (offset) {
    case kGlyphCheck:
      gdi::FillRectColor(dc, {cx - 3, cy - 3, cx + 3, cy + 3}, color);
      break;
    case kGlyphArrow:
    case kGlyphArrowNear:
      for (int k = 0; k < 4; ++k) gdi::FillRectColor(dc, {cx - 2 + k, cy - 3 + k, cx - 1 + k, cy + 4 - k}, color);
      break;
    case kGlyphAscending:
      for (int k = 0; k < 4; ++k) gdi::FillRectColor(dc, {cx - k, cy - 2 + k, cx + 1 + k, cy - 1 + k}, color);
      break;
    case kGlyphDescending:
      for (int k = 0; k < 4; ++k) gdi::FillRectColor(dc, {cx - 3 + k, cy - 1 + k, cx + 4 - k, cy + k}, color);
      break;
    case kGlyphFieldData:
      gdi::FillRectColor(dc, {cx - 2, cy - 2, cx + 2, cy + 2}, color);
      break;
  }
}

// The skin's menu glyph strip, when it has one.
BitmapHandle GlyphStrip(VYRBASESKIN* skin) {
  return skin && skin->imageList.bitmap && skin->imageList.bitmap->handle ? skin->imageList.bitmap : BitmapHandle();
}

void DrawGlyph(HDC dc, VYRBASESKIN* skin, int32_t offset, const RECT& box, uint32_t color) {
  if (!DrawCell(dc, GlyphStrip(skin), offset, box)) DrawPlainGlyph(dc, offset, box, color);
}

bool FieldHasData(const MenuItem& item) {
  return IsWindow(item.editWindow) && GetPropA(item.editWindow, "MENUEDITBOXHASDATA") != nullptr;
}

// An edit-box item's field: made on its first paint (an "EDIT" child of the menu window that
// keeps the keyboard layer of every child control), then placed where the item leaves room.
void PlaceItemField(HWND menuWindow, MenuItem& item, const RECT& field) {
  if (!IsWindow(item.editWindow)) {
    platform::user::RegisterCommonControlClasses();
    item.editWindow = CreateWindowExA(0, "EDIT", "", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN |
                                                         ES_AUTOHSCROLL,
                                      field.left, field.top, field.right - field.left, field.bottom - field.top,
                                      menuWindow, nullptr, nullptr, nullptr);
    if (!item.editWindow) return;
    SubclassKeyboardControl(item.editWindow);
    SetPropA(item.editWindow, "MENUEDITBOX", reinterpret_cast<HANDLE>(1));
    SetPropA(item.editWindow, "VMENUITEM", &item);
    return;
  }
  RECT now{};
  GetWindowRect(item.editWindow, &now);
  POINT at{field.left, field.top};
  ClientToScreen(menuWindow, &at);
  if (now.left != at.x || now.top != at.y || now.right - now.left != field.right - field.left ||
      now.bottom - now.top != field.bottom - field.top)
    SetWindowPos(item.editWindow, nullptr, field.left, field.top, field.right - field.left, field.bottom - field.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

// Paints one item: its background by its state, then from left to right the mark area (check
// mark), the icon box, the text (a colour swatch, a title with a description, or markup that
// keeps its links), the right glyph and an edit-box item's field.
void PaintMenuItem(HDC dc, VMENUWINDOW* menu, int32_t index, const RECT& r, VYRBASESKIN* skin) {
  MenuItem& item = *menu->items[static_cast<size_t>(index)];
  const bool selected = index == menu->selection && !(item.flags & MIF_UNSELECTABLE);
  const int32_t state = selected ? 1 : 0;
  if (item.paintedState != state) {
    item.markup.reset();
    item.paintedState = state;
  }
  const uint32_t separatorColor = skin ? OpaqueOr(SKINGetSeparatorColor(skin)) : kMenuSeparatorLine;
  uint32_t color;
  if (item.flags & MIF_UNSELECTABLE) {
    color = (item.flags & MIF_DISABLED) ? (skin ? OpaqueOr(SKINGetDisabledColor(skin)) : kMenuDisabledText)
                                        : (skin ? OpaqueOr(SKINGetColorAreaRecord(1, skin, SKIN_STATE_NORMAL)) : kMenuText);
  } else {
    color = skin ? OpaqueOr(SKINGetColorAreaRecord(1, skin, selected ? SKIN_STATE_OVER : SKIN_STATE_NORMAL)) : kMenuText;
    int mode = 0;
    if (menu->openSubmenu) mode = index == menu->selection ? 1 : 0;
    else if (selected) mode = 1;
    else if (item.flags & MIF_EDIT) mode = 2;
    if (mode != 0) {
      if (skin) SKINPaintListItem(skin, dc, r, mode == 1 ? SKIN_STATE_OVER : SKIN_STATE_DOWN);
      else gdi::FillRectColor(dc, r, mode == 1 ? kMenuSelection : kMenuFieldBackground);
    }
  }
  const MenuItemParts parts = MenuItemLayout(item, r, FieldHasData(item));
  if (item.flags & MIF_SEPARATOR) {
    DrawMenuGradientLine(dc, parts.line.left, parts.line.top, parts.line.right, separatorColor);
    return;
  }
  if (!IsRectEmpty(&parts.icon) && item.imageIndex >= 0) {
    const BitmapHandle strip = item.image ? item.image : GlyphStrip(skin);
    DrawCell(dc, strip, item.imageIndex * 16, Box16(parts.icon.left, r));
  }
  if ((item.flags & MIF_CHECKED) && !IsRectEmpty(&parts.mark)) DrawGlyph(dc, skin, kGlyphCheck, parts.mark, color);

  RECT text = parts.text;
  const uint32_t bold = (item.flags & MIF_BOLD) ? TEXTOUT_BOLD : 0;
  TextDrawContext context;
  context.dc = dc;
  if (item.flags & MIF_COLOR) {
    gdi::FillRectColor(dc, {text.left, text.top + 2, text.right - 2, text.bottom - 2}, ParseColorValue(item.text));
  } else if (item.flags & MIF_TITLE_DESCRIPTION) {
    const size_t feed = item.text.find('\n');
    if (feed != std::string::npos) {
      RECT title{text.left, text.top + 4, text.right, text.bottom};
      DrawTextWithFont(nullptr, context, platform::AnsiToWide(item.text.substr(0, feed)), &title, kMenuFace,
                       kMenuFontSize, color, TEXTOUT_VTOP | TEXTOUT_BOLD);
      RECT rest = text;
      DrawTextWithFont(nullptr, context, platform::AnsiToWide("[br]" + item.text.substr(feed + 1)), &rest, kMenuFace,
                       kMenuFontSize, color, TEXTOUT_VCENTER | TEXTOUT_WRAP | bold);
    } else {
      DrawTextWithFont(&item.markup, context, platform::AnsiToWide(item.text), &text, kMenuFace, kMenuFontSize, color,
                       TEXTOUT_VCENTER | bold);
    }
  } else {
    if (item.flags & MIF_TITLE_SEPARATOR)
      DrawMenuGradientLine(dc, parts.line.left, parts.line.top, parts.line.right, separatorColor);
    DrawTextWithFont(&item.markup, context, platform::AnsiToWide(item.text), &text, kMenuFace, kMenuFontSize, color,
                     TEXTOUT_VCENTER | TEXTOUT_TRIM_ELLIPSIS | TEXTOUT_WRAP | bold);
  }
  if (item.flags & (MIF_SUBMENU | MIF_CALLBACK))
    DrawGlyph(dc, skin, r.right > kArrowThreshold ? kGlyphArrow : kGlyphArrowNear, parts.glyph, color);
  else if (item.flags & MIF_ASCENDING)
    DrawGlyph(dc, skin, kGlyphAscending, parts.glyph, color);
  else if (item.flags & MIF_DESCENDING)
    DrawGlyph(dc, skin, kGlyphDescending, parts.glyph, color);
  if (item.flags & MIF_EDIT) {
    PlaceItemField(menu->menuWindow, item, parts.field);
    if (FieldHasData(item)) DrawGlyph(dc, skin, kGlyphFieldData, parts.fieldMarker, color);
  }
}

// Paints the menu: the skin's layers over the window (a frame and a background without a skin
// that has an item layer), then every item.
void PaintMenu(HWND window) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  if (!dc) return;
  RECT client;
  GetClientRect(window, &client);
  VMENUWINDOW* menu = MenuOf(window);
  VYRBASESKIN* skin = menu ? MenuSkin(menu) : nullptr;
  if (skin) {
    SKINPaintLayers(skin, dc, &client, 0, 0, client.right, client.bottom);
  } else {
    gdi::FillRectColor(dc, client, kMenuBorder);
    gdi::FillRectColor(dc, {client.left + 1, client.top + 1, client.right - 1, client.bottom - 1}, kMenuBackground);
  }
  if (menu) {
    for (size_t i = 0; i < menu->items.size(); ++i)
      PaintMenuItem(dc, menu, static_cast<int32_t>(i), MenuItemRect(menu, static_cast<int32_t>(i)), skin);
  }
  EndPaint(window, &paint);
}

int RaiseMenuEvent(VMENUWINDOW* menu, const char* event, const std::vector<WindowEventArg>& args,
                   DWORD deliveryFlags = kEventActionAnswer);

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
      // A pointer that moves has not rested yet: the hover check waits for it to stop.
      if (x != menu->lastPointer.x || y != menu->lastPointer.y) {
        menu->lastPointer = {x, y};
        if (menu->selection >= 0) SetTimer(window, kMenuHoverTimer, kMenuHoverCheckMs, nullptr);
      }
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
      if (index >= 0) {
        // A link in the item's text is followed (in the menu's page) instead of choosing it.
        MenuItem& item = *menu->items[static_cast<size_t>(index)];
        if (item.markup) {
          const int token = item.markup->HitTest(POINT{x, y});
          HWND host = MenuContainerHost(menu);
          if (token >= 0 && item.markup->ClickLink(token, host ? host : window)) return 0;
        }
      }
      if (pressed && index >= 0) {
        const bool nonModal = (menu->trackFlags & MTF_NOMODAL) && menu->tracking && !menu->parentMenu;
        Execute(menu, index);
        if (nonModal && VMenuWindowIsValid(menu) && IsWindow(window) && !IsWindowVisible(window)) {
          // A non-modal menu has no loop of its own: its tracking ends with the item's index.
          menu->tracking = 0;
          menu->chosenCommand = index;
          menu->closeReason = kMenuCloseHidden;
          RaiseMenuEvent(menu, "VYROnAfterTrackMenu",
                         {menu->chosenCommand, menu->commandData, menu->closeReason,
                          static_cast<int32_t>(menu->alignment), menu->chosenTag});
          PostMessageA(window, WM_CLOSE, 0, 0);
        }
      }
      return 0;
    }
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_TIMER:
      if (wParam != kMenuHoverTimer) break;
      CheckMenuHover(window, menu);
      return 0;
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
    // Start-up registers the class with a forwarding procedure: this is the procedure it
    // forwards to. Without start-up (a library on its own) the class is registered here.
    VYRCCSetContainerClassProc(kClassName, MenuWindowProc);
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

// Raises a menu event on the menu's page, or at its element target when it has one; 0 when
// the menu belongs to no page.
int RaiseMenuEvent(VMENUWINDOW* menu, const char* event, const std::vector<WindowEventArg>& args,
                   DWORD deliveryFlags) {
  if (!MenuContainerHost(menu)) return 0;
  if (menu->elementTarget) {
    MenuElementEventHook hook;
    {
      std::lock_guard<std::mutex> guard(g_lock);
      hook = g_elementHook;
    }
    return hook ? hook(menu, event, args) : 0;
  }
  return RaiseWindowEvent(menu->ownerWindow, event, args, deliveryFlags);
}

// The command (-1 for none) and tag of the root menu's selected item.
std::pair<int32_t, std::string> RootSelection(VMENUWINDOW* menu) {
  VMENUWINDOW* root = RootMenu(menu);
  if (root->selection < 0 || root->selection >= static_cast<int32_t>(root->items.size())) return {-1, {}};
  const MenuItem& item = *root->items[static_cast<size_t>(root->selection)];
  return {static_cast<int32_t>(item.command), item.tag};
}

}  // namespace

MenuItemParts MenuItemLayout(const MenuItem& item, const RECT& r, bool hasData) {
  MenuItemParts parts;
  const int32_t mark = MarkArea(item), icon = IconArea(item.flags);
  const int32_t margin = (item.flags & MIF_NO_MARGINS) ? 0 : 4;
  const int32_t markPart = mark ? mark + 2 : 0, iconPart = icon ? icon + 2 : 0;
  const int32_t cy = (r.top + r.bottom) / 2;
  if (item.flags & MIF_SEPARATOR) {
    int32_t left = r.left;
    // "rindent" starts the line where the texts of the other items start.
    if (FindKeywordInList(item.text.c_str(), "rindent", true)) left += markPart + iconPart + margin;
    parts.line = {left, r.top + 5, r.right, r.top + 6};
    return parts;
  }
  if (mark) parts.mark = {r.left + 2, cy - mark / 2, r.left + 2 + mark, cy - mark / 2 + mark};
  if (icon) parts.icon = {r.left + markPart, cy - icon / 2, r.left + markPart + icon, cy - icon / 2 + icon};
  const int32_t textLeft = (item.flags & MIF_TITLE_SEPARATOR) ? r.left + 4 : r.left + markPart + iconPart + margin;
  parts.text = {textLeft, r.top, r.right, r.bottom};
  if (item.flags & MIF_TITLE_SEPARATOR) parts.line = {textLeft, r.bottom - 3, r.right, r.bottom - 2};
  if (item.flags & (MIF_SUBMENU | MIF_CALLBACK | MIF_ASCENDING | MIF_DESCENDING))
    parts.glyph = {r.right - 16, cy - 8, r.right, cy + 8};
  if (item.flags & MIF_EDIT) {
    const int32_t x = r.left + item.textWidth + mark + icon + 8;
    const int32_t width = std::max<int32_t>(0, r.right - x - 4 - (hasData ? 16 : 0));
    parts.field = {x, r.top + 2, x + width, r.bottom - 2};
    if (hasData) parts.fieldMarker = {x + width, cy - 8, x + width + 16, cy + 8};
  }
  return parts;
}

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

void SetMenuElementEventHook(MenuElementEventHook hook) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_elementHook = std::move(hook);
}

void SetMenuContextHook(MenuContextHook hook) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_contextHook = std::move(hook);
}

void SetMenuShownHook(MenuShownHook hook) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_hook = std::move(hook);
}

bool MenuShownHookInstalled() {
  std::lock_guard<std::mutex> guard(g_lock);
  return static_cast<bool>(g_hook);
}

void HideMenuWithoutDisplay(HWND menuWindow, VMENUWINDOW*) {
  if (!platform::user::PresenterActive()) ShowWindow(menuWindow, SW_HIDE);  // nobody can choose an item
}

int32_t TrackPopupMenuLoop(VMENUWINDOW* menu, int32_t x, int32_t y, uint32_t placementMode, uint32_t trackFlags,
                           HWND target, MenuTrackPlacement* placement, IDispatch* element) {
  if (!VMenuWindowIsValid(menu)) return -1;
  if (element) menu->elementTarget = platform::ComPtr<IDispatch>(element);
  menu->placementMode = placementMode;
  menu->trackFlags = trackFlags;
  menu->target = target;
  menu->tracking = 1;
  menu->dispatching = 0;
  menu->chosenCommand = -1;
  menu->chosenTag.clear();
  menu->commandData.clear();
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
  // A window left open by a non-modal showing makes way for this one.
  if (IsWindow(menu->menuWindow)) DestroyWindow(menu->menuWindow);
  // Never activated: a click chooses an item and leaves the focus where it was.
  constexpr DWORD kExNoActivate = 0x08000000;  // WS_EX_NOACTIVATE
  HWND window = CreateWindowExA(WS_EX_TOOLWINDOW | kExNoActivate, kClassName, "", WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0,
                                0, 0, nullptr, nullptr, nullptr, menu);
  if (!window) return -1;
  menu->menuWindow = window;
  // The page hears the menu's name before its window gets its record; what it answers changes
  // nothing (the menu keeps its own skin class).
  RaiseMenuEvent(menu, "VYROnQueryMenuClass", {menu->name}, 0);
  if (!VMenuWindowIsValid(menu)) return -1;  // deleted by the page, its window with it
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
  // The monitor under the cursor, all of it; the whole virtual screen when the cursor is on none.
  POINT cursor{};
  GetCursorPos(&cursor);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (GetMonitorInfoA(MonitorFromPoint(cursor, MONITOR_DEFAULTTONULL), &monitor)) {
    in.bounds = monitor.rcMonitor;
  } else {
    const int left = GetSystemMetrics(SM_XVIRTUALSCREEN), top = GetSystemMetrics(SM_YVIRTUALSCREEN);
    in.bounds = {left, top, left + GetSystemMetrics(SM_CXVIRTUALSCREEN), top + GetSystemMetrics(SM_CYVIRTUALSCREEN)};
  }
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
  if (placement) {
    placement->mouse = {placed.rect.left, placed.rect.top};
    GetWindowRect(window, &placement->window);
    placement->arrows = placed.scrollButtons;
    placement->alignment = placed.alignment;
  }
  if (trackFlags & MTF_CALCULATEAREA) {
    // Only placed: the menu is not shown and not tracked.
    menu->tracking = 0;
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
  else
    HideMenuWithoutDisplay(window, menu);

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
      POINT screen{static_cast<int16_t>(msg.lParam & 0xFFFF), static_cast<int16_t>((msg.lParam >> 16) & 0xFFFF)};
      ClientToScreen(msg.hwnd, &screen);
      // Inside: the menu window, or a child of a menu window (an item's edit field).
      HWND parent = IsWindow(msg.hwnd) ? GetParent(msg.hwnd) : nullptr;
      const bool inMenuChild = parent && MenuOf(parent) != nullptr;
      if (inMenuChild && msg.message == WM_LBUTTONDOWN && GetPropA(msg.hwnd, "MENUEDITBOX") && parent == window) {
        // A press in an item's field selects the item and gives the field the keys.
        for (size_t i = 0; i < menu->items.size(); ++i)
          if (menu->items[i]->editWindow == msg.hwnd) Select(menu, static_cast<int32_t>(i));
        SetFocus(msg.hwnd);
      }
      if (msg.hwnd != window && !inMenuChild && !PointInWindow(window, screen)) {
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
