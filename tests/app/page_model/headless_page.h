// Running a page in the real container without a display and reading what it logged: the
// helpers the member tests share.
#ifndef TESTS_APP_PAGE_MODEL_HEADLESS_PAGE_H_
#define TESTS_APP_PAGE_MODEL_HEADLESS_PAGE_H_

#include <gtest/gtest.h>

#include <cstddef>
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

// The script of a probe page: once the page loaded (its body calls ready()), the probes' code
// runs one after another, each a function's body (`return` gives what it reads) when `bodies`,
// else an expression; what each gives (as text, or "threw: <message>") is logged under
// CASE<n>; then `after` runs and the application ends with 64.
template <typename Probe, size_t N>
std::string ProbeScript(const Probe (&probes)[N], bool bodies, const std::string& after = std::string()) {
  std::string list;
  for (const Probe& p : probes) list += (list.empty() ? "" : ",\n  ") + JsText(p.expression);
  return "var probes = [\n  " + list + "];\nfunction ready() {\n  for (var i = 0; i < probes.length; i++) {\n"
         "    var text;\n    try { text = String(" +
         std::string(bodies ? "new Function(probes[i])()" : "eval(probes[i])") +
         "); } catch (e) { text = 'threw: ' + (e.message || e); }\n"
         "    VYRCC.VYRLog('CASE' + i + '=' + text + '|');\n  }\n" +
         after + "\n  VYRCC.VYRCCExit(64);\n}\n";
}

// The probe page's run ended as it should and each probe read what it says.
template <typename Probe, size_t N>
void ExpectProbesRead(const Outcome& run, const Probe (&probes)[N]) {
  ASSERT_EQ(run.code, 64) << run.log;
  for (size_t i = 0; i < N; ++i) {
    EXPECT_EQ(Logged(run.log, "CASE" + std::to_string(i)), probes[i].reads) << probes[i].what;
  }
}

}  // namespace vyr::test::headless

#endif  // TESTS_APP_PAGE_MODEL_HEADLESS_PAGE_H_
