// Per-thread last error with Win32 codes. Every platform call that fails sets it; callers
// read it right after the failing call, as on Windows. Never shared between threads.
#pragma once

#include "platform/types.h"

DWORD GetLastError();
void SetLastError(DWORD error);

constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x0100;
constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x0200;
constexpr DWORD FORMAT_MESSAGE_FROM_STRING = 0x0400;
constexpr DWORD FORMAT_MESSAGE_FROM_HMODULE = 0x0800;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x1000;
constexpr DWORD FORMAT_MESSAGE_MAX_WIDTH_MASK = 0x00FF;
constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;
// The system's text for a Win32 error code (FORMAT_MESSAGE_FROM_SYSTEM; inserts are never
// expanded). With FORMAT_MESSAGE_ALLOCATE_BUFFER, `buffer` is a char** that receives a block
// to free with LocalFree. Gives the length without the terminator; 0 and
// ERROR_MR_MID_NOT_FOUND for a code without a text.
DWORD FormatMessageA(DWORD flags, const void* source, DWORD messageId, DWORD languageId,
                     LPSTR buffer, DWORD size, void* arguments);

namespace platform {
// Maps an errno value to the closest Win32 error code (ENOENT -> ERROR_FILE_NOT_FOUND ...).
DWORD Win32ErrorFromErrno(int err);
// Sets the last error from errno and returns FALSE, for the common failure tail.
BOOL FailFromErrno(int err);
}  // namespace platform
