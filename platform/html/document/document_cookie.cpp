// The process's cookie jar behind document.cookie (see document_cookie.h).
#include "platform/html/document/document_cookie.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <vector>

#include "platform/html/document/dom.h"
#include "platform/html/document/page_reach.h"
#include "platform/text.h"

namespace platform::html {

namespace {

// The mode's limits: a cookie of more than this many characters (name, '=' and value) is not
// kept, and an origin keeps at most this many cookies, the oldest going first.
constexpr size_t kCookieMostCharacters = 4096;
constexpr size_t kCookiesPerOrigin = 50;

struct Cookie {
  std::string name;
  std::string value;
  bool hasValue = true;  // "name" alone is a cookie of that name without '='
  std::string path;
  bool secure = false;
  bool session = true;  // no expiry: lives as long as the process
  int64_t expires = 0;  // seconds since 1970 (UTC)
};

std::mutex& JarLock() {
  static std::mutex lock;
  return lock;
}
// Per origin, the cookies in the order they were first set.
std::map<std::string, std::vector<Cookie>>& Jar() {
  static std::map<std::string, std::vector<Cookie>> jar;
  return jar;
}

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// The path of an address: after the scheme and the authority, without query and fragment;
// "/" when there is none.
std::string UrlPath(const std::string& url) {
  size_t at = url.find(':');
  at = at == std::string::npos ? 0 : at + 1;
  if (url.compare(at, 2, "//") == 0) {
    at = url.find('/', at + 2);
    if (at == std::string::npos) return "/";
  }
  size_t end = url.find_first_of("?#", at);
  std::string path = url.substr(at, end == std::string::npos ? std::string::npos : end - at);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  if (path.empty() || path[0] != '/') path.insert(0, "/");
  return path;
}

// The path a cookie gets without a path attribute: the folder of the page.
std::string DefaultPath(const std::string& pagePath) {
  size_t slash = pagePath.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : pagePath.substr(0, slash);
}

// Whether a cookie of `cookiePath` goes with a page at `pagePath`: the same path, or one of
// the folders the page is in.
bool PathHolds(const std::string& cookiePath, const std::string& pagePath) {
  if (pagePath.compare(0, cookiePath.size(), cookiePath) != 0) return false;
  return pagePath.size() == cookiePath.size() || cookiePath.back() == '/' || pagePath[cookiePath.size()] == '/';
}

// A date as cookies write it ("Thu, 01 Jan 1970 00:00:00 GMT", "Thursday, 01-Jan-70
// 00:00:00 GMT", or as ISO "1970-01-01T00:00:00Z"), always UTC. False when it is none.
bool ParseCookieDate(const std::string& text, int64_t* out) {
  static const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                        "jul", "aug", "sep", "oct", "nov", "dec"};
  int day = -1, month = -1, year = -1, hour = -1, minute = 0, second = 0;
  std::string token;
  auto take = [&](const std::string& t) {
    if (t.empty()) return;
    if (t.find(':') != std::string::npos) {
      if (hour < 0) std::sscanf(t.c_str(), "%d:%d:%d", &hour, &minute, &second);
      return;
    }
    if (std::isdigit(static_cast<unsigned char>(t[0]))) {
      if (t.size() == 10 && t[4] == '-' && t[7] == '-') {  // ISO date
        std::sscanf(t.c_str(), "%d-%d-%d", &year, &month, &day);
        month -= 1;
        return;
      }
      const int n = std::atoi(t.c_str());
      if (t.size() >= 3) year = n;
      else if (day < 0) day = n;
      else if (year < 0) year = n;
      return;
    }
    const std::string lower = platform::ToLowerAscii(t.substr(0, 3));
    for (int m = 0; m < 12; ++m) {
      if (lower == kMonths[m]) month = m;
    }
  };
  for (char c : text) {
    if (c == ' ' || c == ',' || c == '-' || c == 'T' || c == 'Z' || c == '\t') {
      // '-' parts a date of words; an ISO date keeps its dashes.
      if (c == '-' && token.size() == 4 && std::isdigit(static_cast<unsigned char>(token[0]))) {
        token += c;
        continue;
      }
      if (c == '-' && token.size() >= 5 && token[4] == '-') {
        token += c;
        continue;
      }
      if ((c == 'T' || c == 'Z') && !(token.empty() || std::isdigit(static_cast<unsigned char>(token.back())))) {
        token += c;
        continue;
      }
      take(token);
      token.clear();
    } else {
      token += c;
    }
  }
  take(token);
  if (year >= 0 && year < 70) year += 2000;
  else if (year >= 70 && year < 100) year += 1900;
  if (day < 1 || day > 31 || month < 0 || month > 11 || year < 1601 || hour < 0 || hour > 23) return false;
  // Days from 1970-01-01 of the civil date (proleptic Gregorian).
  const int y = year - (month < 2 ? 1 : 0);
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int mp = (month + 9) % 12;
  const int doy = (153 * mp + 2) / 5 + day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t days = static_cast<int64_t>(era) * 146097 + doe - 719468;
  *out = days * 86400 + hour * 3600 + minute * 60 + second;
  return true;
}

bool Expired(const Cookie& c, int64_t now) { return !c.session && c.expires <= now; }

}  // namespace

std::string DocumentCookie(const Document& page) {
  const std::string origin = PageReachOf(page).origin;
  if (origin.empty()) return {};
  const std::string pagePath = UrlPath(page.Url());
  const bool secureChannel = origin.rfind("https:", 0) == 0;
  const int64_t now = Now();
  std::lock_guard<std::mutex> guard(JarLock());
  auto found = Jar().find(origin);
  if (found == Jar().end()) return {};
  std::vector<Cookie>& cookies = found->second;
  cookies.erase(std::remove_if(cookies.begin(), cookies.end(), [now](const Cookie& c) { return Expired(c, now); }),
                cookies.end());
  std::string out;
  for (const Cookie& c : cookies) {
    if (!PathHolds(c.path, pagePath) || (c.secure && !secureChannel)) continue;
    if (!out.empty()) out += "; ";
    out += c.hasValue ? c.name + "=" + c.value : c.name;
  }
  return out;
}

void SetDocumentCookie(const Document& page, const std::string& text) {
  const std::string origin = PageReachOf(page).origin;
  if (origin.empty()) return;
  const std::string pagePath = UrlPath(page.Url());
  Cookie cookie;
  size_t semi = text.find(';');
  const std::string pair = Trim(text.substr(0, semi));
  size_t eq = pair.find('=');
  if (eq == std::string::npos) {
    cookie.name = pair;
    cookie.hasValue = false;
  } else {
    cookie.name = Trim(pair.substr(0, eq));
    cookie.value = Trim(pair.substr(eq + 1));
  }
  if (cookie.name.empty() && cookie.value.empty()) return;
  if (cookie.name.size() + 1 + cookie.value.size() > kCookieMostCharacters) return;
  cookie.path = DefaultPath(pagePath);
  while (semi != std::string::npos) {
    size_t next = text.find(';', semi + 1);
    const std::string attribute = Trim(text.substr(semi + 1, next == std::string::npos ? std::string::npos : next - semi - 1));
    semi = next;
    size_t aeq = attribute.find('=');
    const std::string key = platform::ToLowerAscii(Trim(attribute.substr(0, aeq)));
    const std::string value = aeq == std::string::npos ? std::string() : Trim(attribute.substr(aeq + 1));
    if (key == "expires") {
      int64_t when = 0;
      if (ParseCookieDate(value, &when)) {
        cookie.session = false;
        cookie.expires = when;
      }
    } else if (key == "path") {
      if (!value.empty() && value[0] == '/') cookie.path = value;
    } else if (key == "secure") {
      cookie.secure = true;
    }
    // "domain" names the page's own host here: the jar is the origin's whatever it says.
  }
  if (cookie.path.size() > 1 && cookie.path.back() == '/') cookie.path.pop_back();
  std::lock_guard<std::mutex> guard(JarLock());
  std::vector<Cookie>& cookies = Jar()[origin];
  auto same = std::find_if(cookies.begin(), cookies.end(), [&cookie](const Cookie& c) {
    return c.name == cookie.name && c.path == cookie.path;
  });
  if (Expired(cookie, Now())) {
    if (same != cookies.end()) cookies.erase(same);
    return;
  }
  if (same != cookies.end()) {
    *same = cookie;
    return;
  }
  cookies.push_back(cookie);
  if (cookies.size() > kCookiesPerOrigin) cookies.erase(cookies.begin());
}

}  // namespace platform::html
