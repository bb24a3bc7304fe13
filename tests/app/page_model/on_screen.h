// A library page of the tests on a private X server (Xvfb) in the real container: the user's
// pointer and keys through xdotool, what the page logged, and what the screen shows.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/app/page_model/library_app.h"
#include "tests/interop/desktop/container.h"
#include "tests/interop/desktop/xvfb.h"
#include "tests/support/run_tool.h"

namespace vyr::test::pages {

// The colours every scroll bar is drawn in: its track and its thumb.
constexpr uint32_t kTrack = 0xF0F0F0;
constexpr uint32_t kThumb = 0xA0A0A0;

// The page on a private X server: the user's pointer and keys, and what the screen shows.
class OnScreen {
 public:
  explicit OnScreen(LibraryApp& app) : app_(app) {
    if (x_.Ready()) {
      vyrcc_ = std::make_unique<vyr::test::Container>(x_.Name(), app.Folder(),
                                                      std::vector<std::string>{app.File("Loader.html")});
    }
  }
  // False without an X server; a container that did not start fails the test.
  bool Ready() const { return x_.Ready(); }
  bool Started() const { return vyrcc_ != nullptr && vyrcc_->Started(); }
  // Waits until the page logged exactly "<key>=<want>|", or ended.
  bool Heard(const std::string& key, const std::string& want) {
    const std::string line = "] " + key + "=" + want + "|";
    return vyr::test::Eventually(
               [&] { return app_.Log().find(line) != std::string::npos || vyrcc_->ExitCode() != -1; }) &&
           app_.Log().find(line) != std::string::npos;
  }
  // Waits until the page logged `key`; what it gave ("(none)" when the page ended first).
  std::string Text(const std::string& key) {
    vyr::test::Eventually([&] { return Logged(app_.Log(), key) != "(none)" || vyrcc_->ExitCode() != -1; });
    return Logged(app_.Log(), key);
  }
  // Waits until the page logged `key`; the places ("x,y" in the view, ';' between) it gave.
  std::vector<std::pair<int, int>> Places(const std::string& key) {
    std::vector<std::pair<int, int>> out;
    if (!vyr::test::Eventually([&] { return Logged(app_.Log(), key) != "(none)" || vyrcc_->ExitCode() != -1; }))
      return out;
    const std::string text = Logged(app_.Log(), key);
    for (size_t at = 0; at < text.size();) {
      int x = 0, y = 0;
      if (sscanf(text.c_str() + at, "%d,%d", &x, &y) != 2) break;
      out.emplace_back(x + kViewX, y + kViewY);
      const size_t next = text.find(';', at);
      at = next == std::string::npos ? text.size() : next + 1;
    }
    return out;
  }
  int Xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/env", "DISPLAY=" + x_.Name(), "/usr/bin/xdotool"});
    return RunTool(args).status;
  }
  int Click(std::pair<int, int> at) {
    return Xdotool({"mousemove", std::to_string(at.first), std::to_string(at.second), "click", "1"});
  }
  // The screen's pixels (0xRRGGBB) of the rectangle at (x, y), `width` by `height`.
  std::vector<uint32_t> Pixels(int x, int y, int width, int height) { return x_.Screenshot(x, y, width, height); }
  // What the display's clipboard holds now, as another program (xclip) reads it; empty when
  // nothing holds it.
  std::string Clipboard() {
    return RunTool({"/usr/bin/env", "DISPLAY=" + x_.Name(), "/usr/bin/xclip", "-o", "-selection", "clipboard"}).out;
  }
  int ExitCode() { return vyrcc_->ExitCode(); }

 private:
  LibraryApp& app_;
  vyr::test::Xvfb x_;
  std::unique_ptr<vyr::test::Container> vyrcc_;
};

}  // namespace vyr::test::pages
