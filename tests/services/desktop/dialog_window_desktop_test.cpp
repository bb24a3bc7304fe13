// With the desktop on screen (a private X server) and no chooser installed, a folder dialog of
// the page asks in a window of its own that the X server shows; the folder typed and confirmed
// there reaches the page's callback. The same request on a desktop nobody sees is cancelled.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "../net/page_document.h"
#include "core/runtime/variants.h"
#include "core/waits.h"
#include "platform/user/controls.h"
#include "platform/user/input.h"
#include "services/methods/dialog_methods.h"
#include "services/methods/dialog_window.h"
#include "tests/interop/desktop/xvfb.h"
#include "tests/package/test_util.h"

namespace {

using vyr::services::net_test::PageDocument;

class DesktopDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
    ASSERT_TRUE(platform::user::StartPresenter(x.Name().c_str()));
    VYRSetDialogChooser({});
    document.Run(u"var got = []; function chosen(t) { got.push(t); }");
  }
  void TearDown() override { platform::user::StopPresenter(); }
  // Asks for a folder as the page's "VYRCC" object would.
  void AskForFolder(const char* caption) {
    VARIANT args[4];
    VariantFromLong(&args[0], 0);
    VariantFromString(&args[1], "Pick a folder");
    VariantFromString(&args[2], caption);
    VariantFromString(&args[3], "chosen");
    DISPPARAMS params{args, nullptr, 4, 0};
    VARIANT result;
    VariantInit(&result);
    CVYRDispatchEx* object = CVYRDispatchEx::Create(u"VYRCC", document.window, nullptr, nullptr, 0);
    EXPECT_EQ(VYRCCDialogMethodsInvoke(object, VYRCC_SELECTOPENFOLDERNAME, 0, DISPATCH_METHOD, &params, &result,
                                       nullptr, nullptr),
              S_OK);
    object->Release();
    for (VARIANT& v : args) VariantClear(&v);
    EXPECT_EQ(result.vt == VT_I4 ? result.lVal : -1, 0);
  }
  // Runs the page's posted calls until the condition holds (bounded, so a lost answer fails).
  bool PumpUntil(const std::u16string& condition) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < limit) {
      MsgWaitForMultipleObjectsEx(0, nullptr, 10, QS_ALLINPUT, 0);
      DrainPendingMessages(nullptr);
      if (document.Run(u"(" + condition + u") + ''") == u"true") return true;
    }
    return false;
  }
  vyr::test::Xvfb x;
  PageDocument document;
};

TEST_F(DesktopDialogs, AFolderDialogAsksInAWindowOnScreen) {
  vyr::package::test::TempDir dir;
  dir.Write("music/a.mp3", "a");
  AskForFolder("Where");
  // The dialog's window appears on the X server under the dialog's caption.
  HWND window = nullptr, field = nullptr;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!field && std::chrono::steady_clock::now() < limit) {
    if ((window = FindWindowA(kPathWindowClass, nullptr))) {
      for (HWND child = FindWindowExA(window, nullptr, nullptr, nullptr); child && !field;
           child = FindWindowExA(window, child, nullptr, nullptr))
        if (GetWindowLongA(child, GWL_ID) == kPathWindowField) field = child;
    }
    std::this_thread::yield();
  }
  ASSERT_TRUE(field);
  xcb_window_t shown = 0;
  while (!(shown = x.FindWindow("Where")) && std::chrono::steady_clock::now() < limit) {
    platform::user::PresenterSync();
    std::this_thread::yield();
  }
  EXPECT_NE(shown, 0u);
  // What the screen shows is the window's own drawing: the OK button's face.
  HWND ok = nullptr;
  for (HWND child = FindWindowExA(window, nullptr, nullptr, nullptr); child && !ok;
       child = FindWindowExA(window, child, nullptr, nullptr))
    if (GetWindowLongA(child, GWL_ID) == kPathWindowOk) ok = child;
  ASSERT_TRUE(ok);
  RECT button{};
  GetWindowRect(ok, &button);
  uint32_t face = 0;
  while ((face = x.Pixel((button.left + button.right) / 2 - 20, button.top + 4)) != 0xE1E1E1 &&
         std::chrono::steady_clock::now() < limit) {
    platform::user::PresenterSync();
    std::this_thread::yield();
  }
  EXPECT_EQ(face, 0xE1E1E1u);
  // A file is not a folder: the window stays; the folder is taken.
  for (const std::string& typed : {dir.win("music\\a.mp3"), dir.win("music")}) {
    PostMessageA(field, EM_SETSEL, 0, -1);
    for (char c : typed) PostMessageA(field, WM_CHAR, static_cast<unsigned char>(c), 0);
    PostMessageA(field, WM_KEYDOWN, VK_RETURN, 0);
  }
  ASSERT_TRUE(PumpUntil(u"got.length == 1"));
  const std::u16string got = document.Run(u"got[0]");
  EXPECT_EQ(std::string(got.begin(), got.end()), dir.win("music"));
}

TEST_F(DesktopDialogs, WithTheDesktopGoneTheDialogIsCancelled) {
  platform::user::StopPresenter();
  AskForFolder("Nobody");
  // A dialog that somebody answers afterwards shows that the first delivered nothing (should
  // the chooser see the first after all, it cancels it too).
  VYRSetDialogChooser({nullptr, [](const FolderDialogRequest& request, std::string* folder) {
                         *folder = "C:\\later";
                         return request.caption == "Later";
                       }});
  AskForFolder("Later");
  ASSERT_TRUE(PumpUntil(u"got.length == 1"));
  EXPECT_EQ(document.Run(u"got.join('|')"), u"C:\\later");
  EXPECT_FALSE(FindWindowA(kPathWindowClass, nullptr));
  VYRSetDialogChooser({});
}

}  // namespace
