// Folder trees on real folders, temporary names and special folders.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/runtime/files.h"
#include "core/runtime/folders.h"
#include "core/runtime/logging.h"
#include "platform/error.h"
#include "platform/path.h"

namespace {

// Filled by Collect through the log sink. SetUp empties it, so what one test logged does not count
// in the next.
std::vector<std::string> gLines;
void Collect(const char* line) { gLines.emplace_back(line); }
// Installed as the retry sleep so that a removal which is tried again costs the test no real time.
void NoPause(DWORD) {}

class FoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X characters, so the pattern has to be a
    // writable array and not a string literal.
    char pattern[] = "/tmp/vyr-tree-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    linux_ = pattern;
    // The same folder is kept in two spellings: linux_ for std::filesystem, which checks the
    // results, and root_ for the functions under test, which take Windows paths.
    root_ = platform::LinuxToWindowsPath(linux_);
    gLines.clear();
    VYRSetLogSink(Collect);
    VYRSetRetrySleep(NoPause);
    for (const char* f : {"a.tmp", "b.txt", "sub/c.tmp", "sub/deeper/d.txt"}) {
      // ofstream does not create folders, so the parents come first; "sub/deeper/d.txt" needs both
      // levels. Each file's content is its own relative name.
      std::filesystem::create_directories(std::filesystem::path(linux_ + "/" + f).parent_path());
      std::ofstream(linux_ + "/" + f) << f;
    }
  }
  void TearDown() override {
    VYRSetRetrySleep(nullptr);
    VYRSetLogSink(nullptr);
    std::filesystem::remove_all(linux_);
  }
  bool Exists(const std::string& rel) const { return std::filesystem::exists(linux_ + "/" + rel); }
  std::string linux_, root_;
};

TEST_F(FoldersTest, RootsAndFoldersJustBelowAreRefused) {
  // One drive root, one folder a single level below a root, and one share root. All three must be
  // refused before anything is deleted, since these calls name real-looking system paths.
  for (const char* folder : {"C:\\", "C:\\Windows", "\\\\server\\share"}) {
    gLines.clear();
    EXPECT_EQ(RemoveDirectoryTreeWorker(folder, "", 0, 0), 0);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    ASSERT_EQ(gLines.size(), 1u);
    EXPECT_EQ(gLines[0], std::string("RemoveDirectoryTreeWorker: Access Denied to remove \"") + folder + "\"");
  }
}

TEST_F(FoldersTest, FilteredRemovalSparesSubfoldersAndTheFolderStays) {
  // The worker returns 1 for a filtered pass even though the folder itself remains. The filter is
  // tested against "sub" as well as against the files beside it.
  EXPECT_EQ(RemoveDirectoryTreeWorker(root_.c_str(), "*.tmp", 0, 0), 1);
  EXPECT_FALSE(Exists("a.tmp"));
  EXPECT_TRUE(Exists("b.txt"));
  EXPECT_TRUE(Exists("sub/c.tmp"));  // the subfolder's path does not match the filter
  // With a.tmp already gone nothing at this level matches, and the outer call reports 0 where the
  // worker reported 1.
  EXPECT_EQ(RemoveDirectoryTree(root_.c_str(), "*.tmp", 0), 0);
  EXPECT_TRUE(Exists("b.txt"));
}

TEST_F(FoldersTest, UnfilteredRemovalTakesEverything) {
  EXPECT_EQ(RemoveDirectoryTree((root_ + "\\sub").c_str(), "", 0), 1);
  EXPECT_FALSE(Exists("sub"));
  EXPECT_TRUE(Exists("b.txt"));
}

TEST_F(FoldersTest, CopyWithAndWithoutSubfolders) {
  const std::string flat = root_ + "\\flat", deep = root_ + "\\deep";
  // The destination does not exist beforehand, so the copy has to create it. Without
  // COPYTREE_SUBFOLDERS just the files directly in "sub" are taken.
  EXPECT_EQ(CopyDirectoryTree((root_ + "\\sub").c_str(), flat.c_str(), "", 0, 0), 1);
  EXPECT_TRUE(Exists("flat/c.tmp"));
  EXPECT_FALSE(Exists("flat/deeper"));
  EXPECT_EQ(CopyDirectoryTree((root_ + "\\sub").c_str(), deep.c_str(), "-*.tmp", 0, COPYTREE_SUBFOLDERS), 1);
  EXPECT_FALSE(Exists("deep/c.tmp"));
  EXPECT_TRUE(Exists("deep/deeper/d.txt"));
  EXPECT_EQ(CopyDirectoryTree((root_ + "\\none").c_str(), (root_ + "\\x").c_str(), "", 0, 0), 0);
}

TEST_F(FoldersTest, TemporaryNamesAreCreated) {
  char file[MAX_PATH];
  ASSERT_EQ(GetTempFileName(file), 1);
  EXPECT_EQ(FileExists(file), 1);
  const char* name = std::strrchr(file, '\\') + 1;
  EXPECT_EQ(std::string(name, 3), "VYR");
  EXPECT_NE(std::strstr(name, ".tmp"), nullptr);
  // Both name functions leave a real file or folder on disk, outside the fixture's root, so
  // TearDown would not remove them.
  DeleteFileExt(file);
  char folder[MAX_PATH];
  ASSERT_EQ(GetTemporaryFolderName(folder), 1);
  EXPECT_EQ(DirectoryExists(folder), 1);
  RemoveDirectoryExt(nullptr, folder);
}

TEST_F(FoldersTest, SpecialFolders) {
  char app[MAX_PATH], local[MAX_PATH], programs[MAX_PATH], store[MAX_PATH], temp[MAX_PATH];
  ASSERT_EQ(GetSpecialFolderName(3, app), 1);
  EXPECT_TRUE(std::strlen(app) > 3 && app[1] == ':') << app;
  ASSERT_EQ(GetSpecialFolderName(5, local), 1);
  ASSERT_EQ(GetSpecialFolderName(1, programs), 1);
  ASSERT_EQ(GetSpecialFolderName(15, store), 1);
  // Adding 3 skips the drive prefix: "C:\Program Files" contributes "Program Files" below
  // VirtualStore.
  EXPECT_EQ(std::string(store), std::string(local) + "\\VirtualStore\\" + (programs + 3));
  ASSERT_EQ(GetSpecialFolderName(13, temp), 1);
  EXPECT_NE(temp[std::strlen(temp) - 1], '\\');
  EXPECT_GT(GetSpecialFolderName(255, temp), 0);
  // temp still holds a path from the calls above, so the empty string below proves that an unknown
  // number clears the buffer.
  EXPECT_EQ(GetSpecialFolderName(99, temp), 0);
  EXPECT_STREQ(temp, "");
}

}  // namespace
