// localStorage and sessionStorage (see web_storage.h). The object script sees is a proxy made
// in the page's engine over one native storage area per kind; every read and write goes to the
// area, so two pages of one origin (two windows, two processes for localStorage) see each
// other's items at once. A write that would pass the quota is refused before it changes
// anything; a write the database could not take is reported, never taken for done.
#include "platform/html/document/web_storage.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/html/document/automation_object.h"
#include "platform/html/document/dom.h"
#include "platform/html/document/dom_members.h"
#include "platform/html/document/page_reach.h"
#include "platform/html/document/page_rights.h"
#include "platform/kernel.h"
#include "platform/safearray.h"
#include "platform/text.h"

namespace platform::html {

namespace {

std::mutex& FolderLock() {
  static std::mutex lock;
  return lock;
}
std::function<std::string()>& FolderSource() {
  static std::function<std::string()> source;
  return source;
}

enum class StoreResult { kDone, kQuota, kFailed };

// One origin's items of one kind.
class StorageArea {
 public:
  virtual ~StorageArea() = default;
  virtual bool Get(const std::u16string& key, std::u16string* value) = 0;
  virtual StoreResult Set(const std::u16string& key, const std::u16string& value) = 0;
  virtual bool Remove(const std::u16string& key) = 0;
  virtual bool Clear() = 0;
  // The names in the order they were first stored.
  virtual std::vector<std::u16string> Keys() = 0;
  // Characters of names and values stored now.
  virtual size_t Used() = 0;
};

// ---- sessionStorage: memory shared by the process's pages of one origin ----

struct SessionItems {
  std::vector<std::pair<std::u16string, std::u16string>> items;  // in the order first stored
};

std::mutex& SessionLock() {
  static std::mutex lock;
  return lock;
}
std::map<std::string, SessionItems>& Sessions() {
  static auto* sessions = new std::map<std::string, SessionItems>();
  return *sessions;
}
// Bytes every origin's items hold in memory (two a character), under SessionLock.
size_t gSessionBytes = 0;

size_t SessionBytes(const std::u16string& key, const std::u16string& value) {
  return 2 * (key.size() + value.size());
}

class SessionArea : public StorageArea {
 public:
  SessionArea(std::string origin, bool web) : origin_(std::move(origin)), web_(web) {}
  bool Get(const std::u16string& key, std::u16string* value) override {
    std::lock_guard<std::mutex> guard(SessionLock());
    for (const auto& [k, v] : Sessions()[origin_].items) {
      if (k == key) {
        *value = v;
        return true;
      }
    }
    return false;
  }
  StoreResult Set(const std::u16string& key, const std::u16string& value) override {
    std::lock_guard<std::mutex> guard(SessionLock());
    auto& items = Sessions()[origin_].items;
    size_t used = 0;
    std::pair<std::u16string, std::u16string>* existing = nullptr;
    for (auto& item : items) {
      if (item.first == key) existing = &item;
      else used += item.first.size() + item.second.size();
    }
    if (used + key.size() + value.size() > kStorageQuotaCharacters) return StoreResult::kQuota;
    const size_t before = existing != nullptr ? SessionBytes(existing->first, existing->second) : 0;
    const size_t after = SessionBytes(key, value);
    if (web_ && after > before && gSessionBytes - before + after > kWebStorageBudgetBytes) return StoreResult::kQuota;
    gSessionBytes = gSessionBytes - before + after;
    if (existing != nullptr) existing->second = value;
    else items.emplace_back(key, value);
    return StoreResult::kDone;
  }
  bool Remove(const std::u16string& key) override {
    std::lock_guard<std::mutex> guard(SessionLock());
    auto& items = Sessions()[origin_].items;
    for (auto it = items.begin(); it != items.end(); ++it) {
      if (it->first == key) {
        gSessionBytes -= SessionBytes(it->first, it->second);
        items.erase(it);
        break;
      }
    }
    return true;
  }
  bool Clear() override {
    std::lock_guard<std::mutex> guard(SessionLock());
    for (const auto& item : Sessions()[origin_].items) gSessionBytes -= SessionBytes(item.first, item.second);
    Sessions().erase(origin_);
    return true;
  }
  std::vector<std::u16string> Keys() override {
    std::lock_guard<std::mutex> guard(SessionLock());
    std::vector<std::u16string> keys;
    for (const auto& item : Sessions()[origin_].items) keys.push_back(item.first);
    return keys;
  }
  size_t Used() override {
    std::lock_guard<std::mutex> guard(SessionLock());
    size_t used = 0;
    for (const auto& item : Sessions()[origin_].items) used += item.first.size() + item.second.size();
    return used;
  }

 private:
  std::string origin_;
  bool web_;
};

// ---- localStorage: one SQLite database for every origin of the application ----

// Sizes are kept in UTF-16 characters, as script counts them, beside the UTF-8 text. The key
// is the table's own key (no second copy of it in an index); `seq` keeps an origin's names in
// the order they were first stored.
constexpr char kSchema[] =
    "CREATE TABLE IF NOT EXISTS items(origin TEXT NOT NULL, key TEXT NOT NULL, value TEXT NOT NULL,"
    " size INTEGER NOT NULL, seq INTEGER NOT NULL DEFAULT 0, PRIMARY KEY(origin, key)) WITHOUT ROWID;";
// A store of the first layout kept its keys twice (the table and its index): its items move
// over, in their order.
constexpr char kMigration[] =
    "BEGIN IMMEDIATE;"
    "ALTER TABLE items RENAME TO items_before;"
    "CREATE TABLE items(origin TEXT NOT NULL, key TEXT NOT NULL, value TEXT NOT NULL,"
    " size INTEGER NOT NULL, seq INTEGER NOT NULL DEFAULT 0, PRIMARY KEY(origin, key)) WITHOUT ROWID;"
    "INSERT INTO items(origin, key, value, size, seq) SELECT origin, key, value, size, rowid FROM items_before;"
    "DROP TABLE items_before;"
    "COMMIT;";

std::mutex& NoticeLock() {
  static std::mutex lock;
  return lock;
}
std::function<void(const std::string&)>& NoticeSink() {
  static std::function<void(const std::string&)> sink;
  return sink;
}
void Notice(const std::string& line) {
  std::function<void(const std::string&)> sink;
  {
    std::lock_guard<std::mutex> guard(NoticeLock());
    sink = NoticeSink();
  }
  if (sink) sink(line);
}

int PrimaryCode(int code) { return code & 0xFF; }
bool IsDamage(int code) { return PrimaryCode(code) == SQLITE_CORRUPT || PrimaryCode(code) == SQLITE_NOTADB; }

// A single-number answer of a statement (a pragma), or -1.
int64_t NumberOf(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  int64_t out = -1;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
    out = sqlite3_column_int64(stmt, 0);
  }
  sqlite3_finalize(stmt);
  return out;
}

// Checks the opened store and brings its table to the present layout; an SQLite code.
int PrepareStore(sqlite3* db) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &stmt, nullptr);
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(stmt);
    const unsigned char* answer = rc == SQLITE_ROW ? sqlite3_column_text(stmt, 0) : nullptr;
    rc = rc == SQLITE_ROW ? (answer != nullptr && std::strcmp(reinterpret_cast<const char*>(answer), "ok") == 0 ? SQLITE_OK : SQLITE_CORRUPT)
                          : sqlite3_extended_errcode(db);
  }
  sqlite3_finalize(stmt);
  if (rc != SQLITE_OK) return rc;
  std::string layout;
  stmt = nullptr;
  rc = sqlite3_prepare_v2(db, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'items'", -1, &stmt, nullptr);
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW && sqlite3_column_text(stmt, 0) != nullptr) layout = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    rc = rc == SQLITE_ROW || rc == SQLITE_DONE ? SQLITE_OK : sqlite3_extended_errcode(db);
  }
  sqlite3_finalize(stmt);
  if (rc != SQLITE_OK) return rc;
  if (!layout.empty() && ToUpperAscii(layout).find("WITHOUT ROWID") == std::string::npos) {
    rc = sqlite3_exec(db, kMigration, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      return rc;
    }
  }
  return sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr);
}

// Moves a damaged store (and any journal of it) out of the way; the name it now has.
std::string SetAside(const std::string& path) {
  std::string aside = path + ".damaged";
  struct stat info;
  for (int n = 2; stat(aside.c_str(), &info) == 0 && n < 1000; ++n) aside = path + ".damaged-" + std::to_string(n);
  if (std::rename(path.c_str(), aside.c_str()) != 0) return {};
  // A journal left by the damaged store must never be played into the new one.
  for (const char* suffix : {"-journal", "-wal", "-shm"}) std::rename((path + suffix).c_str(), (aside + suffix).c_str());
  return aside;
}

class Database {
 public:
  static Database& Instance() {
    static auto* db = new Database();
    return *db;
  }
  // The open database (under the lock), null when there is no data folder or it cannot be opened.
  sqlite3* Open(std::unique_lock<std::mutex>* lock) {
    *lock = std::unique_lock<std::mutex>(lock_);
    if (db_ != nullptr) return db_;
    std::function<std::string()> source;
    {
      std::lock_guard<std::mutex> guard(FolderLock());
      source = FolderSource();
    }
    std::string folder = source ? source() : std::string();
    if (folder.empty()) return nullptr;
    for (size_t i = 1; i <= folder.size(); ++i) {
      if (i == folder.size() || folder[i] == '/') mkdir(folder.substr(0, i).c_str(), 0700);
    }
    const std::string path = folder + "/" + kLocalStorageFileName;
    // A store that is damaged is kept aside and a new one begins: its items are lost to the
    // pages either way, and the pages go on keeping theirs.
    for (int attempt = 0; attempt < 2; ++attempt) {
      sqlite3* db = nullptr;
      int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
      if (rc == SQLITE_OK) {
        // Another running copy of the application may be writing: wait for it rather than fail.
        sqlite3_busy_timeout(db, 5000);
        rc = PrepareStore(db);
      }
      if (rc == SQLITE_OK) {
        db_ = db;
        return db_;
      }
      const std::string why = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
      sqlite3_close(db);
      if (attempt == 0 && IsDamage(rc)) {
        const std::string aside = SetAside(path);
        if (!aside.empty()) {
          Notice("localStorage: \"" + path + "\" is damaged (" + why + "): kept as \"" + aside +
                 "\", a new store begins");
          continue;
        }
      }
      Notice("localStorage: \"" + path + "\" cannot be opened (" + why + "): pages keep no items");
      return nullptr;
    }
    return nullptr;
  }

 private:
  std::mutex lock_;
  sqlite3* db_ = nullptr;
};

class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { ok_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) == SQLITE_OK; }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement& Text(int index, const std::string& text) {
    if (ok_) sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& Number(int index, int64_t value) {
    if (ok_) sqlite3_bind_int64(stmt_, index, value);
    return *this;
  }
  bool Row() { return ok_ && sqlite3_step(stmt_) == SQLITE_ROW; }
  bool Done() { return ok_ && sqlite3_step(stmt_) == SQLITE_DONE; }
  std::string Column(int index) {
    const unsigned char* t = sqlite3_column_text(stmt_, index);
    return t != nullptr ? std::string(reinterpret_cast<const char*>(t), sqlite3_column_bytes(stmt_, index)) : "";
  }
  int64_t ColumnNumber(int index) { return sqlite3_column_int64(stmt_, index); }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  bool ok_ = false;
};

class LocalArea : public StorageArea {
 public:
  LocalArea(std::string origin, bool web) : origin_(std::move(origin)), web_(web) {}
  bool Get(const std::u16string& key, std::u16string* value) override {
    std::unique_lock<std::mutex> lock;
    sqlite3* db = Database::Instance().Open(&lock);
    if (db == nullptr) return false;
    Statement s(db, "SELECT value FROM items WHERE origin = ?1 AND key = ?2");
    if (!s.Text(1, origin_).Text(2, WideToUtf8(key)).Row()) return false;
    *value = Utf8ToWide(s.Column(0));
    return true;
  }
  StoreResult Set(const std::u16string& key, const std::u16string& value) override {
    std::unique_lock<std::mutex> lock;
    sqlite3* db = Database::Instance().Open(&lock);
    if (db == nullptr) return StoreResult::kFailed;
    // The quota is judged and the item written in one transaction, so that two processes
    // writing at once cannot both pass it.
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return Failed(db);
    const std::string k = WideToUtf8(key);
    const std::string v = WideToUtf8(value);
    Statement used(db, "SELECT COALESCE(SUM(size), 0), COALESCE(SUM(CASE WHEN key = ?2 THEN length(CAST(value AS BLOB)) END), 0)"
                       " FROM items WHERE origin = ?1");
    if (!used.Text(1, origin_).Text(2, k).Row()) return Failed(db);
    Statement before(db, "SELECT size FROM items WHERE origin = ?1 AND key = ?2");
    const int64_t replaced = before.Text(1, origin_).Text(2, k).Row() ? before.ColumnNumber(0) : 0;
    const size_t size = key.size() + value.size();
    if (static_cast<size_t>(used.ColumnNumber(0) - replaced) + size > kStorageQuotaCharacters ||
        (web_ && !FitsTheBudget(db, k.size() + v.size(), static_cast<size_t>(used.ColumnNumber(1))))) {
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      return StoreResult::kQuota;
    }
    // An item written again keeps its place among the names.
    Statement write(db,
                    "INSERT INTO items(origin, key, value, size, seq) VALUES(?1, ?2, ?3, ?4,"
                    " (SELECT COALESCE(MAX(seq), 0) + 1 FROM items WHERE origin = ?1))"
                    " ON CONFLICT(origin, key) DO UPDATE SET value = excluded.value, size = excluded.size");
    if (!write.Text(1, origin_).Text(2, k).Text(3, v).Number(4, static_cast<int64_t>(size)).Done() ||
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
      return Failed(db);
    }
    return StoreResult::kDone;
  }
  bool Remove(const std::u16string& key) override {
    std::unique_lock<std::mutex> lock;
    sqlite3* db = Database::Instance().Open(&lock);
    if (db == nullptr) return false;
    return Statement(db, "DELETE FROM items WHERE origin = ?1 AND key = ?2").Text(1, origin_).Text(2, WideToUtf8(key)).Done();
  }
  bool Clear() override {
    std::unique_lock<std::mutex> lock;
    sqlite3* db = Database::Instance().Open(&lock);
    if (db == nullptr) return false;
    return Statement(db, "DELETE FROM items WHERE origin = ?1").Text(1, origin_).Done();
  }
  std::vector<std::u16string> Keys() override {
    std::vector<std::u16string> keys;
    std::unique_lock<std::mutex> lock;
    sqlite3* db = Database::Instance().Open(&lock);
    if (db == nullptr) return keys;
    Statement s(db, "SELECT key FROM items WHERE origin = ?1 ORDER BY seq, key");
    s.Text(1, origin_);
    while (s.Row()) keys.push_back(Utf8ToWide(s.Column(0)));
    return keys;
  }
  size_t Used() override {
    std::unique_lock<std::mutex> lock;
    sqlite3* db = Database::Instance().Open(&lock);
    if (db == nullptr) return 0;
    Statement s(db, "SELECT COALESCE(SUM(size), 0) FROM items WHERE origin = ?1");
    return s.Text(1, origin_).Row() ? static_cast<size_t>(s.ColumnNumber(0)) : 0;
  }

 private:
  // Whether the store, as its pages in use measure it, stays within the web pages' budget
  // once `adding` bytes replace `replacing` ones.
  static bool FitsTheBudget(sqlite3* db, size_t adding, size_t replacing) {
    const int64_t pageSize = NumberOf(db, "PRAGMA page_size");
    const int64_t pages = NumberOf(db, "PRAGMA page_count");
    const int64_t unused = NumberOf(db, "PRAGMA freelist_count");
    if (pageSize <= 0 || pages < 0 || unused < 0) return false;
    const int64_t inUse = (pages - unused) * pageSize;
    return inUse - static_cast<int64_t>(replacing) + static_cast<int64_t>(adding) <= static_cast<int64_t>(kWebStorageBudgetBytes);
  }
  // A write that did not happen: a full disk is the page's quota reached, as the mode tells it.
  static StoreResult Failed(sqlite3* db) {
    const int code = sqlite3_extended_errcode(db);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return PrimaryCode(code) == SQLITE_FULL ? StoreResult::kQuota : StoreResult::kFailed;
  }

  std::string origin_;
  bool web_;
};

// ---- the native side script calls ----

constexpr DISPID kGetItem = 1;
constexpr DISPID kSetItem = 2;
constexpr DISPID kRemoveItem = 3;
constexpr DISPID kClear = 4;
constexpr DISPID kKey = 5;
constexpr DISPID kLength = 6;
constexpr DISPID kRemaining = 7;
constexpr DISPID kKeys = 8;

std::u16string ArgText(DISPPARAMS* params, UINT index) { return NodeMemberArgWide(params, index); }

void SetText(VARIANT* result, const std::u16string& text) {
  if (result == nullptr) return;
  result->vt = VT_BSTR;
  result->bstrVal = BstrFromU16(text);
}

void SetNumber(VARIANT* result, double value) {
  if (result == nullptr) return;
  result->vt = VT_R8;
  result->dblVal = value;
}

class StorageObject : public AutomationObject {
 public:
  StorageObject(std::unique_ptr<StorageArea> area) : AutomationObject(1), area_(std::move(area)), thread_(GetCurrentThreadId()) {}

  HRESULT GetDispID(BSTR name, DWORD, DISPID* id) override {
    static const std::pair<const char16_t*, DISPID> kNames[] = {
        {u"getItem", kGetItem}, {u"setItem", kSetItem}, {u"removeItem", kRemoveItem}, {u"clear", kClear},
        {u"key", kKey},         {u"length", kLength},   {u"remaining", kRemaining},   {u"keys", kKeys}};
    return DispIdFromTable(kNames, name, id);
  }

  HRESULT InvokeEx(DISPID id, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                   IServiceProvider*) override {
    if (result != nullptr) VariantInit(result);
    if (id < kGetItem || id > kKeys || !(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
    if (GetCurrentThreadId() != thread_) return E_ACCESSDENIED;
    switch (id) {
      case kGetItem: {
        std::u16string value;
        if (area_->Get(ArgText(params, 0), &value)) SetText(result, value);
        else if (result != nullptr) result->vt = VT_NULL;
        break;
      }
      case kSetItem: {
        // 0: stored, 1: over the quota, 2: the store failed.
        StoreResult r = area_->Set(ArgText(params, 0), ArgText(params, 1));
        SetNumber(result, r == StoreResult::kDone ? 0 : r == StoreResult::kQuota ? 1 : 2);
        break;
      }
      case kRemoveItem: SetNumber(result, area_->Remove(ArgText(params, 0)) ? 0 : 2); break;
      case kClear: SetNumber(result, area_->Clear() ? 0 : 2); break;
      case kKey: {
        VARIANT index;
        VariantInit(&index);
        double at = -1;
        if (params != nullptr && params->cArgs > 0 &&
            SUCCEEDED(VariantChangeType(&index, &params->rgvarg[params->cArgs - 1], 0, VT_R8))) {
          at = index.dblVal;
        }
        std::vector<std::u16string> keys = area_->Keys();
        if (at >= 0 && at < static_cast<double>(keys.size())) SetText(result, keys[static_cast<size_t>(at)]);
        else if (result != nullptr) result->vt = VT_NULL;
        break;
      }
      case kLength: SetNumber(result, static_cast<double>(area_->Keys().size())); break;
      case kRemaining: {
        size_t used = area_->Used();
        SetNumber(result, used >= kStorageQuotaCharacters ? 0 : static_cast<double>(kStorageQuotaCharacters - used));
        break;
      }
      case kKeys: {
        std::vector<std::u16string> keys = area_->Keys();
        SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(keys.size()));
        for (LONG i = 0; i < static_cast<LONG>(keys.size()); ++i) {
          VARIANT v;
          VariantInit(&v);
          SetText(&v, keys[static_cast<size_t>(i)]);
          SafeArrayPutElement(array, &i, &v);
          VariantClear(&v);
        }
        if (result != nullptr) {
          result->vt = VT_ARRAY | VT_VARIANT;
          result->parray = array;
        } else {
          SafeArrayDestroy(array);
        }
        break;
      }
    }
    return S_OK;
  }

 private:
  std::unique_ptr<StorageArea> area_;
  DWORD thread_;
};

// The storage object as the page's script sees it: the area's methods, its length and the
// space left, and every other name read, written or deleted as an item of that name.
constexpr char16_t kStorageScript[] = uR"js((function (area) {
  function failure(message, number, code) {
    var e = new Error(message);
    e.number = number;
    e.description = message;
    if (code) { e.name = message; e.code = code; }
    return e;
  }
  function store(key, value) {
    var r = area.setItem(String(key), String(value));
    if (r == 1) throw failure('QUOTA_EXCEEDED_ERR', -2147024882, 22);
    if (r != 0) throw failure('Unspecified error.', -2147467259);
  }
  // The proxy's target holds the names stored (brought up to date whenever they are listed
  // or changed through this object), so that enumeration sees them; their values are always
  // read from the area.
  var target = {};
  function mirror() {
    var names = Object.getOwnPropertyNames(target), i;
    for (i = 0; i < names.length; i++) delete target[names[i]];
    var keys = area.keys();
    for (i = 0; i < keys.length; i++) {
      Object.defineProperty(target, keys[i], { value: true, enumerable: true, configurable: true, writable: true });
    }
    return keys;
  }
  var methods = {
    getItem: function (key) { return area.getItem(String(key)); },
    setItem: function (key, value) { store(key, value); mirror(); },
    removeItem: function (key) { area.removeItem(String(key)); mirror(); },
    clear: function () { area.clear(); mirror(); },
    key: function (index) { return area.key(+index); },
    toString: function () { return '[object Storage]'; }
  };
  function own(name) {
    return Object.prototype.hasOwnProperty.call(methods, name) || name == 'length' || name == 'remainingSpace';
  }
  return new Proxy(target, {
    get: function (target, name) {
      if (typeof name != 'string') return undefined;
      if (name == 'length') return area.length();
      if (name == 'remainingSpace') return area.remaining();
      if (Object.prototype.hasOwnProperty.call(methods, name)) return methods[name];
      var value = area.getItem(name);
      if (value !== null) return value;
      return Object.prototype[name];
    },
    set: function (target, name, value) {
      if (typeof name == 'string' && !own(name)) {
        store(name, value);
        mirror();
      }
      return true;
    },
    has: function (target, name) {
      return typeof name == 'string' && (own(name) || area.getItem(name) !== null);
    },
    deleteProperty: function (target, name) {
      if (typeof name == 'string' && !own(name)) {
        area.removeItem(name);
        mirror();
      }
      return true;
    },
    ownKeys: function () { return mirror(); }
  });
}))js";

void Publish(ScriptEngine* engine, IDispatch* maker, const char16_t* name, std::unique_ptr<StorageArea> area) {
  ComPtr<IDispatch> object = ComPtr<IDispatch>::Adopt(new StorageObject(std::move(area)));
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_DISPATCH;
  arg.pdispVal = object.Get();
  DISPPARAMS params{&arg, nullptr, 1, 0};
  VARIANT storage;
  VariantInit(&storage);
  EXCEPINFO error{};
  if (SUCCEEDED(maker->Invoke(DISPID_VALUE, IID_NULL, LOCALE_EN_US, DISPATCH_METHOD, &params, &storage, &error, nullptr))) {
    engine->SetGlobal(name, storage);
  }
  SysFreeString(error.bstrSource);
  SysFreeString(error.bstrDescription);
  SysFreeString(error.bstrHelpFile);
  VariantClear(&storage);
}

}  // namespace

void SetApplicationDataFolder(std::function<std::string()> folder) {
  std::lock_guard<std::mutex> guard(FolderLock());
  FolderSource() = std::move(folder);
}

void SetStorageNotice(std::function<void(const std::string& line)> notice) {
  std::lock_guard<std::mutex> guard(NoticeLock());
  NoticeSink() = std::move(notice);
}

void InstallWebStorage(Document* document) {
  ScriptEngine* engine = document != nullptr ? document->Engine() : nullptr;
  if (engine == nullptr) return;
  const std::string origin = PageReachOf(*document).origin;
  if (origin.empty()) return;
  VARIANT maker;
  VariantInit(&maker);
  std::function<std::string()> folder;
  {
    std::lock_guard<std::mutex> guard(FolderLock());
    folder = FolderSource();
  }
  if (SUCCEEDED(engine->ExecScript(kStorageScript, u"JScript", &maker)) && maker.vt == VT_DISPATCH && maker.pdispVal) {
    // A web page's items count towards the budget of every web page's; the application's own
    // pages have only their origin's quota.
    const bool web = IsRemoteDocument(document);
    if (folder && !folder().empty()) Publish(engine, maker.pdispVal, u"localStorage", std::make_unique<LocalArea>(origin, web));
    Publish(engine, maker.pdispVal, u"sessionStorage", std::make_unique<SessionArea>(origin, web));
  }
  VariantClear(&maker);
}

}  // namespace platform::html
