// The script engine of one document: a Duktape heap bound to the thread that created it, the
// document's window object (the global object, with execScript, timers, alert, prompt,
// confirm, external and event objects) and the bridge to automation objects. Every entry from
// another thread is refused with E_ACCESSDENIED; nothing here ever blocks on another thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch.h"

namespace platform::html {

struct EngineState;
struct PageInterface;

// The container's side of the window object's dialogs.
class ScriptEngineHost {
 public:
  virtual ~ScriptEngineHost() = default;
  virtual void Alert(const std::u16string& text) = 0;
  virtual bool Confirm(const std::u16string& text) = 0;
  // False when the user cancelled; otherwise `answer` holds the entered text.
  virtual bool Prompt(const std::u16string& text, const std::u16string& defaultText,
                      std::u16string* answer) = 0;
  // A script error that no caller hears (a timer, an event handler called by native code):
  // its message (UTF-8), its line in its script (0 when unknown) and the address of the
  // script file it was raised in (empty: the page itself).
  virtual void ScriptError(const std::string& message, int line, const std::string& source) {
    (void)message;
    (void)line;
    (void)source;
  }
  // A line the page wrote to its console: the level ("log", "info", "warn", "error",
  // "debug"), the text (UTF-8), and the file and line of the script that wrote it ("" and 0
  // when unknown).
  virtual void ConsoleMessage(const std::string& level, const std::string& text, const std::string& file, int line) {
    (void)level;
    (void)text;
    (void)file;
    (void)line;
  }
};

// A window's rectangle on the screen, its frame included.
struct ScreenRect {
  long left = 0, top = 0, width = 0, height = 0;
};

// What only the browser showing the page can do for its window object: open a new window,
// close this one, show a status text. Texts are UTF-8.
class ScriptWindowSite {
 public:
  virtual ~ScriptWindowSite() = default;
  // window.open: the new window's window object (one reference), or null when no window
  // opened or the page may not reach the one that did.
  virtual IDispatch* OpenWindow(const std::string& url, const std::string& name, const std::string& features) = 0;
  // window.close: a request; whether and when the window goes is the browser's host's call.
  virtual void CloseWindow() = 0;
  // window.showModalDialog (`modal`) and showModelessDialog: opens `url` (as the page wrote it)
  // as a dialog that hands its pages `arguments`, placed by the dialog features text. A modal
  // dialog returns once it is closed, its pages' returnValue in `result`; a modeless one at
  // once, its window object in `result` (null when the page may not reach it). False when no
  // dialog opened.
  virtual bool ShowDialog(const std::string& url, const VARIANT& arguments, const std::string& features, bool modal,
                          VARIANT* result) {
    (void)url;
    (void)arguments;
    (void)features;
    (void)modal;
    (void)result;
    return false;
  }
  // window.status was set.
  virtual void StatusTextChanged(const std::string& text) = 0;
  // history.back, forward and go: a move of `steps` pages through the window's pages (0: the
  // page again); history.length: how many pages the window holds.
  virtual void TravelHistory(int steps) { (void)steps; }
  virtual int HistoryLength() const { return 1; }
  // window.moveTo and resizeTo: where the page asks its window to go and how big its page
  // should be (kKeepPlace: that value stays); requests the browser's host may follow.
  static constexpr long kKeepPlace = -2;
  virtual void PlaceWindow(long left, long top, long width, long height) {
    (void)left;
    (void)top;
    (void)width;
    (void)height;
  }
  // window.screenX, screenY, outerWidth and outerHeight: the window's rectangle on the screen,
  // frame included (empty when the page shows in no window).
  virtual ScreenRect WindowRect() const { return ScreenRect{}; }
  // window.focus brings the page's window forward; window.print asks for the page to be printed.
  virtual void FocusWindow() {}
  virtual void PrintPage() {}
  // The origin of the window's page, and of any address, as window.postMessage compares them.
  virtual std::string PageOrigin() const { return std::string(); }
  virtual std::string OriginOfAddress(const std::string& url) const {
    (void)url;
    return std::string();
  }
  // The window object other pages hold of this one (one reference; the same object every time,
  // so pages compare it), or null.
  virtual IDispatch* SharedWindow() { return nullptr; }
  // window.getSelection(): the page's selected text and its two ends, each a node's object (one
  // reference, which the caller releases) and an offset in it; false when nothing is selected.
  struct ScriptSelection {
    IDispatch* anchorNode = nullptr;
    int anchorOffset = 0;
    IDispatch* focusNode = nullptr;
    int focusOffset = 0;
    bool backward = false;  // the focus lies before the anchor
    std::string text;       // UTF-8
  };
  virtual bool ReadSelection(ScriptSelection* selection) {
    (void)selection;
    return false;
  }
  // Selection.removeAllRanges(): nothing is selected any more.
  virtual void ClearSelection() {}
};

// The user agent the container gives the browsers it hosts: pages read it as
// navigator.userAgent, and the container's objects answer it as the browser's ambient property.
#define VYR_BROWSER_USER_AGENT \
  "Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/536.6 (KHTML, like Gecko) Chrome/20.0.1092.0 Safari/536.6"

// Milliseconds of a monotonic clock; tests inject their own.
using ScriptClock = std::function<uint64_t()>;

// DISPID under which a script array answers a property get with a SAFEARRAY of VARIANTs.
constexpr DISPID DISPID_SCRIPT_ARRAY = -2700;

// Recognises the automation wrappers of script values made by this engine (private IID).
extern const IID IID_IScriptValueWrapper;

// Offered by a native object that can name every member its GetDispID answers (names taken
// exactly as spelled). Script then reads such an object's members as plain properties of the
// object it sees, with no native lookup per read, and calls a method found once without
// looking it up again. An object that answers names by pattern (positions, keys of its
// contents) does not offer it.
struct IScriptMemberNames : IUnknown {
  // Every name the object answers now, in any order.
  virtual HRESULT ListMemberNames(std::vector<std::u16string>* names) = 0;
};
extern const IID IID_IScriptMemberNames;
// Answered by a native object that is no function: script sees it as a plain object (typeof
// "object"), which cannot be called or made with `new`. Any other native object may be.
extern const IID IID_IScriptPlainObject;
// Receives the values of a record (see IScriptRecord), in order.
class ScriptRecordSink {
 public:
  // The next value, under `name` (never enumerated, as the values of a native result).
  virtual void Value(const VARIANT& value, std::u16string_view name) = 0;
  // Values that records of one kind mostly carry alike (a status), given before the others:
  // records with the same ones may read them through one prototype they share (never
  // enumerated; a write gives the record a value of its own). A write is kept as `put` makes
  // it from the value written (as written without one); commons with the same `slot` (1 to 7)
  // keep one value, which a `negated` one reads and writes as its opposite (a flag and its
  // negation). `put` is a function that lives as long as the process.
  using Put = void (*)(const VARIANT& written, VARIANT* kept);
  struct Common {
    std::u16string_view name;
    VARIANT value;
    Put put = nullptr;
    uint8_t slot = 0;
    bool negated = false;
  };
  virtual void Commons(const Common* values, size_t count) = 0;

 protected:
  ~ScriptRecordSink() = default;
};

// Offered by a native object that only carries named values fixed before it is handed out and
// calls nothing (the result of a query's step): script receives a plain object that holds
// them, so reading them costs no native call and the object needs no proxy. Script sees each
// hand-over as an object of its own. An object that answers names by position, or refuses
// writes, is no record: a plain object could do neither.
struct IScriptRecord : IUnknown {
  virtual HRESULT ReadRecord(ScriptRecordSink* sink) = 0;
};
extern const IID IID_IScriptRecord;

// The columns that the rows of one query share (see IScriptRow), kept by the engine as long as
// a row of script's holds them: any thread may release it.
struct IScriptRowLayout : IUnknown {
  virtual size_t ColumnCount() = 0;
  // The name of a column, alive as long as the layout.
  virtual std::u16string_view ColumnName(size_t column) = 0;
  // The native row that a row of script's becomes when script hands it to native code: one of
  // its own (one reference), holding `values` (one per column, taken) with the columns
  // `deleted` names no longer answering; null when it cannot be made.
  virtual IDispatch* MakeRow(VARIANT* values, const bool* deleted) = 0;
};

// Receives the values of a row (see IScriptRow), one per column of its layout.
class ScriptRowSink {
 public:
  virtual void Row(IScriptRowLayout* layout, const VARIANT* values, size_t count) = 0;

 protected:
  ~ScriptRowSink() = default;
};

// Offered by a native row of a query, whose values are fixed before it is handed out: script
// receives a row of its own that holds the values, so reading a column costs no native call.
// The row answers as the native row would: a name reads the first column of that name, a name
// that begins with a decimal digit the column at the position its leading digits give (none
// past the end); every write is refused; a deletion takes a column's name from that row only;
// nothing enumerates; it reads as a function object that cannot be called. Script sees each
// hand-over as a row of its own; handed to native code, a row becomes the native row its
// layout makes, the same one every time.
struct IScriptRow : IUnknown {
  virtual HRESULT ReadRow(ScriptRowSink* sink) = 0;
};
extern const IID IID_IScriptRow;

// An object that listed its names calls this whenever a name comes or goes (from any thread):
// each page asks its objects on every read again, from its next native call or the next time
// script runs, whichever comes first.
void ScriptMemberNamesChanged();

// Code of some heap running on the calling thread now (top-level code, timers, handlers and
// callbacks, nested calls counted once each).
int ScriptsRunningOnThread();
// True while code of a heap marked as a remote page's runs anywhere on the calling thread's
// stack, also when a page of the application's own is nested inside it.
bool RemotePageScriptRunning();
// Runs `done` once, on the calling thread, as soon as no script runs there any more: at once
// when none runs now, else right after the outermost one returned (from the engine's own
// frame, so `done` must not free a heap itself; it may post work for later).
void WhenThreadScriptsReturn(std::function<void()> done);

// The budget of page script, for every heap of the process. A run of script (a program, an
// event handler, a timer, a callback) that spends `timeMs` running script of its own (time in
// native calls does not count) is put to the slow-script prompt, or ended with a script error
// where there is none. A heap holds at most `heapBytes`: an allocation past that fails as a
// script error. A heap made after the change gets the new heap limit.
struct ScriptLimits {
  uint32_t timeMs = 30000;
  uint64_t heapBytes = uint64_t{512} << 20;
};
void SetScriptLimits(const ScriptLimits& limits);
ScriptLimits CurrentScriptLimits();
// Asked, on a thread of its own, when a run spent its time budget: true ends the run, false
// gives it another budget. None (the default) ends the run.
using SlowScriptPrompt = std::function<bool()>;
void SetSlowScriptPrompt(SlowScriptPrompt prompt);
// Ends the runs of script under way on every thread now (runs that start later are not
// affected): the process is to end, whatever its pages are doing.
void StopRunningScripts();

class ScriptEngine {
 public:
  // A new heap bound to the calling thread.
  static std::unique_ptr<ScriptEngine> Create();
  ~ScriptEngine();  // on the owner thread; wrappers still held elsewhere turn inert
  ScriptEngine(const ScriptEngine&) = delete;
  ScriptEngine& operator=(const ScriptEngine&) = delete;

  DWORD OwnerThread() const;
  bool OnOwnerThread() const;

  // Runs program text (UTF-16) in the global scope after conditional compilation. `language`
  // "JScript", "JavaScript" or empty; anything else is E_INVALIDARG. The completion value goes
  // to `result`; a script error gives DISP_E_EXCEPTION with its text in `error`. `source`
  // names the script file the text came from (its address; empty for the page's own text), so
  // that an error raised later in a function it defined names that file.
  HRESULT ExecScript(std::u16string_view code, std::u16string_view language, VARIANT* result,
                     EXCEPINFO* error = nullptr, const std::string& source = std::string());
  // The name (UTF-8, an address) that programs run from now on are compiled under when they
  // are given none; their functions report it as their file. Empty: "page".
  void SetSourceName(std::string_view name);
  HRESULT GetGlobal(std::u16string_view name, VARIANT* value);
  HRESULT SetGlobal(std::u16string_view name, const VARIANT& value);
  // Calls a global function; arguments in DISPPARAMS order (last first).
  HRESULT CallGlobal(std::u16string_view name, DISPPARAMS* params, VARIANT* result,
                     EXCEPINFO* error = nullptr);

  // The window object (the global object) as an automation object, AddRef'd; null off-thread.
  IDispatchEx* WindowObject();
  // Names the interfaces of the document model on the window (HTMLElement, Node...), with
  // those they inherit from; their prototypes are those of the page's objects (page_binding.h).
  void DefinePageInterfaces(const PageInterface* const* interfaces, size_t count);
  // Sets window.external (null clears it).
  HRESULT SetExternal(IDispatch* external);
  void SetHost(ScriptEngineHost* host);
  // Runs `run` with the page's code counted as running on the thread, as while a handler of
  // its runs: what would free the page (its window closed, a navigation) waits until `run`
  // returned. For a loop of the system's the page waits in without script on the stack (a file
  // chooser opened by the user's click).
  void HoldWhile(const std::function<void()>& run);
  // A line of the page's own (not of its script) for its console and the container's log, at
  // `level` ("error"...), about the page at `source`; nowhere without a host.
  void WriteConsole(const std::string& level, const std::string& text, const std::string& source);
  // Asks the user to confirm `text` through the host's box, as window.confirm does; false
  // while the page's boxes are refused.
  bool ConfirmWithUser(const std::u16string& text);
  // From now on alert() shows nothing, confirm() answers false and prompt() null: a page that
  // is going may not hold its window, or the application's end, on a box.
  void RefuseDialogs();
  // The page is gone: its timers are dropped and no timer it sets from now on runs, though
  // something outside it (a dialog it waits in) still holds it for a while.
  void StopTimers();
  // Where window.open, window.close and window.status go (null: open answers null, the
  // others are only kept).
  void SetWindowSite(ScriptWindowSite* site);
  // The document's host site: every call that script makes on a native object names it as the
  // caller (the last argument of InvokeEx), so the object can tell whose page calls. The engine
  // holds a reference until another site is set (null clears it) or the engine goes.
  void SetCaller(IServiceProvider* site);
  IServiceProvider* Caller() const;  // not AddRef'd; null when none was set
  void SetClock(ScriptClock clock);
  // Marks the heap as a remote page's: while any of its code runs, the thread counts as
  // running a remote page's script (RemotePageScriptRunning).
  void SetRemotePage(bool remote);
  bool RemotePage() const;

  // Runs the timers due by the clock, each at most once per call; the number run.
  int RunDueTimers();
  // Heard after the engine's own timer ran the page's timers, outside any call of the host's
  // (which then shows what they changed); never on RunDueTimers.
  void SetTimersRanHandler(std::function<void()> handler);
  // Heard after window.onerror with a script error offered to the page (its message, the
  // address of its script and its line): the handlers attached to the window for it and the
  // window's listeners; true when they kept it from going further.
  void SetErrorListeners(std::function<bool(const std::u16string&, const std::string&, int)> listeners);
  // The names a page's elements give its window (`box1` for <div id="box1">, a form or frame by
  // its name): `version` changes whenever the names may have; `names` lists them; `value` gives
  // what a name reads now (false: nothing). The window gets each name a page's script has not
  // taken (a global of its own, a member of the window), read afresh every time; a page that
  // assigns the name keeps its own value. Checked each time script is entered from outside.
  void SetNamedGlobals(std::function<uint64_t()> version, std::function<void(std::vector<std::string>*)> names,
                       std::function<bool(const std::string&, VARIANT*)> value);
  // Milliseconds until the next timer is due by the clock, or -1 when none is set.
  int64_t NextTimerDelay() const;
  size_t TimerCount() const;

  // A new event object (type, returnValue, cancelBubble, srcElement, setAttribute,
  // getAttribute, removeAttribute), AddRef'd; null off-thread. Its interface is the one
  // document.createEvent names as `kind` ("MouseEvents"), else the one its type gives
  // ("click": MouseEvent).
  IDispatchEx* CreateEventObject(std::u16string_view type, std::u16string_view kind = std::u16string_view());
  // Calls `handler` with the event as argument and as window.event for the duration. A script
  // error in the handler is told to the host (ScriptEngineHost::ScriptError) with its line
  // and file, as no caller hears it; the answer is then DISP_E_EXCEPTION.
  HRESULT FireEvent(IDispatch* handler, IDispatch* eventObject, VARIANT* result);
  // Offers a script error (its message, the address of its script and its line; UTF-8) to the
  // page's window.onerror, as the page hears every error before anyone else: true when the
  // handler answered true, which keeps the error from the host.
  bool OfferErrorToPage(const std::string& message, const std::string& source, int line);
  // Tells the host of the last script error of this engine: for a handler that native code
  // called itself with an error record (so the engine did not tell anyone) and that failed.
  void TellHostOfLastError();

  // Runs a full garbage collection: objects that script no longer reaches are finalized and
  // the native objects behind them released.
  void CollectGarbage();

  // Text of the last script error, for logs.
  std::string LastError() const;
  int LastErrorLine() const;
  // The script file of the last error (its address; empty for the page's own text).
  std::string LastErrorSource() const;
  // Live script wrappers handed to native code (tests check for leaks).
  static size_t LiveWrapperCount();
  // True once a run of this heap was stopped inside the heap's own code: the heap is never
  // touched again, and every call answers an error.
  bool Abandoned() const;

 private:
  ScriptEngine();
  std::shared_ptr<EngineState> state_;
};

}  // namespace platform::html
