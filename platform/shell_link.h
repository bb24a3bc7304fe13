// Shell link files (.lnk) in their binary layout, read and written field by field, and the
// freedesktop desktop entry that stands for a link on the Linux desktop or in its menu.
// The parser takes outside bytes: every offset and length is checked against the bytes that
// are there before it is followed, and a damaged file is refused with a reason, never guessed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The fields of a link. Texts are 1252 text; paths are in Windows form.
struct ShellLinkFields {
  std::string targetPath;    // the local base path (or network name and suffix) of the target
  std::string relativePath;  // the target relative to the link's folder
  std::string description;
  std::string workingDirectory;
  std::string arguments;
  std::string iconLocation;
  uint32_t fileAttributes = 0;
  uint64_t creationTime = 0;  // FILETIME values of the target
  uint64_t accessTime = 0;
  uint64_t writeTime = 0;
  uint32_t fileSize = 0;
  int32_t iconIndex = 0;
  uint32_t showCommand = 1;  // SW_SHOWNORMAL unless set
  uint16_t hotKey = 0;       // virtual key in the low byte, modifiers in the high byte
};

constexpr uint32_t kShellLinkHeaderSize = 0x4C;

// Reads a link from its bytes. False with the reason in `error` for anything that does not
// fit the layout (short header, wrong header size or class id, a block or string that runs
// past the end). Unicode and ANSI string data are both read.
bool ParseShellLink(const uint8_t* data, size_t size, ShellLinkFields* out, std::string* error);

// The bytes of a link: header, link information with the local base path (or the network
// share for a "\\server\share\..." target) and the string data in UTF-16.
std::vector<uint8_t> SerializeShellLink(const ShellLinkFields& fields);

// The path of `target` relative to `folder` (".\x.exe", "..\a\x.exe"), both Windows paths;
// empty when they are on different drives or shares.
std::string RelativeWindowsPath(const std::string& folder, const std::string& target);

// Splits a Windows command line into its arguments the way the C runtime does (blanks
// separate, double quotes group, backslashes escape a quote only).
std::vector<std::string> SplitWindowsCommandLine(const std::string& commandLine);

// A desktop entry of Type=Application. Texts are UTF-8; `exec` is the program (a Linux path)
// and its arguments.
struct DesktopEntry {
  std::string name;
  std::vector<std::string> exec;
  std::string path;
  std::string icon;
  std::string comment;
};
// The text of the entry, each value escaped and the Exec arguments quoted so that a desktop
// reads back exactly these arguments.
std::string DesktopEntryText(const DesktopEntry& entry);
// Writes the entry to a Linux path, executable by its owner so that desktops trust it.
bool WriteDesktopEntry(const std::string& linuxPath, const DesktopEntry& entry);

}  // namespace platform
