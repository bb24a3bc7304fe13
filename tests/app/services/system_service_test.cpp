// A page's "VYRSystemService" in the real container: "Invoke" sends its command through the
// service's channel, a Unix-domain socket named after the service in its runtime folder
// (/run/NAME/NAME) that keeps each message whole, and reads the answer back; a channel whose
// listener is some other user's is refused as no channel (104). "Install" is refused by the
// service manager's policy at once, without its retries. The service manager is a fake one on a
// private system bus; the service's end of the channel is the test's own.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "tests/app/services/application.h"
#include "tests/support/fake_service_manager.h"

namespace {

namespace fs = std::filesystem;
using vyr::testing::ReadFile;

std::string Utf16(const std::string& text) {
  std::string out;
  for (char c : text) out += std::string{c, '\0'};
  return out;
}

std::string Narrow(const std::string& utf16) {
  std::string out;
  for (size_t i = 0; i + 1 < utf16.size(); i += 2) out += utf16[i];
  return out;
}

// The service's end: answers each message ("command, data" in UTF-16) by a table.
class ServiceChannel {
 public:
  explicit ServiceChannel(const std::string& name) : folder_("/run/" + name) {
    fs::create_directories(folder_);
    listener_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::string path = folder_ + "/" + name;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    ok_ = bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(listener_, 4) == 0;
    if (ok_) thread_ = std::thread([this] { Serve(); });
  }
  ~ServiceChannel() {
    shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    close(listener_);
    fs::remove_all(folder_);
  }
  bool Ok() const { return ok_; }
  std::string Seen() const {
    std::lock_guard<std::mutex> guard(seenLock_);
    return seen_;
  }

 private:
  void Serve() {
    for (;;) {
      const int c = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      char buffer[4096];
      const ssize_t n = recv(c, buffer, sizeof buffer, 0);
      const std::string request = n > 0 ? Narrow(std::string(buffer, static_cast<size_t>(n))) : "";
      {
        std::lock_guard<std::mutex> guard(seenLock_);
        seen_ += request + ";";
      }
      const std::string answer = request.rfind("ping", 0) == 0 ? "0,hello" : "5,32";
      send(c, Utf16(answer).data(), answer.size() * 2, MSG_NOSIGNAL);
      close(c);
    }
  }
  std::string folder_;
  int listener_ = -1;
  bool ok_ = false;
  mutable std::mutex seenLock_;  // the serving thread writes what the test body reads
  std::string seen_;
  std::thread thread_;
};

TEST(SystemServiceChannel, InvokeExchangesMessagesWithTheServiceAndInstallIsRefusedAtOnce) {
  if (geteuid() != 0) GTEST_SKIP() << "a service's runtime folder (/run) is the super-user's";
  vyr::test::PrivateSystemBus bus;
  ASSERT_TRUE(bus.Ok());
  const std::string name = "VyrTestService" + std::to_string(getpid());
  const std::string foreign = "VyrForeignService" + std::to_string(getpid());
  vyr::test::FakeServiceManager manager(bus, {{name + ".service", {"active", false}}, {foreign + ".service", {"active", false}}});
  ASSERT_TRUE(manager.Ok());
  ServiceChannel channel(name);
  ASSERT_TRUE(channel.Ok());

  // The other service's channel is served by another user: the container must not talk to it.
  const std::string foreignFolder = "/run/" + foreign;
  fs::create_directories(foreignFolder);
  struct passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  ASSERT_EQ(chown(foreignFolder.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t other = fork();
  if (other == 0) {
    if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(1);
    const int s = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s/%s", foreignFolder.c_str(), foreign.c_str());
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 4) != 0) _exit(2);
    if (write(ready[1], "r", 1) != 1) _exit(3);
    for (;;) {
      const int c = accept(s, nullptr, nullptr);
      if (c < 0) _exit(0);
      const std::string answer = Utf16("0,planted");
      send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
      close(c);
    }
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);

  vyr::testing::Scratch dir;
  vyr::testing::WriteApplication(dir, "var RESULT = " + vyr::testing::ScriptPath(dir.File("result.txt")) +
                                          ", NAME = '" + name + "', FOREIGN = '" + foreign + "';\n" + R"js(
function ready() {
  var s = new VYRSystemService('C:\\opt\\' + NAME + '.exe', 0);
  var out = [s.Success];
  var i = s.Invoke('ping', 'x');
  out.push(i.Success, i.Data);
  var f = s.Invoke('fail', 'y', 1);
  out.push(f.Success, f.ErrorCode, f.SystemErrorCode);
  var planted = new VYRSystemService('C:\\opt\\' + FOREIGN + '.exe', 0).Invoke('ping', 'z');
  out.push(planted.Success, planted.ErrorCode, typeof planted.Data);
  var missing = new VYRSystemService('C:\\opt\\NoSuchServiceHere.exe', 0).Invoke('ping', 'z');
  out.push(missing.ErrorCode);
  var install = s.Install();
  out.push(install.Success, install.ErrorCode);
  VYRCC.VYRWriteTextFile(RESULT, out.join(','), 0);
  VYRCC.VYRCCExit(0);
}
)js");
  const vyr::testing::Finished run = vyr::testing::RunApplication(dir);
  kill(other, SIGKILL);
  waitpid(other, nullptr, 0);
  fs::remove_all(foreignFolder);
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(ReadFile(dir.File("result.txt")), "true,true,hello,false,5,32,false,104,undefined,104,false,5") << run.log;
  EXPECT_EQ(channel.Seen(), "ping, x;fail, y;");
  // Refused by policy: no stop or start was tried to make room for it.
  EXPECT_TRUE(manager.Calls().empty());
  EXPECT_EQ(run.log.find("Trying soft uninstall"), std::string::npos);
}

}  // namespace
