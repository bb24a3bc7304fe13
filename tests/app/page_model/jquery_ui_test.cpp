// jQuery UI's widgets as an application's page uses them, in the real container on a private X
// server, worked through the display as a user would (xdotool): Debian's jQuery, jQuery UI and
// its base theme copied beside the page, the theme's sheet pulling in the others with @import.
// The tabs wear the theme's colours, a click on a tab shows its panel, a box dragged with the
// pointer moves by the pointer's distance, and typing into an autocomplete field opens its
// list with the matching words. The page logs where its parts are and what it heard.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/wiring/scratch.h"
#include "tests/interop/desktop/container.h"
#include "tests/interop/desktop/xvfb.h"
#include "tests/support/run_tool.h"

namespace {

namespace fs = std::filesystem;
using vyr::testing::ReadFile;
using vyr::testing::WriteFile;

constexpr char kJQuery[] = "/usr/share/javascript/jquery/jquery.js";
constexpr char kJQueryUi[] = "/usr/share/javascript/jquery-ui/jquery-ui.js";
constexpr char kTheme[] = "/usr/share/javascript/jquery-ui/themes/base";
// The theme's colour of an active tab (theme.css, .ui-state-active).
constexpr uint32_t kActiveTab = 0x007fff;
// Where the container's view starts on the screen (the window is placed there, no frame).
constexpr int kViewX = 40, kViewY = 50;

const char kPage[] = R"html(<!DOCTYPE html>
<html><head><title>Widgets</title>
<link rel="stylesheet" href="theme/all.css">
<script src="jquery.js"></script><script src="jquery-ui.js"></script>
<style>body { margin: 0; font-family: sans-serif; font-size: 13px; }</style>
</head><body onload="ready()">
<div id="tabs" style="position:absolute;left:0;top:0;width:380px">
  <ul><li><a href="#t1">First</a></li><li><a href="#t2">Second</a></li></ul>
  <div id="t1"><p>First panel</p></div><div id="t2"><p>Second panel</p></div>
</div>
<input id="auto" style="position:absolute;left:420px;top:10px;width:120px">
<div id="drag" style="position:absolute;left:420px;top:60px;width:60px;height:40px;background:#cde">drag</div>
<script>
var heard = {};
function tell(key, text) {
  heard[key] = text;
  VYRCC.VYRLog(key + '=' + text + '|');
  if (heard.TAB && heard.DRAG && heard.MENU) VYRCC.VYRCCExit(64);
}
function inside(el) {
  var o = $(el).offset();
  return Math.round(o.left + 4) + ',' + Math.round(o.top + 4);
}
function centre(el) {
  var o = $(el).offset();
  return Math.round(o.left + $(el).outerWidth() / 2) + ',' + Math.round(o.top + $(el).outerHeight() / 2);
}
window.onerror = function (message, file, line) { VYRCC.VYRLog('ERROR=' + message + ' at ' + line + '|'); };
function ready() {
  $('#tabs').tabs({activate: function (e, ui) {
    tell('TAB', $('#tabs').tabs('option', 'active') + ',' + $('#t2').is(':visible') + ',' + $('#t1').is(':visible'));
  }});
  var start;
  $('#drag').draggable({
    start: function () { start = $('#drag').offset(); },
    stop: function () {
      var end = $('#drag').offset();
      tell('DRAG', Math.round(end.left - start.left) + ',' + Math.round(end.top - start.top));
    }
  });
  $('#auto').autocomplete({source: ['apple', 'apricot', 'banana'], delay: 100, open: function () {
    tell('MENU', $('.ui-menu-item:visible').map(function () { return $(this).text(); }).get().join(','));
  }});
  VYRCC.VYRSetWindowPos('', 40, 50, 640, 300);
  VYRCC.VYRShowWindow(true);
  VYRCC.VYRLog('AT=' + [inside('#tabs li:eq(0)'), centre('#tabs li:eq(1) a'), centre('#drag'), centre('#auto')].join(';') + '|');
}
</script></body></html>
)html";

// The text the page logged after "<key>=" up to its closing "|".
std::string Logged(const std::string& log, const std::string& key) {
  size_t at = log.find(key + "=");
  if (at == std::string::npos) return "";
  at += key.size() + 1;
  return log.substr(at, log.find('|', at) - at);
}

int Xdotool(const std::string& display, std::vector<std::string> args) {
  args.insert(args.begin(), {"/usr/bin/env", "DISPLAY=" + display, "/usr/bin/xdotool"});
  return RunTool(args).status;
}

struct Point {
  int x = 0, y = 0;
};

TEST(JQueryUiWidgets, ThemedTabsDragAndAutocompleteAnswerTheUsersPointerAndKeys) {
  for (const char* file : {kJQuery, kJQueryUi}) {
    if (!fs::exists(file)) GTEST_SKIP() << file << " is not installed (scripts/install-deps.sh installs it)";
  }
  vyr::test::Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ScratchDir scratch("jquery-ui");
  const std::string& folder = scratch.path;
  fs::copy_file(kJQuery, folder + "/jquery.js");
  fs::copy_file(kJQueryUi, folder + "/jquery-ui.js");
  fs::copy(kTheme, folder + "/theme", fs::copy_options::recursive);
  WriteFile(folder + "/Loader.def", "application\r\n\tname: Widgets\r\n\tversion: 1.0.0.1\r\n\tid: 0x59\r\n");
  WriteFile(folder + "/Loader.html", kPage);
  vyr::test::Container app(x.Name(), folder, {folder + "/Loader.html"});
  ASSERT_TRUE(app.Started());
  const std::string logPath = folder + "/vyrcc.log";
  ASSERT_TRUE(vyr::test::Eventually([&] { return app.ExitCode() != -1 || !Logged(ReadFile(logPath), "AT").empty(); }))
      << ReadFile(logPath);
  ASSERT_EQ(app.ExitCode(), -1) << ReadFile(logPath);
  // Just inside the first tab's corner; the middle of the second tab's link, of the box and of
  // the field; on the screen.
  std::vector<Point> at;
  std::istringstream places(Logged(ReadFile(logPath), "AT"));
  for (std::string place; std::getline(places, place, ';');) {
    Point p;
    ASSERT_EQ(sscanf(place.c_str(), "%d,%d", &p.x, &p.y), 2) << place;
    at.push_back(Point{p.x + kViewX, p.y + kViewY});
  }
  ASSERT_EQ(at.size(), 4u) << ReadFile(logPath);
  // The active tab is painted in the theme's colour: its sheet came in through two @imports.
  EXPECT_TRUE(vyr::test::Eventually([&] { return x.Pixel(at[0].x, at[0].y) == kActiveTab; }))
      << std::hex << x.Pixel(at[0].x, at[0].y) << "\n" << ReadFile(logPath);

  const auto xy = [](int v) { return std::to_string(v); };
  ASSERT_EQ(Xdotool(x.Name(), {"mousemove", xy(at[1].x), xy(at[1].y), "click", "1"}), 0);
  ASSERT_TRUE(vyr::test::Eventually([&] { return !Logged(ReadFile(logPath), "TAB").empty(); })) << ReadFile(logPath);

  ASSERT_EQ(Xdotool(x.Name(), {"mousemove", xy(at[2].x), xy(at[2].y), "mousedown", "1"}), 0);
  for (int step = 1; step <= 4; ++step) {
    ASSERT_EQ(Xdotool(x.Name(), {"mousemove", xy(at[2].x + 30 * step), xy(at[2].y + 15 * step)}), 0);
  }
  ASSERT_EQ(Xdotool(x.Name(), {"mouseup", "1"}), 0);
  ASSERT_TRUE(vyr::test::Eventually([&] { return !Logged(ReadFile(logPath), "DRAG").empty(); })) << ReadFile(logPath);

  ASSERT_EQ(Xdotool(x.Name(), {"mousemove", xy(at[3].x), xy(at[3].y), "click", "1"}), 0);
  ASSERT_EQ(Xdotool(x.Name(), {"type", "ap"}), 0);
  ASSERT_TRUE(vyr::test::Eventually([&] { return app.ExitCode() != -1; })) << ReadFile(logPath);
  EXPECT_EQ(app.ExitCode(), 64);

  const std::string log = ReadFile(logPath);
  EXPECT_EQ(Logged(log, "ERROR"), "") << log;
  EXPECT_EQ(Logged(log, "TAB"), "1,true,false") << log;  // the second tab active, its panel alone shown
  EXPECT_EQ(Logged(log, "DRAG"), "120,60") << log;       // the pointer's way
  EXPECT_EQ(Logged(log, "MENU"), "apple,apricot") << log;
}

}  // namespace
