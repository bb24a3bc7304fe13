// Run-time libraries (see module.h) over the system's dynamic loader.
#include "platform/module/module.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include "platform/error.h"
#include "platform/path.h"

namespace {
// The dynamic loader's own code for a library that could not be loaded.
constexpr DWORD kErrorModNotFound = 126;
constexpr DWORD kErrorProcNotFound = 127;
}  // namespace

namespace platform::module {

std::string ResolvedFilePath(const std::string& windowsPath) {
  std::string hostPath;
  if (windowsPath.empty() || !MapToLinuxPath(windowsPath, &hostPath)) return std::string();
  char resolved[PATH_MAX];
  if (realpath(hostPath.c_str(), resolved) == nullptr) return std::string();
  return LinuxToWindowsPath(resolved);
}

}  // namespace platform::module

HMODULE LoadLibraryA(LPCSTR path) {
  std::string hostPath;
  if (path == nullptr || PathIsRelativeA(path) || !platform::MapToLinuxPath(path, &hostPath)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A full path: the loader never searches for the library, and its symbols stay its own.
  HMODULE module = reinterpret_cast<HMODULE>(dlopen(hostPath.c_str(), RTLD_NOW | RTLD_LOCAL));
  if (module == nullptr) SetLastError(kErrorModNotFound);
  return module;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
  if (module == nullptr || name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  void* symbol = dlsym(reinterpret_cast<void*>(module), name);
  if (symbol == nullptr) SetLastError(kErrorProcNotFound);
  return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE module) { return module != nullptr && dlclose(reinterpret_cast<void*>(module)) == 0 ? TRUE : FALSE; }
