// A page of a 2000-row table (three cells a row, a row in two shaded) that changes the page
// and reads a box after each change, as grids and list plug-ins do: the container built in this
// tree runs it as an application. Its cost per read is the container's CPU time for the page
// reading 100 times less its CPU time for the same page reading once (start-up, the table's
// making and its first layout stay on both sides), over the 99 reads between. The two run in
// turns; the median per read is reported. One bench changes a cell's words, one toggles a row's
// class (a change of the styles the whole table's layout reads), one changes nothing it lays out.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/container_start.h"
#include "bench/thread_cpu_clock.h"

namespace {

constexpr int kReads = 100;

class TableFolder {
 public:
  TableFolder() {
    char pattern[] = "/tmp/vyrcc-bench-relayout-XXXXXX";
    if (!mkdtemp(pattern)) return;
    dir_ = pattern;
    std::filesystem::create_directories(dir_ + "/run");
  }
  ~TableFolder() {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  bool Ready() const { return !dir_.empty(); }

  // Writes an application whose page makes the table, then `reads` times runs `change` (with
  // k the turn and cell a cell of the middle row) and reads the table's offsetHeight; it ends
  // the container with 9 (8 when no height was read, 7 on a script error). Its start page's path.
  std::string Page(const std::string& name, const std::string& change, int reads) const {
    const std::string folder = dir_ + "/" + name;
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/Loader.def") << "application\n\tname: Relayout Bench\n\tversion: 1.0.0.0\n\tid: 0x45\n";
    std::ofstream(folder + "/Loader.html")
        << "<html><head><style>\n"
           "table { border-collapse: collapse; } td { padding: 2px 4px; border: 1px solid #ccc; font-family: sans-serif; }\n"
           "tr.odd td { background: #eee; } .name { font-weight: bold; } tr.marked td { color: #c00; }\n"
           "</style></head><body><table id=\"t\"></table><script>\n"
           "window.onerror = function () { VYRCC.VYRCCExit(7); return true; };\n"
           "var t = document.getElementById('t'), rows = [];\n"
           "for (var i = 0; i < 2000; i++) rows.push('<tr' + (i % 2 ? ' class=\"odd\"' : '') + '><td class=\"name\">Contact ' + i +\n"
           "  '</td><td>' + (5550000 + i) + '</td><td>call at ' + (i % 24) + ':00</td></tr>');\n"
           "t.innerHTML = rows.join('');\n"
           "var row = t.rows[1000], cell = row.cells[2], h = 0;\n"
           "for (var k = 0; k < " << reads << "; k++) { " << change << " h += t.offsetHeight; }\n"
           "VYRCC.VYRCCExit(h > 0 ? 9 : 8);\n"
           "</script></body></html>\n";
    return folder + "/Loader.html";
  }

  // Runs the page's application; its exit code, and its CPU time in microseconds.
  int Run(const std::string& page, double* cpuMicros) const {
    const pid_t pid = vyr::bench::StartIsolated({VYR_VYRCC, "--msgbox-answer=ok", page}, dir_, "");
    if (pid < 0) return -1;
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    *cpuMicros = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 + usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  std::string dir_;
};

void RelayoutPerRead(benchmark::State& state, const std::string& change) {
  TableFolder folder;
  if (!folder.Ready()) {
    state.SkipWithError("no scratch folder");
    return;
  }
  const std::string many = folder.Page("many", change, kReads);
  const std::string once = folder.Page("once", change, 1);
  std::vector<double> perRead;
  for (auto _ : state) {
    double manyCpu = 0, onceCpu = 0;
    if (folder.Run(many, &manyCpu) != 9 || folder.Run(once, &onceCpu) != 9) {
      state.SkipWithError("the page did not read its table");
      break;
    }
    perRead.push_back((manyCpu - onceCpu) / 1000 / (kReads - 1));
  }
  state.counters["ms_per_read"] = vyr::bench::Median(perRead);
}

void BM_PageRelayoutOfALargeTable(benchmark::State& state) {
  RelayoutPerRead(state, "cell.innerHTML = 'call ' + k;");
}
BENCHMARK(BM_PageRelayoutOfALargeTable)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_PageRelayoutOfALargeTableRestyled(benchmark::State& state) {
  RelayoutPerRead(state, "row.className = k % 2 ? 'marked' : '';");
}
BENCHMARK(BM_PageRelayoutOfALargeTableRestyled)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Baseline: reads with nothing changed between them, which lay nothing out.
void BM_PageReadOfALargeTableUnchanged(benchmark::State& state) {
  RelayoutPerRead(state, "");
}
BENCHMARK(BM_PageReadOfALargeTableUnchanged)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
