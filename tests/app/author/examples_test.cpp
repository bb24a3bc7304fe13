// The examples of the reference of the script objects run as an author would paste them: each
// page's example (the "```js" block under "## Example" in docs/script-objects/) becomes the body
// of a function of a script file that a loader page calls on load, in the real container without
// a display. The example runs to its end (the page then ends the application with its own code,
// or an example that goes on after it returns ends it itself with 0) and raises no script error: the container would show the error box, whose Cancel ends the
// application with code 1, and write the error with its file and line to the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/app/author/running_container.h"

namespace {

using vyr::test::ReadWhole;
using vyr::test::RunningContainer;
using vyr::test::WriteWhole;

const char kDefinitions[] = "application\r\n\tname: Examples\r\n\tversion: 1.0\r\n\tid: 0x59\r\n";
// The code the page ends with once the example returned.
constexpr int kRanToItsEnd = 42;
// An example that goes on after it returns (a call placed, answered and hung up) ends the
// application itself once it is done, with this code.
constexpr int kEndedItself = 0;

// Whether the example ends the application itself rather than when it returns.
bool EndsItself(const std::string& example) { return example.find("VYRCC.VYRCCExit(") != std::string::npos; }

// The central objects an author meets first: their pages must be there with their examples.
const char* const kCentralObjects[] = {"VYRCC", "VYRList", "VYRSQLite", "VYRINIFile", "VYRDictionary"};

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
  bool endsItself = false;
  std::unique_ptr<ScratchDir> scratch;
  std::unique_ptr<RunningContainer> app;
};

// Starts the container on the object's example.
ExampleRun Start(const std::string& object, const std::string& example) {
  ExampleRun run;
  run.object = object;
  run.endsItself = EndsItself(example);
  run.scratch = std::make_unique<ScratchDir>("author-example");
  const std::string dir = run.scratch->path;
  WriteWhole(run.scratch->File("Loader.def"), kDefinitions);
  WriteWhole(run.scratch->File("example.js"), "function example() {\n" + example + "}\n");
  WriteWhole(run.scratch->File("Loader.html"),
             "<html><head><title>Example</title><script src=\"example.js\"></script></head>\n"
             "<body onload=\"example();" +
                 (EndsItself(example) ? std::string() : " VYRCC.VYRCCExit(" + std::to_string(kRanToItsEnd) + ");") +
                 "\">\n"
             "<p id=\"text\">example</p></body></html>\n");
  run.app = std::make_unique<RunningContainer>(
      dir, std::vector<std::string>{"--msgbox-answer=cancel", run.scratch->File("Loader.html")},
      std::vector<std::string>{"TEMP=" + dir, "TMP=" + dir, "HOME=" + dir, "XDG_CONFIG_HOME=" + dir + "/config"});
  return run;
}

}  // namespace

TEST(Examples, EveryExampleRunsToItsEndWithoutAScriptError) {
  const std::string pages = std::string(VYR_SOURCE_DIR) + "/docs/script-objects/";
  for (const char* object : kCentralObjects) {
    EXPECT_TRUE(std::filesystem::is_regular_file(pages + object + ".md")) << object << " has no page";
  }
  // Every page's example runs; a page without one is named.
  std::vector<std::string> objects;
  for (const auto& file : std::filesystem::directory_iterator(pages)) {
    if (file.path().extension() == ".md") objects.push_back(file.path().stem().string());
  }
  std::sort(objects.begin(), objects.end());
  ASSERT_GE(objects.size(), std::size(kCentralObjects));
  // A few containers run side by side; each has its folder, its %TEMP%, its home, its own
  // registry and its log.
  constexpr size_t kAtOnce = 4;
  for (size_t first = 0; first < objects.size(); first += kAtOnce) {
    std::vector<ExampleRun> runs;
    for (size_t i = first; i < objects.size() && i < first + kAtOnce; ++i) {
      const std::string example = ExampleOf(ReadWhole(pages + objects[i] + ".md"));
      EXPECT_FALSE(example.empty()) << objects[i] << " has no example";
      if (example.empty()) continue;
      runs.push_back(Start(objects[i], example));
      EXPECT_TRUE(runs.back().app->Started()) << objects[i];
    }
    for (ExampleRun& run : runs) {
      SCOPED_TRACE(run.object);
      const int code = run.app->Finish();
      const std::string log = run.app->Log();
      EXPECT_EQ(code, run.endsItself ? kEndedItself : kRanToItsEnd)
          << "the example did not run to its end\n" << run.app->Err() << log;
      EXPECT_EQ(log.find("VYRCCError"), std::string::npos) << log;
    }
  }
}
