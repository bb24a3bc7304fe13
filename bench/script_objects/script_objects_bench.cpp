// Costs of the script objects: a name looked up and its value read (GetDispID, then InvokeEx
// through the common invocation) on a sorted result object and on an ordered row object, by
// name and, on rows, by position; and SQLite rows read from page script against the same query
// run by the SQLite library alone and by the sqlite3 tool, in rows per second, in the same run.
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

void BM_SQLiteRowsFromScript(benchmark::State& state) {
  VYRSQLiteRegisterScriptClass();
  static bool registered = false;
  if (!registered) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "VYRBenchSQLite";
    RegisterClassA(&wc);
    registered = true;
  }
  HWND window = CreateWindowExA(0, "VYRBenchSQLite", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  auto engine = platform::html::ScriptEngine::Create();
  auto container = std::make_shared<VYRScriptContainer>();
  container->window = window;
  container->windowFlags = WB_ALLOWSVYR;
  container->engine = engine.get();
  VYRRegisterScriptContainer(container);
  RegisterScriptNamespace(container);
  const std::string open = "var s = new VYRSQLite(); s.Open('" + Rows().path + "'); ''";
  VARIANT r;
  VariantInit(&r);
  engine->ExecScript(std::u16string(open.begin(), open.end()).c_str(), u"JScript", &r);
  VariantClear(&r);
  const std::string read = std::string("var rows = s.Execute('") + kQuery +
                           "').Data.All().Data; var sum = 0; for (var i = 0; i < rows.length; ++i) sum += rows[i].id;"
                           " rows.length";
  const std::u16string code(read.begin(), read.end());
  int64_t rows = 0;
  for (auto _ : state) {
    engine->ExecScript(code.c_str(), u"JScript", &r);
    rows += VariantToInteger(r);
    VariantClear(&r);
  }
  if (rows != static_cast<int64_t>(state.iterations()) * kRows) state.SkipWithError("rows missing");
  state.SetItemsProcessed(rows);
  VYRUnregisterScriptContainer(container);
  container->engine = nullptr;
  engine.reset();
  DestroyWindow(window);
}

void BM_SQLiteRowsFromLibrary(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(Rows().path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  int64_t rows = 0;
  for (auto _ : state) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, kQuery, -1, &statement, nullptr);
    int64_t sum = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      sum += sqlite3_column_int64(statement, 0);
      benchmark::DoNotOptimize(sqlite3_column_text(statement, 1));
      benchmark::DoNotOptimize(sqlite3_column_double(statement, 2));
      ++rows;
    }
    benchmark::DoNotOptimize(sum);
    sqlite3_finalize(statement);
  }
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
BENCHMARK(BM_SQLiteRowsFromLibrary)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SQLiteRowsFromTool)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
