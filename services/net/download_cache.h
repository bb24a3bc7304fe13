// Downloads into the cache: remote images of element behaviours are fetched in the background,
// one download thread per container working through that container's queue, and each finished
// file is handed to whoever asked so that it can repaint. Only http and https are fetched,
// certificates are checked, redirects are bounded and a download is capped in size; a failed
// download hands nothing over and leaves no file behind.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/user/user.h"

// Largest file a download may bring into the cache.
constexpr uint64_t kMaxCacheDownloadBytes = 64ull << 20;
constexpr long kMaxCacheDownloadRedirects = 5;

// The cache folder (a Linux path; made when missing). Default: the user's cache folder
// "vyrcc/downloads"; an empty text restores it.
void SetDownloadCacheFolder(const std::string& folder);
std::string DownloadCacheFolder();

// The address a download fetches: without a leading "vyr:" (any letter case); "//host/..."
// becomes "http://host/..." and "www...." becomes "http://www....".
std::string DownloadAddress(const std::string& url);

// Fetches the URL into the cache; the local file name (a Linux path), or empty when the
// download failed. The same URL always lands in the same file, which a new download replaces.
std::string URLDownloadToCacheFile(const std::string& url);

// Called on the download thread with the local file of a finished download.
using DownloadDone = std::function<void(const std::string& localFile)>;
// Queues the download for the container of `window`; its thread starts when none runs. Nothing
// is queued for a window that is gone. Downloads of a container whose window went are dropped.
void StartDownloadToCache(const std::string& url, DownloadDone done, HWND window);
// Downloads queued and not yet taken for the container of `window`.
size_t QueuedDownloadCount(HWND window);
