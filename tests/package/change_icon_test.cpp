// The executable's own icon on real ELF copies: an .ico file (or another branded executable's
// icon) becomes the "VYRCC_MAIN" group record and one image record per size in the trailer,
// beside the manifest, the copy still runs, and icon files that do not hold what they claim
// are refused without touching the target.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "package/signature.h"
#include "test_util.h"

namespace vyr::package {
namespace {

using test::TempDir;

void PutLE(Bytes* out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// An .ico file with one image per side; each image is `side` bytes of a fill that tells the
// images apart (the records keep images as they stand, so their contents need not be bitmaps).
Bytes IconFile(const std::vector<int>& sides) {
  Bytes file;
  PutLE(&file, 0, 2);
  PutLE(&file, 1, 2);
  PutLE(&file, static_cast<uint32_t>(sides.size()), 2);
  uint32_t offset = static_cast<uint32_t>(6 + 16 * sides.size());
  for (int side : sides) {
    file.push_back(static_cast<uint8_t>(side));
    file.push_back(static_cast<uint8_t>(side));
    file.push_back(0);
    file.push_back(0);
    PutLE(&file, 1, 2);
    PutLE(&file, 32, 2);
    PutLE(&file, static_cast<uint32_t>(side), 4);
    PutLE(&file, offset, 4);
    offset += static_cast<uint32_t>(side);
  }
  for (int side : sides) file.insert(file.end(), static_cast<size_t>(side), static_cast<uint8_t>(0xA0 + side));
  return file;
}

// The group record the executable must hold for `sides`: the directory with 14-byte entries
// whose last two bytes are the image ids 1, 2, ...
Bytes ExpectedGroup(const std::vector<int>& sides) {
  Bytes group = {0, 0, 1, 0, static_cast<uint8_t>(sides.size()), 0};
  uint16_t id = 1;
  for (int side : sides) {
    const auto s = static_cast<uint8_t>(side);
    group.insert(group.end(), {s, s, 0, 0, 1, 0, 32, 0, s, 0, 0, 0, static_cast<uint8_t>(id++), 0});
  }
  return group;
}

class ChangeIconTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VYRCCSetRetryPause([](unsigned) {});
    std::filesystem::copy_file("/bin/true", dir.hostPath("app"));
    exe = dir.win("app");
  }
  std::string Write(const std::string& name, const Bytes& bytes) {
    std::ofstream(dir.hostPath(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return dir.win(name);
  }
  Bytes Record(const std::string& path, std::string_view type, std::string_view name) {
    Bytes data;
    if (!ReadExecutableResource(path, type, name, &data)) data.clear();
    return data;
  }
  TempDir dir;
  std::string exe;
};

TEST_F(ChangeIconTest, AnIcoFileBecomesTheGroupAndItsImagesBesideTheManifest) {
  ASSERT_TRUE(VYRCCEmbedManifest(exe, "<assembly/>"));
  ASSERT_TRUE(VYRCCChangeIcon(Write("two.ico", IconFile({16, 32})), exe));
  EXPECT_EQ(Record(exe, "RT_GROUP_ICON", "VYRCC_MAIN"), ExpectedGroup({16, 32}));
  EXPECT_EQ(Record(exe, "RT_ICON", "1"), Bytes(16, 0xA0 + 16));
  EXPECT_EQ(Record(exe, "RT_ICON", "2"), Bytes(32, 0xA0 + 32));
  EXPECT_EQ(Record(exe, "RT_MANIFEST", "1"), Bytes({'<', 'a', 's', 's', 'e', 'm', 'b', 'l', 'y', '/', '>'}));
  EXPECT_EQ(std::system(dir.hostPath("app").c_str()), 0) << "the branded copy no longer runs";
}

TEST_F(ChangeIconTest, ABrandedExecutableGivesItsIconAndASmallerIconLeavesNoStaleImages) {
  ASSERT_TRUE(VYRCCChangeIcon(Write("two.ico", IconFile({16, 32})), exe));
  std::filesystem::copy_file("/bin/true", dir.hostPath("other.exe"));
  const std::string other = dir.win("other.exe");
  ASSERT_FALSE(VYRCCChangeIcon(exe, other)) << "the source must be an .ico or .exe file";
  std::filesystem::copy_file(dir.hostPath("app"), dir.hostPath("branded.exe"));
  ASSERT_TRUE(VYRCCChangeIcon(dir.win("branded.exe"), other));
  EXPECT_EQ(Record(other, "RT_GROUP_ICON", "VYRCC_MAIN"), ExpectedGroup({16, 32}));
  EXPECT_EQ(Record(other, "RT_ICON", "2"), Bytes(32, 0xA0 + 32));

  ASSERT_TRUE(VYRCCChangeIcon(Write("one.ico", IconFile({48})), other));
  EXPECT_EQ(Record(other, "RT_GROUP_ICON", "VYRCC_MAIN"), ExpectedGroup({48}));
  EXPECT_EQ(Record(other, "RT_ICON", "1"), Bytes(48, 0xA0 + 48));
  EXPECT_TRUE(Record(other, "RT_ICON", "2").empty()) << "the earlier icon's second image stayed";
}

TEST_F(ChangeIconTest, IconFilesThatDoNotHoldWhatTheyClaimAreRefusedAndTheTargetStays) {
  ASSERT_TRUE(VYRCCChangeIcon(Write("good.ico", IconFile({16})), exe));
  const Bytes before = Record(exe, "RT_GROUP_ICON", "VYRCC_MAIN");
  Bytes beyond = IconFile({16});
  beyond[6 + 12] = 0xF0;  // the image's offset past the end of the file
  Bytes tooLong = IconFile({16});
  tooLong[6 + 8] = 0x40;  // the image's size past the end of the file
  Bytes noImages = IconFile({16});
  noImages[4] = 0;
  Bytes cursor = IconFile({16});
  cursor[2] = 2;  // a cursor file, not an icon
  Bytes manyEntries = IconFile({16});
  manyEntries[4] = 0xFF;  // more entries than the file holds
  const struct {
    const char* name;
    Bytes file;
  } cases[] = {{"empty.ico", {}},         {"short.ico", {0, 0, 1}}, {"beyond.ico", beyond},
               {"toolong.ico", tooLong}, {"none.ico", noImages},  {"cursor.ico", cursor},
               {"many.ico", manyEntries}, {"icon.png", IconFile({16})}};
  for (const auto& c : cases) {
    EXPECT_FALSE(VYRCCChangeIcon(Write(c.name, c.file), exe)) << c.name;
    EXPECT_EQ(Record(exe, "RT_GROUP_ICON", "VYRCC_MAIN"), before) << c.name;
  }
  EXPECT_FALSE(VYRCCChangeIcon(dir.win("missing.ico"), exe));
  EXPECT_FALSE(VYRCCChangeIcon(Write("text.exe", {'M', 'Z'}), exe)) << "an executable without an icon";
  EXPECT_FALSE(VYRCCChangeIcon(Write("again.ico", IconFile({16})), Write("notes.txt", {'h', 'i'})))
      << "the target is not an executable";
}

}  // namespace
}  // namespace vyr::package
