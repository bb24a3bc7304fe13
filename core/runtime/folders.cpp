// Folder trees, temporary names and special folders. Tree walks stop at the first failed
// removal; temporary-folder creation gives up after a bounded number of fresh names.
#include "core/runtime/folders.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/files.h"
#include "core/runtime/logging.h"
#include "core/runtime/scanner.h"
#include "core/runtime/strings.h"
#include "platform/env.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/registry.h"

namespace {

// Measures how deep a path lies by counting separators, leaving out the leading pair of a network
// path. "C:\a" gives 1, "C:\a\b" gives 2 and "\\server\share\x" also gives 2. Forward slashes do
// not count.
int BackslashesAfterUncPair(const char* path) {
  const char* p = (path[0] == '\\' && path[1] == '\\') ? path + 2 : path;
  int n = 0;
  for (; *p; ++p) n += *p == '\\';
  return n;
}

// A null or empty filter and "*" accept everything without calling the matcher. Otherwise the list
// is matched against the whole path, not just the entry's name.
bool FilterAccepts(const char* filter, const std::string& path) {
  return IsEmptyString(filter) || std::strcmp(filter, "*") == 0 || MatchWildcardList(filter, path.c_str(), 0);
}

// Visits the entries of a folder (names starting with '.' skipped); false when it cannot be
// enumerated or the visitor stops the walk.
template <typename Visit>
bool ForEachEntry(const std::string& folder, Visit visit) {
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  do {
    // In a do-while loop, continue jumps to the condition, so the next entry is still fetched.
    // Skipping "." and ".." here also keeps the recursive walks from re-entering the same folder
    // or its parent.
    if (data.cFileName[0] == '.') continue;
    if (!visit(folder + "\\" + data.cFileName, data)) {
      ok = false;
      // Leaves the loop rather than the function, so that the find handle is still closed.
      break;
    }
  } while (FindNextFileA(find, &data));
  FindClose(find);
  return ok;
}

// Rewrites the path in place, so the buffer must hold MAX_PATH characters. On failure the long
// form stays.
void ShortForm(char* path) {
  char shorter[MAX_PATH] = {};
  const DWORD n = GetShortPathNameA(path, shorter, sizeof shorter);
  // On success the result is the length without the terminator, hence n + 1 bytes. A result of the
  // buffer size or more means the text did not fit.
  if (n > 0 && n < sizeof shorter) std::memcpy(path, shorter, n + 1);
}

// `out` must hold MAX_PATH characters and is written only on success.
int TempFolder(char* out) {
  char temp[MAX_PATH] = {};
  const DWORD n = GetTempPathA(sizeof temp, temp);
  if (n == 0 || n >= sizeof temp) {
    VYRCCLogMessage("GetWindowsTempPath: [FAILED] - ErrorCode: %d", static_cast<int>(GetLastError()));
    return 0;
  }
  std::strcpy(out, temp);
  return 1;
}

// Where a path really is on disk (links and spelling resolved); false when it is no path.
bool Resolved(const std::string& path, std::string* out) {
  out->clear();
  return platform::ResolveLinuxPath(path, out);
}

// Whether the resolved path `inner` is `outer` or lies below it.
bool Within(const std::string& inner, const std::string& outer) {
  // The root already ends in the separator, so the test below would look one character too far:
  // for "/a" it would find 'a' instead of '/'.
  if (outer == "/") return true;
  // The character after the prefix must be a separator: "/a/b" lies within "/a", but "/ab" does
  // not. The equal-length test comes first and covers the folder itself.
  return inner.compare(0, outer.size(), outer) == 0 && (inner.size() == outer.size() || inner[outer.size()] == '/');
}

// One tree copy: its options, where the copy goes, and the source folders being walked (all
// resolved), so that a folder reached through a link is not walked into a second time.
struct CopyWalk {
  const char* filter;
  DWORD word;
  DWORD flags;
  std::string destination;
  std::vector<std::string> chain;
};

// Makes the destination folder first, then copies entry by entry and stops at the first failure;
// what was copied until then stays. The filter applies to files only, so subfolders are created
// even when nothing in them matches.
int CopyTree(CopyWalk& walk, const std::string& source, const std::string& destination) {
  if (!CreateDirectoryExt(destination.c_str())) return 0;
  return ForEachEntry(source, [&](const std::string& path, const WIN32_FIND_DATAA& data) {
    const std::string target = destination + "\\" + data.cFileName;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (!(walk.flags & COPYTREE_SUBFOLDERS)) return true;
      // A link that leads to the destination, or back up to a folder being walked, would make
      // the walk endless.
      std::string real;
      const bool resolved = Resolved(path, &real);
      if (resolved) {
        // Two cases are endless: the destination lies in this folder, or a folder being walked
        // does. While walking "/s/a", a link to "/s" is caught because "/s/a" is within "/s". The
        // destination is empty when it was not resolved, and is then not tested.
        bool endless = !walk.destination.empty() && Within(walk.destination, real);
        for (const std::string& walked : walk.chain) endless = endless || Within(walked, real);
        if (endless) {
          VYRCCLogMessage("CopyDirectoryTree: [FAILED] - \"%s\" leads back into the copy", path.c_str());
          SetLastError(ERROR_INVALID_PARAMETER);
          return false;
        }
        walk.chain.push_back(real);
      }
      const bool copied = CopyTree(walk, path, target) != 0;
      // Keeps the chain to the folders above the current one. Two sibling links to the same folder
      // are therefore both copied, as neither is inside the other.
      if (resolved) walk.chain.pop_back();
      return copied;
    }
    if (!FilterAccepts(walk.filter, path)) return true;
    return CreateParentDirectory(target.c_str()) && CopyFileExt(path.c_str(), target.c_str());
  }) ? 1 : 0;
}

}  // namespace

// Empties a folder but leaves the folder itself to the caller. The filter is tested on subfolders
// too: one that does not match is skipped with all its contents.
int RemoveDirectoryTreeWorker(const char* folder, const char* filter, DWORD word1, DWORD word2) {
  if (IsEmptyString(folder)) return 0;
  // Refuses drive roots and first-level folders: "C:\Windows" counts 1 and is denied, "C:\a\b"
  // counts 2 and may be emptied.
  if (BackslashesAfterUncPair(folder) < 2) {
    VYRCCLogMessage("RemoveDirectoryTreeWorker: Access Denied to remove \"%s\"", folder);
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  const bool filtered = !IsEmptyString(filter) && std::strcmp(filter, "*") != 0;
  return ForEachEntry(folder, [&](const std::string& path, const WIN32_FIND_DATAA& data) {
    if (!FilterAccepts(filter, path)) return true;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (!RemoveDirectoryTreeWorker(path.c_str(), filter, word1, word2)) return true;  // left in place
      DWORD error = 0;
      if (RemoveDirectoryExt(&error, path.c_str())) return true;
      // With a filter, a subfolder may still hold entries that did not match, so "not empty" is no
      // failure. Without one, any failed removal ends the walk.
      return filtered && error == ERROR_DIR_NOT_EMPTY;
    }
    return DeleteFileExt(path.c_str()) != 0;
  }) ? 1 : 0;
}

// Removes the folder itself after its contents. If the filter or a failed subfolder left something
// behind, this last step fails and the result is 0, although other entries are already gone.
int RemoveDirectoryTree(const char* folder, const char* filter, DWORD word) {
  if (IsEmptyString(folder)) return 0;
  if (!RemoveDirectoryTreeWorker(folder, filter, word, 0)) return 0;
  return RemoveDirectoryExt(nullptr, folder);
}

int CopyDirectoryTree(const char* source, const char* destination, const char* filter, DWORD word, DWORD flags) {
  if (IsEmptyString(source) || IsEmptyString(destination)) return 0;
  CopyWalk walk{filter, word, flags, {}, {}};
  std::string from;
  // A destination inside the source would be copied into itself, level after level, without
  // end: refused before anything is made. The source itself as destination copies nothing new.
  if (Resolved(source, &from) && Resolved(destination, &walk.destination) && walk.destination != from &&
      Within(walk.destination, from)) {
    VYRCCLogMessage("CopyDirectoryTree: [FAILED] - The destination \"%s\" lies inside the source \"%s\"", destination,
                    source);
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The source starts the chain, so a link inside it that leads back to it is caught at the first
  // level.
  if (!from.empty()) walk.chain.push_back(from);
  return CopyTree(walk, source, destination);
}

// On success the file exists, empty, and belongs to the caller. `out` must hold MAX_PATH
// characters.
int GetTempFileName(char* out) {
  if (!out) return 0;
  char folder[MAX_PATH] = {};
  if (!TempFolder(folder)) return 0;
  size_t n = std::strlen(folder);
  while (n > 0 && folder[n - 1] == '\\') folder[--n] = '\0';
  // Leaves room for one backslash and the terminator.
  if (n + 1 >= sizeof folder) return 0;
  folder[n] = '\\';
  folder[n + 1] = '\0';
  // The zero lets the system choose an unused number and create the file, which reserves the name.
  if (!GetTempFileNameA(folder, "VYRCC", 0, out)) {
    VYRCCLogMessage("GetTempFileName: [FAILED] - Temporary path: \"%s\", ErrorCode: %d", folder,
                    static_cast<int>(GetLastError()));
    return 0;
  }
  return 1;
}

// Turns a fresh temporary file name into a folder: the file is deleted, its extension cut, and a
// folder made under what remains, so "VYR1A.tmp" becomes "VYR1A".
int GetTemporaryFolderName(char* out) {
  if (!out) return 0;
  for (int attempt = 0; attempt < kTemporaryFolderAttempts; ++attempt) {
    if (!GetTempFileName(out)) return 0;
    DeleteFileExt(out);
    if (char* dot = std::strrchr(out, '.')) *dot = '\0';
    // Fails when the name already exists, so a folder made by someone else is never returned as
    // new; the loop then tries another name.
    if (CreateDirectoryA(out, nullptr)) return 1;
    VYRCCLogMessage("GetTemporaryFolderName: [FAILED] - Temporary path: \"%s\", ErrorCode: %d", out,
                    static_cast<int>(GetLastError()));
  }
  out[0] = '\0';
  return 0;
}

// `out` must hold MAX_PATH characters. Table kinds ask the shell first and fall back to the
// registry value; the others are computed in the switch. An unknown kind gives 0 and an empty
// text.
int GetSpecialFolderName(int kind, char* out) {
  if (!out) return 0;
  std::memset(out, 0, MAX_PATH);
  static const char kShellFolders[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
  static const char kCurrentVersion[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
  struct Row {
    int kind;
    int csidl;  // -1: none
    HKEY hive;
    const char* key;
    const char* value;
  };
  const Row kRows[] = {
      {1, CSIDL_PROGRAM_FILES, HKEY_LOCAL_MACHINE, kCurrentVersion, "ProgramFilesDir"},
      {2, CSIDL_PROGRAM_FILES_COMMON, HKEY_LOCAL_MACHINE, kCurrentVersion, "CommonFilesDir"},
      {3, CSIDL_APPDATA, HKEY_CURRENT_USER, kShellFolders, "AppData"},
      {4, CSIDL_COMMON_APPDATA, HKEY_LOCAL_MACHINE, kShellFolders, "Common AppData"},
      {5, CSIDL_LOCAL_APPDATA, HKEY_CURRENT_USER, kShellFolders, "Local AppData"},
      {6, -1, HKEY_CURRENT_USER, kShellFolders, "Local Settings"},
      {7, CSIDL_DESKTOPDIRECTORY, HKEY_CURRENT_USER, kShellFolders, "Desktop"},
      {8, CSIDL_COMMON_DESKTOPDIRECTORY, HKEY_LOCAL_MACHINE, kShellFolders, "Common Desktop"},
      {9, CSIDL_STARTMENU, HKEY_CURRENT_USER, kShellFolders, "Start Menu"},
      {10, CSIDL_COMMON_STARTMENU, HKEY_LOCAL_MACHINE, kShellFolders, "Common Start Menu"},
      {11, CSIDL_PROGRAMS, HKEY_CURRENT_USER, kShellFolders, "Programs"},
      {12, CSIDL_COMMON_PROGRAMS, HKEY_LOCAL_MACHINE, kShellFolders, "Common Programs"},
      {16, CSIDL_PERSONAL, HKEY_LOCAL_MACHINE, kShellFolders, "Documents"},
      {17, CSIDL_COMMON_DOCUMENTS, HKEY_LOCAL_MACHINE, kShellFolders, "Common Documents"},
      {18, CSIDL_MYMUSIC, HKEY_LOCAL_MACHINE, kShellFolders, "Music"},
      {19, CSIDL_COMMON_MUSIC, HKEY_LOCAL_MACHINE, kShellFolders, "Common Music"},
      {20, CSIDL_MYVIDEO, HKEY_LOCAL_MACHINE, kShellFolders, "Videos"},
      {21, CSIDL_COMMON_VIDEO, HKEY_LOCAL_MACHINE, kShellFolders, "Common Videos"},
      {22, CSIDL_MYPICTURES, HKEY_LOCAL_MACHINE, kShellFolders, "Pictures"},
      {23, CSIDL_COMMON_PICTURES, HKEY_LOCAL_MACHINE, kShellFolders, "Common Pictures"},
  };
  switch (kind) {
    case 13:
    case 14: {
      if (!TempFolder(out)) return 0;
      const size_t n = std::strlen(out);
      if (n > 0 && out[n - 1] == '\\') out[n - 1] = '\0';
      return 1;
    }
    case 15: {
      char local[MAX_PATH], programs[MAX_PATH];
      if (!GetSpecialFolderName(5, local) || !GetSpecialFolderName(1, programs)) return 0;
      // Drops the drive part, three characters such as "C:\", so that the rest can be joined below
      // the local folder.
      const char* tail = std::strlen(programs) > 3 ? programs + 3 : "";
      const int n = std::snprintf(out, MAX_PATH, "%s\\VirtualStore\\%s", local, tail);
      return n > 0 && n < MAX_PATH ? 1 : 0;
    }
    // This kind and the next return the length of the path, so success is any non-zero value, not
    // just 1.
    case 255: return static_cast<int>(GetWindowsDirectoryA(out, MAX_PATH));
    case 256: return static_cast<int>(GetSystemDirectoryA(out, MAX_PATH));
    default: break;
  }
  for (const Row& row : kRows) {
    if (row.kind != kind) continue;
    // A row with -1 goes straight to the registry, as does one whose shell lookup fails or gives
    // an empty path.
    if (row.csidl >= 0 && SHGetSpecialFolderPathA(nullptr, out, row.csidl, FALSE) && out[0]) {
      ShortForm(out);
      return 1;
    }
    std::memset(out, 0, MAX_PATH);
    HKEY key = nullptr;
    if (RegOpenKeyExA(row.hive, row.key, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
    // One byte is held back because a registry string need not be stored with a terminator; the
    // last byte is set to zero after the read.
    DWORD type = 0, size = MAX_PATH - 1;
    const LONG status = RegQueryValueExA(key, row.value, nullptr, &type, reinterpret_cast<BYTE*>(out), &size);
    RegCloseKey(key);
    out[MAX_PATH - 1] = '\0';
    // Only plain strings are accepted; an expandable one would still contain unexpanded variables.
    if (status != ERROR_SUCCESS || type != REG_SZ || !out[0]) {
      out[0] = '\0';
      return 0;
    }
    ShortForm(out);
    return 1;
  }
  return 0;
}

// Cuts one backslash at most, so "C:\a\" becomes "C:\a" and "C:\" becomes "C:". The result is 1
// even for null or when nothing was cut.
int RemoveTrailingBackslash(char* folder) {
  if (folder) {
    const size_t n = std::strlen(folder);
    if (n > 0 && folder[n - 1] == '\\') folder[n - 1] = '\0';
  }
  return 1;
}
