// A page's walk over a large query as a user meets it: the container built in this tree runs an
// application whose page opens a database of a million rows (three columns) with VYRSQLite and
// walks them with a cursor, First then Next until it fails, one row object at a time, reading
// the three columns of each row as the anchor does. Its cost per row is the container's CPU time
// for that page less its CPU time for the same page over the first row only (start-up, the
// page, the open and the cursor stay on both sides), over the rows between. The anchor steps
// the same query on the same file through the sqlite3 C API in this thread, reading the three
// columns of each row. The two run in turns; the medians per row and their ratio
// ("vs_library") are reported.
#include <benchmark/benchmark.h>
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
           "var c = s.Execute('" << query << "').Data; var n = 0, sum = 0, text = 0, score = 0;\n"
           "for (var r = c.First(); r.Success; r = c.Next()) {\n"
           "  var row = r.Data; sum += row.id; text += row.name.length; score += row.score; ++n;\n"
           "}\n"
           "c.Close(); s.Close();\n"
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

}  // namespace
