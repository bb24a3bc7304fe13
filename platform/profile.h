// Private profile (.ini) files: "[section]" lines and "key=value" lines, names compared
// without case. Reading never fails on a malformed line (it is skipped); writing rewrites the
// file through a temporary and a rename, so a crash leaves the old file or the new one.
#pragma once

#include "platform/error.h"
#include "platform/types.h"

// Gives the characters copied without the terminator (size - 1 when cut, as Win32). A null
// key lists the section's keys, a null section lists the sections (NUL-separated, ending in
// an extra NUL; size - 2 when cut).
DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR out,
                               DWORD size, LPCSTR file);
UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR file);
// A null value removes the key; a null key removes the section.
BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file);
