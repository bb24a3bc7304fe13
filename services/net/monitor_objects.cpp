// "VYRNetworkMonitor" and "VYRHostMonitor" (see monitor_objects.h). The monitor threads never
// run script: each report goes to the page's thread through the handler property. Events of
// the watch loop are posted; "OnInitialize" and "OnFinalize" wait until the page ran them.
#include "services/net/monitor_objects.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "core/runtime/logging.h"
#include "core/runtime/variants.h"
#include "script/arguments.h"
#include "script/deliver.h"
#include "script/member_table.h"
#include "script/namespace.h"
#include "script/values.h"
#include "services/net/host_monitor.h"
#include "services/net/http_server_object.h"
#include "services/net/net_monitors.h"

using vyr::script::AnsiArgument;
using vyr::script::ArgumentAt;
using vyr::script::PositionalCount;
using vyr::script::Unwrapped;

namespace {

// After the HTTP server in the namespace.
constexpr int kNetworkMonitorNamespaceOrder = 25;
constexpr int kHostMonitorNamespaceOrder = 26;

// Reports of the watch loop are posted (the thread goes on watching); the first and the last
// report are awaited.
constexpr DWORD kLoopEventFlags = VYRDF_COALESCE | VYRDF_EXPAND_ARRAY;
constexpr DWORD kEdgeEventFlags = VYRDF_EXPAND_ARRAY;

std::atomic<int> gTestMethodFlags{0};

std::mutex gEchoLock;
HostMonitorEcho gEcho = nullptr;
int gRetryPauseMs = 1000;

struct MonitorPayload;

// The monitors whose thread runs. A thread's last step releases its object, which touches the
// object registry; the process's end destroys that registry. So at exit every running monitor
// is finalised and its thread awaited, as the other threads of the container are. A thread
// that waits on a page that will never answer is not awaited for ever: exit must not hang.
constexpr auto kExitWaitForMonitors = std::chrono::seconds(10);
std::mutex gRunningLock;
std::condition_variable gRunningEnded;
std::map<uint32_t, MonitorPayload*> gFinalizable;  // by object id, while the thread holds it
int gRunningThreads = 0;

struct MonitorPayload {
  HWND owner = nullptr;
  std::mutex lock;
  bool started = false;
  CVYRDispatchEx* self = nullptr;  // the reference a running monitor holds on its object
  std::unique_ptr<NetworkMonitor> network;
  std::unique_ptr<HostMonitor> host;
};

MonitorPayload* PayloadOf(CVYRDispatchEx* object) {
  if (!object || (object->methodHandler != VYRNetworkMonitorInvoke && object->methodHandler != VYRHostMonitorInvoke)) {
    return nullptr;
  }
  return static_cast<MonitorPayload*>(object->payload);
}

// Calls the handler property of the object with these arguments, when the object still exists.
void Fire(uint32_t objectId, HWND window, const char16_t* property, VYRJSArray* args, DWORD flags) {
  CVYRDispatchEx* object = VYRDispatchExFromId(objectId);
  if (!object) return;
  VARIANT answer;
  FireHandlerListEvent(object, window, property, args, &answer, flags);
  VariantClear(&answer);
  object->Release();
}

void FireNoArgs(uint32_t objectId, HWND window, const char16_t* property, DWORD flags) {
  VYRJSArray none;
  Fire(objectId, window, property, &none, flags);
}

// The last step of a monitor's thread: the object may go now (and with it the monitor).
std::function<void()> ReleaseSelf(MonitorPayload* payload, uint32_t id) {
  return [payload, id] {
    {
      // From here on the payload may go: the exit no longer finalises it.
      std::lock_guard<std::mutex> running(gRunningLock);
      gFinalizable.erase(id);
    }
    CVYRDispatchEx* self = nullptr;
    {
      std::lock_guard<std::mutex> guard(payload->lock);
      self = payload->self;
      payload->self = nullptr;
    }
    if (self) self->Release();
    std::lock_guard<std::mutex> running(gRunningLock);
    --gRunningThreads;
    gRunningEnded.notify_all();
  };
}

int32_t FinalizeMonitor(MonitorPayload* payload);

void StopMonitorsAtExit() {
  std::unique_lock<std::mutex> running(gRunningLock);
  for (const auto& entry : gFinalizable) FinalizeMonitor(entry.second);
  if (!gRunningEnded.wait_for(running, kExitWaitForMonitors, [] { return gRunningThreads == 0; })) {
    VYRCCLogMessage("Monitors: %d monitor thread(s) still running at exit", gRunningThreads);
  }
}

std::unique_ptr<NetworkMonitor> MakeNetworkMonitor(CVYRDispatchEx* object, MonitorPayload* payload) {
  const uint32_t id = object->Id();
  HWND window = payload->owner;
  NetworkMonitorHandlers handlers;
  handlers.OnInitialize = [id, window] { FireNoArgs(id, window, u"OnInitialize", kEdgeEventFlags); };
  handlers.OnChange = [id, window](const std::string& current, const std::vector<std::string>& table) {
    VYRJSArray args;
    JSArrayAddString(&args, current.c_str());
    for (const std::string& address : table) JSArrayAddString(&args, address.c_str());
    Fire(id, window, u"OnChange", &args, kLoopEventFlags);
  };
  handlers.OnError = [id, window](int error) {
    VYRJSArray args;
    JSArrayAddInt(&args, error);
    Fire(id, window, u"OnError", &args, kLoopEventFlags);
  };
  handlers.OnFinalize = [id, window] { FireNoArgs(id, window, u"OnFinalize", kEdgeEventFlags); };
  handlers.OnExit = ReleaseSelf(payload, id);
  return std::make_unique<NetworkMonitor>(std::move(handlers));
}

std::unique_ptr<HostMonitor> MakeHostMonitor(CVYRDispatchEx* object, MonitorPayload* payload,
                                             HostMonitorSettings settings) {
  const uint32_t id = object->Id();
  HWND window = payload->owner;
  {
    std::lock_guard<std::mutex> guard(gEchoLock);
    if (gEcho) settings.Echo = gEcho;
    settings.RetryPause = gRetryPauseMs;
  }
  settings.TestFlags = [] { return VYRTestMethodFlags(); };
  HostMonitorHandlers handlers;
  handlers.OnInitialize = [id, window] { FireNoArgs(id, window, u"OnInitialize", kEdgeEventFlags); };
  handlers.OnConnectionAvailable = [id, window] {
    FireNoArgs(id, window, u"OnConnectionAvaliable", kLoopEventFlags);
  };
  handlers.OnConnectionUnavailable = [id, window] {
    FireNoArgs(id, window, u"OnConnectionUnavaliable", kLoopEventFlags);
  };
  handlers.OnConnectionQualityReport = [id, window](int average, int quality) {
    VYRJSArray args;
    JSArrayAddInt(&args, average);
    JSArrayAddInt(&args, quality);
    Fire(id, window, u"OnConnectionQualityReport", &args, kLoopEventFlags);
  };
  handlers.OnFinalize = [id, window] { FireNoArgs(id, window, u"OnFinalize", kEdgeEventFlags); };
  handlers.OnExit = ReleaseSelf(payload, id);
  return std::make_unique<HostMonitor>(std::move(settings), std::move(handlers));
}

int32_t StartMonitor(CVYRDispatchEx* object, MonitorPayload* payload) {
  if (VYRIsScriptShutdown()) return 2;
  std::lock_guard<std::mutex> guard(payload->lock);
  // A finalised monitor stays finalised: a second start starts nothing.
  if (payload->started) return 2;
  payload->started = true;
  object->AddRef();
  payload->self = object;
  {
    std::lock_guard<std::mutex> running(gRunningLock);
    gFinalizable[object->Id()] = payload;
    ++gRunningThreads;
  }
  static const bool stopAtExit = [] { return std::atexit(StopMonitorsAtExit) == 0; }();
  (void)stopAtExit;
  if (payload->network) payload->network->Start();
  if (payload->host) payload->host->Start();
  return 2;
}

int32_t FinalizeMonitor(MonitorPayload* payload) {
  if (payload->network) return payload->network->Finalize();
  if (payload->host) return payload->host->Finalize();
  return VYRERROR_NOTFOUND;
}

// Construction, destruction and the call forms both classes share; S_FALSE when the call is a
// member call for the class's own switch.
HRESULT CommonInvoke(CVYRDispatchEx* object, WORD flags, DISPPARAMS* params, VARIANT* result, bool host) {
  if (object->lifecycle & DEXS_CONSTRUCTING) {
    if (object->flags & DEXF_STATUS) {
      auto* payload = new MonitorPayload;
      payload->owner = object->owner;
      object->payload = payload;
      VYRRegisterMember(object, VYRMONITOR_START, u"Start", VYRMEMBER_METHOD, 1);
      if (host) VYRRegisterMember(object, VYRMONITOR_ENSURE, u"Ensure", VYRMEMBER_METHOD, 1);
      VYRRegisterMember(object, VYRMONITOR_ISINTERNETAVAILABLE, u"IsInternetAvailable", VYRMEMBER_METHOD, 1);
      VYRRegisterMember(object, VYRMONITOR_FINALIZE, u"Finalize", VYRMEMBER_METHOD, 1);
    }
    return S_OK;
  }
  if (object->lifecycle & DEXS_DESTROYING) {
    // No thread holds the object any more: it ended, or it never ran.
    if (MonitorPayload* payload = PayloadOf(object)) {
      object->payload = nullptr;
      delete payload;
    }
    return S_OK;
  }
  return S_FALSE;
}

CVYRDispatchEx* Construct(CVYRDispatchEx* classObject, VYRMethodHandler handler) {
  CVYRDispatchEx* made = CVYRDispatchEx::Create(classObject->name.c_str(), classObject->owner, VYRFindMemberAdapter,
                                                handler, DEXF_NAMED | DEXF_STATUS);
  // A monitor reads as not (yet) successful until it reports.
  if (made) VYRReturnSetStatus(made, 0, 1, 0xFFFFFFFFu, 0);
  return made;
}

HostMonitorSettings HostSettingsFromArguments(DISPPARAMS* params, UINT count) {
  HostMonitorSettings settings;
  if (count >= 1) {
    std::string host = AnsiArgument(ArgumentAt(params, 0));
    if (host.size() > kHostMonitorMaxHostText) host.resize(kHostMonitorMaxHostText);
    if (!host.empty()) settings.Hosts.push_back(host);
  }
  if (count == 7) {
    auto number = [params](UINT index) { return VariantToInteger(Unwrapped(ArgumentAt(params, index))); };
    // An interval below 10 ms would keep the thread echoing without a pause.
    settings.Interval = std::max(number(1), 10);
    settings.TimeOut = std::max(number(2), 1);
    settings.SamplesPerReport = number(3);
    settings.Retries = number(4);
    settings.ReferenceTime = number(5);
    std::string payload = AnsiArgument(ArgumentAt(params, 6));
    if (payload.size() > kHostMonitorMaxPayload) payload.resize(kHostMonitorMaxPayload);
    if (!payload.empty()) settings.Payload = payload;
    settings.QualityReports = true;
  }
  return settings;
}

}  // namespace

void VYRSetTestMethodFlags(int flags) { gTestMethodFlags = flags; }
int VYRTestMethodFlags() { return gTestMethodFlags.load(); }

void VYRHostMonitorSetEcho(HostMonitorEcho echo, int retryPauseMs) {
  std::lock_guard<std::mutex> guard(gEchoLock);
  gEcho = echo;
  gRetryPauseMs = retryPauseMs;
}

HRESULT VYRNetworkMonitorInvoke(CVYRDispatchEx* object, DISPID dispid, LCID, WORD flags, DISPPARAMS* params,
                                VARIANT* result, EXCEPINFO*, IServiceProvider*) {
  if (!object) return E_POINTER;
  const HRESULT common = CommonInvoke(object, flags, params, result, false);
  if (common != S_FALSE) return common;
  if (flags & DISPATCH_CONSTRUCT) {
    if (VYRIsScriptShutdown()) return DISP_E_UNKNOWNINTERFACE;
    if (!result) return E_POINTER;
    CVYRDispatchEx* made = Construct(object, VYRNetworkMonitorInvoke);  // arguments are ignored
    if (!made) return VariantSetNull(result), S_OK;
    MonitorPayload* payload = PayloadOf(made);
    payload->network = MakeNetworkMonitor(made, payload);
    VariantFromDispatch(result, made);
    made->Release();
    return S_OK;
  }
  MonitorPayload* payload = PayloadOf(object);
  if (!payload || !(flags & DISPATCH_METHOD) ||
      (dispid != VYRMONITOR_START && dispid != VYRMONITOR_ISINTERNETAVAILABLE && dispid != VYRMONITOR_FINALIZE)) {
    return DISP_E_MEMBERNOTFOUND;
  }
  if (PositionalCount(params) != 0) return DISP_E_BADPARAMCOUNT;
  switch (dispid) {
    case VYRMONITOR_START:
      return VariantSetLong(result, StartMonitor(object, payload));
    case VYRMONITOR_ISINTERNETAVAILABLE:
      return VariantSetLong(result, !VYRIsScriptShutdown() && NCMEnsureInternetConnection() ? 0 : 2);
    default:
      return VariantSetLong(result, FinalizeMonitor(payload));
  }
}

HRESULT VYRHostMonitorInvoke(CVYRDispatchEx* object, DISPID dispid, LCID, WORD flags, DISPPARAMS* params,
                             VARIANT* result, EXCEPINFO*, IServiceProvider*) {
  if (!object) return E_POINTER;
  const HRESULT common = CommonInvoke(object, flags, params, result, true);
  if (common != S_FALSE) return common;
  if (flags & DISPATCH_CONSTRUCT) {
    if (VYRIsScriptShutdown()) return DISP_E_UNKNOWNINTERFACE;
    const UINT count = PositionalCount(params);
    if (count != 0 && count != 1 && count != 7) return DISP_E_BADPARAMCOUNT;
    if (!result) return E_POINTER;
    CVYRDispatchEx* made = Construct(object, VYRHostMonitorInvoke);
    if (!made) return VariantSetNull(result), S_OK;
    MonitorPayload* payload = PayloadOf(made);
    payload->host = MakeHostMonitor(made, payload, HostSettingsFromArguments(params, count));
    VariantFromDispatch(result, made);
    made->Release();
    return S_OK;
  }
  MonitorPayload* payload = PayloadOf(object);
  // "IsInternetAvailable" is a name of the host monitor that it does not answer.
  if (!payload || !(flags & DISPATCH_METHOD) ||
      (dispid != VYRMONITOR_START && dispid != VYRMONITOR_ENSURE && dispid != VYRMONITOR_FINALIZE)) {
    return DISP_E_MEMBERNOTFOUND;
  }
  if (PositionalCount(params) != 0) return DISP_E_BADPARAMCOUNT;
  switch (dispid) {
    case VYRMONITOR_START:
      return VariantSetLong(result, StartMonitor(object, payload));
    case VYRMONITOR_ENSURE:
      return VariantSetLong(result, VYRIsScriptShutdown() ? 2 : payload->host->Ensure());
    default:
      return VariantSetLong(result, FinalizeMonitor(payload));
  }
}

void VYRNetMonitorsRegisterScriptClasses() {
  VYRRegisterScriptClass({kNetworkMonitorNamespaceOrder, u"VYRNetworkMonitor", u"VYRNetworkMonitor",
                          VYRFindMemberAdapter, VYRNetworkMonitorInvoke});
  VYRRegisterScriptClass({kHostMonitorNamespaceOrder, u"VYRHostMonitor", u"VYRHostMonitor", VYRFindMemberAdapter,
                          VYRHostMonitorInvoke});
}
