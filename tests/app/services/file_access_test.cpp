// What a page learns of its rights on a file, in the real container: each kind of access is
// answered from the file's own permission for it, so a page never takes a plain document for
// a program it may run.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "tests/app/services/application.h"

namespace {

using vyr::testing::ReadFile;
using vyr::testing::ScriptPath;
using vyr::testing::WriteFile;

TEST(FileAccess, EachKindIsAnsweredFromTheFilesOwnPermission) {
  const ScratchDir dir("access");
  struct Case {
    const char* name;
    mode_t mode;  // 0: the file is not there
    int kind;     // 1 read, 2 write, 3 execute
    int expected; // 0 granted, 2 refused
  };
  const Case cases[] = {
      {"document.txt", 0644, 3, 2}, {"document.txt", 0644, 1, 0}, {"program", 0755, 3, 0},
      {"owner-only", 0700, 3, 0},   {"missing", 0, 3, 2},
      {"document.txt", 0644, 9, 2},
  };
  std::string calls;
  for (const Case& c : cases) {
    if (c.mode != 0) {
      WriteFile(dir.File(c.name), "#!/bin/sh\n");
      ASSERT_EQ(chmod(dir.File(c.name).c_str(), c.mode), 0);
    }
    calls += "out.push(VYRCC.VYRCheckFSFileAccess(" + ScriptPath(dir.File(c.name)) + ", " + std::to_string(c.kind) +
             "));\n";
  }
  vyr::testing::WriteApplication(dir, "function ready() {\n  var out = [];\n" + calls + "  VYRCC.VYRWriteTextFile(" +
                                          ScriptPath(dir.File("result.txt")) +
                                          ", out.join(' '), 0);\n  VYRCC.VYRCCExit(0);\n}\n");
  const vyr::testing::Finished run = vyr::testing::RunApplication(dir);
  ASSERT_EQ(run.code, 0) << run.err << run.log;
  const std::string result = ReadFile(dir.File("result.txt"));
  std::string expected;
  for (const Case& c : cases) expected += (expected.empty() ? "" : " ") + std::to_string(c.expected);
  EXPECT_EQ(result, expected) << run.log;
}

}  // namespace
