// A package's script entries run while it is extracted with "execute", in the real container:
// an entry's page that itself extracts a package with entries to run (on the same thread, inside
// the first page's run) runs them too, and both finish.
#include <gtest/gtest.h>

#include <string>

#include "tests/app/services/application.h"

namespace {

using vyr::testing::ReadFile;
using vyr::testing::ScriptPath;

TEST(PackageRuns, AnEntrysPageExtractsAndRunsAnotherPackage) {
  vyr::testing::Scratch dir;
  // The inner entry notes that it ran; the outer one makes the inner package, extracts it with
  // "execute" and notes what that answered.
  const std::string inner = "VYRCC.VYRWriteTextFile(" + ScriptPath(dir.File("inner.txt")) + ", 'inner ran', 0);";
  const std::string outer =
      "var q = new VYRPackage(" + ScriptPath(dir.File("inner.pkg")) + "); q.Open('');"
      "VYRCC.VYRWriteTextFile(" + ScriptPath(dir.File("outer.txt")) +
      ", 'outer extracted: ' + q.Extract(" + ScriptPath(dir.File("inner-out")) + ", '*', 'execute').ErrorCode, 0);";
  auto quoted = [](const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\\' ? std::string("\\\\") : c == '\'' ? std::string("\\'") : std::string(1, c);
    return out + "'";
  };
  vyr::testing::WriteApplication(
      dir, "var INNER = " + quoted(inner) + ", OUTER = " + quoted(outer) +
               ", INNER_PKG = " + ScriptPath(dir.File("inner.pkg")) + ", OUTER_PKG = " + ScriptPath(dir.File("outer.pkg")) +
               ", OUT = " + ScriptPath(dir.File("outer-out")) + ", RESULT = " + ScriptPath(dir.File("result.txt")) + ";\n" +
               R"js(
function make(path, entry, script) {
  var p = new VYRPackage(path);
  var made = [p.Create(VYRPKG_TYPE_MULTIPLE, '', 0).Success, p.AddData(entry, VYRPKG_CONTENT_TYPE_FILE, script, 0).Success,
              p.Close().Success];
  return made.join('/');
}
function ready() {
  var out = [make(INNER_PKG, '\\run\\inner.js:exec(immediate wait)', INNER),
             make(OUTER_PKG, '\\run\\outer.js:exec(immediate wait)', OUTER)];
  var p = new VYRPackage(OUTER_PKG);
  p.Open('');
  out.push(p.Extract(OUT, '*', 'execute').ErrorCode);
  VYRCC.VYRWriteTextFile(RESULT, out.join(' '), 0);
  VYRCC.VYRCCExit(0);
}
)js");
  const vyr::testing::Finished run = vyr::testing::RunApplication(dir);
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(ReadFile(dir.File("result.txt")), "true/true/true true/true/true 0") << run.log;
  EXPECT_EQ(ReadFile(dir.File("outer.txt")), "outer extracted: 0") << run.log;
  EXPECT_EQ(ReadFile(dir.File("inner.txt")), "inner ran") << run.log;
}

}  // namespace
