// The container's form of a file written anew, whole (platform/replace_file.h): write through
// the handle, then CommitReplacementFile puts it in place, or closing it drops it.
#pragma once

#include "platform/replace_file.h"
#include "platform/types.h"

// Path forms, read-only files and retries (CREATEFILE_RETRY) as for CreateFileExt; a virtual
// file is refused (ERROR_ACCESS_DENIED: virtual files are read-only).
HANDLE CreateReplacementFileExt(const char* path, DWORD retry);
