// Files the container writes for a page survive what disks and machines do: a container killed
// (kill -9) while it rewrites files leaves every one of them whole, old or new; a disk that
// fills up while a file is rewritten leaves the old content, and the page hears why (112); log
// lines the disk had no room for are counted, and the count is in the log once there is room
// again. The disks are small file systems the test mounts (it needs root for that).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "tests/app/services/application.h"

namespace {

namespace fs = std::filesystem;
using vyr::testing::ReadFile;
using vyr::testing::ScriptPath;
using vyr::testing::WriteApplication;

// A file system of `size` mounted at `path` for the test's life; Ok() false where none can be.
class SmallDisk {
 public:
  SmallDisk(const std::string& path, const char* size) : path_(path) {
    fs::create_directories(path);
    const std::string options = std::string("size=") + size;
    ok_ = geteuid() == 0 && mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
    if (!ok_) why_ = geteuid() != 0 ? "mounting a small file system needs root" : std::strerror(errno);
  }
  ~SmallDisk() {
    if (ok_) umount2(path_.c_str(), MNT_DETACH);
  }
  bool Ok() const { return ok_; }
  const std::string& Why() const { return why_; }

 private:
  std::string path_;
  bool ok_ = false;
  std::string why_;
};

size_t TemporaryFilesIn(const std::string& folder) {
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().find(".tmp") != std::string::npos) ++n;
  return n;
}

// Each file is "round R file I " padded with dots to 64 kB: a file cut short or mixed from two
// rounds does not read back as one of those.
const char kRewritePage[] = R"js(
var pad = new Array(65537).join('.');
function text(round, i) { return ('round ' + round + ' file ' + i + ' ' + pad).substr(0, 65536); }
function ready() {
  var round = 0;
  function again() {
    for (var i = 0; i < 50; i++) {
      var answer = VYRCC.VYRWriteTextFile(FOLDER + '\\f' + i + '.txt', text(round, i), 0);
      if (answer[0] != 0) { VYRCC.VYRWriteTextFile(FOLDER + '\\progress.txt', 'failed', 0); return; }
    }
    VYRCC.VYRWriteTextFile(FOLDER + '\\progress.txt', '' + round, 0);
    round++;
    if (ONCE) { VYRCC.VYRCCExit(0); return; }
    setTimeout(again, 0);
  }
  again();
}
)js";

std::string RewritePage(const std::string& folder, bool once) {
  return "var FOLDER = " + ScriptPath(folder) + "; var ONCE = " + (once ? "true" : "false") + ";\n" + kRewritePage;
}

TEST(FileWrites, AContainerKilledWhileRewritingLeavesEveryFileWhole) {
  vyr::testing::Scratch dir;
  const std::string data = dir.File("data");
  fs::create_directories(data);
  WriteApplication(dir, RewritePage(data, false));
  vyr::test::Process p = vyr::testing::StartApplication(dir);
  // Killed in the middle of its fourth round or later: rounds are written file after file.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(50);
  std::string progress;
  while (std::chrono::steady_clock::now() < deadline) {
    progress = ReadFile(data + "/progress.txt");
    if (progress == "failed" || (!progress.empty() && std::stoi(progress) >= 3)) break;
    usleep(1000);
  }
  ASSERT_NE(progress, "failed");
  ASSERT_FALSE(progress.empty()) << ReadFile(dir.File("run.log"));
  // The container itself, not the time limit that runs it.
  const pid_t container = vyr::testing::ContainerPid(p.pid);
  ASSERT_GT(container, 0);
  kill(container, SIGKILL);
  vyr::test::Wait(p);
  const int last = std::stoi(ReadFile(data + "/progress.txt"));
  for (int i = 0; i < 50; ++i) {
    SCOPED_TRACE(i);
    const std::string text = ReadFile(data + "/f" + std::to_string(i) + ".txt");
    ASSERT_EQ(text.size(), 65536u);
    // "round R file I " and dots to the end: whole, and of one round.
    int round = -1, file = -1, used = 0;
    ASSERT_EQ(std::sscanf(text.c_str(), "round %d file %d %n", &round, &file, &used), 2) << text.substr(0, 40);
    EXPECT_EQ(text.find_first_not_of('.', static_cast<size_t>(used)), std::string::npos) << text.substr(0, 40);
    EXPECT_EQ(file, i);
    // The round it holds is the last one finished or the one under way.
    EXPECT_GE(round, last);
    EXPECT_LE(round, last + 1);
  }
  // What the killed writer left beside the files goes at the next write of each.
  WriteApplication(dir, RewritePage(data, true));
  const vyr::testing::Finished again = vyr::testing::RunApplication(dir);
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(TemporaryFilesIn(data), 0u);
  EXPECT_EQ(ReadFile(data + "/f7.txt").substr(0, 15), "round 0 file 7 ");
}

TEST(FileWrites, AFullDiskKeepsTheOldContentAndThePageHearsWhy) {
  vyr::testing::Scratch dir;
  SmallDisk disk(dir.File("small"), "256k");
  if (!disk.Ok()) GTEST_SKIP() << disk.Why();
  const std::string file = dir.File("small/data.txt");
  WriteApplication(dir, "var FILE = " + ScriptPath(file) + "; var RESULT = " + ScriptPath(dir.File("result.txt")) + ";\n" +
                            R"js(
function ready() {
  var old = new Array(1001).join('o');
  var out = [VYRCC.VYRWriteTextFile(FILE, old, 0).join(':')];
  out.push(VYRCC.VYRWriteTextFile(FILE, new Array(600001).join('n'), 0).join(':'));
  out.push(VYRCC.VYRReadTextFile(FILE, 0)[1] == old);
  VYRCC.VYRWriteTextFile(RESULT, out.join(' '), 0);
  VYRCC.VYRCCExit(0);
}
)js");
  const vyr::testing::Finished run = vyr::testing::RunApplication(dir);
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(ReadFile(dir.File("result.txt")), "0 2:112 true") << run.log;
  EXPECT_EQ(ReadFile(file), std::string(1000, 'o'));
  EXPECT_EQ(TemporaryFilesIn(dir.File("small")), 0u);
}

TEST(FileWrites, LogLinesLostOnAFullDiskAreCountedOnceThereIsRoom) {
  vyr::testing::Scratch dir;
  SmallDisk disk(dir.File("small"), "128k");
  if (!disk.Ok()) GTEST_SKIP() << disk.Why();
  const std::string fill = dir.File("small/fill.bin");
  WriteApplication(dir, "var FILL = " + ScriptPath(fill) + ";\n" + R"js(
function ready() {
  VYRCC.VYRLog('before the disk filled');
  var s = VYRCC.VYRCreateEmptyFSStream(FILL)[1];
  var chunk = new Array(4097).join('f');
  while (VYRCC.VYRWriteFSStream(s, chunk)[0] == 0) {}
  var pad = new Array(201).join('-');
  for (var i = 0; i < 50; i++) VYRCC.VYRLog('lost-' + i + ' ' + pad);
  VYRCC.VYRCloseFSStream(s);
  VYRCC.VYRDeleteFSFile(FILL);
  VYRCC.VYRLog('after the disk had room');
  VYRCC.VYRCCExit(0);
}
)js");
  vyr::test::Process p = vyr::testing::StartApplication(dir, {}, dir.File("small/run.log"));
  std::string err;
  EXPECT_EQ(vyr::testing::FinishProcess(p, &err), 0) << err;
  const std::string log = ReadFile(dir.File("small/run.log"));
  ASSERT_NE(log.find("before the disk filled"), std::string::npos) << log;
  const size_t after = log.find("after the disk had room");
  ASSERT_NE(after, std::string::npos) << log;
  // Lines that went in are whole; the others are counted, on a line of their own before the
  // next line that went in.
  size_t written = 0;
  for (int i = 0; i < 50; ++i)
    if (log.find("lost-" + std::to_string(i) + " " + std::string(200, '-')) != std::string::npos) ++written;
  std::smatch m;
  const std::regex report("\n\\[LOG\\] ([0-9]+) lines were lost, the log could not be written \\(error 112\\)\r\n");
  ASSERT_TRUE(std::regex_search(log, m, report)) << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
  EXPECT_LT(static_cast<size_t>(m.position(0)), after);
  EXPECT_GE(std::stoul(m[1]) + written, 50u);
  EXPECT_LT(written, 50u);
}

// A name with a character the container's code page lacks (an emoji here) reaches the system
// as "?", so two such names would be one file on disk and each write would replace the other.
// The system refuses a name with a wildcard character (123), so every member that makes a
// file or folder under such a name answers that, and the files already there stay as they are.
TEST(FileWrites, NamesOutsideTheCodePageAreRefusedRatherThanMerged) {
  vyr::testing::Scratch dir;
  const std::string data = dir.File("data");
  fs::create_directories(data);
  WriteApplication(dir, "var FOLDER = " + ScriptPath(data) + "; var RESULT = " + ScriptPath(dir.File("result.txt")) + ";\n" +
                            R"js(
function ready() {
  var f = FOLDER + '\\';
  VYRCC.VYRWriteTextFile(f + 'plain.txt', 'plain', 0);
  VYRCC.VYRWriteTextFile(f + 'moved.txt', 'moved', 0);
  var calls = [
    ['write', function () { return VYRCC.VYRWriteTextFile(f + 'note \ud83d\ude00.txt', 'one', 2); }],
    ['write again', function () { return VYRCC.VYRWriteTextFile(f + 'note \ud83d\ude01.txt', 'two', 2); }],
    ['folder', function () { return VYRCC.VYRCreateDirectory(f + 'box \ud83d\ude00'); }],
    ['copy', function () { return VYRCC.VYRCopyFSFile(f + 'plain.txt', f + 'copy \ud83d\ude00.txt'); }],
    ['move', function () { return VYRCC.VYRMoveFSFile(f + 'moved.txt', f + 'moved \ud83d\ude00.txt'); }],
    ['stream', function () { var s = VYRCC.VYRCreateEmptyFSStream(f + 'stream \ud83d\ude00.bin'); if (s[0] == 0) VYRCC.VYRCloseFSStream(s[1]); return [s[0], s[1]]; }],
    ['ini', function () { var r = new VYRINIFile(f + 'settings \ud83d\ude00.ini', 2).Set('s', 'k', 'v'); return [r.ErrorCode, r.SystemErrorCode]; }],
    ['wildcard', function () { return VYRCC.VYRWriteTextFile(f + 'what?.txt', 'x', 0); }]
  ];
  var out = [];
  for (var i = 0; i < calls.length; i++) out.push(calls[i][0] + '=' + calls[i][1]().join(':'));
  VYRCC.VYRWriteTextFile(RESULT, out.join('\n'), 0);
  VYRCC.VYRCCExit(0);
}
)js");
  const vyr::testing::Finished run = vyr::testing::RunApplication(dir);
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(ReadFile(dir.File("result.txt")),
            "write=2:123\nwrite again=2:123\nfolder=2:123\ncopy=2:123\n"
            "move=2:123\nstream=2:123\nini=2:123\nwildcard=2:123")
      << run.log;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(data)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"moved.txt", "plain.txt"}));
  EXPECT_EQ(ReadFile(data + "/moved.txt"), "moved");
}

}  // namespace
