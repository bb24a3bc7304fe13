// Opening and extracting a 50 MB package against plain zlib inflate of the same body, in
// the same run: the ratio shows what the package layers and the entry walk cost on top.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <random>

#include "core/runtime/logging.h"
#include "package/extract.h"
#include "package/package.h"
#include "package/vfs.h"

using namespace vyr::package;

namespace {

constexpr size_t kFiles = 50;
constexpr size_t kFileSize = 1 << 20;
const char kKey[] = "0123456789abcdef0123456789abcdef";

// Builds one package and keeps both forms the benches read: the finished image, and the same
// content compressed on its own for plain zlib.
struct Fixture {
  Bytes image;       // whole package file
  Bytes zlibStream;  // the compressed body without its length prefix
  size_t plainSize = 0;

  explicit Fixture(uint32_t flags) {
    // Drops log lines; nothing here puts another sink back, so the timed passes stay quiet too.
    VYRSetLogSink([](const char*) {});
    // Text-like data: words drawn from a small vocabulary compress about as pages do.
    static const char* kWords[] = {"<div ", "class=", "\"item\"", ">", "</div>\n", "function ", "var ", "= ",
                                   "return ", "VYRCC", "{ ", "} ", "0x1F ", "text ", "style ", "width:12px; "};
    // The fixed seed gives both fixtures the same text, so they differ only in their package
    // flags.
    std::mt19937 rng(42);
    PackageHandle p = PackageObjectNew(PKG_MODE_MULTI, flags);
    p->keyText = kKey;
    for (size_t f = 0; f < kFiles; ++f) {
      std::string data;
      data.reserve(kFileSize);
      while (data.size() < kFileSize) data += kWords[rng() % 16];
      // The last word can run past the end by up to 11 bytes (a 12-byte word added at kFileSize -
      // 1); this cuts each file to exactly 1 MiB.
      data.resize(kFileSize);
      std::string name = "\\pages\\file" + std::to_string(f) + ".html";
      VYRPackageAddData(p.get(), name, "1", reinterpret_cast<const uint8_t*>(data.data()), kFileSize);
    }
    plainSize = p->Size();
    VYRPackageBuildImage(p.get(), &image);
    // Compression rewrites its argument, so it gets a copy and the package's own content stays
    // plain.
    Bytes body(p->content);
    VYRPackageCompressData(&body, nullptr);
    zlibStream.assign(body.begin() + 4, body.end());
  }
};

// Built on the first call and then reused; the benches call it before their loops, which keeps the
// build out of the timing.
const Fixture& Compressed() {
  static Fixture f(PKG_TAGGED | PKG_COMPRESSED);
  return f;
}
const Fixture& Sealed() {
  static Fixture f(PKG_TAGGED | PKG_COMPRESSED | PKG_ENCRYPTED);
  return f;
}

void InflateOnly(const Fixture& f) {
  Bytes out(f.plainSize + 3);
  // Goes in as the room zlib may fill and comes back as the bytes written; a body longer than
  // plainSize fails and aborts the run.
  uLongf n = static_cast<uLongf>(f.plainSize);
  if (uncompress(out.data(), &n, f.zlibStream.data(), static_cast<uLong>(f.zlibStream.size())) != Z_OK) std::abort();
}

void OpenAndMount(const Fixture& f) {
  PackageHandle p = VYRPackageOpenImage(f.image.data(), f.image.size(), kKey, "C:\\bench.pkg");
  if (!p) std::abort();
  // Each pass resets the state shared between passes before extracting, and this reset is part of
  // the measured time.
  VfsClear();
  VYRSetApplicationPackage(nullptr);
  if (VYRPackageExtract(p.get(), nullptr, true, "C:\\VYRCVFS\\PID.1", "*", "", kKey, EXTRACT_KEY_IS_TEXT)) std::abort();
}

void BM_ZlibInflateBaseline(benchmark::State& state) {
  const Fixture& f = Compressed();
  for (auto _ : state) InflateOnly(f);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.plainSize));
}

void BM_OpenAndExtractCompressed(benchmark::State& state) {
  const Fixture& f = Compressed();
  for (auto _ : state) OpenAndMount(f);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.plainSize));
}

// Read against BM_OpenAndExtractCompressed, the extra time is what encryption adds.
void BM_OpenAndExtractEnciphered(benchmark::State& state) {
  const Fixture& f = Sealed();
  for (auto _ : state) OpenAndMount(f);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.plainSize));
}

// Both paths timed in the same iteration; the counter is package time over inflate time.
void BM_PackageOverInflateRatio(benchmark::State& state) {
  const Fixture& f = Compressed();
  double inflate = 0, package = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    InflateOnly(f);
    auto t1 = std::chrono::steady_clock::now();
    OpenAndMount(f);
    auto t2 = std::chrono::steady_clock::now();
    inflate += std::chrono::duration<double>(t1 - t0).count();
    package += std::chrono::duration<double>(t2 - t1).count();
  }
  // A ratio of summed times, not a mean of ratios: inflate passes of 100 and 110 ms with package
  // passes of 150 and 165 ms give 315 / 210 = 1.5.
  state.counters["ratio"] = inflate > 0 ? package / inflate : 0;
}

}  // namespace

BENCHMARK(BM_ZlibInflateBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenAndExtractCompressed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenAndExtractEnciphered)->Unit(benchmark::kMillisecond);
// The time reported here covers both paths together; only the counter separates them.
BENCHMARK(BM_PackageOverInflateRatio)->Unit(benchmark::kMillisecond);
