// Control classes: which native controls the skin paints, skinned check states, list views in
// the skin's colours and the emptying of a tree item.
#include <string>

#include "platform/text.h"
#include "ui/skin/paint.h"
#include "ui/window/child_controls.h"
#include "ui/window/window_record.h"

namespace vyr::ui {
namespace {

constexpr const char* kNativeClasses[] = {"Internet Explorer_Server", "BUTTON",        "EDIT",          "MSCTLS_PROGRESS32",
                                          "COMBOBOX",                 "LISTVIEW",      "SYSLISTVIEW32", "SYSTREEVIEW32",
                                          "SYSTABCONTROL32",          "TREEVIEW",      "LISTBOX"};

std::string ClassOf(HWND window) {
  char name[128] = {};
  GetClassNameA(window, name, sizeof name);
  return name;
}

COLORREF Rgb24(uint32_t argb) {
  // 0xAARRGGBB as the skin keeps it to 0x00BBGGRR.
  return ((argb >> 16) & 0xFF) | (argb & 0xFF00) | ((argb & 0xFF) << 16);
}

}  // namespace

int IsSkinPaintedChild(HWND child) {
  const std::string cls = ClassOf(child);
  bool listed = false;
  for (const char* name : kNativeClasses) listed = listed || platform::EqualsNoCase(cls, name);
  if (!listed) return 1;
  BaseWindowHandle record = GetTopBaseWindow(child);
  if (!IsBaseWindowHandleValid(record)) return 0;
  const SkinHandle& skin = record->skin;
  return skin.IsValid() && skin->definitions != nullptr ? 1 : 0;
}

int SetCheckedState(HWND window, bool checked) {
  if (checked) SetPropA(window, "checked", reinterpret_cast<HANDLE>(1));
  else RemovePropA(window, "checked");
  SkinHandle skin = GetWindowSkin(window);
  if (skin.IsValid()) SKINSetStateSet(skin.get(), checked ? "selected" : "default");
  return 1;
}

int ApplyListViewSkinColors(HWND list) {
  SkinHandle skin = GetWindowSkin(list);
  if (!skin.IsValid()) return 0;
  // The text takes the area's fore colour: drawn in its back colour it could not be read.
  const COLORREF back = Rgb24(SKINGetColorAreaColor(0, skin.get(), 0));
  const COLORREF fore = Rgb24(SKINGetColorAreaRecord(0, skin.get(), 0));
  SendMessageA(list, LVM_SETBKCOLOR, 0, static_cast<LPARAM>(back));
  SendMessageA(list, LVM_SETTEXTBKCOLOR, 0, static_cast<LPARAM>(back));
  SendMessageA(list, LVM_SETTEXTCOLOR, 0, static_cast<LPARAM>(fore));
  return 1;
}

int ResetListView(HWND list) {
  SendMessageA(list, LVM_DELETEALLITEMS, 0, 0);
  constexpr DWORD kStyles = LVS_EX_LABELTIP | LVS_EX_INFOTIP | LVS_EX_FULLROWSELECT | LVS_EX_HEADERDRAGDROP;
  SendMessageA(list, LVM_SETEXTENDEDLISTVIEWSTYLE, kStyles, kStyles);
  ApplyListViewSkinColors(list);
  EnumChildWindows(list, [](HWND child, LPARAM) -> BOOL { return SubclassChildControlProc(child, 1); }, 0);
  return 1;
}

int DeleteTreeViewChildren(HWND tree, HTREEITEM item) {
  LRESULT result = 0;
  for (;;) {
    auto child = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(item)));
    if (child == nullptr) break;
    SendMessageA(tree, WM_SETREDRAW, FALSE, 0);
    result = SendMessageA(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(child));
    if (SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(item)) == 0)
      SendMessageA(tree, TVM_EXPAND, TVE_COLLAPSE | TVE_COLLAPSERESET, reinterpret_cast<LPARAM>(item));
    SendMessageA(tree, WM_SETREDRAW, TRUE, 0);
    if (!result) break;  // a child that will not go would be taken again and again
  }
  return static_cast<int>(result);
}

}  // namespace vyr::ui
