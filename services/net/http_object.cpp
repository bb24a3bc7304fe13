// "VYRHTTP" script surface (see http_object.h): construction, the methods and properties, the
// request-state and content answers. The sending and reading live in http_worker.cpp.
#include "services/net/http_object.h"

#include <curl/curl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/macros.h"
#include "core/runtime/files.h"
#include "core/runtime/strings.h"
#include "core/runtime/variants.h"
#include "core/waits.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/text.h"
#include "script/arguments.h"
#include "script/deliver.h"
#include "script/member_table.h"
#include "script/namespace.h"
#include "script/values.h"
#include "services/net/http_state.h"
#include "services/net/url_cache.h"

using vyr::script::AnsiArgument;
using vyr::script::ArgumentAt;
using vyr::script::PositionalCount;
using vyr::script::Unwrapped;
using vyr::script::VariantToExpandedPath;

namespace vyr::services::net {

using platform::EqualsNoCase;
using platform::Utf8ToWide;

// These two are what the exported forwarders at the end call; a change to either signature has to
// be repeated here.
void VYRSetProxyCredentialsImpl(const std::string& user, const std::string& password);
int ExpireCookieImpl(const char* url);

// The payload pointer is untyped, so the handler address serves as the type check: another class's
// object, or null, yields null instead of a cast of foreign memory. The payload itself is null
// once the destroying call has deleted it, so callers test the result.
HttpState* HttpStateOf(CVYRDispatchEx* object) {
  if (!object || object->methodHandler != VYRHTTPInvoke) return nullptr;
  return static_cast<HttpState*>(object->payload);
}

// The running flag gates the report: CloseRequest clears it first, so a request that has been
// closed raises no further ready-state change through here.
void HttpReadyState(CVYRDispatchEx* object, uint32_t readyState, uint32_t status) {
  HttpState* s = HttpStateOf(object);
  if (s && s->running) VYRSetReadyState(readyState, object, status);
}

// Three outcomes are kept apart for the caller: `notRunning` when the object is of another class
// or its request is closed, `fallback` when script set no handler (cookie 0), and otherwise
// whatever the fired event answers. The handler gets the optional number first and then the
// request object.
int HttpFireHandler(CVYRDispatchEx* object, DWORD cookie, int32_t firstArgument, bool withFirst, int fallback,
                    int notRunning) {
  HttpState* s = HttpStateOf(object);
  if (!s || !s->running) return notRunning;
  if (!cookie) return fallback;
  VYRJSArray args;
  if (withFirst) JSArrayAddInt(&args, firstArgument);
  JSArrayAddDispatch(&args, object);
  // The handler's cookie in decimal doubles as the event name, so cookie 7 fires "7". The largest
  // DWORD has ten digits, which with the terminator fits the 16 bytes.
  char name[16];
  snprintf(name, sizeof name, "%u", static_cast<unsigned>(cookie));
  return VYRFireScriptEvent(object->owner, name, &args, nullptr, 0x700);
}

// Replaces the current output file with the one the settings name. The path is copied under its
// own lock, which is released before the file's lock is taken, so the two are not nested here. The
// caller must not hold either: both are plain mutexes that one thread can't lock twice.
void HttpOpenOutputFile(HttpState* s) {
  std::string path;
  {
    std::lock_guard<std::mutex> guard(s->settingsLock);
    path = s->outputPath;
  }
  std::lock_guard<std::mutex> guard(s->outputLock);
  if (s->outputFile != INVALID_HANDLE_VALUE && s->outputFile != nullptr) CloseHandle(s->outputFile);
  // Reset before the path is looked at, so an empty path simply ends the output and no closed
  // handle stays in the field.
  s->outputFile = INVALID_HANDLE_VALUE;
  if (path.empty()) return;
  // CREATE_ALWAYS empties a file that already exists, so setting the same path again starts it
  // over. Others may read the file while it is being written, but not write it.
  s->outputFile = CreateFileExt(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, 0);
  if (s->outputFile == nullptr) s->outputFile = INVALID_HANDLE_VALUE;
}

namespace {

constexpr int kNamespaceOrder = 22;
// Longest URL `Open` takes.
constexpr size_t kMaxUrlLength = 2048;

// Takes over the caller's reference to `made`: it moves into the result, or is released when
// script wants no result. The caller must not use or release the object afterwards. A null object
// becomes a script null, and the call still succeeds.
HRESULT Answer(CVYRDispatchEx* made, VARIANT* result) {
  if (!result) {
    if (made) made->Release();
    return S_OK;
  }
  VariantInit(result);
  if (!made) return VariantSetNull(result), S_OK;
  result->vt = VT_DISPATCH;
  result->pdispVal = made;
  return S_OK;
}

// Failures travel to script inside the return object, not as an HRESULT: code 0 is success, other
// codes tell what went wrong, and the system error goes beside them. HRESULT errors are left for
// wrong argument counts and unknown members.
HRESULT Status(CVYRDispatchEx* object, uint32_t code, uint32_t systemError, VARIANT* result) {
  return Answer(VYRCreateReturnObject(object->owner, static_cast<int32_t>(code), 0, systemError, 1), result);
}

// The answer of methods that need Open to have succeeded first.
HRESULT NeedsRequest(CVYRDispatchEx* object, VARIANT* result) { return Status(object, 105, 0xFFFFFFFFu, result); }

// Either character alone counts, not just the pair, because a single one may already end a line
// for the reader of the head.
bool HasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

// A line with no colon comes back whole, so a status line such as "HTTP/1.1 200 OK" would pass as
// a name. Callers skip the first line or test for the colon themselves.
std::string HeaderName(const std::string& line) {
  const size_t colon = line.find(':');
  return colon == std::string::npos ? line : line.substr(0, colon);
}

// Blanks and tabs after the colon are dropped, trailing ones stay: "Accept:  text/html" gives
// "text/html". A line without a colon and a bare "Accept:" both give an empty value, which the
// request side reads as a removal mark.
std::string HeaderValue(const std::string& line) {
  const size_t colon = line.find(':');
  if (colon == std::string::npos) return {};
  size_t start = colon + 1;
  while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
  return line.substr(start);
}

// Every value of a header in the response head or, with `request`, the request as sent (or as
// set up so far). Caller holds no lock.
std::vector<std::string> HeaderValues(HttpState* s, const std::string& name, bool request) {
  // Lines are copied under the lock that guards their source, and the matching below runs with no
  // lock held.
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> guard(s->receivedLock);
    // The first entry of either head is the request or status line, so copying starts at the
    // second; the emptiness test keeps begin() + 1 inside the list.
    if (request && !s->sentHead.empty()) lines.assign(s->sentHead.begin() + 1, s->sentHead.end());
    if (!request && !s->responseHead.empty()) lines.assign(s->responseHead.begin() + 1, s->responseHead.end());
  }
  // Before anything was sent, the headers set up so far stand in. The first lock is already
  // released here, so the two locks aren't nested.
  if (request && lines.empty()) {
    std::lock_guard<std::mutex> guard(s->settingsLock);
    lines = s->requestHeaders;
  }
  std::vector<std::string> values;
  for (const std::string& line : lines) {
    // Header names compare without regard to case, as HTTP has them, so "content-length" finds
    // "Content-Length".
    if (line.find(':') == std::string::npos || !EqualsNoCase(HeaderName(line), name)) continue;
    std::string value = HeaderValue(line);
    if (request && value.empty()) continue;  // a removal, not a header
    values.push_back(value);
  }
  return values;
}

// Zero and negative times become an all-zero FILETIME instead of a date in 1601 or a wrapped
// number. One second after the start of 1970 gives (1 + 11,644,473,600) * 10,000,000 =
// 116,444,736,010,000,000 steps, split below into two 32-bit halves.
FILETIME FileTimeOfUnix(int64_t seconds) {
  // FILETIME counts 100 ns steps from 1601; 11,644,473,600 seconds lie between 1601 and 1970.
  const uint64_t ticks = seconds > 0 ? (static_cast<uint64_t>(seconds) + 11644473600ull) * 10000000ull : 0;
  FILETIME t;
  t.dwLowDateTime = static_cast<DWORD>(ticks);
  t.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return t;
}

// The cache fields of an entry.
void AddCacheInfo(CVYRDispatchEx* made, const UrlCacheEntry& entry) {
  // In the form the page's paths take, which every file method reads.
  VYRReturnAddString(made, u"CacheLocalFile", platform::LinuxToWindowsPath(entry.localFile).c_str());
  // The 64-bit size goes over as high and low halves: 5,000,000,000 bytes become 1 and
  // 705,032,704.
  VYRReturnAddCacheLocalFileSize(made, static_cast<uint32_t>(entry.size >> 32), static_cast<uint32_t>(entry.size));
  VYRReturnAddUInt(made, u"CacheEntryType", entry.entryType);
  VYRReturnAddFileTimeText(made, u"CacheExpireTime", FileTimeOfUnix(entry.expires));
  VYRReturnAddFileTimeText(made, u"CacheLastAccessTime", FileTimeOfUnix(entry.lastAccess));
  VYRReturnAddFileTimeText(made, u"CacheLastSyncTime", FileTimeOfUnix(entry.lastSync));
  VYRReturnAddFileTimeText(made, u"CacheLastModifiedTime", FileTimeOfUnix(entry.lastModified));
  VYRReturnAddString(made, u"CacheHeader", entry.header.c_str());
}

// Adds progress, cache entry and response status to a return object, for both Receive and GetInfo.
// The caller must not hold `receivedLock`: it is taken here for the status and again inside
// HeaderValues, and a std::mutex locked twice by one thread is undefined behaviour.
void FillRequestState(CVYRDispatchEx* made, HttpState* s) {
  VYRReturnAddBool(made, u"Finished", s->finished.load() ? 1 : 0);
  VYRReturnAddUInt(made, u"BytesReceived", s->bytesReceived.load());
  VYRReturnAddUInt(made, u"BytesSent", s->bytesSent.load());
  VYRReturnAddInt(made, u"VYRState", s->state.load());
  UrlCacheEntry entry;
  // The cache is looked up by the escaped URL that Open stored, which stays empty until an Open is
  // accepted; without an entry the cache fields are missing from the answer.
  if (!s->requestUrl.empty() && UrlCacheLookup(s->requestUrl, &entry)) AddCacheInfo(made, entry);
  int32_t code = 0;
  std::string text;
  {
    std::lock_guard<std::mutex> guard(s->receivedLock);
    code = s->statusCode;
    text = s->statusText;
  }
  // A status code of 0 stands for no response head yet; the header fields are then left out, so
  // script finds them undefined and not zero.
  if (code) {
    VYRReturnAddString(made, u"HeaderStatusCode", std::to_string(code).c_str());
    VYRReturnAddString(made, u"HeaderStatusText", text.c_str());
    // When the head carries several Content-Length lines, the last one counts. A value with
    // anything but digits, a sign or blank included, is left out.
    const std::vector<std::string> length = HeaderValues(s, "Content-Length", false);
    if (!length.empty() && !length.back().empty() &&
        length.back().find_first_not_of("0123456789") == std::string::npos)
      VYRReturnAddUInt(made, u"HeaderContentLength", static_cast<uint32_t>(std::stoul(length.back())));
  }
  // The object's own status is the request's outcome, not that of the query: after Abort, for
  // example, it carries 303 until something else sets the result.
  VYRReturnSetStatus(made, static_cast<int32_t>(s->result.load()), 0, s->lastError.load(), 1);
}

// Caller holds the received list's lock.
void AddContent(CVYRDispatchEx* made, HttpState* s) {
  // With nothing received, neither Content nor ContentLength is added, which lets script tell "no
  // data" from an empty text.
  if (s->received.empty()) return;
  std::string text;
  // The pieces are joined before any conversion, since a UTF-8 character may begin in one piece
  // and end in the next.
  for (const std::string& piece : s->received) text += piece;
  // Up to a zero byte: the content travels as text.
  if (const size_t zero = text.find('\0'); zero != std::string::npos) text.resize(zero);
  // Starts after the status line; if Content-Type occurs more than once, the last one decides.
  std::string type;
  for (size_t i = 1; i < s->responseHead.size(); ++i)
    if (EqualsNoCase(HeaderName(s->responseHead[i]), "Content-Type")) type = HeaderValue(s->responseHead[i]);
  if (FindSubstringNoCase(type.c_str(), "utf-8")) {
    const std::u16string wide = Utf8ToWide(text);
    VYRReturnAddWideString(made, u"Content", wide.c_str());
    // The two branches count differently. Here it is bytes of UTF-16 with the terminator, so "abc"
    // gives (3 + 1) * 2 = 8; in the other branch it is the plain byte count, 3 for the same text.
    VYRReturnAddUInt(made, u"ContentLength", static_cast<uint32_t>((wide.size() + 1) * 2));
  } else {
    VYRReturnAddString(made, u"Content", text.c_str());
    VYRReturnAddUInt(made, u"ContentLength", static_cast<uint32_t>(text.size()));
  }
}

// Waits for one of the request's events; at once when the worker has left (it sets every event as
// it leaves, so a wait begun just before that ends too).
int WaitEvent(HttpState* s, HANDLE event) {
  // 1 has the same meaning as a wait that succeeded: Send takes 0 for failure and anything else
  // for success.
  if (s->workerEnded) return 1;
  HANDLE h = event;
  // The wait has no time limit, so whatever ends a request has to set its events; CloseRequest
  // does so for that reason.
  return WaitForHandleExt(VYRWAIT_ANYINPUT, &h, INFINITE, nullptr);
}

// Flag 2 waits for the complete response and flag 1 for the next data; with both, the response
// comes first. The answer then combines the request's state with the content gathered so far. Both
// waits run before the lock is taken, because holding it would keep out the thread that adds the
// pieces being waited for.
HRESULT Receive(CVYRDispatchEx* object, HttpState* s, uint32_t flags, VARIANT* result) {
  if (flags & 2) WaitEvent(s, s->responseComplete);
  if (flags & 1) WaitEvent(s, s->dataArrived);
  CVYRDispatchEx* made = VYRCreateReturnObject(object->owner, 0, 0, 0, 1);
  if (!made) return Answer(nullptr, result);
  std::lock_guard<std::mutex> guard(s->receivedLock);
  // The state answer reads the head under its own hold of the lock.
  s->receivedLock.unlock();
  FillRequestState(made, s);
  // Taken again for the list below and because the guard unlocks the mutex on return. Pieces that
  // came in during the gap are still handed over now, so the content can be ahead of the
  // BytesReceived already written.
  s->receivedLock.lock();
  // A failed, closed or aborted request has a nonzero `receiveResult` and gives state without
  // content.
  if (s->receiveResult == 0) AddContent(made, s);
  // Emptied in either case, so the next Receive brings what arrived since and doesn't repeat this
  // content.
  s->received.clear();
  return Answer(made, result);
}

// Servers see which application asks: its name and version follow the container's; a page of
// no application names the container alone.
std::string DefaultUserAgent() {
  return "Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1; VYRCC 3.1; " +
         ExpandMacrosOr("%applicationname% %applicationversion%", "VYRCC 3.1") + ";)";
}

// Checks the address and verb, records the settings, creates the events and hands the request to a
// detached worker thread. The order matters: the worker may run as soon as the thread starts, so
// the events, flags and settings it shares with script have to be in place by then.
HRESULT Open(CVYRDispatchEx* object, HttpState* s, DISPPARAMS* params, VARIANT* result) {
  const UINT count = PositionalCount(params);
  if (count < 2 || count > 4) return DISP_E_BADPARAMCOUNT;
  // One session at a time: a second Open gets the code that the other methods give when there is
  // no session.
  if (s->sessionOpen) return Status(object, 105, 0xFFFFFFFFu, result);
  std::string verb = AnsiArgument(ArgumentAt(params, 0));
  std::string url = AnsiArgument(ArgumentAt(params, 1));
  int32_t port = count >= 3 ? VariantToInteger(Unwrapped(ArgumentAt(params, 2))) : 80;
  uint32_t openFlags = count >= 4 ? static_cast<uint32_t>(VariantToInteger(Unwrapped(ArgumentAt(params, 3)))) : 0;

  std::string escaped;
  // Blanks are the one thing escaped here: "a b" becomes "a%20b". The length limit applies to this
  // form, so a blank counts as three characters.
  for (char c : url) escaped += c == ' ' ? std::string("%20") : std::string(1, c);
  CURLU* parts = curl_url();
  char* scheme = nullptr;
  char* urlPort = nullptr;
  // The verb goes into the request line as it is: one with a blank or a control character (a
  // line break would start lines of the page's own making) is refused like an unusable address.
  const bool verbFits = std::none_of(verb.begin(), verb.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u <= ' ' || u == 0x7F;
  });
  // The chain stops at the first failure, so libcurl sees only an address that passed the tests
  // before it, and `scheme` is compared only once it has been filled.
  const bool split = verbFits && escaped.size() <= kMaxUrlLength && !HasLineBreak(escaped) &&
                     curl_url_set(parts, CURLUPART_URL, escaped.c_str(), 0) == CURLUE_OK &&
                     curl_url_get(parts, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                     (EqualsNoCase(scheme, "http") || EqualsNoCase(scheme, "https"));
  bool ownPort = false;
  // With no flags, libcurl reports an error when the URL names no port and doesn't supply the
  // scheme's default, so success here means the port was written out.
  if (split && curl_url_get(parts, CURLUPART_PORT, &urlPort, 0) == CURLUE_OK && urlPort) {
    port = std::atoi(urlPort);
    ownPort = true;
  }
  // Without a port of its own or from the caller, a secure URL goes to its usual port.
  if (split && !ownPort && count < 3 && EqualsNoCase(scheme, "https")) port = 443;
  // Both strings belong to libcurl and need its own free; either may still be null here, which it
  // accepts.
  curl_free(scheme);
  curl_free(urlPort);
  curl_url_cleanup(parts);
  {
    std::lock_guard<std::mutex> guard(s->settingsLock);
    s->verb = verb;
    s->url = url;
    s->port = port;
    s->openFlags = openFlags;
  }
  // Refused before any event or thread exists and with `sessionOpen` still false, so the page can
  // call Open again with a better address.
  if (!split) return Status(object, 2, 0xFFFFFFFFu, result);
  {
    std::lock_guard<std::mutex> guard(s->settingsLock);
    // A user agent set by the page stays; the default fills an empty one and can then be read back
    // through the property.
    if (s->userAgent.empty()) s->userAgent = DefaultUserAgent();
    if (s->keepAlive) s->openFlags |= VYRHTTP_OPEN_KEEP_CONNECTION;
    if (s->mode == kModeStreamed) s->openFlags |= VYRHTTP_OPEN_DONT_ADD_TO_CACHE;
    // Mode and length are fixed for this request. A later SetOutputStream changes `mode` and
    // `streamLength` but leaves these two copies alone.
    s->streamedRequest = s->mode == kModeStreamed;
    s->declaredLength = s->streamLength;
    s->requestUrl = escaped;
  }
  // The third event below, `responseComplete`, is the one with manual reset: once set it lets
  // every wait through until Send resets it. The others are auto-reset, so one signal releases one
  // wait.
  s->sendDone = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  s->dataQueued = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  s->responseComplete = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  s->dataArrived = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  s->sessionOpen = true;
  s->state = kStateConnecting;
  s->state = kStateOpening;
  s->state = kStateRequestOpen;
  // Set before the ready-state report, which is dropped while the request isn't running.
  s->running = 1;
  HttpReadyState(object, 10, 0);
  // This reference is for the worker: the thread is detached, and script may drop the object while
  // the request still goes on. If the thread can't be started, the handler below gives the
  // reference back.
  object->AddRef();
  try {
    std::thread(RunHttpWorker, object).detach();
  } catch (...) {
    object->Release();
    s->lastError = ERROR_NOT_ENOUGH_MEMORY;
    return Status(object, 2, s->lastError, result);
  }
  if (result) {
    // Address shows the URL as the page wrote it, without the "%20" escapes, while Port is the one
    // finally chosen and OpenFlags includes the bits added above.
    SetScriptPropertyString(object, u"Address", url.c_str());
    SetScriptPropertyUInt(object, u"Port", static_cast<uint32_t>(port));
    SetScriptPropertyString(object, u"Verb", verb.c_str());
    SetScriptPropertyUInt(object, u"OpenFlags", s->openFlags);
    SetScriptPropertyUInt(object, u"AccessType", s->accessType);
    SetScriptPropertyString(object, u"ProxyName", s->proxyName.c_str());
    SetScriptPropertyString(object, u"ProxyBypass", s->proxyBypass.c_str());
    SetScriptPropertyUInt(object, u"ConstructorFlags", s->constructorFlags);
  }
  return Status(object, 0, 0, result);
}

// AddHeader appends, SetHeader replaces and DeleteHeader leaves a removal mark. Given "Accept: a"
// and "accept: b", setting Accept to "c" leaves the one line "Accept: c", and deleting it leaves
// "Accept:". The changes go to the set-up list, not to a head already sent.
HRESULT EditHeader(CVYRDispatchEx* object, HttpState* s, DISPID dispid, DISPPARAMS* params, VARIANT* result) {
  const UINT count = PositionalCount(params);
  if (dispid == VYRHTTP_ADDHEADER && (count < 2 || count > 3)) return DISP_E_BADPARAMCOUNT;
  if (dispid == VYRHTTP_SETHEADER && count != 2) return DISP_E_BADPARAMCOUNT;
  if (dispid == VYRHTTP_DELETEHEADER && count != 1) return DISP_E_BADPARAMCOUNT;
  if (!s->sessionOpen) return NeedsRequest(object, result);
  const std::string name = AnsiArgument(ArgumentAt(params, 0));
  const std::string value = count >= 2 ? AnsiArgument(ArgumentAt(params, 1)) : std::string();
  // Only AddHeader can have a third argument. The default lacks the 0x10000000 bit, so a plain
  // AddHeader appends even if the name is there already.
  const uint32_t modifiers =
      count == 3 ? static_cast<uint32_t>(VariantToInteger(Unwrapped(ArgumentAt(params, 2)))) : 0x20000000u;
  // A header name or value never carries a line of its own.
  bool done = !name.empty() && name.find(':') == std::string::npos && !HasLineBreak(name) && !HasLineBreak(value);
  if (done) {
    std::lock_guard<std::mutex> guard(s->settingsLock);
    auto& lines = s->requestHeaders;
    bool present = false;
    // A removal mark has an empty value and doesn't count as present, so a deleted header can be
    // added again even with the bit tested below.
    for (const std::string& line : lines)
      if (EqualsNoCase(HeaderName(line), name) && !HeaderValue(line).empty()) present = true;
    if (dispid == VYRHTTP_ADDHEADER) {
      if ((modifiers & 0x10000000u) && present) done = false;
      else lines.push_back(name + ": " + value);
    } else {
      // Drops earlier values and removal marks alike, leaving the line pushed next as the sole one
      // of that name.
      std::erase_if(lines, [&](const std::string& line) { return EqualsNoCase(HeaderName(line), name); });
      // The mark stays in the list instead of the name just vanishing, because a name followed by
      // a bare colon is also how libcurl is told to leave out a header it would add itself.
      lines.push_back(dispid == VYRHTTP_SETHEADER ? name + ": " + value : name + ":");
    }
  }
  return Status(object, done ? 0 : 2, 0xFFFFFFFFu, result);
}

// One value comes back as the string Header, several as the array Headers, and Count tells script
// which to read. With no match the code is 2 and Count is 0. A second argument of 1 asks for the
// request's headers instead of the response's.
HRESULT GetHeader(CVYRDispatchEx* object, HttpState* s, DISPPARAMS* params, VARIANT* result) {
  const UINT count = PositionalCount(params);
  if (count < 1 || count > 2) return DISP_E_BADPARAMCOUNT;
  if (!s->sessionOpen) return NeedsRequest(object, result);
  const bool request = count == 2 && VariantToInteger(Unwrapped(ArgumentAt(params, 1))) == 1;
  const std::vector<std::string> values = HeaderValues(s, AnsiArgument(ArgumentAt(params, 0)), request);
  CVYRDispatchEx* made = VYRCreateReturnObject(object->owner, values.empty() ? 2 : 0, 0, 0xFFFFFFFFu, 1);
  if (!made) return Answer(nullptr, result);
  if (values.size() == 1) VYRReturnAddString(made, u"Header", values[0].c_str());
  if (values.size() > 1) {
    VYRJSArray list;
    for (const std::string& v : values) JSArrayAddString(&list, v.c_str());
    VYRReturnAddArray(made, u"Headers", &list);
  }
  VYRReturnAddUInt(made, u"Count", static_cast<uint32_t>(values.size()));
  return Answer(made, result);
}

// Unlike GetHeader, this keeps the first line of the head and doesn't fall back to the headers set
// up so far: asking for the request before it is sent gives code 2 and an empty array.
HRESULT GetAllHeaders(CVYRDispatchEx* object, HttpState* s, DISPPARAMS* params, VARIANT* result) {
  const UINT count = PositionalCount(params);
  if (count > 1) return DISP_E_BADPARAMCOUNT;
  if (!s->sessionOpen) return NeedsRequest(object, result);
  const bool request = count == 1 && VariantToInteger(Unwrapped(ArgumentAt(params, 0))) == 1;
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> guard(s->receivedLock);
    lines = request ? s->sentHead : s->responseHead;
  }
  CVYRDispatchEx* made = VYRCreateReturnObject(object->owner, lines.empty() ? 2 : 0, 0, 0xFFFFFFFFu, 1);
  if (!made) return Answer(nullptr, result);
  VYRJSArray list;
  for (const std::string& line : lines) JSArrayAddString(&list, line.c_str());
  VYRReturnAddArray(made, u"Headers", &list);
  return Answer(made, result);
}

// Queues the data, wakes the worker and, outside streamed mode, may wait for it. The outcome of a
// wait comes from the events the worker sets, so the order of reset, queue and signal has to stay.
HRESULT Send(CVYRDispatchEx* object, HttpState* s, DISPPARAMS* params, VARIANT* result) {
  const UINT count = PositionalCount(params);
  if (count < 1 || count > 2) return DISP_E_BADPARAMCOUNT;
  if (!s->sessionOpen) return NeedsRequest(object, result);
  const uint32_t flags = count == 2 ? static_cast<uint32_t>(VariantToInteger(Unwrapped(ArgumentAt(params, 1)))) : 0;
  // Closed, aborted, or a streamed request that has ended (it goes out once): nothing is left to
  // send the data, so the send failed.
  if (s->stop || s->cancelled || s->workerEnded || (s->streamedRequest && s->finished))
    return Status(object, 2, s->lastError.load(), result);
  if (s->mode == kModeTransactional && s->running) {
    // A new request: completions of the previous one must not answer the waits for this one.
    ResetEvent(s->sendDone);
    ResetEvent(s->responseComplete);
  }
  {
    std::lock_guard<std::mutex> guard(s->sendQueueLock);
    // The argument is copied into the queue as bytes, so script may change or drop its own value
    // as soon as the call returns.
    s->sendQueue.push_back(AnsiArgument(ArgumentAt(params, 0)));
  }
  SetEvent(s->dataQueued);
  bool waited = true;
  if (s->mode == kModeTransactional) {
    // Flags 0 waits until the data is sent, 1 returns at once, 3 waits as 0 does, and 5 (1 and 4)
    // waits for the whole response and answers as Receive would. In streamed mode there is no
    // wait, whatever the flags.
    if (!(flags & 1) || (flags & 2)) {
      waited = WaitEvent(s, s->sendDone) != 0;
    } else if (flags & 4) {
      return Receive(object, s, 2, result);
    }
  }
  return Status(object, waited ? 0 : 2, s->lastError.load(), result);
}

// Ends a running request from script's side, for Close and for the destroying call. `running`
// falls first, so no further handler or ready-state report goes out while the rest is taken down.
// Callers test `running` beforehand, which keeps a repeated Close from overwriting the outcome.
void CloseRequest(HttpState* s) {
  s->running = 0;
  s->lastError = kHttpErrorHandlesClosed;
  // What was not handed over is dropped below: the request ends failed, unless it was cancelled.
  if (!s->cancelled) {
    s->result = 2;
    s->receiveResult = 2;
  }
  // Goes up before the events are set: a worker woken first could find the flag still down and go
  // back to waiting.
  s->stop = 1;
  // Every wait of the worker and of script ends; the worker sees the stop flag and leaves.
  for (HANDLE event : {s->dataQueued, s->sendDone, s->dataArrived, s->responseComplete})
    if (event) SetEvent(event);
  {
    // Under the file's own lock, so the handle isn't closed in the middle of another holder's use;
    // the field is then marked as having no file.
    std::lock_guard<std::mutex> guard(s->outputLock);
    if (s->outputFile != INVALID_HANDLE_VALUE && s->outputFile != nullptr) CloseHandle(s->outputFile);
    s->outputFile = INVALID_HANDLE_VALUE;
  }
  {
    std::lock_guard<std::mutex> guard(s->receivedLock);
    s->received.clear();
  }
  // Swapping in 0 hands each cookie to exactly one party, so it is revoked once even if a handler
  // property is set at the same moment. Revoking also lets go of the page's functions.
  for (std::atomic<DWORD>* cookie : {&s->onDataAvailable, &s->onDataSent, &s->onHeaderStatusChange})
    if (DWORD old = cookie->exchange(0)) GITRevokeInterface(old);
}

// Reads or writes one text setting under the settings lock. Property has already made sure that a
// write brings exactly one argument, so rgvarg[0] exists. A read with no place for the result
// still succeeds.
HRESULT TextProperty(CVYRDispatchEx*, HttpState* s, std::string& field, WORD flags, DISPPARAMS* params,
                     VARIANT* result) {
  if (flags & DISPATCH_PROPERTYPUT) {
    std::lock_guard<std::mutex> guard(s->settingsLock);
    field = AnsiArgument(params->rgvarg[0]);
    return S_OK;
  }
  std::lock_guard<std::mutex> guard(s->settingsLock);
  return result ? VariantFromStringResult(result, field.c_str()) : S_OK;
}

// Works like TextProperty, but the value is kept through SecretText. Reading gives script the text
// itself, not a masked form.
HRESULT SecretProperty(HttpState* s, SecretText& field, WORD flags, DISPPARAMS* params, VARIANT* result) {
  if (flags & DISPATCH_PROPERTYPUT) {
    std::string value = AnsiArgument(params->rgvarg[0]);
    std::lock_guard<std::mutex> guard(s->settingsLock);
    field.Set(value);
    std::fill(value.begin(), value.end(), '\0');
    return S_OK;
  }
  std::lock_guard<std::mutex> guard(s->settingsLock);
  return result ? VariantFromStringResult(result, field.Get().c_str()) : S_OK;
}

// With `positiveOnly`, a zero or negative value is ignored without an error: writing -1 to a
// buffer size of 4096 leaves 4096. Without it any integer is stored as it is.
HRESULT NumberProperty(HttpState* s, int32_t& field, WORD flags, DISPPARAMS* params, VARIANT* result,
                       bool positiveOnly = false) {
  if (flags & DISPATCH_PROPERTYPUT) {
    const int32_t value = VariantToInteger(Unwrapped(params->rgvarg[0]));
    std::lock_guard<std::mutex> guard(s->settingsLock);
    if (!positiveOnly || value > 0) field = value;
    return S_OK;
  }
  std::lock_guard<std::mutex> guard(s->settingsLock);
  return VariantSetLong(result, field);
}

HRESULT BoolProperty(HttpState* s, bool& field, WORD flags, DISPPARAMS* params, VARIANT* result) {
  if (flags & DISPATCH_PROPERTYPUT) {
    // A script boolean is read from its own field, where true is -1; anything else is true when it
    // converts to a nonzero number.
    const VARIANT& v = Unwrapped(params->rgvarg[0]);
    const bool value = v.vt == VT_BOOL ? v.boolVal != 0 : VariantToInteger(v) != 0;
    std::lock_guard<std::mutex> guard(s->settingsLock);
    field = value;
    return S_OK;
  }
  std::lock_guard<std::mutex> guard(s->settingsLock);
  return result ? (VariantFromBool(result, field), S_OK) : S_OK;
}

// The function is kept as a cookie of COM's Global Interface Table, not as a pointer, so that a
// thread other than the page's can fetch a usable reference to it. Cookie 0 means no handler.
HRESULT HandlerProperty(std::atomic<DWORD>& cookie, WORD flags, DISPPARAMS* params, VARIANT* result) {
  if (flags & DISPATCH_PROPERTYPUT) {
    // The old handler goes first and whatever the new value is, so writing null or a non-object
    // just removes the handler.
    if (DWORD old = cookie.exchange(0)) GITRevokeInterface(old);
    if (IDispatch* function = VariantGetDispatch(params->rgvarg[0])) {
      cookie = GITRegisterInterface(function);
      // The table holds its own reference, so the one obtained from the argument is given back.
      function->Release();
    }
    return S_OK;
  }
  if (DWORD current = cookie.load(); current && result) {
    if (IDispatch* function = GITGetDispatch(current)) {
      VariantInit(result);
      result->vt = VT_DISPATCH;
      // The reference fetched from the table passes to the result and isn't released here. With no
      // handler set, the result is left as the caller passed it.
      result->pdispVal = function;
    }
  }
  return S_OK;
}

// Routes each property to the helper for its type and checks the access kind and argument count
// once for all of them.
HRESULT Property(CVYRDispatchEx* object, HttpState* s, DISPID dispid, WORD flags, DISPPARAMS* params,
                 VARIANT* result) {
  const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
  if (!put && !(flags & DISPATCH_PROPERTYGET)) return DISP_E_MEMBERNOTFOUND;
  if (put && (!params || params->cArgs != 1)) return DISP_E_BADPARAMCOUNT;
  // Assignment by value and by reference are folded into one flag, since the helpers test for
  // DISPATCH_PROPERTYPUT alone.
  const WORD mode = put ? DISPATCH_PROPERTYPUT : DISPATCH_PROPERTYGET;
  switch (dispid) {
    case VYRHTTP_VERSION: return TextProperty(object, s, s->version, mode, params, result);
    case VYRHTTP_ACCEPTTYPES: return TextProperty(object, s, s->acceptTypes, mode, params, result);
    case VYRHTTP_REFERER: return TextProperty(object, s, s->referer, mode, params, result);
    case VYRHTTP_USER: return TextProperty(object, s, s->user, mode, params, result);
    case VYRHTTP_USERAGENT: return TextProperty(object, s, s->userAgent, mode, params, result);
    case VYRHTTP_PROXYUSER: return TextProperty(object, s, s->proxyUser, mode, params, result);
    case VYRHTTP_USERPASSWORD: return SecretProperty(s, s->userPassword, mode, params, result);
    case VYRHTTP_PROXYUSERPASSWORD: return SecretProperty(s, s->proxyPassword, mode, params, result);
    case VYRHTTP_CERTIFICATEPASSWORD: return SecretProperty(s, s->certificatePassword, mode, params, result);
    case VYRHTTP_KEEPALIVE: return BoolProperty(s, s->keepAlive, mode, params, result);
    case VYRHTTP_IGNOREOFFLINE: return BoolProperty(s, s->ignoreOffline, mode, params, result);
    case VYRHTTP_CONNECTTIMEOUT: return NumberProperty(s, s->connectTimeout, mode, params, result);
    case VYRHTTP_SENDTIMEOUT: return NumberProperty(s, s->sendTimeout, mode, params, result);
    case VYRHTTP_RECEIVETIMEOUT: return NumberProperty(s, s->receiveTimeout, mode, params, result);
    case VYRHTTP_RECEIVEBUFFERSIZE: return NumberProperty(s, s->receiveBufferSize, mode, params, result, true);
    case VYRHTTP_DATARATE: return NumberProperty(s, s->dataRate, mode, params, result);
    case VYRHTTP_CERTIFICATE:
    case VYRHTTP_OUTPUTFILE: {
      std::string& field = dispid == VYRHTTP_CERTIFICATE ? s->certificatePath : s->outputPath;
      // Reading is plain text access; writing differs, because the path is expanded before it is
      // stored, so script reads back the expanded form.
      if (!put) return TextProperty(object, s, field, mode, params, result);
      {
        std::lock_guard<std::mutex> guard(s->settingsLock);
        field = VariantToExpandedPath(Unwrapped(params->rgvarg[0]), true);
      }
      // Called after the block above has released the settings lock, which HttpOpenOutputFile
      // takes again. The file is opened, and an existing one emptied, on assignment and not when
      // data arrives.
      if (dispid == VYRHTTP_OUTPUTFILE) HttpOpenOutputFile(s);
      return S_OK;
    }
    case VYRHTTP_STATUSCODE:
    case VYRHTTP_STATUSTEXT: {
      if (put) return DISP_E_MEMBERNOTFOUND;
      std::lock_guard<std::mutex> guard(s->receivedLock);
      if (!result) return S_OK;
      // Script gets null, not "0", until a status has been received; afterwards the code is handed
      // over as text.
      if (!s->statusCode) return VariantSetNull(result), S_OK;
      return VariantFromStringResult(
          result, dispid == VYRHTTP_STATUSCODE ? std::to_string(s->statusCode).c_str() : s->statusText.c_str());
    }
    case VYRHTTP_ONDATAAVAILABLE: return HandlerProperty(s->onDataAvailable, mode, params, result);
    case VYRHTTP_ONDATASENT: return HandlerProperty(s->onDataSent, mode, params, result);
    case VYRHTTP_ONHEADERSTATUSCHANGE: return HandlerProperty(s->onHeaderStatusChange, mode, params, result);
    default: return DISP_E_MEMBERNOTFOUND;
  }
}

// Runs on the class object for `new` and makes a separate request object with the same name, owner
// and handler. Missing arguments leave the defaults of HttpState.
HRESULT Construct(CVYRDispatchEx* object, DISPPARAMS* params, VARIANT* result) {
  const UINT count = PositionalCount(params);
  if (count > 4) return DISP_E_BADPARAMCOUNT;
  CVYRDispatchEx* made = CVYRDispatchEx::Create(object->name.c_str(), object->owner, VYRFindMemberAdapter,
                                                VYRHTTPInvoke, DEXF_NAMED | DEXF_STATUS);
  // Create is expected to have run the constructing branch of VYRHTTPInvoke, which allocates the
  // state. The fields below are written without a lock because no worker exists before Open.
  HttpState* s = HttpStateOf(made);
  if (!s) return Answer(made, result);
  if (count >= 1) s->accessType = static_cast<uint32_t>(VariantToInteger(Unwrapped(ArgumentAt(params, 0))));
  if (count >= 2) s->proxyName = AnsiArgument(ArgumentAt(params, 1));
  if (count >= 3) s->proxyBypass = AnsiArgument(ArgumentAt(params, 2));
  if (count >= 4) s->constructorFlags = static_cast<uint32_t>(VariantToInteger(Unwrapped(ArgumentAt(params, 3))));
  made->success = 1;
  return Answer(made, result);
}

// Gives the object its script-visible names. A new member needs a row here as well as a case in
// Property or VYRHTTPInvoke, and its id must lie on the right side of the property range tested
// there.
void RegisterMembers(CVYRDispatchEx* object) {
  struct Member {
    DISPID id;
    const char16_t* name;
    uint32_t kind;
  };
  static const Member kMembers[] = {
      {VYRHTTP_OPEN, u"Open", VYRMEMBER_METHOD},
      {VYRHTTP_ADDHEADER, u"AddHeader", VYRMEMBER_METHOD},
      {VYRHTTP_SETHEADER, u"SetHeader", VYRMEMBER_METHOD},
      {VYRHTTP_DELETEHEADER, u"DeleteHeader", VYRMEMBER_METHOD},
      {VYRHTTP_GETHEADER, u"GetHeader", VYRMEMBER_METHOD},
      {VYRHTTP_GETALLHEADERS, u"GetAllHeaders", VYRMEMBER_METHOD},
      {VYRHTTP_SEND, u"Send", VYRMEMBER_METHOD},
      {VYRHTTP_RECEIVE, u"Receive", VYRMEMBER_METHOD},
      {VYRHTTP_RESETCACHE, u"ResetCache", VYRMEMBER_METHOD},
      {VYRHTTP_GETINFO, u"GetInfo", VYRMEMBER_METHOD},
      {VYRHTTP_ABORT, u"Abort", VYRMEMBER_METHOD},
      {VYRHTTP_CLOSE, u"Close", VYRMEMBER_METHOD},
      {VYRHTTP_LOCKCACHE, u"LockCache", VYRMEMBER_METHOD},
      {VYRHTTP_UNLOCKCACHE, u"UnlockCache", VYRMEMBER_METHOD},
      {VYRHTTP_SETOUTPUTSTREAM, u"SetOutputStream", VYRMEMBER_METHOD},
      {VYRHTTP_VERSION, u"Version", VYRMEMBER_VALUE},
      {VYRHTTP_ACCEPTTYPES, u"AcceptTypes", VYRMEMBER_VALUE},
      {VYRHTTP_REFERER, u"Referer", VYRMEMBER_VALUE},
      {VYRHTTP_USER, u"User", VYRMEMBER_VALUE},
      {VYRHTTP_USERPASSWORD, u"UserPassword", VYRMEMBER_VALUE},
      {VYRHTTP_USERAGENT, u"UserAgent", VYRMEMBER_VALUE},
      {VYRHTTP_KEEPALIVE, u"KeepAlive", VYRMEMBER_VALUE},
      {VYRHTTP_CONNECTTIMEOUT, u"ConnectTimeout", VYRMEMBER_VALUE},
      {VYRHTTP_CERTIFICATE, u"Certificate", VYRMEMBER_VALUE},
      {VYRHTTP_OUTPUTFILE, u"OutputFile", VYRMEMBER_VALUE},
      {VYRHTTP_IGNOREOFFLINE, u"IgnoreOffline", VYRMEMBER_VALUE},
      {VYRHTTP_PROXYUSER, u"ProxyUser", VYRMEMBER_VALUE},
      {VYRHTTP_PROXYUSERPASSWORD, u"ProxyUserPassword", VYRMEMBER_VALUE},
      {VYRHTTP_RECEIVETIMEOUT, u"ReceiveTimeout", VYRMEMBER_VALUE},
      {VYRHTTP_SENDTIMEOUT, u"SendTimeout", VYRMEMBER_VALUE},
      {VYRHTTP_CERTIFICATEPASSWORD, u"CertificatePassword", VYRMEMBER_VALUE},
      {VYRHTTP_ONDATAAVAILABLE, u"VYROnDataAvailable", VYRMEMBER_VALUE},
      {VYRHTTP_RECEIVEBUFFERSIZE, u"ReceiveBufferSize", VYRMEMBER_VALUE},
      {VYRHTTP_STATUSCODE, u"StatusCode", VYRMEMBER_VALUE},
      {VYRHTTP_STATUSTEXT, u"StatusText", VYRMEMBER_VALUE},
      {VYRHTTP_DATARATE, u"VYROnDataAvaliableRate", VYRMEMBER_VALUE},
      {VYRHTTP_ONDATASENT, u"VYROnDataSent", VYRMEMBER_VALUE},
      {VYRHTTP_ONHEADERSTATUSCHANGE, u"VYROnHeaderStatusChange", VYRMEMBER_VALUE},
  };
  for (const Member& m : kMembers) VYRRegisterMember(object, m.id, m.name, m.kind, 1);
}

}  // namespace
}  // namespace vyr::services::net

using namespace vyr::services::net;

HRESULT VYRHTTPGetIDsOfNames(CVYRDispatchEx* object, const char16_t* name, DWORD grfdex, DISPID* dispid) {
  return VYRFindMemberAdapter(object, name, grfdex, dispid);
}

// One entry point for the object's whole life: construction, destruction, `new`, properties and
// methods. The lifecycle calls are handled first because the payload doesn't exist yet in the one
// and is about to go in the other.
HRESULT VYRHTTPInvoke(CVYRDispatchEx* object, DISPID dispid, LCID, WORD flags, DISPPARAMS* params,
                      VARIANT* result, EXCEPINFO*, IServiceProvider*) {
  if (!object) return E_POINTER;
  if (object->lifecycle & DEXS_CONSTRUCTING) {
    object->payload = new HttpState;
    RegisterMembers(object);
    return S_OK;
  }
  if (object->lifecycle & DEXS_DESTROYING) {
    auto* s = static_cast<HttpState*>(object->payload);
    if (s) {
      // A request still running is closed before its event handles are, since CloseRequest signals
      // those events.
      if (s->running) CloseRequest(s);
      for (HANDLE event : {s->dataQueued, s->sendDone, s->dataArrived, s->responseComplete})
        if (event) CloseHandle(event);
      // The guard ends with this block, before the delete below destroys the mutex it holds.
      std::lock_guard<std::mutex> guard(s->outputLock);
      if (s->outputFile != INVALID_HANDLE_VALUE && s->outputFile != nullptr) CloseHandle(s->outputFile);
      s->outputFile = INVALID_HANDLE_VALUE;
    }
    delete s;
    object->payload = nullptr;
    return S_OK;
  }
  if (flags & DISPATCH_CONSTRUCT) return Construct(object, params, result);
  HttpState* s = HttpStateOf(object);
  if (!s) return DISP_E_MEMBERNOTFOUND;
  // Ids from Version to OnHeaderStatusChange are properties, so the numbering in the header has to
  // keep methods out of that range. Everything past this line must be a method call.
  if (dispid >= VYRHTTP_VERSION && dispid <= VYRHTTP_ONHEADERSTATUSCHANGE) return Property(object, s, dispid, flags, params, result);
  if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  const UINT count = PositionalCount(params);
  switch (dispid) {
    case VYRHTTP_OPEN:
      return Open(object, s, params, result);
    case VYRHTTP_ADDHEADER:
    case VYRHTTP_SETHEADER:
    case VYRHTTP_DELETEHEADER:
      return EditHeader(object, s, dispid, params, result);
    case VYRHTTP_GETHEADER:
      return GetHeader(object, s, params, result);
    case VYRHTTP_GETALLHEADERS:
      return GetAllHeaders(object, s, params, result);
    case VYRHTTP_SEND:
      return Send(object, s, params, result);
    case VYRHTTP_RECEIVE: {
      if (count > 1) return DISP_E_BADPARAMCOUNT;
      if (!s->sessionOpen) return NeedsRequest(object, result);
      const uint32_t receiveFlags =
          count == 1 ? static_cast<uint32_t>(VariantToInteger(Unwrapped(ArgumentAt(params, 0)))) : 0;
      return Receive(object, s, receiveFlags, result);
    }
    case VYRHTTP_RESETCACHE: {
      // Discards content not yet handed to script. The byte counts and the entry in the URL cache
      // stay as they are.
      std::lock_guard<std::mutex> guard(s->receivedLock);
      s->received.clear();
      return Status(object, 0, 0xFFFFFFFFu, result);
    }
    case VYRHTTP_GETINFO: {
      if (count > 1) return DISP_E_BADPARAMCOUNT;
      const bool synch = count == 1 && (VariantToInteger(Unwrapped(ArgumentAt(params, 0))) & 1);
      // Waits only when there is nothing to report yet. Before Open the event is null and the wait
      // is skipped, so GetInfo works without a session.
      if (synch && s->dataArrived && s->bytesReceived == 0 && !s->finished) WaitEvent(s, s->dataArrived);
      CVYRDispatchEx* made = VYRCreateReturnObject(object->owner, 0, 0, 0, 1);
      if (made) FillRequestState(made, s);
      return Answer(made, result);
    }
    case VYRHTTP_ABORT:
      if (count > 2) return DISP_E_BADPARAMCOUNT;
      // The outcome is stored before the cancelled flag goes up, so a thread that sees the flag
      // finds 303 there. CloseRequest keeps this outcome for a cancelled request. Unlike Close,
      // `running` stays set, so handlers can still fire.
      s->result = 303;
      s->receiveResult = 303;
      s->cancelled = 1;
      // Wakes a worker that is waiting for data to send, so it can notice the cancellation; before
      // Open there is no event to set.
      if (s->dataQueued) SetEvent(s->dataQueued);
      return Status(object, 0, 0xFFFFFFFFu, result);
    case VYRHTTP_CLOSE:
      // Closing a request that isn't running changes nothing and still reports success.
      if (s->running) CloseRequest(s);
      return Status(object, 0, 0xFFFFFFFFu, result);
    case VYRHTTP_LOCKCACHE: {
      UrlCacheEntry entry;
      // Without an accepted Open there is no URL to look up, which script sees as the same "file
      // not found" as a URL with no cache entry.
      if (s->requestUrl.empty() || !UrlCacheLock(s->requestUrl, &entry)) {
        return Status(object, 2, ERROR_FILE_NOT_FOUND, result);
      }
      CVYRDispatchEx* made = VYRCreateReturnObject(object->owner, 0, 0, 0, 1);
      if (made) AddCacheInfo(made, entry);
      return Answer(made, result);
    }
    case VYRHTTP_UNLOCKCACHE:
      if (s->requestUrl.empty() || !UrlCacheUnlock(s->requestUrl)) return Status(object, 2, ERROR_NOT_LOCKED, result);
      return Status(object, 0, 0, result);
    case VYRHTTP_SETOUTPUTSTREAM:
      if (count != 1) return DISP_E_BADPARAMCOUNT;
      // Takes effect for a request when called before Open, which copies the mode and the length;
      // the argument is the length declared for the streamed body.
      s->streamLength = static_cast<uint32_t>(VariantToInteger(Unwrapped(ArgumentAt(params, 0))));
      s->mode = kModeStreamed;
      return Status(object, 0, 0xFFFFFFFFu, result);
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

void VYRSetHTTPProxyCredentials(const std::string& user, const std::string& password) {
  VYRSetProxyCredentialsImpl(user, password);
}

int ExpireCookie(const char* url) { return ExpireCookieImpl(url); }

// Makes the class known to script with the two entry points above; objects themselves are created
// later through Construct.
void VYRHTTPRegisterScriptClass() {
  VYRRegisterScriptClass({kNamespaceOrder, u"VYRHTTP", u"VYRHTTP", VYRHTTPGetIDsOfNames, VYRHTTPInvoke});
}
