// Cookie members of the browser group (see cookie_methods.h).
#include "services/net/cookie_methods.h"

#include <curl/curl.h>

#include <vector>

#include "core/runtime/scanner.h"
#include "core/runtime/variants.h"
#include "platform/text.h"
#include "platform/time.h"
#include "script/deliver.h"
#include "script/script_container.h"
#include "script/values.h"
#include "services/net/http_state.h"
#include "services/net/url_cache.h"
#include "services/vyrcc_object.h"

namespace {

using platform::EqualsNoCase;

// Lets script read, set and remove cookies by URL or domain pattern, and clears the URL cache
// along with them. The cookie store speaks in text lines of tab-separated fields, as libcurl does:
// reading parses each line and filters it against the URL's parts, and writing builds such a line
// and hands it to the store. Removal is a write too, of the same cookie with an expiry in the
// past. The dispatcher at the end works only for a container with an attached browser.
struct UrlParts {
  std::string scheme, host, path;
};

// No scheme is guessed, so an address without one fails. The chain stops at the first failure,
// leaving later pointers null, which curl_free accepts. `out` is filled before the strings it
// copies are freed.
bool SplitUrl(const std::string& url, UrlParts* out) {
  CURLU* parts = curl_url();
  char *scheme = nullptr, *host = nullptr, *path = nullptr;
  const bool ok = curl_url_set(parts, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
                  curl_url_get(parts, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                  curl_url_get(parts, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
                  curl_url_get(parts, CURLUPART_PATH, &path, 0) == CURLUE_OK;
  if (ok) *out = {scheme, host, path};
  curl_free(scheme);
  curl_free(host);
  curl_free(path);
  curl_url_cleanup(parts);
  return ok && !out->host.empty();
}

struct Cookie {
  std::string domain;  // without the HttpOnly mark and the leading point
  bool subdomains = false, secure = false, httpOnly = false;
  std::string path, name, value;
  // Seconds since 1970. 0 marks a session cookie, which has no end date; 1 is this file's value
  // for "already expired".
  int64_t expiry = 0;
};

// Fields in order: domain, subdomain flag, path, secure flag, expiry, name, value. An empty value
// still yields a seventh field, because the text after the last tab is added even when empty. With
// fewer than seven, `out` stays unchanged.
bool ParseLine(const std::string& line, Cookie* out) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  if (fields.size() < 7) return false;
  std::string domain = fields[0];
  // The HttpOnly mark is a ten-character prefix of the domain field and has to go before the
  // leading point can be seen.
  out->httpOnly = domain.rfind("#HttpOnly_", 0) == 0;
  if (out->httpOnly) domain.erase(0, 10);
  if (!domain.empty() && domain.front() == '.') domain.erase(0, 1);
  out->domain = domain;
  out->subdomains = fields[1] == "TRUE";
  out->path = fields[2];
  out->secure = fields[3] == "TRUE";
  out->expiry = atoll(fields[4].c_str());
  out->name = fields[5];
  out->value = fields[6];
  return true;
}

// For the domain "shop.test", "a.shop.test" matches because a point stands before the shared
// ending, and "myshop.test" does not. The size test comes first so that the index cannot fall
// below zero.
bool HostInDomain(const std::string& host, const std::string& domain, bool subdomains) {
  if (EqualsNoCase(host, domain)) return true;
  return subdomains && host.size() > domain.size() &&
         EqualsNoCase(host.substr(host.size() - domain.size()), domain) && host[host.size() - domain.size() - 1] == '.';
}

// A prefix counts only at a path boundary: "/shop" covers "/shop" and "/shop/a" but not
// "/shopping". Case matters here, unlike in host names.
bool PathMatches(const std::string& requestPath, const std::string& cookiePath) {
  if (cookiePath.empty() || cookiePath == "/") return true;
  if (requestPath.rfind(cookiePath, 0) != 0) return false;
  return requestPath.size() == cookiePath.size() || cookiePath.back() == '/' || requestPath[cookiePath.size()] == '/';
}

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The reverse of ParseLine: the HttpOnly mark and the leading point are put back, so a cookie that
// was read and written again still names the same store entry.
std::string Line(const Cookie& c) {
  return std::string(c.httpOnly ? "#HttpOnly_" : "") + (c.subdomains ? "." : "") + c.domain + "\t" +
         (c.subdomains ? "TRUE" : "FALSE") + "\t" + c.path + "\t" + (c.secure ? "TRUE" : "FALSE") + "\t" +
         std::to_string(c.expiry) + "\t" + c.name + "\t" + c.value;
}

// Removes every cookie whose domain matches the pattern (all for an empty pattern).
void RemoveMatching(const std::string& pattern) {
  for (const std::string& line : vyr::services::net::CookieStoreLines()) {
    Cookie c;
    if (!ParseLine(line, &c)) continue;
    // The pattern is compared with the bare domain, without its leading point.
    if (!pattern.empty() && !MatchWildcardList(pattern.c_str(), c.domain.c_str(), 0)) continue;
    // An expiry in the past removes the cookie from the store.
    c.expiry = 1;
    // Domain, path and name must go back as they were read; libcurl finds the entry to replace by
    // them.
    vyr::services::net::CookieStoreChange(Line(c));
  }
}

// A failure answers the code alone, without a text element.
void AnswerList(bool ok, const std::string& text, VARIANT* result) {
  VYRJSArray list;
  JSArrayAddInt(&list, ok ? VYRERROR_NOERROR : VYRERROR_GENERALFAILURE);
  if (ok) JSArrayAddString(&list, text.c_str());
  if (result) JSArrayToVariant(&list, result);
}

}  // namespace

// Joins the matching cookies as "a=1; b=2". False means an unusable URL, which leaves `out` as it
// was; no matching cookie is still true, with an empty text.
bool ReadScriptCookies(const std::string& url, const std::string& name, std::string* out) {
  UrlParts parts;
  if (!SplitUrl(url, &parts)) return false;
  const bool https = EqualsNoCase(parts.scheme, "https");
  const int64_t now = static_cast<int64_t>(time(nullptr));
  out->clear();
  for (const std::string& line : vyr::services::net::CookieStoreLines()) {
    Cookie c;
    // HttpOnly cookies are kept from script, and secure ones are shown for https addresses only.
    if (!ParseLine(line, &c) || c.httpOnly || (c.secure && !https)) continue;
    // The test for 0 keeps session cookies, which would otherwise count as long expired.
    if (c.expiry != 0 && c.expiry <= now) continue;
    if (!HostInDomain(parts.host, c.domain, c.subdomains) || !PathMatches(parts.path, c.path)) continue;
    // An empty name asks for every cookie; otherwise the name must match in case too.
    if (!name.empty() && c.name != name) continue;
    if (!out->empty()) *out += "; ";
    *out += c.name + "=" + c.value;
  }
  return true;
}

// `data` is the value followed by attributes: "7; path=/a; secure" stores the value "7" for "/a",
// https only. Every refusal comes before the store is touched.
bool StoreScriptCookie(const std::string& url, const std::string& name, const std::string& data) {
  UrlParts parts;
  if (!SplitUrl(url, &parts) || name.empty()) return false;
  // Names and values never carry the separators of the store's own lines.
  for (char ch : name + data) {
    if (ch == '\t' || ch == '\r' || ch == '\n') return false;
  }
  Cookie c;
  c.name = name;
  // Without a domain attribute the cookie belongs to this exact host, as `subdomains` stays false.
  c.domain = parts.host;
  c.path = "/";
  const size_t semicolon = data.find(';');
  c.value = Trimmed(data.substr(0, semicolon));
  std::string rest = semicolon == std::string::npos ? std::string() : data.substr(semicolon + 1);
  // Each pass cuts off one attribute. Unknown and empty ones are skipped, and a repeated one
  // overrides the earlier.
  while (!rest.empty()) {
    const size_t next = rest.find(';');
    const std::string attribute = Trimmed(rest.substr(0, next));
    rest = next == std::string::npos ? std::string() : rest.substr(next + 1);
    const size_t equals = attribute.find('=');
    const std::string key = Trimmed(attribute.substr(0, equals));
    const std::string value = equals == std::string::npos ? std::string() : Trimmed(attribute.substr(equals + 1));
    if (EqualsNoCase(key, "expires")) {
      // curl_getdate gives -1 for a date it cannot read. That becomes 1 and not 0, so a bad date
      // expires the cookie instead of making it a session cookie.
      const time_t when = curl_getdate(value.c_str(), nullptr);
      c.expiry = when <= 0 ? 1 : static_cast<int64_t>(when);
    } else if (EqualsNoCase(key, "path") && !value.empty() && value[0] == '/') {
      c.path = value;
    } else if (EqualsNoCase(key, "domain") && !value.empty()) {
      // The leading point is dropped because Line adds it again for cookies with subdomains. From
      // "a.shop.test" a page may name "shop.test", but not "test", which has no point, nor
      // "other.test".
      std::string domain = value[0] == '.' ? value.substr(1) : value;
      // A page sets cookies for its own host and the domains above it, never for other sites.
      if (!HostInDomain(parts.host, domain, true) || domain.find('.') == std::string::npos) return false;
      c.domain = domain;
      c.subdomains = true;
    } else if (EqualsNoCase(key, "secure")) {
      c.secure = true;
    } else if (EqualsNoCase(key, "httponly")) {
      c.httpOnly = true;
    }
  }
  // With an expiry in the past this same write removes the stored cookie, which is how script
  // deletes one through "expires".
  vyr::services::net::CookieStoreChange(Line(c));
  return true;
}

HRESULT VYRCCCookieMethodsInvoke(CVYRDispatchEx* object, DISPID dispid, LCID, WORD flags, DISPPARAMS* params,
                                 VARIANT* result, EXCEPINFO*, IServiceProvider*) {
  // Does nothing, and reports success, while the object is being built or torn down.
  if (!object || (object->lifecycle & (DEXS_CONSTRUCTING | DEXS_DESTROYING))) return S_OK;
  if (dispid < VYRCC_WBGETCOOKIE || dispid > VYRCC_WBENDSESSIONS) return DISP_E_MEMBERNOTFOUND;
  VYRContainerRef container = VYRScriptContainerFromWindow(object->owner);
  // Without an attached browser these members answer as if they did not exist.
  if (!container || !container->browserAttached || !(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  if (result) VariantInit(result);
  const UINT count = vyr::services::ArgCount(params);
  using vyr::services::ArgText;
  switch (dispid) {
    case VYRCC_WBGETCOOKIE: {
      if (count != 2) return DISP_E_BADPARAMCOUNT;
      std::string text;
      const bool ok = ReadScriptCookies(ArgText(params, 0), ArgText(params, 1), &text);
      AnswerList(ok, text, result);
      return S_OK;
    }
    case VYRCC_WBSETCOOKIE:
      if (count != 3) return DISP_E_BADPARAMCOUNT;
      vyr::services::SetResultInt(result, StoreScriptCookie(ArgText(params, 0), ArgText(params, 1), ArgText(params, 2))
                                              ? VYRERROR_NOERROR
                                              : VYRERROR_GENERALFAILURE);
      return S_OK;
    case VYRCC_WBDELETECOOKIE:
    case VYRCC_WBEXPIRECOOKIE:
      // The matching cookies go (an expired copy removes a cookie from the store), and with
      // them every other entry of the URL cache.
      if (count != 1) return DISP_E_BADPARAMCOUNT;
      // An empty pattern removes the cookies of all domains.
      RemoveMatching(ArgText(params, 0));
      vyr::services::net::UrlCacheDeleteEntries(nullptr);
      vyr::services::SetResultInt(result, VYRERROR_NOERROR);
      return S_OK;
    case VYRCC_WBCLEARCACHE: {
      // Every cookie goes, and the cached responses whose URL matches the pattern.
      if (count != 1) return DISP_E_BADPARAMCOUNT;
      const std::string pattern = ArgText(params, 0);
      // "ALL" is libcurl's word for erasing every cookie; the pattern narrows just the cached
      // responses.
      vyr::services::net::CookieStoreChange("ALL");
      vyr::services::net::UrlCacheDeleteEntries([&pattern](const std::string& url) {
        return pattern.empty() || MatchWildcardList(pattern.c_str(), url.c_str(), 0);
      });
      vyr::services::SetResultInt(result, VYRERROR_NOERROR);
      return S_OK;
    }
    default:  // VYRWBEndSessions
      if (count != 0) return DISP_E_BADPARAMCOUNT;
      // "SESS" is libcurl's word for dropping session cookies; those with an expiry date stay.
      vyr::services::net::CookieStoreChange("SESS");
      vyr::services::SetResultInt(result, 1);
      return S_OK;
  }
}
