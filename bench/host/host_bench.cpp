// Serving the sample application: a page request through "vyr:" up to DocumentComplete, and
// start-up (mount, hosting, loader page) up to the script's ready report, each reported as a
// ratio to a run that only mounts the package, measured in the same process.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "host/container.h"
#include "host/hosting.h"
#include "host/page_preparation.h"
#include "host/vyr_protocol.h"
#include "package/extract.h"
#include "package/package.h"
#include "package/paths.h"
#include "package/vfs.h"
#include "services/vyrcc_object.h"

namespace {

using namespace vyr::package;

const std::string& PackagePath() {
  // Never destroyed: the exit handler that removes the file still needs the name.
  static const std::string& path = *new std::string([] {
    std::string out = (std::filesystem::temp_directory_path() / ("vyr_bench_" + std::to_string(::getpid()) + ".pkg")).string();
    PackageHandle p = VYRPackageCreate(PKG_COMPRESSED | PKG_TAGGED, FromHostPath(out), PKG_MODE_MULTI, "");
    VYRPackageAddFolder(p.get(), "", FromHostPath(std::string(VYR_SOURCE_DIR) + "/app/sample/files"), "*", 1);
    VYRPackageClose(p.get(), nullptr, 1);
    std::atexit([] { std::filesystem::remove(PackagePath()); });
    return out;
  }());
  return path;
}

void Mount() {
  VfsClear();
  VfsResetRootForTesting();
  VfsClearProtocolsForTesting();
  VYRCCBuildVFSRoot(0x4D2);
  PackageHandle p = VYRPackageOpen(FromHostPath(PackagePath()), "", nullptr, 0);
  VYRPackageMountVFS(p, nullptr, 0);
  VYRDefineProtocol(VfsRoot(), "loader", true);
}

// Seconds per mount, averaged, as the baseline of the ratios.
double MountSeconds() {
  static const double seconds = [] {
    constexpr int kRuns = 50;
    PackagePath();
    Mount();  // first use warms the package file and the tables
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRuns; ++i) Mount();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kRuns;
  }();
  return seconds;
}

void Report(benchmark::State& state, double total) {
  double per = total / static_cast<double>(state.iterations());
  state.counters["x_mount_only"] = per / MountSeconds();
}

void BM_MountOnly(benchmark::State& state) {
  double total = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    Mount();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  Report(state, total);
}
BENCHMARK(BM_MountOnly);

void BM_ServePageToDocumentComplete(benchmark::State& state) {
  Mount();
  vyr::host::VyrRegisterProtocol();
  vyr::host::HostAddApplicationRoot(VfsRoot());
  vyr::services::VYRCCSetExitHandler([](int, bool) {});
  vyr::services::VYRCCInstallScriptObject();
  auto* c = vyr::host::BrowserContainer::Create("bench", vyr::host::WB_ALLOWSVYR);
  double total = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    c->Navigate("vyr:/Loader.html");
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (c->CurrentDocument() == nullptr) state.SkipWithError("page not served");
  }
  c->Destroy();
  Report(state, total);
}
BENCHMARK(BM_ServePageToDocumentComplete);

void BM_StartupToReady(benchmark::State& state) {
  vyr::services::VYRCCSetExitHandler([](int, bool) {});
  vyr::services::VYRCCInstallScriptObject();
  double total = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    Mount();
    vyr::host::VYRHostInitializeHosting();
    vyr::host::HostAddApplicationRoot(VfsRoot());
    bool ok = vyr::host::VYRHostCreateLoaderWindow("#vyrcc.loader", "", "vyr:/Loader.html", 0);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!ok) state.SkipWithError("loader not opened");
    vyr::host::VYRHostUninitializeHosting();
  }
  Report(state, total);
}
// The loader window lives on a UI thread of its own: wall time, not this thread's CPU time.
BENCHMARK(BM_StartupToReady)->UseRealTime();

}  // namespace
