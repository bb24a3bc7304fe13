// Whose page calls: every page of a container gets a number of its own and a caller object
// that goes with each of its native calls, so that native objects refuse pages that came from
// the network and the events of a page's objects reach that page and no other. The caller never
// keeps a container alive; it only knows its page's number and rights.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/dispatch.h"
#include "script/script_container.h"

// A number for a new page, never 0 and never given twice in the process.
uint32_t VYRNewPageNumber();

// The caller of page `page` (one reference for the caller): it answers every service as `site`
// (the container's host site, may be null) does and tells the page's number and rights.
IServiceProvider* VYRCreatePageCaller(IServiceProvider* site, uint32_t page, bool remote);

struct VYRCallerPage {
  uint32_t page = 0;
  bool remote = true;
};
// The page behind a native call's caller; false when the caller is no page (native code).
bool VYRGetCallerPage(IServiceProvider* caller, VYRCallerPage* out);
// True when the call comes from a page that may have come from the network.
bool VYRCallerIsRemotePage(IServiceProvider* caller);

// The container shows page `page` now and it is the application's own (never remote). Page 0
// asks only that no remote page is shown (a container without pages passes).
bool VYRIsPageShown(const VYRContainerRef& container, uint32_t page);
// The container shows a new page (0: none), with its rights.
void VYRSetShownPage(const VYRContainerRef& container, uint32_t page, bool remote);

// What goes with a page: called on the container's thread when the page is left, after it no
// longer counts as shown. Observers are added once at start-up and never removed.
using VYRPageEndObserver = std::function<void(uint32_t container, uint32_t page)>;
void VYRAddPageEndObserver(VYRPageEndObserver observer);
void VYRPageEnded(uint32_t container, uint32_t page);
