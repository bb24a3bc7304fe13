// The container's way to the file system: retrying wrappers (five attempts 500 ms apart, never
// after "not found"), the opener that also opens virtual files, the path normalisers, folder
// creation, whole-file reading and the file cache. Paths are Windows text, optionally behind
// "vyr:". These routines never reach the network: a web URL is not a file here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/file.h"
#include "platform/time.h"
#include "platform/types.h"

// ---- injectable pause and virtual files ----

// The pause between attempts (and SleepExt's); null restores the real Sleep. Tests set one
// that records instead of waiting.
using VYRSleepFunction = void (*)(DWORD milliseconds);
void VYRSetRetrySleep(VYRSleepFunction sleep);
constexpr DWORD kRetryPauseMs = 500;
constexpr int kRetryAttempts = 5;
constexpr int kMappingAttempts = 21;

// The virtual file system plugs in here (it lives above this library): opening a path that
// names a mounted file, and the reads the runtime's whole-file routines need.
struct VYRVirtualFileOps {
  HANDLE (*open)(const char* path);  // a virtual-file handle, or null when no entry matches
  bool (*isHandle)(HANDLE handle);
  DWORD (*size)(HANDLE handle);
  BOOL (*read)(HANDLE handle, void* buffer, DWORD count, DWORD* read);
  BOOL (*close)(HANDLE* handle);
};
void VYRSetVirtualFileOps(const VYRVirtualFileOps* ops);  // null: no virtual files
// Whether a web address answers (1) or not (0): the network services plug in a plain HTTP GET
// here; without one no web file exists.
using VYRWebFileProbe = int (*)(const char* url);
void VYRSetWebFileProbe(VYRWebFileProbe probe);
bool VYRWebFileProbeInstalled();
// Attributes reported for a virtual file: normal, system and read-only.
constexpr DWORD kVirtualFileAttributes = 133;

// Paths written in definition files and scripts ("name:" roots, paths from the loader's root)
// are resolved by the package layer, which keeps the roots and lives above this library: it
// registers its resolver at start-up. Until then a path is kept as written.
using VYRPathResolver = int (*)(std::string* path, const char* baseFolder);
void VYRSetPathResolver(VYRPathResolver resolver);  // null: keep paths as written
// Resolves through the registered resolver; 1 when the path changed.
int VYRResolveRegisteredPath(std::string* path, const char* baseFolder);

// ---- retrying wrappers ----
constexpr DWORD CREATEFILE_RETRY = 0x1;
HANDLE CreateFileExt(const char* path, DWORD access, DWORD shareMode, DWORD disposition, DWORD flags,
                     DWORD retry);
int CopyFileExt(const char* source, const char* destination);
int MoveFileExt(const char* source, const char* destination);
int MoveDirectoryExt(const char* source, const char* destination);
int DeleteFileExt(const char* path, DWORD* lastError = nullptr);
int RemoveDirectoryExt(DWORD* lastError, const char* folder);
int CreateDirectoryExt(const char* folder);
int CreateParentDirectory(const char* path);
HANDLE CreateFileMappingExt(const char* name, DWORD size);
int SleepExt(DWORD milliseconds);

// Handle routines over both kinds of handle (virtual ones through VYRVirtualFileOps).
DWORD VYRFileSize(HANDLE handle);
BOOL VYRFileRead(HANDLE handle, void* buffer, DWORD count, DWORD* read);
BOOL VYRFileClose(HANDLE* handle);  // sets the variable to INVALID_HANDLE_VALUE
bool VYRIsVirtualFileHandle(HANDLE handle);

// ---- path normalisation (in place routines take the buffer size) ----
int NormalizePathToFSFormat(char* path, size_t size);
int NormalizePathToURLFormat(char* path, size_t size);
char* SmartNormalizePath(const char* path);  // MemAlloc text, or null
int SmartNormalizePathInline(char* path, size_t size);

// ---- path and file routines ----
DWORD GetFileAttributesExt(const char* path);
int FileExists(const char* path);
int DirectoryExists(const char* path);
int IsVirtualFile(const char* path);
int IsRelativePath(const char* path);
int CreateDirectoryPath(const char* folder);
int GetPathFolder(char* out, const char* path, size_t outSize);
int GetPathFileName(char* out, const char* path);  // out holds MAX_PATH
int IsSameFSFullPath(const char* a, const char* b);
// The system's short form; a virtual file's path is copied as it is (cut to `size`) and the
// buffer size returned.
DWORD GetShortPathNameExt(const char* path, char* buffer, DWORD size);
// The whole file in a new MemAlloc block (516 zero bytes past the data). 1 only when the data
// was read: a file that opens but cannot be sized or read is a failure, never a null success.
int ReadWholeFile(const char* path, uint8_t** data, int32_t* size);
int GetFileLastWriteTime(const char* path, FILETIME* time);
int CheckFileAccess(const char* path, int kind);  // 1 read, 2 write, 3 execute

// A wave file opened for recording. A leading '+' appends: the file is opened (or created) for
// reading and writing and, when it existed and `trailer` is given, an enciphered-sound trailer
// at its end (kSoundTrailerSize bytes starting "xVYR") is copied into `trailer` and cut off;
// the position is then the end. Without '+' the file is created and positioned at byte 44
// (room for the RIFF header). `error` receives the open's last error when it is non-null and
// non-zero on entry. INVALID_HANDLE_VALUE on failure.
constexpr DWORD kSoundTrailerSize = 4114;
HANDLE OpenRecordWaveFile(DWORD* error, const char* path, uint8_t* trailer);

// ---- MD5 of files ----
int MD5FileToHex(HANDLE file, char* text);
int GetFileMD5(const char* path, char* text);

// ---- file cache ----
struct FileCacheEntry {
  uint8_t* data;
  int32_t size;
};
// Stores a copy of the data under the normalised path; lifetime -1 keeps it.
int FileCachePut(const char* path, const void* data, int32_t size, int32_t lifetimeMs);
// Copies the cached data into a new MemAlloc block; 1 when found (its last use becomes now).
int FileCacheGet(const char* path, uint8_t** data, int32_t* size);
// Drops the entries whose lifetime has run out since their last use (the owner's 30 s timer
// calls it). Returns how many were dropped.
int FileCachePurge();
void FileCacheClear();
