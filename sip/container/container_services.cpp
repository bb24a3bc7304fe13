// The container's SIP services (see container_services.h). The services live for the whole
// process: timers and events may still arrive while the container shuts down.
#include "sip/container/container_services.h"

#include <atomic>
#include <mutex>

#include "core/globals.h"
#include "sip/script/vyrsip_members.h"
#include "sip/script/vyrsip_object.h"

namespace {

std::atomic<SIPContainerEventSink*> g_sink{nullptr};
std::atomic<SIPContainerTimerService*> g_timers{nullptr};

// The shut-down test wants "2 and above"; the immediate-exit state (0x80000000) must not read
// as a negative number.
int ContainerState() {
  DWORD state = VYRGlobals().applicationState.load();
  return state > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(state);
}

IDispatch* MakeTransactionObject(const SIPTransactionHandle& t) { return VYRSIPCreateObject(t); }

}  // namespace

void SIPInstallContainerServices() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Never destroyed: a timer or event racing the process exit still finds them.
    g_timers = new SIPContainerTimerService(nullptr, 0);
    g_sink = new SIPContainerEventSink(MakeTransactionObject);
  });
  SIPStackServices& services = SIPServices();
  services.Timers = g_timers.load();
  services.Events = g_sink.load();
  services.GlobalState = ContainerState;
  // The UDP transport, the subscription hooks and the "VYRSIP" class for the documents.
  static std::once_flag classOnce;
  std::call_once(classOnce, [] { VYRSIPRegisterScriptClass(); });
}

SIPContainerEventSink* SIPInstalledEventSink() { return g_sink.load(); }
SIPContainerTimerService* SIPInstalledTimerService() { return g_timers.load(); }
