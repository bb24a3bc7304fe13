// The log methods over real files: script lines with "%" kept, one open log per process, a
// file that is not a log never deleted or written into, restart and console lines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/log.h"
#include "method_call.h"
#include "services/methods/log_methods.h"

namespace {

using vyr::services::methods_test::Answer;
using vyr::services::methods_test::Call;
using vyr::services::methods_test::N;
using vyr::services::methods_test::T;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class Log : public ::testing::Test {
 protected:
  void SetUp() override {
    VYRCCInstallLogSink();
    char tmpl[] = "/tmp/vyrlogXXXXXX";
    dir = mkdtemp(tmpl);
  }
  void TearDown() override {
    VYRCCDefaultLogTarget().Close();
    std::filesystem::remove_all(dir);
  }
  std::string dir;
};

TEST_F(Log, ScriptLinesKeepPercentSignsAndASecondStartAnswers105) {
  const std::string path = dir + "/logs/run.log";
  const Answer started = Call(VYRCC_STARTLOGFILE, {T(path)});
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[0], "0");
  EXPECT_EQ(Call(VYRCC_STARTLOGFILE, {T(dir + "/other.log")}), (Answer{"105", started[1]}));
  EXPECT_FALSE(std::filesystem::exists(dir + "/other.log"));
  EXPECT_EQ(Call(VYRCC_LOG, {T("100% done %s %n %%")}), (Answer{"status:0"}));
  EXPECT_EQ(Call(VYRCC_APPENDTOLOG, {T("second line")}), (Answer{"status:0"}));
  VYRCCDefaultLogTarget().Close();
  const std::string text = ReadAll(path);
  EXPECT_EQ(text.rfind("       [STARTED] ", 0), 0u);
  EXPECT_NE(text.find("[VYR] 100% done %s %n %%"), std::string::npos) << text;
  EXPECT_NE(text.find("[VYR] second line"), std::string::npos) << text;
}

TEST_F(Log, AFileThatIsNotALogIsNeitherDeletedNorWritten) {
  const std::string path = dir + "/notes.txt";
  std::ofstream(path, std::ios::binary) << "keep me\n";
  EXPECT_EQ(Call(VYRCC_STARTLOGFILE, {T(path)}), (Answer{"2"}));
  EXPECT_EQ(Call(VYRCC_STARTLOGFILE, {T(path), N(0)}), (Answer{"2"}));
  EXPECT_EQ(ReadAll(path), "keep me\n");
  EXPECT_FALSE(VYRCCDefaultLogTarget().IsOpen());
  // A folder is no log either.
  EXPECT_EQ(Call(VYRCC_STARTLOGFILE, {T(dir)}), (Answer{"2"}));
}

TEST_F(Log, AnEarlierLogIsStartedAfreshAndCleared) {
  const std::string path = dir + "/run.log";
  ASSERT_EQ(Call(VYRCC_STARTLOGFILE, {T(path)})[0], "0");
  Call(VYRCC_LOG, {T("from the first run")});
  VYRCCDefaultLogTarget().Close();
  ASSERT_NE(ReadAll(path).find("from the first run"), std::string::npos);
  // Unsigned: the re-create flag stays on whatever script asks.
  ASSERT_EQ(Call(VYRCC_STARTLOGFILE, {T(path), N(0)})[0], "0");
  EXPECT_EQ(ReadAll(path).find("from the first run"), std::string::npos);
  Call(VYRCC_LOG, {T("before the restart")});
  EXPECT_EQ(Call(VYRCC_CLEARLOGFILE, {N(0)}), (Answer{"status:0"}));
  Call(VYRCC_LOG, {T("after the restart")});
  VYRCCDefaultLogTarget().Close();
  const std::string text = ReadAll(path);
  EXPECT_EQ(text.find("before the restart"), std::string::npos) << text;
  EXPECT_EQ(text.rfind("       [RESTARTED] ", 0), 0u) << text;
  EXPECT_NE(text.find("after the restart"), std::string::npos) << text;
}

TEST_F(Log, MissingTextsClosedLogAndWrongCounts) {
  EXPECT_EQ(Call(VYRCC_CLEARLOGFILE, {N(0)}), (Answer{"status:2"}));
  EXPECT_EQ(Call(VYRCC_LOG, {N(5)}), (Answer{"status:2"}));
  EXPECT_EQ(Call(VYRCC_LOG, {T("")}), (Answer{"status:2"}));
  EXPECT_EQ(Call(VYRCC_OUTPUTTOCONSOLE, {N(5)}), (Answer{"status:2"}));
  EXPECT_EQ(Call(VYRCC_OUTPUTTOCONSOLE, {T("to the console")}), (Answer{"status:0"}));
  const std::string bad = std::to_string(DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(Call(VYRCC_LOG, {}), (Answer{"!", bad}));
  EXPECT_EQ(Call(VYRCC_STARTLOGFILE, {T("a"), N(1), N(2)}), (Answer{"!", bad}));
  EXPECT_EQ(Call(VYRCC_CLEARLOGFILE, {}), (Answer{"!", bad}));
}

}  // namespace
