// The routines behind the registry key object, the system service object and the process and
// device methods: access masks, key trees, services, pipes, process lists and USB storage.
// Services are those of the machine's service manager (systemd, over the system bus), their
// command pipes Unix-domain sockets in their runtime folders, USB hubs those the kernel lists (sysfs);
// each routine logs its failures under its own name and returns a plain result.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dbus/errors.h"
#include "platform/registry.h"
#include "platform/types.h"

// ---- Registry ----
REGSAM RegistryAccessFromRequest(LONG request);
int IsPredefinedRegistryKey(HKEY key);
LONG SetRegistryText(HKEY key, const char* valueName, const char* text);
LONG DeleteRegistryKeyTree(HKEY key, const char* subKey);
// Lists subkey paths ("path\name") whose names match the filter; flag 1 recurses.
LONG EnumerateRegistryKeys(HKEY key, const std::string& path, const char* filter,
                           std::vector<std::string>* list, DWORD flags);

// ---- Services ----
// The service manager the routines talk to. The default one is the machine's service manager
// over the system bus: where none runs, every open fails with ERROR_CALL_NOT_IMPLEMENTED. It
// starts, stops and queries services; it never creates or deletes one (ERROR_ACCESS_DENIED), so
// no program a page names is registered to start by itself. Tests install their own.
class VYRServiceManager {
 public:
  virtual ~VYRServiceManager() = default;
  // Each returns 0 or a system error.
  virtual DWORD Open(DWORD access) = 0;
  virtual DWORD Create(const char* name, const char* displayName, const char* path) = 0;
  virtual DWORD OpenService(const char* name, DWORD access) = 0;
  virtual DWORD Delete(const char* name) = 0;
  virtual DWORD Start(const char* name) = 0;
  virtual DWORD Stop(const char* name) = 0;
  // The service's current state (1 stopped ... 7 paused).
  virtual DWORD QueryState(const char*, DWORD*) { return ERROR_CALL_NOT_IMPLEMENTED; }
};
void VYRSetServiceManager(std::shared_ptr<VYRServiceManager> manager);

constexpr DWORD ERROR_CALL_NOT_IMPLEMENTED_CODE = 120;

// 0 on success, else the system error (the opposite sense of the other three).
DWORD InstallService(const char* name, const char* displayName, const char* path);
int UninstallService(const char* name);
int StartService(const char* name);
int StopService(const char* name);
// 1 when a service manager answers (its connect right opens).
int ServiceManagerAvailable();
// 0 and the service's state, or the system error; opens with the query-status right.
DWORD QueryServiceState(const char* name, DWORD* state);

// ---- Pipes ----
// "\\.\pipe\NAME": the command channel of the service NAME (see platform/pipe.h), waited
// for about a second while its listener is busy. An answer is waited for at most
// kPipeAnswerWaitMs.
constexpr DWORD kPipeAnswerWaitMs = 10000;
HANDLE GetPipeHandle(const char* pipeName);
int SendToPipe(HANDLE pipe, const char* text, DWORD* written);
// Reads up to 65,536 bytes; retries a failed read a bounded number of times and gives up at
// once on a broken pipe.
int ReadFromPipe(std::vector<char>* buffer, HANDLE pipe);

// ---- Processes ----
struct VYRProcessEntry {
  DWORD processId;
  char path[260];
};
struct VYRProcessList {
  size_t position = 0;
  std::vector<VYRProcessEntry> entries;
};
// The source of the process list; without one the system's own list is read.
using VYRProcessSource = bool (*)(std::vector<VYRProcessEntry>* out);
void VYRSetProcessSource(VYRProcessSource source);
std::unique_ptr<VYRProcessList> CreateProcessList(int* result);
// 1 when an entry was copied; result 0, 5 at the end, 6 past the end.
int NextProcess(VYRProcessList* list, int* result, VYRProcessEntry* entry);

// ---- USB storage ----
struct VYRUSBDeviceInfo {
  WORD usbVersion = 0;
  WORD vendorId = 0;
  WORD productId = 0;
  WORD deviceRelease = 0;
  std::string hubPath;
  DWORD port = 0;
  std::string instanceId;
  std::string driverKey;
  std::string serialNumber;
  std::string manufacturer;
  std::string product;
};
LONG StorageDeviceNumber(const char* devicePath);
int GetUSBDriveInfo(VYRUSBDeviceInfo* info, char driveLetter);
