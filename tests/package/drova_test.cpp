// Drova class reader against golden fixtures (tests/package/data/drova): inheritance,
// parent and base references, blocks, private classes, import cycles and reload on change.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "package/drova.h"
#include "test_util.h"

namespace vyr::package {
namespace {

using test::DataPath;
using test::Escape;
using test::LogCapture;
using test::TempDir;

// Puts the class name in front of the entries, so that dumps of several classes can be joined into
// one golden text and still be told apart.
std::string DumpClass(const DrovaHandle& c) {
  std::string out = "[" + c->className + "]\n";
  std::lock_guard<std::recursive_mutex> lock(c->defs->lock);
  for (auto& [k, e] : c->defs->entries) {
    out += k;
    if (e.value) out += "=" + Escape(*e.value);
    out += "\n";
  }
  return out;
}

// Loaded classes live in a registry shared by the whole process. Clearing it on both sides keeps a
// class of one test from being found, or used as a base, in the next.
class DrovaTest : public ::testing::Test {
 protected:
  void SetUp() override { DrovaClearForTesting(); }
  void TearDown() override { DrovaClearForTesting(); }
};

TEST_F(DrovaTest, SkinsMatchGolden) {
  // The last argument decides what the string is: null means a path, while a pointer to a size
  // means that the string itself is the definition text. A result of 1 is success and 0 is
  // failure.
  ASSERT_EQ(DrovaLoadDefinitions(0, FromHostPath(DataPath("drova/skins.dvc")), nullptr), 1);
  std::string dump;
  // The order of this list is the order of the blocks in skins.expected, so the two must change
  // together.
  for (const char* name : {"#big", "#button", "#dialog", "#dialog#ok"}) {
    DrovaHandle c = VYRLookupSkin(0, name, false);
    ASSERT_TRUE(c) << name;
    dump += DumpClass(c);
  }
  std::ifstream f(DataPath("drova/skins.expected"), std::ios::binary);
  EXPECT_EQ(dump, std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()));
  DrovaHandle ok = VYRLookupSkin(0, "#dialog#ok", false);
  // "#dialog#ok" gets its parent from its name, and "#big" gets its base from its definition. Both
  // links must equal the handles that a lookup returns.
  EXPECT_EQ(ok->parent, VYRLookupSkin(0, "#dialog", false));
  EXPECT_EQ(VYRLookupSkin(0, "#big", false)->base, VYRLookupSkin(0, "#button", false));
}

TEST_F(DrovaTest, PrivateClassesBelongToTheirWindow) {
  std::string path = FromHostPath(DataPath("drova/private.dvc"));
  EXPECT_EQ(DrovaLoadDefinitions(0, path, nullptr), 0);  // a private class needs a window
  // The window number given at load becomes the owner. The same name is then found for window 7
  // but not for window 8, nor for 0, which stands for no window.
  ASSERT_EQ(DrovaLoadDefinitions(7, path, nullptr), 1);
  DrovaHandle mine = VYRLookupSkin(7, "#panel", false);
  ASSERT_TRUE(mine);
  EXPECT_FALSE(VYRLookupSkin(8, "#panel", false));
  EXPECT_FALSE(VYRLookupSkin(0, "#panel", false));
  // Entries are stored under "#class" and not under the class's own name, so the key is
  // "#class.color" and not "#panel.color".
  EXPECT_EQ(DefsGetValue(*mine->defs, "#class.color").value_or(""), "gray");
  EXPECT_EQ(DefsGetValue(*mine->defs, "#class.caption.text").value_or(""), "hidden");

  // Another window's text cannot read the private class.
  std::string text = "@define #other as public\r\n\tc: @#panel.color\r\n";
  size_t n = text.size();
  // The reference points at a class that exists but belongs to window 7. From window 8 it can't be
  // resolved, and that fails the whole load.
  EXPECT_EQ(DrovaLoadDefinitions(8, text, &n), 0);
}

TEST_F(DrovaTest, PrivateSectionDropsInheritedEntries) {
  std::string text =
      "@define #base as public\r\n\tcaption\r\n\t\ttext: a\r\n\t\tfont: b\r\n"
      "@define #derived based #base as public\r\n\t@private caption\r\n\t\ttext: c\r\n";
  size_t n = text.size();
  // Without @private, #derived would inherit both text and font. The private section starts empty
  // instead, so text is its own "c" and font is gone.
  ASSERT_EQ(DrovaLoadDefinitions(0, text, &n), 1);
  DrovaHandle d = VYRLookupSkin(0, "#derived", false);
  ASSERT_TRUE(d);
  EXPECT_EQ(DefsGetValue(*d->defs, "#class.caption.text").value_or(""), "c");
  EXPECT_FALSE(DefsHasEntry(*d->defs, "#class.caption.font"));
}

TEST_F(DrovaTest, FailuresTable) {
  const char* bad[] = {
      "\tcolor: red\r\n",                                  // key line without a class
      "@define #a as public\r\nsection\r\n",               // section at level 0
      "@define #a as public\r\n\tv: @missing\r\n",         // unresolvable reference
      "@define #a as public\r\n\tb: #begin\r\n\tx\r\n",    // open block
      "@define a as public\r\n",                           // name without '#'
      "@define #a as friend\r\n",                          // unknown visibility
      "@define #a based #nothing as public\r\n",           // unknown base
      "@define #x#y as public\r\n",                        // parent not defined here
  };
  for (const char* t : bad) {
    // Several rows define #a, so the registry is emptied before each one. A class left by an
    // earlier row could otherwise affect the result.
    DrovaClearForTesting();
    std::string text = t;
    size_t n = text.size();
    EXPECT_EQ(DrovaLoadDefinitions(0, text, &n), 0) << Escape(t);
  }
}

TEST_F(DrovaTest, ImportCycleIsReportedNotFollowed) {
  LogCapture log;
  EXPECT_EQ(DrovaLoadDefinitions(0, FromHostPath(DataPath("drova/cycle_a.dvc")), nullptr), 0);
  EXPECT_TRUE(log.Contains("Import cycle")) << log.All();
}

TEST_F(DrovaTest, ReferenceChainIsBounded) {
  std::string text = "@define #loop as public\r\n\ta: 1\r\n";
  size_t n = text.size();
  ASSERT_EQ(DrovaLoadDefinitions(0, text, &n), 1);
  DrovaHandle c = VYRLookupSkin(0, "#loop", false);
  // The loop is planted after the load, so it is the direct call to the resolver below that runs
  // into it. "@a" leads to "#class.a", whose value is "@a" again, and the call must return 2
  // instead of spinning.
  DefsSetValue(*c->defs, "#class.a", "@a");  // a value that refers to itself
  std::string v = "@a";
  EXPECT_EQ(DrovaResolveValue(&v, 0, "", c), 2);
  // The string is both input and output: on success, which is 0, the reference is replaced by the
  // value it leads to.
  v = "@system.font.height";
  EXPECT_EQ(DrovaResolveValue(&v, 0, "", c), 0);
  EXPECT_EQ(v, "12");
}

TEST_F(DrovaTest, UnchangedFileIsParsedOnceAndReloadedAfterAChange) {
  TempDir dir;
  dir.Write("s.dvc", "@define #s as public\r\n\tcolor: red\r\n");
  std::string path = dir.win("s.dvc");
  ASSERT_EQ(DrovaLoadDefinitions(0, path, nullptr), 1);
  // Same file, unchanged: not parsed again (the changed class stays as it is).
  DefsSetValue(*VYRLookupSkin(0, "#s", false)->defs, "#class.color", "changed");
  ASSERT_EQ(DrovaLoadDefinitions(0, path, nullptr), 1);
  EXPECT_EQ(DefsGetValue(*VYRLookupSkin(0, "#s", false)->defs, "#class.color").value_or(""), "changed");
  dir.Write("s.dvc", "@define #s as public\r\n\tcolor: blue\r\n");
  auto t = std::filesystem::last_write_time(dir.hostPath("s.dvc"));
  // Moves the modification time five seconds ahead, so that the change is visible even when both
  // writes fall within one tick of the file system's clock.
  std::filesystem::last_write_time(dir.hostPath("s.dvc"), t + std::chrono::seconds(5));
  ASSERT_EQ(DrovaLoadDefinitions(0, path, nullptr), 1);
  EXPECT_EQ(DefsGetValue(*VYRLookupSkin(0, "#s", false)->defs, "#class.color").value_or(""), "blue");
}

}  // namespace
}  // namespace vyr::package
