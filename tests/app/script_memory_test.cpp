// The real container executable runs a page that walks 100,000 SQLite rows with a cursor,
// reads them all at once, fills and empties three lists of 100,000 entries, dropping every
// result and asking for a collection; the test reads the process's resident memory at each
// stage. Before, the walk alone held hundreds of megabytes and a collection gave none back.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/resident_memory.h"
#include "tests/support/run_tool.h"

namespace {

namespace fs = std::filesystem;

// Growth over the baseline allowed at each stage (tests/support/resident_memory.h): the fault
// this test guards against held 280 MB or more at every stage (400 MB for the walk) in the
// checking build.
using vyr::test::kAllowedGrowthKiB;

// The container on the page, in `folder` as its current folder (the page's files are named
// relative to it), headless, with its own runtime folder.
class Container {
 public:
  explicit Container(const std::string& folder) {
    std::vector<std::string> env =
        vyr::test::EnvironmentWithout({"DISPLAY=", "XDG_RUNTIME_DIR=", "VYRCC_", "ASAN_OPTIONS="});
    fs::create_directories(folder + "/run");
    env.push_back("XDG_RUNTIME_DIR=" + folder + "/run");
    // Freed blocks leave the checking allocator at once instead of waiting in its quarantine.
    env.push_back("ASAN_OPTIONS=quarantine_size_mb=0:detect_leaks=0");
    pid_ = vyr::test::Spawn({std::string(VYR_BINARY_DIR) + "/app/vyrcc", "log(" + folder + "/vyrcc.log)", folder + "/Memory.html"}, env,
                            {"", "/dev/null", "", folder});
  }
  ~Container() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Container(const Container&) = delete;
  Container& operator=(const Container&) = delete;

  bool Started() const { return pid_ > 0; }
  bool Running() { return pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == 0; }
  // The exit code, waiting for the end (-1 when it did not exit normally).
  int Wait() {
    if (pid_ > 0) {
      waitpid(pid_, &status_, 0);
      pid_ = -1;
    }
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }
  int64_t ResidentKiB() const { return vyr::test::ResidentKiB(pid_); }

 private:
  pid_t pid_ = -1;
  int status_ = 0;
};

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ScriptMemory, DroppedResultsOfManyCallsGiveTheirMemoryBack) {
  ScratchDir scratch("memory");
  for (const char* name : {"Memory.html", "Memory.def"}) {
    fs::copy_file(std::string(VYR_TEST_DATA_DIR) + "/script_memory/" + name, scratch.File(name));
  }
  Container app(scratch.path);
  ASSERT_TRUE(app.Started());
  int64_t baseline = -1;
  for (const char* stage : {"baseline", "walked", "all", "lists"}) {
    // Generous: the checking build walks the rows many times slower.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (FileText(scratch.File("stage.txt")) != stage && app.Running() &&
           std::chrono::steady_clock::now() < deadline) {
      poll(nullptr, 0, 20);
    }
    ASSERT_EQ(FileText(scratch.File("stage.txt")), stage) << "the page stopped before this stage";
    const int64_t resident = app.ResidentKiB();
    ASSERT_GT(resident, 0);
    if (baseline < 0) baseline = resident;
    EXPECT_LE(resident, baseline + kAllowedGrowthKiB) << "at stage " << stage << ", baseline " << baseline << " KiB";
    std::ofstream(scratch.File(std::string("go-") + stage + ".txt")) << "go";
  }
  EXPECT_EQ(app.Wait(), 0) << FileText(scratch.File("vyrcc.log"));
}

}  // namespace
