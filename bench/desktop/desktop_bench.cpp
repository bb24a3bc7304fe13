// Page layout and painting: the sample application's page and a 1,000-row table laid out and
// painted from their markup, painting alone of a laid-out page (the baseline the others are
// read against), and frames of a script animation (script moves a box, the page is laid out
// again and painted) as frames per second.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/html/document/dom.h"
#include "platform/html/layout/page_layout.h"

// The font and drawing libraries keep process-wide caches that live until exit.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libcairo.so\nleak:libpango\nleak:libgumbo.so\n";
}

namespace {

using platform::html::Document;
using platform::html::layout::PageLayout;

constexpr int kWidth = 800;
constexpr int kHeight = 600;

std::string SamplePage() {
  std::ifstream in(std::string(VYR_SOURCE_DIR) + "/app/sample/files/Loader.html");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string TablePage(int rows) {
  std::string html = "<html><body><table border=\"1\">";
  for (int i = 0; i < rows; ++i) {
    html += "<tr><td>" + std::to_string(i) + "</td><td>Row " + std::to_string(i) +
            "</td><td style=\"color:#336699\">sip:user" + std::to_string(i) + "@example.org</td></tr>";
  }
  return html + "</table></body></html>";
}

void LayOutAndPaint(benchmark::State& state, const std::string& html) {
  std::vector<uint32_t> pixels(static_cast<size_t>(kWidth) * kHeight);
  for (auto _ : state) {
    PageLayout page;
    page.SetViewSize(kWidth, kHeight);
    page.Load(html, "");
    page.Render(pixels.data(), kWidth, kHeight, kWidth * 4, 0, 0);
    benchmark::DoNotOptimize(pixels.data());
  }
}

void BM_PaintOnly_Table1000(benchmark::State& state) {
  std::vector<uint32_t> pixels(static_cast<size_t>(kWidth) * kHeight);
  PageLayout page;
  page.SetViewSize(kWidth, kHeight);
  page.Load(TablePage(1000), "");
  for (auto _ : state) {
    page.Render(pixels.data(), kWidth, kHeight, kWidth * 4, 0, 0);
    benchmark::DoNotOptimize(pixels.data());
  }
}
BENCHMARK(BM_PaintOnly_Table1000)->Unit(benchmark::kMillisecond);

void BM_LayoutAndPaint_SamplePage(benchmark::State& state) { LayOutAndPaint(state, SamplePage()); }
BENCHMARK(BM_LayoutAndPaint_SamplePage)->Unit(benchmark::kMillisecond);

void BM_LayoutAndPaint_Table1000(benchmark::State& state) { LayOutAndPaint(state, TablePage(1000)); }
BENCHMARK(BM_LayoutAndPaint_Table1000)->Unit(benchmark::kMillisecond);

// One frame of the page's own animation: its interval timer comes due on the page's clock, the
// callback moves the box, and the changed page is laid out again and painted.
void BM_ScriptAnimationFrame(benchmark::State& state) {
  auto doc = Document::Parse(
      "<html><body><div id=\"box\" style=\"position:absolute;left:0;top:40px;width:50px;height:50px;"
      "background:#cc3333\"></div><p>Animated page</p><script>"
      "var box = document.getElementById('box'), x = 0;"
      "setInterval(function () { x = (x + 5) % 700; box.style.left = x + 'px'; }, 16);"
      "</script></body></html>",
      "vyr:/bench.html");
  uint64_t now = 0;
  doc->Engine()->SetClock([&now] { return now; });
  doc->SetViewSize(kWidth, kHeight);
  doc->RunScripts();
  std::vector<uint32_t> pixels(static_cast<size_t>(kWidth) * kHeight);
  int64_t frames = 0;
  for (auto _ : state) {
    now += 16;
    frames += doc->Engine()->RunDueTimers();
    doc->Render(pixels.data(), kWidth, kHeight, kWidth * 4);
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ScriptAnimationFrame)->Unit(benchmark::kMillisecond);

// A script that measures every row of a 1,000-row table: the page is laid out once, however many
// elements script measures while it leaves the page alone.
void BM_ScriptMeasuresTable1000Rows(benchmark::State& state) {
  auto doc = Document::Parse(TablePage(1000), "vyr:/bench.html");
  doc->SetViewSize(kWidth, kHeight);
  doc->RunScripts();
  for (auto _ : state) {
    VARIANT r;
    VariantInit(&r);
    doc->Engine()->ExecScript(u"var rows = document.getElementsByTagName('tr'), h = 0;"
                              u"for (var i = 0; i < rows.length; i++) h += rows[i].offsetHeight; h",
                              u"", &r);
    benchmark::DoNotOptimize(r.vt);
  }
}
BENCHMARK(BM_ScriptMeasuresTable1000Rows)->Unit(benchmark::kMillisecond);

}  // namespace
