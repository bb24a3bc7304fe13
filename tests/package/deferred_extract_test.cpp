// Extraction of a package opened with its body deferred (as script opens packages): the body is
// read entry by entry, and every call must answer and write exactly what the same call on the
// package opened whole answers and writes: files, codes, the error handler's calls, the bytes
// extracted into memory and the provisional files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "package/extract.h"
#include "test_util.h"

namespace vyr::package {
namespace {

using test::TempDir;

// Builds packages with good, hostile and damaged entry lists, extracts each with the same
// arguments once opened whole and once opened deferred, and demands equal results. RawEntry lays
// out entry bytes, with lengths as four bytes lowest first, and BuildImage packs them into a
// package. Run opens and extracts it and gathers the return code, files, memory bytes and handler
// calls in an Outcome. The main test also searches the printed Outcome for text that proves the
// case did its work. Expansion limits outlive a test, so TearDown restores them.
std::string U32(uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

// One entry as stored in the plain body, byte for byte (no name checks: hostile entries too).
std::string RawEntry(bool tagged, const std::string& typeAndPath, const std::string& data) {
  // Untagged, "1\top.txt" holding "top" takes 4 + 9 + 4 + 3 = 20 bytes; the four tag markers add
  // 12 more.
  std::string e;
  if (tagged) e += "//{";
  e += U32(static_cast<uint32_t>(typeAndPath.size())) + typeAndPath;
  // Only type 1 carries a data length and data; an entry such as "0\docs" ends after its path.
  if (typeAndPath[0] == '1') {
    e += U32(static_cast<uint32_t>(data.size()));
    if (tagged) e += "//(";
    e += data;
    if (tagged) e += ")//";
  }
  if (tagged) e += "}//";
  return e;
}

Bytes BuildImage(uint32_t flags, const char* password, const std::vector<std::pair<std::string, std::string>>& entries,
                 const std::string& trailer = "") {
  PackageHandle p = PackageObjectNew(PKG_MODE_MULTI, flags);
  PackageObjectSetKey(p.get(), password, flags);
  std::string body;
  // The entry layout must follow the same flag the package was created with, or the list would be
  // read in the wrong form.
  for (const auto& [path, data] : entries) body += RawEntry(flags & PKG_TAGGED, path, data);
  // Bytes after the last entry let a test damage the list without harming the entries before it.
  body += trailer;
  p->cursor = 0;
  EXPECT_TRUE(VYRPackageWriteBytes(static_cast<uint32_t>(body.size()), p.get(), body.data()));
  Bytes image;
  EXPECT_TRUE(VYRPackageBuildImage(p.get(), &image));
  return image;
}

std::map<std::string, std::string> TreeOf(const std::string& root) {
  std::map<std::string, std::string> tree;
  // A folder that was never created counts as an empty tree, so "nothing written" can be compared
  // like other results.
  if (!std::filesystem::exists(root)) return tree;
  if (std::filesystem::is_regular_file(root)) {  // extracted into one file
    std::ifstream f(root, std::ios::binary);
    tree["."] = std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return tree;
  }
  for (auto& e : std::filesystem::recursive_directory_iterator(root)) {
    const std::string rel = std::filesystem::relative(e.path(), root).string();
    if (e.is_directory()) {
      // The trailing slash tells a folder from an empty file, whose stored content would also be
      // empty.
      tree[rel + "/"] = "";
    } else {
      std::ifstream f(e.path(), std::ios::binary);
      tree[rel] = std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
  }
  return tree;
}

// The defaulted comparison takes in every field, so a field added here becomes part of the match
// between the two ways of opening.
struct Outcome {
  uint32_t code = 0;
  std::map<std::string, std::string> tree;
  std::string extracted;
  std::vector<std::string> events;
  std::vector<std::string> temporaryFiles;
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  // The shows texts in the case table are searched for in this output, so a change of wording or
  // punctuation here breaks them. The map keeps file names sorted, whatever order the directory
  // was read in. Temporary files are compared but not printed.
  os << "code " << o.code << ", extracted \"" << o.extracted.substr(0, 40) << "\", files:";
  for (const auto& [k, v] : o.tree) os << " " << k << "(" << v.size() << ")";
  os << ", events:";
  for (const auto& e : o.events) os << " [" << e << "]";
  return os;
}

struct Case {
  const char* what;
  int entries;  // which entry list
  std::string nameFilter;
  std::string packageFilter;
  // When false, Run passes a null output path and the result is read from the package's extracted
  // bytes.
  bool toFolder;
  uint32_t bits;
  uint32_t handlerAnswer;  // what the error handler answers (repeat when non-zero)
  const char* shows;       // part of the outcome printed, proving the case does what it says
};

class DeferredExtractTest : public ::testing::Test {
 protected:
  // These settings belong to no single package, so they are put back here, which also happens when
  // a test stops early at a failed ASSERT.
  void TearDown() override {
    VYRPackageSetExpansionLimits(PackageExpansionLimits());
    VYRSetApplicationPackage(nullptr);
    VfsClear();
  }

  Outcome Run(const std::string& packagePath, const char* password, bool deferred, const Case& c,
              const std::string& outRel) {
    Outcome o;
    PackageHandle p = deferred ? VYRPackageOpenDeferred(packagePath, password, nullptr, 0)
                               : VYRPackageOpen(packagePath, password, nullptr, 0);
    EXPECT_TRUE(p);
    if (!p) return o;
    // If the deferred opening had quietly loaded the body, the test would compare the whole-body
    // path with itself.
    EXPECT_EQ(p->bodyDeferred, deferred);
    const std::string out = dir.win(outRel);
    p->errorHandler = [&o, &c, out](uint32_t code, const std::string& output, const std::string& entry) {
      // The two runs write to differently named folders, so that prefix is cut off before the
      // events are compared.
      std::string rel = output.size() >= out.size() ? output.substr(out.size()) : output;
      o.events.push_back(std::to_string(code) + " " + rel + " " + entry);
      return c.handlerAnswer;
    };
    o.code = VYRPackageExtract(p.get(), nullptr, false, c.toFolder ? out.c_str() : nullptr, c.nameFilter,
                               c.packageFilter, password, c.bits);
    o.extracted.assign(p->extracted.begin(), p->extracted.end());
    // The min keeps substr from throwing when a path is shorter than the output folder; such a
    // path becomes an empty string.
    for (const auto& t : p->temporaryFiles) o.temporaryFiles.push_back(t.substr(std::min(t.size(), out.size())));
    // Taken after the extraction has returned, so it shows the final state on disk, including what
    // was written before an error ended the run.
    o.tree = TreeOf(dir.hostPath(outRel));
    return o;
  }

  TempDir dir;
};

TEST_F(DeferredExtractTest, EntryByEntryExtractionMatchesTheWholeBodyExtraction) {
  std::string large(200 * 1024 + 7, 'b');
  // Scattered digits, the first at offsets 0, 61 and 122, make a misplaced or repeated block
  // visible in data that is otherwise all "b". The total of 204,807 bytes is deliberately not a
  // round size.
  for (size_t i = 0; i < large.size(); i += 61) large[i] = static_cast<char>('0' + i % 10);
  // A complete package stored as an entry of the outer one, for the cases that look for a file
  // inside inner.pkg.
  const Bytes inner = BuildImage(PKG_TAGGED | PKG_COMPRESSED, nullptr, {{"1\\deep.txt", "deep inside"}});
  const std::vector<std::pair<std::string, std::string>> kEntries[] = {
      {{"0\\docs", ""},
       {"1\\docs\\a.txt", "alpha"},
       {"1\\docs\\big.bin", large},
       {"1\\top.txt", "top"},
       {"1\\renamed.txt:file(name=other.txt)", "renamed"},
       {"1\\later.txt:opt(provisional)", "provisional"},
       {"1\\inner.pkg", std::string(inner.begin(), inner.end())},
       {"1\\docs\\z.txt", "last"}},
      {{"1\\good.txt", "fine"},
       {"1\\..\\..\\escape.txt", "evil"},
       {"1\\sub\\", "no name"},
       {"1\\bad.txt:opt(nofail):file(name=..)", "bad name"},
       {"1\\after.txt", "after"}},
      {{"1\\one.txt", "one"}, {"1\\two.txt", "two"}},  // followed by a damaged entry
  };
  // A shows text that runs from "files:" to the closing comma, such as "files: top.txt(3),", pins
  // the complete list and so proves that nothing else was written. With hostile entries, answer 0
  // stops at the first error, while answer 1 goes on and a second event follows.
  const Case kCases[] = {
      {"everything to a folder", 0, "*", "*", true, 0, 0,
       "docs/big.bin(204807) docs/z.txt(4) inner.pkg(225) later.txt(11) other.txt(7) top.txt(3)"},
      {"a folder's files", 0, "\\docs\\*", "*", true, 0, 0,
       "files: docs/(0) docs/a.txt(5) docs/big.bin(204807) docs/z.txt(4),"},
      {"one entry by name", 0, "\\top.txt", "*", true, 0, 0, "files: top.txt(3),"},
      {"flattened", 0, "*", "*", true, EXTRACT_ROOT, 0, "a.txt(5) big.bin(204807)"},
      {"into one file", 0, "\\docs\\a.txt", "*", true, EXTRACT_FILE, 0, "files: .(5),"},
      {"one entry into memory", 0, "\\docs\\big.bin", "*", false, 0, 0, "extracted \"0bbbb"},
      {"a wildcard into memory", 0, "*.txt", "*", false, 0, 0, "extracted \"top\""},
      {"nothing matches", 0, "\\missing.txt", "*", true, 0, 0, "code 0, extracted \"\", files:,"},
      {"nested entry into memory", 0, "\\inner.pkg\\deep.txt", "*", false, EXTRACT_RECURSIVE, 0,
       "extracted \"deep inside\""},
      {"nested entry to a folder", 0, "\\inner.pkg\\deep.txt", "*", true, EXTRACT_RECURSIVE, 0, "files: deep.txt(11),"},
      {"plain files rewrapped", 0, "*", "*.bin", true, EXTRACT_COMPRESS, 0, "docs/big.bin(1223)"},
      {"hostile entries, handler ends", 1, "*", "*", true, 0, 0, "files: good.txt(4), events: [19 "},
      {"hostile entries, handler repeats", 1, "*", "*", true, 0, 1, "escape.txt] [19 "},
      {"escaping entry by name", 1, "\\..\\..\\escape.txt", "*", true, 0, 0, "code 19,"},
      {"nameless entry by name", 1, "\\sub\\", "*", true, 0, 0, "code 16,"},
      {"bad new name ignored", 1, "\\bad.txt", "*", true, 0, 0, "code 0,"},
      {"the entry after the hostile ones", 1, "\\after.txt", "*", true, 0, 0, "files: after.txt(5),"},
      {"damaged list", 2, "*", "*", true, 0, 0, "files: one.txt(3) two.txt(3),"},
      {"damaged list into memory", 2, "\\two.txt", "*", false, 0, 0, "extracted \"two\""},
      {"damaged list, name not found", 2, "\\three.txt", "*", true, 0, 0, "files:,"}  // 2 when tagged,
  };
  const struct {
    uint32_t flags;
    const char* password;
  } kPackages[] = {{0, nullptr},
                   {PKG_TAGGED, nullptr},
                   {PKG_COMPRESSED, nullptr},
                   {PKG_TAGGED | PKG_COMPRESSED | PKG_ENCRYPTED, "secret"}};
  int n = 0;
  for (const auto& k : kPackages) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.what) + ", flags " + std::to_string(k.flags));
      // Both trailers stop inside an entry's path length, which needs four bytes: the tagged one
      // opens an entry and gives two, the untagged one gives a single byte.
      const std::string trailer = c.entries == 2 ? ((k.flags & PKG_TAGGED) ? "//{XY" : std::string("\x05", 1)) : "";
      const Bytes image = BuildImage(k.flags, k.password, kEntries[c.entries], trailer);
      const std::string name = "p" + std::to_string(++n) + ".pkg";
      dir.Write(name, std::string(image.begin(), image.end()));
      const Outcome whole = Run(dir.win(name), k.password, false, c, "whole" + std::to_string(n));
      const Outcome streamed = Run(dir.win(name), k.password, true, c, "streamed" + std::to_string(n));
      std::ostringstream shown;
      shown << streamed;
      // Equality alone would also hold if both runs did nothing, so the outcome must first show
      // what the case is about.
      EXPECT_NE(shown.str().find(c.shows), std::string::npos) << shown.str();
      if (c.bits & EXTRACT_COMPRESS) {
        // A rewrapped entry is a new package with an identifier of its own: compare the rest.
        ASSERT_EQ(whole.tree.count("docs/big.bin"), 1u);
        // Without this check operator[] would add an empty entry and substr would throw, being
        // asked to start past its end.
        ASSERT_EQ(streamed.tree.count("docs/big.bin"), 1u);
        Outcome w = whole, s = streamed;
        w.tree["docs/big.bin"] = w.tree["docs/big.bin"].substr(kPackageHeaderSize);
        s.tree["docs/big.bin"] = s.tree["docs/big.bin"].substr(kPackageHeaderSize);
        EXPECT_EQ(s, w);
      } else {
        EXPECT_EQ(streamed, whole);
      }
    }
  }
  EXPECT_FALSE(dir.Exists("escape.txt"));
}

TEST_F(DeferredExtractTest, ADamagedListLoadedWholeIsCountedOnceAgainstTheLimit) {
  // The body fits the limit once, not twice: loading it for the whole-body walk must not count
  // it on top of itself.
  const std::string data(100 * 1024, 'd');
  // The unfinished entry at the end is what makes the deferred extraction turn to the whole body.
  const Bytes image = BuildImage(PKG_TAGGED | PKG_COMPRESSED, nullptr, {{"1\\d.bin", data}}, "//{XY");
  dir.Write("d.pkg", std::string(image.begin(), image.end()));
  PackageExpansionLimits limits;
  // The data is 100 KiB: counted once it fits within 150 KiB, counted twice it would reach 200 KiB
  // and be refused.
  limits.maxTotalBytes = 150 * 1024;
  VYRPackageSetExpansionLimits(limits);
  // Run reads neither the entry list number nor the shows text, so only the filters, folder
  // choice, bits and answer matter here.
  const Case c{"damaged", 2, "*", "*", true, 0, 0, ""};
  const Outcome whole = Run(dir.win("d.pkg"), nullptr, false, c, "whole");
  const Outcome streamed = Run(dir.win("d.pkg"), nullptr, true, c, "streamed");
  EXPECT_EQ(streamed, whole);
  // Two runs refused in the same way would also be equal, so the code and the extracted data are
  // checked as well.
  EXPECT_EQ(streamed.code, 0u);
  EXPECT_EQ(streamed.tree.at("d.bin"), data);
}

TEST_F(DeferredExtractTest, DeferredOpeningOpensWhatWholeOpeningOpens) {
  const Bytes good = BuildImage(PKG_TAGGED | PKG_COMPRESSED | PKG_ENCRYPTED, "pw", {{"1\\a.txt", "a"}});
  dir.Write("good.pkg", std::string(good.begin(), good.end()));
  // Dropping the last five bytes gives a file that is shorter than the package it was made from.
  Bytes cut(good.begin(), good.end() - 5);
  dir.Write("cut.pkg", std::string(cut.begin(), cut.end()));
  const struct {
    const char* file;
    const char* password;
  } kCases[] = {{"good.pkg", "pw"}, {"good.pkg", "wrong"}, {"cut.pkg", "pw"}, {"none.pkg", "pw"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.password);
    PackageHandle whole = VYRPackageOpen(dir.win(c.file), c.password, nullptr, 0);
    PackageHandle deferred = VYRPackageOpenDeferred(dir.win(c.file), c.password, nullptr, 0);
    // Only agreement is required: whether a wrong password or a cut file opens at all is left to
    // the whole opening to decide.
    ASSERT_EQ(deferred != nullptr, whole != nullptr);
    if (!whole) continue;
    EXPECT_TRUE(deferred->bodyDeferred);
    EXPECT_TRUE(deferred->content.empty());
    // Anything but extraction loads the body first, and finds the same one.
    ASSERT_TRUE(VYRPackageLoadBody(deferred.get()));
    // Loading fills content and clears the flag, after which the package must match one opened
    // whole, its stored size included.
    EXPECT_FALSE(deferred->bodyDeferred);
    EXPECT_EQ(deferred->content, whole->content);
    EXPECT_EQ(deferred->storedSize, whole->storedSize);
  }
  // A body past the expansion limit is refused at opening either way.
  PackageExpansionLimits tight;
  // The plain body is a single tagged entry of 4 + 7 + 4 + 1 bytes plus 12 of markers, 28 in all,
  // so a limit of 8 is exceeded. The deferred opening must notice this too, although it keeps no
  // body.
  tight.maxTotalBytes = 8;
  VYRPackageSetExpansionLimits(tight);
  EXPECT_FALSE(VYRPackageOpen(dir.win("good.pkg"), "pw", nullptr, 0));
  EXPECT_FALSE(VYRPackageOpenDeferred(dir.win("good.pkg"), "pw", nullptr, 0));
}

}  // namespace
}  // namespace vyr::package
