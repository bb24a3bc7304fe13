// What a start maps, as the dynamic loader itself reports it (LD_DEBUG=files): "vyrcc
// --version" answers without mapping the container's program or the libraries that draw, play,
// fetch, parse, store or talk to devices and the desktop, and a minimal page run headless to its
// end maps none of the sound, codec, video, HTTP and desktop-bus libraries it never uses.
// Headless, a page's fonts and drawing come only when its script measures it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/run_tool.h"

namespace {

namespace fs = std::filesystem;

struct TracedRun {
  int exitCode = -1;
  std::string out;
  std::set<std::string> mapped;  // file names of the libraries the loader mapped
};

// Runs the container headless with the loader's file trace written below `scratch`.
TracedRun RunTraced(const std::string& scratch, const std::vector<std::string>& args) {
  const std::string trace = scratch + "/trace";
  fs::create_directories(trace);
  std::vector<std::string> argv = {"/usr/bin/env", "-u", "DISPLAY", "LD_DEBUG=files", "LD_DEBUG_OUTPUT=" + trace + "/ld",
                                   std::string(VYR_BINARY_DIR) + "/app/vyrcc"};
  argv.insert(argv.end(), args.begin(), args.end());
  vyr::test::Process p = vyr::test::StartProcess(scratch, argv);
  TracedRun run;
  run.out = vyr::test::ReadAll(p.out);
  run.exitCode = vyr::test::Wait(p);
  // One file per process; the container's is the one whose libraries its executable needs
  // (a checking build may also trace the symbolizer it starts).
  for (const auto& entry : fs::directory_iterator(trace)) {
    std::ifstream in(entry.path());
    std::set<std::string> mapped;
    bool container = false;
    std::string line;
    while (std::getline(in, line)) {
      const size_t at = line.find("file=");
      if (at == std::string::npos) continue;
      container = container || line.find("/app/vyrcc") != std::string::npos;
      const size_t end = line.find_first_of(" ;[", at);
      mapped.insert(fs::path(line.substr(at + 5, end - at - 5)).filename().string());
    }
    if (container) run.mapped.insert(mapped.begin(), mapped.end());
  }
  return run;
}

// The libraries of `run` whose file names start with one of `stems` ("libcurl" for libcurl.so.4).
std::vector<std::string> MappedOf(const TracedRun& run, const std::vector<std::string>& stems) {
  std::vector<std::string> found;
  for (const std::string& file : run.mapped)
    for (const std::string& stem : stems)
      if (file.rfind(stem + ".so", 0) == 0 || file.rfind(stem + "-", 0) == 0) found.push_back(file);
  return found;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string s;
  for (const std::string& n : names) s += n + " ";
  return s;
}

// Sound files and devices, codecs, video, HTTP and the desktop bus: nothing a page without
// them needs. (The drawing library brings the display's client libraries with it, device
// notification is registered at start, and the audio-processing library is a C++ one that is
// linked as it is, so those three are not in the list.)
const std::vector<std::string> kMediaAndDesktop = {"libsndfile", "libmpg123", "libvpx",    "libyuv",     "libopus",
                                                   "libasound",  "libFLAC",   "libvorbis", "libmp3lame", "libsystemd",
                                                   "libcurl",    "libssl",    "libnghttp2", "libavformat", "libavcodec"};
// The container's program and what it alone links: the audio-processing library, compression
// and the resolver.
const std::vector<std::string> kProgram = {"libvyrcc", "libwebrtc_audio_processing", "libz", "libresolv"};
// Drawing and text, the display, devices, markup, script and storage.
const std::vector<std::string> kPageLibraries = {"libcairo",   "libpango",      "libpangocairo", "libglib", "libgobject",
                                                 "libharfbuzz", "libfontconfig", "libfreetype",   "libX11",  "libxcb",
                                                 "libudev",    "libxml2",       "libduktape",    "libsqlite3"};

TEST(StartupLibraries, VersionMapsNoneOfTheHeavyLibraries) {
  ScratchDir dir("startup-libs");
  const TracedRun run = RunTraced(dir.path, {"--version"});
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out.rfind("vyrcc ", 0), 0u) << run.out;
  // The trace is there: the C library is always mapped.
  ASSERT_FALSE(MappedOf(run, {"libc"}).empty()) << Joined({run.mapped.begin(), run.mapped.end()});
  EXPECT_EQ(Joined(MappedOf(run, kMediaAndDesktop)), "");
  EXPECT_EQ(Joined(MappedOf(run, kPageLibraries)), "");
  EXPECT_EQ(Joined(MappedOf(run, kProgram)), "");
}

TEST(StartupLibraries, MinimalPageMapsNoMediaOrDesktopLibraries) {
  ScratchDir dir("startup-libs");
  std::ofstream(dir.File("Loader.html")) << "<html><body><p>Hello</p><script>VYRCC.VYRCCExit(7);</script></body></html>\n";
  std::ofstream(dir.File("Loader.def")) << "application\n\tname: Start-up Libraries\n\tversion: 1.0.0.0\n\tid: 0x43\n";
  const TracedRun run = RunTraced(dir.path, {"log(" + dir.File("vyrcc.log") + ")", "--msgbox-answer=ok", dir.File("Loader.html")});
  // The page's script ended the container: markup, script and storage were loaded when used.
  ASSERT_EQ(run.exitCode, 7);
  EXPECT_FALSE(MappedOf(run, {"libduktape"}).empty()) << Joined({run.mapped.begin(), run.mapped.end()});
  for (const std::string& program : kProgram) EXPECT_EQ(MappedOf(run, {program}).size(), 1u) << program;
  EXPECT_EQ(Joined(MappedOf(run, kMediaAndDesktop)), "");
}

// Nothing shows a headless page's pixels: one that ends as it loads never loads the fonts and
// the drawing library; one whose script asks for an element's size is laid out with real font
// metrics. Either way the page ran and ended the container with its own code, and the loader
// reports no failure.
TEST(StartupLibraries, HeadlessPageLoadsTheFontsOnlyWhenItsScriptMeasuresIt) {
  struct Case {
    const char* script;
    int exitCode;
    bool fonts;
  };
  const Case cases[] = {
      {"VYRCC.VYRCCExit(7);", 7, false},
      // A line of 16-pixel text is more than 10 pixels high and less than 40.
      {"var h = document.getElementById('p').offsetHeight; VYRCC.VYRCCExit(h > 10 && h < 40 ? 9 : 8);", 9, true},
  };
  const std::vector<std::string> fonts = {"libpango", "libfontconfig", "libcairo", "libharfbuzz", "libfreetype"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    ScratchDir dir("startup-fonts");
    std::ofstream(dir.File("Loader.html"))
        << "<html><body><p id=\"p\">Hello</p><script>" << c.script << "</script></body></html>\n";
    std::ofstream(dir.File("Loader.def")) << "application\n\tname: Start-up Fonts\n\tversion: 1.0.0.0\n\tid: 0x44\n";
    const TracedRun run =
        RunTraced(dir.path, {"log(" + dir.File("vyrcc.log") + ")", "--msgbox-answer=ok", dir.File("Loader.html")});
    ASSERT_EQ(run.exitCode, c.exitCode);
    const std::vector<std::string> mapped = MappedOf(run, fonts);
    if (c.fonts) {
      EXPECT_EQ(mapped.size(), fonts.size()) << Joined(mapped);
    } else {
      EXPECT_EQ(Joined(mapped), "");
    }
    std::ifstream logFile(dir.File("vyrcc.log"));
    const std::string log((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
    EXPECT_EQ(log.find("[FAILED]"), std::string::npos) << log;
    EXPECT_EQ(log.find("VYRCCError"), std::string::npos) << log;
  }
}

}  // namespace
