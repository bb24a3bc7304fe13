// Balloons of notification-area icons through a notification service of the test's own on a
// private bus: what the service is asked to show (title, escaped text, icon and urgency from
// the balloon's kind, the no-sound hint, the time kept between 10 and 30 seconds), what the
// icon's window hears of it (shown, clicked, timed out or dismissed), signals from programs
// other than the service passed over, the balloon closed with its icon, and no balloon without
// a service.
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/dbus/notifications.h"
#include "platform/user/notify_icon.h"
#include "platform/user/user.h"
#include "tests/support/fake_notifications.h"
#include "tests/support/private_system_bus.h"

namespace {

using vyr::test::FakeNotifications;
using vyr::test::Notice;

constexpr UINT kCallback = WM_APP + 7;
std::vector<LPARAM> g_heard;

LRESULT IconWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == kCallback && wParam == 9) g_heard.push_back(lParam);
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// Runs the thread's messages until `done` holds or a generous time passed.
bool Until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    poll(nullptr, 0, 10);
  }
  return true;
}

NOTIFYICONDATAA Balloon(HWND w, const char* title, const char* text, UINT timeout, DWORD flags) {
  NOTIFYICONDATAA d{};
  d.cbSize = NOTIFYICONDATAA_V2_SIZE;
  d.hWnd = w;
  d.uID = 9;
  d.uFlags = NIF_MESSAGE | NIF_TIP | NIF_INFO;
  d.uCallbackMessage = kCallback;
  std::strcpy(d.szTip, "Phone");
  std::strcpy(d.szInfoTitle, title);
  std::strcpy(d.szInfo, text);
  d.uTimeout = timeout;
  d.dwInfoFlags = flags;
  return d;
}

}  // namespace

TEST(Balloons, ShowThroughTheServiceAndTellTheIconsWindowWhatBecameOfThem) {
  vyr::test::PrivateSystemBus bus;
  if (!bus.Ok()) GTEST_SKIP() << "dbus-daemon could not be started";
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().c_str(), 1);
  auto service = std::make_unique<FakeNotifications>(bus.Address());
  ASSERT_TRUE(service->Ok());
  platform::user::SetBalloonPresenter(platform::dbus::SessionNotificationBalloons());
  WNDCLASSA wc{};
  wc.lpfnWndProc = IconWindowProc;
  wc.lpszClassName = "BalloonTestWindow";
  RegisterClassA(&wc);
  HWND w = CreateWindowExA(0, "BalloonTestWindow", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  g_heard.clear();

  // Shown: a warning without sound, its markup characters escaped, kept the shortest time.
  NOTIFYICONDATAA d = Balloon(w, "Call", "A <b>&</b> B", 3, NIIF_WARNING | NIIF_NOSOUND);
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &d));
  ASSERT_EQ(service->Notices().size(), 1u);
  const Notice first = service->Notices()[0];
  EXPECT_EQ(first.app, "Phone");
  EXPECT_EQ(first.icon, "dialog-warning");
  EXPECT_EQ(first.summary, "Call");
  EXPECT_EQ(first.body, "A &lt;b&gt;&amp;&lt;/b&gt; B");
  EXPECT_EQ(first.actions, (std::vector<std::string>{"default", ""}));
  EXPECT_EQ(first.urgency, 1);
  EXPECT_TRUE(first.noSound);
  EXPECT_EQ(first.timeout, 10000);
  ASSERT_TRUE(Until([] { return g_heard.size() == 1; }));
  EXPECT_EQ(g_heard[0], NIN_BALLOONSHOW);

  // Another program's word on the balloon counts for nothing; the service's expiry does.
  ASSERT_TRUE(vyr::test::EmitAsStranger(bus.Address(), "ActionInvoked", first.id, 0));
  ASSERT_TRUE(vyr::test::EmitAsStranger(bus.Address(), "NotificationClosed", first.id, 3));
  service->Expire(first.id);
  ASSERT_TRUE(Until([] { return g_heard.size() == 2; }));
  EXPECT_EQ(g_heard[1], NIN_BALLOONTIMEOUT);

  // An error balloon is critical and kept at most 30 seconds; a click is all the window hears
  // of it, not its closing after.
  d = Balloon(w, "Failed", "Line busy", 60000, NIIF_ERROR);
  ASSERT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &d));
  ASSERT_EQ(service->Notices().size(), 2u);
  const Notice second = service->Notices()[1];
  EXPECT_EQ(second.icon, "dialog-error");
  EXPECT_EQ(second.urgency, 2);
  EXPECT_FALSE(second.noSound);
  EXPECT_EQ(second.timeout, 30000);
  service->Click(second.id);
  ASSERT_TRUE(Until([] { return g_heard.size() == 4; }));
  EXPECT_EQ(g_heard[3], NIN_BALLOONUSERCLICK);

  // A plain balloon replaces the one shown; dismissed by the user it timed out.
  d = Balloon(w, "Note", "Saved", 15000, NIIF_NONE);
  ASSERT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &d));
  ASSERT_EQ(service->Notices().size(), 3u);
  EXPECT_EQ(service->Notices()[2].icon, "");
  EXPECT_EQ(service->Notices()[2].timeout, 15000);
  service->Dismiss(service->Notices()[2].id);
  ASSERT_TRUE(Until([] { return g_heard.size() == 6; }));
  EXPECT_EQ(g_heard[5], NIN_BALLOONTIMEOUT);

  // Removing the icon takes its balloon down.
  d = Balloon(w, "Note", "Again", 15000, NIIF_INFO);
  ASSERT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &d));
  ASSERT_EQ(service->Notices().size(), 4u);
  EXPECT_EQ(service->Notices()[3].urgency, 0);
  ASSERT_TRUE(Shell_NotifyIconA(NIM_DELETE, &d));
  EXPECT_EQ(service->CloseCalls(), (std::vector<uint32_t>{service->Notices()[3].id}));
  ASSERT_TRUE(Until([] { return g_heard.size() == 7; }));
  EXPECT_EQ(g_heard, (std::vector<LPARAM>{NIN_BALLOONSHOW, NIN_BALLOONTIMEOUT, NIN_BALLOONSHOW, NIN_BALLOONUSERCLICK,
                                          NIN_BALLOONSHOW, NIN_BALLOONTIMEOUT, NIN_BALLOONSHOW}));

  // Without the service the balloon is not shown and the call says so.
  service.reset();
  d = Balloon(w, "Call", "Nobody listens", 3, NIIF_INFO);
  EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, &d));
  EXPECT_FALSE(platform::user::GetNotifyIcon(w, 9, nullptr));

  platform::user::SetBalloonPresenter({});
  DestroyWindow(w);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
}
