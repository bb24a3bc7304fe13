// Per-thread last error with Win32 codes. Every platform call that fails sets it; callers
// read it right after the failing call, as on Windows. Never shared between threads.
#pragma once

#include "platform/types.h"

DWORD GetLastError();
void SetLastError(DWORD error);

namespace platform {
// Maps an errno value to the closest Win32 error code (ENOENT -> ERROR_FILE_NOT_FOUND ...).
DWORD Win32ErrorFromErrno(int err);
// Sets the last error from errno and returns FALSE, for the common failure tail.
BOOL FailFromErrno(int err);
}  // namespace platform
