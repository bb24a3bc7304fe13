// The clipboard of the display as another program (xclip) holds it: text in the CLIPBOARD
// selection is seen and read in UTF-8, an edit field pastes it as one line in its code page,
// and without an owner, or headless, the clipboard holds nothing.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/user/clipboard.h"
#include "platform/user/controls.h"
#include "platform/user/user.h"
#include "tests/interop/desktop/clipboard_owner.h"
#include "tests/interop/desktop/xvfb.h"
#include "tests/support/run_tool.h"

namespace {

using vyr::test::ClipboardOwner;
using vyr::test::Xvfb;

std::string EditText(HWND edit) {
  char buffer[128] = {};
  const LRESULT n = SendMessageA(edit, WM_GETTEXT, sizeof buffer, reinterpret_cast<LPARAM>(buffer));
  return std::string(buffer, static_cast<size_t>(n));
}

}  // namespace

TEST(DisplayClipboard, TextHeldByAnotherProgramIsSeenReadAndPasted) {
  // Headless: no clipboard at all.
  platform::user::StopPresenter();
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT));

  Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ASSERT_TRUE(platform::user::StartPresenter(x.Name().c_str()));
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT)) << "nobody owns the selection yet";

  ScratchDir dir("clipboard");
  std::ofstream(dir.File("text"), std::ios::binary) << "Grüße, Ana\nsecond line";
  {
    ClipboardOwner owner(x.Name(), dir.File("text"), x.Connection());
    ASSERT_TRUE(owner.Ready()) << "xclip did not take the selection";
    for (UINT format : {CF_TEXT, CF_OEMTEXT, CF_UNICODETEXT}) EXPECT_TRUE(IsClipboardFormatAvailable(format)) << format;
    EXPECT_FALSE(IsClipboardFormatAvailable(2)) << "a bitmap is no text";
    std::string text;
    ASSERT_TRUE(platform::user::ReadClipboardText(&text));
    EXPECT_EQ(text, "Grüße, Ana\nsecond line");

    platform::user::RegisterCommonControlClasses();
    HWND parent = CreateWindowExA(0, "BUTTON", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    HWND edit = CreateWindowExA(0, "EDIT", "Hi there", WS_CHILD, 0, 0, 100, 20, parent, nullptr, nullptr, nullptr);
    HWND readOnly =
        CreateWindowExA(0, "EDIT", "fixed", WS_CHILD | ES_READONLY, 0, 0, 100, 20, parent, nullptr, nullptr, nullptr);
    SendMessageA(edit, EM_SETSEL, 3, 8);  // "there" is replaced
    SendMessageA(edit, 0x0302 /* WM_PASTE */, 0, 0);
    SendMessageA(readOnly, 0x0302, 0, 0);
    EXPECT_EQ(EditText(edit), "Hi Gr\xFC\xDF" "e, Ana");
    EXPECT_EQ(EditText(readOnly), "fixed");
    DWORD start = 0, end = 0;
    SendMessageA(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    EXPECT_EQ(start, 13u);
    EXPECT_EQ(end, 13u);
    DestroyWindow(parent);

    owner.Stop();
  }
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT)) << "the owner is gone";
  platform::user::StopPresenter();
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT));
}
