// The container's URL cache: whole GET responses that the server lets be kept, one file per
// URL with its response head and times beside it, in the user's cache folder. Entries are
// looked up by URL and can be locked; a locked entry's file stays as it is until it is unlocked
// (a newer response is not stored meanwhile). What the cache headers forbid (no-store, private
// answers to a request with credentials) is never written.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/types.h"

namespace vyr::services::net {

// Largest response body the cache keeps.
constexpr uint64_t kMaxUrlCacheBody = 64ull << 20;
// The one entry type this cache makes (a plain cached response).
constexpr uint32_t kNormalCacheEntry = 1;

struct UrlCacheEntry {
  std::string url;
  std::string localFile;  // a Linux path
  uint64_t size = 0;
  uint32_t entryType = kNormalCacheEntry;
  // Seconds since 1970 (UTC); 0 when unknown.
  int64_t expires = 0, lastAccess = 0, lastSync = 0, lastModified = 0;
  std::string header;  // the response head, lines ended by CRLF
};

// The cache folder (a Linux path; made when missing). Default: the user's cache folder
// "vyrcc/urls"; an empty text restores it.
void SetUrlCacheFolder(const std::string& folder);
std::string UrlCacheFolder();

// Whether a response with this head may be kept: status 200, no "no-store" in Cache-Control
// and, when the request carried credentials, an explicit "public".
bool UrlCacheMayStore(int statusCode, const std::vector<std::string>& responseHead, bool requestHadCredentials);
// Stores the response (head lines without line ends, status line first) at `now`; false when
// it is not kept (forbidden, too large, locked, or the disk refused).
bool UrlCacheStore(const std::string& url, const std::vector<std::string>& responseHead, const std::string& body,
                   bool requestHadCredentials, int64_t now);
bool UrlCacheLookup(const std::string& url, UrlCacheEntry* entry);
// Looks the entry up and locks it; every lock wants its unlock.
bool UrlCacheLock(const std::string& url, UrlCacheEntry* entry);
// False when the URL holds no lock.
bool UrlCacheUnlock(const std::string& url);
// Deletes the entries whose URL `match` accepts (all, without a test); a locked entry stays,
// as a file in use does. The number deleted.
size_t UrlCacheDeleteEntries(const std::function<bool(const std::string& url)>& match);

}  // namespace vyr::services::net
