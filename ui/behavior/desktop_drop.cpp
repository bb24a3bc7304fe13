// The bridge from the presenter's drags to the drop targets. One drag from another program
// runs at a time; the registered window it is over and the effect its page chose last are kept
// here between the presenter's calls, which come on the thread of the top-level window.
#include "ui/behavior/desktop_drop.h"

#include <mutex>
#include <string>

#include "ui/behavior/drag_session.h"

namespace vyr::ui {

namespace {

struct DesktopDragState {
  HWND current = nullptr;  // the registered window whose page heard the drag enter
  DWORD chosen = kDropEffectNone;
};

std::mutex& StateLock() {
  static std::mutex lock;
  return lock;
}
DesktopDragState& State() {
  static DesktopDragState state;
  return state;
}

// The file list as a dragged kind-1 data holds it: the names, each with its NUL.
DragData FileData(const std::vector<std::string>* files, POINT at) {
  DragRequest request;
  request.start = true;
  request.kind = kDragKindFiles;
  if (files != nullptr) {
    for (const std::string& name : *files) {
      request.data += name;
      request.data += '\0';
    }
  }
  return DragData(request, at.x, at.y);
}

// Takes the window the drag was over out of the state (the caller tells its page).
HWND TakeCurrent() {
  std::lock_guard<std::mutex> hold(StateLock());
  HWND was = State().current;
  State() = DesktopDragState();
  return was;
}

}  // namespace

DWORD HandleDesktopDrag(const platform::user::DesktopDrag& drag) {
  using platform::user::DesktopDragEvent;
  if (drag.event == DesktopDragEvent::kLeave) {
    if (DropTarget* target = FindDropTarget(TakeCurrent())) target->DragLeave();
    return kDropEffectNone;
  }
  const HWND under = DropWindowAt(drag.screen, drag.window);
  HWND current = nullptr;
  DWORD chosen = kDropEffectNone;
  {
    std::lock_guard<std::mutex> hold(StateLock());
    current = State().current;
    chosen = State().chosen;
  }
  const DragData data = FileData(drag.files, drag.screen);
  if (drag.event == DesktopDragEvent::kDrop) {
    TakeCurrent();
    DropTarget* target = under == current ? FindDropTarget(current) : nullptr;
    if (target == nullptr || chosen == kDropEffectNone) {
      if (DropTarget* was = FindDropTarget(current)) was->DragLeave();
      return kDropEffectNone;
    }
    DWORD dropped = chosen;
    if (FAILED(target->Drop(data, drag.keyState, drag.screen, &dropped))) return kDropEffectNone;
    return dropped & drag.effects;
  }
  DWORD effect = drag.effects;
  if (under != current) {
    if (DropTarget* was = FindDropTarget(current)) was->DragLeave();
    if (DropTarget* target = FindDropTarget(under)) {
      target->DragEnter(data, drag.keyState, drag.screen, &effect);
    } else {
      effect = kDropEffectNone;
    }
  } else if (DropTarget* target = FindDropTarget(under)) {
    target->DragOver(drag.keyState, drag.screen, &effect);
  } else {
    effect = kDropEffectNone;
  }
  effect &= drag.effects;
  std::lock_guard<std::mutex> hold(StateLock());
  State().current = under;
  State().chosen = effect;
  return effect;
}

void InstallDesktopDrops() { platform::user::SetDesktopDropHandler(HandleDesktopDrag); }

}  // namespace vyr::ui
