// Downloads into the cache (see download_cache.h). A download is written to a temporary file
// beside its cache file and renamed into place only when it arrived whole with a 2xx answer.
#include "services/net/download_cache.h"

#include <curl/curl.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "core/runtime/crypto.h"
#include "core/runtime/logging.h"
#include "platform/env.h"
#include "platform/text.h"

namespace {

std::mutex gFolderLock;
std::string gFolder;

struct Request {
  std::string url;
  DownloadDone done;
};

// One queue per container window; `running` while its thread works through it.
struct Queue {
  std::deque<Request> requests;
  bool running = false;
};

std::mutex gQueuesLock;
std::map<HWND, Queue>& Queues() {
  // Never destroyed: a download thread may still finish its queue while the process exits.
  static auto* queues = new std::map<HWND, Queue>;
  return *queues;
}

struct Sink {
  std::FILE* file = nullptr;
  uint64_t written = 0;
};

size_t WriteToFile(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t bytes = size * count;
  // A server that sends more than it announced (or announced nothing) still stops at the cap.
  if (sink->written + bytes > kMaxCacheDownloadBytes) return 0;
  if (std::fwrite(data, 1, bytes, sink->file) != bytes) return 0;
  sink->written += bytes;
  return bytes;
}

// The extension of the address's path, when it is short and plain, so viewers know the type.
std::string ExtensionOf(const std::string& address) {
  std::string path = address.substr(0, address.find_first_of("?#"));
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
  std::string extension = path.substr(dot + 1);
  if (extension.empty() || extension.size() > 8) return std::string();
  for (char c : extension) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return std::string();
  }
  return "." + platform::ToLowerAscii(extension);
}

void DownloadToCacheThread(HWND window) {
  for (;;) {
    Request request;
    {
      std::lock_guard<std::mutex> guard(gQueuesLock);
      auto it = Queues().find(window);
      if (it == Queues().end()) return;
      // The container went: what it still asked for is dropped.
      if (it->second.requests.empty() || !IsWindow(window)) {
        Queues().erase(it);
        return;
      }
      request = std::move(it->second.requests.front());
      it->second.requests.pop_front();
    }
    const std::string local = URLDownloadToCacheFile(request.url);
    if (!local.empty() && request.done) request.done(local);
  }
}

}  // namespace

void SetDownloadCacheFolder(const std::string& folder) {
  std::lock_guard<std::mutex> guard(gFolderLock);
  gFolder = folder;
}

std::string DownloadCacheFolder() {
  {
    std::lock_guard<std::mutex> guard(gFolderLock);
    if (!gFolder.empty()) return gFolder;
  }
  return platform::XdgCacheHome() + "/vyrcc/downloads";
}

std::string DownloadAddress(const std::string& url) {
  std::string address = url;
  if (platform::StartsWithNoCase(address, "vyr:")) address.erase(0, 4);
  if (address.rfind("//", 0) == 0) address = "http:" + address;
  else if (platform::StartsWithNoCase(address, "www.")) address = "http://" + address;
  return address;
}

std::string URLDownloadToCacheFile(const std::string& url) {
  const std::string address = DownloadAddress(url);
  if (!platform::StartsWithNoCase(address, "http://") && !platform::StartsWithNoCase(address, "https://")) {
    return std::string();
  }
  const std::string folder = DownloadCacheFolder();
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  char digest[kMD5TextSize] = "";
  MD5BufferToHex(static_cast<DWORD>(address.size()), address.data(), digest);
  const std::string target = folder + "/" + digest + ExtensionOf(address);
  const std::string partial = target + ".part";

  Sink sink;
  sink.file = std::fopen(partial.c_str(), "wb");
  if (!sink.file) return std::string();
  CURL* curl = curl_easy_init();
  CURLcode code = CURLE_FAILED_INIT;
  long status = 0;
  if (curl) {
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxCacheDownloadRedirects);
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxCacheDownloadBytes));
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    // A server that stalls below 1 byte a second for a minute is given up.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteToFile);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
  }
  const bool closed = std::fclose(sink.file) == 0;
  if (code != CURLE_OK || status < 200 || status > 299 || !closed) {
    std::filesystem::remove(partial, error);
    if (code != CURLE_OK) VYRCCLogMessage("DownloadToCache: [FAILED] %d - %s", static_cast<int>(code), address.c_str());
    return std::string();
  }
  std::filesystem::rename(partial, target, error);
  if (error) {
    std::filesystem::remove(partial, error);
    return std::string();
  }
  return target;
}

void StartDownloadToCache(const std::string& url, DownloadDone done, HWND window) {
  if (!window || !IsWindow(window)) return;
  std::lock_guard<std::mutex> guard(gQueuesLock);
  Queue& queue = Queues()[window];
  queue.requests.push_back({url, std::move(done)});
  if (queue.running) return;
  try {
    std::thread(DownloadToCacheThread, window).detach();
    queue.running = true;
  } catch (...) {
    Queues().erase(window);
  }
}

size_t QueuedDownloadCount(HWND window) {
  std::lock_guard<std::mutex> guard(gQueuesLock);
  auto it = Queues().find(window);
  return it == Queues().end() ? 0 : it->second.requests.size();
}
