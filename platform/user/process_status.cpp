// Reads the own process's memory figures from /proc/self/status. The text is parsed within
// the bytes read; a malformed line is skipped, never trusted.
#include "platform/user/process_status.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "platform/error.h"
#include "platform/path.h"

namespace {

// The value of "Name:" in kilobytes, as bytes; false when the line is absent.
bool FieldBytes(const std::string& text, const char* name, uint64_t* bytes) {
  const std::string key = std::string(name) + ":";
  size_t pos = 0;
  while ((pos = text.find(key, pos)) != std::string::npos) {
    // A hit counts only at the start of the text or right after a newline, so "VmRSS:" inside
    // another line's value, such as a process name, is passed over and the search resumes behind
    // it.
    if (pos == 0 || text[pos - 1] == '\n') break;
    pos += key.size();
  }
  if (pos == std::string::npos) return false;
  const char* p = text.c_str() + pos + key.size();
  while (*p == ' ' || *p == '\t') p++;
  // strtoull accepts a minus sign and would wrap "-1" to a huge value, so the first character must
  // be a digit.
  if (*p < '0' || *p > '9') return false;
  char* end = nullptr;
  unsigned long long kb = std::strtoull(p, &end, 10);
  // The limit is 2^54 - 1, the largest count whose product with 1024 still fits 64 bits. A number
  // too long for strtoull comes back as the maximum value and is refused here too.
  if (kb > (~0ull >> 10)) return false;
  *bytes = static_cast<uint64_t>(kb) * 1024;
  return true;
}

}  // namespace

namespace platform::user {

bool ParseProcessStatus(const char* text, PROCESS_MEMORY_COUNTERS* counters) {
  if (text == nullptr || counters == nullptr) return false;
  std::string s = text;
  uint64_t rss = 0, hwm = 0, data = 0, stack = 0, peakVirtual = 0;
  if (!FieldBytes(s, "VmRSS", &rss)) return false;
  if (!FieldBytes(s, "VmHWM", &hwm)) hwm = rss;
  // FieldBytes writes only on success, so a missing line leaves the zero set above.
  FieldBytes(s, "VmData", &data);
  FieldBytes(s, "VmStk", &stack);
  if (!FieldBytes(s, "VmPeak", &peakVirtual)) peakVirtual = data + stack;
  // The record is first touched here, after the required field was found; a failed parse leaves
  // the caller's data as it was.
  std::memset(counters, 0, sizeof *counters);
  counters->cb = sizeof *counters;
  counters->WorkingSetSize = static_cast<SIZE_T>(rss);
  // The peak is kept from falling below the current size: 5000 kB resident with a recorded peak of
  // 4800 kB reports 5000 kB for both.
  counters->PeakWorkingSetSize = static_cast<SIZE_T>(hwm < rss ? rss : hwm);
  counters->PagefileUsage = static_cast<SIZE_T>(data + stack);
  counters->PeakPagefileUsage = counters->PagefileUsage;
  return true;
}

}  // namespace platform::user

BOOL GetProcessMemoryInfo(HANDLE process, PROCESS_MEMORY_COUNTERS* counters, DWORD size) {
  if (counters == nullptr || size < sizeof(PROCESS_MEMORY_COUNTERS) || process != GetCurrentProcess()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // Files under /proc report no useful size, so the text is gathered in chunks until end of file
  // or 1 MiB.
  std::string text;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0 && text.size() < (1u << 20)) text.append(buffer, n);
  std::fclose(f);
  if (!platform::user::ParseProcessStatus(text.c_str(), counters)) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  return TRUE;
}

namespace platform::user {

bool ListProcesses(std::vector<ProcessInfo>* out) {
  if (out == nullptr) return false;
  out->clear();
  std::error_code ec;
  std::filesystem::directory_iterator it("/proc", ec);
  if (ec) return false;
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    const bool digits = std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
    // all_of is true for an empty name, hence the separate test. Ten digits suffice for
    // 4294967295, and a larger ten-digit number is dropped below.
    if (name.empty() || name.size() > 10 || !digits) continue;
    unsigned long long pid = std::strtoull(name.c_str(), nullptr, 10);
    if (pid == 0 || pid > 0xFFFFFFFFull) continue;
    char target[4096];
    // readlink adds no terminator, so one byte is kept free for it. On failure the process is
    // still listed, with an empty path.
    ssize_t n = readlink(("/proc/" + name + "/exe").c_str(), target, sizeof target - 1);
    std::string path;
    if (n > 0) {
      target[n] = 0;
      path = platform::LinuxToWindowsPath(target);
    }
    out->push_back({static_cast<DWORD>(pid), path});
  }
  std::sort(out->begin(), out->end(), [](const ProcessInfo& a, const ProcessInfo& b) { return a.processId < b.processId; });
  return true;
}

}  // namespace platform::user
