// A package opened with its body deferred (as script opens packages) is extracted entry by entry:
// the allocations made while it opens and extracts stay near one entry's size however large its
// plain body is. Every allocation through operator new is counted here, so a body held whole
// (as the whole-body opening holds it) shows in the peak.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>

#include "package/extract.h"
#include "package/package.h"
#include "package/paths.h"
#include "package/vfs.h"

namespace {

std::atomic<int64_t> g_current{0};
std::atomic<int64_t> g_peak{0};
constexpr size_t kHeader = 16;  // keeps the block's alignment

void* Allocate(size_t n) {
  auto* block = static_cast<unsigned char*>(std::malloc(n + kHeader));
  if (!block) throw std::bad_alloc();
  *reinterpret_cast<size_t*>(block) = n;
  const int64_t now = g_current.fetch_add(static_cast<int64_t>(n)) + static_cast<int64_t>(n);
  int64_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
  return block + kHeader;
}

void Release(void* p) noexcept {
  if (!p) return;
  auto* block = static_cast<unsigned char*>(p) - kHeader;
  g_current.fetch_sub(static_cast<int64_t>(*reinterpret_cast<size_t*>(block)));
  std::free(block);
}

// The peak of live allocations above what was live when the measure started.
class PeakMeasure {
 public:
  PeakMeasure() : base_(g_current.load()) { g_peak.store(base_); }
  int64_t Peak() const { return g_peak.load() - base_; }

 private:
  int64_t base_;
};

}  // namespace

void* operator new(size_t n) { return Allocate(n); }
void* operator new[](size_t n) { return Allocate(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  try {
    return Allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  try {
    return Allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, size_t) noexcept { Release(p); }
void operator delete[](void* p, size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }

namespace vyr::package {
namespace {

constexpr size_t kEntrySize = 256 * 1024;
constexpr int kEntries = 64;  // a 16 MB plain body

class DeferredMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vyrpkgmemXXXXXX";
    host_ = mkdtemp(tmpl);
    // Entries that compress well, each its own bytes, so the stored package stays small.
    PackageHandle p = PackageObjectNew(PKG_MODE_MULTI, PKG_TAGGED | PKG_COMPRESSED | PKG_ENCRYPTED);
    PackageObjectSetKey(p.get(), "pw", PKG_TAGGED | PKG_COMPRESSED | PKG_ENCRYPTED);
    p->path = Win("big.pkg");
    Bytes data(kEntrySize);
    for (int e = 0; e < kEntries; ++e) {
      for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>((i / 512 + e) * 7);
      expected_.push_back(data);
      ASSERT_TRUE(VYRPackageAddData(p.get(), "\\data\\e" + std::to_string(e) + ".bin", "1", data.data(),
                                    static_cast<uint32_t>(data.size())));
    }
    Bytes image;
    ASSERT_TRUE(VYRPackageBuildImage(p.get(), &image));
    ASSERT_LT(image.size(), kEntrySize);
    std::ofstream(host_ + "/big.pkg", std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                                             static_cast<std::streamsize>(image.size()));
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(host_, ec);
  }
  std::string Win(const std::string& rel) const { return FromHostPath(host_ + "/" + rel); }
  Bytes Read(const std::string& rel) const {
    std::ifstream f(host_ + "/" + rel, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }

  std::string host_;
  std::vector<Bytes> expected_;
};

TEST_F(DeferredMemoryTest, ExtractingToAFolderHoldsAboutOneEntry) {
  {
    PeakMeasure measure;
    PackageHandle p = VYRPackageOpenDeferred(Win("big.pkg"), "pw", nullptr, 0);
    ASSERT_TRUE(p);
    ASSERT_EQ(VYRPackageExtract(p.get(), nullptr, false, Win("out").c_str(), "*", "*", "pw", 0), 0u);
    EXPECT_LT(measure.Peak(), static_cast<int64_t>(4 * kEntrySize));
  }
  for (int e = 0; e < kEntries; ++e) ASSERT_EQ(Read("out/data/e" + std::to_string(e) + ".bin"), expected_[e]) << e;
  // The measure sees a body held whole: the ordinary opening holds all of it.
  PeakMeasure whole;
  PackageHandle p = VYRPackageOpen(Win("big.pkg"), "pw", nullptr, 0);
  ASSERT_TRUE(p);
  EXPECT_GE(whole.Peak(), static_cast<int64_t>(kEntries * kEntrySize));
}

TEST_F(DeferredMemoryTest, ExtractingIntoMemoryHoldsTheOneEntryItReturns) {
  PeakMeasure measure;
  PackageHandle p = VYRPackageOpenDeferred(Win("big.pkg"), "pw", nullptr, 0);
  ASSERT_TRUE(p);
  const std::string last = "\\data\\e" + std::to_string(kEntries - 1) + ".bin";
  ASSERT_EQ(VYRPackageExtract(p.get(), nullptr, false, nullptr, last, "*", "pw", 0), 0u);
  EXPECT_EQ(p->extracted, expected_.back());
  EXPECT_LT(measure.Peak(), static_cast<int64_t>(4 * kEntrySize));
}

// Mounting a small package with one large entry (as the container mounts its application's
// package): the entry goes to the private folder as it is inflated, so the mount holds about a
// piece of it, never the entry; the mounted file reads back whole.
TEST(MountMemory, ALargeEntryIsMountedWithoutBeingHeld) {
  constexpr size_t kLarge = size_t{64} << 20;
  char tmpl[] = "/tmp/vyrpkgmountXXXXXX";
  const std::string host = mkdtemp(tmpl);
  PackageHandle made = PackageObjectNew(PKG_MODE_MULTI, PKG_TAGGED | PKG_COMPRESSED | PKG_ENCRYPTED);
  PackageObjectSetKey(made.get(), "", PKG_TAGGED | PKG_COMPRESSED | PKG_ENCRYPTED);
  made->path = FromHostPath(host + "/app.pkg");
  {
    Bytes large(kLarge);
    for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<uint8_t>(i / 4096);
    ASSERT_TRUE(VYRPackageAddData(made.get(), "\\media\\large.bin", "1", large.data(), static_cast<uint32_t>(large.size())));
    const std::string small = "<html></html>";
    ASSERT_TRUE(VYRPackageAddData(made.get(), "\\index.html", "1", reinterpret_cast<const uint8_t*>(small.data()),
                                  static_cast<uint32_t>(small.size())));
    Bytes image;
    ASSERT_TRUE(VYRPackageBuildImage(made.get(), &image));
    ASSERT_LT(image.size(), size_t{4} << 20);
    std::ofstream(host + "/app.pkg", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  }
  made.reset();
  VfsResetRootForTesting();
  VYRCCBuildVFSRoot(0x51);
  {
    PeakMeasure measure;
    PackageHandle p = VYRPackageOpenDeferred(FromHostPath(host + "/app.pkg"), "", nullptr, 0);
    ASSERT_TRUE(p);
    ASSERT_EQ(VYRPackageMountVFS(p, nullptr, 0), 1);
    EXPECT_LT(measure.Peak(), static_cast<int64_t>(kLarge / 8)) << measure.Peak();
  }
  // The mounted entry reads back whole, byte for byte.
  HANDLE h = VfsCreateFile((VfsRoot() + "\\media\\large.bin").c_str());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GetFileSizeExt(h), kLarge);
  std::vector<uint8_t> piece(1 << 20);
  size_t at = 0;
  bool same = true;
  for (DWORD read = 0; ReadFileExt(h, piece.data(), static_cast<DWORD>(piece.size()), &read) && read > 0;) {
    for (DWORD i = 0; i < read && same; ++i) same = piece[i] == static_cast<uint8_t>((at + i) / 4096);
    at += read;
  }
  CloseHandleExt(&h);
  EXPECT_TRUE(same);
  EXPECT_EQ(at, kLarge);
  VYRSetApplicationPackage(nullptr);
  VfsClear();
  VfsResetRootForTesting();
  std::error_code ec;
  std::filesystem::remove_all(host, ec);
}

}  // namespace
}  // namespace vyr::package
