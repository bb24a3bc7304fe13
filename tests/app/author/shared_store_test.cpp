// The shared store of a window, as pages reach it through the real container: stores made with
// `new VYRGlobal()` share their values; the one a container object's "VYRGlobal" property gives
// sees the same member names but keeps its values under the container object's name, and it is
// a store (its lock and status members), not another container object.
#include <gtest/gtest.h>

#include <string>

#include "tests/app/author/running_container.h"

namespace {

using vyr::test::RunningContainer;
using vyr::test::WriteWhole;

const char kDefinitions[] = "application\r\n\tname: Shared Store\r\n\tversion: 1.0\r\n\tid: 0x5A\r\n";

}  // namespace

TEST(SharedStore, TheContainersStoreKeepsItsValuesUnderItsOwnName) {
  ScratchDir scratch("author-store");
  WriteWhole(scratch.File("Loader.def"), kDefinitions);
  // Each check that holds sets its bit of the exit code.
  WriteWhole(scratch.File("Loader.html"),
             "<html><body onload=\"start()\"><script>\n"
             "function start() {\n"
             "  var code = 0;\n"
             "  var made = new VYRGlobal();\n"
             "  made.visits = 5;\n"
             "  if (new VYRGlobal().visits === 5) code |= 1;\n"
             "  var reached = VYRCC.VYRGetContainer()[1].VYRGlobal;\n"
             "  reached.visits = 7;\n"
             "  if (made.visits === 5 && reached.visits === 7 && VYRCC.VYRGetContainer()[1].VYRGlobal.visits === 7) code |= 2;\n"
             "  if (reached.Success === true && reached.TryLock() === true) { reached.Release(); code |= 4; }\n"
             "  VYRCC.VYRCCExit(code);\n"
             "}\n"
             "</script></body></html>");
  RunningContainer app(scratch.path, {"--msgbox-answer=cancel", scratch.File("Loader.html")});
  ASSERT_TRUE(app.Started());
  EXPECT_EQ(app.Finish(), 1 | 2 | 4) << app.Err() << app.Log();
}
