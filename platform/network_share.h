// Connecting a network share ("\\server\share") the way a user's desktop does: the desktop's
// virtual file system (GVfs, through its `gio` tool) mounts it for this user, and a drive
// letter, when one is named, is mapped onto the folder where the share shows. The password is
// handed to the tool on its input, never on a command line, and kept nowhere. Gives 0 or the
// network error a share connection answers: ERROR_BAD_NET_NAME for a name that is no share,
// ERROR_NO_NETWORK when no desktop file system runs for this user, ERROR_ACCESS_DENIED when
// the server refuses the account, ERROR_ALREADY_ASSIGNED for a letter already mapped,
// ERROR_BAD_DEVICE for a local name that is no drive letter.
#pragma once

#include <string>

#include "platform/types.h"

namespace platform {

constexpr DWORD ERROR_BAD_NET_NAME = 67;
constexpr DWORD ERROR_ALREADY_ASSIGNED = 85;
constexpr DWORD ERROR_BAD_DEVICE = 1200;
constexpr DWORD ERROR_NO_NETWORK = 1222;

// `localName` is empty or "X:"; `user` may be "DOMAIN\name"; an empty user connects anonymously.
DWORD ConnectNetworkShare(const std::string& localName, const std::string& remoteName, const std::string& user,
                          const std::string& password);

}  // namespace platform
