// Formatting a drive asks the user first, in the container's own message box as the product
// wires it: a user who only presses Return keeps the drive (Cancel is the box's default), one
// who presses the button labelled OK has it formatted by the disk daemon. The daemon is the
// test's own on a private system bus; the drive is a USB stick of a device tree of our own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../platform/devices/device_tree.h"
#include "../../services/methods/method_call.h"
#include "app/wiring/wiring.h"
#include "platform/devices/devices.h"
#include "platform/path.h"
#include "platform/user/controls.h"
#include "platform/user/input.h"
#include "platform/user/user.h"
#include "services/methods/device_methods.h"
#include "tests/support/fake_disks.h"
#include "ui/msgbox/message_box.h"

namespace {

using vyr::services::methods_test::Answer;
using vyr::services::methods_test::Call;
using vyr::services::methods_test::T;

// The box's child button that shows this text; null when none.
HWND ButtonLabelled(HWND box, const std::string& label) {
  struct Find {
    std::string label;
    HWND found = nullptr;
  } find{label};
  EnumChildWindows(
      box,
      [](HWND child, LPARAM param) -> BOOL {
        auto* f = reinterpret_cast<Find*>(param);
        char text[64] = {};
        GetWindowTextA(child, text, sizeof text);
        if (f->label == text) f->found = child;
        return f->found == nullptr;
      },
      reinterpret_cast<LPARAM>(&find));
  return find.found;
}

}  // namespace

TEST(FormatDrive, ReturnKeepsTheDriveAndOnlyOKFormatsIt) {
  VYRInstallContainerWiring();
  vyr::testing::DeviceTree tree;
  platform::devices::SetDeviceTreeRoot(tree.sys(), tree.mounts());
  platform::SetDriveRoot('E', "/media/my stick");
  vyr::test::PrivateSystemBus bus;
  ASSERT_TRUE(bus.Ok());
  vyr::test::FakeDisks disks(bus, {{"sdb1", {}}});
  ASSERT_TRUE(disks.Ok());
  const std::string cancelled = std::to_string(static_cast<uint32_t>(-2));
  struct Case {
    const char* what;
    bool pressOk;
    Answer answer;
    std::vector<std::string> calls;
  } cases[] = {
      {"Return where the box put the focus", false, {"2", cancelled}, {}},
      {"the button labelled OK", true, {"0"}, {"Unmount sdb1", "Format sdb1 vfat"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool asked = false;
    vyr::ui::SetMessageBoxShownHook([&](HWND box) {
      asked = true;
      if (c.pressOk) {
        if (HWND ok = ButtonLabelled(box, "OK")) PostMessageA(ok, BM_CLICK, 0, 0);
      } else {
        PostMessageA(GetFocus(), WM_KEYDOWN, VK_RETURN, 0);
      }
    });
    EXPECT_EQ(Call(VYRCC_FORMATDRIVE, {T("e")}), c.answer);
    EXPECT_TRUE(asked);
    EXPECT_EQ(disks.Calls(), c.calls);
  }
  vyr::ui::SetMessageBoxShownHook(vyr::ui::AnswerMessageBoxWithoutDisplay);
  platform::devices::SetDeviceTreeRoot("", "");
  platform::SetDriveRoot('E', "");
}
