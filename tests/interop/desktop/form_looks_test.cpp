// How a page's controls look as the user moves through them, read from the screen of a real X
// server with a window manager: the real container shows an application page; Tab (from
// xdotool) moves the focus from a text field to a button, a checkbox, a drop-down list and a
// link. The focused control shows a ring and loses it with the focus, unless its style takes
// the outline away (`outline: none`, `outline: 0`); the field's caret goes when it loses the
// focus; a drop-down list keeps its width when its choice changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/interop/desktop/container.h"
#include "tests/interop/desktop/page_log.h"
#include "tests/interop/desktop/window_manager.h"
#include "tests/interop/desktop/xvfb.h"

namespace {

using vyr::test::Container;
using vyr::test::CountDifferent;
using vyr::test::Desktop;
using vyr::test::Eventually;
using vyr::test::Xvfb;

struct Box {
  int x = 0, y = 0, width = 0, height = 0;
};

// The black pixels' extent along the row through the middle of the list: its border's outer
// edges, as wide as the list is drawn.
int DrawnWidth(Xvfb& x, int originX, int originY, const Box& list) {
  const int row = originY + list.y + list.height / 2;
  const std::vector<uint32_t> pixels = x.Screenshot(originX, row, 290, 1);
  int first = -1, last = -1;
  for (int i = 0; i < static_cast<int>(pixels.size()); ++i) {
    const uint32_t p = pixels[i];
    if (((p >> 16) & 0xFF) < 0x40 && ((p >> 8) & 0xFF) < 0x40 && (p & 0xFF) < 0x40) {
      if (first < 0) first = i;
      last = i;
    }
  }
  return first < 0 ? 0 : last - first + 1;
}

TEST(FormLooks, FocusRingsFollowTheFocusTheCaretLeavesABlurredFieldAndAListKeepsItsWidth) {
  Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ScratchDir scratch("form-looks");
  const std::string& folder = scratch.path;
  std::filesystem::create_directories(folder + "/home");
  vyr::test::WindowManager wm(x, folder + "/home");
  ASSERT_TRUE(wm.Ready()) << "openbox did not start";
  vyr::test::CopyTestApp("looks_app", folder);
  Container app(x.Name(), folder, {folder + "/Loader.html"});
  ASSERT_TRUE(app.Started());
  Desktop d(x, folder);

  // The page says where its controls are.
  std::string ready;
  ASSERT_TRUE(d.Logged(app, "ready ", &ready)) << d.LogFrom(0);
  std::map<std::string, Box> boxes;
  {
    std::istringstream in(ready.substr(6));
    std::string id;
    Box b;
    while (in >> id >> b.x >> b.y >> b.width >> b.height) boxes[id] = b;
  }
  const std::vector<std::string> order = {"f", "b", "c", "s", "l", "n", "m"};
  for (const std::string& id : order) ASSERT_GT(boxes[id].width, 0) << id << " in " << ready;
  std::string window;
  int originX = 0, originY = 0;
  ASSERT_TRUE(d.ShownWindow("Looks Test", &window, &originX, &originY)) << "the window did not show";

  // A control's border box with three pixels around it, as the screen shows it.
  auto shot = [&](const std::string& id) {
    const Box& b = boxes[id];
    return x.Screenshot(originX + b.x - 3, originY + b.y - 3, b.width + 6, b.height + 6);
  };
  // What each control looks like before anything has the focus (the page's first paint).
  std::map<std::string, std::vector<uint32_t>> before;
  ASSERT_TRUE(Eventually([&] { return x.Pixel(originX + boxes["f"].x + 3, originY + boxes["f"].y + 3) == 0xFFFFFF; }));
  for (const std::string& id : order) before[id] = shot(id);
  const int listWidth = DrawnWidth(x, originX, originY, boxes["s"]);

  // A ring shows: at least a quarter of the dots a one-pixel dotted ring round the box has.
  auto ringShown = [&](const std::string& id) {
    const Box& b = boxes[id];
    return CountDifferent(shot(id), before[id]) >= (b.width + b.height) / 4;
  };
  auto asBefore = [&](const std::string& id) { return CountDifferent(shot(id), before[id]) == 0; };

  // A click in the field: its caret shows.
  ASSERT_TRUE(d.Heard({"mousemove", "--window", window, std::to_string(boxes["f"].x + 60),
                       std::to_string(boxes["f"].y + boxes["f"].height / 2), "click", "1"},
                      "focus f"));
  EXPECT_TRUE(Eventually([&] { return !asBefore("f"); })) << "the focused field shows no caret";
  // Tab by Tab: the control that gets the focus shows a ring, the one that loses it looks as it
  // did before (the field without its caret).
  for (size_t i = 1; i < order.size(); ++i) {
    const std::string& now = order[i];
    const std::string& was = order[i - 1];
    ASSERT_TRUE(d.Heard({"key", "Tab"}, "focus " + now)) << now;
    EXPECT_TRUE(Eventually([&] { return asBefore(was); })) << was << " still shows the focus";
    if (now == "n" || now == "m") {
      EXPECT_TRUE(asBefore(now)) << now << " shows a ring its style took away";
    } else {
      EXPECT_TRUE(Eventually([&] { return ringShown(now); })) << "no focus ring on " << now;
    }
    if (now == "s") {
      // The list chooses its long option by key: it stays as wide, and as wide as that option.
      ASSERT_TRUE(d.Heard({"key", "Down"}, "chosen 1"));
      int chosenWidth = 0;
      EXPECT_TRUE(Eventually([&] {
        chosenWidth = DrawnWidth(x, originX, originY, boxes["s"]);
        return chosenWidth == listWidth;
      })) << "the list was " << listWidth << " pixels wide with its short option, " << chosenWidth
          << " with its long one";
      // "A much longer option" in 13-pixel Arial is well over 80 pixels; "A" with the arrow's
      // room and the frame is under 45.
      EXPECT_GT(listWidth, 80 + 2 + 2 + 18);
      // The short option again, so that the list looks as it did before once the focus leaves.
      ASSERT_TRUE(d.Heard({"key", "Up"}, "chosen 0"));
    }
  }
  // Back round to the field.
  ASSERT_TRUE(d.Heard({"key", "Tab"}, "focus f"));
}

}  // namespace
