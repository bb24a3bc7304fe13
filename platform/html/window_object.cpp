// The document's window object: execScript, alert/confirm/prompt routed to the container,
// setTimeout/setInterval run on the owner thread's queue, and event objects. Timer callbacks
// run only from the owner thread's message loop or an explicit RunDueTimers; a failing
// callback is recorded and never stops the others.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "platform/env.h"
#include "platform/html/engine_internal.h"
#include "platform/kernel.h"
#include "platform/text.h"
#include "platform/user/clipboard.h"
#include "platform/user/input.h"
#include "platform/user/monitor.h"
#include "platform/user/user.h"

namespace platform::html {

namespace {

constexpr size_t kMessageSize = 512;

std::u16string ArgText(duk_context* ctx, duk_idx_t index) {
  if (duk_is_undefined(ctx, index) || duk_is_null(ctx, index)) return std::u16string();
  const char* text = duk_safe_to_string(ctx, index);
  return CesuToU16(text, strlen(text));
}

std::string Ansi(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out.push_back(c < 0x100 ? static_cast<char>(c) : '?');
  return out;
}

duk_ret_t Alert(duk_context* ctx) {
  EngineState* s = StateOf(ctx);
  if (s->dialogsRefused) return 0;
  std::u16string text = ArgText(ctx, 0);
  if (s->host) {
    s->host->Alert(text);
  } else {
    MessageBoxA(nullptr, Ansi(text).c_str(), "Alert", MB_OK);
  }
  return 0;
}

bool AskToConfirm(EngineState* s, const std::u16string& text) {
  if (s->dialogsRefused) return false;
  return s->host ? s->host->Confirm(text) : MessageBoxA(nullptr, Ansi(text).c_str(), "Confirm", MB_OKCANCEL) == IDOK;
}

duk_ret_t Confirm(duk_context* ctx) {
  EngineState* s = StateOf(ctx);
  std::u16string text = ArgText(ctx, 0);
  bool answer = AskToConfirm(s, text);
  // The box let other script of the page run, which was stopped: nothing more of the heap.
  if (s->abandoned) return 0;
  duk_push_boolean(ctx, answer);
  return 1;
}

duk_ret_t Prompt(duk_context* ctx) {
  EngineState* s = StateOf(ctx);
  std::u16string text = ArgText(ctx, 0);
  std::u16string defaultText = ArgText(ctx, 1);
  std::u16string answer;
  bool ok;
  if (s->dialogsRefused) {
    ok = false;
  } else if (s->host) {
    ok = s->host->Prompt(text, defaultText, &answer);
  } else {
    ok = MessageBoxA(nullptr, Ansi(text).c_str(), "Prompt", MB_OKCANCEL) == IDOK;
    answer = defaultText;
  }
  if (s->abandoned) return 0;
  if (ok) {
    PushU16(ctx, answer);
  } else {
    duk_push_null(ctx);
  }
  return 1;
}

int ExecScriptBody(duk_context* ctx, char* message) {
  EngineState* s = StateOf(ctx);
  std::u16string language = ArgText(ctx, 1);
  if (!language.empty()) {
    if (!platform::EqualsNoCase(language, u"jscript") && !platform::EqualsNoCase(language, u"javascript")) {
      snprintf(message, kMessageSize, "unsupported script language");
      return -1;
    }
  }
  duk_size_t length = 0;
  const char* code = duk_safe_to_lstring(ctx, 0, &length);
  EXCEPINFO info{};
  HRESULT hr = RunProgram(s, std::string(code, length), nullptr, &info);
  if (FAILED(hr)) {
    std::string text = info.bstrDescription ? U16ToCesu(info.bstrDescription) : "script error";
    snprintf(message, kMessageSize, "%s", text.c_str());
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrDescription);
    return -1;
  }
  return 0;
}

// window.open(url, name, features): the new window's object, or null.
duk_ret_t Open(duk_context* ctx) {
  EngineState* s = StateOf(ctx);
  if (s->windowSite == nullptr) {
    duk_push_null(ctx);
    return 1;
  }
  const std::string url = WideToUtf8(ArgText(ctx, 0));
  const std::string name = WideToUtf8(ArgText(ctx, 1));
  const std::string features = WideToUtf8(ArgText(ctx, 2));
  IDispatch* opened = s->windowSite->OpenWindow(url, name, features);
  if (s->abandoned) {
    if (opened != nullptr) opened->Release();
    return 0;
  }
  if (opened == nullptr) {
    duk_push_null(ctx);
    return 1;
  }
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_DISPATCH;
  v.pdispVal = opened;  // the reference goes with the VARIANT
  PushVariant(s, v);
  VariantClear(&v);
  return 1;
}

// window.showModalDialog(url, arguments, features) (magic 0): what the dialog's pages returned,
// undefined when it opened not; showModelessDialog (magic 1): the dialog's window, or null.
// A call without an address is the page's error, as in the mode's browser.
duk_ret_t ShowDialog(duk_context* ctx) {
  EngineState* s = StateOf(ctx);
  const bool modal = duk_get_current_magic(ctx) == 0;
  if (duk_is_undefined(ctx, 0)) ThrowFromNative(ctx, DUK_ERR_ERROR, "Invalid argument.");
  const std::string url = WideToUtf8(ArgText(ctx, 0));
  const std::string features = WideToUtf8(ArgText(ctx, 2));
  VARIANT arguments;
  VariantInit(&arguments);
  // A value that cannot be handed over goes as none: the dialog still opens.
  if (!duk_is_undefined(ctx, 1) && FAILED(ToVariant(s, 1, &arguments))) VariantInit(&arguments);
  VARIANT result;
  VariantInit(&result);
  // A page that is going opens none: it may not hold the user or the application's end on it.
  const bool shown = !s->dialogsRefused && s->windowSite != nullptr &&
                     s->windowSite->ShowDialog(url, arguments, features, modal, &result);
  VariantClear(&arguments);
  // The dialog let other script run, which may have stopped this page: nothing more of the heap.
  if (s->abandoned) {
    VariantClear(&result);
    return 0;
  }
  if (!shown) {
    VariantClear(&result);
    if (modal) return 0;
    duk_push_null(ctx);
    return 1;
  }
  PushVariant(s, result);
  VariantClear(&result);
  return 1;
}

// The page's selection for window.getSelection(): [anchorNode, anchorOffset, focusNode,
// focusOffset, text, backward], or null when nothing is selected.
duk_ret_t SelectionState(duk_context* ctx) {
  EngineState* s = StateOf(ctx);
  ScriptWindowSite::ScriptSelection selection;
  if (s->windowSite == nullptr || !s->windowSite->ReadSelection(&selection)) {
    duk_push_null(ctx);
    return 1;
  }
  duk_push_array(ctx);
  duk_uarridx_t index = 0;
  for (auto [node, offset] : {std::pair{selection.anchorNode, selection.anchorOffset},
                              std::pair{selection.focusNode, selection.focusOffset}}) {
    VARIANT v;
    VariantInit(&v);
    v.vt = node != nullptr ? VT_DISPATCH : VT_NULL;
    v.pdispVal = node;  // the reference goes with the VARIANT
    PushVariant(s, v);
    VariantClear(&v);
    duk_put_prop_index(ctx, -2, index++);
    duk_push_int(ctx, offset);
    duk_put_prop_index(ctx, -2, index++);
  }
  duk_push_lstring(ctx, selection.text.data(), selection.text.size());
  duk_put_prop_index(ctx, -2, index++);
  duk_push_boolean(ctx, selection.backward);
  duk_put_prop_index(ctx, -2, index++);
  return 1;
}

duk_ret_t SelectionClear(duk_context* ctx) {
  EngineState* s = StateOf(ctx);
  if (s->windowSite != nullptr) s->windowSite->ClearSelection();
  return 0;
}

duk_ret_t Close(duk_context* ctx) {
  EngineState* s = StateOf(ctx);
  if (s->windowSite != nullptr) s->windowSite->CloseWindow();
  return 0;
}

// A place or size a page asks for: a whole number of pixels, or none when it is not a number.
bool PlaceValue(duk_context* ctx, duk_idx_t index, long* value) {
  const double v = duk_to_number(ctx, index);
  if (!std::isfinite(v)) return false;
  *value = static_cast<long>(std::clamp(std::trunc(v), -32767.0, 32767.0));
  return true;
}

// window.moveTo(left, top) (magic 0) and resizeTo(width, height) (magic 1); a call with a value
// that is not a number asks for nothing, as in browsers.
duk_ret_t PlaceWindow(duk_context* ctx) {
  EngineState* s = StateOf(ctx);
  long a = 0, b = 0;
  if (s->windowSite == nullptr || !PlaceValue(ctx, 0, &a) || !PlaceValue(ctx, 1, &b)) return 0;
  constexpr long kKeep = ScriptWindowSite::kKeepPlace;
  if (duk_get_current_magic(ctx) == 0) {
    s->windowSite->PlaceWindow(a, b, kKeep, kKeep);
  } else {
    s->windowSite->PlaceWindow(kKeep, kKeep, std::max(a, 1L), std::max(b, 1L));
  }
  return 0;
}

// window.screenX, screenY, outerWidth and outerHeight (magic 0 to 3).
duk_ret_t WindowRectMember(duk_context* ctx) {
  EngineState* s = StateOf(ctx);
  const ScreenRect r = s->windowSite != nullptr ? s->windowSite->WindowRect() : ScreenRect{};
  const long values[] = {r.left, r.top, r.width, r.height};
  duk_push_int(ctx, static_cast<duk_int_t>(values[duk_get_current_magic(ctx) & 3]));
  return 1;
}

duk_ret_t FocusWindow(duk_context* ctx) {
  EngineState* s = StateOf(ctx);
  if (s->windowSite != nullptr) s->windowSite->FocusWindow();
  return 0;
}

// window.blur: the window stays where it is; the page goes on as in a browser that keeps
// the window forward.
duk_ret_t BlurWindow(duk_context*) { return 0; }

// window.clipboardData's getData(format) (magic 0), setData(format, text) (1) and
// clearData([format]) (2): the display's clipboard as text, the formats being "Text" and "URL".
// A page from elsewhere neither reads nor fills it: what the user copied is the user's, and a
// page of the web does not put words there for the user to paste somewhere else.
duk_ret_t ClipboardCall(duk_context* ctx) {
  EngineState* s = StateOf(ctx);
  const int call = duk_get_current_magic(ctx);
  const std::u16string format = duk_is_undefined(ctx, 0) ? std::u16string(u"Text") : ArgText(ctx, 0);
  const bool text = EqualsNoCase(format, u"Text") || EqualsNoCase(format, u"URL");
  if (call == 0) {
    std::string utf8;
    if (!text || s->remotePage || !platform::user::ReadClipboardText(&utf8)) {
      duk_push_null(ctx);
    } else {
      duk_push_lstring(ctx, utf8.data(), utf8.size());
    }
    return 1;
  }
  const std::string utf8 = call == 1 ? WideToUtf8(ArgText(ctx, 1)) : std::string();
  duk_push_boolean(ctx, text && !s->remotePage && platform::user::WriteClipboardText(utf8));
  return 1;
}

// window.postMessage(message, targetOrigin): the message is handed to this window's page as a
// "message" event of its own, after the script that sent it, when the page is of the origin the
// sender named ("*" any, "/" the sender's own); otherwise it is dropped, as browsers drop it.
// The page hears a copy of the data, the sender's origin, and the sender's window, or, from
// another origin, an object that only posts back to it.
duk_ret_t PostMessage(duk_context* ctx) {
  EngineState* s = StateOf(ctx);
  if (duk_is_undefined(ctx, 1)) ThrowFromNative(ctx, DUK_ERR_TYPE_ERROR, "postMessage needs the origin it is meant for");
  if (s->windowSite == nullptr || s->messageDeliverySlot == 0) return 0;
  duk_int_t rc = DUK_EXEC_SUCCESS;
  {
    const EngineState* from = CallingState(s);
    const std::string own = s->windowSite->PageOrigin();
    const std::string sender = from->windowSite != nullptr ? from->windowSite->PageOrigin() : own;
    std::string target = WideToUtf8(ArgText(ctx, 1));
    if (target == "/") {
      target = sender;
    } else if (target != "*") {
      target = s->windowSite->OriginOfAddress(target);
    }
    if (target != "*" && (target.empty() || target != own)) return 0;  // meant for another page
    StashPush(s, s->messageDeliverySlot);
    // An object of another page's heap comes as its data, written out where it lives: this
    // heap sees it only through a stand-in it cannot copy.
    std::string json;
    VARIANT given;
    VariantInit(&given);
    if (from != s && duk_is_object(ctx, 0) && SUCCEEDED(ToVariant(s, 0, &given)) && given.vt == VT_DISPATCH &&
        WrappedValueJson(given.pdispVal, &json)) {
      duk_push_lstring(ctx, json.data(), json.size());
      duk_json_decode(ctx, -1);
    } else {
      duk_dup(ctx, 0);
    }
    VariantClear(&given);
    duk_push_lstring(ctx, sender.data(), sender.size());
    if (from == s) {
      duk_push_global_object(ctx);
    } else {
      IDispatch* window = from->windowSite != nullptr ? from->windowSite->SharedWindow() : nullptr;
      VARIANT v;
      VariantInit(&v);
      if (window != nullptr) {
        v.vt = VT_DISPATCH;
        v.pdispVal = window;  // the reference goes with the VARIANT
      } else {
        v.vt = VT_NULL;
      }
      PushVariant(s, v);
      VariantClear(&v);
    }
    duk_push_boolean(ctx, sender == own);
    rc = duk_pcall(ctx, 4);
  }
  // A message that cannot be copied is the sender's error.
  if (rc != DUK_EXEC_SUCCESS) ThrowValueFromNative(ctx);
  return 0;
}

// Hands a posted message to the page as a task of its own: data is copied (no object of the
// sender's is handed over), a function cannot be sent.
constexpr const char kMessageDelivery[] =
    "(function (w) {"
    "  return function (message, origin, caller, same) {"
    "    if (typeof message === 'function') throw new Error('DataCloneError: a function cannot be posted');"
    "    var data = message !== null && typeof message === 'object' ? JSON.parse(JSON.stringify(message)) : message;"
    "    var source = same || caller === null ? caller :"
    "      Object.freeze({postMessage: function (m, o) { caller.postMessage(m, o); }});"
    "    w.setTimeout(function () {"
    "      var e = w.document.createEvent('HTMLEvents');"
    "      e.initEvent('message', false, false);"
    "      e.data = data; e.origin = origin; e.source = source; e.lastEventId = '';"
    "      w.dispatchEvent(e);"
    "    }, 0);"
    "  };"
    "})";

duk_ret_t PrintPage(duk_context* ctx) {
  EngineState* s = StateOf(ctx);
  if (s->windowSite != nullptr) s->windowSite->PrintPage();
  return 0;
}

// window.status keeps whatever the page puts there, as a page's own global of that name
// would (older pages keep their own values under it); only a text, number or boolean is a
// status text the browser hears of.
constexpr const char kStatusValue[] = "\xFF" "statusValue";

duk_ret_t GetStatus(duk_context* ctx) {
  duk_push_global_object(ctx);
  if (!duk_get_prop_string(ctx, -1, kStatusValue)) {
    duk_pop(ctx);
    duk_push_string(ctx, "");
  }
  return 1;
}

duk_ret_t SetStatus(duk_context* ctx) {
  EngineState* s = StateOf(ctx);
  duk_push_global_object(ctx);
  duk_dup(ctx, 0);
  duk_put_prop_string(ctx, -2, kStatusValue);
  duk_pop(ctx);
  if (duk_is_string(ctx, 0) || duk_is_number(ctx, 0) || duk_is_boolean(ctx, 0)) {
    s->statusText = WideToUtf8(ArgText(ctx, 0));
    if (s->windowSite != nullptr) s->windowSite->StatusTextChanged(s->statusText);
  }
  return 0;
}

duk_ret_t ExecScript(duk_context* ctx) {
  char message[kMessageSize];
  int rc = ExecScriptBody(ctx, message);
  if (rc < 0) ThrowFromNative(ctx, DUK_ERR_ERROR, message);
  return 0;
}

// ---- timers ----

thread_local std::unordered_map<uintptr_t, EngineState*> tTimerOwners;

int RunTimersCounted(EngineState* s);

void PlatformTimerProc(HWND, UINT, UINT_PTR id, DWORD) {
  auto it = tTimerOwners.find(id);
  if (it == tTimerOwners.end()) return;
  EngineState* s = it->second;
  // What the callbacks changed is shown by the host, which did not see them run.
  if (RunTimersCounted(s) > 0 && s->alive && !s->abandoned && s->timersRan) {
    std::function<void()> ran = s->timersRan;
    ran();
  }
}

duk_ret_t AddTimer(duk_context* ctx, bool repeat) {
  EngineState* s = StateOf(ctx);
  duk_idx_t argc = duk_get_top(ctx);
  if (argc < 1 || (!duk_is_callable(ctx, 0) && !duk_is_string(ctx, 0))) {
    ThrowFromNative(ctx, DUK_ERR_TYPE_ERROR, "timer callback must be a function or a text");
  }
  double delay = argc > 1 ? duk_to_number(ctx, 1) : 0;
  if (!(delay >= 0)) delay = 0;
  if (delay > 2147483647.0) delay = 2147483647.0;
  duk_push_array(ctx);
  duk_dup(ctx, 0);
  duk_put_prop_index(ctx, -2, 0);
  for (duk_idx_t i = 2; i < argc; ++i) {
    duk_dup(ctx, i);
    duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(i - 1));
  }
  uint32_t slot = StashPut(s, -1);
  duk_pop(ctx);
  uint32_t interval = static_cast<uint32_t>(delay);
  if (repeat && interval == 0) interval = 1;  // an interval of 0 would starve the loop
  EngineTimer timer{s->nextTimerId++, Now(s) + interval, interval, repeat, slot};
  if (s->timersStopped) {
    StashDrop(s, slot);  // the page is gone: its id is answered, nothing runs
  } else {
    s->timers.push_back(timer);
    ArmPlatformTimer(s);
  }
  duk_push_uint(ctx, timer.id);
  return 1;
}

duk_ret_t SetTimeout(duk_context* ctx) { return AddTimer(ctx, false); }
duk_ret_t SetInterval(duk_context* ctx) { return AddTimer(ctx, true); }

duk_ret_t ClearTimer(duk_context* ctx) {
  EngineState* s = StateOf(ctx);
  uint32_t id = duk_to_uint32(ctx, 0);
  auto it = std::find_if(s->timers.begin(), s->timers.end(),
                         [id](const EngineTimer& t) { return t.id == id; });
  if (it != s->timers.end()) {
    StashDrop(s, it->slot);
    s->timers.erase(it);
    ArmPlatformTimer(s);
  }
  return 0;
}

void RunOneTimer(EngineState* s, const EngineTimer& timer) {
  duk_context* ctx = s->ctx;
  duk_idx_t base = duk_get_top(ctx);
  StashPush(s, timer.slot);
  duk_get_prop_index(ctx, -1, 0);
  if (duk_is_string(ctx, -1)) {
    duk_size_t length = 0;
    const char* code = duk_get_lstring(ctx, -1, &length);
    std::string text(code, length);
    duk_set_top(ctx, base);
    // Its lines are those of the timer's own text.
    if (FAILED(RunProgram(s, text, nullptr, nullptr))) TellHostOfScriptError(s);
    return;
  }
  duk_push_undefined(ctx);  // this
  duk_size_t length = duk_get_length(ctx, base);
  for (duk_size_t i = 1; i < length; ++i) duk_get_prop_index(ctx, base, static_cast<duk_uarridx_t>(i));
  duk_idx_t count = static_cast<duk_idx_t>(length > 0 ? length - 1 : 0);
  const bool failed = SafeCall(ctx, count) != DUK_EXEC_SUCCESS;
  if (failed) ReportScriptError(s, nullptr);
  RestoreTop(s, base);
  if (failed) TellHostOfScriptError(s);  // a timer's error has no caller to hear it
}

int RunTimersCounted(EngineState* s) {
  if (!s->alive) return 0;
  DrainReleases(s);
  uint64_t now = Now(s);
  std::vector<EngineTimer> due;
  for (const EngineTimer& t : s->timers) {
    if (t.due <= now) due.push_back(t);
  }
  std::sort(due.begin(), due.end(), [](const EngineTimer& a, const EngineTimer& b) {
    return a.due != b.due ? a.due < b.due : a.id < b.id;
  });
  int run = 0;
  for (const EngineTimer& snapshot : due) {
    auto it = std::find_if(s->timers.begin(), s->timers.end(),
                           [&](const EngineTimer& t) { return t.id == snapshot.id; });
    if (it == s->timers.end()) continue;  // cleared by an earlier callback
    EngineTimer timer = *it;
    if (timer.repeat) {
      it->due = now + timer.interval;
    } else {
      s->timers.erase(it);
    }
    RunOneTimer(s, timer);
    ++run;
    // A run stopped in the heap's own code leaves the heap as it is, its timers with it.
    if (s->abandoned) return run;
    if (!timer.repeat) StashDrop(s, timer.slot);
  }
  ArmPlatformTimer(s);
  return run;
}


// The event object carries both models a page may use: returnValue and cancelBubble, and
// preventDefault, stopPropagation and the phase members; the document sets target,
// currentTarget and eventPhase as the event travels.
// DOM exceptions: the DOMException interface with the codes of the DOM Core tables, and the
// function that makes the exception a failed DOM call throws (code, message, file, line): an
// error object (so a page's error report shows its message and line) of the interface, its
// name the code's constant name.
constexpr const char kDomExceptions[] =
    "(function () {"
    "  var names = ['INDEX_SIZE_ERR', 'DOMSTRING_SIZE_ERR', 'HIERARCHY_REQUEST_ERR', 'WRONG_DOCUMENT_ERR',"
    "    'INVALID_CHARACTER_ERR', 'NO_DATA_ALLOWED_ERR', 'NO_MODIFICATION_ALLOWED_ERR', 'NOT_FOUND_ERR',"
    "    'NOT_SUPPORTED_ERR', 'INUSE_ATTRIBUTE_ERR', 'INVALID_STATE_ERR', 'SYNTAX_ERR',"
    "    'INVALID_MODIFICATION_ERR', 'NAMESPACE_ERR', 'INVALID_ACCESS_ERR', 'VALIDATION_ERR',"
    "    'TYPE_MISMATCH_ERR'];"
    "  function DOMException() { throw new TypeError('DOMException is not a constructor'); }"
    "  var proto = Object.create(Error.prototype);"
    "  for (var i = 0; i < names.length; i++) {"
    "    Object.defineProperty(DOMException, names[i], {value: i + 1, enumerable: true});"
    "    Object.defineProperty(proto, names[i], {value: i + 1, enumerable: true});"
    "  }"
    "  Object.defineProperty(proto, 'constructor', {value: DOMException, writable: true, configurable: true});"
    "  Object.defineProperty(proto, 'toString', {value: function () { return 'Error: ' + this.message; },"
    "    writable: true, configurable: true});"
    "  DOMException.prototype = proto;"
    "  function make(code, message, file, line) {"
    "    var e = Object.create(proto);"
    "    var own = {code: code, name: names[code - 1] || 'DOMException', message: message,"
    "      fileName: file, lineNumber: line, description: message};"
    "    for (var k in own) {"
    "      Object.defineProperty(e, k, {value: own[k], writable: true, configurable: true,"
    "                                   enumerable: k !== 'fileName' && k !== 'lineNumber'});"
    "    }"
    "    return e;"
    "  }"
    "  make.DOMException = DOMException;"
    "  return make;"
    "})()";

// The event interfaces of the mode (Event, UIEvent, MouseEvent, KeyboardEvent...) on the
// window, and the function that makes an event object of the interface its kind or type gives
// (createEvent's kind; else "click" is a MouseEvent, "keydown" a KeyboardEvent...). What every
// event carries is its own: type and phase, both models' flags, the target members the
// document sets as the event travels; mouse and key events also the modifier keys.
constexpr const char kEventFactory[] =
    "(function (global) {"
    "  function make(name, parent) {"
    "    var ctor = Function('return function ' + name +"
    "      '() { throw new TypeError(\"Object doesn\\'t support this action\"); }')();"
    "    var proto = Object.create(parent ? parent.prototype : Object.prototype);"
    "    Object.defineProperty(proto, Symbol.toStringTag, {value: name, configurable: true});"
    "    Object.defineProperty(proto, 'constructor', {value: ctor, writable: true, configurable: true});"
    "    Object.defineProperty(ctor, 'prototype', {value: proto, writable: false});"
    "    Object.defineProperty(global, name, {value: ctor, writable: true, configurable: true});"
    "    return ctor;"
    "  }"
    "  var Event = make('Event'), UIEvent = make('UIEvent', Event), MouseEvent = make('MouseEvent', UIEvent),"
    "    KeyboardEvent = make('KeyboardEvent', UIEvent), FocusEvent = make('FocusEvent', UIEvent),"
    "    WheelEvent = make('WheelEvent', MouseEvent), MouseWheelEvent = make('MouseWheelEvent', MouseEvent),"
    "    TextEvent = make('TextEvent', UIEvent), CustomEvent = make('CustomEvent', Event);"
    "  var phases = {CAPTURING_PHASE: 1, AT_TARGET: 2, BUBBLING_PHASE: 3};"
    "  for (var p in phases) {"
    "    Object.defineProperty(Event, p, {value: phases[p], enumerable: true});"
    "    Object.defineProperty(Event.prototype, p, {value: phases[p], enumerable: true});"
    "  }"
    "  var methods = {"
    "    setAttribute: function (name, value) { this.__attributes[name] = value; },"
    "    getAttribute: function (name) {"
    "      return Object.prototype.hasOwnProperty.call(this.__attributes, name) ? this.__attributes[name] : null; },"
    "    removeAttribute: function (name) { return delete this.__attributes[name]; },"
    "    preventDefault: function () {"
    "      if (this.cancelable) { this.defaultPrevented = true; this.returnValue = false; } },"
    "    stopPropagation: function () { this.cancelBubble = true; },"
    "    stopImmediatePropagation: function () { this.cancelBubble = true; this.__stopNow = true; },"
    "    initEvent: function (type, bubbles, cancelable) {"
    "      this.type = String(type); this.bubbles = !!bubbles; this.cancelable = !!cancelable; }"
    "  };"
    "  for (var m in methods) Object.defineProperty(Event.prototype, m, {value: methods[m], writable: true, configurable: true});"
    "  function method(ctor, name, f) {"
    "    Object.defineProperty(ctor.prototype, name, {value: f, writable: true, configurable: true}); }"
    "  method(UIEvent, 'initUIEvent', function (type, bubbles, cancelable, view, detail) {"
    "    this.initEvent(type, bubbles, cancelable); this.view = view; this.detail = detail; });"
    "  method(CustomEvent, 'initCustomEvent', function (type, bubbles, cancelable, detail) {"
    "    this.initEvent(type, bubbles, cancelable); this.detail = detail; });"
    "  method(MouseEvent, 'initMouseEvent', function (type, bubbles, cancelable, view, detail, screenX, screenY,"
    "      clientX, clientY, ctrlKey, altKey, shiftKey, metaKey, button, relatedTarget) {"
    "    this.initUIEvent(type, bubbles, cancelable, view, detail);"
    "    this.screenX = screenX; this.screenY = screenY; this.clientX = clientX; this.clientY = clientY;"
    "    this.ctrlKey = !!ctrlKey; this.altKey = !!altKey; this.shiftKey = !!shiftKey;"
    "    this.metaKey = !!metaKey; this.button = button; this.relatedTarget = relatedTarget;"
    "    this.which = button + 1; });"
    "  method(KeyboardEvent, 'initKeyboardEvent', function (type, bubbles, cancelable, view, key, location,"
    "      modifiers, repeat, locale) {"
    "    this.initUIEvent(type, bubbles, cancelable, view, 0); this.key = key; this.location = location;"
    "    var words = ' ' + String(modifiers || '') + ' ';"
    "    this.ctrlKey = words.indexOf(' Control ') >= 0; this.altKey = words.indexOf(' Alt ') >= 0;"
    "    this.shiftKey = words.indexOf(' Shift ') >= 0; this.metaKey = words.indexOf(' Meta ') >= 0;"
    "    this.repeat = !!repeat; this.locale = locale; });"
    "  method(KeyboardEvent, 'getModifierState', function (key) {"
    "    return key == 'Control' ? !!this.ctrlKey : key == 'Alt' ? !!this.altKey : key == 'Shift' ? !!this.shiftKey :"
    "      key == 'Meta' || key == 'Win' ? !!this.metaKey : false; });"
    "  method(MouseEvent, 'getModifierState', KeyboardEvent.prototype.getModifierState);"
    "  var kinds = {event: Event, events: Event, htmlevents: Event, uievent: UIEvent, uievents: UIEvent,"
    "    mouseevent: MouseEvent, mouseevents: MouseEvent, keyboardevent: KeyboardEvent, customevent: CustomEvent,"
    "    focusevent: FocusEvent, textevent: TextEvent, wheelevent: WheelEvent};"
    "  function byType(type) {"
    "    if (/^(click|dblclick|contextmenu|mouse(down|up|move|over|out|enter|leave))$/.test(type)) return MouseEvent;"
    "    if (type == 'mousewheel') return MouseWheelEvent;"
    "    if (/^key(down|up|press)$/.test(type)) return KeyboardEvent;"
    "    if (/^(focus|blur|focusin|focusout)$/.test(type)) return FocusEvent;"
    "    if (/^(scroll|resize|select|load|unload|abort|error)$/.test(type)) return UIEvent;"
    "    return Event;"
    "  }"
    "  return function (type, kind) {"
    "    var ctor = kind ? kinds[String(kind).toLowerCase()] || Event : byType(type);"
    "    var e = Object.create(ctor.prototype);"
    "    var own = {type: type, returnValue: undefined, cancelBubble: false, srcElement: null, target: null,"
    "      currentTarget: null, eventPhase: 0, bubbles: true, cancelable: true, defaultPrevented: false,"
    "      timeStamp: new Date().getTime(), detail: 0};"
    "    for (var k in own) e[k] = own[k];"
    "    if (ctor === MouseEvent || ctor === KeyboardEvent || ctor === MouseWheelEvent || ctor === WheelEvent) {"
    "      e.ctrlKey = false; e.altKey = false; e.shiftKey = false; e.metaKey = false;"
    "    }"
    "    Object.defineProperty(e, '__stopNow', {value: false, writable: true, enumerable: false});"
    "    Object.defineProperty(e, '__attributes', {value: {}, writable: true, enumerable: false});"
    "    return e;"
    "  };"
    "})";

// Dates written as browsers read them. The engine reads only ISO 8601 texts, and an ISO date
// and time without a zone as UTC; pages (and the libraries that sort and parse dates for them)
// hand Date the texts people and servers write: "July 4, 2021 10:30 PM", "4 Jul 2021",
// "Sun, 04 Jul 2021 09:06:07 GMT", "07/04/2021" (month first), "2021/07/04 10:00". Such texts are
// read here, an ISO date and time without a zone as local time, a date alone as UTC; a text
// nobody reads stays an invalid date. A date is written as browsers write it too: the engine's
// own texts ("2021-07-04 09:06:07.000+01:00", and "...Z" for toUTCString) are read by no
// server or cookie jar and shown to no user so; toString gives "Sun Jul 04 2021 09:06:07
// GMT+0100" (the zone's name, which browsers add in brackets, left out), toUTCString the
// HTTP form "Sun, 04 Jul 2021 08:06:07 GMT". Date is the engine's own otherwise (its prototype,
// its instances, its functions).
constexpr const char kDateTexts[] = R"js((function (global) {
  var NativeDate = global.Date, nativeParse = NativeDate.parse;
  var months = ['jan', 'feb', 'mar', 'apr', 'may', 'jun', 'jul', 'aug', 'sep', 'oct', 'nov', 'dec'];
  function fullYear(text) {
    var y = +text;
    return text.length > 2 ? y : y < 50 ? 2000 + y : 1900 + y;
  }
  function parse(value) {
    var text = String(value), m;
    var iso = /^\s*(\d{4})-(\d\d)-(\d\d)[T ](\d\d):(\d\d)(?::(\d\d)(?:\.(\d{1,9}))?)?\s*$/.exec(text);
    if (iso) {
      return new NativeDate(+iso[1], iso[2] - 1, +iso[3], +iso[4], +iso[5], +(iso[6] || 0),
                            iso[7] ? Math.floor(+('0.' + iso[7]) * 1000) : 0).getTime();
    }
    var known = nativeParse(text);
    if (!isNaN(known)) return known;
    var s = ' ' + text.replace(/\([^)]*\)/g, ' ').toLowerCase() + ' ';
    var hour = 0, minute = 0, second = 0, ms = 0, offset = null;
    m = /\s(\d{1,2}):(\d\d)(?::(\d\d)(?:\.(\d{1,9}))?)?\s*(am|pm|a\.m\.|p\.m\.)?(?:\s*(?:gmt|utc|ut|z)?\s*(?:([+-])(\d\d):?(\d\d))?)?/.exec(s);
    if (m) {
      hour = +m[1]; minute = +m[2]; second = +(m[3] || 0);
      ms = m[4] ? Math.floor(+('0.' + m[4]) * 1000) : 0;
      if (m[5]) {
        if (hour < 1 || hour > 12) return NaN;
        hour = hour % 12 + (m[5].charAt(0) == 'p' ? 12 : 0);
      }
      if (m[6]) offset = (m[6] == '-' ? -1 : 1) * (+m[7] * 60 + +m[8]);
      else if (/(gmt|utc|ut|z)\s*$/.test(m[0])) offset = 0;
      s = s.slice(0, m.index) + ' ' + s.slice(m.index + m[0].length);
    }
    if (offset === null && /\s(gmt|utc|ut|z)\s/.test(s)) offset = 0;
    var year, month, day;
    m = /\b(jan|feb|mar|apr|may|jun|jul|aug|sep|oct|nov|dec)[a-z]*\.?/.exec(s);
    if (m) {
      month = months.indexOf(m[1]) + 1;
      var numbers = s.slice(0, m.index).concat(' ', s.slice(m.index + m[0].length)).match(/\d+/g) || [];
      if (numbers.length != 2) return NaN;
      var yearFirst = numbers[0].length > 2 || +numbers[0] > 31;
      year = fullYear(numbers[yearFirst ? 0 : 1]);
      day = +numbers[yearFirst ? 1 : 0];
    } else {
      m = /(\d{1,4})[\/.-](\d{1,2})[\/.-](\d{1,4})/.exec(s);
      if (!m) return NaN;
      if (m[1].length > 2) {
        year = +m[1]; month = +m[2]; day = +m[3];
      } else {
        month = +m[1]; day = +m[2]; year = fullYear(m[3]);
      }
    }
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return NaN;
    if (offset !== null) return NativeDate.UTC(year, month - 1, day, hour, minute, second, ms) - offset * 60000;
    return new NativeDate(year, month - 1, day, hour, minute, second, ms).getTime();
  }
  function Date(year, month, day, hours, minutes, seconds, ms) {
    if (!(this instanceof Date)) return NativeDate();
    switch (arguments.length) {
      case 0: return new NativeDate();
      case 1: return new NativeDate(typeof year == 'string' ? parse(year) : year);
      case 2: return new NativeDate(year, month);
      case 3: return new NativeDate(year, month, day);
      case 4: return new NativeDate(year, month, day, hours);
      case 5: return new NativeDate(year, month, day, hours, minutes);
      case 6: return new NativeDate(year, month, day, hours, minutes, seconds);
      default: return new NativeDate(year, month, day, hours, minutes, seconds, ms);
    }
  }
  var hidden = {writable: true, configurable: true, enumerable: false};
  function define(object, name, value) { hidden.value = value; Object.defineProperty(object, name, hidden); }
  var dayNames = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];
  var monthNames = [];
  for (var m = 0; m < 12; ++m) monthNames.push(months[m].charAt(0).toUpperCase() + months[m].slice(1));
  var proto = NativeDate.prototype, timeOf = proto.getTime;
  function two(n) { return (n < 10 ? '0' : '') + n; }
  function yearText(y) {
    var t = String(Math.abs(y));
    while (t.length < 4) t = '0' + t;
    return (y < 0 ? '-' : '') + t;
  }
  function clock(h, m, s) { return two(h) + ':' + two(m) + ':' + two(s); }
  function dateText(d) {
    return dayNames[d.getDay()] + ' ' + monthNames[d.getMonth()] + ' ' + two(d.getDate()) + ' ' + yearText(d.getFullYear());
  }
  function timeText(d) {
    var east = -d.getTimezoneOffset(), away = Math.abs(east);
    return clock(d.getHours(), d.getMinutes(), d.getSeconds()) + ' GMT' + (east < 0 ? '-' : '+') +
           two(Math.floor(away / 60)) + two(away % 60);
  }
  // Each throws for a `this` that is no date, as the engine's own do (getTime checks it).
  function written(form) {
    return function () { return isNaN(timeOf.call(this)) ? 'Invalid Date' : form(this); };
  }
  var utcText = written(function (d) {
    return dayNames[d.getUTCDay()] + ', ' + two(d.getUTCDate()) + ' ' + monthNames[d.getUTCMonth()] + ' ' +
           yearText(d.getUTCFullYear()) + ' ' + clock(d.getUTCHours(), d.getUTCMinutes(), d.getUTCSeconds()) + ' GMT';
  });
  define(proto, 'toString', written(function (d) { return dateText(d) + ' ' + timeText(d); }));
  define(proto, 'toDateString', written(dateText));
  define(proto, 'toTimeString', written(timeText));
  define(proto, 'toUTCString', utcText);
  define(proto, 'toGMTString', utcText);
  Object.defineProperty(Date, 'prototype', {value: NativeDate.prototype});
  define(NativeDate.prototype, 'constructor', Date);
  define(Date, 'parse', parse);
  define(Date, 'UTC', NativeDate.UTC);
  define(Date, 'now', NativeDate.now);
  define(global, 'Date', Date);
}))js";

// window.getSelection(): the document's selection of the page's text, as the user made it
// (a text field's own selection stays the field's). One object per window, as each call returns
// the same; what it answers is read from the page at each look. Its one range, when there is
// one, is a plain record of the selection's ends as they were when it was asked for.
constexpr const char kSelection[] =
    "(function (global, domError, state, clear) {"
    "  function Selection() { throw new TypeError('Selection is not a constructor'); }"
    "  var proto = Selection.prototype, none = function () {};"
    "  function collapsed(s) { return !s || (s[0] === s[2] && s[1] === s[3]); }"
    "  var getters = {"
    "    anchorNode: function () { var s = state(); return s ? s[0] : null; },"
    "    anchorOffset: function () { var s = state(); return s ? s[1] : 0; },"
    "    focusNode: function () { var s = state(); return s ? s[2] : null; },"
    "    focusOffset: function () { var s = state(); return s ? s[3] : 0; },"
    "    isCollapsed: function () { return collapsed(state()); },"
    "    rangeCount: function () { return state() ? 1 : 0; },"
    "    type: function () { var s = state(); return !s ? 'None' : collapsed(s) ? 'Caret' : 'Range'; }};"
    "  var methods = {addRange: none, removeRange: function () { clear(); }, removeAllRanges: function () { clear(); },"
    "    empty: function () { clear(); }, collapse: none, collapseToStart: none, collapseToEnd: none,"
    "    selectAllChildren: none, extend: none, deleteFromDocument: none,"
    "    containsNode: function () { return false; },"
    "    getRangeAt: function (index) {"
    "      var s = state();"
    "      if (!s || index != 0) throw domError(1, 'Index or size is negative or greater than the allowed amount');"
    "      var start = s[5] ? 2 : 0, end = s[5] ? 0 : 2, text = s[4];"
    "      return {startContainer: s[start], startOffset: s[start + 1], endContainer: s[end], endOffset: s[end + 1],"
    "        collapsed: collapsed(s), toString: function () { return text; }};"
    "    },"
    "    toString: function () { var s = state(); return s ? s[4] : ''; }};"
    "  for (var g in getters) Object.defineProperty(proto, g, {get: getters[g], configurable: true});"
    "  for (var m in methods) Object.defineProperty(proto, m, {value: methods[m], writable: true, configurable: true});"
    "  var selection = Object.create(proto);"
    "  Object.defineProperty(global, 'Selection', {value: Selection, writable: true, configurable: true});"
    "  Object.defineProperty(global, 'getSelection', {value: function getSelection() { return selection; },"
    "    writable: true, configurable: true});"
    "})";

}  // namespace

void ArmPlatformTimer(EngineState* s) {
  if (s->platformTimer) {
    KillTimer(nullptr, s->platformTimer);
    tTimerOwners.erase(s->platformTimer);
    s->platformTimer = 0;
  }
  if (s->timers.empty() || !s->alive) return;
  uint64_t now = Now(s);
  uint64_t next = UINT64_MAX;
  for (const EngineTimer& t : s->timers) next = std::min(next, t.due);
  uint64_t delay = next > now ? next - now : 0;
  if (delay > 0x7FFFFFFF) delay = 0x7FFFFFFF;
  UINT_PTR id = SetTimer(nullptr, 0, static_cast<UINT>(delay), PlatformTimerProc);
  if (id) {
    s->platformTimer = id;
    tTimerOwners[id] = s;
  }
}

void DisarmPlatformTimer(EngineState* s) {
  if (s->platformTimer) {
    KillTimer(nullptr, s->platformTimer);
    tTimerOwners.erase(s->platformTimer);
    s->platformTimer = 0;
  }
}

static duk_ret_t JavaEnabled(duk_context* ctx) {
  duk_push_false(ctx);  // the container runs no applets
  return 1;
}

// window.navigator: the user agent the container gives its browsers, in the container's locale.
// The members read only; a page's writes to them change nothing.
static void InstallNavigator(duk_context* ctx) {
  const std::string userAgent = VYR_BROWSER_USER_AGENT;
  const std::string appVersion = userAgent.substr(userAgent.find('/') + 1);
  struct Text {
    const char* name;
    std::string value;
  };
  const Text texts[] = {
      {"userAgent", userAgent}, {"appVersion", appVersion},  {"appName", "Netscape"},
      {"platform", "Win32"},    {"language", "en-us"},       {"userLanguage", "en-us"},
      {"browserLanguage", "en-us"}, {"systemLanguage", "en-us"}, {"appCodeName", "Mozilla"},
      {"appMinorVersion", "0"},  {"cpuClass", "x86"},
  };
  duk_push_object(ctx);
  const duk_uint_t readOnly = DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_HAVE_WRITABLE | DUK_DEFPROP_SET_ENUMERABLE;
  for (const Text& t : texts) {
    duk_push_string(ctx, t.name);
    duk_push_lstring(ctx, t.value.data(), t.value.size());
    duk_def_prop(ctx, -3, readOnly);
  }
  for (const char* flag : {"cookieEnabled", "onLine"}) {
    duk_push_string(ctx, flag);
    duk_push_true(ctx);
    duk_def_prop(ctx, -3, readOnly);
  }
  duk_push_c_function(ctx, Native<JavaEnabled>, 0);
  duk_put_prop_string(ctx, -2, "javaEnabled");
  duk_put_prop_string(ctx, -2, "navigator");
}

// window.screen: the primary monitor's size and the part of it left to windows, read when
// asked (monitors come and go); the colour depth of the display's visuals and the system's
// 96 dots an inch.
static duk_ret_t ScreenMember(duk_context* ctx) {
  const int member = duk_get_current_magic(ctx);
  if (member >= 4) {
    duk_push_int(ctx, member == 4 ? 24 : 96);
    return 1;
  }
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoA(MonitorFromWindow(nullptr, MONITOR_DEFAULTTOPRIMARY), &info)) {
    info.rcMonitor = info.rcWork = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  }
  const RECT& r = member < 2 ? info.rcMonitor : info.rcWork;
  duk_push_int(ctx, member % 2 == 0 ? r.right - r.left : r.bottom - r.top);
  return 1;
}

static void InstallScreen(duk_context* ctx) {
  duk_push_object(ctx);
  const struct {
    const char* name;
    int member;
  } members[] = {{"width", 0},       {"height", 1},      {"availWidth", 2},  {"availHeight", 3},
                 {"colorDepth", 4},  {"pixelDepth", 4},  {"deviceXDPI", 5},  {"deviceYDPI", 5},
                 {"logicalXDPI", 5}, {"logicalYDPI", 5}};
  for (const auto& m : members) {
    duk_push_string(ctx, m.name);
    duk_push_c_function(ctx, Native<ScreenMember>, 0);
    duk_set_magic(ctx, -1, m.member);
    duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_GETTER | DUK_DEFPROP_SET_ENUMERABLE);
  }
  duk_put_prop_string(ctx, -2, "screen");
}

// window.history: moves through the pages the window showed, through the window's host, when
// the running script has returned; length counts them.
static duk_ret_t HistoryGo(duk_context* ctx) {
  EngineState* s = StateOf(ctx);
  const int magic = duk_get_current_magic(ctx);
  const double steps = magic != 0 ? magic : duk_is_undefined(ctx, 0) ? 0 : duk_to_number(ctx, 0);
  if (s->windowSite != nullptr && std::isfinite(steps) && std::abs(steps) < 1e6) {
    s->windowSite->TravelHistory(static_cast<int>(steps));
  }
  return 0;
}

static duk_ret_t HistoryLength(duk_context* ctx) {
  EngineState* s = StateOf(ctx);
  duk_push_int(ctx, s->windowSite != nullptr ? s->windowSite->HistoryLength() : 1);
  return 1;
}

static void InstallHistory(duk_context* ctx) {
  duk_push_object(ctx);
  const struct {
    const char* name;
    int steps;  // 0: the argument's
    duk_idx_t args;
  } moves[] = {{"back", -1, 0}, {"forward", 1, 0}, {"go", 0, 1}};
  for (const auto& m : moves) {
    duk_push_c_function(ctx, Native<HistoryGo>, m.args);
    duk_set_magic(ctx, -1, m.steps);
    duk_put_prop_string(ctx, -2, m.name);
  }
  duk_push_string(ctx, "length");
  duk_push_c_function(ctx, Native<HistoryLength>, 0);
  duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_GETTER | DUK_DEFPROP_SET_ENUMERABLE);
  duk_put_prop_string(ctx, -2, "history");
}

void InstallWindowObject(EngineState* s) {
  duk_context* ctx = s->ctx;
  duk_push_global_object(ctx);
  duk_push_global_object(ctx);
  duk_put_prop_string(ctx, -2, "window");
  duk_push_global_object(ctx);
  duk_put_prop_string(ctx, -2, "self");
  struct Entry {
    const char* name;
    duk_c_function function;
    duk_idx_t args;
  };
  const Entry entries[] = {
      {"alert", Native<Alert>, 1},
      {"confirm", Native<Confirm>, 1},
      {"prompt", Native<Prompt>, 2},
      {"execScript", Native<ExecScript>, 2},
      {"setTimeout", Native<SetTimeout>, DUK_VARARGS},
      {"setInterval", Native<SetInterval>, DUK_VARARGS},
      {"clearTimeout", Native<ClearTimer>, 1},
      {"clearInterval", Native<ClearTimer>, 1},
      {"open", Native<Open>, 3},
      {"close", Native<Close>, 0},
      {"focus", Native<FocusWindow>, 0},
      {"blur", Native<BlurWindow>, 0},
      {"print", Native<PrintPage>, 0},
      {"postMessage", Native<PostMessage>, 2},
  };
  for (const Entry& e : entries) {
    duk_push_c_function(ctx, e.function, e.args);
    duk_put_prop_string(ctx, -2, e.name);
  }
  duk_push_object(ctx);
  const char* const clipboard[] = {"getData", "setData", "clearData"};
  for (int i = 0; i < 3; ++i) {
    duk_push_c_function(ctx, Native<ClipboardCall>, i == 1 ? 2 : 1);
    duk_set_magic(ctx, -1, i);
    duk_put_prop_string(ctx, -2, clipboard[i]);
  }
  duk_put_prop_string(ctx, -2, "clipboardData");
  const char* const dialogs[] = {"showModalDialog", "showModelessDialog"};
  for (int i = 0; i < 2; ++i) {
    duk_push_c_function(ctx, Native<ShowDialog>, 3);
    duk_set_magic(ctx, -1, i);
    duk_put_prop_string(ctx, -2, dialogs[i]);
  }
  const char* const places[] = {"moveTo", "resizeTo"};
  for (int i = 0; i < 2; ++i) {
    duk_push_c_function(ctx, Native<PlaceWindow>, 2);
    duk_set_magic(ctx, -1, i);
    duk_put_prop_string(ctx, -2, places[i]);
  }
  const char* const rect[] = {"screenX", "screenY", "outerWidth", "outerHeight"};
  for (int i = 0; i < 4; ++i) {
    duk_push_string(ctx, rect[i]);
    duk_push_c_function(ctx, Native<WindowRectMember>, 0);
    duk_set_magic(ctx, -1, i);
    duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_GETTER | DUK_DEFPROP_SET_ENUMERABLE | DUK_DEFPROP_SET_CONFIGURABLE);
  }
  duk_push_string(ctx, "status");
  duk_push_c_function(ctx, Native<GetStatus>, 0);
  duk_push_c_function(ctx, Native<SetStatus>, 1);
  duk_def_prop(ctx, -4, DUK_DEFPROP_HAVE_GETTER | DUK_DEFPROP_HAVE_SETTER | DUK_DEFPROP_SET_ENUMERABLE |
                            DUK_DEFPROP_SET_CONFIGURABLE);
  InstallNavigator(ctx);
  InstallScreen(ctx);
  InstallHistory(ctx);
  duk_push_null(ctx);
  duk_put_prop_string(ctx, -2, "external");
  duk_push_null(ctx);
  duk_put_prop_string(ctx, -2, "event");
  duk_pop(ctx);
  duk_eval_string(ctx, kMessageDelivery);
  duk_push_global_object(ctx);
  duk_call(ctx, 1);
  s->messageDeliverySlot = StashPut(s, -1);
  duk_pop(ctx);
  duk_eval_string(ctx, kEventFactory);
  duk_push_global_object(ctx);
  duk_call(ctx, 1);
  s->eventFactorySlot = StashPut(s, -1);
  duk_pop(ctx);
  duk_eval_string(ctx, kDomExceptions);
  s->domExceptionSlot = StashPut(s, -1);
  duk_push_global_object(ctx);
  duk_get_prop_string(ctx, -2, "DOMException");
  duk_put_prop_string(ctx, -2, "DOMException");
  duk_pop(ctx);
  duk_eval_string(ctx, kDateTexts);
  duk_push_global_object(ctx);
  duk_call(ctx, 1);
  duk_pop(ctx);
  duk_eval_string(ctx, kSelection);
  duk_push_global_object(ctx);
  duk_dup(ctx, -3);
  duk_push_c_function(ctx, Native<SelectionState>, 0);
  duk_push_c_function(ctx, Native<SelectionClear>, 0);
  duk_call(ctx, 4);
  duk_pop_2(ctx);
}

bool OfferErrorToPage(EngineState* s, const std::string& message, const std::string& source, int line) {
  if (s->offeringError || s->ctx == nullptr || s->abandoned) return false;
  duk_context* ctx = s->ctx;
  const duk_idx_t base = duk_get_top(ctx);
  // An error raised by a handler of errors goes to the host.
  s->offeringError = true;
  bool handled = false;
  duk_push_global_object(ctx);
  duk_push_literal(ctx, "onerror");
  if (SafeGet(ctx) == DUK_EXEC_SUCCESS && duk_is_callable(ctx, -1)) {
    duk_push_global_object(ctx);  // this: the window
    duk_push_lstring(ctx, message.data(), message.size());
    duk_push_lstring(ctx, source.data(), source.size());
    duk_push_int(ctx, line);
    handled = SafeCall(ctx, 3) == DUK_EXEC_SUCCESS && duk_to_boolean(ctx, -1);
  }
  RestoreTop(s, base);
  // Every handler hears it, whether or not one before kept it.
  if (s->errorListeners && !s->abandoned && s->errorListeners(CesuToU16(message.data(), message.size()), source, line)) {
    handled = true;
  }
  s->offeringError = false;
  return handled;
}

bool ScriptEngine::ConfirmWithUser(const std::u16string& text) {
  return OnOwnerThread() && AskToConfirm(state_.get(), text);
}

void ScriptEngine::RefuseDialogs() { state_->dialogsRefused = true; }

void ScriptEngine::StopTimers() {
  if (!OnOwnerThread()) return;
  EngineState* s = state_.get();
  s->timersStopped = true;
  // An abandoned heap is never touched again: its callbacks stay where they are.
  if (s->ctx != nullptr && !s->abandoned) {
    for (const EngineTimer& t : s->timers) StashDrop(s, t.slot);
  }
  s->timers.clear();
  DisarmPlatformTimer(s);
}

bool ScriptEngine::OfferErrorToPage(const std::string& message, const std::string& source, int line) {
  if (!OnOwnerThread()) return false;
  return platform::html::OfferErrorToPage(state_.get(), U16ToCesu(platform::Utf8ToWide(message)), source, line);
}

int ScriptEngine::RunDueTimers() {
  if (!OnOwnerThread()) return 0;
  return RunTimersCounted(state_.get());
}

int64_t ScriptEngine::NextTimerDelay() const {
  EngineState* s = state_.get();
  if (s->timers.empty()) return -1;
  uint64_t now = Now(s);
  uint64_t next = UINT64_MAX;
  for (const EngineTimer& t : s->timers) next = std::min(next, t.due);
  return next > now ? static_cast<int64_t>(next - now) : 0;
}

size_t ScriptEngine::TimerCount() const { return state_->timers.size(); }

IDispatchEx* ScriptEngine::CreateEventObject(std::u16string_view type, std::u16string_view kind) {
  if (!OnOwnerThread()) return nullptr;
  EngineState* s = state_.get();
  if (s->abandoned) return nullptr;
  duk_context* ctx = s->ctx;
  duk_idx_t base = duk_get_top(ctx);
  StashPush(s, s->eventFactorySlot);
  duk_push_undefined(ctx);
  PushU16(ctx, type);
  PushU16(ctx, kind);
  IDispatchEx* event = nullptr;
  if (SafeCall(ctx, 2) == DUK_EXEC_SUCCESS) event = NewScriptWrapper(s, -1);
  RestoreTop(s, base);
  return event;
}

HRESULT ScriptEngine::FireEvent(IDispatch* handler, IDispatch* eventObject, VARIANT* result) {
  if (result) VariantInit(result);
  if (!OnOwnerThread()) return E_ACCESSDENIED;
  if (!handler) return E_INVALIDARG;
  VARIANT previous;
  GetGlobal(u"event", &previous);
  VARIANT event;
  VariantInit(&event);
  if (eventObject) {
    event.vt = VT_DISPATCH;
    event.pdispVal = eventObject;
  } else {
    event.vt = VT_NULL;
  }
  SetGlobal(u"event", event);
  VARIANT args[1];
  VariantInit(&args[0]);
  VariantCopy(&args[0], &event);
  DISPPARAMS params{args, nullptr, 1, 0};
  EXCEPINFO info{};
  EngineState* s = state_.get();
  s->lastError.clear();
  s->lastErrorLine = 0;
  s->lastErrorSource.clear();
  HRESULT hr = handler->Invoke(DISPID_VALUE, IID_NULL, LOCALE_EN_US, DISPATCH_METHOD, &params,
                               result, &info, nullptr);
  if (hr == DISP_E_EXCEPTION) {
    // Nobody above an event handler hears its error: the host reports it. A native handler's
    // error has only its description.
    if (s->lastError.empty() && info.bstrDescription != nullptr) {
      s->lastError = U16ToCesu(std::u16string(info.bstrDescription, SysStringLen(info.bstrDescription)));
    }
    if (s->lastError.empty()) s->lastError = "Error";
    TellHostOfScriptError(s);
  }
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrDescription);
  SysFreeString(info.bstrHelpFile);
  VariantClear(&args[0]);
  SetGlobal(u"event", previous);
  VariantClear(&previous);
  return hr;
}

}  // namespace platform::html
