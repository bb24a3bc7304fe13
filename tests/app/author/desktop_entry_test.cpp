// A packager's branded application installed like any other: a copy of the built container,
// branded with a package by vyrpack in a folder whose name has blanks, gets a desktop entry and
// an icon of its own from `vyrpack desktop-entry`. The desktop's own tools judge the result:
// desktop-file-validate accepts the entry and gio launches the application from it. A wrong
// icon or executable is named on standard error and writes nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/app/author/running_container.h"
#include "tests/support/process.h"

namespace {

namespace fs = std::filesystem;
using vyr::test::ReadWhole;
using vyr::test::WaitFor;
using vyr::test::WriteWhole;

// vyrpack with `args`; exit status and standard output and error together.
ToolResult Vyrpack(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", VYR_IN_BUILD(VYRPACK_IN_BUILD)};
  all.insert(all.end(), args.begin(), args.end());
  return RunTool(all);
}

// A picture of `width` by `height` pixels written by an independent writer (Pillow).
void WritePng(const std::string& path, int width, int height) {
  ASSERT_EQ(RunTool({"/usr/bin/python3", "-c",
                     "import sys\nfrom PIL import Image\nImage.new('RGBA', (int(sys.argv[2]), int(sys.argv[3])), "
                     "(20, 90, 160, 255)).save(sys.argv[1])",
                     path, std::to_string(width), std::to_string(height)})
                .status,
            0);
}

// A copy of the container branded with a package that ends at once with code 5.
std::string BrandedApplication(const ScratchDir& dir) {
  WriteWhole(dir.File("quick/Loader.def"), "application\n\tname: Quick\n\tid: 0x7B\n");
  WriteWhole(dir.File("quick/Loader.html"), "<html><body onload=\"VYRCC.VYRCCExit(5)\"></body></html>\n");
  EXPECT_EQ(Vyrpack({"pack", dir.File("quick"), dir.File("quick.pkg")}).status, 0);
  const std::string exe = dir.File("my apps/quick app");
  fs::create_directories(dir.File("my apps"));
  vyr::test::CopyContainer(exe);
  const ToolResult branded = Vyrpack({"brand", exe, dir.File("quick.pkg"), "--name", "Quick Thing"});
  EXPECT_EQ(branded.status, 0) << branded.out;
  return exe;
}

}  // namespace

TEST(DesktopEntry, ABrandedApplicationGetsAnEntryAndIconTheDesktopLaunches) {
  ScratchDir dir("author-desktop-entry");
  const std::string exe = BrandedApplication(dir);
  const std::string data = dir.File("data");
  const ToolResult made = Vyrpack({"desktop-entry", exe, "--icon", std::string(VYR_SOURCE_DIR) + "/packaging/vyrcc.svg",
                                   "--comment", "Ends at once", "--data-dir", data});
  ASSERT_EQ(made.status, 0) << made.out;
  const std::string entry = data + "/applications/quick-app.desktop";
  ASSERT_TRUE(fs::exists(entry)) << made.out;
  EXPECT_TRUE(fs::exists(data + "/icons/hicolor/scalable/apps/quick-app.svg"));
  const ToolResult valid = RunTool({"/usr/bin/desktop-file-validate", entry});
  EXPECT_EQ(valid.status, 0) << valid.out;
  const std::string text = ReadWhole(entry);
  EXPECT_NE(text.find("\nName=Quick Thing\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nIcon=quick-app\n"), std::string::npos) << text;

  // gio launches what the entry says: the branded application runs its package and ends; its
  // log (in the state folder given to it) shows it.
  fs::create_directories(dir.File("run"));
  const std::string log = dir.File("state") + "/vyrcc/VYR{0000.0000.007B.0000}.log";
  const ToolResult launched =
      RunTool({"/usr/bin/env", "-u", "DISPLAY", "XDG_STATE_HOME=" + dir.File("state"), "XDG_RUNTIME_DIR=" + dir.File("run"),
               "ASAN_OPTIONS=detect_leaks=0", "/usr/bin/gio", "launch", entry});
  EXPECT_EQ(launched.status, 0);
  EXPECT_TRUE(WaitFor([&] { return ReadWhole(log).find("[CLOSED]") != std::string::npos; })) << ReadWhole(log);
  EXPECT_NE(ReadWhole(log).find("Signed for External packager"), std::string::npos) << ReadWhole(log);
}

TEST(DesktopEntry, APngIconGoesToTheFolderOfItsSize) {
  ScratchDir dir("author-desktop-png");
  const std::string exe = BrandedApplication(dir);
  WritePng(dir.File("icon.png"), 48, 48);
  const ToolResult made = Vyrpack({"desktop-entry", exe, "--icon", dir.File("icon.png"), "--data-dir", dir.File("data")});
  ASSERT_EQ(made.status, 0) << made.out;
  EXPECT_TRUE(fs::exists(dir.File("data/icons/hicolor/48x48/apps/quick-app.png")));
}

TEST(DesktopEntry, AWrongIconOrExecutableIsNamedAndWritesNothing) {
  ScratchDir dir("author-desktop-refused");
  const std::string exe = BrandedApplication(dir);
  WritePng(dir.File("odd.png"), 50, 30);
  WriteWhole(dir.File("icon.bmp"), "BM not a picture the theme takes");
  WriteWhole(dir.File("notes.txt"), "not a program\n");
  struct Case {
    std::vector<std::string> args;
    std::string said;
  } cases[] = {
      {{exe, "--icon", dir.File("odd.png")}, "is 50x30 pixels"},
      {{exe, "--icon", dir.File("icon.bmp")}, "is neither a PNG nor an SVG picture"},
      {{exe, "--icon", dir.File("missing.png")}, "cannot be read"},
      {{dir.File("nothere")}, "no such file"},
      {{dir.File("notes.txt")}, "it is not an executable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    std::vector<std::string> args = {"desktop-entry"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"--data-dir", dir.File("data")});
    const ToolResult r = Vyrpack(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("vyrpack: cannot write the desktop entry of \""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir.File("data"))) << r.out;
  }
}
