// "VYRNetworkMonitor" and "VYRHostMonitor" driven from real page script: handlers set as
// properties hear the monitor threads; echoes are supplied by the test (and real ICMP to
// 127.0.0.1 where the system permits it); an address added inside a network namespace of our
// own reaches "OnChange"; monitors still running when the process ends are finalised first.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/runtime/logging.h"
#include "core/waits.h"
#include "page_document.h"
#include "peer_process.h"
#include "platform/net/address_watch.h"
#include "services/net/monitor_objects.h"
#include "services/net/net_monitors.h"

namespace {

using vyr::services::net_test::PageDocument;
using vyr::services::net_test::PeerProcess;

std::atomic<int> gEchoTime{120};  // what the supplied echo answers (-1: no answer)
std::atomic<int> gEchoes{0};
std::string gLastEchoHost;  // written by the monitor thread, read after it ended

int SuppliedEcho(const std::string& host, const std::string& payload, int) {
  ++gEchoes;
  if (host == "reported.host") gLastEchoHost = host + "|" + payload;
  return gEchoTime.load();
}

std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

class Monitors : public ::testing::Test {
 protected:
  Monitors() {
    VYRHostMonitorSetEcho(SuppliedEcho, 0);
    VYRSetTestMethodFlags(0);
    gEchoTime = 120;
    gEchoes = 0;
  }
  ~Monitors() override {
    VYRHostMonitorSetEcho(nullptr);
    VYRSetTestMethodFlags(0);
    SetInternetCheckQuery(nullptr);
  }
  std::u16string Run(const std::u16string& code) { return document.Run(code); }
  // Runs the page's posted calls until the script expression is true (a generous safety limit
  // only keeps a broken build from hanging).
  bool PumpUntil(const std::u16string& condition) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < limit) {
      MsgWaitForMultipleObjectsEx(0, nullptr, 10, QS_ALLINPUT, 0);
      DrainPendingMessages(nullptr);
      if (Run(u"(" + condition + u") + ''") == u"true") return true;
    }
    return false;
  }
  struct Registered {
    Registered() { VYRNetMonitorsRegisterScriptClasses(); }
  } registered;
  PageDocument document;
};

TEST_F(Monitors, HostMonitorReportsAvailabilityAndQualityThenFinalizes) {
  EXPECT_EQ(Run(u"var log = []; var m = new VYRHostMonitor('reported.host', 10, 100, 3, 2, 100, 'xyz');"
                u"m.OnInitialize = function () { log.push('init'); };"
                u"m.OnConnectionAvaliable = function () { log.push('up'); };"
                u"m.OnConnectionUnavaliable = function () { log.push('down'); };"
                u"m.OnConnectionQualityReport = function (avg, q) { log.push('q' + avg + '/' + q); };"
                u"m.OnFinalize = function () { log.push('fin'); };"
                u"[m.Success, m.ErrorCode, m.Finalize(), m.Start(), m.Start()].join(',')"),
            u"false,2,104,2,2");
  // Three samples of 120 ms against a reference of 100 ms: quality 4.
  ASSERT_TRUE(PumpUntil(u"log.indexOf('q120/4') >= 0")) << Narrow(Run(u"log.join(' ')"));
  EXPECT_EQ(Run(u"m.Finalize() + ''"), u"0");
  ASSERT_TRUE(PumpUntil(u"log[log.length - 1] == 'fin'"));
  EXPECT_EQ(Run(u"log.slice(0, 3).join(' ')"), u"init up q120/4");
  EXPECT_EQ(Run(u"[m.Finalize(), m.Start(), m.Ensure()].join(',')"), u"104,2,2");
  EXPECT_EQ(Run(u"log.filter(function (e) { return e == 'init' || e == 'up'; }).length + ''"), u"2");
  EXPECT_EQ(gLastEchoHost, "reported.host|xyz");
}

TEST_F(Monitors, HostMonitorLosesTheConnectionAfterItsRetriesAndFindsItAgain) {
  Run(u"var log = []; var m = new VYRHostMonitor('h', 10, 100, 0, 2, 100, '');"
      u"m.OnConnectionAvaliable = function () { log.push('up'); };"
      u"m.OnConnectionUnavaliable = function () { log.push('down'); };"
      u"m.OnConnectionQualityReport = function () { log.push('q'); };"
      u"m.Start();");
  ASSERT_TRUE(PumpUntil(u"log.length == 1"));
  gEchoTime = -1;
  ASSERT_TRUE(PumpUntil(u"log.length == 2"));
  gEchoTime = 5;
  ASSERT_TRUE(PumpUntil(u"log.length == 3"));
  // Samples per report 0: samples are taken, but never reported.
  EXPECT_EQ(Run(u"m.Finalize() + ':' + log.join(' ')"), u"0:up down up");
}

TEST_F(Monitors, TestMethodFlagsMakeTheConnectionCountAsLost) {
  Run(u"var log = []; var m = new VYRHostMonitor('h', 10, 100, 5, 15, 100, '');"
      u"m.OnConnectionAvaliable = function () { log.push('up'); };"
      u"m.OnConnectionUnavaliable = function () { log.push('down'); };"
      u"m.Start();");
  ASSERT_TRUE(PumpUntil(u"log.length == 1"));
  // Bit 2: lost at once, without waiting for 15 failed echoes.
  VYRSetTestMethodFlags(2);
  ASSERT_TRUE(PumpUntil(u"log.length == 2"));
  EXPECT_EQ(Run(u"m.Ensure() + ''"), u"2");
  VYRSetTestMethodFlags(0);
  EXPECT_EQ(Run(u"m.Ensure() + ''"), u"0");
  ASSERT_TRUE(PumpUntil(u"log.length == 3"));
  EXPECT_EQ(Run(u"m.Finalize() + ':' + log.join(' ')"), u"0:up down up");
}

TEST_F(Monitors, CallForms) {
  EXPECT_EQ(Run(u"var out = [];"
                u"function t(name, f) { try { f(); out.push(name + ':ok'); } catch (e) { out.push(name); } }"
                u"t('host-0', function () { new VYRHostMonitor(); });"
                u"t('host-1', function () { new VYRHostMonitor('h'); });"
                u"t('host-2', function () { new VYRHostMonitor('h', 1); });"
                u"t('host-7', function () { new VYRHostMonitor('h', 1, 2, 3, 4, 5, 'p'); });"
                u"t('net-args', function () { new VYRNetworkMonitor(1, 2, 3); });"
                u"var h = new VYRHostMonitor('h'); var n = new VYRNetworkMonitor();"
                u"t('host-internet', function () { h.IsInternetAvailable(); });"
                u"t('start-arg', function () { h.Start(1); });"
                u"t('net-finalize-arg', function () { n.Finalize(0); });"
                u"t('net-ensure', function () { n.Ensure(); });"
                u"out.push(h.Ensure(), h.Finalize(), n.Finalize(), n.Success, n.ErrorCode);"
                u"out.join(' ')"),
            u"host-0:ok host-1:ok host-2 host-7:ok net-args:ok host-internet start-arg net-finalize-arg net-ensure "
            u"2 104 104 false 2");
}

TEST_F(Monitors, NetworkMonitorStartsAndStopsAtOnce) {
  Run(u"var log = []; var n = new VYRNetworkMonitor();"
      u"n.OnInitialize = function () { log.push('init'); };"
      u"n.OnFinalize = function () { log.push('fin'); };"
      u"n.Start();");
  ASSERT_TRUE(PumpUntil(u"log.length == 1"));
  // No address change is coming: finalising must end the wait by itself.
  EXPECT_EQ(Run(u"n.Finalize() + ''"), u"0");
  ASSERT_TRUE(PumpUntil(u"log.length == 2"));
  EXPECT_EQ(Run(u"[log.join(' '), n.Finalize(), n.Start()].join(',')"), u"init fin,104,2");
}

TEST_F(Monitors, NetworkMonitorAsksTheResolverWhetherTheInternetAnswers) {
  const struct {
    int error;
    const char16_t* answer;
  } cases[] = {{0, u"0"}, {9003, u"0"}, {1460, u"2"}, {9002, u"2"}};
  Run(u"var n = new VYRNetworkMonitor();");
  for (const auto& c : cases) {
    std::string asked;
    SetInternetCheckQuery([&asked, &c](const std::string& name) {
      asked = name;
      return c.error;
    });
    EXPECT_EQ(Run(u"n.IsInternetAvailable() + ''"), c.answer) << c.error;
    // A fresh name each time, so no cache can answer for the server.
    EXPECT_EQ(asked.size(), 32 + std::string(".root-servers.net").size());
  }
}

TEST_F(Monitors, HostMonitorEchoesLoopbackOverICMP) {
  int error = 0;
  if (platform::net::IcmpEchoRoundTrip(0x0100007F, "probe", 1000, &error) < 0 && (error == EACCES || error == EPERM))
    GTEST_SKIP() << "datagram echo sockets are not permitted for this group";
  VYRHostMonitorSetEcho(nullptr, 0);
  Run(u"var log = []; var m = new VYRHostMonitor('127.0.0.1', 10, 1000, 2, 15, 100, '');"
      u"m.OnConnectionAvaliable = function () { log.push('up'); };"
      u"m.OnConnectionQualityReport = function (avg, q) { log.push(q); };"
      u"m.Start();");
  ASSERT_TRUE(PumpUntil(u"log.length >= 2"));
  EXPECT_EQ(Run(u"m.Finalize() + ':' + log.slice(0, 2).join(' ')"), u"0:up 5");
}

// Runs inside a user and network namespace of its own (started by a test below): it adds an
// address to its loopback device, which only that namespace sees.
TEST_F(Monitors, NetworkMonitorInNamespaceReportsAnAddedAddress) {
  if (!getenv("VYR_MONITOR_IN_NAMESPACE")) GTEST_SKIP() << "runs only inside its own network namespace";
  // A fresh namespace has its loopback device down, without addresses to read.
  PeerProcess up({"/usr/sbin/ip", "link", "set", "lo", "up"});
  ASSERT_EQ(up.Wait(), 0);
  Run(u"var log = []; var n = new VYRNetworkMonitor();"
      u"n.OnInitialize = function () { log.push('init'); };"
      u"n.OnChange = function () { log.push(Array.prototype.slice.call(arguments).join(' ')); };"
      u"n.OnFinalize = function () { log.push('fin'); };"
      u"n.Start();");
  ASSERT_TRUE(PumpUntil(u"log.length == 1"));
  PeerProcess ip({"/usr/sbin/ip", "addr", "add", "10.77.0.9/32", "dev", "lo"});
  ASSERT_EQ(ip.Wait(), 0);
  ASSERT_TRUE(PumpUntil(u"log.some(function (e) { return e.indexOf('10.77.0.9') >= 0; })"))
      << Narrow(Run(u"log.join('|')"));
  // The current address is the first one that is not loopback.
  EXPECT_EQ(Run(u"n.Finalize() + ':' + log[log.length - 1].split(' ')[0]"), u"0:10.77.0.9");
  ASSERT_TRUE(PumpUntil(u"log[log.length - 1] == 'fin'")) << Narrow(Run(u"log.join('|')"));
}

// Runs in a process of its own (started by a test below): the page leaves both monitors
// running, and the process ends while their threads still watch and echo.
TEST_F(Monitors, MonitorsLeftRunningWhenTheProcessEnds) {
  if (!getenv("VYR_MONITORS_LEFT_RUNNING")) GTEST_SKIP() << "runs only in a process of its own";
  // One write a line, so that the lines stay whole beside the test's own output.
  VYRSetLogSink([](const char* text) {
    const std::string line = std::string("log: ") + text + "\n";
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, line.data(), line.size());
  });
  Run(u"var log = []; var n = new VYRNetworkMonitor(); var m = new VYRHostMonitor('h', 10, 100, 0, 2, 100, '');"
      u"n.OnInitialize = function () { log.push('init'); };"
      u"m.OnConnectionAvaliable = function () { log.push('up'); };"
      u"n.Start(); m.Start();");
  ASSERT_TRUE(PumpUntil(u"log.indexOf('init') >= 0 && log.indexOf('up') >= 0")) << Narrow(Run(u"log.join(' ')"));
}

// Runs one test of this program in a child process, with `prefix` before the program and the
// environment setting that lets the test run; its exit status and everything it printed. A
// child that hangs is ended after a generous deadline, and the test fails showing its output.
struct ChildRun {
  int status = -1;
  std::string output;
};
ChildRun RunTestInChild(std::vector<std::string> prefix, const std::string& setting, const std::string& test) {
  char self[4096] = "";
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  EXPECT_GT(length, 0);
  self[std::max<ssize_t>(length, 0)] = '\0';
  prefix.insert(prefix.end(), {"/usr/bin/env", setting + "=1", self, "--gtest_filter=" + test});
  PeerProcess child(prefix, true);
  ChildRun run;
  if (!child.ReadAll(&run.output, std::chrono::seconds(120))) {
    child.Kill();
    ADD_FAILURE() << "the child did not end within 120 s; its output so far:\n" << run.output;
    return run;
  }
  run.status = child.Wait();
  return run;
}

TEST(NetworkMonitorNamespace, AnAddressAddedInItsOwnNamespaceReachesOnChange) {
  const bool haveTools = access("/usr/bin/unshare", X_OK) == 0 && access("/usr/sbin/ip", X_OK) == 0;
  if (!haveTools) GTEST_SKIP() << "unshare or ip is missing";
  {
    PeerProcess probe({"/usr/bin/unshare", "-rn", "/bin/true"});
    if (probe.Wait() != 0) GTEST_SKIP() << "user namespaces are not permitted here";
  }
  const ChildRun run = RunTestInChild({"/usr/bin/unshare", "-rn"}, "VYR_MONITOR_IN_NAMESPACE",
                                      "Monitors.NetworkMonitorInNamespaceReportsAnAddedAddress");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
}

// Monitors a page left running are finalised when the process ends, and the end waits for
// their threads: none of them is still at work while the process takes itself down.
TEST(MonitorsAtExit, RunningMonitorsAreFinalisedBeforeTheProcessEnds) {
  const ChildRun run = RunTestInChild({}, "VYR_MONITORS_LEFT_RUNNING", "Monitors.MonitorsLeftRunningWhenTheProcessEnds");
  // The page never finalises them: only the process's end can have.
  EXPECT_EQ(run.status, 0) << run.output;
  for (const char* line : {"log: NetworkMonitor: OnFinalize\n", "log: HostMonitor: OnFinalize\n"})
    EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
}

}  // namespace
