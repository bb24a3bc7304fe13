// The timer service: one thread that ticks about every 10 ms over the "+VYRTIMER" records and
// delivers each due timer on a fresh thread, on the timer thread or on its window's thread;
// the blink phase of blinking elements; and window timers kept by window and id. A record is
// reached only while it is alive: a killed or finished one-shot record is never touched again.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/types.h"
#include "platform/user/user.h"

struct VYRTIMER;
using VYRTIMERCALLBACK = void (*)(VYRTIMER* timer);

// Delivery flags.
constexpr DWORD VYRTIMER_NEWTHREAD = 0x1;
constexpr DWORD VYRTIMER_TIMERTHREAD = 0x2;
constexpr DWORD VYRTIMER_ONESHOT = 0x4;
constexpr DWORD VYRTIMER_FIRENOW = 0x80000000u;

struct VYRTIMER {
  char tag[65];
  DWORD serial;
  std::atomic<LONG> references;
  HWND window;
  DWORD interval;
  VYRTIMERCALLBACK tickCallback;
  VYRTIMERCALLBACK releaseCallback;
  DWORD flags;
  DWORD ownerThread;
  std::atomic<DWORD> fires;
  DWORD dueNow;
  DWORD enabled;
  DWORD delivered;
  void* data;
};

// Starts the timer thread; its id, or 0.
DWORD VYRStartTimerThread();
// Sets (or re-sets) the timer listed under `key`.
VYRTIMER* VYRSetTimer(HWND window, uintptr_t key, DWORD interval, VYRTIMERCALLBACK tick,
                      VYRTIMERCALLBACK release, void* data, DWORD flags);
// Kills the timer in `*timer` and clears the variable; 0 (with a log line) when it holds no
// live listed timer.
int VYRKillTimer(VYRTIMER** timer);
VYRTIMER* VYRRestartTimer(uintptr_t key, DWORD interval);
// Runs a delivered timer's callback on the window's thread and drops the delivery reference.
int VYRTimerDispatch(VYRTIMER* timer);
// One tick of the timer thread: fires what is due and advances the blink phase. Exposed so
// that tests drive the schedule with an injected clock.
void VYRTimerTick();
int VYRBlinkPhase();
size_t VYRTimerCount();

// Window timers.
UINT_PTR VYRSetW32Timer(HWND window, UINT_PTR id, UINT interval, TIMERPROC proc, void* data);
BOOL VYRKillW32Timer(UINT_PTR id, HWND window);
BOOL VYRKillW32TimerRef(UINT_PTR* id, HWND window);
void* VYRGetW32TimerData(HWND window, UINT_PTR id);
// Drops the records of a window that is being destroyed.
void VYRDropW32TimersOfWindow(HWND window);
size_t VYRW32TimerCount();
