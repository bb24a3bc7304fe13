// After the container's wiring, on a display, the edit fields' context menu offers paste
// exactly while another program (xclip) holds text in the display's clipboard. The menu itself
// is replaced by a recorder of its items, so that no popup waits for a click.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/wiring/wiring.h"
#include "platform/user/controls.h"
#include "platform/user/user.h"
#include "tests/app/wiring/scratch.h"
#include "tests/interop/desktop/clipboard_owner.h"
#include "tests/interop/desktop/xvfb.h"
#include "ui/window/child_controls.h"

namespace {

// The items the edit's context menu offers, as "Colar"-style texts.
std::vector<std::string> ContextMenuOf(HWND edit) {
  std::vector<std::string> shown;
  vyr::ui::SetEditContextMenuRunner([&](HWND, const std::vector<vyr::ui::EditMenuItem>& items, POINT) -> UINT {
    for (const vyr::ui::EditMenuItem& item : items) {
      if (item.command != 0) shown.emplace_back(item.text);
    }
    return 0;
  });
  SendMessageA(edit, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(edit), MAKELPARAM(10, 10));
  vyr::ui::SetEditContextMenuRunner(nullptr);
  return shown;
}

bool Offers(const std::vector<std::string>& items, const char* text) {
  for (const std::string& item : items) {
    if (item == text) return true;
  }
  return false;
}

}  // namespace

TEST(ContainerClipboard, EditMenuOffersPasteWhileTheDisplaysClipboardHoldsText) {
  vyr::test::Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  VYRInstallContainerWiring();
  ASSERT_TRUE(platform::user::StartPresenter(x.Name().c_str()));
  platform::user::RegisterCommonControlClasses();
  HWND top = CreateWindowExA(0, "BUTTON", "", WS_POPUP, 0, 0, 200, 100, nullptr, nullptr, nullptr, nullptr);
  HWND edit = CreateWindowExA(0, "EDIT", "typed", WS_CHILD | WS_VISIBLE, 0, 0, 100, 20, top, nullptr, nullptr, nullptr);
  vyr::ui::SubclassChildControl(edit);

  EXPECT_FALSE(Offers(ContextMenuOf(edit), "Colar")) << "the clipboard is empty";
  vyr::testing::Scratch dir;
  std::ofstream(dir.File("text"), std::ios::binary) << "pasted";
  {
    vyr::test::ClipboardOwner owner(x.Name(), dir.File("text"), x.Connection());
    ASSERT_TRUE(owner.Ready()) << "xclip did not take the selection";
    EXPECT_TRUE(Offers(ContextMenuOf(edit), "Colar"));
  }
  EXPECT_FALSE(Offers(ContextMenuOf(edit), "Colar")) << "the owner is gone";
  DestroyWindow(top);
  platform::user::StopPresenter();
}
