// "VYRHTTPServer" and "VYRGlobal" (see http_server_object.h). A listening server owns an accept
// thread; each accepted connection gets a thread that reads one request, hands it to the page's
// handler on the page's thread, sends the answer and closes the connection. The listener binds
// the loopback address only: pages serve this machine, never the network.
#include "services/net/http_server_object.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/macros.h"
#include "core/runtime/records.h"
#include "core/runtime/variants.h"
#include "platform/safearray.h"
#include "platform/text.h"
#include "platform/time.h"
#include "script/core_classes.h"
#include "script/deliver.h"
#include "script/namespace.h"
#include "script/script_container.h"
#include "script/values.h"
#include "services/container_object.h"
#include "services/sockets/socket_routines.h"

namespace {

namespace net = platform::net;

constexpr int kServerNamespaceOrder = 24;
constexpr int kGlobalNamespaceOrder = 4;
constexpr uint32_t kLoopback = 0x0100007Fu;  // 127.0.0.1 in network order
// How often the accept thread looks whether it was stopped or its page has gone.
constexpr int kAcceptPollMs = 100;

std::atomic<uint32_t> gEventWaitLimitMs{30000};

std::mutex gClockLock;
std::function<uint64_t()> gClock;

// The clock of event ages (tests install theirs).
uint64_t NowMs() {
  {
    std::lock_guard<std::mutex> guard(gClockLock);
    if (gClock) return gClock();
  }
  return GetTickCount64();
}
uint64_t SteadyMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// ---- per-container state: pushed events and the shared store ----

struct PushedEvent {
  std::string name;
  std::string data;
  uint64_t at = 0;
};

struct ContainerState {
  std::mutex lock;
  std::condition_variable pushed;
  std::deque<PushedEvent> events;
  MemberTableRef store;
};

std::mutex gStatesLock;
std::map<uint32_t, std::shared_ptr<ContainerState>>& States() {
  static std::map<uint32_t, std::shared_ptr<ContainerState>> states;
  return states;
}

// The state of a live container; states of containers that have gone are dropped on the way.
std::shared_ptr<ContainerState> StateOf(const VYRContainerRef& container) {
  if (!container) return nullptr;
  std::lock_guard<std::mutex> guard(gStatesLock);
  for (auto it = States().begin(); it != States().end();) {
    if (it->first != container->id && !VYRScriptContainerFromId(it->first)) it = States().erase(it);
    else ++it;
  }
  auto& state = States()[container->id];
  if (!state) {
    state = std::make_shared<ContainerState>();
    state->store = std::make_shared<MemberTable>(false);
  }
  return state;
}

// The outermost container window above `window` (its own container when it is the top).
VYRContainerRef TopContainer(HWND window) {
  VYRContainerRef top;
  for (HWND w = window; w; w = GetParent(w)) {
    VYRContainerRef c = VYRScriptContainerFromWindow(w);
    if (c && c->window == w) top = c;
  }
  return top;
}

// Events older than the lifetime are dropped; the caller holds the state's lock.
void DropStaleEvents(ContainerState* state, uint64_t now) {
  std::erase_if(state->events, [now](const PushedEvent& e) { return now - e.at > kPushedEventLifetimeMs; });
}

// ---- the server object ----

struct Listener {
  VYRSOCKET socket = net::INVALID_SOCKET;
  std::atomic<bool> stop{false};
  std::thread acceptThread;
  uint32_t containerId = 0;
  HWND window = nullptr;
  uint32_t objectId = 0;
};

struct ServerPayload {
  HWND owner = nullptr;
  int32_t port = kHTTPServerDefaultPort;
  std::mutex lock;
  std::shared_ptr<Listener> listener;
  CVYRDispatchEx* self = nullptr;  // the reference a listening server holds on itself
};

std::string ApplicationNameAndVersion() {
  std::string text = ExpandMacros("%applicationname% %applicationversion%");
  return text.find('%') == std::string::npos ? text : std::string("VYRCC");
}

// The handler stored by script in the named property of the server object, as the Global
// Interface Table cookie of the function; 0 when there is none.
DWORD HandlerCookie(CVYRDispatchEx* object, const char16_t* property) {
  DISPID dispid = DISPID_UNKNOWN;
  BSTR name = SysAllocString(property);
  const HRESULT hr = object->GetDispID(name, fdexNameCaseSensitive, &dispid);
  SysFreeString(name);
  if (FAILED(hr)) return 0;
  VARIANT value;
  DWORD cookie = 0;
  NamedValueListGet(ExpandoValueKey(object, property), &value, object->table.get(), &cookie);
  VariantClear(&value);
  return cookie == static_cast<DWORD>(-1) ? 0 : cookie;
}

std::vector<VARIANT> ArrayElements(const VARIANT& answer) {
  std::vector<VARIANT> out;
  const VARIANT* v = &answer;
  if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
  if (v->vt != (VT_ARRAY | VT_VARIANT) || !v->parray) return out;
  LONG low = 0, high = -1;
  SafeArrayGetLBound(v->parray, 1, &low);
  SafeArrayGetUBound(v->parray, 1, &high);
  for (LONG i = low; i <= high; ++i) {
    VARIANT item;
    VariantInit(&item);
    SafeArrayGetElement(v->parray, &i, &item);
    out.push_back(item);
  }
  return out;
}

std::string ElementText(const std::vector<VARIANT>& elements, size_t index) {
  if (index >= elements.size()) return std::string();
  char* text = VariantToString(elements[index]);
  std::string out = text ? text : "";
  MemFree(text);
  return out;
}

// Waits for a fresh event of the name; empty optional when the wait ran out or the listener stopped.
bool TakeEvent(const std::shared_ptr<ContainerState>& state, const std::string& name, const Listener& listener,
               std::string* data) {
  const uint64_t start = SteadyMs();
  std::unique_lock<std::mutex> guard(state->lock);
  for (;;) {
    const uint64_t now = NowMs();
    DropStaleEvents(state.get(), now);
    auto it = std::find_if(state->events.begin(), state->events.end(),
                           [&name](const PushedEvent& e) { return e.name == name; });
    if (it != state->events.end()) {
      *data = it->data;
      state->events.erase(it);
      return true;
    }
    if (listener.stop || SteadyMs() - start >= gEventWaitLimitMs.load() || !VYRScriptContainerFromId(listener.containerId)) {
      return false;
    }
    state->pushed.wait_for(guard, std::chrono::milliseconds(100));
  }
}

void ServeConnection(std::shared_ptr<Listener> listener, VYRSOCKET s, std::string peer) {
  std::string head, body;
  CVYRDispatchEx* server = nullptr;
  VYRContainerRef container;
  if (ReceiveHTTPMessage(s, &head, &body) == 1 && (container = VYRScriptContainerFromId(listener->containerId)) &&
      (server = VYRDispatchExFromId(listener->objectId))) {
    std::string response = HTTPServerNotFound();
    const size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    if (requestLine.size() <= kMaxRequestLine) {
      CVYRDispatchEx* request = VYRCreateReturnObject(listener->window, 1, 1, 0xFFFFFFFFu, 0);
      VYRReturnAddUInt(request, u"Id", static_cast<uint32_t>(s));
      VYRReturnAddString(request, u"RequestLine", requestLine.c_str());
      VYRReturnAddString(request, u"Content", body.c_str());
      ParseHeaderLines(true, head.c_str(), request, nullptr);
      VYRReturnAddString(request, u"FromIP", peer.c_str());
      char target[kMaxRequestLine + 1] = "";
      sscanf(requestLine.c_str(), "%*s %2048s", target);
      const bool eventListener = HTTPRequestKind(head) == 1 && strncmp(target, "/Events", 7) == 0;
      VARIANT answer;
      VariantInit(&answer);
      VYRJSArray args;
      JSArrayAddDispatch(&args, request);
      // The page's thread turns the script array of the answer into a SAFEARRAY.
      FireHandlerListEvent(server, listener->window, eventListener ? u"OnEventListener" : u"OnRequest", &args,
                           &answer, VYRDF_EXPAND_ARRAY | VYRDF_ACTION_ANSWER);
      std::vector<VARIANT> elements = ArrayElements(answer);
      if (!elements.empty() && IsNumericVariantType(elements[0])) {
        const int action = VariantToInteger(elements[0]);
        std::string responseBody = ElementText(elements, 1);
        bool answered = true;
        if (eventListener && action == VYRACTION_CONTINUE) {
          std::string data;
          answered = TakeEvent(StateOf(container), responseBody, *listener, &data);
          responseBody = data;
        }
        if (answered) response = HTTPServerResponse(responseBody, ElementText(elements, 2));
      }
      for (VARIANT& v : elements) VariantClear(&v);
      VariantClear(&answer);
      request->Release();
    }
    SendBuffer(s, response.data(), static_cast<int>(response.size()), kSocketRetryTimeout);
    server->Release();
  }
  // The answer says "Connection: close"; the connection ends here rather than waiting on the peer.
  net::shutdown(s, net::SD_BOTH);
  CloseSocketExt(&s);
}

void StopForGoneContainer(const Listener& listener);

void AcceptLoop(std::shared_ptr<Listener> listener) {
  while (!listener->stop) {
    const int ready = net::WaitReadable(listener->socket, kAcceptPollMs);
    if (ready < 0) break;
    if (!VYRScriptContainerFromId(listener->containerId)) {
      // The page has gone: the server stops listening and gives up the hold it had on itself.
      StopForGoneContainer(*listener);
      break;
    }
    if (ready == 0) continue;
    net::SOCKADDR_IN peer{};
    int length = sizeof peer;
    VYRSOCKET s = net::accept(listener->socket, reinterpret_cast<net::SOCKADDR*>(&peer), &length);
    if (s == net::INVALID_SOCKET) continue;
    uint32_t address = 0;
    std::memcpy(&address, peer.sin_addr.s_bytes, 4);
    try {
      std::thread(ServeConnection, listener, s, FormatDottedQuad(address)).detach();
    } catch (...) {
      CloseSocketExt(&s);
    }
  }
}

ServerPayload* ServerOf(CVYRDispatchEx* object) {
  return object && object->methodHandler == VYRHTTPServerInvoke ? static_cast<ServerPayload*>(object->payload)
                                                                : nullptr;
}

// Stops the accept thread and closes the listening socket; the caller holds the payload's lock.
// Returns the self reference to release (outside every lock).
CVYRDispatchEx* StopListening(ServerPayload* payload) {
  std::shared_ptr<Listener> listener = std::move(payload->listener);
  if (listener) {
    listener->stop = true;
    if (listener->acceptThread.joinable()) {
      if (listener->acceptThread.get_id() == std::this_thread::get_id()) listener->acceptThread.detach();
      else listener->acceptThread.join();
    }
    CloseSocketExt(&listener->socket);
    if (auto state = StateOf(VYRScriptContainerFromId(listener->containerId))) state->pushed.notify_all();
  }
  CVYRDispatchEx* self = payload->self;
  payload->self = nullptr;
  return self;
}

void StopForGoneContainer(const Listener& listener) {
  CVYRDispatchEx* object = VYRDispatchExFromId(listener.objectId);
  if (!object) return;
  CVYRDispatchEx* self = nullptr;
  if (ServerPayload* payload = ServerOf(object)) {
    std::lock_guard<std::mutex> guard(payload->lock);
    // Only the listener this thread serves; a newer one started by script stays.
    if (payload->listener.get() == &listener) self = StopListening(payload);
  }
  if (self) self->Release();
  object->Release();
}

int32_t StartListener(CVYRDispatchEx* object, ServerPayload* payload) {
  VYRContainerRef container = TopContainer(payload->owner);
  if (!container) return VYRERROR_GENERALFAILURE;
  std::lock_guard<std::mutex> guard(payload->lock);
  if (payload->listener) return VYRERROR_GENERALFAILURE;
  if (payload->port < 0 || payload->port > 65535) return VYRERROR_GENERALFAILURE;
  auto listener = std::make_shared<Listener>();
  listener->containerId = container->id;
  listener->window = payload->owner;
  listener->objectId = object->Id();
  listener->socket = net::socket(net::kAfInet, net::kSockStream, net::kIpProtoTcp);
  net::SOCKADDR_IN bound{};
  bound.sin_family = net::kAfInet;
  bound.sin_port = net::HostToNetwork16(static_cast<uint16_t>(payload->port));
  std::memcpy(bound.sin_addr.s_bytes, &kLoopback, 4);
  // A server started again on its port comes back at once, as it does on Windows, while a port
  // that another program listens on stays refused.
  const int reuse = 1;
  if (listener->socket != net::INVALID_SOCKET) {
    net::setsockopt(listener->socket, net::kSolSocket, net::kSoReuseAddr, &reuse, sizeof reuse);
  }
  if (listener->socket == net::INVALID_SOCKET ||
      net::bind(listener->socket, reinterpret_cast<net::SOCKADDR*>(&bound), sizeof bound) != 0 ||
      net::listen(listener->socket, 128) != 0) {
    CloseSocketExt(&listener->socket);
    return VYRERROR_GENERALFAILURE;
  }
  try {
    listener->acceptThread = std::thread(AcceptLoop, listener);
  } catch (...) {
    CloseSocketExt(&listener->socket);
    return VYRERROR_GENERALFAILURE;
  }
  payload->listener = listener;
  // A listening server lives while it listens, as its page expects, until StopListener.
  object->AddRef();
  payload->self = object;
  return VYRERROR_NOERROR;
}

// ---- the shared store ----

struct GlobalPayload {
  std::mutex lock;
  std::map<std::thread::id, int> held;  // locks each thread took through this object
};

}  // namespace

int HTTPRequestKind(const std::string& head) {
  const size_t end = head.find("\r\n");
  if (end == std::string::npos || end < 8) return 0;
  if (!platform::EqualsNoCase(head.substr(end - 8, 8), "HTTP/1.1")) return 0;
  auto starts = [&head](const char* prefix) { return platform::StartsWithNoCase(head, prefix); };
  if (starts("GET ")) return 1;
  if (starts("POST ")) return 2;
  if (starts("PUT ")) return 3;
  return 0;
}

std::string HTTPServerResponse(const std::string& body, const std::string& extraHeaders) {
  std::vector<std::pair<std::string, std::string>> headers;
  std::string text = extraHeaders;
  // Script often leaves the last header line without its end.
  if (!text.empty() && (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0)) text += "\r\n";
  ParseHeaderLines(false, text.c_str(), nullptr, &headers);
  // A header value never carries a line break into the answer.
  for (auto& [name, value] : headers) {
    std::erase_if(name, [](char c) { return c == '\r' || c == '\n'; });
    std::erase_if(value, [](char c) { return c == '\r' || c == '\n'; });
  }
  auto add = [&headers](const char* name, const std::string& value) {
    for (const auto& h : headers) {
      if (platform::EqualsNoCase(h.first, name)) return;
    }
    headers.emplace_back(name, value);
  };
  add("Content-Type", "text/plain");
  add("Server", ApplicationNameAndVersion());
  add("Cache-control", "private, no-cache");
  add("Connection", "close");
  std::string out = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  for (const auto& [name, value] : headers) out += name + ":" + value + "\r\n";
  out += "\r\n";
  return out + body;
}

std::string HTTPServerNotFound() {
  return "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nContent-Type: text/plain\r\nServer: " +
         ApplicationNameAndVersion() + "\r\nCache-control: private, no-cache\r\nConnection: close\r\n\r\n";
}

int FireHandlerListEvent(CVYRDispatchEx* object, HWND window, const char16_t* property, VYRJSArray* args,
                         VARIANT* result, DWORD flags) {
  if (result) VariantInit(result);
  const DWORD cookie = object ? HandlerCookie(object, property) : 0;
  if (!cookie) return VYRERROR_GENERALFAILURE;
  char callName[16];
  snprintf(callName, sizeof callName, "%u", static_cast<unsigned>(cookie));
  return VYRFireScriptEvent(window, callName, args, result, flags | VYRDF_NO_CALLER | VYRDF_KEEP_CALL_COOKIE);
}

void VYRHTTPServerSetEventWaitLimit(uint32_t milliseconds) { gEventWaitLimitMs = milliseconds; }

void VYRHTTPServerSetEventClock(std::function<uint64_t()> clock) {
  std::lock_guard<std::mutex> guard(gClockLock);
  gClock = std::move(clock);
}

size_t VYRHTTPServerPushedEventCount(HWND window) {
  std::shared_ptr<ContainerState> state = StateOf(TopContainer(window));
  if (!state) return 0;
  std::lock_guard<std::mutex> guard(state->lock);
  return state->events.size();
}

HRESULT VYRHTTPServerInvoke(CVYRDispatchEx* object, DISPID dispid, LCID, WORD flags, DISPPARAMS* params,
                            VARIANT* result, EXCEPINFO*, IServiceProvider*) {
  if (!object) return E_POINTER;
  if (object->lifecycle & DEXS_CONSTRUCTING) {
    if (object->flags & DEXF_STATUS) {
      // A server object (not the class object): payload and members.
      auto* payload = new ServerPayload;
      payload->owner = object->owner;
      object->payload = payload;
      VYRRegisterMember(object, VYRHTTPSERVER_STARTLISTENER, u"StartListener", VYRMEMBER_METHOD, 1);
      VYRRegisterMember(object, VYRHTTPSERVER_STOPLISTENER, u"StopListener", VYRMEMBER_METHOD, 1);
      VYRRegisterMember(object, VYRHTTPSERVER_PUSHEVENT, u"PushEvent", VYRMEMBER_METHOD, 1);
    }
    return S_OK;
  }
  if (object->lifecycle & DEXS_DESTROYING) {
    if (ServerPayload* payload = ServerOf(object)) {
      // The self reference is gone by now (or never taken): stopping only ends the thread.
      {
        std::lock_guard<std::mutex> guard(payload->lock);
        payload->self = nullptr;
        StopListening(payload);
      }
      delete payload;
      object->payload = nullptr;
    }
    return S_OK;
  }
  if (flags & DISPATCH_CONSTRUCT) {
    if (VYRIsScriptShutdown()) return DISP_E_UNKNOWNINTERFACE;
    const UINT count = params ? params->cArgs - params->cNamedArgs : 0;
    if (count > 1) return DISP_E_BADPARAMCOUNT;
    if (!result) return E_POINTER;
    CVYRDispatchEx* made = CVYRDispatchEx::Create(object->name.c_str(), object->owner, VYRFindMemberAdapter,
                                                  VYRHTTPServerInvoke, DEXF_NAMED | DEXF_STATUS);
    if (!made) return VariantSetNull(result), S_OK;
    if (count == 1) ServerOf(made)->port = VariantToInteger(params->rgvarg[params->cArgs - 1]);
    VYRReturnSetStatus(made, 0, 1, 0xFFFFFFFFu, 0);
    VariantFromDispatch(result, made);
    made->Release();
    return S_OK;
  }
  ServerPayload* payload = ServerOf(object);
  if (!payload || dispid < VYRHTTPSERVER_STARTLISTENER || dispid > VYRHTTPSERVER_PUSHEVENT ||
      !(flags & DISPATCH_METHOD)) {
    return DISP_E_MEMBERNOTFOUND;
  }
  const UINT count = params ? params->cArgs - params->cNamedArgs : 0;
  if (result) VariantInit(result);
  switch (dispid) {
    case VYRHTTPSERVER_STARTLISTENER:
      if (count != 0) return DISP_E_BADPARAMCOUNT;
      if (result) VariantFromLong(result, StartListener(object, payload));
      return S_OK;
    case VYRHTTPSERVER_STOPLISTENER: {
      if (count != 0) return DISP_E_BADPARAMCOUNT;
      const bool found = TopContainer(payload->owner) != nullptr;
      CVYRDispatchEx* self = nullptr;
      if (found) {
        std::lock_guard<std::mutex> guard(payload->lock);
        self = StopListening(payload);
      }
      if (result) VariantFromLong(result, found ? VYRERROR_NOERROR : VYRERROR_GENERALFAILURE);
      if (self) self->Release();
      return S_OK;
    }
    default: {  // PushEvent
      if (count != 2) return DISP_E_BADPARAMCOUNT;
      std::shared_ptr<ContainerState> state = StateOf(TopContainer(payload->owner));
      if (state) {
        char* name = VariantToString(params->rgvarg[params->cArgs - 1]);
        char* data = VariantToString(params->rgvarg[params->cArgs - 2]);
        {
          std::lock_guard<std::mutex> guard(state->lock);
          const uint64_t now = NowMs();
          DropStaleEvents(state.get(), now);
          // Nobody may fill the memory with events no page asks for: the oldest goes first.
          if (state->events.size() >= kMaxPushedEvents) state->events.pop_front();
          state->events.push_back({name ? name : "", data ? data : "", now});
        }
        state->pushed.notify_all();
        MemFree(name);
        MemFree(data);
      }
      if (result) VariantFromLong(result, state ? VYRERROR_NOERROR : VYRERROR_GENERALFAILURE);
      return S_OK;
    }
  }
}

CVYRDispatchEx* VYRGlobalCreate(const char16_t* name, HWND owner) {
  std::shared_ptr<ContainerState> state = StateOf(TopContainer(owner));
  if (!state) return nullptr;
  CVYRDispatchEx* made = CVYRDispatchEx::Create(name, owner, VYRFindMemberAdapter, VYRGlobalInvoke,
                                                DEXF_NAMED | DEXF_STATUS, state->store);
  if (made) VYRReturnSetStatus(made, 1, 1, 0, 0);
  return made;
}

HRESULT VYRGlobalInvoke(CVYRDispatchEx* object, DISPID dispid, LCID, WORD flags, DISPPARAMS*, VARIANT* result,
                        EXCEPINFO*, IServiceProvider*) {
  if (!object) return E_POINTER;
  if (object->lifecycle & DEXS_CONSTRUCTING) {
    if (object->flags & DEXF_STATUS) {
      object->payload = new GlobalPayload;
      VYRRegisterTableLockMembers(object);
    }
    return S_OK;
  }
  auto* payload = static_cast<GlobalPayload*>(object->payload);
  if (object->lifecycle & DEXS_DESTROYING) {
    if (payload) {
      {
        // Only the destroying thread's own locks can be given back by it.
        std::lock_guard<std::mutex> guard(payload->lock);
        for (int n = payload->held[std::this_thread::get_id()]; n > 0; --n) object->table->lock.unlock();
      }
      // Freed only once its own lock is let go.
      delete payload;
      object->payload = nullptr;
    }
    return S_OK;
  }
  if (flags & DISPATCH_CONSTRUCT) {
    if (!result) return E_POINTER;
    CVYRDispatchEx* made = VYRGlobalCreate(object->name.c_str(), object->owner);
    if (!made) return VariantSetNull(result), S_OK;
    VariantFromDispatch(result, made);
    made->Release();
    return S_OK;
  }
  if (!payload || dispid < VYRGLOBAL_LOCK || dispid > VYRGLOBAL_RELEASE || !(flags & DISPATCH_METHOD)) {
    return DISP_E_MEMBERNOTFOUND;
  }
  if (result) VariantInit(result);
  const std::thread::id me = std::this_thread::get_id();
  switch (dispid) {
    case VYRGLOBAL_LOCK: {
      object->table->lock.lock();
      std::lock_guard<std::mutex> guard(payload->lock);
      ++payload->held[me];
      return S_OK;
    }
    case VYRGLOBAL_TRYLOCK: {
      const bool got = object->table->lock.try_lock();
      if (got) {
        std::lock_guard<std::mutex> guard(payload->lock);
        ++payload->held[me];
      }
      if (result) VariantFromBool(result, got);
      return S_OK;
    }
    default: {  // Release: only a lock this thread took through this object
      std::lock_guard<std::mutex> guard(payload->lock);
      auto it = payload->held.find(me);
      if (it != payload->held.end() && it->second > 0) {
        --it->second;
        object->table->lock.unlock();
      }
      return S_OK;
    }
  }
}

void VYRHTTPServerRegisterScriptClasses() {
  VYRRegisterScriptClass({kServerNamespaceOrder, u"VYRHTTPServer", u"VYRHTTPServer", VYRFindMemberAdapter,
                          VYRHTTPServerInvoke});
  VYRRegisterScriptClass({kGlobalNamespaceOrder, u"VYRGlobal", u"VYRGlobal", VYRFindMemberAdapter, VYRGlobalInvoke});
  // A container object's "VYRGlobal" member makes its stores here.
  VYRIBCSetGlobalMaker(VYRGlobalCreate);
}
