// Events as pages listen for them: addEventListener and removeEventListener beside
// attachEvent, the three phases of a dispatch (capturing from the document down, at the
// target, bubbling back up), stopPropagation and cancelBubble, preventDefault and returnValue,
// and events a page makes itself (createEvent, initEvent, dispatchEvent). A handler that throws
// never stops the dispatch: its error goes to the page's host like every unheard script error.
#include <algorithm>

#include "platform/html/document/dom.h"
#include "platform/html/document/dom_members.h"
#include "platform/html/document/page_function.h"
#include "platform/kernel.h"
#include "platform/text.h"
#include "platform/variant.h"

namespace platform::html {

namespace {

// Carries an event through the tree and keeps the lists of functions that hear it. Script calls
// come in through InvokeEventMember for nodes and WindowListenerMethod for the window; both change
// listener or handler lists, or start a dispatch. DispatchEvent fixes the path, and at a node runs
// old-model handlers before RunListeners, with the window's listeners at either end. Its state
// lives on the script's event object: cancelBubble ends the walk, __stopNow ends one list, and
// returnValue and defaultPrevented decide the answer. CallEventHandler makes the call and keeps
// the global `event` right around it.
constexpr int kCapturingPhase = 1;
constexpr int kAtTarget = 2;
constexpr int kBubblingPhase = 3;



}  // namespace

// Answers null for an index past the positional arguments. With cArgs 3 and cNamedArgs 1, indexes
// 0 and 1 are arguments and 2 is refused, because that slot holds the named `this`. The comparison
// of the two counts must come before the subtraction: they are unsigned, and a smaller cArgs would
// wrap round to a huge bound.
const VARIANT* CallArgument(DISPPARAMS* p, UINT i) {
  if (p == nullptr || p->cArgs < p->cNamedArgs || i >= p->cArgs - p->cNamedArgs) return nullptr;
  return NodeMemberArg(p, i);
}

namespace {

bool CallArgumentTrue(DISPPARAMS* p, UINT i) { return CallArgument(p, i) != nullptr && NodeMemberArgTrue(p, i); }

// A window function's argument: `this`, a named argument, is never one.
IDispatch* CallFunction(DISPPARAMS* p, UINT i) {
  // The pointer is borrowed from the call's arguments; whoever stores it must take a reference of
  // its own. Anything but an object, undefined included, gives null.
  const VARIANT* v = CallArgument(p, i);
  return v != nullptr && v->vt == VT_DISPATCH ? v->pdispVal : nullptr;
}

// Unlike CallFunction it leaves named arguments uncounted for, as the members of a node are
// invoked through InvokeEventMember and not as function objects.
IDispatch* ArgFunction(DISPPARAMS* p, UINT i) {
  const VARIANT* v = NodeMemberArg(p, i);
  return v != nullptr && v->vt == VT_DISPATCH ? v->pdispVal : nullptr;
}

// The value borrows the pointer: no AddRef is made, so the caller's reference must outlive it and
// it must not go to VariantClear, which would release a reference nobody took. A null object
// becomes script's null, not undefined.
VARIANT ObjectValue(IDispatch* object) {
  VARIANT v;
  VariantInit(&v);
  if (object == nullptr) {
    v.vt = VT_NULL;
  } else {
    v.vt = VT_DISPATCH;
    v.pdispVal = object;
  }
  return v;
}

// Gives both spellings one key in the handler maps: "click", "onclick" and "onClick" all become
// "onclick". Callers get the bare type back with substr(2), which is why the two letters must be
// there. Listener types do not pass through here and keep their case.
std::string HandlerKey(const std::string& type) {
  std::string key = platform::ToLowerAscii(type);
  return key.rfind("on", 0) == 0 ? key : "on" + key;
}

// Runs the node's listeners for the event type in the phase; capturing listeners hear the
// capturing phase, the others bubbling, both at the target.
void RunListeners(Document* doc, DomNode* node, const std::string& type, IDispatchEx* event, int phase) {
  // Returns before a script object is made for the node, which spares that work on the many nodes
  // of a path that have no listeners.
  if (node->listeners.empty()) return;
  // The copy holds references too, so a listener taken off by an earlier one is still called in
  // this round, and one added meanwhile waits for the next event.
  std::vector<DomNode::Listener> listeners = node->listeners;  // a listener may remove itself
  ComPtr<IDispatch> self = ComPtr<IDispatch>::Adopt(NodeObject(doc, node));
  for (const DomNode::Listener& l : listeners) {
    // The type is compared as written, so a listener for "Click" does not hear "click".
    if (l.type != type || !l.function) continue;
    if (phase == kCapturingPhase && !l.capture) continue;
    if (phase == kBubblingPhase && l.capture) continue;
    VARIANT r;
    CallEventHandler(doc->Engine(), l.function.Get(), self.Get(), event, &r);
    VariantClear(&r);
    // Skips only the rest of this node's listeners; whether the event travels on is decided by
    // DispatchEvent from cancelBubble.
    if (EventMemberIsTrue(event, u"__stopNow")) return;
  }
}

// window.addEventListener, window.removeEventListener and window.dispatchEvent, and the old
// model's attachEvent, detachEvent and fireEvent: called as functions, they add to or take from
// the document's window listeners or handlers, or run them. Kept past the page (in a store that
// outlives it), they answer a script error, never the page that went.
class WindowListenerMethod : public PageFunction {
 public:
  // One class serves six globals. The constructor fixes the use, and Call branches on it until
  // only kAdd and kRemove are left.
  enum class Use { kAdd, kRemove, kDispatch, kAttach, kDetach, kFire };
  WindowListenerMethod(std::shared_ptr<DocumentLink> link, Use use) : PageFunction(std::move(link)), use_(use) {}
  HRESULT Call(Document* doc, DISPPARAMS* params, VARIANT* result, EXCEPINFO*) override {
    if (use_ == Use::kAttach || use_ == Use::kDetach) return AttachOrDetach(doc, params, result);
    if (use_ == Use::kFire) return Fire(doc, params, result);
    if (use_ == Use::kDispatch) {
      IDispatch* given = CallFunction(params, 0);
      ComPtr<IDispatchEx> event;
      // A missing argument, or one that is not an object, leaves `event` null and ends in the type
      // mismatch below.
      if (given != nullptr) given->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(event.Out()));
      if (!event) return DISP_E_TYPEMISMATCH;
      const bool allowed = doc->DispatchWindowEvent(event.Get());
      if (result != nullptr) *result = BoolVariant(allowed);
      return S_OK;
    }
    const bool remove = use_ == Use::kRemove;
    const VARIANT* typeArg = CallArgument(params, 0);
    IDispatch* function = CallFunction(params, 1);
    // A call with no type or no function succeeds and changes nothing, where attachEvent reports a
    // bad parameter count for a missing one.
    if (typeArg == nullptr || function == nullptr) return S_OK;
    std::string type = VariantText(*typeArg);
    bool capture = CallArgumentTrue(params, 2);
    std::vector<DomNode::Listener>& listeners = doc->WindowListeners();
    // Type, capture flag and function together identify a listener. One function added with
    // capture true and again with false is therefore two entries, and removal must give the same
    // flag. The function is compared last since SameScriptFunction may have to run script.
    auto same = std::find_if(listeners.begin(), listeners.end(), [&](const DomNode::Listener& l) {
      return l.type == type && l.capture == capture && SameScriptFunction(doc->Engine(), l.function.Get(), function);
    });
    if (!remove && same == listeners.end()) {
      listeners.push_back(DomNode::Listener{type, ComPtr<IDispatch>(function), capture});
    } else if (remove && same != listeners.end()) {
      listeners.erase(same);
    }
    return S_OK;
  }

 private:
  // The same function attached twice for one event is attached once; detaching a function that
  // is not attached does nothing.
  HRESULT AttachOrDetach(Document* doc, DISPPARAMS* params, VARIANT* result) {
    const VARIANT* typeArg = CallArgument(params, 0);
    IDispatch* function = CallFunction(params, 1);
    const VARIANT* handlerArg = CallArgument(params, 1);
    // A handler left out or undefined is an error, but one given as null or a number passes:
    // attachEvent("onload", null) then attaches nothing and answers false.
    if (typeArg == nullptr || handlerArg == nullptr || handlerArg->vt == VT_EMPTY) return DISP_E_BADPARAMCOUNT;
    if (function != nullptr) {
      // The index operator makes the entry if there is none, even for a detach, so a key in the
      // map may have an empty list. RunWindowAttached checks for that.
      std::vector<ComPtr<IDispatch>>& list = doc->WindowHandlers()[HandlerKey(VariantText(*typeArg))];
      auto same = std::find_if(list.begin(), list.end(), [&](const ComPtr<IDispatch>& h) {
        return SameScriptFunction(doc->Engine(), h.Get(), function);
      });
      if (use_ == Use::kAttach && same == list.end()) list.emplace_back(function);
      if (use_ == Use::kDetach && same != list.end()) list.erase(same);
    }
    // Only attachEvent answers a value; detachEvent leaves the result as it was.
    if (result != nullptr && use_ == Use::kAttach) *result = BoolVariant(function != nullptr);
    return S_OK;
  }

  // window.fireEvent("onresize"[, event]): the window's own handler and its attached ones hear
  // it; false when one of them cancelled it.
  HRESULT Fire(Document* doc, DISPPARAMS* params, VARIANT* result) {
    const VARIANT* typeArg = CallArgument(params, 0);
    if (typeArg == nullptr) return DISP_E_BADPARAMCOUNT;
    const std::string key = HandlerKey(VariantText(*typeArg));
    // An empty type gives the key "on", two letters long, and is refused here; otherwise the event
    // would be made with an empty type.
    if (key.size() <= 2 || doc->Engine() == nullptr) return E_INVALIDARG;
    ComPtr<IDispatchEx> event;
    if (IDispatch* given = CallFunction(params, 1)) {
      given->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(event.Out()));
    }
    // Without a usable event object from the caller a new one is made; "onresize" gives it the
    // type "resize".
    if (!event) event = ComPtr<IDispatchEx>::Adopt(doc->Engine()->CreateEventObject(Utf8ToUtf16(key.substr(2))));
    if (!event) return E_OUTOFMEMORY;
    // The type is written even on an event the caller passed in, so what it was before does not
    // matter: the name given to fireEvent decides who hears it.
    VARIANT type;
    VariantInit(&type);
    SetVariantText(&type, key.substr(2));
    SetEventMember(event.Get(), u"type", type);
    VariantClear(&type);
    const bool allowed = doc->DispatchWindowEvent(event.Get());
    if (result != nullptr) *result = BoolVariant(allowed);
    return S_OK;
  }

  Use use_;
};

}  // namespace

// Makes the six functions and sets them as globals of the engine, so the engine must exist by now.
// The local reference to a method ends with its round of the loop, which leaves the global to keep
// it alive. The methods hold the document's link, not the document.
void Document::InstallWindowListeners() {
  using Use = WindowListenerMethod::Use;
  for (const auto& [use, name] : {std::pair{Use::kAdd, u"addEventListener"}, std::pair{Use::kRemove, u"removeEventListener"},
                                  std::pair{Use::kDispatch, u"dispatchEvent"}, std::pair{Use::kAttach, u"attachEvent"},
                                  std::pair{Use::kDetach, u"detachEvent"}, std::pair{Use::kFire, u"fireEvent"}}) {
    ComPtr<IDispatch> method = ComPtr<IDispatch>::Adopt(new WindowListenerMethod(link_, use));
    engine_->SetGlobal(name, ObjectValue(method.Get()));
  }
}

// The window's counterpart of RunListeners. With an event given, the caller must already have set
// its eventPhase; only an event made here gets the phase from the argument. A null event means
// that nobody has made one yet, and the check for an empty list comes first so that none is made
// in vain.
void Document::RunWindowListeners(const std::string& type, IDispatchEx* event, int phase) {
  if (windowListeners_.empty() || scriptsStopped_) return;
  ComPtr<IDispatchEx> own;
  if (event == nullptr) {
    own = ComPtr<IDispatchEx>::Adopt(Engine()->CreateEventObject(Utf8ToUtf16(type)));
    if (!own) return;
    event = own.Get();
    SetEventMember(event, u"eventPhase", NumberVariant(phase));
  }
  // The window is both the `this` of the listeners and their currentTarget; the reference is held
  // until the last of them has returned.
  ComPtr<IDispatchEx> window = ComPtr<IDispatchEx>::Adopt(Engine()->WindowObject());
  SetEventMember(event, u"currentTarget", ObjectValue(window.Get()));
  std::vector<DomNode::Listener> listeners = windowListeners_;  // a listener may remove itself
  for (const DomNode::Listener& l : listeners) {
    if (l.type != type || !l.function) continue;
    if (phase == kCapturingPhase && !l.capture) continue;
    if (phase == kBubblingPhase && l.capture) continue;
    VARIANT r;
    CallEventHandler(Engine(), l.function.Get(), window.Get(), event, &r);
    VariantClear(&r);
    if (EventMemberIsTrue(event, u"__stopNow")) return;
  }
}

// Answers whether the event's default may go on: false when a handler returned false or the
// event's returnValue is false, true when there was nothing to run. An event passed in with
// returnValue already false thus answers false even if no handler here touched it.
bool Document::RunWindowAttached(const std::string& key, IDispatchEx* event) {
  auto found = windowHandlers_.find(key);
  if (found == windowHandlers_.end() || found->second.empty() || scriptsStopped_) return true;
  ComPtr<IDispatchEx> own;
  if (event == nullptr) {
    // The key begins with "on", as HandlerKey makes it, so "onresize" makes an event of type
    // "resize".
    own = ComPtr<IDispatchEx>::Adopt(Engine()->CreateEventObject(Utf8ToUtf16(key.substr(2))));
    if (!own) return true;
    event = own.Get();
  }
  ComPtr<IDispatchEx> window = ComPtr<IDispatchEx>::Adopt(Engine()->WindowObject());
  bool allowed = true;
  std::vector<ComPtr<IDispatch>> handlers = found->second;  // a handler may detach itself
  for (const ComPtr<IDispatch>& h : handlers) {
    VARIANT r;
    CallEventHandler(Engine(), h.Get(), window.Get(), event, &r);
    // Only a boolean false cancels. A handler that returns nothing, 0 or an empty string does not,
    // and a cancel is not undone by a later handler that returns true.
    if (r.vt == VT_BOOL && r.boolVal == VARIANT_FALSE) allowed = false;
    VariantClear(&r);
  }
  VARIANT rv = EventMember(event, u"returnValue");
  if (rv.vt == VT_BOOL && rv.boolVal == VARIANT_FALSE) allowed = false;
  VariantClear(&rv);
  return allowed;
}

// Offers a script error to the page and answers whether the page took it. Attached handlers go
// first with three plain arguments, then listeners with an event object. All of them are called
// even after one has taken the error.
bool Document::HearError(const std::u16string& message, const std::string& source, int line) {
  if (scriptsStopped_) return false;
  bool handled = false;
  ComPtr<IDispatchEx> window = ComPtr<IDispatchEx>::Adopt(Engine()->WindowObject());
  // Makes a string value that owns its BSTR, so each use needs a VariantClear.
  auto text = [](const std::u16string& w) {
    VARIANT v;
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
    return v;
  };
  const std::u16string file = Utf8ToUtf16(source);
  // Handlers attached for onerror are called as window.onerror is, with the window as `this`;
  // one that answers true keeps the error.
  if (auto found = windowHandlers_.find("onerror"); found != windowHandlers_.end() && window) {
    std::vector<ComPtr<IDispatch>> handlers = found->second;  // a handler may detach itself
    for (const ComPtr<IDispatch>& h : handlers) {
      // The named `this` first, then the arguments from the last.
      VARIANT args[4] = {ObjectValue(window.Get()), NumberVariant(line), text(file), text(message)};
      DISPID thisId = DISPID_THIS;
      DISPPARAMS params{args, &thisId, 4, 1};
      VARIANT r;
      VariantInit(&r);
      if (SUCCEEDED(h->Invoke(DISPID_VALUE, IID_NULL, LOCALE_EN_US, DISPATCH_METHOD, &params, &r, nullptr, nullptr)) &&
          r.vt == VT_BOOL && r.boolVal != VARIANT_FALSE) {
        handled = true;
      }
      VariantClear(&r);
      VariantClear(&args[2]);
      VariantClear(&args[3]);
    }
  }
  // Listeners hear an error event that tells what failed where; one that prevents its default
  // keeps it.
  if (!windowListeners_.empty() && !scriptsStopped_) {
    ComPtr<IDispatchEx> event = ComPtr<IDispatchEx>::Adopt(Engine()->CreateEventObject(u"error"));
    if (event) {
      VARIANT members[2] = {text(message), text(file)};
      SetEventMember(event.Get(), u"message", members[0]);
      SetEventMember(event.Get(), u"filename", members[1]);
      VariantClear(&members[0]);
      VariantClear(&members[1]);
      SetEventMember(event.Get(), u"lineno", NumberVariant(line));
      SetEventMember(event.Get(), u"colno", NumberVariant(0));
      SetEventMember(event.Get(), u"target", ObjectValue(window.Get()));
      SetEventMember(event.Get(), u"cancelable", BoolVariant(true));
      // The phase is 2, at the target, so capturing and other listeners both hear it.
      RunWindowListeners("error", event.Get(), 2);
      if (EventMemberIsTrue(event.Get(), u"defaultPrevented")) handled = true;
    }
  }
  return handled;
}

// Creates the member if the event lacks it, which lets page-visible names and private ones such as
// __stopNow be set alike. The value stays the caller's, who clears it if it owns a string. A
// failure is not reported.
void SetEventMember(IDispatchEx* event, const char16_t* name, VARIANT value) {
  BSTR n = SysAllocString(name);
  DISPID id = DISPID_UNKNOWN;
  if (SUCCEEDED(event->GetDispID(n, fdexNameEnsure | fdexNameCaseSensitive, &id))) {
    // A property put must name its one argument DISPID_PROPERTYPUT; that is the rule of IDispatch
    // for assignments.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{&value, &named, 1, 1};
    event->InvokeEx(id, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
  }
  SysFreeString(n);
}

// Reads without creating: a member the event lacks comes back as VT_EMPTY, which callers can tell
// from false. The value belongs to the caller, who must clear it.
VARIANT EventMember(IDispatchEx* event, const char16_t* name) {
  VARIANT r;
  VariantInit(&r);
  BSTR n = SysAllocString(name);
  DISPID id = DISPID_UNKNOWN;
  if (SUCCEEDED(event->GetDispID(n, fdexNameCaseSensitive, &id))) {
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    // A failed getter may have left something in the value, so it is made empty again before it is
    // returned.
    if (FAILED(event->InvokeEx(id, 0, DISPATCH_PROPERTYGET, &none, &r, nullptr, nullptr))) VariantInit(&r);
  }
  SysFreeString(n);
  return r;
}

bool EventMemberIsTrue(IDispatchEx* event, const char16_t* name) {
  VARIANT r = EventMember(event, name);
  // Only a real boolean counts; a page that sets cancelBubble to 1 or "true" is not heard as true
  // here.
  bool yes = r.vt == VT_BOOL && r.boolVal != 0;
  VariantClear(&r);
  return yes;
}

namespace {


// The mode's name of a key by its virtual key code; empty for one it has none for.
std::string KeyName(int virtualKey, bool shift) {
  // Virtual key codes of letters equal the capital letters: 65 with shift is "A", without it 65 +
  // 32 = 97, "a".
  if (virtualKey >= 'A' && virtualKey <= 'Z') {
    return std::string(1, static_cast<char>(shift ? virtualKey : virtualKey + 32));
  }
  if (virtualKey >= '0' && virtualKey <= '9') return std::string(1, static_cast<char>(virtualKey));
  // The function keys run from 0x70 to 0x7B, so 0x70 - 0x6F = 1 gives "F1" and 0x7B gives "F12".
  if (virtualKey >= 0x70 && virtualKey <= 0x7B) return "F" + std::to_string(virtualKey - 0x6F);
  static const std::pair<int, const char*> kNames[] = {
      {0x08, "Backspace"}, {0x09, "Tab"},     {0x0D, "Enter"},  {0x10, "Shift"},    {0x11, "Control"},
      {0x12, "Alt"},       {0x13, "Pause"},   {0x14, "CapsLock"}, {0x1B, "Esc"},    {0x20, "Spacebar"},
      {0x21, "PageUp"},    {0x22, "PageDown"}, {0x23, "End"},   {0x24, "Home"},     {0x25, "Left"},
      {0x26, "Up"},        {0x27, "Right"},   {0x28, "Down"},   {0x2D, "Insert"},   {0x2E, "Del"},
      {0x5B, "Win"},       {0x5C, "Win"},     {0x5D, "Apps"},   {0x90, "NumLock"},  {0x91, "Scroll"},
  };
  for (const auto& [code, name] : kNames) {
    if (code == virtualKey) return name;
  }
  return std::string();
}

}  // namespace

VARIANT BoolVariant(bool value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BOOL;
  // VARIANT_TRUE is -1, not 1, so a C++ bool must be translated and not just assigned.
  v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}

VARIANT NumberVariant(long value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}

// Adds the members that depend on the kind of input, chosen by the lowercase "on..." key; an event
// of another kind is left as it is. Mouse events get the modifiers and `which`, key events also
// charCode and key.
void SetInputEventMembers(IDispatchEx* event, const std::string& key, const EventDetails& details,
                          const InputModifiers& modifiers) {
  const bool keyEvent = key == "onkeydown" || key == "onkeyup" || key == "onkeypress";
  const bool mouseEvent = key.find("mouse") != std::string::npos || key == "onclick" || key == "ondblclick" ||
                          key == "oncontextmenu";
  if (!keyEvent && !mouseEvent) return;
  SetEventMember(event, u"ctrlKey", BoolVariant(modifiers.ctrl));
  SetEventMember(event, u"altKey", BoolVariant(modifiers.alt));
  SetEventMember(event, u"shiftKey", BoolVariant(modifiers.shift));
  SetEventMember(event, u"metaKey", BoolVariant(modifiers.meta));
  if (mouseEvent) {
    // A click, even one script made, is the left button's.
    // A move says the button held, if any (left first).
    const bool move = key == "onmousemove" || key == "onmouseover" || key == "onmouseout";
    const int button = move ? details.buttons : details.button;
    // The order of the tests settles several buttons at once: left and right held gives 1, right
    // and middle gives 3. With no known button a move says 0 and the other mouse events 1.
    const int which = button & kMouseLeft ? 1 : button & kMouseRight ? 3 : button & kMouseMiddle ? 2 : move ? 0 : 1;
    SetEventMember(event, u"which", NumberVariant(which));
    return;
  }
  const bool press = key == "onkeypress";
  // keyCode has two meanings. For a press it is a character, for down and up a virtual key. Typing
  // a small "a" gives which 65, charCode 0 on keydown, then which 97, charCode 97 on keypress,
  // with key "a" both times.
  SetEventMember(event, u"which", NumberVariant(details.keyCode));
  SetEventMember(event, u"charCode", NumberVariant(press ? details.keyCode : 0));
  std::string name;
  if (press) {
    // The character typed (a line break as the key that made it).
    if (details.keyCode == '\r') {
      name = "Enter";
    } else if (details.keyCode == 0x1B) {
      name = "Esc";
    } else if (details.keyCode > 0) {
      platform::AppendUtf8(name, static_cast<char32_t>(details.keyCode));
    }
  } else {
    name = KeyName(details.keyCode, modifiers.shift);
  }
  VARIANT text;
  VariantInit(&text);
  SetVariantText(&text, name.empty() ? std::string("Unidentified") : name);
  SetEventMember(event, u"key", text);
  VariantClear(&text);
}

// Two different pointers may stand for one script function, so when they differ the engine is
// asked with ===. Without an engine, different pointers count as different functions. Since this
// runs script, callers try cheaper comparisons first.
bool SameScriptFunction(ScriptEngine* engine, IDispatch* a, IDispatch* b) {
  if (a == b) return true;
  if (engine == nullptr) return false;
  engine->SetGlobal(u"__vyrSameA", ObjectValue(a));
  engine->SetGlobal(u"__vyrSameB", ObjectValue(b));
  VARIANT r;
  VariantInit(&r);
  // The last expression is the value of the script and lands in `r`. The helper globals are
  // deleted once compared.
  engine->ExecScript(u"var __vyrSame = __vyrSameA === __vyrSameB; delete __vyrSameA; delete __vyrSameB; __vyrSame", u"",
                     &r);
  bool same = r.vt == VT_BOOL && r.boolVal != 0;
  VariantClear(&r);
  // Writing empty values drops the engine's hold on both functions even if the script failed
  // before its deletes.
  VARIANT empty;
  VariantInit(&empty);
  engine->SetGlobal(u"__vyrSameA", empty);
  engine->SetGlobal(u"__vyrSameB", empty);
  return same;
}

HRESULT CallEventHandler(ScriptEngine* engine, IDispatch* handler, IDispatch* self, IDispatch* event,
                         VARIANT* result) {
  // Comes before the early return, because callers pass an uninitialised VARIANT and clear it
  // whatever happens.
  if (result != nullptr) VariantInit(result);
  if (engine == nullptr || handler == nullptr) return E_INVALIDARG;
  VARIANT previous;
  // Handlers can set off further events, so the outer `event` is put by and restored after the
  // call. Without that, a handler would find the inner event in the global once the nested
  // dispatch returned.
  engine->GetGlobal(u"event", &previous);
  engine->SetGlobal(u"event", ObjectValue(event));
  // Named arguments come first: `this`, then the event.
  VARIANT args[2];
  VariantInit(&args[0]);
  VariantInit(&args[1]);
  DISPID thisId = DISPID_THIS;
  DISPPARAMS params{args, nullptr, 1, 0};
  if (self != nullptr) {
    args[0] = ObjectValue(self);
    args[1] = ObjectValue(event);
    // Two arguments, one of them named. Without a `self` the single positional event is passed,
    // and the handler's `this` is left to the engine.
    params = DISPPARAMS{args, &thisId, 2, 1};
  } else {
    args[0] = ObjectValue(event);
  }
  // No error record: the handler's error is reported to the page's host, not to us.
  HRESULT hr = handler->Invoke(DISPID_VALUE, IID_NULL, LOCALE_EN_US, DISPATCH_METHOD, &params, result, nullptr,
                               nullptr);
  // A handler of beforeunload asks the user by the text it returns, as by the text it sets.
  ComPtr<IDispatchEx> asked;
  // Only a returned string matters here. The result itself stays with the caller, who still has to
  // clear it.
  if (result != nullptr && result->vt == VT_BSTR && event != nullptr &&
      SUCCEEDED(event->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(asked.Out())))) {
    VARIANT type = EventMember(asked.Get(), u"type");
    if (VariantText(type) == "beforeunload") SetEventMember(asked.Get(), u"returnValue", *result);
    VariantClear(&type);
  }
  engine->SetGlobal(u"event", previous);
  VariantClear(&previous);
  return hr;
}

// Expects a key as HandlerKey makes it, lowercase with "on". "onclick" bubbles; "onload",
// "onfocus" and any name not in the list do not.
bool Document::EventBubbles(const std::string& key) {
  static const char* const kBubbling[] = {"onclick",    "ondblclick",  "onmousedown", "onmouseup",   "onmousemove",
                                          "onmouseover", "onmouseout", "onmousewheel", "onkeydown",  "onkeypress",
                                          "onkeyup",    "onchange",    "oninput",     "onselect",    "onsubmit",
                                          "onreset",    "oncontextmenu", "onpropertychange"};
  for (const char* k : kBubbling) {
    if (key == k) return true;
  }
  return false;
}

// Takes the event through the three phases and answers false if its default was cancelled. `key`
// finds the old-model handlers, while listeners go by the event's own type, which may have
// capitals the key lost. A null target or event answers true, as nothing objected.
bool Document::DispatchEvent(DomNode* target, const std::string& key, IDispatchEx* event, bool bubbles) {
  if (target == nullptr || event == nullptr) return true;
  // Keeps the event alive while handlers run, whatever they do with their own references.
  ComPtr<IDispatchEx> hold(event);
  std::string type;
  {
    VARIANT t = EventMember(event, u"type");
    type = VariantText(t);
    VariantClear(&t);
  }
  // An event without a type takes it from the key: "onclick" gives "click".
  if (type.empty()) type = key.substr(2);
  // The path from the target up to the document, fixed before any handler runs.
  std::vector<DomNode*> path;
  // path[0] is the target and the last entry the top of its tree. Handlers that move nodes change
  // nothing about who hears this event.
  for (DomNode* n = target; n != nullptr; n = n->parent) path.push_back(n);
  ComPtr<IDispatch> targetObject = ComPtr<IDispatch>::Adopt(NodeObject(this, target));
  SetEventMember(event, u"target", ObjectValue(targetObject.Get()));
  VARIANT source = EventMember(event, u"srcElement");
  // A srcElement that is already an object is kept; anything else is replaced by the target.
  if (source.vt != VT_DISPATCH) SetEventMember(event, u"srcElement", ObjectValue(targetObject.Get()));
  VariantClear(&source);
  bool allowed = true;
  // Lets one node hear the event and answers whether to go on. cancelBubble is read after both
  // models have run, so a handler that sets it does not silence the listeners on the same node.
  auto at = [&](DomNode* n, int phase) {
    ComPtr<IDispatch> current = ComPtr<IDispatch>::Adopt(NodeObject(this, n));
    SetEventMember(event, u"currentTarget", ObjectValue(current.Get()));
    SetEventMember(event, u"eventPhase", NumberVariant(phase));
    // The handlers of the old model (attachEvent, the "on..." property and attribute) and the
    // element's behaviors hear the target and the bubbling phase.
    if (phase != kCapturingPhase && !FireEventWith(n, key, event)) allowed = false;
    RunListeners(this, n, type, event, phase);
    return !EventMemberIsTrue(event, u"cancelBubble");
  };
  bool going = true;
  // In a tree not attached to the document, the window hears neither phase.
  const bool inDocument = path.back() == root_;
  if (inDocument) {
    SetEventMember(event, u"eventPhase", NumberVariant(kCapturingPhase));
    RunWindowListeners(type, event, kCapturingPhase);
    going = !EventMemberIsTrue(event, u"cancelBubble");
  }
  // Walks from the top down to the target's parent. With four nodes it visits 3, 2 and 1; index 0
  // is the target and has its own step. A target without a parent skips the loop.
  for (size_t i = path.size(); going && i-- > 1;) going = at(path[i], kCapturingPhase);
  if (going) going = at(target, kAtTarget);
  // Capturing and the target's step happen for every event; bubbles governs only the way back up.
  if (bubbles) {
    for (size_t i = 1; going && i < path.size(); ++i) {
      // Nodes that are not elements are passed over going up. The document's root is itself of
      // kind kElement, so it still hears the event.
      if (path[i]->kind != DomNode::kElement) continue;
      going = at(path[i], kBubblingPhase);
    }
    if (going && inDocument) {
      SetEventMember(event, u"eventPhase", NumberVariant(kBubblingPhase));
      RunWindowListeners(type, event, kBubblingPhase);
    }
  }
  // The event outlives the dispatch if the page kept it, so it is left with no current target and
  // phase 0. target and srcElement stay.
  SetEventMember(event, u"currentTarget", ObjectValue(nullptr));
  SetEventMember(event, u"eventPhase", NumberVariant(0));
  // Either model may cancel: returnValue set to false or defaultPrevented true. A returnValue that
  // is absent or not a boolean has no say.
  VARIANT rv = EventMember(event, u"returnValue");
  if (rv.vt == VT_BOOL && rv.boolVal == 0) allowed = false;
  VariantClear(&rv);
  if (EventMemberIsTrue(event, u"defaultPrevented")) allowed = false;
  return allowed;
}

// Carries out the event members of a node by their id. S_OK with nothing done, a COM error and a
// DOM exception raised through `error` are three different answers, and pages can tell them apart.
HRESULT InvokeEventMember(Document* doc, DomNode* node, bool document, DISPID id, WORD flags, DISPPARAMS* params,
                          VARIANT* result, EXCEPINFO* error) {
  (void)document;
  (void)flags;
  ScriptEngine* engine = doc->Engine();
  switch (id) {
    case kAddEventListener:
    case kRemoveEventListener: {
      const VARIANT* typeArg = NodeMemberArg(params, 0);
      IDispatch* function = ArgFunction(params, 1);
      if (typeArg == nullptr || function == nullptr) return S_OK;  // no listener: nothing to do
      std::string type = VariantText(*typeArg);
      bool capture = NodeMemberArgTrue(params, 2);
      // The match on type, flag and function is that of the window's listeners, so adding and
      // removing behave alike on both.
      auto& list = node->listeners;
      auto same = std::find_if(list.begin(), list.end(), [&](const DomNode::Listener& l) {
        return l.type == type && l.capture == capture && SameScriptFunction(engine, l.function.Get(), function);
      });
      if (id == kAddEventListener) {
        // The same listener twice for one type and phase is one listener.
        if (same == list.end()) list.push_back(DomNode::Listener{type, ComPtr<IDispatch>(function), capture});
      } else if (same != list.end()) {
        list.erase(same);
      }
      return S_OK;
    }
    case kDocumentAttachEvent:
    case kDocumentDetachEvent: {
      const VARIANT* typeArg = NodeMemberArg(params, 0);
      IDispatch* function = ArgFunction(params, 1);
      if (typeArg == nullptr || function == nullptr) return DISP_E_BADPARAMCOUNT;
      auto& list = node->handlers[HandlerKey(VariantText(*typeArg))];
      if (id == kDocumentAttachEvent) {
        // No search for a copy here: a function attached twice is held twice, and detaching it
        // takes out both entries, where the window's attachEvent holds it once.
        list.emplace_back(function);
        if (result != nullptr) {
          result->vt = VT_BOOL;
          result->boolVal = VARIANT_TRUE;
        }
      } else {
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&](const ComPtr<IDispatch>& h) { return SameScriptFunction(engine, h.Get(), function); }),
                   list.end());
      }
      return S_OK;
    }
    case kSetCapture:
      // Every event of the pointer goes to the element; with containerCapture false, those over
      // the elements inside it still go to them.
      if (document || node->kind != DomNode::kElement) return DISP_E_MEMBERNOTFOUND;
      // An argument left out or undefined means true, so a bare setCapture() takes the events of
      // inner elements too.
      doc->SetPointerCapture(node, CallArgument(params, 0) == nullptr || CallArgument(params, 0)->vt == VT_EMPTY ||
                                       CallArgumentTrue(params, 0));
      return S_OK;
    case kReleaseCapture:
      // The document's ends whichever element holds it; an element's, only its own.
      if (document || doc->PointerCapture() == node) doc->ReleasePointerCapture();
      return S_OK;
    case kCreateEvent: {
      const VARIANT* kindArg = NodeMemberArg(params, 0);
      std::string kind = kindArg != nullptr ? VariantText(*kindArg) : std::string();
      static const char* const kKinds[] = {"Event",      "Events",        "HTMLEvents", "UIEvent",    "UIEvents",
                                           "MouseEvent", "MouseEvents",   "KeyboardEvent", "CustomEvent",
                                           "FocusEvent", "TextEvent",     "WheelEvent"};
      bool known = false;
      // Case does not matter: "mouseevents" is as good as "MouseEvents".
      for (const char* k : kKinds) known = known || platform::EqualsNoCase(kind, k);
      if (!known) return RaiseDomException(error, "NOT_SUPPORTED_ERR", 9);
      IDispatchEx* event = engine != nullptr ? engine->CreateEventObject(u"", Utf8ToUtf16(kind)) : nullptr;
      if (event == nullptr) return E_UNEXPECTED;
      // Until initEvent gives it a type, it cannot be dispatched.
      VARIANT no;
      VariantInit(&no);
      no.vt = VT_BOOL;
      no.boolVal = VARIANT_FALSE;
      // Both start as false, and kDispatchEvent reads bubbles from the event, so one whose bubbles
      // is never set to true stays with capturing and the target.
      SetEventMember(event, u"bubbles", no);
      SetEventMember(event, u"cancelable", no);
      if (result != nullptr) {
        VariantClear(result);
        result->vt = VT_DISPATCH;
        // The new event's one reference passes to the caller through the result; with no result to
        // take it, it is released at once.
        result->pdispVal = event;
      } else {
        event->Release();
      }
      return S_OK;
    }
    case kDispatchEvent: {
      IDispatch* given = ArgFunction(params, 0);
      ComPtr<IDispatchEx> event;
      if (given == nullptr ||
          FAILED(given->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(event.Out()))) || !event) {
        return RaiseDomException(error, "TYPE_MISMATCH_ERR", 17);
      }
      VARIANT t = EventMember(event.Get(), u"type");
      std::string type = VariantText(t);
      VariantClear(&t);
      if (type.empty()) return RaiseDomException(error, "UNSPECIFIED_EVENT_TYPE_ERR", 0);
      // "MyEvent" runs old-model handlers under "onmyevent", while listeners are compared with
      // "MyEvent" as written.
      bool allowed = doc->DispatchEvent(node, HandlerKey(type), event.Get(), EventMemberIsTrue(event.Get(), u"bubbles"));
      if (result != nullptr) {
        result->vt = VT_BOOL;
        result->boolVal = allowed ? VARIANT_TRUE : VARIANT_FALSE;
      }
      return S_OK;
    }
    default: return DISP_E_MEMBERNOTFOUND;
  }
}

}  // namespace platform::html
