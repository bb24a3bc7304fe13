// Who runs the process and on which machine: the administrator test of the shell and the
// hardware address of the first network adapter. Read-only queries; nothing is changed.
#pragma once

#include <cstdint>
#include <string>

#include "platform/types.h"

// TRUE when the process runs with the system administrator's rights (effective user 0).
BOOL IsUserAnAdmin();

namespace platform::user {
// The hardware address of the first adapter that has one (adapters in name order, loopback
// and all-zero addresses passed over), as up to 8 bytes; `length` gets the count. False when
// no adapter has an address.
bool FirstAdapterAddress(uint8_t address[8], size_t* length);
// Parses "xx:xx:..." as the kernel writes an adapter address; false for anything else.
bool ParseAdapterAddress(const std::string& text, uint8_t address[8], size_t* length);
}  // namespace platform::user
