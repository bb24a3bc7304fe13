// Virtual file system (see vfs.h): table, handles and protocol roots. Handles are ids into
// a registry with generations, never addresses, and hold a reference on the bytes they read.
#include "package/vfs.h"

#include <algorithm>
#include <cstdio>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "core/runtime/files.h"
#include "package/paths.h"

namespace vyr::package {

namespace {

// An empty string means the root has not been built yet; VYRCCBuildVFSRoot tests for that before
// it fills the value in.
std::string g_vfsRoot;
std::mutex g_rootLock;

// Which member holds the bytes is decided by whether `file` is empty: an entry made by VfsPut has
// `data` and no `file`, and one made by VfsPutFile has a null `data` and is read from disk on
// request.
struct TableEntry {
  std::string key;  // as given (normalised), for listing
  VfsBytes data;    // the bytes in memory, or
  std::string file;  // the host path of the file in the private folder that holds them
};
std::mutex g_tableLock;
std::map<std::string, TableEntry> g_table;  // lower-case normalised key

std::string TableKey(std::string_view path) { return ToLowerAscii(NormalizePath(path)); }

thread_local DWORD t_lastError = 0;

// Slots are reused and stay in the vector after closing. The generation goes up at each close, so
// a value handed out for the previous use of a slot no longer matches. The slot must not be
// referenced once g_handleLock is released, because opening another handle can grow the vector and
// move it.
struct HandleSlot {
  uint32_t generation = 1;
  bool used = false;
  VfsBytes data;
  uint32_t position = 0;
};
std::mutex g_handleLock;
std::vector<HandleSlot> g_handles;
constexpr uint64_t kHandleTag = 0x5646000000000000ull;  // "VF" in the top bytes
constexpr uint64_t kHandleTagMask = 0xFFFF000000000000ull;

// A handle value is a 16-bit tag, a 24-bit generation and a 24-bit index. Slot 2 in its first
// generation is 0x5646000001000002: the low 24 bits give 2, and the next 24 give 1. Passing here
// shows just that the value has the right shape; WithSlot then checks it against the registry.
bool DecodeHandle(HANDLE h, size_t* index, uint32_t* generation) {
  uint64_t v = reinterpret_cast<uintptr_t>(h);
  if ((v & kHandleTagMask) != kHandleTag) return false;
  *index = static_cast<size_t>(v & 0xFFFFFF);
  *generation = static_cast<uint32_t>((v >> 24) & 0xFFFFFF);
  return true;
}

// Runs `fn` on the live slot of `h` under the registry lock; false for any other value.
template <typename Fn>
bool WithSlot(HANDLE h, Fn fn) {
  size_t index;
  uint32_t generation;
  if (!DecodeHandle(h, &index, &generation)) return false;
  std::lock_guard<std::mutex> lock(g_handleLock);
  if (index >= g_handles.size()) return false;
  HandleSlot& s = g_handles[index];
  // The stored generation is cut to 24 bits because the handle has room for no more than that.
  if (!s.used || (s.generation & 0xFFFFFF) != generation) return false;
  // `fn` runs with g_handleLock held, and the mutex is not recursive, so it must not call another
  // handle routine.
  fn(s);
  return true;
}

struct Protocol {
  std::string root;
  bool keepPrefix;
};
std::mutex g_protocolLock;
std::map<std::string, Protocol> g_protocols;  // exact, case-sensitive names

// The private folder: created on first use, removed by VfsClear and at exit.
std::mutex g_privateLock;
std::string g_privateFolder;
// VfsClear leaves this count alone, so file names are not repeated within the process even after
// the private folder has been removed and made again.
uint64_t g_spillCount = 0;

// The caller must hold g_privateLock. Clearing the name afterwards lets the next VfsPrivateFolder
// call make a new folder.
void RemovePrivateFolderLocked() {
  if (g_privateFolder.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(g_privateFolder, ec);
  g_privateFolder.clear();
}

void RemovePrivateFolderAtExit() {
  std::lock_guard<std::mutex> lock(g_privateLock);
  RemovePrivateFolderLocked();
}

// Reads at most `limit` bytes of a file kept in the private folder.
VfsBytes ReadKeptFile(const std::string& hostPath, size_t limit = SIZE_MAX) {
  std::ifstream in(hostPath, std::ios::binary);
  if (!in) return nullptr;
  auto bytes = std::make_shared<std::vector<uint8_t>>();
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  // A null result means the file could not be opened, measured or read in full. An empty file
  // gives a non-null, empty vector, so callers can tell the two apart.
  if (size < 0) return nullptr;
  in.seekg(0);
  // The comparison is made in 64 bits before narrowing, so a small limit on a large file allocates
  // just the limited size.
  bytes->resize(static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(size), limit)));
  if (!bytes->empty() && !in.read(reinterpret_cast<char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()))) {
    return nullptr;
  }
  return bytes;
}

// The entry's bytes: from memory, or read from its file (nothing when that file is gone).
VfsBytes EntryBytes(const TableEntry& e, size_t limit = SIZE_MAX) {
  // The limit applies to entries on disk only. Bytes in memory are returned whole and shared, so a
  // caller that wants fewer has to cut them itself.
  return e.file.empty() ? e.data : ReadKeptFile(e.file, limit);
}

// Private folders of earlier processes of this user that ended without their exit handlers (an
// immediate exit, a crash): removed when a new one is made. A folder whose process still runs,
// or that is not a plain folder of this user, is left alone.
void RemoveFoldersOfEndedProcesses(const std::string& base) {
  std::error_code ec;
  for (const auto& item : std::filesystem::directory_iterator(base, ec)) {
    const std::string name = item.path().filename().string();
    if (name.rfind("vyrcc-", 0) != 0) continue;
    const size_t dash = name.find('-', 6);
    // Accepts just the shape VfsPrivateFolder makes, a process number, a dash and six characters.
    // For "vyrcc-1234-AbC9xZ" the second dash is at 10 and the length is 17, which is 10 + 7.
    if (dash == std::string::npos || dash == 6 || name.size() != dash + 7) continue;
    const std::string digits = name.substr(6, dash - 6);
    // Nine digits at most keep the number within the range of std::stol and of a 32-bit pid_t, so
    // the conversion below cannot throw.
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9) continue;
    const pid_t owner = static_cast<pid_t>(std::stol(digits));
    struct stat info {};
    // lstat looks at the entry itself, so a symbolic link fails the directory test and its target
    // is not removed.
    if (::lstat(item.path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) continue;
    // Signal 0 delivers nothing and just reports whether the process exists. Any failure other
    // than ESRCH, such as EPERM for a process of another user, counts as still running, and the
    // folder stays.
    if (owner == ::getpid() || ::kill(owner, 0) == 0 || errno != ESRCH) continue;
    std::filesystem::remove_all(item.path(), ec);
  }
}

}  // namespace

std::string VfsPrivateFolder() {
  std::lock_guard<std::mutex> lock(g_privateLock);
  if (!g_privateFolder.empty()) return g_privateFolder;
  std::error_code ec;
  std::string base = std::filesystem::temp_directory_path(ec).string();
  if (ec || base.empty()) base = "/tmp";
  RemoveFoldersOfEndedProcesses(base);
  // mkdtemp makes the folder readable and writable by this user only.
  std::string pattern = base + "/vyrcc-" + std::to_string(::getpid()) + "-XXXXXX";
  // mkdtemp replaces the six X characters inside `pattern`, so after this call the string holds
  // the real folder name.
  if (::mkdtemp(pattern.data()) == nullptr) return std::string();
  static std::once_flag atExit;
  // The folder can be made again after VfsClear, but one registration is enough: the handler reads
  // g_privateFolder when it runs and does nothing if that is empty.
  std::call_once(atExit, [] { std::atexit(&RemovePrivateFolderAtExit); });
  g_privateFolder = pattern;
  return g_privateFolder;
}

void VfsPutFile(std::string_view path, std::string hostPath) {
  std::string norm = NormalizePath(path);
  std::lock_guard<std::mutex> lock(g_tableLock);
  // Replacing an entry leaves the earlier entry's host file on disk until the private folder is
  // removed, so a reader that already copied that entry can still open its file.
  g_table[ToLowerAscii(norm)] = TableEntry{norm, nullptr, std::move(hostPath)};
}

bool VfsPutKept(std::string_view path, const std::vector<uint8_t>& data) {
  std::string folder = VfsPrivateFolder();
  if (folder.empty()) return false;
  uint64_t number;
  {
    std::lock_guard<std::mutex> lock(g_privateLock);
    // Taking the number under the lock gives concurrent callers different file names.
    number = ++g_spillCount;
  }
  std::string file = folder + "/kept." + std::to_string(number);
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    // Flushing before the test brings out errors that buffering would hide, such as a full disk. A
    // failed open shows up here too, since the write then fails. The table is touched only after
    // this succeeds, so a failure keeps any existing entry.
    if (!out.flush()) {
      std::error_code ec;
      std::filesystem::remove(file, ec);
      return false;
    }
  }
  VfsPutFile(path, std::move(file));
  return true;
}

void VYRCCBuildVFSRoot(uint32_t processId, std::string_view windowsFolder) {
  std::lock_guard<std::mutex> lock(g_rootLock);
  if (!g_vfsRoot.empty()) return;
  // The first three characters are taken as the drive root. "D:\Windows" with process number 4660
  // gives "D:\VYRCVFS\PID.1234", the number being in hexadecimal. A shorter folder text falls back
  // to "C:\".
  std::string drive = windowsFolder.size() >= 3 ? std::string(windowsFolder.substr(0, 3)) : "C:\\";
  char buf[300];
  std::snprintf(buf, sizeof buf, "%sVYRCVFS\\PID.%X", drive.c_str(), processId);
  g_vfsRoot = buf;
}

const std::string& VfsRoot() { return g_vfsRoot; }

void VfsResetRootForTesting() {
  std::lock_guard<std::mutex> lock(g_rootLock);
  g_vfsRoot.clear();
}

void VfsPut(std::string_view path, std::vector<uint8_t> data) {
  // The shared vector is built before the lock is taken, so the table is locked just for the
  // path's own assignment. The bytes are const from here on, which lets handles and callers share
  // them without copying.
  auto bytes = std::make_shared<const std::vector<uint8_t>>(std::move(data));
  std::string norm = NormalizePath(path);
  std::lock_guard<std::mutex> lock(g_tableLock);
  g_table[ToLowerAscii(norm)] = TableEntry{norm, std::move(bytes), std::string()};
}

void VfsClear() {
  {
    std::lock_guard<std::mutex> lock(g_tableLock);
    g_table.clear();  // open handles keep their own reference on the bytes
  }
  // The files kept for the entries, and those a mount dumped, go with them.
  std::lock_guard<std::mutex> lock(g_privateLock);
  // The table lock has been released by now, so the two locks are not held together here, and
  // removing files does not hold up lookups.
  RemovePrivateFolderLocked();
}

size_t VfsCount() {
  std::lock_guard<std::mutex> lock(g_tableLock);
  return g_table.size();
}

namespace {

// A copy of the path's entry, taken under the table lock (its bytes are read after it).
bool FindEntry(std::string_view path, TableEntry* entry) {
  if (path.empty()) return false;
  std::string key = TableKey(path);
  std::lock_guard<std::mutex> lock(g_tableLock);
  auto it = g_table.find(key);
  if (it == g_table.end()) return false;
  // Copying the entry copies the shared pointer, so the bytes outlive a replacement or a VfsClear
  // that follows. A null `entry` asks just whether the path exists.
  if (entry != nullptr) *entry = it->second;
  return true;
}

}  // namespace

VfsBytes VYRFindVirtualFile(std::string_view path) {
  TableEntry entry;
  // The result can be null for a path that IsVirtualFile accepts, because that check does not open
  // the file behind an entry kept on disk.
  return FindEntry(path, &entry) ? EntryBytes(entry) : nullptr;
}

bool IsVirtualFile(std::string_view path) { return FindEntry(path, nullptr); }

bool VfsReadVirtualFile(std::string_view path, std::vector<uint8_t>* out, size_t limit) {
  TableEntry entry;
  if (!FindEntry(path, &entry)) return false;
  VfsBytes b = EntryBytes(entry, limit);
  if (!b) return false;
  // Needed for entries in memory, which EntryBytes returns at full length whatever the limit.
  size_t n = std::min(limit, b->size());
  out->assign(b->begin(), b->begin() + static_cast<std::ptrdiff_t>(n));
  return true;
}

void VfsForEach(const std::function<void(const std::string&, const VfsBytes&)>& visit) {
  // The lock is held during the visits, so `visit` must not call the put, find, count or clear
  // routines: they take the same mutex and would deadlock. Entries whose file cannot be read are
  // passed over.
  std::lock_guard<std::mutex> lock(g_tableLock);
  for (auto& [k, e] : g_table) {
    VfsBytes bytes = EntryBytes(e);
    if (bytes) visit(e.key, bytes);
  }
}

HANDLE VfsCreateFile(std::string_view path) {
  // The bytes are fetched before the registry is locked, so reading a kept file does not block
  // work on other handles. The handle then serves this snapshot, even if the path is put again.
  VfsBytes data = VYRFindVirtualFile(path);
  if (!data) return nullptr;
  std::lock_guard<std::mutex> lock(g_handleLock);
  size_t index = 0;
  while (index < g_handles.size() && g_handles[index].used) ++index;
  // No free slot was found, so the registry grows. The limit keeps the index within its 24 bits in
  // the handle value.
  if (index == g_handles.size()) {
    if (index >= 0xFFFFFF) return nullptr;
    g_handles.emplace_back();
  }
  HandleSlot& s = g_handles[index];
  s.used = true;
  s.data = std::move(data);
  s.position = 0;
  t_lastError = 0;
  uint64_t v = kHandleTag | (static_cast<uint64_t>(s.generation & 0xFFFFFF) << 24) | index;
  return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(v));
}

bool IsVFSHandle(HANDLE handle) {
  return WithSlot(handle, [](HandleSlot&) {});
}

DWORD VfsLastError() { return t_lastError; }

DWORD GetFileSizeExt(HANDLE handle) {
  DWORD size = 0xFFFFFFFF;
  if (!WithSlot(handle, [&](HandleSlot& s) { size = static_cast<DWORD>(s.data->size()); })) {
    t_lastError = ERROR_INVALID_HANDLE;
    return 0xFFFFFFFF;
  }
  t_lastError = 0;
  return size;
}

// `high` is ignored and positions are 32 bits wide. An unknown method leaves the position where it
// is and returns it. Seeking past the end is accepted, and a later read there succeeds with 0
// bytes.
DWORD SetFilePointerExt(HANDLE handle, LONG distance, LONG* /*high*/, DWORD method) {
  DWORD pos = 0xFFFFFFFF;
  bool negative = false;
  bool ok = WithSlot(handle, [&](HandleSlot& s) {
    int64_t size = static_cast<int64_t>(s.data->size());
    int64_t target = s.position;
    // With 100 bytes and position 40, a distance of 10 leads to 10 from the beginning, 50 from the
    // current position and 90 from the end.
    if (method == FILE_BEGIN) target = distance;
    else if (method == FILE_CURRENT) target += distance;
    // Virtual files count FILE_END distances backwards from the end; callers rely on it.
    else if (method == FILE_END) target = size - distance;
    // A position before the start is refused and the old one kept, as for a disk file.
    if (target < 0 || target > 0xFFFFFFFEll) {
      // The upper bound takes this path as well: 0xFFFFFFFF is the failure result, so it cannot
      // also be a valid position.
      negative = true;
      return;
    }
    s.position = static_cast<uint32_t>(target);
    pos = s.position;
  });
  t_lastError = !ok ? ERROR_INVALID_HANDLE : negative ? ERROR_NEGATIVE_SEEK : 0;
  return pos;
}

BOOL ReadFileExt(HANDLE handle, void* buffer, DWORD count, DWORD* read) {
  bool ok = WithSlot(handle, [&](HandleSlot& s) {
    uint32_t size = static_cast<uint32_t>(s.data->size());
    DWORD n = 0;
    if (s.position < size) {
      n = count;
      // The sum is made in 64 bits so that a huge count cannot wrap round. With 10 bytes, position
      // 8 and count 5, n becomes 2. A short read still returns TRUE, and `read` tells the caller
      // how much came.
      if (static_cast<uint64_t>(s.position) + count > size) n = size - s.position;
      std::memcpy(buffer, s.data->data() + s.position, n);
      s.position += n;
    }
    if (read) *read = n;
  });
  t_lastError = ok ? 0 : ERROR_INVALID_HANDLE;
  return ok ? TRUE : FALSE;
}

BOOL WriteFileExt(HANDLE, const void*, DWORD, DWORD*) {
  // Virtual files are read-only.
  t_lastError = ERROR_INVALID_HANDLE;
  return FALSE;
}

BOOL SetEndOfFileExt(HANDLE) {
  t_lastError = ERROR_INVALID_HANDLE;
  return FALSE;
}

bool ReadOrSkipExt(void* buffer, DWORD count, HANDLE handle) {
  // Reading demands the full count and fails on a short read. With a null buffer the position is
  // moved instead, and that can go beyond the end without failing.
  if (buffer) {
    DWORD read = 0;
    return ReadFileExt(handle, buffer, count, &read) && read == count;
  }
  DWORD pos = SetFilePointerExt(handle, static_cast<LONG>(count), nullptr, FILE_CURRENT);
  return pos != 0xFFFFFFFF;
}

BOOL CloseHandleExt(HANDLE* handle) {
  if (!handle || *handle == nullptr || *handle == INVALID_HANDLE_VALUE) return FALSE;
  // The value is saved and the caller's variable reset before the registry is consulted, so the
  // variable is cleared even when the handle proves stale. A second close through it returns FALSE
  // at the first test and leaves the last error unchanged.
  HANDLE h = *handle;
  *handle = INVALID_HANDLE_VALUE;
  bool ok = WithSlot(h, [](HandleSlot& s) {
    s.used = false;
    s.data.reset();
    ++s.generation;  // the old value now fails every check
  });
  t_lastError = ok ? 0 : ERROR_INVALID_HANDLE;
  return ok ? TRUE : FALSE;
}

bool VYRDefineProtocol(std::string_view root, std::string_view name, bool keepPrefix) {
  if (name.empty()) return false;
  std::lock_guard<std::mutex> lock(g_protocolLock);
  // Defining a name again replaces its earlier root and flag.
  g_protocols[std::string(name)] = Protocol{std::string(root), keepPrefix};
  return true;
}

bool VYRLookupProtocol(std::string_view name, std::string* root, bool* keepPrefix) {
  std::lock_guard<std::mutex> lock(g_protocolLock);
  auto it = g_protocols.find(std::string(name));
  if (it == g_protocols.end()) return false;
  if (root) *root = it->second.root;
  if (keepPrefix) *keepPrefix = it->second.keepPrefix;
  return true;
}

void VfsClearProtocolsForTesting() {
  std::lock_guard<std::mutex> lock(g_protocolLock);
  g_protocols.clear();
}

int VYRExpandProtocolPrefix(std::string* path, bool expandEnvironment) {
  if (path->empty()) return 0;
  size_t prefix = StartsWithNoCase(*path, "vyr:") ? 4 : 0;
  if (expandEnvironment) *path = ExpandEnvironment(*path);
  size_t colon = path->find(':', prefix);
  // No colon, or nothing before it, means there is no protocol name. A drive path such as "C:\x"
  // gets past this test with the name "C" and normally stops at the lookup. Expanded environment
  // text stays in `path` even when the result is 0.
  if (colon == std::string::npos || colon == prefix) return 0;
  std::string name = path->substr(prefix, colon - prefix);
  std::string root;
  bool keep = true;
  if (!VYRLookupProtocol(name, &root, &keep)) return 0;
  char after = colon + 1 < path->size() ? (*path)[colon + 1] : '\0';
  // The root takes on the separator style that follows the colon: with root "C:\app", "loader:/x"
  // becomes "C:/app/x".
  if (after == '\\') std::replace(root.begin(), root.end(), '/', '\\');
  else if (after == '/') std::replace(root.begin(), root.end(), '\\', '/');
  std::string needle = name + ":";
  std::string out;
  size_t i = 0;
  while (true) {
    // The search continues in the source path, not in the output, so a root that contains "name:"
    // itself is not expanded again and the loop ends. Later occurrences of "name:" in the path are
    // replaced too.
    size_t f = path->find(needle, i);
    if (f == std::string::npos) break;
    out.append(*path, i, f - i);
    out += root;
    i = f + needle.size();
  }
  out.append(*path, i, std::string::npos);
  char after2 = colon + 2 < path->size() ? (*path)[colon + 2] : '\0';
  bool sep1 = after == '\\' || after == '/', sep2 = after2 == '\\' || after2 == '/';
  if (!sep1 && !sep2) out = out.substr(0, prefix) + NormalizePath(out.substr(prefix));
  if (!keep && prefix) out.erase(0, prefix);
  *path = out;
  return 1;
}

int VYRResolvePath(std::string* path, const char* baseFolder) {
  if (path->empty()) return 0;
  *path = ExpandEnvironment(*path);
  // The environment was expanded just above, so it is not done a second time here. Protocols come
  // before the tests below because a "name:" path must not be joined to the base folder.
  if (VYRExpandProtocolPrefix(path, false)) return 1;
  size_t prefix = StartsWithNoCase(*path, "vyr:") ? 4 : 0;
  // `rest` is a view into *path, so it must be copied out before *path is assigned, as both
  // branches below do.
  std::string_view rest = std::string_view(*path).substr(prefix);
  if (IsLocalPath(rest) || IsWebAddress(rest) || IsVirtualFile(*path)) return 0;
  // One leading separator means relative to the "loader" root. Two, as in "\\server\share", do not
  // count.
  bool rootRelative = !rest.empty() && (rest[0] == '\\' || rest[0] == '/') &&
                      !(rest.size() > 1 && (rest[1] == '\\' || rest[1] == '/'));
  if (rootRelative) {
    std::string root;
    bool keep = true;
    bool found = VYRLookupProtocol("loader", &root, &keep);
    std::string out = path->substr(0, prefix) + (found ? root : std::string()) + std::string(rest);
    char first = out.size() > prefix ? out[prefix] : '\0';
    if (first == '\\') std::replace(out.begin() + static_cast<std::ptrdiff_t>(prefix), out.end(), '/', '\\');
    else std::replace(out.begin() + static_cast<std::ptrdiff_t>(prefix), out.end(), '\\', '/');
    if (found && !keep && prefix) out.erase(0, prefix);
    *path = out;
    return 1;
  }
  if (!baseFolder || !*baseFolder) return 0;
  std::string base(baseFolder);
  std::string joined = base;
  if (base.back() != '\\' && base.back() != '/') joined += '\\';
  joined += std::string(rest);
  *path = path->substr(0, prefix) + NormalizePath(joined);
  return 1;
}

void VYRRegisterPathResolver() { VYRSetPathResolver(VYRResolvePath); }

uint32_t ParseExtractOptions(std::string_view words, bool isApplicationPackage) {
  static const struct {
    const char* word;
    uint32_t bit;
  } kWords[] = {{"execute", 0x1}, {"root", 0x2},     {"rawvfs", 0x8},     {"file", 0x10},
                {"encrypt", 0x20}, {"compress", 0x40}, {"recursive", 0x80}};
  uint32_t bits = 0;
  // Matching words add their bits together: "execute file" gives 0x1 | 0x10 = 0x11, and an
  // application package adds 0x8, making 0x19. Words outside the table add nothing.
  for (auto& w : kWords)
    if (FindKeywordInList(words, w.word)) bits |= w.bit;
  if (isApplicationPackage) bits |= 0x8;
  return bits;
}

}  // namespace vyr::package
