// Forms of an application page sent as a user sends them: the real container on an X server
// with a window manager, keys and the pointer from xdotool. A click on a form's submit button
// and Enter in one of its text fields make the form hear submit (the page's handler keeps the
// page); a plain button and a disabled submit button send nothing. An empty field sits on its
// line as one with text does.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/interop/desktop/container.h"
#include "tests/interop/desktop/window_manager.h"
#include "tests/interop/desktop/xvfb.h"
#include "tests/support/run_tool.h"

namespace {

using vyr::test::Container;
using vyr::test::Eventually;
using vyr::test::Xvfb;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(FormSubmit, SubmitButtonsAndEnterInAFieldSendTheFormOthersDoNot) {
  Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ScratchDir scratch("author-submit");
  const std::string& folder = scratch.path;
  std::filesystem::create_directories(folder + "/home");
  vyr::test::WindowManager wm(x, folder + "/home");
  ASSERT_TRUE(wm.Ready()) << "openbox did not start";
  vyr::test::CopyTestApp("submit_app", folder);
  Container app(x.Name(), folder, {folder + "/Loader.html"});
  ASSERT_TRUE(app.Started());
  const std::string logFile = folder + "/vyrcc.log";
  auto logFrom = [&](size_t from) {
    const std::string log = ReadFile(logFile);
    return from < log.size() ? log.substr(from) : std::string();
  };
  auto xdotool = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/env", "DISPLAY=" + x.Name(), "/usr/bin/xdotool"});
    return RunTool(args);
  };
  ASSERT_TRUE(Eventually([&] { return app.ExitCode() != -1 || logFrom(0).find("] ready") != std::string::npos; },
                         std::chrono::seconds(90)))
      << logFrom(0);
  ASSERT_EQ(app.ExitCode(), -1);
  // An empty field sits on its line where a field with text does: typing the first character
  // does not move it.
  {
    const std::string log = logFrom(0);
    const size_t at = log.find("field tops ");
    ASSERT_NE(at, std::string::npos) << log;
    int empty = -1, full = -2;
    ASSERT_EQ(std::sscanf(log.c_str() + at, "field tops %d %d", &empty, &full), 2);
    EXPECT_EQ(empty, full) << "the empty field is not on the line of the field with text";
  }
  std::string window;
  ASSERT_TRUE(Eventually([&] {
    ToolResult r = xdotool({"search", "--onlyvisible", "--name", "^Submit Test$"});
    window = r.out.substr(0, r.out.find('\n'));
    return r.status == 0 && !window.empty();
  }, std::chrono::seconds(60))) << "the window did not show";
  auto click = [&](int px, int py) {
    return std::vector<std::string>{"mousemove", "--window", window, std::to_string(px), std::to_string(py),
                                    "click", "1"};
  };

  // Each step, what the log gets from it (the last line is the one waited for), and a line the
  // step must not give.
  struct Step {
    std::vector<std::vector<std::string>> actions;
    std::vector<std::string> heard;
    std::string never;
  };
  const std::vector<Step> steps = {
      // Enter in a field of a form with a submit button: the button's click, then submit.
      {{click(40, 20), {"type", "one"}, {"key", "Return"}}, {"click sa", "submit a [one]", "key up fa"}, ""},
      // A click on the submit button.
      {{click(160, 22)}, {"click sa", "submit a [one]"}, ""},
      // A button of type button is only clicked.
      {{click(40, 20), {"key", "End"}, click(225, 22)}, {"key up fa", "click ba"}, "submit"},
      // Enter in the one field of a form without buttons.
      {{click(40, 60), {"type", "two"}, {"key", "Return"}}, {"submit b [two]", "key up fb"}, ""},
      // A form whose submit button is disabled is not sent by Enter, nor by a click on it.
      {{click(40, 100), {"type", "3"}, {"key", "Return"}, click(160, 102), click(225, 22)},
       {"key up fc", "click ba"}, "submit"},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    const size_t from = ReadFile(logFile).size();
    for (const auto& a : s.actions) EXPECT_EQ(xdotool(a).status, 0) << "step " << i << ": " << a.front();
    std::string got;
    const bool heard = Eventually([&] {
      got = logFrom(from);
      size_t at = 0;
      for (const std::string& line : s.heard) {
        at = got.find(line, at);
        if (at == std::string::npos) return false;
        at += line.size();
      }
      return true;
    }, std::chrono::seconds(60));
    EXPECT_TRUE(heard) << "step " << i << " log:\n" << got;
    if (!s.never.empty()) {
      EXPECT_EQ(got.find(s.never), std::string::npos) << "step " << i << " log:\n" << got;
    }
  }
  EXPECT_EQ(app.ExitCode(), -1) << "the container ended";
}

}  // namespace
