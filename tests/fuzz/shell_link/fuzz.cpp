// Feeds arbitrary bytes to the shell link reader. A file it accepts is written again and must
// read back with the same fields; its arguments go through the command-line splitter and the
// desktop entry text. Nothing may read or write out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/shell_link.h"
#include "platform/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::ShellLinkFields fields;
  std::string error;
  if (!platform::ParseShellLink(data, size, &fields, &error)) {
    if (error.empty()) std::abort();  // a refusal always says why
    return 0;
  }
  std::vector<uint8_t> bytes = platform::SerializeShellLink(fields);
  platform::ShellLinkFields again;
  if (!platform::ParseShellLink(bytes.data(), bytes.size(), &again, &error)) std::abort();
  if (again.description != fields.description || again.relativePath != fields.relativePath ||
      again.workingDirectory != fields.workingDirectory || again.arguments != fields.arguments ||
      again.iconLocation != fields.iconLocation || again.iconIndex != fields.iconIndex ||
      again.showCommand != fields.showCommand || again.hotKey != fields.hotKey) {
    std::abort();
  }
  platform::DesktopEntry entry;
  entry.name = platform::AnsiToUtf8(fields.description);
  entry.exec.push_back(platform::AnsiToUtf8(fields.targetPath));
  for (const std::string& arg : platform::SplitWindowsCommandLine(fields.arguments)) {
    entry.exec.push_back(platform::AnsiToUtf8(arg));
  }
  platform::DesktopEntryText(entry);
  platform::RelativeWindowsPath(fields.workingDirectory, fields.targetPath);
  return 0;
}
