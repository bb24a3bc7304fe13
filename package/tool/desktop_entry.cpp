// Desktop entries for branded applications. The entry's id is the executable's file name; its
// name is the one branded into the executable. The entry's text is the platform's (values
// escaped, the command quoted as the Exec key requires), so that a path with blanks or quotes
// runs the executable it names and nothing else.
#include "package/tool/desktop_entry.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "package/paths.h"
#include "package/signature.h"
#include "platform/env.h"
#include "platform/replace_file.h"
#include "platform/shell_link.h"

namespace {

namespace fs = std::filesystem;
using vyr::package::FromUtf8HostPath;

// Returns 1, the command's failure code, so that a caller can report and leave in one statement.
int Refuse(const std::string& what, const std::string& why) {
  std::fprintf(stderr, "vyrpack: cannot write the desktop entry of \"%s\": %s\n", what.c_str(), why.c_str());
  return 1;
}

// The entry's id: the file name, with characters a desktop file id cannot hold replaced.
std::string EntryId(const fs::path& executable) {
  // Works byte by byte and keeps the extension: "My App.exe" becomes "My-App.exe", and a two-byte
  // UTF-8 letter becomes two dashes.
  std::string id = executable.filename().string();
  for (char& c : id) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                         c == '_' || c == '.';
    if (!allowed) c = '-';
  }
  return id;
}

// The hicolor folder of a PNG icon ("48x48"): square, of a size the theme lists; "" otherwise.
std::string PngIconFolder(const std::string& path, std::string* why) {
  std::ifstream in(path, std::ios::binary);
  unsigned char head[24] = {};
  // The 24 bytes are the 8-byte PNG signature, the 4-byte length and 4-byte type of the first
  // chunk, then width and height. A shorter file fails the read and gets the same refusal.
  if (!in.read(reinterpret_cast<char*>(head), sizeof head) ||
      std::string_view(reinterpret_cast<char*>(head), 8) != "\x89PNG\r\n\x1a\n" ||
      std::string_view(reinterpret_cast<char*>(head) + 12, 4) != "IHDR") {
    *why = "the icon \"" + path + "\" is not a PNG picture";
    return {};
  }
  // PNG stores numbers with the high byte first: 00 00 00 30 is 48. Each shifted byte is widened
  // to unsigned first, so a high byte of 0x80 or more does not overflow an int.
  const uint32_t width = (uint32_t{head[16]} << 24) | (uint32_t{head[17]} << 16) | (uint32_t{head[18]} << 8) | head[19];
  const uint32_t height = (uint32_t{head[20]} << 24) | (uint32_t{head[21]} << 16) | (uint32_t{head[22]} << 8) | head[23];
  // Both sides must match the same listed size: 48x48 gives "48x48", while 48x32 and 50x50 fall
  // through to the message.
  for (uint32_t size : {16u, 22u, 24u, 32u, 36u, 48u, 64u, 72u, 96u, 128u, 192u, 256u, 512u}) {
    if (width == size && height == size) return std::to_string(size) + "x" + std::to_string(size);
  }
  *why = "the icon \"" + path + "\" is " + std::to_string(width) + "x" + std::to_string(height) +
         " pixels; the icon theme takes square PNG pictures of 16, 22, 24, 32, 36, 48, 64, 72, 96, 128, 192, "
         "256 or 512 pixels, or an SVG picture";
  return {};
}

// Creates missing parent folders first; folders that already exist are no error. On failure the
// reason goes to `why` and the caller reports it.
bool WriteWhole(const fs::path& path, const std::string& bytes, std::string* why) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec || !platform::ReplaceHostFile(path.string(), bytes.data(), bytes.size())) {
    *why = "\"" + path.string() + "\" cannot be written";
    return false;
  }
  return true;
}

}  // namespace

// Checks the executable, settles the name, then writes the icon before the entry that refers to
// it. A refused icon therefore ends the command with no entry written.
int MakeDesktopEntry(const DesktopEntryRequest& request) {
  std::error_code ec;
  // The entry is started from some other working directory, so a relative path has to be made
  // absolute here.
  const fs::path executable = fs::absolute(request.executable, ec);
  if (ec || !fs::is_regular_file(executable, ec)) return Refuse(request.executable, "no such file");
  // The signature functions take the package library's path form, while the filesystem calls keep
  // using the host path.
  const std::string windowsPath = FromUtf8HostPath(executable.string());
  if (!vyr::package::IsSignableExecutable(windowsPath)) return Refuse(request.executable, "it is not an executable");

  std::string name = request.name;
  // A given name wins, then the branded one. A failed signature read is no error: the name stays
  // empty and the file name is used.
  if (name.empty()) {
    vyr::package::SignatureRecord signature;
    if (vyr::package::VYRCCGetSignature(windowsPath, &signature, nullptr)) name = signature.info.name;
  }
  if (name.empty()) name = executable.filename().string();

  const fs::path dataDir = request.dataDir.empty() ? fs::path(platform::XdgDataHome()) : fs::path(request.dataDir);
  const std::string id = EntryId(executable);
  std::string icon = "vyrcc";
  std::string why;
  if (!request.icon.empty()) {
    if (!fs::is_regular_file(request.icon, ec)) {
      return Refuse(request.executable, "the icon \"" + request.icon + "\" cannot be read");
    }
    // The extension alone selects the branch; a PNG then has its header checked, while an SVG is
    // copied without a look at its content.
    const std::string extension = fs::path(request.icon).extension().string();
    std::string folder;
    if (extension == ".svg" || extension == ".SVG") {
      folder = "scalable";
    } else if (extension == ".png" || extension == ".PNG") {
      folder = PngIconFolder(request.icon, &why);
      if (folder.empty()) return Refuse(request.executable, why);
    } else {
      return Refuse(request.executable, "the icon \"" + request.icon + "\" is neither a PNG nor an SVG picture");
    }
    std::ifstream in(request.icon, std::ios::binary);
    if (!in) return Refuse(request.executable, "the icon \"" + request.icon + "\" cannot be read");
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // For "demo.exe" and a 48x48 PNG this is icons/hicolor/48x48/apps/demo.exe.png under the data
    // folder.
    const fs::path target = dataDir / "icons" / "hicolor" / folder / "apps" / (id + (folder == "scalable" ? ".svg" : ".png"));
    if (!WriteWhole(target, bytes, &why)) return Refuse(request.executable, why);
    std::printf("%s\n", target.c_str());
    // The entry names the icon by id, without folder or extension, because the icon theme lookup
    // finds the file from that name.
    icon = id;
  }

  platform::DesktopEntry entry;
  entry.name = name;
  entry.comment = request.comment;
  // The program is passed as one item and is not split at blanks.
  entry.exec = {request.exec.empty() ? executable.string() : request.exec};
  entry.icon = icon;
  const fs::path target = dataDir / "applications" / (id + ".desktop");
  fs::create_directories(target.parent_path(), ec);
  if (ec || !platform::WriteDesktopEntry(target.string(), entry)) {
    return Refuse(request.executable, "\"" + target.string() + "\" cannot be written");
  }
  // Written paths go to standard output, the icon's before the entry's, and failures go to
  // standard error.
  std::printf("%s\n", target.c_str());
  return 0;
}
