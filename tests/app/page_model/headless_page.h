// Running a page in the real container without a display and reading what it logged: the
// helpers the member tests share.
#ifndef TESTS_APP_PAGE_MODEL_HEADLESS_PAGE_H_
#define TESTS_APP_PAGE_MODEL_HEADLESS_PAGE_H_

#include <string>
#include <vector>

#include "tests/app/wiring/scratch.h"
#include "tests/support/process.h"

namespace vyr::test::headless {

using vyr::testing::ReadFile;
using vyr::testing::Scratch;

// The text the page logged after "<key>=" up to its closing "|".
inline std::string Logged(const std::string& log, const std::string& key) {
  size_t at = log.find(key + "=");
  if (at == std::string::npos) return "(nothing logged as " + key + ")";
  at += key.size() + 1;
  size_t end = log.find('|', at);
  return log.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

struct Outcome {
  int code;
  std::string log;
};

// Runs the application in `dir` (its Loader.html); every message box is answered `answer`.
inline Outcome RunHeadless(const Scratch& dir, const std::string& answer = "ok") {
  std::vector<std::string> argv = {std::string(VYR_BINARY_DIR) + "/app/vyrcc", "log(" + dir.File("run.log") + ")",
                                   "--msgbox-answer=" + answer, dir.File("Loader.html")};
  vyr::test::Process p = vyr::test::StartProcess(dir.Path(), argv, {"XDG_DATA_HOME=" + dir.File("data")});
  std::string out = vyr::test::ReadAll(p.out);
  out += vyr::test::ReadAll(p.err);
  Outcome run;
  run.code = vyr::test::Wait(p);
  run.log = ReadFile(dir.File("run.log")) + out;
  return run;
}

// A script expression as a JavaScript string literal.
inline std::string JsText(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out + "'";
}

}  // namespace vyr::test::headless

#endif  // TESTS_APP_PAGE_MODEL_HEADLESS_PAGE_H_
