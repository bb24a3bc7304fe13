#include "ui/window/file_icons.h"

#include <string>

#include "core/runtime/files.h"
#include "platform/text.h"
#include "ui/image/image.h"

namespace vyr::ui {

HICON ExtractFileIcon(int size, std::string_view path) {
  // The path is bounded and copied before it is looked at.
  if (path.empty() || path.size() >= 1024) return nullptr;
  const std::string copy(path);
  const size_t dot = copy.find_last_of('.');
  const size_t slash = copy.find_last_of("/\\");
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return nullptr;
  const std::string_view ext = std::string_view(copy).substr(dot);
  const bool small = size == 1;
  if (platform::EqualsNoCase(ext, ".exe") || platform::EqualsNoCase(ext, ".dll")) {
    // Programs and libraries here carry no icon resources.
    return nullptr;
  }
  if (platform::EqualsNoCase(ext, ".ico")) return DirectoryExists(copy.c_str()) ? nullptr : GetShellIconForFile(small, copy);
  if (DirectoryExists(copy.c_str())) return nullptr;
  return GetShellIconForFile(small, copy);
}

}  // namespace vyr::ui
