// The SIP event sink on the script runtime: resolves the container id, turns the event's
// arguments into a script argument list and delivers it. A transaction without a script
// object travels as null rather than dropping the event. An account's events go to its page.
#include "sip/container/container_events.h"

#include <string>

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
  std::string callName(name);
  int answer = toPage ? VYRFireScriptEventToPage(window, page, callName.c_str(), &list, nullptr, flags)
                      : VYRFireScriptEvent(window, callName.c_str(), &list, nullptr, flags);
  if (toPage && answer == VYRERROR_NOTALLOWED) return kEventIgnored;
  return static_cast<uint32_t>(answer);
}
