// Skin painting at 400x300 and 1920x1080 (from the layer cache and with the cache rebuilt),
// markup layout of a 50-item menu, and PNG decoding against libpng on the same file.
#include <benchmark/benchmark.h>
#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "package/defs.h"
#include "ui/image/png.h"
#include "ui/markup/markup.h"
#include "ui/skin/paint.h"

// Inputs are built in memory or written to temporary files before the timed loops start. EncodePng
// makes PNG bytes that reach the skin through files named in its definitions and reach the two
// decoders directly from memory. The painting benchmarks draw into a Target, a bitmap selected
// into a memory device context. Cached runs paint once before timing starts, while the rebuilt run
// resets the layer states inside the loop. The leak hook only affects builds with LeakSanitizer,
// which asks it for suppressions.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libcairo.so\nleak:libpango\nleak:libharfbuzz\nleak:libglib\n";
}

namespace {

// Builds an 8-bit RGBA PNG by hand. The pixel bytes are stored as if already filtered, so a
// decoder undoing filters 1 to 4 yields other colours than the formula below; the image serves for
// timing and painting, not for comparing pixels.
std::vector<uint8_t> EncodePng(int w, int h, bool noisy) {
  std::vector<uint8_t> raw;
  uint32_t seed = 12345;
  for (int y = 0; y < h; ++y) {
    raw.push_back(static_cast<uint8_t>(y % 5));  // every filter type
    for (int x = 0; x < w; ++x) {
      // The fixed seed gives the same bytes on every run. The noise comes from the top byte
      // because the low bits of such a generator repeat after short periods.
      seed = seed * 1103515245u + 12345u;
      uint8_t n = noisy ? static_cast<uint8_t>(seed >> 24) : 0;
      // Red, green and blue wrap modulo 256, so x = 300 without noise stores 44. Alpha stays
      // between 200 and 231, partly transparent throughout.
      raw.insert(raw.end(), {uint8_t(x + n), uint8_t(y + n), uint8_t(x ^ y), uint8_t(200 + (n & 31))});
    }
  }
  // compressBound gives the worst-case size; compress2 then replaces len with the real one, and
  // the buffer is cut to it.
  uLongf len = compressBound(raw.size());
  std::vector<uint8_t> z(len);
  compress2(z.data(), &len, raw.data(), raw.size(), 6);
  z.resize(len);
  // PNG integers are big-endian: a width of 180 becomes 0, 0, 0, 180.
  auto be = [](std::vector<uint8_t>& o, uint32_t v) { o.insert(o.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}); };
  // The length field counts the body alone, while the CRC covers the type and the body, hence the
  // joined copy.
  auto chunk = [&](std::vector<uint8_t>& o, const char* type, const std::vector<uint8_t>& body) {
    be(o, static_cast<uint32_t>(body.size()));
    std::vector<uint8_t> c(type, type + 4);
    c.insert(c.end(), body.begin(), body.end());
    o.insert(o.end(), c.begin(), c.end());
    be(o, static_cast<uint32_t>(crc32(0, c.data(), static_cast<uInt>(c.size()))));
  };
  std::vector<uint8_t> file = {137, 80, 78, 71, 13, 10, 26, 10};
  std::vector<uint8_t> ihdr;
  be(ihdr, w);
  be(ihdr, h);
  // Depth 8, colour type 6 (RGBA), then the standard compression and filter methods and no
  // interlacing.
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  chunk(file, "IHDR", ihdr);
  chunk(file, "IDAT", z);
  chunk(file, "IEND", {});
  return file;
}

// The temporary stream closes at the end of its statement, so the file is flushed before the path
// is returned. The process id keeps parallel runs apart.
std::string WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::string path = "/tmp/bench_ui_" + std::to_string(::getpid()) + "_" + name;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// A window skin: a mesh frame (three 60x60 frames, 10-pixel borders) and a static button.
SkinHandle WindowSkin() {
  // The images are written once per process; each call still builds its own definitions and skin.
  static std::string mesh = WriteFile("mesh.png", EncodePng(180, 60, false));
  static std::string button = WriteFile("button.png", EncodePng(96, 24, false));
  auto defs = vyr::package::DefsCreate();
  const std::pair<std::string, std::string> keys[] = {
      {"layer1", "1"},
      {"layer1.type", "mesh"},
      {"layer1.image", "1"},
      {"layer1.image.file", mesh},
      {"layer1.mesh.vertex", "1"},
      {"layer1.mesh.vertex.horizontal", "0,10,50,60"},
      {"layer1.mesh.vertex.vertical", "0,10,50,60"},
      {"layer1.mesh.vertex.scan", "left,center,right"},
      {"layer1.state.default", "1"},
      {"layer1.state.default.color.back", "#F0F0F0"},
      {"layer2", "1"},
      {"layer2.type", "static"},
      {"layer2.static.size", "24,24"},
      {"layer2.static.alignment", "righttop"},
      {"layer2.image", "1"},
      {"layer2.image.file", button},
  };
  for (const auto& [k, v] : keys) vyr::package::DefsSetValue(*defs, "#class." + k, v);
  SkinHandle skin = SKINCreateSkin(defs);
  SKINReadWindowParts(skin.get());
  SKINLoadImages(skin.get());
  return skin;
}

struct Target {
  HBITMAP bitmap;
  HDC dc;
  Target(int w, int h) {
    BITMAPINFO info{};
    // The negative height makes the bitmap top-down, with row 0 first in memory.
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, nullptr, nullptr, 0);
    dc = CreateCompatibleDC(nullptr);
    SelectObject(dc, bitmap);
  }
  ~Target() {
    // The DC goes first, because a bitmap cannot be deleted while it is selected into one.
    DeleteDC(dc);
    DeleteObject(bitmap);
  }
};

void BM_SkinPaintCached(benchmark::State& state) {
  int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  SkinHandle skin = WindowSkin();
  Target t(w, h);
  SKINPaintLayers(skin.get(), t.dc, nullptr, 0, 0, w, h);
  for (auto _ : state) benchmark::DoNotOptimize(SKINPaintLayers(skin.get(), t.dc, nullptr, 0, 0, w, h));
}
BENCHMARK(BM_SkinPaintCached)->Args({400, 300})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);

void BM_SkinPaintRebuilt(benchmark::State& state) {
  int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  SkinHandle skin = WindowSkin();
  Target t(w, h);
  for (auto _ : state) {
    // The reset is inside the timed region, so its cost counts along with the rebuild.
    SKINResetLayerStates(skin.get());
    benchmark::DoNotOptimize(SKINPaintLayers(skin.get(), t.dc, nullptr, 0, 0, w, h));
  }
}
BENCHMARK(BM_SkinPaintRebuilt)->Args({400, 300})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);

void BM_MenuMarkupLayout(benchmark::State& state) {
  std::vector<std::u16string> items;
  // Item 27, for example, reads "number B" with the shortcut Ctrl+7.
  for (int i = 0; i < 50; ++i) items.push_back(u"[b]Item[/b] number " + std::u16string(1, u'A' + i % 26) + u" [color=#808080]Ctrl+" + std::u16string(1, u'0' + i % 10) + u"[/color]");
  TextDrawContext ctx;
  for (auto _ : state) {
    for (const auto& item : items) {
      // The rectangle is made anew for each item because the call takes it by pointer. One
      // iteration covers all 50 items.
      RECT r{0, 0, 240, 22};
      DrawTextWithFont(nullptr, ctx, item, &r, "Segoe UI", 12, 0, TEXTOUT_MEASURE);
      benchmark::DoNotOptimize(r);
    }
  }
}
BENCHMARK(BM_MenuMarkupLayout)->Unit(benchmark::kMillisecond);

void BM_MenuMarkupRepaintFromCache(benchmark::State& state) {
  Target t(240, 22 * 50);
  TextDrawContext ctx;
  ctx.dc = t.dc;
  // One slot per row, empty until the untimed paint() below has run once.
  std::vector<std::unique_ptr<VYRTEXTOUT>> caches(50);
  auto paint = [&] {
    for (int i = 0; i < 50; ++i) {
      RECT r{0, 22 * i, 240, 22 * (i + 1)};
      DrawTextWithFont(&caches[i], ctx, u"[b]Item[/b] in the menu", &r, "Segoe UI", 12, 0, 0);
    }
  };
  paint();
  for (auto _ : state) paint();
}
BENCHMARK(BM_MenuMarkupRepaintFromCache)->Unit(benchmark::kMillisecond);

const std::vector<uint8_t>& BenchPng() {
  static std::vector<uint8_t> png = EncodePng(512, 512, true);
  return png;
}

void BM_PngDecodeOurs(benchmark::State& state) {
  const auto& png = BenchPng();
  for (auto _ : state) benchmark::DoNotOptimize(PNGReadImage(png.data(), png.size()));
  // Throughput counts decoded RGBA bytes, 1,048,576 per image, not the compressed size, so both
  // decoders' figures compare directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 512 * 512 * 4);
}
BENCHMARK(BM_PngDecodeOurs)->Unit(benchmark::kMillisecond);

void BM_PngDecodeLibpng(benchmark::State& state) {
  const auto& png = BenchPng();
  for (auto _ : state) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    png_image_begin_read_from_memory(&image, png.data(), png.size());
    // The format must be set before PNG_IMAGE_SIZE, which derives the buffer size from it and from
    // the dimensions read by the begin call.
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> out(PNG_IMAGE_SIZE(image));
    png_image_finish_read(&image, nullptr, out.data(), 0, nullptr);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 512 * 512 * 4);
}
BENCHMARK(BM_PngDecodeLibpng)->Unit(benchmark::kMillisecond);

}  // namespace
