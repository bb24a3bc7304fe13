// Path, text and host-file helpers of the package library (see paths.h). File access uses
// the C++ standard library only; paths are turned into host form at the last moment.
#include "package/paths.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "core/runtime/scanner.h"
#include "platform/env.h"
#include "platform/replace_file.h"
#include "platform/text.h"
#include "package/vfs.h"

namespace vyr::package {

namespace fs = std::filesystem;

// Returns an empty string when every character of s is in chars. Once one other character is
// found, the search from the end must find one too, so e needs no check of its own.
std::string Trim(std::string_view s, std::string_view chars) {
  size_t b = s.find_first_not_of(chars);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(chars);
  return std::string(s.substr(b, e - b + 1));
}

// Removes one pair of quotes only. The length test keeps a lone quote as it stands, since there
// front and back are the same character.
std::string Unquote(std::string_view s) {
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return std::string(s.substr(1, s.size() - 2));
  return std::string(s);
}

// The container has one wildcard matcher, the runtime's; these only adapt the text types.
bool MatchWildcard(std::string_view p, std::string_view t) {
  // The runtime matcher takes zero-terminated strings, which a string_view does not promise, hence
  // the copies.
  return ::MatchWildcard(std::string(p).c_str(), std::string(t).c_str(), 0);
}

bool MatchWildcardList(std::string_view list, std::string_view text) {
  std::string trimmed = Trim(list);
  return ::MatchWildcardList(trimmed.c_str(), std::string(text).c_str(), 0);
}

bool HasWildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

static bool IsListSeparator(char c) { return c == ' ' || c == ',' || c == ';' || c == '\t'; }

// Compares whole words without regard to case: "read;Write" contains "write" but not "writ". An
// empty word is never found, because runs of separators produce no empty items.
bool FindKeywordInList(std::string_view list, std::string_view word) {
  size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && IsListSeparator(list[i])) ++i;
    size_t b = i;
    while (i < list.size() && !IsListSeparator(list[i])) ++i;
    if (i > b && EqualsNoCase(list.substr(b, i - b), word)) return true;
  }
  return false;
}

// Looks for the key at the start of a word, without regard to case, and leaves *value untouched
// when it returns false. An unquoted value ends only at a space, so "size=3,4 x" gives "3,4" for
// "size". A key that ends the text with nothing after it does not count as found, while "size="
// gives an empty value and true.
bool ExtractKeyedValue(std::string_view text, std::string_view key, std::string* value) {
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsListSeparator(text[i])) ++i;
    if (StartsWithNoCase(text.substr(i), key)) {
      size_t j = i + key.size();
      // The character after the key must be a space, ':' or '=', so that "size" does not match the
      // beginning of "sizes=3".
      if (j < text.size() && (text[j] == ' ' || text[j] == ':' || text[j] == '=')) {
        while (j < text.size() && (text[j] == ' ' || text[j] == ':' || text[j] == '=')) ++j;
        size_t b = j;
        if (j < text.size() && text[j] == '"') {
          size_t q = text.find('"', j + 1);
          // Without a closing quote the value runs to the end of the text, and Unquote then leaves
          // its opening quote in place.
          j = q == std::string_view::npos ? text.size() : q + 1;
        } else {
          while (j < text.size() && text[j] != ' ') ++j;
        }
        *value = Unquote(text.substr(b, j - b));
        return true;
      }
    }
    while (i < text.size() && !IsListSeparator(text[i])) ++i;
  }
  return false;
}

std::string ExpandEnvironment(std::string_view s) {
  // The system's variables (names without regard to case, and the values every session has);
  // an unknown name stays as written.
  if (s.find('%') == std::string_view::npos) return std::string(s);
  const std::string text(s);
  // Called without a buffer, the function returns the length it needs, counting the terminating
  // zero. That zero is cut off again by the resize below.
  const DWORD size = ExpandEnvironmentStringsA(text.c_str(), nullptr, 0);
  if (size == 0) return text;
  std::string out(size, '\0');
  if (ExpandEnvironmentStringsA(text.c_str(), out.data(), size) == 0) return text;
  out.resize(size - 1);
  return out;
}

// Gives the text after the last dot, without the dot: "a.tar.gz" gives "gz". Only the file name is
// searched, so a dot in a folder name has no effect.
std::string FileExtension(std::string_view path) {
  std::string name = PathFileName(path);
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

std::string FileBaseName(std::string_view path) {
  std::string name = PathFileName(path);
  const size_t dot = name.rfind('.');
  // A dot in first place does not start an extension here: ".profile" stays whole, although
  // FileExtension gives "profile" for it.
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

// Accepts "C:" and "C:\x" but not "C:x". The cast is needed because isalpha is undefined for
// negative char values, which accented letters can have.
bool IsDrivePath(std::string_view p) {
  return p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' &&
         (p.size() == 2 || p[2] == '\\' || p[2] == '/');
}

bool IsUncPath(std::string_view p) {
  return p.size() >= 2 && (p[0] == '\\' || p[0] == '/') && (p[1] == '\\' || p[1] == '/');
}

bool IsWebAddress(std::string_view p) {
  return StartsWithNoCase(p, "http://") || StartsWithNoCase(p, "https://") || StartsWithNoCase(p, "ftp://");
}

bool IsLocalPath(std::string_view p) {
  if (StartsWithNoCase(p, "vyr:")) p.remove_prefix(4);
  return IsDrivePath(p) || IsUncPath(p) || StartsWithNoCase(p, "file:");
}

// Works on the text alone and never asks the disk. For example "c:/a/./b/../d/" becomes "C:\a\d\":
// slashes turned, drive letter in upper case, "." dropped, ".." taking "b" with it, and the
// trailing separator kept. Input such as "" or "a\.." gives an empty string.
std::string NormalizePath(std::string_view in) {
  std::string_view p = in;
  if (StartsWithNoCase(p, "vyr:")) p.remove_prefix(4);
  std::string s(p);
  std::replace(s.begin(), s.end(), '/', '\\');
  std::string prefix;
  size_t pos = 0;
  if (IsDrivePath(s)) {
    prefix = s.substr(0, 2);
    prefix[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(prefix[0])));
    pos = 2;
  } else if (s.size() >= 2 && s[0] == '\\' && s[1] == '\\') {
    prefix = "\\\\";
    pos = 2;
  }
  bool rooted = pos < s.size() && s[pos] == '\\';
  std::vector<std::string> parts;
  size_t i = pos;
  while (i <= s.size()) {
    size_t e = s.find('\\', i);
    if (e == std::string::npos) e = s.size();
    std::string part = s.substr(i, e - i);
    if (part.empty() || part == ".") {
    } else if (part == "..") {
      // With nothing left to remove, ".." is kept only in a relative path, so "..\..\a" stays as
      // it is. Behind a root or prefix it is dropped, and "\..\a" becomes "\a".
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!rooted && prefix.empty()) parts.push_back(part);
    } else {
      parts.push_back(part);
    }
    i = e + 1;
  }
  std::string out = prefix;
  if (rooted) out += '\\';
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '\\';
    out += parts[k];
  }
  // Without parts the root has already written its backslash, so "C:\" must not get a second one.
  bool trailing = !s.empty() && s.back() == '\\' && !parts.empty();
  if (trailing) out += '\\';
  return out;
}

// The separator itself is dropped, so "C:\x" gives "C:" and a bare file name gives an empty
// string.
std::string PathFolder(std::string_view p) {
  size_t i = p.find_last_of("\\/");
  return i == std::string_view::npos ? std::string() : std::string(p.substr(0, i));
}

std::string PathFileName(std::string_view p) {
  size_t i = p.find_last_of("\\/");
  return std::string(i == std::string_view::npos ? p : p.substr(i + 1));
}

// Names are Windows-1252 text inside the container and UTF-8 on the host's disk, as the
// platform layer has them: "café" names the same file whichever side opens it. A host path
// read from outside (the command line, a directory listing) is turned into the container's
// text where it comes in, not here.
std::string ToHostPath(std::string_view winPath) {
  std::string n = NormalizePath(winPath);
  // The drive letter is dropped whichever it is: "C:\a" and "D:\a" both become "/a". A bare "C:"
  // leaves nothing, and like an empty path it then becomes "/".
  if (IsDrivePath(n)) n = n.substr(2);
  std::replace(n.begin(), n.end(), '\\', '/');
  if (n.empty()) n = "/";
  return platform::AnsiToUtf8(n);
}

// A rooted host path is given drive C, so "/home/x" becomes "C:\home\x", and ToHostPath takes the
// drive off again. A path with two leading slashes stays a network path.
std::string FromHostPath(std::string_view hostPath) {
  if (!hostPath.empty() && hostPath[0] == '/' && !IsUncPath(hostPath)) {
    return NormalizePath(std::string("C:") + std::string(hostPath));
  }
  return NormalizePath(hostPath);
}

std::string FromUtf8HostPath(std::string_view hostPath) { return FromHostPath(platform::Utf8ToAnsi(hostPath)); }

bool PathIsInside(std::string_view root, std::string_view child) {
  // Trailing backslashes come off the root so that the character after it in the child is the
  // separator: "C:\a" holds "C:\a\b" but not "C:\ab". The root counts as inside itself.
  std::string r = NormalizePath(root), c = NormalizePath(child);
  while (!r.empty() && r.back() == '\\') r.pop_back();
  if (!StartsWithNoCase(c, r)) return false;
  return c.size() == r.size() || c[r.size()] == '\\';
}

// A virtual file takes precedence over a host file of the same path. A failed read may leave *out
// already resized, so its contents count only after true.
bool ReadWholeFile(std::string_view path, Bytes* out) {
  if (VfsReadVirtualFile(path, out)) return true;
  std::error_code ec;
  // Only regular files: a folder has no contents, and a pipe or device would block the
  // caller for as long as nobody writes to it.
  if (!fs::is_regular_file(ToHostPath(path), ec)) return false;
  std::ifstream f(ToHostPath(path), std::ios::binary);
  if (!f) return false;
  // One sized read: executables with a package inside are megabytes long, and a byte-wise
  // iterator copy made start-up visibly slow.
  f.seekg(0, std::ios::end);
  std::streamoff size = f.tellg();
  // tellg reports failure as -1, which would turn into a huge size in the cast below.
  if (size < 0) return false;
  f.seekg(0, std::ios::beg);
  out->resize(static_cast<size_t>(size));
  if (size > 0 && !f.read(reinterpret_cast<char*>(out->data()), size)) return false;
  return true;
}

bool ReadWholeFileText(std::string_view path, std::string* out) {
  Bytes b;
  if (!ReadWholeFile(path, &b)) return false;
  out->assign(b.begin(), b.end());
  return true;
}

bool HostFileExists(std::string_view path) {
  std::error_code ec;
  return fs::exists(ToHostPath(path), ec);
}

bool FileOrVirtualExists(std::string_view path) { return IsVirtualFile(path) || HostFileExists(path); }

bool WriteWholeFile(std::string_view path, const void* data, size_t size) {
  // Written beside and renamed into place: a package or picture written again is never left
  // cut by a crash or a full disk.
  return platform::ReplaceHostFile(ToHostPath(path), data, size);
}

// Truncates and writes the target in place, unlike WriteWholeFile. A failed open leaves the stream
// in a failed state, so it shows in the result of Write.
HostFileWriter::HostFileWriter(std::string_view path)
    : out_(ToHostPath(path), std::ios::binary | std::ios::trunc) {}

bool HostFileWriter::Write(const void* data, size_t size) {
  out_.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(out_);
}

// Closing flushes what is still buffered, so a full disk may show only here, after every Write has
// returned true.
bool HostFileWriter::Close() {
  out_.close();
  return static_cast<bool>(out_);
}

bool CreateDirectoryPath(std::string_view path) {
  std::error_code ec;
  std::string h = ToHostPath(path);
  fs::create_directories(h, ec);
  // create_directories returns false for a folder that already exists, so success is judged by
  // whether the folder is there afterwards.
  return fs::is_directory(h, ec);
}

bool CreateParentDirectory(std::string_view path) {
  std::string folder = PathFolder(NormalizePath(path));
  // PathFolder turns "C:\x.txt" into "C:", which gets its backslash back here. A path without a
  // folder part needs nothing created and counts as success.
  return folder.empty() || CreateDirectoryPath(folder.size() == 2 ? folder + "\\" : folder);
}

// Removes one file or an empty folder, never a filled one. The result is also false when nothing
// was there to delete.
bool DeletePath(std::string_view path) {
  std::error_code ec;
  return fs::remove(ToHostPath(path), ec);
}

bool IsHostDirectory(std::string_view path) {
  std::error_code ec;
  return fs::is_directory(ToHostPath(path), ec);
}

// The count starts at the file clock's own epoch, which need not be that of the system clock, so
// use it to compare file times with each other.
bool FileLastWriteTime(std::string_view path, int64_t* time) {
  std::error_code ec;
  auto t = fs::last_write_time(ToHostPath(path), ec);
  if (ec) return false;
  *time = static_cast<int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
  return true;
}

bool SetHostFileAttributes(std::string_view path, uint32_t attributes) {
  // Only bit 0x1 has an effect, taking write permission from everyone. Leaving it clear does not
  // give the permission back.
  if (!(attributes & 0x1)) return true;  // hidden and system have no meaning here
  std::error_code ec;
  fs::permissions(ToHostPath(path),
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove, ec);
  return !ec;
}

// Expects a code point that is not a surrogate, which the caller ensures. For example 0x20AC takes
// the three-byte branch and gives E2 82 AC.
static void AppendUtf8(std::string* out, uint32_t cp) {
  if (cp < 0x80) {
    *out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out += static_cast<char>(0xC0 | (cp >> 6));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out += static_cast<char>(0xE0 | (cp >> 12));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (cp >> 18));
    *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The byte order mark alone decides the decoding. Text without one is returned unchanged, so the
// result is UTF-8 only if the input was.
std::string DecodeTextToUtf8(std::string_view b) {
  // The cast matters where char is signed: a byte such as 0xEF would otherwise be negative and
  // match none of the marks.
  auto u = [&](size_t i) { return static_cast<uint8_t>(b[i]); };
  if (b.size() >= 3 && u(0) == 0xEF && u(1) == 0xBB && u(2) == 0xBF) return std::string(b.substr(3));
  bool le = b.size() >= 2 && u(0) == 0xFF && u(1) == 0xFE;
  bool be = b.size() >= 2 && u(0) == 0xFE && u(1) == 0xFF;
  if (!le && !be) return std::string(b);
  std::string out;
  // Starts behind the two-byte mark; an odd byte at the end is ignored.
  for (size_t i = 2; i + 1 < b.size(); i += 2) {
    uint32_t w = le ? (u(i) | (u(i + 1) << 8)) : ((u(i) << 8) | u(i + 1));
    if (w >= 0xD800 && w < 0xDC00 && i + 3 < b.size()) {
      uint32_t w2 = le ? (u(i + 2) | (u(i + 3) << 8)) : ((u(i + 2) << 8) | u(i + 3));
      if (w2 >= 0xDC00 && w2 < 0xE000) {
        // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra
        // step of two passes over the second half.
        AppendUtf8(&out, 0x10000 + ((w - 0xD800) << 10) + (w2 - 0xDC00));
        i += 2;
        continue;
      }
    }
    // A surrogate without its partner becomes the replacement character U+FFFD, and the unit after
    // it is decoded on its own.
    AppendUtf8(&out, (w >= 0xD800 && w < 0xE000) ? 0xFFFD : w);
  }
  return out;
}

std::string DecodeTextToUtf8(const Bytes& bytes) {
  return DecodeTextToUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace vyr::package
