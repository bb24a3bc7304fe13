// Fuzz target: the origin of any address text, as the remote/local decision reads it. Beyond
// not crashing, the decision must hold together: an address the page loads would fetch from a
// server other than the container's own is always remote, the container's own content never is,
// a parsed origin is in canonical form, and a remote page may load nothing of the application's
// or the disk's.
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/security.h"
#include "platform/html/document/page_rights.h"
#include "platform/html/document/protocol.h"

using namespace vyr::host;

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

bool Lower(const std::string& text) {
  for (char c : text) {
    if (c >= 'A' && c <= 'Z') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    SetLocalServerBase("http://127.0.0.1:47611");
    HostInstallPageRights();
    return true;
  }();
  (void)ready;
  const std::string url(reinterpret_cast<const char*>(data), size);
  UrlOrigin origin;
  const bool parsed = ParseUrlOrigin(url, &origin);
  const bool own = IsContainerOwnUrl(url);
  const bool remote = IsRemotePageUrl(url);
  if (parsed) {
    Check(!origin.scheme.empty() && !origin.host.empty());
    Check(Lower(origin.scheme) && Lower(origin.host));
    Check(origin.port >= -1 && origin.port <= 65535);
  }
  Check(!(own && remote));
  // The container's own content is the application's to load; so is every local file, every
  // address without a scheme, and everything holding a NUL is refused outright.
  const bool application = IsApplicationAddress(url);
  if (own) Check(application);
  const std::string scheme = platform::html::UrlScheme(url);
  if (scheme.empty() || scheme == "file" || scheme == "vyr") Check(application);
  if (platform::html::AddressHasNul(url)) {
    Check(!platform::html::MayLoadResource(platform::html::PageRights::kApplication, url, false));
    Check(!platform::html::MayLoadResource(platform::html::PageRights::kRemote, url, false));
  }
  // A remote page never includes what the application owns.
  if (application) Check(!platform::html::MayLoadResource(platform::html::PageRights::kRemote, url, true));
  // A web address the page loads would fetch: remote unless it is exactly the own server.
  if (parsed && (origin.scheme == "http" || origin.scheme == "https" || origin.scheme == "ftp")) {
    const bool ownServer = origin.scheme == "http" && origin.host == "127.0.0.1" && origin.port == 47611;
    Check(remote != ownServer);
  }
  return 0;
}
