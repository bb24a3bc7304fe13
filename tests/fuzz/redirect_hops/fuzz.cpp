// Fuzz target: a page's addresses as a load meets them. The input is split at its first two
// NUL bytes into a page address, an address in the page (combined with it the way the page
// does) and a redirect's Location (read against the address that answered); the rest of the
// first byte picks the rights of the page that asked. Beyond not crashing: a redirect names an
// absolute address or nothing, a page's rights never get better on the way, a remote page is
// never let through to the application's addresses, and an address of the form "//host/x"
// in a web page names that host.
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/security.h"
#include "platform/html/document/dom.h"
#include "platform/html/document/http_exchange.h"
#include "platform/html/document/page_rights.h"
#include "platform/html/document/protocol.h"

using namespace platform::html;

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

std::string Part(const std::string& input, size_t* at) {
  const size_t end = input.find('\0', *at);
  std::string out = input.substr(*at, end == std::string::npos ? std::string::npos : end - *at);
  *at = end == std::string::npos ? input.size() : end + 1;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    vyr::host::SetLocalServerBase("http://127.0.0.1:47611");
    vyr::host::HostInstallPageRights();
    return true;
  }();
  (void)ready;
  if (size == 0) return 0;
  const bool remoteAsker = (data[0] & 1) != 0;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  size_t at = 0;
  const std::string page = Part(input, &at);
  const std::string relative = Part(input, &at);
  const std::string location = Part(input, &at);

  // The page's own addresses.
  std::unique_ptr<Document> document = Document::Parse("", page);
  const std::string combined = document->CombineUrl(relative);
  const std::string scheme = UrlScheme(page);
  if ((scheme == "http" || scheme == "https") && page.compare(scheme.size() + 1, 2, "//") == 0 &&
      relative.size() > 2 && relative[0] == '/' && relative[1] == '/') {
    // The page's scheme as the page spells it (scheme names are read without regard to case)
    // and the host the address names; its path has its dot segments resolved.
    const std::string authority = relative.substr(0, relative.find_first_of("/?#\\", 2));
    const std::string named = page.substr(0, scheme.size()) + ":" + authority;
    Check(combined.compare(0, named.size(), named) == 0);
  }

  // The redirect that address might answer with, as a hop of the page's load.
  const std::string next = ResolveRedirect(combined, location);
  Check(next.find('\0') == std::string::npos);
  // Absolute: a scheme of its own (a one-letter one, which the container reads as a drive, too).
  if (!next.empty()) Check(next.find(':') != std::string::npos && next.find(':') > 0);
  PageRights rights = RightsForNavigation(combined, remoteAsker ? PageRights::kRemote : PageRights::kApplication);
  const PageRights before = rights;
  const bool followed = !next.empty() && FollowRedirect(&rights, next);
  if (before == PageRights::kRemote) Check(rights == PageRights::kRemote);
  if (followed) {
    if (before == PageRights::kRemote) Check(!vyr::host::IsApplicationAddress(next));
    if (vyr::host::IsRemotePageUrl(next)) Check(rights == PageRights::kRemote);
  }
  // A resource is judged the same way at each hop: a remote page's never reaches the
  // application's.
  if (vyr::host::IsApplicationAddress(next)) Check(!MayLoadResource(PageRights::kRemote, next, false));
  return 0;
}
