// The files a page's file field (<input type="file">) sends: the user picks them in a chooser
// the container provides, owned by the page's window; a page never names them itself. What is
// read of them goes with the form as the field's parts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/user/user.h"

namespace platform::html {

struct PageFileRequest {
  HWND owner = nullptr;  // the page's window (its top window holds no input meanwhile)
  bool multiple = false;
  // (description, patterns joined by ";"), the field's accepted types first, "All files" last.
  std::vector<std::pair<std::string, std::string>> filters;
};

// Asks the user on the page's thread and returns once answered: true with the chosen paths,
// false when the user cancelled.
using PageFileChooser = std::function<bool(const PageFileRequest& request, std::vector<std::string>* paths)>;

// The container installs its chooser; without one (nobody to ask) every choice is cancelled.
void SetPageFileChooser(PageFileChooser chooser);
bool ChoosePageFiles(const PageFileRequest& request, std::vector<std::string>* paths);

// The chooser's types from a field's accept attribute (".txt,.csv", "image/*", "text/plain"):
// what it names, then every file.
std::vector<std::pair<std::string, std::string>> AcceptFilters(const std::string& accept);

// The part of a path after its last separator ('/' or '\').
std::string FileBaseName(const std::string& path);
// The type a file is sent as, by its extension; application/octet-stream for one not known.
std::string UploadContentType(const std::string& path);

// Files larger than this, all of one form together, are not sent: they are read whole.
constexpr uint64_t kMostUploadBytes = uint64_t{256} << 20;

// Reads the whole file into `bytes` (at most `room` bytes); false with `why` set (a phrase that
// says it of the file: "it is not there") when it cannot be read or holds more.
bool ReadUploadFile(const std::string& path, uint64_t room, std::string* bytes, std::string* why);

}  // namespace platform::html
