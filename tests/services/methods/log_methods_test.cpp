// The log methods over real files: script lines with "%" kept, one open log per process, a
// file that is not a log never deleted or written into, restart and console lines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/debug_window.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/waits.h"
#include "core/runtime/variants.h"
#include "platform/safearray.h"
#include "platform/time.h"
#include "method_call.h"
#include "services/methods/log_methods.h"
#include "services/net/monitor_objects.h"

namespace {

using vyr::services::methods_test::Answer;
using vyr::services::methods_test::Call;
using vyr::services::methods_test::N;
using vyr::services::methods_test::T;

// Binary mode keeps the line ends as written. A file that can't be opened reads as an empty
// string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The log target is one per process, so a log left open by one test would make the next start
// answer 105. Each test therefore gets its own folder and ends with the log closed.
class Log : public ::testing::Test {
 protected:
  void SetUp() override {
    VYRCCInstallLogSink();
    char tmpl[] = "/tmp/vyrlogXXXXXX";
    dir = mkdtemp(tmpl);
  }
  void TearDown() override {
    // Closed before the folder goes, so that no open log points into a deleted folder.
    VYRCCDefaultLogTarget().Close();
    std::filesystem::remove_all(dir);
  }
  std::string dir;
};

TEST_F(Log, ScriptLinesKeepPercentSignsAndASecondStartAnswers105) {
  // The "logs" folder doesn't exist yet, so starting the log has to create it.
  const std::string path = dir + "/logs/run.log";
  const Answer started = Call(VYRCC_STARTLOGFILE, {T(path)});
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[0], "0");
  // While a log is open, another start answers 105 with the same second element as the first
  // start, and the new path is not touched.
  EXPECT_EQ(Call(VYRCC_STARTLOGFILE, {T(dir + "/other.log")}), (Answer{"105", started[1]}));
  EXPECT_FALSE(std::filesystem::exists(dir + "/other.log"));
  // The text must never be used as a format string: "%s" and "%n" have no arguments behind them,
  // and "%%" must stay two characters.
  EXPECT_EQ(Call(VYRCC_LOG, {T("100% done %s %n %%")}), (Answer{"status:0"}));
  EXPECT_EQ(Call(VYRCC_APPENDTOLOG, {T("second line")}), (Answer{"status:0"}));
  // Closing before reading makes sure that the lines are in the file and not in a buffer.
  VYRCCDefaultLogTarget().Close();
  const std::string text = ReadAll(path);
  // rfind with position 0 is a test for "starts with": the marker must be the very first text of
  // the file.
  EXPECT_EQ(text.rfind("       [STARTED] ", 0), 0u);
  EXPECT_NE(text.find("[VYR] 100% done %s %n %%"), std::string::npos) << text;
  EXPECT_NE(text.find("[VYR] second line"), std::string::npos) << text;
}

TEST_F(Log, AFileThatIsNotALogIsNeitherDeletedNorWritten) {
  const std::string path = dir + "/notes.txt";
  std::ofstream(path, std::ios::binary) << "keep me\n";
  // A refused start gives the status alone, without the second element of a successful one.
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
  // Clearing works on the open log: the earlier line disappears, the file now begins with the
  // restart marker, and logging goes on without a new start.
  EXPECT_EQ(Call(VYRCC_CLEARLOGFILE, {N(0)}), (Answer{"status:0"}));
  Call(VYRCC_LOG, {T("after the restart")});
  VYRCCDefaultLogTarget().Close();
  const std::string text = ReadAll(path);
  EXPECT_EQ(text.find("before the restart"), std::string::npos) << text;
  EXPECT_EQ(text.rfind("       [RESTARTED] ", 0), 0u) << text;
  EXPECT_NE(text.find("after the restart"), std::string::npos) << text;
}

TEST_F(Log, MissingTextsClosedLogAndWrongCounts) {
  // No log is open in this test, so there is nothing to clear.
  EXPECT_EQ(Call(VYRCC_CLEARLOGFILE, {N(0)}), (Answer{"status:2"}));
  EXPECT_EQ(Call(VYRCC_LOG, {N(5)}), (Answer{"status:2"}));
  EXPECT_EQ(Call(VYRCC_LOG, {T("")}), (Answer{"status:2"}));
  EXPECT_EQ(Call(VYRCC_OUTPUTTOCONSOLE, {N(5)}), (Answer{"status:2"}));
  // Console lines don't depend on an open log: a text succeeds here, while the number above was
  // refused.
  EXPECT_EQ(Call(VYRCC_OUTPUTTOCONSOLE, {T("to the console")}), (Answer{"status:0"}));
  const std::string bad = std::to_string(DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(Call(VYRCC_LOG, {}), (Answer{"!", bad}));
  EXPECT_EQ(Call(VYRCC_STARTLOGFILE, {T("a"), N(1), N(2)}), (Answer{"!", bad}));
  EXPECT_EQ(Call(VYRCC_CLEARLOGFILE, {}), (Answer{"!", bad}));
}

}  // namespace

namespace {

// Invokes a method; the answer's elements (the caller clears them).
std::vector<VARIANT> Invoke(DISPID id, std::vector<VARIANT> args) {
  // A shallow copy in reverse order, as DISPPARAMS wants the last argument first. Only args owns
  // the values and is cleared after the call, so a caller who needs a handle again must pass a
  // Copy of it.
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  VARIANT result;
  VariantInit(&result);
  CVYRDispatchEx* object = CVYRDispatchEx::Create(u"VYRCC", nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(VYRCCOwnMethodsInvoke(object, id, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr), S_OK);
  object->Release();
  for (VARIANT& v : args) VariantClear(&v);
  std::vector<VARIANT> out;
  // A plain number owns no memory, so it can be returned without clearing the result.
  if (result.vt == VT_I4) return {result};
  LONG high = -1;
  if (result.vt == (VT_ARRAY | VT_VARIANT)) SafeArrayGetUBound(result.parray, 1, &high);
  for (LONG i = 0; i <= high; ++i) {
    VARIANT item;
    VariantInit(&item);
    SafeArrayGetElement(result.parray, &i, &item);
    // Ownership moves to the returned vector, which is why the item isn't cleared here as it is in
    // Call.
    out.push_back(item);
  }
  VariantClear(&result);
  return out;
}

VARIANT Text(const char* text) {
  VARIANT v;
  VariantFromString(&v, text);
  return v;
}
VARIANT Number(LONG n) {
  VARIANT v;
  VariantFromLong(&v, n);
  return v;
}
VARIANT Copy(const VARIANT& source) {
  VARIANT v;
  // VariantCopy clears its target first, so the target must be initialised or random memory would
  // be freed.
  VariantInit(&v);
  VariantCopy(&v, &source);
  return v;
}

// Seconds since the mark of the handle's profiler (re-marking when asked); -1 when refused.
double Seconds(const VARIANT& handle, bool remark) {
  std::vector<VARIANT> info = Invoke(VYRCC_GETPROFILERINFO, {Copy(handle), Number(remark ? 1 : 0)});
  // A good answer is status 0 followed by the seconds as a double. Any other shape, such as a lone
  // status, becomes -1.
  const double seconds = info.size() == 2 && VariantToInteger(info[0]) == 0 ? info[1].dblVal : -1;
  for (VARIANT& v : info) VariantClear(&v);
  return seconds;
}

TEST(Profilers, OneProfilerPerNameSharedByItsHandles) {
  // Time moves only when the test advances it, which makes the seconds exact. The override ends
  // with the test's scope.
  platform::ManualClock clock(1000);
  platform::ScopedClockOverride use(&clock);
  std::vector<VARIANT> first = Invoke(VYRCC_CREATEPROFILER, {Text("calls")});
  std::vector<VARIANT> second = Invoke(VYRCC_CREATEPROFILER, {Text("calls")});
  std::vector<VARIANT> other = Invoke(VYRCC_CREATEPROFILER, {Text("media")});
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(second.size(), 2u);
  ASSERT_EQ(other.size(), 2u);
  EXPECT_EQ(first[1].vt, VT_DISPATCH);
  clock.AdvanceMs(1500);
  EXPECT_DOUBLE_EQ(Seconds(first[1], false), 1.5);
  EXPECT_DOUBLE_EQ(Seconds(other[1], false), 1.5);
  // Resetting through one handle resets the profiler of the name, not another name's.
  std::vector<VARIANT> reset = Invoke(VYRCC_RESETPROFILER, {Copy(second[1])});
  EXPECT_EQ(VariantToInteger(reset[0]), 0);
  clock.AdvanceMs(250);
  // 250 ms after the reset made through the second handle, the first handle reads 0.25. This read
  // also sets a new mark.
  EXPECT_DOUBLE_EQ(Seconds(first[1], true), 0.25);
  clock.AdvanceMs(100);
  // Counted from the mark set by the read above, through the other handle: 100 ms, not 350.
  EXPECT_DOUBLE_EQ(Seconds(second[1], false), 0.1);
  // Neither reset nor re-marked, so it holds the full 1500 + 250 + 100 ms.
  EXPECT_DOUBLE_EQ(Seconds(other[1], false), 1.85);
  // The elements include handles to the profilers, and clearing them releases these.
  for (auto* list : {&first, &second, &other, &reset})
    for (VARIANT& v : *list) VariantClear(&v);
}

TEST(Profilers, EmptyNamesAndOtherValuesAreRefused) {
  std::vector<VARIANT> none = Invoke(VYRCC_CREATEPROFILER, {Text("")});
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(VariantToInteger(none[0]), 2);
  // A plain number is no profiler handle, so the call answers no seconds and the helper gives -1.
  EXPECT_EQ(Seconds(Number(7), false), -1);
  std::vector<VARIANT> reset = Invoke(VYRCC_RESETPROFILER, {Text("x")});
  EXPECT_EQ(VariantToInteger(reset[0]), 2);
  for (VARIANT& v : reset) VariantClear(&v);
  EXPECT_EQ(Call(VYRCC_GETPROFILERINFO, {N(1)}), (Answer{"!", std::to_string(DISP_E_BADPARAMCOUNT)}));
}

}  // namespace

namespace {

// Lines for the debug window reach the row they name; the window shows again when asked.
TEST(DebugWindow, LinesReachTheirRowAndTheWindowShows) {
  HWND window = VYRCCShowDebugWindow(nullptr);
  ASSERT_NE(window, nullptr);
  // The methods find the debug window through this global, so the test has to store it there
  // itself.
  VYRGlobals().debugWindow = window;
  // The first text gets "[VYR] " in front, the second starts with "#" and is shown without it.
  // Percent signs stay in both.
  EXPECT_EQ(Call(VYRCC_OUTPUTDEBUGSTRING, {N(0), N(6), T("calls: 100% %s")}), (Answer{"status:0"}));
  EXPECT_EQ(Call(VYRCC_OUTPUTDEBUGSTRING, {N(0), N(7), T("#as it is")}), (Answer{"status:0"}));
  EXPECT_EQ(Call(VYRCC_OUTPUTDEBUGSTRING, {N(0), N(8), N(3)}), (Answer{"status:2"}));
  // Lets the window handle its waiting messages, so that the rows are read after the lines have
  // arrived.
  DrainPendingMessages(nullptr);
  std::string text;
  bool bold = false;
  ASSERT_TRUE(VYRCCDebugWindowRow(window, 6, &text, &bold));
  EXPECT_EQ(text, "[VYR] calls: 100% %s");
  ASSERT_TRUE(VYRCCDebugWindowRow(window, 7, &text, &bold));
  EXPECT_EQ(text, "#as it is");
  // Hidden first, otherwise the visibility check below would pass without the method doing
  // anything.
  ShowWindow(window, SW_HIDE);
  EXPECT_EQ(Call(VYRCC_SHOWDEBUGWINDOW, {}), (Answer{"status:0"}));
  EXPECT_TRUE(IsWindowVisible(window));
  // Taken out of the global before the window is destroyed, so that the calls below can't reach a
  // dead window.
  VYRGlobals().debugWindow = nullptr;
  DestroyWindow(window);
  // Without a debug window the lines go nowhere.
  EXPECT_EQ(Call(VYRCC_OUTPUTDEBUGSTRING, {N(0), N(6), T("lost")}), (Answer{"status:0"}));
  EXPECT_EQ(Call(VYRCC_SHOWDEBUGWINDOW, {N(1)}), (Answer{"!", std::to_string(DISP_E_BADPARAMCOUNT)}));
}

}  // namespace

namespace {

TEST(TestMethod, SetsTheFlagsTheHostMonitorsRead) {
  EXPECT_EQ(Call(VYRCC_SETTESTMETHOD, {N(2)}), (Answer{"status:0"}));
  EXPECT_EQ(VYRTestMethodFlags(), 2);
  // The flags are kept for the process, so they go back to 0 and other tests don't run with them.
  EXPECT_EQ(Call(VYRCC_SETTESTMETHOD, {N(0)}), (Answer{"status:0"}));
  EXPECT_EQ(VYRTestMethodFlags(), 0);
}

}  // namespace
