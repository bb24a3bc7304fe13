// The process methods over a process list the test supplies, and this process's own id.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/registry_services.h"
#include "core/runtime/files.h"
#include "core/runtime/logging.h"
#include "method_call.h"
#include "platform/env.h"
#include "platform/process.h"
#include "platform/time.h"
#include "platform/user/user.h"
#include "services/methods/process_methods.h"

// Drives the process, window and program-starting methods through `Call`, which hands back an
// answer as texts. The status comes first and its values after it. "!" with an HRESULT means the
// call itself was refused, and "status:N" means the method answered a bare number. Fixtures put
// their own process list, log sink and sleep function into program-wide hooks, and each hook has
// to be set back to null before what it uses is gone. Child processes, folders and windows are
// real, so each fixture also ends or removes what it made.
extern char** environ;

namespace {

using vyr::services::methods_test::Answer;
using vyr::services::methods_test::Call;
using vyr::services::methods_test::N;
using vyr::services::methods_test::T;

class Processes : public ::testing::Test {
 protected:
  // Three fixed entries keep the expected ids independent of what runs on the machine. Returning
  // true says that the list could be read.
  void SetUp() override {
    VYRSetProcessSource([](std::vector<VYRProcessEntry>* out) {
      out->push_back(VYRProcessEntry{10, "/usr/bin/vyr-host"});
      out->push_back(VYRProcessEntry{20, "/usr/lib/vyr/helper"});
      out->push_back(VYRProcessEntry{30, "/opt/other/tool"});
      return true;
    });
  }
  // The hook outlives the fixture, so without this later tests would still see the made-up
  // processes.
  void TearDown() override { VYRSetProcessSource(nullptr); }
};

TEST_F(Processes, PatternListsSelectByExecutablePath) {
  struct Case {
    const char* patterns;
    Answer ids;
    // One text for each process: the path in quotes, a comma, then the id.
    Answer entries;
  };
  const Case cases[] = {
      {"*/vyr-host", {"0", "10"}, {"0", "\"/usr/bin/vyr-host\", 10"}},
      {"/usr/*", {"0", "10", "20"}, {"0", "\"/usr/bin/vyr-host\", 10", "\"/usr/lib/vyr/helper\", 20"}},
      {"*/tool,*/helper", {"0", "20", "30"}, {"0", "\"/usr/lib/vyr/helper\", 20", "\"/opt/other/tool\", 30"}},
      // One negated pattern: every process whose path does not match it.
      {"-/usr/*", {"0", "30"}, {"0", "\"/opt/other/tool\", 30"}},
      {"*/nothing", {"2"}, {"2"}},
      {"", {"2"}, {"2"}},
  };
  // Both methods must choose the same processes for a pattern; only the form of their answers
  // differs.
  for (const Case& c : cases) {
    EXPECT_EQ(Call(VYRCC_GETPROCESSIDBYPATH, {T(c.patterns)}), c.ids) << c.patterns;
    EXPECT_EQ(Call(VYRCC_ENUMRUNNINGPROCESSES, {T(c.patterns)}), c.entries) << c.patterns;
  }
}

TEST_F(Processes, UnreadableListAndWrongCounts) {
  // A source that returns false stands for a list that cannot be read. Even "*" then gives the
  // same status 2 as a pattern without a match.
  VYRSetProcessSource([](std::vector<VYRProcessEntry>*) { return false; });
  EXPECT_EQ(Call(VYRCC_GETPROCESSIDBYPATH, {T("*")}), (Answer{"2"}));
  // A wrong argument count is refused with an HRESULT, before any status is formed.
  const std::string bad = std::to_string(DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(Call(VYRCC_GETPROCESSIDBYPATH, {}), (Answer{"!", bad}));
  EXPECT_EQ(Call(VYRCC_ENUMRUNNINGPROCESSES, {T("*"), N(1)}), (Answer{"!", bad}));
  EXPECT_EQ(Call(VYRCC_GETCURRENTPROCESSID, {N(1)}), (Answer{"!", bad}));
}

// Calls the method chain directly because the type of the answer matters here: the id must arrive
// as VT_UI4, which an answer turned into texts would not show.
TEST(ProcessId, IsThisProcessAsAnUnsignedNumber) {
  DISPPARAMS params{nullptr, nullptr, 0, 0};
  VARIANT result;
  VariantInit(&result);
  CVYRDispatchEx* object = CVYRDispatchEx::Create(u"VYRCC", nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(VYRCCOwnMethodsInvoke(object, VYRCC_GETCURRENTPROCESSID, 0, DISPATCH_METHOD, &params, &result, nullptr,
                                  nullptr),
            S_OK);
  object->Release();
  EXPECT_EQ(result.vt, VT_UI4);
  EXPECT_EQ(result.ulVal, static_cast<ULONG>(getpid()));
}

}  // namespace

namespace {

// Gives the whole file byte for byte, or an empty text when the file cannot be opened.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ShellExecute : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/vyrshellXXXXXX";
    dir = mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string dir;
};

TEST_F(ShellExecute, ProgramGetsItsParametersAsACommandLineSplitsThem) {
  const std::string out = dir + "/args";
  struct Case {
    std::string parameters;
    std::string arguments;
  };
  // Backslashes count as escapes only in front of a quote. In the fifth row a\\b keeps both of its
  // backslashes, \" gives a plain quote, and the four before the last quoted part become two while
  // that quote still opens "d e". A doubled quote inside quotes gives one quote. The last row
  // shows that no shell reads the parameters: ; | $( ) and backquotes arrive as ordinary text.
  const Case cases[] = {
      {"a b  c", "[a][b][c]"},
      {"\"b c\" d", "[b c][d]"},
      {"x\"y z\"w", "[xy zw]"},
      {"\"say \"\"hi\"\"\"", "[say \"hi\"]"},
      {"a\\\\b \\\"q\\\" c\\\\\\\\\"d e\"", "[a\\\\b][\"q\"][c\\\\d e]"},
      {"; rm -rf / $(id) `id` | cat", "[;][rm][-rf][/][$(id)][`id`][|][cat]"},
  };
  for (const Case& c : cases) {
    // The script and its output file go in unquoted in front of the case's own parameters, so
    // neither path may contain a space.
    const std::string parameters = std::string(VYR_TEST_DATA_DIR) + "/print_args.sh " + out + " " + c.parameters;
    // The last argument, 1, waits for the program to end. The file read below is therefore
    // complete, and the second text of the answer is the exit code.
    EXPECT_EQ(Call(VYRCC_SHELLEXECUTE, {T("open"), T("/bin/sh"), T(parameters), T(""), N(1), N(0), N(1)}),
              (Answer{"0", "0"}))
        << c.parameters;
    EXPECT_EQ(ReadAll(out), c.arguments) << c.parameters;
  }
}

TEST_F(ShellExecute, WaitingGivesTheExitCode) {
  // A program that ends with 7 was still started properly: the status stays 0 and the exit code
  // follows it.
  EXPECT_EQ(Call(VYRCC_SHELLEXECUTE, {T(""), T("/bin/sh"), T("-c \"exit 7\""), T(""), N(1), N(0), N(1)}),
            (Answer{"0", "7"}));
  // Without waiting the answer comes at once.
  EXPECT_EQ(Call(VYRCC_SHELLEXECUTE, {T(""), T("/bin/true"), T(""), T(""), N(1), N(0), N(0)}), (Answer{"0"}));
}

TEST_F(ShellExecute, ProgramStartsInTheNamedFolder) {
  std::filesystem::create_directory(dir + "/work");
  // The shell writes its own working folder to a file, which proves where it was started; pwd adds
  // the line end expected below.
  EXPECT_EQ(Call(VYRCC_SHELLEXECUTE,
                 {T("open"), T("/bin/sh"), T("-c \"pwd > " + dir + "/where\""), T(dir + "/work"), N(1), N(0), N(1)}),
            (Answer{"0", "0"}));
  EXPECT_EQ(ReadAll(dir + "/where"), dir + "/work\n");
  // For a folder that does not exist the status is 2, followed by 267, the Windows error for an
  // invalid directory name.
  EXPECT_EQ(Call(VYRCC_SHELLEXECUTE, {T("open"), T("/bin/true"), T(""), T(dir + "/none"), N(1), N(0), N(1)}),
            (Answer{"2", "267"}));
}

TEST_F(ShellExecute, FailuresAreReportedAndNothingStarts) {
  // The first 2 is the method's status, the second the Windows error for a file not found. An
  // empty file name is reported the same way.
  EXPECT_EQ(Call(VYRCC_SHELLEXECUTE, {T("open"), T(dir + "/missing"), T(""), T(""), N(1), N(0), N(1)}),
            (Answer{"2", "2"}));
  EXPECT_EQ(Call(VYRCC_SHELLEXECUTE, {T("open"), T(""), T(""), T(""), N(1), N(0), N(1)}), (Answer{"2", "2"}));
  // Eight arguments are no valid form.
  EXPECT_EQ(Call(VYRCC_SHELLEXECUTE, {T("p"), T("open"), T("/bin/true"), T(""), T(""), N(1), N(0), N(1)}),
            (Answer{"2", "87"}));
  const std::string bad = std::to_string(DISP_E_BADPARAMCOUNT);
  // Six arguments are refused by their count, while the eight above pass that check and are
  // answered with status 2 and error 87, an invalid parameter.
  EXPECT_EQ(Call(VYRCC_SHELLEXECUTE, {T("open"), T("/bin/true"), T(""), T(""), N(1), N(0)}), (Answer{"!", bad}));
}

// Programs run as another local account; the log is read back for what it says and what it
// must never hold.
std::vector<std::string>& LogLines() {
  // Static, so that the log sink, a lambda without captures, can reach the lines.
  static std::vector<std::string> lines;
  return lines;
}

class ShellExecuteAsUser : public ShellExecute {
 protected:
  void SetUp() override {
    // The base comes first, since it makes the folder that the steps below open up.
    ShellExecute::SetUp();
    // The lines outlive each test, so those of an earlier one must go before the sink is set.
    LogLines().clear();
    VYRSetLogSink([](const char* text) { LogLines().push_back(text); });
    // A folder the other account may write its answer into.
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all | std::filesystem::perms::others_exec);
    out = dir + "/out";
    std::filesystem::create_directory(out);
    // Another account may pass through the outer folder by its execute bit but not list it or
    // write there; only this inner folder is open to everyone.
    std::filesystem::permissions(out, std::filesystem::perms::all);
  }
  void TearDown() override {
    VYRSetLogSink(nullptr);
    ShellExecute::TearDown();
  }
  std::string Log() const {
    std::string all;
    for (const std::string& line : LogLines()) all += line + "\n";
    return all;
  }
  std::string out;
};

// Distinctive enough that finding it in the log can only mean that the password was written there.
constexpr char kSecret[] = "pw-Secret-7391";

// Running as another account needs the helper beside the executable (the container's tests
// drive it through the real program); this test program has none beside it, so nothing runs
// whatever the password, and the password never reaches the log.
TEST_F(ShellExecuteAsUser, WithoutItsHelperNothingRunsAsAnotherAccount) {
  // The script would create this file, so its absence at the end shows that no shell ran in any of
  // the calls.
  const std::string marker = out + "/ran";
  const std::string script = "-c \"touch " + marker + "\"";
  // Nine arguments put the user and the password before the usual seven. An empty user fails with
  // 1326, the Windows logon failure.
  EXPECT_EQ(Call(VYRCC_SHELLEXECUTE, {T(""), T(kSecret), T("open"), T("/bin/sh"), T(script), T(""), N(1), N(0), N(1)}),
            (Answer{"2", "1326"}));
  // A user that is named gets 5, access denied, and the log has to give the reason.
  EXPECT_EQ(Call(VYRCC_SHELLEXECUTE,
                 {T("root"), T(kSecret), T("open"), T("/bin/sh"), T(script), T(""), N(1), N(0), N(1)}),
            (Answer{"2", "5"}));
  EXPECT_NE(Log().find("Logon refused, no helper may run programs as another user here"), std::string::npos) << Log();
  // A missing file is reported as error 2 and not as the refusal 5, so the file's absence takes
  // precedence over the missing helper.
  EXPECT_EQ(Call(VYRCC_SHELLEXECUTE,
                 {T("root"), T(kSecret), T("open"), T(dir + "/missing"), T(""), T(""), N(1), N(0), N(1)}),
            (Answer{"2", "2"}));
  EXPECT_FALSE(std::filesystem::exists(marker));
  // The log has gathered the lines of all three calls, so this one search covers them together.
  EXPECT_EQ(Log().find(kSecret), std::string::npos) << Log();
}

TEST(ShellGetPath, KnownFoldersAndUnknownKinds) {
  const Answer appData = Call(VYRCC_SHELLGETPATH, {N(CSIDL_APPDATA)});
  ASSERT_EQ(appData.size(), 2u);
  EXPECT_EQ(appData[0], "0");
  EXPECT_FALSE(appData[1].empty());
  // A kind that is not known gives the status alone, without an empty path after it.
  EXPECT_EQ(Call(VYRCC_SHELLGETPATH, {N(0x7777)}), (Answer{"2"}));
}

}  // namespace

namespace {

// Top-level windows of this process found by class and title, children by class and text.
class ProcessInfo : public ::testing::Test {
 protected:
  void SetUp() override {
    // Window classes stay registered after a test's windows are gone, so registering them once for
    // the whole program is enough.
    static bool registered = false;
    if (!registered) {
      for (const char* name : {"VYRProcInfoMain", "VYRProcInfoChild"}) {
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = name;
        RegisterClassA(&wc);
      }
      registered = true;
    }
    main = CreateWindowExA(0, "VYRProcInfoMain", "Main Title 7.1", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                           nullptr);
    child = CreateWindowExA(0, "VYRProcInfoChild", "Dial", WS_CHILD, 0, 0, 5, 5, main, nullptr, nullptr, nullptr);
  }
  // Destroying the main window destroys its child as well.
  void TearDown() override { DestroyWindow(main); }
  HWND main = nullptr;
  HWND child = nullptr;
};

TEST_F(ProcessInfo, WindowsAndChildrenNameTheirProcess) {
  const std::string self = std::to_string(getpid());
  struct Case {
    std::vector<vyr::services::methods_test::Arg> args;
    bool found;
  };
  // The arguments are the window's class and title, then the child's class and text. The number 0
  // in place of a class leaves it open, as in the rows that find the window by title alone or the
  // child by text alone. The child's class and text match whatever their case. A child that is
  // asked for and not found makes the whole search fail, even though its main window exists.
  const Case cases[] = {
      {{T("VYRProcInfoMain"), T("Main Title 7.1")}, true},
      {{T("VYRProcInfoMain"), T("Main Title 7.1"), T("vyrprocinfochild")}, true},
      {{T("VYRProcInfoMain"), T("Main Title 7.1"), T("VYRProcInfoChild"), T("DIAL")}, true},
      {{T("VYRProcInfoMain"), T("Main Title 7.1"), N(0), T("dial")}, true},
      {{N(0), T("Main Title 7.1")}, true},
      {{T("VYRProcInfoMain"), T("Main Title 7.1"), T("VYRProcInfoChild"), T("Hang up")}, false},
      {{T("VYRProcInfoMain"), T("Main Title 7.1"), T("Button")}, false},
      {{T("VYRProcInfoMain"), T("Another Title")}, false},
      {{T("OtherClass"), T("Main Title 7.1")}, false},
      // Without a title nothing is looked for.
      {{T("VYRProcInfoMain")}, false},
      {{T("VYRProcInfoMain"), N(0)}, false},
      // An empty title means the calling container's window; this object has none.
      {{T(""), T("")}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Call(VYRCC_GETPROCESSINFO, c.args), c.found ? (Answer{"0", self}) : (Answer{"2"})) << c.args.size();
  }
  // A container's object answers for its own window.
  VARIANT args[2];
  VariantFromString(&args[1], "");
  VariantFromString(&args[0], "");
  DISPPARAMS params{args, nullptr, 2, 0};
  VARIANT result;
  VariantInit(&result);
  // The object now gets a window, so the same empty class and title that found nothing above lead
  // to this process.
  CVYRDispatchEx* object = CVYRDispatchEx::Create(u"VYRCC", main, nullptr, nullptr, 0);
  EXPECT_EQ(VYRCCOwnMethodsInvoke(object, VYRCC_GETPROCESSINFO, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr),
            S_OK);
  object->Release();
  // Element 0 is the status, element 1 the process id.
  LONG index = 1;
  VARIANT id;
  VariantInit(&id);
  ASSERT_EQ(result.vt, VT_ARRAY | VT_VARIANT);
  SafeArrayGetElement(result.parray, &index, &id);
  EXPECT_EQ(VariantToInteger(id), getpid());
  VariantClear(&id);
  VariantClear(&result);
  for (VARIANT& v : args) VariantClear(&v);
  const std::string bad = std::to_string(DISP_E_BADPARAMCOUNT);
  // One to four arguments are accepted; none and five lie just outside that range.
  EXPECT_EQ(Call(VYRCC_GETPROCESSINFO, {}), (Answer{"!", bad}));
  EXPECT_EQ(Call(VYRCC_GETPROCESSINFO, {T("a"), T("b"), T("c"), T("d"), T("e")}), (Answer{"!", bad}));
}

}  // namespace

namespace {

// The sleep function is a lambda without captures and finds the clock through this pointer, which
// is good only while the clock of the test below exists.
platform::ManualClock* gWaitClock = nullptr;

// A child that runs until it is ended; collected when the test ends.
class Child : public ::testing::Test {
 protected:
  void SetUp() override {
    // Ten minutes is far longer than the test, so the child cannot end by itself in the middle of
    // it.
    char* argv[] = {const_cast<char*>("/bin/sleep"), const_cast<char*>("600"), nullptr};
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ), 0);
  }
  void TearDown() override {
    if (pid <= 0) return;  // none started, or collected already: -1 would signal every process
    // Signalling a child that has already ended does no harm: its id cannot be given to another
    // process before waitpid below collects it.
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
  }
  pid_t pid = -1;
};

TEST_F(Child, WaitRunsOutWhileItRunsAndEndsOnceItWasEnded) {
  {
    // The time runs out on the clock in use; waits move it instead of the time.
    platform::ManualClock clock(1000);
    platform::ScopedClockOverride use(&clock);
    gWaitClock = &clock;
    VYRSetRetrySleep([](DWORD ms) { gWaitClock->AdvanceMs(ms); });
    // Each sleep moves the clock from 1000 towards 1500, so the 500 ms run out without real
    // waiting.
    EXPECT_EQ(Call(VYRCC_WAITPROCESSTOCLOSE, {N(pid), N(500), N(1)}), (Answer{"status:2"}));
    EXPECT_EQ(Call(VYRCC_WAITPROCESSTOCLOSE, {N(pid), N(0), N(0)}), (Answer{"status:2"}));
    EXPECT_GE(clock.MonotonicMs(), 1500u);
    // The hook must go before the block ends, since it would otherwise advance a clock that no
    // longer exists.
    VYRSetRetrySleep(nullptr);
  }
  EXPECT_EQ(Call(VYRCC_TERMINATEPROCESS, {N(pid), N(0)}), (Answer{"status:0"}));
  // Ended (not yet collected by this test, its parent) counts as closed.
  EXPECT_EQ(Call(VYRCC_WAITPROCESSTOCLOSE, {N(pid), N(-1), N(1)}), (Answer{"status:0"}));
}

// Ids that would name a process group or every process are never signalled.
TEST(TerminateProcess, RefusesIdsThatNameNoSingleProcess) {
  // For kill, 0 means the caller's own group, -1 every process it may signal and -2 the group 2,
  // while 1 is the system's first process.
  for (long id : {0L, 1L, -1L, -2L}) EXPECT_EQ(Call(VYRCC_TERMINATEPROCESS, {N(id), N(0)}), (Answer{"status:2"})) << id;
  EXPECT_EQ(Call(VYRCC_WAITPROCESSTOCLOSE, {N(0), N(0), N(1)}), (Answer{"status:2"}));
  EXPECT_EQ(Call(VYRCC_WAITPROCESSTOCLOSE, {N(-5), N(0), N(1)}), (Answer{"status:2"}));
  const std::string bad = std::to_string(DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(Call(VYRCC_TERMINATEPROCESS, {N(5)}), (Answer{"!", bad}));
  EXPECT_EQ(Call(VYRCC_WAITPROCESSTOCLOSE, {N(5), N(0)}), (Answer{"!", bad}));
  EXPECT_EQ(Call(VYRCC_RESTARTSYSTEMICONCACHE, {}), (Answer{"status:0"}));
  EXPECT_EQ(Call(VYRCC_RESTARTSYSTEMICONCACHE, {N(1)}), (Answer{"!", bad}));
}

}  // namespace
