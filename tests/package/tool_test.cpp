// The packing tool as a user runs it: a damaged or missing package ends the command with a
// non-zero exit and one line on standard error that says why.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstring>
#include <cstdio>
#include <string>

#include <zlib.h>

#include "package/extract.h"
#include "package/paths.h"
#include "package/vfs.h"
#include "test_util.h"

namespace vyr::package {
namespace {

using test::TempDir;

struct ToolRun {
  int exitCode = -1;
  std::string out;  // standard error only
};

// With `standardOutput`, `out` holds standard output instead.
ToolRun RunTool(const std::string& arguments, bool standardOutput = false) {
  ToolRun r;
  const std::string command = std::string("ASAN_OPTIONS=detect_leaks=0 '") + VYR_IN_BUILD(VYRPACK_IN_BUILD) + "' " + arguments +
                              (standardOutput ? " 2>/dev/null" : " 2>&1 >/dev/null");
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return r;
  std::array<char, 512> buffer;
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) r.out.append(buffer.data(), n);
  const int status = pclose(pipe);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

TEST(PackTool, DamagedPackagesAreRefusedWithAReason) {
  TempDir dir;
  dir.Write("app/a.txt", "alpha");
  dir.Write("app/b.txt", "bravo");
  ASSERT_EQ(RunTool("pack '" + dir.hostPath("app") + "' '" + dir.hostPath("plain.pkg") + "' --plain").exitCode, 0);
  ASSERT_EQ(RunTool("pack '" + dir.hostPath("app") + "' '" + dir.hostPath("packed.pkg") + "'").exitCode, 0);
  const std::string plain = dir.Read("plain.pkg"), packed = dir.Read("packed.pkg");
  ASSERT_GT(plain.size(), kPackageHeaderSize + 20);
  // The entry list ends inside an entry.
  dir.Write("cut.pkg", plain.substr(0, plain.size() - 9));
  // The compressed body does not inflate.
  std::string garbled = packed;
  for (size_t i = kPackageHeaderSize + 8; i < garbled.size(); ++i) garbled[i] = static_cast<char>(garbled[i] ^ 0x5A);
  dir.Write("garbled.pkg", garbled);
  dir.Write("short.pkg", packed.substr(0, 100));

  struct Case {
    const char* file;
    const char* reason;
  } cases[] = {
      {"cut.pkg", "damaged"},
      {"garbled.pkg", "Unable to decompress"},
      {"short.pkg", "Unable to read package header"},
      {"missing.pkg", "Unable to open package"},
  };
  for (const Case& c : cases) {
    const ToolRun listed = RunTool("list '" + dir.hostPath(c.file) + "'");
    EXPECT_EQ(listed.exitCode, 1) << c.file;
    EXPECT_NE(listed.out.find("vyrpack: cannot"), std::string::npos) << c.file << ": " << listed.out;
    EXPECT_NE(listed.out.find(c.reason), std::string::npos) << c.file << ": " << listed.out;
    const ToolRun extracted = RunTool("extract '" + dir.hostPath(c.file) + "' '" + dir.hostPath("out") + "'");
    EXPECT_EQ(extracted.exitCode, 1) << c.file;
    EXPECT_NE(extracted.out.find("vyrpack: cannot"), std::string::npos) << c.file << ": " << extracted.out;
  }
  // The sound package lists and extracts quietly.
  const ToolRun good = RunTool("extract '" + dir.hostPath("packed.pkg") + "' '" + dir.hostPath("good") + "'");
  EXPECT_EQ(good.exitCode, 0);
  EXPECT_EQ(good.out, "");
  EXPECT_EQ(dir.Read("good/b.txt"), "bravo");
}


// Names with letters outside ASCII (UTF-8 on this disk) come back as they were: packed from the
// folder, listed as the terminal shows them, and extracted under the same names.
TEST(PackTool, NamesWithAccentsArePackedListedAndExtractedUnchanged) {
  TempDir dir;
  dir.Write("caf\xc3\xa9/na\xc3\xafve.txt", "alpha");
  dir.Write("caf\xc3\xa9/\xc3\xa9t\xc3\xa9/b.txt", "bravo");
  ASSERT_EQ(RunTool("pack '" + dir.hostPath("caf\xc3\xa9") + "' '" + dir.hostPath("r\xc3\xa9sum\xc3\xa9.pkg") + "'").exitCode,
            0);
  const ToolRun listed = RunTool("list '" + dir.hostPath("r\xc3\xa9sum\xc3\xa9.pkg") + "'", true);
  EXPECT_EQ(listed.exitCode, 0);
  EXPECT_NE(listed.out.find("\\na\xc3\xafve.txt\n"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("\\\xc3\xa9t\xc3\xa9\\b.txt\n"), std::string::npos) << listed.out;
  ASSERT_EQ(RunTool("extract '" + dir.hostPath("r\xc3\xa9sum\xc3\xa9.pkg") + "' '" + dir.hostPath("d\xc3\xa9j\xc3\xa0") + "'").exitCode,
            0);
  EXPECT_EQ(dir.Read("d\xc3\xa9j\xc3\xa0/na\xc3\xafve.txt"), "alpha");
  EXPECT_EQ(dir.Read("d\xc3\xa9j\xc3\xa0/\xc3\xa9t\xc3\xa9/b.txt"), "bravo");
  // Inside, the names are the container's Windows-1252 text, as a page asks for them.
  PackageHandle p = VYRPackageOpen(FromUtf8HostPath(dir.hostPath("r\xc3\xa9sum\xc3\xa9.pkg")), "", nullptr, 0);
  ASSERT_TRUE(p);
  ASSERT_EQ(VYRPackageExtract(p.get(), nullptr, false, nullptr, "\\na\xefve.txt", "", "", 0), 0u);
  EXPECT_EQ(std::string(p->extracted.begin(), p->extracted.end()), "alpha");
  VYRPackageClose(p.get(), nullptr, 0);

  // A name that text cannot hold is refused with the reason, not packed as '?'.
  dir.Write("cyr/\xd1\x84\xd0\xb0\xd0\xb9\xd0\xbb.txt", "file");
  const ToolRun refused = RunTool("pack '" + dir.hostPath("cyr") + "' '" + dir.hostPath("cyr.pkg") + "'");
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.out.find("the name has letters outside Windows-1252"), std::string::npos) << refused.out;
}

// A single blob is one file: extracted into the folder under the package's name, whether the
// package is read while it inflates (compressed) or whole (plain).
TEST(PackTool, ASingleBlobIsExtractedAsOneFileNamedAfterThePackage) {
  TempDir dir;
  for (const uint32_t flags : {static_cast<uint32_t>(PKG_COMPRESSED), 0u}) {
    const std::string name = flags ? "notes" : "plain";
    {
      PackageHandle p = VYRPackageCreate(flags, dir.win(name + ".pkg"), PKG_MODE_SINGLE, "");
      ASSERT_TRUE(p);
      ASSERT_TRUE(VYRPackageWriteBytes(5, p.get(), "hello"));
      ASSERT_TRUE(VYRPackageClose(p.get(), nullptr, 0));
    }
    const ToolRun run = RunTool("extract '" + dir.hostPath(name + ".pkg") + "' '" + dir.hostPath(name + "-out") + "'");
    EXPECT_EQ(run.exitCode, 0) << name << ": " << run.out;
    EXPECT_EQ(dir.Read(name + "-out/" + name), "hello") << name;
  }
}

// ---- hand-made packages: a header and a body of our own choosing ----

void PutU32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(v >> (8 * i)));
}

std::string Deflate(const std::string& plain) {
  uLongf length = compressBound(static_cast<uLong>(plain.size()));
  std::string out(length, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(plain.data()),
            static_cast<uLong>(plain.size()), 8);
  out.resize(length);
  return out;
}

// One tagged file entry; the lengths as given, whatever the bytes that follow.
std::string FileEntry(const std::string& path, const std::string& data, uint32_t pathLength, uint32_t dataLength) {
  std::string e = "//{";
  PutU32(&e, pathLength);
  e += "1" + path;
  PutU32(&e, dataLength);
  e += "//(" + data + ")//}//";
  return e;
}
std::string FileEntry(const std::string& path, const std::string& data) {
  return FileEntry(path, data, static_cast<uint32_t>(path.size() + 1), static_cast<uint32_t>(data.size()));
}

// A compressed, tagged multi-entry package whose body prefix claims `claimed` plain bytes.
std::string HandMadePackage(uint32_t claimed, const std::string& deflated, int count = 1) {
  VYRPackageHeader h;
  std::memcpy(h.magic, kPackageMagic, 11);
  h.mode = PKG_MODE_MULTI;
  h.flags = PKG_COMPRESSED | PKG_TAGGED;
  h.count = count;
  uint8_t header[kPackageHeaderSize];
  h.Serialize(header);
  std::string image(reinterpret_cast<const char*>(header), kPackageHeaderSize);
  PutU32(&image, claimed);
  return image + deflated;
}
std::string HandMadePackage(const std::string& plain) {
  return HandMadePackage(static_cast<uint32_t>(plain.size()), Deflate(plain));
}

// The container and the packing tool judge a package by one validation: what the tool
// refuses as damaged, the container does not open (and so never mounts or starts).
TEST(PackTool, TheContainerRefusesWhatTheToolRefuses) {
  TempDir dir;
  const std::string good = FileEntry("a.txt", "alpha") + FileEntry("b.txt", "bravo");
  const std::string first = FileEntry("a.txt", "alpha");
  struct Case {
    const char* name;
    std::string image;
    bool sound;
  } cases[] = {
      {"good", HandMadePackage(good), true},
      {"path-length-max", HandMadePackage(FileEntry("a.txt", "alpha", 0xFFFFFFFFu, 5)), false},
      {"data-length-max", HandMadePackage(FileEntry("a.txt", "alpha", 6, 0xFFFFFFFFu)), false},
      {"data-length-long", HandMadePackage(FileEntry("a.txt", "alpha", 6, 6)), false},
      {"path-length-zero", HandMadePackage(FileEntry("a.txt", "alpha", 0, 5)), false},
      // The prefix claims more than any zlib stream of that size can give.
      {"claimed-ratio", HandMadePackage(static_cast<uint32_t>(Deflate(good).size() * 1100), Deflate(good)), false},
      {"claimed-short", HandMadePackage(static_cast<uint32_t>(good.size() - 1), Deflate(good)), false},
      {"claimed-long", HandMadePackage(static_cast<uint32_t>(good.size() + 1), Deflate(good)), false},
      // A second zlib stream after the first, which alone gives the claimed length.
      {"two-streams", HandMadePackage(static_cast<uint32_t>(first.size()), Deflate(first) + Deflate(first)), false},
      {"trailing-bytes", HandMadePackage(static_cast<uint32_t>(first.size()), Deflate(first) + "xyz"), false},
  };
  VfsResetRootForTesting();
  VYRCCBuildVFSRoot(0x35);
  // What start-up does with a package: open it (with its body deferred, or whole as a branded
  // executable's payload) and mount it.
  auto starts = [](PackageHandle p) {
    const bool mounted = p && VYRPackageMountVFS(p, nullptr, 0) == 1;
    VYRSetApplicationPackage(nullptr);
    VfsClear();
    return mounted;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = std::string(c.name) + ".pkg";
    dir.Write(file, c.image);
    const ToolRun listed = RunTool("list '" + dir.hostPath(file) + "'");
    EXPECT_EQ(listed.exitCode, c.sound ? 0 : 1) << listed.out;
    const ToolRun extracted = RunTool("extract '" + dir.hostPath(file) + "' '" + dir.hostPath(c.name) + "'");
    EXPECT_EQ(extracted.exitCode, c.sound ? 0 : 1) << extracted.out;
    EXPECT_EQ(starts(VYRPackageOpenDeferred(dir.win(file), "", nullptr, 0)), c.sound);
    EXPECT_EQ(starts(VYRPackageOpen(dir.win(file), "", nullptr, 0)), c.sound);
    EXPECT_EQ(starts(VYRPackageOpenImage(reinterpret_cast<const uint8_t*>(c.image.data()), c.image.size(),
                                         PackagePasswordToKey(""), c.name)),
              c.sound);
  }
  VfsResetRootForTesting();
}


// One file 6,000 folders deep, in a few hundred stored bytes: the tool lists it, and refuses to
// extract it with the reason on its error line, before making any of those folders.
TEST(PackTool, DeepFoldersStopAtTheDepthLimitWithTheReason) {
  TempDir dir;
  std::string path;
  for (int i = 0; i < 6000; ++i) path += "\\d";
  dir.Write("deep.pkg", HandMadePackage(FileEntry(path + "\\f.txt", "x")));
  EXPECT_LT(dir.Read("deep.pkg").size(), 1000u);
  EXPECT_EQ(RunTool("list '" + dir.hostPath("deep.pkg") + "'").exitCode, 0);
  const ToolRun extracted = RunTool("extract '" + dir.hostPath("deep.pkg") + "' '" + dir.hostPath("out") + "'");
  EXPECT_EQ(extracted.exitCode, 1);
  EXPECT_NE(extracted.out.find("nested deeper than 128 folders"), std::string::npos) << extracted.out;
  EXPECT_FALSE(std::filesystem::exists(dir.hostPath("out/d")));
}

// A first call: help on standard output with success; a wrong command or a folder that is not
// there is named.
TEST(PackTool, HelpUnknownCommandsAndMissingFoldersAreAnswered) {
  TempDir dir;
  const ToolRun help = RunTool("--help", true);
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.out.rfind("usage: vyrpack pack <folder>", 0), 0u) << help.out;
  const ToolRun unknown = RunTool("pakc a b");
  EXPECT_EQ(unknown.exitCode, 2);
  EXPECT_NE(unknown.out.find("vyrpack: unknown command \"pakc\""), std::string::npos) << unknown.out;
  const ToolRun missing = RunTool("pack '" + dir.hostPath("nothere") + "' '" + dir.hostPath("out.pkg") + "'");
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.out.find("vyrpack: cannot pack \"" + dir.hostPath("nothere") + "\": no such folder"),
            std::string::npos)
      << missing.out;
}

}  // namespace
}  // namespace vyr::package
