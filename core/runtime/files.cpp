// Retrying file wrappers, the opener, path normalisers and whole-file routines. Every failure
// is logged with the path and the error code and left in the thread's last error. Log lines
// never use a path as a format: paths are always arguments.
#include "core/runtime/files.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/crypto.h"
#include "core/runtime/logging.h"
#include "core/runtime/records.h"
#include "core/runtime/replace_file.h"
#include "core/runtime/strings.h"
#include "core/runtime/urls.h"
#include "platform/error.h"
#include "platform/kernel.h"
#include "platform/path.h"
#include "platform/text.h"

namespace {

// Wraps the Windows file calls with retries, logging and path handling. A path may name a virtual
// file, a web address or a local file, and may carry a prefix that is skipped before the system
// sees it. The virtual file operations, web probe, sleep and path resolver are hooks held in
// atomics, null until installed and loaded at each use. Handles from CreateFileExt may be virtual,
// so the whole-file and MD5 readers go through VYRFileSize, VYRFileRead and VYRFileClose, which
// pick the hook or the system. Callers rely on the thread's last error after a failure, so it is
// put back after logging.
std::atomic<VYRSleepFunction> gSleep{nullptr};
std::atomic<const VYRVirtualFileOps*> gVfs{nullptr};
std::atomic<VYRPathResolver> gPathResolver{nullptr};

void Pause(DWORD ms) {
  if (VYRSleepFunction sleep = gSleep.load()) sleep(ms);
  else Sleep(ms);
}

bool NotFound(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// The retry rule: up to five attempts, a pause before every one but the first, no retry after
// "not found". `subject` is the quoted path (or the two quoted paths) of the log lines.
int RetryLoop(const char* wrapper, const std::string& subject, bool (*attempt)(const void*), const void* context,
              const char* stopSuffix = "") {
  for (int i = 0; i < kRetryAttempts; ++i) {
    if (i > 0) Pause(kRetryPauseMs);
    if (attempt(context)) return 1;
    const DWORD error = GetLastError();
    if (NotFound(error)) {
      VYRCCLogMessage("%s: %s - Failed (%d)%s", wrapper, subject.c_str(), static_cast<int>(error), stopSuffix);
      // Logging may change the last error, so the attempt's own code is put back; DeleteFileExt
      // and RemoveDirectoryExt read it after this returns.
      SetLastError(error);
      return 0;
    }
    VYRCCLogMessage("%s: %s - Failed (%d) - Retrying in %d ms", wrapper, subject.c_str(), static_cast<int>(error),
                    static_cast<int>(kRetryPauseMs));
    SetLastError(error);
  }
  // This is still the code of the final attempt, because the loop restored it after its last log
  // line.
  const DWORD error = GetLastError();
  VYRCCLogMessage("%s: %s - Failed - Error %d", wrapper, subject.c_str(), static_cast<int>(error));
  SetLastError(error);
  return 0;
}

std::string Quote(const char* path) { return std::string("\"") + path + "\""; }
std::string Quote2(const char* a, const char* b) { return Quote(a) + " to " + Quote(b); }

// Carries two paths through RetryLoop's untyped context pointer. It owns neither, so both strings
// must outlive the loop.
struct Pair {
  const char* a;
  const char* b;
};

// Counts backslashes past an opening UNC pair.
int BackslashesAfterUncPair(const char* path) {
  // Both "C:\a\f" and "\\server\share\f" count 2, since the opening pair is left out.
  const char* p = (path[0] == '\\' && path[1] == '\\') ? path + 2 : path;
  int n = 0;
  for (; *p; ++p) n += *p == '\\';
  return n;
}

// Decodes in place, which works because the output never outgrows the input: "%20" shrinks to one
// space. From the first '?' or '#' on, text is copied as it stands. A '%' near the end is copied
// too, as the terminator fails the hex test before anything behind it is read.
void PercentDecodeBeforeExtraInfo(char* text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  char* out = text;
  const char* p = text;
  bool extra = false;
  while (*p) {
    if (*p == '?' || *p == '#') extra = true;
    if (!extra && p[0] == '%' && hex(p[1]) >= 0 && hex(p[2]) >= 0) {
      *out++ = static_cast<char>(hex(p[1]) * 16 + hex(p[2]));
      p += 3;
    } else {
      *out++ = *p++;
    }
  }
  *out = '\0';
}

}  // namespace

void VYRSetRetrySleep(VYRSleepFunction sleep) { gSleep.store(sleep); }
void VYRSetVirtualFileOps(const VYRVirtualFileOps* ops) { gVfs.store(ops); }

namespace {
std::atomic<VYRWebFileProbe> gWebFileProbe{nullptr};
}  // namespace

void VYRSetWebFileProbe(VYRWebFileProbe probe) { gWebFileProbe.store(probe); }
bool VYRWebFileProbeInstalled() { return gWebFileProbe.load() != nullptr; }

void VYRSetPathResolver(VYRPathResolver resolver) { gPathResolver.store(resolver); }

int VYRResolveRegisteredPath(std::string* path, const char* baseFolder) {
  VYRPathResolver resolve = gPathResolver.load();
  // Without a resolver, or with a null path, the answer is 0 and the path is left alone.
  return path && resolve ? resolve(path, baseFolder) : 0;
}

// ---- handles ----

DWORD VYRFileSize(HANDLE handle) {
  const VYRVirtualFileOps* vfs = gVfs.load();
  if (vfs && vfs->isHandle(handle)) return vfs->size(handle);
  return GetFileSize(handle, nullptr);
}

BOOL VYRFileRead(HANDLE handle, void* buffer, DWORD count, DWORD* read) {
  const VYRVirtualFileOps* vfs = gVfs.load();
  if (vfs && vfs->isHandle(handle)) return vfs->read(handle, buffer, count, read);
  return ReadFile(handle, buffer, count, read, nullptr);
}

bool VYRIsVirtualFileHandle(HANDLE handle) {
  const VYRVirtualFileOps* vfs = gVfs.load();
  return vfs != nullptr && handle != nullptr && handle != INVALID_HANDLE_VALUE && vfs->isHandle(handle);
}

BOOL VYRFileClose(HANDLE* handle) {
  if (!handle || !IsValidHandleValue(*handle)) return 0;
  const VYRVirtualFileOps* vfs = gVfs.load();
  if (vfs && vfs->isHandle(*handle)) return vfs->close(handle);
  // The caller's variable is invalidated before the close, so it never keeps a closed handle,
  // whatever CloseHandle returns.
  HANDLE h = *handle;
  *handle = INVALID_HANDLE_VALUE;
  return CloseHandle(h);
}

// ---- retrying wrappers ----

HANDLE CreateFileExt(const char* path, DWORD access, DWORD shareMode, DWORD disposition, DWORD flags, DWORD retry) {
  if (IsEmptyString(path)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // The hooks get the path with its prefix and the system gets it without. The bare pointer points
  // into this copy, which must therefore live as long.
  const std::string copy = path;
  const char* bare = SkipVYRPrefix(copy.c_str());
  // Windows refuses write access to a read-only file, so the attribute is cleared first. It is not
  // set again if the open then fails.
  if ((access & GENERIC_WRITE) && FileExists(copy.c_str()) && !IsVirtualFile(copy.c_str())) {
    const DWORD attributes = GetFileAttributesA(bare);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
      SetFileAttributesA(bare, attributes & ~FILE_ATTRIBUTE_READONLY);
    }
  }
  for (int i = 0; i < kRetryAttempts; ++i) {
    if (i > 0) Pause(kRetryPauseMs);
    // Virtual files win over real ones of the same name. The hook receives only the path, so
    // access, share mode and disposition have no effect on such a handle.
    if (const VYRVirtualFileOps* vfs = gVfs.load()) {
      if (HANDLE h = vfs->open(copy.c_str())) {
        SetLastError(0);
        return h;
      }
    }
    if (IsWebURL(bare) && !IsLocalPath(bare)) {
      // Files behind web addresses are fetched by the network services, never from here.
      SetLastError(ERROR_PATH_NOT_FOUND);
      VYRCCLogMessage("CreateFileExt: \"%s\" - Failed (%d)", path, static_cast<int>(ERROR_PATH_NOT_FOUND));
      return INVALID_HANDLE_VALUE;
    }
    HANDLE h = CreateFileA(bare, access, shareMode, nullptr, disposition, flags, nullptr);
    // Nothing may disturb the last error on this way out: OpenRecordWaveFile reads
    // ERROR_ALREADY_EXISTS from it to learn that OPEN_ALWAYS found an existing file.
    if (h != INVALID_HANDLE_VALUE) return h;
    const DWORD error = GetLastError();
    // Without CREATEFILE_RETRY the first failure is final; "not found" is final even with it.
    if (NotFound(error) || !(retry & CREATEFILE_RETRY)) {
      VYRCCLogMessage("CreateFileExt: \"%s\" - Failed (%d)", path, static_cast<int>(error));
      SetLastError(error);
      return INVALID_HANDLE_VALUE;
    }
    VYRCCLogMessage("CreateFileExt: \"%s\" - Failed (%d) - Retrying in %d ms", path, static_cast<int>(error),
                    static_cast<int>(kRetryPauseMs));
    SetLastError(error);
  }
  return INVALID_HANDLE_VALUE;
}

HANDLE CreateReplacementFileExt(const char* path, DWORD retry) {
  if (IsEmptyString(path)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  const std::string copy = path;
  const char* bare = SkipVYRPrefix(copy.c_str());
  if (IsVirtualFile(copy.c_str()) || (IsWebURL(bare) && !IsLocalPath(bare))) {
    // Replacement works on the file system alone, so a virtual file is refused as access denied
    // and a web address as path not found, both without a retry.
    SetLastError(IsVirtualFile(copy.c_str()) ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND);
    VYRCCLogMessage("CreateReplacementFileExt: \"%s\" - Failed (%d)", path, static_cast<int>(GetLastError()));
    return INVALID_HANDLE_VALUE;
  }
  if (FileExists(copy.c_str())) {
    const DWORD attributes = GetFileAttributesA(bare);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
      SetFileAttributesA(bare, attributes & ~FILE_ATTRIBUTE_READONLY);
    }
  }
  for (int i = 0; i < kRetryAttempts; ++i) {
    if (i > 0) Pause(kRetryPauseMs);
    HANDLE h = CreateReplacementFileA(bare);
    if (h != INVALID_HANDLE_VALUE) return h;
    const DWORD error = GetLastError();
    // Only a sharing violation is tried again, since another program may let go of the file.
    // CreateFileExt is wider and retries every error but "not found".
    if (error != ERROR_SHARING_VIOLATION || !(retry & CREATEFILE_RETRY)) {
      VYRCCLogMessage("CreateReplacementFileExt: \"%s\" - Failed (%d)", path, static_cast<int>(error));
      SetLastError(error);
      return INVALID_HANDLE_VALUE;
    }
    VYRCCLogMessage("CreateReplacementFileExt: \"%s\" - Failed (%d) - Retrying in %d ms", path, static_cast<int>(error),
                    static_cast<int>(kRetryPauseMs));
    SetLastError(error);
  }
  return INVALID_HANDLE_VALUE;
}

int CopyFileExt(const char* source, const char* destination) {
  if (IsEmptyString(source) || IsEmptyString(destination)) return 0;
  // Copying a file onto itself would fail in the system, so equal names, compared without case,
  // count as done. The comparison is of the text only.
  if (platform::EqualsNoCase(source, destination)) return 1;
  const Pair pair{SkipVYRPrefix(source), SkipVYRPrefix(destination)};
  return RetryLoop("CopyFileExt", Quote2(source, destination), [](const void* c) {
    const Pair* p = static_cast<const Pair*>(c);
    // CopyFileA cannot overwrite a read-only or hidden file. The result is ignored because the
    // destination often does not exist yet.
    SetFileAttributesA(p->b, FILE_ATTRIBUTE_NORMAL);
    return CopyFileA(p->a, p->b, FALSE) != 0;
  }, &pair);
}

int MoveFileExt(const char* source, const char* destination) {
  if (IsEmptyString(source) || IsEmptyString(destination)) return 0;
  if (platform::EqualsNoCase(source, destination)) return 1;
  const Pair pair{SkipVYRPrefix(source), SkipVYRPrefix(destination)};
  return RetryLoop("MoveFileExt", Quote2(source, destination), [](const void* c) {
    const Pair* p = static_cast<const Pair*>(c);
    SetFileAttributesA(p->b, FILE_ATTRIBUTE_NORMAL);
    // MoveFileA does not replace an existing destination: such a move uses up its attempts and
    // returns 0.
    return MoveFileA(p->a, p->b) != 0;
  }, &pair);
}

int MoveDirectoryExt(const char* source, const char* destination) {
  if (IsEmptyString(source) || IsEmptyString(destination)) return 0;
  if (platform::EqualsNoCase(source, destination)) return 1;
  const Pair pair{SkipVYRPrefix(source), SkipVYRPrefix(destination)};
  return RetryLoop("MoveDirectoryExt", Quote2(source, destination), [](const void* c) {
    const Pair* p = static_cast<const Pair*>(c);
    // For a folder, the system call also fails when the destination is on another volume; nothing
    // is copied instead.
    return MoveFileA(p->a, p->b) != 0;
  }, &pair);
}

int DeleteFileExt(const char* path, DWORD* lastError) {
  // An empty path returns before lastError is written, so the caller's variable keeps its old
  // value.
  if (IsEmptyString(path)) return 0;
  const char* bare = SkipVYRPrefix(path);
  const int ok = RetryLoop("DeleteFileExt", Quote(path), [](const void* c) {
    const char* p = static_cast<const char*>(c);
    // DeleteFileA refuses a read-only file, hence the reset before each attempt.
    SetFileAttributesA(p, FILE_ATTRIBUTE_NORMAL);
    return DeleteFileA(p) != 0;
  }, bare, " ");
  if (lastError) *lastError = ok ? 0 : GetLastError();
  return ok;
}

int RemoveDirectoryExt(DWORD* lastError, const char* folder) {
  if (IsEmptyString(folder)) return 0;
  const char* bare = SkipVYRPrefix(folder);
  const int ok = RetryLoop("RemoveDirectoryExt", Quote(folder), [](const void* c) {
    const char* p = static_cast<const char*>(c);
    // A folder cannot go while it is the current directory: step out to its parent first.
    std::string current = platform::CurrentDirectory();
    std::string target;
    if (platform::NormalizeWindowsPath(p, &target) && platform::EqualsNoCase(current, target)) {
      const size_t cut = target.find_last_of('\\');
      // Keeps the backslash of a drive root: "C:\work" has its cut at 2 and steps out to "C:\",
      // because "C:" alone means the current folder of that drive. "C:\a\b" has its cut at 4 and
      // gives "C:\a".
      if (cut != std::string::npos) platform::SetCurrentDirectoryPath(target.substr(0, cut > 2 ? cut : 3));
    }
    return RemoveDirectoryA(p) != 0;
  }, bare);
  if (lastError) *lastError = ok ? 0 : GetLastError();
  return ok;
}

int CreateDirectoryExt(const char* folder) {
  if (IsEmptyString(folder)) return 0;
  const char* bare = SkipVYRPrefix(folder);
  const DWORD attributes = GetFileAttributesExt(bare);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return 1;
  return RetryLoop("CreateDirectoryExt", Quote(bare), [](const void* c) {
    // Another thread or process may create the folder after the check above, so "already exists"
    // counts as success.
    return CreateDirectoryA(static_cast<const char*>(c), nullptr) != 0 || GetLastError() == ERROR_ALREADY_EXISTS;
  }, bare);
}

int CreateParentDirectory(const char* path) {
  if (IsEmptyString(path)) return 0;
  // When the path itself is a folder, its parent must exist too.
  if (DirectoryExists(path)) return 1;
  const std::string bare = SkipVYRPrefix(path);
  // With fewer than two backslashes, as in "C:\file", the parent is a drive root or a server name
  // and there is nothing to create.
  if (BackslashesAfterUncPair(bare.c_str()) < 2) return 1;
  const std::string parent = bare.substr(0, bare.find_last_of('\\'));
  return RetryLoop("CreateParentDirectory", Quote(path), [](const void* c) {
    return CreateDirectoryPath(static_cast<const std::string*>(c)->c_str()) != 0;
  }, &parent);
}

HANDLE CreateFileMappingExt(const char* name, DWORD size) {
  HANDLE result = nullptr;
  for (int i = 0; i < kMappingAttempts; ++i) {
    if (i > 0) Pause(kRetryPauseMs);
    // The invalid handle value asks for memory backed by the paging file instead of a file on
    // disk.
    result = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, name);
    // Must be read at once: for a name already in use the call still returns a handle, and only
    // this code tells the difference.
    DWORD error = GetLastError();
    if (result && result != INVALID_HANDLE_VALUE && error != ERROR_ALREADY_EXISTS) return result;
    // A name still held by an earlier sender counts as a failure: let it go and try again.
    VYRCCLogMessage("CreateFileMappingExt: Name: \"%s\" - Return - Error %d", name ? name : "", static_cast<int>(error));
    if (result && result != INVALID_HANDLE_VALUE) {
      CloseHandle(result);
      result = INVALID_HANDLE_VALUE;
    }
    VYRCCLogMessage("CreateFileMappingExt: Name: \"%s\" - Failed (%d) - Retrying in %d ms", name ? name : "",
                    static_cast<int>(error), static_cast<int>(kRetryPauseMs));
    SetLastError(error);
  }
  // Callers must test for two failure values: null when the last attempt got no handle,
  // INVALID_HANDLE_VALUE when the name was still held.
  return result;
}

int SleepExt(DWORD milliseconds) {
  // An installed sleep function replaces the whole wait, including the tick loop below.
  if (VYRSleepFunction sleep = gSleep.load()) {
    sleep(milliseconds);
    return 1;
  }
  const DWORD start = GetTickCount();
  while (TicksSince(start, GetTickCount()) < milliseconds) Sleep(10);
  return 1;
}

// ---- normalisation ----

int NormalizePathToFSFormat(char* path, size_t size) {
  if (IsEmptyString(path)) {
    VYRCCLogMessage("@NormalizePathToFSFormat: Path Is Empty");
    return 0;
  }
  if (!IsLocalPath(path)) return 0;
  // All changes are made on a copy, so a refused path leaves the caller's buffer as it was.
  std::string work = path;
  for (char& c : work) {
    if (c == '/') c = '\\';
  }
  if (platform::StartsWithNoCase(work, "file:")) {
    // Only the "file:" form is percent-decoded; in a plain path "%20" is a legal part of a name
    // and stays.
    PercentDecodeBeforeExtraInfo(work.data());
    // A decoded "%00" ends the text early, so the string is cut to match its first terminator.
    work.resize(std::strlen(work.c_str()));
    work.erase(0, 5);
    work.erase(0, work.find_first_not_of('\\') == std::string::npos ? work.size() : work.find_first_not_of('\\'));
    if (work.size() < 2 || (work[1] != ':' && work[1] != '|')) work.insert(0, "\\\\");
  }
  // Counts the terminator, since the result may have gained two backslashes.
  if (work.size() + 1 > size) return 0;
  std::memcpy(path, work.c_str(), work.size() + 1);
  return 1;
}

int NormalizePathToURLFormat(char* path, size_t size) {
  if (IsEmptyString(path)) {
    VYRCCLogMessage("@NormalizePathToURLFormat: Path Is Empty");
    return 0;
  }
  if (!IsWebURL(path)) return 0;
  std::string work = path;
  for (char& c : work) {
    if (c == '\\') c = '/';
  }
  std::vector<char> local(work.begin(), work.end());
  local.resize(work.size() + 8, '\0');
  if (NormalizePathToFSFormat(local.data(), local.size())) work = std::string("file://") + local.data();
  if (work.size() + 1 > size) return 0;
  std::memcpy(path, work.c_str(), work.size() + 1);
  return 1;
}

int SmartNormalizePathInline(char* path, size_t size) {
  if (IsEmptyString(path)) {
    VYRCCLogMessage("@SmartNormalizePath: Path Is Empty");
    return 0;
  }
  StripVYRPrefix(path, 1);
  // A result of 1 therefore means the URL form. 0 covers failure and also a local path, which has
  // been rewritten in place by then.
  if (NormalizePathToFSFormat(path, size)) return 0;
  return NormalizePathToURLFormat(path, size);
}

char* SmartNormalizePath(const char* path) {
  if (IsEmptyString(path)) {
    VYRCCLogMessage("@SmartNormalizePath: Path Is Empty");
    return nullptr;
  }
  const size_t size = std::strlen(path) + MAX_PATH + 8;
  char* work = static_cast<char*>(MemAlloc(size));
  std::strcpy(work, path);
  StripVYRPrefix(work, 1);
  // The file-system form is tried first, and the URL form only when that is refused.
  const bool web = !NormalizePathToFSFormat(work, size) && NormalizePathToURLFormat(work, size);
  char* result = nullptr;
  if (web) {
    result = DuplicateString(work);
  } else if (std::strlen(work) < MAX_PATH) {
    // Paths that fit neither form, such as relative ones, come here as well. PathCanonicalizeA
    // needs at least MAX_PATH characters of output and resolves dots: "C:\a\..\b" becomes "C:\b".
    // Work text of MAX_PATH or more skips this branch and yields null.
    result = static_cast<char*>(MemAlloc(MAX_PATH + 261));
    if (!PathCanonicalizeA(result, work)) {
      MemFree(result);
      result = nullptr;
    }
  }
  MemFree(work);
  return result;
}

// ---- path and file routines ----

int IsVirtualFile(const char* path) {
  const VYRVirtualFileOps* vfs = gVfs.load();
  if (!vfs || IsEmptyString(path)) return 0;
  // The test is a real open followed by a close, so every check costs a round trip through the
  // hooks.
  HANDLE h = vfs->open(path);
  if (!h) return 0;
  vfs->close(&h);
  return 1;
}

DWORD GetFileAttributesExt(const char* path) {
  if (IsEmptyString(path)) return INVALID_FILE_ATTRIBUTES;
  // Asked before the prefix is skipped, because the hooks expect the full path.
  if (IsVirtualFile(path)) return kVirtualFileAttributes;
  const char* bare = SkipVYRPrefix(path);
  // Web addresses have no attributes here; local and relative paths go to the system.
  if (IsWebURL(bare) && !IsLocalPath(bare)) return INVALID_FILE_ATTRIBUTES;
  return GetFileAttributesA(bare);
}

int DirectoryExists(const char* path) {
  const DWORD a = GetFileAttributesExt(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
}

int FileExists(const char* path) {
  if (IsVirtualFile(path)) return 1;
  // A web address is decided by the probe alone; with none installed it counts as missing.
  if (path != nullptr && IsWebURL(path)) {
    VYRWebFileProbe probe = gWebFileProbe.load();
    return probe != nullptr && probe(path) != 0 ? 1 : 0;
  }
  const DWORD a = GetFileAttributesExt(path);
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
}

int IsRelativePath(const char* path) {
  if (IsEmptyString(path)) return 0;
  // Relative is what remains when no other kind claims the path. The virtual test comes last
  // because it opens the file.
  return !IsLocalPath(path) && !IsWebURL(path) && !VYRStripInstanceRoot(path) && !IsVirtualFile(path) ? 1 : 0;
}

int CreateDirectoryPath(const char* folder) {
  if (IsEmptyString(folder)) return 0;
  std::string path = SkipVYRPrefix(folder);
  size_t from = 0;
  if (path.size() > 2 && path[0] == '\\' && path[1] == '\\') {
    // \\server\share: the share is never created; start after its name.
    const size_t server = path.find('\\', 2);
    if (server == std::string::npos) return 0;
    // For "\\server\share\a\b" this is the backslash after the share, so the loop's first folder
    // is "\\server\share\a".
    from = path.find('\\', server + 1);
    if (from == std::string::npos) return 1;
  } else {
    // For "C:\a\b" this is the backslash of the root, so creation starts at "C:\a" and the drive
    // itself is never attempted.
    from = path.find('\\');
    if (from == std::string::npos) return CreateDirectoryExt(path.c_str());
  }
  auto ensure = [](const std::string& prefix) {
    if (prefix.empty()) return false;
    const DWORD a = GetFileAttributesExt(prefix.c_str());
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) return true;
    return CreateDirectoryExt(prefix.c_str()) != 0;
  };
  for (size_t at = path.find('\\', from + 1); at != std::string::npos; at = path.find('\\', at + 1)) {
    if (!ensure(path.substr(0, at))) return 0;
  }
  // With a closing backslash the loop has already made the last folder; "C:\a\" ends with "C:\a"
  // done.
  if (path.back() == '\\') return 1;
  return ensure(path) ? 1 : 0;
}

namespace {

// Puts a copy of the path in file-system form (separator '\') or URL form ('/').
bool CanonicalForm(const char* path, std::string* out, char* separator) {
  std::vector<char> work(std::strlen(path) + MAX_PATH + 8, '\0');
  std::strcpy(work.data(), path);
  if (NormalizePathToFSFormat(work.data(), work.size())) {
    *separator = '\\';
  } else if (NormalizePathToURLFormat(work.data(), work.size())) {
    *separator = '/';
  } else {
    return false;
  }
  *out = work.data();
  return true;
}

}  // namespace

int GetPathFolder(char* out, const char* path, size_t outSize) {
  if (!out || IsEmptyString(path)) return 0;
  std::string form;
  char separator;
  if (!CanonicalForm(path, &form, &separator)) return 0;
  const size_t at = form.find_last_of(separator);
  // Room is needed for the separator, which is kept, and the terminator: "C:\a\b.txt" has its last
  // one at 4 and needs 6 characters for "C:\a\".
  if (at == std::string::npos || at + 2 > outSize) return 0;
  std::memcpy(out, form.data(), at + 1);
  out[at + 1] = '\0';
  return 1;
}

int GetPathFileName(char* out, const char* path) {
  if (!out || IsEmptyString(path)) return 0;
  std::string form;
  char separator;
  if (!CanonicalForm(path, &form, &separator)) return 1;
  const size_t at = form.find_last_of(separator);
  if (at == std::string::npos) return 0;
  std::string name = form.substr(at + 1);
  // Too long a name loses characters before its extension, not the extension itself: 300
  // characters ending in ".txt" become the first 255 plus ".txt", 259 in all.
  if (name.size() > MAX_PATH - 1) {
    const size_t dot = name.find_last_of('.');
    const std::string extension = dot == std::string::npos ? "" : name.substr(dot);
    name = name.substr(0, MAX_PATH - 1 - extension.size()) + extension;
    // An extension longer than 259 characters wraps the subtraction above to a huge count, so the
    // name is still too long and is cut here.
    if (name.size() > MAX_PATH - 1) name.resize(MAX_PATH - 1);
  }
  // There is no size argument: the caller's buffer must hold MAX_PATH characters.
  std::memcpy(out, name.c_str(), name.size() + 1);
  return 1;
}

int IsSameFSFullPath(const char* a, const char* b) {
  const bool emptyA = IsEmptyString(a), emptyB = IsEmptyString(b);
  if (emptyA || emptyB) return emptyA && emptyB ? 1 : 0;
  auto expand = [](const char* p) {
    char longer[MAX_PATH + 1] = {};
    // Expands short 8.3 names so that both spellings of one file compare equal. The call fails for
    // a file that does not exist, and the path is then compared as given.
    const char* source = GetLongPathNameA(p, longer, sizeof longer) ? longer : p;
    char* normal = SmartNormalizePath(source);
    std::string result = normal ? normal : source;
    MemFree(normal);
    return result;
  };
  return platform::EqualsNoCase(expand(a), expand(b)) ? 1 : 0;
}

DWORD GetShortPathNameExt(const char* path, char* buffer, DWORD size) {
  if (IsEmptyString(path) || !buffer || size == 0) return 0;
  if (IsVirtualFile(path)) {
    SafeCopyString(size - 1, buffer, path);
    return size;
  }
  return GetShortPathNameA(SkipVYRPrefix(path), buffer, size);
}

int ReadWholeFile(const char* path, uint8_t** data, int32_t* size) {
  if (data) *data = nullptr;
  // -1 marks failure, so that an empty file, with size 0, can be told from it.
  if (size) *size = -1;
  HANDLE h = CreateFileExt(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                           FILE_FLAG_SEQUENTIAL_SCAN, 0);
  if (h == INVALID_HANDLE_VALUE) return 0;
  const DWORD length = VYRFileSize(h);
  int ok = 0;
  if (length != INVALID_FILE_SIZE) {
    uint8_t* block = static_cast<uint8_t*>(MemAlloc(static_cast<size_t>(length) + 516));
    DWORD read = 0;
    if (VYRFileRead(h, block, length, &read) && read == length) {
      // On success the block passes to the caller. A caller that wants only the size gives no data
      // pointer, and the block is freed here.
      if (data) *data = block;
      else MemFree(block);
      if (size) *size = static_cast<int32_t>(length);
      ok = 1;
    } else {
      MemFree(block);
    }
  }
  // Taken before the close, which may change it. A short read can succeed without an error code,
  // so ERROR_READ_FAULT stands in for 0 below.
  const DWORD error = ok ? 0 : GetLastError();
  VYRFileClose(&h);
  if (!ok) {
    VYRCCLogMessage("ReadWholeFile: \"%s\" - Failed (%d)", path, static_cast<int>(error ? error : ERROR_READ_FAULT));
    SetLastError(error ? error : ERROR_READ_FAULT);
  }
  return ok;
}

int GetFileLastWriteTime(const char* path, FILETIME* time) {
  if (!time) return 0;
  *time = FILETIME{};
  if (IsVirtualFile(path)) return 0;
  // Access 0 is enough to query a file's times and does not need read permission on its contents.
  HANDLE h = CreateFileExt(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0, 0);
  if (h == INVALID_HANDLE_VALUE) return 0;
  FILETIME utc{};
  const BOOL ok = GetFileTime(h, nullptr, nullptr, &utc) && FileTimeToLocalFileTime(&utc, time);
  VYRFileClose(&h);
  return ok ? 1 : 0;
}

int CheckFileAccess(const char* path, int kind) {
  DWORD access;
  switch (kind) {
    case 1: access = GENERIC_READ; break;
    case 2: access = GENERIC_WRITE; break;
    case 3: access = GENERIC_EXECUTE; break;
    default: return 0;
  }
  // Share mode 0 makes the open fail while another handle conflicts with it, so 1 means the file
  // could be had exclusively at that moment. For kind 2, CreateFileExt also clears a read-only
  // attribute.
  HANDLE h = CreateFileExt(path, access, 0, OPEN_EXISTING, 0, 0);
  if (h == INVALID_HANDLE_VALUE) return 0;
  VYRFileClose(&h);
  return 1;
}

// ---- recording files ----

HANDLE OpenRecordWaveFile(DWORD* error, const char* path, uint8_t* trailer) {
  if (IsEmptyString(path)) return INVALID_HANDLE_VALUE;
  std::vector<char> work(std::strlen(path) + MAX_PATH + 8, '\0');
  std::strcpy(work.data(), path);
  StripVYRPrefix(work.data(), 1);
  // A leading '+' asks to append to an existing recording. It is looked for only after the prefix
  // is stripped, and it is removed from the name.
  const bool append = work[0] == '+';
  if (append) std::memmove(work.data(), work.data() + 1, std::strlen(work.data()));
  NormalizePathToFSFormat(work.data(), work.size());
  // The variable is input as well as output: the code is stored only when the caller set it to
  // something other than 0 beforehand.
  const bool reportError = error && *error != 0;
  if (append) {
    HANDLE h = CreateFileExt(work.data(), GENERIC_READ | GENERIC_WRITE, 0, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                             CREATEFILE_RETRY);
    const DWORD openError = GetLastError();
    if (reportError) *error = openError;
    if (h == INVALID_HANDLE_VALUE) return h;
    DWORD size = GetFileSize(h, nullptr);
    // Only a file that existed before and is long enough can end in a trailer. The caller's buffer
    // must hold kSoundTrailerSize bytes.
    if (openError == ERROR_ALREADY_EXISTS && trailer && size != INVALID_FILE_SIZE && size >= kSoundTrailerSize) {
      const DWORD start = size - kSoundTrailerSize;
      DWORD read = 0;
      if (SetFilePointer(h, static_cast<LONG>(start), nullptr, FILE_BEGIN) == start &&
          ReadFile(h, trailer, kSoundTrailerSize, &read, nullptr) && read == kSoundTrailerSize &&
          std::memcmp(trailer, "xVYR", 4) == 0) {
        // Reading moved the file pointer to the end, so it goes back to the trailer's start, where
        // SetEndOfFile cuts. New sound then follows the old directly, and the caller keeps the
        // trailer in its buffer.
        SetFilePointer(h, static_cast<LONG>(start), nullptr, FILE_BEGIN);
        SetEndOfFile(h);
      }
    }
    SetFilePointer(h, 0, nullptr, FILE_END);
    return h;
  }
  HANDLE h = CreateFileExt(work.data(), GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, CREATEFILE_RETRY);
  if (reportError) *error = GetLastError();
  if (h == INVALID_HANDLE_VALUE) return h;
  // Moves past the first 44 bytes and extends the file to there, leaving that space for the caller
  // to fill; writing goes on behind it.
  SetFilePointer(h, 44, nullptr, FILE_BEGIN);
  SetEndOfFile(h);
  return h;
}

// ---- MD5 of files ----

int MD5FileToHex(HANDLE file, char* text) {
  MD5Context context;
  MD5Init(&context);
  // The size is that of the whole file, but reading begins at the current position. The handle
  // must stand at the start, or the data runs out early and the result is 0.
  DWORD remaining = VYRFileSize(file);
  if (remaining == INVALID_FILE_SIZE) return 0;
  uint8_t chunk[32768];
  while (remaining > 0) {
    // A file of 70000 bytes is read as 32768, 32768 and 4464.
    const DWORD step = remaining < sizeof chunk ? remaining : static_cast<DWORD>(sizeof chunk);
    DWORD read = 0;
    // A read of 0 bytes before the expected end, as when the file has shrunk meanwhile, fails
    // here; otherwise the loop would never finish.
    if (!VYRFileRead(file, chunk, step, &read) || read == 0) return 0;
    MD5Update(&context, chunk, read);
    remaining -= read;
  }
  uint8_t digest[kMD5DigestSize];
  MD5Final(digest, &context);
  if (text) MD5DigestToHex(digest, text);
  return 1;
}

int GetFileMD5(const char* path, char* text) {
  HANDLE h = CreateFileExt(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0, 0);
  if (h == INVALID_HANDLE_VALUE) return 0;
  const int ok = MD5FileToHex(h, text);
  VYRFileClose(&h);
  return ok;
}
