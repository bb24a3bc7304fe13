// Formatting a block device through the machine's disk daemon (UDisks2, over the system bus),
// which checks the caller's right to change the device and refuses devices in use. Gives 0 or
// a Win32 error: ERROR_CALL_NOT_IMPLEMENTED when no disk daemon runs, ERROR_FILE_NOT_FOUND for
// a device it does not know, ERROR_ACCESS_DENIED when its policy refuses the caller,
// ERROR_BUSY for a device in use.
#pragma once

#include <string>

#include "platform/dbus/errors.h"

namespace platform::dbus {

// Makes a new, empty file system of the type ("vfat", "ext4" ...) on the device ("/dev/sdb1").
DWORD FormatBlockDevice(const std::string& devicePath, const std::string& fileSystem);

}  // namespace platform::dbus
