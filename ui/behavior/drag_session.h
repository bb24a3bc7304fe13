// Drag and drop between the container's windows: the drop target of a container window, which
// lets the page under the cursor choose the drop effect and hands it the dropped data; the drop
// source of a dragging element, which lets the dragging page steer the cursor, continuation and
// end; and the modal drag loop that moves the data from one to the other while a mouse button
// is held. The loop reads the desktop's cursor and keys; tests give it their own steps.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/com.h"
#include "platform/user/user.h"
#include "ui/behavior/drag_drop.h"

namespace vyr::ui {

constexpr HRESULT kDragDropped = 0x40100;           // DRAGDROP_S_DROP
constexpr HRESULT kDragCancelled = 0x40101;         // DRAGDROP_S_CANCEL
constexpr HRESULT kDragUseDefaultCursors = 0x40102;  // DRAGDROP_S_USEDEFAULTCURSORS
constexpr HRESULT kDropUnexpected = static_cast<HRESULT>(0x8000FFFF);
constexpr DWORD kDropEffectNone = 0, kDropEffectCopy = 1, kDropEffectMove = 2, kDropEffectLink = 4;
constexpr DWORD kDragKeyLeftButton = 0x1, kDragKeyRightButton = 0x2, kDragKeyShift = 0x4, kDragKeyControl = 0x8,
                kDragKeyMiddleButton = 0x10, kDragKeyAlt = 0x20;
constexpr DWORD kDragButtons = kDragKeyLeftButton | kDragKeyRightButton | kDragKeyMiddleButton;

// The receiving side of one container window: the page shown there hears the drag enter, move,
// leave and drop, and its answers are the drop effect.
class DropTarget {
 public:
  explicit DropTarget(HWND window) : window_(window) {}
  HWND Window() const { return window_; }
  int32_t AcceptedKind() const { return accepted_; }
  // The kinds (bits 1, 2, 4) this target may accept; all at first.
  void SetAcceptedKinds(uint32_t kinds) { acceptedKinds_ = kinds; }

  // The kind of the data this target takes: files first (and then nothing else when files may
  // not be taken), the named text, plain text; 0 for none.
  int32_t CheckDataFormats(const DragData& data);
  HRESULT DragEnter(const DragData& data, DWORD keyState, POINT point, DWORD* effect);
  HRESULT DragOver(DWORD keyState, POINT point, DWORD* effect);
  HRESULT DragLeave();
  HRESULT Drop(const DragData& data, DWORD keyState, POINT point, DWORD* effect);

 private:
  // The page's answer to a drag event as a drop effect; false when no page hears it.
  bool Ask(const char* event, DWORD keyState, DWORD effect, DWORD* answer);
  HWND window_;
  int32_t accepted_ = 0;
  uint32_t acceptedKinds_ = 0xFFFFFFFF;
};

// Container windows take drops once registered; a window's registration ends with Revoke or
// when the window or its container is gone.
void RegisterDropTarget(HWND window);
void RevokeDropTarget(HWND window);
// The registered window under a screen point (the innermost of nested ones), or null; with a
// root, only windows inside that top-level window count.
HWND DropWindowAt(POINT screen, HWND root = nullptr);
// The registered target of a window, or null.
DropTarget* FindDropTarget(HWND window);

// The dragging side: the page of `window` steers the drag of `element` through its script.
class DropSource {
 public:
  DropSource(HWND window, IDispatch* element, int32_t value, std::string text);
  HRESULT GiveFeedback(DWORD effect);
  HRESULT QueryContinueDrag(bool escape, DWORD keyState, bool sameProcess);
  DWORD LastEffect() const { return lastEffect_; }

 private:
  int32_t Ask(const char* event, int32_t extra, bool withExtra, const VARIANT* more);
  HWND window_;
  platform::ComPtr<IDispatch> element_;
  int32_t value_;
  std::string text_;
  DWORD lastEffect_ = 0;
};

// One step of a drag: where the cursor is (screen), the OLE key state and whether Escape is
// pressed. A step function answers false when no more steps come (the drag is cancelled).
struct DragStep {
  POINT cursor{};
  DWORD keyState = 0;
  bool escape = false;
};
using DragStepFunction = std::function<bool(DragStep*)>;
// The desktop's state now, after the thread's waiting messages were handled (mouse and key
// messages are taken by the drag and not handed on).
bool ReadDesktopDragStep(DragStep* step);
// The step function drags use; the desktop's, waiting briefly for input between steps, unless
// one was given (tests give their own; null gives the desktop's back).
void SetDragStepFunction(DragStepFunction steps);

// Pixels the pointer moves, either way, with a button held before a press becomes a drag.
constexpr int kDragDistance = 4;
// After a press: follows the pointer until it leaves the square of kDragDistance pixels
// around where it was (true: a drag begins) or the buttons are released or Escape is pressed
// (false).
bool DetectDrag();

// Runs a drag of `data` until a drop or a cancel: kDragDropped with the effect the target
// chose, or kDragCancelled with effect 0. `sameProcess` is set to whether the cursor ended
// over a window of this program.
HRESULT RunDragDrop(const DragData& data, DropSource& source, DWORD allowedEffects, DWORD* effect,
                    bool* sameProcess = nullptr);

}  // namespace vyr::ui
