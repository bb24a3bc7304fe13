// Costs of the script objects: a name looked up and its value read (GetDispID, then InvokeEx
// through the common invocation) on a sorted result object and on an ordered row object, by
// name and, on rows, by position; SQLite rows read from page script (all at once, and walked with
// a cursor) against the same query run by the SQLite library alone and by the sqlite3 tool, and
// against the same walk over rows that script makes itself; and
// single-row inserts from page script against the library's own, in rows per second, in the
// same run.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/script_objects/library_rows.h"
#include "core/runtime/variants.h"
#include "platform/html/script_engine.h"
#include "platform/user/user.h"
#include "script/namespace.h"
#include "script/objects/sqlite_object.h"
#include "script/values.h"

extern char** environ;

namespace {

// ---- name lookup and common invocation ----

// A result object with `count` number values named v0, v1, ...: sorted by name, or (rows) kept in
// column order and reachable by position.
CVYRDispatchEx* MakeObject(int count, bool ordered) {
  const DWORD flags = ordered ? (DEXF_RAW | DEXF_NO_DEFINE | DEXF_ORDERED | DEXF_NAMED) : (DEXF_NAMED | DEXF_STATUS);
  CVYRDispatchEx* object = CVYRDispatchEx::Create(u"VYRReturn", nullptr, VYRFindMemberAdapter, VYRReturnInvoke, flags);
  for (int i = 0; i < count; ++i) {
    const std::string name = "v" + std::to_string(i);
    VYRReturnAddInt(object, std::u16string(name.begin(), name.end()).c_str(), i);
  }
  return object;
}

void LookupAndRead(benchmark::State& state, bool ordered, bool byPosition) {
  const int count = static_cast<int>(state.range(0));
  CVYRDispatchEx* object = MakeObject(count, ordered);
  // The last member: the longest walk for a table kept in order.
  const std::string last = byPosition ? std::to_string(count - 1) : "v" + std::to_string(count - 1);
  BSTR name = SysAllocString(std::u16string(last.begin(), last.end()).c_str());
  DISPPARAMS none{};
  for (auto _ : state) {
    DISPID id = DISPID_UNKNOWN;
    object->GetDispID(name, 0, &id);
    VARIANT value;
    VariantInit(&value);
    object->InvokeEx(id, 0, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr);
    benchmark::DoNotOptimize(value.lVal);
    VariantClear(&value);
  }
  SysFreeString(name);
  object->Release();
  state.SetItemsProcessed(state.iterations());
}

void BM_SortedByName(benchmark::State& state) { LookupAndRead(state, false, false); }
void BM_OrderedByName(benchmark::State& state) { LookupAndRead(state, true, false); }
void BM_OrderedByPosition(benchmark::State& state) { LookupAndRead(state, true, true); }
BENCHMARK(BM_SortedByName)->Arg(4)->Arg(32)->Arg(256);
BENCHMARK(BM_OrderedByName)->Arg(4)->Arg(32)->Arg(256);
BENCHMARK(BM_OrderedByPosition)->Arg(4)->Arg(32)->Arg(256);

// ---- SQLite rows ----

constexpr int kRows = 20000;
const char kQuery[] = "SELECT id, name, score FROM t";

struct Database {
  Database() {
    char folder[] = "/tmp/vyrbenchsqlXXXXXX";
    dir = mkdtemp(folder);
    path = dir + "/rows.db";
    const std::string sql = "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, score REAL);"
                            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                            std::to_string(kRows) + ") INSERT INTO t SELECT i, 'name ' || i, i * 0.5 FROM n;";
    RunTool({"/usr/bin/sqlite3", path, sql});
  }
  ~Database() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  static int RunTool(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", 1 /* O_WRONLY */, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string dir;
  std::string path;
};

Database& Rows() {
  static Database database;
  return database;
}

// A page whose script reaches the namespace classes, as the container's pages do.
class ScriptPage {
 public:
  ScriptPage() {
    VYRSQLiteRegisterScriptClass();
    static bool registered = false;
    if (!registered) {
      WNDCLASSA wc{};
      wc.lpfnWndProc = DefWindowProcA;
      wc.lpszClassName = "VYRBenchSQLite";
      RegisterClassA(&wc);
      registered = true;
    }
    window_ = CreateWindowExA(0, "VYRBenchSQLite", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    engine_ = platform::html::ScriptEngine::Create();
    container_ = std::make_shared<VYRScriptContainer>();
    container_->window = window_;
    container_->windowFlags = WB_ALLOWSVYR;
    container_->engine = engine_.get();
    VYRRegisterScriptContainer(container_);
    RegisterScriptNamespace(container_);
  }
  ~ScriptPage() {
    VYRUnregisterScriptContainer(container_);
    container_->engine = nullptr;
    engine_.reset();
    DestroyWindow(window_);
  }
  // The script's answer as a number.
  int64_t Run(const std::string& code) {
    const std::u16string text(code.begin(), code.end());
    VARIANT r;
    VariantInit(&r);
    engine_->ExecScript(text.c_str(), u"JScript", &r);
    const int64_t value = VariantToInteger(r);
    VariantClear(&r);
    return value;
  }

 private:
  HWND window_ = nullptr;
  std::unique_ptr<platform::html::ScriptEngine> engine_;
  VYRContainerRef container_;
};

void BM_SQLiteRowsFromScript(benchmark::State& state) {
  ScriptPage page;
  page.Run("var s = new VYRSQLite(); s.Open('" + Rows().path + "'); 0");
  const std::string read = std::string("var rows = s.Execute('") + kQuery +
                           "').Data.All().Data; var sum = 0; for (var i = 0; i < rows.length; ++i) sum += rows[i].id;"
                           " rows.length";
  int64_t rows = 0;
  for (auto _ : state) rows += page.Run(read);
  if (rows != static_cast<int64_t>(state.iterations()) * kRows) state.SkipWithError("rows missing");
  state.SetItemsProcessed(rows);
}

// The cursor walk a page writes: First, then Next until it fails, one row object at a time.
void BM_SQLiteCursorWalkFromScript(benchmark::State& state) {
  ScriptPage page;
  page.Run("var s = new VYRSQLite(); s.Open('" + Rows().path + "'); 0");
  const std::string walk = std::string("var c = s.Execute('") + kQuery +
                           "').Data; var n = 0, sum = 0; for (var r = c.First(); r.Success; r = c.Next()) {"
                           " sum += r.Data.id; ++n; } c.Close(); n";
  int64_t rows = 0;
  for (auto _ : state) rows += page.Run(walk);
  if (rows != static_cast<int64_t>(state.iterations()) * kRows) state.SkipWithError("rows missing");
  state.SetItemsProcessed(rows);
}

// The script engine's own floor for the same walk: each step makes its result and row objects
// in script (the values as the query gives them), so what the two walks differ by is what the
// native objects and the bridge cost.
void BM_ScriptMadeRowWalk(benchmark::State& state) {
  ScriptPage page;
  const std::string walk = "var n = 0, sum = 0; function step(i) { return i < " + std::to_string(kRows) +
                           " ? {Success: true, Data: {id: i + 1, name: 'name ' + (i + 1), score: (i + 1) * 0.5}}"
                           " : {Success: false}; } for (var r = step(0); r.Success; r = step(n)) {"
                           " sum += r.Data.id; ++n; } n";
  int64_t rows = 0;
  for (auto _ : state) rows += page.Run(walk);
  if (rows != static_cast<int64_t>(state.iterations()) * kRows) state.SkipWithError("rows missing");
  state.SetItemsProcessed(rows);
}

// Rows inserted one call at a time, in one transaction per round, so the disk's commit is not
// what is measured; the library does the same with a statement prepared for each row.
constexpr int kInsertsPerRound = 2000;
const char kInsert[] = "INSERT INTO t(name, score) VALUES(?, ?)";

struct InsertDatabase {
  InsertDatabase() {
    char folder[] = "/tmp/vyrbenchinsXXXXXX";
    dir = mkdtemp(folder);
    path = dir + "/inserts.db";
    Database::RunTool({"/usr/bin/sqlite3", path, "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, score REAL);"});
  }
  ~InsertDatabase() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string dir;
  std::string path;
};

void BM_SQLiteInsertsFromScript(benchmark::State& state) {
  InsertDatabase database;
  ScriptPage page;
  page.Run("var s = new VYRSQLite(); s.Open('" + database.path + "'); 0");
  const std::string round = "s.Execute('BEGIN'); var n = 0; for (var i = 0; i < " + std::to_string(kInsertsPerRound) +
                            "; ++i) if (s.Execute('" + kInsert + "', 'name ' + i, i * 0.5).Success) ++n;"
                            " s.Execute('COMMIT'); n";
  int64_t rows = 0;
  for (auto _ : state) rows += page.Run(round);
  if (rows != static_cast<int64_t>(state.iterations()) * kInsertsPerRound) state.SkipWithError("rows missing");
  state.SetItemsProcessed(rows);
}

void BM_SQLiteInsertsFromLibrary(benchmark::State& state) {
  InsertDatabase database;
  sqlite3* db = nullptr;
  sqlite3_open_v2(database.path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  int64_t rows = 0;
  for (auto _ : state) {
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < kInsertsPerRound; ++i) {
      sqlite3_stmt* statement = nullptr;
      sqlite3_prepare_v2(db, kInsert, -1, &statement, nullptr);
      const std::string name = "name " + std::to_string(i);
      sqlite3_bind_text(statement, 1, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_double(statement, 2, i * 0.5);
      if (sqlite3_step(statement) == SQLITE_DONE) ++rows;
      sqlite3_finalize(statement);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3_close(db);
  state.SetItemsProcessed(rows);
}

void BM_SQLiteRowsFromLibrary(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(Rows().path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  int64_t rows = 0;
  for (auto _ : state) rows += StepRows(db, kQuery);
  sqlite3_close(db);
  state.SetItemsProcessed(rows);
}

// The sqlite3 tool prints every row (to /dev/null); its start-up is part of each round.
void BM_SQLiteRowsFromTool(benchmark::State& state) {
  int64_t rows = 0;
  for (auto _ : state) {
    if (Database::RunTool({"/usr/bin/sqlite3", Rows().path, kQuery}) != 0) state.SkipWithError("sqlite3 failed");
    rows += kRows;
  }
  state.SetItemsProcessed(rows);
}

BENCHMARK(BM_SQLiteRowsFromScript)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SQLiteCursorWalkFromScript)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScriptMadeRowWalk)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SQLiteInsertsFromScript)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SQLiteInsertsFromLibrary)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SQLiteRowsFromLibrary)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SQLiteRowsFromTool)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
