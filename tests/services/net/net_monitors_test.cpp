// The network monitor's thread on this host (only its loopback address is looked at), ICMP echo
// to 127.0.0.1 where datagram echo sockets are permitted, and the host monitor's quality grade.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <future>

#include "platform/net/address_watch.h"
#include "services/net/net_monitors.h"

namespace {

TEST(NetworkMonitor, StartsReadsLoopbackAndStopsPromptlyWithoutAnAddressChange) {
  std::atomic<int> initialized{0}, finalized{0}, errors{0};
  std::promise<void> running;
  NetworkMonitorHandlers handlers;
  handlers.OnInitialize = [&] { ++initialized; running.set_value(); };
  handlers.OnError = [&](int) { ++errors; };
  handlers.OnFinalize = [&] { ++finalized; };
  NetworkMonitor monitor(handlers);
  EXPECT_EQ(monitor.Finalize(), 104);  // nothing runs yet
  EXPECT_EQ(monitor.Start(), 2);
  EXPECT_EQ(monitor.Start(), 2);  // a second start starts nothing
  running.get_future().wait();
  // The table is read right after "OnInitialize"; the thread then waits for a change that will
  // not come, and finalising must end that wait by itself.
  EXPECT_EQ(monitor.Finalize(), 0);
  monitor.Join();
  EXPECT_EQ(initialized, 1);
  EXPECT_EQ(finalized, 1);
  EXPECT_EQ(errors, 0);
  const auto addresses = monitor.Addresses();
  EXPECT_NE(std::find(addresses.begin(), addresses.end(), "127.0.0.1"), addresses.end());
  EXPECT_EQ(monitor.Finalize(), 104);
  EXPECT_EQ(monitor.Start(), 2);  // a finalised monitor is not started again
  monitor.Join();
  EXPECT_EQ(initialized, 1);
}

TEST(NetworkMonitor, DestroyingARunningMonitorEndsItsThread) {
  std::atomic<int> finalized{0};
  std::promise<void> running;
  {
    NetworkMonitorHandlers handlers;
    handlers.OnInitialize = [&] { running.set_value(); };
    handlers.OnFinalize = [&] { ++finalized; };
    NetworkMonitor monitor(handlers);
    monitor.Start();
    running.get_future().wait();
  }
  EXPECT_EQ(finalized, 1);
}

TEST(NetworkMonitorReadAddresses, CurrentIsTheFirstNonLoopbackAddressElseLoopback) {
  std::vector<std::string> table;
  const std::string current = NetworkMonitorReadAddresses(&table);
  ASSERT_FALSE(table.empty());
  const bool onlyLoopback =
      std::all_of(table.begin(), table.end(), [](const std::string& a) { return a.rfind("127.", 0) == 0; });
  if (onlyLoopback) EXPECT_EQ(current, "127.0.0.1");
  else EXPECT_EQ(current.rfind("127.", 0), std::string::npos);
  EXPECT_NE(std::find(table.begin(), table.end(), current), table.end());
}

TEST(IcmpEchoRoundTrip, LoopbackAnswersWherePermitted) {
  const uint32_t loopback = 0x0100007F;  // 127.0.0.1 in network order
  int error = 0;
  const int rtt = platform::net::IcmpEchoRoundTrip(loopback, "abcdefghijklmnopqrstuvwabcdefghi", 1000, &error);
  if (rtt < 0 && (error == EACCES || error == EPERM))
    GTEST_SKIP() << "datagram echo sockets are not permitted for this group";
  EXPECT_GE(rtt, 0) << error;
  EXPECT_EQ(error, 0);
}

TEST(ConnectionQuality, GradesTheAverageAgainstTheReference) {
  const struct {
    int average, reference, quality;
  } cases[] = {{100, 100, 5}, {101, 100, 4}, {120, 100, 4}, {150, 100, 4}, {200, 100, 3}, {250, 100, 2},
               {300, 100, 1}, {301, 100, 0}, {5000, 100, 0}, {50, 0, 255}, {50, -3, 255}, {0, 100, 5}};
  for (const auto& c : cases) EXPECT_EQ(ConnectionQuality(c.average, c.reference), c.quality) << c.average << "/" << c.reference;
}

}  // namespace

namespace {

TEST(NCMEnsureInternetConnection, AnAnswerOrNoSuchNameMeansYes) {
  std::vector<std::string> names;
  const struct {
    int error;
    bool available;
  } cases[] = {{0, true}, {9003, true}, {9002, false}, {1460, false}};
  for (const auto& c : cases) {
    SetInternetCheckQuery([&](const std::string& name) {
      names.push_back(name);
      return c.error;
    });
    EXPECT_EQ(NCMEnsureInternetConnection(), c.available) << c.error;
  }
  SetInternetCheckQuery(nullptr);
  ASSERT_EQ(names.size(), 4u);
  // A fresh name each time, so no cache between us and the server can answer.
  EXPECT_NE(names[0], names[1]);
  for (const std::string& n : names) EXPECT_EQ(n.size(), 32 + std::string(".root-servers.net").size()) << n;
}

}  // namespace
