// Shared helpers of the core tests: a scratch folder removed at the end, file reading, and a
// fixed clock with a known local time.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/path.h"
#include "platform/time.h"

class ScratchFolder {
 public:
  ScratchFolder() {
    char tmpl[] = "/tmp/vyr-core-test-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  // The Windows form the container uses for the same file.
  std::string WinFile(const std::string& name) const { return platform::LinuxToWindowsPath(File(name)); }

 private:
  std::string path_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// 2024-03-05 14:07:09.123 local time (offset 0), monotonic time 1000 ms.
inline void SetFixedTime(platform::ManualClock& clock) {
  SYSTEMTIME st{2024, 3, 2, 5, 14, 7, 9, 123};
  FILETIME ft{};
  SystemTimeToFileTime(&st, &ft);
  clock.SetWallFileTime(platform::FileTimeToU64(ft));
  clock.SetLocalOffsetMinutes(0);
}
