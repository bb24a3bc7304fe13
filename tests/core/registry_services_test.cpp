// Registry trees and filters on an in-memory store, the browser feature controls written to
// it, services through a fake manager (and the absent one), process lists, USB queries and the
// run-time binding table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <cstdlib>
#include <filesystem>

#include "core/browser_features.h"
#include "core/globals.h"
#include "core/registry_services.h"
#include "core/startup.h"
#include "core/system_integration.h"
#include "platform/devices/devices.h"
#include "platform/kernel.h"
#include "platform/path.h"
#include "tests/platform/devices/device_tree.h"
#include "tests/support/private_system_bus.h"
#include "platform/registry.h"

namespace {

// Opens or creates the key below HKEY_CURRENT_USER, along with any parents that do not exist yet.
// The caller closes the returned handle.
HKEY Create(const std::string& path) {
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  return key;
}

// The two odd results tell failures apart: 0xDEAD means the key could not be opened, 0xBEEF that
// the value is absent or not a DWORD. No test here expects either number.
DWORD ReadDword(const std::string& path, const char* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return 0xDEAD;
  DWORD value = 0, size = sizeof value, type = 0;
  LONG r = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  return r == ERROR_SUCCESS && type == REG_DWORD ? value : 0xBEEF;
}

// Returns the stored bytes up to the first zero or the stored size, so a text written without a
// terminator reads back correctly. "?" means the key could not be opened; a value that is not
// there reads as empty because the buffer starts zeroed.
std::string ReadRaw(const std::string& path, const char* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return "?";
  char data[64] = {0};
  DWORD size = sizeof data, type = 0;
  RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(key);
  return std::string(data, strnlen(data, size));
}

// Gives each test its own memory store and closes it afterwards, so keys written by one test are
// not seen by the next.
struct RegistryFixture : ::testing::Test {
  void SetUp() override { platform::RegistryUseMemoryStore(); }
  void TearDown() override { platform::RegistryCloseStore(); }
};

}  // namespace

TEST(Registry, AccessMasksAndPredefinedKeys) {
  EXPECT_EQ(RegistryAccessFromRequest(-1), KEY_ALL_ACCESS);
  // The request bits map one by one and combine: 0x10000000 asks for reading, 0x20000000 for
  // writing, and 0x30000000 for both. Other bits grant nothing, while -1 asks for full access.
  EXPECT_EQ(RegistryAccessFromRequest(0x30000000), KEY_READ | KEY_WRITE);
  EXPECT_EQ(RegistryAccessFromRequest(0x10000000), KEY_READ);
  EXPECT_EQ(RegistryAccessFromRequest(0x20000000), KEY_WRITE);
  EXPECT_EQ(RegistryAccessFromRequest(0x1), 0u);
  EXPECT_EQ(IsPredefinedRegistryKey(HKEY_CURRENT_USER), 1);
  EXPECT_EQ(IsPredefinedRegistryKey(reinterpret_cast<HKEY>(uintptr_t{0x80000060})), 1);
  // Having the top bit set is not enough: 0x80000060 counts as predefined but 0x80000007 does not.
  EXPECT_EQ(IsPredefinedRegistryKey(reinterpret_cast<HKEY>(uintptr_t{0x80000007})), 0);
}

TEST_F(RegistryFixture, TreesAreEnumeratedWithFiltersAndDeletedWhole) {
  // Four paths make six keys below T, because temp2 and other are created on the way to their
  // subkeys.
  for (const char* p : {"T\\keep", "T\\temp1", "T\\temp2\\deep", "T\\other\\inner"}) RegCloseKey(Create(p));
  HKEY t = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "T", 0, KEY_READ, &t), ERROR_SUCCESS);
  std::vector<std::string> list;
  // A leading minus turns the filter into an exclusion, so temp1 and temp2 drop out. The final 0
  // keeps the search to direct children, and each result is prefixed with the text given as second
  // argument.
  EXPECT_EQ(EnumerateRegistryKeys(t, "T", "-temp*", &list, 0), ERROR_SUCCESS);
  // Sorted first, so the comparison does not depend on enumeration order.
  std::sort(list.begin(), list.end());
  EXPECT_EQ(list, std::vector<std::string>({"T\\keep", "T\\other"}));
  list.clear();
  EXPECT_EQ(EnumerateRegistryKeys(t, "T", "", &list, 1), ERROR_SUCCESS);
  // With 1 as last argument the walk goes into subkeys: keep, temp1, temp2, temp2\deep, other and
  // other\inner. T itself is not listed.
  EXPECT_EQ(list.size(), 6u);
  RegCloseKey(t);
  HKEY k = Create("T\\keep");
  EXPECT_EQ(SetRegistryText(k, "v", "abc"), ERROR_SUCCESS);
  RegCloseKey(k);
  EXPECT_EQ(ReadRaw("T\\keep", "v").substr(0, 3), "abc");
  // The whole tree goes, with its subkeys and the value just written. A second delete must report
  // an error because T no longer exists.
  EXPECT_EQ(DeleteRegistryKeyTree(HKEY_CURRENT_USER, "T"), ERROR_SUCCESS);
  EXPECT_NE(RegOpenKeyExA(HKEY_CURRENT_USER, "T", 0, KEY_READ, &t), ERROR_SUCCESS);
  EXPECT_NE(DeleteRegistryKeyTree(HKEY_CURRENT_USER, "T"), ERROR_SUCCESS);
}

TEST_F(RegistryFixture, BrowserFeatureControlsAreWritten) {
  // The feature controls use the executable's name as value name, so it has to be set before they
  // are applied.
  VYRCCProcessPaths().executableName = "vyrcc.exe";
  // A precondition for the rendering values below: with software rendering on, the GPU feature is
  // written as 0 and UseSWRender as 1.
  ASSERT_EQ(VYRGlobals().softwareRendering, 1);
  EXPECT_EQ(ApplyBrowserFeatureControls(), 1);
  const std::string fc = "SOFTWARE\\Microsoft\\Internet Explorer\\Main\\FeatureControl\\";
  EXPECT_EQ(ReadDword(fc + "FEATURE_BROWSER_EMULATION", "vyrcc.exe"), 9000u);
  EXPECT_EQ(ReadDword(fc + "FEATURE_GPU_RENDERING", "vyrcc.exe"), 0u);
  EXPECT_EQ(ReadDword(fc + "FEATURE_ZONE_ELEVATION", "vyrcc.exe"), 1u);
  const std::string vyr = "SOFTWARE\\Talnex\\.VYR{0000.0000.0000.0000}\\MSHTML\\VYR";
  EXPECT_EQ(ReadDword(vyr + "\\Main", "UseSWRender"), 1u);
  // A text value is written without its terminating zero.
  EXPECT_EQ(ReadRaw(vyr + "\\Main", "UseThemes"), "yes");
  // The two settings branches get opposite text colors, white here and black under WebBrowser, so
  // a mix-up of the branches would show.
  EXPECT_EQ(ReadRaw(vyr + "\\Settings", "Text Color"), "255,255,255");
  EXPECT_EQ(ReadRaw("SOFTWARE\\Talnex\\.VYR{0000.0000.0000.0000}\\MSHTML\\WebBrowser\\Settings", "Text Color"),
            "0,0,0");
  // No engine version in the store: the system's default, above 5.5, and the start-up test passes.
  EXPECT_EQ(GetMSHTMLVersion(), 7);
  EXPECT_TRUE(VYRCCBrowserVersionTest());
}

namespace {
// A service manager driven by three result codes, one for opening the manager, one for opening a
// service and one for the action itself. All start at 0, which is success, and a test changes the
// one for the step it wants to fail.
class FakeManager : public VYRServiceManager {
 public:
  DWORD openResult = 0, serviceResult = 0, actionResult = 0;
  std::vector<std::string> calls;
  DWORD Open(DWORD) override { return openResult; }
  // The only call that is recorded; the display name is left out of the record.
  DWORD Create(const char* n, const char*, const char* p) override {
    calls.push_back(std::string("create ") + n + " " + p);
    return actionResult;
  }
  DWORD OpenService(const char* n, DWORD) override { return serviceResult; }
  DWORD Delete(const char* n) override { return actionResult; }
  DWORD Start(const char* n) override { return actionResult; }
  DWORD Stop(const char* n) override { return actionResult; }
};
}  // namespace

TEST(Services, ResultsFollowTheDocumentedSenses) {
  // The test keeps its own share of the fake, so it can change the result codes after the manager
  // has been handed over.
  auto fake = std::make_shared<FakeManager>();
  VYRSetServiceManager(fake);
  EXPECT_EQ(InstallService("svc", "Service", "c:\\svc.exe"), 0u);  // 0 is success here
  EXPECT_EQ(fake->calls, std::vector<std::string>({"create svc c:\\svc.exe"}));
  // Stopping a service that is not active, or starting one that already runs, counts as success
  // because the wanted state is there.
  fake->actionResult = ERROR_SERVICE_NOT_ACTIVE;
  EXPECT_EQ(StopService("svc"), 1);
  fake->actionResult = ERROR_SERVICE_ALREADY_RUNNING;
  EXPECT_EQ(StartService("svc"), 1);
  fake->actionResult = 5;
  EXPECT_EQ(StartService("svc"), 0);
  // InstallService passes the error code itself on, while StartService turns the same 5 into 0,
  // its value for failure.
  EXPECT_EQ(InstallService("svc", "Service", "c:\\svc.exe"), 5u);
  // The service cannot be opened now. Uninstall and stop are content with that and return 1, start
  // is not. As actionResult is still 5, those successes must come from this code.
  fake->serviceResult = ERROR_SERVICE_DOES_NOT_EXIST;
  EXPECT_EQ(UninstallService("svc"), 1);
  EXPECT_EQ(StopService("svc"), 1);
  EXPECT_EQ(StartService("svc"), 0);
  // Without a fake the routines reach the machine's service manager, absent where no bus runs.
  VYRSetServiceManager(nullptr);
  // Keeps the system bus out of reach until the end of the test, so the outcome does not depend on
  // the machine it runs on.
  vyr::test::NoSystemBus none;
  EXPECT_EQ(InstallService("svc", "Service", "c:\\svc.exe"), ERROR_CALL_NOT_IMPLEMENTED_CODE);
  EXPECT_EQ(StartService("svc"), 0);
}

TEST(Processes, ListIsReadInOrderWithEndCodes) {
  VYRSetProcessSource([](std::vector<VYRProcessEntry>* out) {
    out->push_back(VYRProcessEntry{10, "a.exe"});
    out->push_back(VYRProcessEntry{20, "b.exe"});
    return true;
  });
  // Starts at -1, a code not expected anywhere below, so the 0 shows that the result was really
  // written.
  int result = -1;
  auto list = CreateProcessList(&result);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(result, 0);
  VYRProcessEntry e{};
  EXPECT_EQ(NextProcess(list.get(), &result, &e), 1);
  EXPECT_EQ(e.processId, 10u);
  EXPECT_EQ(NextProcess(list.get(), &result, &e), 1);
  EXPECT_STREQ(e.path, "b.exe");
  EXPECT_EQ(NextProcess(list.get(), &result, &e), 0);
  // Code 5 is the normal end of the list, once both entries have been read.
  EXPECT_EQ(result, 5);
  // A position far beyond the two entries is told apart from the normal end: the code is 6, not 5.
  list->position = 9;
  EXPECT_EQ(NextProcess(list.get(), &result, &e), 0);
  EXPECT_EQ(result, 6);
  VYRSetProcessSource([](std::vector<VYRProcessEntry>*) { return false; });
  EXPECT_EQ(CreateProcessList(&result), nullptr);
  // A source that reports failure gives no list at all, and code 4.
  EXPECT_EQ(result, 4);
  VYRSetProcessSource(nullptr);
  // The system's own list holds this process with its executable.
  list = CreateProcessList(&result);
  ASSERT_NE(list, nullptr);
  bool self = false;
  while (NextProcess(list.get(), &result, &e)) {
    // Relies on the test program's path containing "core_tests"; building it under another name
    // would fail this test.
    if (e.processId == GetCurrentProcessId()) self = std::string(e.path).find("core_tests") != std::string::npos;
  }
  EXPECT_TRUE(self);
}

// A drive letter reaches the USB stick mounted where the drive's folder lies, and the stick's
// key finds it again on the bus.
TEST(RegistryServices, UsbDriveInfoComesFromTheDeviceTree) {
  vyr::testing::DeviceTree tree;
  std::filesystem::create_directories(tree.sys() + "/bus/usb/devices");
  // Adds the bus listing, a link named after the device that leads to its folder. The search by
  // driver key at the end of the test goes through it.
  std::filesystem::create_directory_symlink(tree.sys() + "/devices/pci0000:00/0000:00:14.0/usb1/1-2",
                                            tree.sys() + "/bus/usb/devices/1-2");
  // Device queries now read this tree and its mount table instead of the machine's, until the root
  // is set back below.
  platform::devices::SetDeviceTreeRoot(tree.sys(), tree.mounts());
  // Drive roots are shared by the whole process, so the old ones are kept and put back at the end.
  const std::string old_e = platform::DriveRoot('E'), old_f = platform::DriveRoot('F');
  platform::SetDriveRoot('E', "/media/my stick");
  platform::SetDriveRoot('F', "/");

  VYRUSBDeviceInfo info;
  // The lower-case letter must reach the drive that was set as 'E'.
  ASSERT_EQ(GetUSBDriveInfo(&info, 'e'), 1);
  EXPECT_EQ(info.vendorId, 0x0781);
  EXPECT_EQ(info.productId, 0x5567);
  EXPECT_EQ(info.deviceRelease, 0x0126);
  EXPECT_EQ(info.usbVersion, 0x0200);
  // The port is the number after the dash in the device name "1-2".
  EXPECT_EQ(info.port, 2u);
  EXPECT_EQ(info.serialNumber, "4C530001");
  EXPECT_EQ(info.manufacturer, "SanDisk");
  EXPECT_EQ(info.product, "Cruzer Blade");
  EXPECT_EQ(info.driverKey, "1-2");
  // The id is given in terms of /sys although the files were read below the tree's own folder.
  EXPECT_EQ(info.instanceId, "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2");
  // The result is the minor number. Each sd disk takes 16 minors, so the first partition of the
  // second disk is 16 + 1 = 17. Since 0 is a real answer for sda, failure has to be -1.
  EXPECT_EQ(StorageDeviceNumber("\\\\.\\E:"), 17) << "sdb1 is 8:17";
  EXPECT_EQ(StorageDeviceNumber("\\\\.\\F:"), 0) << "sda is 8:0";
  // Without the "\\.\" prefix the text is not taken as a device path.
  EXPECT_EQ(StorageDeviceNumber("E:"), -1);

  VYRUSBDeviceInfo none;
  EXPECT_EQ(GetUSBDriveInfo(&none, 'F'), 0) << "the SATA disk hangs on no USB hub";
  EXPECT_EQ(GetUSBDriveInfo(&none, '!'), 0);
  EXPECT_EQ(GetUSBDriveInfo(nullptr, 'E'), 0);

  // The returned text is allocated with malloc, and the caller has to free it.
  char* id = FindUSBDeviceInstanceId(info.driverKey.c_str());
  ASSERT_NE(id, nullptr);
  EXPECT_STREQ(id, info.instanceId.c_str());
  std::free(id);
  // A key must be the plain name of a listed device. An unlisted port, a name that would climb out
  // of the folder and a key in the Windows class form all give null.
  for (const char* key : {"1-9", "..", "../1-2", "", "{36fc9e60-c465-11cf-8056-444553540000}\\0001"})
    EXPECT_EQ(FindUSBDeviceInstanceId(key), nullptr) << key;

  platform::devices::SetDeviceTreeRoot("", "");
  platform::SetDriveRoot('E', old_e);
  platform::SetDriveRoot('F', old_f);
}

TEST(SystemIntegration, BindingTableAndHelpers) {
  EXPECT_EQ(VYRCCBindRuntimeFunctions(), 1);
  EXPECT_TRUE(IsRuntimeFunctionBound("urlmon.dll", "CoInternetSetFeatureEnabled"));
  // A null function name asks about the library alone.
  EXPECT_TRUE(IsRuntimeFunctionBound("RICHED20.DLL", nullptr));
  EXPECT_FALSE(IsRuntimeFunctionBound("KERNEL32.DLL", "NoSuchFunction"));
  HANDLE h = nullptr;
  EXPECT_EQ(IsValidHandleValue(&h), 0);
  h = INVALID_HANDLE_VALUE;
  EXPECT_EQ(IsValidHandleValue(&h), 0);
  h = reinterpret_cast<HANDLE>(uintptr_t{8});
  // Just the value is judged: 8 passes although it was never opened, while null and
  // INVALID_HANDLE_VALUE do not.
  EXPECT_EQ(IsValidHandleValue(&h), 1);
  // Each channel becomes channel * 128 / 255, cut to a whole number: FF gives 80, 80 gives 40 and
  // 40 gives 20. The alpha goes into the top byte.
  EXPECT_EQ(PremultiplyColor(0x00FF8040, 128), 0x80804020u);
  // The 0x12 already in the top byte is replaced by the alpha, and a full alpha leaves the
  // channels as they are.
  EXPECT_EQ(PremultiplyColor(0x12FFFFFF, 255), 0xFFFFFFFFu);
  EXPECT_EQ(FormatByteSize(532), "532 bytes");
  // The shell's form: three significant digits, cut rather than rounded.
  EXPECT_EQ(FormatByteSize(1536), "1.50 KB");
  // 123456789 / 1048576 is about 117.7, which rounding would have turned into 118.
  EXPECT_EQ(FormatByteSize(123456789), "117 MB");
}

TEST(BrowserWindows, TheEnginesWindowsAreFoundAmongTheDescendants) {
  // The search goes by class name, so plain windows registered under these names are enough to
  // build the engine's window chain.
  for (const char* name : {"BrowserTestHost", "Shell Embedding", "Shell DocObject View", "Internet Explorer_Server"}) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = name;
    RegisterClassA(&wc);
  }
  HWND host = CreateWindowExA(0, "BrowserTestHost", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(FindBrowserServerWindow(host), nullptr);
  HWND embedding = CreateWindowExA(0, "Shell Embedding", "", WS_CHILD, 0, 0, 10, 10, host, nullptr, nullptr, nullptr);
  HWND view = CreateWindowExA(0, "Shell DocObject View", "", WS_CHILD, 0, 0, 10, 10, embedding, nullptr, nullptr,
                              nullptr);
  // Ends a chain of host, embedding, view and server, so the server lies three levels down and a
  // look at direct children alone would not find it.
  HWND server = CreateWindowExA(0, "Internet Explorer_Server", "", WS_CHILD, 0, 0, 10, 10, view, nullptr, nullptr,
                                nullptr);
  EXPECT_EQ(FindBrowserServerWindow(host), server);
  EXPECT_EQ(FindShellEmbeddingWindow(host), embedding);
  // The search goes downwards only: the embedding window is an ancestor of the server, not a
  // descendant.
  EXPECT_EQ(FindShellEmbeddingWindow(server), nullptr);
  // A null or stale window is no window: nothing is searched.
  EXPECT_EQ(FindBrowserServerWindow(nullptr), nullptr);
  // Destroys the children too, and leaves host as a stale handle for the last check.
  DestroyWindow(host);
  EXPECT_EQ(FindBrowserServerWindow(host), nullptr);
}
