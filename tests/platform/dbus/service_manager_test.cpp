// Services through a service manager served by the test on a private system bus, speaking the
// manager's real bus interface; and the answers of a machine where no bus or no manager runs.
#include <gtest/gtest.h>

#include "platform/dbus/service_manager.h"
#include "tests/support/fake_service_manager.h"

namespace {

using platform::dbus::QuerySystemServiceState;
using platform::dbus::ServiceExists;
using platform::dbus::ServiceManagerPresent;
using platform::dbus::StartSystemService;
using platform::dbus::StopSystemService;
using vyr::test::FakeServiceManager;
using vyr::test::PrivateSystemBus;

TEST(ServiceManager, StartsStopsAndQueriesUnitsOverTheBus) {
  PrivateSystemBus bus;
  ASSERT_TRUE(bus.Ok());
  FakeServiceManager manager(bus, {{"web.service", {"inactive", false}},
                                   {"db.service", {"active", false}},
                                   {"locked.service", {"inactive", true}}});
  ASSERT_TRUE(manager.Ok());

  EXPECT_EQ(ServiceManagerPresent(), 0u);
  EXPECT_EQ(ServiceExists("web"), 0u);
  EXPECT_EQ(ServiceExists("missing"), ERROR_SERVICE_DOES_NOT_EXIST);

  DWORD state = 0;
  EXPECT_EQ(QuerySystemServiceState("web", &state), 0u);
  EXPECT_EQ(state, platform::dbus::kServiceStopped);
  EXPECT_EQ(StartSystemService("web"), 0u);
  EXPECT_EQ(manager.ActiveState("web.service"), "active");
  EXPECT_EQ(QuerySystemServiceState("web", &state), 0u);
  EXPECT_EQ(state, platform::dbus::kServiceRunning);
  EXPECT_EQ(StartSystemService("web"), ERROR_SERVICE_ALREADY_RUNNING);

  EXPECT_EQ(StopSystemService("db"), 0u);
  EXPECT_EQ(manager.ActiveState("db.service"), "inactive");
  EXPECT_EQ(StopSystemService("db"), ERROR_SERVICE_NOT_ACTIVE);

  // The manager's policy refuses the caller: access denied, the unit unchanged.
  EXPECT_EQ(StartSystemService("locked"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(manager.ActiveState("locked.service"), "inactive");
  EXPECT_EQ(StartSystemService("missing"), ERROR_SERVICE_DOES_NOT_EXIST);

  // Only the jobs that were due reached the manager, each replacing a queued one.
  EXPECT_EQ(manager.Calls(), (std::vector<std::string>{"StartUnit web.service replace", "StopUnit db.service replace",
                                                        "StartUnit locked.service replace"}));
}

TEST(ServiceManager, NamesThatAreNoUnitNamesNeverReachTheManager) {
  PrivateSystemBus bus;
  ASSERT_TRUE(bus.Ok());
  FakeServiceManager manager(bus, {{"web.service", {}}});
  ASSERT_TRUE(manager.Ok());
  for (const char* name : {"", "../web", "web service", "a;b", "web/x", "\"q\""}) {
    EXPECT_EQ(StartSystemService(name), ERROR_INVALID_NAME) << name;
  }
  // A name given with its suffix is the same unit.
  EXPECT_EQ(StartSystemService("web.service"), 0u);
  EXPECT_EQ(manager.Calls(), std::vector<std::string>{"StartUnit web.service replace"});
}

TEST(ServiceManager, AnAbsentManagerAnswersNotImplemented) {
  {
    vyr::test::NoSystemBus none;
    EXPECT_EQ(ServiceManagerPresent(), ERROR_CALL_NOT_IMPLEMENTED);
    EXPECT_EQ(StartSystemService("web"), ERROR_CALL_NOT_IMPLEMENTED);
  }
  // A bus without the manager on it.
  PrivateSystemBus bus;
  ASSERT_TRUE(bus.Ok());
  EXPECT_EQ(ServiceManagerPresent(), ERROR_CALL_NOT_IMPLEMENTED);
  DWORD state = 0;
  EXPECT_EQ(QuerySystemServiceState("web", &state), ERROR_CALL_NOT_IMPLEMENTED);
}

}  // namespace
