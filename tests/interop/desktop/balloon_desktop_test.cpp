// The real container executable shows its notification icon's balloon through the desktop's
// notification service: a service of the test's own on a private session bus hears the title,
// the text with its markup characters escaped, the warning icon, the no-sound hint and the time
// it is kept, and is asked to close it when the page removes its icon. Without a service the
// page hears that its balloon could not be shown, while an icon without one still comes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <memory>
#include <string>

#include "tests/interop/desktop/container.h"
#include "tests/interop/desktop/xvfb.h"
#include "tests/support/fake_notifications.h"
#include "tests/support/private_system_bus.h"
#include "tests/support/run_tool.h"

namespace {

using vyr::test::Container;
using vyr::test::Eventually;
using vyr::test::FakeNotifications;
using vyr::test::Xvfb;

// The page ends with 50, plus the status of its icon with a balloon (2 when it failed), plus
// 10 when even an icon without a balloon failed. A shown balloon's icon is removed first.
void WritePage(const ScratchDir& scratch) {
  std::ofstream(scratch.File("Loader.def")) << "application\r\n\tname: Balloon Test\r\n\tversion: 1.0\r\n\tid: 0x64\r\n";
  std::ofstream(scratch.File("Loader.html"))
      << "<html><body onload='ready()'><script>\n"
         "function ready() {\n"
         "  var a = VYRCC.VYRNACreate('', '', 'Softphone', 'Missed call, From <Ann> & co', 5000, 0x12);\n"
         "  if (a[0] == 0) VYRCC.VYRNADestroy(a[1]);\n"
         "  var b = VYRCC.VYRNACreate('', '', 'Plain icon');\n"
         "  VYRCC.VYRCCExit(50 + a[0] + (b[0] == 0 ? 0 : 10));\n"
         "}\n"
         "</script></body></html>";
}

// The process's session bus for the containers it starts, put back afterwards.
class SessionBusSetting {
 public:
  explicit SessionBusSetting(const std::string& address) {
    if (const char* saved = getenv("DBUS_SESSION_BUS_ADDRESS")) saved_ = saved, had_ = true;
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }
  ~SessionBusSetting() {
    if (had_) setenv("DBUS_SESSION_BUS_ADDRESS", saved_.c_str(), 1);
    else unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }

 private:
  std::string saved_;
  bool had_ = false;
};

}  // namespace

TEST(BalloonDesktop, TheServiceShowsTheBalloonAndClosesItWithItsIcon) {
  Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  vyr::test::PrivateSystemBus bus;
  if (!bus.Ok()) GTEST_SKIP() << "dbus-daemon could not be started";
  FakeNotifications service(bus.Address());
  ASSERT_TRUE(service.Ok());
  SessionBusSetting session(bus.Address());
  ScratchDir scratch("balloon-shown");
  WritePage(scratch);
  Container app(x.Name(), scratch.path, {scratch.File("Loader.html")});
  ASSERT_TRUE(app.Started());
  ASSERT_TRUE(Eventually([&] { return app.ExitCode() != -1; }, std::chrono::seconds(60)));
  EXPECT_EQ(app.ExitCode(), 50) << RunTool({"/bin/cat", scratch.File("vyrcc.log")}).out;
  const std::vector<vyr::test::Notice> notices = service.Notices();
  ASSERT_EQ(notices.size(), 1u);
  const vyr::test::Notice& n = notices[0];
  EXPECT_EQ(n.app, "Softphone");
  EXPECT_EQ(n.summary, "Missed call");
  EXPECT_EQ(n.body, "From &lt;Ann&gt; &amp; co");
  EXPECT_EQ(n.icon, "dialog-warning");
  EXPECT_EQ(n.urgency, 1);
  EXPECT_TRUE(n.noSound);
  EXPECT_EQ(n.timeout, 10000) << "kept between 10 and 30 seconds";
  EXPECT_EQ(service.CloseCalls(), (std::vector<uint32_t>{n.id})) << "the balloon stayed after its icon went";
}

TEST(BalloonDesktop, WithoutAServiceTheBalloonIsNotShownButAPlainIconIs) {
  Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  vyr::test::PrivateSystemBus bus;
  if (!bus.Ok()) GTEST_SKIP() << "dbus-daemon could not be started";
  SessionBusSetting session(bus.Address());
  ScratchDir scratch("balloon-none");
  WritePage(scratch);
  Container app(x.Name(), scratch.path, {scratch.File("Loader.html")});
  ASSERT_TRUE(app.Started());
  ASSERT_TRUE(Eventually([&] { return app.ExitCode() != -1; }, std::chrono::seconds(60)));
  EXPECT_EQ(app.ExitCode(), 52) << RunTool({"/bin/cat", scratch.File("vyrcc.log")}).out;
}
