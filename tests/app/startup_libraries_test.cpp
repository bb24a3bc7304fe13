// The libraries of the container as a packager and the dynamic loader see them. `ldd` lists the
// program library and every library a page needs (storage, script, markup, HTTP, drawing and
// text, images, SVG, the display, devices, audio processing, compression); `dpkg-shlibdeps` turns
// them into the packages a package of the container depends on. The libraries of optional features
// (sound, the radio, the Opus codec, video, the desktop bus), which the build lists in
// optional-libraries.txt, are in neither, and a page that uses none of those features never maps
// them (LD_DEBUG=files, the loader's own report).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/run_tool.h"

namespace {

namespace fs = std::filesystem;

const std::string kVyrcc = std::string(VYR_BINARY_DIR) + "/app/vyrcc";
const std::string kProgram = std::string(VYR_BINARY_DIR) + "/app/libvyrcc-program.so";

// File names of libraries as the loader names them ("libcurl.so.4"), by their stems ("libcurl").
bool HasStem(const std::string& file, const std::string& stem) {
  return file.rfind(stem + ".so", 0) == 0 || file.rfind(stem + "-", 0) == 0;
}

std::vector<std::string> WithStems(const std::set<std::string>& files, const std::vector<std::string>& stems) {
  std::vector<std::string> found;
  for (const std::string& file : files)
    for (const std::string& stem : stems)
      if (HasStem(file, stem)) found.push_back(file);
  return found;
}

// How many of `files` are the library `stem` itself ("libxcb.so.1", not "libxcb-shm.so.0").
size_t CountOf(const std::set<std::string>& files, const std::string& stem) {
  size_t n = 0;
  for (const std::string& file : files) n += file.rfind(stem + ".so", 0) == 0 ? 1 : 0;
  return n;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string s;
  for (const std::string& n : names) s += n + " ";
  return s;
}

// Every library a page needs, by the stem of its file name.
const std::vector<std::string> kPageLibraries = {
    "libsqlite3", "libduktape", "libxml2", "libcurl", "libcairo",  "libpango-1.0", "libpangocairo-1.0",
    "libfontconfig", "libpng16", "librsvg-2", "libxcb", "libudev", "libwebrtc_audio_processing", "libz"};
// The optional features' libraries: sound devices and files, the radio's stream readers, the
// Opus codec, video, the desktop bus.
const std::vector<std::string> kOptionalLibraries = {
    "libasound", "libsndfile",     "libmpg123", "libavformat", "libavcodec", "libswresample",
    "libavutil", "libopus", "libvpx", "libyuv",    "libsystemd"};

// The sonames that the build lists as opened at run time.
std::vector<std::string> ListedOptionalSonames() {
  std::ifstream in(std::string(VYR_BINARY_DIR) + "/optional-libraries.txt");
  std::vector<std::string> sonames;
  std::string soname, feature;
  while (in >> soname >> feature) sonames.push_back(soname);
  return sonames;
}

// ldd's "name => path" lines: the file name of each library and where it was found.
std::map<std::string, std::string> LddOf(const std::string& file) {
  const ToolResult r = RunTool({"/usr/bin/ldd", file});
  std::map<std::string, std::string> found;
  if (r.status != 0) return found;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string name, arrow, path;
    if (words >> name >> arrow >> path && arrow == "=>") found[name] = path;
  }
  return found;
}

// The Debian package that ships the library file `soname` (dpkg's own database), "" if none.
std::string PackageOf(const std::string& soname) {
  const ToolResult r = RunTool({"/usr/bin/dpkg", "-S", "*/" + soname});
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t colon = line.find(": /");
    if (colon == std::string::npos || line.size() < soname.size() + 1 ||
        line.compare(line.size() - soname.size() - 1, std::string::npos, "/" + soname) != 0)
      continue;
    std::string package = line.substr(0, colon);
    package = package.substr(0, package.find(','));
    return package.substr(0, package.find(':'));
  }
  return "";
}

TEST(StartupLibraries, TheBuildListsExactlyTheOptionalFeaturesLibraries) {
  const std::vector<std::string> listed = ListedOptionalSonames();
  std::set<std::string> stems;
  for (const std::string& soname : listed) {
    bool known = false;
    for (const std::string& stem : kOptionalLibraries)
      if (HasStem(soname, stem)) stems.insert(stem), known = true;
    EXPECT_TRUE(known) << soname << " is opened at run time but is no optional feature's";
  }
  EXPECT_EQ(stems, std::set<std::string>(kOptionalLibraries.begin(), kOptionalLibraries.end()));
}

TEST(StartupLibraries, LddShowsThePageLibrariesAndNoOptionalOne) {
  const std::map<std::string, std::string> ldd = LddOf(kVyrcc);
  std::set<std::string> files;
  for (const auto& [name, path] : ldd) {
    files.insert(name);
    EXPECT_NE(path, "not") << name << " is not found";
  }
  // The program library is the one beside the executable.
  ASSERT_TRUE(ldd.count("libvyrcc-program.so")) << Joined({files.begin(), files.end()});
  EXPECT_EQ(fs::canonical(ldd.at("libvyrcc-program.so")), fs::canonical(kProgram));
  for (const std::string& stem : kPageLibraries)
    EXPECT_EQ(CountOf(files, stem), 1u) << stem << " in " << Joined({files.begin(), files.end()});
  EXPECT_EQ(Joined(WithStems(files, kOptionalLibraries)), "");
  for (const std::string& soname : ListedOptionalSonames()) EXPECT_EQ(files.count(soname), 0u) << soname;
}

TEST(StartupLibraries, PackageDependenciesNameThePageLibrariesPackagesAndNoOptionalOnes) {
  ScratchDir dir("startup-shlibdeps");
  fs::create_directories(dir.File("debian"));
  std::ofstream(dir.File("debian/control")) << "Source: vyrcc\n\nPackage: vyrcc\nArchitecture: any\n";
  // The executable and its program library, as a package of the container ships them.
  const ToolResult r = RunTool({"/usr/bin/env", "-C", dir.path, "/usr/bin/dpkg-shlibdeps", "-O",
                                "-l" + fs::path(kProgram).parent_path().string(), "--ignore-missing-info", kVyrcc, kProgram});
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_EQ(r.out.rfind("shlibs:Depends=", 0), 0u) << r.out;
  // "libc6 (>= 2.34), libcurl4 (>= 7.83.0), ..." as a set of package names.
  std::set<std::string> depends;
  std::istringstream items(r.out.substr(r.out.find('=') + 1));
  std::string item;
  while (std::getline(items, item, ',')) {
    std::istringstream words(item);
    std::string package;
    if (words >> package) depends.insert(package);
  }
  const std::string all = Joined({depends.begin(), depends.end()});
  const std::map<std::string, std::string> ldd = LddOf(kVyrcc);
  for (const std::string& stem : kPageLibraries) {
    std::string soname;
    for (const auto& [name, path] : ldd)
      if (name.rfind(stem + ".so", 0) == 0) soname = name;
    ASSERT_FALSE(soname.empty()) << stem;
    const std::string package = PackageOf(soname);
    ASSERT_FALSE(package.empty()) << soname;
    EXPECT_EQ(depends.count(package), 1u) << package << " (" << soname << ") not in " << all;
  }
  for (const std::string& soname : ListedOptionalSonames()) {
    const std::string package = PackageOf(soname);
    if (!package.empty()) EXPECT_EQ(depends.count(package), 0u) << package << " (" << soname << ") in " << all;
  }
}

struct TracedRun {
  int exitCode = -1;
  std::string out;
  std::set<std::string> mapped;  // file names of the libraries the loader mapped
};

// Runs the container headless with the loader's file trace written below `scratch`.
TracedRun RunTraced(const std::string& scratch, const std::vector<std::string>& args) {
  const std::string trace = scratch + "/trace";
  fs::create_directories(trace);
  std::vector<std::string> argv = {"/usr/bin/env", "-u", "DISPLAY", "LD_DEBUG=files", "LD_DEBUG_OUTPUT=" + trace + "/ld", kVyrcc};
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

// A minimal page, one that ends the container as it loads and one whose script first asks for
// an element's size (laid out with real font metrics), maps none of the optional features'
// libraries; either way the page ran and ended the container with its own code, and the log
// reports no failure. "--version" maps none of them either.
TEST(StartupLibraries, MinimalPageMapsNoOptionalLibrary) {
  struct Case {
    const char* script;
    int exitCode;
  };
  const Case cases[] = {
      {"VYRCC.VYRCCExit(7);", 7},
      // A line of 16-pixel text is more than 10 pixels high and less than 40.
      {"var h = document.getElementById('p').offsetHeight; VYRCC.VYRCCExit(h > 10 && h < 40 ? 9 : 8);", 9},
  };
  const std::vector<std::string> listed = ListedOptionalSonames();
  ASSERT_FALSE(listed.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    ScratchDir dir("startup-libs");
    std::ofstream(dir.File("Loader.html"))
        << "<html><body><p id=\"p\">Hello</p><script>" << c.script << "</script></body></html>\n";
    std::ofstream(dir.File("Loader.def")) << "application\n\tname: Start-up Libraries\n\tversion: 1.0.0.0\n\tid: 0x43\n";
    const TracedRun run =
        RunTraced(dir.path, {"log(" + dir.File("vyrcc.log") + ")", "--msgbox-answer=ok", dir.File("Loader.html")});
    ASSERT_EQ(run.exitCode, c.exitCode);
    // The trace is there: the page's libraries were mapped at start.
    for (const std::string& stem : kPageLibraries)
      EXPECT_EQ(CountOf(run.mapped, stem), 1u) << stem << " in " << Joined({run.mapped.begin(), run.mapped.end()});
    EXPECT_EQ(Joined(WithStems(run.mapped, kOptionalLibraries)), "");
    for (const std::string& soname : listed) EXPECT_EQ(run.mapped.count(soname), 0u) << soname;
    std::ifstream logFile(dir.File("vyrcc.log"));
    const std::string log((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
    EXPECT_EQ(log.find("[FAILED]"), std::string::npos) << log;
    EXPECT_EQ(log.find("VYRCCError"), std::string::npos) << log;
  }
  ScratchDir dir("startup-libs");
  const TracedRun version = RunTraced(dir.path, {"--version"});
  ASSERT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out.rfind("vyrcc ", 0), 0u) << version.out;
  ASSERT_EQ(CountOf(version.mapped, "libvyrcc-program"), 1u);
  EXPECT_EQ(Joined(WithStems(version.mapped, kOptionalLibraries)), "");
}

}  // namespace
