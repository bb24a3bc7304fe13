/*
 * Keeps a process-wide list of blinking behaviors, each paired with a hidden window of the thread
 * that switched it on. The globals hold a second list, of the windows that are to hear the phase,
 * and SetBehaviorBlinking changes both under one lock so that they agree. A phase message arrives
 * on the window's own thread, where the window procedure passes it to the behaviors entered with
 * that window. DeliverBlinkPhases handles waiting messages at once, without the thread's message
 * loop.
 */
#include "ui/behavior/blink_timer.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "core/globals.h"
#include "core/messages.h"
#include "platform/user/user.h"
#include "ui/behavior/element_behavior.h"

namespace vyr::ui {

namespace {

struct Blinking {
  ElementBehavior* behavior;  // counted
  HWND window;                // the window of the behavior's thread that hears the phase
};

// Guarded by the globals' blink list lock, which the timer thread takes to post the phase.
std::vector<Blinking>& List() {
  static auto* list = new std::vector<Blinking>();
  return *list;
}

LRESULT BlinkWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // An id of 0 would match WM_NULL, so while the id is 0 no message counts as a phase.
  if (CMSG_VYRBLINK == 0 || message != CMSG_VYRBLINK) return DefWindowProcA(window, message, wParam, lParam);
  // The behaviors are collected under the lock, each with a reference, and called after it is
  // released. SetBlinkPhase may then change the list without upsetting the loop, and a behavior
  // taken out meanwhile stays alive until its call is done.
  std::vector<ElementBehavior*> due;
  {
    std::lock_guard<std::recursive_mutex> lock(VYRGlobals().blinkListLock);
    for (const Blinking& b : List()) {
      if (b.window != window) continue;
      b.behavior->AddRef();
      due.push_back(b.behavior);
    }
  }
  for (ElementBehavior* b : due) {
    b->SetBlinkPhase(static_cast<int32_t>(wParam));
    b->Release();
  }
  return 0;
}

// This thread's window for the blink phase.
HWND BlinkWindow() {
  // A window's messages are handled by the thread that created it, so each thread needs its own.
  // It is made again if it was destroyed.
  thread_local HWND window = nullptr;
  if (window != nullptr && IsWindow(window)) return window;
  static std::once_flag registered;
  std::call_once(registered, [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = BlinkWindowProc;
    wc.lpszClassName = "CMSG_VYRBLINK";
    RegisterClassA(&wc);
  });
  window = CreateWindowExA(0, "CMSG_VYRBLINK", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  return window;
}

}  // namespace

void SetBehaviorBlinking(ElementBehavior* behavior, bool on) {
  if (behavior == nullptr) return;
  // Only switching on needs this thread's window; switching off uses the one stored in the entry,
  // even when another thread asks.
  const HWND window = on ? BlinkWindow() : nullptr;
  ElementBehavior* dropped = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(VYRGlobals().blinkListLock);
    auto& list = List();
    auto it = std::find_if(list.begin(), list.end(), [&](const Blinking& b) { return b.behavior == behavior; });
    // A second "on" would otherwise add another entry and another reference.
    if (on == (it != list.end())) return;
    auto& windows = VYRGlobals().blinkList;
    if (on) {
      if (window == nullptr) return;
      behavior->AddRef();
      list.push_back({behavior, window});
      if (std::find(windows.begin(), windows.end(), window) == windows.end()) windows.push_back(window);
    } else {
      const HWND was = it->window;
      // The list's reference is dropped after the lock is released, since the last Release may
      // destroy the behavior.
      dropped = it->behavior;
      list.erase(it);
      // The thread's window leaves the timer's list with its last blinking behavior.
      if (std::none_of(list.begin(), list.end(), [&](const Blinking& b) { return b.window == was; })) {
        windows.erase(std::remove(windows.begin(), windows.end(), was), windows.end());
      }
    }
  }
  if (dropped != nullptr) dropped->Release();
}

bool IsBehaviorBlinking(const ElementBehavior* behavior) {
  std::lock_guard<std::recursive_mutex> lock(VYRGlobals().blinkListLock);
  const auto& list = List();
  return std::any_of(list.begin(), list.end(), [&](const Blinking& b) { return b.behavior == behavior; });
}

size_t BlinkingBehaviorCount() {
  std::lock_guard<std::recursive_mutex> lock(VYRGlobals().blinkListLock);
  return List().size();
}

int DeliverBlinkPhases() {
  HWND window = BlinkWindow();
  int delivered = 0;
  MSG message;
  // The window filter leaves the thread's other window messages in the queue.
  while (PeekMessageA(&message, window, 0, 0, PM_REMOVE)) {
    DispatchMessageA(&message);
    ++delivered;
  }
  return delivered;
}

}  // namespace vyr::ui
