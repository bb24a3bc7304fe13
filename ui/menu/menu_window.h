// The popup menu window ("VYRCC Menu Window") and its tracking loop: the window draws the
// items of its menu record (from the skin class the menu names when it has an item layer, else
// in the plain look below), follows the pointer and the arrow keys, executes an item on a
// press and release over it (or Return), and closes on Escape, on a press outside the menu
// or when it is hidden. Tracking runs a message loop of its own on the calling thread and
// answers the chosen command (-1 for none).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ui/menu/menu_layout.h"
#include "ui/menu/menu_model.h"
#include "ui/window/window_events.h"

namespace vyr::ui {

constexpr int kMenuCloseOutside = 1;
constexpr int kMenuCloseEscape = 2;
constexpr int kMenuCloseHidden = 4;
constexpr int kMenuCloseLeft = 16;
// A press on an item this soon after a command ran from the same menu is ignored.
constexpr uint32_t kMenuClickGuardMs = 2000;
// The pointer resting this long on a sub-menu item opens its submenu; the menu looks every
// kMenuHoverCheckMs while an item is selected.
constexpr uint32_t kMenuHoverOpenMs = 500;
constexpr uint32_t kMenuHoverCheckMs = 50;
constexpr UINT_PTR kMenuHoverTimer = 40;

constexpr uint32_t kMenuBackground = 0xFFF2F2F2;
constexpr uint32_t kMenuBorder = 0xFF999999;
constexpr uint32_t kMenuSelection = 0xFF91C9F7;
constexpr uint32_t kMenuSeparatorLine = 0xFFD7D7D7;
constexpr uint32_t kMenuFieldBackground = 0xFFFFFFFF;  // behind an item with an edit field
constexpr uint32_t kMenuText = 0xFF000000;
constexpr uint32_t kMenuDisabledText = 0xFF8D8D8D;

// Where the parts of an item go inside its rectangle (client coordinates of the menu window):
// the mark area (check mark), the icon box, the text, the right glyph (sub-menu arrow, sort
// arrow) and, for an edit-box item, its field. Empty rectangles for parts the item has not.
struct MenuItemParts {
  RECT mark{}, icon{}, text{}, glyph{}, field{}, fieldMarker{};
  RECT line{};  // a separator's line, a title separator's underline (one pixel high)
};
// `hasData`: the edit field holds text (the field leaves room for its marker).
MenuItemParts MenuItemLayout(const MenuItem& item, const RECT& rect, bool hasData);

// Placement of a menu measured with "calculatearea" (or of the last showing).
struct MenuTrackPlacement {
  POINT mouse{};   // the placed position
  RECT window{};   // the menu window's rectangle
  bool arrows = false;
  uint32_t alignment = 0;
};

// Tracks the menu at (x, y) (-1, -1: the cursor). Commands of items without a script go to
// `target` as WM_COMMAND (or, for items flagged 0x40000000, as the command itself sent as a
// message); kMenuTargetScript reports them only as the answer. With "calculatearea" the menu is
// only placed: `placement` receives where and the answer is -1. A given `element` becomes the
// menu's element target (kept until another replaces it or the menu goes).
int32_t TrackPopupMenuLoop(VMENUWINDOW* menu, int32_t x, int32_t y, uint32_t placementMode, uint32_t trackFlags,
                           HWND target = kMenuTargetScript, MenuTrackPlacement* placement = nullptr,
                           IDispatch* element = nullptr);
// The item index under a point of the menu window's client area, -1 for none.
int32_t MenuItemFromPoint(VMENUWINDOW* menu, int32_t x, int32_t y);
// Client rectangle of an item.
RECT MenuItemRect(VMENUWINDOW* menu, int32_t index);
// Moves the selection one selectable item up or down; false at either end (also when no item
// can be selected at all).
bool StepMenuSelection(VMENUWINDOW* menu, int direction);
// The browser host child of the container a menu belongs to (that of its owner window), or
// null. Item scripts run in that page and the menu's events are raised there.
HWND MenuContainerHost(VMENUWINDOW* menu);
// Hides the current root popup menu unless it ignores auto-hide; true when one was found.
bool HideCurrentPopupMenu();

// Called with each menu window once it is placed, painted and shown, before its loop runs:
// an input source answers it from here. Without a source and without a display a menu
// closes at once with no command, since nobody can choose one.
// Start-up installs HideMenuWithoutDisplay (also used while none is set).
using MenuShownHook = std::function<void(HWND menuWindow, VMENUWINDOW* menu)>;
void SetMenuShownHook(MenuShownHook hook);
bool MenuShownHookInstalled();
// On a display the menu's loop waits for the user; without one the menu is hidden at once.
void HideMenuWithoutDisplay(HWND menuWindow, VMENUWINDOW* menu);

// Called when the right button is pressed on an item that has a command, with the menu, the
// command and the item's tag; the script layer tells the menu's page from here.
using MenuContextHook = std::function<void(VMENUWINDOW* menu, uint32_t command, const std::string& tag)>;
void SetMenuContextHook(MenuContextHook hook);

// Asked when a callback item is opened, with the menu, the item's command and tag: the menu to
// open as its submenu, or null for none.
using MenuCallbackHook = std::function<VMENUWINDOW*(VMENUWINDOW* menu, uint32_t command, const std::string& tag)>;
void SetMenuCallbackHook(MenuCallbackHook hook);

// Raises a tracking event ("VYROnBeforeTrackMenu", "VYROnQueryMenuClass", "VYROnTrackMenu",
// "VYROnAfterTrackMenu") at the menu's element target instead of the page: the element's
// handler hears the event's name followed by its arguments (the question for the menu's class
// also the menu's container object before the name), and its answer is read as an action code. Installed by the
// script layer; the hooks above serve element targets themselves.
using MenuElementEventHook =
    std::function<int(VMENUWINDOW* menu, const char* event, const std::vector<WindowEventArg>& args)>;
void SetMenuElementEventHook(MenuElementEventHook hook);

}  // namespace vyr::ui
