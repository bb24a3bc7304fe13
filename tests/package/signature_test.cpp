// Signing and branding on real ELF copies: the resource trailer layout, the signature
// record, embedded pages and packages, version and manifest blocks, and that a branded copy
// still runs.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "package/extract.h"
#include "package/signature.h"
#include "package/vfs.h"
#include "test_util.h"

namespace vyr::package {
namespace {

using test::LogCapture;
using test::TempDir;

// Reads four bytes, lowest first: 68 00 00 00 in hex gives 104. The top byte is cast before the
// shift because a value of 0x80 or more would not fit a signed int. The caller must make sure that
// off + 3 lies inside the buffer.
uint32_t U32(const Bytes& b, size_t off) {
  return b[off] | (b[off + 1] << 8) | (b[off + 2] << 16) | (static_cast<uint32_t>(b[off + 3]) << 24);
}

// Each test works on its own copy of /bin/true, a real ELF program that exits with 0, so running
// it after a change shows whether it is still intact. Signature state, application package,
// password and virtual files are shared by the process and are reset around the tests.
class SignatureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Replaces the pause between retries with nothing, so that a retried write does not slow the
    // tests.
    VYRCCSetRetryPause([](unsigned) {});
    VYRCCResetSignatureStateForTesting();
    std::filesystem::copy_file("/bin/true", dir.hostPath("app"));
    exe = dir.win("app");
  }
  void TearDown() override {
    VYRCCResetSignatureStateForTesting();
    VYRSetApplicationPackage(nullptr);
    VYRSetPackagePassword("");
    VfsClear();
  }
  // Fills in only the flags and the information block; payload details are passed to VYRCCSign
  // separately.
  SignatureRecord Descriptor(uint32_t flags) {
    SignatureRecord r;
    r.flags = flags;
    r.info.name = "Phone";
    r.info.version = "1.2.3.4";
    r.info.loader = "Loader.html";
    r.info.publisherName = "Example Company";
    return r;
  }
  TempDir dir;
  std::string exe;
};

TEST_F(SignatureTest, PageAttachmentLayout) {
  std::string page(100, 'p');
  SignatureRecord d = Descriptor(0);
  ASSERT_TRUE(VYRCCSign(exe, &d, reinterpret_cast<const uint8_t*>(page.data()), 100, 0, "index.html"));
  Bytes res;
  ASSERT_TRUE(ReadExecutableResource(exe, kSignatureType, kSignatureName, &res));
  // The page takes 104 bytes once padded; the remaining 82089 do not depend on its length.
  ASSERT_EQ(res.size(), 82193u);
  EXPECT_EQ(std::string(res.begin(), res.begin() + 100), page);
  for (size_t i = 100; i < 104; ++i) EXPECT_EQ(res[i], 4) << i;  // padding bytes hold their count
  // The record is the last thing in the resource, so it is found from the end whatever the
  // payload's size. Its 44-character marker comes first, and the numbers checked below start at
  // offset 48.
  size_t rec = res.size() - kSignatureRecordSize;
  EXPECT_EQ(std::string(res.begin() + rec, res.begin() + rec + 44), kSignatureMarker);
  EXPECT_EQ(U32(res, rec + 48), 1u);    // embedded payload
  EXPECT_EQ(U32(res, rec + 52), 104u);  // padded length
  EXPECT_EQ(U32(res, rec + 56), 3u);    // a page
  EXPECT_EQ(U32(res, rec + 60), 0x1u);  // marker block present, payload plain
  SignatureRecord back;
  ASSERT_TRUE(VYRCCGetSignature(exe, &back, nullptr));
  EXPECT_EQ(back.info.name, "Phone");
  EXPECT_EQ(back.info.loader, "Loader.html");
  // The information block is enciphered in the file.
  EXPECT_EQ(std::string(res.begin(), res.end()).find("Example Company"), std::string::npos);
}

TEST_F(SignatureTest, BrandedCopyStillRuns) {
  SignatureRecord d = Descriptor(0x2);
  std::string page = "<html>hi</html>";
  // 15 is the length of the page text, passed without its terminating zero.
  ASSERT_TRUE(VYRCCSign(exe, &d, reinterpret_cast<const uint8_t*>(page.data()), 15, 0, "p.htm"));
  ASSERT_TRUE(VYRCCEmbedManifest(exe, "<assembly/>"));
  EXPECT_TRUE(IsSignableExecutable(exe));
  // Signature, version and manifest have all been added by now, and the program must still load
  // and exit with 0.
  EXPECT_EQ(std::system(dir.hostPath("app").c_str()), 0);
  std::string name;
  uint32_t version[2];
  ASSERT_TRUE(VYRCCReadVersionValue(exe, "ProductName", &name, version));
  EXPECT_EQ(name, "Phone");
  EXPECT_EQ(version[0], (1u << 16) | 2u);
  EXPECT_EQ(version[1], (3u << 16) | 4u);
  ASSERT_TRUE(VYRCCReadVersionValue(exe, "InternalName", &name, nullptr));
  EXPECT_EQ(name, "VYR Client Container 3.1.600 RELEASE");
  Bytes manifest;
  ASSERT_TRUE(ReadExecutableResource(exe, "RT_MANIFEST", "1", &manifest));
  // An empty text removes the manifest, so the read that follows must find nothing.
  ASSERT_TRUE(VYRCCEmbedManifest(exe, ""));
  EXPECT_FALSE(ReadExecutableResource(exe, "RT_MANIFEST", "1", &manifest));
}

TEST_F(SignatureTest, VersionTexts) {
  ApplicationInfo info;
  info.version = "2.1";
  LogCapture log;
  // Two parts of four are refused and the text is logged. An empty version, tried next, is allowed
  // and stored as all ones in both words.
  EXPECT_FALSE(VYRCCChangeVersion(exe, info));
  EXPECT_TRUE(log.Contains("Incomplete version info \"2.1\""));
  info.version = "";
  info.name = std::string(3000, 'n');  // longer than its slot: cut, never written past it
  ASSERT_TRUE(VYRCCChangeVersion(exe, info));
  uint32_t v[2];
  std::string name;
  ASSERT_TRUE(VYRCCReadVersionValue(exe, "ProductName", &name, v));
  EXPECT_EQ(v[0], 0xFFFFFFFFu);
  EXPECT_EQ(v[1], 0xFFFFFFFFu);
  // The 3000 characters come back as 512.
  EXPECT_EQ(name.size(), 512u);
}

TEST_F(SignatureTest, StartupCheckCases) {
  // True means that start-up may go on, not that a signature was found; signedContainer tells the
  // two apart.
  EXPECT_TRUE(VYRCCCheckSignature(exe, false));  // unsigned
  EXPECT_FALSE(VYRCCSignatureState().signedContainer);
  ASSERT_TRUE(VYRCCDropSignature(exe));  // the placeholder only
  EXPECT_TRUE(VYRCCCheckSignature(exe, false));
  EXPECT_FALSE(VYRCCSignatureState().signedContainer);

  SignatureRecord d = Descriptor(0);
  // Signing without a payload still stores the information block, and the check then publishes its
  // loader text.
  ASSERT_TRUE(VYRCCSign(exe, &d, nullptr, 0, 0));
  ASSERT_TRUE(VYRCCCheckSignature(exe, false));
  EXPECT_TRUE(VYRCCSignatureState().signedContainer);
  EXPECT_EQ(VYRCCSignatureState().loaderText, "Loader.html");

  // Clears what the successful check left behind, so the next check starts from nothing.
  VYRCCResetSignatureStateForTesting();
  SignatureRecord bad = Descriptor(0);
  // The hex escape ends at "y", which is no hex digit, so the text is three bytes with 0xC7 in the
  // middle.
  bad.info.loader = "x\xC7y";  // deciphers to a byte outside the package text
  ASSERT_TRUE(VYRCCSign(exe, &bad, nullptr, 0, 0));
  // Created after the signing, so it captures only what the check logs.
  LogCapture log;
  EXPECT_FALSE(VYRCCCheckSignature(exe, false));
  EXPECT_TRUE(log.Contains("VYRCCCheckSignature: Invalid password"));
}

TEST_F(SignatureTest, EmbeddedPackageOpensAndBecomesTheApplication) {
  PackageHandle p = PackageObjectNew(PKG_MODE_MULTI, PKG_TAGGED | PKG_COMPRESSED);
  // The key comes from the empty password, the same one VYRPackageOpen is given below.
  p->keyText = PackagePasswordToKey("");
  std::string body = "<html>embedded</html>";
  ASSERT_TRUE(VYRPackageAddData(p.get(), "\\Loader.html", "1", reinterpret_cast<const uint8_t*>(body.data()),
                                static_cast<uint32_t>(body.size())));
  Bytes image;
  // Builds the package as bytes in memory, to be embedded without a package file in between.
  ASSERT_TRUE(VYRPackageBuildImage(p.get(), &image));
  SignatureRecord d = Descriptor(0x2);
  ASSERT_TRUE(VYRCCSign(exe, &d, image.data(), static_cast<uint32_t>(image.size()), 0));
  // The executable's own path is opened as if it were a package file.
  PackageHandle opened = VYRPackageOpen(exe, "", nullptr, 0);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->content, p->content);
  ASSERT_TRUE(VYRCCCheckSignature(exe, false));
  ASSERT_TRUE(VYRApplicationPackage());
  // Kept as stored until its body is asked for, as a package file is.
  EXPECT_TRUE(VYRApplicationPackage()->bodyDeferred);
  // Until the body is loaded the content is not ready to compare, so this call has to come before
  // the check below.
  ASSERT_TRUE(VYRPackageLoadBody(VYRApplicationPackage().get()));
  EXPECT_EQ(VYRApplicationPackage()->content, p->content);
  EXPECT_EQ(std::system(dir.hostPath("app").c_str()), 0);
}

TEST_F(SignatureTest, ClosingAPackageOnAnExecutableEmbedsItKeepingTheInformation) {
  SignatureRecord d = Descriptor(0);
  ASSERT_TRUE(VYRCCSign(exe, &d, nullptr, 0, 0));
  // The package's path is the signed executable itself, so closing it embeds the package there
  // instead of writing a separate file.
  PackageHandle p = VYRPackageCreate(PKG_TAGGED, exe, PKG_MODE_MULTI, "");
  std::string body = "x";
  ASSERT_TRUE(VYRPackageAddData(p.get(), "\\x.txt", "1", reinterpret_cast<const uint8_t*>(body.data()), 1));
  ASSERT_TRUE(VYRPackageClose(p.get(), nullptr, 0));
  SignatureRecord back;
  ASSERT_TRUE(VYRCCGetSignature(exe, &back, nullptr));
  EXPECT_EQ(back.type, 1);
  EXPECT_EQ(back.kind, 1);
  // Only the first signing supplied this name, so finding it again shows that Close carried the
  // information block over.
  EXPECT_EQ(back.info.name, "Phone");
  PackageHandle opened = VYRPackageOpen(exe, "", nullptr, 0);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->content, p->content);
}

TEST_F(SignatureTest, DamagedTrailerReadsAsUnsigned) {
  SignatureRecord d = Descriptor(0);
  ASSERT_TRUE(VYRCCSign(exe, &d, nullptr, 0, 0));
  Bytes file;
  ASSERT_TRUE(ReadWholeFile(exe, &file));
  // These two writes set the lowest and highest byte of a little-endian number 12 bytes before the
  // end. Whatever the middle bytes hold, it becomes at least 0x7F0000FF, over two thousand
  // million.
  file[file.size() - 12] = 0xFF;  // records length beyond the file
  file[file.size() - 9] = 0x7F;
  ASSERT_TRUE(WriteWholeFile(exe, file.data(), file.size()));
  SignatureRecord back;
  EXPECT_FALSE(VYRCCGetSignature(exe, &back, nullptr));
  // An unreadable trailer counts as no signature, so start-up goes on as for an unsigned program.
  EXPECT_TRUE(VYRCCCheckSignature(exe, false));
}

}  // namespace
}  // namespace vyr::package
