// Registry trees, services through a replaceable manager, pipes, process lists and USB
// queries. Recursion over registry keys is bounded in depth so that a cyclic or hostile store
// cannot exhaust the stack.
#include "core/registry_services.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/runtime/logging.h"
#include "core/runtime/scanner.h"
#include "platform/dbus/service_manager.h"
#include "platform/devices/devices.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/kernel.h"
#include "platform/path.h"
#include "platform/pipe.h"
#include "platform/text.h"
#include "platform/user/process_status.h"

namespace {

// DeleteTree and Enumerate share this bound. The first call runs at depth 0 and depth 64 still
// passes, so 65 nested levels are handled and the next one is answered with
// ERROR_INVALID_PARAMETER.
constexpr int kMaxKeyDepth = 64;

// The machine's service manager. Creating and deleting services is refused: a page's program is
// never made a service that starts by itself.
class SystemServiceManager : public VYRServiceManager {
 public:
  DWORD Open(DWORD) override { return platform::dbus::ServiceManagerPresent(); }
  DWORD Create(const char*, const char*, const char*) override { return ERROR_ACCESS_DENIED; }
  DWORD OpenService(const char* name, DWORD) override { return platform::dbus::ServiceExists(name); }
  DWORD Delete(const char*) override { return ERROR_ACCESS_DENIED; }
  DWORD Start(const char* name) override { return platform::dbus::StartSystemService(name); }
  DWORD Stop(const char* name) override { return platform::dbus::StopSystemService(name); }
  DWORD QueryState(const char* name, DWORD* state) override {
    return platform::dbus::QuerySystemServiceState(name, state);
  }
};

std::mutex g_serviceLock;
// Allocated once and never destroyed, so the manager stays usable while other static objects are
// torn down at exit. Callers must hold g_serviceLock, because the reference gives direct access to
// the shared pointer.
std::shared_ptr<VYRServiceManager>& Manager() {
  static auto* m = new std::shared_ptr<VYRServiceManager>(std::make_shared<SystemServiceManager>());
  return *m;
}
// Returns a copy, so the lock is held only for the copying. A routine that is already running
// keeps its manager alive even if VYRSetServiceManager replaces it meanwhile.
std::shared_ptr<VYRServiceManager> CurrentManager() {
  std::lock_guard<std::mutex> lock(g_serviceLock);
  return Manager();
}

// The values are those of the Windows service API. SystemServiceManager ignores them, but an
// installed manager sees which right each routine asks for.
constexpr DWORD SC_MANAGER_CONNECT = 0x0001;
constexpr DWORD SC_MANAGER_CREATE_SERVICE = 0x0002;
constexpr DWORD SERVICE_START = 0x0010;
constexpr DWORD SERVICE_STOP = 0x0020;
constexpr DWORD SERVICE_QUERY_STATUS = 0x0004;
constexpr DWORD kServiceDelete = 0x00010000;

std::mutex g_processLock;
// Guarded by g_processLock; null selects SystemProcesses.
VYRProcessSource g_processSource = nullptr;

// Deletes depth first, since the subkeys must be gone before their parent. For "A" with the child
// "B" it opens "A", deletes "A\B" through the recursive call, finds no further child and then
// deletes "A". The first error stops the walk, and what was deleted up to then stays deleted.
LONG DeleteTree(HKEY key, const std::string& subKey, int depth) {
  if (depth > kMaxKeyDepth) return ERROR_INVALID_PARAMETER;
  HKEY opened = nullptr;
  LONG r = RegOpenKeyExA(key, subKey.c_str(), 0, KEY_ALL_ACCESS, &opened);
  if (r != ERROR_SUCCESS) return r;
  char name[513];
  for (;;) {
    // The index stays 0 because each successful round removes the first subkey and the next one
    // moves into its place. Counting upward would skip keys.
    r = RegEnumKeyA(opened, 0, name, sizeof name);
    if (r == static_cast<LONG>(ERROR_NO_MORE_ITEMS)) {
      r = ERROR_SUCCESS;
      break;
    }
    if (r != ERROR_SUCCESS) break;
    r = DeleteTree(key, subKey + "\\" + name, depth + 1);
    if (r != ERROR_SUCCESS) break;
  }
  // Closed on the error paths too, and before the key itself is deleted.
  RegCloseKey(opened);
  if (r != ERROR_SUCCESS) return r;
  return RegDeleteKeyA(key, subKey.c_str());
}

// Walks the subkeys in index order and puts a parent before its children. An error ends the whole
// walk, but the paths already appended stay in the list.
LONG Enumerate(HKEY key, const std::string& path, const char* filter, std::vector<std::string>* list,
               DWORD flags, int depth) {
  if (depth > kMaxKeyDepth) return ERROR_INVALID_PARAMETER;
  char name[513];
  for (DWORD index = 0;; index++) {
    LONG r = RegEnumKeyA(key, index, name, sizeof name);
    if (r == static_cast<LONG>(ERROR_NO_MORE_ITEMS)) return ERROR_SUCCESS;
    if (r != ERROR_SUCCESS) return r;
    // The path is only the text that gets reported; keys are opened by name relative to their
    // parent. An empty path gives "B" instead of "\B", and the path "A" gives "A\B".
    std::string child = path.empty() ? std::string(name) : path + "\\" + name;
    // The filter sees the bare name, not the path. The descent below does not depend on the match,
    // so a matching key under a parent that does not match is still listed.
    if (list != nullptr && MatchWildcardList(filter != nullptr ? filter : "", name, 0)) list->push_back(child);
    if (flags & 1) {
      HKEY sub = nullptr;
      r = RegOpenKeyExA(key, name, 0, KEY_READ, &sub);
      if (r != ERROR_SUCCESS) return r;
      r = Enumerate(sub, child, filter, list, flags, depth + 1);
      RegCloseKey(sub);
      if (r != ERROR_SUCCESS) return r;
    }
  }
}

}  // namespace

// A negative request, meaning one with the top bit set, asks for everything and is tested first,
// so the lower bits no longer matter. Otherwise 0x10000000 gives KEY_READ, 0x30000000 gives both
// rights, and a request with neither bit gives 0.
REGSAM RegistryAccessFromRequest(LONG request) {
  if (request < 0) return KEY_ALL_ACCESS;
  bool read = (request & 0x10000000) != 0, write = (request & 0x20000000) != 0;
  if (read && write) return KEY_READ | KEY_WRITE;
  if (read) return KEY_READ;
  if (write) return KEY_WRITE;
  return 0;
}

// Judges the handle by its numeric value alone, without asking the registry: 0x80000006 gives 1,
// 0x80000007 gives 0.
int IsPredefinedRegistryKey(HKEY key) {
  uintptr_t v = reinterpret_cast<uintptr_t>(key);
  return (v >= 0x80000000u && v <= 0x80000006u) || v == 0x80000050u || v == 0x80000060u ? 1 : 0;
}

LONG SetRegistryText(HKEY key, const char* valueName, const char* text) {
  const char* t = text != nullptr ? text : "";
  return RegSetValueExA(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(t),
                        static_cast<DWORD>(std::strlen(t)));
}

LONG DeleteRegistryKeyTree(HKEY key, const char* subKey) {
  if (subKey == nullptr) return ERROR_INVALID_PARAMETER;
  return DeleteTree(key, subKey, 0);
}

LONG EnumerateRegistryKeys(HKEY key, const std::string& path, const char* filter,
                           std::vector<std::string>* list, DWORD flags) {
  return Enumerate(key, path, filter, list, flags, 0);
}

// A null manager brings the system one back, so Manager() never holds null and the routines can
// use it unchecked.
void VYRSetServiceManager(std::shared_ptr<VYRServiceManager> manager) {
  std::lock_guard<std::mutex> lock(g_serviceLock);
  Manager() = manager ? std::move(manager) : std::make_shared<SystemServiceManager>();
}

// Unlike the routines below, this hands the error back directly and does not set the thread's last
// error itself. With the system manager even a successful open ends in ERROR_ACCESS_DENIED from
// Create.
DWORD InstallService(const char* name, const char* displayName, const char* path) {
  auto m = CurrentManager();
  const char* n = name ? name : "";
  const char* d = displayName ? displayName : "";
  const char* p = path ? path : "";
  if (DWORD e = m->Open(SC_MANAGER_CREATE_SERVICE)) {
    VYRCCLogMessage("InstallService: xOpenSCManager [FAILED] Path: \"%s\", Name: \"%s\", DisplayName: \"%s\", Error: %d",
                    p, n, d, static_cast<int>(e));
    return e;
  }
  DWORD e = m->Create(n, d, p);
  if (e != 0) {
    VYRCCLogMessage("InstallService: Path: \"%s\", Name: \"%s\", DisplayName: \"%s\", Result: %d", p, n, d,
                    static_cast<int>(e));
  }
  return e;
}

namespace {
// The failure of a service routine: 0, with the system error kept as the thread's last error.
int FailWith(DWORD error) {
  // Callers log first and call this last, so nothing done while logging can replace the error they
  // leave behind.
  SetLastError(error);
  return 0;
}
}  // namespace

// The goal is that the service is gone, so a service that is missing or already marked for
// deletion counts as success. The mark can show up at the open or at the delete, hence the two
// checks.
int UninstallService(const char* name) {
  auto m = CurrentManager();
  const char* n = name ? name : "";
  if (DWORD e = m->Open(SC_MANAGER_CONNECT)) {
    VYRCCLogMessage("UninstallService: xOpenSCManager [FAILED] \"%s\", Error: %d", n, static_cast<int>(e));
    return FailWith(e);
  }
  if (DWORD e = m->OpenService(n, kServiceDelete | SERVICE_QUERY_STATUS)) {
    if (e == ERROR_SERVICE_DOES_NOT_EXIST || e == ERROR_SERVICE_MARKED_FOR_DELETE) return 1;
    VYRCCLogMessage("UninstallService: xOpenService [FAILED] \"%s\", Error: %d", n, static_cast<int>(e));
    return FailWith(e);
  }
  if (DWORD e = m->Delete(n)) {
    if (e == ERROR_SERVICE_MARKED_FOR_DELETE) return 1;
    VYRCCLogMessage("UninstallService: \"%s\", Result: %d", n, static_cast<int>(e));
    return FailWith(e);
  }
  return 1;
}

// A service that already runs counts as started. A missing one is a failure here, whereas
// StopService and UninstallService accept it.
int StartService(const char* name) {
  auto m = CurrentManager();
  const char* n = name ? name : "";
  if (DWORD e = m->Open(SC_MANAGER_CONNECT)) {
    VYRCCLogMessage("StartService: xOpenSCManager [FAILED] \"%s\", Error: %d", n, static_cast<int>(e));
    return FailWith(e);
  }
  if (DWORD e = m->OpenService(n, SERVICE_START)) {
    VYRCCLogMessage("StartService: xOpenService [FAILED] \"%s\", Error: %d", n, static_cast<int>(e));
    return FailWith(e);
  }
  DWORD e = m->Start(n);
  if (e == 0 || e == ERROR_SERVICE_ALREADY_RUNNING) return 1;
  VYRCCLogMessage("StartService: \"%s\", Result: %d", n, static_cast<int>(e));
  return FailWith(e);
}

// Succeeds whenever the service is not going to keep running: it is missing, not active, or the
// system is shutting down. A missing service can be reported by the open or by the stop, so both
// places check for it.
int StopService(const char* name) {
  auto m = CurrentManager();
  const char* n = name ? name : "";
  if (DWORD e = m->Open(SC_MANAGER_CONNECT)) {
    VYRCCLogMessage("StopService: xOpenSCManager [FAILED] \"%s\", Error: %d", n, static_cast<int>(e));
    return FailWith(e);
  }
  if (DWORD e = m->OpenService(n, SERVICE_STOP)) {
    if (e == ERROR_SERVICE_DOES_NOT_EXIST) return 1;
    VYRCCLogMessage("StopService: xOpenService [FAILED] \"%s\", Error: %d", n, static_cast<int>(e));
    return FailWith(e);
  }
  DWORD e = m->Stop(n);
  if (e == 0 || e == ERROR_SERVICE_DOES_NOT_EXIST || e == ERROR_SERVICE_NOT_ACTIVE ||
      e == ERROR_SHUTDOWN_IN_PROGRESS) {
    return 1;
  }
  VYRCCLogMessage("StopService: \"%s\", Result: %d", n, static_cast<int>(e));
  return FailWith(e);
}

int ServiceManagerAvailable() { return CurrentManager()->Open(SC_MANAGER_CONNECT) == 0 ? 1 : 0; }

// Failures are returned without a log entry, and the caller's state is written only after every
// step has succeeded.
DWORD QueryServiceState(const char* name, DWORD* state) {
  auto m = CurrentManager();
  const char* n = name ? name : "";
  if (DWORD e = m->Open(SC_MANAGER_CONNECT)) return e;
  if (DWORD e = m->OpenService(n, SERVICE_QUERY_STATUS)) return e;
  DWORD current = 0;
  if (DWORD e = m->QueryState(n, &current)) return e;
  if (state != nullptr) *state = current;
  return 0;
}

// Returns a usable handle or null; INVALID_HANDLE_VALUE is turned into null. With the optional
// "vyr:" removed, "\\.\pipe\abc" leads to the channel of the service "abc".
HANDLE GetPipeHandle(const char* pipeName) {
  if (pipeName == nullptr) return nullptr;
  std::string name = pipeName;
  if (platform::StartsWithNoCase(name, "vyr:")) name.erase(0, 4);
  // "\\.\pipe\NAME" is the channel of the service NAME, in its runtime folder.
  constexpr std::string_view kPipePrefix = "\\\\.\\pipe\\";
  // The prefix has 9 characters. The minimum keeps substr from throwing on a shorter name, which
  // then fails the prefix test below. What follows the prefix must be one plain name: ".", ".."
  // and slashes are refused before a path is built from it.
  const std::string service = name.substr(std::min(name.size(), kPipePrefix.size()));
  if (!platform::StartsWithNoCase(name, kPipePrefix) || service.empty() || service == "." || service == ".." ||
      service.find_first_of("\\/") != std::string::npos) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    VYRCCLogMessage("GetPipeHandle: \"%s\", Error: %d", pipeName, static_cast<int>(ERROR_FILE_NOT_FOUND));
    return nullptr;
  }
  const std::string path = platform::ServicePipePath(service);
  // Only a busy pipe is tried again. Eleven attempts with 100 ms after each make about 1.1 s of
  // sleeping, plus the time spent in the opens themselves.
  for (int attempt = 0; attempt < 11; attempt++) {
    HANDLE h = platform::OpenMessagePipe(path, kPipeAnswerWaitMs);
    if (h != nullptr && h != INVALID_HANDLE_VALUE) return h;
    // Read at once, since logging or sleeping could change the last error.
    DWORD e = GetLastError();
    if (e != ERROR_PIPE_BUSY) {
      VYRCCLogMessage("GetPipeHandle: \"%s\", Error: %d", pipeName, static_cast<int>(e));
      return nullptr;
    }
    Sleep(100);  // a busy pipe is tried again about every 100 ms
  }
  VYRCCLogMessage("GetPipeHandle: \"%s\", TimeOut: %d", pipeName, static_cast<int>(GetLastError()));
  return nullptr;
}

int SendToPipe(HANDLE pipe, const char* text, DWORD* written) {
  const char* t = text != nullptr ? text : "";
  size_t n = std::strlen(t);
  // ANSI (code page 1252) to UTF-16: the Latin-1 range maps one to one; 0x80-0x9F keep their
  // code so that nothing is lost.
  std::vector<char16_t> wide(t, t + n);
  // Goes through unsigned char because plain char may be signed: the byte 0xE9 must become 0x00E9,
  // not 0xFFE9.
  for (size_t i = 0; i < n; i++) wide[i] = static_cast<unsigned char>(t[i]);
  if (written != nullptr) *written = static_cast<DWORD>(n);
  DWORD bytes = 0;
  // Two bytes go out per character and no terminator, so "abc" is sent as 6 bytes.
  if (!WriteFile(pipe, wide.data(), static_cast<DWORD>(n * 2), &bytes, nullptr)) {
    VYRCCLogMessage("SendToPipe: %08X, Error: %d", static_cast<unsigned>(reinterpret_cast<uintptr_t>(pipe)),
                    static_cast<int>(GetLastError()));
    return 0;
  }
  // On success the byte count replaces the character count stored before the write: for "abc" 3
  // becomes 6. After a failed write the 3 remains.
  if (written != nullptr) *written = bytes;
  return 1;
}

// On success the buffer shrinks to the bytes received, with no terminator added; on failure it is
// left empty. Errors other than the three that end the loop are retried up to 50 times, 100 ms
// apart.
int ReadFromPipe(std::vector<char>* buffer, HANDLE pipe) {
  if (buffer == nullptr) return 0;
  buffer->assign(65536, 0);
  for (int attempt = 0; attempt < 50; attempt++) {
    DWORD read = 0;
    const BOOL ok = ReadFile(pipe, buffer->data(), 65536, &read, nullptr);
    DWORD e = ok ? ERROR_SUCCESS : GetLastError();
    // An answer longer than the buffer is taken as far as it fits.
    if (ok || e == ERROR_MORE_DATA) {
      buffer->resize(read);
      return 1;
    }
    // The read itself waited its time for the answer: no more waiting.
    if (e == ERROR_BROKEN_PIPE || e == ERROR_INVALID_HANDLE || e == ERROR_TIMEOUT) break;
    Sleep(100);
  }
  buffer->clear();
  return 0;
}

namespace {
// The processes the system shows this user; a path longer than an entry holds is cut.
bool SystemProcesses(std::vector<VYRProcessEntry>* out) {
  std::vector<platform::user::ProcessInfo> processes;
  if (!platform::user::ListProcesses(&processes)) return false;
  for (const auto& p : processes) {
    VYRProcessEntry e{};
    e.processId = p.processId;
    // The "%s" format keeps percent signs in a path from being read as format directives. At most
    // 259 characters fit beside the terminator.
    std::snprintf(e.path, sizeof e.path, "%s", p.path.c_str());
    out->push_back(e);
  }
  return true;
}
}  // namespace

void VYRSetProcessSource(VYRProcessSource source) {
  std::lock_guard<std::mutex> lock(g_processLock);
  g_processSource = source;
}

// The source is copied under the lock but called outside it, so a slow source does not hold up
// VYRSetProcessSource. If the source fails, result is 4 and entries it had already added are
// dropped with the list.
std::unique_ptr<VYRProcessList> CreateProcessList(int* result) {
  auto list = std::make_unique<VYRProcessList>();
  VYRProcessSource source;
  {
    std::lock_guard<std::mutex> lock(g_processLock);
    source = g_processSource;
  }
  if (source == nullptr) source = SystemProcesses;
  if (!source(&list->entries)) {
    if (result != nullptr) *result = 4;
    return nullptr;
  }
  if (result != nullptr) *result = 0;
  return list;
}

// The position stops at the size of the list, so further calls at the end keep answering 5. A null
// list returns 0 and leaves result untouched; a null entry still advances.
int NextProcess(VYRProcessList* list, int* result, VYRProcessEntry* entry) {
  if (list == nullptr) return 0;
  if (list->position > list->entries.size()) {
    if (result != nullptr) *result = 6;
    return 0;
  }
  if (list->position == list->entries.size()) {
    if (result != nullptr) *result = 5;
    return 0;
  }
  if (entry != nullptr) *entry = list->entries[list->position];
  list->position++;
  if (result != nullptr) *result = 0;
  return 1;
}

namespace {
// The block device behind a drive letter: the device mounted where the drive's folder lies.
bool DriveDevice(char driveLetter, platform::devices::Device* device) {
  // The cast is needed because toupper is undefined for negative char values.
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(driveLetter)));
  if (letter < 'A' || letter > 'Z') return false;
  return platform::devices::BlockDeviceOfFolder(platform::DriveRoot(letter), device);
}
}  // namespace

// "\\.\X:" names the drive; its number is the block device's minor number, which tells the
// partitions of one disk apart as the device number does.
LONG StorageDeviceNumber(const char* devicePath) {
  if (devicePath == nullptr) return -1;
  const std::string path = devicePath;
  // Exactly six characters are accepted: "\\.\C:" passes, while a trailing backslash makes seven
  // and gives -1. The same -1 stands for a drive without a device or without device numbers.
  if (path.size() != 6 || path.compare(0, 4, "\\\\.\\") != 0 || path[5] != ':') return -1;
  platform::devices::Device device;
  if (!DriveDevice(path[4], &device) || !device.hasNumbers) return -1;
  return static_cast<LONG>(device.minor);
}

// Info is filled only when 1 is returned. A drive that is not on USB is an ordinary answer and is
// not logged, unlike a drive without a block device.
int GetUSBDriveInfo(VYRUSBDeviceInfo* info, char driveLetter) {
  if (info == nullptr) return 0;
  platform::devices::Device device;
  if (!DriveDevice(driveLetter, &device)) {
    VYRCCLogMessage("GetUSBDriveInfo: drive %c: has no block device", driveLetter);
    return 0;
  }
  if (!device.onUsb) return 0;
  const platform::devices::UsbDevice& usb = device.usb;
  info->usbVersion = static_cast<WORD>(usb.usbVersion);
  info->vendorId = static_cast<WORD>(usb.vendorId);
  info->productId = static_cast<WORD>(usb.productId);
  info->deviceRelease = static_cast<WORD>(usb.release);
  info->hubPath = usb.hubPath;
  info->port = usb.port;
  // Kept whole here, while the driver key below takes only the part after the last slash. Without
  // a slash, npos + 1 wraps to 0 and the key is the whole text.
  info->instanceId = usb.instanceId;
  // The kernel names a USB device by its place on the bus ("1-2"); that name is its key.
  info->driverKey = usb.instanceId.substr(usb.instanceId.find_last_of('/') + 1);
  info->serialNumber = usb.serial;
  info->manufacturer = usb.manufacturer;
  info->product = usb.product;
  return 1;
}
