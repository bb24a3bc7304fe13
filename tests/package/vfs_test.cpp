// Virtual file system: handle reads and seeks, read-only refusal, handle lifetime across a
// replacing mount, case-insensitive keys, protocol roots and path resolution.
#include <gtest/gtest.h>

#include <utility>

#include <thread>

#include "package/vfs.h"
#include "test_util.h"

namespace vyr::package {
namespace {

// Exercises the in-memory file system through its Windows-style handle calls, then the path
// helpers that feed it. Tests store bytes under a path with VfsPut, open them with VfsCreateFile
// and read, seek or close through the Ext functions, checking VfsLastError where the error code
// matters. Files, protocols and the root are process-wide, so SetUp clears them before building a
// known root.
class VfsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VfsClear();
    VfsClearProtocolsForTesting();
    VfsResetRootForTesting();
    // Needs the reset above, because an existing root is kept. 0x1F4 gives the folder name
    // "PID.1F4".
    VYRCCBuildVFSRoot(0x1F4);
  }
  void TearDown() override {
    VfsClear();
    VfsClearProtocolsForTesting();
  }
  std::vector<uint8_t> Bytes(size_t n) {
    std::vector<uint8_t> b(n);
    // The pattern repeats only every 256 bytes, so data read from a wrong offset, such as a
    // 1000-byte chunk delivered twice, does not compare equal.
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7);
    return b;
  }
};

TEST_F(VfsTest, RootFormat) {
  EXPECT_EQ(VfsRoot(), "C:\\VYRCVFS\\PID.1F4");
  VYRCCBuildVFSRoot(99, "D:\\Windows");  // an existing root is kept
  EXPECT_EQ(VfsRoot(), "C:\\VYRCVFS\\PID.1F4");
}

TEST_F(VfsTest, ReadsInChunksThenZeroBytesWithSuccess) {
  auto data = Bytes(2500);
  VfsPut("C:\\VYRCVFS\\PID.1F4\\pages\\a.html", data);
  // The same file under two spellings: with the "vyr:" prefix, and with forward slashes and
  // different letter case.
  for (const char* name : {"vyr:C:\\VYRCVFS\\PID.1F4\\pages\\a.html", "c:/vyrcvfs/pid.1f4/PAGES/A.HTML"}) {
    HANDLE h = VfsCreateFile(name);
    ASSERT_TRUE(IsVFSHandle(h)) << name;
    EXPECT_EQ(GetFileSizeExt(h), 2500u);
    std::vector<uint8_t> got;
    DWORD sizes[5];
    for (int i = 0; i < 5; ++i) {
      uint8_t buf[1000];
      // Preset to a wrong count, so a read at the end that succeeds without storing 0 is noticed.
      // The five reads give 1000, 1000, 500, 0 and 0.
      DWORD n = 99;
      ASSERT_TRUE(ReadFileExt(h, buf, 1000, &n));
      EXPECT_EQ(VfsLastError(), 0u);
      sizes[i] = n;
      got.insert(got.end(), buf, buf + n);
    }
    EXPECT_EQ(sizes[0], 1000u);
    EXPECT_EQ(sizes[2], 500u);
    EXPECT_EQ(sizes[3], 0u);
    EXPECT_EQ(got, data);
    ASSERT_TRUE(CloseHandleExt(&h));
  }
}

TEST_F(VfsTest, SeekFromEndCountsBackwards) {
  VfsPut("C:\\v\\f.bin", Bytes(100));
  HANDLE h = VfsCreateFile("C:\\v\\f.bin");
  // From the end, the distance is subtracted, unlike in Win32: 100 - 10 = 90, and -10 below gives
  // 110. A position past the end is allowed, and reading there succeeds with 0 bytes.
  EXPECT_EQ(SetFilePointerExt(h, 10, nullptr, FILE_END), 90u);
  uint8_t b;
  DWORD n;
  ASSERT_TRUE(ReadFileExt(h, &b, 1, &n));
  EXPECT_EQ(b, Bytes(100)[90]);
  EXPECT_EQ(SetFilePointerExt(h, -10, nullptr, FILE_END), 110u);
  ASSERT_TRUE(ReadFileExt(h, &b, 1, &n));
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(SetFilePointerExt(h, 5, nullptr, FILE_BEGIN), 5u);
  EXPECT_EQ(SetFilePointerExt(h, 5, nullptr, FILE_CURRENT), 10u);
  // A null buffer skips instead of reading, moving the position from 10 to 30.
  EXPECT_TRUE(ReadOrSkipExt(nullptr, 20, h));
  EXPECT_EQ(SetFilePointerExt(h, 0, nullptr, FILE_CURRENT), 30u);
  // Before the start: refused, the position kept.
  for (auto [distance, method] : {std::pair<LONG, DWORD>{-1, FILE_BEGIN}, {-31, FILE_CURRENT}, {101, FILE_END}}) {
    // Each pair lands on -1: 0 - 1, 30 - 31 and 100 - 101. The query afterwards shows that the
    // position is still 30.
    EXPECT_EQ(SetFilePointerExt(h, distance, nullptr, method), 0xFFFFFFFFu) << distance;
    EXPECT_EQ(VfsLastError(), ERROR_NEGATIVE_SEEK);
    EXPECT_EQ(SetFilePointerExt(h, 0, nullptr, FILE_CURRENT), 30u);
  }
  CloseHandleExt(&h);
}

TEST_F(VfsTest, VirtualFilesAreReadOnlyAndClosingTwiceFails) {
  VfsPut("C:\\v\\f.bin", Bytes(10));
  HANDLE h = VfsCreateFile("C:\\v\\f.bin");
  // A refused write must leave the caller's count untouched, so it starts at a recognisable value.
  DWORD w = 77;
  EXPECT_FALSE(WriteFileExt(h, "x", 1, &w));
  EXPECT_EQ(VfsLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(w, 77u);
  EXPECT_FALSE(SetEndOfFileExt(h));
  EXPECT_EQ(GetFileSizeExt(h), 10u);  // still usable
  // Closing overwrites h with INVALID_HANDLE_VALUE; the copy keeps the old value to test a stale
  // handle.
  HANDLE copy = h;
  ASSERT_TRUE(CloseHandleExt(&h));
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(CloseHandleExt(&h));
  EXPECT_FALSE(IsVFSHandle(copy));  // a stale value is refused, never dereferenced
  uint8_t b;
  EXPECT_FALSE(ReadFileExt(copy, &b, 1, nullptr));
  // A non-null value that was never handed out must be rejected as well.
  HANDLE bogus = reinterpret_cast<HANDLE>(uintptr_t{0x1234});
  EXPECT_FALSE(IsVFSHandle(bogus));
  EXPECT_FALSE(IsVFSHandle(nullptr));
}

TEST_F(VfsTest, OpenHandleSurvivesAReplacingMount) {
  VfsPut("C:\\v\\page.html", Bytes(4000));
  HANDLE h = VfsCreateFile("C:\\v\\page.html");
  std::thread replacer([] {
    VfsClear();
    VfsPut("C:\\v\\page.html", std::vector<uint8_t>(10, 0xEE));
  });
  // Joined before the read, so the test is about the lifetime of the opened bytes across a
  // replacement, not about simultaneous access.
  replacer.join();
  std::vector<uint8_t> buf(4000);
  DWORD n = 0;
  ASSERT_TRUE(ReadFileExt(h, buf.data(), 4000, &n));
  EXPECT_EQ(n, 4000u);
  EXPECT_EQ(buf, Bytes(4000));  // the bytes it opened, not freed memory
  CloseHandleExt(&h);
  // A new open sees the replacement's 10 bytes, while the old handle kept its 4000.
  HANDLE fresh = VfsCreateFile("C:\\v\\page.html");
  EXPECT_EQ(GetFileSizeExt(fresh), 10u);
  CloseHandleExt(&fresh);
}

TEST_F(VfsTest, ProtocolRootsExpand) {
  VYRDefineProtocol("C:\\app", "vyrcc", true);
  VYRDefineProtocol("http://127.0.0.1:8080", "loader2", false);
  struct Case {
    const char* in;
    const char* out;
    int result;
  } cases[] = {
      {"vyr:vyrcc:\\pages\\a.html", "vyr:C:\\app\\pages\\a.html", 1},
      {"loader2:/x.js", "http://127.0.0.1:8080/x.js", 1},
      {"vyr:loader2:/x.js", "http://127.0.0.1:8080/x.js", 1},
      {"VYRCC:\\pages\\a.html", "VYRCC:\\pages\\a.html", 0},  // names are case-sensitive
      {"nothing:\\x", "nothing:\\x", 0},
      {"plain", "plain", 0},
  };
  for (auto& c : cases) {
    std::string p = c.in;
    // Returns 1 only when a root was substituted; otherwise the text must come back unchanged. A
    // leading "vyr:" stays in front of the folder root but is dropped in front of the http root.
    EXPECT_EQ(VYRExpandProtocolPrefix(&p, false), c.result) << c.in;
    EXPECT_EQ(p, c.out) << c.in;
  }
}

TEST_F(VfsTest, ResolvePathCases) {
  VYRDefineProtocol("C:\\app", "loader", true);
  struct Case {
    const char* in;
    const char* base;
    const char* out;
    int result;
  } cases[] = {
      {"\\img\\a.png", nullptr, "C:/app/img/a.png", 1},
      {"vyr:\\img\\a.png", nullptr, "vyr:C:/app/img/a.png", 1},
      {"img\\b.png", "C:\\base", "C:\\base\\img\\b.png", 1},
      {"img\\..\\c.png", "C:\\base\\", "C:\\base\\c.png", 1},
      {"img\\b.png", nullptr, "img\\b.png", 0},
      {"C:\\abs\\x", "C:\\base", "C:\\abs\\x", 0},
      {"http://host/x", "C:\\base", "http://host/x", 0},
      {"loader:\\x.def", nullptr, "C:\\app\\x.def", 1},
  };
  for (auto& c : cases) {
    std::string p = c.in;
    // A path starting with a backslash goes under the "loader" root and comes back with forward
    // slashes, even without a base. Other relative paths need a base, whose trailing backslash is
    // not doubled, and ".." is folded away. Absolute paths and URLs return 0 unchanged.
    EXPECT_EQ(VYRResolvePath(&p, c.base), c.result) << c.in;
    EXPECT_EQ(p, c.out) << c.in;
  }
}

TEST_F(VfsTest, ExtractOptionWords) {
  EXPECT_EQ(ParseExtractOptions("Recursive, compress", false), 0xC0u);
  // Passing true adds 0x08 to the same words, turning 0xC0 into 0xC8.
  EXPECT_EQ(ParseExtractOptions("Recursive, compress", true), 0xC8u);
  EXPECT_EQ(ParseExtractOptions("execute;root file", false), 0x13u);
  // Words must match whole: "executes" is not taken for "execute", and an unknown word adds no
  // bits.
  EXPECT_EQ(ParseExtractOptions("executes", false), 0u);
}

}  // namespace
}  // namespace vyr::package
