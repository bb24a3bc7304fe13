// The container's notification icons: a user's click on an icon travels through the main
// window to the icon's container window, an icon lost with the shell comes back from its
// record, and deleting an icon removes it everywhere, releases its image and its container.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "core/globals.h"
#include "core/main_window.h"
#include "core/notify_icons.h"
#include "core/window_classes.h"
#include "platform/user/notify_icon.h"

namespace {

struct Arrival {
  WPARAM wParam;
  LPARAM lParam;
};
std::vector<Arrival> g_arrivals;
std::vector<HICON> g_destroyedIcons;

LRESULT ContainerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == CMSG_NOTIFICATIONAREA) {
    g_arrivals.push_back({wParam, lParam});
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

void DestroyIcon(HICON icon) { g_destroyedIcons.push_back(icon); }

void Pump() {
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
}

struct IconFixture : ::testing::Test {
  HWND main = nullptr;
  HWND container = nullptr;
  std::vector<UINT> ids;
  void SetUp() override {
    g_arrivals.clear();
    g_destroyedIcons.clear();
    platform::user::ForgetAllNotifyIcons();
    VYRCCRegisterMainWindowClass(VYRCCMainWindowProc);
    main = CreateWindowExA(0, kVYRCCMainWindowClass, "", WS_POPUP, -1024, -1024, 10, 10, nullptr, nullptr, nullptr,
                           nullptr);
    WNDCLASSA wc{};
    wc.lpfnWndProc = ContainerProc;
    wc.lpszClassName = "IconTestContainer";
    RegisterClassA(&wc);
    container = CreateWindowExA(0, "IconTestContainer", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                                nullptr);
  }
  void TearDown() override {
    for (UINT id : ids) NotifyIconRecordDelete(id);  // whatever a test left listed
    DestroyWindow(container);
    DestroyWindow(main);
    VYRGlobals().mainWindow = nullptr;
    VYRGlobals().applicationState = VYRCC_STATE_RUNNING;
    Pump();
  }
  NotifyIconRef NewIcon(const char* tip, std::shared_ptr<void> owner = nullptr) {
    NotifyIconRef icon = NotifyIconRecordNew(container, std::move(owner));
    icon->data.uFlags |= NIF_TIP;
    std::snprintf(icon->data.szTip, sizeof icon->data.szTip, "%s", tip);
    ids.push_back(icon->data.uID);
    return icon;
  }
};

}  // namespace

TEST_F(IconFixture, AClickOnAnIconReachesItsContainerWindow) {
  NotifyIconRef icon = NewIcon("Dialer");
  EXPECT_EQ(icon->data.cbSize, NOTIFYICONDATAA_V2_SIZE);
  EXPECT_EQ(icon->data.hWnd, main);
  EXPECT_EQ(icon->data.uCallbackMessage, CMSG_NOTIFICATIONAREADUMMY);
  EXPECT_EQ(icon->data.uTimeout, 3u);
  ASSERT_TRUE(NotifyIconRecordShow(icon, NIM_ADD));
  NotifyIconRef other = NewIcon("Other");
  EXPECT_NE(other->data.uID, icon->data.uID);
  // The user releases the left button over the icon: the shell tells the main window, which
  // hands it on to the container with the same parameters.
  ASSERT_TRUE(platform::user::DeliverNotifyIconMouse(main, icon->data.uID, 0x202));
  Pump();
  ASSERT_EQ(g_arrivals.size(), 1u);
  EXPECT_EQ(g_arrivals[0].wParam, icon->data.uID);
  EXPECT_EQ(g_arrivals[0].lParam, 0x202);
  // An id that names no listed icon goes nowhere.
  SendMessageA(main, CMSG_NOTIFICATIONAREADUMMY, other->data.uID, 0x200);
  SendMessageA(main, CMSG_NOTIFICATIONAREADUMMY, 0xFFFFFFF0u, 0x200);
  Pump();
  EXPECT_EQ(g_arrivals.size(), 1u);
}

TEST_F(IconFixture, RefreshBringsBackIconsTheShellLost) {
  NotifyIconRef icon = NewIcon("Dialer - online");
  ASSERT_TRUE(NotifyIconRecordShow(icon, NIM_ADD));
  platform::user::ForgetAllNotifyIcons();  // the shell restarted
  // Not while the container is closing.
  VYRGlobals().applicationState = VYRCC_STATE_CLOSING_WINDOWS;
  VYRCCRefreshNotifyIcons();
  EXPECT_EQ(platform::user::NotifyIconCount(), 0u);
  VYRGlobals().applicationState = VYRCC_STATE_RUNNING;
  VYRCCRefreshNotifyIcons();
  platform::user::NotifyIconState s;
  ASSERT_TRUE(platform::user::GetNotifyIcon(main, icon->data.uID, &s));
  EXPECT_EQ(s.tip, "Dialer - online");
  EXPECT_EQ(s.callbackMessage, CMSG_NOTIFICATIONAREADUMMY);
  // A refresh of an icon the shell still has changes nothing but keeps it routed.
  VYRCCRefreshNotifyIcons();
  EXPECT_EQ(platform::user::NotifyIconCount(), 1u);
}

TEST_F(IconFixture, DeletingAnIconReleasesEverythingItHeld) {
  auto owner = std::make_shared<int>(7);
  std::weak_ptr<int> watch = owner;
  NotifyIconRef icon = NewIcon("Dialer", owner);
  owner.reset();
  icon->data.uFlags |= NIF_ICON;
  icon->data.hIcon = reinterpret_cast<HICON>(uintptr_t{0x77});
  icon->destroyIcon = DestroyIcon;
  ASSERT_TRUE(NotifyIconRecordShow(icon, NIM_ADD));
  const UINT id = icon->data.uID;
  icon.reset();
  EXPECT_FALSE(watch.expired());  // the list keeps the container alive
  EXPECT_EQ(NotifyIconRecordDelete(id), 1);
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(g_destroyedIcons, std::vector<HICON>({reinterpret_cast<HICON>(uintptr_t{0x77})}));
  EXPECT_FALSE(platform::user::GetNotifyIcon(main, id, nullptr));
  EXPECT_EQ(NotifyIconFind(id), nullptr);
  EXPECT_EQ(NotifyIconRecordDelete(id), 0);  // once only
  // A click that was already on its way finds nothing.
  SendMessageA(main, CMSG_NOTIFICATIONAREADUMMY, id, 0x202);
  Pump();
  EXPECT_TRUE(g_arrivals.empty());
}

TEST_F(IconFixture, AnIconTheShellRefusesIsNotListed) {
  NotifyIconRef icon = NewIcon("x");
  ASSERT_TRUE(NotifyIconRecordShow(icon, NIM_ADD));
  NotifyIconRef copy = NotifyIconRecordNew(container, nullptr);
  copy->data.uID = icon->data.uID;  // the same (window, id) cannot be added twice
  EXPECT_FALSE(NotifyIconRecordShow(copy, NIM_ADD));
  EXPECT_EQ(NotifyIconListCount(), 1u);
  EXPECT_FALSE(NotifyIconRecordShow(nullptr, NIM_ADD));
}
