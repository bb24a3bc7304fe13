// The reference of the script objects in docs/ has an entry for every member of the container's
// member tables, as `vyrcc-members` lists them, and no entry that names no member; every object
// has its page with an example, every entry is written, and the index names every page.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/author/running_container.h"

namespace {

using vyr::test::ReadWhole;

// object -> members, from the tool's lines "object<TAB>member<TAB>kind" (an empty member: an
// object with no member of its own).
std::map<std::string, std::set<std::string>> ListedMembers(const std::string& listing) {
  std::map<std::string, std::set<std::string>> out;
  std::istringstream lines(listing);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t a = line.find('\t');
    const size_t b = a == std::string::npos ? a : line.find('\t', a + 1);
    if (b == std::string::npos) continue;
    std::set<std::string>& members = out[line.substr(0, a)];
    if (b > a + 1) members.insert(line.substr(a + 1, b - a - 1));
  }
  return out;
}

// The names of the "### `name`" entries of a page.
std::set<std::string> Entries(const std::string& page) {
  std::set<std::string> out;
  std::istringstream lines(page);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("### `", 0) != 0) continue;
    const size_t end = line.find('`', 5);
    if (end != std::string::npos) out.insert(line.substr(5, end - 5));
  }
  return out;
}

}  // namespace

TEST(Reference, EveryMemberHasItsEntryAndEveryEntryItsMember) {
  ScratchDir scratch("author-reference");
  const std::string listingPath = scratch.File("members.txt");
  vyr::test::StandardFiles files;
  files.in = "/dev/null";
  files.out = listingPath;
  files.err = scratch.File("members.err");
  vyr::test::WriteWhole(files.out, "");
  vyr::test::WriteWhole(files.err, "");
  std::vector<std::string> env = vyr::test::EnvironmentWithout({"DISPLAY=", "VYRCC_", "ASAN_OPTIONS="});
  env.push_back("ASAN_OPTIONS=detect_leaks=0");
  const pid_t pid = vyr::test::Spawn({"/usr/bin/timeout", "120", std::string(VYR_BINARY_DIR) + "/app/vyrcc-members"},
                                     env, files);
  ASSERT_GT(pid, 0);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadWhole(files.err);
  const auto listed = ListedMembers(ReadWhole(listingPath));
  // The objects a page meets are among them: those it makes with `new`, those other members
  // answer (a thread's object, a menu, a key opened from another) and its container's object.
  for (const char* object : {"VYRCC", "VYRSIP", "VYRHTTP", "VYRIBC", "VYRMenu", "VYRRegKey", "VYRImageList", "VYRThread",
                             "VYRRadio", "VYRCCObjectScope", "VYRSystemService", "VYRGlobal", "VYRHandle",
                             "VYROnWBNewWindow"}) {
    EXPECT_EQ(listed.count(object), 1u) << object;
  }
  ASSERT_TRUE(listed.count("VYRCC") != 0 && listed.at("VYRCC").count("VYRMessageBox") != 0);

  const std::string docs = std::string(VYR_SOURCE_DIR) + "/docs";
  const std::string index = ReadWhole(docs + "/README.md");
  for (const auto& [object, members] : listed) {
    SCOPED_TRACE(object);
    const std::string page = ReadWhole(docs + "/script-objects/" + object + ".md");
    ASSERT_FALSE(page.empty()) << "no page for " << object;
    EXPECT_NE(page.find("```js"), std::string::npos) << "no example";
    // Every entry and example is written, none left as the stub the keeping script makes.
    EXPECT_EQ(page.find("not described yet"), std::string::npos) << "an entry is not described";
    EXPECT_EQ(page.find("// not written yet"), std::string::npos) << "the example is not written";
    EXPECT_NE(index.find("(script-objects/" + object + ".md)"), std::string::npos) << "not in the index";
    const std::set<std::string> entries = Entries(page);
    for (const std::string& m : members) EXPECT_EQ(entries.count(m), 1u) << "no entry for " << m;
    for (const std::string& e : entries) EXPECT_EQ(members.count(e), 1u) << "entry " << e << " names no member";
  }
  // No page of an object that is not there.
  for (const auto& file : std::filesystem::directory_iterator(docs + "/script-objects")) {
    EXPECT_EQ(listed.count(file.path().stem().string()), 1u) << file.path();
  }
}

TEST(Reference, TheReadmeLeadsToTheReferenceAndItsLinksLeadToPages) {
  const std::string source = VYR_SOURCE_DIR;
  // The project's README names the reference where it shows the first application.
  const std::string readme = ReadWhole(source + "/README.md");
  const size_t first = readme.find("\n## A first application\n");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(readme.find("](docs/README.md)", first), std::string::npos) << "the README does not link the reference";
  // Every relative link of the reference's index leads to a file that is there.
  const std::string index = ReadWhole(source + "/docs/README.md");
  int links = 0;
  for (size_t at = index.find("]("); at != std::string::npos; at = index.find("](", at + 2)) {
    const size_t end = index.find(')', at);
    ASSERT_NE(end, std::string::npos);
    const std::string target = index.substr(at + 2, end - at - 2);
    if (target.find("://") != std::string::npos) continue;
    ++links;
    EXPECT_TRUE(std::filesystem::is_regular_file(source + "/docs/" + target)) << target;
  }
  EXPECT_GT(links, 20);
}
