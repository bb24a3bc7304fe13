// A loader page that closes its own window as soon as it has loaded (a page that only runs its
// script) ends the application quietly, in the real container: its window going before start-up
// looks at it is no failure to open the loader. Which thread gets there first varies from run
// to run, so several such applications run at once.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/app/services/application.h"

namespace {

TEST(LoaderClose, ALoaderThatClosesItsWindowOnLoadEndsWithoutAnErrorBox) {
  constexpr int kRuns = 12;
  std::vector<std::unique_ptr<ScratchDir>> dirs;
  std::vector<vyr::test::Process> runs;
  for (int i = 0; i < kRuns; ++i) {
    dirs.push_back(std::make_unique<ScratchDir>("close"));
    char id[16];
    std::snprintf(id, sizeof id, "0x7A%02X", i);  // each its own application: none is handed to another
    vyr::testing::WriteApplication(*dirs.back(), "function ready() { window.close(); }", id);
    runs.push_back(vyr::testing::StartApplication(*dirs.back()));
  }
  for (int i = 0; i < kRuns; ++i) {
    std::string err;
    const int code = vyr::testing::FinishProcess(runs[i], &err);
    const std::string log = vyr::testing::ReadFile(dirs[i]->File("run.log"));
    EXPECT_EQ(code, 0) << "run " << i << ": " << err << log;
    EXPECT_EQ(log.find("Error during execution"), std::string::npos) << "run " << i << ": " << log;
  }
}

}  // namespace
