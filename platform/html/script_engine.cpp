// The document's heap: creation on the owner thread, program runs through the conditional
// compiler, global get/set/call and teardown. Refuses every entry from another thread with
// E_ACCESSDENIED and never touches the heap off its thread.
#include "platform/html/script_engine.h"
#include "platform/html/running_scripts.h"

#include "platform/memory.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <vector>

#include "platform/html/engine_internal.h"
#include "platform/kernel.h"
#include "platform/text.h"

namespace platform::html {

namespace {

bool IsScriptLanguage(std::u16string_view language) {
  if (language.empty()) return true;
  return platform::EqualsNoCase(language, u"jscript") || platform::EqualsNoCase(language, u"javascript") ||
         platform::EqualsNoCase(language, u"ecmascript");
}

// Proxies made between collections at the least: a collection walks the whole heap, so it must
// free many results to pay for itself.
constexpr size_t kProxiesBetweenCollections = 4096;

// Duktape.gc() as page script calls it: the collection, then the freed memory back to the system.
// Made without a native mark: while it is inside the engine it holds nothing of ours, so a run
// stopped in a finalizer it started leaves nothing behind.
duk_ret_t ScriptCollectGarbage(duk_context* ctx) {
  duk_memory_functions functions;
  duk_get_memory_functions(ctx, &functions);
  if (auto* s = static_cast<EngineState*>(functions.udata)) CollectAndReturnMemory(s);
  duk_push_true(ctx);
  return 1;
}

void ReplaceScriptCollection(duk_context* ctx) {
  duk_push_global_object(ctx);
  if (duk_get_prop_literal(ctx, -1, "Duktape") && duk_is_object(ctx, -1)) {
    duk_push_c_function(ctx, ScriptCollectGarbage, DUK_VARARGS);
    duk_put_prop_literal(ctx, -2, "gc");
  }
  duk_pop_2(ctx);
}

}  // namespace

void CollectForNativeObjects(EngineState* s) {
  const size_t made = s->proxies.size() > s->proxiesAfterCollection ? s->proxies.size() - s->proxiesAfterCollection : 0;
  if (made < std::max(kProxiesBetweenCollections, s->proxiesAfterCollection)) return;
  duk_gc(s->ctx, 0);
  s->proxiesAfterCollection = s->proxies.size();
}

void CollectAndReturnMemory(EngineState* s) {
  // Twice: the first pass runs finalizers, the second frees what they left unreachable.
  duk_gc(s->ctx, 0);
  duk_gc(s->ctx, 0);
  s->proxiesAfterCollection = s->proxies.size();
  // The table keeps the buckets of the most proxies it ever held; a page that once held a
  // million results would keep them.
  if (s->proxies.bucket_count() > 8 * s->proxies.size() + 1024) s->proxies.rehash(0);
  // Freed blocks between live ones stay mapped in the thread's allocator arena until trimmed:
  // without this, a page that once held a million rows keeps their memory for ever.
  ReturnFreedHeapToSystem();
}

uint64_t Now(EngineState* s) {
  if (s->clock) return s->clock();
  return GetTickCount64();
}

namespace {
thread_local int tScriptDepth = 0;
thread_local int tRemoteDepth = 0;
// The heaps whose code runs now, innermost last, and the engine of each live heap made on the
// thread.
thread_local std::vector<const EngineState*>* tRunning = nullptr;
thread_local std::vector<std::pair<const ScriptEngine*, const EngineState*>>* tEngines = nullptr;
thread_local std::vector<std::function<void()>>* tWhenReturned = nullptr;
// Frees the thread's lists when the thread ends, whatever is left in them (an engine made on
// the thread and destroyed on another leaves its entry).
struct ThreadListsOwner {
  ~ThreadListsOwner() {
    delete tRunning;
    tRunning = nullptr;
    delete tEngines;
    tEngines = nullptr;
    delete tWhenReturned;
    tWhenReturned = nullptr;
  }
};
thread_local ThreadListsOwner tListsOwner;
// Makes sure the thread's owner exists before a list is made.
void OwnThreadLists() { static_cast<void>(&tListsOwner); }
}  // namespace

ScriptRunScope::ScriptRunScope(const EngineState* s) : remote_(s != nullptr && s->remotePage) {
  ++tScriptDepth;
  if (remote_) ++tRemoteDepth;
  if (tRunning == nullptr) {
    OwnThreadLists();
    tRunning = new std::vector<const EngineState*>();
  }
  tRunning->push_back(s);
}

ScriptRunScope::~ScriptRunScope() {
  if (remote_) --tRemoteDepth;
  if (tRunning != nullptr && !tRunning->empty()) tRunning->pop_back();
  if (tRunning != nullptr && tRunning->empty()) {
    // Nothing runs on the thread: its list goes, so a thread that ends keeps nothing.
    delete tRunning;
    tRunning = nullptr;
  }
  if (--tScriptDepth > 0 || tWhenReturned == nullptr) return;
  // The outermost script returned: whoever waited for it hears it now.
  std::vector<std::function<void()>> waiting = std::move(*tWhenReturned);
  delete tWhenReturned;
  tWhenReturned = nullptr;
  for (auto& done : waiting) done();
}

int ScriptsRunningOnThread() { return tScriptDepth; }

const EngineState* CallingState(const EngineState* s) {
  if (tRunning == nullptr || tRunning->empty() || tRunning->back() != s) return s;
  for (auto it = tRunning->rbegin(); it != tRunning->rend(); ++it) {
    if (*it != s && *it != nullptr) return *it;
    if (*it == s && it != tRunning->rbegin()) break;  // the heap's own code called it
  }
  return s;
}

bool EngineRunsOnThread(const ScriptEngine* engine) {
  if (engine == nullptr || tRunning == nullptr || tEngines == nullptr) return false;
  const EngineState* state = nullptr;
  for (const auto& [e, s] : *tEngines) {
    if (e == engine) state = s;
  }
  return state != nullptr && std::find(tRunning->begin(), tRunning->end(), state) != tRunning->end();
}
bool RemotePageScriptRunning() { return tRemoteDepth > 0; }

void WhenThreadScriptsReturn(std::function<void()> done) {
  if (!done) return;
  if (tScriptDepth == 0) {
    done();
    return;
  }
  if (tWhenReturned == nullptr) {
    OwnThreadLists();
    tWhenReturned = new std::vector<std::function<void()>>();
  }
  tWhenReturned->push_back(std::move(done));
}

namespace {

struct ProgramText {
  const std::string* code;
};

// Compiles and runs the program under the call-in point; the file name is on the stack.
duk_ret_t RunProgramBody(duk_context* ctx, void* udata) {
  const std::string& code = *static_cast<ProgramText*>(udata)->code;
  // Eval code run from native code: global scope, and its completion value is the result.
  duk_compile_lstring_filename(ctx, DUK_COMPILE_EVAL, code.data(), code.size());
  duk_push_global_object(ctx);
  duk_call_method(ctx, 0);
  return 1;
}

void FillError(const EngineState* s, EXCEPINFO* error) {
  if (!error) return;
  std::memset(error, 0, sizeof *error);
  error->scode = DISP_E_EXCEPTION;
  std::u16string text = CesuToU16(s->lastError.data(), s->lastError.size());
  error->bstrDescription = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

// Heaps given up under a run, with the blocks they were given last: never freed (their state
// is half-updated), kept reachable.
std::mutex gAbandonedLock;
std::vector<void*>* gAbandonedHeaps = nullptr;

}  // namespace

HRESULT RunProgram(EngineState* s, const std::string& utf8Code, VARIANT* result, EXCEPINFO* error,
                   const std::string& source) {
  if (s->abandoned) {
    FillError(s, error);
    return DISP_E_EXCEPTION;
  }
  ScriptRunScope running(s);
  SyncNamedGlobals(s);
  duk_context* ctx = s->ctx;
  std::string plain, ccError;
  if (!s->cc.Process(utf8Code, &plain, &ccError)) {
    s->lastError = "SyntaxError: " + ccError;
    s->lastErrorLine = 0;
    s->lastErrorSource = source;
    FillError(s, error);
    return DISP_E_EXCEPTION;
  }
  duk_idx_t base = duk_get_top(ctx);
  // The program's file name: errors raised in it (and later in the functions it defines)
  // carry it as their fileName.
  const std::string& name = !source.empty() ? source : s->sourceName;
  if (name.empty()) {
    duk_push_string(ctx, kPageProgramName);
  } else {
    duk_push_lstring(ctx, name.data(), name.size());
  }
  ProgramText text{&plain};
  const duk_int_t rc = GuardedSafeCall(s, RunProgramBody, &text, 1, 1);
  if (rc == kScriptStopped) {
    FillError(s, error);
    return DISP_E_EXCEPTION;
  }
  if (rc != DUK_EXEC_SUCCESS) {
    ReportScriptError(s, error);
    RestoreTop(s, base);
    return DISP_E_EXCEPTION;
  }
  HRESULT hr = S_OK;
  if (result) hr = ToVariant(s, -1, result);
  duk_set_top(ctx, base);
  return hr;
}

ScriptEngine::ScriptEngine() : state_(std::make_shared<EngineState>()) {}

std::unique_ptr<ScriptEngine> ScriptEngine::Create() {
  std::unique_ptr<ScriptEngine> engine(new ScriptEngine());
  EngineState* s = engine->state_.get();
  if (tEngines == nullptr) {
    OwnThreadLists();
    tEngines = new std::vector<std::pair<const ScriptEngine*, const EngineState*>>();
  }
  tEngines->emplace_back(engine.get(), s);
  s->self = engine->state_;
  s->thread = GetCurrentThreadId();
  s->heapLimit = HeapLimitForNewHeap();
  s->ctx = duk_create_heap(HeapAllocate, HeapReallocate, HeapFree, s, HeapFatal);
  if (!s->ctx) return nullptr;
  s->alive = true;
  InstallWindowObject(s);
  InstallPageBinding(s);
  InstallConsole(s);
  ReplaceScriptCollection(s->ctx);
  return engine;
}

ScriptEngine::~ScriptEngine() {
  EngineState* s = state_.get();
  if (tEngines != nullptr) {
    tEngines->erase(std::remove_if(tEngines->begin(), tEngines->end(), [this](const auto& e) { return e.first == this; }),
                    tEngines->end());
    if (tEngines->empty()) {
      delete tEngines;
      tEngines = nullptr;
    }
  }
  if (s->caller) {
    s->caller->Release();
    s->caller = nullptr;
  }
  if (!s->ctx) return;
  DisarmPlatformTimer(s);
  // Wrappers still held by native code turn inert; the heap's finalizers release the native
  // objects that script held.
  s->alive = false;
  if (s->abandoned) {
    // Its finalizers cannot run: what the heap holds stays where it is.
    std::lock_guard<std::mutex> guard(gAbandonedLock);
    if (gAbandonedHeaps == nullptr) gAbandonedHeaps = new std::vector<void*>();
    gAbandonedHeaps->push_back(s->ctx);
    gAbandonedHeaps->insert(gAbandonedHeaps->end(), std::begin(s->recentBlocks), std::end(s->recentBlocks));
  } else {
    duk_destroy_heap(s->ctx);
  }
  s->ctx = nullptr;
  s->proxies.clear();  // every target went with the heap
  s->settled.clear();
  s->methodSlots.clear();
  s->freeMethodSlots.clear();
  s->nativeHandler = s->settlingHandler = s->getTrap = s->nativeFinalizer = nullptr;
  s->recordNames.clear();
  for (RecordNameHint& hint : s->recordNameHints) hint = RecordNameHint{};
  s->recordPrototypes.clear();
  s->lastRecordCommons.clear();
  s->lastRecordPrototype = nullptr;
  s->recordAccessors.clear();
  // Shapes whose finalizers the heap did not run give their layouts back here.
  for (RowShape& shape : s->rowShapes) {
    if (shape.layout) shape.layout->Release();
  }
  s->rowShapes.clear();
  s->freeRowShapes.clear();
  s->cachedRowShapes.clear();
  s->cachedRowShapeOrder.clear();
  s->rowHandler = nullptr;
  s->pageObjects.clear();
  s->pagePrototypes.clear();
  s->pageMemberSlots.clear();
  s->pageHandler = s->pageFinalizer = nullptr;
  std::lock_guard<std::mutex> guard(s->releaseLock);
  s->pendingReleases.clear();
}

void ScriptEngine::CollectGarbage() {
  EngineState* s = state_.get();
  if (!s->ctx || s->abandoned || !OnOwnerThread()) return;
  CollectAndReturnMemory(s);
  DrainReleases(s);
}

DWORD ScriptEngine::OwnerThread() const { return state_->thread; }
bool ScriptEngine::OnOwnerThread() const { return GetCurrentThreadId() == state_->thread; }

HRESULT ScriptEngine::ExecScript(std::u16string_view code, std::u16string_view language,
                                 VARIANT* result, EXCEPINFO* error, const std::string& source) {
  if (result) VariantInit(result);
  if (!OnOwnerThread()) return E_ACCESSDENIED;
  if (!IsScriptLanguage(language)) return E_INVALIDARG;
  if (!state_->abandoned) DrainReleases(state_.get());
  return RunProgram(state_.get(), U16ToCesu(code), result, error, source);
}

void ScriptEngine::SetSourceName(std::string_view name) { state_->sourceName = std::string(name); }

HRESULT ScriptEngine::GetGlobal(std::u16string_view name, VARIANT* value) {
  if (!value) return E_POINTER;
  VariantInit(value);
  if (!OnOwnerThread()) return E_ACCESSDENIED;
  EngineState* s = state_.get();
  if (s->abandoned) return DISP_E_EXCEPTION;
  duk_context* ctx = s->ctx;
  DrainReleases(s);
  duk_idx_t base = duk_get_top(ctx);
  duk_push_global_object(ctx);
  PushU16(ctx, name);
  duk_dup(ctx, base);
  duk_dup(ctx, base + 1);
  duk_int_t rc = SafeHas(ctx);
  if (rc == kScriptStopped) return DISP_E_EXCEPTION;
  if (rc != DUK_EXEC_SUCCESS || !duk_get_boolean(ctx, -1)) {
    duk_set_top(ctx, base);
    return DISP_E_UNKNOWNNAME;
  }
  duk_pop(ctx);
  rc = SafeGet(ctx);
  if (rc == kScriptStopped) return DISP_E_EXCEPTION;
  if (rc != DUK_EXEC_SUCCESS) {
    ReportScriptError(s, nullptr);
    RestoreTop(s, base);
    return DISP_E_EXCEPTION;
  }
  HRESULT hr = ToVariant(s, -1, value);
  duk_set_top(ctx, base);
  return hr;
}

HRESULT ScriptEngine::SetGlobal(std::u16string_view name, const VARIANT& value) {
  if (!OnOwnerThread()) return E_ACCESSDENIED;
  EngineState* s = state_.get();
  if (s->abandoned) return DISP_E_EXCEPTION;
  duk_context* ctx = s->ctx;
  DrainReleases(s);
  duk_idx_t base = duk_get_top(ctx);
  duk_push_global_object(ctx);
  PushU16(ctx, name);
  PushVariant(s, value);
  duk_int_t rc = SafePut(ctx);
  if (rc == kScriptStopped) return DISP_E_EXCEPTION;
  if (rc != DUK_EXEC_SUCCESS) ReportScriptError(s, nullptr);
  RestoreTop(s, base);
  return rc == DUK_EXEC_SUCCESS ? S_OK : DISP_E_EXCEPTION;
}

HRESULT ScriptEngine::CallGlobal(std::u16string_view name, DISPPARAMS* params, VARIANT* result,
                                 EXCEPINFO* error) {
  if (result) VariantInit(result);
  if (!OnOwnerThread()) return E_ACCESSDENIED;
  platform::ComPtr<IDispatchEx> window = platform::ComPtr<IDispatchEx>::Adopt(WindowObject());
  if (!window) return E_UNEXPECTED;
  BSTR text = SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = window->GetDispID(text, fdexNameCaseSensitive, &id);
  SysFreeString(text);
  if (FAILED(hr)) return hr;
  DISPPARAMS none{};
  return window->InvokeEx(id, LOCALE_EN_US, DISPATCH_METHOD, params ? params : &none, result,
                          error, nullptr);
}

void ScriptEngine::DefinePageInterfaces(const PageInterface* const* interfaces, size_t count) {
  if (!OnOwnerThread() || state_->ctx == nullptr || state_->abandoned) return;
  platform::html::DefinePageInterfaces(state_.get(), interfaces, count);
}

IDispatchEx* ScriptEngine::WindowObject() {
  if (!OnOwnerThread()) return nullptr;
  EngineState* s = state_.get();
  if (s->abandoned) return nullptr;
  duk_push_global_object(s->ctx);
  IDispatchEx* wrapper = NewScriptWrapper(s, -1);
  duk_pop(s->ctx);
  return wrapper;
}

HRESULT ScriptEngine::SetExternal(IDispatch* external) {
  VARIANT value;
  VariantInit(&value);
  if (external) {
    value.vt = VT_DISPATCH;
    value.pdispVal = external;
  } else {
    value.vt = VT_NULL;
  }
  return SetGlobal(u"external", value);  // borrowed: PushVariant takes its own reference
}

void ScriptEngine::SetHost(ScriptEngineHost* host) { state_->host = host; }

void ScriptEngine::HoldWhile(const std::function<void()>& run) {
  ScriptRunScope running(state_.get());
  run();
}

void ScriptEngine::SetWindowSite(ScriptWindowSite* site) { state_->windowSite = site; }

void ScriptEngine::SetCaller(IServiceProvider* site) {
  if (site) site->AddRef();
  IServiceProvider* old = state_->caller;
  state_->caller = site;
  if (old) old->Release();
}

IServiceProvider* ScriptEngine::Caller() const { return state_->caller; }
void ScriptEngine::SetClock(ScriptClock clock) { state_->clock = std::move(clock); }
void ScriptEngine::SetTimersRanHandler(std::function<void()> handler) { state_->timersRan = std::move(handler); }

void ScriptEngine::SetErrorListeners(std::function<bool(const std::u16string&, const std::string&, int)> listeners) {
  state_->errorListeners = std::move(listeners);
}
void ScriptEngine::SetRemotePage(bool remote) { state_->remotePage = remote; }
bool ScriptEngine::RemotePage() const { return state_->remotePage; }

bool ScriptEngine::Abandoned() const { return state_->abandoned; }

std::string ScriptEngine::LastError() const { return state_->lastError; }
int ScriptEngine::LastErrorLine() const { return state_->lastErrorLine; }
std::string ScriptEngine::LastErrorSource() const { return state_->lastErrorSource; }

void ScriptEngine::TellHostOfLastError() {
  if (!OnOwnerThread()) return;
  TellHostOfScriptError(state_.get());
}

}  // namespace platform::html
