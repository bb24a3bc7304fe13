// The real container executable with an application page that makes two child containers in
// its elements, the second naming the first in its "RelatedTo": the first child's page hears
// the second child's page open, and ends the container with the code that says so.
#include <gtest/gtest.h>

#include <string>

#include "tests/interop/desktop/container.h"
#include "tests/interop/desktop/xvfb.h"
#include "tests/support/run_tool.h"

namespace {

using vyr::test::Container;
using vyr::test::Eventually;
using vyr::test::Xvfb;

TEST(ContainerRelations, TheContainerAnElementRelatesToHearsItsNewPageOpen) {
  Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ScratchDir scratch("related");
  const std::string& folder = scratch.path;
  vyr::test::CopyTestApp("related_app", folder, {"Loader.html", "Loader.def", "a.html", "b.html"});
  Container app(x.Name(), folder, {folder + "/Loader.html"});
  ASSERT_TRUE(app.Started());
  ASSERT_TRUE(Eventually([&] { return app.ExitCode() != -1; }))
      << "the first child never heard the second open\n" << RunTool({"/bin/cat", folder + "/vyrcc.log"}).out;
  EXPECT_EQ(app.ExitCode(), 51);
}

}  // namespace
