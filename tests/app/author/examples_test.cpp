// The examples of the reference of the script objects run as an author would paste them: each
// page's example (the "```js" block under "## Example" in docs/script-objects/) becomes the body
// of a function of a script file that a loader page calls on load, in the real container without
// a display. The example runs to its end (the page then ends the application with its own code)
// and raises no script error: the container would show the error box, whose Cancel ends the
// application with code 1, and write the error with its file and line to the log.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/app/author/running_container.h"

namespace {

using vyr::test::ReadWhole;
using vyr::test::RunningContainer;
using vyr::test::WaitFor;
using vyr::test::WriteWhole;

const char kDefinitions[] = "application\r\n\tname: Examples\r\n\tversion: 1.0\r\n\tid: 0x59\r\n";
// The code the page ends with once the example returned.
constexpr int kRanToItsEnd = 42;

// The objects whose examples run here: the central ones an author meets first, and those whose
// example needs nothing from outside the machine (no network peer, no sound card, no display).
const char* const kObjects[] = {
    "VYRCC",        "VYRList",          "VYRSQLite", "VYRINIFile",     "VYRDictionary",
    "VYRBinaryList", "VYRBinary",       "VYRCCGlobal", "VYRGlobal",    "VYRIBC",
    "VYRRegKey",    "VYRThread",        "VYRMenu",   "VYRImageList",   "VYRCCObjectScope",
    "VYRPackage",   "VYRHTTPServer",    "VYRHTTP",   "VYRNetworkMonitor", "VYRHostMonitor",
    "VYRRadio",     "VYRDrova",         "VYRSystemService",
};

// The text of the first "```js" block after "## Example"; empty when there is none.
std::string ExampleOf(const std::string& page) {
  const size_t heading = page.find("\n## Example\n");
  if (heading == std::string::npos) return "";
  const size_t open = page.find("```js\n", heading);
  if (open == std::string::npos) return "";
  const size_t close = page.find("\n```", open + 6);
  if (close == std::string::npos) return "";
  return page.substr(open + 6, close - open - 6 + 1);
}

struct ExampleRun {
  std::string object;
  std::unique_ptr<ScratchDir> scratch;
  std::unique_ptr<RunningContainer> app;
};

// Starts the container on the object's example.
ExampleRun Start(const std::string& object, const std::string& example) {
  ExampleRun run;
  run.object = object;
  run.scratch = std::make_unique<ScratchDir>("author-example");
  const std::string dir = run.scratch->path;
  WriteWhole(run.scratch->File("Loader.def"), kDefinitions);
  WriteWhole(run.scratch->File("example.js"), "function example() {\n" + example + "}\n");
  WriteWhole(run.scratch->File("Loader.html"),
             "<html><head><title>Example</title><script src=\"example.js\"></script></head>\n"
             "<body onload=\"example(); VYRCC.VYRCCExit(" + std::to_string(kRanToItsEnd) + ");\">\n"
             "<p id=\"text\">example</p></body></html>\n");
  run.app = std::make_unique<RunningContainer>(
      dir, std::vector<std::string>{"--msgbox-answer=cancel", run.scratch->File("Loader.html")},
      std::vector<std::string>{"TEMP=" + dir, "TMP=" + dir, "HOME=" + dir, "XDG_CONFIG_HOME=" + dir + "/config"});
  return run;
}

}  // namespace

TEST(Examples, EveryExampleRunsToItsEndWithoutAScriptError) {
  const std::string pages = std::string(VYR_SOURCE_DIR) + "/docs/script-objects/";
  // A few containers run side by side; each has its folder, its %TEMP%, its home, its own
  // registry and its log.
  constexpr size_t kAtOnce = 4;
  const size_t count = sizeof kObjects / sizeof kObjects[0];
  for (size_t first = 0; first < count; first += kAtOnce) {
    std::vector<ExampleRun> runs;
    for (size_t i = first; i < count && i < first + kAtOnce; ++i) {
      const std::string example = ExampleOf(ReadWhole(pages + kObjects[i] + ".md"));
      EXPECT_FALSE(example.empty()) << kObjects[i] << " has no example";
      if (example.empty()) continue;
      runs.push_back(Start(kObjects[i], example));
      EXPECT_TRUE(runs.back().app->Started()) << kObjects[i];
    }
    for (ExampleRun& run : runs) {
      SCOPED_TRACE(run.object);
      const int code = run.app->Finish();
      const std::string log = run.app->Log();
      EXPECT_EQ(code, kRanToItsEnd) << "the example did not run to its end\n" << run.app->Err() << log;
      EXPECT_EQ(log.find("VYRCCError"), std::string::npos) << log;
    }
  }
}
