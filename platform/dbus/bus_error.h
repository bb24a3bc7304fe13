// Win32 codes for the errors a daemon answers over the bus. Only the files of this folder
// include it: it brings in the bus library's own header.
#pragma once

#include <systemd/sd-bus.h>

#include <string>

#include "platform/types.h"

namespace platform::dbus {

// The error of a failed call: its bus error name first (access refused, no such object,
// daemon not running), then the errno the library gives for it.
DWORD Win32ErrorFromBus(const sd_bus_error* error, int result);

// True for a name of letters, digits and the characters of `punctuation`, at most `maxLength`
// long: a name a daemon is given never carries a path, a blank or a quote.
bool IsPlainName(const std::string& name, size_t maxLength, const char* punctuation);

// Frees a bus error and a message at the end of a scope.
struct ScopedError {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  ~ScopedError() { sd_bus_error_free(&error); }
};
struct ScopedMessage {
  sd_bus_message* message = nullptr;
  ~ScopedMessage() { sd_bus_message_unref(message); }
};

}  // namespace platform::dbus
