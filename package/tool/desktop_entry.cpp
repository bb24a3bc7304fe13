// Desktop entries for branded applications. The entry's id is the executable's file name; its
// name is the one branded into the executable. Values are escaped as the desktop-entry format
// reads them back, and the command is quoted as its Exec key requires, so that a path with
// blanks or quotes runs the executable it names and nothing else.
#include "package/tool/desktop_entry.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "package/paths.h"
#include "package/signature.h"
#include "platform/env.h"
#include "platform/replace_file.h"

namespace {

namespace fs = std::filesystem;
using vyr::package::FromHostPath;

int Refuse(const std::string& what, const std::string& why) {
  std::fprintf(stderr, "vyrpack: cannot write the desktop entry of \"%s\": %s\n", what.c_str(), why.c_str());
  return 1;
}

// A value of a string key: the escapes the format defines for characters it cannot hold.
std::string EscapeValue(std::string_view value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// One argument of the Exec key: quoted when it holds a reserved character, with '"', '`', '$'
// and '\' escaped inside the quotes, and '%' doubled (a single one would be a field code).
std::string ExecArgument(std::string_view argument) {
  std::string quoted;
  bool reserved = argument.empty();
  for (char c : argument) {
    if (std::string_view(" \t\n\"'\\><~|&;$*?#()`").find(c) != std::string_view::npos) reserved = true;
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
    if (c == '%') quoted.push_back('%');
    quoted.push_back(c);
  }
  return reserved ? "\"" + quoted + "\"" : quoted;
}

// The entry's id: the file name, with characters a desktop file id cannot hold replaced.
std::string EntryId(const fs::path& executable) {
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
  if (!in.read(reinterpret_cast<char*>(head), sizeof head) ||
      std::string_view(reinterpret_cast<char*>(head), 8) != "\x89PNG\r\n\x1a\n" ||
      std::string_view(reinterpret_cast<char*>(head) + 12, 4) != "IHDR") {
    *why = "the icon \"" + path + "\" is not a PNG picture";
    return {};
  }
  const uint32_t width = (uint32_t{head[16]} << 24) | (uint32_t{head[17]} << 16) | (uint32_t{head[18]} << 8) | head[19];
  const uint32_t height = (uint32_t{head[20]} << 24) | (uint32_t{head[21]} << 16) | (uint32_t{head[22]} << 8) | head[23];
  for (uint32_t size : {16u, 22u, 24u, 32u, 36u, 48u, 64u, 72u, 96u, 128u, 192u, 256u, 512u}) {
    if (width == size && height == size) return std::to_string(size) + "x" + std::to_string(size);
  }
  *why = "the icon \"" + path + "\" is " + std::to_string(width) + "x" + std::to_string(height) +
         " pixels; the icon theme takes square PNG pictures of 16, 22, 24, 32, 36, 48, 64, 72, 96, 128, 192, "
         "256 or 512 pixels, or an SVG picture";
  return {};
}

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

int WriteDesktopEntry(const DesktopEntryRequest& request) {
  std::error_code ec;
  const fs::path executable = fs::absolute(request.executable, ec);
  if (ec || !fs::is_regular_file(executable, ec)) return Refuse(request.executable, "no such file");
  const std::string windowsPath = FromHostPath(executable.string());
  if (!vyr::package::IsSignableExecutable(windowsPath)) return Refuse(request.executable, "it is not an executable");

  std::string name = request.name;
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
    const fs::path target = dataDir / "icons" / "hicolor" / folder / "apps" / (id + (folder == "scalable" ? ".svg" : ".png"));
    if (!WriteWhole(target, bytes, &why)) return Refuse(request.executable, why);
    std::printf("%s\n", target.c_str());
    icon = id;
  }

  std::string entry = "[Desktop Entry]\nType=Application\n";
  entry += "Name=" + EscapeValue(name) + "\n";
  if (!request.comment.empty()) entry += "Comment=" + EscapeValue(request.comment) + "\n";
  // The command is a string value too: its quoting is written first, then escaped as a value.
  const std::string exec = request.exec.empty() ? ExecArgument(executable.string()) : request.exec;
  entry += "Exec=" + EscapeValue(exec) + "\n";
  entry += "Icon=" + EscapeValue(icon) + "\n";
  entry += "Terminal=false\n";
  const fs::path target = dataDir / "applications" / (id + ".desktop");
  if (!WriteWhole(target, entry, &why)) return Refuse(request.executable, why);
  std::printf("%s\n", target.c_str());
  return 0;
}
