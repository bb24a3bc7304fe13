// Memory figures of the own process in the shape the process-status functions give them,
// read from the kernel's per-process status, and the list of visible processes. Only the
// calling process's memory can be asked.
#pragma once

#include <string>
#include <vector>

#include "platform/kernel.h"
#include "platform/types.h"

struct PROCESS_MEMORY_COUNTERS {
  DWORD cb;
  DWORD PageFaultCount;
  SIZE_T PeakWorkingSetSize;
  SIZE_T WorkingSetSize;
  SIZE_T QuotaPeakPagedPoolUsage;
  SIZE_T QuotaPagedPoolUsage;
  SIZE_T QuotaPeakNonPagedPoolUsage;
  SIZE_T QuotaNonPagedPoolUsage;
  SIZE_T PagefileUsage;
  SIZE_T PeakPagefileUsage;
};

// Working set = resident size, page-file usage = private data and stack (what the process
// has committed of its own); peaks as the kernel keeps them. FALSE with
// ERROR_INVALID_PARAMETER for another process or a short record, or when the figures cannot
// be read.
BOOL GetProcessMemoryInfo(HANDLE process, PROCESS_MEMORY_COUNTERS* counters, DWORD size);

namespace platform::user {
// The processes this user can see: id and executable path in Windows form (empty when the
// path cannot be read), in ascending id order. False when the list cannot be read.
struct ProcessInfo {
  DWORD processId;
  std::string path;
};
bool ListProcesses(std::vector<ProcessInfo>* out);
// Parses the kernel's status text (lines "Name:   value kB"); the parser behind the call,
// open for tests. False when the resident size is missing.
bool ParseProcessStatus(const char* text, PROCESS_MEMORY_COUNTERS* counters);
}  // namespace platform::user
