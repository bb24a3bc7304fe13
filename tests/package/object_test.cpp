// Package object operations: memory insertion, appending and roll-back, entry changes,
// close behaviour, file-backed packages, passwords and the content policy.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "package/extract.h"
#include "package/package.h"
#include "test_util.h"

namespace vyr::package {
namespace {

using test::LogCapture;
using test::TempDir;

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Walks the entries from offset 0 and lists their paths in stored order, folders included. In a
// tagged package "\\a.txt" holding "aaaa" takes 31 bytes: a 3-byte opening tag, a 4-byte length,
// the type character and path (7), a 4-byte data size, then the 4 data bytes between two more
// 3-byte tags, and a 3-byte closing tag. An entry is listed only once it has been read to its end,
// so a damaged body gives a shorter list, not an error.
std::vector<std::string> EntryPaths(PackageObject* p) {
  std::vector<std::string> out;
  // Writes go in at the cursor, so the walk has to put it back or a later add in the same test
  // could land elsewhere.
  uint32_t saved = p->cursor;
  p->cursor = 0;
  bool tagged = p->header.flags & PKG_TAGGED;
  while (p->cursor < p->Size()) {
    char tag[3];
    if (tagged && !VYRPackageReadFile(tag, 3, p)) break;
    std::string path;
    char type;
    if (!VYRPackageReadRelativePath(p, &path, &type)) break;
    // Only type '1' carries data. A folder's record ends after its path, and skipping data there
    // would run into the next entry.
    if (type == '1' && !VYRPackageSkipEntryData(p, nullptr, p->header.flags)) break;
    if (tagged && !VYRPackageReadFile(tag, 3, p)) break;
    out.push_back(path);
  }
  p->cursor = saved;
  return out;
}

TEST(PackageObject, MemoryWritesInsertAtTheCursor) {
  PackageHandle p = PackageObjectNew(PKG_MODE_MULTI, 0);
  Bytes ten(10, 7);
  ASSERT_TRUE(VYRPackageWriteBytes(10, p.get(), ten.data()));
  // The header goes in ahead of the ten bytes already present instead of over them: 176 + 10 =
  // 186, with the body now starting at byte 176.
  ASSERT_TRUE(VYRPackageWriteHeader(p.get(), 10, "", 0));
  ASSERT_EQ(p->Size(), 186u);
  EXPECT_EQ(std::memcmp(p->content.data(), "VYRPACKAGE", 10), 0);
  EXPECT_EQ(Bytes(p->content.begin() + 176, p->content.end()), ten);
}

TEST(PackageObject, AddingNeedsAMultiEntryPackage) {
  PackageHandle blob = VYRPackageCreate(0, "C:\\blob.pkg", PKG_MODE_SINGLE, "");
  Bytes d = B("x");
  // A single-entry package refuses the add before anything reaches its content, hence the size of
  // 0 below.
  EXPECT_FALSE(VYRPackageAddData(blob.get(), "\\x", "1", d.data(), 1));
  EXPECT_EQ(blob->Size(), 0u);
  PackageHandle multi = VYRPackageCreate(PKG_TAGGED, "C:\\m.pkg", PKG_MODE_MULTI, "");
  LogCapture log;
  EXPECT_FALSE(VYRPackageAddData(multi.get(), "\\x", "2", d.data(), 1));
  EXPECT_TRUE(log.Contains("VYRPackageAddData: [FAILED] \"C:\\m.pkg\" - Invalid Type"));
}

TEST(PackageObject, OpenedPackageAppendsAfterItsEntries) {
  TempDir dir;
  PackageHandle p = VYRPackageCreate(PKG_TAGGED | PKG_COMPRESSED, dir.win("a.pkg"), PKG_MODE_MULTI, "pw");
  Bytes d = B("first");
  ASSERT_TRUE(VYRPackageAddData(p.get(), "\\one.txt", "1", d.data(), 5));
  ASSERT_TRUE(VYRPackageClose(p.get(), nullptr, 0));
  PackageHandle r = VYRPackageOpen(dir.win("a.pkg"), "pw", nullptr, 0);
  ASSERT_TRUE(r);
  Bytes e = B("second!");
  // Adding straight after opening, with no cursor set by the test, must not write over or ahead of
  // the first entry.
  ASSERT_TRUE(VYRPackageAddData(r.get(), "\\two.txt", "1", e.data(), 7));
  EXPECT_EQ(r->header.count, 2);
  EXPECT_EQ(EntryPaths(r.get()), (std::vector<std::string>{"\\one.txt", "\\two.txt"}));
  ASSERT_TRUE(VYRPackageClose(r.get(), nullptr, 0));
  PackageHandle again = VYRPackageOpen(dir.win("a.pkg"), "pw", nullptr, 0);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->header.count, 2);
  // The total is the sum of the entries' plain sizes, 5 + 7, although the body is stored
  // compressed.
  EXPECT_EQ(again->header.total, 12.0);
}

TEST(PackageObject, FailingFolderAddLeavesThePackageAsBefore) {
  TempDir dir;
  dir.Write("src/a.txt", "aaa");
  dir.Write("src/sub/b.txt", "bbb");
  dir.Write("src/z.js", "no byte-order mark");  // refused by the text rule, added last
  PackageHandle p = VYRPackageCreate(PKG_TAGGED | PKG_CREATE_TEXT_RULE, dir.win("t.pkg"), PKG_MODE_MULTI, "");
  Bytes d = B("kept");
  ASSERT_TRUE(VYRPackageAddData(p.get(), "\\kept.txt", "1", d.data(), 4));
  // The folder add gets as far as a.txt and sub/b.txt before z.js fails, so the whole content is
  // compared, along with the count and total, to show that those partial additions are undone.
  Bytes before = p->content;
  LogCapture log;
  EXPECT_FALSE(VYRPackageAddFolder(p.get(), "\\app", dir.win("src"), "*", 1));
  EXPECT_TRUE(log.Contains("Due to VYR Rules - UTF-8 File Code Page Expected"));
  EXPECT_EQ(p->content, before);
  EXPECT_EQ(p->header.count, 1);
  EXPECT_EQ(p->header.total, 4.0);
  dir.Write("src/z.js", "\xEF\xBB\xBFok");
  // The retry uses the same object, which shows that the roll-back left it fit for further adds.
  // Each folder gets an entry of its own ahead of what it contains.
  ASSERT_TRUE(VYRPackageAddFolder(p.get(), "\\app", dir.win("src"), "*", 1));
  EXPECT_EQ(EntryPaths(p.get()), (std::vector<std::string>{"\\kept.txt", "\\app", "\\app\\a.txt", "\\app\\sub",
                                                           "\\app\\sub\\b.txt", "\\app\\z.js"}));
}

TEST(PackageObject, ChangeEntryReplacesRemovesOrLeavesAlone) {
  // Runs over both layouts, since finding where an entry starts and ends differs with and without
  // tags.
  for (uint32_t flags : {0u, PKG_TAGGED}) {
    PackageHandle p = PackageObjectNew(PKG_MODE_MULTI, flags);
    Bytes a = B("aaaa"), b = B("bb");
    ASSERT_TRUE(VYRPackageAddData(p.get(), "\\a.txt", "1", a.data(), 4));
    ASSERT_TRUE(VYRPackageAddData(p.get(), "\\b.txt", "1", b.data(), 2));
    Bytes n = B("new content");
    EXPECT_EQ(VYRPackageChangeEntry(p.get(), "\\a.txt", n.data(), static_cast<uint32_t>(n.size()), 0), 0u);
    EXPECT_EQ(EntryPaths(p.get()), (std::vector<std::string>{"\\b.txt", "\\a.txt"}));  // moved to the end
    EXPECT_EQ(p->header.count, 2);
    // Replacing swaps the old size for the new one in the total: 4 + 2 becomes 2 + 11 = 13, while
    // the count stays at 2.
    EXPECT_EQ(p->header.total, 2.0 + n.size());
    // Null data removes the entry. The same call for a path that isn't there still returns 0 and
    // changes nothing.
    EXPECT_EQ(VYRPackageChangeEntry(p.get(), "\\b.txt", nullptr, 0, 0), 0u);
    EXPECT_EQ(EntryPaths(p.get()), (std::vector<std::string>{"\\a.txt"}));
    EXPECT_EQ(VYRPackageChangeEntry(p.get(), "\\nothing", nullptr, 0, 0), 0u);
    EXPECT_EQ(EntryPaths(p.get()).size(), 1u);
  }
  TempDir dir;
  PackageHandle f = VYRPackageCreate(PKG_CREATE_FILE, dir.win("f.pkg"), PKG_MODE_MULTI, "");
  // A file-backed package can't have its entries changed, and the call answers with code 21
  // instead of 0.
  EXPECT_EQ(VYRPackageChangeEntry(f.get(), "*", nullptr, 0, 0), 21u);
}

TEST(PackageObject, CloseWritesOnlyWhenModifiedOrAsked) {
  TempDir dir;
  PackageHandle p = VYRPackageCreate(PKG_TAGGED, dir.win("c.pkg"), PKG_MODE_MULTI, "");
  ASSERT_TRUE(VYRPackageClose(p.get(), nullptr, 0));
  EXPECT_FALSE(dir.Exists("c.pkg"));
  // The last argument forces the write. An empty package then comes out as a header alone.
  ASSERT_TRUE(VYRPackageClose(p.get(), nullptr, 1));
  EXPECT_EQ(dir.Read("c.pkg").size(), kPackageHeaderSize);
  std::ostringstream out;
  Bytes d = B("z");
  ASSERT_TRUE(VYRPackageAddData(p.get(), "\\z", "1", d.data(), 1));
  // The add marked the package as modified, so it is written without being forced, this time to
  // the stream.
  ASSERT_TRUE(VYRPackageClose(p.get(), &out, 0));
  EXPECT_GT(out.str().size(), kPackageHeaderSize);
}

TEST(PackageObject, FileBackedPackageIsTransformedAtClose) {
  TempDir dir;
  PackageHandle p = VYRPackageCreate(PKG_CREATE_FILE | PKG_ENCRYPTED | PKG_COMPRESSED, dir.win("fb.pkg"),
                                     PKG_MODE_MULTI, "pw");
  ASSERT_TRUE(p);
  EXPECT_EQ(dir.Read("fb.pkg").size(), kPackageHeaderSize);  // header written at creation
  Bytes d = B(std::string(1000, 'q'));
  ASSERT_TRUE(VYRPackageAddData(p.get(), "\\q.txt", "1", d.data(), 1000));
  ASSERT_TRUE(VYRPackageClose(p.get(), nullptr, 0));
  std::string file = dir.Read("fb.pkg");
  uint32_t flags;
  // The flags word is at byte 160 of the header. It must be exactly 0x6, so any further bit
  // carried over from creation would fail the test.
  std::memcpy(&flags, &file[160], 4);
  EXPECT_EQ(flags, 0x6u);
  // Stored plain, the file would be at least 176 + 1000 bytes, so a size under 1000 shows that the
  // entry was compressed.
  EXPECT_LT(file.size(), 1000u);  // compressed
  PackageHandle r = VYRPackageOpen(dir.win("fb.pkg"), "pw", nullptr, 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(EntryPaths(r.get()), (std::vector<std::string>{"\\q.txt"}));
}

TEST(PackagePassword, ArgumentsAndPolicy) {
  std::string tooLong(57, 'p');
  int word = -1;
  EXPECT_FALSE(VYRResolvePasswordArgument(&tooLong, &word, 0));
  std::string empty;
  // The password is rewritten in place. This has to run before a password is configured below,
  // because the built-in value is the fallback.
  ASSERT_TRUE(VYRResolvePasswordArgument(&empty, &word, 0x1));
  EXPECT_EQ(word, 0);
  EXPECT_EQ(empty.size(), 48u);  // the built-in value when nothing is configured
  EXPECT_EQ(empty, VYRBuiltinPassword());

  // Two bare headers that differ only in the flags byte at 160, so the differing policy answers
  // come from encryption alone.
  Bytes plain(176, 0), sealed(176, 0);
  std::memcpy(plain.data(), "VYRPACKAGE", 10);
  std::memcpy(sealed.data(), "VYRPACKAGE", 10);
  sealed[160] = PKG_ENCRYPTED;
  EXPECT_TRUE(VYRCheckPackagePolicy("C:\\x\\Loader.pkg", plain.data(), plain.size()));
  // The password is process-wide. Once it is set, an unencrypted package that passed a moment ago
  // is refused; the test clears it at the end so that later tests start without one.
  VYRSetPackagePassword("configured");
  EXPECT_EQ(VYRGetPackagePassword(false), "configured");
  EXPECT_FALSE(VYRCheckPackagePolicy("C:\\x\\Loader.pkg", plain.data(), plain.size()));
  EXPECT_TRUE(VYRCheckPackagePolicy("C:\\x\\Loader.pkg", sealed.data(), sealed.size()));
  // Other content is held to the policy too: the page is refused until its path is registered.
  EXPECT_FALSE(VYRCheckPackagePolicy("C:\\x\\page.html", plain.data(), 20));
  VYRRegisterSafeURL("C:\\x\\page.html");
  EXPECT_TRUE(VYRCheckPackagePolicy("C:\\x\\page.html", plain.data(), 20));
  // Taken off the list, the page answers to the policy again.
  VYRUnregisterSafeURL("C:\\x\\page.html");
  EXPECT_FALSE(VYRCheckPackagePolicy("C:\\x\\page.html", plain.data(), 20));
  VYRSetPackagePassword("");
}

TEST(PackagePassword, BuiltinValueIsASettingAndNeverLogged) {
  // Kept for two checks: that the log never shows it, and that setting an empty value brings it
  // back.
  std::string original = VYRBuiltinPassword();
  VYRSetBuiltinPassword("configured-builtin-value");
  EXPECT_EQ(VYRGetPackagePassword(true), "configured-builtin-value");
  // Capturing starts before the package is made, so creation, closing, the failed opening and the
  // successful one are all covered.
  LogCapture log;
  TempDir dir;
  PackageHandle p = VYRPackageCreate(PKG_ENCRYPTED, dir.win("k.pkg"), PKG_MODE_MULTI, "");
  ASSERT_TRUE(VYRPackageClose(p.get(), nullptr, 1));
  EXPECT_FALSE(VYRPackageOpen(dir.win("k.pkg"), "wrong", nullptr, 0));
  EXPECT_TRUE(VYRPackageOpen(dir.win("k.pkg"), "", nullptr, 0));
  EXPECT_EQ(log.All().find("configured-builtin-value"), std::string::npos);
  EXPECT_EQ(log.All().find(original), std::string::npos);
  VYRSetBuiltinPassword("");
  EXPECT_EQ(VYRBuiltinPassword(), original);
}

}  // namespace
}  // namespace vyr::package

namespace vyr::package {
namespace {

TEST(PackageObject, ChangeEntryInsideANestedPackage) {
  PackageHandle inner = PackageObjectNew(PKG_MODE_MULTI, PKG_TAGGED | PKG_COMPRESSED);
  // Both packages carry the same key, as the change to the outer one has to open the inner image
  // and build it again.
  inner->keyText = "k";
  Bytes old = B("old"), fresh = B("fresh");
  ASSERT_TRUE(VYRPackageAddData(inner.get(), "\\page.html", "1", old.data(), 3));
  Bytes image;
  ASSERT_TRUE(VYRPackageBuildImage(inner.get(), &image));
  PackageHandle outer = PackageObjectNew(PKG_MODE_MULTI, PKG_TAGGED);
  outer->keyText = "k";
  ASSERT_TRUE(VYRPackageAddData(outer.get(), "\\skins.pkg", "1", image.data(), static_cast<uint32_t>(image.size())));
  // The path runs through the package entry into the one inside it. The outer package must still
  // list a single entry afterwards, not a second one for the page.
  EXPECT_EQ(VYRPackageChangeEntry(outer.get(), "\\skins.pkg\\page.html", fresh.data(), 5, 0x80), 0u);
  EXPECT_EQ(EntryPaths(outer.get()), (std::vector<std::string>{"\\skins.pkg"}));
  // Reads the entry by hand up to its data: opening tag, path, 4-byte size, data tag. The cursor
  // then stands on the first byte of the inner image and n is its length.
  outer->cursor = 0;
  char tag[3];
  std::string path;
  char type;
  uint32_t n = 0;
  ASSERT_TRUE(VYRPackageReadFile(tag, 3, outer.get()));
  ASSERT_TRUE(VYRPackageReadRelativePath(outer.get(), &path, &type));
  ASSERT_TRUE(VYRPackageReadFile(&n, 4, outer.get()));
  ASSERT_TRUE(VYRPackageReadFile(tag, 3, outer.get()));
  PackageHandle back = VYRPackageOpenImage(outer->content.data() + outer->cursor, n, "k", "nested");
  ASSERT_TRUE(back);
  // With no destination folder the entry is extracted into the object's own buffer, which is
  // compared below.
  ASSERT_TRUE(VYRPackageExtract(back.get(), nullptr, false, nullptr, "\\page.html", "", "k", 0x80000000) == 0);
  EXPECT_EQ(back->extracted, fresh);
}

}  // namespace
}  // namespace vyr::package
