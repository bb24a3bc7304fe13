// The link handlers of drawn markup (see markup_links.h). Link targets come from texts that
// pages, peers and packages supply: a script link runs only in a container page (where the page
// could run it anyway), and an address reaches the opener as a single checked argument.
#include "ui/markup/script/markup_links.h"

#include <atomic>

#include "platform/process.h"
#include "platform/text.h"
#include "services/browser_methods.h"
#include "ui/markup/markup.h"

namespace {

constexpr char kOpener[] = "/usr/bin/xdg-open";

bool StartOpener(const std::vector<std::string>& argv) { return platform::SpawnProgram(argv, false); }

std::atomic<MarkupOpenerFn> gOpener{&StartOpener};

using platform::StartsWithNoCase;

}  // namespace

std::string MarkupExternalAddress(const std::string& target) {
  if (target.empty() || target[0] == '-') return std::string();
  for (unsigned char c : target) {
    if (c <= ' ' || c == 0x7F) return std::string();
  }
  if (StartsWithNoCase(target, "www.")) return "http://" + target;
  if (StartsWithNoCase(target, "http:") || StartsWithNoCase(target, "https:") || StartsWithNoCase(target, "mailto:")) {
    return target;
  }
  return std::string();
}

void SetMarkupOpenerForTesting(MarkupOpenerFn opener) { gOpener = opener ? opener : &StartOpener; }

void VYRInstallMarkupLinkHandlers() {
  MarkupLinkHandlers handlers;
  handlers.runScript = [](HWND window, const std::string& script) {
    VYRContainerExecScript(window, script.c_str(), nullptr);
  };
  handlers.openExternal = [](const std::string& target) {
    const std::string address = MarkupExternalAddress(target);
    if (!address.empty()) gOpener.load()({kOpener, address});
  };
  SetMarkupLinkHandlers(std::move(handlers));
}
