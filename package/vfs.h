// The per-process virtual file system: the VirtualFileTable of mounted package files, the
// read-only virtual-file handles over it, and the protocol roots ("vyrcc:", "loader:", ...)
// that VYRResolvePath expands. A handle keeps the bytes it reads alive, so a replacing mount
// never leaves it reading freed memory; a stale or foreign handle value is refused.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace vyr::package {

using VfsBytes = std::shared_ptr<const std::vector<uint8_t>>;

// ---- VFS root ----
// "%sVYRCVFS\PID.%X" under the drive root of the Windows folder ("C:\"). A root already
// built is left unchanged.
void VYRCCBuildVFSRoot(uint32_t processId, std::string_view windowsFolder = "C:\\Windows");
const std::string& VfsRoot();
void VfsResetRootForTesting();

// ---- VirtualFileTable ----
// Keys are full virtual paths compared ignoring case; a put replaces an existing entry.
void VfsPut(std::string_view path, std::vector<uint8_t> data);
// Removes every entry, and the private folder with the files kept for them.
void VfsClear();
// An entry whose bytes stay on disk, in `hostPath` inside the private folder, and are read
// from there when asked for.
void VfsPutFile(std::string_view path, std::string hostPath);
// An entry whose bytes are written to a new file in the private folder instead of being
// held in memory; false when that file cannot be written.
bool VfsPutKept(std::string_view path, const std::vector<uint8_t>& data);
// The process's own folder for files of the mounted package (host form): created on first
// use in the system's temporary folder, readable by this user only, removed with all it holds
// by VfsClear and when the process exits (the folders of processes that ended without that are
// removed when the next one is made). Empty when it cannot be made.
std::string VfsPrivateFolder();
size_t VfsCount();
bool IsVirtualFile(std::string_view path);
VfsBytes VYRFindVirtualFile(std::string_view path);
// Copies the entry's bytes (at most `limit` when given) under the table lock.
bool VfsReadVirtualFile(std::string_view path, std::vector<uint8_t>* out, size_t limit = SIZE_MAX);
// Visits every entry (key as stored, bytes) in key order under the table lock.
void VfsForEach(const std::function<void(const std::string& key, const VfsBytes& data)>& visit);

// ---- virtual-file handles ----
// A handle for a path that names an entry, or null. Opening never fails for access
// reasons; writing through the handle does.
HANDLE VfsCreateFile(std::string_view path);
bool IsVFSHandle(HANDLE handle);
// The per-thread last error these routines set (0 on success).
DWORD VfsLastError();
DWORD GetFileSizeExt(HANDLE handle);
DWORD SetFilePointerExt(HANDLE handle, LONG distance, LONG* high, DWORD method);
BOOL ReadFileExt(HANDLE handle, void* buffer, DWORD count, DWORD* read);
BOOL WriteFileExt(HANDLE handle, const void* buffer, DWORD count, DWORD* written);
BOOL SetEndOfFileExt(HANDLE handle);
bool ReadOrSkipExt(void* buffer, DWORD count, HANDLE handle);
// Sets the variable to -1 and frees the record; 0 for null, -1 or an unknown handle.
BOOL CloseHandleExt(HANDLE* handle);

constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;

// ---- protocol roots ----
bool VYRDefineProtocol(std::string_view root, std::string_view name, bool keepPrefix);
bool VYRLookupProtocol(std::string_view name, std::string* root, bool* keepPrefix);
void VfsClearProtocolsForTesting();
// Replaces a leading "name:" root; 1 when replaced.
int VYRExpandProtocolPrefix(std::string* path, bool expandEnvironment);
// Turns a path from a definition file or script into a full path; 1 when changed.
int VYRResolvePath(std::string* path, const char* baseFolder);
// Makes VYRResolvePath the resolver of the layers below (script arguments, definition paths);
// start-up calls it before anything resolves a path.
void VYRRegisterPathResolver();

// ---- extraction options ----
uint32_t ParseExtractOptions(std::string_view words, bool isApplicationPackage);

}  // namespace vyr::package
