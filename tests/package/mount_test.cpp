// Mounting as start-up does it: files a package asks to have on disk ("forcedump") go into the
// process's own private folder, which goes away again; large entries stay on disk instead of
// in memory; and paths nested thousands of folders deep are refused quickly with a clear log line.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "package/extract.h"
#include "package/signature.h"
#include "package/vfs.h"
#include "test_util.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VYR_COUNTS_ALLOCATIONS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(VYR_COUNTS_ALLOCATIONS)
#define VYR_COUNTS_ALLOCATIONS 1
#endif
#ifdef VYR_COUNTS_ALLOCATIONS
#include <sanitizer/allocator_interface.h>
#endif

namespace vyr::package {
namespace {

namespace fs = std::filesystem;
using test::LogCapture;
using test::TempDir;

class MountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VfsClear();
    VfsResetRootForTesting();
    VYRCCBuildVFSRoot(static_cast<uint32_t>(::getpid()));
  }
  void TearDown() override {
    VYRSetApplicationPackage(nullptr);
    VfsClear();
    VfsResetRootForTesting();
  }
  // A compressed package file made by the writer, with the given entries, opened as start-up
  // opens the application's package.
  PackageHandle PackageOf(const std::vector<std::pair<std::string, std::string>>& files) {
    const std::string path = dir.win("app.pkg");
    PackageHandle p = VYRPackageCreate(PKG_COMPRESSED | PKG_TAGGED, path, PKG_MODE_MULTI, "");
    EXPECT_TRUE(p);
    for (const auto& [name, data] : files) {
      EXPECT_TRUE(VYRPackageAddData(p.get(), name, "1", reinterpret_cast<const uint8_t*>(data.data()),
                                    static_cast<uint32_t>(data.size())));
    }
    EXPECT_TRUE(VYRPackageClose(p.get(), nullptr, 1));
    return VYRPackageOpenDeferred(path, "", nullptr, 0);
  }
  TempDir dir;
};

TEST_F(MountTest, ForceDumpWritesIntoThePrivateFolderOnly) {
  PackageHandle p = PackageOf({{"\\tools\\helper.txt:file(forcedump)", "dumped"}, {"\\page.html", "<p/>"}});
  ASSERT_TRUE(p);
  ASSERT_EQ(VYRPackageMountVFS(p, nullptr, 0), 1);
  // Nothing under the VFS root's own name on the real disk.
  EXPECT_FALSE(fs::exists(ToHostPath(VfsRoot())));
  const std::string privateFolder = VfsPrivateFolder();
  ASSERT_FALSE(privateFolder.empty());
  struct stat info {};
  ASSERT_EQ(::stat(privateFolder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(info.st_uid, ::getuid());
  const std::string dumped = privateFolder + "/dump/tools/helper.txt";
  ASSERT_TRUE(fs::exists(dumped));
  std::ifstream in(dumped);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "dumped");
  // The dumped file is still found under its place in the VFS.
  Bytes bytes;
  ASSERT_TRUE(VfsReadVirtualFile(VfsRoot() + "\\tools\\helper.txt", &bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "dumped");
  // Dropping the mount takes the folder with it.
  VfsClear();
  EXPECT_FALSE(fs::exists(privateFolder));
}

// Private folders made under a temporary folder of the test's own (TMPDIR): a folder left by a
// process of this test that ended abruptly is removed by whichever process makes a folder next,
// and other test programs running beside this one make theirs under the shared temporary
// folder, where they would remove it before this test looks.
class OwnTemporaryFolder {
 public:
  explicit OwnTemporaryFolder(const std::string& folder) {
    if (const char* old = std::getenv("TMPDIR")) saved_ = old;
    ::setenv("TMPDIR", folder.c_str(), 1);
  }
  ~OwnTemporaryFolder() {
    if (saved_) {
      ::setenv("TMPDIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  OwnTemporaryFolder(const OwnTemporaryFolder&) = delete;
  OwnTemporaryFolder& operator=(const OwnTemporaryFolder&) = delete;

 private:
  std::optional<std::string> saved_;
};

TEST_F(MountTest, ThePrivateFolderGoesWhenTheProcessExits) {
  const OwnTemporaryFolder temporary(dir.host());
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipeEnds[0]);
    const std::string folder = VfsPrivateFolder();
    std::ofstream(folder + "/left.txt") << "x";
    const std::string line = folder + "\n";
    (void)!::write(pipeEnds[1], line.data(), line.size());
    ::close(pipeEnds[1]);
    std::exit(0);  // the ordinary end of a process, with its exit handlers
  }
  ::close(pipeEnds[1]);
  std::string folder;
  char c;
  while (::read(pipeEnds[0], &c, 1) == 1 && c != '\n') folder += c;
  ::close(pipeEnds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_FALSE(folder.empty());
  EXPECT_FALSE(fs::exists(folder)) << folder;

  // A process that ends at once, without its exit handlers, leaves its folder behind: the next
  // process that makes one removes it.
  ASSERT_EQ(::pipe(pipeEnds), 0);
  const pid_t abrupt = ::fork();
  ASSERT_GE(abrupt, 0);
  if (abrupt == 0) {
    ::close(pipeEnds[0]);
    const std::string line = VfsPrivateFolder() + "\n";
    (void)!::write(pipeEnds[1], line.data(), line.size());
    ::_exit(0);
  }
  ::close(pipeEnds[1]);
  folder.clear();
  while (::read(pipeEnds[0], &c, 1) == 1 && c != '\n') folder += c;
  ::close(pipeEnds[0]);
  ::waitpid(abrupt, &status, 0);
  ASSERT_EQ(fs::path(folder).parent_path(), fs::path(dir.host()));
  ASSERT_TRUE(fs::exists(folder)) << folder;
  const std::string own = VfsPrivateFolder();
  EXPECT_FALSE(fs::exists(folder)) << folder;
  EXPECT_TRUE(fs::exists(own));
  EXPECT_EQ(fs::path(own).parent_path(), fs::path(dir.host()));
}

TEST_F(MountTest, LargeEntriesStayOnDiskAndAreReadOnDemand) {
  const std::string large(8u << 20, 'L');  // inflates from a few kilobytes
  PackageHandle p = PackageOf({{"\\big.bin", large}, {"\\small.txt", "small"}});
  ASSERT_TRUE(p);
#ifdef VYR_COUNTS_ALLOCATIONS
  const size_t before = __sanitizer_get_current_allocated_bytes();
#endif
  ASSERT_EQ(VYRPackageMountVFS(p, nullptr, 0), 1);
  p.reset();
#ifdef VYR_COUNTS_ALLOCATIONS
  // The mounted package holds its small entry, not the large one.
  const size_t after = __sanitizer_get_current_allocated_bytes();
  EXPECT_LT(after, before + (2u << 20)) << before << " -> " << after;
#endif
  Bytes bytes;
  ASSERT_TRUE(VfsReadVirtualFile(VfsRoot() + "\\big.bin", &bytes));
  EXPECT_EQ(bytes.size(), large.size());
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), large.begin()));
  ASSERT_TRUE(VfsReadVirtualFile(VfsRoot() + "\\BIG.BIN", &bytes, 4));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "LLLL");
  EXPECT_TRUE(IsVirtualFile(VfsRoot() + "\\big.bin"));
  ASSERT_TRUE(VfsReadVirtualFile(VfsRoot() + "\\small.txt", &bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "small");
  HANDLE h = VfsCreateFile(VfsRoot() + "\\big.bin");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GetFileSizeExt(h), large.size());
  CloseHandleExt(&h);
}

// A branded executable's own package is mounted as a package file is: its large entry stays
// on disk in the private folder, and the package holds its body only as stored.
TEST_F(MountTest, EmbeddedPackageKeepsLargeEntriesOnDisk) {
  VYRCCSetRetryPause([](unsigned) {});
  VYRCCResetSignatureStateForTesting();
  const std::string large(8u << 20, 'E');
  PackageHandle built = PackageObjectNew(PKG_MODE_MULTI, PKG_TAGGED | PKG_COMPRESSED);
  built->keyText = PackagePasswordToKey("");
  for (const auto& [name, data] : std::vector<std::pair<std::string, std::string>>{
           {"\\big.bin", large}, {"\\Loader.html", "<p>embedded</p>"}}) {
    ASSERT_TRUE(VYRPackageAddData(built.get(), name, "1", reinterpret_cast<const uint8_t*>(data.data()),
                                  static_cast<uint32_t>(data.size())));
  }
  Bytes image;
  ASSERT_TRUE(VYRPackageBuildImage(built.get(), &image));
  built.reset();
  fs::copy_file("/bin/true", dir.hostPath("app"));
  SignatureRecord record;
  record.flags = 0x2;
  record.info.name = "Embedded";
  record.info.version = "1.0.0.0";
  record.info.loader = "Loader.html";
  ASSERT_TRUE(VYRCCSign(dir.win("app"), &record, image.data(), static_cast<uint32_t>(image.size()), 0));
  image = Bytes();
#ifdef VYR_COUNTS_ALLOCATIONS
  const size_t before = __sanitizer_get_current_allocated_bytes();
#endif
  ASSERT_TRUE(VYRCCCheckSignature(dir.win("app"), false));
  PackageHandle p = VYRApplicationPackage();
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->bodyDeferred);
  EXPECT_TRUE(p->content.empty());
  ASSERT_EQ(VYRPackageMountVFS(p, nullptr, 0), 1);
  p.reset();
#ifdef VYR_COUNTS_ALLOCATIONS
  // The stored image is a few kilobytes; the large entry is not in memory.
  const size_t after = __sanitizer_get_current_allocated_bytes();
  EXPECT_LT(after, before + (2u << 20)) << before << " -> " << after;
#endif
  // The entry's bytes are a file in the private folder, read when asked for.
  bool keptOnDisk = false;
  for (const auto& file : fs::recursive_directory_iterator(VfsPrivateFolder())) {
    keptOnDisk = keptOnDisk || (file.is_regular_file() && file.file_size() == large.size());
  }
  EXPECT_TRUE(keptOnDisk);
  Bytes bytes;
  ASSERT_TRUE(VfsReadVirtualFile(VfsRoot() + "\\big.bin", &bytes));
  EXPECT_EQ(bytes.size(), large.size());
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), large.begin()));
  ASSERT_TRUE(VfsReadVirtualFile(VfsRoot() + "\\Loader.html", &bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "<p>embedded</p>");
  // Script opening the executable as a package gets it kept as stored too.
  PackageHandle opened = VYRPackageOpenDeferred(dir.win("app"), nullptr, nullptr, 0);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->bodyDeferred);
  EXPECT_TRUE(opened->content.empty());
  ASSERT_TRUE(VYRPackageLoadBody(opened.get()));
  EXPECT_GE(opened->content.size(), large.size());
  VYRCCResetSignatureStateForTesting();
}

// A folder and a file 6,000 folders deep: extraction and mounting stop at the depth limit with
// a log line that says so, and make none of those folders.
TEST_F(MountTest, DeeplyNestedPathsAreRefusedWithAClearError) {
  PackageHandle p = PackageObjectNew(PKG_MODE_MULTI, PKG_TAGGED);
  p->path = dir.win("deep.pkg");
  std::string path;
  for (int i = 0; i < 6000; ++i) path += "\\d";
  auto u32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  const std::string folder = "0" + path;
  const std::string file = "1" + path + "\\f.txt";
  const std::string body = "//{" + u32(static_cast<uint32_t>(folder.size())) + folder + "}//" + "//{" +
                           u32(static_cast<uint32_t>(file.size())) + file + u32(1) + "//(x)//}//";
  ASSERT_TRUE(VYRPackageWriteBytes(static_cast<uint32_t>(body.size()), p.get(), body.data()));
  {
    LogCapture log;
    fs::create_directories(dir.hostPath("out"));
    EXPECT_NE(VYRPackageExtract(p.get(), nullptr, false, dir.win("out").c_str(), "*", "", "", 0), 0u);
    EXPECT_TRUE(log.Contains("nested deeper than 128 folders")) << log.All().substr(0, 2000);
    EXPECT_FALSE(fs::exists(dir.hostPath("out/d")));
  }
  {
    LogCapture log;
    EXPECT_EQ(VYRPackageMountVFS(p, nullptr, 0), 0);
    EXPECT_TRUE(log.Contains("nested deeper than 128 folders"));
  }
  // A package nested within the limit extracts as before.
  PackageHandle shallow = PackageObjectNew(PKG_MODE_MULTI, PKG_TAGGED);
  shallow->path = dir.win("shallow.pkg");
  std::string nested;
  for (int i = 0; i < 100; ++i) nested += "\\s";
  const std::string record = "1" + nested + "\\f.txt";
  const std::string entry = "//{" + u32(static_cast<uint32_t>(record.size())) + record + u32(2) + "//(ok)//}//";
  ASSERT_TRUE(VYRPackageWriteBytes(static_cast<uint32_t>(entry.size()), shallow.get(), entry.data()));
  fs::create_directories(dir.hostPath("shallow"));
  EXPECT_EQ(VYRPackageExtract(shallow.get(), nullptr, false, dir.win("shallow").c_str(), "*", "", "", 0), 0u);
  std::string hostNested;
  for (int i = 0; i < 100; ++i) hostNested += "/s";
  EXPECT_EQ(dir.Read("shallow" + hostNested + "/f.txt"), "ok");
}

}  // namespace
}  // namespace vyr::package
