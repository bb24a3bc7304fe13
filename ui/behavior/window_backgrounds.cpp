/*
 * Keeps one process-wide list that pairs a behavior with the window of its parent container.
 * Adding finds that window by walking up the parent windows, then takes a reference; removing
 * takes the entry out and gives the reference back. One mutex guards the list, and the query
 * copies the matching pointers out under it.
 */
#include "ui/behavior/window_backgrounds.h"

#include <algorithm>
#include <mutex>

#include "host/container.h"
#include "ui/behavior/element_behavior.h"

namespace vyr::ui {

namespace {

struct Listed {
  HWND container;             // the parent container's window
  ElementBehavior* behavior;  // counted
};

std::mutex& Lock() {
  // Allocated once and not deleted, so the mutex stays usable while static objects are destroyed
  // at exit.
  static auto* lock = new std::mutex();
  return *lock;
}

std::vector<Listed>& List() {
  static auto* list = new std::vector<Listed>();
  return *list;
}

}  // namespace

HWND ParentContainerWindow(HWND window) {
  if (window == nullptr) return nullptr;
  for (HWND up = GetParent(window); up != nullptr; up = GetParent(up)) {
    if (host::BrowserContainer::Exists(up)) return up;
  }
  return nullptr;
}

bool AddWindowBackground(ElementBehavior* behavior) {
  if (behavior == nullptr) return false;
  const HWND parent = ParentContainerWindow(behavior->ContainerWindow());
  if (parent == nullptr) return false;
  std::lock_guard<std::mutex> guard(Lock());
  auto& list = List();
  if (std::any_of(list.begin(), list.end(), [&](const Listed& l) { return l.behavior == behavior; })) return true;
  behavior->AddRef();
  list.insert(list.begin(), Listed{parent, behavior});
  return true;
}

void RemoveWindowBackground(ElementBehavior* behavior) {
  ElementBehavior* dropped = nullptr;
  {
    std::lock_guard<std::mutex> guard(Lock());
    auto& list = List();
    auto it = std::find_if(list.begin(), list.end(), [&](const Listed& l) { return l.behavior == behavior; });
    if (it == list.end()) return;
    dropped = it->behavior;
    list.erase(it);
  }
  // Released after the lock is dropped: a last Release can run code that comes back to this list,
  // and the mutex is not recursive.
  dropped->Release();
}

std::vector<ElementBehavior*> WindowBackgroundsOf(HWND containerWindow) {
  std::vector<ElementBehavior*> out;
  std::lock_guard<std::mutex> guard(Lock());
  for (const Listed& l : List()) {
    if (l.container == containerWindow) out.push_back(l.behavior);
  }
  return out;
}

}  // namespace vyr::ui
