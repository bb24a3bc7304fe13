// "VYRHTTPServer" and "VYRGlobal" (see http_server_object.h). Every server listens on the one
// loop of the pages' servers: the loop reads each connection's one request (within the header
// time-out, up to the size limits), a worker hands it to the page's handler on the page's thread
// and the loop sends the answer and closes the connection. A "/Events" long poll waits without a
// thread until an event is pushed, its time runs out or its server stops. The listener binds
// the loopback address only: pages serve this machine, never the network.
#include "services/net/http_server_object.h"

#include <algorithm>
#include <atomic>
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
#include "services/net/script_server_loop.h"
#include "services/sockets/http_request_reader.h"
#include "services/sockets/socket_routines.h"

namespace {

namespace net = platform::net;

constexpr int kServerNamespaceOrder = 24;
constexpr int kGlobalNamespaceOrder = 4;
constexpr uint32_t kLoopback = 0x0100007Fu;  // 127.0.0.1 in network order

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

// ---- per-container state: pushed events and the shared store ----

struct PushedEvent {
  std::string name;
  std::string data;
  uint64_t at = 0;
};

struct Listener;

// A "/Events" long poll waiting for its event: no thread waits with it.
struct PollWaiter {
  std::weak_ptr<LoopConnection> connection;
  std::string name;
  std::string headers;  // the handler's extra headers for the answer
  const Listener* listener = nullptr;
};

struct ContainerState {
  std::mutex lock;
  std::deque<PushedEvent> events;
  std::vector<PollWaiter> polls;
  MemberTableRef store;
};

std::mutex gStatesLock;
std::map<uint32_t, std::shared_ptr<ContainerState>>& States() {
  // Never destroyed: the servers' loop stops listeners of gone pages also while the process exits.
  static auto* states = new std::map<uint32_t, std::shared_ptr<ContainerState>>;
  return *states;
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
  uint64_t key = 0;  // the loop's listener
  std::atomic<bool> stop{false};
  uint32_t containerId = 0;
  HWND window = nullptr;
  uint32_t objectId = 0;
};

std::mutex gLimitsLock;
// Clients that trickle half requests give way to newcomers: one client cannot hold every slot.
ConnectionLimits gLimits{kHTTPServerMaxConnections, kHTTPServerHeaderTimeoutMs, kHTTPServerIdleTimeoutMs, 0, false,
                         true};

// The servers that listen, for the loop's look at whether their pages are still there. Never
// destroyed: the loop that looks lives as long as the process.
struct ListenerList {
  std::mutex lock;
  std::vector<std::weak_ptr<Listener>> listeners;
};
ListenerList& Listening() {
  static ListenerList* list = new ListenerList;
  return *list;
}

struct ServerPayload {
  HWND owner = nullptr;
  int32_t port = kHTTPServerDefaultPort;
  std::mutex lock;
  std::shared_ptr<Listener> listener;
  CVYRDispatchEx* self = nullptr;  // the reference a listening server holds on itself
};

std::string ApplicationNameAndVersion() { return ExpandMacrosOr("%applicationname% %applicationversion%", "VYRCC"); }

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

// Takes the first fresh event of the name; the caller holds the state's lock.
bool TakeFreshEvent(ContainerState* state, const std::string& name, std::string* data) {
  DropStaleEvents(state, NowMs());
  auto it = std::find_if(state->events.begin(), state->events.end(),
                         [&name](const PushedEvent& e) { return e.name == name; });
  if (it == state->events.end()) return false;
  *data = std::move(it->data);
  state->events.erase(it);
  return true;
}

// One connection of a server: its request as it arrives, and the long poll it may wait in.
struct HTTPConnection {
  HTTPRequestReader reader{kMaxHTTPHead, kMaxHTTPBody};
  bool requestTaken = false;
  VYRSOCKET socket = net::INVALID_SOCKET;  // the number script sees as the request's "Id"
  std::shared_ptr<Listener> listener;
  std::weak_ptr<ContainerState> polling;  // set while it waits for a pushed event
};

HTTPConnection* HTTPConnectionOf(const LoopConnectionRef& c) { return static_cast<HTTPConnection*>(c->state.get()); }

void Answer(const LoopConnectionRef& c, const std::string& response) {
  c->Send(response);
  c->CloseAfterSend();
}

// Ends a long poll that no event came for (its time ran out, or the server stopped): 404.
void EndPoll(const LoopConnectionRef& c, bool answer) {
  HTTPConnection* h = HTTPConnectionOf(c);
  if (!h) return;
  std::shared_ptr<ContainerState> state = h->polling.lock();
  if (!state) return;
  bool waiting = false;
  {
    std::lock_guard<std::mutex> guard(state->lock);
    waiting = std::erase_if(state->polls, [&c](const PollWaiter& w) { return w.connection.lock() == c; }) > 0;
  }
  if (waiting && answer) Answer(c, HTTPServerNotFound());
}

// Answers the waiting polls of the state that an event of theirs is there for, oldest first.
void AnswerWaitingPolls(ContainerState* state) {
  std::vector<std::pair<LoopConnectionRef, std::string>> answers;
  {
    std::lock_guard<std::mutex> guard(state->lock);
    for (auto it = state->polls.begin(); it != state->polls.end();) {
      LoopConnectionRef c = it->connection.lock();
      std::string data;
      if (!c || c->Closed()) {
        it = state->polls.erase(it);
      } else if (TakeFreshEvent(state, it->name, &data)) {
        answers.emplace_back(c, HTTPServerResponse(data, it->headers));
        it = state->polls.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& [c, response] : answers) Answer(c, response);
}

// Runs on a worker: hands the request to the page's handler on the page's thread and answers
// with what it returns. A long poll with no event yet waits, parked, without a thread.
void ServeRequest(const LoopConnectionRef& c) {
  HTTPConnection* h = HTTPConnectionOf(c);
  const std::shared_ptr<Listener>& listener = h->listener;
  const std::string& head = h->reader.Head();
  CVYRDispatchEx* server = nullptr;
  VYRContainerRef container;
  if (listener->stop || !(container = VYRScriptContainerFromId(listener->containerId)) ||
      !(server = VYRDispatchExFromId(listener->objectId))) {
    c->Close();  // nobody to answer: closed without a word
    return;
  }
  std::string response = HTTPServerNotFound();
  const size_t lineEnd = head.find("\r\n");
  const std::string requestLine = head.substr(0, lineEnd);
  if (requestLine.size() <= kMaxRequestLine) {
    CVYRDispatchEx* request = VYRCreateReturnObject(listener->window, 1, 1, 0xFFFFFFFFu, 0);
    // The headers go in first: a header the client names like one of the request's own members
    // ("RequestLine: ...", "Content: ...") never stands in for the line, body, connection or
    // address that really came.
    ParseHeaderLines(true, head.c_str(), request, nullptr);
    VYRReturnAddUInt(request, u"Id", static_cast<uint32_t>(h->socket));
    VYRReturnAddString(request, u"RequestLine", requestLine.c_str());
    VYRReturnAddString(request, u"Content", h->reader.Body().c_str());
    VYRReturnAddString(request, u"FromIP", FormatDottedQuad(c->PeerAddress()).c_str());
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
      const std::string body = ElementText(elements, 1);
      const std::string headers = ElementText(elements, 2);
      if (eventListener && action == VYRACTION_CONTINUE) {
        std::shared_ptr<ContainerState> state = StateOf(container);
        std::string data;
        bool taken = false;
        if (state) {
          std::lock_guard<std::mutex> guard(state->lock);
          taken = TakeFreshEvent(state.get(), body, &data);
          if (!taken && !listener->stop) {
            state->polls.push_back({c, body, headers, listener.get()});
            h->polling = state;
          }
        }
        if (taken) {
          response = HTTPServerResponse(data, headers);
        } else if (state && !listener->stop) {
          // Parked: a pushed event, the wait limit or a stop answers it.
          c->SetDeadline(gEventWaitLimitMs.load());
          response.clear();
        }
      } else {
        response = HTTPServerResponse(body, headers);
      }
    }
    for (VARIANT& v : elements) VariantClear(&v);
    VariantClear(&answer);
    request->Release();
  }
  server->Release();
  if (!response.empty()) Answer(c, response);
}

bool AcceptConnection(const std::shared_ptr<Listener>& listener, const LoopConnectionRef& c) {
  auto h = std::make_shared<HTTPConnection>();
  h->socket = c->Socket();
  h->listener = listener;
  c->state = h;
  c->handlers.onData = [](const LoopConnectionRef& c, const char* data, size_t size) {
    HTTPConnection* h = HTTPConnectionOf(c);
    if (h->requestTaken) return;
    const HTTPRequestReader::State state = h->reader.Feed(data, size);
    if (state == HTTPRequestReader::State::kRefused) {
      // The client hears why, and nothing more is read: what follows cannot be told apart.
      h->requestTaken = true;
      c->HeadComplete();
      c->SetReading(false);
      Answer(c, HTTPServerRefusal(h->reader.RefusalStatus()));
    } else if (state == HTTPRequestReader::State::kComplete) {
      // One request per connection: nothing more is read from it.
      h->requestTaken = true;
      c->HeadComplete();
      c->SetReading(false);
      VYRScriptServerLoop().RunWork([c] { ServeRequest(c); });
    }
  };
  c->handlers.onPeerClosed = [](const LoopConnectionRef& c) {
    // A client that closed its side after a whole request still gets its answer.
    if (!HTTPConnectionOf(c)->requestTaken) c->Close();
  };
  c->handlers.onDeadline = [](const LoopConnectionRef& c) { EndPoll(c, true); };
  c->handlers.onClosed = [](const LoopConnectionRef& c) { EndPoll(c, false); };
  return true;
}

ServerPayload* ServerOf(CVYRDispatchEx* object) {
  return object && object->methodHandler == VYRHTTPServerInvoke ? static_cast<ServerPayload*>(object->payload)
                                                                : nullptr;
}

// Closes the listening socket and answers the long polls of the server with 404; requests
// being answered finish. The caller holds the payload's lock. Returns the self reference to
// release (outside every lock).
CVYRDispatchEx* StopListening(ServerPayload* payload) {
  std::shared_ptr<Listener> listener = std::move(payload->listener);
  if (listener) {
    listener->stop = true;
    VYRScriptServerLoop().Unlisten(listener->key, false);
    std::vector<LoopConnectionRef> ended;
    if (auto state = StateOf(VYRScriptContainerFromId(listener->containerId))) {
      std::lock_guard<std::mutex> guard(state->lock);
      std::erase_if(state->polls, [&](const PollWaiter& w) {
        if (w.listener != listener.get()) return false;
        if (auto c = w.connection.lock()) ended.push_back(c);
        return true;
      });
    }
    for (auto& c : ended) Answer(c, HTTPServerNotFound());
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
    // Only that listener; a newer one started by script stays.
    if (payload->listener.get() == &listener) self = StopListening(payload);
  }
  if (self) self->Release();
  object->Release();
}

// Once: the loop looks every tick whether the page of each listening server is still there.
void WatchForGonePages() {
  static std::once_flag once;
  std::call_once(once, [] {
    VYRScriptServerLoop().AddTick([] {
      std::vector<std::shared_ptr<Listener>> gone;
      {
        std::lock_guard<std::mutex> guard(Listening().lock);
        for (const auto& weak : Listening().listeners) {
          auto l = weak.lock();
          if (l && !l->stop && !VYRScriptContainerFromId(l->containerId)) gone.push_back(l);
        }
      }
      // The page has gone: its server stops listening and gives up the hold it had on itself.
      for (const auto& l : gone) StopForGoneContainer(*l);
    });
  });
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
  VYRSOCKET socket = net::socket(net::kAfInet, net::kSockStream, net::kIpProtoTcp);
  net::SOCKADDR_IN bound{};
  bound.sin_family = net::kAfInet;
  bound.sin_port = net::HostToNetwork16(static_cast<uint16_t>(payload->port));
  std::memcpy(bound.sin_addr.s_bytes, &kLoopback, 4);
  // A server started again on its port comes back at once, as it does on Windows, while a port
  // that another program listens on stays refused.
  const int reuse = 1;
  if (socket != net::INVALID_SOCKET) {
    net::setsockopt(socket, net::kSolSocket, net::kSoReuseAddr, &reuse, sizeof reuse);
  }
  if (socket == net::INVALID_SOCKET || net::bind(socket, reinterpret_cast<net::SOCKADDR*>(&bound), sizeof bound) != 0 ||
      net::listen(socket, 128) != 0) {
    CloseSocketExt(&socket);
    return VYRERROR_GENERALFAILURE;
  }
  ConnectionLimits limits;
  {
    std::lock_guard<std::mutex> limitsGuard(gLimitsLock);
    limits = gLimits;
  }
  listener->key = VYRScriptServerLoop().Listen(
      socket, limits, [listener](const LoopConnectionRef& c) { return AcceptConnection(listener, c); });
  if (!listener->key) return VYRERROR_GENERALFAILURE;
  WatchForGonePages();
  {
    std::lock_guard<std::mutex> listenersGuard(Listening().lock);
    std::erase_if(Listening().listeners, [](const std::weak_ptr<Listener>& l) { return l.expired(); });
    Listening().listeners.push_back(listener);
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

std::string HTTPServerRefusal(int status) {
  const char* reason = status == 413 ? "Content Too Large"
                       : status == 431 ? "Request Header Fields Too Large"
                                       : "Bad Request";
  if (status != 413 && status != 431) status = 400;
  return "HTTP/1.1 " + std::to_string(status) + " " + reason +
         "\r\nContent-Length: 0\r\nContent-Type: text/plain\r\nServer: " + ApplicationNameAndVersion() +
         "\r\nCache-control: private, no-cache\r\nConnection: close\r\n\r\n";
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
        AnswerWaitingPolls(state.get());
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

void VYRHTTPServerSetLimits(int maxConnections, uint32_t headerTimeoutMs, uint32_t idleTimeoutMs) {
  std::lock_guard<std::mutex> guard(gLimitsLock);
  gLimits = ConnectionLimits{maxConnections, headerTimeoutMs, idleTimeoutMs, 0, false, true};
}
