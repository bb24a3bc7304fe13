// An author's first runs of the real container: a loader page that never shows its window is
// told how to show it; file methods take paths as Linux users write them and the system's
// variables in them; a relative loader name is taken from the current folder. The files the
// page writes are read back from the disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/app/author/running_container.h"

namespace {

using vyr::test::ReadWhole;
using vyr::test::RunningContainer;
using vyr::test::WaitFor;
using vyr::test::WriteWhole;

const char kDefinitions[] = "application\r\n\tname: First Run\r\n\tversion: 1.0\r\n\tid: 0x58\r\n";
const char kShowHint[] = "VYRCC.VYRShowWindow(true)";

// The page text of a script that runs on load.
std::string PageRunning(const std::string& script) {
  return "<html><body onload=\"start()\"><p>first run</p><script>\nfunction start() {\n" + script +
         "\n}\n</script></body></html>";
}

// "C:\dir\file" for a Linux path, in a script string literal.
std::string DrivePathLiteral(const std::string& hostPath) {
  std::string out = "C:";
  for (char c : hostPath) out += c == '/' ? std::string("\\\\") : std::string(1, c);
  return out;
}

}  // namespace

TEST(FirstRun, AHiddenLoaderPageIsToldHowToShowItsWindow) {
  ScratchDir scratch("author-hidden");
  WriteWhole(scratch.File("Loader.def"), kDefinitions);
  WriteWhole(scratch.File("Loader.html"), PageRunning("var quiet = 1;"));
  RunningContainer app(scratch.path, {"--verbose", scratch.File("Loader.html")});
  ASSERT_TRUE(app.Started());
  ASSERT_TRUE(WaitFor([&] { return app.Out().find("loader window opened") != std::string::npos; }))
      << app.Out() << app.Err();
  // Some seconds later standard error and the log name the call that shows the window.
  EXPECT_TRUE(WaitFor([&] { return app.Err().find(kShowHint) != std::string::npos; })) << app.Err();
  EXPECT_NE(app.Log().find(kShowHint), std::string::npos) << app.Log();
  EXPECT_EQ(app.ExitCode(), -1) << "the application ended by itself";
}

TEST(FirstRun, AShownLoaderPageHearsNoHint) {
  ScratchDir scratch("author-shown");
  WriteWhole(scratch.File("Loader.def"), kDefinitions);
  // The page ends itself well after the container would have given its hint.
  WriteWhole(scratch.File("Loader.html"),
             PageRunning("VYRCC.VYRShowWindow(true);\nwindow.setTimeout(function () { VYRCC.VYRCCExit(7); }, 8000);"));
  RunningContainer app(scratch.path, {scratch.File("Loader.html")});
  ASSERT_TRUE(app.Started());
  EXPECT_EQ(app.Finish(), 7) << app.Err();
  EXPECT_EQ(app.Err().find(kShowHint), std::string::npos) << app.Err();
  EXPECT_EQ(app.Log().find(kShowHint), std::string::npos);
}

TEST(FirstRun, FileMethodsTakeLinuxPathsAndTheSystemsVariables) {
  ScratchDir scratch("author-paths");
  const std::string dir = scratch.path;  // "/tmp/vyrcc-author-paths-XXXXXX"
  WriteWhole(scratch.File("in.txt"), "read me");
  WriteWhole(scratch.File("Loader.def"), kDefinitions);
  WriteWhole(scratch.File("Loader.html"),
             PageRunning("VYRCC.VYRWriteTextFile('" + dir + "/slash.txt', 'written with slashes', 2);\n"
                         "VYRCC.VYRWriteTextFile('%AUTHOR_FOLDER%/variable.txt', 'written through a variable', 2);\n"
                         "var read = VYRCC.VYRReadTextFile('" + dir + "/in.txt', 2);\n"
                         "VYRCC.VYRWriteTextFile('" + DrivePathLiteral(dir) + "\\\\readback.txt', String(read[1]), 2);\n"
                         "VYRCC.VYRCCExit(9);"));
  RunningContainer app(dir, {scratch.File("Loader.html")}, {"AUTHOR_FOLDER=" + dir});
  ASSERT_TRUE(app.Started());
  EXPECT_EQ(app.Finish(), 9) << app.Err() << app.Log();
  EXPECT_EQ(ReadWhole(scratch.File("slash.txt")), "written with slashes");
  EXPECT_EQ(ReadWhole(scratch.File("variable.txt")), "written through a variable");
  EXPECT_EQ(ReadWhole(scratch.File("readback.txt")), "read me");
}

TEST(FirstRun, ARelativeLoaderIsTakenFromTheCurrentFolder) {
  ScratchDir scratch("author-relative");
  const std::string app = scratch.File("hello");
  WriteWhole(app + "/Loader.def", kDefinitions);
  WriteWhole(app + "/Loader.html", PageRunning("VYRCC.VYRCCExit(6);"));
  // Started in the application's folder with the built executable elsewhere.
  RunningContainer run(app, {"Loader.html"});
  ASSERT_TRUE(run.Started());
  EXPECT_EQ(run.Finish(), 6) << run.Err() << run.Log();
  // A name that is not in the current folder is still looked for beside the executable.
  RunningContainer missing(app, {"Elsewhere.html"});
  ASSERT_TRUE(missing.Started());
  EXPECT_EQ(missing.Finish(), 1);
  EXPECT_NE(missing.Err().find("Elsewhere.html"), std::string::npos) << missing.Err();
}

TEST(FirstRun, TheContainerTellsTheFolderItRunsFrom) {
  ScratchDir scratch("author-folder");
  WriteWhole(scratch.File("Loader.def"), kDefinitions);
  WriteWhole(scratch.File("Loader.html"),
             PageRunning("var g = new VYRCCGlobal();\n"
                         "VYRCC.VYRWriteTextFile('" + scratch.path + "/folder.txt', String(g.VYRCCPath), 2);\n"
                         "VYRCC.VYRCCExit(8);"));
  RunningContainer app(scratch.path, {scratch.File("Loader.html")});
  ASSERT_TRUE(app.Started());
  EXPECT_EQ(app.Finish(), 8) << app.Err() << app.Log();
  // The executable's folder as the container names paths: drive C: and backslashes.
  std::string expected = "C:";
  for (char c : std::filesystem::canonical(std::string(VYR_BINARY_DIR) + "/app").string()) expected += c == '/' ? '\\' : c;
  EXPECT_EQ(ReadWhole(scratch.File("folder.txt")), expected);
}
