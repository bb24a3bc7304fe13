// The real container executable listens for devices coming and going from the moment its
// application is up: a socket on the kernel's device-event channel is among its files, and a
// volume the kernel announces as added and then removed reaches the page's VYROnDeviceInsert
// and VYROnDeviceRemove.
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

// A disk image of the test's own with one partition, attached as a loop disk whose partition
// the kernel knows (losetup and partx from util-linux); detached when the test ends.
class PartitionedLoopDisk {
 public:
  explicit PartitionedLoopDisk(const std::string& image) {
    // A DOS partition table: one Linux partition of 2 MiB from the first MiB.
    std::string disk(4 << 20, '\0');
    const unsigned char entry[16] = {0, 0, 0, 0, 0x83, 0, 0, 0, 0x00, 0x08, 0, 0, 0x00, 0x10, 0, 0};
    disk.replace(446, 16, reinterpret_cast<const char*>(entry), 16);
    disk[510] = '\x55';
    disk[511] = '\xAA';
    vyr::testing::WriteFile(image, disk);
    ToolResult attached = RunTool({"/usr/sbin/losetup", "--find", "--show", image});
    if (attached.status != 0) return;
    device_ = attached.out.substr(0, attached.out.find('\n'));
    RunTool({"/usr/bin/partx", "--add", device_});
    const std::string name = device_.substr(device_.rfind('/') + 1);
    if (fs::exists("/sys/class/block/" + name + "p1/uevent")) partition_ = name + "p1";
  }
  ~PartitionedLoopDisk() {
    if (device_.empty()) return;
    RunTool({"/usr/bin/partx", "--delete", device_});
    RunTool({"/usr/sbin/losetup", "--detach", device_});
  }
  // The partition's kernel name ("loop3p1"); empty when the disk or its partition is missing.
  const std::string& Partition() const { return partition_; }
  // The kernel announces the partition again with this action ("add", "remove").
  bool Announce(const char* action) const {
    std::ofstream uevent("/sys/class/block/" + partition_ + "/uevent");
    uevent << action;
    uevent.flush();
    return static_cast<bool>(uevent);
  }

 private:
  std::string device_, partition_;
};

// The container started under `timeout`: its one child.
pid_t ContainerOf(pid_t timeoutPid) {
  std::ifstream children("/proc/" + std::to_string(timeoutPid) + "/task/" + std::to_string(timeoutPid) + "/children");
  pid_t child = -1;
  children >> child;
  return child;
}

// Starts the real container with the application in `dir` and waits until the application is
// up (its loader opened) and the container listens for devices: the container's pid, or -1.
pid_t StartListening(const vyr::testing::Scratch& dir, vyr::test::Process* p) {
  *p = vyr::test::StartProcess(dir.Path(), {std::string(VYR_BINARY_DIR) + "/app/vyrcc", "log(" + dir.File("run.log") + ")",
                                            "--msgbox-answer=ok", "--verbose", dir.File("Loader.html")});
  char buf[2048];
  bool up = false;
  while (!up && std::fgets(buf, sizeof buf, p->out) != nullptr) up = std::string(buf).find("VYRCCOpenLoader") != std::string::npos;
  const pid_t container = up ? ContainerOf(p->pid) : -1;
  if (container <= 0) return -1;
  // The monitor starts right after the loader opened.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!ListensForDevices(container) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  return ListensForDevices(container) ? container : -1;
}

}  // namespace

TEST(ContainerDevices, TheRunningContainerListensForDeviceEvents) {
  vyr::testing::Scratch dir;
  vyr::testing::WriteFile(dir.File("Loader.def"), "application\r\n\tname: Device Test\r\n\tversion: 1.0\r\n\tid: 0x53\r\n");
  vyr::testing::WriteFile(dir.File("Loader.html"),
                          "<html><body></body></html>");
  vyr::test::Process p;
  const pid_t container = StartListening(dir, &p);
  ASSERT_GT(container, 0) << "the container does not listen for devices once its application is up";
  EXPECT_FALSE(ListensForDevices(getpid())) << "the test itself does not listen";
  kill(container, SIGTERM);
  vyr::test::ReadAll(p.out);
  EXPECT_NE(vyr::test::Wait(p), 124) << "the container did not end when asked";
}

// A volume the kernel announces reaches the page: a partition of a loop disk the test made
// is announced as added and then removed, and the page hears it come with a drive's bit and
// go with the same bit, then ends the container with its own code.
TEST(ContainerDevices, AVolumeTheKernelAnnouncesReachesThePage) {
  vyr::testing::Scratch dir;
  PartitionedLoopDisk disk(dir.File("disk.img"));
  if (disk.Partition().empty()) GTEST_SKIP() << "no loop disk with a partition can be made here";
  vyr::testing::WriteFile(dir.File("Loader.def"), "application\r\n\tname: Device Test\r\n\tversion: 1.0\r\n\tid: 0x54\r\n");
  // The page's function gets the event's arguments as one list: for a volume the record's
  // kind (1), the bit of its drive letter and its flags.
  vyr::testing::WriteFile(dir.File("Loader.html"), R"(<html><body><script>
var heard = 0, drive = -1;
function one(mask) { return mask > 0 && (mask & (mask - 1)) == 0; }
function VYROnDeviceInsert(a) { if (a[0] === 1 && one(a[1])) { drive = a[1]; heard |= 1; } }
function VYROnDeviceRemove(a) {
  if (a[0] === 1 && a[1] === drive) heard |= 2;
  if (heard == 3) VYRCC.VYRCCExit(77);
}
</script></body></html>)");
  vyr::test::Process p;
  ASSERT_GT(StartListening(dir, &p), 0) << vyr::testing::ReadFile(dir.File("run.log"));
  ASSERT_TRUE(disk.Announce("add"));
  ASSERT_TRUE(disk.Announce("remove"));
  vyr::test::ReadAll(p.out);
  EXPECT_EQ(vyr::test::Wait(p), 77) << "the page did not hear " << disk.Partition() << " come and go\n"
                                    << vyr::testing::ReadFile(dir.File("run.log"));
}
