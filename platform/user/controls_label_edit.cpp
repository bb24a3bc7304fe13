// Label editing of list and tree views: an "EDIT" child over the item's label holding its text,
// focused with the whole text selected. Return ends the edit keeping the typed text, Escape
// ends it discarding it, and the edit box losing the focus keeps the text. The control hears
// the end once, after the edit box is gone, so its parent may start another edit from there.
#include <memory>

#include "platform/user/controls_internal.h"
#include "platform/user/input.h"

namespace platform::user::controls {
namespace {

constexpr const char* kLabelEditProperty = "LABELEDIT::STATE";

struct LabelEdit {
  HWND edit = nullptr;
  WNDPROC saved = nullptr;
  LabelEditEnd end;
  bool ending = false;
};

LabelEdit* EditOf(HWND control) { return static_cast<LabelEdit*>(GetPropA(control, kLabelEditProperty)); }

LRESULT LabelEditProc(HWND edit, UINT msg, WPARAM wParam, LPARAM lParam) {
  HWND control = GetParent(edit);
  LabelEdit* state = control != nullptr ? EditOf(control) : nullptr;
  if (state == nullptr || state->edit != edit) return DefWindowProcA(edit, msg, wParam, lParam);
  switch (msg) {
    case WM_KEYDOWN:
      if (wParam == static_cast<WPARAM>(VK_RETURN) || wParam == static_cast<WPARAM>(VK_ESCAPE)) {
        EndLabelEdit(control, wParam == static_cast<WPARAM>(VK_RETURN));
        return 0;
      }
      break;
    case WM_CHAR:
      // The ends of the edit are keys, never characters of the label.
      if (wParam == '\r' || wParam == '\n' || wParam == 0x1B) return 0;
      break;
    case WM_GETDLGCODE:
      return 0x4 | 0x80 | 0x1;  // DLGC_WANTALLKEYS | DLGC_WANTCHARS | DLGC_WANTARROWS
    case WM_KILLFOCUS: {
      const LRESULT done = CallWindowProcA(state->saved, edit, msg, wParam, lParam);
      if (!state->ending) EndLabelEdit(control, true);
      return done;
    }
    default:
      break;
  }
  return CallWindowProcA(state->saved, edit, msg, wParam, lParam);
}

}  // namespace

HWND BeginLabelEdit(HWND control, const RECT& label, const std::string& text, LabelEditEnd end) {
  if (control == nullptr || !IsWindow(control)) return nullptr;
  EndLabelEdit(control, true);
  constexpr DWORD kEditStyle = WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL;
  HWND edit = CreateWindowExA(0, "EDIT", text.c_str(), kEditStyle, label.left, label.top, label.right - label.left,
                              label.bottom - label.top, control, nullptr, nullptr, nullptr);
  if (edit == nullptr) return nullptr;
  auto state = std::make_unique<LabelEdit>();
  state->edit = edit;
  state->end = std::move(end);
  SetPropA(control, kLabelEditProperty, state.get());
  state->saved = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&LabelEditProc)));
  state.release();
  if (const LRESULT font = SendMessageA(control, WM_GETFONT, 0, 0)) SendMessageA(edit, WM_SETFONT, static_cast<WPARAM>(font), FALSE);
  SendMessageA(edit, EM_SETSEL, 0, static_cast<LPARAM>(-1));
  SetFocus(edit);
  return edit;
}

void EndLabelEdit(HWND control, bool keep) {
  LabelEdit* state = control != nullptr ? EditOf(control) : nullptr;
  if (state == nullptr || state->ending) return;
  state->ending = true;
  std::string text(static_cast<size_t>(std::max(GetWindowTextLengthA(state->edit), 0)) + 1, '\0');
  text.resize(static_cast<size_t>(std::max(GetWindowTextA(state->edit, text.data(), static_cast<int>(text.size())), 0)));
  const bool hadFocus = GetFocus() == state->edit;
  RemovePropA(control, kLabelEditProperty);
  std::unique_ptr<LabelEdit> owned(state);
  SetWindowLongPtrA(owned->edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(owned->saved));
  DestroyWindow(owned->edit);
  if (hadFocus && IsWindow(control)) SetFocus(control);
  InvalidateRect(control, nullptr, FALSE);
  if (owned->end) owned->end(control, keep, text);
}

HWND LabelEditOf(HWND control) {
  LabelEdit* state = control != nullptr ? EditOf(control) : nullptr;
  return state != nullptr ? state->edit : nullptr;
}

}  // namespace platform::user::controls
