// What a page may reach besides its own document: the addresses its requests may go to and the
// origin its stored items are kept under. The container decides both (start-up installs its
// rule); without a rule a page sends no request and keeps nothing.
#pragma once

#include <functional>
#include <string>

namespace platform::html {

class Document;

struct PageReach {
  // The key the page's stored items are kept under: pages of one origin share them, pages of
  // another never see them. Empty: the page keeps nothing.
  std::string origin;
  // Whether a request of the page may go to the absolute address `url` (asked again for every
  // address a redirect leads to). It may be asked from any thread, after the page has gone.
  std::function<bool(const std::string& url)> mayRequest;
};

// Made on the page's thread, once for each document that asks.
using PageReachRule = std::function<PageReach(const Document& page)>;
void SetPageReachRule(PageReachRule rule);
// The rule's answer for the page; nothing reachable without a rule.
PageReach PageReachOf(const Document& page);

}  // namespace platform::html
