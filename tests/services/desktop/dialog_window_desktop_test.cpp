// With the desktop on screen (a private X server) and the container's chooser installed, a
// folder dialog of the page asks in a window of its own that the X server shows; the folder typed and confirmed
// there, or typed by a user on the keyboard, reaches the page's callback. The same request on a
// desktop nobody sees is cancelled.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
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
    VYRSetDialogChooser(DesktopDialogChooser());
    document.Run(u"var got = []; function chosen(t) { got.push(t); }");
  }
  void TearDown() override {
    // A test that stopped early closes its dialog, so that none is left for the next.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (HWND left = FindWindowA(kPathWindowClass, nullptr)) {
      PostMessageA(left, WM_CLOSE, 0, 0);
      while (IsWindow(left) && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
      if (std::chrono::steady_clock::now() >= limit) break;
    }
    platform::user::StopPresenter();
  }
  static HWND Child(HWND window, int id) {
    for (HWND child = FindWindowExA(window, nullptr, nullptr, nullptr); child;
         child = FindWindowExA(window, child, nullptr, nullptr))
      if (GetWindowLongA(child, GWL_ID) == id) return child;
    return nullptr;
  }
  // The dialog's window once the X server shows it under its caption, painted: the screen
  // shows the OK button's face. Null when it does not come.
  HWND DialogOnScreen(const std::string& caption) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    HWND window = nullptr, ok = nullptr;
    while (!(window && Child(window, kPathWindowField) && (ok = Child(window, kPathWindowOk)))) {
      if (std::chrono::steady_clock::now() > limit) return nullptr;
      window = FindWindowA(kPathWindowClass, nullptr);
      std::this_thread::yield();
    }
    while (!x.FindWindow(caption)) {
      if (std::chrono::steady_clock::now() > limit) return nullptr;
      platform::user::PresenterSync();
      std::this_thread::yield();
    }
    RECT button{};
    GetWindowRect(ok, &button);
    while (x.Pixel((button.left + button.right) / 2 - 20, button.top + 4) != 0xE1E1E1) {
      if (std::chrono::steady_clock::now() > limit) return nullptr;
      platform::user::PresenterSync();
      std::this_thread::yield();
    }
    return window;
  }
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
  // The dialog's window appears on the X server under the dialog's caption, painted.
  HWND window = DialogOnScreen("Where");
  ASSERT_TRUE(window);
  HWND field = Child(window, kPathWindowField);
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

// A user at the screen: a click into the field, the folder typed on the keyboard, Enter.
TEST_F(DesktopDialogs, AUserTypesTheFolderOnTheKeyboard) {
  // A folder whose path needs no shifted key.
  const std::string folder = "/tmp/vyrdialog" + std::to_string(getpid()) + "/music";
  std::filesystem::create_directories(folder);
  struct Remove {
    std::string root;
    ~Remove() { std::filesystem::remove_all(root); }
  } remove{std::filesystem::path(folder).parent_path().string()};
  AskForFolder("Typed");
  HWND window = DialogOnScreen("Typed");
  ASSERT_TRUE(window);
  RECT r{};
  GetWindowRect(window, &r);
  x.Click(r.left + 60, r.top + 48);  // into the field
  for (char c : folder) x.Type(static_cast<uint32_t>(c));
  x.Type(0xFF0D);  // Return
  ASSERT_TRUE(PumpUntil(u"got.length == 1"));
  const std::u16string got = document.Run(u"got[0]");
  EXPECT_EQ(std::string(got.begin(), got.end()), folder);
}

}  // namespace
