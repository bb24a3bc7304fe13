// The firewall daemon's services and ports through a daemon served by the test on a private
// system bus, with the daemon's own error words; and the answers where no daemon runs.
#include <gtest/gtest.h>

#include "platform/dbus/firewall.h"
#include "tests/support/fake_firewall.h"

namespace {

using namespace platform::dbus;
using vyr::test::FakeFirewall;
using vyr::test::PrivateSystemBus;

TEST(Firewall, EnablesServicesAndPortsInTheDefaultZoneOnce) {
  PrivateSystemBus bus;
  ASSERT_TRUE(bus.Ok());
  // The list names the services the daemon knows. Enabling one outside it is a separate error,
  // tested below.
  FakeFirewall firewall(bus, {"myapp"});
  ASSERT_TRUE(firewall.Ok());

  bool on = false;
  EXPECT_EQ(IsFirewallOn(&on), 0u);
  EXPECT_TRUE(on);
  // The flags start opposite to the expected answer, so a call that succeeds without writing its
  // result is caught.
  bool enabled = true;
  EXPECT_EQ(IsFirewallServiceEnabled("myapp", &enabled), 0u);
  EXPECT_FALSE(enabled);
  // Enabling twice leaves one entry and succeeds both times.
  EXPECT_EQ(SetFirewallServiceEnabled("myapp", true), 0u);
  EXPECT_EQ(SetFirewallServiceEnabled("myapp", true), 0u);
  EXPECT_EQ(IsFirewallServiceEnabled("myapp", &enabled), 0u);
  EXPECT_TRUE(enabled);
  EXPECT_EQ(OpenFirewallPort(80, "tcp"), 0u);
  EXPECT_EQ(OpenFirewallPort(80, "tcp"), 0u);
  bool open = false;
  EXPECT_EQ(IsFirewallPortOpen(80, "tcp", &open), 0u);
  EXPECT_TRUE(open);
  // The protocol is part of a port's identity: opening 80/tcp must leave 80/udp closed.
  EXPECT_EQ(IsFirewallPortOpen(80, "udp", &open), 0u);
  EXPECT_FALSE(open);
  // An entry is written as the zone, a colon, then the service name or port/protocol.
  EXPECT_EQ(firewall.Enabled(), (std::set<std::string>{"public:myapp", "public:80/tcp"}));
  // Removal, twice: the second finds nothing to remove and succeeds.
  EXPECT_EQ(SetFirewallServiceEnabled("myapp", false), 0u);
  EXPECT_EQ(SetFirewallServiceEnabled("myapp", false), 0u);
  EXPECT_EQ(firewall.Enabled(), std::set<std::string>{"public:80/tcp"});
}

TEST(Firewall, RefusalsAndBadNamesAreClearErrors) {
  PrivateSystemBus bus;
  ASSERT_TRUE(bus.Ok());
  {
    // The inner scope ends this daemon before the locked one starts on the same bus.
    FakeFirewall firewall(bus, {"myapp"});
    ASSERT_TRUE(firewall.Ok());
    // This name is well formed but unknown to the daemon, so the error differs from that of the
    // malformed names below.
    EXPECT_EQ(SetFirewallServiceEnabled("undefined", true), ERROR_NOT_FOUND);
    for (const char* name : {"", "../x", "a b", ".hidden", "x;y"}) {
      EXPECT_EQ(SetFirewallServiceEnabled(name, true), ERROR_INVALID_NAME) << name;
    }
    // 0 and 70000 lie on either side of the valid range 1 to 65535.
    EXPECT_EQ(OpenFirewallPort(0, "tcp"), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(OpenFirewallPort(70000, "tcp"), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(OpenFirewallPort(80, "icmp"), ERROR_INVALID_PARAMETER);
    // None of the refused calls may have left an entry behind.
    EXPECT_TRUE(firewall.Enabled().empty());
  }
  {
    FakeFirewall locked(bus, {"myapp"}, true);
    ASSERT_TRUE(locked.Ok());
    EXPECT_EQ(SetFirewallServiceEnabled("myapp", true), ERROR_ACCESS_DENIED);
    EXPECT_EQ(OpenFirewallPort(80, "tcp"), ERROR_ACCESS_DENIED);
  }
}

TEST(Firewall, NoDaemonMeansNotImplemented) {
  PrivateSystemBus bus;
  ASSERT_TRUE(bus.Ok());
  bool on = true;
  EXPECT_EQ(IsFirewallOn(&on), ERROR_CALL_NOT_IMPLEMENTED);
  EXPECT_EQ(SetFirewallServiceEnabled("myapp", true), ERROR_CALL_NOT_IMPLEMENTED);
  // First the bus ran without a daemon on it; now there is no bus either. Callers get the same
  // error in both situations.
  vyr::test::NoSystemBus none;
  EXPECT_EQ(OpenFirewallPort(80, "tcp"), ERROR_CALL_NOT_IMPLEMENTED);
}

}  // namespace
