// The container's start-up wiring installs the SIP stack's services: the container's timer
// service, and the event sink that hands each transaction to script as its "VYRSIP" object.
#include <gtest/gtest.h>

#include "app/wiring/wiring.h"
#include "sip/container/container_services.h"

TEST(SIPStartup, WiringInstallsTheContainerServices) {
  SIPStackServices& services = SIPServices();
  services.Events = nullptr;
  services.Timers = nullptr;
  services.GlobalState = nullptr;
  VYRInstallContainerWiring();
  ASSERT_NE(SIPInstalledEventSink(), nullptr);
  ASSERT_NE(SIPInstalledTimerService(), nullptr);
  EXPECT_EQ(services.Events, SIPInstalledEventSink());
  EXPECT_EQ(services.Timers, SIPInstalledTimerService());
  ASSERT_TRUE(services.GlobalState);
  EXPECT_LT(services.GlobalState(), 2);  // running
}
