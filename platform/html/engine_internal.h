// Shared state of one document's heap and the bridge helpers between its files. Everything
// here is used on the owner thread only, except the release queue (any thread may add to it).
// No function here lets a script error unwind through C++ frames: all script work that can
// throw runs under duk_safe_call or duk_pcall.
#pragma once

#include <duktape.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/dispatch.h"
#include "platform/html/conditional_compilation.h"
#include "platform/html/page_binding.h"
#include "platform/html/script_engine.h"
#include "platform/html/script_guard.h"

namespace platform::html {

// Throws a script error from a native function. The error names the script line that made the
// call, not the native source: an author looks for the fault in the page.
[[noreturn]] inline void ThrowFromNative(duk_context* ctx, duk_errcode_t code, const char* message) {
  LeaveNativeForThrow(ctx);
  duk_error_raw(ctx, code, nullptr, 0, "%s", message);
  __builtin_unreachable();
}
// Throws the value on top of the stack from a native function.
[[noreturn]] inline void ThrowValueFromNative(duk_context* ctx) {
  LeaveNativeForThrow(ctx);
  duk_throw(ctx);
  __builtin_unreachable();
}

struct EngineTimer {
  uint32_t id;
  uint64_t due;
  uint32_t interval;
  bool repeat;
  uint32_t slot;  // stash slot of [callback, args...] or code text
};

struct NativeHolder;

// The member a function of a page interface's prototype stands for (page_binding.cpp), by the
// function's magic number.
struct PageMemberSlot {
  const PageInterface* iface = nullptr;
  const PageMember* member = nullptr;
};

// The columns of rows of one layout (see IScriptRow), in the slot that the rows' targets name
// by their magic number: the layout (one reference; null in a free slot) and the heap strings
// of the column names, which the shape's script object holds.
struct RowShape {
  IScriptRowLayout* layout = nullptr;
  std::vector<void*> names;
  // The positions 0 to the column count as heap strings: a row's values are put under them
  // (a number key is made a string on every put).
  std::vector<void*> positions;
  void* object = nullptr;  // the shape's script object: rows hold it, and so keep the slot
};

// What a method function calls, found by its magic number without a property read: the
// function it was made for (a slot freed and made again never matches an older function),
// the object and the member.
struct MethodSlot {
  void* function = nullptr;
  NativeHolder* holder = nullptr;
  DISPID id = 0;
};

// Looks texts up by view, without making a string of the key.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::u16string_view text) const { return std::hash<std::u16string_view>{}(text); }
};
using TextMap = std::unordered_map<std::u16string, void*, TextHash, std::equal_to<>>;

// Where a record's value name was last given from, and the name kept for it (see
// EngineState::recordNames).
struct RecordNameHint {
  const char16_t* data = nullptr;
  const std::u16string* key = nullptr;
  void* name = nullptr;
};
constexpr size_t kRecordNameHints = 16;
// The file name of program text that is the page's own (inline scripts, handlers, timers).
constexpr char kPageProgramName[] = "page";

// A common value of a record as told apart from another's (see ScriptRecordSink::Common).
struct RecordCommonSeen {
  std::u16string name;
  VARTYPE vt = VT_EMPTY;
  uint64_t bits = 0;
  std::u16string text;
  ScriptRecordSink::Put put = nullptr;
  uint8_t slot = 0;
  bool negated = false;
};

struct EngineState {
  duk_context* ctx = nullptr;
  DWORD thread = 0;
  std::atomic<bool> alive{false};
  // A run was cut out of the heap's own code: the heap is never touched again (see
  // script_guard.h).
  std::atomic<bool> abandoned{false};
  std::weak_ptr<EngineState> self;
  // The heap's allocations in bytes, its limit, and whether an allocation was refused since
  // the last script error was read.
  size_t heapBytes = 0;
  size_t heapLimit = SIZE_MAX;
  bool heapRefused = false;
  // The blocks the heap was given last: one the engine had not yet linked into the heap when
  // a run was cut out of it stays reachable with the abandoned heap (from here) instead of
  // being lost.
  void* recentBlocks[8] = {};
  unsigned nextRecentBlock = 0;

  // Values kept alive for native holders, by slot number.
  uint32_t nextSlot = 1;
  std::mutex releaseLock;
  std::vector<uint32_t> pendingReleases;

  // Member names of script objects as seen by automation callers: one DISPID per name.
  std::unordered_map<std::string, DISPID> ids;
  std::vector<std::string> names;  // names[id - 1]

  ConditionalCompiler cc;
  ScriptEngineHost* host = nullptr;
  bool dialogsRefused = false;  // see ScriptEngine::RefuseDialogs
  bool timersStopped = false;   // see ScriptEngine::StopTimers
  ScriptWindowSite* windowSite = nullptr;
  std::string statusText;  // the last status text set through window.status
  // The document's host site (one reference), passed as the caller of native calls.
  IServiceProvider* caller = nullptr;
  ScriptClock clock;
  std::function<void()> timersRan;  // see ScriptEngine::SetTimersRanHandler
  bool remotePage = false;  // a remote page's heap (see ScriptEngine::SetRemotePage)
  std::vector<EngineTimer> timers;
  uint32_t nextTimerId = 1;
  uintptr_t platformTimer = 0;
  std::string lastError;
  // The name the next program is compiled under (the address of its script); functions keep
  // it as their file name, which console lines report.
  std::string sourceName;
  int lastErrorLine = 0;  // line of the last error in its script (0: unknown)
  std::string lastErrorSource;  // script file of the last error (empty: the page's own text)
  uint32_t eventFactorySlot = 0;
  uint32_t messageDeliverySlot = 0;  // window.postMessage's delivery (window_object.cpp)
  bool offeringError = false;  // window.onerror runs (see OfferErrorToPage)
  // The page's other handlers of its errors (see ScriptEngine::SetErrorListeners).
  std::function<bool(const std::u16string&, const std::string&, int)> errorListeners;
  // The names the page's elements give the window (see ScriptEngine::SetNamedGlobals): the
  // page's callbacks, the version last seen and the names the window was given.
  std::function<uint64_t()> namedVersion;
  std::function<void(std::vector<std::string>*)> namedNames;
  std::function<bool(const std::string&, VARIANT*)> namedValue;
  uint64_t namedSeen = UINT64_MAX;
  std::vector<std::string> namedGiven;  // sorted
  // Stash slot of the function that makes the DOM exceptions pages catch (window_object.cpp),
  // and the code of the one a failed native call raised (0: none), thrown once the call's
  // native work is done.
  uint32_t domExceptionSlot = 0;
  int domExceptionCode = 0;
  // One proxy per native object: its COM identity to the heap pointer of the proxy's target,
  // which holds the proxy. An entry leaves when the target's finalizer runs, so a listed
  // target is never freed memory.
  std::unordered_map<IUnknown*, void*> proxies;
  // Proxies alive after the last collection (see CollectForNativeObjects).
  size_t proxiesAfterCollection = 0;
  // Targets of the proxies whose members are plain properties of the target (no get trap),
  // and the count of member-name changes they were made under.
  std::unordered_set<void*> settled;
  uint32_t namesEpoch = 0;
  std::vector<MethodSlot> methodSlots;
  std::vector<uint16_t> freeMethodSlots;
  // Heap pointers of the bridge's shared functions and handlers, made once and kept in the
  // heap stash (so they live as long as the heap): every proxy made pushes them.
  void* nativeHandler = nullptr;
  void* settlingHandler = nullptr;
  void* getTrap = nullptr;
  void* nativeFinalizer = nullptr;
  // Records (IScriptRecord): the names of their values as interned strings, and the
  // prototypes that carry the common values of records alike, each by its text; the heap
  // stash holds what they point to.
  TextMap recordNames;
  RecordNameHint recordNameHints[kRecordNameHints];
  TextMap recordPrototypes;
  // The hidden keys under which records keep their common values, by slot (null until made).
  void* commonSlotKeys[8] = {};
  // The common values and the prototype of the record found last (kept in recordPrototypes).
  std::vector<RecordCommonSeen> lastRecordCommons;
  void* lastRecordPrototype = nullptr;
  // How records keep writes to their common values (ScriptRecordSink::Common::put), each by
  // its index, and the shared accessors of those values by their magic number.
  std::vector<ScriptRecordSink::Put> recordPuts;
  std::unordered_map<int, std::pair<void*, void*>> recordAccessors;
  // Rows (IScriptRow): the shapes by slot, the free slots, the shapes kept for the layouts
  // seen last (the heap stash holds their objects) in the order they came, and the handler
  // every row shares.
  std::vector<RowShape> rowShapes;
  std::vector<uint16_t> freeRowShapes;
  std::unordered_map<IScriptRowLayout*, uint16_t> cachedRowShapes;
  std::deque<IScriptRowLayout*> cachedRowShapeOrder;
  void* rowHandler = nullptr;
  // Page objects (page_binding.cpp): the proxy target of each by its COM identity (the target
  // holds its proxy; an entry leaves with the target's finalizer), how many there were after
  // the last collection, the prototype of each interface (the heap stash holds them), the
  // members their functions stand for, and the handler every page object's proxy shares.
  std::unordered_map<IUnknown*, void*> pageObjects;
  size_t pageObjectsAfterCollection = 0;
  std::unordered_map<const PageInterface*, void*> pagePrototypes;
  std::vector<PageMemberSlot> pageMemberSlots;
  void* pageHandler = nullptr;
  void* pageFinalizer = nullptr;
};

// The state of the engine that owns a heap.
EngineState* StateOf(duk_context* ctx);
// Pushes the proxy kept in `known` for a native object (its target holds it under `key`) and
// answers true; an entry whose proxy the heap collected goes, and nothing is pushed.
template <size_t N>
bool PushKnownProxy(duk_context* ctx, std::unordered_map<IUnknown*, void*>* known, IUnknown* identity,
                    const char (&key)[N]) {
  auto found = known->find(identity);
  if (found == known->end()) return false;
  duk_push_heapptr(ctx, found->second);
  duk_get_prop_lstring(ctx, -1, key, N - 1);
  duk_remove(ctx, -2);
  if (duk_is_object(ctx, -1)) return true;
  duk_pop(ctx);
  known->erase(found);
  return false;
}
// Back to the stack top `base` after a call into script, unless the heap was abandoned in it.
inline void RestoreTop(EngineState* s, duk_idx_t base) {
  if (!s->abandoned) duk_set_top(s->ctx, base);
}
// Counts the heap's code as running on the thread for as long as it lives (every entry into
// script: programs, calls, constructors).
class ScriptRunScope {
 public:
  explicit ScriptRunScope(const EngineState* s);
  ~ScriptRunScope();
  ScriptRunScope(const ScriptRunScope&) = delete;
  ScriptRunScope& operator=(const ScriptRunScope&) = delete;

 private:
  bool remote_;
};

// The heap whose code called into `s`'s: the one running below it on the thread when another
// heap's script called in (a page calling a member of another page's window), else `s` itself.
const EngineState* CallingState(const EngineState* s);

// ---- stash of values held by native code ----
uint32_t StashPut(EngineState* s, duk_idx_t index);
void StashPush(EngineState* s, uint32_t slot);
void StashDrop(EngineState* s, uint32_t slot);
void DrainReleases(EngineState* s);

// ---- names ----
DISPID DispIdForName(EngineState* s, const std::string& name);
const std::string* NameForDispId(EngineState* s, DISPID id);

// ---- text: script strings are CESU-8, automation texts UTF-16 ----
std::string U16ToCesu(std::u16string_view text);
std::u16string CesuToU16(const char* text, size_t length);
std::u16string StringAt(duk_context* ctx, duk_idx_t index);  // plain strings only
void PushU16(duk_context* ctx, std::u16string_view text);

// ---- values ----
void PushVariant(EngineState* s, const VARIANT& value);
// Gives the window the names its page's elements have now, when they may have changed (see
// ScriptEngine::SetNamedGlobals); called where script is entered from outside.
void SyncNamedGlobals(EngineState* s);
// Any value at `index` to a VARIANT (objects become wrappers or the native object they stand
// for). Never calls script.
HRESULT ToVariant(EngineState* s, duk_idx_t index, VARIANT* out);
void PushNativeProxy(EngineState* s, IDispatch* object);
// A script number as an automation value: integers that fit travel as VT_I4, as the script
// engine of the pages would pass them, any other number as VT_R8 (the range test comes first,
// so the cast is exact; -0 stays a double).
inline void NumberToVariant(double d, VARIANT* out) {
  if (d >= -2147483648.0 && d <= 2147483647.0 && static_cast<double>(static_cast<int32_t>(d)) == d &&
      !(d == 0 && std::signbit(d))) {
    out->vt = VT_I4;
    out->lVal = static_cast<LONG>(d);
  } else {
    out->vt = VT_R8;
    out->dblVal = d;
  }
}

// Pushes the heap's value kept in the stash under `key`, made by `make` the first time.
void PushStashed(duk_context* ctx, const char* key, void (*make)(duk_context*));

// ---- collection ----
// A native object and its proxy hold each other, so only a collection frees them, and the
// collector counts neither the native object's memory nor the proxies made since it last ran:
// called before a proxy is made, this collects once as many proxies were made as were alive
// after the last collection (and at least a few thousand), so a loop that drops its results
// holds a bounded number of them.
void CollectForNativeObjects(EngineState* s);
// A whole collection (the proxies the collector finds unreachable release their native
// objects), then the page thread's free allocator memory goes back to the system.
void CollectAndReturnMemory(EngineState* s);
// Objects whose members became plain properties of their proxy's target go back to asking the
// native object on every read once some listed object's names changed; called before script
// runs and after every native call.
void SyncNativeMembers(EngineState* s);
// The native object behind a proxy at `index`, not AddRef'd; null for any other value.
IDispatch* NativeBehindProxy(duk_context* ctx, duk_idx_t index);
// The native object behind the script object at `holder` from now on (one reference taken):
// native code that hands it back to script finds the proxy at `proxy` again.
void AdoptNativeObject(EngineState* s, duk_idx_t holder, duk_idx_t proxy, IDispatch* object);
// The function that reads a native object as text, "[object]" when it has no text value.
void PushNativeToString(duk_context* ctx);
// Pushes a row of script's for a native row (IScriptRow); false (nothing pushed) when
// `unknown` is none or no row can be made.
bool PushScriptRow(EngineState* s, IUnknown* unknown);
// The native row of a row of script's at `index`, made by its layout the first time (not
// AddRef'd, alive as long as the row); null for any other value.
IDispatch* NativeOfScriptRow(EngineState* s, duk_idx_t index);
IDispatchEx* NewScriptWrapper(EngineState* s, duk_idx_t index);
// The stash slot of one of this heap's wrappers, or 0.
uint32_t WrapperSlot(EngineState* s, IUnknown* object);
// The script value a wrapper of any heap of the calling thread stands for, as JSON text; false
// for an object that is no such wrapper, or a value JSON cannot write (a cycle, a function).
bool WrappedValueJson(IUnknown* object, std::string* json);

// ---- failed native calls (call_failure.cpp) ----
constexpr size_t kCallMessageSize = 512;
void ClearExcepInfo(EXCEPINFO* info);
// The text of a failed call into `message` (kCallMessageSize bytes): the object's own
// description, else "<what> '<name>' failed (<hr>)"; a DOM exception the object raised is kept
// for ThrowCallFailure. Clears `info`.
void FormatCallFailure(EngineState* s, char* message, const char* what, const std::u16string& name, HRESULT hr,
                       EXCEPINFO* info);
// Throws the failure formatted last: the DOM exception, or an Error with the message.
duk_ret_t ThrowCallFailure(duk_context* ctx, const char* message);

// ---- page objects (page_binding.cpp) ----
// Pushes the script object of a page object (the same one for the same object while script
// holds it).
void PushPageObject(EngineState* s, IDispatch* object, IPageObject* page);
// The page object behind the script object at `index`, not AddRef'd; null for any other value.
IDispatch* NativeOfPageObject(duk_context* ctx, duk_idx_t index);
// The window's interface objects for `interfaces` (and the interfaces they inherit from).
void DefinePageInterfaces(EngineState* s, const PageInterface* const* interfaces, size_t count);
// What every page's global needs of the binding: its class (Window), and
// Object.getPrototypeOf answering a page object's prototype.
void InstallPageBinding(EngineState* s);

// Fills `error` (when given) from the script error on the stack top and records the text.
void ReportScriptError(EngineState* s, EXCEPINFO* error);
// Hands the last reported error to the page's window.onerror, then (unless that answered true)
// to the engine's host (call with the stack tidied up).
void TellHostOfScriptError(EngineState* s);
// Calls the page's window.onerror with the error's message (CESU-8), the address of its script
// and its line: true when the handler answered true (the page handled it). An error inside
// the handler is not offered to it again.
bool OfferErrorToPage(EngineState* s, const std::string& message, const std::string& source, int line);
// `source` names the script file of the text (empty: the page's own text).
HRESULT RunProgram(EngineState* s, const std::string& utf8Code, VARIANT* result, EXCEPINFO* error,
                   const std::string& source = std::string());

// Protected operations over the value stack (the stack shapes are given at each).
// Each answers kScriptStopped, with nothing of the heap to be touched, when its heap was
// abandoned under it.
duk_int_t SafeGet(duk_context* ctx);     // [obj key] -> [value]
duk_int_t SafePut(duk_context* ctx);     // [obj key value] -> [undefined or error]
duk_int_t SafeHas(duk_context* ctx);     // [obj key] -> [bool]
duk_int_t SafeDelete(duk_context* ctx);  // [obj key] -> [undefined or error]
duk_int_t SafeCall(duk_context* ctx, duk_idx_t argCount);  // [func this args...] -> [result]
duk_int_t SafeNew(duk_context* ctx, duk_idx_t argCount);   // [func args...] -> [result]
duk_int_t SafeOwnKeys(duk_context* ctx);  // [obj] -> [array of enumerable own keys]

void InstallWindowObject(EngineState* s);
void InstallConsole(EngineState* s);  // console_object.cpp
void ArmPlatformTimer(EngineState* s);
void DisarmPlatformTimer(EngineState* s);
uint64_t Now(EngineState* s);

}  // namespace platform::html
