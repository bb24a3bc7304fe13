// A list view of 10,000 items fed from a page's script (items per second), against the same
// script filling a plain script array (the engine's own cost); and the page's repaint with that
// list over a 400x300 element, against the same page whose element has no behavior.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/html/document/dom.h"
#include "ui/behavior/element_behavior.h"

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libcairo.so\nleak:libpango\nleak:libharfbuzz\nleak:libglib\n";
}

namespace {

using platform::html::Document;
using vyr::ui::BehaviorFactory;

constexpr int kItems = 10000;

struct Page {
  explicit Page(bool behavior) {
    factory = new BehaviorFactory(vyr::ui::kWindowFlagAllowsVyr, nullptr);
    doc = Document::Parse(std::string("<body style='margin:0'><div id='l' style='position:absolute;left:0;top:0;"
                                      "width:400px;height:300px") +
                              (behavior ? ";behavior:url(#default#VYRListView)" : "") + "'></div></body>",
                          "vyr:/app/index.html");
    doc->SetBehaviorFactory(factory);
    doc->AttachBehaviors();
    doc->RunScripts();
    doc->DocumentReady();
    doc->SetViewSize(800, 600);
    Run(u"var l = document.getElementById('l'); var rows = [];");
    if (behavior) Run(u"l.AddColumn(0, 'Name', 150); l.AddColumn(1, 'Number', 120); l.AddColumn(2, 'Note', 120);");
  }
  ~Page() {
    doc.reset();
    factory->Release();
  }
  void Run(const std::u16string& code) { doc->Engine()->ExecScript(code, u"", nullptr); }
  BehaviorFactory* factory;
  std::unique_ptr<Document> doc;
};

const std::u16string kFeedList =
    u"for (var i = 0; i < 10000; i++) l.AddItem(-1, 'Contact ' + i, (1000 + i) + ', \"note, ' + i + '\"', "
    u"'checkbox', 'id' + i, null, 0);";
const std::u16string kFeedArray =
    u"rows = []; for (var i = 0; i < 10000; i++) rows.push(['Contact ' + i, (1000 + i) + ', \"note, ' + i + '\"', "
    u"'checkbox', 'id' + i, null, 0]);";

void BM_ListViewFeedFromScript(benchmark::State& state) {
  Page page(true);
  for (auto _ : state) {
    page.Run(kFeedList);
    state.PauseTiming();
    page.Run(u"l.DeleteItem(-1);");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_ListViewFeedFromScript)->Unit(benchmark::kMillisecond);

// Baseline: the same loop filling a script array.
void BM_ScriptArrayFeedBaseline(benchmark::State& state) {
  Page page(false);
  for (auto _ : state) page.Run(kFeedArray);
  state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_ScriptArrayFeedBaseline)->Unit(benchmark::kMillisecond);

void BM_ListViewRepaint(benchmark::State& state) {
  Page page(true);
  page.Run(kFeedList);
  std::vector<uint32_t> pixels(800 * 600);
  for (auto _ : state) {
    page.doc->Render(pixels.data(), 800, 600, 800 * 4);
    benchmark::DoNotOptimize(pixels.data());
  }
}
BENCHMARK(BM_ListViewRepaint)->Unit(benchmark::kMillisecond);

// Baseline: the same page painted without the list.
void BM_PageRepaintBaseline(benchmark::State& state) {
  Page page(false);
  std::vector<uint32_t> pixels(800 * 600);
  for (auto _ : state) {
    page.doc->Render(pixels.data(), 800, 600, 800 * 4);
    benchmark::DoNotOptimize(pixels.data());
  }
}
BENCHMARK(BM_PageRepaintBaseline)->Unit(benchmark::kMillisecond);

}  // namespace
