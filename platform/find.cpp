// FindFirstFile/FindNextFile over a directory listing taken when the search starts, plus the
// '*'/'?' matcher. Entries are listed in case-insensitive name order, "." and ".." first, so
// that results do not depend on the order of the Linux directory.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/error.h"
#include "platform/file.h"
#include "platform/file_internal.h"
#include "platform/path.h"
#include "platform/text.h"

namespace platform {
namespace {

// Takes a snapshot of a folder, filters and sorts it, and hands the entries out one at a time.
// StartFind splits the pattern into folder and mask and stores the matches in a FindObject behind
// a handle. The FindFirst functions return the first entry, and FindNext moves on through the
// object's index. Files created or removed after the start do not change a running search. The
// handle is given up with FindClose.
struct FoundEntry {
  std::string name;  // UTF-8, as on disk
  struct stat st;
};

class FindObject : public KernelObject {
 public:
  FindObject() : KernelObject(ObjectKind::Find) {}
  std::vector<FoundEntry> entries;
  size_t next = 0;
};

// Greedy match with one point of return. A star first takes nothing; on a later mismatch the
// latest star takes one more character and matching resumes after it. For "a*c" on "abbc" the star
// grows from nothing to "b" to "bb", and then the c fits.
bool MatchFrom(std::u16string_view p, std::u16string_view n) {
  size_t pi = 0, ni = 0, starP = std::u16string_view::npos, starN = 0;
  while (ni < n.size()) {
    if (pi < p.size() && (p[pi] == u'?' || FoldFileNameChar(p[pi]) == FoldFileNameChar(n[ni]))) {
      ++pi;
      ++ni;
    } else if (pi < p.size() && p[pi] == u'*') {
      starP = pi++;
      starN = ni;
    } else if (starP != std::u16string_view::npos) {
      pi = starP + 1;
      ni = ++starN;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == u'*') ++pi;
  return pi == p.size();
}

template <class Data, class Char>
void FillData(const FoundEntry& e, Data* data, Char* name, size_t nameSize,
              void (*copy)(const std::string&, Char*, size_t)) {
  std::memset(data, 0, sizeof *data);
  data->dwFileAttributes = AttributesFromStat(e.st);
  FileTimesFromStat(e.st, &data->ftCreationTime, &data->ftLastAccessTime, &data->ftLastWriteTime);
  // Folders report 0 in place of their Linux size. A file of 5 GiB is split into high 1 and low
  // 0x40000000.
  uint64_t size = S_ISDIR(e.st.st_mode) ? 0 : static_cast<uint64_t>(e.st.st_size);
  data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(size);
  copy(e.name, name, nameSize);
}

void CopyNameA(const std::string& utf8, char* out, size_t size) {
  std::string ansi = Utf8ToAnsi(utf8);
  size_t n = std::min(ansi.size(), size - 1);
  std::memcpy(out, ansi.data(), n);
  out[n] = 0;
}

void CopyNameW(const std::string& utf8, char16_t* out, size_t size) {
  std::u16string wide = Utf8ToWide(utf8);
  size_t n = std::min(wide.size(), size - 1);
  std::memcpy(out, wide.data(), n * sizeof(char16_t));
  out[n] = 0;
}

HANDLE StartFind(LPCSTR pattern, std::shared_ptr<FindObject>* found) {
  if (!pattern || !*pattern) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::string text(pattern);
  size_t cut = text.find_last_of("\\/");
  std::string folder = cut == std::string::npos ? "." : text.substr(0, cut + 1);
  std::string mask = cut == std::string::npos ? text : text.substr(cut + 1);
  // "C:*.txt" has no separator, so the drive is split off here: folder "C:", mask "*.txt".
  if (cut == std::string::npos && text.size() >= 2 && text[1] == ':') {
    folder = text.substr(0, 2);
    mask = text.substr(2);
  }
  if (mask.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::string linux;
  if (!MapToLinuxPath(folder, &linux)) return INVALID_HANDLE_VALUE;
  DIR* dir = opendir(linux.c_str());
  if (!dir) {
    SetLastError(errno == ENOTDIR ? ERROR_DIRECTORY : ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::string normalized;
  NormalizeWindowsPath(folder, &normalized);
  // A normalized drive root is three characters, such as "C:\", and lists no "." or "..".
  bool isRoot = normalized.size() == 3 && normalized[1] == ':';
  auto object = std::make_shared<FindObject>();
  while (dirent* d = readdir(dir)) {
    std::string name = d->d_name;
    if (isRoot && (name == "." || name == "..")) continue;
    // The mask is ANSI text, so the name is converted for the comparison, while the entry keeps
    // the UTF-8 form that both copy functions start from.
    if (!WildcardMatchNoCase(mask, Utf8ToAnsi(name))) continue;
    FoundEntry e;
    e.name = name;
    std::string full = linux == "/" ? "/" + name : linux + "/" + name;
    // lstat serves a symbolic link whose target is gone; an entry that fails both calls, such as
    // one removed since readdir, is left out.
    if (stat(full.c_str(), &e.st) != 0 && lstat(full.c_str(), &e.st) != 0) continue;
    object->entries.push_back(std::move(e));
  }
  closedir(dir);
  std::sort(object->entries.begin(), object->entries.end(), [](const FoundEntry& a, const FoundEntry& b) {
    auto rank = [](const std::string& n) { return n == "." ? 0 : n == ".." ? 1 : 2; };
    if (rank(a.name) != rank(b.name)) return rank(a.name) < rank(b.name);
    // Names that differ only in case can both exist on Linux, so byte order breaks the tie and
    // keeps the result fixed.
    int c = CompareNoCase(a.name, b.name);
    return c != 0 ? c < 0 : a.name < b.name;
  });
  // A handle is made only for a non-empty list, so the FindFirst functions can read the first
  // entry without a check.
  if (object->entries.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE h = InsertHandle(object);
  if (!h) return INVALID_HANDLE_VALUE;
  *found = object;
  return h;
}

template <class Data, class Char>
BOOL FindNext(HANDLE find, Data* data, void (*copy)(const std::string&, Char*, size_t)) {
  auto f = LookupHandleAs<FindObject>(find, ObjectKind::Find);
  if (!f) return FALSE;
  if (!data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (f->next >= f->entries.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  FillData(f->entries[f->next++], data, data->cFileName, MAX_PATH, copy);
  return TRUE;
}

}  // namespace

// Compares UTF-16 units, so that '?' does not stand for a single byte of a multibyte character. If
// the plain match fails, the second try drops a final ".*": "*.*" becomes "*" and finds "README".
bool WildcardMatchNoCase(std::string_view pattern, std::string_view name) {
  std::u16string p = AnsiToWide(pattern), n = AnsiToWide(name);
  if (MatchFrom(p, n)) return true;
  // "*.*" and "name.*" also match names without an extension, as on Windows.
  if (p.size() >= 2 && p.compare(p.size() - 2, 2, u".*") == 0)
    return MatchFrom(std::u16string_view(p).substr(0, p.size() - 2), n);
  return false;
}

}  // namespace platform

using namespace platform;

HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data) {
  std::shared_ptr<FindObject> found;
  if (!data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE h = StartFind(pattern, &found);
  if (h == INVALID_HANDLE_VALUE) return h;
  FillData(found->entries[found->next++], data, data->cFileName, MAX_PATH, CopyNameA);
  SetLastError(ERROR_SUCCESS);
  return h;
}

HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data) {
  std::shared_ptr<FindObject> found;
  if (!data || !pattern) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // The pattern passes through the ANSI code page, but the name returned is converted straight
  // from UTF-8.
  std::string ansi = WideToAnsi(std::u16string_view(pattern, WideLength(pattern)));
  HANDLE h = StartFind(ansi.c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return h;
  FillData(found->entries[found->next++], data, data->cFileName, MAX_PATH, CopyNameW);
  SetLastError(ERROR_SUCCESS);
  return h;
}

BOOL FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA data) { return FindNext(find, data, CopyNameA); }

BOOL FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW data) { return FindNext(find, data, CopyNameW); }

BOOL FindClose(HANDLE find) {
  // Checks the kind first, so that a handle to another kind of object is not closed here.
  if (!LookupHandle(find, ObjectKind::Find)) return FALSE;
  return RemoveHandle(find) ? TRUE : FALSE;
}
