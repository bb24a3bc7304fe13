// Kernel objects behind HANDLEs: events, mutexes, semaphores, threads, and the waits on them;
// critical sections, interlocked operations, thread and process ids. Handles are 32-bit ids
// with a generation, so a stale or closed handle is refused with ERROR_INVALID_HANDLE and can
// never reach freed memory. Named events and mutexes are shared inside the process by name
// and across the user's processes through files in the user's runtime folder.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/types.h"
#include "platform/waitable.h"

using platform::MAXIMUM_WAIT_OBJECTS;
using platform::WAIT_ABANDONED_0;
using platform::WAIT_FAILED;
using platform::WAIT_OBJECT_0;
using platform::WAIT_TIMEOUT;

struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

constexpr DWORD SYNCHRONIZE = 0x00100000;
constexpr DWORD EVENT_MODIFY_STATE = 0x0002;
constexpr DWORD EVENT_ALL_ACCESS = 0x001F0003;
constexpr DWORD MUTEX_ALL_ACCESS = 0x001F0001;
constexpr DWORD SEMAPHORE_ALL_ACCESS = 0x001F0003;
constexpr DWORD STILL_ACTIVE = 259;
constexpr DWORD CREATE_SUSPENDED = 0x4;

// Handles.
BOOL CloseHandle(HANDLE handle);
BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, HANDLE* target,
                     DWORD access, BOOL inherit, DWORD options);
constexpr DWORD DUPLICATE_SAME_ACCESS = 0x2;
HANDLE GetCurrentProcess();  // pseudo handle, never needs closing
HANDLE GetCurrentThread();   // pseudo handle, never needs closing

// Events. A name makes the event shared: first in the process, and through the runtime folder
// with the user's other processes. Opening an existing name returns a handle to it and sets
// ERROR_ALREADY_EXISTS.
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState,
                    LPCSTR name);
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState,
                    LPCWSTR name);
HANDLE OpenEventA(DWORD access, BOOL inherit, LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
BOOL PulseEvent(HANDLE event);

// Mutexes (re-entrant for the owning thread; abandoned when the owner thread ends).
HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name);
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCWSTR name);
HANDLE OpenMutexA(DWORD access, BOOL inherit, LPCSTR name);
BOOL ReleaseMutex(HANDLE mutex);  // ERROR_NOT_OWNER from another thread

// Semaphores.
HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES attributes, LONG initialCount, LONG maximumCount,
                        LPCSTR name);
BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount);

// Waits. Time-outs are measured on the injected clock (time.h); closing a handle that a
// thread waits on ends that wait with WAIT_FAILED and ERROR_INVALID_HANDLE.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                             DWORD milliseconds);

// Threads. A thread handle is signaled when the thread has ended.
using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID parameter);
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize,
                    LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags,
                    DWORD* threadId);
DWORD ResumeThread(HANDLE thread);
// The C runtime's shape: returns the handle as an integer, 0 on failure.
uintptr_t _beginthreadex(void* security, unsigned stackSize, unsigned (*start)(void*),
                         void* argument, unsigned flags, unsigned* threadId);
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);
DWORD GetThreadId(HANDLE thread);
DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();
// Sleeps in real time, whatever clock is injected: code that waits for the tick count to
// move must be driven by its test clock, never by sleeping.
void Sleep(DWORD milliseconds);
BOOL SwitchToThread();
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_IDLE = -15;
// Recorded on the handle and applied to the running thread as far as the process may: see
// SetThreadPriorityById.
BOOL SetThreadPriority(HANDLE thread, int priority);
int GetThreadPriority(HANDLE thread);
// Scheduling of one thread of this process, named by its id (GetCurrentThreadId). Priority
// levels map to nice values (below normal 5, lowest 10, idle 19, above normal -5, highest
// -10); time critical asks for round-robin real time at its lowest level and falls back to
// nice -15. FALSE with the last error set when the system refused (raising a priority needs a
// privilege an ordinary user may lack); the thread then keeps its priority.
BOOL SetThreadPriorityById(DWORD threadId, int priority);
// Runs the thread on the processors whose bits are set. Answers the previous mask, or 0 with
// the last error set (no such thread, or none of the processors exists).
DWORD_PTR SetThreadAffinityMaskById(DWORD threadId, DWORD_PTR mask);

// Critical sections: re-entrant locks for the threads of this process.
struct CRITICAL_SECTION {
  void* impl;  // set by InitializeCriticalSection, freed by DeleteCriticalSection
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;
void InitializeCriticalSection(LPCRITICAL_SECTION section);
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spinCount);
void EnterCriticalSection(LPCRITICAL_SECTION section);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);

// Interlocked operations on 32-bit LONGs (sequentially consistent). Each returns what the
// Win32 call returns: the new value for Increment/Decrement, the old value otherwise.
LONG InterlockedIncrement(volatile LONG* target);
LONG InterlockedDecrement(volatile LONG* target);
LONG InterlockedExchange(volatile LONG* target, LONG value);
LONG InterlockedCompareExchange(volatile LONG* target, LONG exchange, LONG comparand);
LONG InterlockedExchangeAdd(volatile LONG* target, LONG value);
LONGLONG InterlockedIncrement64(volatile LONGLONG* target);
LONGLONG InterlockedDecrement64(volatile LONGLONG* target);
LONGLONG InterlockedCompareExchange64(volatile LONGLONG* target, LONGLONG exchange,
                                      LONGLONG comparand);
void* InterlockedExchangePointer(void* volatile* target, void* value);
void* InterlockedCompareExchangePointer(void* volatile* target, void* exchange,
                                        void* comparand);

// TRUE while a debugger traces the process. DebugBreak stops in the debugger; without one
// attached the process would end, so callers ask IsDebuggerPresent first.
BOOL IsDebuggerPresent();
void DebugBreak();

// A request to end the process from outside (SIGTERM): `handler` runs once on a thread of its
// own and should end the process as its own exit does; a process still running 15 s after the
// handler returned ends with 143, and a second request ends it at once.
void OnTerminationRequest(void (*handler)());

namespace platform {
// The folder that holds the user's cross-process objects: $XDG_RUNTIME_DIR/vyrcc when that
// names a folder of the user's that no one else may write, else vyrcc-run in the user's cache
// folder ($XDG_CACHE_HOME or ~/.cache), which no other user can make first. Created with mode
// 0700; empty (ERROR_ACCESS_DENIED) when it, or the folder that holds it, is another user's,
// a link, or open to others.
// `report`, when given, receives one line for the log: the folder used and why, or why there
// is none.
std::string RuntimeFolder(std::string* report = nullptr);
// The name a kernel object is known by: the "Local" and "Global" namespace prefixes name the
// user's one namespace here (there is one desktop session), so "Local\X" and "X" are one.
std::string_view KernelObjectName(std::string_view name);
// KernelObjectName as a word safe in a file name: letters, digits, '.', '_' and '-' stay,
// every other byte becomes %XX, so that distinct names never share a backing file.
std::string ObjectFileName(std::string_view name);
// Number of live handles in the table, for leak checks in tests.
size_t LiveHandleCount();
}  // namespace platform
