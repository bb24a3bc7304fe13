// TCP methods of the "VYRCC" object (see tcp_methods.h). A handle's release only shuts its
// socket down; the thread that reads it (receive or accept thread) closes it when it leaves,
// so no socket number is reused while a thread still waits on it.
#include "services/net/tcp_methods.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/variants.h"
#include "core/waits.h"
#include "platform/kernel.h"
#include "script/arguments.h"
#include "script/deliver.h"
#include "script/handles.h"
#include "script/values.h"
#include "services/sockets/socket_routines.h"

using vyr::script::AnsiArgument;
using vyr::script::ArgumentAt;
using vyr::script::PositionalCount;
using vyr::script::Unwrapped;

namespace {

namespace net = platform::net;

// Bytes asked for per read.
constexpr int kReadSize = 65535;

struct TcpSocket {
  VYRSOCKET socket = net::INVALID_SOCKET;
  bool listening = false;
  HWND window = nullptr;
  std::string remote;
  int32_t port = 0;
  std::weak_ptr<TcpSocket> listener;  // accepted connections: the listener that took them
  std::weak_ptr<VYRHANDLE> handle;
  std::atomic<bool> shut{false};
  std::mutex lock;  // the waiting flag and the handed-over data
  bool receiveWaiting = false;
  bool hasData = false;
  std::string handedOver;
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
  net::shutdown(record->socket, net::SD_BOTH);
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

void ReceiveLoop(std::shared_ptr<TcpSocket> record, CVYRDispatchEx* object) {
  std::vector<char> buffer(kReadSize + 4);
  for (;;) {
    int amount = kReadSize;
    const int error =
        ReceiveBuffer(record->socket, buffer.data(), &amount, kSocketFirstData | kSocketRetryWouldBlock | kSocketRetryTimeout);
    // Anything but data ends the connection's thread: a socket that keeps failing must not
    // keep it spinning.
    if (error != 0 || record->shut) break;
    // Script receives text: it ends at the first zero byte.
    std::string text(buffer.data(), static_cast<size_t>(amount));
    if (const size_t zero = text.find('\0'); zero != std::string::npos) text.resize(zero);
    bool handed = false;
    {
      std::lock_guard<std::mutex> guard(record->lock);
      if (record->receiveWaiting && !record->hasData) {
        record->handedOver = text;
        record->hasData = true;
        SetEvent(record->arrived);
        handed = true;
      }
    }
    if (!handed) {
      VYRJSArray args;
      JSArrayAddDispatch(&args, object);
      JSArrayAddString(&args, text.c_str());
      // Delivered one by one and awaited: no piece replaces another.
      VYRFireScriptEvent(record->window, "VYROnTCPReceive", &args, nullptr, 0);
    }
  }
  VYRJSArray args;
  JSArrayAddDispatch(&args, object);
  VYRFireScriptEvent(record->window, "VYROnTCPDisconnect", &args, nullptr, 0);
  record->shut = true;
  {
    std::lock_guard<std::mutex> guard(record->lock);
    SetEvent(record->arrived);
  }
  VYRSOCKET s = record->socket;
  CloseSocketExt(&s);
  object->Release();
}

bool StartReceiving(const std::shared_ptr<TcpSocket>& record, CVYRDispatchEx* object) {
  record->arrived = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (!record->arrived) return false;
  object->AddRef();
  try {
    std::thread(ReceiveLoop, record, object).detach();
  } catch (...) {
    object->Release();
    return false;
  }
  return true;
}

void AcceptLoop(std::shared_ptr<TcpSocket> listener) {
  for (;;) {
    net::SOCKADDR_IN peer{};
    int length = sizeof peer;
    VYRSOCKET s = net::accept(listener->socket, reinterpret_cast<net::SOCKADDR*>(&peer), &length);
    if (s == net::INVALID_SOCKET || listener->shut) {
      if (s != net::INVALID_SOCKET) CloseSocketExt(&s);
      break;
    }
    auto record = std::make_shared<TcpSocket>();
    record->socket = s;
    record->window = listener->window;
    record->remote = AddressText(peer);
    record->port = net::NetworkToHost16(peer.sin_port);
    record->listener = listener;
    CVYRDispatchEx* object = MakeHandle(record);
    if (!object) {
      CloseSocketExt(&s);
      continue;
    }
    VYRJSArray args;
    JSArrayAddString(&args, record->remote.c_str());
    JSArrayAddInt(&args, record->port);
    JSArrayAddDispatch(&args, object);
    const int answer = VYRFireScriptEvent(listener->window, "VYROnTCPConnect", &args, nullptr, VYRDF_ACTION_ANSWER);
    if (answer == VYRACTION_CANCEL || !StartReceiving(record, object)) {
      if (auto handle = record->handle.lock()) VYRHandleDestroy(true, handle);
      VYRSOCKET closing = record->socket;
      CloseSocketExt(&closing);
    }
    object->Release();
  }
  VYRSOCKET s = listener->socket;
  CloseSocketExt(&s);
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
  record->socket = net::socket(net::kAfInet, net::kSockStream, net::kIpProtoTcp);
  net::SOCKADDR_IN bound{};
  bound.sin_family = net::kAfInet;
  bound.sin_port = net::HostToNetwork16(static_cast<uint16_t>(port));
  std::memcpy(bound.sin_addr.s_bytes, &address, 4);
  int length = sizeof bound;
  if (record->socket == net::INVALID_SOCKET ||
      net::bind(record->socket, reinterpret_cast<net::SOCKADDR*>(&bound), sizeof bound) != 0 ||
      net::listen(record->socket, 128) != 0 ||
      net::getsockname(record->socket, reinterpret_cast<net::SOCKADDR*>(&bound), &length) != 0) {
    CloseSocketExt(&record->socket);
    return AnswerFailure(2, result), S_OK;
  }
  record->port = net::NetworkToHost16(bound.sin_port);
  CVYRDispatchEx* handle = MakeHandle(record);
  if (!handle) {
    CloseSocketExt(&record->socket);
    return AnswerFailure(2, result), S_OK;
  }
  try {
    std::thread(AcceptLoop, record).detach();
  } catch (...) {
    CloseSocketExt(&record->socket);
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
  record->socket = net::socket(net::kAfInet, net::kSockStream, net::kIpProtoTcp);
  net::SOCKADDR_IN peer{};
  peer.sin_family = net::kAfInet;
  peer.sin_port = net::HostToNetwork16(static_cast<uint16_t>(port));
  std::memcpy(peer.sin_addr.s_bytes, &address, 4);
  if (record->socket == net::INVALID_SOCKET ||
      net::connect(record->socket, reinterpret_cast<net::SOCKADDR*>(&peer), sizeof peer) != 0) {
    CloseSocketExt(&record->socket);
    return AnswerFailure(2, result), S_OK;
  }
  record->remote = AddressText(peer);
  record->port = port;
  CVYRDispatchEx* handle = MakeHandle(record);
  if (!handle || !StartReceiving(record, handle)) {
    if (handle) handle->Release();
    CloseSocketExt(&record->socket);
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
  if (record && !record->listening && !record->shut) {
    const std::string data = AnsiArgument(ArgumentAt(params, 1));
    status = SendBuffer(record->socket, data.data(), static_cast<int>(data.size()), kSocketRetryTimeout) == 0 ? 0 : 2;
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
  int32_t code = VYRERROR_TIMEOUT;
  std::string text;
  // The call stops waiting under the same lock that decides its answer, so the receive thread
  // never hands a piece to a call that has already left: that piece goes to the page instead.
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
