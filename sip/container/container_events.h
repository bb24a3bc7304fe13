// Carries the SIP stack's script events to a container's document through the script runtime's
// delivery (any thread; the caller waits for the script's answer). It never holds a SIP lock and
// never keeps a reference to a transaction after the event has been delivered.
#pragma once

#include <functional>
#include <string>

#include "platform/dispatch.h"
#include "sip/sip_services.h"

class SIPContainerEventSink : public SIPEventSink {
 public:
  // Makes the script object of a transaction (a new reference the sink releases), or null.
  using ObjectFactory = std::function<IDispatch*(const SIPTransactionHandle&)>;

  explicit SIPContainerEventSink(ObjectFactory makeObject = nullptr) : makeObject_(std::move(makeObject)) {}

  // `container` is the script runtime's container id.
  bool IsValidContainer(uint32_t container) override;
  // The arguments become one list (transaction object, numbers, texts) handed to the event;
  // the answer is the script's action code, 8195 when the container is gone, 104 when its page
  // defines no such function (then no object is made at all).
  uint32_t FireScriptEvent(uint32_t container, std::string_view name, std::vector<SIPEventArgument>& args,
                           uint32_t flags) override;
  // Delivered only to the account's page while the container shows it (the runtime checks it
  // again on the container's thread just before the script runs); 8195 otherwise.
  uint32_t FireScriptEventToPage(uint32_t container, uint32_t page, std::string_view name,
                                 std::vector<SIPEventArgument>& args, uint32_t flags) override;
  // Runs a collection of the container's script heap on its thread, later (requests coalesce).
  void CollectScriptObjects(uint32_t container) override;

 private:
  // Delivers to the container, for one page when `toPage`.
  uint32_t Deliver(uint32_t container, bool toPage, uint32_t page, std::string_view name,
                   std::vector<SIPEventArgument>& args, uint32_t flags);
  ObjectFactory makeObject_;
};
