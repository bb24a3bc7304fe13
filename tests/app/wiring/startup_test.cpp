// The real container executable, copied into a scratch folder, started beside a package or
// with one on its command line: it mounts the package, reads the loader's definitions, logs
// the loader it chose, and a second start is forwarded to it; without loader definitions it
// ends with the fatal box.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/startup.h"
#include "package/program_library.h"
#include "tests/app/wiring/scratch.h"
#include "tests/support/process.h"

namespace {

namespace fs = std::filesystem;

using vyr::testing::ReadFile;
using vyr::testing::Scratch;
using vyr::testing::WriteFile;

// A copy of the container under the given name: the container looks for its package, its
// start-up definitions and its loader beside itself.
std::string InstallContainer(const Scratch& dir, const std::string& name) {
  std::string exe = dir.File(name);
  vyr::test::CopyContainer(exe);
  return exe;
}

void CopyPackage(const std::string& package, const std::string& to) {
  fs::create_directories(fs::path(to).parent_path());
  fs::copy_file(std::string(VYR_IN_BUILD(VYR_TEST_PACKAGE_IN_BUILD)) + "/" + package, to);
}

using vyr::test::Process;
using vyr::test::ReadAll;
using vyr::test::Wait;

Process Start(const Scratch& dir, const std::string& exe, const std::vector<std::string>& args) {
  // --verbose: the console reports when start-up is complete.
  std::vector<std::string> argv = {exe, "--msgbox-answer=ok", "--verbose"};
  argv.insert(argv.end(), args.begin(), args.end());
  return vyr::test::StartProcess(dir.Path(), argv);
}

// Reads the console until start-up reports that it is complete; empty when the process ended.
std::string WaitForStarted(Process& p) {
  char buf[2048];
  while (std::fgets(buf, sizeof buf, p.out) != nullptr) {
    std::string line = buf;
    if (line.find("VYRCCOpenLoader") != std::string::npos) return line;
  }
  return "";
}

// Starts a running copy, checks what it chose, then ends it through a second start that the
// running copy takes over.
struct RunResult {
  std::string console;  // the start-up line of the console
  std::string log;
  int secondExit = -1;
  int firstExit = -1;
};

RunResult StartAndEnd(const Scratch& dir, const std::string& exe, const std::vector<std::string>& args,
                      const std::string& logPath, std::vector<std::string> second) {
  RunResult run;
  Process first = Start(dir, exe, args);
  run.console = WaitForStarted(first);
  if (run.console.empty()) {
    ADD_FAILURE() << "the container ended during start-up: " << ReadAll(first.err);
    Wait(first);
    return run;
  }
  // The log as the running copy wrote it during start-up (the second copy may log too).
  run.log = ReadFile(logPath);
  second.push_back("/exit=5");
  Process p2 = Start(dir, exe, second);
  run.secondExit = Wait(p2);
  // The running copy writes its console to the end: closing the pipe first would end it with
  // a broken pipe instead of its exit code.
  ReadAll(first.out);
  run.firstExit = Wait(first);
  run.log += "\n" + ReadFile(logPath);
  return run;
}

}  // namespace

TEST(ContainerStartup, PackageBesideTheExecutableIsMountedAndItsLoaderChosen) {
  Scratch dir;
  std::string exe = InstallContainer(dir, "phone");
  CopyPackage("phone.pkg", dir.File("phone.pkg"));
  // The start-up definitions beside the executable switch the log on and name its file.
  WriteFile(dir.File("phone.def"), "log\r\n\tenable: yes\r\n\tname: fromdefs.log\r\n");
  RunResult run = StartAndEnd(dir, exe, {}, dir.File("fromdefs.log"), {});

  EXPECT_EQ(run.secondExit, 0);
  EXPECT_EQ(run.firstExit, 5);  // the forwarded "/exit=5" ended the running copy
  // The loader page is the package's, inside the mounted tree, with its definitions.
  const std::regex chosen(
      R"re(VYRCCAdjustLoader: Loader "[A-Za-z]:\\vyrcvfs\\pid\.[0-9a-f]+\\loader\.html", definitions "[A-Za-z]:\\vyrcvfs\\pid\.[0-9a-f]+\\loader\.def"\r\n)re",
      std::regex::icase);
  EXPECT_TRUE(std::regex_search(run.log, chosen)) << run.log;
  EXPECT_EQ(run.log.find("(none)"), std::string::npos);
  EXPECT_NE(run.console.find("VYRCCOpenLoader: loader window opened"), std::string::npos) << run.console;
}

TEST(ContainerStartup, PackageNamedOnTheCommandLineIsMounted) {
  Scratch dir;
  std::string exe = InstallContainer(dir, "vyrcc");
  CopyPackage("phone.pkg", dir.File("apps/phone.pkg"));
  std::string log = dir.File("run.log");
  RunResult run = StartAndEnd(dir, exe, {"log(" + log + ")", dir.File("apps/phone.pkg")}, log, {dir.File("apps/phone.pkg")});

  EXPECT_EQ(run.firstExit, 5);
  const std::regex chosen(R"re(VYRCCAdjustLoader: Loader "[^"]*\\loader\.html", definitions "[^"]*\\loader\.def"\r\n)re",
                          std::regex::icase);
  EXPECT_TRUE(std::regex_search(run.log, chosen)) << run.log;
  // Nothing was looked for beside the executable: the loader came out of the package.
  EXPECT_EQ(run.log.find(dir.Path() + "/Loader.html"), std::string::npos);
}

TEST(ContainerStartup, MissingLoaderDefinitionsEndWithTheFatalBox) {
  struct Case {
    const char* what;
    const char* package;  // copied beside the executable, or none
  } cases[] = {
      {"a loader page in the executable's folder", nullptr},
      {"a package holding only a loader page", "nodefs.pkg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch dir;
    std::string exe = InstallContainer(dir, "phone");
    if (c.package != nullptr) {
      CopyPackage(c.package, dir.File("phone.pkg"));
    } else {
      WriteFile(dir.File("Loader.html"), "<html></html>");
    }
    Process p = Start(dir, exe, {});
    std::string err = ReadAll(p.err);
    EXPECT_EQ(Wait(p), kVYRCCFatalExitCode);  // no exit code was set: a failure for the shell
    EXPECT_NE(err.find("C\xC3\xB3" "digo: VYRCC.0019\r\n"), std::string::npos) << err;
    // The description reaches the box as the system's text, each accent once.
    EXPECT_NE(err.find("Descri\xC3\xA7\xC3\xA3o: Arquivo de defini\xC3\xA7\xC3\xB5" "es do Loader (.DEF) n\xC3\xA3o "
                       "encontrado!\r\nURL: "),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("\\Loader.html\r\n"), std::string::npos) << err;
    EXPECT_NE(err.find("(answer 1)"), std::string::npos) << err;
  }
}

// A new user's mistakes on the command line are named in English on standard error and end
// the start with exit code 1, before any box about a path the user never gave.
TEST(ContainerStartup, MistakesOnTheCommandLineAreNamed) {
  struct Case {
    const char* what;
    std::vector<std::string> args;  // "@" stands for the scratch folder
    const char* says;
  } cases[] = {
      {"an unknown option", {"--bogus"}, "vyrcc: unknown option \"--bogus\""},
      {"a missing page", {"@/nothere.html"}, "vyrcc: the page \"@/nothere.html\" does not exist"},
      {"a missing package", {"@/nothere.pkg"}, "vyrcc: the package \"@/nothere.pkg\" does not exist"},
      {"a damaged package", {"@/broken.pkg"}, "vyrcc: the package \"@/broken.pkg\" cannot be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch dir;
    std::string exe = InstallContainer(dir, "vyrcc");
    WriteFile(dir.File("broken.pkg"), std::string(600, 'x'));
    auto place = [&dir](std::string text) {
      for (size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, dir.Path());
      return text;
    };
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(place(a));
    Process p = Start(dir, exe, args);
    std::string err = ReadAll(p.err);
    EXPECT_EQ(Wait(p), 1);
    EXPECT_NE(err.find(place(c.says)), std::string::npos) << err;
    EXPECT_EQ(err.find("VYRCC.0019"), std::string::npos) << err;  // not the loader definitions' box
  }
}

// A page brands a copy of the running container in another folder with a package: the copy
// takes the program library along and starts that package on its own.
TEST(ContainerStartup, ABrandedCopyInAnotherFolderRunsItsEmbeddedPackage) {
  Scratch dir;
  fs::create_directories(dir.File("maker"));
  fs::create_directories(dir.File("shipped"));
  std::string maker = dir.File("maker/vyrcc");
  vyr::test::CopyContainer(maker);
  CopyPackage("phone.pkg", dir.File("phone.pkg"));
  auto scriptPath = [](const std::string& path) {
    std::string out = "C:";
    for (char c : path) out += c == '/' ? std::string("\\\\") : std::string(1, c);
    return out;
  };
  WriteFile(dir.File("maker/Loader.def"), "application\r\n\tname: Maker\r\n\tversion: 1.0\r\n");
  // Flag 1: copy the running executable to the target first.
  WriteFile(dir.File("maker/Loader.html"),
            "<html><body><script>VYRCC.VYRCCExit(VYRCC.VYRCCEmbedPackage('" + scriptPath(dir.File("shipped/phone")) +
                "', '" + scriptPath(dir.File("phone.pkg")) + "', 1) == 0 ? 10 : 11);</script></body></html>");
  Process branding = Start(dir, maker, {"log(" + dir.File("maker.log") + ")", dir.File("maker/Loader.html")});
  ReadAll(branding.out);
  ASSERT_EQ(Wait(branding), 10) << ReadFile(dir.File("maker.log"));
  EXPECT_TRUE(fs::exists(dir.File("shipped/" VYRCC_PROGRAM_FILE)));

  const std::string log = dir.File("shipped.log");
  RunResult run = StartAndEnd(dir, dir.File("shipped/phone"), {"log(" + log + ")"}, log, {});
  EXPECT_EQ(run.firstExit, 5) << run.log;
  EXPECT_NE(run.console.find("VYRCCOpenLoader: loader window opened"), std::string::npos) << run.console;
  const std::regex chosen(R"re(VYRCCAdjustLoader: Loader "[A-Za-z]:\\vyrcvfs\\pid\.[0-9a-f]+\\loader\.html")re",
                          std::regex::icase);
  EXPECT_TRUE(std::regex_search(run.log, chosen)) << run.log;
}
