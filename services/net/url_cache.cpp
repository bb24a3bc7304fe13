// The URL cache (see url_cache.h). An entry is two files named by a hash of the URL: the body,
// and a small text beside it ("<hash>.entry") holding the URL, the four times and the response
// head. Both are written under temporary names and renamed into place, the text last, so a
// reader never meets half an entry. Expiry follows max-age (s-maxage is for shared caches),
// else Expires; Last-Modified gives the modification time.
#include "services/net/url_cache.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/env.h"
#include "platform/text.h"

namespace vyr::services::net {

namespace {

// Never destroyed: request workers may still store an answer while the process exits.
std::mutex gLock;
std::string& gFolder = *new std::string;
std::map<std::string, int>& Locks() {
  static auto* locks = new std::map<std::string, int>;
  return *locks;
}

// FNV-1a over the URL: a stable file name that reveals nothing of the address.
std::string NameOf(const std::string& url) {
  uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : url) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

std::string HeaderValue(const std::vector<std::string>& head, const char* name) {
  const size_t length = std::strlen(name);
  std::string value;
  for (size_t i = 1; i < head.size(); ++i) {
    const std::string& line = head[i];
    if (line.size() > length && line[length] == ':' && platform::EqualsNoCase(line.substr(0, length), name)) {
      value = line.substr(length + 1);
      const size_t first = value.find_first_not_of(" \t");
      value = first == std::string::npos ? std::string() : value.substr(first);
    }
  }
  return value;
}

// The seconds of a Cache-Control directive ("max-age=60"), or -1.
long long Directive(const std::string& control, const char* name) {
  const std::string lower = platform::ToLowerAscii(control);
  const size_t at = lower.find(name);
  if (at == std::string::npos) return -1;
  const size_t equals = at + std::strlen(name);
  if (equals >= lower.size() || lower[equals] != '=') return -1;
  char* end = nullptr;
  const long long value = std::strtoll(lower.c_str() + equals + 1, &end, 10);
  return end == lower.c_str() + equals + 1 || value < 0 ? -1 : value;
}

bool HasDirective(const std::string& control, const char* name) {
  return platform::ToLowerAscii(control).find(name) != std::string::npos;
}

int64_t HttpDate(const std::string& text) {
  if (text.empty()) return 0;
  const time_t t = curl_getdate(text.c_str(), nullptr);
  return t > 0 ? static_cast<int64_t>(t) : 0;
}

bool ReadEntry(const std::string& folder, const std::string& url, UrlCacheEntry* entry) {
  const std::string base = folder + "/" + NameOf(url);
  std::ifstream in(base + ".entry", std::ios::binary);
  if (!in) return false;
  std::string stored;
  if (!std::getline(in, stored) || stored != url) return false;  // another URL with the same hash
  UrlCacheEntry e;
  e.url = url;
  e.localFile = base + ".body";
  in >> e.entryType >> e.expires >> e.lastAccess >> e.lastSync >> e.lastModified;
  if (!in) return false;
  in.ignore(1);
  std::stringstream head;
  head << in.rdbuf();
  e.header = head.str();
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(e.localFile, ec);
  if (ec) return false;
  e.size = size;
  *entry = std::move(e);
  return true;
}

bool WriteAtomically(const std::string& path, const std::string& data) {
  const std::string temporary = path + ".part" + std::to_string(getpid());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out) {
      std::remove(temporary.c_str());
      return false;
    }
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace

void SetUrlCacheFolder(const std::string& folder) {
  std::lock_guard<std::mutex> guard(gLock);
  gFolder = folder;
}

std::string UrlCacheFolder() {
  {
    std::lock_guard<std::mutex> guard(gLock);
    if (!gFolder.empty()) return gFolder;
  }
  return platform::XdgCacheHome() + "/vyrcc/urls";
}

bool UrlCacheMayStore(int statusCode, const std::vector<std::string>& head, bool requestHadCredentials) {
  if (statusCode != 200) return false;
  const std::string control = HeaderValue(head, "Cache-Control");
  if (HasDirective(control, "no-store")) return false;
  if (requestHadCredentials && !HasDirective(control, "public")) return false;
  return true;
}

bool UrlCacheStore(const std::string& url, const std::vector<std::string>& head, const std::string& body,
                   bool requestHadCredentials, int64_t now) {
  if (head.empty() || body.size() > kMaxUrlCacheBody) return false;
  const int status = std::atoi(head[0].c_str() + std::min(head[0].size(), head[0].find(' ') + 1));
  if (!UrlCacheMayStore(status, head, requestHadCredentials)) return false;
  const std::string folder = UrlCacheFolder();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  std::lock_guard<std::mutex> guard(gLock);
  if (Locks().count(url)) return false;  // the locked file stays as it was handed out
  const std::string control = HeaderValue(head, "Cache-Control");
  int64_t expires = 0;
  const long long maxAge = Directive(control, "max-age");
  if (maxAge >= 0) {
    expires = now + maxAge;
  } else if (!HeaderValue(head, "Expires").empty()) {
    // An Expires date that cannot be read means "already expired".
    expires = std::max<int64_t>(HttpDate(HeaderValue(head, "Expires")), 1);
  }
  std::string text = url + "\n" + std::to_string(kNormalCacheEntry) + " " + std::to_string(expires) + " " +
                     std::to_string(now) + " " + std::to_string(now) + " " +
                     std::to_string(HttpDate(HeaderValue(head, "Last-Modified"))) + "\n";
  for (const std::string& line : head) text += line + "\r\n";
  text += "\r\n";
  const std::string base = folder + "/" + NameOf(url);
  return WriteAtomically(base + ".body", body) && WriteAtomically(base + ".entry", text);
}

bool UrlCacheLookup(const std::string& url, UrlCacheEntry* entry) {
  const std::string folder = UrlCacheFolder();
  std::lock_guard<std::mutex> guard(gLock);
  return ReadEntry(folder, url, entry);
}

bool UrlCacheLock(const std::string& url, UrlCacheEntry* entry) {
  const std::string folder = UrlCacheFolder();
  std::lock_guard<std::mutex> guard(gLock);
  if (!ReadEntry(folder, url, entry)) return false;
  Locks()[url]++;
  return true;
}

bool UrlCacheUnlock(const std::string& url) {
  std::lock_guard<std::mutex> guard(gLock);
  auto it = Locks().find(url);
  if (it == Locks().end()) return false;
  if (--it->second == 0) Locks().erase(it);
  return true;
}

size_t UrlCacheDeleteEntries(const std::function<bool(const std::string& url)>& match) {
  const std::string folder = UrlCacheFolder();
  std::lock_guard<std::mutex> guard(gLock);
  size_t deleted = 0;
  std::error_code ec;
  std::vector<std::filesystem::path> entries;
  for (const auto& file : std::filesystem::directory_iterator(folder, ec))
    if (file.path().extension() == ".entry") entries.push_back(file.path());
  for (const auto& path : entries) {
    std::ifstream in(path, std::ios::binary);
    std::string url;
    if (!std::getline(in, url)) continue;
    in.close();
    if (Locks().count(url) || (match && !match(url))) continue;
    // The text first: without it the body is no entry, and an unknown body is never served.
    std::filesystem::path body = path;
    body.replace_extension(".body");
    if (std::filesystem::remove(path, ec)) ++deleted;
    std::filesystem::remove(body, ec);
  }
  return deleted;
}

}  // namespace vyr::services::net
