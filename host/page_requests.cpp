// The container's rule for pages' requests and storage (see page_requests.h). Every address is
// judged by the parser page loads use (ParseUrlOrigin); what it cannot read is reached by no
// page that may have come from elsewhere.
#include "host/page_requests.h"

#include "core/runtime/logging.h"
#include "host/security.h"
#include "package/loader.h"
#include "platform/env.h"
#include "platform/html/document/dom.h"
#include "platform/html/document/page_rights.h"
#include "platform/html/document/protocol.h"
#include "platform/html/document/web_storage.h"
#include "platform/html/layout/font_faces.h"

namespace vyr::host {

namespace {

std::string OriginText(const UrlOrigin& o) { return o.scheme + "://" + o.host + ":" + std::to_string(o.port); }

bool MayRequest(const std::string& pageUrl, bool applicationPage, const std::string& url) {
  const std::string scheme = platform::html::UrlScheme(url);
  if (scheme == "vyr") return applicationPage && IsContainerOwnUrl(url);
  if (scheme != "http" && scheme != "https") return false;
  if (applicationPage) return true;
  // A page from elsewhere talks to its own server only, and never to the container's.
  if (IsContainerOwnUrl(url)) return false;
  UrlOrigin page, target;
  if (!ParseUrlOrigin(pageUrl, &page) || !ParseUrlOrigin(url, &target)) return false;
  return page.scheme == target.scheme && page.host == target.host && page.port == target.port;
}

}  // namespace

platform::html::PageReach HostPageReach(const std::string& pageUrl, bool applicationPage) {
  platform::html::PageReach reach;
  UrlOrigin origin;
  if (IsContainerOwnUrl(pageUrl)) {
    reach.origin = "vyr:";
  } else if (platform::html::UrlScheme(pageUrl) == "file") {
    reach.origin = "file:";
  } else if (ParseUrlOrigin(pageUrl, &origin) && (origin.scheme == "http" || origin.scheme == "https")) {
    reach.origin = OriginText(origin);
  }
  reach.mayRequest = [pageUrl, applicationPage](const std::string& url) {
    return MayRequest(pageUrl, applicationPage, url);
  };
  return reach;
}

std::string HostApplicationDataFolder() {
  const std::string& id = vyr::package::VYRLoaderState().applicationId;
  // The id comes from the package: it names one folder, never a path.
  std::string name;
  for (char c : id) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-' || c == '_' || c == '{' || c == '}';
    name += plain ? c : '_';
  }
  while (!name.empty() && name.front() == '.') name.erase(0, 1);
  if (name.empty()) return {};
  return platform::XdgDataHome() + "/vyrcc/" + name;
}

void HostInstallPageReach(bool install) {
  if (!install) {
    platform::html::SetPageReachRule(nullptr);
    platform::html::SetApplicationDataFolder(nullptr);
    platform::html::SetStorageNotice(nullptr);
    platform::html::layout::SetFontNotice(nullptr);
    return;
  }
  platform::html::SetPageReachRule([](const platform::html::Document& page) {
    // The page's own rights: a page a remote page led to stays remote whatever its address.
    return HostPageReach(page.Url(), !platform::html::IsRemoteDocument(&page));
  });
  platform::html::SetApplicationDataFolder([] { return HostApplicationDataFolder(); });
  platform::html::SetStorageNotice([](const std::string& line) { VYRCCLogMessage("!%s", line.c_str()); });
  platform::html::layout::SetFontNotice([](const std::string& line) { VYRCCLogMessage("!%s", line.c_str()); });
}

}  // namespace vyr::host
