// A page of the real container driven as a user drives it, for desktop tests: tools run on the
// test's display (xdotool for keys and the pointer), and the container's log read from a point
// on, where the page tells what it saw.
#pragma once

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/interop/desktop/container.h"
#include "tests/interop/desktop/xvfb.h"
#include "tests/support/run_tool.h"

namespace vyr::test {

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class Desktop {
 public:
  Desktop(Xvfb& x, const std::string& folder) : x_(x), log_(folder + "/vyrcc.log") {}

  ToolResult Tool(std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/env", "DISPLAY=" + x_.Name()});
    return RunTool(args);
  }
  void Do(const std::vector<std::string>& args) {
    std::vector<std::string> a = {"/usr/bin/xdotool"};
    a.insert(a.end(), args.begin(), args.end());
    EXPECT_EQ(Tool(a).status, 0) << args.front();
  }
  // The log's text from `from` on.
  std::string LogFrom(size_t from) {
    const std::string log = ReadWholeFile(log_);
    return from < log.size() ? log.substr(from) : std::string();
  }
  size_t LogSize() { return ReadWholeFile(log_).size(); }
  // Waits until a window titled `title` shows; `window` gets its id (as xdotool names it) and
  // `originX`/`originY` where its client area's corner is on the screen.
  bool ShownWindow(const std::string& title, std::string* window, int* originX, int* originY) {
    if (!Eventually([&] {
          ToolResult r = Tool({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"});
          *window = r.out.substr(0, r.out.find('\n'));
          return r.status == 0 && !window->empty();
        }, std::chrono::seconds(60))) {
      return false;
    }
    xcb_translate_coordinates_reply_t* r = xcb_translate_coordinates_reply(
        x_.Connection(), xcb_translate_coordinates(x_.Connection(), std::stoul(*window), x_.Root(), 0, 0), nullptr);
    if (r == nullptr) return false;
    *originX = r->dst_x;
    *originY = r->dst_y;
    free(r);
    return true;
  }
  // Waits until the page logs a line starting with `start` while `app` runs; `rest` gets the
  // line from `start` on.
  bool Logged(Container& app, const std::string& start, std::string* rest) {
    return Eventually([&] {
      const std::string log = LogFrom(0);
      const size_t at = log.find(start);
      if (at == std::string::npos || app.ExitCode() != -1) return false;
      *rest = log.substr(at, log.find('\n', at) - at);
      return true;
    }, std::chrono::seconds(90));
  }
  // Does the step and waits until the log, from before the step on, holds `line`.
  bool Heard(const std::vector<std::string>& step, const std::string& line) {
    const size_t from = LogSize();
    if (!step.empty()) Do(step);
    return Eventually([&] { return LogFrom(from).find(line) != std::string::npos; }, std::chrono::seconds(60));
  }

 private:
  Xvfb& x_;
  std::string log_;
};

}  // namespace vyr::test
