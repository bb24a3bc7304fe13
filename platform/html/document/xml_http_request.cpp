// XMLHttpRequest for the page (see xml_http_request.h). The object script sees is made in the
// page's own engine from a small script; its requests go through one native broker per page,
// which checks every method, header and address before anything is sent, runs web exchanges
// (http_exchange.h) on transfer threads and hands results back on the page's thread. Nothing
// here ever calls script from a transfer thread, and a page that is gone hears nothing.
#include "platform/html/document/xml_http_request.h"

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/html/document/automation_object.h"
#include "platform/html/document/dom.h"
#include "platform/html/document/dom_members.h"
#include "platform/html/document/http_exchange.h"
#include "platform/html/document/page_reach.h"
#include "platform/html/document/page_rights.h"
#include "platform/html/document/protocol.h"
#include "platform/html/document/transfer_pool.h"
#include "platform/kernel.h"
#include "platform/safearray.h"
#include "platform/text.h"
#include "platform/user/user.h"

namespace platform::html {

namespace {

// ---- the response as the page reads it ----

std::string CharsetOf(const std::string& contentType) {
  // Takes what follows "charset=" up to the next semicolon, then strips spaces and quotes from
  // both ends: 'text/html; Charset="UTF-8"; x=1' gives utf-8. The result is in lower case, as
  // ResponseText compares it, and empty when no charset is named.
  std::string lower = ToLowerAscii(contentType);
  size_t at = lower.find("charset=");
  if (at == std::string::npos) return {};
  std::string value = lower.substr(at + 8);
  value = value.substr(0, value.find(';'));
  while (!value.empty() && (value.back() == ' ' || value.back() == '"' || value.back() == '\'')) value.pop_back();
  while (!value.empty() && (value.front() == ' ' || value.front() == '"' || value.front() == '\'')) value.erase(0, 1);
  return value;
}

// A byte order mark outranks the charset in the header, and the mark itself is not part of the
// text. Without one the named charset decides, and a missing or unlisted charset is read as UTF-8.
std::u16string ResponseText(const std::string& bytes, const std::string& contentType) {
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) return Utf8ToWide(bytes.substr(3));
  if (bytes.size() >= 2 && (bytes.compare(0, 2, "\xFF\xFE") == 0 || bytes.compare(0, 2, "\xFE\xFF") == 0)) {
    const bool little = bytes[0] == '\xFF';
    std::u16string out;
    // Starts after the two-byte mark and takes whole pairs only; a single byte left at the end is
    // dropped. The bytes FF FE 41 00 give 0x41, the letter A.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      unsigned char a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
      out.push_back(static_cast<char16_t>(little ? (a | (b << 8)) : ((a << 8) | b)));
    }
    return out;
  }
  const std::string charset = CharsetOf(contentType);
  if (charset == "iso-8859-1" || charset == "windows-1252" || charset == "latin1" || charset == "us-ascii" ||
      charset == "cp1252") {
    return AnsiToWide(bytes);
  }
  return Utf8ToWide(bytes);
}

// Takes the value: SafeArrayPutElement stores a copy of its own, so the original is cleared here
// and the caller must not clear it again.
void PutElement(SAFEARRAY* array, LONG index, VARIANT* value) {
  SafeArrayPutElement(array, &index, value);
  VariantClear(value);
}

VARIANT TextVariant(std::u16string_view text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = BstrFromU16(text);
  return v;
}

// A script array of the given values (taken).
void ArrayResult(VARIANT* result, std::initializer_list<VARIANT> values) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(values.size()));
  LONG i = 0;
  // The loop variable is a plain copy of the struct that shares its string with the list's entry.
  // PutElement frees that string once, and the entries in the list are not to be used afterwards.
  for (VARIANT v : values) PutElement(array, i++, &v);
  // Without a place for the result the values have still been taken, so the array is destroyed and
  // nothing leaks.
  if (result == nullptr) {
    SafeArrayDestroy(array);
    return;
  }
  VariantInit(result);
  result->vt = VT_ARRAY | VT_VARIANT;
  result->parray = array;
}

// [status, statusText, headers, responseText, failure] as the page's script takes it.
void OutcomeResult(const HttpOutcome& o, VARIANT* result) {
  // The order is a contract with the script, whose finish reads r[0] to r[4] by position. An empty
  // failure means an answer came, whatever its status; "aborted" and "timeout" are told apart
  // there by their exact text.
  ArrayResult(result, {NumberVariant(o.status), TextVariant(Utf8ToWide(o.statusText)),
                       TextVariant(AnsiToWide(o.headers)), TextVariant(ResponseText(o.body, o.contentType)),
                       TextVariant(Utf8ToWide(o.failure))});
}

// ---- asynchronous requests ----

// A request on its way: made on the page's thread, finished on a transfer thread, handed back
// on the page's thread.
struct PendingRequest {
  // The thread that made the request. PostCompletion posts to it, and DeliverRequest handles the
  // request on no other.
  DWORD thread = 0;
  class RequestBroker* owner = nullptr;  // null once the page's broker went; guarded by PendingLock
  // Atomic because the page's thread sets it while a transfer thread may be reading it without the
  // lock.
  std::atomic<bool> cancelled{false};
  // Has no lock of its own: it is filled in before PostCompletion and read only by DeliverRequest,
  // which that post sets off.
  HttpOutcome outcome;
};

// Guards the table of pending requests and each request's owner. It is not recursive, so no script
// may run while it is held.
std::mutex& PendingLock() {
  static std::mutex lock;
  return lock;
}
std::map<uint32_t, std::shared_ptr<PendingRequest>>& PendingRequests() {
  // Allocated once and not destroyed at exit, so a broker that is released late still finds the
  // table.
  static auto* pending = new std::map<uint32_t, std::shared_ptr<PendingRequest>>();
  return *pending;
}
// Shared by the brokers of all pages, hence atomic. Counting starts at 1 because 0 stands for no
// request, both in the script's st.id and in what ArgNumber returns for a bad argument.
std::atomic<uint32_t> g_nextRequest{1};

void DeliverRequest(HWND, UINT, UINT_PTR id, DWORD);

// Tells the page's thread that the request is done; its handlers run from that thread's loop,
// the way the page's timers do.
void PostCompletion(uint32_t id, DWORD thread) {
  // A WM_TIMER message with a function in its last parameter makes DispatchMessage call that
  // function, passing the first parameter as the timer's id. The request's number thus arrives in
  // DeliverRequest, provided the page's thread dispatches its messages.
  PostThreadMessageA(thread, WM_TIMER, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(&DeliverRequest));
}

// ---- the broker script calls ----

constexpr DISPID kOpen = 1;
// The ids run from kOpen to kAbort without a gap, as the range check in InvokeEx relies on. A
// method added here needs that check, the name table and the switch extended too.
constexpr DISPID kHeader = 2;
constexpr DISPID kSend = 3;
constexpr DISPID kAbort = 4;

// The HRESULT values E_INVALIDARG and E_ACCESSDENIED. Open's refusals carry them to the script,
// which sets them as the number of the error it throws.
constexpr long kInvalidArgument = static_cast<long>(0x80070057);
constexpr long kAccessDenied = static_cast<long>(0x80070005);

std::u16string ArgText(DISPPARAMS* params, UINT index) { return NodeMemberArgWide(params, index); }

long ArgNumber(DISPPARAMS* params, UINT index) {
  if (params == nullptr || index >= params->cArgs) return 0;
  // Automation passes arguments last first, so script argument 0 is the final entry: of three
  // arguments, index 0 reads rgvarg[2].
  const VARIANT& v = params->rgvarg[params->cArgs - 1 - index];
  VARIANT n;
  VariantInit(&n);
  long out = 0;
  if (SUCCEEDED(VariantChangeType(&n, &v, 0, VT_R8))) {
    double d = n.dblVal;
    // Only numbers above 0 and below 2147483647 pass, with the fraction cut off: 2.9 gives 2,
    // while 0.5, -1 and 3000000000 give 0. NaN fails both comparisons and gives 0 as well, so the
    // cast stays within range.
    out = d > 0 && d < 2147483647.0 ? static_cast<long>(d) : 0;
  }
  VariantClear(&n);
  return out;
}

// The pointer is borrowed from the call's arguments and no reference is added; a caller that keeps
// it must take one, as Send does by storing it in callbacks_. Null means no callback was given,
// which Send takes as a synchronous call.
IDispatch* ArgFunction(DISPPARAMS* params, UINT index) {
  if (params == nullptr || index >= params->cArgs) return nullptr;
  const VARIANT& v = params->rgvarg[params->cArgs - 1 - index];
  return v.vt == VT_DISPATCH ? v.pdispVal : nullptr;
}

// The native side of a page's requests, used on the page's thread only. Each asynchronous request
// has two entries under one number: its callback here and its PendingRequest in the shared table.
// The table points back without holding a reference, so a broker may go while requests still run.
class RequestBroker : public AutomationObject {
 public:
  // Must be constructed on the page's thread: the current thread is recorded as the one calls are
  // accepted on and completions are posted to.
  RequestBroker(Document* document, PageReach reach)
      : AutomationObject(1), link_(document->Link()), reach_(std::move(reach)), thread_(GetCurrentThreadId()) {
    // The page's requests take turns with those of its origin; the application's own pages
    // have threads of their own.
    share_.origin = reach_.origin;
    share_.application = !IsRemoteDocument(document);
  }

  HRESULT GetDispID(BSTR name, DWORD, DISPID* id) override {
    static const std::pair<const char16_t*, DISPID> kNames[] = {
        {u"open", kOpen}, {u"header", kHeader}, {u"send", kSend}, {u"abort", kAbort}};
    return DispIdFromTable(kNames, name, id);
  }

  HRESULT InvokeEx(DISPID id, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                   IServiceProvider*) override {
    // Set before the first return, so the caller finds an empty result after a failure too.
    if (result != nullptr) VariantInit(result);
    if (id < kOpen || id > kAbort) return DISP_E_MEMBERNOTFOUND;
    // Methods only: read as a property, each is a function to call.
    if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
    // Kept past its page (in a store that outlives it), it answers a script error.
    if (GetCurrentThreadId() != thread_ || link_->Here() == nullptr) return E_ACCESSDENIED;
    switch (id) {
      case kOpen: Open(WideToUtf8(ArgText(params, 0)), WideToUtf8(ArgText(params, 1)), result); break;
      case kHeader: {
        const std::string name = WideToUtf8(ArgText(params, 0));
        const std::string value = WideToUtf8(ArgText(params, 1));
        // Three answers for setRequestHeader: -1 for a malformed name or value, which it throws
        // on; 0 for a well-formed name a page may not set, which it ignores without a word; 1 to
        // keep the header.
        long answer = !IsHeaderToken(name) || !IsSafeHeaderValue(value) ? -1 : IsForbiddenRequestHeader(name) ? 0 : 1;
        if (result != nullptr) *result = NumberVariant(answer);
        break;
      }
      case kSend: Send(params, result); break;
      // A missing or unusable argument becomes 0, a number the counter does not start with, so
      // nothing is found to cancel.
      case kAbort: Abort(static_cast<uint32_t>(ArgNumber(params, 0))); break;
    }
    return S_OK;
  }

  // On the page's thread: the finished request's handler runs.
  void Complete(uint32_t id, const HttpOutcome& outcome) {
    // No entry means the request was aborted after its completion had been posted; its handler
    // must not run.
    auto it = callbacks_.find(id);
    if (it == callbacks_.end()) return;
    // The callback is held here and its entry erased before the call. The handler may send or
    // abort again and so change callbacks_ while it runs, and it cannot be run twice for one
    // request.
    ComPtr<IDispatch> callback = it->second;
    callbacks_.erase(it);
    VARIANT arg;
    OutcomeResult(outcome, &arg);
    DISPPARAMS params{&arg, nullptr, 1, 0};
    VARIANT ignored;
    VariantInit(&ignored);
    // No error record: a failing handler is the page's script error, as a timer's is.
    callback->Invoke(DISPID_VALUE, IID_NULL, LOCALE_EN_US, DISPATCH_METHOD, &params, &ignored, nullptr, nullptr);
    VariantClear(&ignored);
    VariantClear(&arg);
  }

 private:
  ~RequestBroker() override {
    // Detaches the requests still under way: their owner becomes null, so DeliverRequest will not
    // touch a destroyed broker, and the mark tells the transfer to stop. The table entries stay
    // until their completions arrive and DeliverRequest removes them.
    std::lock_guard<std::mutex> guard(PendingLock());
    for (const auto& [id, callback] : callbacks_) {
      auto it = PendingRequests().find(id);
      if (it == PendingRequests().end()) continue;
      it->second->cancelled = true;
      it->second->owner = nullptr;
    }
  }

  // [true, method, absolute address] or [false, message, error number].
  void Open(const std::string& methodIn, const std::string& urlIn, VARIANT* result) {
    // A refusal is a normal result and not a failed call; the script's open turns the message and
    // number into the error it throws.
    auto refuse = [&](const char* message, long number) {
      ArrayResult(result, {BoolVariant(false), TextVariant(Utf8ToWide(message)), NumberVariant(number)});
    };
    if (!IsHeaderToken(methodIn)) return refuse("Invalid argument.", kInvalidArgument);
    std::string method = methodIn;
    const std::string upper = ToUpperAscii(methodIn);
    // Methods that would tunnel through the server or echo the request (and its credentials).
    if (upper == "CONNECT" || upper == "TRACE" || upper == "TRACK") return refuse("Access is denied.", kAccessDenied);
    // The common methods are put in upper case and others keep their spelling: "get" becomes
    // "GET", "patch" stays "patch". LocalOutcome and the script's send compare with the upper-case
    // names and rely on this.
    for (const char* common : {"DELETE", "GET", "HEAD", "OPTIONS", "POST", "PUT"}) {
      if (upper == common) method = upper;
    }
    // The length 3 is needed: without it the string would end at the null character, which would
    // then not be searched for.
    if (urlIn.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) return refuse("Invalid argument.", kInvalidArgument);
    std::string url = link_->Here()->CombineUrl(urlIn);
    url = url.substr(0, url.find('#'));  // the place in a page is the page's business, never the server's
    // Checked on the combined address, so a relative one is judged by the scheme it resolves to.
    const std::string scheme = UrlScheme(url);
    if (scheme != "http" && scheme != "https" && scheme != "vyr") return refuse("Access is denied.", kAccessDenied);
    if (!reach_.mayRequest(url)) return refuse("Access is denied.", kAccessDenied);
    ArrayResult(result, {BoolVariant(true), TextVariant(Utf8ToWide(method)), TextVariant(Utf8ToWide(url))});
  }

  // send(method, url, headers, body, timeout, user, password, callback): the outcome array for
  // a call without a callback, else the request's number (0 when it could not start).
  void Send(DISPPARAMS* params, VARIANT* result) {
    // The values come back through script after open checked them, so they are taken as fresh
    // input: the header text is checked again below, and the reach rule travels with the exchange.
    HttpExchange exchange;
    exchange.method = WideToUtf8(ArgText(params, 0));
    exchange.url = WideToUtf8(ArgText(params, 1));
    exchange.headers = WideToUtf8(ArgText(params, 2));
    exchange.body = WideToUtf8(ArgText(params, 3));
    exchange.timeoutMs = static_cast<uint32_t>(ArgNumber(params, 4));
    exchange.user = WideToUtf8(ArgText(params, 5));
    exchange.password = WideToUtf8(ArgText(params, 6));
    exchange.mayRequest = reach_.mayRequest;
    IDispatch* callback = ArgFunction(params, 7);
    // The script's header text is checked again here: nothing unchecked reaches the wire.
    if (!HeadersAreSafe(exchange.headers)) exchange.headers.clear();
    const bool local = UrlScheme(exchange.url) == "vyr";
    // Without a callback the exchange runs right here and the page's thread waits for it. No
    // number is given out and nothing enters the table.
    if (callback == nullptr) {
      HttpOutcome outcome = local ? LocalOutcome(exchange) : RunHttpExchange(exchange);
      OutcomeResult(outcome, result);
      return;
    }
    auto pending = std::make_shared<PendingRequest>();
    pending->thread = thread_;
    pending->owner = this;
    // The table entry and the callback must both be in place before a completion is posted:
    // DeliverRequest drops a number it does not find, and Complete one without a callback.
    const uint32_t id = g_nextRequest++;
    {
      std::lock_guard<std::mutex> guard(PendingLock());
      PendingRequests()[id] = pending;
    }
    callbacks_[id] = callback;
    if (local) {
      // The application's content is read here and now; its handlers still run later, from
      // the page's loop, as for any asynchronous request.
      pending->outcome = LocalOutcome(exchange);
      PostCompletion(id, thread_);
    } else {
      // Asked during the exchange whether to stop. The weak pointer does not keep the request
      // alive, and a request that is gone counts as cancelled.
      std::weak_ptr<PendingRequest> weak = pending;
      exchange.cancelled = [weak] {
        auto p = weak.lock();
        return !p || p->cancelled.load();
      };
      // The job holds a strong reference to the request, so the outcome has somewhere to go even
      // if the broker and the page are gone by then. It does not touch the broker.
      TransferPool::Instance().Add(share_, [pending, id, exchange = std::move(exchange)] {
        // A request cancelled while waiting its turn starts no exchange.
        if (pending->cancelled) {
          pending->outcome = HttpOutcome();
          pending->outcome.failure = "aborted";
        } else {
          pending->outcome = RunHttpExchange(exchange);
        }
        // Posted for cancelled requests too, since DeliverRequest is what takes the entry out of
        // the table.
        PostCompletion(id, pending->thread);
      });
    }
    // Completions are handled from this same thread's loop, so the script has stored the number in
    // st.id before the callback runs.
    if (result != nullptr) *result = NumberVariant(static_cast<long>(id));
  }

  // Dropping the callback is what silences the handler; the mark only stops the transfer early.
  // The entry is left for DeliverRequest to remove. The owner test keeps a page from cancelling
  // another page's request by its number, as the numbers are shared.
  void Abort(uint32_t id) {
    callbacks_.erase(id);
    std::lock_guard<std::mutex> guard(PendingLock());
    auto it = PendingRequests().find(id);
    if (it != PendingRequests().end() && it->second->owner == this) it->second->cancelled = true;
  }

  // Expects lines of the form "Name: value", each ended by CR LF, as the script's send builds
  // them. "X-A: 1" without the line end fails, and empty text passes. One bad line fails the whole
  // text, and Send then drops all the headers, not just that line.
  static bool HeadersAreSafe(const std::string& headers) {
    size_t at = 0;
    while (at < headers.size()) {
      size_t end = headers.find("\r\n", at);
      if (end == std::string::npos) return false;
      std::string line = headers.substr(at, end - at);
      // Splits at the first colon and space, so a value may contain the same pair: "X-A: b: c" has
      // the value "b: c".
      size_t colon = line.find(": ");
      if (colon == std::string::npos || !IsHeaderToken(line.substr(0, colon)) || IsForbiddenRequestHeader(line.substr(0, colon)) ||
          !IsSafeHeaderValue(line.substr(colon + 2))) {
        return false;
      }
      at = end + 2;
    }
    return true;
  }

  // The application's own content: read with GET or HEAD, never written.
  HttpOutcome LocalOutcome(const HttpExchange& exchange) {
    HttpOutcome outcome;
    // The address is the one script handed to send, which need not have come through open, so the
    // page's reach is asked before anything is loaded. "refused" reaches the script as an error
    // event.
    if (!exchange.mayRequest(exchange.url)) {
      outcome.failure = "refused";
      return outcome;
    }
    if (exchange.method != "GET" && exchange.method != "HEAD") {
      // This and the 404 below are answers and not failures: failure stays empty, so the script
      // fires load and the page reads the status.
      outcome.status = 405;
      outcome.statusText = "Method Not Allowed";
      outcome.headers = "Allow: GET, HEAD\r\n";
      return outcome;
    }
    LoadResult loaded;
    if (UrlScheme(exchange.url) != "data") loaded = LoadUrl(exchange.url);  // a request goes somewhere
    if (loaded.result != S_OK) {
      outcome.status = 404;
      outcome.statusText = "Not Found";
      return outcome;
    }
    outcome.status = 200;
    outcome.statusText = "OK";
    outcome.contentType = loaded.mimeType;
    if (!loaded.mimeType.empty()) outcome.headers = "Content-Type: " + loaded.mimeType + "\r\n";
    // The length is that of the loaded content for HEAD as well, though its body stays empty. It
    // has to be taken before the bytes are moved out on the next line.
    outcome.headers += "Content-Length: " + std::to_string(loaded.bytes.size()) + "\r\n";
    if (exchange.method == "GET") outcome.body = std::move(loaded.bytes);
    return outcome;
  }

  // Leads to the page's document without depending on it: Here() gives null once the page is gone,
  // and InvokeEx tests that before any method uses it.
  std::shared_ptr<DocumentLink> link_;
  PageReach reach_;
  TransferShare share_;
  DWORD thread_;
  // Callbacks of requests not yet finished, by request number. Touched on the page's thread only
  // and so without the lock; Complete and Abort remove entries.
  std::map<uint32_t, ComPtr<IDispatch>> callbacks_;
};

void DeliverRequest(HWND, UINT, UINT_PTR idValue, DWORD) {
  const uint32_t id = static_cast<uint32_t>(idValue);
  std::shared_ptr<PendingRequest> pending;
  RequestBroker* owner = nullptr;
  {
    std::lock_guard<std::mutex> guard(PendingLock());
    auto it = PendingRequests().find(id);
    // An unknown number, or one that belongs to another thread, is left alone.
    if (it == PendingRequests().end() || it->second->thread != GetCurrentThreadId()) return;
    pending = it->second;
    // Removed before the cancelled test, so a cancelled request leaves the table as well.
    PendingRequests().erase(it);
    owner = pending->owner;
    if (owner == nullptr || pending->cancelled) return;
    // The handler may let go of the last other reference to the broker, which must outlast
    // Complete. The reference is taken under the lock that also guards the owner pointer.
    owner->AddRef();
  }
  // Runs with the lock released: the handler is script that may call send or abort, and both take
  // the same lock, which would hang this thread.
  owner->Complete(id, pending->outcome);
  owner->Release();
}

// The page's constructor, made in the page's engine around the broker it is given. The state
// of each request lives in its closure, out of the page's reach.
constexpr char16_t kRequestScript[] = uR"js((function (broker) {
  function failure(message, number) {
    var e = new Error(message);
    e.number = number;
    e.description = message;
    return e;
  }
  function XMLHttpRequest() {
    var self = this;
    var st = { readyState: 0, status: 0, statusText: '', headers: '', text: '', method: '', url: '',
               async: true, user: '', password: '', request: [], id: 0, sent: false, generation: 0 };
    var listeners = {};
    // An event of the request: its "on" property's handler, then its listeners, in the order
    // they were added.
    function fire(type) {
      var e = Object.create(typeof Event == 'function' ? Event.prototype : Object.prototype);
      e.type = type; e.target = self; e.currentTarget = self; e.srcElement = self;
      e.bubbles = false; e.cancelable = false; e.eventPhase = 2; e.timeStamp = new Date().getTime();
      e.lengthComputable = false; e.loaded = st.text.length; e.total = 0;
      var handler = self['on' + type];
      if (typeof handler == 'function') handler.call(self, e);
      var list = (listeners[type] || []).slice();
      for (var i = 0; i < list.length; i++) list[i].call(self, e);
    }
    function change(state) {
      st.readyState = state;
      fire('readystatechange');
    }
    // The end of a request: the state it reached, then how it ended, then that it ended.
    function end(outcome) {
      fire(outcome);
      fire('loadend');
    }
    function finish(r, generation) {
      if (generation != st.generation) return;
      st.id = 0;
      st.sent = false;
      if (r[4] == 'aborted') return;
      st.status = r[0]; st.statusText = r[1]; st.headers = r[2]; st.text = r[3];
      if (st.async && r[4] == '') {
        change(2);
        if (generation != st.generation) return;
        change(3);
        if (generation != st.generation) return;
      }
      change(4);
      if (generation != st.generation) return;
      end(r[4] == 'timeout' ? 'timeout' : r[4] == '' ? 'load' : 'error');
    }
    self.addEventListener = function (type, listener) {
      if (typeof listener != 'function') return;
      var list = listeners[type] || (listeners[type] = []);
      for (var i = 0; i < list.length; i++) if (list[i] === listener) return;
      list.push(listener);
    };
    self.removeEventListener = function (type, listener) {
      var list = listeners[type] || [];
      for (var i = 0; i < list.length; i++) if (list[i] === listener) { list.splice(i, 1); return; }
    };
    function reading(name, value) {
      Object.defineProperty(self, name, { get: value, enumerable: true });
    }
    reading('readyState', function () { return st.readyState; });
    reading('status', function () { return st.readyState >= 2 ? st.status : 0; });
    reading('statusText', function () { return st.readyState >= 2 ? st.statusText : ''; });
    reading('responseText', function () { return st.readyState >= 3 ? st.text : ''; });
    // The answer read as an XML document (once per answer) when it says it is XML or says
    // nothing of its type; null for any other type and before it is complete.
    var xml = { generation: -1, document: null };
    reading('responseXML', function () {
      if (st.readyState < 4 || typeof DOMParser != 'function') return null;
      var type = (self.getResponseHeader('Content-Type') || '').split(';')[0].replace(/\s+/g, '').toLowerCase();
      if (type != '' && !/[\/+]xml$/.test(type)) return null;
      if (xml.generation != st.generation) {
        xml.document = new DOMParser().parseFromString(st.text, 'text/xml');
        xml.generation = st.generation;
      }
      return xml.document;
    });
    self.onreadystatechange = null;
    self.onloadstart = null;
    self.onload = null;
    self.onerror = null;
    self.onabort = null;
    self.ontimeout = null;
    self.onloadend = null;
    self.timeout = 0;
    self.open = function (method, url, async, user, password) {
      if (arguments.length < 2) throw failure('Invalid argument.', -2147024809);
      var checked = broker.open(String(method), String(url));
      if (!checked[0]) throw failure(checked[1], checked[2]);
      ++st.generation;
      if (st.id) { broker.abort(st.id); st.id = 0; }
      st.method = checked[1];
      st.url = checked[2];
      st.async = arguments.length < 3 || async === undefined ? true : !!async;
      st.user = user == null ? '' : String(user);
      st.password = password == null ? '' : String(password);
      st.request = [];
      st.sent = false;
      st.status = 0; st.statusText = ''; st.headers = ''; st.text = '';
      change(1);
    };
    self.setRequestHeader = function (name, value) {
      if (st.readyState != 1 || st.sent) throw failure('Unspecified error.', -2147467259);
      name = String(name);
      value = String(value);
      var answer = broker.header(name, value);
      if (answer < 0) throw failure('Invalid argument.', -2147024809);
      if (answer == 0) return;
      for (var i = 0; i < st.request.length; i += 2) {
        if (st.request[i].toLowerCase() == name.toLowerCase()) { st.request[i + 1] += ', ' + value; return; }
      }
      st.request.push(name, value);
    };
    self.send = function (body) {
      if (st.readyState != 1 || st.sent) throw failure('Unspecified error.', -2147467259);
      st.sent = true;
      var text = body == null || st.method == 'GET' || st.method == 'HEAD' ? '' : String(body);
      var lines = '';
      for (var i = 0; i < st.request.length; i += 2) lines += st.request[i] + ': ' + st.request[i + 1] + '\r\n';
      var generation = ++st.generation;
      fire('loadstart');
      if (generation != st.generation) return;
      var limit = +self.timeout > 0 ? Math.floor(+self.timeout) : 0;
      if (!st.async) {
        finish(broker.send(st.method, st.url, lines, text, limit, st.user, st.password), generation);
        return;
      }
      st.id = broker.send(st.method, st.url, lines, text, limit, st.user, st.password,
                          function (r) { finish(r, generation); });
    };
    self.abort = function () {
      var running = st.sent;
      ++st.generation;
      if (st.id) { broker.abort(st.id); st.id = 0; }
      st.sent = false;
      st.status = 0; st.statusText = ''; st.headers = ''; st.text = '';
      if (running) {
        change(4);
        end('abort');
      }
      st.readyState = 0;
    };
    self.getResponseHeader = function (name) {
      if (st.readyState < 2) return null;
      var wanted = String(name).toLowerCase(), found = null;
      var lines = st.headers.split('\r\n');
      for (var i = 0; i < lines.length; i++) {
        var colon = lines[i].indexOf(':');
        if (colon < 0 || lines[i].substring(0, colon).toLowerCase() != wanted) continue;
        var value = lines[i].substring(colon + 1).replace(/^[ \t]+|[ \t]+$/g, '');
        found = found == null ? value : found + ', ' + value;
      }
      return found;
    };
    self.getAllResponseHeaders = function () { return st.readyState >= 2 ? st.headers : ''; };
  }
  Object.defineProperty(XMLHttpRequest.prototype, Symbol.toStringTag, { value: 'XMLHttpRequest' });
  return XMLHttpRequest;
}))js";

}  // namespace

// Runs the script to get a function, calls that with a new broker and makes the constructor it
// returns a global. In the script, open, send and abort each raise a request's generation, and
// finish drops an outcome of an older one. That is why it compares again after each event: a
// handler may have reopened or aborted the request.
void InstallXmlHttpRequest(Document* document) {
  ScriptEngine* engine = document != nullptr ? document->Engine() : nullptr;
  if (engine == nullptr) return;
  VARIANT maker;
  VariantInit(&maker);
  // If the script does not yield a function, the page is left without an XMLHttpRequest and no
  // broker is made.
  if (FAILED(engine->ExecScript(kRequestScript, u"JScript", &maker)) || maker.vt != VT_DISPATCH || maker.pdispVal == nullptr) {
    VariantClear(&maker);
    return;
  }
  ComPtr<IDispatch> broker = ComPtr<IDispatch>::Adopt(new RequestBroker(document, PageReachOf(*document)));
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_DISPATCH;
  // Lent for the call and not counted, so arg is not cleared afterwards: broker releases its own
  // reference on return. The script's closure holds the one that keeps the broker alive.
  arg.pdispVal = broker.Get();
  DISPPARAMS params{&arg, nullptr, 1, 0};
  VARIANT constructor;
  VariantInit(&constructor);
  EXCEPINFO error{};
  if (SUCCEEDED(maker.pdispVal->Invoke(DISPID_VALUE, IID_NULL, LOCALE_EN_US, DISPATCH_METHOD, &params, &constructor,
                                       &error, nullptr))) {
    engine->SetGlobal(u"XMLHttpRequest", constructor);
  }
  // The strings in an EXCEPINFO belong to the caller. After a successful call they are null, which
  // SysFreeString accepts.
  SysFreeString(error.bstrSource);
  SysFreeString(error.bstrDescription);
  SysFreeString(error.bstrHelpFile);
  VariantClear(&constructor);
  VariantClear(&maker);
}

}  // namespace platform::html
