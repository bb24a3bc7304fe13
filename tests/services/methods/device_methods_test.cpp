// Device and volume methods over a device tree of our own: query entries field by field with
// their capabilities, a drive letter mapped onto a USB stick's mount point, formatting through
// a disk daemon the test serves on a private system bus once the user agreed, interface paths
// compared, and the volume of drive C:.
#include <gtest/gtest.h>

#include "../../platform/devices/device_tree.h"
#include "method_call.h"
#include "platform/devices/devices.h"
#include "platform/path.h"
#include "platform/user/user.h"
#include "platform/volume.h"
#include "services/methods/device_methods.h"
#include "tests/support/fake_disks.h"

namespace {

using vyr::services::methods_test::Answer;
using vyr::services::methods_test::Call;
using vyr::services::methods_test::N;
using vyr::services::methods_test::T;

class DeviceMethods : public ::testing::Test {
 protected:
  void SetUp() override { platform::devices::SetDeviceTreeRoot(tree.sys(), tree.mounts()); }
  void TearDown() override {
    platform::devices::SetDeviceTreeRoot("", "");
    platform::SetDriveRoot('E', "");
  }
  vyr::testing::DeviceTree tree;
};

TEST_F(DeviceMethods, DiskEntriesNameTheirUSBHubAndPort) {
  const Answer disks = Call(VYRCC_QUERYHIDEVICES + 1, {N(0)});
  ASSERT_EQ(disks.size(), 3u);
  EXPECT_EQ(disks[0], "0");
  EXPECT_EQ(disks[2],
            "1, 8, 16, \"/dev/sdb\", "
            "\"/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/host6/target6:0:0/6:0:0:0\", "
            "\"/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/host6/target6:0:0/6:0:0:0/block/sdb\", "
            "\"/sys/devices/pci0000:00/0000:00:14.0/usb1\\2\", \"sdb\", \"{53F56307-B6BF-11D0-94F2-00A0C91EFB8B}\", 148, "
            "\"Cruzer Blade\", \"SanDisk\", \"4C530001\"");
  // The SATA disk: its bus's id, its own model and vendor, no serial, fixed in its place.
  EXPECT_NE(disks[1].find("\"/dev/sda\""), std::string::npos);
  EXPECT_NE(disks[1].find("\", 0, \"Samsung SSD\""), std::string::npos) << disks[1];
  // The CD drive's medium comes out: removable, eject supported (0x2 | 0x4).
  const Answer cds = Call(VYRCC_QUERYHIDEVICES + 2, {N(0)});
  ASSERT_EQ(cds.size(), 2u);
  EXPECT_NE(cds[1].find("\", 6, \""), std::string::npos) << cds[1];
  EXPECT_NE(disks[1].find("\"Samsung SSD\", \"ATA\", \"\""), std::string::npos);
}

TEST_F(DeviceMethods, HIDVolumeAndEmptyQueries) {
  const Answer hid = Call(VYRCC_QUERYHIDEVICES, {N(0)});
  ASSERT_EQ(hid.size(), 2u);
  EXPECT_TRUE(hid[1].ends_with("\", 1133, 50475, 0")) << hid[1];
  const Answer volumes = Call(VYRCC_QUERYHIDEVICES + 6, {N(0)});
  ASSERT_EQ(volumes.size(), 3u);
  EXPECT_TRUE(volumes[2].ends_with(", \"C:\\media\\my stick\\\", \"/dev/sdb1\"")) << volumes[2];
  EXPECT_EQ(Call(VYRCC_QUERYHIDEVICES + 4, {N(0)}), (Answer{"104"}));  // tapes
  EXPECT_EQ(Call(VYRCC_QUERYCOMPORTDEVICES, {N(0)}).size(), 2u);
  EXPECT_EQ(Call(VYRCC_QUERYCOMPORTDEVICES, {}), (Answer{"!", std::to_string(DISP_E_BADPARAMCOUNT)}));
}

TEST_F(DeviceMethods, DriveLettersStandForTheirMappedFolders) {
  platform::SetDriveRoot('E', "/media/my stick");
  EXPECT_EQ(Call(VYRCC_GETUSBVOLUMEINFO, {T("e"), N(0)}),
            (Answer{"0", "512", "1921", "21863", "294", "SanDisk", "Cruzer Blade", "4C530001",
                    "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2", "/sys/devices/pci0000:00/0000:00:14.0/usb1\\2"}));
  // C: is the root, on the SATA disk: no USB device.
  EXPECT_EQ(Call(VYRCC_GETUSBVOLUMEINFO, {T("C"), N(0)}), (Answer{"2"}));
  EXPECT_EQ(Call(VYRCC_GETUSBVOLUMEINFO, {T("1"), N(0)}), (Answer{"2"}));
  EXPECT_EQ(Call(VYRCC_FORMATDRIVE, {T("1")}), (Answer{"2"}));
  EXPECT_EQ(Call(VYRCC_GETVOLUMETYPE, {T("c")}), (Answer{"0", std::to_string(GetDriveTypeA("C:\\"))}));
}

// The user is asked first; the disk daemon unmounts and formats the stick behind drive E:.
TEST_F(DeviceMethods, FormattingAsksTheUserThenGoesThroughTheDiskDaemon) {
  platform::SetDriveRoot('E', "/media/my stick");
  std::vector<std::string> asked;
  int answer = IDCANCEL;
  platform::user::SetMessageBoxPolicy([&](const std::string& caption, const std::string& text, UINT) {
    asked.push_back(caption + ": " + text);
    return answer;
  });
  const auto code = [](int32_t c) { return std::to_string(static_cast<uint32_t>(c)); };
  vyr::test::PrivateSystemBus bus;
  ASSERT_TRUE(bus.Ok());
  {
    vyr::test::FakeDisks disks(bus, {{"sdb1", {}}});
    ASSERT_TRUE(disks.Ok());
    EXPECT_EQ(Call(VYRCC_FORMATDRIVE, {T("e")}), (Answer{"2", code(-2)}));  // cancelled
    EXPECT_TRUE(disks.Calls().empty());
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_NE(asked[0].find("Format Drive: Formatting will erase ALL data on drive E: (/dev/sdb1"), std::string::npos)
        << asked[0];
    answer = IDOK;
    EXPECT_EQ(Call(VYRCC_FORMATDRIVE, {T("e")}), (Answer{"0"}));
    EXPECT_EQ(disks.Calls(), (std::vector<std::string>{"Unmount sdb1", "Format sdb1 vfat"}));
    // The system's root is never offered: no question, no call.
    EXPECT_EQ(Call(VYRCC_FORMATDRIVE, {T("c")}), (Answer{"2", code(-3)}));
    EXPECT_EQ(asked.size(), 2u);
  }
  {
    vyr::test::FakeDisks locked(bus, {{"sdb1", {}}}, true);
    ASSERT_TRUE(locked.Ok());
    EXPECT_EQ(Call(VYRCC_FORMATDRIVE, {T("e")}), (Answer{"2", code(-1)}));  // the daemon refused
  }
  // No disk daemon: the drive cannot be formatted.
  EXPECT_EQ(Call(VYRCC_FORMATDRIVE, {T("e")}), (Answer{"2", code(-3)}));
  platform::user::SetMessageBoxPolicy(nullptr);
}

TEST(DeviceMethodsPlain, VolumeIdentityAndInterfaceComparison) {
  const Answer id = Call(VYRCC_GETVOLUMEID, {T("APP"), T("C:\\")});
  ASSERT_EQ(id.size(), 2u);
  EXPECT_EQ(id[0], "0");
  EXPECT_EQ(id[1].rfind("APP.03.", 0), 0u) << id[1];
  EXPECT_EQ(id[1].size() - id[1].rfind('.'), 9u);  // ".%08X"
  EXPECT_EQ(Call(VYRCC_GETVOLUMEID, {T("APP"), T("Q:\\no\\such")}), (Answer{"2"}));
  const std::string a = "\\\\?\\usb#vid_0781&pid_5567#4c530001#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
  const std::string b = "\\\\?\\USB#VID_0781&PID_5567#4C530001#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
  EXPECT_EQ(Call(VYRCC_COMPAREDEVICEINTERFACE, {T(a), T(b)}), (Answer{"status:0"}));
  EXPECT_EQ(Call(VYRCC_COMPAREDEVICEINTERFACE, {T(a), T("\\\\?\\usb#other#{x}")}), (Answer{"status:2"}));
  EXPECT_EQ(Call(VYRCC_COMPAREDEVICEINTERFACE, {T(""), T("")}), (Answer{"status:2"}));
  EXPECT_EQ(NormalizeDeviceInterfacePath("\\\\?\\hid#vid_1#7&1#{4d1e}\\kbd"), "\\\\?\\hid#vid_1#7&1");
}

}  // namespace
