// Window regions: the region becomes the window's shape for the display and belongs to the
// system afterwards, reads back as a copy, a null region takes it off, an empty region hides
// everything, and bad handles are refused without taking the caller's region.
#include "platform/window/window_region.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/error.h"

namespace {

LRESULT Proc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }

class WindowRegion : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSA wc{};
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = "WindowRegionTest";
    RegisterClassA(&wc);
    window_ = CreateWindowExA(0, "WindowRegionTest", "", WS_POPUP, 10, 10, 40, 30, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    objects_ = gdi::LiveObjectCount();
  }
  void TearDown() override {
    DestroyWindow(window_);
    EXPECT_EQ(gdi::LiveObjectCount(), objects_);  // nothing kept or leaked
  }
  static std::vector<RECT> Shape(HWND w) {
    std::vector<RECT> rects;
    platform::user::GetWindowShape(w, &rects);
    return rects;
  }
  HWND window_ = nullptr;
  size_t objects_ = 0;
};

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST_F(WindowRegion, TheRegionIsTheShapeAndReadsBackAsACopy) {
  HRGN probe = CreateRectRgn(0, 0, 0, 0);
  EXPECT_EQ(GetWindowRgn(window_, probe), 0);  // no region yet

  // A window cut to two bands: the top row without its corners, then the rest.
  HRGN region = CreateRectRgn(2, 0, 38, 1);
  HRGN body = CreateRectRgn(0, 1, 40, 30);
  CombineRgn(region, region, body, RGN_OR);
  DeleteObject(body);
  ASSERT_EQ(SetWindowRgn(window_, region, FALSE), 1);
  RECT taken{};
  EXPECT_EQ(GetRgnBox(region, &taken), RGN_ERROR);  // the system took it
  std::vector<RECT> shape = Shape(window_);
  ASSERT_EQ(shape.size(), 2u);
  EXPECT_TRUE(SameRect(shape[0], RECT{2, 0, 38, 1}));
  EXPECT_TRUE(SameRect(shape[1], RECT{0, 1, 40, 30}));
  EXPECT_FALSE(GetUpdateRect(window_, nullptr, FALSE));  // no redraw asked

  EXPECT_EQ(GetWindowRgn(window_, probe), COMPLEXREGION);
  EXPECT_TRUE(PtInRegion(probe, 2, 0));
  EXPECT_FALSE(PtInRegion(probe, 1, 0));
  EXPECT_TRUE(PtInRegion(probe, 0, 29));
  // The copy is the caller's own: changing it leaves the window's region alone.
  OffsetRgn(probe, 5, 5);
  EXPECT_EQ(Shape(window_).size(), 2u);
  EXPECT_TRUE(SameRect(Shape(window_)[0], RECT{2, 0, 38, 1}));

  // A new region replaces the old one; with redraw the window is to be painted again.
  ASSERT_EQ(SetWindowRgn(window_, CreateRectRgn(0, 0, 20, 20), TRUE), 1);
  EXPECT_EQ(GetWindowRgn(window_, probe), SIMPLEREGION);
  RECT box{};
  GetRgnBox(probe, &box);
  EXPECT_TRUE(SameRect(box, RECT{0, 0, 20, 20}));
  EXPECT_TRUE(GetUpdateRect(window_, nullptr, FALSE));

  // Null takes the region off: the whole window shows again.
  ASSERT_EQ(SetWindowRgn(window_, nullptr, FALSE), 1);
  EXPECT_TRUE(Shape(window_).empty());
  EXPECT_EQ(GetWindowRgn(window_, probe), 0);
  DeleteObject(probe);
}

TEST_F(WindowRegion, AnEmptyRegionHidesTheWholeWindow) {
  ASSERT_EQ(SetWindowRgn(window_, CreateRectRgn(0, 0, 0, 0), FALSE), 1);
  std::vector<RECT> shape = Shape(window_);
  ASSERT_FALSE(shape.empty());  // a region, not the absence of one
  for (const RECT& r : shape) EXPECT_TRUE(r.right <= r.left || r.bottom <= r.top);
  HRGN probe = CreateRectRgn(0, 0, 5, 5);
  EXPECT_EQ(GetWindowRgn(window_, probe), NULLREGION);
  EXPECT_FALSE(PtInRegion(probe, 1, 1));
  DeleteObject(probe);
}

TEST_F(WindowRegion, BadHandlesAreRefusedAndTheRegionStaysTheCallers) {
  HRGN region = CreateRectRgn(0, 0, 5, 5);
  HWND gone = CreateWindowExA(0, "WindowRegionTest", "", WS_POPUP, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr);
  DestroyWindow(gone);
  EXPECT_EQ(SetWindowRgn(gone, region, TRUE), 0);
  EXPECT_EQ(SetWindowRgn(nullptr, region, TRUE), 0);
  RECT box{};
  EXPECT_EQ(GetRgnBox(region, &box), SIMPLEREGION);  // still there for the caller
  HBRUSH notARegion = CreateSolidBrush(0);
  EXPECT_EQ(SetWindowRgn(window_, notARegion, FALSE), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(Shape(window_).empty());
  EXPECT_EQ(GetWindowRgn(gone, region), 0);
  ASSERT_EQ(SetWindowRgn(window_, CreateRectRgn(0, 0, 3, 3), FALSE), 1);
  EXPECT_EQ(GetWindowRgn(window_, notARegion), 0);
  EXPECT_EQ(GetWindowRgn(window_, nullptr), 0);
  DeleteObject(notARegion);
  DeleteObject(region);
}

}  // namespace
