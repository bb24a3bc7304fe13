// The child controls inside container windows: which of them the skin paints, the checked
// state of skinned buttons, list views set up in the skin's colours, the subclassing that
// makes every child control owner-drawn and routes the container's registered messages to it,
// and the subclass procedure's answers to the controls' own messages (focus and selection,
// check states, wheel and arrow keys of tree views, z-order and hit tests).
#pragma once

#include <functional>
#include <vector>

#include "platform/user/controls.h"
#include "platform/user/user.h"
#include "ui/skin/skin.h"

namespace vyr::ui {

// ---- Control classes ----
// 1 for a class the skin paints over (anything outside the browser window and the native
// controls); for "Internet Explorer_Server", BUTTON, EDIT, progress, combo box, list and tree
// views, tab controls and list boxes, 1 only when the skin of the child's window record draws
// the frame.
int IsSkinPaintedChild(HWND child);
// Sets or removes "checked" and switches the window's own skin to the state set "selected" or
// "default". 1.
int SetCheckedState(HWND window, bool checked);
// The list view's background, text background and colours from the first colour area of its
// own skin (alpha dropped): the background colours from the area's back colour, the text from
// its fore colour. 0 without a skin of its own.
int ApplyListViewSkinColors(HWND list);
// Empties the list view, adds the label and info tips, full-row select and header drag (0x4430)
// to its extended style, applies the skin colours and subclasses its children. 1.
int ResetListView(HWND list);
// Deletes the item's children one by one with redrawing off, collapsing (and resetting) the
// item once it has none. The last deletion's result; 0 when there was no child.
int DeleteTreeViewChildren(HWND tree, HTREEITEM item);

// ---- Subclassing ----
// Control identifiers with a fixed role.
constexpr int kContainerTabControlId = 2001;
constexpr int kSimulatedScrollBarId = 3000;

// Prepares one child control and subclasses it to ChildControlWindowProc: static controls
// become owner-drawn (except icons, frames and bitmaps), buttons owner-drawn, edit controls
// transparent (and known to a combo box around them as its "EMBEDEDIT"), only the container's
// own tab control (id 2001) is taken, without TCS_MULTILINE; every control clips its siblings
// and children and its class loses CS_HREDRAW and CS_VREDRAW. 0 (ending an enumeration) for a
// window that is no child and for a foreign tab control, else 1. A subclassed window is left
// alone.
BOOL SubclassChildControlProc(HWND window, LPARAM unused);
int SubclassChildControl(HWND window);
// Subclasses the window's children (EnumChildWindows with SubclassChildControlProc).
void SubclassChildWindows(HWND window);
// Subclasses the window and gives it the skin (and its window record and container, when
// valid); loads the skin's images; removes "PAINTING::NO" and "PAINTING::DEFAULT". 1.
int SKINAttachChildWindow(HWND window, SkinHandle skin);

// The subclass procedure. Without "VYRWINDOWPARAM" it answers 0 to everything.
LRESULT ChildControlWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// A registered message of the container handled by another layer (posted script calls,
// member calls, socket events, behaviours): true when the handler took the message, with its
// result. Handlers are asked in the order they were added.
using ChildMessageHandler = std::function<bool(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)>;
void AddChildMessageHandler(ChildMessageHandler handler);
void ClearChildMessageHandlers();

// A notification-area icon's mouse message as the container's script hears it: the event name
// and the button text, or false for a message that raises nothing.
bool NotificationAreaEvent(UINT mouseMessage, const char** event, const char** button);
// Raises the icon event (installed by the script layer): the icon's id, the event, the button
// text and the cursor position.
using NotificationAreaSink = std::function<void(HWND window, UINT iconId, const char* event, const char* button, POINT cursor)>;
void SetNotificationAreaSink(NotificationAreaSink sink);

// The container's registered messages that every child knows (timers, destroy and redraw
// requests, notification-area icons, then the added handlers). False when the message is none
// of them.
bool HandleChildRegisteredMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

// ---- The controls' own messages ----
// A tree view's hidden root item and spacer item.
constexpr const char* kTreeRootProperty = "ITEM::ROOT";
constexpr const char* kTreeDummyProperty = "ITEM::DUMMY";
constexpr const char* kWheelDeltaProperty = "MOUSEWHEEL::DELTA";
// Whether the caret may rest on a tree item (its record decides); without a test every item
// may. Installed by the tree helpers.
using TreeItemSelectableTest = bool (*)(HWND tree, HTREEITEM item);
void SetTreeItemSelectableTest(TreeItemSelectableTest test);

// The edit context menu (WM_CONTEXTMENU on EDIT and RICHEDIT20A): its items in order, each the
// edit message the control gets when it is chosen (0: a separator). "Desfazer" and a separator
// when the control can undo; "Copiar", "Recortar" and a separator with a selection; "Colar"
// when the clipboard holds text; "Limpar" with a selection; a final separator.
constexpr UINT kEditCut = 0x0300, kEditCopy = 0x0301, kEditPaste = 0x0302, kEditClear = 0x0303, kEditUndo = 0x0304;
constexpr UINT kEditCanUndo = 0x00C6;  // EM_CANUNDO
struct EditMenuItem {
  const char* text;
  UINT command;
};
std::vector<EditMenuItem> EditContextMenuItems(bool canUndo, bool hasSelection, bool clipboardHasText);
// Shows the items as the popup menu "VYRCCEditContextMenu" (300 pixels wide) at the screen
// point and answers the chosen command, 0 for none. Installed by the menu layer; without it
// the context menu shows nothing.
using EditContextMenuRunner = std::function<UINT(HWND edit, const std::vector<EditMenuItem>& items, POINT screen)>;
void SetEditContextMenuRunner(EditContextMenuRunner runner);
// A click on a column title of a header outside a list view ("oncolumnclick" of the header's
// behaviour, with the column); a header inside a list view makes the list view tell its parent
// LVN_COLUMNCLICK itself. Installed by the behaviour layer.
using HeaderColumnClickSink = std::function<void(HWND header, int column)>;
void SetHeaderColumnClickSink(HeaderColumnClickSink sink);
// Whether the clipboard holds text (installed with the clipboard; without it: no).
void SetClipboardTextProbe(bool (*probe)());
bool ClipboardTextProbeInstalled();

// The subclass procedure's handling of a control message; false when the message gets the
// saved procedure's default processing.
bool HandleChildControlMessage(HWND window, WNDPROC saved, UINT message, WPARAM wParam, LPARAM lParam,
                               LRESULT* result);
// The tree-view keys: Home, End, the arrows (past items that may not be selected, never
// looping), Add and Subtract, the page keys; other messages than key downs are swallowed.
LRESULT TreeViewKeyMessage(HWND tree, WNDPROC saved, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace vyr::ui
