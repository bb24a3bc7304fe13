// The record behind one "VYRHTTP" object, shared by its script surface and its worker.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel.h"
#include "script/dispatch_ex.h"

namespace vyr::services::net {

// A password held in memory: zeroed before it is replaced or freed.
class SecretText {
 public:
  SecretText() = default;
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText() { Clear(); }
  void Set(const std::string& value) {
    Clear();
    text_ = value;
  }
  void Clear() {
    volatile char* p = text_.data();
    for (size_t i = 0; i < text_.size(); ++i) p[i] = 0;
    text_.clear();
  }
  const std::string& Get() const { return text_; }

 private:
  std::string text_;
};

// Worker states, published as `VYRState`.
constexpr int32_t kStateConnecting = 1;
constexpr int32_t kStateOpening = 2;
constexpr int32_t kStateSending = 3;
constexpr int32_t kStateReading = 4;
constexpr int32_t kStateRequestOpen = 5;

constexpr uint32_t kModeTransactional = 1;
constexpr uint32_t kModeStreamed = 2;

struct HttpState {
  std::mutex settingsLock;  // guards every text and number set from script
  uint32_t accessType = 0;
  std::string proxyName;
  std::string proxyBypass;
  uint32_t constructorFlags = 0;
  std::string verb;
  std::string url;         // as given to Open
  std::string requestUrl;  // spaces escaped, port applied
  int32_t port = 0;
  uint32_t openFlags = 0;
  std::string user;
  SecretText userPassword;
  std::string userAgent;
  std::string version;
  std::string acceptTypes;
  std::string referer;
  std::string certificatePath;
  SecretText certificatePassword;
  std::string outputPath;
  std::string proxyUser;
  SecretText proxyPassword;
  bool keepAlive = false;
  bool ignoreOffline = true;
  int32_t connectTimeout = -1;
  int32_t sendTimeout = -1;
  int32_t receiveTimeout = -1;
  int32_t receiveBufferSize = 4096;
  int32_t dataRate = 1000;
  std::vector<std::string> requestHeaders;  // "Name: value" lines added by script

  bool sessionOpen = false;  // an object opens once
  // How the request was opened: streamed only when `SetOutputStream` came before `Open`, with the
  // length then declared. Set by `Open` before the worker starts; a later `SetOutputStream` does not
  // change the request already opened.
  bool streamedRequest = false;
  uint32_t declaredLength = 0;
  std::atomic<int32_t> state{0};
  std::atomic<uint32_t> result{0};
  std::atomic<uint32_t> lastError{0};
  std::atomic<uint32_t> mode{kModeTransactional};
  std::atomic<int32_t> finished{0};
  std::atomic<int32_t> running{0};
  std::atomic<uint32_t> stop{0};
  std::atomic<uint32_t> cancelled{0};
  std::atomic<uint32_t> streamLength{0};
  std::atomic<uint32_t> bytesReceived{0};
  std::atomic<uint32_t> bytesSent{0};
  std::atomic<uint32_t> sendResult{0};
  std::atomic<uint32_t> receiveResult{0};
  // Set when the worker has left (Close, Abort, a stopping handler, the end of a streamed request):
  // no answer is coming any more, so the waits of `Send` and `Receive` end at once.
  std::atomic<bool> workerEnded{false};

  HANDLE sendDone = nullptr;          // auto-reset
  HANDLE dataQueued = nullptr;        // auto-reset
  HANDLE responseComplete = nullptr;  // manual-reset
  HANDLE dataArrived = nullptr;       // auto-reset

  std::mutex sendQueueLock;
  std::vector<std::string> sendQueue;

  std::mutex receivedLock;  // the received list and the response head
  std::vector<std::string> received;
  int32_t statusCode = 0;  // 0 while no response head arrived
  std::string statusText;
  std::vector<std::string> responseHead;  // status line, then header lines
  std::vector<std::string> sentHead;      // request line, then header lines, as sent

  std::mutex outputLock;
  HANDLE outputFile = INVALID_HANDLE_VALUE;

  std::atomic<DWORD> onDataAvailable{0};
  std::atomic<DWORD> onDataSent{0};
  std::atomic<DWORD> onHeaderStatusChange{0};

  std::thread worker;
};

HttpState* HttpStateOf(CVYRDispatchEx* object);

// The worker of an opened object; holds a reference on the object until it ends.
void RunHttpWorker(CVYRDispatchEx* object);

// Ready state through the object's handler, only while the object runs.
void HttpReadyState(CVYRDispatchEx* object, uint32_t readyState, uint32_t status);
// A handler property's function called with the arguments; its answer, or `fallback` when no
// handler is set; `notRunning` when the object is not running.
int HttpFireHandler(CVYRDispatchEx* object, DWORD cookie, int32_t firstArgument, bool withFirst, int fallback,
                    int notRunning);

// (Re)opens the output file: closed first; none when the path is empty or cannot be created.
void HttpOpenOutputFile(HttpState* state);

// The process-wide proxy credentials.
struct ProxyCredentials {
  std::string user;
  std::string password;
};
ProxyCredentials CurrentProxyCredentials();

// The process-wide cookie store that requests share: every cookie as a Netscape line (domain,
// subdomains flag, path, secure, expiry, name, value; "#HttpOnly_" before the domain of an
// HttpOnly cookie), and a change given as libcurl takes it (a Netscape line, "ALL", "SESS").
std::vector<std::string> CookieStoreLines();
void CookieStoreChange(const std::string& command);

}  // namespace vyr::services::net
