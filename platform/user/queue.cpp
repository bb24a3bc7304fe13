// Per-thread message queues: posting, sending between threads, retrieval with filters, thread
// and window timers, and the waits that wake on input. A send to another thread blocks the
// sender while it keeps serving the sends addressed to it, so two threads sending to each
// other never deadlock. No window or timer procedure ever runs under the user lock.
#include <algorithm>
#include <chrono>

#include "platform/error.h"
#include "platform/kernel.h"
#include "platform/time.h"
#include "platform/user/input.h"
#include "platform/user/nonclient.h"
#include "platform/user/user_internal.h"

namespace platform::user {
namespace {

std::map<DWORD, std::shared_ptr<ThreadQueue>>& Queues() {
  static auto* queues = new std::map<DWORD, std::shared_ptr<ThreadQueue>>();
  return *queues;
}

// Ends the thread's queue when the thread ends: pending senders are released with 0, the
// thread's windows and timers go away.
struct QueueHolder {
  std::shared_ptr<ThreadQueue> queue;
  ~QueueHolder() {
    if (!queue) return;
    std::lock_guard<std::mutex> lock(Lock());
    queue->alive = false;
    for (auto& sm : queue->sent) {
      sm->done = true;
      if (sm->sender) WakeQueueLocked(*sm->sender);
    }
    queue->sent.clear();
    queue->posted.clear();
    queue->timers.clear();
    DropWindowsOfThreadLocked(queue->threadId);
    Queues().erase(queue->threadId);
  }
};
thread_local QueueHolder t_queue;

bool RangeMatches(UINT message, UINT filterMin, UINT filterMax) {
  if (filterMin == 0 && filterMax == 0) return true;
  return message >= filterMin && message <= filterMax;
}

bool IsDescendantLocked(HWND ancestor, HWND hwnd) {
  for (Window* w = FindWindowLocked(hwnd); w != nullptr; w = FindWindowLocked(w->parent)) {
    if (w->parent == ancestor) return true;
    if (!(w->style & WS_CHILD)) break;
  }
  return false;
}

}  // namespace

bool WindowMatchesFilterLocked(HWND target, HWND filter) {
  if (filter == nullptr) return true;
  if (filter == reinterpret_cast<HWND>(static_cast<intptr_t>(-1))) return target == nullptr;
  return target == filter || IsDescendantLocked(filter, target);
}

namespace {

bool WindowMatches(HWND target, HWND filter) { return WindowMatchesFilterLocked(target, filter); }

MSG MakeMsg(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  MSG m{};
  m.hwnd = hwnd;
  m.message = message;
  m.wParam = wParam;
  m.lParam = lParam;
  m.time = GetTickCount();
  GetCursorPos(&m.pt);  // where the pointer was when the message was queued
  return m;
}

// Calls the procedure of a window owned by the calling thread; 0 for a window that is gone.
LRESULT CallOwnProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  WNDPROC proc = nullptr;
  {
    std::lock_guard<std::mutex> lock(Lock());
    Window* w = FindWindowLocked(hwnd);
    if (w == nullptr) return 0;
    proc = w->proc;
  }
  return proc != nullptr ? proc(hwnd, message, wParam, lParam) : 0;
}

// Runs every message that other threads sent to this one. Called and returns with `lock`
// held; releases it around each window procedure.
void ServeSentLocked(std::unique_lock<std::mutex>& lock, ThreadQueue& q) {
  while (!q.sent.empty()) {
    std::shared_ptr<SentMessage> sm = q.sent.front();
    q.sent.pop_front();
    q.sendDepth++;
    lock.unlock();
    LRESULT result = CallOwnProc(sm->hwnd, sm->message, sm->wParam, sm->lParam);
    lock.lock();
    q.sendDepth--;
    sm->result = result;
    sm->done = true;
    if (sm->sender) WakeQueueLocked(*sm->sender);
  }
}

bool TimerDueLocked(const TimerEntry& t, DWORD now) {
  return static_cast<DWORD>(now - t.last) >= t.interval;
}

// Takes the next message that passes the filters: posted messages first, then WM_QUIT, then
// WM_PAINT for a shown window with an invalid area, then a due timer. With `remove` the
// message leaves the queue (a timer is re-armed); WM_PAINT stays until the window is valid.
// Taking a message of the keyboard or the mouse sets the thread's key state to the keys it
// carries. Runs on the queue's own thread.
bool IsButtonRelease(UINT message) {
  return message == WM_LBUTTONUP || message == WM_RBUTTONUP || message == WM_MBUTTONUP;
}

bool IsButtonMessage(UINT message) {
  return IsButtonRelease(message) || message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN ||
         message == WM_MBUTTONDOWN || message == WM_LBUTTONDBLCLK || message == WM_RBUTTONDBLCLK ||
         message == WM_MBUTTONDBLCLK;
}

bool TakeLocked(ThreadQueue& q, MSG* out, HWND filter, UINT filterMin, UINT filterMax,
                bool remove) {
  // Asking for another message: the release taken before has been handled.
  if (remove) {
    q.releaseInHand = nullptr;
    q.buttonInHand = false;
  }
  for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
    if (!RangeMatches(it->msg.message, filterMin, filterMax)) continue;
    if (!WindowMatches(it->msg.hwnd, filter)) continue;
    *out = it->msg;
    // Where the window is now, not where it was when the pointer moved: a window its thread
    // moves while the pointer is held (dragged by its caption) hears the pointer on itself.
    if (POINT origin{}; it->screenPoint && ClientOriginLocked(it->msg.hwnd, &origin))
      out->lParam = MAKELONG(static_cast<WORD>(it->msg.pt.x - origin.x), static_cast<WORD>(it->msg.pt.y - origin.y));
    if (remove) {
      if (it->keys) TakeInputKeys(*it->keys);
      if (IsButtonRelease(it->msg.message)) q.releaseInHand = it->msg.hwnd;
      q.buttonInHand = IsButtonMessage(it->msg.message);
      q.posted.erase(it);
    }
    return true;
  }
  if (q.quitPending && RangeMatches(WM_QUIT, filterMin, filterMax)) {
    *out = MakeMsg(nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0);
    if (remove) q.quitPending = false;
    return true;
  }
  if (RangeMatches(WM_PAINT, filterMin, filterMax)) {
    if (HWND dirty = NextPaintLocked(q, filter)) {
      *out = MakeMsg(dirty, WM_PAINT, 0, 0);
      return true;
    }
  }
  if (!RangeMatches(WM_TIMER, filterMin, filterMax)) return false;
  DWORD now = GetTickCount();
  for (TimerEntry& t : q.timers) {
    if (!WindowMatches(t.hwnd, filter) || !TimerDueLocked(t, now)) continue;
    *out = MakeMsg(t.hwnd, WM_TIMER, t.id, reinterpret_cast<LPARAM>(t.proc));
    if (remove) t.last = now;
    return true;
  }
  return false;
}

DWORD StatusLocked(ThreadQueue& q) {
  DWORD bits = 0;
  if (!q.sent.empty()) bits |= QS_SENDMESSAGE;
  if (!q.posted.empty() || q.quitPending) bits |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
  if (NextPaintLocked(q, nullptr) != nullptr) bits |= QS_PAINT;
  DWORD now = GetTickCount();
  for (const TimerEntry& t : q.timers) {
    if (TimerDueLocked(t, now)) {
      bits |= QS_TIMER;
      break;
    }
  }
  return bits;
}

// How long a blocked thread may sleep before a timer can be due: timers are re-checked in
// short slices so that a test clock moved by hand is noticed too.
std::chrono::milliseconds IdleSliceLocked(ThreadQueue& q) {
  if (q.timers.empty()) return std::chrono::milliseconds(1000);
  DWORD now = GetTickCount();
  DWORD best = 10;
  for (const TimerEntry& t : q.timers) {
    DWORD elapsed = now - t.last;
    DWORD left = elapsed >= t.interval ? 0 : t.interval - elapsed;
    best = std::min(best, left);
  }
  return std::chrono::milliseconds(std::max<DWORD>(best, 1));
}

BOOL PostToQueueLocked(ThreadQueue& q, const MSG& m,
                       std::shared_ptr<const std::bitset<256>> keys = nullptr, bool screenPoint = false) {
  if (!q.alive) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  // Guard against a runaway sender filling memory, as the system queue limit does.
  if (q.posted.size() >= 1000000) {
    SetLastError(ERROR_NOT_ENOUGH_QUOTA);
    return FALSE;
  }
  q.posted.push_back(QueuedMessage{m, std::move(keys), screenPoint});
  WakeQueueLocked(q);
  return TRUE;
}

}  // namespace

std::mutex& Lock() { return platform::WaitLock(); }

bool ThreadQueue::IsSignaledLocked(DWORD) {
  DWORD status = StatusLocked(*this);
  DWORD mask = waitMask;
  if (mask & QS_POSTMESSAGE) mask |= QS_ALLPOSTMESSAGE;
  return (status & mask) != 0;
}

void WakeQueueLocked(ThreadQueue& q) {
  q.wake.notify_all();
  q.SignalChangedLocked();
}

std::shared_ptr<ThreadQueue> CurrentQueue(bool create) {
  if (t_queue.queue || !create) return t_queue.queue;
  auto q = std::make_shared<ThreadQueue>();
  q->threadId = GetCurrentThreadId();
  {
    std::lock_guard<std::mutex> lock(Lock());
    Queues()[q->threadId] = q;
  }
  t_queue.queue = q;
  return q;
}

std::shared_ptr<ThreadQueue> QueueOfThread(DWORD threadId) {
  auto it = Queues().find(threadId);
  return it == Queues().end() ? nullptr : it->second;
}

BOOL PostFromRemote(DWORD windowId, UINT message, WPARAM wParam, LPARAM lParam) {
  return PostMessageA(IdToHandle(windowId), message, wParam, lParam);
}

}  // namespace platform::user

using namespace platform::user;

BOOL PostMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (hwnd == nullptr) {
    return PostThreadMessageA(GetCurrentThreadId(), msg, wParam, lParam);
  }
  if (hwnd == HWND_BROADCAST) {
    std::vector<HWND> tops;
    {
      std::lock_guard<std::mutex> lock(Lock());
      for (DWORD id : WindowOrderLocked()) {
        Window* w = FindWindowLocked(IdToHandle(id));
        if (w != nullptr && w->remotePid == 0 && !(w->style & WS_CHILD)) tops.push_back(IdToHandle(id));
      }
    }
    for (HWND h : tops) PostMessageA(h, msg, wParam, lParam);
    if (Remote().broadcast != nullptr && msg >= 0xC000) Remote().broadcast(msg, wParam, lParam);
    return TRUE;
  }
  DWORD remotePid = 0, remoteId = 0;
  {
    std::lock_guard<std::mutex> lock(Lock());
    Window* w = FindWindowLocked(hwnd);
    if (w == nullptr) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    if (w->remotePid == 0) {
      auto q = QueueOfThread(w->threadId);
      if (!q) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
      }
      return PostToQueueLocked(*q, MakeMsg(hwnd, msg, wParam, lParam));
    }
    remotePid = w->remotePid;
    remoteId = w->remoteId;
  }
  if (Remote().deliver == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return Remote().deliver(remotePid, remoteId, msg, wParam, lParam);
}

BOOL platform::user::PostInputMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return PostPointerMessage(hwnd, msg, wParam, lParam, nullptr);
}

BOOL platform::user::PostPointerMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, const POINT* screen) {
  auto keys = std::make_shared<const std::bitset<256>>(KeysDownNow());
  {
    std::lock_guard<std::mutex> lock(Lock());
    Window* w = hwnd == nullptr || hwnd == HWND_BROADCAST ? nullptr : FindWindowLocked(hwnd);
    if (w != nullptr && w->remotePid == 0) {
      auto q = QueueOfThread(w->threadId);
      if (!q) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
      }
      MSG m = MakeMsg(hwnd, msg, wParam, lParam);
      if (screen != nullptr) m.pt = *screen;
      return PostToQueueLocked(*q, m, std::move(keys), screen != nullptr);
    }
  }
  // Another process's window, or none: the message goes as any posted one.
  return PostMessageA(hwnd, msg, wParam, lParam);
}

namespace {

// The queue of the thread a window of this process belongs to; none for another's or none.
std::shared_ptr<ThreadQueue> OwnersQueueLocked(HWND hwnd) {
  Window* w = hwnd == nullptr ? nullptr : FindWindowLocked(hwnd);
  if (w == nullptr || w->remotePid != 0) return nullptr;
  return QueueOfThread(w->threadId);
}

}  // namespace

bool platform::user::ButtonReleasePending(HWND hwnd) {
  std::lock_guard<std::mutex> lock(Lock());
  auto q = OwnersQueueLocked(hwnd);
  if (!q) return false;
  return q->releaseInHand == hwnd || std::any_of(q->posted.begin(), q->posted.end(), [&](const QueuedMessage& m) {
           return m.msg.hwnd == hwnd && IsButtonRelease(m.msg.message);
         });
}

bool platform::user::ButtonMessagePending(HWND hwnd) {
  std::lock_guard<std::mutex> lock(Lock());
  auto q = OwnersQueueLocked(hwnd);
  if (!q) return false;
  return q->buttonInHand || std::any_of(q->posted.begin(), q->posted.end(),
                                        [](const QueuedMessage& m) { return IsButtonMessage(m.msg.message); });
}

BOOL PostThreadMessageA(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (threadId == GetCurrentThreadId()) CurrentQueue(true);
  std::lock_guard<std::mutex> lock(Lock());
  auto q = QueueOfThread(threadId);
  if (!q) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  return PostToQueueLocked(*q, MakeMsg(nullptr, msg, wParam, lParam));
}

void PostQuitMessage(int exitCode) {
  auto q = CurrentQueue(true);
  std::lock_guard<std::mutex> lock(Lock());
  q->quitPending = true;
  q->quitCode = exitCode;
  WakeQueueLocked(*q);
}

namespace {

// Hands a sent message to the queue of `thread` and wakes it; the caller holds Lock().
// Returns that queue, or null (with the last error set) when the thread has no live queue.
std::shared_ptr<ThreadQueue> QueueSentLocked(DWORD thread, const std::shared_ptr<SentMessage>& sm) {
  auto target = QueueOfThread(thread);
  if (!target || !target->alive) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  target->sent.push_back(sm);
  WakeQueueLocked(*target);
  return target;
}

// Sends to a window of another thread of this process and waits, serving this thread's own
// incoming sends meanwhile. `timeoutMs` of INFINITE waits for the answer.
bool SendAcross(HWND hwnd, DWORD targetThread, UINT msg, WPARAM wParam, LPARAM lParam,
                DWORD timeoutMs, LRESULT* result) {
  auto self = CurrentQueue(true);
  auto sm = std::make_shared<SentMessage>();
  sm->hwnd = hwnd;
  sm->message = msg;
  sm->wParam = wParam;
  sm->lParam = lParam;
  sm->sender = self;
  std::unique_lock<std::mutex> lock(Lock());
  auto target = QueueSentLocked(targetThread, sm);
  if (!target) return false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!sm->done) {
    ServeSentLocked(lock, *self);
    if (sm->done) break;
    if (timeoutMs == INFINITE) {
      self->wake.wait(lock);
    } else if (self->wake.wait_until(lock, deadline) == std::cv_status::timeout && !sm->done) {
      // The receiver may still run the message later; its answer is then dropped.
      auto& pending = target->sent;
      pending.erase(std::remove(pending.begin(), pending.end(), sm), pending.end());
      SetLastError(ERROR_TIMEOUT);
      return false;
    }
  }
  *result = sm->result;
  return true;
}

bool OwnerOf(HWND hwnd, DWORD* thread, bool* remote) {
  std::lock_guard<std::mutex> lock(Lock());
  Window* w = FindWindowLocked(hwnd);
  if (w == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  *thread = w->threadId;
  *remote = w->remotePid != 0;
  return true;
}

}  // namespace

LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  DWORD thread = 0;
  bool remote = false;
  if (!OwnerOf(hwnd, &thread, &remote)) return 0;
  if (remote) {
    // Another process cannot read this process's pointers: only notifications cross.
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  if (thread == GetCurrentThreadId()) return CallOwnProc(hwnd, msg, wParam, lParam);
  LRESULT result = 0;
  SendAcross(hwnd, thread, msg, wParam, lParam, INFINITE, &result);
  return result;
}

LRESULT SendMessageTimeoutA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags,
                            UINT timeoutMs, DWORD_PTR* result) {
  DWORD thread = 0;
  bool remote = false;
  if (!OwnerOf(hwnd, &thread, &remote)) return 0;
  if (remote) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  LRESULT r = 0;
  if (thread == GetCurrentThreadId()) {
    r = CallOwnProc(hwnd, msg, wParam, lParam);
  } else if (!SendAcross(hwnd, thread, msg, wParam, lParam, timeoutMs, &r)) {
    return 0;
  }
  if (result != nullptr) *result = static_cast<DWORD_PTR>(r);
  return 1;
}

BOOL SendNotifyMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (hwnd == HWND_BROADCAST) return PostMessageA(hwnd, msg, wParam, lParam);
  DWORD thread = 0;
  bool remote = false;
  if (!OwnerOf(hwnd, &thread, &remote)) return FALSE;
  if (remote) return PostMessageA(hwnd, msg, wParam, lParam);
  if (thread == GetCurrentThreadId()) {
    CallOwnProc(hwnd, msg, wParam, lParam);
    return TRUE;
  }
  auto sm = std::make_shared<SentMessage>();
  sm->hwnd = hwnd;
  sm->message = msg;
  sm->wParam = wParam;
  sm->lParam = lParam;
  sm->wantsReply = false;
  std::lock_guard<std::mutex> lock(Lock());
  return QueueSentLocked(thread, sm) ? TRUE : FALSE;
}

BOOL InSendMessage() {
  auto q = CurrentQueue(false);
  if (!q) return FALSE;
  std::lock_guard<std::mutex> lock(Lock());
  return q->sendDepth > 0;
}

namespace {
// Where the pointer was when the message this thread took last was made.
thread_local POINT t_messagePos{};
}  // namespace

BOOL PeekMessageA(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags) {
  auto q = CurrentQueue(true);
  std::unique_lock<std::mutex> lock(Lock());
  ServeSentLocked(lock, *q);
  MSG m{};
  if (!TakeLocked(*q, &m, hwnd, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0)) {
    return FALSE;
  }
  t_messagePos = m.pt;
  if (msg != nullptr) *msg = m;
  return TRUE;
}

DWORD GetMessagePos() {
  return MAKELONG(static_cast<WORD>(t_messagePos.x), static_cast<WORD>(t_messagePos.y));
}

BOOL GetMessageA(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax) {
  if (msg == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  auto q = CurrentQueue(true);
  std::unique_lock<std::mutex> lock(Lock());
  if (hwnd != nullptr && hwnd != reinterpret_cast<HWND>(static_cast<intptr_t>(-1)) &&
      FindWindowLocked(hwnd) == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  for (;;) {
    ServeSentLocked(lock, *q);
    if (TakeLocked(*q, msg, hwnd, filterMin, filterMax, true)) break;
    q->wake.wait_for(lock, IdleSliceLocked(*q));
  }
  t_messagePos = msg->pt;
  return msg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL WaitMessage() {
  auto q = CurrentQueue(true);
  std::unique_lock<std::mutex> lock(Lock());
  while (StatusLocked(*q) == 0) q->wake.wait_for(lock, IdleSliceLocked(*q));
  return TRUE;
}

DWORD GetQueueStatus(UINT flags) {
  auto q = CurrentQueue(true);
  std::lock_guard<std::mutex> lock(Lock());
  DWORD bits = StatusLocked(*q) & flags;
  return (bits << 16) | bits;
}

BOOL TranslateMessage(const MSG* msg) {
  // The presenter posts each key's WM_CHAR beside its WM_KEYDOWN (it alone knows the keyboard
  // layout), and a headless desktop only receives posted WM_CHAR messages: nothing to translate.
  return msg != nullptr && (msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN);
}

LRESULT DispatchMessageA(const MSG* msg) {
  if (msg == nullptr) return 0;
  if (msg->message == WM_TIMER && msg->lParam != 0) {
    auto proc = reinterpret_cast<TIMERPROC>(msg->lParam);
    proc(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
    return 0;
  }
  if (msg->hwnd == nullptr) return 0;
  {
    std::lock_guard<std::mutex> lock(Lock());
    Window* w = FindWindowLocked(msg->hwnd);
    if (w == nullptr || w->threadId != GetCurrentThreadId()) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
  }
  if (IsDisplayMessage(msg->message)) {
    HandleDisplayMessage(*msg);
    return 0;
  }
  if (msg->message == kAsyncWindowPos) {
    RunAsyncWindowPos(msg->lParam);
    return 0;
  }
  if (msg->message == WM_PAINT) return PaintWindow(msg->hwnd);
  platform::user::NoteKeyMessage(msg->message, msg->wParam);
  platform::user::RelayToolMouseInput(*msg);
  // A press on a window's frame reaches it as its non-client message.
  MSG nonClient = *msg;
  if (platform::user::ToNonClientMessage(&nonClient)) {
    return CallOwnProc(nonClient.hwnd, nonClient.message, nonClient.wParam, nonClient.lParam);
  }
  return CallOwnProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD timeoutMs,
                                  DWORD wakeMask, DWORD flags) {
  if (count > platform::MAXIMUM_WAIT_OBJECTS - 1 || (count > 0 && handles == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return platform::WAIT_FAILED;
  }
  std::vector<std::shared_ptr<platform::Waitable>> objects;
  for (DWORD i = 0; i < count; i++) {
    auto w = platform::WaitableFromHandle(handles[i]);
    if (!w) return platform::WAIT_FAILED;
    objects.push_back(std::move(w));
  }
  auto q = CurrentQueue(true);
  {
    std::lock_guard<std::mutex> lock(Lock());
    q->waitMask = wakeMask;
  }
  objects.push_back(q);
  DWORD r = platform::WaitForWaitables(objects, (flags & MWMO_WAITALL) != 0, timeoutMs);
  std::lock_guard<std::mutex> lock(Lock());
  q->waitMask = 0;
  return r;
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                DWORD timeoutMs, DWORD wakeMask) {
  return MsgWaitForMultipleObjectsEx(count, handles, timeoutMs, wakeMask,
                                     waitAll ? MWMO_WAITALL : 0);
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc) {
  auto self = CurrentQueue(true);
  std::lock_guard<std::mutex> lock(Lock());
  std::shared_ptr<ThreadQueue> q = self;
  if (hwnd != nullptr) {
    Window* w = FindWindowLocked(hwnd);
    if (w == nullptr || w->remotePid != 0) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    if (w->threadId != GetCurrentThreadId()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return 0;
    }
  }
  // The system never runs a timer faster than 10 ms.
  UINT interval = std::max<UINT>(elapseMs, 10);
  if (interval > 0x7FFFFFFF) interval = 0x7FFFFFFF;
  TimerEntry* existing = nullptr;
  for (TimerEntry& t : q->timers) {
    if (t.hwnd == hwnd && t.id == id && (hwnd != nullptr || id != 0)) existing = &t;
  }
  if (existing == nullptr) {
    if (hwnd == nullptr && id == 0) {
      // A new thread timer gets an id of its own that no live thread timer uses.
      bool used = true;
      while (used) {
        id = q->nextThreadTimerId++;
        if (q->nextThreadTimerId > 0x7FFF) q->nextThreadTimerId = 1;
        used = std::any_of(q->timers.begin(), q->timers.end(),
                           [&](const TimerEntry& t) { return t.hwnd == nullptr && t.id == id; });
      }
    }
    q->timers.push_back(TimerEntry{hwnd, id, interval, proc, GetTickCount()});
  } else {
    existing->interval = interval;
    existing->proc = proc;
    existing->last = GetTickCount();
  }
  WakeQueueLocked(*q);
  return hwnd == nullptr ? id : (id == 0 ? 1 : id);
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  auto q = CurrentQueue(true);
  std::lock_guard<std::mutex> lock(Lock());
  auto& timers = q->timers;
  auto it = std::find_if(timers.begin(), timers.end(),
                         [&](const TimerEntry& t) { return t.hwnd == hwnd && t.id == id; });
  if (it == timers.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  timers.erase(it);
  // A WM_TIMER already taken out of the queue still runs; none is generated any more.
  return TRUE;
}
