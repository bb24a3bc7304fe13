// The registry over SQLite: a tree of keys (case-insensitive names, last-write times) with
// typed values. Every statement is prepared with bound parameters; key and value names are
// data, never SQL. Open keys are 32-bit ids with a generation, checked on every call.
#include "platform/registry.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "platform/env.h"
#include "platform/error.h"
#include "platform/text.h"

namespace platform {
namespace {

// Fixed row ids of the predefined keys, in the order of the handle values 0x80000000 to
// 0x80000003. Resolve indexes this table with the handle's offset, so 0x80000002 gives id 3. The
// order must match kRootNames, and stored databases depend on the ids.
constexpr int64_t kRootIds[] = {1, 2, 3, 4};  // classes root, current user, local machine, users
const char* const kRootNames[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE",
                                  "HKEY_USERS"};
// Limits in bytes of the caller's text, checked before the conversion to UTF-8.
constexpr size_t kMaxKeyName = 255;
constexpr size_t kMaxValueName = 16383;

// The two UNIQUE constraints on the folded names make lookups case-insensitive and allow one key
// or value per name, while the name column keeps the spelling for enumeration. A key points to its
// parent by id; the roots use parent 0, which is no key's id.
const char* kSchema =
    "CREATE TABLE IF NOT EXISTS reg_keys("
    " id INTEGER PRIMARY KEY, parent INTEGER NOT NULL, name TEXT NOT NULL,"
    " name_fold TEXT NOT NULL, last_write INTEGER NOT NULL, UNIQUE(parent, name_fold));"
    "CREATE TABLE IF NOT EXISTS reg_values("
    " id INTEGER PRIMARY KEY, key_id INTEGER NOT NULL, name TEXT NOT NULL,"
    " name_fold TEXT NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL,"
    " UNIQUE(key_id, name_fold));";

// One slot of the handle table. The generation is part of the handle and changes on close, so that
// an old handle is told apart from a newer one in the same slot. The slot stays in the vector
// after closing and its index goes to freeSlots.
struct OpenKey {
  int64_t id = 0;
  REGSAM access = 0;
  uint32_t generation = 1;
  bool used = false;
};

// The state shared by all registry calls. The lock covers the database connection as well as the
// handle table, so every function that takes a Store expects its caller to hold it.
struct Store {
  std::recursive_mutex lock;
  sqlite3* db = nullptr;
  std::vector<OpenKey> keys;
  std::vector<uint32_t> freeSlots;
};

// Allocated once and never destroyed, so calls made while static objects are being torn down still
// find a valid lock and table.
Store& TheStore() {
  static Store* s = new Store;
  return *s;
}

// A prepared statement with bound parameters, finalized on scope exit.
class Statement {
 public:
  // When preparing fails, stmt_ stays null: Step and Run then answer false, and finalizing null
  // does nothing.
  Statement(sqlite3* db, const char* sql) { ok_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) == SQLITE_OK; }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement& Bind(int i, int64_t v) {
    sqlite3_bind_int64(stmt_, i, v);
    return *this;
  }
  Statement& Bind(int i, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite take its own copy. Callers bind temporaries such as
    // Fold(name), which are gone before the statement is stepped.
    sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& BindBlob(int i, const void* data, size_t size) {
    // A null pointer would bind SQL NULL, which the NOT NULL data column refuses. An empty value
    // is therefore bound as a zero-length blob through a non-null pointer.
    sqlite3_bind_blob(stmt_, i, size ? data : "", static_cast<int>(size), SQLITE_TRANSIENT);
    return *this;
  }
  // For queries: true while a row is ready to be read through Int, Text or Blob.
  bool Step() { return ok_ && sqlite3_step(stmt_) == SQLITE_ROW; }
  // For changes: true when the statement went through, whether or not it touched a row. Callers
  // that need to know ask sqlite3_changes afterwards.
  bool Run() {
    if (!ok_) return false;
    int r = sqlite3_step(stmt_);
    return r == SQLITE_DONE || r == SQLITE_ROW;
  }
  int64_t Int(int c) { return sqlite3_column_int64(stmt_, c); }
  std::string Text(int c) {
    const unsigned char* t = sqlite3_column_text(stmt_, c);
    // The length comes from SQLite instead of a search for the NUL. It is asked for after
    // sqlite3_column_text because that call may convert the column and so change its byte count.
    return t ? std::string(reinterpret_cast<const char*>(t), sqlite3_column_bytes(stmt_, c)) : "";
  }
  std::string Blob(int c) {
    const void* b = sqlite3_column_blob(stmt_, c);
    return b ? std::string(static_cast<const char*>(b), sqlite3_column_bytes(stmt_, c)) : "";
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  bool ok_ = false;
};

// Names are 1252 text for callers and UTF-8 in the database.
std::string DbName(std::string_view ansi) { return AnsiToUtf8(ansi); }
// The lookup form of a name. Whatever is stored in name_fold and whatever is compared with it must
// both come from here, otherwise existing rows would no longer be found.
std::string Fold(std::string_view ansi) { return ToLowerAscii(AnsiToUtf8(ansi)); }
std::string CallerName(const std::string& dbText) { return Utf8ToAnsi(dbText); }

int64_t Now() { return static_cast<int64_t>(CurrentClock().WallFileTime()); }

// Prepares the new database completely before it replaces the current one, so a failure leaves the
// old store and its handles as they were. The caller holds the store's lock.
bool OpenDatabase(Store& s, const std::string& path) {
  sqlite3* db = nullptr;
  // SQLITE_OPEN_NOMUTEX turns off SQLite's own locking of the connection; Store::lock takes its
  // place.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    // SQLite usually hands out a connection object even when opening fails, and it has to be
    // closed too.
    sqlite3_close(db);
    return false;
  }
  // Another process may hold the same file locked; statements then retry for up to 2 seconds
  // before they fail.
  sqlite3_busy_timeout(db, 2000);
  if (sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return false;
  }
  for (int i = 0; i < 4; ++i) {
    // On a database that already has the roots, OR IGNORE leaves their rows and last-write times
    // alone. On a fresh one the roots take ids 1 to 4, so keys created later are numbered from 5.
    Statement st(db, "INSERT OR IGNORE INTO reg_keys(id, parent, name, name_fold, last_write) "
                     "VALUES(?, 0, ?, ?, ?)");
    st.Bind(1, kRootIds[i]).Bind(2, std::string(kRootNames[i])).Bind(3, Fold(kRootNames[i])).Bind(4, Now());
    st.Run();
  }
  if (s.db) sqlite3_close(s.db);
  s.db = db;
  // The table's ids belong to the previous database and mean nothing in the new one.
  s.keys.clear();
  s.freeSlots.clear();
  return true;
}

std::string DefaultStorePath() { return XdgConfigHome() + "/vyrcc/registry.db"; }

// Opens the default store on first use, which is how a process that never chose a store gets one.
// A store chosen earlier stays.
bool EnsureOpen(Store& s) {
  if (s.db) return true;
  std::string path = DefaultStorePath();
  std::string folder = path.substr(0, path.find_last_of('/'));
  // Creates each parent folder in turn, since mkdir makes one level only: "/a/b" gives "/a", then
  // "/a/b". Starting at 1 skips the leading slash. Results are ignored because existing folders
  // fail here too; opening the database decides.
  for (size_t i = 1; i <= folder.size(); ++i)
    if (i == folder.size() || folder[i] == '/') mkdir(folder.substr(0, i).c_str(), 0700);
  return OpenDatabase(s, path);
}

// Resolves an HKEY to a key id and its access; LONG error otherwise.
LONG Resolve(Store& s, HKEY key, int64_t* id, REGSAM* access) {
  if (!EnsureOpen(s)) return ERROR_CANTOPEN;
  uintptr_t v = reinterpret_cast<uintptr_t>(key);
  // The predefined keys need no slot: they are valid without being opened and carry full access.
  if (v >= 0x80000000u && v <= 0x80000003u) {
    *id = kRootIds[v - 0x80000000u];
    *access = KEY_ALL_ACCESS;
    return ERROR_SUCCESS;
  }
  uint32_t slot = static_cast<uint32_t>(v & 0xFFFF);
  uint32_t generation = static_cast<uint32_t>(v >> 16);
  // Slots in handles count from 1, so a low half of 0 is invalid. Generations have 12 bits, which
  // puts the largest handle at 0x0FFFFFFF, well below the predefined ones.
  if (v == 0 || v > 0x0FFFFFFF || slot == 0 || slot > s.keys.size()) return ERROR_INVALID_HANDLE;
  OpenKey& k = s.keys[slot - 1];
  if (!k.used || k.generation != generation) return ERROR_INVALID_HANDLE;
  // An open handle does not keep its key alive. The row is looked up on each call because another
  // handle, or another process using the same file, may have deleted it.
  Statement st(s.db, "SELECT 1 FROM reg_keys WHERE id = ?");
  st.Bind(1, k.id);
  if (!st.Step()) return ERROR_KEY_DELETED;
  *id = k.id;
  *access = k.access;
  return ERROR_SUCCESS;
}

// Resolves an HKEY opened with any of the `needed` rights (none: no check) to its key id.
LONG ResolveFor(Store& s, HKEY key, REGSAM needed, int64_t* id) {
  REGSAM access;
  LONG r = Resolve(s, key, id, &access);
  if (r != ERROR_SUCCESS) return r;
  // One of the needed bits is enough; the test does not ask for all of them.
  if (needed != 0 && !(access & needed)) return ERROR_ACCESS_DENIED;
  return ERROR_SUCCESS;
}

// Gives out a slot, a freed one first, and packs it with its generation: the first handle of a
// fresh table is 0x00010001, generation 1 and slot 1. Null when the table is full.
HKEY NewHandle(Store& s, int64_t id, REGSAM access) {
  uint32_t slot;
  if (!s.freeSlots.empty()) {
    slot = s.freeSlots.back();
    s.freeSlots.pop_back();
  } else {
    // The largest table has 0xFFFE slots, so slot + 1 still fits the handle's low 16 bits.
    if (s.keys.size() >= 0xFFFE) return nullptr;
    s.keys.emplace_back();
    slot = static_cast<uint32_t>(s.keys.size() - 1);
  }
  OpenKey& k = s.keys[slot];
  k.used = true;
  k.id = id;
  k.access = access;
  return reinterpret_cast<HKEY>(static_cast<uintptr_t>((k.generation << 16) | (slot + 1)));
}

// Splits a key path at backslashes and skips empty parts, so doubled and trailing separators do no
// harm. Null and "" give no parts, which callers read as the key itself. False for a leading
// backslash or a part over 255 bytes; parts may then hold the names found so far.
bool SplitPath(LPCSTR subKey, std::vector<std::string>* parts) {
  if (!subKey) return true;
  std::string_view p(subKey);
  if (!p.empty() && p[0] == '\\') return false;
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find('\\', i);
    if (j == std::string_view::npos) j = p.size();
    if (j > i) {
      if (j - i > kMaxKeyName) return false;
      parts->emplace_back(p.substr(i, j - i));
    }
    i = j + 1;
  }
  return true;
}

// The id of the direct subkey with the name, or 0 when there is none; no key has id 0.
int64_t FindChild(Store& s, int64_t parent, const std::string& name) {
  Statement st(s.db, "SELECT id FROM reg_keys WHERE parent = ? AND name_fold = ?");
  st.Bind(1, parent).Bind(2, Fold(name));
  return st.Step() ? st.Int(0) : 0;
}

void Touch(Store& s, int64_t id) {
  Statement st(s.db, "UPDATE reg_keys SET last_write = ? WHERE id = ?");
  st.Bind(1, Now()).Bind(2, id);
  st.Run();
}

bool HasSubKeys(Store& s, int64_t id) {
  Statement st(s.db, "SELECT 1 FROM reg_keys WHERE parent = ? LIMIT 1");
  st.Bind(1, id);
  return st.Step();
}

// Removes a key with everything below it, children first. It opens no transaction, so callers wrap
// it in BEGIN and COMMIT to make the deletion one step for other connections.
void DeleteRecursive(Store& s, int64_t id) {
  std::vector<int64_t> children;
  {
    // The ids are collected and the query is finalized before anything is deleted, so no open
    // cursor walks over rows that the recursion removes.
    Statement st(s.db, "SELECT id FROM reg_keys WHERE parent = ?");
    st.Bind(1, id);
    while (st.Step()) children.push_back(st.Int(0));
  }
  for (int64_t c : children) DeleteRecursive(s, c);
  Statement v(s.db, "DELETE FROM reg_values WHERE key_id = ?");
  v.Bind(1, id);
  v.Run();
  Statement k(s.db, "DELETE FROM reg_keys WHERE id = ?");
  k.Bind(1, id);
  k.Run();
}

bool IsRoot(int64_t id) { return id >= 1 && id <= 4; }

// Text values are kept terminated: a REG_SZ/EXPAND_SZ gets one NUL, a MULTI_SZ two.
std::string NormalizeData(DWORD type, const BYTE* data, DWORD size) {
  // Built from pointer and size, so NULs inside the data are kept. "abc" given as REG_SZ with size
  // 3 is stored as 4 bytes; an empty REG_MULTI_SZ becomes two NULs. Other types are stored
  // unchanged.
  std::string bytes(reinterpret_cast<const char*>(data), size);
  if (type == REG_SZ || type == REG_EXPAND_SZ) {
    if (bytes.empty() || bytes.back() != '\0') bytes.push_back('\0');
  } else if (type == REG_MULTI_SZ) {
    if (bytes.empty() || bytes.back() != '\0') bytes.push_back('\0');
    if (bytes.size() < 2 || bytes[bytes.size() - 2] != '\0') bytes.push_back('\0');
  }
  return bytes;
}

// The size protocol of the value readers. Null data asks for the size only; a buffer that is too
// small stays untouched, and *size gets the bytes needed. Sizes include the terminator that
// NormalizeData stored.
LONG CopyData(const std::string& bytes, BYTE* data, DWORD* size) {
  if (!data) {
    if (size) *size = static_cast<DWORD>(bytes.size());
    return ERROR_SUCCESS;
  }
  if (!size) return ERROR_INVALID_PARAMETER;
  if (*size < bytes.size()) {
    *size = static_cast<DWORD>(bytes.size());
    return ERROR_MORE_DATA;
  }
  std::memcpy(data, bytes.data(), bytes.size());
  *size = static_cast<DWORD>(bytes.size());
  return ERROR_SUCCESS;
}

// On entry *size counts the terminator, on return it does not: "Run" needs at least 4 and gives 3.
// When the buffer is too small, *size is left as it was, so the caller does not learn the needed
// length here.
LONG CopyName(const std::string& name, LPSTR out, DWORD* size) {
  if (!out || !size) return ERROR_INVALID_PARAMETER;
  if (*size < name.size() + 1) {
    return ERROR_MORE_DATA;
  }
  std::memcpy(out, name.c_str(), name.size() + 1);
  *size = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

// The common path of all open and create calls: resolves the starting key, walks the path one part
// at a time, adds missing keys when `create` is set, and hands out a new handle. A path without
// parts gives another handle to the starting key with the access asked for.
LONG OpenOrCreate(HKEY key, LPCSTR subKey, REGSAM access, PHKEY result, DWORD* disposition,
                  bool create) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  Store& s = TheStore();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  int64_t id;
  REGSAM parentAccess;
  LONG r = Resolve(s, key, &id, &parentAccess);
  if (r != ERROR_SUCCESS) return r;
  std::vector<std::string> parts;
  if (!SplitPath(subKey, &parts)) return ERROR_BAD_PATHNAME;
  bool createdAny = false;
  // The transaction makes creation all or nothing: if the third part of a path fails, the first
  // two are not left behind. Every return inside the loop must roll back first, or the next BEGIN
  // would fail.
  sqlite3_exec(s.db, "BEGIN", nullptr, nullptr, nullptr);
  for (auto& part : parts) {
    int64_t child = FindChild(s, id, part);
    if (!child) {
      if (!create) {
        sqlite3_exec(s.db, "ROLLBACK", nullptr, nullptr, nullptr);
        return ERROR_FILE_NOT_FOUND;
      }
      // The right is checked only for the first missing key, which goes under a key that existed
      // before. Later parts go under keys this call has just made.
      if (!createdAny && !(parentAccess & KEY_CREATE_SUB_KEY)) {
        sqlite3_exec(s.db, "ROLLBACK", nullptr, nullptr, nullptr);
        return ERROR_ACCESS_DENIED;
      }
      Statement st(s.db, "INSERT INTO reg_keys(parent, name, name_fold, last_write) VALUES(?, ?, ?, ?)");
      st.Bind(1, id).Bind(2, DbName(part)).Bind(3, Fold(part)).Bind(4, Now());
      if (!st.Run()) {
        sqlite3_exec(s.db, "ROLLBACK", nullptr, nullptr, nullptr);
        return ERROR_CANTWRITE;
      }
      // A new subkey counts as a change of its parent. Touch runs an UPDATE, which does not alter
      // the last inserted row id read next.
      Touch(s, id);
      child = sqlite3_last_insert_rowid(s.db);
      createdAny = true;
    }
    id = child;
  }
  sqlite3_exec(s.db, "COMMIT", nullptr, nullptr, nullptr);
  HKEY h = NewHandle(s, id, access);
  if (!h) return ERROR_TOO_MANY_OPEN_FILES;
  *result = h;
  // One created part is enough to report a new key; if the whole path existed, it was merely
  // opened.
  if (disposition) *disposition = createdAny ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

}  // namespace

// Replaces the store with a private database in memory. It starts with the four roots alone and
// vanishes when it is closed.
void RegistryUseMemoryStore() {
  Store& s = TheStore();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  OpenDatabase(s, ":memory:");
}

bool RegistryUseFileStore(const std::string& linuxPath) {
  Store& s = TheStore();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  return OpenDatabase(s, linuxPath);
}

// The current store is closed first because EnsureOpen keeps any open database. The handle table
// needs no clearing here; OpenDatabase does it on success.
bool RegistryUseDefaultFileStore() {
  Store& s = TheStore();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  if (s.db) {
    sqlite3_close(s.db);
    s.db = nullptr;
  }
  return EnsureOpen(s);
}

// Closing is not final: the next call that resolves a key opens the default store again.
void RegistryCloseStore() {
  Store& s = TheStore();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  if (s.db) sqlite3_close(s.db);
  s.db = nullptr;
  s.keys.clear();
  s.freeSlots.clear();
}

}  // namespace platform

using namespace platform;

LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD, REGSAM access, void*,
                     PHKEY result, DWORD* disposition) {
  if (!subKey) return ERROR_INVALID_PARAMETER;
  return OpenOrCreate(key, subKey, access, result, disposition, true);
}

// A null subkey is accepted here, unlike in RegCreateKeyExA, and means the key itself.
LONG RegCreateKeyA(HKEY key, LPCSTR subKey, PHKEY result) {
  return OpenOrCreate(key, subKey ? subKey : "", KEY_ALL_ACCESS, result, nullptr, true);
}

LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM access, PHKEY result) {
  return OpenOrCreate(key, subKey, access, result, nullptr, false);
}

LONG RegOpenKeyA(HKEY key, LPCSTR subKey, PHKEY result) {
  return OpenOrCreate(key, subKey, KEY_ALL_ACCESS, result, nullptr, false);
}

LONG RegCloseKey(HKEY key) {
  uintptr_t v = reinterpret_cast<uintptr_t>(key);
  // Predefined keys own no slot, so closing them is a success without effect and they stay usable.
  if (v >= 0x80000000u && v <= 0x80000003u) return ERROR_SUCCESS;
  Store& s = TheStore();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  uint32_t slot = static_cast<uint32_t>(v & 0xFFFF);
  uint32_t generation = static_cast<uint32_t>(v >> 16);
  if (v == 0 || v > 0x0FFFFFFF || slot == 0 || slot > s.keys.size()) return ERROR_INVALID_HANDLE;
  OpenKey& k = s.keys[slot - 1];
  if (!k.used || k.generation != generation) return ERROR_INVALID_HANDLE;
  // Only the table is consulted, not the database, so a handle whose key was deleted can still be
  // closed.
  k.used = false;
  // Raising the generation makes the closed handle invalid even after its slot is reused:
  // 0x00010001 is followed by 0x00020001. After 0xFFF it goes back to 1.
  k.generation = (k.generation + 1) & 0xFFF;
  if (k.generation == 0) k.generation = 1;
  s.freeSlots.push_back(slot - 1);
  return ERROR_SUCCESS;
}

LONG RegQueryValueExA(HKEY key, LPCSTR name, DWORD*, DWORD* type, BYTE* data, DWORD* size) {
  Store& s = TheStore();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  int64_t id;
  LONG r = ResolveFor(s, key, KEY_QUERY_VALUE, &id);
  if (r != ERROR_SUCCESS) return r;
  Statement st(s.db, "SELECT type, data FROM reg_values WHERE key_id = ? AND name_fold = ?");
  // A null name and "" both mean the key's default value, stored under the empty name.
  st.Bind(1, id).Bind(2, Fold(name ? name : ""));
  if (!st.Step()) return ERROR_FILE_NOT_FOUND;
  // Set before the copy, so the caller learns the type even when only asking for the size or when
  // the buffer is too small.
  if (type) *type = static_cast<DWORD>(st.Int(0));
  return CopyData(st.Blob(1), data, size);
}

LONG RegSetValueExA(HKEY key, LPCSTR name, DWORD, DWORD type, const BYTE* data, DWORD size) {
  // Numbers must have exactly their width, 4 or 8 bytes. Null data is accepted only with size 0.
  if ((!data && size) || (type == REG_DWORD && size != 4) || (type == REG_QWORD && size != 8))
    return ERROR_INVALID_PARAMETER;
  std::string valueName = name ? name : "";
  if (valueName.size() > kMaxValueName) return ERROR_INVALID_PARAMETER;
  Store& s = TheStore();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  int64_t id;
  LONG r = ResolveFor(s, key, KEY_SET_VALUE, &id);
  if (r != ERROR_SUCCESS) return r;
  std::string bytes = NormalizeData(type, data, size);
  // Update in place so that enumeration keeps the order in which values were first set.
  Statement up(s.db, "UPDATE reg_values SET name = ?, type = ?, data = ? WHERE key_id = ? AND name_fold = ?");
  up.Bind(1, DbName(valueName)).Bind(2, type).BindBlob(3, bytes.data(), bytes.size()).Bind(4, id).Bind(5, Fold(valueName));
  if (!up.Run()) return ERROR_CANTWRITE;
  // SQLite counts the rows an UPDATE matched, even if their contents stay the same, so 0 means
  // that the value does not exist yet.
  if (sqlite3_changes(s.db) == 0) {
    Statement in(s.db, "INSERT INTO reg_values(key_id, name, name_fold, type, data) VALUES(?, ?, ?, ?, ?)");
    in.Bind(1, id).Bind(2, DbName(valueName)).Bind(3, Fold(valueName)).Bind(4, type).BindBlob(5, bytes.data(), bytes.size());
    if (!in.Run()) return ERROR_CANTWRITE;
  }
  Touch(s, id);
  return ERROR_SUCCESS;
}

LONG RegDeleteValueA(HKEY key, LPCSTR name) {
  Store& s = TheStore();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  int64_t id;
  LONG r = ResolveFor(s, key, KEY_SET_VALUE, &id);
  if (r != ERROR_SUCCESS) return r;
  Statement st(s.db, "DELETE FROM reg_values WHERE key_id = ? AND name_fold = ?");
  st.Bind(1, id).Bind(2, Fold(name ? name : ""));
  if (!st.Run()) return ERROR_CANTWRITE;
  // Deleting nothing is no error to SQLite; the row count tells a missing value apart.
  if (sqlite3_changes(s.db) == 0) return ERROR_FILE_NOT_FOUND;
  Touch(s, id);
  return ERROR_SUCCESS;
}

// Deletes the key the path leads to. With `tree` its subkeys go too; without, a key that has
// subkeys is refused. Handles still open on deleted keys keep their slots until RegCloseKey.
static LONG DeleteKey(HKEY key, LPCSTR subKey, bool tree) {
  Store& s = TheStore();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  int64_t id;
  LONG r = ResolveFor(s, key, 0, &id);
  if (r != ERROR_SUCCESS) return r;
  std::vector<std::string> parts;
  if (!SplitPath(subKey, &parts)) return ERROR_BAD_PATHNAME;
  // A plain deletion must name a subkey; the key behind the handle itself is not removed this way.
  if (parts.empty() && !tree) return ERROR_INVALID_PARAMETER;
  int64_t parent = id;
  for (auto& part : parts) {
    // Stays one step behind id, so after the loop it is the key that directly holds the deleted
    // one and gets the new last-write time.
    parent = id;
    id = FindChild(s, id, part);
    if (!id) return ERROR_FILE_NOT_FOUND;
  }
  if (IsRoot(id)) return ERROR_ACCESS_DENIED;
  if (!tree && HasSubKeys(s, id)) return ERROR_ACCESS_DENIED;
  sqlite3_exec(s.db, "BEGIN", nullptr, nullptr, nullptr);
  DeleteRecursive(s, id);
  Touch(s, parent);
  sqlite3_exec(s.db, "COMMIT", nullptr, nullptr, nullptr);
  return ERROR_SUCCESS;
}

LONG RegDeleteKeyA(HKEY key, LPCSTR subKey) {
  if (!subKey) return ERROR_INVALID_PARAMETER;
  return DeleteKey(key, subKey, false);
}

LONG RegDeleteTreeA(HKEY key, LPCSTR subKey) {
  if (!subKey || !*subKey) {
    // Without a subkey the key's contents go, the key itself stays.
    Store& s = TheStore();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    int64_t id;
    LONG r = ResolveFor(s, key, 0, &id);
    if (r != ERROR_SUCCESS) return r;
    std::vector<int64_t> children;
    {
      Statement st(s.db, "SELECT id FROM reg_keys WHERE parent = ?");
      st.Bind(1, id);
      while (st.Step()) children.push_back(st.Int(0));
    }
    sqlite3_exec(s.db, "BEGIN", nullptr, nullptr, nullptr);
    // Only the children are removed as whole keys. The key's own values follow in the same
    // transaction, and its row stays, so the caller's handle remains valid.
    for (int64_t c : children) DeleteRecursive(s, c);
    Statement v(s.db, "DELETE FROM reg_values WHERE key_id = ?");
    v.Bind(1, id);
    v.Run();
    sqlite3_exec(s.db, "COMMIT", nullptr, nullptr, nullptr);
    return ERROR_SUCCESS;
  }
  return DeleteKey(key, subKey, true);
}

LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, DWORD* nameSize, DWORD*, LPSTR className,
                   DWORD* classSize, LPFILETIME lastWriteTime) {
  Store& s = TheStore();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  int64_t id;
  LONG r = ResolveFor(s, key, KEY_ENUMERATE_SUB_KEYS, &id);
  if (r != ERROR_SUCCESS) return r;
  // The index is a position in the current name order, not a fixed number. Creating or deleting
  // subkeys between calls shifts it, so a loop that deletes as it goes should count down or keep
  // asking for index 0.
  Statement st(s.db, "SELECT name, last_write FROM reg_keys WHERE parent = ? ORDER BY name_fold LIMIT 1 OFFSET ?");
  st.Bind(1, id).Bind(2, index);
  if (!st.Step()) return ERROR_NO_MORE_ITEMS;
  // Keys have no class here, so callers get an empty one.
  if (className && classSize && *classSize) className[0] = 0;
  if (classSize) *classSize = 0;
  if (lastWriteTime) *lastWriteTime = U64ToFileTime(static_cast<uint64_t>(st.Int(1)));
  return CopyName(CallerName(st.Text(0)), name, nameSize);
}

LONG RegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD nameSize) {
  // nameSize is this function's own copy, so the resulting length does not reach the caller; the
  // name is NUL-terminated.
  return RegEnumKeyExA(key, index, name, &nameSize, nullptr, nullptr, nullptr, nullptr);
}

LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, DWORD* nameSize, DWORD*, DWORD* type,
                   BYTE* data, DWORD* dataSize) {
  Store& s = TheStore();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  int64_t id;
  LONG r = ResolveFor(s, key, KEY_QUERY_VALUE, &id);
  if (r != ERROR_SUCCESS) return r;
  // Ordering by row id gives the order of first setting, as RegSetValueExA updates existing rows
  // in place. Deleting a value moves the later ones down by one.
  Statement st(s.db, "SELECT name, type, data FROM reg_values WHERE key_id = ? ORDER BY id LIMIT 1 OFFSET ?");
  st.Bind(1, id).Bind(2, index);
  if (!st.Step()) return ERROR_NO_MORE_ITEMS;
  // The name goes first: if it does not fit, type and data are left untouched and the caller can
  // repeat the same index with a larger buffer.
  LONG nr = CopyName(CallerName(st.Text(0)), name, nameSize);
  if (nr != ERROR_SUCCESS) return nr;
  if (type) *type = static_cast<DWORD>(st.Int(1));
  if (!data && !dataSize) return ERROR_SUCCESS;
  return CopyData(st.Blob(2), data, dataSize);
}

LONG RegQueryInfoKeyA(HKEY key, LPSTR className, DWORD* classSize, DWORD*, DWORD* subKeys,
                      DWORD* maxSubKeyLength, DWORD* maxClassLength, DWORD* values,
                      DWORD* maxValueNameLength, DWORD* maxValueLength, DWORD* securityDescriptor,
                      LPFILETIME lastWriteTime) {
  Store& s = TheStore();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  int64_t id;
  LONG r = ResolveFor(s, key, 0, &id);
  if (r != ERROR_SUCCESS) return r;
  if (className && classSize && *classSize) className[0] = 0;
  if (classSize) *classSize = 0;
  if (maxClassLength) *maxClassLength = 0;
  if (securityDescriptor) *securityDescriptor = 0;
  {
    // The cast makes LENGTH count bytes instead of characters. These are UTF-8 bytes, so a name
    // with an accented letter counts more than the caller will receive; the figure is enough for a
    // buffer once 1 is added for the NUL. Without rows MAX is NULL, which reads as 0.
    Statement st(s.db, "SELECT COUNT(*), MAX(LENGTH(CAST(name AS BLOB))) FROM reg_keys WHERE parent = ?");
    st.Bind(1, id);
    st.Step();
    if (subKeys) *subKeys = static_cast<DWORD>(st.Int(0));
    if (maxSubKeyLength) *maxSubKeyLength = static_cast<DWORD>(st.Int(1));
  }
  {
    Statement st(s.db, "SELECT COUNT(*), MAX(LENGTH(CAST(name AS BLOB))), MAX(LENGTH(data)) "
                       "FROM reg_values WHERE key_id = ?");
    st.Bind(1, id);
    st.Step();
    if (values) *values = static_cast<DWORD>(st.Int(0));
    if (maxValueNameLength) *maxValueNameLength = static_cast<DWORD>(st.Int(1));
    // Includes the terminators stored with text values, so a buffer of this size holds any value
    // of the key.
    if (maxValueLength) *maxValueLength = static_cast<DWORD>(st.Int(2));
  }
  if (lastWriteTime) {
    Statement st(s.db, "SELECT last_write FROM reg_keys WHERE id = ?");
    st.Bind(1, id);
    st.Step();
    *lastWriteTime = U64ToFileTime(static_cast<uint64_t>(st.Int(0)));
  }
  return ERROR_SUCCESS;
}

// Only checks the handle. Changes are committed by the calls that make them, so nothing is waiting
// to be written.
LONG RegFlushKey(HKEY key) {
  Store& s = TheStore();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  int64_t id;
  return ResolveFor(s, key, 0, &id);
}
