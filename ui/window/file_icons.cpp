#include "ui/window/file_icons.h"

#include <string>

#include "core/runtime/files.h"
#include "ui/image/image.h"

namespace vyr::ui {

HICON ExtractFileIcon(int size, std::string_view path) {
  // The path is bounded and copied before it is looked at.
  if (path.empty() || path.size() >= 1024) return nullptr;
  const std::string copy(path);
  const size_t dot = copy.find_last_of('.');
  const size_t slash = copy.find_last_of("/\\");
  const bool noExtension = dot == std::string::npos || (slash != std::string::npos && dot < slash);
  if (DirectoryExists(copy.c_str())) return nullptr;
  // Programs of this system have no extension: one that is a program still gives its icon.
  if (noExtension && !IsProgramFile(copy)) return nullptr;
  return GetShellIconForFile(size == 1, copy);
}

}  // namespace vyr::ui
