// The sizing border of a skinned window: each zone of the frame layer with the edges its
// sizing sides turn on, points near and away from the edges, and what an application bar
// keeps of the codes.
#include <gtest/gtest.h>

#include <memory>

#include "package/defs.h"
#include "ui/window/skin_frame.h"
#include "ui/window/window_closing.h"
#include "ui/window/window_record.h"

namespace vyr::ui {
namespace {

LRESULT Plain(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_NCDESTROY) RemoveWindowParam(h);
  return DefWindowProcA(h, m, w, l);
}

void RegisterFrameClass() {
  WNDCLASSA wc{};
  wc.lpfnWndProc = Plain;
  wc.lpszClassName = "SkinFrameWindow";
  RegisterClassA(&wc);
}

TEST(SkinFrame, BorderCodesFollowTheZoneAndTheSidesThatSize) {
  RegisterFrameClass();
  // A 100 x 100 window at (100, 100) whose frame corners are 10 pixels; border 4.
  HWND w = CreateWindowExA(0, "SkinFrameWindow", "", WS_POPUP, 100, 100, 100, 100, nullptr, nullptr, nullptr, nullptr);
  SkinHandle skin(new VYRBASESKIN);
  skin->layerCount = 1;
  SkinLayer& frame = skin->layers[0];
  frame.mesh.x[0] = 0, frame.mesh.x[1] = 10, frame.mesh.x[2] = 90, frame.mesh.x[3] = 100;
  frame.mesh.y[0] = 0, frame.mesh.y[1] = 10, frame.mesh.y[2] = 90, frame.mesh.y[3] = 100;
  frame.resizeBorder = 4;
  CreateWindowAliveEvent(w, skin, "Frame", 0);
  EXPECT_EQ(SkinFrameLayer(skin.get()), 0);

  struct Case {
    int sides;
    int x, y;  // screen
    int want;
  } cases[] = {
      // Top-left corner: near both edges, near one, near none.
      {15, 101, 101, HTTOPLEFT},
      {15, 101, 107, HTLEFT},
      {15, 107, 101, HTTOP},
      {15, 107, 107, HTNOWHERE},
      // Only the top sizes: 12 near the top, 0 near the left alone.
      {0x2, 101, 101, HTTOP},
      {0x2, 107, 101, HTTOP},
      {0x2, 101, 107, HTNOWHERE},
      {0x1, 101, 101, HTLEFT},
      // Edges and the other corners.
      {15, 150, 101, HTTOP},
      {15, 101, 150, HTLEFT},
      {15, 198, 150, HTRIGHT},
      {15, 150, 198, HTBOTTOM},
      {15, 198, 101, HTTOPRIGHT},
      {15, 101, 198, HTBOTTOMLEFT},
      {15, 198, 198, HTBOTTOMRIGHT},
      {0x8, 198, 198, HTBOTTOM},
      {0x4, 198, 198, HTRIGHT},
      {15 & ~0x4, 198, 150, HTNOWHERE},
      // The middle and far inside an edge zone size nothing; no sides, nothing at all.
      {15, 150, 150, HTNOWHERE},
      {15, 150, 107, HTNOWHERE},
      {0, 101, 101, HTNOWHERE},
  };
  for (const Case& c : cases) {
    frame.resizeSides = c.sides;
    EXPECT_EQ(SkinBorderHitTest(c.x, w, c.y), c.want) << "sides " << c.sides << " at " << c.x << "," << c.y;
  }
  DestroyWindow(w);
}

TEST(SkinFrame, TheContentLiesInsideTheFrameLayersClientArea) {
  RegisterFrameClass();
  HWND w = CreateWindowExA(0, "SkinFrameWindow", "", WS_POPUP, 10, 10, 200, 120, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  RECT r{};
  ASSERT_EQ(GetSkinClientRect(w, &r), 1);  // no skin: the whole window
  EXPECT_EQ(r.right, 200);
  EXPECT_EQ(r.bottom, 120);
  SkinHandle skin(new VYRBASESKIN);
  skin->layerCount = 1;
  skin->layers[0].client.area = SkinRect{4, 30, 6, 8};
  CreateWindowAliveEvent(w, skin, "Framed", 0);
  GetSkinClientRect(w, &r);  // the skin has no definitions: the system's frame
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.right, 200);
  skin->definitions = std::make_shared<vyr::package::DefsRecord>();
  GetSkinClientRect(w, &r);
  EXPECT_EQ(r.left, 4);
  EXPECT_EQ(r.top, 30);
  EXPECT_EQ(r.right, 194);
  EXPECT_EQ(r.bottom, 112);
  skin->layers[0].client.area = SkinRect{-50, 0, 300, 0};  // from the right edge; never inverted
  GetSkinClientRect(w, &r);
  EXPECT_EQ(r.left, 150);
  EXPECT_EQ(r.right, 150);
  DestroyWindow(w);
}

TEST(SkinFrame, ApplicationBarsSizeOnlyAwayFromTheirEdge) {
  struct Case {
    int edge, code, want;
  } cases[] = {
      {0, HTRIGHT, HTRIGHT}, {0, HTLEFT, HTNOWHERE}, {0, HTTOPRIGHT, HTNOWHERE},
      {2, HTLEFT, HTLEFT},   {2, HTRIGHT, HTNOWHERE}, {2, HTBOTTOM, HTNOWHERE},
      {1, HTBOTTOM, HTBOTTOM}, {3, HTTOP, HTTOP},
  };
  for (const Case& c : cases) EXPECT_EQ(AppBarSizingCode(c.edge, c.code), c.want) << c.edge << " " << c.code;
}

}  // namespace
}  // namespace vyr::ui
