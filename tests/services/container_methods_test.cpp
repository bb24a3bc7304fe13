// The container-level methods of the "VYRCC" object called as the page's script calls them:
// argument counts, recycling settings, the VFS mount, the version resource of an executable,
// the machine identity, the main container, facilities this system lacks, and the instance
// identity held by a named mutex, shown in the main window's title and answered by the receiver.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <atomic>
#include <cstring>
#include <thread>

#include "core/globals.h"
#include "core/instance.h"
#include "core/main_window.h"
#include "core/runtime/system_helpers.h"
#include "core/script_events.h"
#include "core/waits.h"
#include "core/messages.h"
#include "core/window_classes.h"
#include "host/container.h"
#include "package/paths.h"
#include "package/signature.h"
#include "package/vfs.h"
#include "platform/kernel.h"
#include "script/handles.h"
#include "services/container_level.h"
#include "services/vyrcc_object.h"
#include "tests/services/vyrcc_test_support.h"
#include "tests/support/fake_firewall.h"

namespace vyr::services {
namespace {

using vyr::host::BrowserContainer;
using namespace vyr::services::testing;

class ContainerMethodsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VYRCCInstallScriptObject();
    container = BrowserContainer::Create("app", vyr::host::WB_ALLOWSVYR);
    o = static_cast<IDispatchEx*>(container->ScriptObject());
    dir = std::filesystem::temp_directory_path() / ("vyr_svc_cm_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    VariantInit(&r);
  }
  void TearDown() override {
    VariantClear(&r);
    container->Destroy();
    std::filesystem::remove_all(dir);
  }
  std::string WinPath(const std::string& name) { return vyr::package::FromHostPath((dir / name).string()); }
  std::string CallFlat(DISPID id, std::vector<VARIANT> args) {
    VariantClear(&r);
    EXPECT_EQ(Call(o, id, DISPATCH_METHOD, std::move(args), &r), S_OK) << id;
    return Flatten(r);
  }
  int32_t CallInt(DISPID id, std::vector<VARIANT> args) {
    VariantClear(&r);
    EXPECT_EQ(Call(o, id, DISPATCH_METHOD, std::move(args), &r), S_OK) << id;
    return VariantToInteger(r);
  }

  BrowserContainer* container = nullptr;
  IDispatchEx* o = nullptr;
  std::filesystem::path dir;
  VARIANT r;
};

TEST_F(ContainerMethodsTest, WrongArgumentCountsAndPropertyReadsChangeNothing) {
  RecycleSettings before = ProcessRecycleSettings();
  struct Case {
    DISPID id;
    UINT args;
  };
  const Case wrongCounts[] = {
      {1002, 0}, {1002, 2}, {1010, 2}, {1017, 3}, {1026, 2}, {1004, 0}, {1005, 2}, {1006, 1}, {1007, 4}, {1014, 1}, {1034, 0},
      {1043, 1}, {1044, 0}, {1061, 1}, {1079, 1}, {1080, 1}, {1087, 0}, {1088, 1}, {1089, 1},
      {1090, 2}, {5424, 2}, {5425, 1}, {10617, 4}, {15905, 2}, {15906, 2},
  };
  for (const Case& k : wrongCounts) {
    std::vector<VARIANT> args;
    for (UINT i = 0; i < k.args; ++i) args.push_back(Int(7));
    EXPECT_EQ(Call(o, k.id, DISPATCH_METHOD, std::move(args), &r), static_cast<HRESULT>(0x8002000E)) << k.id;
    EXPECT_EQ(Call(o, k.id, DISPATCH_PROPERTYGET, {}, &r), DISP_E_MEMBERNOTFOUND) << k.id;
  }
  EXPECT_EQ(ProcessRecycleSettings().enabled, before.enabled);
  EXPECT_EQ(ProcessRecycleSettings().limitBytes, before.limitBytes);
  EXPECT_TRUE(VYRCCHeldIdentity().empty());
}

TEST_F(ContainerMethodsTest, CallsWithoutParameterBlockOrResultSlot) {
  struct Case {
    DISPID id;
    HRESULT hr;
  };
  const Case cases[] = {{1001, S_OK}, {1014, S_OK}, {5425, S_OK}, {1034, static_cast<HRESULT>(0x8002000E)},
                        {1006, static_cast<HRESULT>(0x8002000E)}, {60303, DISP_E_MEMBERNOTFOUND}};
  for (const Case& k : cases) {
    EXPECT_EQ(o->InvokeEx(k.id, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr), k.hr) << k.id;
  }
}

TEST_F(ContainerMethodsTest, MemoryRecyclingSettings) {
  RecycleSettings saved = ProcessRecycleSettings();
  int32_t savedInterval = VYRCCRecycleInterval();
  EXPECT_EQ(CallInt(1089, {Int(0), Int(500)}), 0);
  EXPECT_EQ(ProcessRecycleSettings().limitBytes, -1);  // no limit
  EXPECT_EQ(VYRCCRecycleInterval(), 1000);               // raised to the least interval
  EXPECT_EQ(CallInt(1089, {Int(10), Int(0)}), 0);
  EXPECT_EQ(ProcessRecycleSettings().limitBytes, 10240);
  EXPECT_LE(VYRCCRecycleInterval(), 0);  // timer stopped
  EXPECT_EQ(CallInt(1090, {Int(0)}), 0);
  EXPECT_EQ(ProcessRecycleSettings().limitBytes, -1);
  EXPECT_EQ(ProcessRecycleSettings().perContainerKilobytes, 32);
  EXPECT_EQ(CallInt(1090, {Int(64)}), 0);
  EXPECT_EQ(ProcessRecycleSettings().perContainerKilobytes, 64);
  EXPECT_EQ(CallInt(1087, {Text("yes")}), 0);
  EXPECT_TRUE(ProcessRecycleSettings().enabled);
  EXPECT_EQ(CallInt(1087, {Text("No")}), 0);
  EXPECT_FALSE(ProcessRecycleSettings().enabled);
  ProcessRecycleSettings() = saved;
  VYRCCSetRecycleInterval(savedInterval);
}

TEST_F(ContainerMethodsTest, VfsMountOfAMissingPackageOpensNothing) {
  EXPECT_EQ(CallInt(5424, {Text(WinPath("absent.pkg").c_str()), Text("sub"), Int(0)}), 104);
  EXPECT_EQ(CallInt(5424, {Text(""), Text("sub"), Int(0)}), 104);
  std::ofstream(dir / "broken.pkg") << "not a package";
  EXPECT_EQ(CallInt(5424, {Text(WinPath("broken.pkg").c_str()), Text("sub"), Int(0)}), 2);
}

TEST_F(ContainerMethodsTest, ContainerVersionIsReadFromTheResourceWithoutRunningTheFile) {
  // A script that would leave a mark if it ever ran.
  std::string marker = (dir / "ran").string();
  std::ofstream(dir / "app.exe") << "#!/bin/sh\ntouch " << marker << "\n";
  std::ofstream(dir / "plain.exe") << "#!/bin/sh\n";
  std::string text = "[VYRCC]\r\nVersion=3\r\nRelease=1\r\nBuild=600\r\nBuildDay=12\r\n; comment\r\nBuildYear = 2026\r\n";
  vyr::package::Bytes data(text.begin(), text.end());
  ASSERT_TRUE(vyr::package::WriteExecutableResource(WinPath("app.exe"), "VYRCCVERSION", "IDR_VYRCCVERSION", &data));
  EXPECT_EQ(CallFlat(1034, {Text(WinPath("app.exe").c_str())}), "0,3,1,600,12,2026");
  EXPECT_EQ(CallFlat(1034, {Text(WinPath("plain.exe").c_str())}), "2");
  EXPECT_EQ(CallFlat(1034, {Text(WinPath("absent.exe").c_str())}), "2");
  EXPECT_EQ(CallFlat(1034, {Int(5)}), "2");
  EXPECT_FALSE(std::filesystem::exists(marker));
}

// The resource is INI text, read as the system reads INI files: section and key names in any
// case, the first of a repeated key, other sections ignored, numbers by their leading digits.
TEST(ContainerVersionText, ReadLikeAnIniFile) {
  struct Case {
    const char* text;
    std::vector<int32_t> values;
  };
  const Case cases[] = {
      {"[VYRCC]\nVersion=3\nRelease=1\nBuild=600\n", {3, 1, 600}},
      {"[vyrcc]\r\nversion=4\r\nBUILDYEAR=2026\r\n", {4, 2026}},
      {"[Other]\nVersion=9\n[VYRCC]\nBuild=7\n", {7}},
      {"[VYRCC]\nVersion=5\nVersion=6\n", {5}},
      {"[VYRCC]\nBuildSecond=59\nVersion=12abc\nBuildDay=-1\n", {12, -1, 59}},
      {"Version=3\n", {}},
      {"", {}},
  };
  for (const Case& k : cases) {
    std::vector<int32_t> values{99};
    VYRCCParseContainerVersion(k.text, &values);
    EXPECT_EQ(values, k.values) << k.text;
  }
}

TEST_F(ContainerMethodsTest, BrandingWritesManifestAndSignatureIntoTheExecutable) {
  vyr::package::VYRCCSetRetryPause([](unsigned) {});
  std::ofstream(dir / "app.exe") << "#!/bin/sh\n";
  std::ofstream(dir / "manifest.xml") << "<assembly from='file'/>";
  std::ofstream(dir / "main.js") << "var started = true;";
  std::ofstream(dir / "readme.txt") << "not attachable";
  std::string exe = WinPath("app.exe");
  vyr::package::Bytes data;
  struct Case {
    const char* manifest;
    bool fromFile;
    std::string stored;
  };
  const Case manifests[] = {
      {"<assembly inline='1'/>", false, "<assembly inline='1'/>"},
      {"", true, "<assembly from='file'/>"},  // replaced below by the file's path
      {"<assembly unreadable/>", true, "<assembly unreadable/>"},
  };
  for (const Case& k : manifests) {
    std::string text = k.manifest[0] != 0 ? k.manifest : WinPath("manifest.xml");
    EXPECT_EQ(CallInt(1026, {Text(exe.c_str()), Text(text.c_str()), Bool(k.fromFile)}), 0) << text;
    ASSERT_TRUE(vyr::package::ReadExecutableResource(exe, "RT_MANIFEST", "1", &data));
    EXPECT_EQ(std::string(data.begin(), data.end()), k.stored);
  }
  EXPECT_EQ(CallInt(1026, {Text(WinPath("absent.exe").c_str()), Text("<a/>"), Bool(false)}), 2);
  EXPECT_EQ(CallInt(1010, {Text(exe.c_str()), Text(WinPath("main.js").c_str()), Int(0x100)}), 0);
  vyr::package::SignatureRecord record;
  ASSERT_TRUE(vyr::package::VYRCCGetSignature(exe, &record, nullptr));
  EXPECT_EQ(record.kind, 2);  // a script attachment
  EXPECT_EQ(CallInt(1010, {Text(exe.c_str()), Text(WinPath("readme.txt").c_str()), Int(0)}), 2);
  EXPECT_EQ(CallInt(1010, {Text(exe.c_str()), Text(""), Int(0)}), 2);
  EXPECT_EQ(CallInt(1017, {Text(exe.c_str()), Text(WinPath("app.ico").c_str())}), 2);
}

bool FixedAdapter(uint8_t address[8]) {
  const uint8_t mac[6] = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
  std::memcpy(address, mac, sizeof mac);
  return true;
}
bool NoAdapter(uint8_t[8]) { return false; }

TEST_F(ContainerMethodsTest, MachineIdentityIsAdapterAddressAndVolumeSerial) {
  VYRCCSetAdapterAddressSource(&FixedAdapter);
  std::string first = CallFlat(1014, {});
  EXPECT_TRUE(std::regex_match(first, std::regex("0,0A1B2C3D4E5F0000\\.[0-9A-F]{8}"))) << first;
  EXPECT_EQ(CallFlat(1014, {}), first);  // stable from call to call
  VYRCCSetAdapterAddressSource(&NoAdapter);
  EXPECT_EQ(CallFlat(1014, {}).substr(0, 19), "0,0000000000000000.");
  VYRCCSetAdapterAddressSource(nullptr);
}

// Another kind of script object whose private record happens to start with a container's
// window: it is not a container object and must not be taken for one.
struct LookAlikeRecord {
  HWND window;
  bool flag;
};
HRESULT LookAlikeInvoke(CVYRDispatchEx* object, DISPID id, LCID, WORD, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO*, IServiceProvider*) {
  if (id == 0 && params == nullptr && result == nullptr && object->lifecycle.load() == DEXS_DESTROYING) {
    delete static_cast<LookAlikeRecord*>(object->payload);
    object->payload = nullptr;
  }
  return DISP_E_MEMBERNOTFOUND;
}

TEST_F(ContainerMethodsTest, MainContainerFollowsTheContainerObjectGiven) {
  HWND saved = VYRGlobals().mainContainerWindow.load();
  EXPECT_EQ(CallInt(1044, {Object(o)}), 0);
  EXPECT_EQ(VYRGlobals().mainContainerWindow.load(), container->Window());
  EXPECT_EQ(CallInt(1044, {Int(5)}), 0);  // no container: cleared
  EXPECT_EQ(VYRGlobals().mainContainerWindow.load(), nullptr);
  CVYRDispatchEx* lookAlike =
      CVYRDispatchEx::Create(u"VYRLookAlike", container->Window(), nullptr, &LookAlikeInvoke, DEXF_NAMED);
  lookAlike->payload = new LookAlikeRecord{container->Window(), true};
  EXPECT_EQ(CallInt(1044, {Object(o)}), 0);
  EXPECT_EQ(CallInt(1044, {Object(lookAlike)}), 0);
  EXPECT_EQ(VYRGlobals().mainContainerWindow.load(), nullptr);
  EXPECT_EQ(VYRCCContainerOf(lookAlike), nullptr);
  lookAlike->Release();
  VYRGlobals().mainContainerWindow = saved;
}

TEST_F(ContainerMethodsTest, FacilitiesThisSystemLacksAnswerAsAbsent) {
  // The desktop's file system is not there (or the server is not): a network error, no mapping.
  const int32_t share = CallInt(10617, {Text("Z:"), Text("\\\\server\\share"), Text("user"), Text("secret"), Text("interactive")});
  EXPECT_TRUE(share == 1222 || share == 67) << share;
  EXPECT_EQ(CallInt(10617, {Text("Z:"), Text("server\\share"), Text("user"), Text("secret"), Text("")}), 67);
  {
    vyr::test::NoSystemBus none;  // no firewall daemon to register with
    EXPECT_EQ(Call(o, 15906, DISPATCH_METHOD, {Text("C:\\app.exe"), Text("app"), Bool(true)}, &r), DISP_E_MEMBERNOTFOUND);
  }
  VariantClear(&r);
  ASSERT_EQ(Call(o, 1002, DISPATCH_METHOD, {Int(0)}, &r), S_OK);
  EXPECT_EQ(r.vt, VT_BOOL);
  EXPECT_NE(r.boolVal, 0);
  ASSERT_EQ(Call(o, 1002, DISPATCH_METHOD, {Int(100000)}, &r), S_OK);
  EXPECT_EQ(r.boolVal, 0);
  EXPECT_EQ(CallInt(10615, {}), 0);
  EXPECT_EQ(CallInt(10616, {}), 0);
  EXPECT_EQ(CallInt(1079, {}), 0);  // no debugger: nothing happens
}

// The application's firewall exception is the firewall service named after its executable,
// enabled in the default zone of a firewall daemon the test serves on a private system bus.
TEST_F(ContainerMethodsTest, FirewallRegistrationEnablesTheApplicationsServiceOnce) {
  vyr::test::PrivateSystemBus bus;
  ASSERT_TRUE(bus.Ok());
  vyr::test::FakeFirewall firewall(bus, {"myapp"});
  ASSERT_TRUE(firewall.Ok());
  EXPECT_EQ(CallInt(15906, {Text("C:\\Apps\\MyApp.exe"), Text("My App"), Bool(true)}), 0);
  EXPECT_EQ(CallInt(15906, {Text("C:\\Apps\\MyApp.exe"), Text("My App"), Bool(true)}), 0);
  EXPECT_EQ(firewall.Enabled(), std::set<std::string>{"public:myapp"});
  EXPECT_EQ(CallInt(15906, {Text("C:\\Apps\\MyApp.exe"), Text("My App"), Bool(false)}), 0);
  EXPECT_TRUE(firewall.Enabled().empty());
  // A program whose installer defined no firewall service: the step fails.
  EXPECT_EQ(Call(o, 15906, DISPATCH_METHOD, {Text("C:\\Apps\\Other.exe"), Text("Other"), Bool(true)}, &r),
            DISP_E_MEMBERNOTFOUND);
  EXPECT_TRUE(firewall.Enabled().empty());
}

TEST_F(ContainerMethodsTest, ProtocolFoldersNeedANameAndAPathThatFits) {
  vyr::package::VfsClearProtocolsForTesting();
  const std::string longest = "C:\\" + std::string(257, 'a');  // 260 characters
  struct Case {
    const char* name;
    std::string folder;
    HRESULT hr;
  };
  const Case cases[] = {
      {"media", "C:\\App\\Media", S_OK},
      {"edge", longest, S_OK},
      {"", "C:\\App", DISP_E_MEMBERNOTFOUND},
      {"toolong", longest + "b", DISP_E_MEMBERNOTFOUND},
  };
  for (const Case& k : cases) {
    VariantClear(&r);
    EXPECT_EQ(Call(o, 15905, DISPATCH_METHOD, {Text(k.name), Text(k.folder.c_str()), Bool(true)}, &r), k.hr) << k.name;
    std::string root;
    bool keep = false;
    bool defined = vyr::package::VYRLookupProtocol(k.name, &root, &keep);
    EXPECT_EQ(defined, k.hr == S_OK) << k.name;
    if (defined) {
      EXPECT_EQ(VariantToInteger(r), 0);
      EXPECT_EQ(root, vyr::package::NormalizePath(k.folder));
      EXPECT_TRUE(keep);
    }
  }
  vyr::package::VfsClearProtocolsForTesting();
}

class InstanceIdentityTest : public ContainerMethodsTest {
 protected:
  void SetUp() override {
    ContainerMethodsTest::SetUp();
    WNDCLASSA wc{};
    wc.lpfnWndProc = &DefWindowProcA;
    wc.lpszClassName = kVYRCCMainWindowClass;
    RegisterClassA(&wc);  // may exist already
    main = CreateWindowExA(0, kVYRCCMainWindowClass, "VYRCC Main Window", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                           nullptr);
    savedMain = VYRGlobals().mainWindow;
    VYRGlobals().mainWindow = main;
    suffix = std::to_string(::getpid());
  }
  void TearDown() override {
    VYRGlobals().mainWindow = savedMain;
    DestroyWindow(main);
    ContainerMethodsTest::TearDown();
  }
  std::string Title() {
    char text[2048] = {};
    GetWindowTextA(main, text, sizeof text);
    return text;
  }
  HWND main = nullptr;
  HWND savedMain = nullptr;
  std::string suffix;
};

TEST_F(InstanceIdentityTest, TakeGiveUpAndTakeAgain) {
  std::string name = "svc-test-" + suffix;
  VARIANT held;
  VariantInit(&held);
  ASSERT_EQ(Call(o, 1004, DISPATCH_METHOD, {Text(name.c_str())}, &held), S_OK);
  std::vector<VARIANT> answer = Elements(held);
  ASSERT_EQ(answer.size(), 2u);
  EXPECT_EQ(VariantToInteger(answer[0]), 0);
  EXPECT_EQ(answer[1].vt, VT_DISPATCH);
  EXPECT_EQ(Title(), VYRCCInstanceTitle(name));
  EXPECT_EQ(VYRCCHeldIdentity(), VYRCCInstanceTitle(name));
  // One identity per process.
  EXPECT_EQ(CallFlat(1004, {Text(("other-" + suffix).c_str())}), "2");
  // A window handle that is not this process's identity cannot give it up.
  CVYRDispatchEx* stranger = VYRCreateHandleObject(nullptr, nullptr, 20, 1, 1);
  EXPECT_EQ(CallInt(1005, {Object(stranger)}), 2);
  stranger->Release();
  EXPECT_EQ(CallInt(1005, {Int(3)}), 2);
  EXPECT_EQ(VYRCCHeldIdentity(), VYRCCInstanceTitle(name));
  // Giving it up restores the title and frees the name.
  EXPECT_EQ(CallInt(1005, {Copy(answer[1])}), 0);
  EXPECT_EQ(Title(), "VYRCC Main Window");
  EXPECT_TRUE(VYRCCHeldIdentity().empty());
  EXPECT_EQ(CallInt(1005, {Copy(answer[1])}), 2);  // already given up
  EXPECT_EQ(CallFlat(1004, {Text(name.c_str())}), "0,obj");
  VARIANT again = r;
  VariantInit(&r);
  std::vector<VARIANT> second = Elements(again);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(CallInt(1005, {Copy(second[1])}), 0);
  for (VARIANT& v : second) VariantClear(&v);
  for (VARIANT& v : answer) VariantClear(&v);
  VariantClear(&again);
  VariantClear(&held);
}

TEST_F(InstanceIdentityTest, IdentityHeldElsewhereAndUnknownInstances) {
  std::string taken = "svc-taken-" + suffix;
  HANDLE other = CreateMutexA(nullptr, TRUE, VYRCCInstanceTitle(taken).c_str());
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(CallFlat(1004, {Text(taken.c_str())}), "105");
  EXPECT_TRUE(VYRCCHeldIdentity().empty());
  EXPECT_EQ(Title(), "VYRCC Main Window");
  CloseHandle(other);
  EXPECT_EQ(CallFlat(1006, {Text(("nobody-" + suffix).c_str()), Int(0)}), "2");
  // Commands need a window handle and a command id that is not negative.
  EXPECT_EQ(CallFlat(1007, {Int(1), Int(1), Text("x"), Int(0), Int(0)}), "2");
  CVYRDispatchEx* window = VYRCreateHandleObject(nullptr, nullptr, 20, 1, 1);
  EXPECT_EQ(CallFlat(1007, {Object(window), Int(-1), Text("x"), Int(0), Int(0)}), "2");
  window->Release();
}


// The receiving side follows the identity the script takes: a main window with the real
// window procedure runs on a thread of its own (the running copy) and is reached from this
// thread the way a second start or another instance reaches it, by its title.
bool ReceiverEvents(const char* name, const std::vector<std::string>& args, DWORD, VYRScriptAnswer* a) {
  if (std::string(name) != "VYROnVYRCCMessage" || args.size() != 2) return false;
  if (args[1] == "count") {  // answered with a number: the message area comes back empty
    a->kind = VYRScriptAnswer::Integer;
    a->value = 8194;
    return true;
  }
  a->kind = VYRScriptAnswer::Text;
  a->text = "got " + args[0] + ":" + args[1];
  return true;
}

class IdentityReceiverTest : public ContainerMethodsTest {
 protected:
  void SetUp() override {
    ContainerMethodsTest::SetUp();
    WNDCLASSA wc{};
    wc.lpfnWndProc = &DefWindowProcA;
    wc.lpszClassName = kVYRCCMainWindowClass;
    RegisterClassA(&wc);  // may exist already, with any procedure: the window is subclassed
    savedMain = VYRGlobals().mainWindow;
    savedInfo = VYRCCApplicationInfo();
    VYRCCApplicationInfo().id = 77;
    VYRCCApplicationInfo().name = "Receiver App";
    VYRSetMainContainerEventHandler(ReceiverEvents);
    suffix = std::to_string(::getpid());
    copy = std::thread([this] {
      HWND w = CreateWindowExA(0, kVYRCCMainWindowClass, "VYRCC Main Window", WS_POPUP, 0, 0, 10, 10, nullptr,
                               nullptr, nullptr, nullptr);
      SetWindowLongPtrA(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&VYRCCMainWindowProc));
      window = w;
      RunMessageLoop(w, nullptr);
    });
    while (window.load() == nullptr) std::this_thread::yield();
    VYRGlobals().mainWindow = window.load();
  }
  void TearDown() override {
    PostMessageA(window.load(), CMSG_CLOSEWINDOW, 0, 0);
    copy.join();
    VYRGlobals().mainWindow = savedMain;
    VYRCCApplicationInfo() = savedInfo;
    VYRSetMainContainerEventHandler(nullptr);
    ContainerMethodsTest::TearDown();
  }
  // A USER command sent to whichever window carries the title; the reply text or "" when
  // nothing carries it or nothing answered.
  std::string Ask(const std::string& title, const char* text) {
    HWND target = FindWindowExA(nullptr, nullptr, kVYRCCMainWindowClass, title.c_str());
    if (target == nullptr) return "";
    std::vector<char> buffer(64, 0);
    std::strcpy(buffer.data(), text);
    VYRCCIPCBlock block{};
    if (!VYRCCIPCSendCommand(title, static_cast<long>(buffer.size()), target, 5, buffer.data(), 5000, 1, &block)) {
      return "";
    }
    return buffer.data();
  }
  // True when no one holds the named mutex (taking it to check, then letting go).
  static bool NameIsFree(const std::string& title) {
    SetLastError(0);
    HANDLE m = CreateMutexA(nullptr, FALSE, title.c_str());
    bool free = m != nullptr && GetLastError() != ERROR_ALREADY_EXISTS;
    if (m != nullptr) CloseHandle(m);
    return free;
  }
  VARIANT Take(const std::string& name) {
    VARIANT held;
    VariantInit(&held);
    EXPECT_EQ(Call(o, 1004, DISPATCH_METHOD, {Text(name.c_str())}, &held), S_OK);
    return held;
  }
  int32_t GiveUp(const VARIANT& held) {
    std::vector<VARIANT> answer = Elements(held);
    int32_t status = answer.size() == 2 ? CallInt(1005, {Copy(answer[1])}) : -1;
    for (VARIANT& v : answer) VariantClear(&v);
    return status;
  }

  std::thread copy;
  std::atomic<HWND> window{nullptr};
  HWND savedMain = nullptr;
  VYRCCAppInfo savedInfo;
  std::string suffix;
};

TEST_F(IdentityReceiverTest, CommandsReachTheIdentityTheScriptTakesAndStopWhenItIsGivenUp) {
  const std::string loaderName = "svc-loader-" + suffix;
  const std::string scriptName = "svc-script-" + suffix;
  const std::string loaderTitle = VYRCCInstanceTitle(loaderName);
  const std::string scriptTitle = VYRCCInstanceTitle(scriptName);
  // Until the script names the instance, it answers as the application the loader opened.
  ASSERT_EQ(VYRCCCreateInstanceID(loaderName), 1);
  EXPECT_EQ(Ask(loaderTitle, "a"), "got 5:a");

  VARIANT held = Take(scriptName);
  EXPECT_EQ(Flatten(held), "0,obj");
  EXPECT_EQ(VYRCCInstanceID(), scriptTitle);
  // The new identity is reached by a plain command and through the script's own methods.
  EXPECT_EQ(Ask(scriptTitle, "b"), "got 5:b");
  VariantClear(&r);
  ASSERT_EQ(Call(o, 1006, DISPATCH_METHOD, {Text(scriptName.c_str()), Int(0)}, &r), S_OK);
  std::vector<VARIANT> found = Elements(r);
  ASSERT_EQ(found.size(), 12u);
  EXPECT_EQ(VariantToInteger(found[0]), 0);
  EXPECT_EQ(VariantToInteger(found[2]), 77);
  char* appName = VariantToString(found[3]);
  EXPECT_STREQ(appName, "Receiver App");
  MemFree(appName);
  EXPECT_EQ(CallFlat(1007, {Copy(found[1]), Int(9), Text("c"), Int(5000), Int(1)}), "0,got 9:c");
  // A reply that leaves the message empty answers the reply's number; a text answers the text.
  EXPECT_EQ(CallFlat(1007, {Copy(found[1]), Int(9), Text("count"), Int(5000), Int(1)}), "0,8194");
  EXPECT_EQ(CallFlat(1007, {Copy(found[1]), Int(9), Text(""), Int(5000), Int(1)}), "0,got 9:");
  for (VARIANT& v : found) VariantClear(&v);
  // The loader's provisional name is given up: no window carries it and its mutex is free.
  EXPECT_EQ(FindWindowExA(nullptr, nullptr, kVYRCCMainWindowClass, loaderTitle.c_str()), nullptr);
  EXPECT_TRUE(NameIsFree(loaderTitle));

  // Given up: no identity, nothing found or answered, and the name free for another process.
  EXPECT_EQ(GiveUp(held), 0);
  VariantClear(&held);
  EXPECT_TRUE(VYRCCInstanceID().empty());
  EXPECT_EQ(CallFlat(1006, {Text(scriptName.c_str()), Int(0)}), "2");
  EXPECT_EQ(Ask(scriptTitle, "d"), "");
  EXPECT_TRUE(NameIsFree(scriptTitle));
  // Taken again, the receiver answers again.
  held = Take(scriptName);
  EXPECT_EQ(Ask(scriptTitle, "e"), "got 5:e");
  EXPECT_EQ(GiveUp(held), 0);
  VariantClear(&held);
}

TEST_F(IdentityReceiverTest, TheScriptMayTakeTheNameTheLoaderAlreadyHolds) {
  const std::string name = "svc-same-" + suffix;
  const std::string title = VYRCCInstanceTitle(name);
  ASSERT_EQ(VYRCCCreateInstanceID(name), 1);
  // This process holds the name itself, so it is not "held elsewhere".
  VARIANT held = Take(name);
  EXPECT_EQ(Flatten(held), "0,obj");
  EXPECT_EQ(Ask(title, "f"), "got 5:f");
  // A provisional identifier does not replace the script's.
  EXPECT_EQ(VYRCCCreateInstanceID("svc-late-" + suffix), 0);
  EXPECT_EQ(VYRCCInstanceID(), title);
  EXPECT_EQ(GiveUp(held), 0);
  VariantClear(&held);
  EXPECT_TRUE(NameIsFree(title));
  EXPECT_TRUE(VYRCCInstanceID().empty());
}

}  // namespace
}  // namespace vyr::services
