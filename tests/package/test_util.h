// Shared helpers of the package tests: a temporary folder removed at the end, the log lines
// captured while a test runs, and path conversion for the Windows-form package paths.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "core/runtime/logging.h"
#include "package/defs.h"
#include "package/loader.h"
#include "package/package.h"
#include "package/paths.h"
#include "package/signature.h"
#include "package/vfs.h"

namespace vyr::package::test {

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/vyrpkgXXXXXX";
    host_ = mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    // Make read-only files removable again before the folder goes.
    for (auto it = std::filesystem::recursive_directory_iterator(host_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(host_, ec);
  }
  const std::string& host() const { return host_; }
  // The folder in Windows form ("C:\tmp\vyrpkgXXXX").
  std::string win() const { return FromHostPath(host_); }
  std::string win(const std::string& rel) const { return NormalizePath(win() + "\\" + rel); }
  std::string hostPath(const std::string& rel) const { return host_ + "/" + rel; }
  void Write(const std::string& rel, const std::string& content) const {
    std::filesystem::create_directories(std::filesystem::path(hostPath(rel)).parent_path());
    std::ofstream(hostPath(rel), std::ios::binary) << content;
  }
  std::string Read(const std::string& rel) const {
    std::ifstream f(hostPath(rel), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  bool Exists(const std::string& rel) const { return std::filesystem::exists(hostPath(rel)); }

 private:
  std::string host_;
};

// Captures log lines for the lifetime of the object.
class LogCapture {
 public:
  LogCapture() {
    Lines().clear();
    VYRSetLogSink(&LogCapture::Sink);
  }
  ~LogCapture() { VYRSetLogSink(&LogCapture::Drop); }
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  bool Contains(const std::string& text) const {
    std::lock_guard<std::mutex> lock(Lock());
    for (auto& l : Lines())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  std::string All() const {
    std::lock_guard<std::mutex> lock(Lock());
    std::string s;
    for (auto& l : Lines()) s += l + "\n";
    return s;
  }

 private:
  static std::mutex& Lock() {
    static std::mutex m;
    return m;
  }
  static void Sink(const char* line) {
    std::lock_guard<std::mutex> lock(Lock());
    Lines().push_back(line);
  }
  static void Drop(const char*) {}
};

inline std::string DataPath(const std::string& rel) { return std::string(VYR_TEST_DATA_DIR) + "/" + rel; }

// Puts back the process-wide state the loader, the virtual file system and the signature
// check keep between tests.
inline void ResetLoaderState() {
  VYRLoaderResetForTesting();
  VfsClear();
  VfsClearProtocolsForTesting();
  VfsResetRootForTesting();
  DefsClearCache();
  VYRSetApplicationPackage(nullptr);
  VYRCCResetSignatureStateForTesting();
  VYRSetPackagePassword("");
}

// Shows the line breaks and tabs of a stored value, so golden dumps stay one line per entry.
inline std::string Escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\r') out += "<CR>";
    else if (c == '\n') out += "<LF>";
    else if (c == '\t') out += "<TAB>";
    else out += c;
  }
  return out;
}

}  // namespace vyr::package::test
