// jQuery's everyday work under QUnit, in an application page run by the real container: the
// suite in data/suite (ready, selectors, traversal, manipulation, attributes, classes, style,
// events, data, utilities, Deferred, requests for the application's own files, effects, forms,
// and the document model beneath them) runs once, headless, with Debian's jQuery and QUnit
// copied beside it. The page tells every QUnit test and failed assertion through the
// container's log; each QUnit test becomes a test case here, failing with the assertion's
// message, expected and actual values.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/run_tool.h"

namespace {

namespace fs = std::filesystem;

// Where Debian's packages put the libraries.
constexpr char kJQuery[] = "/usr/share/javascript/jquery/jquery.js";
constexpr char kQUnit[] = "/usr/share/javascript/qunit/qunit.js";
constexpr char kQUnitStyle[] = "/usr/share/javascript/qunit/qunit.css";
// A run that has not ended by then is stopped and reported: the suite takes seconds.
constexpr auto kRunLimit = std::chrono::minutes(5);

struct QUnitCase {
  std::string module;
  std::string name;
  int passed = 0;
  int failed = 0;
  std::vector<std::string> failures;  // message, expected and actual of each failed assertion
};

struct SuiteRun {
  std::string problem;  // why the run could not be read (empty when it could)
  int exitCode = -1;
  bool done = false;
  int passed = 0, failed = 0, total = 0;  // as QUnit counted assertions at its end
  std::vector<QUnitCase> cases;
  std::string log;
};

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

// The records the page's reporter wrote, in order, from the container's log.
void ReadRecords(SuiteRun* run) {
  std::istringstream lines(run->log);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t at = line.find("QUNIT-");
    if (at == std::string::npos) continue;
    const std::vector<std::string> f = Fields(line.substr(at));
    if (f[0] == "QUNIT-TEST" && f.size() == 5) {
      QUnitCase c;
      c.module = f[1];
      c.name = f[2];
      c.passed = std::atoi(f[3].c_str());
      c.failed = std::atoi(f[4].c_str());
      run->cases.push_back(c);
    } else if (f[0] == "QUNIT-FAIL" && f.size() == 6 && !run->cases.empty() && run->cases.back().module == f[1] &&
               run->cases.back().name == f[2]) {
      run->cases.back().failures.push_back(f[3] + "\n  expected: " + f[4] + "\n  actual:   " + f[5]);
    } else if (f[0] == "QUNIT-DONE" && f.size() == 4) {
      run->done = true;
      run->passed = std::atoi(f[1].c_str());
      run->failed = std::atoi(f[2].c_str());
      run->total = std::atoi(f[3].c_str());
    }
  }
}

// The application: the suite's page and files, and the two libraries beside them.
std::string PrepareApplication(const std::string& folder) {
  const fs::path data = VYR_TEST_DATA_DIR;
  std::error_code error;
  fs::copy(data, folder, fs::copy_options::recursive, error);
  if (error) return "cannot copy the suite: " + error.message();
  fs::create_directories(fs::path(folder) / "lib", error);
  for (const char* library : {kJQuery, kQUnit, kQUnitStyle}) {
    if (!fs::exists(library)) return std::string("missing ") + library + " (scripts/install-deps.sh installs it)";
    fs::copy_file(library, fs::path(folder) / "lib" / fs::path(library).filename(), error);
    if (error) return "cannot copy " + std::string(library) + ": " + error.message();
  }
  return std::string();
}

SuiteRun RunSuite() {
  SuiteRun run;
  static ScratchDir scratch("qunit");
  const std::string& folder = scratch.path;
  run.problem = PrepareApplication(folder);
  if (!run.problem.empty()) return run;
  fs::create_directories(folder + "/run");
  std::vector<std::string> env = vyr::test::EnvironmentWithout({"VYRCC_", "XDG_RUNTIME_DIR=", "XDG_DATA_HOME=", "DISPLAY="});
  env.push_back("XDG_RUNTIME_DIR=" + folder + "/run");
  env.push_back("XDG_DATA_HOME=" + folder + "/data");
  env.push_back("VYRCC_HEADLESS=1");
  // The font libraries keep their caches until exit; those are not the container's leaks.
  bool leakOptions = false;
  for (const std::string& v : env) leakOptions = leakOptions || v.rfind("LSAN_OPTIONS=", 0) == 0;
  if (!leakOptions) env.push_back(std::string("LSAN_OPTIONS=suppressions=") + VYR_SOURCE_DIR + "/tests/lsan.supp");
  vyr::test::StandardFiles files;
  files.out = folder + "/out.txt";
  files.err = folder + "/err.txt";
  files.folder = folder;
  std::ofstream(files.out).flush();
  std::ofstream(files.err).flush();
  const pid_t pid = vyr::test::Spawn({std::string(VYR_BINARY_DIR) + "/app/vyrcc", "log(" + folder + "/run.log)",
                                      "--msgbox-answer=ok", folder + "/Loader.html"},
                                     env, files);
  if (pid < 0) {
    run.problem = "the container did not start";
    return run;
  }
  // Waits for its end, and stops it at the limit.
  std::future<int> ended = std::async(std::launch::async, [pid] {
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
  });
  if (ended.wait_for(kRunLimit) != std::future_status::ready) {
    kill(pid, SIGKILL);
    run.problem = "the suite did not end within the limit";
  }
  const int status = ended.get();
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.log = ReadText(folder + "/run.log");
  ReadRecords(&run);
  if (run.problem.empty() && !run.done) {
    run.problem = "QUnit never finished (exit code " + std::to_string(run.exitCode) + ")\n" + ReadText(files.err);
  }
  return run;
}

// A name gtest takes: letters, digits and underscores.
std::string CaseName(const std::string& text) {
  std::string out;
  for (char c : text) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return out.empty() ? std::string("unnamed") : out;
}

const SuiteRun& TheRun() {
  static const SuiteRun run = RunSuite();
  return run;
}

class QUnitTestCase : public testing::Test {
 public:
  explicit QUnitTestCase(const QUnitCase* c) : case_(c) {}
  void TestBody() override {
    for (const std::string& failure : case_->failures) ADD_FAILURE() << case_->module << " > " << case_->name << ": " << failure;
    EXPECT_EQ(case_->failed, static_cast<int>(case_->failures.size())) << "failures the log did not carry";
    EXPECT_GT(case_->passed + case_->failed, 0) << "a test without assertions";
  }

 private:
  const QUnitCase* case_;
};

// The run itself: it ended by QUnit's own account, every test it counted was reported, no script
// of the page failed outside a test (a suite file that does not even load drops its tests), and
// the page ended the container with the code it gives for a clean run.
TEST(QUnitSuite, RanToItsEndInTheContainer) {
  const SuiteRun& run = TheRun();
  ASSERT_TRUE(run.problem.empty()) << run.problem << "\n" << run.log;
  EXPECT_TRUE(run.done);
  int passed = 0, failed = 0;
  for (const QUnitCase& c : run.cases) {
    passed += c.passed;
    failed += c.failed;
  }
  EXPECT_EQ(passed, run.passed) << "assertions the log did not carry";
  EXPECT_EQ(failed, run.failed);
  EXPECT_EQ(passed + failed, run.total);
  EXPECT_EQ(run.log.find("VYROnScriptError"), std::string::npos) << "a script of the page failed:\n" << run.log;
  EXPECT_EQ(run.exitCode, run.failed == 0 ? 0 : 1);
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  for (const QUnitCase& c : TheRun().cases) {
    const QUnitCase* tested = &c;
    testing::RegisterTest(("QUnit_" + CaseName(c.module)).c_str(), CaseName(c.name).c_str(), nullptr, nullptr, __FILE__,
                          __LINE__, [tested]() -> testing::Test* { return new QUnitTestCase(tested); });
  }
  return RUN_ALL_TESTS();
}
