// A page's walk over a large query as a user meets it: the container built in this tree runs an
// application whose page opens a database of a million rows (three columns) with VYRSQLite and
// walks them with a cursor, First then Next until it fails, one row object at a time, reading
// the three columns of each row as the anchor does. Its cost per row is the container's CPU time
// for that page less its CPU time for the same page over the first row only (start-up, the
// page, the open and the cursor stay on both sides), over the rows between. The anchor steps
// the same query on the same file through the sqlite3 C API in this thread, reading the three
// columns of each row. The two run in turns; the medians per row and their ratio
// ("vs_library") are reported.
// Beside it, the least any bridge can reach for that page: the page's own walk run by the same
// script engine in a bare heap, whose cursor is a plain engine object with two native functions
// that step the statement and hand each step over as the two plain objects the page reads (the
// status a prototype they share, the three values properties of the row): no container, no
// proxy, no automation value. Against the same anchor, in turns, for the page's text as it
// stands (its variables the page's globals) and for the same lines inside a function.
#include <benchmark/benchmark.h>
#include <duktape.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/container_start.h"
#include "bench/script_objects/library_rows.h"
#include "bench/thread_cpu_clock.h"

namespace {

constexpr int kPageRows = 1000000;
const char kPageQuery[] = "SELECT id, name, score FROM t";
// The page's walk over the cursor `c`, reading the three columns of every row; `n` counts them.
const char kPageWalk[] =
    "var n = 0, sum = 0, text = 0, score = 0;\n"
    "for (var r = c.First(); r.Success; r = c.Next()) {\n"
    "  var row = r.Data; sum += row.id; text += row.name.length; score += row.score; ++n;\n"
    "}\n";

// A scratch folder with the database, made by the sqlite3 tool.
class WalkFolder {
 public:
  WalkFolder() {
    char pattern[] = "/tmp/vyrcc-bench-walk-XXXXXX";
    if (!mkdtemp(pattern)) return;
    dir_ = pattern;
    std::filesystem::create_directories(dir_ + "/run");
    const std::string sql = "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, score REAL);"
                            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                            std::to_string(kPageRows) + ") INSERT INTO t SELECT i, 'name ' || i, i * 0.5 FROM n;";
    if (Run({"/usr/bin/sqlite3", Database(), sql}, nullptr) != 0) dir_.clear();
  }
  ~WalkFolder() {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  bool Ready() const { return !dir_.empty(); }
  std::string Database() const { return dir_ + "/rows.db"; }

  // Writes an application whose page walks `query` and ends the container with 9 when it saw
  // `rows` rows (8 otherwise, 7 on a script error); its start page's path.
  std::string Page(const std::string& name, const std::string& query, int rows) const {
    const std::string folder = dir_ + "/" + name;
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/Loader.def") << "application\n\tname: Walk Bench\n\tversion: 1.0.0.0\n\tid: 0x44\n";
    std::ofstream(folder + "/Loader.html")
        << "<html><body><script>\n"
           "window.onerror = function () { VYRCC.VYRCCExit(7); return true; };\n"
           "var s = new VYRSQLite(); s.Open('" << Database() << "');\n"
           "var c = s.Execute('" << query << "').Data;\n"
        << kPageWalk
        << "c.Close(); s.Close();\n"
           "VYRCC.VYRCCExit(n == " << rows << " ? 9 : 8);\n"
           "</script></body></html>\n";
    return folder + "/Loader.html";
  }

  // Runs argv (see vyr::bench::StartIsolated, with the folder's runtime folder); its exit code,
  // and its CPU time in microseconds into `cpuMicros`.
  int Run(const std::vector<std::string>& args, double* cpuMicros) const {
    const pid_t pid = vyr::bench::StartIsolated(args, dir_, "");
    if (pid < 0) return -1;
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (cpuMicros) {
      *cpuMicros = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 + usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  std::string dir_;
};

// The library's walk of the page's query on the database file.
int64_t LibraryWalk(const std::string& path) {
  sqlite3* db = nullptr;
  int64_t rows = 0;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) rows = StepRows(db, kPageQuery);
  sqlite3_close(db);
  return rows;
}

void BM_PageCursorWalkInContainer(benchmark::State& state) {
  WalkFolder folder;
  if (!folder.Ready()) {
    state.SkipWithError("the database could not be made");
    return;
  }
  const std::string walk = folder.Page("walk", kPageQuery, kPageRows);
  const std::string first = folder.Page("first", std::string(kPageQuery) + " LIMIT 1", 1);
  const std::string log = "log(" + folder.Database() + ".log)";
  std::vector<double> container, library;
  for (auto _ : state) {
    double walkCpu = 0, firstCpu = 0;
    if (folder.Run({VYR_VYRCC, log, "--msgbox-answer=ok", walk}, &walkCpu) != 9 ||
        folder.Run({VYR_VYRCC, log, "--msgbox-answer=ok", first}, &firstCpu) != 9) {
      state.SkipWithError("the page did not walk every row");
      break;
    }
    container.push_back((walkCpu - firstCpu) * 1000 / (kPageRows - 1));
    const double t0 = vyr::bench::ThreadCpuMicros();
    if (LibraryWalk(folder.Database()) != kPageRows) {
      state.SkipWithError("the library did not read every row");
      break;
    }
    library.push_back((vyr::bench::ThreadCpuMicros() - t0) * 1000 / kPageRows);
  }
  const double c = vyr::bench::Median(container), l = vyr::bench::Median(library);
  state.counters["page_ns_per_row"] = c;
  state.counters["library_ns_per_row"] = l;
  state.counters["vs_library"] = l > 0 ? c / l : 0;
}
BENCHMARK(BM_PageCursorWalkInContainer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The bare engine's cursor: the statement it steps and the prototype every step's result shares.
struct BareCursor {
  sqlite3_stmt* statement = nullptr;
  void* succeeded = nullptr;
};

BareCursor* CursorOf(duk_context* ctx) {
  duk_push_this(ctx);
  duk_get_prop_string(ctx, -1, DUK_HIDDEN_SYMBOL("cursor"));
  auto* cursor = static_cast<BareCursor*>(duk_get_pointer(ctx, -1));
  duk_pop_2(ctx);
  return cursor;
}

// One step as the page reads it: a result whose Success its prototype gives, with Columns and a
// Data row of the three columns; past the end a result whose own Success is false.
duk_ret_t BareStep(duk_context* ctx) {
  BareCursor* cursor = CursorOf(ctx);
  if (duk_get_current_magic(ctx) == 1) sqlite3_reset(cursor->statement);
  sqlite3_stmt* statement = cursor->statement;
  const int code = sqlite3_step(statement);
  duk_push_object(ctx);
  duk_push_heapptr(ctx, cursor->succeeded);
  duk_set_prototype(ctx, -2);
  if (code != SQLITE_ROW) {
    duk_push_false(ctx);
    duk_put_prop_string(ctx, -2, "Success");
    return 1;
  }
  duk_push_int(ctx, sqlite3_column_count(statement));
  duk_put_prop_string(ctx, -2, "Columns");
  duk_push_object(ctx);
  duk_push_number(ctx, static_cast<double>(sqlite3_column_int64(statement, 0)));
  duk_put_prop_string(ctx, -2, "id");
  duk_push_lstring(ctx, reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)),
                   static_cast<duk_size_t>(sqlite3_column_bytes(statement, 1)));
  duk_put_prop_string(ctx, -2, "name");
  duk_push_number(ctx, sqlite3_column_double(statement, 2));
  duk_put_prop_string(ctx, -2, "score");
  duk_put_prop_string(ctx, -2, "Data");
  return 1;
}

// The page's walk in a bare heap; the rows it counted, or -1.
int64_t BareEngineWalk(duk_context* ctx, BareCursor* cursor, bool inFunction) {
  duk_push_object(ctx);
  duk_push_pointer(ctx, cursor);
  duk_put_prop_string(ctx, -2, DUK_HIDDEN_SYMBOL("cursor"));
  duk_push_c_function(ctx, BareStep, 0);
  duk_set_magic(ctx, -1, 1);
  duk_put_prop_string(ctx, -2, "First");
  duk_push_c_function(ctx, BareStep, 0);
  duk_put_prop_string(ctx, -2, "Next");
  duk_put_global_string(ctx, "c");
  const std::string program = inFunction ? std::string("(function (c) {\n") + kPageWalk + "return n; })(c)"
                                         : std::string(kPageWalk) + "n";
  if (duk_peval_string(ctx, program.c_str()) != 0) {
    duk_pop(ctx);
    return -1;
  }
  const int64_t rows = duk_get_int(ctx, -1);
  duk_pop(ctx);
  return rows;
}

void BM_PageWalkInBareEngine(benchmark::State& state) {
  const bool inFunction = state.range(0) != 0;
  WalkFolder folder;
  if (!folder.Ready()) {
    state.SkipWithError("the database could not be made");
    return;
  }
  sqlite3* db = nullptr;
  BareCursor cursor;
  if (sqlite3_open_v2(folder.Database().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(db, kPageQuery, -1, &cursor.statement, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    state.SkipWithError("the database could not be opened");
    return;
  }
  duk_context* ctx = duk_create_heap_default();
  duk_push_object(ctx);
  duk_push_true(ctx);
  duk_put_prop_string(ctx, -2, "Success");
  cursor.succeeded = duk_get_heapptr(ctx, -1);
  duk_put_global_string(ctx, DUK_HIDDEN_SYMBOL("succeeded"));
  std::vector<double> engine, library;
  for (auto _ : state) {
    const double t0 = vyr::bench::ThreadCpuMicros();
    if (BareEngineWalk(ctx, &cursor, inFunction) != kPageRows) {
      state.SkipWithError("the page did not walk every row");
      break;
    }
    const double t1 = vyr::bench::ThreadCpuMicros();
    if (LibraryWalk(folder.Database()) != kPageRows) {
      state.SkipWithError("the library did not read every row");
      break;
    }
    const double t2 = vyr::bench::ThreadCpuMicros();
    engine.push_back((t1 - t0) * 1000 / kPageRows);
    library.push_back((t2 - t1) * 1000 / kPageRows);
  }
  duk_destroy_heap(ctx);
  sqlite3_finalize(cursor.statement);
  sqlite3_close(db);
  const double e = vyr::bench::Median(engine), l = vyr::bench::Median(library);
  state.counters["page_ns_per_row"] = e;
  state.counters["library_ns_per_row"] = l;
  state.counters["vs_library"] = l > 0 ? e / l : 0;
}
BENCHMARK(BM_PageWalkInBareEngine)->ArgName("in_function")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
