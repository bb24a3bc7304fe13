// Extraction: directives, filters, error handling, the run directive, mounting, and hostile
// entries (absolute paths, "..", links, references outside the package) that must leave
// nothing outside the target folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "package/extract.h"
#include "package/vfs.h"
#include "test_util.h"

namespace vyr::package {
namespace {

using test::LogCapture;
using test::TempDir;

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Appends an entry byte for byte, without the writer's name checks (hostile packages).
void RawEntry(PackageObject* p, const std::string& typeAndPath, const std::string& data) {
  bool tagged = p->header.flags & PKG_TAGGED;
  // Lengths are written low byte first whatever the byte order of the host: 258 (0x102) becomes 02
  // 01 00 00.
  auto u32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  std::string e;
  if (tagged) e += "//{";
  // The length counts the type digit along with the path: "1\good.txt" is 10 characters, so 0A 00
  // 00 00 comes before it.
  e += u32(static_cast<uint32_t>(typeAndPath.size())) + typeAndPath;
  // Type 1 is a file and carries a length and data. For a folder entry (type 0) the data argument
  // is ignored, so tables that mix both types can pass the same data for every row.
  if (typeAndPath[0] == '1') {
    e += u32(static_cast<uint32_t>(data.size()));
    if (tagged) e += "//(";
    e += data;
    if (tagged) e += ")//";
  }
  if (tagged) e += "}//";
  // Moves to the end of the content so that repeated calls append, and the entries are met in the
  // order of the calls. A failed ASSERT leaves just this helper, not the test that called it.
  p->cursor = p->Size();
  ASSERT_TRUE(VYRPackageWriteBytes(static_cast<uint32_t>(e.size()), p, e.data()));
}

// The runners, the application package, the virtual files and the expansion limits are
// process-wide, so TearDown puts them back for the next test. The temporary folder belongs to the
// fixture and is shared by the packages of one test.
class ExtractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VYRPackageSetProgramRunner(nullptr);
    VYRPackageSetScriptPageRunner(nullptr);
  }
  void TearDown() override {
    VYRPackageSetProgramRunner(nullptr);
    VYRPackageSetScriptPageRunner(nullptr);
    VYRSetApplicationPackage(nullptr);
    VfsClear();
    VYRPackageSetExpansionLimits(PackageExpansionLimits());
  }
  PackageHandle Make(uint32_t flags = PKG_TAGGED) {
    PackageHandle p = PackageObjectNew(PKG_MODE_MULTI, flags);
    // No file is written here, but the path still matters: references are resolved against its
    // folder. From pkg, "..\outside\keep.txt" reaches the outside folder next to it. Tests that
    // need the package on disk write its image to this path themselves.
    p->path = dir.win("pkg\\app.pkg");
    return p;
  }
  // Counts files and folders at any depth. The outside folder must exist, or the iterator throws.
  // Tests put keep.txt there first, so 1 means that nothing was added.
  size_t CountOutside() {
    size_t n = 0;
    for (auto& e : std::filesystem::recursive_directory_iterator(dir.hostPath("outside"))) (void)e, ++n;
    return n;
  }
  TempDir dir;
};

TEST_F(ExtractTest, HostileEntriesLeaveNothingOutsideTheTarget) {
  dir.Write("outside/keep.txt", "untouched");
  std::filesystem::create_directories(dir.hostPath("target"));
  // Both links are in the target before the extraction starts. One leads to the outside folder and
  // the other to the file in it, so a path without any ".." can still end up outside.
  std::filesystem::create_symlink(dir.hostPath("outside"), dir.hostPath("target/link"));
  std::filesystem::create_symlink(dir.hostPath("outside/keep.txt"), dir.hostPath("target/over.txt"));
  std::string outsideWin = dir.win("outside");
  // The code tells which step refused the entry: 19 for a file path, 5 for a folder, 12 for a
  // reference and 16 for a name set by a directive.
  struct Case {
    const char* what;
    std::string entry;
    uint32_t code;
  } cases[] = {
      {"dot-dot", "1\\..\\outside\\evil.txt", 19},
      {"deep dot-dot", "1\\sub\\..\\..\\..\\outside\\evil.txt", 19},
      {"unc absolute", "1\\\\host\\share\\evil.txt", 19},
      {"through a link", "1\\link\\evil.txt", 19},
      {"onto a link", "1\\over.txt", 19},
      {"folder dot-dot", "0\\..\\outside\\made", 5},
      {"folder through link", "0\\link\\made", 5},
      {"ref outside", "1\\r.txt:ref(..\\outside\\keep.txt)", 12},
      {"ref absolute", "1\\r.txt:ref(" + outsideWin + "\\keep.txt)", 12},
      {"renamed out", "1\\n.txt:file(name=..\\..\\outside\\evil.txt)", 16},
  };
  for (auto& c : cases) {
    // Tagged and untagged entries have different layouts, and the checks must hold for both.
    for (uint32_t flags : {0u, PKG_TAGGED}) {
      PackageHandle p = Make(flags);
      RawEntry(p.get(), c.entry, "EVIL");
      LogCapture log;
      uint32_t rc = VYRPackageExtract(p.get(), nullptr, false, dir.win("target").c_str(), "*", "", "", 0);
      EXPECT_EQ(rc, c.code) << c.what << "\n" << log.All();
      EXPECT_EQ(CountOutside(), 1u) << c.what;
      // Writing through the over.txt link would change keep.txt without changing the count, so its
      // content is compared as well.
      EXPECT_EQ(dir.Read("outside/keep.txt"), "untouched") << c.what;
    }
  }
  // A drive path inside an entry is only a name below the target.
  PackageHandle p = Make();
  RawEntry(p.get(), "1C:\\evil.txt", "x");
  EXPECT_EQ(VYRPackageExtract(p.get(), nullptr, false, dir.win("target").c_str(), "*", "", "", 0), 0u);
  EXPECT_EQ(CountOutside(), 1u);
}

// A file entry without a name of its own (none after its last separator, or "." there) would
// replace the (empty) folder that holds it.
TEST_F(ExtractTest, FileEntriesWithoutANameAreRefused) {
  // These cover an empty path, a path that ends in a separator and a path whose last part is ".",
  // each with either separator and some of them below a folder.
  const char* kEntries[] = {"1", "1\\", "1/", "1\\sub\\", "1.", "1\\.", "1/.", "1\\sub\\.", "1\\sub/."};
  for (const char* entry : kEntries) {
    for (uint32_t flags : {0u, PKG_TAGGED}) {
      // The second half of the previous round left after.txt in the target. Each round rebuilds
      // the tree, because the folders have to be empty for a file to be able to take their place.
      std::filesystem::remove_all(dir.hostPath("empty"));
      std::filesystem::create_directories(dir.hostPath("empty/sub"));
      PackageHandle p = Make(flags);
      RawEntry(p.get(), entry, "DATA");
      RawEntry(p.get(), "1\\after.txt", "next");
      LogCapture log;
      EXPECT_EQ(VYRPackageExtract(p.get(), nullptr, false, dir.win("empty").c_str(), "*", "", "", 0), 16u) << entry;
      EXPECT_TRUE(log.Contains("file name invalid")) << entry;
      EXPECT_TRUE(std::filesystem::is_directory(dir.hostPath("empty"))) << entry;
      EXPECT_TRUE(std::filesystem::is_directory(dir.hostPath("empty/sub"))) << entry;
      // With "nofail" the entry is passed over and the walk goes on to the next one.
      PackageHandle q = Make(flags);
      // The directive is cut off at the colon, so the name that remains is just as empty as in the
      // first package. What differs is that the failure no longer ends the walk.
      RawEntry(q.get(), std::string(entry) + ":opt(nofail)", "DATA");
      RawEntry(q.get(), "1\\after.txt", "next");
      EXPECT_EQ(VYRPackageExtract(q.get(), nullptr, false, dir.win("empty").c_str(), "*", "", "", 0), 0u) << entry;
      EXPECT_TRUE(std::filesystem::is_directory(dir.hostPath("empty/sub"))) << entry;
      EXPECT_EQ(dir.Read("empty/after.txt"), "next") << entry;
    }
  }
}

// A file that extraction writes never takes the place of a folder, empty or not: the folder
// stays and the file fails as a write that could not be made.
TEST_F(ExtractTest, AFileNeverReplacesAFolder) {
  // The mode decides how the package is filled. In single mode the folder is the empty string, so
  // the path built below is the target itself.
  struct Case {
    const char* what;
    uint32_t mode;
    const char* entry;    // of a package of entries
    const char* folder;   // the folder that is there, below the target ("" for the target)
  } cases[] = {
      {"an entry named like an empty folder", PKG_MODE_MULTI, "1\\sub", "sub"},
      {"a single blob into an empty target", PKG_MODE_SINGLE, "", ""},
  };
  for (const Case& c : cases) {
    for (uint32_t flags : {0u, PKG_TAGGED}) {
      SCOPED_TRACE(c.what);
      std::filesystem::remove_all(dir.hostPath("empty"));
      std::filesystem::create_directories(dir.hostPath("empty/" + std::string(c.folder)));
      PackageHandle p = PackageObjectNew(c.mode, flags);
      p->path = dir.win("pkg\\app.pkg");
      if (c.mode == PKG_MODE_SINGLE) {
        // A single package has no entry records: its whole content is the file, so the bytes are
        // set directly and flags add no tags to them.
        p->content = B("BLOB");
      } else {
        RawEntry(p.get(), c.entry, "DATA");
      }
      EXPECT_EQ(VYRPackageExtract(p.get(), nullptr, false, dir.win("empty").c_str(), "*", "", "", 0), 11u);
      EXPECT_TRUE(std::filesystem::is_directory(dir.hostPath("empty/" + std::string(c.folder))));
      if (c.mode != PKG_MODE_MULTI) continue;
      // The same package extracted while it inflates.
      Bytes image;
      ASSERT_TRUE(VYRPackageBuildImage(p.get(), &image));
      // The streamed extraction gets the built image instead of the package object, and must fail
      // with the same code as the call above.
      EXPECT_EQ(VYRPackageExtractStreaming(image.data(), image.size(), "", "h.pkg", dir.win("empty").c_str()), 11u);
      EXPECT_TRUE(std::filesystem::is_directory(dir.hostPath("empty/" + std::string(c.folder))));
    }
  }
}

TEST_F(ExtractTest, HostileEntriesCannotEscapeTheVfsRoot) {
  VfsResetRootForTesting();
  // The number appears in the root in hexadecimal, so 0x1F4 gives C:\VYRCVFS\PID.1F4. Two ".."
  // from there lead to C:\, which is why the hostile entry would become C:\Windows\evil.txt.
  VYRCCBuildVFSRoot(0x1F4);
  PackageHandle p = Make();
  RawEntry(p.get(), "1\\good.txt", "ok");
  RawEntry(p.get(), "1\\..\\..\\Windows\\evil.txt", "x");
  ASSERT_EQ(VYRPackageMountVFS(p, nullptr, 0), 1);  // the good entry mounts, the hostile one is refused
  EXPECT_TRUE(IsVirtualFile("C:\\VYRCVFS\\PID.1F4\\good.txt"));
  EXPECT_FALSE(IsVirtualFile("C:\\Windows\\evil.txt"));
  // The mount reports success although one entry was refused, so the count is what shows that
  // nothing else was stored under some other name.
  EXPECT_EQ(VfsCount(), 1u);
}

TEST_F(ExtractTest, DirectivesShapeTheOutput) {
  PackageHandle p = Make();
  Bytes d = B("data");
  ASSERT_TRUE(VYRPackageAddFolderEntry(p.get(), "\\data"));
  ASSERT_TRUE(VYRPackageAddData(p.get(), "\\data\\a.txt:file(name=b.txt +r)", "1", d.data(), 4));
  // No folder entry exists for \tmp, so extraction has to create the folder for this file.
  ASSERT_TRUE(VYRPackageAddData(p.get(), "\\tmp\\x.dat:opt(provisional)", "1", d.data(), 4));
  ASSERT_EQ(VYRPackageExtract(p.get(), nullptr, false, dir.win("out").c_str(), "*", "", "", 0), 0u);
  EXPECT_EQ(dir.Read("out/data/b.txt"), "data");
  EXPECT_FALSE(dir.Exists("out/data/a.txt"));
  auto perms = std::filesystem::status(dir.hostPath("out/data/b.txt")).permissions();
  // The "+r" in the directive makes the file read-only, which shows on the host as a missing owner
  // write bit.
  EXPECT_EQ(perms & std::filesystem::perms::owner_write, std::filesystem::perms::none);
  EXPECT_TRUE(dir.Exists("out/tmp/x.dat"));
  ASSERT_TRUE(VYRPackageClose(p.get(), nullptr, 0));
  EXPECT_FALSE(dir.Exists("out/tmp/x.dat"));  // provisional files go with the package

  PackageHandle r = Make();
  ASSERT_TRUE(VYRPackageAddData(r.get(), "\\a\\b\\c.txt", "1", d.data(), 4));
  // EXTRACT_ROOT drops the folders of the entry: \a\b\c.txt is written as c.txt directly in the
  // target.
  ASSERT_EQ(VYRPackageExtract(r.get(), nullptr, false, dir.win("root").c_str(), "*", "", "", EXTRACT_ROOT), 0u);
  EXPECT_EQ(dir.Read("root/c.txt"), "data");
}

TEST_F(ExtractTest, NameFiltersAndMemoryExtraction) {
  PackageHandle p = Make();
  for (const char* name : {"\\index.html", "\\two.html", "\\img.png"}) {
    // Each file holds its own name, so the bytes extracted into memory further down tell which
    // entry they came from.
    Bytes d = B(name);
    ASSERT_TRUE(VYRPackageAddData(p.get(), name, "1", d.data(), static_cast<uint32_t>(d.size())));
  }
  ASSERT_EQ(VYRPackageExtract(p.get(), nullptr, false, dir.win("one").c_str(), "\\index.html", "", "", 0), 0u);
  EXPECT_TRUE(dir.Exists("one/index.html"));
  EXPECT_FALSE(dir.Exists("one/two.html"));
  ASSERT_EQ(VYRPackageExtract(p.get(), nullptr, false, dir.win("all").c_str(), "*.html", "", "", 0), 0u);
  EXPECT_TRUE(dir.Exists("all/two.html"));
  EXPECT_FALSE(dir.Exists("all/img.png"));
  // With a null target nothing goes to disk, and the bytes are left in the package's extracted
  // member.
  ASSERT_EQ(VYRPackageExtract(p.get(), nullptr, false, nullptr, "\\img.png", "", "", 0), 0u);
  EXPECT_EQ(p->extracted, B("\\img.png"));
}

TEST_F(ExtractTest, ErrorHandlerDecidesAndCannotLoopForever) {
  PackageHandle p = Make();
  RawEntry(p.get(), "1\\..\\bad.txt", "x");
  int calls = 0;
  p->errorHandler = [&](uint32_t code, const std::string&, const std::string&) {
    ++calls;
    EXPECT_EQ(code, 19u);
    return 1u;  // always "repeat"
  };
  // The handler asks for a repeat every time, so the extraction itself has to give up. It then
  // returns the code of the original failure. The lower bound of 2 proves that a repeat was really
  // tried.
  EXPECT_EQ(VYRPackageExtract(p.get(), nullptr, false, dir.win("t").c_str(), "*", "", "", 0), 19u);
  EXPECT_LE(calls, 10);
  EXPECT_GE(calls, 2);
  PackageHandle q = Make();
  RawEntry(q.get(), "1\\..\\bad.txt:opt(nofail)", "x");
  LogCapture log;
  EXPECT_EQ(VYRPackageExtract(q.get(), nullptr, false, dir.win("t").c_str(), "*", "", "", 0), 0u);
  EXPECT_TRUE(log.Contains("ignored (nofail)"));
}

TEST_F(ExtractTest, RunDirectiveNeedsTheExecuteBitAndUsesAnArgv) {
  std::vector<std::vector<std::string>> runs;
  VYRPackageSetProgramRunner([&](const std::vector<std::string>& argv, bool wait) {
    runs.push_back(argv);
    EXPECT_TRUE(wait);
    return true;
  });
  std::vector<std::string> pages;
  VYRPackageSetScriptPageRunner([&](const std::string& page, uint32_t flags, bool) {
    pages.push_back(page);
    EXPECT_EQ(flags, 0x211B000u);
    return true;
  });
  PackageHandle p = Make();
  // The literal is split because a hex escape takes in every hex digit that follows. Written as
  // one piece, the E of ELF would become part of the escape.
  Bytes exe = B("\x7F" "ELF binary"), js = B("say('hi');");
  ASSERT_TRUE(VYRPackageAddData(p.get(), "\\setup\\app.exe:exec(immediate wait)", "1", exe.data(), 10));
  ASSERT_TRUE(VYRPackageAddData(p.get(), "\\setup\\go.js:exec(immediate)", "1", js.data(), 10));
  // The entries ask to be run, but the call doesn't pass EXTRACT_EXECUTE, so the files are written
  // and neither runner is called.
  ASSERT_EQ(VYRPackageExtract(p.get(), nullptr, false, dir.win("plain").c_str(), "*", "", "", 0), 0u);
  EXPECT_TRUE(runs.empty());
  EXPECT_TRUE(pages.empty());
  ASSERT_EQ(VYRPackageExtract(p.get(), nullptr, false, dir.win("run").c_str(), "*", "", "", EXTRACT_EXECUTE), 0u);
  ASSERT_EQ(runs.size(), 1u);
  // The argument vector has a single element, the host path of the extracted file, so no command
  // line has to be split or quoted.
  EXPECT_EQ(runs[0], (std::vector<std::string>{dir.hostPath("run/setup/app.exe")}));
  ASSERT_EQ(pages.size(), 1u);
  // A .js entry doesn't go to the program runner. Its text is wrapped in a page, inside a
  // VYRLOADER block, and handed to the script page runner.
  EXPECT_NE(pages[0].find("VYRLOADER: {\r\nsay('hi');\r\n}"), std::string::npos);
  // Mounting never runs anything, whatever the entries ask for.
  runs.clear();
  pages.clear();
  VfsResetRootForTesting();
  VYRCCBuildVFSRoot(7);
  ASSERT_EQ(VYRPackageMountVFS(p, nullptr, 0), 1);
  EXPECT_TRUE(runs.empty());
  EXPECT_TRUE(pages.empty());
  // Without an installed runner a program entry fails with code 18.
  VYRPackageSetProgramRunner(nullptr);
  PackageHandle q = Make();
  ASSERT_TRUE(VYRPackageAddData(q.get(), "\\x.exe:exec(immediate)", "1", exe.data(), 10));
  EXPECT_EQ(VYRPackageExtract(q.get(), nullptr, false, dir.win("r2").c_str(), "*", "", "", EXTRACT_EXECUTE), 18u);
}

// A run waits for its program while other threads extract packages that run entries too: none
// of them waits for it (the first run ends only once the other thread's extraction ran and
// finished).
TEST_F(ExtractTest, OtherThreadsExtractAndRunWhileARunWaits) {
  std::atomic<bool> otherFinished{false};
  std::atomic<int> runs{0};
  Bytes exe = B("\x7F" "ELF binary");
  std::thread other;
  VYRPackageSetProgramRunner([&](const std::vector<std::string>&, bool) {
    // fetch_add returns the count before the increment: the first run gets 0 and goes on to start
    // the other thread, while the second gets 1 and returns. Without this the second run would
    // start a thread of its own.
    if (runs.fetch_add(1) > 0) return true;  // the other thread's run ends at once
    other = std::thread([&] {
      // The other thread builds its own package and writes to its own folder, so what the two
      // extractions share is the process-wide runner.
      PackageHandle q = Make();
      EXPECT_TRUE(VYRPackageAddData(q.get(), "\\b.exe:exec(immediate wait)", "1", exe.data(), 10));
      EXPECT_EQ(VYRPackageExtract(q.get(), nullptr, false, dir.win("b").c_str(), "*", "", "", EXTRACT_EXECUTE), 0u);
      otherFinished = true;
    });
    // The first run lasts until the other extraction is done (or, were it to wait for this run,
    // until the deadline).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!otherFinished && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    // When the deadline passes this returns false, so a blocked extraction ends in failed checks
    // and not in a test that hangs.
    return otherFinished.load();
  });
  PackageHandle p = Make();
  ASSERT_TRUE(VYRPackageAddData(p.get(), "\\a.exe:exec(immediate wait)", "1", exe.data(), 10));
  EXPECT_EQ(VYRPackageExtract(p.get(), nullptr, false, dir.win("a").c_str(), "*", "", "", EXTRACT_EXECUTE), 0u);
  // The thread exists only if the runner was called. It uses locals of this test by reference, and
  // destroying a joinable std::thread ends the process, so it must be joined before the test
  // returns.
  if (other.joinable()) other.join();
  EXPECT_EQ(runs.load(), 2);
  EXPECT_TRUE(otherFinished.load());
}

TEST_F(ExtractTest, ReferenceInsideThePackageFolderIsRead) {
  dir.Write("pkg/extra/side.txt", "from beside");
  std::string absolute = dir.win("pkg\\extra\\side.txt");
  std::replace(absolute.begin(), absolute.end(), '\\', '/');
  // However its separators are written (an absolute one with forward slashes only had none of
  // the kind the output's name was cut at).
  for (const std::string& ref : {std::string("extra\\side.txt"), std::string("extra/side.txt"), absolute}) {
    SCOPED_TRACE(ref);
    std::filesystem::remove_all(dir.hostPath("out"));
    PackageHandle p = Make();
    RawEntry(p.get(), "1\\copy.txt:ref(" + ref + ")", "");
    ASSERT_EQ(VYRPackageExtract(p.get(), nullptr, false, dir.win("out").c_str(), "*", "", "", 0), 0u);
    // The entry's path becomes a folder, and the referenced file keeps its own name inside it.
    EXPECT_EQ(dir.Read("out/copy.txt/side.txt"), "from beside");
  }
}

TEST_F(ExtractTest, MountFillsTheVfsAndHonoursThePasswordPolicy) {
  VfsResetRootForTesting();
  VYRCCBuildVFSRoot(0x1F4);
  PackageHandle p = Make(PKG_TAGGED | PKG_COMPRESSED);
  p->customText = "app-id";
  Bytes d = B("<html/>");
  ASSERT_TRUE(VYRPackageAddData(p.get(), "\\Loader.html", "1", d.data(), 7));
  VYRSetPackagePassword("configured");
  // The package is compressed but not encrypted, and with a password configured the mount refuses
  // it. The count shows that nothing was stored before the refusal.
  EXPECT_EQ(VYRPackageMountVFS(p, nullptr, 0), 0);
  EXPECT_EQ(VfsCount(), 0u);
  VYRSetPackagePassword("");
  ASSERT_EQ(VYRPackageMountVFS(p, nullptr, 0), 1);
  // The entry was added as Loader.html under an upper-case root, so this checks that lookup
  // ignores case in the whole path and accepts the "vyr:" prefix.
  EXPECT_TRUE(IsVirtualFile("vyr:c:\\vyrcvfs\\pid.1f4\\LOADER.HTML"));
  EXPECT_EQ(VYRMountedApplicationId(), "app-id");
  EXPECT_EQ(VYRPackageMountVFS(p, "x", 0), 0);     // a sub-folder must start with one separator
  EXPECT_EQ(VYRPackageMountVFS(p, "\\\\x", 0), 0);
}

}  // namespace
}  // namespace vyr::package

namespace vyr::package {
namespace {

TEST_F(ExtractTest, SelfReferencingPackageIsCutOff) {
  // An entry whose :ref names its own package with a pattern would extract itself forever.
  PackageHandle p = Make();
  RawEntry(p.get(), "1\\loop.txt:ref(app.pkg \\loop.txt)", "");
  std::filesystem::create_directories(dir.hostPath("pkg"));
  Bytes image;
  ASSERT_TRUE(VYRPackageBuildImage(p.get(), &image));
  ASSERT_TRUE(WriteWholeFile(p->path, image.data(), image.size()));
  // The package must be on disk under the name that the reference uses, because the entry finds it
  // through the package's folder. Opening it from there sets up the loop.
  PackageHandle opened = VYRPackageOpen(p->path, "", nullptr, 0);
  ASSERT_TRUE(opened);
  LogCapture log;
  // The test asks for any failure code, and the log line shows that the depth limit was the cause.
  // The printed log is cut to 2000 characters because nested extraction can repeat its messages.
  EXPECT_NE(VYRPackageExtract(opened.get(), nullptr, false, nullptr, "*", "", "", 0), 0u);
  EXPECT_TRUE(log.Contains("nested too deeply")) << log.All().substr(0, 2000);
}

// A small package that unpacks a package of zeros: nesting multiplies what one zlib layer can
// do, so the amount a whole extraction inflates is limited against the outer package's size.
TEST_F(ExtractTest, NestedPackagesCannotExpandPastTheLimit) {
  const Bytes zeros(8u << 20, 0);
  PackageHandle inner = PackageObjectNew(PKG_MODE_MULTI, PKG_TAGGED | PKG_COMPRESSED);
  ASSERT_TRUE(VYRPackageAddData(inner.get(), "\\zeros.bin", "1", zeros.data(), static_cast<uint32_t>(zeros.size())));
  Bytes innerImage;
  ASSERT_TRUE(VYRPackageBuildImage(inner.get(), &innerImage));
  // The limits below are about expansion, so the inner image has to be tiny next to its 8 MiB
  // (8388608 bytes) of zeros. At 64 KiB the factor would be 128, and it must be better than that.
  ASSERT_LT(innerImage.size(), 64u * 1024);
  PackageHandle outer = Make(PKG_TAGGED | PKG_COMPRESSED);
  ASSERT_TRUE(VYRPackageAddData(outer.get(), "\\inner.pkg:file(unpack)", "1", innerImage.data(),
                                static_cast<uint32_t>(innerImage.size())));
  Bytes outerImage;
  ASSERT_TRUE(VYRPackageBuildImage(outer.get(), &outerImage));
  std::filesystem::create_directories(dir.hostPath("pkg"));
  ASSERT_TRUE(WriteWholeFile(outer->path, outerImage.data(), outerImage.size()));

  struct Case {
    const char* what;
    // The first number limits the total bytes and the second the ratio to the outer package. In
    // the ratio case 4 GiB is out of reach of 8 MiB of zeros, so the ratio of 100 must stop it. In
    // the last case the total of 1 MiB does, since a ratio of 100000 would need an outer package
    // of about 10 bytes to stop it sooner.
    PackageExpansionLimits limits;
    uint32_t code;
  } cases[] = {
      {"default limits", PackageExpansionLimits(), 0},
      {"ratio against the outer package", {4ull << 30, 100, 1024}, 17},
      {"total bytes", {1u << 20, 100000, 1024}, 17},
  };
  for (const Case& c : cases) {
    // The limits have to be in place before the open, because opening a package inflates its body
    // and is held to them too.
    VYRPackageSetExpansionLimits(c.limits);
    std::filesystem::remove_all(dir.hostPath("out"));
    std::filesystem::create_directories(dir.hostPath("out"));
    PackageHandle opened = VYRPackageOpen(outer->path, "", nullptr, 0);
    ASSERT_TRUE(opened) << c.what;
    LogCapture log;
    EXPECT_EQ(VYRPackageExtract(opened.get(), nullptr, false, dir.win("out").c_str(), "*", "", "", 0), c.code)
        << c.what << "\n" << log.All();
    // The "unpack" directive turns the inner package into a folder of the same name with its
    // entries inside.
    const std::string written = dir.hostPath("out/inner.pkg/zeros.bin");
    if (c.code == 0) {
      EXPECT_EQ(std::filesystem::file_size(written), zeros.size()) << c.what;
    } else {
      EXPECT_TRUE(log.Contains("Expansion limit exceeded")) << c.what;
      EXPECT_FALSE(std::filesystem::exists(written)) << c.what;
    }
  }
  // One body alone is held to the total as well, before anything is allocated for it.
  VYRPackageSetExpansionLimits({1u << 20, 100000, 1024});
  LogCapture log;
  EXPECT_FALSE(VYRPackageOpenImage(innerImage.data(), innerImage.size(), "", "inner.pkg"));
  EXPECT_TRUE(log.Contains("Expansion limit exceeded"));
}

// Extraction while the body inflates writes what the whole-body extraction writes, and refuses
// the same hostile entries with the same codes.
std::map<std::string, std::string> TreeOf(const std::string& root) {
  std::map<std::string, std::string> tree;
  for (auto& e : std::filesystem::recursive_directory_iterator(root)) {
    const std::string rel = std::filesystem::relative(e.path(), root).string();
    if (e.is_directory()) {
      tree[rel + "/"] = "";
    } else {
      std::ifstream f(e.path(), std::ios::binary);
      tree[rel] = std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
  }
  return tree;
}

TEST_F(ExtractTest, StreamedExtractionWritesWhatTheWholeExtractionWrites) {
  const uint32_t kFlags[] = {0, PKG_TAGGED, PKG_COMPRESSED, PKG_COMPRESSED | PKG_TAGGED,
                             PKG_ENCRYPTED | PKG_COMPRESSED | PKG_TAGGED};
  // 300 KiB plus 11 bytes gives 307211, a size that doesn't end on a round block boundary. Every
  // 97th byte is then varied (index 97 gets 97 % 26 = 19, a "t"), so a piece that is lost or out
  // of place changes the content.
  std::string large(300 * 1024 + 11, 'q');
  for (size_t i = 0; i < large.size(); i += 97) large[i] = static_cast<char>('a' + i % 26);
  for (uint32_t flags : kFlags) {
    SCOPED_TRACE(flags);
    PackageHandle p = Make(flags);
    p->keyText = "0123456789abcdef0123456789abcdef";
    const Bytes small = B("small"), big = B(large);
    ASSERT_TRUE(VYRPackageAddFolderEntry(p.get(), "\\docs\\empty"));
    // A file of zero length has no data to wait for in the stream, but must still be created.
    ASSERT_TRUE(VYRPackageAddData(p.get(), "\\docs\\zero.txt", "1", nullptr, 0));
    ASSERT_TRUE(VYRPackageAddData(p.get(), "\\small.txt", "1", small.data(), 5));
    ASSERT_TRUE(VYRPackageAddData(p.get(), "\\docs\\big.bin", "1", big.data(), static_cast<uint32_t>(big.size())));
    Bytes image;
    ASSERT_TRUE(VYRPackageBuildImage(p.get(), &image));
    std::filesystem::remove_all(dir.hostPath("streamed"));
    std::filesystem::remove_all(dir.hostPath("whole"));
    std::filesystem::create_directories(dir.hostPath("streamed"));
    std::filesystem::create_directories(dir.hostPath("whole"));
    // Both extractions start from the same image bytes: this one reads them directly, while the
    // other opens the package first and then extracts from the object.
    ASSERT_EQ(VYRPackageExtractStreaming(image.data(), image.size(), p->keyText, "s.pkg", dir.win("streamed").c_str()),
              0u);
    PackageHandle opened = VYRPackageOpenImage(image.data(), image.size(), p->keyText, "w.pkg");
    ASSERT_TRUE(opened);
    ASSERT_EQ(VYRPackageExtract(opened.get(), nullptr, false, dir.win("whole").c_str(), "*", "", "", 0), 0u);
    const auto streamed = TreeOf(dir.hostPath("streamed"));
    EXPECT_EQ(streamed, TreeOf(dir.hostPath("whole")));
    // Equal trees could both be wrong in the same way, so the large file and the empty folder are
    // also checked against what was put in.
    EXPECT_EQ(streamed.at("docs/big.bin"), large);
    EXPECT_EQ(streamed.count("docs/empty/"), 1u);
  }
}

TEST_F(ExtractTest, StreamedExtractionRefusesHostileEntries) {
  dir.Write("outside/keep.txt", "untouched");
  std::filesystem::create_directories(dir.hostPath("target"));
  std::filesystem::create_symlink(dir.hostPath("outside"), dir.hostPath("target/link"));
  // Entries that are refused give the same codes as in the whole extraction. A renaming directive
  // or a variable in the name is different: the streamed extraction doesn't handle it and returns
  // EXTRACT_NEEDS_WHOLE_BODY.
  const struct {
    const char* entry;
    uint32_t code;
  } kCases[] = {
      {"1\\..\\outside\\evil.txt", 19}, {"1\\link\\evil.txt", 19}, {"1\\\\host\\share\\evil.txt", 19},
      {"0\\..\\outside\\made", 5},      {"1", 16},                    {"1\\sub\\", 16},
      {"1.", 16},                       {"1\\.", 16},                  {"1\\sub\\.", 16},
      {"1\\n.txt:file(name=x.txt)", EXTRACT_NEEDS_WHOLE_BODY},          {"1\\%vyrccpath%.txt", EXTRACT_NEEDS_WHOLE_BODY},
  };
  for (const auto& c : kCases) {
    for (uint32_t flags : {0u, PKG_TAGGED | PKG_COMPRESSED}) {
      SCOPED_TRACE(c.entry);
      PackageHandle p = Make(flags);
      RawEntry(p.get(), c.entry, "EVIL");
      Bytes image;
      ASSERT_TRUE(VYRPackageBuildImage(p.get(), &image));
      EXPECT_EQ(VYRPackageExtractStreaming(image.data(), image.size(), "", "h.pkg", dir.win("target").c_str()), c.code);
      EXPECT_EQ(CountOutside(), 1u);
      EXPECT_EQ(dir.Read("outside/keep.txt"), "untouched");
      // For the entry "1" the output path is the target itself, so the target must still be a
      // folder afterwards.
      EXPECT_TRUE(std::filesystem::is_directory(dir.hostPath("target")));
    }
  }
  // A package past the expansion limit writes nothing.
  PackageHandle p = Make(PKG_TAGGED | PKG_COMPRESSED);
  const Bytes zeros(4u << 20, 0);
  ASSERT_TRUE(VYRPackageAddData(p.get(), "\\zeros.bin", "1", zeros.data(), static_cast<uint32_t>(zeros.size())));
  Bytes image;
  ASSERT_TRUE(VYRPackageBuildImage(p.get(), &image));
  // At a ratio of 100 the 4194304 zeros would need an image of at least 41943 bytes. Deflate packs
  // them into a few KiB, so the limit is exceeded long before 4 GiB is.
  VYRPackageSetExpansionLimits({4ull << 30, 100, 1024});
  LogCapture log;
  EXPECT_EQ(VYRPackageExtractStreaming(image.data(), image.size(), "", "z.pkg", dir.win("target").c_str()), 8u);
  EXPECT_TRUE(log.Contains("Expansion limit exceeded"));
  // Inflating and writing go on together here, so this checks that no partly written file stays
  // behind after the failure.
  EXPECT_FALSE(std::filesystem::exists(dir.hostPath("target/zeros.bin")));
}

}  // namespace
}  // namespace vyr::package
