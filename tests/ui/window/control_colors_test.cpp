// Controls inside a skinned container window ask it for their colours while they paint: the
// window answers with the brush of each control's own skin, and the control's background and
// texts come out in the skin's colours; outside a skinned window they keep the system's.
#include <gtest/gtest.h>

#include <string>

#include "package/defs.h"
#include "platform/user/controls.h"
#include "ui/controls/control_painting.h"
#include "ui/skin/paint.h"
#include "ui/window/child_controls.h"
#include "ui/window/common_window_proc.h"
#include "ui/window/window_closing.h"
#include "platform/window/static_control.h"
#include "ui/window/window_record.h"

namespace vyr::ui {
namespace {

// Builds a skin with one layer from key and value pairs. Every key gets the prefix "#class.", so
// "layer1.type" is stored as "#class.layer1.type". Both colours are "#RRGGBB" strings. A call
// makes fresh definitions and a fresh skin, so two controls in a test never share one.
SkinHandle ColoredSkin(const char* back, const char* fore) {
  auto defs = package::DefsCreate();
  for (const auto& [k, v] : std::initializer_list<std::pair<std::string, std::string>>{
           {"layer1", "1"},
           {"layer1.type", "vector"},
           {"layer1.vector.round", "1"},
           {"layer1.vector.round.corners", "0,0,0,0"},
           {"layer1.state.default", "1"},
           {"layer1.state.default.color.back", back},
           {"layer1.state.default.color.fore", fore},
       }) {
    package::DefsSetValue(*defs, "#class." + k, v);
  }
  SkinHandle s = SKINCreateSkin(defs);
  SKINReadWindowParts(s.get());
  return s;
}

// Reads one pixel from the window's own surface as 0xRRGGBB, with the top byte masked off. Without
// a surface, or past the right or bottom edge, it gives 0xDEADBEEF, which no masked pixel can
// equal, so a comparison with a colour fails. The coordinates must not be negative, as just the
// upper bounds are tested.
uint32_t Pixel(HWND hwnd, int x, int y) {
  int width = 0, height = 0;
  const uint32_t* px = GetWindowSurface(hwnd, &width, &height);
  return px == nullptr || x >= width || y >= height ? 0xDEADBEEF : px[y * width + x] & 0xFFFFFF;
}

class ControlColors : public ::testing::Test {
 protected:
  // The control classes and the painter come before any window, since a window can be created only
  // from a registered class. The result of RegisterClassA is not looked at, so a class name still
  // registered from an earlier test does not stop the setup.
  void SetUp() override {
    platform::user::RegisterCommonControlClasses();
    platform::window::RegisterStaticControlClass();
    InstallControlPainting();
    WNDCLASSA wc{};
    wc.lpfnWndProc = CommonWindowProc;
    wc.lpszClassName = "ControlColorsTop";
    RegisterClassA(&wc);
    top = CreateWindowExA(0, "ControlColorsTop", "", WS_POPUP, 0, 0, 300, 200, nullptr, nullptr, nullptr, nullptr);
    // The top window gets its skin before a test adds children, so every child starts out inside a
    // skinned window.
    CreateWindowAliveEvent(top, ColoredSkin("#202020", "#FFFFFF"), "colours", 0);
  }
  // A test may have lost its window already, hence the check. The painter is set through a free
  // function and not held by the fixture, so it has to be taken out here or it would outlast the
  // test.
  void TearDown() override {
    if (IsWindow(top)) DestroyWindow(top);
    platform::user::SetControlPainter(nullptr);
  }
  // All children are 150 by 64 at the origin of the top window. The points the tests sample, such
  // as (140, 40) and (75, 30), must stay inside that size, or Pixel returns its marker value.
  HWND Child(const char* cls, DWORD style) {
    return CreateWindowExA(0, cls, "", WS_CHILD | WS_VISIBLE | style, 0, 0, 150, 64, top, nullptr, nullptr, nullptr);
  }
  HWND top = nullptr;
};

TEST_F(ControlColors, SkinnedControlsPaintInTheirSkinsColours) {
  HWND list = Child("LISTBOX", LBS_HASSTRINGS);
  SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("Chamada"));
  SKINAttachChildWindow(list, ColoredSkin("#336699", "#FFFF00"));
  // Sent rather than posted, so the painting is finished when the surface is read on the next
  // line.
  SendMessageA(list, WM_PAINT, 0, 0);
  // The point lies far to the right of the short text, so it shows plain background.
  EXPECT_EQ(Pixel(list, 140, 40), 0x336699u) << "the skin's back colour";
  EXPECT_NE(GetPropA(list, "BACKGROUNDBRUSH"), nullptr) << "the answered brush is kept";
  int yellow = 0;
  for (int y = 0; y < kListBoxItemHeight; ++y)
    for (int x = 0; x < 100; ++x) {
      const uint32_t p = Pixel(list, x, y);
      // Glyph edges may be blended with the background, so near yellow counts too: red and green
      // above 0xA0, blue below 0x80. The background 0x336699 fails all three tests and cannot be
      // counted by mistake.
      yellow += ((p >> 16) & 0xFF) > 0xA0 && ((p >> 8) & 0xFF) > 0xA0 && (p & 0xFF) < 0x80 ? 1 : 0;
    }
  EXPECT_GT(yellow, 10) << "the text in the skin's fore colour";

  HWND track = Child(TRACKBAR_CLASSA, TBS_NOTICKS);
  SKINAttachChildWindow(track, ColoredSkin("#008000", "#FFFFFF"));
  SendMessageA(track, WM_PAINT, 0, 0);
  EXPECT_EQ(Pixel(track, 140, 2), 0x008000u);

  // A control without a skin of its own is answered nothing and keeps the system colours.
  HWND plain = Child("LISTBOX", 0);
  SendMessageA(plain, WM_PAINT, 0, 0);
  // The constant is masked because Pixel drops the top byte.
  EXPECT_EQ(Pixel(plain, 140, 40), kControlWindowColor & 0xFFFFFF);
  EXPECT_EQ(GetPropA(plain, "BACKGROUNDBRUSH"), nullptr);
}

TEST_F(ControlColors, TransparentControlsEraseToTheirSkinsColour) {
  // The page's window makes the top window a container window.
  CreateWindowExA(0, "STATIC", "", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, top, reinterpret_cast<HMENU>(2000), nullptr, nullptr);
  HWND edit = Child("EDIT", 0);
  // Subclassing is what gives the edit box its TRANSPARENT property. The erasing below builds on
  // it, so the next line stops the test if it is missing.
  SubclassChildControl(edit);
  ASSERT_NE(GetPropA(edit, "TRANSPARENT"), nullptr);
  SKINAttachChildWindow(edit, ColoredSkin("#123456", "#FFFFFF"));
  HDC dc = GetDC(edit);
  // The answer is 1 whether or not anything was erased, as the second call below shows, so the
  // pixel has to tell the two cases apart.
  EXPECT_EQ(SendMessageA(edit, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0), 1);
  ReleaseDC(edit, dc);
  EXPECT_EQ(Pixel(edit, 75, 30), 0x123456u);
  // Switched off: nothing is erased.
  SetPropA(edit, "NOPAINTBACKGROUND", reinterpret_cast<HANDLE>(1));
  // A new skin in a different colour makes the check meaningful: an erase that still went through
  // would turn the pixel from 0x123456 to 0xFF0000.
  SKINAttachChildWindow(edit, ColoredSkin("#FF0000", "#FFFFFF"));
  dc = GetDC(edit);
  EXPECT_EQ(SendMessageA(edit, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0), 1);
  ReleaseDC(edit, dc);
  EXPECT_EQ(Pixel(edit, 75, 30), 0x123456u);
}

TEST_F(ControlColors, AHeaderWithASkinIsDrawnByIt) {
  HWND header = Child(WC_HEADERA, 0);
  HDITEMA item{};
  // Only the width is valid in the item. It covers x from 0 to 59, so the sample at 30 falls on it
  // and the one at 120 falls beyond it.
  item.mask = HDI_WIDTH;
  item.cxy = 60;
  SendMessageA(header, HDM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
  SubclassChildControl(header);
  SKINAttachChildWindow(header, ColoredSkin("#AA0000", "#FFFFFF"));
  SendMessageA(header, WM_PAINT, 0, 0);
  EXPECT_EQ(Pixel(header, 30, 40), 0xAA0000u) << "the item in the skin's colour";
  EXPECT_EQ(Pixel(header, 120, 40), 0xAA0000u) << "the area beyond the last item too";

  HWND plain = Child(WC_HEADERA, 0);
  // Subclassed just like the first header, so the skin is the one difference between the two.
  SubclassChildControl(plain);
  SendMessageA(plain, WM_PAINT, 0, 0);
  EXPECT_EQ(Pixel(plain, 120, 5), kControlFaceColor & 0xFFFFFF) << "without a skin the control paints itself";
}

TEST_F(ControlColors, ListViewsTakeTheirSkinsColoursAndTreesEmptyItems) {
  HWND list = Child(WC_LISTVIEWA, LVS_REPORT);
  EXPECT_EQ(ApplyListViewSkinColors(list), 0) << "no skin of its own";
  SKINAttachChildWindow(list, ColoredSkin("#336699", "#FFFF00"));
  ASSERT_EQ(ApplyListViewSkinColors(list), 1);
  // A COLORREF keeps red in its low byte, so "#336699" reads back as 0x996633 and "#FFFF00" as
  // 0x00FFFF.
  EXPECT_EQ(SendMessageA(list, LVM_GETBKCOLOR, 0, 0), 0x996633);
  EXPECT_EQ(SendMessageA(list, LVM_GETTEXTBKCOLOR, 0, 0), 0x996633);
  EXPECT_EQ(SendMessageA(list, LVM_GETTEXTCOLOR, 0, 0), 0x00FFFF) << "the text keeps the fore colour, readable";

  LVITEMA item{};
  item.mask = LVIF_TEXT;
  item.pszText = const_cast<char*>("x");
  SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
  // A zero mask sets the whole extended style. The grid lines are set first to show that the reset
  // adds its own bits and keeps those already there.
  SendMessageA(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_GRIDLINES);
  EXPECT_EQ(ResetListView(list), 1);
  EXPECT_EQ(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0), 0);
  EXPECT_EQ(SendMessageA(list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0), static_cast<LRESULT>(0x4430 | LVS_EX_GRIDLINES));
  HWND header = reinterpret_cast<HWND>(SendMessageA(list, LVM_GETHEADER, 0, 0));
  EXPECT_NE(GetPropA(header, kWindowParamProperty), nullptr) << "its header is subclassed";

  HWND tree = Child(WC_TREEVIEWA, 0);
  // Appends an item without text under the given parent and returns its handle.
  auto add = [&](HTREEITEM under) {
    TVINSERTSTRUCTA in{};
    in.hParent = under;
    in.hInsertAfter = TVI_LAST;
    return reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&in)));
  };
  HTREEITEM parent = add(TVI_ROOT);
  add(parent);
  add(parent);
  // Expanding sets both state bits that are checked after the deletion. Without this step they
  // would be clear from the start and the check would prove nothing.
  SendMessageA(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(parent));
  EXPECT_EQ(DeleteTreeViewChildren(tree, parent), TRUE);
  EXPECT_EQ(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(parent)), 0);
  EXPECT_EQ(SendMessageA(tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(parent), TVIS_EXPANDED | TVIS_EXPANDEDONCE), 0)
      << "collapsed and reset";
  EXPECT_EQ(DeleteTreeViewChildren(tree, parent), 0) << "nothing left to delete";

  HWND button = Child("BUTTON", 0);
  SKINAttachChildWindow(button, ColoredSkin("#000000", "#FFFFFF"));
  // The checked state is kept as a window property that exists while the button is checked and is
  // removed otherwise, so its presence is the answer.
  SetCheckedState(button, true);
  EXPECT_NE(GetPropA(button, "checked"), nullptr);
  SetCheckedState(button, false);
  EXPECT_EQ(GetPropA(button, "checked"), nullptr);
  EXPECT_EQ(IsSkinPaintedChild(button), 1) << "inside a window whose skin draws the frame";
  EXPECT_EQ(IsSkinPaintedChild(header), 1) << "a class outside the list";
}

}  // namespace
}  // namespace vyr::ui
