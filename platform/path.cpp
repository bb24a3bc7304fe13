// Windows path text <-> Linux paths: normalisation, drive mapping, case-insensitive
// resolution, the process's current directory, and the shlwapi-style helpers. Mapping works
// on text first, so ".." can never climb above a drive root or a share.
#include "platform/path.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/error.h"
#include "platform/text.h"

namespace platform {
namespace {

// Turns Windows path text into Linux paths in two stages: NormalizeWindowsPath settles the text
// into an absolute form, then MapImpl swaps the drive for its Linux folder and walks the segments,
// matching their case against the disk. LinuxToWindowsPath goes the other way and gives the
// current directory its form. Drive roots and current directory are shared by all threads behind
// one mutex; it is not recursive, so nothing that may call DriveRoot or CurrentDirectory can run
// while it is held. The helpers at the end work on text alone, except PathFileExistsA, which asks
// the disk.
struct PathState {
  std::mutex lock;
  // Keys are upper-case letters. A letter with no entry is not an error: DriveRoot works out its
  // folder.
  std::map<char, std::string> roots;
  std::string currentDirectory;  // Windows form, empty until first asked
};
// Allocated once and never freed, so the state stays usable for threads and static destructors
// that still run while the process exits.
PathState& State() {
  static PathState* s = new PathState;
  return *s;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Splits a path tail into segments, resolving "." and ".."; ".." at the top is dropped.
std::vector<std::string> ResolveSegments(std::string_view tail) {
  std::vector<std::string> out;
  size_t i = 0;
  // The bound includes tail.size(): an empty tail makes one pass with an empty segment, which is
  // dropped, and i = j + 1 then ends the loop.
  while (i <= tail.size()) {
    size_t j = i;
    while (j < tail.size() && !IsSeparator(tail[j])) ++j;
    std::string_view seg = tail.substr(i, j - i);
    // For "\a\..\..\b", "a" is pushed and popped, the second ".." finds nothing to pop, and the
    // result is just "b".
    if (seg == "..") {
      if (!out.empty()) out.pop_back();
    } else if (!seg.empty() && seg != ".") {
      out.emplace_back(seg);
    }
    i = j + 1;
  }
  return out;
}

std::string Join(const std::string& prefix, const std::vector<std::string>& segments) {
  std::string out = prefix;
  for (auto& s : segments) {
    out += '\\';
    out += s;
  }
  // A bare "C:" would read as relative to the drive's current directory, so a path without
  // segments ends as "C:\".
  if (segments.empty()) out += '\\';
  return out;
}

bool SameNameNoCase(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldFileNameChar(a[i]) != FoldFileNameChar(b[i])) return false;
  return true;
}

// lstat does not follow links, so a dangling link still counts as an existing name. Any failure, a
// refused permission included, counts as missing.
bool Exists(const std::string& linuxPath) {
  struct stat st;
  return lstat(linuxPath.c_str(), &st) == 0;
}

std::string LinuxFolderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

// Writes linuxPath only on success, and sets the last error on both failures.
bool MapImpl(std::string_view windowsPath, std::string* linuxPath, bool resolveCase) {
  std::string normalized;
  if (!NormalizeWindowsPath(windowsPath, &normalized)) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  // Only a share starts with two backslashes once normalised. Past this check the text starts with
  // a drive letter and a colon, which the next lines rely on.
  if (normalized.size() >= 2 && normalized[0] == '\\' && normalized[1] == '\\') {
    SetLastError(ERROR_BAD_PATHNAME);
    return false;
  }
  std::string root = DriveRoot(normalized[0]);
  std::vector<std::string> segments = ResolveSegments(std::string_view(normalized).substr(2));
  // Each segment brings its own slash, so the root "/" becomes empty text: "C:\etc" gives "/etc",
  // not "//etc".
  std::string out = root == "/" ? "" : root;
  for (size_t k = 0; k < segments.size(); ++k) {
    std::string name = AnsiToUtf8(segments[k]);
    std::string candidate = out + "/" + name;
    // The exact spelling is tried first, so it wins over names that differ only in case, and the
    // folder is read only when it is missing.
    if (resolveCase && !Exists(candidate)) {
      std::u16string wanted = Utf8ToWide(name);
      DIR* dir = opendir(out.empty() ? "/" : out.c_str());
      if (dir) {
        while (dirent* e = readdir(dir)) {
          if (SameNameNoCase(Utf8ToWide(e->d_name), wanted)) {
            candidate = out + "/" + e->d_name;
            break;
          }
        }
        closedir(dir);
      }
    }
    // Without a match the given spelling stays. Segments below a missing folder stay as written
    // too, because opendir fails for them.
    out = candidate;
  }
  *linuxPath = out.empty() ? "/" : out;
  return true;
}

}  // namespace

void SetDriveRoot(char drive, const std::string& linuxFolder) {
  PathState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  // Trailing slashes are stripped because callers append "/name" and LinuxToWindowsPath expects a
  // slash right after the root.
  std::string folder = linuxFolder;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  s.roots[AsciiUpper(drive)] = folder.empty() ? "/" : folder;
}

std::string DriveRoot(char drive) {
  drive = AsciiUpper(drive);
  PathState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  auto it = s.roots.find(drive);
  if (it != s.roots.end()) return it->second;
  // An unset drive hangs below C:, so with C: at "/t", D: is "/t/mnt/d", and with C: at "/" it is
  // "/mnt/d". The count check keeps the lookup from adding an empty entry for C.
  std::string c = s.roots.count('C') ? s.roots['C'] : "/";
  if (drive == 'C') return c;
  return (c == "/" ? "" : c) + "/mnt/" + static_cast<char>(AsciiLower(drive));
}

std::string CurrentDirectory() {
  PathState& s = State();
  {
    // The inner block releases the lock before LinuxToWindowsPath runs, since that locks the same
    // mutex through DriveRoot and would deadlock.
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.currentDirectory.empty()) return s.currentDirectory;
  }
  char buf[4096];
  std::string dir = getcwd(buf, sizeof buf) ? LinuxToWindowsPath(buf) : "C:\\";
  std::lock_guard<std::mutex> guard(s.lock);
  // Another thread may have set the directory while the lock was free; its value is kept.
  if (s.currentDirectory.empty()) s.currentDirectory = dir;
  return s.currentDirectory;
}

bool SetCurrentDirectoryPath(std::string_view windowsPath) {
  std::string normalized, linux;
  // Every mapping failure, a share included, is reported as ERROR_PATH_NOT_FOUND, replacing the
  // error MapImpl set.
  if (!NormalizeWindowsPath(windowsPath, &normalized) || !MapToLinuxPath(normalized, &linux)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  struct stat st;
  // stat follows links, so a link to a folder is accepted as a current directory.
  if (stat(linux.c_str(), &st) != 0) {
    SetLastError(MissingPathError(linux));
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_DIRECTORY);
    return false;
  }
  // Keep the case found on disk, as Windows reports the real name.
  std::string real = LinuxToWindowsPath(linux);
  PathState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  s.currentDirectory = real;
  return true;
}

// Tries the forms in a fixed order: long-path prefix, share, drive letter, then rooted or relative
// text. The prefix must go first because it also opens with two separators and would pass for a
// share. The output is written only when the result is true.
bool NormalizeWindowsPath(std::string_view path, std::string* normalized) {
  if (path.empty()) return false;
  for (char c : path)
    if (static_cast<unsigned char>(c) < 0x20) return false;
  // "\\?\C:\..." and "\\?\UNC\server\share" are the long-path spellings of the same names.
  if (path.size() >= 4 && IsSeparator(path[0]) && IsSeparator(path[1]) && path[2] == '?' &&
      IsSeparator(path[3])) {
    path.remove_prefix(4);
    if (path.size() >= 4 && EqualsNoCase(path.substr(0, 3), "UNC") && IsSeparator(path[3])) {
      // From "\\?\UNC\srv\pub" the text left here is "UNC\srv\pub"; dropping four characters and
      // adding the opening pair gives "\\srv\pub".
      std::string unc = "\\\\" + std::string(path.substr(4));
      return NormalizeWindowsPath(unc, normalized);
    }
    if (path.empty()) return false;
  }
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    // UNC: \\server\share\rest; server and share are required.
    std::vector<std::string> segments = ResolveSegments(path.substr(2));
    std::vector<std::string> raw;
    size_t i = 2;
    // Server and share are cut out by hand, so an empty one is refused instead of being skipped as
    // a repeated separator.
    for (int k = 0; k < 2; ++k) {
      size_t j = i;
      while (j < path.size() && !IsSeparator(path[j])) ++j;
      if (j == i) return false;
      raw.emplace_back(path.substr(i, j - i));
      i = j + 1;
    }
    if (raw[0] == "." || raw[0] == ".." || raw[1] == "." || raw[1] == "..") return false;
    // Only the part after the share is resolved, so "\\srv\pub\..\x" gives "\\srv\pub\x" and the
    // share survives.
    std::vector<std::string> rest =
        i < path.size() ? ResolveSegments(path.substr(i)) : std::vector<std::string>{};
    std::string out = "\\\\" + raw[0] + "\\" + raw[1];
    for (auto& s : rest) out += "\\" + s;
    *normalized = out;
    return true;
  }
  if (path.size() >= 2 && path[1] == ':') {
    if (!IsLetter(path[0])) return false;
    char drive = AsciiUpper(path[0]);
    std::string_view tail = path.substr(2);
    if (tail.find(':') != std::string_view::npos) return false;
    std::string prefix = std::string(1, drive) + ":";
    if (tail.empty() || !IsSeparator(tail[0])) {
      // Drive-relative ("C:name"): relative to the current directory when it is on that drive.
      std::string cwd = CurrentDirectory();
      // With "C:\work" current, "C:a" becomes "C:\work\a" and "C:" alone becomes "C:\work". For a
      // drive that is not the current one the tail starts at its root: "D:a" becomes "D:\a".
      if (cwd.size() >= 2 && AsciiUpper(cwd[0]) == drive && cwd[1] == ':') {
        std::string joined = cwd + "\\" + std::string(tail);
        *normalized = Join(prefix, ResolveSegments(std::string_view(joined).substr(2)));
        return true;
      }
    }
    *normalized = Join(prefix, ResolveSegments(tail));
    return true;
  }
  if (path.find(':') != std::string_view::npos) return false;
  std::string cwd = CurrentDirectory();
  if (IsSeparator(path[0])) {
    if (cwd.size() >= 2 && cwd[0] == '\\') {
      // Current directory on a share: the root is the share.
      std::string share;
      NormalizeWindowsPath(cwd, &share);
      size_t p = share.find('\\', 2);
      p = share.find('\\', p + 1);
      std::string root = p == std::string::npos ? share : share.substr(0, p);
      *normalized = root;
      for (auto& s : ResolveSegments(path)) *normalized += "\\" + s;
      return true;
    }
    *normalized = Join(cwd.substr(0, 2), ResolveSegments(path));
    return true;
  }
  // The current directory is absolute, so the second pass takes an earlier branch and the
  // recursion ends there.
  return NormalizeWindowsPath(cwd + "\\" + std::string(path), normalized);
}

bool MapToLinuxPath(std::string_view windowsPath, std::string* linuxPath) {
  return MapImpl(windowsPath, linuxPath, true);
}

bool MapToLinuxPathExact(std::string_view windowsPath, std::string* linuxPath) {
  return MapImpl(windowsPath, linuxPath, false);
}

bool ResolveLinuxPath(std::string_view windowsPath, std::string* resolved) {
  std::string head;
  if (!MapImpl(windowsPath, &head, true)) return false;
  std::string tail;
  // Moves names from the end of head to the front of tail until realpath succeeds. If "/srv/link"
  // leads to "/data", then "/srv/link/new/f" sheds "/f" and "/new" and gives "/data/new/f".
  for (;;) {
    if (char* real = realpath(head.c_str(), nullptr)) {
      const std::string found = real;
      // realpath allocated this buffer with malloc, so it is copied first and then freed here.
      free(real);
      *resolved = found == "/" && !tail.empty() ? tail : found + tail;
      return true;
    }
    if (head == "/") return false;
    const size_t slash = head.find_last_of('/');
    tail = head.substr(slash) + tail;
    head = slash == 0 ? "/" : head.substr(0, slash);
  }
}

std::string LinuxToWindowsPath(std::string_view linuxPath) {
  std::string path(linuxPath);
  std::string root = DriveRoot('C');
  std::string tail = path;
  if (root != "/") {
    // With C: at "/t/root", "/t/root/a" leaves "/a" and the root itself "/". Testing for the slash
    // after the root keeps "/t/root2" from counting as inside it.
    if (path == root) {
      tail = "/";
    } else if (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
               path[root.size()] == '/') {
      tail = path.substr(root.size());
    } else {
      // Outside the mapped drive: not reachable as C:; still give a usable spelling.
      tail = path;
    }
  }
  std::string out = "C:";
  std::string ansi = Utf8ToAnsi(tail);
  for (char c : ansi) out += c == '/' ? '\\' : c;
  // Empty text would leave the drive-relative "C:", so a separator is added. The loop below stops
  // at three characters so that "C:\" keeps it.
  if (out.size() == 2) out += '\\';
  while (out.size() > 3 && out.back() == '\\') out.pop_back();
  return out;
}

DWORD MissingPathError(const std::string& linuxPath) {
  return Exists(LinuxFolderOf(linuxPath)) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

}  // namespace platform

using namespace platform;

BOOL PathCanonicalizeA(LPSTR dest, LPCSTR path) {
  if (!dest || !path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string_view p(path);
  std::string prefix;
  if (p.size() >= 2 && IsSeparator(p[0]) && IsSeparator(p[1])) {
    prefix = "\\\\";
    p.remove_prefix(2);
  } else if (p.size() >= 2 && p[1] == ':') {
    prefix = std::string(p.substr(0, 2));
    p.remove_prefix(2);
    // The separator is kept only when given, so "C:\a" stays rooted and "C:a" stays
    // drive-relative. The current directory is never consulted here.
    if (!p.empty() && IsSeparator(p[0])) prefix += '\\';
  } else if (!p.empty() && IsSeparator(p[0])) {
    prefix = "\\";
  }
  // Noted before resolving, because segments carry no separators: "C:\a\..\b\" must end as
  // "C:\b\".
  bool trailing = !p.empty() && IsSeparator(p.back());
  std::vector<std::string> segments = ResolveSegments(p);
  std::string out = prefix;
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i) out += '\\';
    out += segments[i];
  }
  if (trailing && !segments.empty()) out += '\\';
  // Text that cancels itself out, such as "a\..", becomes a single backslash.
  if (out.empty()) out = "\\";
  // MAX_PATH includes the terminator, so text of exactly that length no longer fits.
  if (out.size() >= MAX_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return FALSE;
  }
  std::memcpy(dest, out.c_str(), out.size() + 1);
  return TRUE;
}

BOOL PathIsRelativeA(LPCSTR path) {
  if (!path || !*path) return TRUE;
  if (IsSeparator(path[0])) return FALSE;
  if (IsLetter(path[0]) && path[1] == ':') return FALSE;
  return TRUE;
}

BOOL PathFileExistsA(LPCSTR path) {
  std::string linux;
  if (!path || !MapToLinuxPath(path, &linux)) return FALSE;
  struct stat st;
  // stat follows links, so a dangling link counts as missing here, although the mapping finds its
  // name.
  return stat(linux.c_str(), &st) == 0 ? TRUE : FALSE;
}

namespace {
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// outSize is the capacity on entry. On success it becomes the length without the terminator, on
// E_POINTER the size needed with it: "abc" needs 4 and reports 3 once copied.
HRESULT CopyOut(const std::string& text, LPSTR out, DWORD* outSize) {
  if (!out || !outSize) return E_INVALIDARG;
  if (*outSize < text.size() + 1) {
    *outSize = static_cast<DWORD>(text.size() + 1);
    return E_POINTER;
  }
  std::memcpy(out, text.c_str(), text.size() + 1);
  *outSize = static_cast<DWORD>(text.size());
  return S_OK;
}
}  // namespace

HRESULT UrlUnescapeA(LPSTR url, LPSTR out, DWORD* outSize, DWORD flags) {
  if (!url) return E_INVALIDARG;
  std::string result;
  bool stop = false;
  for (size_t i = 0; url[i]; ++i) {
    char c = url[i];
    if ((flags & URL_DONT_UNESCAPE_EXTRA_INFO) && (c == '?' || c == '#')) stop = true;
    // The two lookahead tests keep the reads inside the string, and a malformed sequence such as
    // "%4" or "%zz" is copied as it stands. "%41" gives 4 * 16 + 1 = 65, the letter A.
    if (!stop && c == '%' && url[i + 1] && url[i + 2] && HexValue(url[i + 1]) >= 0 &&
        HexValue(url[i + 2]) >= 0) {
      result += static_cast<char>(HexValue(url[i + 1]) * 16 + HexValue(url[i + 2]));
      i += 2;
    } else {
      result += c;
    }
  }
  // In place, out and outSize are not used and may be null.
  if (flags & URL_UNESCAPE_INPLACE) {
    std::memcpy(url, result.c_str(), result.size() + 1);  // never longer than the input
    return S_OK;
  }
  return CopyOut(result, out, outSize);
}

HRESULT UrlEscapeA(LPCSTR url, LPSTR out, DWORD* outSize, DWORD flags) {
  if (!url) return E_INVALIDARG;
  static const char* hex = "0123456789ABCDEF";
  std::string result;
  bool inExtra = false;
  for (size_t i = 0; url[i]; ++i) {
    // Unsigned, so bytes from 0x80 up compare as large values and c >> 4 stays a valid index into
    // hex.
    unsigned char c = static_cast<unsigned char>(url[i]);
    if (c == '?' || c == '#') inExtra = true;
    bool escape;
    // With this flag spaces are escaped after '?' or '#' too; without it, everything from there on
    // is copied unchanged.
    if (flags & URL_ESCAPE_SPACES_ONLY) {
      escape = c == ' ';
    } else {
      escape = !inExtra && (c <= 0x20 || c >= 0x7F || std::strchr("\"<>%{}|\\^`", c) != nullptr);
    }
    if (escape) {
      result += '%';
      result += hex[c >> 4];
      result += hex[c & 15];
    } else {
      result += static_cast<char>(c);
    }
  }
  return CopyOut(result, out, outSize);
}
