// Pages that run the script libraries Debian installs, in the real container: an application
// written to a private folder with the libraries copied beside its page, as an author ships
// them, run without a display, and what its page logged ("key=value|" lines).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/app/wiring/scratch.h"
#include "tests/support/process.h"

namespace vyr::test::pages {

inline constexpr char kLibraries[] = "/usr/share/javascript";
// Where the container's view starts on the screen (the window is placed there, no frame).
inline constexpr int kViewX = 40, kViewY = 50;

// The text the page logged after "<key>=" (at the start of a log line's text) up to its closing
// "|"; "(none)" when it logged no such line.
inline std::string Logged(const std::string& log, const std::string& key) {
  size_t at = log.find("] " + key + "=");
  if (at == std::string::npos) return "(none)";
  at += key.size() + 3;
  return log.substr(at, log.find('|', at) - at);
}

// Debian's AngularJS carries security fixes written with later syntax (for-of, a template
// string, let) that the mode's browser does not read, nor does the container: an author who
// ships for that browser writes those lines as it reads them, as here.
inline std::string AngularForTheMode(std::string text) {
  const std::pair<const char*, const char*> kRewrites[] = {
      {"for (const srcSetValue of srcSetValues) {\n        const wellTrimmedSrcSetValue",
       "for (var srcSetIndex = 0; srcSetIndex < srcSetValues.length; srcSetIndex++) {\n"
       "        var srcSetValue = srcSetValues[srcSetIndex];\n        var wellTrimmedSrcSetValue"},
      {"const srcSplit = wellTrimmedSrcSetValue", "var srcSplit = wellTrimmedSrcSetValue"},
      {"const uri = $sce.getTrustedMediaUrl(srcSplit[0]);", "var uri = $sce.getTrustedMediaUrl(srcSplit[0]);"},
      {"sanitisedSrcSet.push(`${uri}${srcSplit[1] !== undefined ? \" \" + srcSplit[1] : \"\"}`)",
       "sanitisedSrcSet.push(uri + (srcSplit[1] !== undefined ? \" \" + srcSplit[1] : \"\"))"},
      {"let splitted = formattedNumber", "var splitted = formattedNumber"},
      {"for(let i=1;i < splittedend; i++)", "for(var i=1;i < splittedend; i++)"},
  };
  for (const auto& [from, to] : kRewrites) {
    const size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, std::string(from).size(), to);
  }
  return text;
}

// Debian's Bootstrap carries a security fix written with `let` and `const`, which the mode's
// browser does not read: an author who ships for it writes them as `var`.
inline std::string BootstrapForTheMode(std::string text) {
  for (const char* from : {"let doc = null", "const body = doc.body"}) {
    const size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, std::string(from).find(' '), "var");
  }
  return text;
}

// An application whose page has `head` and loads `libraries` (paths under /usr/share/javascript,
// copied beside the page by their file names: a script is loaded, a style sheet linked, anything
// else, a folder or a picture, only copied), then holds `body`; ready() runs on load. Every page
// has tell(key, value), which logs, and an error handler that logs "ERROR=", from before its
// libraries load. `title` and `id` name the application.
class LibraryApp {
 public:
  LibraryApp(const std::vector<std::string>& libraries, const std::string& head, const std::string& body,
             const std::string& title = "Libraries", int id = 0x5c) {
    namespace fs = std::filesystem;
    std::string sheets, scripts;
    for (const std::string& library : libraries) {
      const fs::path from = fs::path(kLibraries) / library;
      if (!fs::exists(from)) {
        missing_ = from.string() + " is not installed (scripts/install-deps.sh installs it)";
        return;
      }
      const fs::path to = fs::path(scratch_.path) / from.filename();
      if (fs::is_directory(from)) {
        fs::copy(from, to, fs::copy_options::recursive);
      } else if (from.filename() == "angular.js") {
        vyr::testing::WriteFile(to.string(), AngularForTheMode(vyr::testing::ReadFile(from.string())));
      } else if (from.filename() == "bootstrap.js") {
        vyr::testing::WriteFile(to.string(), BootstrapForTheMode(vyr::testing::ReadFile(from.string())));
      } else {
        fs::copy_file(from, to);
      }
      if (from.extension() == ".js") scripts += "<script src=\"" + from.filename().string() + "\"></script>\n";
      if (from.extension() == ".css") {
        sheets += "<link rel=\"stylesheet\" href=\"" + from.filename().string() + "\">\n";
      }
    }
    char number[16];
    std::snprintf(number, sizeof number, "0x%x", id);
    vyr::testing::WriteFile(File("Loader.def"), "application\r\n\tname: " + title +
                                                    "\r\n\tversion: 1.0.0.1\r\n\tid: " + number + "\r\n");
    vyr::testing::WriteFile(File("Loader.html"), "<!DOCTYPE html>\n<html><head><title>" + title + R"html(</title>
<script>
window.onerror = function (message, file, line) { VYRCC.VYRLog('ERROR=' + message + ' at ' + file + ':' + line + '|'); };
function tell(key, value) { VYRCC.VYRLog(key + '=' + value + '|'); }
</script>
)html" + head + sheets + scripts + "</head><body onload=\"ready()\">\n" +
                                                     body + "\n</body></html>\n");
  }
  const std::string& Missing() const { return missing_; }
  std::string File(const std::string& name) const { return scratch_.path + "/" + name; }
  const std::string& Folder() const { return scratch_.path; }

  // Runs the page without a display to its own end; its exit code.
  int RunHeadless(const std::vector<std::string>& settings = {}) {
    std::vector<std::string> argv = {std::string(VYR_BINARY_DIR) + "/app/vyrcc", "log(" + File("vyrcc.log") + ")",
                                     "--msgbox-answer=ok", File("Loader.html")};
    vyr::test::Process p = vyr::test::StartProcess(scratch_.path, argv, settings);
    vyr::test::ReadAll(p.out);
    vyr::test::ReadAll(p.err);
    return vyr::test::Wait(p);
  }
  // The log of the last run, headless or on a display (the desktop tests' container writes the
  // same file).
  std::string Log() const { return vyr::testing::ReadFile(File("vyrcc.log")); }

 private:
  ScratchDir scratch_{"libraries"};
  std::string missing_;
};

}  // namespace vyr::test::pages

// A test of a library that is not installed is skipped, saying which.
#define SKIP_WITHOUT(app)                                              \
  do {                                                                 \
    if (!(app).Missing().empty()) GTEST_SKIP() << (app).Missing();     \
  } while (false)
