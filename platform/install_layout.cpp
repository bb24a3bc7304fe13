// The installed layout as the running executable sees it. The relative places come from the
// build's configuration (vyrcc_build.h), so an installation moved to another prefix or staged
// under DESTDIR still finds its own files.
#include "platform/install_layout.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "vyrcc_build.h"

namespace platform {
namespace {

// stat follows symbolic links, so a link to a regular file counts as a file. An empty path or a
// failed stat is simply a no.
bool IsFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Compares device and inode rather than text, so two spellings of one folder, or a link to it,
// count as the same. If either path cannot be read the answer is false.
bool SameFolder(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string Below(const std::string& folder, const char* relative) {
  if (folder.empty()) return {};
  return folder + "/" + relative;
}

}  // namespace

std::string ExecutableFolder() {
  char self[PATH_MAX];
  // readlink writes no terminating zero, so the string is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {};
  const std::string path(self, static_cast<size_t>(n));
  const size_t slash = path.find_last_of('/');
  // For "/usr/bin/vyrcc" the last slash is at 8 and the result is "/usr/bin". For "/vyrcc" it is
  // at 0, and one character is kept so that the root folder comes out as "/" and not as the empty
  // failure value.
  return slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
}

std::string InstalledHelper(const std::string& name) {
  const std::string folder = ExecutableFolder();
  if (folder.empty()) return {};
  const std::string beside = folder + "/" + name;
  if (IsFile(beside)) return beside;
  const std::string installed = Below(folder, VYRCC_BINDIR_TO_HELPERDIR) + "/" + name;
  return IsFile(installed) ? installed : std::string();
}

std::string InstalledDataFile(const std::string& name) {
  const std::string path = Below(ExecutableFolder(), VYRCC_BINDIR_TO_DATADIR) + "/" + name;
  return IsFile(path) ? path : std::string();
}

std::vector<std::string> CatalogueFolders() {
  std::vector<std::string> folders;
  const std::string own = Below(ExecutableFolder(), VYRCC_BINDIR_TO_LOCALEDIR);
  if (IsFolder(own)) folders.push_back(own);
  const std::string configured = VYRCC_INSTALL_FULL_LOCALEDIR;
  // When both paths lead to one folder it is listed once, as the executable's own.
  if (IsFolder(configured) && (own.empty() || !SameFolder(own, configured))) folders.push_back(configured);
  return folders;
}

}  // namespace platform
