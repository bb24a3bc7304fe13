// The timer thread and its records. The list is keyed by the caller's key and walked in key
// order, one item at a time under the list lock, so a timer added or removed during a walk is
// neither skipped nor fired twice. Callbacks run without the lock.
#include "core/timers.h"

#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "core/globals.h"
#include "core/log.h"
#include "core/runtime/logging.h"
#include "core/waits.h"
#include "platform/kernel.h"
#include "platform/time.h"

namespace {

constexpr const char* kTimerTag = "+VYRTIMER";

struct TimerItem {
  VYRTIMER* record;
  DWORD lastFire;
};

struct TimerState {
  // Recursive because VYRSetTimer runs a release callback while holding it, and that callback may
  // call timer functions again on the same thread.
  std::recursive_mutex lock;
  std::map<uintptr_t, TimerItem> list;
  std::set<VYRTIMER*> live;  // every record not yet freed
  // The blink fields are guarded by the global blinkListLock, not by the lock above.
  int blinkCounter = 0;
  int blinkPhase = 0;
};

// Allocated once and never freed, so threads still running while the process exits find valid
// state.
TimerState& S() {
  static auto* s = new TimerState();
  return *s;
}

// The pointer is only compared, never followed, so a record already freed can be tested here. The
// caller holds the list lock.
bool IsLiveLocked(VYRTIMER* t) { return t != nullptr && S().live.count(t) != 0; }

void RemoveFromListLocked(VYRTIMER* t) {
  auto& list = S().list;
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->second.record == t) {
      list.erase(it);
      return;
    }
  }
}

bool IsListedLocked(VYRTIMER* t) {
  for (auto& [key, item] : S().list) {
    if (item.record == t) return true;
  }
  return false;
}

void AddRef(VYRTIMER* t) { t->references.fetch_add(1); }

// Drops one reference; the last one unlists the record, calls its release callback once and
// frees it.
void Release(VYRTIMER* t) {
  VYRTIMERCALLBACK release = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(S().lock);
    if (!IsLiveLocked(t)) return;
    // fetch_sub gives the count before the subtraction: 2 leaves one holder and returns, 1 goes on
    // to free the record.
    if (t->references.fetch_sub(1) - 1 > 0) return;
    RemoveFromListLocked(t);
    S().live.erase(t);
    // The callback is taken out under the lock and run after it. By then the record is no longer
    // live, so VYRKillTimer refuses it, but its memory stays valid until the delete.
    release = t->releaseCallback;
    t->releaseCallback = nullptr;
  }
  if (release != nullptr) release(t);
  delete t;
}

unsigned NewThreadDelivery(void* arg) {
  auto* t = static_cast<VYRTIMER*>(arg);
  t->tickCallback(t);
  Release(t);
  return 0;
}

// Each route takes its own reference first, so a kill during delivery cannot free the record under
// the callback. A new thread wins when both flags are set. On the window route the reference
// travels with the message and VYRTimerDispatch drops it; when there is no target or the send
// fails, it is dropped here.
void Deliver(VYRTIMER* t) {
  if (t->flags & VYRTIMER_NEWTHREAD) {
    AddRef(t);
    std::thread([t] { NewThreadDelivery(t); }).detach();
  } else if (t->flags & VYRTIMER_TIMERTHREAD) {
    AddRef(t);
    // Catching here makes sure the reference is dropped and the remaining timers still get their
    // turn.
    try {
      if (t->tickCallback != nullptr) t->tickCallback(t);
    } catch (...) {
      VYRCCLogMessage("!thVYRTimerThread: Unexpected exception...");
    }
    Release(t);
  } else {
    AddRef(t);
    HWND target = t->window != nullptr ? t->window : VYRGlobals().mainWindow;
    if (target == nullptr ||
        !SendNotifyMessageA(target, CMSG_VYRTIMER, 0, reinterpret_cast<LPARAM>(t))) {
      Release(t);
    }
  }
}

// The tick: fire every due timer, then advance the blink phase.
void Tick() {
  TimerState& s = S();
  bool first = true;
  uintptr_t lastKey = 0;
  for (;;) {
    VYRTIMER* due = nullptr;
    bool oneShot = false;
    {
      std::lock_guard<std::recursive_mutex> lock(s.lock);
      // The walk resumes by key, not by iterator, because the lock is released between items and
      // the list may change. The first step needs its own case: key 0 is allowed, and
      // upper_bound(0) would pass over it.
      auto it = first ? s.list.begin() : s.list.upper_bound(lastKey);
      if (it == s.list.end()) break;
      first = false;
      lastKey = it->first;
      VYRTIMER* t = it->second.record;
      if (!IsLiveLocked(t) || std::strcmp(t->tag, kTimerTag) != 0) continue;
      DWORD now = GetTickCount();
      // Unsigned subtraction survives the tick count's wrap: from 0xFFFFFFF0 to 0x00000010 gives
      // 32 ms.
      bool isDue = static_cast<DWORD>(now - it->second.lastFire) >= t->interval || t->dueNow;
      if (!isDue) continue;
      // Counting restarts from the actual firing time, so missed intervals are not made up: an
      // interval of 100 last fired at 1000 and noticed at 1108 is next due at 1208. A disabled
      // timer passes here too and loses its dueNow.
      it->second.lastFire = now;
      t->dueNow = 0;
      if (!t->enabled) continue;
      t->fires.fetch_add(1);
      t->delivered = 1;
      oneShot = (t->flags & VYRTIMER_ONESHOT) != 0;
      if (oneShot) {
        // A fired one-shot leaves the list now; only its deliveries still hold it.
        t->enabled = 0;
        s.list.erase(it);
      }
      AddRef(t);  // held across the delivery below
      due = t;
    }
    Deliver(due);
    // For a one-shot that nobody else holds, run on the timer thread: the count is 1 from the
    // list, 2 after the AddRef above, 3 and back to 2 inside Deliver, then 1 here and 0 on the
    // next line, which frees it.
    if (oneShot) Release(due);  // the list's reference
    Release(due);
  }
  std::vector<HWND> blink;
  int phase = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(VYRGlobals().blinkListLock);
    s.blinkCounter += 10;
    // The counter grows by 10 a tick, so the phase flips on the 41st tick, when it reaches 410.
    // The window list is copied so that posting happens without the lock.
    if (s.blinkCounter > 400) {
      s.blinkCounter = 0;
      s.blinkPhase ^= 1;
      blink = VYRGlobals().blinkList;
      phase = s.blinkPhase;
    } else {
      return;
    }
  }
  for (HWND h : blink) PostMessageA(h, CMSG_VYRBLINK, static_cast<WPARAM>(phase), 0);
}

unsigned TimerThread(void*) {
  MSG msg;
  // Peeking makes the system create this thread's message queue, which must exist before messages
  // can be posted to it.
  PeekMessageA(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  PostThreadMessageA(GetCurrentThreadId(), CMSG_VYRTIMERTHREADMSG, 0, 0);
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  for (;;) {
    BOOL r = GetMessageA(&msg, nullptr, 0, 0);
    if (r == 0) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    if (r == -1) {
      VYRCCLogMessage("*** CRITICAL: GetMessageExt: returned -1");
      break;
    }
    try {
      if (msg.message == CMSG_VYRDESTROYTIMER) {
        if (event != nullptr && event != INVALID_HANDLE_VALUE) CloseHandle(event);
        // With the event gone, a tick message still queued runs once more but posts no successor;
        // the quit message then ends the loop.
        event = nullptr;
        PostQuitMessage(0);
      } else if (msg.message == CMSG_VYRTIMERTHREADMSG && msg.hwnd == nullptr) {
        Tick();
        // The exit sequence closes the event with the other waited handles: ticks stop then.
        if (event != nullptr && event != INVALID_HANDLE_VALUE) {
          // Nothing here signals the event, so the wait serves as the 10 ms pause between ticks.
          // The handle is tested again afterwards because it may have been closed meanwhile.
          WaitForHandleExt(0, &event, 10, nullptr);
          if (event != nullptr && event != INVALID_HANDLE_VALUE) {
            PostThreadMessageA(GetCurrentThreadId(), CMSG_VYRTIMERTHREADMSG, 0, 0);
          }
        }
      }
    } catch (...) {
      VYRCCLogMessage("!thVYRTimerThread: Unexpected exception...");
    }
  }
  return 0;
}

}  // namespace

DWORD VYRStartTimerThread() {
  unsigned id = 0;
  uintptr_t h = _beginthreadex(nullptr, 0, TimerThread, nullptr, 0, &id);
  if (h == 0) return 0;
  // Closes only the handle; the thread runs on and is reached through its id.
  CloseHandle(reinterpret_cast<HANDLE>(h));
  VYRGlobals().timerThreadId = id;
  return id;
}

// A key already listed reuses its record, so earlier pointers to it stay valid and its reference
// count is unchanged. A new record starts with one reference, which belongs to the list; the
// caller gets none of its own.
VYRTIMER* VYRSetTimer(HWND window, uintptr_t key, DWORD interval, VYRTIMERCALLBACK tick,
                      VYRTIMERCALLBACK release, void* data, DWORD flags) {
  VYRTIMER* t = nullptr;
  VYRTIMERCALLBACK oldRelease = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(S().lock);
    auto it = S().list.find(key);
    if (it != S().list.end() && IsLiveLocked(it->second.record)) {
      t = it->second.record;
      oldRelease = t->releaseCallback;
      t->releaseCallback = nullptr;
    } else {
      t = new VYRTIMER();
      std::memset(t->tag, 0, sizeof t->tag);
      std::strcpy(t->tag, kTimerTag);
      t->serial = 0;
      t->references = 1;
      S().live.insert(t);
    }
    // Runs before the fields are overwritten, so the old callback still sees the old data.
    if (oldRelease != nullptr) oldRelease(t);
    t->window = window;
    t->interval = interval;
    t->tickCallback = tick;
    t->releaseCallback = release;
    t->data = data;
    t->flags = flags;
    t->ownerThread = GetCurrentThreadId();
    t->enabled = 1;
    t->delivered = 0;
    t->dueNow = (flags & VYRTIMER_FIRENOW) ? 1 : 0;
    S().list[key] = TimerItem{t, GetTickCount()};
  }
  if (DWORD tid = VYRGlobals().timerThreadId) PostThreadMessageA(tid, CMSG_VYRTIMERTHREADMSG, 0, 0);
  return t;
}

// Succeeds only for a listed timer, so a one-shot that has fired gives 0 and *timer stays as it
// was. If a delivery is still under way, the release callback runs later, when that delivery drops
// the last reference.
int VYRKillTimer(VYRTIMER** timer) {
  VYRTIMER* t = timer != nullptr ? *timer : nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(S().lock);
    if (!IsLiveLocked(t) || !IsListedLocked(t)) {
      VYRCCLogMessage("VYRKillTimer: [FAILED] Id: %08X",
                      static_cast<unsigned>(reinterpret_cast<uintptr_t>(t)));
      return 0;
    }
    RemoveFromListLocked(t);
  }
  Release(t);
  *timer = nullptr;
  return 1;
}

// Gives null for an unknown key, including that of a one-shot that has already fired, since firing
// unlists it.
VYRTIMER* VYRRestartTimer(uintptr_t key, DWORD interval) {
  std::lock_guard<std::recursive_mutex> lock(S().lock);
  auto it = S().list.find(key);
  if (it == S().list.end() || !IsLiveLocked(it->second.record)) return nullptr;
  VYRTIMER* t = it->second.record;
  it->second.lastFire = GetTickCount();
  t->interval = interval;
  t->enabled = 1;
  t->delivered = 0;
  return t;
}

// The callback is copied under the lock and run without it. The result is 0 only when the callback
// throws; a dead record gives 1.
int VYRTimerDispatch(VYRTIMER* t) {
  VYRTIMERCALLBACK tick = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(S().lock);
    if (!IsLiveLocked(t) || !t->delivered) return 1;
    tick = t->tickCallback;
  }
  int result = 1;
  try {
    if (tick != nullptr) tick(t);
  } catch (...) {
    result = 0;
  }
  Release(t);
  return result;
}

// Runs the same pass on the calling thread, so timer-thread callbacks run there and the blink
// counter advances as well.
void VYRTimerTick() { Tick(); }

int VYRBlinkPhase() {
  std::lock_guard<std::recursive_mutex> lock(VYRGlobals().blinkListLock);
  return S().blinkPhase;
}

// Counts listed timers only; a fired one-shot still held by a delivery is not included.
size_t VYRTimerCount() {
  std::lock_guard<std::recursive_mutex> lock(S().lock);
  return S().list.size();
}

// ---- Window timers ----

namespace {

struct W32TimerRecord {
  void* data;
  UINT interval;
  TIMERPROC proc;
};

struct W32State {
  std::mutex lock;
  std::map<std::string, W32TimerRecord> table;
};

W32State& W() {
  static auto* w = new W32State();
  return *w;
}

// Fixed-width fields keep one window's keys together in the sorted table: window id 0x1A with
// timer 5 gives "VYRCC.W32TIMER.0000001A.00000005".
std::string W32Key(HWND window, UINT_PTR id) {
  char key[64];
  std::snprintf(key, sizeof key, "VYRCC.W32TIMER.%08X.%08X", HandleToId(window),
                static_cast<unsigned>(id));
  return key;
}

}  // namespace

UINT_PTR VYRSetW32Timer(HWND window, UINT_PTR id, UINT interval, TIMERPROC proc, void* data) {
  UINT_PTR got = SetTimer(window, id, interval, proc);
  if (got == 0) return 0;
  std::lock_guard<std::mutex> lock(W().lock);
  // Stored under the id SetTimer returned, because without a window the system picks its own id.
  W().table[W32Key(window, got)] = W32TimerRecord{data, interval, proc};
  return got;
}

BOOL VYRKillW32Timer(UINT_PTR id, HWND window) {
  if (id == 0) return FALSE;
  {
    std::lock_guard<std::mutex> lock(W().lock);
    W().table.erase(W32Key(window, id));
  }
  return KillTimer(window, id);
}

// Clears the caller's id even when KillTimer fails, so a second call gives FALSE.
BOOL VYRKillW32TimerRef(UINT_PTR* id, HWND window) {
  if (id == nullptr || *id == 0) return FALSE;
  BOOL r = VYRKillW32Timer(*id, window);
  *id = 0;
  return r;
}

void* VYRGetW32TimerData(HWND window, UINT_PTR id) {
  std::lock_guard<std::mutex> lock(W().lock);
  auto it = W().table.find(W32Key(window, id));
  return it == W().table.end() ? nullptr : it->second.data;
}

void VYRDropW32TimersOfWindow(HWND window) {
  if (window == nullptr) return;
  char prefix[40];
  std::snprintf(prefix, sizeof prefix, "VYRCC.W32TIMER.%08X.", HandleToId(window));
  std::lock_guard<std::mutex> lock(W().lock);
  auto& t = W().table;
  // Starts at the first key not below the prefix and stops at the first without it. Only the
  // records go; the system timers are not killed here.
  for (auto it = t.lower_bound(prefix); it != t.end() && it->first.rfind(prefix, 0) == 0;) {
    it = t.erase(it);
  }
}

size_t VYRW32TimerCount() {
  std::lock_guard<std::mutex> lock(W().lock);
  return W().table.size();
}
