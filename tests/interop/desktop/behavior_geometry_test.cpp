// The real container executable on a real X server under a window manager, with a list element
// whose control is painted magenta. The user's clicks on the page's mark make the page move the
// element by its style, put text above it, widen it, give it a class with a margin, scroll the
// view, widen the window and hide the element; after each the page writes down where the element's client area is, and the
// control, found on the screen by its colour, sits exactly there, where the page's style says
// it must be; hidden, it is gone from the screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/interop/desktop/container.h"
#include "tests/interop/desktop/window_manager.h"
#include "tests/interop/desktop/xvfb.h"
#include "tests/support/run_tool.h"

namespace {

using vyr::test::Container;
using vyr::test::Eventually;
using vyr::test::WindowManager;
using vyr::test::WindowsPath;
using vyr::test::Xvfb;

constexpr uint32_t kMark = 0x00FF00, kControl = 0xFF00FF;
constexpr int kScreenWidth = 1024, kScreenHeight = 768;

// The element: right-aligned 20 pixels from the view's edge below a 20-pixel strip, 120 x 80
// inside a 2-pixel border, shifted by its style's left; its class may give it a top margin.
std::string Page(const std::string& report) {
  return R"html(<html><head><title>Geometry Test</title><style>.low { margin-top: 15px }</style></head>
<body style="margin:0;background:#ffffff" onload="ready()">
<div id="mark" style="position:fixed;left:0;top:0;width:12px;height:12px;background:#00FF00" onclick="next()"></div>
<div style="height:20px"></div>
<div id="above"></div>
<div id="l" style="position:relative;left:0;top:0;margin-left:auto;margin-right:20px;width:120px;height:80px;border:2px solid #000000;behavior:url(#default#VYRListView)"></div>
<div style="height:2000px"></div>
<script>
var l = document.getElementById('l'), step = 0;
function ready() {
  VYRCC.VYRSetWindowPos('', 40, 50, 400, 260);
  l.SetColor('#FF00FF', '#FF00FF', '#000000');
  VYRCC.VYRShowWindow(true);
  setTimeout(report, 50);
}
function report() {
  var r = l.getBoundingClientRect();
  VYRCC.VYRWriteTextFile(')html" + report + R"html(', [step, document.body.clientWidth, l.style.display == 'none' ? 0 : 1,
      r.left + l.clientLeft, r.top + l.clientTop, l.clientWidth, l.clientHeight].join(' '), 2);
}
function next() {
  step++;
  if (step == 1) l.style.left = '-40px';
  else if (step == 2) document.getElementById('above').innerHTML = '<div style="height:37px">&nbsp;</div>';
  else if (step == 3) l.style.width = '150px';
  else if (step == 4) l.className = 'low';
  else if (step == 5) document.body.scrollTop = 25;
  else if (step == 6) VYRCC.VYRSetWindowPos('', 40, 50, 460, 260);
  else if (step == 7) l.style.display = 'none';
  else { VYRCC.VYRCCExit(64); return; }
  setTimeout(report, 50);
}
</script>
</body></html>
)html";
}

struct Box {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Box&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Box& b) {
  return out << b.x << "," << b.y << " " << b.width << "x" << b.height;
}

// What the page wrote down: its step, its view's width, whether the element shows, and the
// element's client area in view coordinates.
struct Report {
  int step = -1, viewWidth = 0, shown = 0;
  Box client;
};
Report ReadReport(const std::string& path) {
  std::ifstream in(path);
  Report r;
  if (!(in >> r.step >> r.viewWidth >> r.shown >> r.client.x >> r.client.y >> r.client.width >> r.client.height))
    r.step = -1;
  return r;
}

class BehaviorGeometry : public ::testing::Test {
 protected:
  // The screen's top left pixel of the colour and the bounding box of every pixel of another.
  bool Find(Box* mark, Box* control) {
    const std::vector<uint32_t> px = x_.Screenshot(0, 0, kScreenWidth, kScreenHeight);
    if (px.size() != static_cast<size_t>(kScreenWidth) * kScreenHeight) return false;
    int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1;
    bool marked = false;
    for (int y = 0; y < kScreenHeight; ++y) {
      for (int x = 0; x < kScreenWidth; ++x) {
        const uint32_t p = px[static_cast<size_t>(y) * kScreenWidth + x];
        if (p == kMark && !marked) {
          marked = true;
          *mark = Box{x, y, 0, 0};
        } else if (p == kControl) {
          left = std::min(left, x);
          top = std::min(top, y);
          right = std::max(right, x);
          bottom = std::max(bottom, y);
        }
      }
    }
    *control = right < 0 ? Box{} : Box{left, top, right - left + 1, bottom - top + 1};
    return marked;
  }
  // The control's box in the view's coordinates (the mark is the view's top left corner);
  // empty when the control shows nowhere.
  Box ControlInView() {
    Box mark, control;
    if (!Find(&mark, &control)) return Box{-1, -1, -1, -1};
    if (control.width == 0) return control;
    return Box{control.x - mark.x, control.y - mark.y, control.width, control.height};
  }
  Xvfb x_;
};

TEST_F(BehaviorGeometry, TheListsControlStaysOnItsElementWhateverMovesIt) {
  if (!x_.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ScratchDir scratch("geometry");
  const std::string& folder = scratch.path;
  WindowManager wm(x_, folder);
  ASSERT_TRUE(wm.Ready()) << "openbox did not start";
  const std::string report = folder + "/report.txt";
  std::string escaped;
  for (char c : WindowsPath(report)) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
  std::ofstream(folder + "/Loader.html") << Page(escaped);
  std::ofstream(folder + "/Loader.def") << "application\n\tname: Geometry Test\n\tversion: 1.0.0.0\n\tid: 0x4C\n";

  Container app(x_.Name(), folder, {folder + "/Loader.html"});
  ASSERT_TRUE(app.Started());

  // Where the page's style puts the client area at each step, worked out from the style alone:
  // right-aligned (view width - 20 - border box width), 2 in for the border, 20 down below the
  // strip, then the step's own change.
  struct Step {
    int left, above, width, scroll;
    bool shown;
  } steps[] = {
      {0, 0, 120, 0, true},     // as loaded
      {-40, 0, 120, 0, true},   // style.left
      {-40, 37, 120, 0, true},  // a block put above it
      {-40, 37, 150, 0, true},  // style.width
      {-40, 52, 150, 0, true},  // a class with a top margin
      {-40, 52, 150, 25, true}, // the view scrolled
      {-40, 52, 150, 25, true}, // the window widened
      {-40, 52, 150, 25, false},
  };
  int viewWidth = 0;
  for (int i = 0; i < static_cast<int>(std::size(steps)); ++i) {
    const Step& s = steps[i];
    if (i > 0) {
      Box mark, control;
      ASSERT_TRUE(Find(&mark, &control)) << "step " << i << ": the page's mark is not on the screen";
      x_.Click(mark.x + 6, mark.y + 6);
    }
    Report r;
    ASSERT_TRUE(Eventually([&] {
      r = ReadReport(report);
      return app.ExitCode() != -1 || r.step == i;
    })) << "step " << i << ": the page wrote nothing";
    ASSERT_EQ(app.ExitCode(), -1);
    ASSERT_EQ(r.shown, s.shown ? 1 : 0);
    // The window grew 60 pixels wider: so did the view.
    if (i == 6) {
      EXPECT_EQ(r.viewWidth, viewWidth + 60);
    }
    viewWidth = r.viewWidth;
    if (s.shown) {
      const Box expected{r.viewWidth - 20 - (s.width + 4) + s.left + 2, 20 + s.above + 2 - s.scroll, s.width, 80};
      EXPECT_EQ(r.client, expected) << "step " << i << ": the page's own figures";
      Box seen;
      EXPECT_TRUE(Eventually([&] { return (seen = ControlInView()) == r.client; }, std::chrono::seconds(20)))
          << "step " << i << ": the control is at " << seen << ", its element's client area at " << r.client;
    } else {
      Box seen;
      EXPECT_TRUE(Eventually([&] { return (seen = ControlInView()).width == 0; }, std::chrono::seconds(20)))
          << "step " << i << ": the hidden element's control still shows at " << seen;
    }
  }
  Box mark, control;
  ASSERT_TRUE(Find(&mark, &control));
  x_.Click(mark.x + 6, mark.y + 6);
  ASSERT_TRUE(Eventually([&] { return app.ExitCode() != -1; })) << "the page never ended the container";
  EXPECT_EQ(app.ExitCode(), 64);
}

}  // namespace
