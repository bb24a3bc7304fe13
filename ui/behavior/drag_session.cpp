// The drag loop and its two ends. Script events go to the event window of the container that
// owns the page concerned, asked on that container's thread; targets are looked up again after every script call, since a page
// may close its window while it is being asked.
#include "ui/behavior/drag_session.h"

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "core/runtime/variants.h"
#include "host/container.h"
#include "platform/html/document/dom.h"
#include "platform/kernel.h"
#include "platform/user/input.h"
#include "script/deliver.h"
#include "script/values.h"

namespace vyr::ui {

namespace {

// Guards the map below. The mutex is not recursive, so code that holds it must not call
// RegisterDropTarget, RevokeDropTarget, FindDropTarget or DropWindowAt, which lock it themselves.
std::mutex& TargetLock() {
  static std::mutex lock;
  return lock;
}
// The map owns the targets: a pointer from FindDropTarget lasts only until its window's entry is
// erased.
std::map<HWND, std::unique_ptr<DropTarget>>& Targets() {
  static std::map<HWND, std::unique_ptr<DropTarget>> targets;
  return targets;
}

DragStepFunction& StepFunction() {
  static DragStepFunction steps;
  return steps;
}

void AddUInt(VYRJSArray* list, uint32_t value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_UI4;
  v.ulVal = value;
  JSArrayAddVariant(list, &v);
}

int32_t AnswerInteger(const VARIANT& answer) { return VariantToInteger(answer); }

// Runs `work` with the page shown in a window and the window where its container hears script
// events, on the container's own thread (at once when that is this one); false when the window
// shows no page.
bool WithPage(HWND window, const std::function<void(IDispatch* document, HWND eventWindow)>& work) {
  // Set once a document object is in hand, so false also covers a container without an event
  // window; `work` has not run in that case.
  bool shown = false;
  host::BrowserContainer::CallOnThread(window, [&](host::BrowserContainer& container) {
    platform::html::Document* doc = container.CurrentDocument();
    if (container.EventWindow() == nullptr || doc == nullptr) return;
    platform::ComPtr<IDispatch> document = platform::ComPtr<IDispatch>::Adopt(doc->DocumentObject());  // counted
    if (!document) return;
    shown = true;
    work(document.Get(), container.EventWindow());
  });
  return shown;
}

}  // namespace

// ---- the receiving side ----

int32_t DropTarget::CheckDataFormats(const DragData& data) {
  // The result stays in accepted_, where Ask and Drop read it later, so an earlier drag's kind is
  // cleared first. A file list decides alone: data that offers files and text to a target that
  // does not take files ends as 0, without a look at the text.
  accepted_ = 0;
  const uint32_t kinds = acceptedKinds_ & 0xFF;
  if (data.Offers(kClipboardFileList)) {
    if ((kinds & kDragKindFiles) != 0) accepted_ = kDragKindFiles;
    return accepted_;
  }
  int32_t candidate = 0;
  // Named text wins over plain text when both are offered, and a target that refuses the named
  // kind is not offered the plain one instead.
  if (data.Offers(kClipboardDragText)) {
    candidate = kDragKindNamedText;
  } else if (data.Offers(kClipboardText)) {
    candidate = kDragKindText;
  } else {
    return 0;
  }
  if ((kinds & static_cast<uint32_t>(candidate)) != 0) accepted_ = candidate;
  return accepted_;
}

// The page gets its document, the accepted kind, the key state and the offered effect, in that
// order, and its integer answer becomes the effect. Without a page `answer` stays untouched, and
// DragEnter and DragOver then leave the caller's effect as it was.
bool DropTarget::Ask(const char* event, DWORD keyState, DWORD effect, DWORD* answer) {
  const int32_t kind = accepted_;
  return WithPage(window_, [&](IDispatch* document, HWND eventWindow) {
    VYRJSArray args;
    JSArrayAddDispatch(&args, document);
    AddUInt(&args, static_cast<uint32_t>(kind));
    JSArrayAddInt(&args, static_cast<int32_t>(keyState));
    AddUInt(&args, effect);
    VARIANT result;
    VariantInit(&result);
    VYRFireScriptEvent(eventWindow, event, &args, &result, VYRDF_EXPAND_ARRAY);
    *answer = static_cast<DWORD>(AnswerInteger(result));
    VariantClear(&result);
  });
}

HRESULT DropTarget::DragEnter(const DragData& data, DWORD keyState, POINT, DWORD* effect) {
  // Data of no accepted kind is refused without asking the page. The call still succeeds; the
  // refusal is told by the effect alone.
  if (CheckDataFormats(data) == 0) {
    if (effect != nullptr) *effect = kDropEffectNone;
    return S_OK;
  }
  DWORD answer = 0;
  if (effect != nullptr && Ask("VYROnDragEnter", keyState, *effect, &answer)) *effect = answer;
  return S_OK;
}

// Asks even when DragEnter accepted nothing, passing 0 as the kind. An effect the page picks then
// still leads to no drop, because Drop finds no format for kind 0.
HRESULT DropTarget::DragOver(DWORD keyState, POINT, DWORD* effect) {
  DWORD answer = 0;
  if (effect != nullptr && Ask("VYROnDragOver", keyState, *effect, &answer)) *effect = answer;
  return S_OK;
}

HRESULT DropTarget::DragLeave() {
  // Cleared before the page is told, so a Drop without a new DragEnter is refused.
  accepted_ = 0;
  WithPage(window_, [](IDispatch*, HWND eventWindow) {
    VYRFireScriptEventNoArgs(eventWindow, "VYROnDragLeave", VYRDF_EXPAND_ARRAY);
  });
  return S_OK;
}

HRESULT DropTarget::Drop(const DragData& data, DWORD keyState, POINT, DWORD* effect) {
  const uint32_t format = accepted_ == kDragKindFiles       ? kClipboardFileList
                          : accepted_ == kDragKindNamedText ? kClipboardDragText
                          : accepted_ == kDragKindText      ? kClipboardText
                                                            : 0;
  // The kind was settled at DragEnter, so the data is checked again for that one format before its
  // values are taken.
  if (format == 0 || !data.Offers(format)) {
    if (effect != nullptr) *effect = kDropEffectNone;
    return kDropUnexpected;
  }
  const int32_t kind = accepted_;
  const DWORD offered = effect != nullptr ? *effect : 0;
  const std::vector<std::string> values = DropArguments(data, kind);
  // The page's answer is not read here: `effect` keeps the value the caller passed in, which
  // RunDragDrop takes as the final effect after masking. `values` lives in the enclosing function,
  // so the string pointers stay good while the arguments are built.
  WithPage(window_, [&](IDispatch* document, HWND eventWindow) {
    VYRJSArray args;
    JSArrayAddDispatch(&args, document);
    AddUInt(&args, static_cast<uint32_t>(kind));
    JSArrayAddInt(&args, static_cast<int32_t>(keyState));
    AddUInt(&args, offered);
    for (const std::string& value : values) JSArrayAddString(&args, value.c_str());
    VYRFireScriptEvent(eventWindow, "VYROnDrop", &args, nullptr, VYRDF_EXPAND_ARRAY);
  });
  return S_OK;
}

void RegisterDropTarget(HWND window) {
  if (window == nullptr) return;
  std::lock_guard<std::mutex> hold(TargetLock());
  std::unique_ptr<DropTarget>& target = Targets()[window];
  // Registering a window twice keeps the first target, with its accepted kinds and the state of a
  // running drag.
  if (target == nullptr) target = std::make_unique<DropTarget>(window);
}

void RevokeDropTarget(HWND window) {
  // Declared before the lock guard and so destroyed after it: the target's destructor runs with
  // the mutex already released.
  std::unique_ptr<DropTarget> target;
  std::lock_guard<std::mutex> hold(TargetLock());
  auto it = Targets().find(window);
  if (it == Targets().end()) return;
  target = std::move(it->second);
  Targets().erase(it);
}

DropTarget* FindDropTarget(HWND window) {
  std::lock_guard<std::mutex> hold(TargetLock());
  auto it = Targets().find(window);
  return it != Targets().end() ? it->second.get() : nullptr;
}

HWND DropWindowAt(POINT screen, HWND root) {
  // The handles are copied out first, because the checks below call into other code and
  // RevokeDropTarget takes the same lock.
  std::vector<HWND> windows;
  {
    std::lock_guard<std::mutex> hold(TargetLock());
    for (const auto& [window, target] : Targets()) windows.push_back(window);
  }
  HWND best = nullptr;
  int64_t bestArea = 0;
  std::vector<HWND> gone;
  for (HWND window : windows) {
    if (!IsWindow(window) || !host::BrowserContainer::Exists(window)) {
      gone.push_back(window);
      continue;
    }
    RECT r{};
    if (!IsWindowVisible(window) || !GetWindowRect(window, &r)) continue;
    if (root != nullptr && window != root && GetAncestorRoot(window) != root) continue;
    // Right and bottom edges lie outside: a window spanning 0 to 100 takes x = 99 but not x = 100.
    if (screen.x < r.left || screen.x >= r.right || screen.y < r.top || screen.y >= r.bottom) continue;
    // Nested windows: the innermost (smallest) one under the point takes the drop.
    const int64_t area = static_cast<int64_t>(r.right - r.left) * (r.bottom - r.top);
    // A 200 by 100 child (20000) beats its 1000 by 800 parent (800000); of equal areas the first
    // in the map's order stays.
    if (best == nullptr || area < bestArea) {
      best = window;
      bestArea = area;
    }
  }
  for (HWND window : gone) RevokeDropTarget(window);
  return best;
}

// ---- the dragging side ----

DropSource::DropSource(HWND window, IDispatch* element, int32_t value, std::string text)
    : window_(window), element_(element), value_(value), text_(std::move(text)) {}

// Sends the element, the value and the text, then `more`, then `extra`. With no container or event
// window the answer is 0, which QueryContinueDrag takes as going on while a button is held and as
// a drop once it is released.
int32_t DropSource::Ask(const char* event, int32_t extra, bool withExtra, const VARIANT* more) {
  host::BrowserContainer* container = host::BrowserContainer::FromWindow(window_);
  if (container == nullptr || container->EventWindow() == nullptr) return 0;
  VYRJSArray args;
  JSArrayAddDispatch(&args, element_.Get());
  JSArrayAddInt(&args, value_);
  JSArrayAddString(&args, text_.c_str());
  if (more != nullptr) JSArrayAddVariant(&args, more);
  if (withExtra) JSArrayAddInt(&args, extra);
  VARIANT result;
  VariantInit(&result);
  VYRFireScriptEvent(container->EventWindow(), event, &args, &result, VYRDF_EXPAND_ARRAY);
  const int32_t answer = AnswerInteger(result);
  VariantClear(&result);
  return answer;
}

HRESULT DropSource::GiveFeedback(DWORD effect) {
  // Kept for QueryContinueDrag, whose closing question tells the page the last effect shown.
  lastEffect_ = effect;
  return Ask("VYROnDragQueryFeedback", static_cast<int32_t>(effect), true, nullptr) != 0 ? S_OK
                                                                                          : kDragUseDefaultCursors;
}

HRESULT DropSource::QueryContinueDrag(bool escape, DWORD keyState, bool sameProcess) {
  if (escape) return kDragCancelled;
  // With a button held, 1 cancels, 2 ends the drag as if the button were released, and other
  // answers continue. The code below runs for a release or a 2, and there the page can still
  // cancel by answering 1.
  if ((keyState & kDragButtons) != 0) {
    const int32_t answer = Ask("VYROnDragQueryContinue", static_cast<int32_t>(keyState), true, nullptr);
    if (answer == 1) return kDragCancelled;
    if (answer != 2) return S_OK;
  }
  VARIANT same;
  VariantInit(&same);
  same.vt = VT_BOOL;
  same.boolVal = sameProcess ? VARIANT_TRUE : VARIANT_FALSE;
  const int32_t answer = Ask("VYROnDrop", static_cast<int32_t>(lastEffect_), true, &same);
  return answer == 1 ? kDragCancelled : kDragDropped;
}

// ---- the loop ----

namespace {
void ReadDesktopState(DragStep* step) {
  GetCursorPos(&step->cursor);
  // The high bit tells that the key is down now; the low bit, a press since an earlier query, is
  // ignored.
  auto down = [](int key) { return (GetAsyncKeyState(key) & 0x8000) != 0; };
  step->keyState = (down(VK_LBUTTON) ? kDragKeyLeftButton : 0) | (down(VK_RBUTTON) ? kDragKeyRightButton : 0) |
                   (down(VK_SHIFT) ? kDragKeyShift : 0) | (down(VK_CONTROL) ? kDragKeyControl : 0) |
                   (down(VK_MBUTTON) ? kDragKeyMiddleButton : 0) | (down(VK_MENU) ? kDragKeyAlt : 0);
  step->escape = down(VK_ESCAPE);
}

// Whether a button's release waits in the thread's queue (left there for the page).
bool ReleaseQueued() {
  MSG msg;
  for (UINT up : {WM_LBUTTONUP, WM_RBUTTONUP, WM_MBUTTONUP}) {
    if (PeekMessageA(&msg, nullptr, up, up, PM_NOREMOVE)) return true;
  }
  return false;
}
}  // namespace

bool ReadDesktopDragStep(DragStep* step) {
  // The drag owns the mouse and the keyboard while it runs: their messages are taken from the
  // queue and not handed to the pages, whose press is still being handled.
  constexpr UINT kKeyFirst = 0x0100, kKeyLast = 0x0109, kMouseFirst = 0x0200, kMouseLast = 0x020E;
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));  // the thread's own loop still has to end
      return false;
    }
    if ((msg.message >= kKeyFirst && msg.message <= kKeyLast) ||
        (msg.message >= kMouseFirst && msg.message <= kMouseLast)) {
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  ReadDesktopState(step);
  return true;
}

void SetDragStepFunction(DragStepFunction steps) { StepFunction() = std::move(steps); }

namespace {
DragStepFunction CurrentSteps() {
  // The built-in function below is made anew for each drag, so its `first` flag starts out set
  // every time.
  DragStepFunction steps = StepFunction();
  if (!steps) {
    // The state at the start is read at once; later steps wait briefly for input first.
    steps = [first = true](DragStep* step) mutable {
      if (!first) MsgWaitForMultipleObjects(0, nullptr, FALSE, 15, QS_ALLINPUT);
      first = false;
      return ReadDesktopDragStep(step);
    };
  }
  return steps;
}
}  // namespace

bool DetectDrag() {
  // Detection runs inside the press's own handling: the desktop's state is read without
  // handling the thread's messages, and a release waiting in the queue ends it.
  DragStepFunction steps = StepFunction();
  if (!steps) {
    steps = [first = true](DragStep* step) mutable {
      if (!first) {
        // A release is looked for before the wait, to end at once, and again after it, since the
        // wait returns when input arrives.
        if (ReleaseQueued()) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 15, QS_ALLINPUT);
      }
      first = false;
      if (ReleaseQueued()) return false;
      ReadDesktopState(step);
      return true;
    };
  }
  DragStep step;
  if (!steps(&step)) return false;
  const POINT start = step.cursor;
  while ((step.keyState & kDragButtons) != 0 && !step.escape) {
    // The distance must be exceeded: from x = 100, 104 is still a press and 105 begins a drag.
    // Either axis is enough.
    if (std::abs(step.cursor.x - start.x) > kDragDistance || std::abs(step.cursor.y - start.y) > kDragDistance) {
      return true;
    }
    if (!steps(&step)) return false;
  }
  return false;
}

HRESULT RunDragDrop(const DragData& data, DropSource& source, DWORD allowedEffects, DWORD* effect,
                    bool* sameProcess) {
  DragStepFunction steps = CurrentSteps();
  HWND current = nullptr;
  DWORD chosen = kDropEffectNone;
  auto leave = [&]() {
    // With `current` null the lookup finds nothing, because RegisterDropTarget refuses null
    // windows.
    if (DropTarget* target = FindDropTarget(current)) target->DragLeave();
    current = nullptr;
  };
  auto finish = [&](HRESULT result, DWORD finalEffect, bool same) {
    // The press that began the drag ended inside it: no window keeps the mouse for it.
    ReleaseCapture();
    if (effect != nullptr) *effect = finalEffect;
    if (sameProcess != nullptr) *sameProcess = same;
    return result;
  };
  while (true) {
    DragStep step;
    if (!steps(&step)) {
      leave();
      return finish(kDragCancelled, kDropEffectNone, false);
    }
    HWND under = DropWindowAt(step.cursor);
    const HRESULT go = source.QueryContinueDrag(step.escape, step.keyState, under != nullptr);
    if (go == kDragCancelled) {
      leave();
      return finish(kDragCancelled, kDropEffectNone, under != nullptr);
    }
    if (go == kDragDropped) {
      // A drop needs a window that was entered in an earlier step and whose last answer left an
      // effect. A release in the same step in which the cursor reaches a new window cancels.
      DropTarget* target = under == current ? FindDropTarget(current) : nullptr;
      if (target == nullptr || chosen == kDropEffectNone) {
        leave();
        return finish(kDragCancelled, kDropEffectNone, under != nullptr);
      }
      DWORD dropped = chosen;
      const HRESULT result = target->Drop(data, step.keyState, step.cursor, &dropped);
      // The drop ends the visit, so no DragLeave follows it.
      current = nullptr;
      dropped &= allowedEffects;
      if (FAILED(result) || dropped == kDropEffectNone) return finish(kDragCancelled, kDropEffectNone, true);
      return finish(kDragDropped, dropped, true);
    }
    // The offer starts from the full allowed set at each step, so an answer given in one step does
    // not narrow the next.
    DWORD offered = allowedEffects;
    if (under != current) {
      leave();
      current = under;
      if (DropTarget* target = FindDropTarget(current)) {
        target->DragEnter(data, step.keyState, step.cursor, &offered);
      } else {
        offered = kDropEffectNone;
      }
    } else if (DropTarget* target = FindDropTarget(current)) {
      target->DragOver(step.keyState, step.cursor, &offered);
    } else {
      offered = kDropEffectNone;
    }
    // An effect outside the allowed set is masked away: with copy and move allowed (3), an answer
    // of link (4) becomes 0.
    chosen = offered & allowedEffects;
    source.GiveFeedback(chosen);
  }
}

}  // namespace vyr::ui
