// Costs of the script bridge: a native method called from script (beside the same script
// calling a plain native function of the engine, measured in the same run), and an event
// delivered from a worker thread to a document's UI thread and answered (the full
// post-and-wait round trip). Times are reported per call; the cross-thread case in real time.
#include <benchmark/benchmark.h>
#include <duktape.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/thread_cpu_clock.h"
#include "platform/html/script_engine.h"
#include "platform/kernel.h"
#include "script/deliver.h"
#include "script/dispatch_ex.h"
#include "script/namespace.h"

namespace {

HRESULT AddInvoke(CVYRDispatchEx* object, DISPID id, LCID, WORD flags, DISPPARAMS* params,
                  VARIANT* result, EXCEPINFO*, IServiceProvider*) {
  if (object->lifecycle & DEXS_CONSTRUCTING) {
    VYRRegisterMember(object, 1, u"Add", VYRMEMBER_METHOD, 1);
    return S_OK;
  }
  if (object->lifecycle) return S_OK;
  if (id != 1 || !(flags & DISPATCH_METHOD) || !params || params->cArgs != 2) return DISP_E_MEMBERNOTFOUND;
  return VariantSetLong(result, VariantToInteger(params->rgvarg[0]) + VariantToInteger(params->rgvarg[1]));
}

LRESULT DocumentProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (VYRHandleInvokeInterfaceMessage(hwnd, msg, wParam, lParam)) return 0;
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

struct Document {
  Document() {
    static bool registered = false;
    if (!registered) {
      WNDCLASSA wc{};
      wc.lpfnWndProc = DocumentProc;
      wc.lpszClassName = "VYRBenchDocument";
      RegisterClassA(&wc);
      registered = true;
    }
    window = CreateWindowExA(0, "VYRBenchDocument", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    engine = platform::html::ScriptEngine::Create();
    container = std::make_shared<VYRScriptContainer>();
    container->window = window;
    container->engine = engine.get();
    VYRRegisterScriptContainer(container);
  }
  ~Document() {
    VYRUnregisterScriptContainer(container);
    container->engine = nullptr;
    engine.reset();
    DestroyWindow(window);
  }
  HWND window;
  std::unique_ptr<platform::html::ScriptEngine> engine;
  VYRContainerRef container;
};

void BM_NativeMethodCallFromScript(benchmark::State& state) {
  Document doc;
  CVYRDispatchEx* object = CVYRDispatchEx::Create(u"Bench", doc.window, VYRFindMemberAdapter,
                                                  AddInvoke, DEXF_NAMED);
  VARIANT v;
  VariantFromDispatch(&v, object);
  doc.engine->SetGlobal(u"bench", v);
  VariantClear(&v);
  object->Release();
  const int64_t perRun = 1000;
  for (auto _ : state) {
    VARIANT r;
    doc.engine->ExecScript(u"var s = 0; for (var i = 0; i < 1000; i++) s = bench.Add(s, 1); s", u"", &r);
    benchmark::DoNotOptimize(r.lVal);
    VariantClear(&r);
  }
  state.SetItemsProcessed(state.iterations() * perRun);
  state.counters["per_call"] = benchmark::Counter(static_cast<double>(state.iterations() * perRun),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_NativeMethodCallFromScript)->Unit(benchmark::kMicrosecond);

// The baseline: the same loop calling a plain native function of the engine, no bridge.
duk_ret_t PlainAdd(duk_context* ctx) {
  duk_push_int(ctx, duk_to_int(ctx, 0) + duk_to_int(ctx, 1));
  return 1;
}

void BM_PlainEngineNativeCall(benchmark::State& state) {
  duk_context* ctx = duk_create_heap_default();
  duk_push_object(ctx);
  duk_push_c_function(ctx, PlainAdd, 2);
  duk_put_prop_string(ctx, -2, "Add");
  duk_put_global_string(ctx, "bench");
  const int64_t perRun = 1000;
  for (auto _ : state) {
    duk_eval_string(ctx, "var s = 0; for (var i = 0; i < 1000; i++) s = bench.Add(s, 1); s");
    benchmark::DoNotOptimize(duk_get_int(ctx, -1));
    duk_pop(ctx);
  }
  duk_destroy_heap(ctx);
  state.SetItemsProcessed(state.iterations() * perRun);
  state.counters["per_call"] = benchmark::Counter(static_cast<double>(state.iterations() * perRun),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PlainEngineNativeCall)->Unit(benchmark::kMicrosecond);

// The bridge against the plain call in turns (a loop through the bridge, then the same loop
// through a plain engine function), for a loop over global variables and one over locals of
// its function (locals are reached without a global lookup, so the call itself weighs more
// there). Each side compiles its loop function once, before the timing; the timed turns only
// call it, each timed as the thread's CPU time. Reports the medians per call and their ratio.
void BM_BridgeAgainstPlainCall(benchmark::State& state) {
  const bool local = state.range(0) != 0;
  const char* loop = local ? "function benchLoop() { var b = bench, s = 0; for (var i = 0; i < 1000; i++) s = b.Add(s, 1); return s; }"
                           : "var s, i; function benchLoop() { s = 0; for (i = 0; i < 1000; i++) s = bench.Add(s, 1); return s; }";
  const std::u16string loop16(loop, loop + std::strlen(loop));
  Document doc;
  CVYRDispatchEx* object = CVYRDispatchEx::Create(u"Bench", doc.window, VYRFindMemberAdapter, AddInvoke, DEXF_NAMED);
  VARIANT v;
  VariantFromDispatch(&v, object);
  doc.engine->SetGlobal(u"bench", v);
  VariantClear(&v);
  object->Release();
  VARIANT compiled, bridgeLoop;
  VariantInit(&bridgeLoop);
  doc.engine->ExecScript(loop16, u"", &compiled);
  VariantClear(&compiled);
  if (FAILED(doc.engine->GetGlobal(u"benchLoop", &bridgeLoop)) || bridgeLoop.vt != VT_DISPATCH) {
    state.SkipWithError("the bridge's loop did not compile");
    return;
  }
  duk_context* ctx = duk_create_heap_default();
  duk_push_object(ctx);
  duk_push_c_function(ctx, PlainAdd, 2);
  duk_put_prop_string(ctx, -2, "Add");
  duk_put_global_string(ctx, "bench");
  duk_eval_string_noresult(ctx, loop);
  duk_get_global_string(ctx, "benchLoop");  // stays at index 0 for the whole run
  std::vector<double> bridge_ns, plain_ns;
  DISPPARAMS none{};
  for (auto _ : state) {
    const double t0 = vyr::bench::ThreadCpuMicros();
    VARIANT r;
    VariantInit(&r);
    bridgeLoop.pdispVal->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, &r, nullptr, nullptr);
    benchmark::DoNotOptimize(r.lVal);
    VariantClear(&r);
    const double t1 = vyr::bench::ThreadCpuMicros();
    duk_dup(ctx, 0);
    duk_call(ctx, 0);
    benchmark::DoNotOptimize(duk_get_int(ctx, -1));
    duk_pop(ctx);
    const double t2 = vyr::bench::ThreadCpuMicros();
    // Microseconds per 1000 calls: nanoseconds per call.
    bridge_ns.push_back(t1 - t0);
    plain_ns.push_back(t2 - t1);
  }
  VariantClear(&bridgeLoop);
  duk_destroy_heap(ctx);
  const double bridge = vyr::bench::Median(bridge_ns), plain = vyr::bench::Median(plain_ns);
  state.counters["bridge_ns_per_call"] = bridge;
  state.counters["plain_ns_per_call"] = plain;
  state.counters["ratio_to_plain"] = bridge / plain;
}
BENCHMARK(BM_BridgeAgainstPlainCall)->ArgName("function_local")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// What the engine alone charges for a proxy: the same plain function read through a Proxy
// shaped as a settled native object's (a callable target holding the function, a handler with
// every trap but get), against the plain object, in turns, each loop compiled once as the
// bridge's is, and timed as the thread's CPU time. Every read of a proxy looks its
// handler up for a get trap first, so this ratio is the least any bridge call can reach while
// native objects stay proxies.
duk_ret_t NoTrap(duk_context*) { return 0; }

void BM_PlainCallThroughProxy(benchmark::State& state) {
  const bool local = state.range(0) != 0;
  const char* loops = local ? "function plainLoop() { var b = bench, s = 0; for (var i = 0; i < 1000; i++) s = b.Add(s, 1); return s; }"
                              "function proxyLoop() { var b = proxied, s = 0; for (var i = 0; i < 1000; i++) s = b.Add(s, 1); return s; }"
                            : "var s, i; function plainLoop() { s = 0; for (i = 0; i < 1000; i++) s = bench.Add(s, 1); return s; }"
                              "function proxyLoop() { s = 0; for (i = 0; i < 1000; i++) s = proxied.Add(s, 1); return s; }";
  duk_context* ctx = duk_create_heap_default();
  duk_push_object(ctx);
  duk_push_c_function(ctx, PlainAdd, 2);
  duk_put_prop_string(ctx, -2, "Add");
  duk_put_global_string(ctx, "bench");
  duk_push_c_function(ctx, NoTrap, DUK_VARARGS);
  duk_push_c_function(ctx, PlainAdd, 2);
  duk_put_prop_string(ctx, -2, "Add");
  duk_push_bare_object(ctx);
  for (const char* trap : {"set", "has", "deleteProperty", "ownKeys", "apply", "construct"}) {
    duk_push_c_function(ctx, NoTrap, DUK_VARARGS);
    duk_put_prop_string(ctx, -2, trap);
  }
  duk_push_proxy(ctx, 0);
  duk_put_global_string(ctx, "proxied");
  duk_eval_string_noresult(ctx, loops);
  duk_get_global_string(ctx, "proxyLoop");  // index 0
  duk_get_global_string(ctx, "plainLoop");  // index 1
  std::vector<double> proxy_ns, plain_ns;
  for (auto _ : state) {
    const double t0 = vyr::bench::ThreadCpuMicros();
    duk_dup(ctx, 0);
    duk_call(ctx, 0);
    benchmark::DoNotOptimize(duk_get_int(ctx, -1));
    duk_pop(ctx);
    const double t1 = vyr::bench::ThreadCpuMicros();
    duk_dup(ctx, 1);
    duk_call(ctx, 0);
    benchmark::DoNotOptimize(duk_get_int(ctx, -1));
    duk_pop(ctx);
    const double t2 = vyr::bench::ThreadCpuMicros();
    proxy_ns.push_back(t1 - t0);
    plain_ns.push_back(t2 - t1);
  }
  duk_destroy_heap(ctx);
  const double proxy = vyr::bench::Median(proxy_ns), plain = vyr::bench::Median(plain_ns);
  state.counters["proxy_ns_per_call"] = proxy;
  state.counters["plain_ns_per_call"] = plain;
  state.counters["ratio_to_plain"] = proxy / plain;
}
BENCHMARK(BM_PlainCallThroughProxy)->ArgName("function_local")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_SameThreadEvent(benchmark::State& state) {
  Document doc;
  VARIANT r;
  doc.engine->ExecScript(u"function VYROnTick(v) { return true; }", u"", &r);
  for (auto _ : state) {
    benchmark::DoNotOptimize(VYRFireScriptEventWithUInt(doc.window, "VYROnTick", 1, 0x200));
  }
  state.counters["per_call"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SameThreadEvent)->Unit(benchmark::kMicrosecond);

// A worker fires events one after another; the UI thread (this one) pumps and answers.
void BM_WorkerEventRoundTrip(benchmark::State& state) {
  Document doc;
  VARIANT r;
  doc.engine->ExecScript(u"var n = 0; function VYROnTick(v) { n++; return true; }", u"", &r);
  DWORD uiThread = GetCurrentThreadId();
  for (auto _ : state) {
    std::atomic<bool> done{false};
    const int events = 200;
    std::thread worker([&] {
      for (int i = 0; i < events; ++i) VYRFireScriptEventWithUInt(doc.window, "VYROnTick", i, 0x200);
      done = true;
      PostThreadMessageA(uiThread, WM_APP, 0, 0);
    });
    MSG msg;
    while (!done && GetMessageA(&msg, nullptr, 0, 0)) DispatchMessageA(&msg);
    worker.join();
  }
  state.counters["per_call"] = benchmark::Counter(static_cast<double>(state.iterations() * 200),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_WorkerEventRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
