// The popup menu model: one record per menu ("+VMENUWINDOW") with its items in menu order,
// the item flag words and the option words of menus and tracking. The popup window, its
// layout and tracking build on this; a record is used only on the thread that tracks it.
// Records are found through a registry of live records, so a destroyed menu is never reached.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch.h"
#include "platform/user/user.h"
#include "ui/image/image.h"
#include "ui/markup/markup.h"
#include "ui/skin/skin.h"
#include "ui/window/cursors.h"

namespace vyr::ui {

// Item flags.
constexpr uint32_t MIF_UNSELECTABLE = 0x1;
constexpr uint32_t MIF_DISABLED = 0x2;
constexpr uint32_t MIF_BOLD = 0x4;
constexpr uint32_t MIF_SEPARATOR = 0x10;
constexpr uint32_t MIF_TITLE_SEPARATOR = 0x20;
constexpr uint32_t MIF_SUBMENU = 0x40;
constexpr uint32_t MIF_EDIT = 0x80;  // "edit-box"
constexpr uint32_t MIF_COLOR = 0x100;
constexpr uint32_t MIF_CALLBACK = 0x200;
constexpr uint32_t MIF_ASCENDING = 0x2000;
constexpr uint32_t MIF_DESCENDING = 0x4000;
constexpr uint32_t MIF_CHECKED = 0x8000;
constexpr uint32_t MIF_LARGE_ICON = 0x10000;
constexpr uint32_t MIF_NO_ICON_AREA = 0x80000;
constexpr uint32_t MIF_TITLE_DESCRIPTION = 0x100000;
constexpr uint32_t MIF_NO_MARK_AREA = 0x200000;
constexpr uint32_t MIF_NO_MARGINS = 0x400000;
constexpr uint32_t MIF_SEND_MESSAGE = 0x40000000;

// Track flags.
constexpr uint32_t MTF_TAKEFOCUS = 0x1;
constexpr uint32_t MTF_CALCULATEAREA = 0x2;
constexpr uint32_t MTF_NOMODAL = 0x4;
constexpr uint32_t MTF_VISIBLE = 0x8;

// Where the commands of a tracked menu go: a window, or (this value) only the tracking's answer.
inline HWND const kMenuTargetScript = reinterpret_cast<HWND>(static_cast<intptr_t>(-1));

// Longest menu name and skin name kept (longer ones are cut, never copied past the field).
constexpr size_t kMenuNameLimit = 260;
constexpr size_t kMenuSkinNameLimit = 262;

struct VMENUWINDOW;

struct MenuItem {
  HWND editWindow = nullptr;
  BitmapHandle image;  // the strip of the item's image list (16-pixel cells); empty: the skin's glyphs
  int32_t imageIndex = -1;
  intptr_t command = 0;           // a command id; for a sub-menu item the id of its submenu
  VMENUWINDOW* submenu = nullptr;  // the submenu of a sub-menu item
  uint32_t flags = 0;
  int32_t textWidth = 0;
  int32_t height = 0;  // measured by the last layout
  int32_t paintedState = -1;
  std::unique_ptr<VYRTEXTOUT> markup;  // the text laid out by its last paint (links work on it)
  std::string text;
  std::string tag;
  std::string script;
  bool IsSeparator() const { return (flags & (MIF_SEPARATOR | MIF_TITLE_SEPARATOR)) != 0; }
};

struct VMENUWINDOW {
  char tag[65] = "+VMENUWINDOW";
  uint32_t id = 0;  // the number by which script and events know the menu (never an address)
  std::string name;
  std::string skinName;
  HWND ownerWindow = nullptr;
  HWND menuWindow = nullptr;
  HWND parentWindow = nullptr;
  int32_t chosenCommand = -1;
  std::string commandData;
  std::string chosenTag;
  VMENUWINDOW* openSubmenu = nullptr;
  VMENUWINDOW* parentMenu = nullptr;
  VMENUWINDOW* attachedSubmenu = nullptr;
  std::vector<std::unique_ptr<MenuItem>> items;
  int32_t openerIndex = -1;
  int32_t requestedWidth = -1;
  int32_t requestedHeight = -1;
  uint32_t alignment = 0;
  int32_t selection = -1;
  uint32_t hoverStart = 0xFFFFFFFF;
  int32_t tracking = 0;
  uint32_t opensLeft = 0;
  int32_t ignoreAutoHide = 0;
  int32_t shadow = 0;
  int32_t scrollButtons = 0;
  RECT rect{};
  POINT position{};
  uint32_t placementMode = 0;
  uint32_t trackFlags = 0;
  int32_t closeReason = 0;
  int32_t pressed = 0;
  uint32_t lastCommandTick = 0;
  int32_t commandRan = 0;  // lastCommandTick is meaningful
  int32_t dispatching = 0;
  int32_t submenuJustOpened = 0;
  // Where the pointer was last seen over the menu window (client coordinates).
  POINT lastPointer{-32768, -32768};
  HWND target = nullptr;  // where the tracking's commands go (kMenuTargetScript: nowhere)
  // A page element whose "oncontextmenu" handler hears the menu's events instead of the page's
  // own script (held with a reference while the record lives).
  platform::ComPtr<IDispatch> elementTarget;
  // The menu's own copy of its skin class (looked up once, when first painted); empty when the
  // menu names no class or the class is not there.
  SkinHandle skin;
  bool skinLookedUp = false;
  // The override cursor the menu's window shows (taken and released like a skin's slot).
  CursorSlot cursorSlot;
};

VMENUWINDOW* CreateVMenuWindowRecord(const char* name, const char* skinName, HWND owner, int32_t width,
                                     int32_t height);
bool VMenuWindowIsValid(const VMENUWINDOW* record);
// The live menu with this id, or null.
VMENUWINDOW* VMenuWindowFromId(uint32_t id);
// Hides the menu window and frees every item.
int ResetMenuItems(VMENUWINDOW* record);
void ResetMenuItemLayouts(VMENUWINDOW* record);
// Frees the record; every menu linked to it forgets it first.
void VMENUWINDOW_Delete(VMENUWINDOW* record);

uint32_t ParseMenuItemFlags(const char* style);
// "shadow", "ignoreautohide": sets the record's fields.
void ParseMenuOptions(const char* options, VMENUWINDOW* record);
// Track flags of an option text; no text at all means "visible".
uint32_t ParseTrackOptions(const char* options);
// The next automatic command for an item of `menu` (from the process-wide counter, which
// starts at 65536): never the command of an item the menu already has, so a page's own
// numbers and the automatic ones cannot stand for the same choice.
int32_t NextAutomaticCommand(const VMENUWINDOW* menu);

// `image`: the strip of the item's image list; `submenu`: the menu a sub-menu item opens.
int AddMenuItem(uint32_t flags, VMENUWINDOW* menu, intptr_t command, const char* text, const char* script,
                int32_t position, int32_t imageIndex, const char* tag, BitmapHandle image = {},
                VMENUWINDOW* submenu = nullptr);
int AddMenuSeparator(int32_t position, VMENUWINDOW* menu, const char* title);
int AppendMenuCommandItem(const char* text, VMENUWINDOW* menu, intptr_t command);
// Adjacent separators collapse (a title separator wins); a plain separator goes from either end.
int CollapseMenuSeparators(VMENUWINDOW* record);

// The extent a menu gets for a requested width or height: a positive request is fixed, -1 and
// 0 are automatic, and a request below -1 caps the natural extent at its absolute value.
int32_t MenuExtent(int32_t requested, int32_t natural);

}  // namespace vyr::ui
