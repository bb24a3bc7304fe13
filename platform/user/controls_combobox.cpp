// The "COMBOBOX" control: a list of texts with one selected item shown in the box, and a
// list that drops below it. CBS_DROPDOWN boxes have an "EDIT" part (control id 1001) whose
// typing the parent hears as CBN_EDITCHANGE; CBS_DROPDOWNLIST boxes show the selected item.
// The box keeps its closed height: a height given to it is the height it drops to. The
// dropped list is a "ComboLBox" popup made when the list drops and destroyed when it closes.
// The parent hears CBN_DROPDOWN, CBN_SELCHANGE when the user changes the selection (arrow
// keys or the list), CBN_SELENDOK or CBN_SELENDCANCEL and CBN_CLOSEUP when the list closes.
#include <algorithm>

#include "platform/user/controls_internal.h"
#include "platform/user/input.h"

namespace platform::user::controls {

// Each box has a ComboState, made at WM_NCCREATE and deleted at WM_NCDESTROY, whose ListModel
// holds the items and the selection for both the closed box and the dropped list. CB_ messages
// with an LB_ twin go to the shared list code, and ComboProc handles the rest along with keys,
// wheel and mouse. A user's choice runs through UserSelect, which updates the shown text, the open
// list and then the parent. DropDown makes the popup and CloseUp destroys it; the popup's
// procedure finds the same state through the box's handle.
void PaintListItemsOwnerDrawn(HWND list, ListModel& model, HWND to, UINT type);
void ScrollList(HWND list, ListModel& model, WPARAM code);

namespace {

constexpr const char* kStateProperty = "COMBOBOX::STATE";
constexpr const char* kListOwnerProperty = "COMBOLBOX::COMBO";
constexpr int kBorder = 6;  // closed height = item height + this
constexpr LRESULT DLGC_WANTARROWS = 0x1, DLGC_WANTCHARS = 0x80;

struct ComboState {
  ListModel model;
  HWND edit = nullptr;
  // Also the test for "dropped": non-null exactly while the box counts as open.
  HWND list = nullptr;  // while dropped
  // Measured from the top of the box, so it includes the closed height; DroppedRect subtracts that
  // part.
  int droppedHeight = 0;
  // The selection CloseUp goes back to when the user cancels.
  int selectedWhenDropped = -1;
  // Set around the box's own resizes, so that WM_WINDOWPOSCHANGING leaves them alone.
  bool internalSize = false;
};

ComboState* ComboOf(HWND combo) { return StateOf<ComboState>(combo, kStateProperty); }

// The low two style bits hold one of CBS_SIMPLE, CBS_DROPDOWN and CBS_DROPDOWNLIST as a number, so
// they are compared and not tested as flags.
DWORD TypeOf(HWND combo) { return static_cast<DWORD>(GetWindowLongA(combo, GWL_STYLE)) & 0x3; }

int ClosedHeight(const ComboState& s) { return s.model.itemHeight + kBorder; }

// The box's own text is what it shows: the selected item, or the edit part's text.
void SyncText(HWND combo, const std::string& text) {
  // Goes straight to DefWindowProcA, because ComboProc's own WM_SETTEXT would write to the edit
  // part or search the items.
  DefWindowProcA(combo, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

// With no valid selection the text becomes empty. The edit part's text is selected whole, so the
// next typed character replaces it.
void ShowSelectionInEdit(HWND combo, ComboState& s) {
  const std::string text =
      s.model.selected >= 0 && s.model.selected < static_cast<int>(s.model.items.size()) ? s.model.items[s.model.selected].text : "";
  SyncText(combo, text);
  if (s.edit == nullptr) return;
  SetWindowTextA(s.edit, text.c_str());
  SendMessageA(s.edit, EM_SETSEL, 0, -1);
}

// Gives screen coordinates, directly below the box. With items 16 high the closed height is 22, so
// a dropped height of 150 leaves 128 for the list; five items shrink that to 80, while
// CBS_NOINTEGRALHEIGHT keeps 128. An empty list still gets one row.
RECT DroppedRect(HWND combo, const ComboState& s) {
  RECT r{};
  GetWindowRect(combo, &r);
  const int items = static_cast<int>(s.model.items.size());
  int height = std::max(s.droppedHeight - ClosedHeight(s), s.model.itemHeight);
  if (GetWindowLongA(combo, GWL_STYLE) & CBS_NOINTEGRALHEIGHT) {
    // the list keeps the height given
  } else {
    height = std::min(height, std::max(items, 1) * s.model.itemHeight);
  }
  return RECT{r.left, r.bottom, r.right, r.bottom + height};
}

void Redraw(HWND combo) { InvalidateRect(combo, nullptr, FALSE); }

void CloseUp(HWND combo, ComboState& s, bool ok) {
  if (s.list == nullptr) return;
  HWND list = s.list;
  // Cleared before DestroyWindow and the notifications, so a CloseUp reached again from inside
  // them returns at once.
  s.list = nullptr;
  DestroyWindow(list);
  // Takes back what hovering or the arrow keys changed: dropped at item 2 and moved to 5, a cancel
  // shows 2 again. The parent hears CBN_SELENDCANCEL for this, not another CBN_SELCHANGE.
  if (!ok && s.model.selected != s.selectedWhenDropped) {
    s.model.selected = s.selectedWhenDropped;
    ShowSelectionInEdit(combo, s);
  }
  NotifyCommand(combo, ok ? CBN_SELENDOK : CBN_SELENDCANCEL);
  NotifyCommand(combo, CBN_CLOSEUP);
  Redraw(combo);
}

void DropDown(HWND combo, ComboState& s) {
  if (s.list != nullptr || TypeOf(combo) == CBS_SIMPLE) return;
  // Sent first, so items or a selection the parent sets in its handler count in the saved
  // selection and the list's height.
  NotifyCommand(combo, CBN_DROPDOWN);
  s.selectedWhenDropped = s.model.selected;
  const RECT r = DroppedRect(combo, s);
  // The last argument hands the box to ComboListProc, which stores it at WM_NCCREATE and needs it
  // to find the items.
  s.list = CreateWindowExA(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, kComboListClass, "", WS_POPUP, r.left, r.top,
                           r.right - r.left, r.bottom - r.top, combo, nullptr, nullptr, combo);
  if (s.list == nullptr) return;
  s.model.EnsureVisible(s.model.selected, r.bottom - r.top);
  // Shown without activation, so the focus stays with the box, whose key handling drives the open
  // list.
  ShowWindow(s.list, SW_SHOWNOACTIVATE);
  Redraw(combo);
}

// A user's change of the selection: shown, and told to the parent.
void UserSelect(HWND combo, ComboState& s, int index) {
  const int n = static_cast<int>(s.model.items.size());
  if (n == 0) return;
  // Callers may pass an index past either end: with 10 items, page down from 8 asks for 16 and
  // gets 9.
  index = std::clamp(index, 0, n - 1);
  // Ends repeated mouse moves over one item, and arrow keys at either end, without telling the
  // parent again.
  if (index == s.model.selected) return;
  s.model.selected = index;
  ShowSelectionInEdit(combo, s);
  if (s.list != nullptr) {
    RECT lr{};
    GetClientRect(s.list, &lr);
    s.model.EnsureVisible(index, lr.bottom);
    InvalidateRect(s.list, nullptr, FALSE);
  }
  Redraw(combo);
  // Comes last, so the parent finds the box and the open list already up to date.
  NotifyCommand(combo, CBN_SELCHANGE);
}

// The CB_ messages that are LB_ messages of the list.
UINT ListMessageFor(UINT msg) {
  switch (msg) {
    case CB_ADDSTRING: return LB_ADDSTRING;
    case CB_INSERTSTRING: return LB_INSERTSTRING;
    case CB_DELETESTRING: return LB_DELETESTRING;
    case CB_RESETCONTENT: return LB_RESETCONTENT;
    case CB_GETCOUNT: return LB_GETCOUNT;
    case CB_GETCURSEL: return LB_GETCURSEL;
    case CB_GETLBTEXT: return LB_GETTEXT;
    case CB_GETLBTEXTLEN: return LB_GETTEXTLEN;
    case CB_FINDSTRING: return LB_FINDSTRING;
    case CB_FINDSTRINGEXACT: return LB_FINDSTRINGEXACT;
    case CB_GETITEMDATA: return LB_GETITEMDATA;
    case CB_SETITEMDATA: return LB_SETITEMDATA;
    // Zero tells ComboProc that the message has no list twin and belongs to its own switch.
    default: return 0;
  }
}

LRESULT ComboProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (LRESULT font = 0; ControlFontMessage(hwnd, msg, wParam, lParam, &font)) return font;
  ComboState* s = ComboOf(hwnd);
  if (msg == WM_NCCREATE) {
    s = new ComboState;
    const DWORD style = static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE));
    s->model.sorted = (style & CBS_SORT) != 0;
    s->model.variable = (style & CBS_OWNERDRAWVARIABLE) != 0;
    s->model.itemHeight = kListBoxItemHeight;
    SetPropA(hwnd, kStateProperty, s);
    return DefWindowProcA(hwnd, msg, wParam, lParam);
  }
  // Some messages, such as WM_GETMINMAXINFO, come before WM_NCCREATE, when there is no state yet.
  if (s == nullptr) return DefWindowProcA(hwnd, msg, wParam, lParam);
  if (const UINT lb = ListMessageFor(msg)) {
    bool handled = false;
    const LRESULT r = ListModelMessage(s->model, hwnd, GetParent(hwnd), ODT_COMBOBOX, lb, wParam, lParam, &handled);
    // These two can take away the selected item, so the shown text is renewed.
    if (msg == CB_DELETESTRING || msg == CB_RESETCONTENT) ShowSelectionInEdit(hwnd, *s);
    if (s->list != nullptr) InvalidateRect(s->list, nullptr, FALSE);
    return r;
  }
  switch (msg) {
    case WM_CREATE: {
      const auto* cs = reinterpret_cast<const CREATESTRUCTA*>(lParam);
      // The height asked for at creation is the dropped one; the box itself is shrunk to the
      // closed height below.
      s->droppedHeight = cs->cy;
      const int closed = ClosedHeight(*s);
      if (TypeOf(hwnd) == CBS_DROPDOWN) {
        // The width keeps 24 pixels free and stops at 0: a box 200 wide gets an edit part of 176,
        // one 20 wide gets 0.
        s->edit = CreateWindowExA(0, "EDIT", "", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 3, 3,
                                  std::max(cs->cx - 6 - 18, 0), closed - 6, hwnd,
                                  reinterpret_cast<HMENU>(static_cast<intptr_t>(kComboEditId)), nullptr, nullptr);
      }
      if (TypeOf(hwnd) != CBS_SIMPLE) {
        s->internalSize = true;
        SetWindowPos(hwnd, nullptr, 0, 0, cs->cx, closed, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        s->internalSize = false;
      }
      return 0;
    }
    case WM_WINDOWPOSCHANGING: {
      auto* pos = reinterpret_cast<WINDOWPOS*>(lParam);
      if (pos != nullptr && !(pos->flags & SWP_NOSIZE) && TypeOf(hwnd) != CBS_SIMPLE && !s->internalSize) {
        const int closed = ClosedHeight(*s);
        // With a closed height of 22, a resize to 150 stores 150 and leaves the box at 22. A
        // request for 22 itself changes nothing, so a caller passing back the current height does
        // not lose the dropped one.
        if (pos->cy != closed) s->droppedHeight = pos->cy;
        pos->cy = closed;
      }
      return 0;
    }
    case WM_SIZE:
      if (s->edit != nullptr)
        MoveWindow(s->edit, 3, 3, std::max(LowSigned(lParam) - 6 - 18, 0), std::max(HighSigned(lParam) - 6, 0), FALSE);
      return 0;
    case CB_SETCURSEL: {
      const int index = static_cast<int>(static_cast<intptr_t>(wParam));
      const int n = static_cast<int>(s->model.items.size());
      // Any index out of range, -1 included, clears the selection and returns CB_ERR. The parent
      // gets no CBN_SELCHANGE, which is kept for the user's changes.
      s->model.selected = index >= 0 && index < n ? index : -1;
      ShowSelectionInEdit(hwnd, *s);
      Redraw(hwnd);
      return index >= 0 && index < n ? index : CB_ERR;
    }
    case CB_SELECTSTRING: {
      const int found = s->model.Find(BoundedText(reinterpret_cast<const char*>(lParam)),
                                      static_cast<int>(static_cast<intptr_t>(wParam)), false);
      // A failed search leaves the selection and the text as they were.
      if (found < 0) return CB_ERR;
      s->model.selected = found;
      ShowSelectionInEdit(hwnd, *s);
      Redraw(hwnd);
      return found;
    }
    case CB_SHOWDROPDOWN:
      if (wParam) DropDown(hwnd, *s);
      else CloseUp(hwnd, *s, true);
      return 1;
    case CB_GETDROPPEDSTATE:
      return s->list != nullptr ? 1 : 0;
    case CB_GETDROPPEDCONTROLRECT:
      // The rectangle is worked out, not read from the popup, so it is available while the list is
      // closed too.
      if (lParam == 0) return 0;
      *reinterpret_cast<RECT*>(lParam) = DroppedRect(hwnd, *s);
      return 1;
    case CB_SETITEMHEIGHT: {
      const int h = static_cast<int>(lParam & 0xFFFF);
      if (h <= 0 || h > 255) return CB_ERR;
      const int index = static_cast<int>(static_cast<intptr_t>(wParam));
      if (index == -1) {
        // the selection field: the box's closed height follows
        s->model.itemHeight = h;
        RECT r{};
        GetWindowRect(hwnd, &r);
        s->internalSize = true;
        SetWindowPos(hwnd, nullptr, 0, 0, r.right - r.left, ClosedHeight(*s), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        s->internalSize = false;
        return 0;
      }
      bool handled = false;
      return ListModelMessage(s->model, hwnd, nullptr, ODT_COMBOBOX, LB_SETITEMHEIGHT, wParam, lParam, &handled);
    }
    case CB_GETITEMHEIGHT: {
      const int index = static_cast<int>(static_cast<intptr_t>(wParam));
      // Only a variable-height box has heights per item; otherwise, and for -1, the common height
      // is the answer.
      if (index >= 0 && s->model.variable && index < static_cast<int>(s->model.items.size()))
        return s->model.items[index].height;
      return s->model.itemHeight;
    }
    case CB_SETEDITSEL:
      if (s->edit == nullptr) return CB_ERR;
      // CB_SETEDITSEL packs start and end into lParam, while EM_SETSEL takes them apart. Reading
      // them signed keeps -1: 0xFFFF0000 becomes 0 and -1, the whole text.
      SendMessageA(s->edit, EM_SETSEL, static_cast<WPARAM>(LowSigned(lParam)), HighSigned(lParam));
      return 1;
    case CB_GETEDITSEL:
      if (s->edit == nullptr) return CB_ERR;
      return SendMessageA(s->edit, EM_GETSEL, wParam, lParam);
    case CB_LIMITTEXT:
      return 1;
    case WM_GETTEXT:
      // The edit part may hold typed text that matches no item, so it is asked before the
      // selection.
      if (s->edit != nullptr) return SendMessageA(s->edit, WM_GETTEXT, wParam, lParam);
      if (s->model.selected < 0) return CopyText("", reinterpret_cast<char*>(lParam), static_cast<int>(wParam));
      return CopyText(s->model.items[s->model.selected].text, reinterpret_cast<char*>(lParam), static_cast<int>(wParam));
    case WM_GETTEXTLENGTH:
      if (s->edit != nullptr) return GetWindowTextLengthA(s->edit);
      return s->model.selected < 0 ? 0 : static_cast<LRESULT>(s->model.items[s->model.selected].text.size());
    case WM_SETTEXT:
      if (s->edit != nullptr) {
        const LRESULT r = SendMessageA(s->edit, WM_SETTEXT, wParam, lParam);
        SyncText(hwnd, BoundedText(reinterpret_cast<const char*>(lParam)));
        return r;
      }
      {
        // Without an edit part the box can show only an item, so the text has to be found among
        // them; otherwise nothing changes and CB_ERR returns.
        const int found = s->model.Find(BoundedText(reinterpret_cast<const char*>(lParam)), -1, true);
        if (found < 0) return CB_ERR;
        s->model.selected = found;
        ShowSelectionInEdit(hwnd, *s);
        Redraw(hwnd);
        return TRUE;
      }
    case WM_COMMAND:
      // The edit part's typing.
      if (s->edit != nullptr && reinterpret_cast<HWND>(lParam) == s->edit && static_cast<WORD>((wParam >> 16) & 0xFFFF) == EN_CHANGE) {
        // The extra character is room for the terminator: "abc" needs 4, GetWindowTextA returns 3,
        // and the resize cuts the terminator off. Typing leaves the model's selection alone.
        std::string typed(static_cast<size_t>(GetWindowTextLengthA(s->edit)) + 1, '\0');
        typed.resize(static_cast<size_t>(GetWindowTextA(s->edit, typed.data(), static_cast<int>(typed.size()))));
        // Done before both notifications, so the box's own text is current when the parent hears
        // of the change.
        SyncText(hwnd, typed);
        NotifyCommand(hwnd, CBN_EDITUPDATE);
        NotifyCommand(hwnd, CBN_EDITCHANGE);
      }
      return 0;
    case WM_LBUTTONDOWN:
      if (GetFocus() != hwnd && (s->edit == nullptr || GetFocus() != s->edit)) SetFocus(s->edit != nullptr ? s->edit : hwnd);
      if (s->list != nullptr) CloseUp(hwnd, *s, true);
      else DropDown(hwnd, *s);
      return 0;
    case WM_MOUSEWHEEL: {
      // Turning away from the user is positive and moves up: 240 gives 2, so item 5 becomes 3.
      // Less than a full notch divides to 0 and is dropped.
      const int notches = HighSigned(static_cast<LPARAM>(wParam)) / WHEEL_DELTA;
      if (notches != 0 && s->model.selected >= 0) UserSelect(hwnd, *s, s->model.selected - notches);
      else if (notches != 0) UserSelect(hwnd, *s, 0);
      return 0;
    }
    case WM_SYSKEYDOWN:
      if (wParam == VK_DOWN || wParam == VK_UP) {
        if (s->list != nullptr) CloseUp(hwnd, *s, true);
        else DropDown(hwnd, *s);
        return 0;
      }
      // Other Alt keys must reach the default handling, or menu shortcuts would stop working here.
      return DefWindowProcA(hwnd, msg, wParam, lParam);
    case WM_KEYDOWN: {
      const int n = static_cast<int>(s->model.items.size());
      const int page = 8;
      const int sel = s->model.selected;
      switch (wParam) {
        case 0x73:  // F4
          if (s->list != nullptr) CloseUp(hwnd, *s, true);
          else DropDown(hwnd, *s);
          return 0;
        case VK_RETURN:
          if (s->list != nullptr) CloseUp(hwnd, *s, true);
          return 0;
        case VK_ESCAPE:
          // Of the keys that close the list, this one alone cancels and brings the earlier
          // selection back.
          if (s->list != nullptr) CloseUp(hwnd, *s, false);
          return 0;
        // UserSelect clamps these sums and ignores an empty list. From no selection (-1), down
        // gives 0, page up gives -9 and so 0, and page down starts at 0 and gives 8.
        case VK_UP: UserSelect(hwnd, *s, sel < 0 ? 0 : sel - 1); return 0;
        case VK_DOWN: UserSelect(hwnd, *s, sel + 1); return 0;
        case VK_PRIOR: UserSelect(hwnd, *s, sel - page); return 0;
        case VK_NEXT: UserSelect(hwnd, *s, std::max(sel, 0) + page); return 0;
        case VK_HOME: UserSelect(hwnd, *s, 0); return 0;
        case VK_END: UserSelect(hwnd, *s, n - 1); return 0;
        default: return 0;
      }
    }
    case WM_SETFOCUS:
      // The focus is passed on to the edit part unless it comes from there; handing it back would
      // keep the user from leaving backwards.
      if (s->edit != nullptr && reinterpret_cast<HWND>(wParam) != s->edit) SetFocus(s->edit);
      NotifyCommand(hwnd, CBN_SETFOCUS);
      Redraw(hwnd);
      return 0;
    case WM_KILLFOCUS:
      // A move to the edit part or the dropped list stays within the control; leaving for another
      // window cancels an open list before the parent hears CBN_KILLFOCUS.
      if (reinterpret_cast<HWND>(wParam) != s->edit && reinterpret_cast<HWND>(wParam) != s->list) {
        if (s->list != nullptr) CloseUp(hwnd, *s, false);
        NotifyCommand(hwnd, CBN_KILLFOCUS);
      }
      Redraw(hwnd);
      return 0;
    case WM_GETDLGCODE:
      // Asks the dialog's keyboard handling to leave arrows and characters to the box, which would
      // otherwise move between controls.
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
      // The edit part's and the dropped list's colours are the box's parent's to give.
      if (HWND parent = GetParent(hwnd)) return SendMessageA(parent, msg, wParam, lParam);
      return 0;
    case WM_PAINT: {
      const DWORD style = static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE));
      HWND parent = GetParent(hwnd);
      if ((style & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE)) && parent != nullptr) {
        DRAWITEMSTRUCT item{};
        item.CtlType = ODT_COMBOBOX;
        item.CtlID = static_cast<UINT>(GetWindowLongA(hwnd, GWL_ID));
        // With no selection, -1 becomes 0xFFFFFFFF, the usual sign to an owner-drawing parent that
        // there is no item.
        item.itemID = static_cast<UINT>(s->model.selected);
        item.itemAction = ODA_DRAWENTIRE;
        item.itemState = ODS_COMBOBOXEDIT | (GetFocus() == hwnd ? ODS_FOCUS | ODS_SELECTED : 0) |
                         (IsWindowEnabled(hwnd) ? 0 : ODS_DISABLED);
        item.hwndItem = hwnd;
        GetClientRect(hwnd, &item.rcItem);
        item.itemData = s->model.selected >= 0 ? s->model.items[s->model.selected].data : 0;
        SendMessageA(parent, WM_DRAWITEM, item.CtlID, reinterpret_cast<LPARAM>(&item));
      } else if (PaintWithPainter(hwnd, ControlKind::kComboBox)) {
        return 0;
      }
      ValidateRect(hwnd, nullptr);
      return 0;
    }
    case WM_DESTROY:
      if (s->list != nullptr) {
        // Closed without CloseUp, so a box being destroyed sends no closing notifications. The
        // state lives until WM_NCDESTROY, as the popup may look it up while it goes.
        HWND list = s->list;
        s->list = nullptr;
        DestroyWindow(list);
      }
      break;
    case WM_NCDESTROY:
      // Removed before the delete, so a later lookup finds null and not a freed pointer.
      RemovePropA(hwnd, kStateProperty);
      delete s;
      break;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// The dropped list: the combo box's items, picked with the mouse.
LRESULT ComboListProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NCCREATE) {
    const auto* cs = reinterpret_cast<const CREATESTRUCTA*>(lParam);
    // Stored at the first chance, since every later message reaches the items through this
    // property.
    SetPropA(hwnd, kListOwnerProperty, cs->lpCreateParams);
    return DefWindowProcA(hwnd, msg, wParam, lParam);
  }
  HWND combo = static_cast<HWND>(GetPropA(hwnd, kListOwnerProperty));
  // The popup keeps a handle, not a pointer to the state, so when the box or its state is gone the
  // messages get default handling.
  ComboState* s = combo != nullptr && IsWindow(combo) ? ComboOf(combo) : nullptr;
  if (s == nullptr) {
    if (msg == WM_NCDESTROY) RemovePropA(hwnd, kListOwnerProperty);
    return DefWindowProcA(hwnd, msg, wParam, lParam);
  }
  RECT client{};
  GetClientRect(hwnd, &client);
  switch (msg) {
    case WM_MOUSEMOVE: {
      bool outside = false;
      const int at = s->model.ItemFromPoint(PointOf(lParam), client.right, client.bottom, &outside);
      // Hovering selects at once with no button held, so the parent hears CBN_SELCHANGE for each
      // new item the pointer reaches.
      if (!outside) UserSelect(combo, *s, at);
      return 0;
    }
    case WM_LBUTTONUP: {
      bool outside = false;
      const int at = s->model.ItemFromPoint(PointOf(lParam), client.right, client.bottom, &outside);
      // A release outside the items leaves the list open and the selection unchanged.
      if (outside) return 0;
      UserSelect(combo, *s, at);
      CloseUp(combo, *s, true);
      return 0;
    }
    case WM_VSCROLL:
      ScrollList(hwnd, s->model, wParam);
      return 0;
    case WM_MOUSEACTIVATE:
      return 3;  // MA_NOACTIVATE: the box keeps the focus
    case WM_PAINT: {
      const DWORD style = static_cast<DWORD>(GetWindowLongA(combo, GWL_STYLE));
      if ((style & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE)) && GetParent(combo) != nullptr) {
        // Sent to the box's parent, which draws the closed box too, and not to the box that owns
        // the popup.
        PaintListItemsOwnerDrawn(hwnd, s->model, GetParent(combo), ODT_COMBOBOX);
      } else if (PaintWithPainter(hwnd, ControlKind::kListBox)) {
        return 0;
      }
      ValidateRect(hwnd, nullptr);
      return 0;
    }
    case LB_GETCOUNT:
    case LB_GETCURSEL:
    case LB_GETTEXT:
    case LB_GETTEXTLEN:
    case LB_GETTOPINDEX:
    case LB_GETITEMRECT:
    case LB_GETITEMDATA:
    case LB_GETITEMHEIGHT:
    case LB_ITEMFROMPOINT: {
      bool handled = false;
      // Only questions are answered here, from the box's own model; LB_ messages that change items
      // are not listed and go to DefWindowProcA.
      return ListModelMessage(s->model, hwnd, nullptr, ODT_COMBOBOX, msg, wParam, lParam, &handled);
    }
    case WM_NCDESTROY:
      RemovePropA(hwnd, kListOwnerProperty);
      break;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

}  // namespace

// Both classes are registered together, because DropDown creates the popup by its class name.
void RegisterComboBoxClass() {
  WNDCLASSA combo{};
  combo.style = CS_DBLCLKS;
  combo.lpfnWndProc = ComboProc;
  combo.lpszClassName = "COMBOBOX";
  RegisterClassA(&combo);
  WNDCLASSA list{};
  list.lpfnWndProc = ComboListProc;
  list.lpszClassName = kComboListClass;
  RegisterClassA(&list);
}

}  // namespace platform::user::controls
