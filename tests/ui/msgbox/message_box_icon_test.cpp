// The icon of a message box: a picture named by its path (or address) shown left of the text,
// the text moved right by the icon and its gap, no icon with the icon bits 0xF0 or for a name
// that loads nothing, and animated strips shown one frame at a time.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/user/input.h"
#include "ui/image/draw.h"
#include "ui/image/image.h"
#include "tests/ui/msgbox/box_test_support.h"
#include "ui/msgbox/message_box.h"
#include "ui/window/window_record.h"

namespace vyr::ui {
namespace {

using namespace box_test;

const bool kHeadless = [] { return setenv("VYRCC_HEADLESS", "1", 1) == 0; }();

// The control's rectangle inside the box.
RECT InBox(HWND box, HWND control) {
  RECT b{}, c{};
  GetWindowRect(box, &b);
  GetWindowRect(control, &c);
  return {c.left - b.left, c.top - b.top, c.right - b.left, c.bottom - b.top};
}

// A BMP file of frames w x h side by side, each filled with its colour; removed with the object.
class Strip {
 public:
  Strip(const std::string& name, const std::vector<uint32_t>& colors, int w, int h)
      : path_(std::string(VYR_BINARY_DIR) + "/msgbox_icon_" + name + "_" + std::to_string(::getpid()) + ".bmp") {
    const int count = static_cast<int>(colors.size());
    HBITMAP bitmap = Create32BitDIBSection(w * count, h);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bitmap);
    for (int i = 0; i < count; ++i) gdi::FillRectColor(dc, {i * w, 0, (i + 1) * w, h}, colors[static_cast<size_t>(i)]);
    SelectObject(dc, old);
    DeleteDC(dc);
    saved_ = SaveBitmapFile(bitmap, path_) == 1;
    DeleteObject(bitmap);
  }
  ~Strip() { unlink(path_.c_str()); }
  bool Saved() const { return saved_; }
  std::string Spec(const std::string& options = "") const { return "C:" + path_ + options; }

 private:
  std::string path_;
  bool saved_ = false;
};

// Runs the box's messages (its frame timer among them) until `done` holds or a generous
// deadline passes.
bool PumpUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  }
  return true;
}

constexpr uint32_t kOrange = 0xFFE08000, kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF;

}  // namespace

TEST(MessageBoxIcon, APictureIconSitsLeftOfTheTextWhenItLoads) {
  Strip icon("plain", {kOrange}, 32, 24);
  ASSERT_TRUE(icon.Saved());
  struct Case {
    const char* what;
    std::string icon;
    uint32_t value;
    bool shown;
  };
  const std::vector<Case> cases = {
      {"a picture file", icon.Spec(), 0, true},
      {"a quoted picture file", "\"" + icon.Spec() + "\"", 0x10, true},
      {"a picture file in url()", "url(" + icon.Spec() + ")", 0, true},
      {"an address in url() nobody serves", "url(http://127.0.0.1:1/none.png)", 0, false},
      {"icon bits 0xF0", icon.Spec(), 0xF0, false},
      {"a file that is not there", "C:/nonexistent/none.bmp", 0, false},
      {"a name that is no path", "warning", 0, false},
      {"an address nobody serves", "http://127.0.0.1:1/none.png", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RECT iconRect{}, textRect{};
    uint32_t inside = 0;
    bool hasIcon = false;
    Input input([&](HWND box) {
      HWND control = Child(box, 5018);
      hasIcon = control != nullptr && IsWindowVisible(control);
      if (hasIcon) {
        iconRect = InBox(box, control);
        inside = Pixel(control, 16, 12);
      }
      textRect = RecordOfBox(box)->layout.text;
      PostMessageA(box, WM_KEYDOWN, VK_RETURN, 0);
    });
    MessageBoxRequest request;
    request.text = "The call was recorded.";
    request.icon = c.icon;
    request.value = c.value;
    EXPECT_EQ(VYRCCMessageBox(request), 1);
    EXPECT_EQ(hasIcon, c.shown);
    if (c.shown) {
      // At the margin (4, 4) at its own size; the text after it and a gap of 4.
      EXPECT_EQ(iconRect.left, 4);
      EXPECT_EQ(iconRect.top, 4);
      EXPECT_EQ(iconRect.right, 36);
      EXPECT_EQ(iconRect.bottom, 28);
      EXPECT_EQ(inside, kOrange);
      EXPECT_EQ(textRect.left, 40);
    } else {
      EXPECT_EQ(textRect.left, 4);
    }
  }
}

TEST(MessageBoxIcon, AnIconTallerThanTheTextMakesTheBoxTallEnough) {
  Strip icon("tall", {kOrange}, 16, 160);
  ASSERT_TRUE(icon.Saved());
  RECT iconRect{}, client{};
  Input input([&](HWND box) {
    HWND control = Child(box, 5018);
    ASSERT_NE(control, nullptr);
    iconRect = InBox(box, control);
    GetClientRect(box, &client);
    PostMessageA(box, WM_KEYDOWN, VK_RETURN, 0);
  });
  MessageBoxRequest request;
  request.text = "Short.";
  request.icon = icon.Spec();
  EXPECT_EQ(VYRCCMessageBox(request), 1);
  EXPECT_EQ(iconRect.bottom - iconRect.top, 160);
  EXPECT_GE(client.bottom, iconRect.bottom + 4);
}

TEST(MessageBoxIcon, AStripIconShowsOneFrameAtATime) {
  Strip strip("strip", {kRed, kGreen, kBlue}, 10, 10);
  ASSERT_TRUE(strip.Saved());
  struct Case {
    const char* what;
    std::string options;
    SIZE size;
    uint32_t first;
  };
  const std::vector<Case> cases = {
      {"first frame by default", ", motion, 10, 10", {10, 10}, kRed},
      {"the first frame chosen", ", motion, 10, 10, 0, 1", {10, 10}, kGreen},
      {"a first frame past the strip", ", motion, 10, 10, 0, 7", {10, 10}, kRed},
      {"a frame taller than the strip shows the whole picture", ", motion, 10, 40", {30, 10}, kRed},
      {"a frame wider than the strip shows the whole picture", ", motion, 40, 10", {30, 10}, kRed},
      {"no frame size shows the whole picture", ", motion", {30, 10}, kRed},
      {"frames one below the other", ", motion, 30, 5, 0, 1, vorient", {30, 5}, kRed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RECT iconRect{};
    uint32_t first = 0, last = 0;
    Input input([&](HWND box) {
      HWND control = Child(box, 5018);
      ASSERT_NE(control, nullptr);
      iconRect = InBox(box, control);
      first = Pixel(control, 5, 2);
      last = Pixel(control, iconRect.right - iconRect.left - 1, 2);
      PostMessageA(box, WM_KEYDOWN, VK_RETURN, 0);
    });
    MessageBoxRequest request;
    request.text = "Uploading";
    request.icon = strip.Spec(c.options);
    EXPECT_EQ(VYRCCMessageBox(request), 1);
    EXPECT_EQ(iconRect.right - iconRect.left, c.size.cx);
    EXPECT_EQ(iconRect.bottom - iconRect.top, c.size.cy);
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(last, c.size.cx == 10 ? c.first : kBlue);
  }
}

TEST(MessageBoxIcon, AStripWithAFrameRateRunsThroughItsFramesAndStopsWithTheBox) {
  Strip strip("running", {kRed, kGreen, kBlue}, 10, 10);
  ASSERT_TRUE(strip.Saved());
  std::vector<uint32_t> seen;
  Input input([&](HWND box) {
    HWND control = Child(box, 5018);
    ASSERT_NE(control, nullptr);
    // Red, then green, blue and red again, in that order.
    for (uint32_t color : {kRed, kGreen, kBlue, kRed}) {
      if (PumpUntil([&] { return Pixel(control, 5, 5) == color; })) seen.push_back(color);
    }
    PostMessageA(box, WM_KEYDOWN, VK_RETURN, 0);
  });
  MessageBoxRequest request;
  request.text = "Uploading";
  request.icon = strip.Spec(", motion, 10, 10, 25");
  EXPECT_EQ(VYRCCMessageBox(request), 1);
  EXPECT_EQ(seen, (std::vector<uint32_t>{kRed, kGreen, kBlue, kRed}));
  // The box is gone with its timer: nothing is left to run on this thread.
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
}

TEST(MessageBoxIcon, AnAnimatedPictureBodyIsOneFrameHighAndRunsThroughItsFrames) {
  Strip strip("body", {kRed, kGreen, kBlue}, 10, 10);
  ASSERT_TRUE(strip.Saved());
  RECT bodyRect{}, textRect{};
  std::vector<uint32_t> seen;
  uint32_t beside = 0;
  Input input([&](HWND box) {
    HWND body = Child(box, 5012);
    ASSERT_NE(body, nullptr);
    bodyRect = InBox(box, body);
    textRect = RecordOfBox(box)->layout.text;
    for (uint32_t color : {kRed, kGreen, kBlue}) {
      if (PumpUntil([&] { return Pixel(body, 5, 5) == color; })) seen.push_back(color);
    }
    // The frame is drawn at its own size, not stretched over the wider body, which shows the
    // box's background beside it.
    beside = Pixel(body, 15, 5);
    PostMessageA(box, WM_KEYDOWN, VK_RETURN, 0);
  });
  MessageBoxRequest request;
  request.text = "Uploading the recording";
  request.body = "IMAGE,-1,-1,0,\"" + strip.Spec(", motion, 10, 10, 25") + "\"";
  EXPECT_EQ(VYRCCMessageBox(request), 1);
  EXPECT_EQ(bodyRect.bottom - bodyRect.top, 10);                      // height -1: one frame's
  EXPECT_EQ(bodyRect.right - bodyRect.left, textRect.right - textRect.left);  // width -1: the text's
  EXPECT_EQ(seen, (std::vector<uint32_t>{kRed, kGreen, kBlue}));
  EXPECT_EQ(beside, kMessageBoxBackground) << std::hex << beside;
}

}  // namespace vyr::ui
