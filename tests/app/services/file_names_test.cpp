// Names in the user's own language, in the real container: an application kept in a folder
// whose name has accents starts from the command line, and what its page writes, packs and
// extracts keeps its names on disk (UTF-8 there, Windows-1252 text in the page).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/app/services/application.h"

namespace {

namespace fs = std::filesystem;
using vyr::testing::ReadFile;

// A script string literal naming the host path in the container's form, each letter outside
// ASCII written as a \u escape, so that the page's text needs no particular encoding.
std::string ScriptPathOf(const std::string& utf8HostPath) {
  std::string out = "'C:";
  for (size_t i = 0; i < utf8HostPath.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(utf8HostPath[i]);
    if (c == '/') {
      out += "\\\\";
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // Two-byte sequences only: the letters of Western European names.
      const unsigned code = ((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8HostPath[++i]) & 0x3F);
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", code);
      out += escape;
    }
  }
  return out + "'";
}

TEST(AccentedNames, AnApplicationInAnAccentedFolderStartsAndItsFilesKeepTheirNames) {
  const ScratchDir dir("jos\xc3\xa9");  // /tmp/vyrcc-josé-XXXXXX
  const std::string source = dir.File("caf\xc3\xa9.txt");
  vyr::testing::WriteApplication(
      dir, "var SOURCE = " + ScriptPathOf(source) + ", PKG = " + ScriptPathOf(dir.File("r\xc3\xa9sum\xc3\xa9.pkg")) +
               ", OUT = " + ScriptPathOf(dir.File("d\xc3\xa9j\xc3\xa0")) +
               ", RESULT = " + ScriptPathOf(dir.File("result.txt")) + ";\n" + R"js(
function ready() {
  var out = [VYRCC.VYRWriteTextFile(SOURCE, 'from the page', 0)[0]];
  var p = new VYRPackage(PKG);
  out.push(p.Create('', VYRPKG_COMPRESS).ErrorCode);
  out.push(p.AddFile('na\u00efve.txt', SOURCE, 0).ErrorCode);
  out.push(p.AddData('\u00e9t\u00e9\\b.txt', '1', 'summer', 0).ErrorCode);
  out.push(p.Close(0).ErrorCode);
  p = new VYRPackage(PKG);
  out.push(p.Open('').ErrorCode);
  out.push(p.Extract(OUT, '*').ErrorCode);
  VYRCC.VYRWriteTextFile(RESULT, out.join(' '), 0);
  VYRCC.VYRCCExit(0);
}
)js");
  // The loader is named on the command line as a shell gives it: in UTF-8.
  const vyr::testing::Finished run = vyr::testing::RunApplication(dir);
  EXPECT_EQ(run.code, 0) << run.err << run.log;
  EXPECT_EQ(ReadFile(dir.File("result.txt")), "0 0 0 0 0 0 0") << run.log;
  EXPECT_EQ(ReadFile(source), "from the page");
  EXPECT_TRUE(fs::exists(dir.File("r\xc3\xa9sum\xc3\xa9.pkg")));
  EXPECT_EQ(ReadFile(dir.File("d\xc3\xa9j\xc3\xa0/na\xc3\xafve.txt")), "from the page");
  EXPECT_EQ(ReadFile(dir.File("d\xc3\xa9j\xc3\xa0/\xc3\xa9t\xc3\xa9/b.txt")), "summer");
}

}  // namespace
