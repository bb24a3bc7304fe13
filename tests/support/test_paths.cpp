#include "tests/support/test_paths.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "package/program_library.h"

namespace vyr::test {

// Set by the file the build generates with this tree's folders.
extern const char* const kSourceDir;
extern const char* const kBinaryDir;

const char* SourceDir() { return kSourceDir; }
const char* BinaryDir() { return kBinaryDir; }

namespace {

const char* Below(const char* root, const char* relative) {
  static std::mutex lock;
  static std::map<std::string, std::string> paths;
  std::string path = std::string(root) + "/" + relative;
  std::lock_guard<std::mutex> hold(lock);
  // Nodes of a map never move, so the text handed out stays where it is.
  return paths.try_emplace(path, path).first->second.c_str();
}

}  // namespace

const char* SourcePath(const char* relative) { return Below(kSourceDir, relative); }
const char* BinaryPath(const char* relative) { return Below(kBinaryDir, relative); }

void CopyContainer(const std::string& exe) {
  namespace fs = std::filesystem;
  const fs::path built = fs::path(kBinaryDir) / "app";
  fs::copy_file(built / "vyrcc", exe);
  const fs::path program = fs::path(exe).parent_path() / VYRCC_PROGRAM_FILE;
  if (!fs::exists(program)) fs::copy_file(built / VYRCC_PROGRAM_FILE, program);
}

}  // namespace vyr::test
