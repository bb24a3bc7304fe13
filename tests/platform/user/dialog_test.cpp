// Dialogs made from templates: the dialog and its controls stand where the template places
// them in dialog units, the dialog procedure hears WM_INITDIALOG with its parameter and the
// first tab stop, its answers reach the sender through DWLP_MSGRESULT, closing is Cancel, and
// a template that cannot be made leaves nothing behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/user/controls.h"
#include "platform/user/dialog.h"
#include "platform/user/input.h"

namespace {

struct Seen {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};
std::vector<Seen> g_seen;

INT_PTR TestDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
    case WM_COMMAND:
      g_seen.push_back({message, wParam, lParam});
      return TRUE;
    case WM_USER + 5:
      SetWindowLongPtrA(dialog, DWLP_MSGRESULT, 1234);
      return TRUE;
    default:
      return FALSE;
  }
}

int CountDialogs() {
  int count = 0;
  EnumWindows(
      [](HWND w, LPARAM counter) -> BOOL {
        char name[16] = {};
        GetClassNameA(w, name, sizeof name);
        if (std::string(name) == kDialogClassName) ++*reinterpret_cast<int*>(counter);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&count));
  return count;
}

DialogTemplate Details() {
  DialogTemplate t;
  t.style = WS_POPUP | DS_SETFONT;
  t.exStyle = WS_EX_TOOLWINDOW;
  t.x = 8;
  t.y = 16;
  t.cx = 60;
  t.cy = 40;
  t.title = "Details";
  t.fontFace = "Tahoma";
  t.pointSize = 8;
  t.items.push_back({"EDIT", "Text", 5000, WS_VISIBLE | WS_GROUP, 0, 4, 8, 20, 8});
  t.items.push_back({"BUTTON", "OK", 5100, WS_VISIBLE | WS_TABSTOP, 0, 28, 20, 28, 14});
  return t;
}

TEST(Dialogs, ATemplateGivesTheDialogItsControlsInPlace) {
  platform::user::RegisterDialogTemplate("TESTDETAILS", Details());
  g_seen.clear();
  HWND dialog = CreateDialogParamA(nullptr, "testdetails", nullptr, TestDialogProc, 77);
  ASSERT_NE(dialog, nullptr);
  char name[16] = {};
  GetClassNameA(dialog, name, sizeof name);
  EXPECT_STREQ(name, "#32770");
  char title[16] = {};
  GetWindowTextA(dialog, title, sizeof title);
  EXPECT_STREQ(title, "Details");
  EXPECT_FALSE(IsWindowVisible(dialog));  // the template is not WS_VISIBLE

  // Dialog units of an 8-point font: 6 pixels a character across, 13 down (x / 4, y / 8).
  const POINT base = platform::user::DialogBaseUnits(8);
  EXPECT_EQ(base.x, 6);
  EXPECT_EQ(base.y, 13);
  RECT r{};
  GetWindowRect(dialog, &r);
  EXPECT_EQ(r.left, 8 * 6 / 4);
  EXPECT_EQ(r.top, 16 * 13 / 8);
  EXPECT_EQ(r.right - r.left, 60 * 6 / 4);
  EXPECT_EQ(r.bottom - r.top, 40 * 13 / 8);

  HWND label = GetDlgItem(dialog, 5000), button = GetDlgItem(dialog, 5100);
  ASSERT_NE(label, nullptr);
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(GetParent(button), dialog);
  GetClassNameA(button, name, sizeof name);
  EXPECT_STREQ(name, "BUTTON");
  GetWindowTextA(button, title, sizeof title);
  EXPECT_STREQ(title, "OK");
  RECT b{};
  GetWindowRect(button, &b);
  EXPECT_EQ(b.left - r.left, 28 * 6 / 4);
  EXPECT_EQ(b.top - r.top, 20 * 13 / 8);
  EXPECT_EQ(b.right - b.left, 28 * 6 / 4);
  EXPECT_EQ(b.bottom - b.top, 14 * 13 / 8);
  RECT units{28, 20, 56, 34};
  ASSERT_TRUE(MapDialogRect(dialog, &units));
  EXPECT_EQ(units.left, b.left - r.left);
  EXPECT_EQ(units.top, b.top - r.top);  // sizes are mapped on their own, as the controls' are

  // WM_INITDIALOG with the parameter and the first tab stop, which took the focus.
  ASSERT_FALSE(g_seen.empty());
  EXPECT_EQ(g_seen[0].message, static_cast<UINT>(WM_INITDIALOG));
  EXPECT_EQ(g_seen[0].wParam, reinterpret_cast<WPARAM>(button));
  EXPECT_EQ(g_seen[0].lParam, 77);
  EXPECT_EQ(GetFocus(), button);

  // An answer through DWLP_MSGRESULT; a message the procedure leaves goes to the default.
  EXPECT_EQ(SendMessageA(dialog, WM_USER + 5, 0, 0), 1234);
  EXPECT_EQ(SendMessageA(dialog, WM_GETTEXTLENGTH, 0, 0), 7);

  // Closing the dialog is its Cancel command.
  g_seen.clear();
  SendMessageA(dialog, WM_CLOSE, 0, 0);
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].message, static_cast<UINT>(WM_COMMAND));
  EXPECT_EQ(g_seen[0].wParam & 0xFFFF, static_cast<WPARAM>(IDCANCEL));
  EXPECT_TRUE(IsWindow(dialog));  // the procedure decides
  DestroyWindow(dialog);
}

TEST(Dialogs, ATemplateThatCannotBeMadeLeavesNothingBehind) {
  const int before = CountDialogs();
  SetLastError(0);
  EXPECT_EQ(CreateDialogParamA(nullptr, "NOSUCHTEMPLATE", nullptr, TestDialogProc, 0), nullptr);
  EXPECT_EQ(GetLastError(), 1814u);  // ERROR_RESOURCE_NAME_NOT_FOUND
  EXPECT_EQ(CreateDialogParamA(nullptr, nullptr, nullptr, TestDialogProc, 0), nullptr);

  DialogTemplate broken = Details();
  broken.items.push_back({"NoSuchControlClass", "", 9, WS_VISIBLE, 0, 0, 0, 4, 4});
  g_seen.clear();
  EXPECT_EQ(CreateDialogIndirectParamA(nullptr, &broken, nullptr, TestDialogProc, 0), nullptr);
  EXPECT_TRUE(g_seen.empty());  // never initialised
  EXPECT_EQ(CountDialogs(), before);

  // A visible template shows the dialog; without a procedure every message goes to the default.
  DialogTemplate shown = Details();
  shown.style |= WS_VISIBLE | DS_CENTER;
  HWND dialog = CreateDialogIndirectParamA(nullptr, &shown, nullptr, nullptr, 0);
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(IsWindowVisible(dialog));
  RECT r{};
  GetWindowRect(dialog, &r);
  EXPECT_EQ(r.left, (GetSystemMetrics(SM_CXSCREEN) - 90) / 2);  // centred
  EXPECT_EQ(SendMessageA(dialog, WM_INITDIALOG, 0, 0), 0);
  DestroyWindow(dialog);
}

}  // namespace
