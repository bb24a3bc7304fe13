// Package byte layout: header offsets, the compression and encryption layers, entry paths,
// re-keying, every fault case of a damaged file, and an independent Python reader that must
// read what our writer wrote.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>

#include "core/runtime/crypto.h"
#include "package/package.h"
#include "test_util.h"

namespace vyr::package {
namespace {

using test::LogCapture;
using test::TempDir;

// Assembles four bytes lowest first, so {20, 0, 0, 0} gives 20. The top byte is widened before its
// shift because an int shifted by 24 would reach the sign bit for bytes of 0x80 and above. There
// is no bounds check, so off + 4 must not pass the end of b.
uint32_t U32(const Bytes& b, size_t off) {
  return b[off] | (b[off + 1] << 8) | (b[off + 2] << 16) | (static_cast<uint32_t>(b[off + 3]) << 24);
}

// Copies by the string's own length, so zero bytes survive if the string was built with an
// explicit length, while a bare literal ends at its first zero.
Bytes FromText(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Thirty-two characters, which has to agree with the key length 32 handed to
// BlowfishEncryptWithKey below.
const char* kKey = "0123456789abcdef0123456789abcdef";

// The expected size is the 4-byte prefix plus (in / 8 + 1) * 8, so at least one padding byte is
// present. An input of 7 gives 4 + 8 = 12, while 8 already fills a block and takes another one,
// giving 4 + 16 = 20. Empty input still produces one block.
TEST(PackageLayers, EncryptionLayerSizes) {
  struct Case {
    size_t in, out;
  } cases[] = {{8, 20}, {0, 12}, {13, 20}, {7, 12}, {16, 28}};
  for (auto& c : cases) {
    Bytes data(c.in, 0x5A);
    ASSERT_TRUE(VYRPackageEncryptData(kKey, nullptr, &data));
    EXPECT_EQ(data.size(), c.out) << c.in;
    // The prefix keeps the length before padding. Without it the 13-byte case could not be cut
    // back from its 16 decrypted bytes.
    EXPECT_EQ(U32(data, 0), c.in);
    // The ciphertext is CBC with a zero vector over the zero-padded data.
    Bytes plain(c.out - 4, 0);
    // Only the first c.in bytes are overwritten, and the zeros behind them are the padding that
    // the layer is expected to encipher as well.
    std::memset(plain.data(), 0x5A, c.in);
    Bytes expect(plain.size());
    ASSERT_EQ(BlowfishEncryptWithKey(32, plain.size(), kKey, plain.data(), expect.data(), BLOWFISH_MODE_CBC), 1);
    EXPECT_EQ(Bytes(data.begin() + 4, data.end()), expect);
    // Decryption works in place on the buffer just produced and must drop both prefix and padding,
    // down to an empty buffer for the 0 case.
    ASSERT_TRUE(VYRPackageDecryptData(kKey, &data, nullptr));
    EXPECT_EQ(data, Bytes(c.in, 0x5A));
  }
}

TEST(PackageLayers, CompressionIsZlibLevel8WithLengthPrefix) {
  Bytes plain = FromText(std::string(5000, 'a') + "tail");
  Bytes data = plain;
  ASSERT_TRUE(VYRPackageCompressData(&data, nullptr));
  EXPECT_EQ(U32(data, 0), plain.size());
  // compressBound gives the worst-case size for the buffer. compress2 then lowers n to the bytes
  // really written, and the resize drops the unused tail before the comparison.
  uLongf n = compressBound(plain.size());
  Bytes expect(n);
  ASSERT_EQ(compress2(expect.data(), &n, plain.data(), plain.size(), 8), Z_OK);
  expect.resize(n);
  EXPECT_EQ(Bytes(data.begin() + 4, data.end()), expect);
}

TEST(PackageLayers, CompressThenEncryptRoundTrip) {
  Bytes plain = FromText("layered body bytes \x01\x02\x03");
  Bytes data = plain;
  ASSERT_TRUE(VYRPackagePrepareOutputData(&data, nullptr, kKey, PKG_COMPRESSED | PKG_ENCRYPTED));
  // Outer layer is the encryption: its prefix holds the length of the compressed layer.
  Bytes inner = data;
  // Only the outer layer is taken off, and on a copy, so that data stays whole for the complete
  // reverse pass below. What remains begins with the compression layer's own prefix, the
  // uncompressed length.
  ASSERT_TRUE(VYRPackageDecryptData(kKey, &inner, nullptr));
  EXPECT_EQ(U32(inner, 0), plain.size());
  ASSERT_TRUE(VYRPackagePrepareInputData(&data, kKey, nullptr, PKG_COMPRESSED | PKG_ENCRYPTED));
  EXPECT_EQ(data, plain);
}

// Whatever the damage, the caller must see the same three things: a false result, an emptied
// buffer and a log line naming the package path. The lengths are chosen to break one check each,
// such as 65535 plain bytes claimed for 8 bytes of ciphertext, or 12 bytes of ciphertext where
// blocks are 8.
TEST(PackageLayers, DamagedLayersFailCleanly) {
  struct Case {
    const char* what;
    Bytes data;
    uint32_t flags;
  } cases[] = {
      {"too short for a cipher block", Bytes{4, 0, 0, 0, 1, 2, 3}, PKG_ENCRYPTED},
      {"ciphertext not whole blocks", Bytes(4 + 12, 0), PKG_ENCRYPTED},
      {"plain length beyond ciphertext", Bytes{0xFF, 0xFF, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}, PKG_ENCRYPTED},
      {"inflated length absurd", Bytes{0xFF, 0xFF, 0xFF, 0x7F, 0x78, 0x9C, 3, 0}, PKG_COMPRESSED},
      {"no prefix", Bytes{1, 2}, PKG_COMPRESSED},
      {"not a zlib stream", Bytes{10, 0, 0, 0, 'n', 'o', 't', 'z'}, PKG_COMPRESSED},
      {"stream longer than claimed", Bytes{}, PKG_COMPRESSED},
  };
  Bytes big = FromText(std::string(100, 'x'));
  ASSERT_TRUE(VYRPackageCompressData(&big, nullptr));
  // The prefix was {100, 0, 0, 0}, so changing its lowest byte is enough to make it claim 10.
  big[0] = 10;  // claims 10 bytes, inflates to 100
  // Index 6 is the "stream longer than claimed" row, which stays empty in the table because its
  // bytes must first be compressed. Adding or moving rows means changing this index.
  cases[6].data = big;
  PackageHandle p = PackageObjectNew(1, 0);
  p->path = "C:\\damaged.pkg";
  for (auto& c : cases) {
    // A fresh capture for each row, so that a message from an earlier row cannot satisfy this one.
    LogCapture log;
    Bytes d = c.data;
    EXPECT_FALSE(VYRPackagePrepareInputData(&d, kKey, p.get(), c.flags)) << c.what;
    EXPECT_TRUE(d.empty()) << c.what;
    EXPECT_TRUE(log.Contains("[FAILED] \"C:\\damaged.pkg\"")) << c.what << "\n" << log.All();
  }
}

TEST(PackageHeader, SerialisedFieldByField) {
  // 0x10 and 0x40000000 are set only to show that they do not reach the stored flags, the first
  // being masked out and the second lying above the low 16 bits.
  PackageHandle p = PackageObjectNew(PKG_MODE_MULTI, PKG_COMPRESSED | PKG_TAGGED | 0x10 | 0x40000000);
  p->customText = "My App";
  p->header.count = 2;
  p->header.total = 1234;
  // In multi mode the size argument 99 must leave no trace, as count and total come from the
  // header fields set above. The single-blob test shows the opposite, where the size passed
  // becomes the total and the count is 1.
  ASSERT_TRUE(VYRPackageWriteHeader(p.get(), 99, kKey, p->header.flags));
  ASSERT_EQ(p->Size(), kPackageHeaderSize);
  const Bytes& b = p->content;
  // The magic is ten letters and a zero byte. The explicit length 11 keeps that zero in the
  // comparison, since a string built from the literal alone would stop before it.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data()), 11), std::string("VYRPACKAGE\0", 11));
  std::string id(reinterpret_cast<const char*>(&b[11]), 36);
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id[8], '-');
  EXPECT_EQ(id, ToLowerAscii(id));
  EXPECT_EQ(b[47], 0);  // identifier zero-filled to 64
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[75]), 6), "My App");
  // The text starts at 75 and takes 6 bytes, so 81 up to the version field at 144 must be zero.
  for (size_t i = 81; i < 144; ++i) EXPECT_EQ(b[i], 0) << i;
  EXPECT_EQ(U32(b, 144), 3u);
  EXPECT_EQ(U32(b, 148), 1u);
  EXPECT_EQ(U32(b, 152), 600u);
  EXPECT_EQ(U32(b, 156), 1u);
  EXPECT_EQ(U32(b, 160), PKG_COMPRESSED | PKG_TAGGED);  // low 16 bits, 0x10 cleared
  EXPECT_EQ(U32(b, 164), 2u);
  double total;
  // Copied out rather than read through a cast pointer, because a byte buffer gives no guarantee
  // of alignment for a double.
  std::memcpy(&total, &b[168], 8);
  EXPECT_EQ(total, 1234.0);
}

TEST(PackageHeader, SingleBlobHeaderClearsTaggedAndCounts) {
  PackageHandle p = PackageObjectNew(PKG_MODE_SINGLE, PKG_TAGGED | PKG_COMPRESSED);
  ASSERT_TRUE(VYRPackageWriteHeader(p.get(), 77, kKey, p->header.flags));
  EXPECT_EQ(U32(p->content, 160), PKG_COMPRESSED);
  EXPECT_EQ(U32(p->content, 164), 1u);
  double total;
  std::memcpy(&total, &p->content[168], 8);
  EXPECT_EQ(total, 77.0);
}

// The key is right in every row, and only the fourth byte of the custom text differs. A package
// can therefore be refused with "Invalid Password" because of its text, which matters to anyone
// choosing custom text for an enciphered package.
TEST(PackageHeader, CustomBlockDecidesThePasswordCheck) {
  struct Case {
    uint8_t byte;
    bool accepted;
  } cases[] = {{0xC7, false}, {0xE7, true}, {'A', true}, {0x80, false}};
  for (auto& c : cases) {
    PackageHandle w = PackageObjectNew(PKG_MODE_MULTI, PKG_ENCRYPTED);
    w->customText = std::string("abc") + static_cast<char>(c.byte);
    ASSERT_TRUE(VYRPackageWriteHeader(w.get(), 0, kKey, PKG_ENCRYPTED));
    // The reader starts without a valid mode or flags, so what the check works with comes from the
    // parsed header.
    PackageHandle r = PackageObjectNew(-1, 0);
    r->header.Parse(w->content.data());
    LogCapture log;
    EXPECT_EQ(VYRPackageCheckHeader(kKey, r.get()), c.accepted) << int(c.byte);
    if (!c.accepted) EXPECT_TRUE(log.Contains("Invalid Password"));
    else EXPECT_EQ(r->customText, w->customText);
  }
}

TEST(PackageEntries, PathBytesAndNameRules) {
  PackageHandle p = PackageObjectNew(PKG_MODE_MULTI, 0);
  ASSERT_TRUE(VYRPackageAddRelativePath(p.get(), "\\img\\a.png", '1'));
  // The length counts the type character as well as the path: 1 + 10 = 11. The type comes first,
  // and no terminator follows the path.
  Bytes expect = {11, 0, 0, 0};
  for (char c : std::string("1\\img\\a.png")) expect.push_back(static_cast<uint8_t>(c));
  EXPECT_EQ(p->content, expect);
  // A colon is refused in a plain file name but accepted where it starts an option such as ":opt("
  // or ":file(", and in a folder entry, type '0'. An empty path is refused too.
  struct Case {
    const char* path;
    char type;
    bool ok;
  } cases[] = {{"\\a:b.txt", '1', false}, {"\\a.txt:opt(provisional)", '1', true}, {"\\a?.txt", '1', false},
               {"\\x\\y.txt:file(name=\"q.txt\" +r)", '1', true}, {"", '1', false}, {"\\odd:folder", '0', true}};
  for (auto& c : cases) EXPECT_EQ(VYRPackageAddRelativePath(p.get(), c.path, c.type), c.ok) << c.path;
}

TEST(PackageEntries, ReaderNormalisesLeadingSeparator) {
  PackageHandle p = PackageObjectNew(PKG_MODE_MULTI, 0);
  for (const char* path : {"/a/b.txt", "c.txt", "\\d.txt"}) {
    p->content.clear();
    p->cursor = 0;
    ASSERT_TRUE(VYRPackageAddRelativePath(p.get(), path, '1'));
    // Reading starts at the cursor, so it goes back to the entry's first byte wherever the write
    // left it.
    p->cursor = 0;
    std::string out;
    char type;
    ASSERT_TRUE(VYRPackageReadRelativePath(p.get(), &out, &type));
    EXPECT_EQ(out[0], '\\') << path;
    EXPECT_EQ(type, '1');
  }
  // A path length beyond the content is refused before anything is copied.
  p->content = {200, 0, 0, 0, '1', 'x'};
  p->cursor = 0;
  std::string out;
  char type;
  EXPECT_FALSE(VYRPackageReadRelativePath(p.get(), &out, &type));
}

TEST(PackageImage, RekeyWithoutNewKeyLeavesPlainPackageWithCompressionUntouched) {
  PackageHandle p = PackageObjectNew(PKG_MODE_MULTI, PKG_COMPRESSED | PKG_ENCRYPTED | PKG_TAGGED);
  p->keyText = kKey;
  p->customText = "rekey";
  Bytes data = FromText("hello");
  ASSERT_TRUE(VYRPackageAddData(p.get(), "\\h.txt", "1", data.data(), 5));
  Bytes image;
  ASSERT_TRUE(VYRPackageBuildImage(p.get(), &image));
  Bytes plainImage = image;
  // The new key comes first and the old one last, and the image is changed in place. That is why
  // both re-keyings start from their own copy of image.
  ASSERT_TRUE(VYRPackageChangePassword(nullptr, &plainImage, kKey));
  EXPECT_EQ(U32(plainImage, 160) & PKG_ENCRYPTED, 0u);
  EXPECT_EQ(U32(plainImage, 160) & PKG_COMPRESSED, PKG_COMPRESSED);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&plainImage[75]), 5), "rekey");
  // The body is now the bare compression layer.
  Bytes body(plainImage.begin() + 176, plainImage.end());
  ASSERT_TRUE(VYRPackageDecompressData(&body, nullptr));
  EXPECT_EQ(body, p->content);
  // And re-keyed under another key, it opens only with that key.
  Bytes rekeyed = image;
  ASSERT_TRUE(VYRPackageChangePassword("fedcba9876543210fedcba9876543210", &rekeyed, kKey));
  // The old key has to fail here, otherwise the successful open below would prove nothing about
  // the new one.
  EXPECT_FALSE(VYRPackageOpenImage(rekeyed.data(), rekeyed.size(), kKey, "x"));
  PackageHandle r = VYRPackageOpenImage(rekeyed.data(), rekeyed.size(), "fedcba9876543210fedcba9876543210", "x");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->content, p->content);
}

class PackageFileTest : public ::testing::Test {
 protected:
  // A tagged, compressed and enciphered package with a folder and two files.
  std::string WriteSample(uint32_t flags, const char* password) {
    // The checks in this helper are EXPECT_TRUE because the fatal ASSERT macros need a function
    // returning void, and this one returns the path.
    PackageHandle p = VYRPackageCreate(flags, dir.win("sample.pkg"), PKG_MODE_MULTI, password);
    EXPECT_TRUE(p);
    p->customText = "Sample ";
    // 0xE7 is a final byte that the password check accepts, as the custom block test shows, so the
    // enciphered samples can be opened again.
    p->customText += static_cast<char>(0xE7);
    EXPECT_TRUE(VYRPackageAddFolderEntry(p.get(), "\\img"));
    EXPECT_TRUE(VYRPackageAddData(p.get(), "\\img\\a.png", "1", a.data(), static_cast<uint32_t>(a.size())));
    EXPECT_TRUE(VYRPackageAddData(p.get(), "\\Loader.html", "1", b.data(), static_cast<uint32_t>(b.size())));
    EXPECT_TRUE(VYRPackageClose(p.get(), nullptr, 0));
    return dir.win("sample.pkg");
  }
  TempDir dir;
  // The explicit length 8 takes the whole PNG signature, and the long run of equal bytes gives the
  // compressor something to shrink. The sizes are 308 and 19, a total of 327.
  Bytes a = FromText(std::string("\x89PNG\r\n\x1A\n", 8) + std::string(300, '\x01'));
  Bytes b = FromText("<html>loader</html>");
};

TEST_F(PackageFileTest, WrittenPackageReadsBackIdentically) {
  // Every round overwrites the same sample.pkg, with and without each layer. Only the low 16 bits
  // of the creation flags are expected back from the header.
  for (uint32_t flags : {0u, PKG_TAGGED, PKG_COMPRESSED | PKG_TAGGED, PKG_COMPRESSED | PKG_ENCRYPTED | PKG_TAGGED,
                         PKG_ENCRYPTED | PKG_CREATE_FILE, PKG_COMPRESSED | PKG_ENCRYPTED | PKG_TAGGED | PKG_CREATE_FILE}) {
    std::string path = WriteSample(flags, "secret");
    PackageHandle r = VYRPackageOpen(path, "secret", nullptr, 0);
    ASSERT_TRUE(r) << flags;
    EXPECT_EQ(r->header.flags, flags & 0xFFFF);
    EXPECT_EQ(r->header.count, 2);
    EXPECT_EQ(r->header.total, static_cast<double>(a.size() + b.size()));
    EXPECT_EQ(r->customText, "Sample \xE7");
    // Rebuilding the image from what was read gives the same bytes as the file.
    Bytes image, file;
    ASSERT_TRUE(ReadWholeFile(path, &file));
    // Equal bytes are possible only if reading kept everything the image is built from, including
    // identifier, custom text and key, and if compression and encryption give the same output each
    // time.
    ASSERT_TRUE(VYRPackageBuildImage(r.get(), &image));
    EXPECT_EQ(image, file) << flags;
  }
}

TEST_F(PackageFileTest, IndependentPythonReaderReadsOurPackages) {
  if (std::system("python3 -c 'import zlib' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 not available";
  std::string path = WriteSample(PKG_COMPRESSED | PKG_ENCRYPTED | PKG_TAGGED, "secret");
  std::string cmd = "python3 " + test::DataPath("package_reader.py") + " " + dir.hostPath("sample.pkg") + " secret";
  FILE* f = popen(cmd.c_str(), "r");
  ASSERT_TRUE(f);
  std::string out;
  char buf[512];
  while (fgets(buf, sizeof buf, f)) out += buf;
  // The pipe is read to its end first, and pclose then waits for the script and returns its
  // status, so a failing reader shows up here with its output attached.
  ASSERT_EQ(pclose(f), 0) << out;
  auto md5 = [](const Bytes& d) {
    char t[33];
    MD5BufferToHex(static_cast<DWORD>(d.size()), d.data(), t);
    return std::string(t);
  };
  PackageHandle r = VYRPackageOpen(path, "secret", nullptr, 0);
  ASSERT_TRUE(r);
  // The identifier is taken from our own reader, as it is not known beforehand. 0xE is the three
  // flags combined, the custom text appears as hex, and entries follow the order in which
  // WriteSample added them. The folder is listed but not counted.
  std::string expect = "header version=3.1.600 mode=1 flags=0xE count=2 total=" + std::to_string(a.size() + b.size()) +
                       " id=" + std::string(r->header.identifier) + " custom=53616d706c6520e7 zlib8=1\n" +
                       "folder \\img\n" + "file \\img\\a.png " + std::to_string(a.size()) + " " + md5(a) + "\n" +
                       "file \\Loader.html " + std::to_string(b.size()) + " " + md5(b) + "\n";
  EXPECT_EQ(out, expect);
}

TEST_F(PackageFileTest, FaultCasesFailWithTheirMessages) {
  std::string path = WriteSample(PKG_COMPRESSED | PKG_ENCRYPTED | PKG_TAGGED, "secret");
  Bytes good;
  ASSERT_TRUE(ReadWholeFile(path, &good));
  struct Case {
    const char* what;
    std::function<void(Bytes*)> damage;
    const char* password;
    const char* message;
  } cases[] = {
      {"short file", [](Bytes* d) { d->resize(100); }, "secret", "Unable to read package header (size does not match)"},
      {"bad magic", [](Bytes* d) { (*d)[3] = 'X'; }, "secret", "Invalid Header"},
      {"wrong password", [](Bytes*) {}, "other", "Invalid Password"},
      {"body cut", [](Bytes* d) { d->resize(d->size() - 5); }, "secret", "Unable to decrypt"},
      {"corrupted body", [](Bytes* d) { (*d)[200] ^= 0x55; }, "secret", "Unable to decompress"},
      {"huge plain length", [](Bytes* d) { (*d)[176 + 3] = 0x7F; }, "secret", "Unable to decrypt"},
      {"empty body", [](Bytes* d) { d->resize(176); }, "secret", "Package is empty"},
  };
  // Each row damages its own copy of the good file. Cutting 5 bytes leaves a partial cipher block,
  // so decryption fails. Flipping byte 200 keeps the length valid, so decryption passes and the
  // garbled stream fails only on inflating. Byte 179 is the top byte of the length prefix.
  for (auto& c : cases) {
    Bytes d = good;
    c.damage(&d);
    ASSERT_TRUE(WriteWholeFile(dir.win("bad.pkg"), d.data(), d.size()));
    LogCapture log;
    PackageHandle p = VYRPackageOpen(dir.win("bad.pkg"), c.password, nullptr, 0);
    // A bare header is not a failure: the message is logged, but the caller still gets a package,
    // with no content.
    if (std::string(c.what) == "empty body") {
      ASSERT_TRUE(p) << c.what;
      EXPECT_EQ(p->Size(), 0u);
    } else {
      EXPECT_FALSE(p) << c.what;
      EXPECT_TRUE(log.Contains("VYRPackageOpen: [FAILED]")) << c.what << "\n" << log.All();
    }
    EXPECT_TRUE(log.Contains(c.message)) << c.what << "\n" << log.All();
  }
}

TEST_F(PackageFileTest, PlainCompressedPackageOpensUnderAnyPassword) {
  std::string path = WriteSample(PKG_COMPRESSED, "one");
  // Without the encryption flag the password plays no part, unlike the "wrong password" row above,
  // and the custom text can be read straight from offset 75.
  PackageHandle p = VYRPackageOpen(path, "two", nullptr, 0);
  ASSERT_TRUE(p);
  Bytes file;
  ASSERT_TRUE(ReadWholeFile(path, &file));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[75]), 7), "Sample ");
}

}  // namespace
}  // namespace vyr::package
