// The log file byte for byte: the column prefix and its markers, the style prefixes, section
// dashes, banners, indentation, secret spans, pending lines and the file frames.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/log.h"
#include "core/runtime/crypto.h"
#include "core/runtime/files.h"
#include "core/startup.h"
#include "platform/kernel.h"
#include "platform/error.h"
#include "test_support.h"

namespace {

const std::string kPrefix0 = "       000000AB 14:07:09 000000.000 000000.000 - ";

std::string Enciphered(const std::string& text, const char* key) {
  std::vector<char> buf(text.size() + 16, 0);
  std::memcpy(buf.data(), text.data(), text.size());
  char* out = EncryptToBase64Text(buf.data(), buf.size(), key);
  std::string s = out != nullptr ? out : "";
  std::free(out);
  return s;
}

}  // namespace

TEST(Log, LinesAreWrittenInTheExactLayout) {
  platform::ManualClock clock(1000);
  platform::ScopedClockOverride use(&clock);
  SetFixedTime(clock);
  ScratchFolder dir;
  VYRCCLogTarget target;
  target.SetStartBanner("VYRCC Location: \"x\"\r\nbanner line\r\n");
  // Lines before the file opens wait and follow the start frame in their order.
  VYRCCLogWriteLine("early one", &target, 0xAB);
  VYRCCLogWriteLine("early two", &target, 0xAB);
  EXPECT_EQ(target.PendingCount(), 2u);
  ASSERT_EQ(target.Open(dir.WinFile("run.log").c_str(), 1), 1);
  EXPECT_EQ(target.Open(dir.WinFile("other.log").c_str(), 1), 0);  // already open
  ASSERT_EQ(target.FlushPending(), 1);
  SetLastError(1234);
  VYRCCLogWriteLine("hello", &target, 0xAB);
  EXPECT_EQ(GetLastError(), 1234u);  // a log call keeps the caller's last error
  clock.AdvanceMs(300);
  VYRCCLogWriteLine("Open FAILED here", &target, 0xAB);
  VYRCCLogWriteLine("!careful", &target, 0xAB);
  VYRCCLogWriteLine("-abcdefghijklmnopqrst", &target, 0xAB);
  const std::string longSection = "-" + std::string(100, 'x');
  VYRCCLogWriteLine(longSection.c_str(), &target, 0xAB);
  VYRCCLogWriteLine("~short", &target, 0xAB);
  VYRCCLogWriteLine(".raw", &target, 0xAB);
  VYRCCLogWriteLine("two\nlines", &target, 0xAB);
  // The line break ahead of the text is written before the prefix; the indentation that the
  // break received stays with the text.
  VYRCCLogWriteLine("\r\nafter break", &target, 0xAB);
  VYRCCLogWriteLine("\xFFtagged", &target, 0xAB);
  VYRCCLogWriteLine("@plain", &target, 0xAB);
  VYRCCLogWriteLine(">>not console", &target, 0xAB);
  ASSERT_EQ(target.Close(), 1);
  EXPECT_EQ(target.Close(), 0);

  const std::string p300 = "       000000AB 14:07:09 000000.300 000000.300 - ";
  const std::string pLater = "       000000AB 14:07:09 000000.000 000000.300 - ";
  std::string expected =
      "       [STARTED] 05/03/2024 14:07:09:123\r\n"
      "       VYRCC Location: \"x\"\r\n"
      "       banner line\r\n" +
      kPrefix0 + "early one\r\n" + kPrefix0 + "early two\r\n" + kPrefix0 + "hello\r\n" +
      "[!][$] 000000AB 14:07:09 000000.300 000000.300 - Open FAILED here\r\n" +
      std::string(42, ' ') + "--- WARNING " + std::string(100, '-') + "\r\n" + pLater + "careful\r\n" +
      std::string(42, ' ') + std::string(112, '-') + "\r\n" + pLater + "-- abcdefghijklmnopqrst " +
      std::string(140, '-') + "\r\n" + pLater + "-- " + std::string(100, 'x') + "\r\n" +
      std::string(46, ' ') + "   short\r\n" + "raw\r\n" + pLater + "two\n       lines\r\n" + "\r\n" + pLater +
      "       after break\r\n" + pLater + "[VYR] tagged\r\n" + pLater + "plain\r\n" + pLater + ">>not console\r\n" +
      "       [CLOSED] 05/03/2024 14:07:09:423\r\n";
  EXPECT_EQ(ReadFile(dir.File("run.log")), expected);
}

// Inside the container a line is code-page 1252 text; the file holds it as UTF-8 with the
// same layout, so that the fatal box's accented words read right in a terminal.
TEST(Log, AccentedTextReachesTheFileAsUtf8) {
  platform::ManualClock clock(1000);
  platform::ScopedClockOverride use(&clock);
  SetFixedTime(clock);
  ScratchFolder dir;
  VYRCCLogTarget target;
  VYRCCLogWriteLine("waiting: execu\xE7\xE3o", &target, 0xAB);
  ASSERT_EQ(target.Open(dir.WinFile("utf8.log").c_str(), 1), 1);
  ASSERT_EQ(target.FlushPending(), 1);
  VYRCCLogWriteLine("C\xF3" "digo: VYRCC.0014 \x80 t\xE9" "cnico", &target, 0xAB);
  ASSERT_EQ(target.Close(), 1);
  const std::string file = ReadFile(dir.File("utf8.log"));
  EXPECT_NE(file.find(kPrefix0 + "waiting: execu\xC3\xA7\xC3\xA3o\r\n"), std::string::npos) << file;
  EXPECT_NE(file.find(kPrefix0 + "C\xC3\xB3" "digo: VYRCC.0014 \xE2\x82\xAC t\xC3\xA9" "cnico\r\n"), std::string::npos)
      << file;
}

TEST(Log, SecretSpansNeverReachTheFileInClear) {
  platform::ManualClock clock(1000);
  platform::ScopedClockOverride use(&clock);
  SetFixedTime(clock);
  ScratchFolder dir;
  VYRCCLogTarget target;
  ASSERT_EQ(target.Open(dir.WinFile("s.log").c_str(), 1), 1);
  VYRCCLogWriteLine("pw={{\\\"hunter2\", \"k3y\"/}} end", &target, 0xAB);
  // Without a key of its own the span takes the package password; with none the secret is dropped.
  VYRCCSetLogSecretKey("");
  VYRCCLogWriteLine("a {{\\topsecret/}} b", &target, 0xAB);
  VYRCCSetLogSecretKey("pkgpass");
  VYRCCLogWriteLine("c {{\\topsecret/}} d", &target, 0xAB);
  VYRCCSetLogSecretKey("");
  VYRCCLogWriteLine("open {{\\only", &target, 0xAB);
  target.Close();
  std::string file = ReadFile(dir.File("s.log"));
  EXPECT_EQ(file.find("hunter2"), std::string::npos);
  EXPECT_EQ(file.find("topsecret"), std::string::npos);
  EXPECT_NE(file.find(kPrefix0 + "pw={{\\" + Enciphered("hunter2", "k3y") + "/}} end\r\n"), std::string::npos);
  EXPECT_NE(file.find(kPrefix0 + "a {{\\/}} b\r\n"), std::string::npos);
  EXPECT_NE(file.find(kPrefix0 + "c {{\\" + Enciphered("topsecret", "pkgpass") + "/}} d\r\n"), std::string::npos);
  EXPECT_NE(file.find(kPrefix0 + "open {{\\only\r\n"), std::string::npos);
}

TEST(Log, ReopeningAnExistingFileWithoutRecreateAppendsAfterABreak) {
  platform::ManualClock clock(1000);
  platform::ScopedClockOverride use(&clock);
  SetFixedTime(clock);
  ScratchFolder dir;
  {
    VYRCCLogTarget first;
    first.Open(dir.WinFile("a.log").c_str(), 1);
    VYRCCLogWriteLine("one", &first, 0xAB);
  }
  VYRCCLogTarget second;
  ASSERT_EQ(second.Open(dir.WinFile("a.log").c_str(), 0), 1);
  VYRCCLogWriteLine("two", &second, 0xAB);
  ASSERT_EQ(second.Restart(), 1);
  second.Close();
  EXPECT_EQ(ReadFile(dir.File("a.log")),
            "       [RESTARTED] 05/03/2024 14:07:09:123\r\n       [CLOSED] 05/03/2024 14:07:09:123\r\n");
  // A file that cannot be created leaves the target closed and keeps lines pending.
  VYRCCLogTarget broken;
  { std::ofstream(dir.File("plain")) << "x"; }
  EXPECT_EQ(broken.Open((dir.WinFile("plain") + "\\x.log").c_str(), 1), 0);
  VYRCCLogWriteLine("kept", &broken, 0xAB);
  EXPECT_EQ(broken.PendingCount(), 1u);
  EXPECT_EQ(VYRCCLogMessageTo(&broken, "dropped %d", 1), 0);
}

TEST(Log, VersionBannerNamesVersionsAndCodePage) {
  EXPECT_EQ(VYRCCVersionBanner().rfind("VYRCC Version: 3.1.600 - VYR Version: 2.1 - Windows version: 6.1.", 0), 0u);
  EXPECT_NE(VYRCCVersionBanner().find(" - Code Page: 1252"), std::string::npos);
}

namespace {

// A mounted package that serves one file, "app.log" under the scratch folder.
std::string g_servedPath;
int g_virtualCloses = 0;
int g_virtualHandleTag = 0;
HANDLE VirtualOpen(const char* path) {
  return g_servedPath == path ? reinterpret_cast<HANDLE>(&g_virtualHandleTag) : nullptr;
}
bool VirtualIsHandle(HANDLE h) { return h == reinterpret_cast<HANDLE>(&g_virtualHandleTag); }
DWORD VirtualSize(HANDLE) { return 0; }
BOOL VirtualRead(HANDLE, void*, DWORD, DWORD* read) {
  *read = 0;
  return TRUE;
}
BOOL VirtualClose(HANDLE* h) {
  g_virtualCloses++;
  *h = INVALID_HANDLE_VALUE;
  return TRUE;
}
const VYRVirtualFileOps kOneFile = {VirtualOpen, VirtualIsHandle, VirtualSize, VirtualRead, VirtualClose};

}  // namespace

TEST(Log, APathThatNamesAPackageFileOpensButNeverWrites) {
  platform::ManualClock clock(1000);
  platform::ScopedClockOverride use(&clock);
  SetFixedTime(clock);
  ScratchFolder dir;
  // A real file of the same name beside it must survive the re-creating open.
  { std::ofstream(dir.File("app.log")) << "on disk"; }
  g_servedPath = dir.WinFile("app.log");
  g_virtualCloses = 0;
  VYRSetVirtualFileOps(&kOneFile);
  VYRCCLogTarget target;
  VYRCCLogWriteLine("before", &target, 0xAB);
  ASSERT_EQ(target.Open(g_servedPath.c_str(), 1), 1);
  EXPECT_TRUE(target.IsOpen());
  EXPECT_EQ(target.FlushPending(), 1);
  SetLastError(0);
  EXPECT_EQ(target.Write("line\r\n"), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  SetLastError(77);
  VYRCCLogWriteLine("lost", &target, 0xAB);
  EXPECT_EQ(GetLastError(), 77u);  // the log entry still keeps the caller's last error
  EXPECT_EQ(target.Restart(), 0);
  const int closesBefore = g_virtualCloses;  // probing the path opens and closes it too
  EXPECT_EQ(target.Close(), 1);
  EXPECT_EQ(g_virtualCloses, closesBefore + 1);
  EXPECT_EQ(target.Close(), 0);
  VYRSetVirtualFileOps(nullptr);
  EXPECT_EQ(ReadFile(dir.File("app.log")), "on disk");
}

namespace {
struct Registered {
  std::string name;
  int32_t kind;
  void* object;
};
std::vector<Registered> g_registered;
void RegisterNamed(const char* name, int32_t kind, void* object) { g_registered.push_back({name, kind, object}); }
}  // namespace

TEST(Profiler, TheStartupProfilerIsReachableByItsProcessName) {
  VYRCCHooks().registerNamedObject = RegisterNamed;
  VYRProfiler* profiler = VYRCCCreateStartupProfiler();
  VYRProfiler* again = VYRCCCreateStartupProfiler();
  VYRCCHooks().registerNamedObject = nullptr;
  ASSERT_NE(profiler, nullptr);
  EXPECT_EQ(again, profiler);
  EXPECT_EQ(profiler->Name(), "VYRCC");
  char expected[64];
  std::snprintf(expected, sizeof expected, "VYRCC.PROFILER.%08X.VYRCC", static_cast<unsigned>(GetCurrentProcessId()));
  ASSERT_EQ(g_registered.size(), 1u);  // made and registered once
  EXPECT_EQ(g_registered[0].name, expected);
  EXPECT_EQ(g_registered[0].kind, 19);
  EXPECT_EQ(g_registered[0].object, profiler);
}
