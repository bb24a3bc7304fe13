// The SIP event sink on the script runtime: resolves the container id, turns the event's
// arguments into a script argument list and delivers it. A transaction without a script
// object travels as null rather than dropping the event. An account's events go to its page.
#include "sip/container/container_events.h"

#include <algorithm>
#include <string>
#include <variant>

#include "script/deliver.h"
#include "script/page_caller.h"
#include "script/script_container.h"
#include "script/values.h"

namespace {
constexpr uint32_t kEventIgnored = 8195;
}  // namespace

bool SIPContainerEventSink::IsValidContainer(uint32_t container) {
  VYRContainerRef ref = VYRScriptContainerFromId(container);
  return ref && ref->window != nullptr;
}

uint32_t SIPContainerEventSink::FireScriptEvent(uint32_t container, std::string_view name,
                                                std::vector<SIPEventArgument>& args, uint32_t flags) {
  return Deliver(container, false, 0, name, args, flags);
}

uint32_t SIPContainerEventSink::FireScriptEventToPage(uint32_t container, uint32_t page, std::string_view name,
                                                      std::vector<SIPEventArgument>& args, uint32_t flags) {
  return Deliver(container, true, page, name, args, flags);
}

uint32_t SIPContainerEventSink::Deliver(uint32_t container, bool toPage, uint32_t page, std::string_view name,
                                        std::vector<SIPEventArgument>& args, uint32_t flags) {
  VYRContainerRef ref = VYRScriptContainerFromId(container);
  if (!ref || !ref->window || name.empty()) return kEventIgnored;
  // No object is made for a page that is not there to have it.
  if (toPage && !VYRIsPageShown(ref, page)) return kEventIgnored;
  HWND window = ref->window;
  ref.reset();  // the delivery holds its own reference while the call waits
  std::string callName(name);
  // No object is made for an event the page has no function for: it would hold its call until
  // the page's next collection, long after the call ended (a flood would keep them by thousands).
  // The look-up runs on the page's thread and waits for it, so a posted event that brings no
  // call (a container's activity) is posted without it: it may come from a thread the page itself
  // waits for, as a call's media starting while the page answers the call. An event that waits
  // for its answer anyway, or brings a call to hold, looks first.
  const bool bringsCall =
      std::any_of(args.begin(), args.end(), [](const SIPEventArgument& a) { return std::holds_alternative<SIPTransactionHandle>(a); });
  if (!(flags & VYRDF_COALESCE) || bringsCall) {
    VYRJSArray nothing;
    const int found = toPage ? VYRFireScriptEventToPage(window, page, callName.c_str(), &nothing, nullptr,
                                                        VYRDF_RESOLVE_ONLY | VYRDF_NO_CALLER)
                             : VYRFireScriptEvent(window, callName.c_str(), &nothing, nullptr,
                                                  VYRDF_RESOLVE_ONLY | VYRDF_NO_CALLER);
    if (found == VYRERROR_NOTFOUND) return static_cast<uint32_t>(VYRACTION_NOFUNCTION);
    if (toPage && found == VYRERROR_NOTALLOWED) return kEventIgnored;
  }
  VYRJSArray list;
  for (SIPEventArgument& arg : args) {
    if (auto* t = std::get_if<SIPTransactionHandle>(&arg)) {
      IDispatch* object = (makeObject_ && *t) ? makeObject_(*t) : nullptr;
      if (object) {
        JSArrayAddDispatch(&list, object);
        object->Release();
      } else {
        JSArrayAddNull(&list);
      }
    } else if (auto* u = std::get_if<uint32_t>(&arg)) {
      JSArrayInsertUInt(&list, *u, 0x7fffffff);
    } else if (auto* i = std::get_if<int32_t>(&arg)) {
      JSArrayAddInt(&list, *i);
    } else if (auto* s = std::get_if<std::string>(&arg)) {
      JSArrayAddString(&list, s->c_str());
    }
  }
  int answer = toPage ? VYRFireScriptEventToPage(window, page, callName.c_str(), &list, nullptr, flags)
                      : VYRFireScriptEvent(window, callName.c_str(), &list, nullptr, flags);
  if (toPage && answer == VYRERROR_NOTALLOWED) return kEventIgnored;
  return static_cast<uint32_t>(answer);
}

void SIPContainerEventSink::CollectScriptObjects(uint32_t container) {
  VYRContainerRef ref = VYRScriptContainerFromId(container);
  if (!ref || !ref->window) return;
  HWND window = ref->window;
  ref.reset();
  // The page's own collection (what Duktape.gc() runs): its unreachable objects are released and
  // the freed memory goes back to the system. Posted, so the caller does not wait for it.
  VYRDeliverAPC(window, "JS:Duktape.gc()", nullptr, nullptr, nullptr, nullptr, VYRDF_COALESCE | VYRDF_NO_CALLER);
}
