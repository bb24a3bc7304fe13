// A page copies folders with VYRCC.VYRCopyDirectory in the real container: a destination inside
// the source, however it is spelt or reached (a link, another case, "..") is refused with
// [2, 87] before anything is made, and a link in the source that leads back into the copy ends
// the copy with the same answer; copies that cannot meet themselves go on as before.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/app/services/application.h"

namespace {

namespace fs = std::filesystem;
using vyr::testing::ReadFile;
using vyr::testing::ScriptPath;

struct Copy {
  const char* what;
  const char* source;       // below the application's folder
  const char* destination;  // below the application's folder
  const char* answer;       // what VYRCopyDirectory answers, as JSON
};

// The folders the cases copy. src holds a file; loop/inner/back leads back to loop; outward/copy
// leads to the folder outward is copied into; two/l1 and two/l2 both lead back to two (a walk
// through them would branch at every level); link names src.
void MakeFolders(const std::string& root) {
  fs::create_directories(root + "/src");
  vyr::testing::WriteFile(root + "/src/a.txt", "a");
  fs::create_directories(root + "/loop/inner");
  vyr::testing::WriteFile(root + "/loop/b.txt", "b");
  fs::create_directory_symlink("../../loop", root + "/loop/inner/back");
  fs::create_directories(root + "/outward");
  fs::create_directories(root + "/into");
  fs::create_directory_symlink("../into", root + "/outward/copy");
  fs::create_directories(root + "/two");
  fs::create_directory_symlink("../two", root + "/two/l1");
  fs::create_directory_symlink("../two", root + "/two/l2");
  fs::create_directory_symlink("src", root + "/link");
}

const std::vector<Copy> kCopies = {
    {"into its own subfolder", "src", "src\\\\sub", "[2,87]"},
    {"into a folder two levels down", "src", "src\\\\x\\\\y", "[2,87]"},
    {"into its subfolder spelt in capitals", "src", "SRC\\\\sub", "[2,87]"},
    {"into its subfolder spelt with . and ..", "src\\\\..\\\\src", "src\\\\.\\\\q", "[2,87]"},
    {"into its subfolder reached through a link", "src", "link\\\\sub", "[2,87]"},
    {"through a link in the source back to itself", "loop", "loop-copy", "[2,87]"},
    {"through a link in the source to the destination", "outward", "into", "[2,87]"},
    {"through two links back to itself", "two", "two-copy", "[2,87]"},
    {"onto itself", "src", "src", "[0]"},
    {"beside itself, under a name it begins", "src", "src2", "[0]"},
};

TEST(FolderCopies, ACopyThatWouldMeetItselfIsRefusedAndOthersGoOn) {
  vyr::testing::Scratch dir;
  const std::string root = dir.File("tree");
  MakeFolders(root);
  std::string calls;
  for (const Copy& c : kCopies) {
    const std::string base = ScriptPath(root);
    const std::string from = base.substr(0, base.size() - 1) + "\\\\" + c.source + "'";
    const std::string to = base.substr(0, base.size() - 1) + "\\\\" + c.destination + "'";
    calls += "out.push(JSON.stringify(VYRCC.VYRCopyDirectory(" + from + ", " + to + ", '')));\n";
  }
  vyr::testing::WriteApplication(dir, "function ready() {\n  var out = [];\n" + calls + "  VYRCC.VYRWriteTextFile(" +
                                          ScriptPath(dir.File("answers.txt")) +
                                          ", out.join('\\n'), 0);\n  VYRCC.VYRCCExit(0);\n}\n");
  const vyr::testing::Finished run = vyr::testing::RunApplication(dir);
  ASSERT_EQ(run.code, 0) << run.err;
  const std::string answers = ReadFile(dir.File("answers.txt"));
  size_t at = 0;
  for (const Copy& c : kCopies) {
    const size_t end = answers.find('\n', at);
    EXPECT_EQ(answers.substr(at, end == std::string::npos ? std::string::npos : end - at), c.answer) << c.what;
    at = end == std::string::npos ? answers.size() : end + 1;
  }
  // Nothing was made for a refused destination; the copies that went on are whole.
  for (const char* refused : {"src/sub", "src/x", "src/q"}) EXPECT_FALSE(fs::exists(root + "/" + refused)) << refused;
  EXPECT_EQ(ReadFile(root + "/src/a.txt"), "a");
  EXPECT_EQ(ReadFile(root + "/src2/a.txt"), "a");
  EXPECT_EQ(ReadFile(root + "/loop-copy/b.txt"), "b");
  EXPECT_FALSE(fs::exists(root + "/loop-copy/inner/back"));
  EXPECT_NE(run.log.find("lies inside the source"), std::string::npos) << run.log;
  EXPECT_NE(run.log.find("leads back into the copy"), std::string::npos) << run.log;
}

}  // namespace
