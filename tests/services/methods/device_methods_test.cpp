// Device and volume methods over a device tree of our own: query entries field by field, a
// drive letter mapped onto a USB stick's mount point, formatting refused, interface paths
// compared, and the volume of drive C:.
#include <gtest/gtest.h>

#include "../../platform/devices/device_tree.h"
#include "method_call.h"
#include "platform/devices/devices.h"
#include "platform/path.h"
#include "platform/volume.h"
#include "services/methods/device_methods.h"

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
            "\"/sys/devices/pci0000:00/0000:00:14.0/usb1\\2\", \"sdb\", \"{53F56307-B6BF-11D0-94F2-00A0C91EFB8B}\", 0, "
            "\"Cruzer Blade\", \"SanDisk\", \"4C530001\"");
  // The SATA disk: its bus's id, its own model and vendor, no serial.
  EXPECT_NE(disks[1].find("\"/dev/sda\""), std::string::npos);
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
  EXPECT_EQ(Call(VYRCC_FORMATDRIVE, {T("e")}), (Answer{"2", std::to_string(static_cast<uint32_t>(-3))}));
  EXPECT_EQ(Call(VYRCC_FORMATDRIVE, {T("1")}), (Answer{"2"}));
  EXPECT_EQ(Call(VYRCC_GETVOLUMETYPE, {T("c")}), (Answer{"0", std::to_string(GetDriveTypeA("C:\\"))}));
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
