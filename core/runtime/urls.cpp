// URL and path classification, URL splitting and address completion. Parts are cut to their
// buffers; the instance root is written once at start and only read afterwards.
#include "core/runtime/urls.h"

#include <cstring>
#include <mutex>
#include <string>

#include "core/runtime/records.h"
#include "core/runtime/strings.h"
#include "platform/text.h"

namespace {

// Classifies texts as local paths or web URLs, splits and rebuilds URLs, completes typed addresses
// and converts between file system and URL forms. Classification looks only at the start of the
// text, after skipping the container's own prefix. ParseURL fills separately allocated parts that
// RebuildURL joins again and FreeUrlComponents releases; CompleteTypedAddress runs that whole
// cycle. The wide normalising routines edit the caller's buffer and leave it alone when the result
// would not fit.
inline bool IsAsciiLetter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool StartsNoCase(const char* text, const char* prefix) { return text && platform::StartsWithNoCase(text, prefix); }

bool StartsNoCaseW(const WCHAR* text, const char* prefix) {
  if (!text) return false;
  for (size_t i = 0; prefix[i]; ++i) {
    // A text shorter than the prefix stops at its terminator, so nothing beyond it is read.
    if (!text[i] || platform::AsciiLower(text[i]) != platform::AsciiLower(static_cast<char16_t>(prefix[i]))) return false;
  }
  return true;
}

// Guards gInstanceRoot.
std::mutex gRootLock;
std::string gInstanceRoot;

// ParseURL leaves parts the URL lacks unwritten and later code reads them as empty texts, so this
// relies on MemAlloc returning zeroed blocks.
char* Part(size_t size) { return static_cast<char*>(MemAlloc(size)); }

// Size must be at least 1, since size - 1 would wrap at 0. With size 8 and n 10, 7 characters and
// the terminator are written.
void Put(char* buffer, size_t size, const char* from, size_t n) {
  const size_t take = n < size - 1 ? n : size - 1;
  std::memcpy(buffer, from, take);
  buffer[take] = '\0';
}

}  // namespace

int StripVYRPrefix(char* path, int remove) {
  if (!StartsNoCase(path, kVYRPrefix)) return 0;
  // The ranges overlap, hence memmove; the + 1 brings the terminator along. The 4 here and in the
  // sibling routines must match the length of kVYRPrefix.
  if (remove) std::memmove(path, path + 4, std::strlen(path + 4) + 1);
  return 1;
}

int StripVYRPrefixW(WCHAR* path) {
  if (!StartsNoCaseW(path, kVYRPrefix)) return 0;
  std::memmove(path, path + 4, (WideLength(path + 4) + 1) * sizeof(WCHAR));
  return 1;
}

const char* SkipVYRPrefix(const char* path) { return StartsNoCase(path, kVYRPrefix) ? path + 4 : path; }
const WCHAR* SkipVYRPrefixW(const WCHAR* path) { return StartsNoCaseW(path, kVYRPrefix) ? path + 4 : path; }

int IsLocalPath(const char* path) {
  const char* p = SkipVYRPrefix(path);
  if (IsEmptyString(p)) return 0;
  // A double slash counts as local here and as a web address in IsWebURL, so a caller's order of
  // tests decides which one wins.
  if ((p[0] == '\\' && p[1] == '\\') || (p[0] == '/' && p[1] == '/')) return 1;
  if (IsAsciiLetter(static_cast<unsigned char>(p[0])) && p[1] == ':') return 1;
  return StartsNoCase(p, "file:") ? 1 : 0;
}

int IsLocalPathW(const WCHAR* path) {
  const WCHAR* p = SkipVYRPrefixW(path);
  if (IsEmptyWideString(p)) return 0;
  if (StartsNoCaseW(p, "file:")) return 1;
  if ((p[0] == u'\\' && p[1] == u'\\') || (p[0] == u'/' && p[1] == u'/')) return 1;
  return (p[0] < 128 && IsAsciiLetter(p[0]) && p[1] == u':') ? 1 : 0;
}

int IsWebURL(const char* path) {
  const char* p = SkipVYRPrefix(path);
  if (IsEmptyString(p)) return 0;
  return (StartsNoCase(p, "//") || StartsNoCase(p, "http:") || StartsNoCase(p, "https:") || StartsNoCase(p, "www."))
             ? 1
             : 0;
}

int IsWebURLW(const WCHAR* path) {
  const WCHAR* p = SkipVYRPrefixW(path);
  if (IsEmptyWideString(p)) return 0;
  return (StartsNoCaseW(p, "//") || StartsNoCaseW(p, "http:") || StartsNoCaseW(p, "https:") ||
          StartsNoCaseW(p, "www."))
             ? 1
             : 0;
}

int IsURLOrPath(const char* text) {
  if (StartsNoCase(text, "url(")) return 1;
  return IsLocalPath(text) || IsWebURL(text);
}

int IsValidLocalFileName(const char* path) {
  if (!IsLocalPath(path)) return 0;
  for (const char* p = path; *p; ++p) {
    // A colon is accepted only as the second character, as in "C:\a", so the "file:" form is
    // refused although IsLocalPath accepts it.
    if (*p == ':' && p != path + 1) return 0;
    if (std::strchr("*?<>|\"", *p)) return 0;
  }
  return 1;
}

// The extension is given without its dot and is compared with what follows the last dot:
// "a.tar.gz" matches "gz", not "tar.gz".
int HasFileExtension(const char* path, const char* extension) {
  if (IsEmptyString(path) || !extension) return 0;
  const char* dot = std::strrchr(path, '.');
  return dot && platform::EqualsNoCase(dot + 1, extension) ? 1 : 0;
}

// Removes one slash at most, and answers 1 for any non-empty path, whether or not it had one.
int RemoveTrailingSlash(char* path) {
  if (IsEmptyString(path)) return 0;
  const size_t n = std::strlen(path);
  if (path[n - 1] == '\\' || path[n - 1] == '/') path[n - 1] = '\0';
  return 1;
}

void VYRSetInstanceRoot(const char* root) {
  std::lock_guard<std::mutex> guard(gRootLock);
  gInstanceRoot = root ? root : "";
}

const char* VYRStripInstanceRoot(const char* path) {
  std::lock_guard<std::mutex> guard(gRootLock);
  // Without this test an unset root would match every path, since any text starts with an empty
  // one.
  if (gInstanceRoot.empty() || !path) return nullptr;
  const char* p = SkipVYRPrefix(path);
  // The result points into the caller's path, not into the guarded root, so it stays usable after
  // the lock is released.
  return platform::StartsWithNoCase(p, gInstanceRoot) ? p + gInstanceRoot.size() : nullptr;
}

int ParseURL(char* url, UrlComponents* parts) {
  if (!url || !parts) return 0;
  parts->scheme = Part(UrlComponents::kSchemeSize);
  parts->marker = Part(UrlComponents::kMarkerSize);
  parts->user = Part(UrlComponents::kUserSize);
  parts->host = Part(UrlComponents::kHostSize);
  parts->port = Part(UrlComponents::kPortSize);
  parts->path = Part(UrlComponents::kPathSize);
  parts->query = Part(UrlComponents::kQuerySize);
  char* p = const_cast<char*>(SkipVYRPrefix(url));
  // The query goes first, so that a scheme name inside it is never taken for the scheme.
  if (char* q = std::strchr(p, '?')) {
    Put(parts->query, UrlComponents::kQuerySize, q, std::strlen(q));
    *q = '\0';
  }
  for (const char* scheme : {"http:", "https:", "ftp:", "file:", "news:", "mailto:", "mms:"}) {
    if (StartsNoCase(p, scheme)) {
      Put(parts->scheme, UrlComponents::kSchemeSize, p, std::strlen(scheme));
      p += std::strlen(scheme);
      break;
    }
  }
  // Takes at most two slashes and stores backslashes as '/'; a third one stays in the text.
  for (int i = 0; i < 2 && (*p == '/' || *p == '\\'); ++i, ++p) parts->marker[i] = '/';
  if (char* at = std::strchr(p, '@')) {
    Put(parts->user, UrlComponents::kUserSize, p, static_cast<size_t>(at - p) + 1);
    p = at + 1;
  }
  // A backslash ends the host or port only when no forward slash follows anywhere.
  auto separator = [](const char* from) {
    const char* slash = std::strchr(from, '/');
    return slash ? slash : std::strchr(from, '\\');
  };
  const char* colon = std::strchr(p, ':');
  const char* pathStart;
  if (colon) {
    Put(parts->host, UrlComponents::kHostSize, p, static_cast<size_t>(colon - p));
    const char* sep = separator(colon + 1);
    // Without a separator the port runs to the end of the text and the path stays empty.
    const char* portEnd = sep ? sep : colon + std::strlen(colon);
    Put(parts->port, UrlComponents::kPortSize, colon + 1, static_cast<size_t>(portEnd - colon - 1));
    pathStart = sep;
  } else {
    const char* sep = separator(p);
    Put(parts->host, UrlComponents::kHostSize, p, sep ? static_cast<size_t>(sep - p) : std::strlen(p));
    pathStart = sep;
  }
  if (pathStart) Put(parts->path, UrlComponents::kPathSize, pathStart, std::strlen(pathStart));
  return 1;
}

void FreeUrlComponents(UrlComponents* parts) {
  if (!parts) return;
  for (char** part : {&parts->scheme, &parts->marker, &parts->user, &parts->host, &parts->port, &parts->path,
                      &parts->query}) {
    // The pointer is nulled after the free, so a repeated call does not free the same block twice.
    MemFree(*part);
    *part = nullptr;
  }
}

// The URL is assembled in a local string first, so `out` may be the buffer the parts were
// originally read from. A result that is too long is cut, and size 0 writes nothing.
void RebuildURL(const UrlComponents& parts, char* out, size_t size) {
  std::string url = std::string(parts.scheme) + parts.marker + parts.user + parts.host;
  if (parts.port[0]) url += std::string(":") + parts.port;
  url += std::string(parts.path) + parts.query;
  if (size) Put(out, size, url.data(), url.size());
}

namespace {

std::string EscapeSpaces(const char* text) {
  std::string out;
  for (const char* p = text; *p; ++p) {
    if (*p == ' ') out += "%20";
    else out += *p;
  }
  return out;
}

}  // namespace

int EscapeURLSpaces(char* text, size_t size) {
  if (!text) return 0;
  const std::string escaped = EscapeSpaces(text);
  // Each space adds two characters, so "a b" needs 6 bytes including the terminator. Testing
  // before the copy leaves the text unchanged on failure.
  if (escaped.size() + 1 > size) return 0;
  std::memcpy(text, escaped.c_str(), escaped.size() + 1);
  return 1;
}

char* EscapeURLSpacesCopy(const char* text) { return text ? DuplicateString(EscapeSpaces(text).c_str()) : nullptr; }

int CompleteTypedAddress(char* address, size_t size, DWORD flags, bool ctrlDown, bool shiftDown) {
  if (!address) return 0;
  // ParseURL writes into the text it splits, so it gets a copy.
  std::string work = address;
  UrlComponents parts;
  if (!ParseURL(work.data(), &parts)) return 0;
  TrimString(parts.host);
  std::string host = parts.host;
  const bool complete = (flags & TYPED_ADDRESS_COMPLETE) != 0;
  auto addWww = [&] {
    // A typed scheme means the host is taken as given and gets no prefix.
    if (parts.scheme[0]) return;
    for (const char* prefix : {"www.", "ww2.", "ww1.", "ww3.", "web."}) {
      if (FindSubstringNoCase(host.c_str(), prefix)) return;
    }
    host = "www." + host;
  };
  bool prefixed = false;
  if (ctrlDown && complete) {
    addWww();
    prefixed = true;
    if (!FindSubstring(".com", host.c_str())) host += ".com";
  }
  if (shiftDown && complete) {
    if (!prefixed) addWww();
    if (!FindSubstring(".br", host.c_str())) {
      if (FindSubstringNoCase(host.c_str(), ".com")) {
        std::string replaced;
        for (size_t i = 0; i < host.size();) {
          if (host.compare(i, 4, ".com") == 0) {
            // Moving past the four matched characters in the source keeps the inserted text from
            // being matched again.
            replaced += ".com.br";
            i += 4;
          } else {
            replaced += host[i++];
          }
        }
        host = replaced;
      } else {
        host += ".br";
      }
    }
  }
  Put(parts.host, UrlComponents::kHostSize, host.data(), host.size());
  // Filled in only now, because addWww reads an empty scheme as a sign that none was typed.
  if (!parts.scheme[0]) std::strcpy(parts.scheme, "http:");
  if (!parts.marker[0]) std::strcpy(parts.marker, "//");
  RebuildURL(parts, address, size);
  FreeUrlComponents(&parts);
  return 1;
}

namespace {

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// All or nothing: `count` is in characters and must cover the terminator too.
bool StoreWide(const std::u16string& text, WCHAR* path, size_t count) {
  if (text.size() + 1 > count) return false;
  std::memcpy(path, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
  return true;
}

}  // namespace

int NormalizePathToFSFormatW(WCHAR* path, size_t count) {
  if (IsEmptyWideString(path) || !IsLocalPathW(path)) return 0;
  std::u16string work(path);
  for (char16_t& c : work) {
    if (c == u'/') c = u'\\';
  }
  if (StartsNoCaseW(work.c_str(), "file:")) {
    std::u16string decoded;
    bool extra = false;
    for (size_t i = 0; i < work.size(); ++i) {
      // From the first '?' or '#' on, percent signs are copied as they stand.
      if (work[i] == u'?' || work[i] == u'#') extra = true;
      if (!extra && work[i] == u'%' && i + 2 < work.size() && HexValue(work[i + 1]) >= 0 && HexValue(work[i + 2]) >= 0) {
        decoded += static_cast<char16_t>(HexValue(work[i + 1]) * 16 + HexValue(work[i + 2]));
        i += 2;
      } else {
        decoded += work[i];
      }
    }
    // Drops "file:"; those five characters hold no escape, so decoding cannot have shifted them.
    work = decoded.substr(5);
    const size_t first = work.find_first_not_of(u'\\');
    work.erase(0, first == std::u16string::npos ? work.size() : first);
    // Without a drive letter and its ':' or '|', the first name is taken as a server, so the two
    // leading backslashes are put back.
    if (work.size() < 2 || (work[1] != u':' && work[1] != u'|')) work.insert(0, u"\\\\");
  }
  return StoreWide(work, path, count) ? 1 : 0;
}

// Answers 0 only when a local path was stored as a file URL; an empty text, a web address or a
// result that does not fit gives 1.
int NormalizePathToURLFormatW(WCHAR* path, size_t count) {
  if (IsEmptyWideString(path)) return 1;
  std::u16string work(path);
  for (char16_t& c : work) {
    if (c == u'\\') c = u'/';
  }
  std::u16string local = work;
  // Normalising never lengthens the text, so the extra room is enough for it and its terminator.
  local.resize(work.size() + 8, u'\0');
  if (NormalizePathToFSFormatW(local.data(), local.size())) {
    const std::u16string url = u"file://" + std::u16string(local.c_str());
    if (StoreWide(url, path, count)) return 0;
    return 1;
  }
  StoreWide(work, path, count);
  return 1;
}

int NormalizeURLOrPathW(WCHAR* path, size_t count) {
  if (IsEmptyWideString(path)) return 0;
  // Comes first because the normalising routines look for "file:" at the very start of the text.
  // The prefix stays removed even when the answer is 0.
  StripVYRPrefixW(path);
  // Tested before the web form, so "//server/x" is handled as a network path.
  if (IsLocalPathW(path)) return NormalizePathToFSFormatW(path, count);
  if (IsWebURLW(path)) return NormalizePathToURLFormatW(path, count);
  return 0;
}
