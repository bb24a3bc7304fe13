// Native libraries loaded at run time: a library is opened by its full Windows-form path (never
// looked for along a search path), its exported functions are found by name, and it is closed
// again. A path is taken only after its symbolic links are resolved, so a caller that checked
// the resolved path checked the file that is opened.
#pragma once

#include <string>

#include "platform/types.h"

// The same module type as the user layer's (an instance handle).
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
using HMODULE = HINSTANCE;
using FARPROC = void (*)();

// The module, or null with the last error set (ERROR_MOD_NOT_FOUND when the file could not be
// loaded, ERROR_INVALID_PARAMETER for a relative path).
HMODULE LoadLibraryA(LPCSTR path);
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
BOOL FreeLibrary(HMODULE module);

namespace platform::module {
// The Windows-form path of the file a path names, symbolic links and "." / ".." resolved; empty
// when it names nothing.
std::string ResolvedFilePath(const std::string& windowsPath);
}  // namespace platform::module
