// Between processes: registered message ids agree in two processes whatever the order of
// registration, and a window of another process is found by its title and receives registered
// messages (and nothing else). The second process is this test program run again in a child
// role; a pipe carries its answers.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/kernel.h"
#include "platform/user/channel.h"
#include "platform/user/user.h"

extern char** environ;

namespace {

// Every process of this test program shares one private runtime folder.
struct PrivateRuntimeFolder {
  std::string path;
  bool owner = false;
  PrivateRuntimeFolder() {
    if (std::getenv("VYR_USER_CHILD") != nullptr) return;
    char tmpl[] = "/tmp/vyr-user-test-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return;
    path = tmpl;
    owner = true;
    setenv("XDG_RUNTIME_DIR", tmpl, 1);
  }
  ~PrivateRuntimeFolder() {
    std::error_code ec;
    if (owner) std::filesystem::remove_all(path, ec);
  }
} g_folder;

const char* const kNames[] = {"VYR_TEST_ALPHA", "VYR_TEST_BETA", "VYR_TEST_GAMMA", "VYR_TEST_PING"};

// A running child and the read end of its answer pipe. Finish must be called once for each child:
// it closes the stream and reaps the process.
struct Child {
  pid_t pid = -1;
  FILE* out = nullptr;
};

// Starts this same executable with a filter that selects only CrossProcessChild.Run. The role, the
// argument and the number of the pipe's write end travel in environment variables; the descriptor
// itself survives the start because pipe() does not mark it close-on-exec.
Child SpawnChild(const std::string& role, const std::string& arg = "") {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; e++) env.push_back(*e);
  env.push_back("VYR_USER_CHILD=" + role);
  env.push_back("VYR_USER_CHILD_FD=" + std::to_string(fds[1]));
  env.push_back("VYR_USER_CHILD_ARG=" + arg);
  // The pointers are taken only after the last string is added, since growing env could move the
  // strings and leave earlier pointers dangling.
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string self = std::filesystem::read_symlink("/proc/self/exe");
  std::string filter = "--gtest_filter=CrossProcessChild.Run";
  char* argv[] = {self.data(), filter.data(), nullptr};
  Child c;
  EXPECT_EQ(posix_spawn(&c.pid, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  // The parent must drop its copy of the write end; otherwise ReadLine would wait forever instead
  // of seeing end of file once the child exits.
  close(fds[1]);
  c.out = fdopen(fds[0], "r");
  return c;
}

// Blocks until the child writes a line or closes the pipe. End of file gives an empty string, so a
// child that died early shows up as a failed comparison.
std::string ReadLine(Child& c) {
  char buf[256] = {0};
  if (fgets(buf, sizeof buf, c.out) == nullptr) return "";
  std::string s = buf;
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// Gives the child's exit code, which is 0 when its own expectations passed, or -1 when it did not
// exit normally, such as after a signal.
int Finish(Child& c) {
  fclose(c.out);
  int status = 0;
  waitpid(c.pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// The child's side: runs only when started by one of the tests below.
TEST(CrossProcessChild, Run) {
  const char* role = std::getenv("VYR_USER_CHILD");
  if (role == nullptr) GTEST_SKIP() << "runs only as a child process";
  FILE* out = fdopen(std::atoi(std::getenv("VYR_USER_CHILD_FD")), "w");
  std::string r = role;
  if (r == "register") {
    // The opposite order of the parent.
    for (int i = 3; i >= 0; i--) fprintf(out, "%s=%u\n", kNames[i], RegisterWindowMessageA(kNames[i]));
  } else if (r == "window") {
    ASSERT_TRUE(platform::user::StartProcessChannel());
    UINT ping = RegisterWindowMessageA("VYR_TEST_PING");
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "CrossClass";
    RegisterClassExA(&wc);
    HWND w = CreateWindowExA(0, "CrossClass", std::getenv("VYR_USER_CHILD_ARG"), WS_POPUP, 0, 0, 1,
                             1, nullptr, nullptr, nullptr, nullptr);
    fprintf(out, "ready\n");
    // A stream on a pipe is buffered in full. Without the flush the parent would wait for "ready"
    // while the child waits for a message, and neither would go on.
    fflush(out);
    MSG m;
    while (GetMessageA(&m, nullptr, 0, 0) > 0) {
      // Any other message queued for the window writes a line ahead of the ping, so the parent's
      // comparison fails if something unregistered gets across.
      if (m.hwnd == w && m.message != ping) fprintf(out, "unexpected %u\n", m.message);
      if (m.hwnd == w && m.message == ping) {
        fprintf(out, "ping %lu %ld\n", static_cast<unsigned long>(m.wParam), static_cast<long>(m.lParam));
        break;
      }
    }
  }
  fclose(out);
}

TEST(CrossProcess, RegisteredMessageIdsAgreeInTwoProcesses) {
  std::vector<UINT> mine;
  for (const char* n : kNames) mine.push_back(RegisterWindowMessageA(n));
  for (UINT id : mine) EXPECT_GE(id, 0xC000u);
  EXPECT_EQ(RegisterWindowMessageA("vyr_test_alpha"), mine[0]);  // names ignore case
  EXPECT_EQ(RegisterWindowMessageA(""), 0u);
  EXPECT_EQ(RegisterWindowMessageA("two\nlines"), 0u);
  Child c = SpawnChild("register");
  std::vector<std::string> lines;
  for (int i = 0; i < 4; i++) lines.push_back(ReadLine(c));
  EXPECT_EQ(Finish(c), 0);
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(lines[3 - i], std::string(kNames[i]) + "=" + std::to_string(mine[i]));
  }
}

TEST(CrossProcess, WindowOfAnotherProcessIsFoundAndGetsOnlyRegisteredMessages) {
  ASSERT_TRUE(platform::user::StartProcessChannel());
  UINT ping = RegisterWindowMessageA("VYR_TEST_PING");
  // The process id keeps the title distinct from that of another run on the same machine.
  std::string title = "Cross Title " + std::to_string(getpid());
  Child c = SpawnChild("window", title);
  // Waiting for this line guarantees that the child's window exists before it is looked up.
  ASSERT_EQ(ReadLine(c), "ready");
  EXPECT_EQ(FindWindowA("CrossClass", "some other title"), nullptr);
  HWND remote = FindWindowA("crossclass", title.c_str());
  ASSERT_NE(remote, nullptr);
  DWORD pid = 0;
  GetWindowThreadProcessId(remote, &pid);
  EXPECT_EQ(pid, static_cast<DWORD>(c.pid));
  // Only registered messages cross: a WM_CLOSE from outside is refused here already.
  EXPECT_FALSE(PostMessageA(remote, WM_CLOSE, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // The sent message does not reach the child's message loop: the next line read is the ping with
  // 77 and -5, not one with 1 and 2.
  EXPECT_EQ(SendMessageA(remote, ping, 1, 2), 0);
  EXPECT_TRUE(SendNotifyMessageA(remote, ping, 77, -5));
  EXPECT_EQ(ReadLine(c), "ping 77 -5");
  EXPECT_EQ(Finish(c), 0);
  // The process is gone: delivery fails instead of hanging.
  EXPECT_FALSE(PostMessageA(remote, ping, 0, 0));
  EXPECT_FALSE(platform::user::MessageMayCrossProcesses(WM_USER));
}

// The decoder answers 1 for a complete request, 0 when more bytes are needed and -1 for a
// malformed one. After the magic and the operation, operation 1 holds two lengths and then class
// and title; operation 2 holds window, message, and 8 bytes each for wParam and lParam.
TEST(CrossProcess, ChannelRequestsAreDecodedOnlyWhenWellFormed) {
  // Writes a number in little-endian order, lowest byte first: 9 becomes the bytes 09 00 00 00.
  auto u32 = [](uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; i++) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return s;
  };
  const std::string magic = u32(0x55525956);
  // The length 5000 is refused before any name byte arrives, so a sender cannot make the decoder
  // wait for it. A class length of 0xFFFFFFFF has no class bytes behind it, so "xy" is the title
  // alone. For operation 2, 15 of the 16 parameter bytes are still too few.
  struct Case {
    std::string bytes;
    int state;
  } cases[] = {
      {"", 0},
      {magic, 0},
      {u32(0x12345678) + u32(1), -1},                                        // bad magic
      {magic + u32(9), -1},                                                  // unknown operation
      {magic + u32(1) + u32(5000) + u32(0), -1},                             // oversized class name
      {magic + u32(1) + u32(3) + u32(2) + "abc", 0},                         // title still missing
      {magic + u32(1) + u32(3) + u32(2) + "abcxy", 1},
      {magic + u32(1) + u32(0xFFFFFFFF) + u32(2) + "xy", 1},                 // any class
      {magic + u32(1) + u32(3) + u32(0) + std::string("a\0c", 3), -1},       // zero inside a name
      {magic + u32(2) + u32(7) + u32(0xC001) + std::string(15, 'x'), 0},
      {magic + u32(2) + u32(7) + u32(0xC001) + std::string(16, '\x01'), 1},
  };
  for (const Case& c : cases) {
    platform::user::ChannelRequest r;
    size_t used = 0;
    EXPECT_EQ(platform::user::DecodeChannelRequest(reinterpret_cast<const uint8_t*>(c.bytes.data()),
                                                   c.bytes.size(), &r, &used),
              c.state)
        << c.bytes.size();
    if (c.state == 1) EXPECT_EQ(used, c.bytes.size());
  }
  platform::user::ChannelRequest r;
  // Eight 0xFF bytes must come back as -1, which shows that lParam keeps its full 64 bits and its
  // sign.
  std::string post = magic + u32(2) + u32(7) + u32(0xC001) + std::string(8, '\x01') + std::string(8, '\xFF');
  ASSERT_EQ(platform::user::DecodeChannelRequest(reinterpret_cast<const uint8_t*>(post.data()), post.size(), &r, nullptr), 1);
  EXPECT_EQ(r.window, 7u);
  EXPECT_EQ(r.message, 0xC001u);
  EXPECT_EQ(r.wParam, 0x0101010101010101ull);
  EXPECT_EQ(static_cast<int64_t>(r.lParam), -1);
}
