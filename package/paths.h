// Path, text and host-file helpers the package library shares: Windows-form paths in the
// logic, mapped to Linux paths only at the file-system call (drive C: is the Linux root).
// Nothing here follows a path outside what the caller named; no shell is involved.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text.h"

namespace vyr::package {

using Bytes = std::vector<uint8_t>;

// ---- text ----
std::string Trim(std::string_view s, std::string_view chars = " \t");
// Case rules are the platform's (ASCII letters only).
using platform::EndsWithNoCase;
using platform::EqualsNoCase;
using platform::StartsWithNoCase;
using platform::ToLowerAscii;
// Removes one pair of enclosing double quotes.
std::string Unquote(std::string_view s);
// The runtime's wildcard match ignoring ASCII case ('*' and '?'; a final '*' needs at least
// one character).
bool MatchWildcard(std::string_view pattern, std::string_view text);
// The runtime's filter list: comma-separated wildcards, a leading '-' excludes; an empty list
// matches everything.
bool MatchWildcardList(std::string_view list, std::string_view text);
bool HasWildcard(std::string_view s);
// Whole-word search ignoring case in a list separated by blanks, commas or semicolons.
bool FindKeywordInList(std::string_view list, std::string_view word);
// "key=value" / "key:value" / "key value" (value up to the next blank, quotes removed).
bool ExtractKeyedValue(std::string_view text, std::string_view key, std::string* value);
// %NAME% environment expansion; unknown names stay as written.
std::string ExpandEnvironment(std::string_view s);
// Text after the last '.' of the last path component, empty when none.
std::string FileExtension(std::string_view path);
// The file name without its extension ("notes.pkg" gives "notes"); a name that is all
// extension (".pkg") stays whole.
std::string FileBaseName(std::string_view path);

// ---- Windows-form paths ----
// Drops "vyr:", turns '/' into '\', folds repeated separators and "." / ".." components
// (".." never climbs above the root or drive).
std::string NormalizePath(std::string_view path);
bool IsDrivePath(std::string_view p);
bool IsUncPath(std::string_view p);
bool IsWebAddress(std::string_view p);
// Drive, UNC or file: path.
bool IsLocalPath(std::string_view p);
// Folder part of a path (up to, not including, the last separator).
std::string PathFolder(std::string_view p);
std::string PathFileName(std::string_view p);
// "C:\a\b" or "\a\b" -> "/a/b" for the system call.
std::string ToHostPath(std::string_view winPath);
// "/a/b" -> "C:\a\b"; a path already in Windows form is returned normalised.
std::string FromHostPath(std::string_view hostPath);
// The same for a path the host gave in its own text (UTF-8: a directory listing, the installed
// files, the temporary folder): turned into the container's Windows-1252 text first.
std::string FromUtf8HostPath(std::string_view hostPath);
// True when `child` (normalised) lies inside folder `root` (normalised), ignoring case.
bool PathIsInside(std::string_view root, std::string_view child);

// ---- host files (virtual files of the VFS are read first) ----
bool ReadWholeFile(std::string_view path, Bytes* out);
bool ReadWholeFileText(std::string_view path, std::string* out);
bool HostFileExists(std::string_view path);  // a file or folder on disk
bool FileOrVirtualExists(std::string_view path);
bool WriteWholeFile(std::string_view path, const void* data, size_t size);
// A file written in pieces (created or truncated); Close reports whether every piece arrived.
class HostFileWriter {
 public:
  explicit HostFileWriter(std::string_view path);
  bool ok() const { return static_cast<bool>(out_); }
  bool Write(const void* data, size_t size);
  bool Close();

 private:
  std::ofstream out_;
};
bool CreateDirectoryPath(std::string_view path);
bool CreateParentDirectory(std::string_view path);
bool DeletePath(std::string_view path);
bool IsHostDirectory(std::string_view path);
// Last-write time in nanoseconds of the file clock; false when it cannot be read.
bool FileLastWriteTime(std::string_view path, int64_t* time);
bool SetHostFileAttributes(std::string_view path, uint32_t attributes);  // 0x1 read-only

// UTF-8 text from a file's bytes: a UTF-8 BOM is dropped, UTF-16 (BOM) is converted.
std::string DecodeTextToUtf8(const Bytes& bytes);
std::string DecodeTextToUtf8(std::string_view bytes);

}  // namespace vyr::package
