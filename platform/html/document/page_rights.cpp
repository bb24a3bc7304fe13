// Page rights: the address rules the host installs, their safe defaults, and the decisions
// the browser takes from them (see page_rights.h).
#include "platform/html/document/page_rights.h"

#include <atomic>
#include <mutex>

#include "platform/html/document/dom.h"
#include "platform/html/document/protocol.h"
#include "platform/html/script_engine.h"
#include "platform/text.h"

namespace platform::html {

namespace {

std::mutex& RulesLock() {
  static std::mutex lock;
  return lock;
}
AddressRules& Rules() {
  static AddressRules rules;
  return rules;
}
std::atomic<bool> gAllowHttpScripts{false};

bool DefaultIsApplication(const std::string& url) {
  const std::string scheme = UrlScheme(url);
  if (scheme.empty() || scheme == "file") return true;
  if (scheme == "http" || scheme == "https" || scheme == "about") return false;
  return CreateProtocolFor(url) != nullptr;
}

bool DefaultIsRemote(const std::string& url) {
  return UrlScheme(url) != "about" && !DefaultIsApplication(url);
}

}  // namespace

bool CallingPageIsRemote() { return RemotePageScriptRunning(); }

bool IsRemoteDocument(const Document* document) {
  return document != nullptr && document->Rights() == PageRights::kRemote;
}

bool AddressHasNul(const std::string& url) {
  // Escapes of escapes ("%2500") decode to "%00" in a second reading: refused too.
  std::string text = url;
  for (int round = 0; round < 5; ++round) {
    if (text.find('\0') != std::string::npos) return true;
    std::string decoded = PercentDecoded(text);
    if (decoded == text) break;
    text = std::move(decoded);
  }
  return false;
}

void SetAddressRules(AddressRules rules) {
  std::lock_guard<std::mutex> guard(RulesLock());
  Rules() = std::move(rules);
}

bool IsRemoteAddress(const std::string& url) {
  std::function<bool(const std::string&)> test;
  {
    std::lock_guard<std::mutex> guard(RulesLock());
    test = Rules().isRemote;
  }
  return test ? test(url) : DefaultIsRemote(url);
}

bool IsApplicationAddress(const std::string& url) {
  std::function<bool(const std::string&)> test;
  {
    std::lock_guard<std::mutex> guard(RulesLock());
    test = Rules().isApplicationAddress;
  }
  return test ? test(url) : DefaultIsApplication(url);
}

void SetAllowHttpScripts(bool allow) { gAllowHttpScripts = allow; }
bool AllowHttpScripts() { return gAllowHttpScripts; }

PageRights RightsForNavigation(const std::string& url, PageRights requester) {
  if (requester == PageRights::kRemote) return PageRights::kRemote;
  return IsRemoteAddress(url) ? PageRights::kRemote : PageRights::kApplication;
}

bool FollowRedirect(PageRights* rights, const std::string& next) {
  if (AddressHasNul(next) || (*rights == PageRights::kRemote && IsApplicationAddress(next))) return false;
  *rights = RightsForNavigation(next, *rights);
  return true;
}

bool MayLoadResource(PageRights rights, const std::string& url, bool script) {
  if (AddressHasNul(url)) return false;
  // An address that carries its own bytes gives pictures and style sheets, never script.
  if (script && UrlScheme(url) == "data") return false;
  if (rights == PageRights::kRemote) return !IsApplicationAddress(url);
  // The application's own page runs what it includes with its own rights: plain http could be
  // changed on its way, so it needs the definitions' consent.
  if (script && UrlScheme(url) == "http" && !AllowHttpScripts()) return false;
  return true;
}

}  // namespace platform::html
