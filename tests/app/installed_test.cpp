// The container installed as the platform installs programs: `cmake --install` of this build
// into a scratch root lays it out by the file-system hierarchy, and the installed files alone
// run the README's first application from another folder, tell the desktop what a package is
// and open one with the container, show their manual pages, and name one version. Each check is
// made with the system's own tool (readelf, ldd, man, desktop-file-validate, update-mime-database,
// xdg-mime, xdg-open, zcat) on the installed files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/run_tool.h"

namespace {

namespace fs = std::filesystem;

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteText(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    usleep(20000);
  }
  return true;
}

// `args` run through env with `settings` ("NAME=value") added; status and standard output.
ToolResult RunWith(const std::vector<std::string>& settings, const std::vector<std::string>& args) {
  std::vector<std::string> all = {"/usr/bin/env"};
  all.insert(all.end(), settings.begin(), settings.end());
  all.insert(all.end(), args.begin(), args.end());
  return RunTool(all);
}

// One installation for every test of this file: the build installed below a scratch root, as a
// package's staging would be (DESTDIR), under the prefix /usr.
struct Installation {
  ScratchDir scratch{"installed"};
  std::string root = scratch.File("root");
  std::string usr = root + "/usr";
  int status = -1;
  Installation() {
    status = RunWith({"DESTDIR=" + root}, {"cmake", "--install", VYR_BINARY_DIR, "--prefix", "/usr"}).status;
  }
};

// Made on first use and removed with its scratch folder when the program ends.
const Installation& Installed() {
  static Installation installation;
  return installation;
}

#define REQUIRE_INSTALLED()                                                   \
  do {                                                                        \
    ASSERT_EQ(Installed().status, 0) << "cmake --install of the build failed"; \
  } while (0)

// The README's first application: its shell lines up to the run, in `folder`, with the
// installed programs on the PATH.
void MakeReadmeApplication(const std::string& folder) {
  const std::string readme = ReadText(std::string(VYR_SOURCE_DIR) + "/README.md");
  const size_t at = readme.find("\n## A first application\n");
  ASSERT_NE(at, std::string::npos);
  const size_t open = readme.find("```sh\n", at);
  const size_t close = readme.find("\n```", open + 6);
  ASSERT_NE(close, std::string::npos);
  std::string lines = readme.substr(open + 6, close - open - 6);
  // Everything before its last line, which starts the application.
  lines = lines.substr(0, lines.rfind("\nvyrcc ")) + "\n";
  ASSERT_NE(lines.find("vyrpack pack hello hello.pkg"), std::string::npos) << lines;
  WriteText(folder + "/make.sh", lines);
  const ToolResult made =
      RunWith({"PATH=" + Installed().usr + "/bin:/usr/bin:/bin"}, {"/bin/sh", "-c", "cd '" + folder + "' && sh make.sh"});
  ASSERT_EQ(made.status, 0) << made.out;
  ASSERT_TRUE(fs::exists(folder + "/hello.pkg"));
}

// Whether this process may hide folders from a program in a mount namespace of its own.
bool CanHideFolders() {
  static const bool can = RunTool({"/usr/bin/unshare", "--mount", "/bin/true"}).status == 0;
  return can;
}

// The files that `pid` has mapped (its libraries and the files it reads by mapping them).
std::set<std::string> MappedFiles(pid_t pid) {
  std::set<std::string> files;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  while (std::getline(maps, line)) {
    const size_t slash = line.find('/');
    if (slash != std::string::npos) files.insert(line.substr(slash));
  }
  return files;
}

}  // namespace

TEST(Installed, TheFilesLieWhereThePlatformPutsThem) {
  REQUIRE_INSTALLED();
  const std::string usr = Installed().usr;
  for (const char* file : {"bin/vyrcc", "bin/vyrpack", "lib/vyrcc/libvyrcc-program.so", "libexec/vyrcc/vyrcc-run-as",
                           "share/vyrcc/vyrcc.pkg", "share/doc/vyrcc/README.md", "share/doc/vyrcc/docs/README.md",
                           "share/doc/vyrcc/docs/script-objects/VYRCC.md", "share/doc/vyrcc/copyright",
                           "share/doc/vyrcc/changelog.gz", "share/man/man1/vyrcc.1.gz", "share/man/man1/vyrpack.1.gz",
                           "share/locale/en/LC_MESSAGES/vyrcc.mo", "share/applications/vyrcc.desktop",
                           "share/mime/packages/vyrcc.xml", "share/icons/hicolor/scalable/apps/vyrcc.svg"}) {
    EXPECT_TRUE(fs::is_regular_file(usr + "/" + file)) << file;
  }
  // bin/ holds the two programs and nothing else; nothing lies outside the prefix.
  std::set<std::string> programs;
  for (const auto& entry : fs::directory_iterator(usr + "/bin")) programs.insert(entry.path().filename().string());
  EXPECT_EQ(programs, (std::set<std::string>{"vyrcc", "vyrpack"}));
  std::set<std::string> top;
  for (const auto& entry : fs::directory_iterator(Installed().root)) top.insert(entry.path().filename().string());
  EXPECT_EQ(top, std::set<std::string>{"usr"});

  // The helper is installed without the set-user-id bit: an administrator grants it.
  struct stat helper {};
  ASSERT_EQ(stat((usr + "/libexec/vyrcc/vyrcc-run-as").c_str(), &helper), 0);
  EXPECT_EQ(helper.st_mode & S_ISUID, 0u);
  EXPECT_NE(helper.st_mode & S_IXOTH, 0u);

  // The program library is found through the executable's run path, relative to where it lies.
  const ToolResult dynamic = RunTool({"/usr/bin/readelf", "-d", usr + "/bin/vyrcc"});
  ASSERT_EQ(dynamic.status, 0);
  EXPECT_TRUE(std::regex_search(dynamic.out, std::regex(R"(RUNPATH\)\s+Library runpath: \[\$ORIGIN/\.\./lib/vyrcc[:\]])")))
      << dynamic.out;
  const ToolResult ldd = RunWith({"-u", "LD_LIBRARY_PATH"}, {"/usr/bin/ldd", usr + "/bin/vyrcc"});
  EXPECT_NE(ldd.out.find("libvyrcc-program.so => " + usr + "/bin/../lib/vyrcc/libvyrcc-program.so"), std::string::npos)
      << ldd.out;
}

// The README's first application, packed with the installed vyrpack and run by the installed
// vyrcc from the application's folder, headless; the build tree is hidden from it where this
// test may do so, and in any case the running container maps no file of it. A second start
// hands the application its end, as the README says.
TEST(Installed, TheReadmesFirstApplicationRunsFromTheInstalledFilesAlone) {
  REQUIRE_INSTALLED();
  ScratchDir work("installed-hello");
  MakeReadmeApplication(work.path);
  const std::string vyrcc = Installed().usr + "/bin/vyrcc";
  std::vector<std::string> env = vyr::test::EnvironmentWithout(
      {"DISPLAY=", "VYRCC_", "XDG_RUNTIME_DIR=", "XDG_STATE_HOME=", "LD_LIBRARY_PATH=", "PATH=", "LSAN_OPTIONS="});
  fs::create_directories(work.File("run"));
  env.push_back("XDG_RUNTIME_DIR=" + work.File("run"));
  env.push_back("XDG_STATE_HOME=" + work.File("state"));
  env.push_back("PATH=/usr/bin:/bin");
  env.push_back("ASAN_OPTIONS=detect_leaks=0");
  std::vector<std::string> args = {vyrcc, "--verbose", "hello.pkg"};
  if (CanHideFolders()) {
    // The checkout and the build tree are empty folders for the container.
    args.insert(args.begin(), {"/usr/bin/unshare", "--mount", "/bin/sh", "-c",
                               "mount -t tmpfs none \"$0\" && mount -t tmpfs none \"$1\" && shift && exec \"$@\"",
                               VYR_BINARY_DIR, VYR_SOURCE_DIR});
  } else {
    std::fprintf(stderr, "note: the build tree stays visible (no mount namespace); its files are checked unmapped\n");
  }
  vyr::test::StandardFiles files;
  files.in = "/dev/null";
  files.out = work.File("out.txt");
  files.err = work.File("err.txt");
  files.folder = work.path;
  WriteText(files.out, "");
  WriteText(files.err, "");
  const pid_t pid = vyr::test::Spawn(args, env, files);
  ASSERT_GT(pid, 0);
  const bool opened = WaitFor([&] { return ReadText(files.out).find("loader window opened") != std::string::npos; });
  const std::set<std::string> mapped = MappedFiles(pid);
  if (!opened) {
    // A second start would become the application itself: end the first and say why.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    FAIL() << "the installed container did not open its loader\n" << ReadText(files.out) << ReadText(files.err);
  }
  // The end: a second start of the same application hands it "/exit=0".
  const ToolResult ended = RunTool({"/usr/bin/env", "-C", work.path, "XDG_RUNTIME_DIR=" + work.File("run"),
                                    "XDG_STATE_HOME=" + work.File("state"), "ASAN_OPTIONS=detect_leaks=0", vyrcc,
                                    "hello.pkg", "/exit=0"});
  int status = 0;
  if (!WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(60))) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ADD_FAILURE() << "the installed container did not end";
  }
  ASSERT_TRUE(opened) << ReadText(files.out) << ReadText(files.err);
  EXPECT_EQ(ended.status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadText(files.err);

  // What it mapped came from the installation and the system, nothing from the build tree.
  EXPECT_TRUE(mapped.count(Installed().usr + "/lib/vyrcc/libvyrcc-program.so") ||
              mapped.count(Installed().usr + "/bin/../lib/vyrcc/libvyrcc-program.so"))
      << "the program library was not the installed one";
  for (const std::string& file : mapped) {
    EXPECT_NE(file.rfind(VYR_BINARY_DIR, 0), 0u) << file;
    EXPECT_NE(file.rfind(VYR_SOURCE_DIR, 0), 0u) << file;
  }
  // The log went to the user's state folder, named on standard error; it holds the package.
  const std::string err = ReadText(files.err);
  const std::string log = work.File("state") + "/vyrcc/VYR{0000.0000.0000.0000}.log";
  EXPECT_NE(err.find("vyrcc: log: " + log + "\n"), std::string::npos) << err;
  EXPECT_NE(ReadText(log).find("hello.pkg\""), std::string::npos) << ReadText(log);
}

// The MIME type is known by a package's first bytes (the name is a hint only), the desktop
// entry passes the desktop's own check and is the type's default, and xdg-open of a package
// starts the installed container on it.
TEST(Installed, TheDesktopKnowsPackagesAndOpensThemWithTheContainer) {
  REQUIRE_INSTALLED();
  const std::string share = Installed().usr + "/share";
  EXPECT_EQ(RunTool({"/usr/bin/desktop-file-validate", share + "/applications/vyrcc.desktop"}).status, 0);
  ScratchDir desk("installed-desktop");
  // The desktop's databases of this installation, in a copy of its share/ folder.
  const std::string data = desk.File("share");
  fs::copy(share, data, fs::copy_options::recursive);
  ASSERT_EQ(RunTool({"/usr/bin/update-mime-database", data + "/mime"}).status, 0);
  ASSERT_EQ(RunTool({"/usr/bin/update-desktop-database", data + "/applications"}).status, 0);
  // A package of an application that ends by itself with code 7, and the same bytes under
  // another name.
  WriteText(desk.File("app/Loader.def"), "application\n\tname: Opened\n\tid: 0x7A\n");
  WriteText(desk.File("app/Loader.html"), "<html><body onload=\"VYRCC.VYRCCExit(7)\"></body></html>\n");
  ASSERT_EQ(RunTool({Installed().usr + "/bin/vyrpack", "pack", desk.File("app"), desk.File("opened.pkg")}).status, 0);
  fs::copy_file(desk.File("opened.pkg"), desk.File("opened.data"));

  const std::vector<std::string> desktop = {
      "XDG_DATA_DIRS=" + data + ":/usr/share", "XDG_DATA_HOME=" + desk.File("home"),
      "XDG_CONFIG_HOME=" + desk.File("config"), "XDG_RUNTIME_DIR=" + desk.File("run"),
      "XDG_STATE_HOME=" + desk.File("state"), "PATH=" + Installed().usr + "/bin:/usr/bin:/bin",
      // xdg-open hands files to applications only on a display; the container stays headless.
      "DISPLAY=:98", "VYRCC_HEADLESS=1", "ASAN_OPTIONS=detect_leaks=0"};
  fs::create_directories(desk.File("run"));
  for (const char* name : {"opened.pkg", "opened.data"}) {
    const ToolResult type = RunWith(desktop, {"/usr/bin/xdg-mime", "query", "filetype", desk.File(name)});
    EXPECT_EQ(type.out, "application/x-vyrcc-package\n") << name;
  }
  EXPECT_EQ(RunWith(desktop, {"/usr/bin/xdg-mime", "query", "default", "application/x-vyrcc-package"}).out,
            "vyrcc.desktop\n");

  RunWith(desktop, {"/usr/bin/xdg-open", desk.File("opened.pkg")});
  // The container ran the package: its log, in the state folder, ends with the application.
  const std::string log = desk.File("state") + "/vyrcc/VYR{0000.0000.007A.0000}.log";
  EXPECT_TRUE(WaitFor([&] { return ReadText(log).find("[CLOSED]") != std::string::npos; })) << ReadText(log);
  EXPECT_NE(ReadText(log).find("opened.pkg"), std::string::npos) << ReadText(log);
}

// Every option that --help names is in the manual page, as man shows the installed page.
TEST(Installed, TheManualPagesNameEveryOptionOfHelp) {
  REQUIRE_INSTALLED();
  for (const char* program : {"vyrcc", "vyrpack"}) {
    SCOPED_TRACE(program);
    const ToolResult help = RunTool({Installed().usr + "/bin/" + program, "--help"});
    ASSERT_EQ(help.status, 0);
    const ToolResult page = RunWith({"LANG=C", "MANWIDTH=200", "MANPAGER=cat"},
                                    {"/usr/bin/man", "-l", Installed().usr + "/share/man/man1/" + program + ".1.gz"});
    ASSERT_EQ(page.status, 0);
    // Options (--name, -h), the container's name(value) options and their words, vyrpack's
    // commands; "vyrcc(1)" is a reference to a page, not an option.
    std::set<std::string> options;
    const std::regex option(R"((--?[a-z][a-z-]*)|\b([a-z]+)\((?!\d\))|\b(pack|list|extract|brand|desktop-entry|naked|noloader)\b)");
    for (auto it = std::sregex_iterator(help.out.begin(), help.out.end(), option); it != std::sregex_iterator(); ++it) {
      options.insert((*it)[1].matched ? (*it)[1].str() : (*it)[2].matched ? (*it)[2].str() + "(" : (*it)[3].str());
    }
    ASSERT_GE(options.size(), 5u) << help.out;
    for (const std::string& o : options) {
      if (o == "-h") continue;  // the short form of --help
      EXPECT_NE(page.out.find(o), std::string::npos) << o << " is in --help but not in the manual page";
    }
  }
}

// `vyrcc --version`, the manual pages and the changelog of the documentation name one version.
TEST(Installed, OneVersionIsNamedEverywhere) {
  REQUIRE_INSTALLED();
  const ToolResult version = RunTool({Installed().usr + "/bin/vyrcc", "--version"});
  std::smatch m;
  ASSERT_TRUE(std::regex_search(version.out, m, std::regex(R"(^vyrcc (\d+\.\d+\.\d+) - VYRCC Version: (\S+) )")))
      << version.out;
  const std::string v = m[1];
  EXPECT_EQ(m[2].str(), v);
  const ToolResult changelog = RunTool({"/bin/zcat", Installed().usr + "/share/doc/vyrcc/changelog.gz"});
  EXPECT_EQ(changelog.out.rfind("vyrcc (" + v + ") ", 0), 0u) << changelog.out;
  const ToolResult page = RunWith({"LANG=C", "MANWIDTH=200"}, {"/usr/bin/man", "-l", Installed().usr + "/share/man/man1/vyrcc.1.gz"});
  EXPECT_NE(page.out.find("vyrcc " + v), std::string::npos) << page.out;
}
