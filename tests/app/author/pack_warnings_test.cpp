// The real packing tool warns on standard error when the folder it packs cannot be an
// application the container starts (no files, no loader page at its top, a loader page without
// its definitions), and makes the package all the same; a complete application packs quietly.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/app/author/running_container.h"

namespace {

using vyr::test::ReadWhole;
using vyr::test::WriteWhole;

struct ToolRun {
  int exit = -1;
  std::string out, err;
};

// Runs the packing tool in `folder`, its console kept in files there.
ToolRun Pack(const std::string& folder, const std::vector<std::string>& arguments) {
  std::vector<std::string> args = {"/usr/bin/timeout", "60", VYR_IN_BUILD(VYRPACK_IN_BUILD)};
  args.insert(args.end(), arguments.begin(), arguments.end());
  vyr::test::StandardFiles files;
  files.in = "/dev/null";
  files.out = folder + "/pack.out";
  files.err = folder + "/pack.err";
  WriteWhole(files.out, "");
  WriteWhole(files.err, "");
  std::vector<std::string> env = vyr::test::EnvironmentWithout({"ASAN_OPTIONS="});
  env.push_back("ASAN_OPTIONS=detect_leaks=0");
  ToolRun run;
  const pid_t pid = vyr::test::Spawn(args, env, files);
  if (pid <= 0) return run;
  int status = 0;
  waitpid(pid, &status, 0);
  run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = ReadWhole(files.out);
  run.err = ReadWhole(files.err);
  return run;
}

struct FolderCase {
  const char* what;
  std::vector<const char*> files;  // made in the folder, each with a line of text
  const char* warning;             // part of the warning expected, "" for none
};

}  // namespace

TEST(PackWarnings, FoldersThatCannotStartAreNamedAndPackedAllTheSame) {
  const FolderCase cases[] = {
      {"an empty folder", {}, "is empty"},
      {"only an empty subfolder", {"pictures/"}, "is empty"},
      {"no loader page at the top", {"readme.txt", "pages/Loader.html", "pages/Loader.def"}, "no Loader.html at its top"},
      {"a loader page without definitions", {"Loader.html", "app.js"}, "no Loader.def"},
      {"a complete application", {"Loader.html", "Loader.def", "app.js"}, ""},
      // The container finds names without regard to case.
      {"a complete application in lower case", {"loader.html", "loader.def"}, ""},
  };
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir scratch("author-pack");
    const std::string folder = scratch.File("app");
    std::filesystem::create_directories(folder);
    for (const char* name : c.files) {
      const std::string path = folder + "/" + name;
      if (path.back() == '/') {
        std::filesystem::create_directories(path);
      } else {
        WriteWhole(path, std::string("text of ") + name + "\n");
      }
    }
    const ToolRun packed = Pack(scratch.path, {"pack", folder, scratch.File("app.pkg")});
    EXPECT_EQ(packed.exit, 0) << packed.err;
    EXPECT_TRUE(std::filesystem::exists(scratch.File("app.pkg")));
    if (*c.warning != 0) {
      EXPECT_NE(packed.err.find("warning"), std::string::npos) << packed.err;
      EXPECT_NE(packed.err.find(c.warning), std::string::npos) << packed.err;
      EXPECT_NE(packed.err.find(folder), std::string::npos) << packed.err;
    } else {
      EXPECT_EQ(packed.err, "");
    }
    // The package is whole: the tool lists every file put in it.
    const ToolRun listed = Pack(scratch.path, {"list", scratch.File("app.pkg")});
    EXPECT_EQ(listed.exit, 0) << listed.err;
    for (const char* name : c.files) {
      const std::string file = std::filesystem::path(name).filename().string();
      if (!file.empty()) EXPECT_NE(listed.out.find(file), std::string::npos) << listed.out;
    }
  }
}
