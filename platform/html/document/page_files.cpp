// A file field as the user works it: a click on its box or its button (or Enter or Space while
// it has the focus) asks for files in the container's chooser; script's click() asks only while
// a click or key of the user's is being handled, so a page cannot pop the chooser up by itself.
// The choice is the field's until the user chooses again, script clears it, or its form is reset.
#include "platform/html/document/page_files.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "platform/file.h"
#include "platform/html/document/dom.h"
#include "platform/text.h"

namespace platform::html {

namespace {

std::mutex& ChooserLock() {
  static std::mutex lock;
  return lock;
}

PageFileChooser& Chooser() {
  static PageFileChooser chooser;
  return chooser;
}

std::string Extension(const std::string& path) {
  const std::string name = FileBaseName(path);
  const size_t dot = name.find_last_of('.');
  return dot == std::string::npos ? std::string() : platform::ToLowerAscii(name.substr(dot + 1));
}

struct KnownType {
  const char* extension;
  const char* type;
};
constexpr KnownType kKnownTypes[] = {
    {"txt", "text/plain"},        {"log", "text/plain"},        {"csv", "text/csv"},
    {"htm", "text/html"},         {"html", "text/html"},        {"css", "text/css"},
    {"xml", "text/xml"},          {"js", "application/javascript"}, {"json", "application/json"},
    {"png", "image/png"},         {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},         {"bmp", "image/bmp"},         {"ico", "image/x-icon"},
    {"svg", "image/svg+xml"},     {"tif", "image/tiff"},        {"tiff", "image/tiff"},
    {"wav", "audio/wav"},         {"mp3", "audio/mpeg"},        {"ogg", "audio/ogg"},
    {"mp4", "video/mp4"},         {"avi", "video/x-msvideo"},   {"wmv", "video/x-ms-wmv"},
    {"pdf", "application/pdf"},   {"zip", "application/zip"},   {"rtf", "application/rtf"},
};

// The patterns of the extensions known to be of `type` ("image/png"), or of its family
// ("image/*").
std::vector<std::string> PatternsOfType(const std::string& type) {
  std::vector<std::string> patterns;
  const bool family = type.size() > 2 && type.compare(type.size() - 2, 2, "/*") == 0;
  for (const KnownType& known : kKnownTypes) {
    const std::string of = known.type;
    if (family ? of.compare(0, type.size() - 1, type, 0, type.size() - 1) == 0 : of == type) {
      patterns.push_back(std::string("*.") + known.extension);
    }
  }
  return patterns;
}

}  // namespace

void SetPageFileChooser(PageFileChooser chooser) {
  std::lock_guard<std::mutex> guard(ChooserLock());
  Chooser() = std::move(chooser);
}

bool ChoosePageFiles(const PageFileRequest& request, std::vector<std::string>* paths) {
  PageFileChooser chooser;
  {
    std::lock_guard<std::mutex> guard(ChooserLock());
    chooser = Chooser();
  }
  return chooser && chooser(request, paths);
}

std::vector<std::pair<std::string, std::string>> AcceptFilters(const std::string& accept) {
  std::vector<std::string> patterns;
  std::string family;  // the one family every type named is of ("image"), else empty
  bool oneFamily = true;
  size_t begin = 0;
  while (begin <= accept.size()) {
    size_t end = accept.find(',', begin);
    if (end == std::string::npos) end = accept.size();
    std::string token = accept.substr(begin, end - begin);
    begin = end + 1;
    token.erase(0, token.find_first_not_of(" \t\r\n"));
    token.erase(token.find_last_not_of(" \t\r\n") + 1);
    token = platform::ToLowerAscii(token);
    if (token.empty()) continue;
    std::vector<std::string> named;
    if (token[0] == '.') {
      // An extension holding the chooser's separators or wildcards would stand for other files.
      if (token.size() > 1 && token.find_first_of("/\\;*?\"", 1) == std::string::npos) named.push_back("*" + token);
      oneFamily = false;
    } else if (const size_t slash = token.find('/'); slash != std::string::npos && slash > 0) {
      named = PatternsOfType(token);
      const std::string of = token.substr(0, slash);
      if (family.empty()) family = of;
      if (of != family) oneFamily = false;
    }
    for (const std::string& p : named) {
      if (std::find(patterns.begin(), patterns.end(), p) == patterns.end()) patterns.push_back(p);
    }
  }
  std::vector<std::pair<std::string, std::string>> filters;
  if (!patterns.empty()) {
    std::string joined;
    for (const std::string& p : patterns) joined += (joined.empty() ? "" : ";") + p;
    std::string description = "Accepted files";
    if (oneFamily && !family.empty()) {
      description = family;
      description[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(description[0])));
      description += " files";
    }
    filters.emplace_back(description, joined);
  }
  filters.emplace_back("All files", "*.*");
  return filters;
}

std::string FileBaseName(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string UploadContentType(const std::string& path) {
  const std::string extension = Extension(path);
  for (const KnownType& known : kKnownTypes) {
    if (extension == known.extension) return known.type;
  }
  return "application/octet-stream";
}

bool ReadUploadFile(const std::string& path, uint64_t room, std::string* bytes, std::string* why) {
  bytes->clear();
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *why = GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND ? "it is not there"
                                                                                             : "it cannot be opened";
    return false;
  }
  LARGE_INTEGER size{};
  bool ok = GetFileSizeEx(file, &size) != FALSE && size.QuadPart >= 0;
  if (!ok) *why = "its size cannot be read";
  if (ok && static_cast<uint64_t>(size.QuadPart) > room) {
    ok = false;
    *why = "it does not fit in the " + std::to_string(kMostUploadBytes >> 20) + " MiB a form sends";
  }
  if (ok) bytes->reserve(static_cast<size_t>(size.QuadPart));
  // Read to its end, however its size changed since: one that grew past the room is refused too.
  // The room is what the form's files before it left of the bound.
  char chunk[65536];
  while (ok) {
    DWORD got = 0;
    if (!ReadFile(file, chunk, sizeof chunk, &got, nullptr)) {
      ok = false;
      *why = "reading it failed";
      break;
    }
    if (got == 0) break;
    if (bytes->size() + got > room) {
      ok = false;
      *why = "it does not fit in the " + std::to_string(kMostUploadBytes >> 20) + " MiB a form sends";
      break;
    }
    bytes->append(chunk, got);
  }
  CloseHandle(file);
  if (!ok) bytes->clear();
  return ok;
}

bool Document::IsFileField(const DomNode* node) {
  if (node == nullptr || node->kind != DomNode::kElement || node->tag != "input") return false;
  const std::string* type = node->Attribute("type");
  return type != nullptr && platform::ToLowerAscii(*type) == "file";
}

std::string Document::FileFieldText(const DomNode* field) {
  // Several files show as the chooser's field holds them: each quoted.
  if (field->live.files.size() == 1) return field->live.files.front();
  std::string text;
  for (const std::string& path : field->live.files) text += (text.empty() ? "\"" : " \"") + path + "\"";
  return text;
}

void Document::ClearFileField(DomNode* field) {
  if (field->live.files.empty()) return;
  field->live.files.clear();
  TreeChanged();
}

HWND Document::FileChooserOwner() {
  Document* top = this;
  while (top->frameParent_ != nullptr) top = top->frameParent_;
  return top->site_ != nullptr ? top->site_->OwnerWindow() : nullptr;
}

void Document::ChooseFiles(DomNode* field) {
  // One chooser at a time: the page's window takes no input while it is up, and script that
  // runs meanwhile (a timer) cannot open another.
  if (choosingFiles_ || !IsFileField(field) || field->Attribute("disabled") != nullptr) return;
  PageFileRequest request;
  request.owner = FileChooserOwner();
  request.multiple = field->Attribute("multiple") != nullptr;
  const std::string* accept = field->Attribute("accept");
  request.filters = AcceptFilters(accept != nullptr ? *accept : std::string());
  const std::shared_ptr<DocumentLink> link = link_;
  choosingFiles_ = true;
  std::vector<std::string> paths;
  bool chosen = false;
  // The page stays while the user chooses, as it stays while its script waits in a dialog.
  const auto ask = [&] { chosen = ChoosePageFiles(request, &paths); };
  if (ScriptEngine* engine = Engine()) engine->HoldWhile(ask);
  else ask();
  // Its field may have gone meanwhile (script of a timer).
  if (link->Here() != this) return;
  choosingFiles_ = false;
  paths.erase(std::remove(paths.begin(), paths.end(), std::string()), paths.end());
  if (!chosen || paths.empty()) return;
  if (!request.multiple) paths.resize(1);
  if (std::find_if(nodes_.begin(), nodes_.end(), [field](const auto& n) { return n.get() == field; }) == nodes_.end() ||
      !IsFileField(field) || field->live.files == paths) {
    return;
  }
  field->live.files = std::move(paths);
  TreeChanged();
  lookChanged_ = true;
  FireEvent(field, "onchange");
}

}  // namespace platform::html
