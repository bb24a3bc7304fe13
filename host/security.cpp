// Zones, security ids, credentials, the popup blocker and page downloads (see security.h).
// Trust is granted by exact origin only: an address that merely mentions the local server
// (in its path or query) is an ordinary web address.
#include "host/security.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "package/vfs.h"
#include "platform/file.h"
#include "platform/kernel.h"

namespace vyr::host {

namespace {

std::mutex& BaseLock() {
  static std::mutex lock;
  return lock;
}
std::string& Base() {
  static std::string base;
  return base;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool IsVyr(const std::string& url) { return url.size() >= 4 && Lower(url.substr(0, 4)) == "vyr:"; }

}  // namespace

void SetLocalServerBase(const std::string& base) {
  std::lock_guard<std::mutex> guard(BaseLock());
  Base() = base;
}

const std::string LocalServerBase() {
  std::lock_guard<std::mutex> guard(BaseLock());
  return Base();
}

bool ParseUrlOrigin(const std::string& url, UrlOrigin* origin) {
  size_t colon = url.find("://");
  if (colon == std::string::npos || colon == 0) return false;
  origin->scheme = Lower(url.substr(0, colon));
  for (char c : origin->scheme) if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  size_t start = colon + 3;
  size_t end = url.find_first_of("/?#\\", start);
  std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  // User information is not part of the origin, and "user@host" must not be read as host.
  size_t at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
  std::string host = authority;
  std::string port;
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    if (close == std::string::npos) return false;
    host = authority.substr(0, close + 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return false;
      port = authority.substr(close + 2);
    }
  } else {
    size_t pc = authority.rfind(':');
    if (pc != std::string::npos) {
      host = authority.substr(0, pc);
      port = authority.substr(pc + 1);
    }
  }
  if (host.empty()) return false;
  origin->host = Lower(host);
  if (port.empty()) {
    origin->port = origin->scheme == "http" ? 80 : origin->scheme == "https" ? 443 : -1;
  } else {
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(), ::isdigit)) return false;
    origin->port = std::stoi(port);
    if (origin->port > 65535) return false;
  }
  return true;
}

bool IsContainerOwnUrl(const std::string& url) {
  if (IsVyr(url)) return true;
  std::string base = LocalServerBase();
  if (base.empty()) return false;
  UrlOrigin a, b;
  if (!ParseUrlOrigin(url, &a) || !ParseUrlOrigin(base, &b)) return false;
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

HRESULT InternetSecurityManager::MapUrlToZone(const std::string& url, DWORD* zone, DWORD) const {
  if (zone == nullptr) return E_POINTER;
  if (!IsContainerOwnUrl(url)) return static_cast<HRESULT>(0x800C0011);
  *zone = URLZONE_LOCAL_MACHINE;
  return S_OK;
}

HRESULT InternetSecurityManager::ProcessUrlAction(const std::string& url, DWORD, uint8_t* policy,
                                                  DWORD policySize) const {
  if (policy == nullptr || policySize < 4 || !IsContainerOwnUrl(url)) return static_cast<HRESULT>(0x800C0011);
  const DWORD allow = URLPOLICY_ALLOW;
  std::memcpy(policy, &allow, 4);
  return S_OK;
}

HRESULT InternetSecurityManager::GetSecurityId(const std::string& url, uint8_t* id, DWORD* idSize) const {
  if (id == nullptr || idSize == nullptr || *idSize < 16) return static_cast<HRESULT>(0x800C0011);
  if (!IsContainerOwnUrl(url)) return static_cast<HRESULT>(0x800C0011);
  std::memset(id, 0, *idSize);
  std::memcpy(id, "file:", 5);
  // The zone as a 32-bit little-endian value after the scheme.
  const uint32_t zone = URLZONE_LOCAL_MACHINE;
  for (int i = 0; i < 4; ++i) id[5 + i] = static_cast<uint8_t>(zone >> (8 * i));
  *idSize = 9;
  return S_OK;
}

void SplitCredentials(const std::string& answer, std::string* user, std::string* password) {
  size_t cut = answer.find_last_of('\\');
  if (cut == std::string::npos) {
    *user = answer;
    password->clear();
    return;
  }
  *user = answer.substr(0, cut);
  *password = answer.substr(cut + 1);
}

HRESULT EvaluateNewWindow(int popupBlocker) { return popupBlocker != 0 ? E_FAIL : S_OK; }

std::string SanitizeDownloadFileName(const std::string& nameIn) {
  // Only the last path component counts: a server may not choose the folder.
  std::string name = nameIn;
  size_t cut = name.find_last_of("/\\");
  if (cut != std::string::npos) name = name.substr(cut + 1);
  std::string out;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F || std::strchr("<>:\"|?*", c) != nullptr) out += '_';
    else out += static_cast<char>(c);
  }
  // Trailing dots and blanks vanish on Windows file systems; leading dots hide or climb.
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  while (!out.empty() && (out.front() == '.' || out.front() == ' ')) out.erase(0, 1);
  std::string stem = Lower(out.substr(0, out.find('.')));
  static const char* const kDevices[] = {"con", "prn", "aux", "nul", "com1", "com2", "com3", "com4",
                                         "com5", "com6", "com7", "com8", "com9", "lpt1", "lpt2", "lpt3",
                                         "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9"};
  for (const char* d : kDevices) if (stem == d) { out = "_" + out; break; }
  if (out.size() > 200) out = out.substr(out.size() - 200);
  if (out.empty()) out = "download";
  return out;
}

std::string ContentDispositionFileName(const std::string& header) {
  std::string lower = Lower(header);
  size_t pos = 0;
  while ((pos = lower.find("filename", pos)) != std::string::npos) {
    size_t p = pos + 8;
    while (p < header.size() && (header[p] == ' ' || header[p] == '\t')) ++p;
    if (p < header.size() && header[p] == '=') {
      ++p;
      while (p < header.size() && (header[p] == ' ' || header[p] == '\t')) ++p;
      std::string value;
      if (p < header.size() && header[p] == '"') {
        size_t close = header.find('"', p + 1);
        value = header.substr(p + 1, close == std::string::npos ? std::string::npos : close - p - 1);
      } else {
        size_t end = header.find(';', p);
        value = header.substr(p, end == std::string::npos ? std::string::npos : end - p);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
      }
      return value;
    }
    pos = p;
  }
  return {};
}

PageDownload::~PageDownload() {
  if (file_ != nullptr) CloseHandle(file_);
}

void PageDownload::Abort(uint32_t reason) {
  aborted_ = true;
  reason_ = reason;
}

bool PageDownload::Begin(const std::string& url, const std::string& contentDisposition, uint32_t size) {
  if (url.empty()) {
    Abort(kDownloadNoUrl);
    return false;
  }
  std::string clean = url.substr(0, url.find_first_of("?#"));
  std::string folder, fileName = ContentDispositionFileName(contentDisposition);
  if (!fileName.empty()) {
    UrlOrigin origin;
    folder = ParseUrlOrigin(url, &origin) ? origin.scheme + "://" + origin.host : std::string();
  } else {
    size_t cut = clean.find_last_of("/\\");
    fileName = cut == std::string::npos ? clean : clean.substr(cut + 1);
    folder = cut == std::string::npos ? std::string() : clean.substr(0, cut);
  }
  fileName = SanitizeDownloadFileName(fileName);
  std::string target = choose_ ? choose_(url, folder, fileName, size) : std::string();
  if (target.empty()) {
    Abort(kDownloadNoPath);
    return false;
  }
  target_ = target;
  if (vyr::package::IsVirtualFile(target)) {
    Abort(kDownloadWriteFailed);  // package files are read-only
    return false;
  }
  // CREATE_ALWAYS: a shorter download never leaves the tail of an older file behind.
  HANDLE f = CreateFileA(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) {
    Abort(kDownloadOpenFailed);
    return false;
  }
  file_ = f;
  return true;
}

bool PageDownload::Data(const void* bytes, size_t count) {
  if (aborted_) return false;
  total_ += count;
  if (file_ == nullptr) return true;  // counted and dropped
  DWORD written = 0;
  if (!WriteFile(file_, bytes, static_cast<DWORD>(count), &written, nullptr) || written != count) {
    Abort(kDownloadWriteFailed);
    return false;
  }
  return true;
}

void PageDownload::Stop(HRESULT status) {
  if (!aborted_ && FAILED(status) && total_ > 0) Abort(kDownloadNetworkFailed);
  if (aborted_ && fire_) fire_("VYROnCancelDownloadFile", {std::to_string(reason_)});
  if (file_ != nullptr) {
    CloseHandle(file_);
    file_ = nullptr;
  }
}

}  // namespace vyr::host
