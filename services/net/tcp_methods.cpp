// TCP methods of the "VYRCC" object (see tcp_methods.h). Every listener and connection is served
// by the one loop of the pages' servers: the loop accepts (up to the listener's cap), reads what
// arrives into the connection's few waiting pieces, and stops reading a connection whose page
// has not taken them yet; a worker carries the pieces to the page one by one, in order, and the
// "VYROnTCPDisconnect" after them. A handle's release closes its connection through the loop,
// which alone closes sockets, so no socket number is reused while anything still names it.
#include "services/net/tcp_methods.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/runtime/variants.h"
#include "core/waits.h"
#include "platform/kernel.h"
#include "script/arguments.h"
#include "script/deliver.h"
#include "script/handles.h"
#include "script/values.h"
#include "services/net/script_server_loop.h"
#include "services/sockets/socket_routines.h"
#include "services/sockets/tcp_receive_framing.h"

using vyr::script::AnsiArgument;
using vyr::script::ArgumentAt;
using vyr::script::PositionalCount;
using vyr::script::Unwrapped;

namespace {

namespace net = platform::net;

std::mutex gLimitsLock;
ConnectionLimits gLimits{kTCPListenerMaxConnections, kTCPListenerFirstByteTimeoutMs, kTCPListenerIdleTimeoutMs,
                         kTCPListenerMaxPerAddress, true, true};

struct TcpSocket {
  bool listening = false;
  uint64_t listenerKey = 0;       // listeners: the loop's listener
  LoopConnectionRef connection;   // connections
  HWND window = nullptr;
  std::string remote;
  int32_t port = 0;
  std::weak_ptr<TcpSocket> listener;  // accepted connections: the listener that took them
  std::weak_ptr<VYRHANDLE> handle;
  std::atomic<bool> shut{false};
  std::mutex lock;  // everything below
  bool receiveWaiting = false;
  bool hasData = false;
  std::string handedOver;
  TCPReceiveFraming pieces;      // arrived, not yet handed over or delivered
  bool ready = false;            // the page accepted the connection: pieces may go to it
  bool delivering = false;       // a worker carries a piece or the disconnect to the page
  bool ended = false;            // the connection has closed: the disconnect is due
  bool disconnectSent = false;
  bool paused = false;           // reading stopped until the page takes pieces
  CVYRDispatchEx* object = nullptr;  // the handle object, held until the disconnect is delivered
  HANDLE arrived = nullptr;  // set when data was handed over or the connection ended
  ~TcpSocket() {
    if (arrived) CloseHandle(arrived);
  }
};

std::mutex gSocketsLock;
std::vector<std::weak_ptr<TcpSocket>>& Sockets() {
  static std::vector<std::weak_ptr<TcpSocket>> sockets;
  return sockets;
}

void Shut(TcpSocket* record) {
  if (record->shut.exchange(true)) return;
  if (record->listening) VYRScriptServerLoop().Unlisten(record->listenerKey, false);
  else if (record->connection) record->connection->Close();
  std::lock_guard<std::mutex> guard(record->lock);
  if (record->arrived) SetEvent(record->arrived);
}

void ReleaseSocketHandle(VYRHANDLE* handle) {
  if (auto record = std::static_pointer_cast<TcpSocket>(handle->shared)) Shut(record.get());
}

std::shared_ptr<TcpSocket> RecordOf(const VARIANT& value, VYRHandleRef* handleOut = nullptr) {
  VYRHandleRef handle = VYRHandleFromVariant(Unwrapped(value));
  if (handleOut) *handleOut = handle;
  return std::static_pointer_cast<TcpSocket>(VYRHandleSharedRecord(handle, VYRHANDLE_SOCKET));
}

// A new handle object for the record (one reference), registered with the record.
CVYRDispatchEx* MakeHandle(const std::shared_ptr<TcpSocket>& record) {
  CVYRDispatchEx* object = VYRCreateSharedHandleObject(record->window, VYRHANDLE_SOCKET, record);
  if (!object) return nullptr;
  VARIANT v;
  VariantFromDispatch(&v, object);
  record->handle = VYRHandleFromVariant(v);
  VariantClear(&v);
  std::lock_guard<std::mutex> guard(gSocketsLock);
  std::erase_if(Sockets(), [](const std::weak_ptr<TcpSocket>& s) { return s.expired(); });
  Sockets().push_back(record);
  return object;
}

std::string AddressText(const net::SOCKADDR_IN& address) {
  uint32_t value = 0;
  std::memcpy(&value, address.sin_addr.s_bytes, 4);
  return FormatDottedQuad(value);
}

void Pump(const std::shared_ptr<TcpSocket>& record);

// A worker's half: one piece as "VYROnTCPReceive", or the disconnect, delivered and awaited.
void Deliver(std::shared_ptr<TcpSocket> record, std::string text, bool disconnect) {
  VYRJSArray args;
  JSArrayAddDispatch(&args, record->object);
  if (!disconnect) JSArrayAddString(&args, text.c_str());
  VYRFireScriptEvent(record->window, disconnect ? "VYROnTCPDisconnect" : "VYROnTCPReceive", &args, nullptr, 0);
  if (disconnect) {
    CVYRDispatchEx* object = nullptr;
    {
      std::lock_guard<std::mutex> guard(record->lock);
      object = record->object;
      record->object = nullptr;
      record->delivering = false;
    }
    if (object) object->Release();
    return;
  }
  {
    std::lock_guard<std::mutex> guard(record->lock);
    record->delivering = false;
  }
  Pump(record);
}

// Hands the oldest pieces to a waiting VYRTCPReceive, or starts the delivery of the next one to
// the page; after the last piece of a closed connection, its disconnect. Reading resumes once
// the queue has room again. Any thread.
void Pump(const std::shared_ptr<TcpSocket>& record) {
  std::string text;
  bool deliver = false, disconnect = false, resume = false;
  {
    std::lock_guard<std::mutex> guard(record->lock);
    if (!record->ready || record->delivering) return;
    while (!record->pieces.Empty() && record->receiveWaiting && !record->hasData) {
      record->handedOver = record->pieces.Take();
      record->hasData = true;
      SetEvent(record->arrived);
    }
    if (!record->pieces.Empty() && !record->receiveWaiting) {
      text = record->pieces.Take();
      deliver = true;
    } else if (record->pieces.Empty() && record->ended && !record->disconnectSent) {
      record->disconnectSent = true;
      deliver = disconnect = true;
    }
    record->delivering = deliver;
    if (record->paused && !record->pieces.Full() && !record->ended) {
      record->paused = false;
      resume = true;
    }
  }
  if (resume) record->connection->SetReading(true);
  if (deliver) {
    VYRScriptServerLoop().RunWork(
        [record, text = std::move(text), disconnect]() mutable { Deliver(record, std::move(text), disconnect); });
  }
}

// Serves a connection on the loop: pieces go to the page as it takes them. The handlers hold
// the record until the connection has closed (the loop drops them then), so the disconnect
// still reaches the page when script released the handle first.
ConnectionHandlers ReceiveHandlers(const std::shared_ptr<TcpSocket>& record) {
  ConnectionHandlers handlers;
  handlers.onData = [record](const LoopConnectionRef& c, const char* data, size_t size) {
    bool full = false;
    {
      std::lock_guard<std::mutex> guard(record->lock);
      full = !record->pieces.Add(data, size);
      if (full) record->paused = true;
    }
    if (full) c->SetReading(false);
    Pump(record);
  };
  handlers.onClosed = [record](const LoopConnectionRef&) {
    record->shut = true;
    {
      std::lock_guard<std::mutex> guard(record->lock);
      record->ended = true;
      if (record->arrived) SetEvent(record->arrived);
    }
    Pump(record);
  };
  return handlers;
}

// Ready to receive: the handle object is held until the disconnect reached the page.
bool PrepareReceiving(const std::shared_ptr<TcpSocket>& record, CVYRDispatchEx* object) {
  record->arrived = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (!record->arrived) return false;
  object->AddRef();
  record->object = object;
  return true;
}

// A worker's half of an accept: the page is asked whether it takes the peer.
void OfferConnection(std::shared_ptr<TcpSocket> record, std::shared_ptr<TcpSocket> listener) {
  CVYRDispatchEx* object = record->object;
  VYRJSArray args;
  JSArrayAddString(&args, record->remote.c_str());
  JSArrayAddInt(&args, record->port);
  JSArrayAddDispatch(&args, object);
  const int answer = VYRFireScriptEvent(listener->window, "VYROnTCPConnect", &args, nullptr, VYRDF_ACTION_ANSWER);
  if (answer == VYRACTION_CANCEL || listener->shut) {
    // Refused: closed without a disconnect event.
    {
      std::lock_guard<std::mutex> guard(record->lock);
      record->disconnectSent = true;
      record->object = nullptr;
    }
    if (auto handle = record->handle.lock()) VYRHandleDestroy(true, handle);
    record->connection->Close();
    object->Release();
    return;
  }
  {
    std::lock_guard<std::mutex> guard(record->lock);
    record->ready = true;
  }
  Pump(record);
}

// The loop's half of an accept (loop thread).
bool AcceptConnection(const std::shared_ptr<TcpSocket>& listener, const LoopConnectionRef& c) {
  if (listener->shut) return false;
  auto record = std::make_shared<TcpSocket>();
  record->connection = c;
  record->window = listener->window;
  record->remote = FormatDottedQuad(c->PeerAddress());
  record->port = c->PeerPort();
  record->listener = listener;
  CVYRDispatchEx* object = MakeHandle(record);
  if (!object) return false;
  const bool prepared = PrepareReceiving(record, object);
  object->Release();
  if (!prepared) {
    if (auto handle = record->handle.lock()) VYRHandleDestroy(true, handle);
    return false;
  }
  c->handlers = ReceiveHandlers(record);
  VYRScriptServerLoop().RunWork([record, listener] { OfferConnection(record, listener); });
  return true;
}

void AnswerArray(VYRJSArray* list, VARIANT* result) {
  if (result) JSArrayToVariant(list, result);
}

void AnswerFailure(int32_t code, VARIANT* result) {
  VYRJSArray list;
  JSArrayAddInt(&list, code);
  AnswerArray(&list, result);
}

HRESULT StartListener(CVYRDispatchEx* object, DISPPARAMS* params, VARIANT* result) {
  const UINT count = PositionalCount(params);
  if (count < 1 || count > 2) return DISP_E_BADPARAMCOUNT;
  const int32_t port = VariantToInteger(Unwrapped(ArgumentAt(params, 0)));
  // Only this machine reaches a listener unless the script names the address to listen on.
  const std::string where = count == 2 ? AnsiArgument(ArgumentAt(params, 1)) : std::string("127.0.0.1");
  const uint32_t address = where == "0.0.0.0" ? 0u : ParseDottedQuad(where);
  if ((address == 0 && where != "0.0.0.0") || port < 0 || port > 65535) return AnswerFailure(2, result), S_OK;
  auto record = std::make_shared<TcpSocket>();
  record->listening = true;
  record->window = object->owner;
  VYRSOCKET socket = net::socket(net::kAfInet, net::kSockStream, net::kIpProtoTcp);
  net::SOCKADDR_IN bound{};
  bound.sin_family = net::kAfInet;
  bound.sin_port = net::HostToNetwork16(static_cast<uint16_t>(port));
  std::memcpy(bound.sin_addr.s_bytes, &address, 4);
  int length = sizeof bound;
  if (socket == net::INVALID_SOCKET || net::bind(socket, reinterpret_cast<net::SOCKADDR*>(&bound), sizeof bound) != 0 ||
      net::listen(socket, 128) != 0 ||
      net::getsockname(socket, reinterpret_cast<net::SOCKADDR*>(&bound), &length) != 0) {
    CloseSocketExt(&socket);
    return AnswerFailure(2, result), S_OK;
  }
  record->port = net::NetworkToHost16(bound.sin_port);
  CVYRDispatchEx* handle = MakeHandle(record);
  if (!handle) {
    CloseSocketExt(&socket);
    return AnswerFailure(2, result), S_OK;
  }
  ConnectionLimits limits;
  {
    std::lock_guard<std::mutex> guard(gLimitsLock);
    limits = gLimits;
  }
  std::weak_ptr<TcpSocket> weak = record;
  record->listenerKey = VYRScriptServerLoop().Listen(socket, limits, [weak](const LoopConnectionRef& c) {
    auto listener = weak.lock();
    return listener && AcceptConnection(listener, c);
  });
  if (!record->listenerKey) {
    handle->Release();
    return AnswerFailure(2, result), S_OK;
  }
  VYRJSArray list;
  JSArrayAddInt(&list, 0);
  JSArrayAddInt(&list, record->port);
  JSArrayAddDispatch(&list, handle);
  handle->Release();
  AnswerArray(&list, result);
  return S_OK;
}

HRESULT Connect(CVYRDispatchEx* object, DISPPARAMS* params, VARIANT* result) {
  if (PositionalCount(params) != 3) return DISP_E_BADPARAMCOUNT;
  int32_t port = VariantToInteger(Unwrapped(ArgumentAt(params, 1)));
  const std::string host = AnsiArgument(ArgumentAt(params, 0));
  const uint32_t address = GetHostIP(&port, host.c_str(), true);
  if (address == kInaddrNone || port <= 0 || port > 65535) return AnswerFailure(2, result), S_OK;
  auto record = std::make_shared<TcpSocket>();
  record->window = object->owner;
  VYRSOCKET socket = net::socket(net::kAfInet, net::kSockStream, net::kIpProtoTcp);
  net::SOCKADDR_IN peer{};
  peer.sin_family = net::kAfInet;
  peer.sin_port = net::HostToNetwork16(static_cast<uint16_t>(port));
  std::memcpy(peer.sin_addr.s_bytes, &address, 4);
  if (socket == net::INVALID_SOCKET || net::connect(socket, reinterpret_cast<net::SOCKADDR*>(&peer), sizeof peer) != 0) {
    CloseSocketExt(&socket);
    return AnswerFailure(2, result), S_OK;
  }
  record->remote = AddressText(peer);
  record->port = port;
  CVYRDispatchEx* handle = MakeHandle(record);
  if (!handle || !PrepareReceiving(record, handle)) {
    if (handle) handle->Release();
    CloseSocketExt(&socket);
    return AnswerFailure(2, result), S_OK;
  }
  record->ready = true;
  // The page's own connection: no cap and no idle time-out, it lasts as long as the page wants.
  record->connection = VYRScriptServerLoop().Adopt(socket, address, static_cast<uint16_t>(port), 0,
                                                   ReceiveHandlers(record));
  if (!record->connection) {
    CloseSocketExt(&socket);
    record->object = nullptr;
    handle->Release();
    handle->Release();
    return AnswerFailure(2, result), S_OK;
  }
  VYRJSArray list;
  JSArrayAddInt(&list, 0);
  JSArrayAddString(&list, record->remote.c_str());
  JSArrayAddInt(&list, record->port);
  JSArrayAddDispatch(&list, handle);
  handle->Release();
  AnswerArray(&list, result);
  return S_OK;
}

HRESULT Send(DISPPARAMS* params, VARIANT* result) {
  if (PositionalCount(params) != 3) return DISP_E_BADPARAMCOUNT;
  std::shared_ptr<TcpSocket> record = RecordOf(ArgumentAt(params, 0));
  int32_t status = 2;
  if (record && !record->listening && !record->shut && record->connection && !record->connection->Closed()) {
    // Queued in order; the loop sends it as the peer takes it.
    record->connection->Send(AnsiArgument(ArgumentAt(params, 1)));
    status = 0;
  }
  return VariantSetLong(result, status);
}

HRESULT Receive(DISPPARAMS* params, VARIANT* result) {
  if (PositionalCount(params) != 3) return DISP_E_BADPARAMCOUNT;
  std::shared_ptr<TcpSocket> record = RecordOf(ArgumentAt(params, 0));
  const int32_t timeout = VariantToInteger(Unwrapped(ArgumentAt(params, 1)));
  if (!record || record->listening || !record->arrived) return AnswerFailure(2, result), S_OK;
  {
    std::lock_guard<std::mutex> guard(record->lock);
    if (record->receiveWaiting) return AnswerFailure(VYRERROR_PENDING, result), S_OK;
    record->receiveWaiting = true;
  }
  Pump(record);
  int32_t code = VYRERROR_TIMEOUT;
  std::string text;
  // The call stops waiting under the same lock that decides its answer, so no piece is handed to
  // a call that has already left: that piece goes to the page instead.
  for (bool waited = true;;) {
    {
      std::lock_guard<std::mutex> guard(record->lock);
      if (record->hasData) {
        text = std::move(record->handedOver);
        record->handedOver.clear();
        record->hasData = false;
        code = 0;
      } else if (record->shut) {
        code = 2;
      }
      if (code != VYRERROR_TIMEOUT || !waited) {
        record->receiveWaiting = false;
        break;
      }
    }
    HANDLE event = record->arrived;
    // A time-out, or a wait that cannot go on (the container is closing), ends it after one
    // last look.
    waited = WaitForHandleExt(VYRWAIT_ANYINPUT, &event, timeout < 0 ? INFINITE : static_cast<DWORD>(timeout), nullptr);
  }
  // Pieces that came meanwhile, and any left when the call stopped waiting, go on to the page.
  Pump(record);
  VYRJSArray list;
  JSArrayAddInt(&list, code);
  if (code == 0) JSArrayAddString(&list, text.c_str());
  AnswerArray(&list, result);
  return S_OK;
}

HRESULT Close(DISPPARAMS* params, VARIANT* result) {
  if (PositionalCount(params) != 1) return DISP_E_BADPARAMCOUNT;
  VYRHandleRef handle;
  std::shared_ptr<TcpSocket> record = RecordOf(ArgumentAt(params, 0), &handle);
  if (!record) return VariantSetLong(result, 2);
  if (record->listening) {
    // A listener takes the connections it accepted with it.
    std::vector<std::shared_ptr<TcpSocket>> accepted;
    {
      std::lock_guard<std::mutex> guard(gSocketsLock);
      for (const auto& weak : Sockets())
        if (auto s = weak.lock(); s && s->listener.lock() == record) accepted.push_back(s);
    }
    for (const auto& s : accepted) {
      Shut(s.get());
      if (auto h = s->handle.lock()) VYRHandleDestroy(false, h);
    }
    // Connections it accepted and did not hand to the page yet go too.
    VYRScriptServerLoop().Unlisten(record->listenerKey, true);
  }
  VYRHandleDestroy(true, handle);
  Shut(record.get());
  return VariantSetLong(result, 0);
}

}  // namespace

void VYRTCPInstall() {
  static std::once_flag once;
  std::call_once(once, [] { VYRSetHandleReleaser(VYRHANDLE_SOCKET, ReleaseSocketHandle); });
}

HRESULT VYRCCTCPMethodsInvoke(CVYRDispatchEx* object, DISPID dispid, LCID, WORD flags, DISPPARAMS* params,
                              VARIANT* result, EXCEPINFO*, IServiceProvider*) {
  if (!object || object->lifecycle) return S_OK;
  if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  VYRTCPInstall();
  switch (dispid) {
    case VYRCC_TCPSTARTLISTENER: return StartListener(object, params, result);
    case VYRCC_TCPCONNECT: return Connect(object, params, result);
    case VYRCC_TCPSEND: return Send(params, result);
    case VYRCC_TCPRECEIVE: return Receive(params, result);
    case VYRCC_TCPSTOPLISTENER:
    case VYRCC_TCPCLOSE: return Close(params, result);
    default: return DISP_E_MEMBERNOTFOUND;
  }
}

void VYRTCPSetListenerLimits(int maxConnections, uint32_t idleTimeoutMs, uint32_t firstByteTimeoutMs,
                             int maxPerAddress) {
  std::lock_guard<std::mutex> guard(gLimitsLock);
  gLimits = ConnectionLimits{maxConnections, firstByteTimeoutMs, idleTimeoutMs, maxPerAddress, true, true};
}
