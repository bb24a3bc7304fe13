// SIP timers on the container's timer service (see container_timers.h). The container record
// carries only the SIP id; the id is looked up under a lock at each firing, so a firing that
// races with a kill finds nothing and calls nothing.
#include "sip/container/container_timers.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "core/globals.h"
#include "core/timers.h"

namespace {

struct Slot {
  SIPContainerTimerService* owner = nullptr;
  VYRTIMER* record = nullptr;
  uint32_t interval = 0;
  uint32_t fired = 0;
  std::shared_ptr<std::function<void(uint32_t)>> callback;
};

std::mutex g_lock;
std::map<uint32_t, Slot>& Slots() {
  static auto* slots = new std::map<uint32_t, Slot>();
  return *slots;
}
std::atomic<uint32_t> g_nextId{1};

// Keys of the container's timer list: a range no pointer and no small number falls in.
uintptr_t KeyOf(uint32_t id) { return (static_cast<uintptr_t>(0x5A1Fu) << 40) | id; }

void OnContainerTick(VYRTIMER* record) {
  uint32_t id = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(record->data));
  std::shared_ptr<std::function<void(uint32_t)>> callback;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    auto it = Slots().find(id);
    if (it == Slots().end() || it->second.record != record) return;
    it->second.fired++;
    callback = it->second.callback;  // outlives a kill or re-arm from inside the callback
  }
  if (callback && *callback) (*callback)(id);
}

}  // namespace

SIPContainerTimerService::SIPContainerTimerService(HWND window, DWORD deliveryFlags)
    : window_(window), flags_(deliveryFlags) {}

SIPContainerTimerService::~SIPContainerTimerService() {
  std::vector<uint32_t> mine;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    for (const auto& [id, slot] : Slots()) {
      if (slot.owner == this) mine.push_back(id);
    }
  }
  for (uint32_t id : mine) KillTimer(id);
}

uint32_t SIPContainerTimerService::SetTimer(uint32_t key, uint32_t intervalMs,
                                            std::function<void(uint32_t id)> callback) {
  uint32_t id = 0;
  std::shared_ptr<std::function<void(uint32_t)>> old;  // destroyed outside the lock
  {
    std::lock_guard<std::mutex> lock(g_lock);
    auto it = key != 0 ? Slots().find(key) : Slots().end();
    if (it != Slots().end() && it->second.owner == this) {
      id = key;
      old = std::move(it->second.callback);
    } else {
      id = g_nextId++;
      if (id == 0) id = g_nextId++;
    }
    Slot& slot = Slots()[id];
    slot.owner = this;
    slot.interval = intervalMs;
    slot.fired = 0;
    slot.callback = std::make_shared<std::function<void(uint32_t)>>(std::move(callback));
  }
  HWND window = window_ != nullptr ? window_ : VYRGlobals().mainWindow;
  // Setting a listed key re-arms its record: the period starts again now.
  VYRTIMER* record = VYRSetTimer(window, KeyOf(id), intervalMs, OnContainerTick, nullptr,
                                 reinterpret_cast<void*>(static_cast<uintptr_t>(id)), flags_);
  std::lock_guard<std::mutex> lock(g_lock);
  auto it = Slots().find(id);
  if (record == nullptr) {
    if (it != Slots().end()) Slots().erase(it);
    return 0;
  }
  if (it == Slots().end()) {
    // Killed by another thread before the record was known: do not leave it running.
    VYRKillTimer(&record);
    return 0;
  }
  it->second.record = record;
  return id;
}

bool SIPContainerTimerService::ResetTimer(uint32_t id, uint32_t intervalMs) {
  {
    std::lock_guard<std::mutex> lock(g_lock);
    auto it = Slots().find(id);
    if (it == Slots().end() || it->second.owner != this) return false;
    it->second.interval = intervalMs;
  }
  return VYRRestartTimer(KeyOf(id), intervalMs) != nullptr;
}

bool SIPContainerTimerService::KillTimer(uint32_t id) {
  VYRTIMER* record = nullptr;
  std::shared_ptr<std::function<void(uint32_t)>> callback;  // destroyed outside the lock
  {
    std::lock_guard<std::mutex> lock(g_lock);
    auto it = Slots().find(id);
    if (it == Slots().end() || it->second.owner != this) return false;
    record = it->second.record;
    callback = std::move(it->second.callback);
    Slots().erase(it);
  }
  if (record != nullptr) VYRKillTimer(&record);
  return true;
}

bool SIPContainerTimerService::IsTimer(uint32_t id) const {
  std::lock_guard<std::mutex> lock(g_lock);
  auto it = Slots().find(id);
  return it != Slots().end() && it->second.owner == this;
}

uint32_t SIPContainerTimerService::FiredCount(uint32_t id) const {
  std::lock_guard<std::mutex> lock(g_lock);
  auto it = Slots().find(id);
  return it != Slots().end() && it->second.owner == this ? it->second.fired : 0;
}

uint32_t SIPContainerTimerService::Interval(uint32_t id) const {
  std::lock_guard<std::mutex> lock(g_lock);
  auto it = Slots().find(id);
  return it != Slots().end() && it->second.owner == this ? it->second.interval : 0;
}
