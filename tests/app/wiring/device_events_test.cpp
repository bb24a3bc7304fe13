// The real container executable listens for devices coming and going from the moment its
// application is up: a socket on the kernel's device-event channel is among its files.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/wiring/scratch.h"
#include "tests/support/process.h"

namespace {

namespace fs = std::filesystem;

constexpr int kDeviceEventProtocol = 15;  // NETLINK_KOBJECT_UEVENT

// The inodes of the machine's netlink sockets on the device-event channel.
std::set<std::string> DeviceEventSockets() {
  std::set<std::string> inodes;
  std::ifstream table("/proc/net/netlink");
  std::string line;
  std::getline(table, line);  // the column titles
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string x; fields >> x;) f.push_back(x);
    if (f.size() >= 10 && std::stoi(f[1]) == kDeviceEventProtocol) inodes.insert(f.back());
  }
  return inodes;
}

bool ListensForDevices(pid_t pid) {
  const std::set<std::string> sockets = DeviceEventSockets();
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code ignored;
    const std::string target = fs::read_symlink(entry.path(), ignored).string();
    if (target.rfind("socket:[", 0) == 0 && sockets.count(target.substr(8, target.size() - 9)) != 0) return true;
  }
  return false;
}

// The container started under `timeout`: its one child.
pid_t ContainerOf(pid_t timeoutPid) {
  std::ifstream children("/proc/" + std::to_string(timeoutPid) + "/task/" + std::to_string(timeoutPid) + "/children");
  pid_t child = -1;
  children >> child;
  return child;
}

}  // namespace

TEST(ContainerDevices, TheRunningContainerListensForDeviceEvents) {
  vyr::testing::Scratch dir;
  vyr::testing::WriteFile(dir.File("Loader.def"), "application\r\n\tname: Device Test\r\n\tversion: 1.0\r\n\tid: 0x53\r\n");
  vyr::testing::WriteFile(dir.File("Loader.html"),
                          "<html><body></body></html>");
  vyr::test::Process p = vyr::test::StartProcess(
      dir.Path(), {std::string(VYR_BINARY_DIR) + "/app/vyrcc", "log(" + dir.File("run.log") + ")", "--msgbox-answer=ok",
                   "--verbose", dir.File("Loader.html")});
  // The application is up once the loader opened.
  char buf[2048];
  bool up = false;
  while (!up && std::fgets(buf, sizeof buf, p.out) != nullptr) up = std::string(buf).find("VYRCCOpenLoader") != std::string::npos;
  ASSERT_TRUE(up);
  const pid_t container = ContainerOf(p.pid);
  ASSERT_GT(container, 0);
  // The monitor starts right after the loader opened.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!ListensForDevices(container) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_TRUE(ListensForDevices(container));
  EXPECT_FALSE(ListensForDevices(getpid())) << "the test itself does not listen";
  kill(container, SIGTERM);
  vyr::test::ReadAll(p.out);
  EXPECT_NE(vyr::test::Wait(p), 124) << "the container did not end when asked";
}
