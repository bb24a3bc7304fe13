// Windows path text <-> Linux paths. The logic keeps Windows paths ("C:\dir\file", either slash,
// UNC); they are mapped here, at the system call only. Drive C: is the Linux root (or a root set
// for tests); a component whose exact case is missing on disk is found case-insensitively.
// A mapped path never leaves its root: ".." cannot climb above it.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/types.h"

namespace platform {

// Sets the Linux folder that drive C: stands for ("/" by default). Other drive letters map to
// "<root>/mnt/<letter>" unless set with SetDriveRoot. For tests.
void SetDriveRoot(char drive, const std::string& linuxFolder);
std::string DriveRoot(char drive);

// Normalises Windows path text: '/' becomes '\', repeated separators collapse (except the
// opening UNC pair), "." and ".." segments are resolved (never above the drive or share),
// and a relative path is made absolute against the current directory. Gives false for text
// that is not a path (empty, embedded control characters, a drive without a letter ...).
bool NormalizeWindowsPath(std::string_view path, std::string* normalized);

// Maps Windows path text to a Linux path: normalises, maps the drive, and resolves each
// component case-insensitively when the exact name is missing (the first match in directory
// order wins when several names differ only in case). A missing last component is kept as
// given, so that a file can be created. UNC paths ("\\server\share\...") are refused with
// ERROR_BAD_PATHNAME: there are no network shares here. A path that starts with one slash is
// on the current drive, so "/tmp/x" names the Linux "/tmp/x" while C: is the Linux root.
// Names are 1252 text here and UTF-8 on disk.
bool MapToLinuxPath(std::string_view windowsPath, std::string* linuxPath);
// The same without case resolution (the path exactly as written, mapped).
bool MapToLinuxPathExact(std::string_view windowsPath, std::string* linuxPath);
// The Linux path that Windows path text finally names on disk: mapped as MapToLinuxPath does,
// then with every link resolved; a tail that does not exist yet is kept as written after the
// part that does. Tells where a folder really is, whatever links or spelling lead to it.
bool ResolveLinuxPath(std::string_view windowsPath, std::string* resolved);

// Maps a Linux path back to Windows text ("/home/a/b" -> "C:\home\a\b").
std::string LinuxToWindowsPath(std::string_view linuxPath);

// The error for a Linux path that does not exist: ERROR_PATH_NOT_FOUND when its folder is
// missing too, else ERROR_FILE_NOT_FOUND.
DWORD MissingPathError(const std::string& linuxPath);

// The current directory in Windows form (kept per process; the Linux working directory of
// the process is left alone so that threads never race on it).
std::string CurrentDirectory();
bool SetCurrentDirectoryPath(std::string_view windowsPath);  // the folder must exist

}  // namespace platform

// shlwapi-style helpers on Windows path text.
BOOL PathCanonicalizeA(LPSTR dest, LPCSTR path);  // dest holds MAX_PATH characters
BOOL PathFileExistsA(LPCSTR path);
BOOL PathIsRelativeA(LPCSTR path);
constexpr DWORD URL_UNESCAPE_INPLACE = 0x00100000;
constexpr DWORD URL_DONT_UNESCAPE_EXTRA_INFO = 0x02000000;
constexpr DWORD URL_ESCAPE_SPACES_ONLY = 0x04000000;
// %XX sequences decoded; with URL_DONT_UNESCAPE_EXTRA_INFO nothing after '?' or '#' is.
HRESULT UrlUnescapeA(LPSTR url, LPSTR out, DWORD* outSize, DWORD flags);
HRESULT UrlEscapeA(LPCSTR url, LPSTR out, DWORD* outSize, DWORD flags);
