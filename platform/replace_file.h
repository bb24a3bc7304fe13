// Files written anew, whole. A file the program rewrites must never be left cut by a crash, a
// kill or a full disk: its new content goes to a file beside it, "<name>.tmp<process id>-<number>",
// which is flushed to the disk and only then renamed over the old file. On any failure the old
// content stays, the temporary file goes, and the last error says why (ERROR_DISK_FULL for a
// full disk). A link is followed, so that the file it names is replaced and the link stays; the
// file's mode and hidden or system attributes carry over. A read-only file, a folder, or a file
// open here without write sharing is refused as CreateFileA would refuse a writer. Temporary
// files of writers that died before their rename are removed by the next replacement of that
// file.
#pragma once

#include <string>

#include "platform/types.h"

// A handle to write (and read) the new content through; it is put in place with
// CommitReplacementFile, and closing it without a commit drops it.
HANDLE CreateReplacementFileA(LPCSTR path);
// Flushes, renames over the old file and closes the handle (in every case); FALSE when the new
// content could not be put in place, the old one then left as it was.
BOOL CommitReplacementFile(HANDLE file);
// The whole new content at once.
BOOL ReplaceFileContentsA(LPCSTR path, const void* data, DWORD size);

namespace platform {
// The same for a path of this system (no Win32 path mapping, no sharing checks), for the
// program's own files.
bool ReplaceHostFile(const std::string& linuxPath, const void* data, size_t size);
}  // namespace platform
