// What the control procedures share: telling the parent (WM_COMMAND codes and WM_NOTIFY
// records), the per-window state kept in a property, the painter hook, and the item list
// behind list boxes and combo boxes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/user/controls.h"

namespace platform::user::controls {

inline int16_t LowSigned(LPARAM v) { return static_cast<int16_t>(v & 0xFFFF); }
inline int16_t HighSigned(LPARAM v) { return static_cast<int16_t>((v >> 16) & 0xFFFF); }
inline POINT PointOf(LPARAM v) { return POINT{LowSigned(v), HighSigned(v)}; }
inline bool Inside(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

// WM_COMMAND with the control's id and the code, sent to its parent (or to `to`).
void NotifyCommand(HWND control, WORD code, HWND to = nullptr);
// Fills the record's head (the control, its id, the code) and sends WM_NOTIFY to the parent;
// the parent's answer.
LRESULT NotifyParent(HWND control, UINT code, NMHDR* record);

// Runs the installed painter for the control; false when there is none (the caller then
// validates the window).
bool PaintWithPainter(HWND control, ControlKind kind);

// The state object of a control kept in a property from WM_NCCREATE to WM_NCDESTROY.
template <typename T>
T* StateOf(HWND hwnd, const char* property) {
  return static_cast<T*>(GetPropA(hwnd, property));
}

// Copies a text into a caller's buffer of `size` bytes (terminated); the count copied.
int CopyText(const std::string& text, char* buffer, int size);
// WM_SETFONT and WM_GETFONT of a control: the control keeps the font it is given (not owned)
// and draws with it. True when the message was one of the two.
bool ControlFontMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result);
// A text from a caller's pointer, at most `limit` bytes; empty for null.
std::string BoundedText(const char* text, size_t limit = 4096);

// The items of a list box (and of a combo box's list).
struct ListItem {
  std::string text;
  ULONG_PTR data = 0;
  int height = kListBoxItemHeight;
};
struct ListModel {
  std::vector<ListItem> items;
  int selected = -1;
  int top = 0;
  int itemHeight = kListBoxItemHeight;
  bool sorted = false;
  bool variable = false;  // owner-drawn with a height per item

  // Where a text goes: at `index` (-1 the end), or in order for a sorted list.
  int Insert(const std::string& text, ULONG_PTR data, int index);
  bool Remove(int index);
  // Index of the first item from after `start` (wrapping) whose text starts with (exact:
  // equals) `text`, ignoring ASCII case; -1 when none.
  int Find(const std::string& text, int start, bool exact) const;
  // The rectangle of an item in a client area `width` wide, counted from the top item.
  RECT ItemRect(int index, int width) const;
  // The item at a client point, and whether the point lies outside every item.
  int ItemFromPoint(POINT at, int width, int height, bool* outside) const;
  // How many whole items fit from the top item in `height` pixels (at least 1).
  int VisibleCount(int height) const;
  // Moves the top item so that `index` is visible in `height` pixels.
  void EnsureVisible(int index, int height);
};

// Answers the list-box messages (LB_*) on a model; `handled` false for other messages. The
// owner window receives WM_MEASUREITEM for the items of an owner-drawn variable list.
LRESULT ListModelMessage(ListModel& model, HWND hwnd, HWND measureOwner, UINT measureType, UINT msg,
                         WPARAM wParam, LPARAM lParam, bool* handled);

// Asked by GetScrollBarInfo: lParam is a VerticalExtent the control fills; TRUE when it did.
UINT VerticalExtentMessage();
struct VerticalExtent {
  int total = 0;     // content height in pixels
  int position = 0;  // pixels above the client area
};
// Fills a scroll bar's information from a control's extent.
void FillScrollBarInfo(HWND hwnd, const VerticalExtent& extent, SCROLLBARINFO* info);

// Label editing of list and tree views: an edit box over `label` (client coordinates of the
// control) with the text, focused and selected; Return ends it keeping the text, Escape
// discarding it, the loss of focus keeping it. `end` runs once, after the edit box is gone.
using LabelEditEnd = std::function<void(HWND control, bool keep, const std::string& text)>;
HWND BeginLabelEdit(HWND control, const RECT& label, const std::string& text, LabelEditEnd end);
// Ends the control's open edit now (nothing when none is open).
void EndLabelEdit(HWND control, bool keep);
HWND LabelEditOf(HWND control);

// The tip of an item whose label is cut short: `*tip` (made on first use, owned by `control`)
// shows `text` tracking at `corner` (client coordinates of the control).
void ShowItemTip(HWND control, HWND* tip, std::string& text, POINT corner);

void RegisterListBoxClasses();
void RegisterComboBoxClass();
void RegisterTrackbarClass();
void RegisterHeaderClass();
void RegisterTabClass();
void RegisterListViewClass();
void RegisterTreeViewClass();

}  // namespace platform::user::controls
