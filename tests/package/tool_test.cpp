// The packing tool as a user runs it: a damaged or missing package ends the command with a
// non-zero exit and one line on standard error that says why.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

#include "test_util.h"

namespace vyr::package {
namespace {

using test::TempDir;

struct ToolRun {
  int exitCode = -1;
  std::string out;  // standard error only
};

// With `standardOutput`, `out` holds standard output instead.
ToolRun RunTool(const std::string& arguments, bool standardOutput = false) {
  ToolRun r;
  const std::string command = std::string("ASAN_OPTIONS=detect_leaks=0 '") + VYRPACK_PATH + "' " + arguments +
                              (standardOutput ? " 2>/dev/null" : " 2>&1 >/dev/null");
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return r;
  std::array<char, 512> buffer;
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) r.out.append(buffer.data(), n);
  const int status = pclose(pipe);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

TEST(PackTool, DamagedPackagesAreRefusedWithAReason) {
  TempDir dir;
  dir.Write("app/a.txt", "alpha");
  dir.Write("app/b.txt", "bravo");
  ASSERT_EQ(RunTool("pack '" + dir.hostPath("app") + "' '" + dir.hostPath("plain.pkg") + "' --plain").exitCode, 0);
  ASSERT_EQ(RunTool("pack '" + dir.hostPath("app") + "' '" + dir.hostPath("packed.pkg") + "'").exitCode, 0);
  const std::string plain = dir.Read("plain.pkg"), packed = dir.Read("packed.pkg");
  ASSERT_GT(plain.size(), kPackageHeaderSize + 20);
  // The entry list ends inside an entry.
  dir.Write("cut.pkg", plain.substr(0, plain.size() - 9));
  // The compressed body does not inflate.
  std::string garbled = packed;
  for (size_t i = kPackageHeaderSize + 8; i < garbled.size(); ++i) garbled[i] = static_cast<char>(garbled[i] ^ 0x5A);
  dir.Write("garbled.pkg", garbled);
  dir.Write("short.pkg", packed.substr(0, 100));

  struct Case {
    const char* file;
    const char* reason;
  } cases[] = {
      {"cut.pkg", "damaged"},
      {"garbled.pkg", "Unable to decompress"},
      {"short.pkg", "Unable to read package header"},
      {"missing.pkg", "Unable to open package"},
  };
  for (const Case& c : cases) {
    const ToolRun listed = RunTool("list '" + dir.hostPath(c.file) + "'");
    EXPECT_EQ(listed.exitCode, 1) << c.file;
    EXPECT_NE(listed.out.find("vyrpack: cannot"), std::string::npos) << c.file << ": " << listed.out;
    EXPECT_NE(listed.out.find(c.reason), std::string::npos) << c.file << ": " << listed.out;
    const ToolRun extracted = RunTool("extract '" + dir.hostPath(c.file) + "' '" + dir.hostPath("out") + "'");
    EXPECT_EQ(extracted.exitCode, 1) << c.file;
    EXPECT_NE(extracted.out.find("vyrpack: cannot"), std::string::npos) << c.file << ": " << extracted.out;
  }
  // The sound package lists and extracts quietly.
  const ToolRun good = RunTool("extract '" + dir.hostPath("packed.pkg") + "' '" + dir.hostPath("good") + "'");
  EXPECT_EQ(good.exitCode, 0);
  EXPECT_EQ(good.out, "");
  EXPECT_EQ(dir.Read("good/b.txt"), "bravo");
}

// A first call: help on standard output with success; a wrong command or a folder that is not
// there is named.
TEST(PackTool, HelpUnknownCommandsAndMissingFoldersAreAnswered) {
  TempDir dir;
  const ToolRun help = RunTool("--help", true);
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.out.rfind("usage: vyrpack pack <folder>", 0), 0u) << help.out;
  const ToolRun unknown = RunTool("pakc a b");
  EXPECT_EQ(unknown.exitCode, 2);
  EXPECT_NE(unknown.out.find("vyrpack: unknown command \"pakc\""), std::string::npos) << unknown.out;
  const ToolRun missing = RunTool("pack '" + dir.hostPath("nothere") + "' '" + dir.hostPath("out.pkg") + "'");
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.out.find("vyrpack: cannot pack \"" + dir.hostPath("nothere") + "\": no such folder"),
            std::string::npos)
      << missing.out;
}

}  // namespace
}  // namespace vyr::package
