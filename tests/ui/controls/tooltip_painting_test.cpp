// Tips painted through the drawing layer: the border, the tip's background colour, the text in
// its colour, and a size that grows with the text and wraps at the maximum width.
#include <gtest/gtest.h>

#include "platform/user/controls.h"
#include "ui/controls/tooltip_painting.h"

namespace vyr::ui {
namespace {

TEST(TooltipPainting, TheTipIsPaintedInItsColoursOnItsSurface) {
  platform::user::RegisterCommonControlClasses();
  InstallTooltipPainting();
  HWND tip = CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, "", WS_POPUP | TTS_ALWAYSTIP, 0, 0, 0, 0, nullptr,
                             nullptr, nullptr, nullptr);
  char text[] = "Chamada recebida";
  TOOLINFOA tool{sizeof(TOOLINFOA), TTF_TRACK | TTF_ABSOLUTE, nullptr, 1, {}, nullptr, text, 0};
  ASSERT_TRUE(SendMessageA(tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool)));
  SendMessageA(tip, TTM_SETTIPBKCOLOR, 0x0000FFFF, 0);  // yellow (0x00BBGGRR)
  SendMessageA(tip, TTM_SETTIPTEXTCOLOR, 0x00800000, 0);  // dark blue
  SendMessageA(tip, TTM_TRACKPOSITION, 0, MAKELPARAM(10, 10));
  SendMessageA(tip, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&tool));
  int width = 0, height = 0;
  const uint32_t* px = GetWindowSurface(tip, &width, &height);
  ASSERT_NE(px, nullptr);
  EXPECT_GT(width, 60);
  EXPECT_GT(height, 10);
  EXPECT_EQ(px[0] & 0xFFFFFF, 0x646464u) << "border";
  EXPECT_EQ(px[width * (height - 1) + width - 1] & 0xFFFFFF, 0x646464u);
  EXPECT_EQ(px[width + 1] & 0xFFFFFF, 0xFFFF00u) << "background inside the border";
  int ink = 0;
  for (int i = 0; i < width * height; ++i) {
    const uint32_t rgb = px[i] & 0xFFFFFF;
    ink += (rgb != 0xFFFF00u && rgb != 0x646464u) ? 1 : 0;
  }
  EXPECT_GT(ink, 30) << "the text is drawn";

  // Wrapped at a maximum width, the tip gets narrower and taller.
  const LRESULT wide = SendMessageA(tip, TTM_GETBUBBLESIZE, 0, reinterpret_cast<LPARAM>(&tool));
  SendMessageA(tip, TTM_SETMAXTIPWIDTH, 0, 60);
  const LRESULT narrow = SendMessageA(tip, TTM_GETBUBBLESIZE, 0, reinterpret_cast<LPARAM>(&tool));
  EXPECT_LT(LOWORD(narrow), LOWORD(wide));
  EXPECT_GT(HIWORD(narrow), HIWORD(wide));
  DestroyWindow(tip);
  platform::user::SetTooltipDrawing(nullptr, nullptr);
}

}  // namespace
}  // namespace vyr::ui
