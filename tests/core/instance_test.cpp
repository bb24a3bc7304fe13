// Commands between instances through a real shared block and the main window procedure: the
// block layout byte for byte, USER, GETINFO and instance messages with their answers, and a
// sender that announces a larger block than it made.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "core/globals.h"
#include "core/instance.h"
#include "core/main_window.h"
#include "core/script_events.h"
#include "core/waits.h"
#include "core/window_classes.h"
#include "platform/file.h"
#include "platform/kernel.h"

namespace {

// Answers are chosen by the message text, so one handler covers all three answer kinds. The
// numeric case adds 1000 to the id in args[0], which ties an answer to its command: id 7 gives
// 1007. False leaves other events unanswered.
bool TestHandler(const char* name, const std::vector<std::string>& args, DWORD, VYRScriptAnswer* a) {
  std::string n = name;
  if (n == "VYROnVYRCCMessage" && args.size() == 2) {
    if (args[1] == "text?") {
      a->kind = VYRScriptAnswer::Text;
      a->text = "pong-pong-pong";
    } else if (args[1] == "bool?") {
      a->kind = VYRScriptAnswer::Boolean;
      a->value = 1;
    } else {
      a->kind = VYRScriptAnswer::Integer;
      a->value = static_cast<LONG>(std::stol(args[0]) + 1000);
    }
    return true;
  }
  if (n == "VYROnVYRCCInstanceMsg") {
    a->kind = VYRScriptAnswer::Integer;
    a->value = args[0] == "/foreground=true" ? VYRACTION_CANCEL : 0;
    return true;
  }
  return false;
}

// A running copy on a thread of its own: main window, instance identifier, message loop.
struct RunningCopy {
  std::thread thread;
  std::atomic<HWND> window{nullptr};
  explicit RunningCopy(const std::string& instance) {
    // The class must exist before the thread starts, because its first step creates a window of
    // it.
    VYRCCRegisterMainWindowClass(VYRCCMainWindowProc);
    thread = std::thread([this, instance] {
      // Windows delivers messages to the thread that created the window, so creation and message
      // loop share this thread.
      HWND w = CreateWindowExA(0, kVYRCCMainWindowClass, "", WS_POPUP, -1024, -1024, 10, 10, nullptr,
                               nullptr, nullptr, nullptr);
      VYRCCCreateInstanceID(instance);
      // Stored only after the identifier is made: the constructor waits for this value, and tests
      // look the window up by title as soon as it returns.
      window = w;
      RunMessageLoop(w, nullptr);
    });
    while (window.load() == nullptr) std::this_thread::yield();
  }
  ~RunningCopy() {
    PostMessageA(window, CMSG_CLOSEWINDOW, 0, 0);
    thread.join();
    // The global would otherwise keep the handle of a finished copy for later tests.
    VYRGlobals().mainWindow = nullptr;
  }
};

}  // namespace

TEST(InstanceBlock, HeaderAndMessageAreWrittenFieldByField) {
  uint8_t block[32];
  // The non-zero fill exposes any header byte or terminator that is left unwritten.
  std::memset(block, 0xEE, sizeof block);
  VYRCCIPCWriteBlock(block, 0x00010002, "abcdefg", 7);
  // Little-endian fields: build 600 is 0x258, stored as 0x58, 2, and command 0x00010002 as 2, 0,
  // 1, 0 at offset 12. The 24-byte header, seven characters and terminator fill the 32 bytes
  // exactly.
  const uint8_t expected[32] = {3, 0, 0, 0, 1, 0, 0, 0, 0x58, 2, 0, 0, 2, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                'a', 'b', 'c', 'd', 'e', 'f', 'g', 0};
  EXPECT_EQ(std::memcmp(block, expected, sizeof block), 0);
  EXPECT_EQ(VYRCCInstanceTitle("app").size(), 77u + 3);
  EXPECT_EQ(VYRCCIPCBlockName("T"), "Local\\VYRCC.T");
  EXPECT_EQ(VYRCCInstanceTitle(std::string(200, 'n')).size(), 277u);  // long names are not cut
  char pid[16];
  std::snprintf(pid, sizeof pid, "%08X", GetCurrentProcessId());
  // The backslash becomes a dash, since Windows reads a backslash in an object name as a namespace
  // separator. Passing true puts zeros in place of the process id.
  EXPECT_EQ(VYRCCNamedObjectName("a\\b", "PROFILER", false), std::string("VYRCC.PROFILER.") + pid + ".a-b");
  EXPECT_EQ(VYRCCNamedObjectName("x", "VYREVENT", true), "VYRCC.VYREVENT.00000000.x");
}

TEST(InstanceCommands, UserGetInfoAndInstanceMessagesAreAnswered) {
  VYRSetMainContainerEventHandler(TestHandler);
  RunningCopy copy("UnitTestInstance");
  std::string title = VYRCCInstanceTitle("UnitTestInstance");
  HWND target = FindWindowExA(nullptr, nullptr, kVYRCCMainWindowClass, title.c_str());
  ASSERT_EQ(target, copy.window.load());

  char text[32] = "text?";
  VYRCCIPCBlock block{};
  // The whole buffer size is passed, not the length of the question, because the 14-character
  // answer comes back in the same buffer.
  ASSERT_TRUE(VYRCCIPCSendCommand(title, sizeof text, target, 5, text, 5000, 1, &block));
  EXPECT_EQ(block.version, 3u);
  EXPECT_EQ(block.release, 1u);
  EXPECT_EQ(block.build, 600u);
  EXPECT_EQ(block.state, VYRCCMR_STATE_DONE);
  EXPECT_EQ(block.result, 0u);
  EXPECT_STREQ(text, "pong-pong-pong");

  char flag[8] = "bool?";
  // Boolean and integer answers come back in block.result, so these buffers need no room for a
  // reply.
  ASSERT_TRUE(VYRCCIPCSendCommand(title, -1, target, 0, flag, 5000, 1, &block));
  EXPECT_EQ(block.result, 1u);
  char number[8] = "n";
  ASSERT_TRUE(VYRCCIPCSendCommand(title, -1, target, 7, number, 5000, 1, &block));
  EXPECT_EQ(block.result, 1007u);

  std::vector<char> info(kVYRCCIPCInfoArea, 0);
  ASSERT_TRUE(VYRCCIPCSendCommand(title, static_cast<long>(info.size()), target, VYRCCMC_GETINFO,
                                  info.data(), 5000, 1, &block));
  EXPECT_EQ(block.result, 0u);
  EXPECT_STREQ(info.data() + 2068, "3.1.600");
  // This string ends with its terminator at byte 2399, so the info area must hold at least 2400
  // bytes.
  EXPECT_STREQ(info.data() + 2394, "2.1.0");

  char fore[] = "/foreground=true";
  ASSERT_TRUE(VYRCCIPCSendCommand(title, -1, target, VYRCCMC_VYRCCINSTANCEMSG, fore, 5000, 1, &block));
  EXPECT_EQ(block.result, static_cast<DWORD>(VYRACTION_CANCEL));

  // Two threads of one process sending at once are served one after the other.
  std::atomic<int> answered{0};
  auto sendOne = [&](LONG id) {
    char n[4] = "n";
    VYRCCIPCBlock b{};
    // Each thread accepts only its own id plus 1000, so swapped answers would leave the count
    // below 2.
    if (VYRCCIPCSendCommand(title, -1, target, id, n, 5000, 1, &b) && b.result == static_cast<DWORD>(id + 1000)) {
      answered++;
    }
  };
  std::thread s1(sendOne, 1), s2(sendOne, 2);
  s1.join();
  s2.join();
  EXPECT_EQ(answered.load(), 2);

  // A sender announcing far more than it mapped: the receiver keeps to the real block.
  std::string name = VYRCCIPCBlockName(title);
  // 30 bytes are the 24-byte header plus "text?" and its terminator, so the 14-character answer
  // comes back as "pong-".
  HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 30, name.c_str());
  ASSERT_NE(mapping, nullptr);
  auto* view = static_cast<uint8_t*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 30));
  VYRCCIPCWriteBlock(view, 0, "text?", 5);
  // SendMessageA returns only after the window procedure has run, so the view can be checked at
  // once and must stay mapped until then.
  SendMessageA(target, CMSG_VYRCCNOTIFY, 100000, 9);
  EXPECT_EQ(view[16], VYRCCMR_STATE_DONE);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(view + 24)), "pong-");
  UnmapViewOfFile(view);
  CloseHandle(mapping);
  VYRSetMainContainerEventHandler(nullptr);
}

TEST(InstanceCommands, NothingAnswersWithoutARunningCopy) {
  HWND nobody = FindWindowExA(nullptr, nullptr, kVYRCCMainWindowClass, VYRCCInstanceTitle("NoSuchCopy").c_str());
  EXPECT_EQ(nobody, nullptr);
  VYRCCCheckSingleInstance("NoSuchCopy");  // returns: start-up goes on
}

TEST(ExclusiveSections, ASectionIsHeldUnderItsProcessName) {
  char name[128];
  // The name is spelled out here on purpose: if the section used another, the probe would create a
  // fresh mutex, acquire it and fail the timeout check.
  std::snprintf(name, sizeof name, "VYRCC.EXCLUSIVESECTION.%08X.VYRID_CALCULATEHTMLTEXTEXTENTS",
                static_cast<unsigned>(GetCurrentProcessId()));
  // A mutex can be taken again by the thread that owns it, so only a different thread can tell
  // whether it is held.
  auto tryFromAnotherThread = [&name] {
    DWORD result = 0;
    std::thread([&] {
      HANDLE h = CreateMutexA(nullptr, FALSE, name);
      // A zero timeout polls: WAIT_TIMEOUT means held elsewhere, WAIT_OBJECT_0 means this thread
      // now owns it and must release it before ending, or the mutex is left abandoned.
      result = WaitForSingleObject(h, 0);
      if (result == WAIT_OBJECT_0) ReleaseMutex(h);
      CloseHandle(h);
    }).join();
    return result;
  };
  HANDLE held = VYRCCAcquireTextMeasureSection();
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(tryFromAnotherThread(), static_cast<DWORD>(WAIT_TIMEOUT));
  // Only the owning thread can release a mutex, so this runs on the thread that acquired it.
  VYRCCReleaseSectionMutex(held);
  EXPECT_EQ(tryFromAnotherThread(), static_cast<DWORD>(WAIT_OBJECT_0));
  HANDLE exitMutex = VYRCCAcquireExitMutex(0x1234);
  ASSERT_NE(exitMutex, nullptr);
  VYRCCReleaseSectionMutex(exitMutex);
}
