// Formatting through a disk daemon served by the test on a private system bus: the device is
// resolved from its file, unmounted, then formatted; refusals and unknown devices are errors.
#include <gtest/gtest.h>

#include "platform/dbus/udisks.h"
#include "tests/support/fake_disks.h"

namespace {

using platform::dbus::FormatBlockDevice;
using vyr::test::FakeDisks;
using vyr::test::PrivateSystemBus;

TEST(Disks, FormatsAKnownDeviceAfterUnmountingIt) {
  PrivateSystemBus bus;
  ASSERT_TRUE(bus.Ok());
  FakeDisks disks(bus, {{"sdb1", {}}, {"sdc1", {true}}});
  ASSERT_TRUE(disks.Ok());
  EXPECT_EQ(FormatBlockDevice("/dev/sdb1", "vfat"), 0u);
  // In use: the file system cannot be taken off, nothing is formatted.
  EXPECT_EQ(FormatBlockDevice("/dev/sdc1", "vfat"), ERROR_BUSY);
  EXPECT_EQ(FormatBlockDevice("/dev/sdz9", "vfat"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(FormatBlockDevice("sdb1", "vfat"), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(disks.Calls(), (std::vector<std::string>{"Unmount sdb1", "Format sdb1 vfat", "Unmount sdc1"}));
}

TEST(Disks, RefusedOrAbsentDaemon) {
  PrivateSystemBus bus;
  ASSERT_TRUE(bus.Ok());
  EXPECT_EQ(FormatBlockDevice("/dev/sdb1", "vfat"), ERROR_CALL_NOT_IMPLEMENTED);
  FakeDisks locked(bus, {{"sdb1", {}}}, true);
  ASSERT_TRUE(locked.Ok());
  EXPECT_EQ(FormatBlockDevice("/dev/sdb1", "vfat"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(locked.Calls(), std::vector<std::string>{"Unmount sdb1"});
}

}  // namespace
