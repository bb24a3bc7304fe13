// The time and memory budget of page script (see script_guard.h): call-in points and native
// marks per thread, the watchdog thread, its signal handler, and the counting allocator.
// The signal handler only reads this thread's marks and jumps; it never allocates, locks or
// touches a heap.
#include "platform/html/script_guard.h"

#include <dlfcn.h>
#include <errno.h>
#include <link.h>
#include <malloc.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <ucontext.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/html/engine_internal.h"

namespace platform::html {

namespace {

// Nesting of call-in points whose budget is watched, and marks (call-ins and native calls)
// kept per thread. Deeper nesting runs unwatched: pages never nest that far.
constexpr int kWatchedDepth = 64;
constexpr int kMaxMarks = 512;
// How often the watchdog looks at the threads that run script.
constexpr auto kWatchTick = std::chrono::milliseconds(50);

std::atomic<uint32_t> gTimeLimitMs{ScriptLimits{}.timeMs};
std::atomic<uint64_t> gHeapLimitBytes{ScriptLimits{}.heapBytes};

std::mutex gPromptLock;
SlowScriptPrompt gPrompt;

// What the watchdog sees of one thread that runs script. The thread writes depth, serials and
// inScript; the watchdog adds script time and sets stop requests. A stop names the serial of
// the run it is meant for, so it never reaches a later run at the same depth.
struct ThreadWatch {
  pthread_t thread{};
  std::atomic<int> depth{0};
  std::atomic<int> inScript{0};
  std::atomic<uint64_t> serial[kWatchedDepth]{};
  std::atomic<uint64_t> stop[kWatchedDepth]{};
  std::atomic<uint64_t> prompting[kWatchedDepth]{};
  std::atomic<uint32_t> scriptMs[kWatchedDepth]{};
  // The run whose native return already threw the stop error (thread only).
  uint64_t thrown[kWatchedDepth]{};
  uint64_t nextSerial = 0;  // thread only
};

std::mutex gWatchLock;  // the list, and every signal sent to a listed thread
std::vector<ThreadWatch*>* gWatched = nullptr;
// The watchdog is a detached thread that lives until the process ends: the condition it waits on
// is never destroyed, so the exit handlers do not pull it from under the waiting thread.
std::condition_variable& WatchWake() {
  static auto* wake = new std::condition_variable;
  return *wake;
}

// A call-in point (jump set) or a native call (jump null).
struct Mark {
  uintptr_t frame;
  EngineState* state;
  sigjmp_buf* jump;
  int depth;
  uint64_t serial;
};

// Every native call that script makes reads and writes these.
VYR_HOT_THREAD_LOCAL Mark tMarks[kMaxMarks];
VYR_HOT_THREAD_LOCAL volatile sig_atomic_t tMarkCount = 0;
VYR_HOT_THREAD_LOCAL ThreadWatch* tWatch = nullptr;
// Native calls and call-ins that found no room for their mark: while any is under way (or was
// left by an error), nothing is cut short on the thread.
VYR_HOT_THREAD_LOCAL volatile sig_atomic_t tUnmarked = 0;

int StopSignal() { return SIGRTMIN + 4; }

// The executable ranges of the engine's library: the only code a run is ever cut out of.
struct CodeRange {
  uintptr_t begin, end;
};
CodeRange gEngineCode[8];
int gEngineCodeCount = 0;

int FindEngineCode(dl_phdr_info* info, size_t, void* wanted) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(wanted);
  bool holds = false;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& p = info->dlpi_phdr[i];
    const uintptr_t begin = info->dlpi_addr + p.p_vaddr;
    if (p.p_type == PT_LOAD && address >= begin && address < begin + p.p_memsz) holds = true;
  }
  if (!holds) return 0;
  for (int i = 0; i < info->dlpi_phnum && gEngineCodeCount < 8; ++i) {
    const ElfW(Phdr)& p = info->dlpi_phdr[i];
    if (p.p_type != PT_LOAD || (p.p_flags & PF_X) == 0) continue;
    const uintptr_t begin = info->dlpi_addr + p.p_vaddr;
    gEngineCode[gEngineCodeCount++] = {begin, begin + p.p_memsz};
  }
  return 1;
}

bool InEngineCode(uintptr_t pc) {
  for (int i = 0; i < gEngineCodeCount; ++i) {
    if (pc >= gEngineCode[i].begin && pc < gEngineCode[i].end) return true;
  }
  return false;
}

uintptr_t InterruptedStack(const ucontext_t* context) {
#if defined(__x86_64__)
  return static_cast<uintptr_t>(context->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
  return static_cast<uintptr_t>(context->uc_mcontext.sp);
#else
  (void)context;
  return 0;
#endif
}

uintptr_t InterruptedCode(const ucontext_t* context) {
#if defined(__x86_64__)
  return static_cast<uintptr_t>(context->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<uintptr_t>(context->uc_mcontext.pc);
#else
  (void)context;
  return 0;
#endif
}

bool StopAsked(const ThreadWatch* w, int depth, uint64_t serial) {
  return depth < kWatchedDepth && w->stop[depth].load(std::memory_order_relaxed) == serial;
}

// The innermost mark still live at stack address `sp`: a native mark whose frame lies below
// the stack pointer belongs to a call that a script error already unwound. -1 when none.
int InnermostLiveMark(uintptr_t sp) {
  for (int i = tMarkCount - 1; i >= 0; --i) {
    if (tMarks[i].jump == nullptr && tMarks[i].frame <= sp) continue;
    return i;
  }
  return -1;
}

void MarkAbandoned(EngineState* s) {
  s->abandoned.store(true, std::memory_order_relaxed);
  s->alive.store(false, std::memory_order_relaxed);
}

// Async-signal-safe: reads this thread's own marks, then jumps or returns.
void OnStopSignal(int, siginfo_t*, void* raw) {
  const int saved = errno;
  ThreadWatch* w = tWatch;
  const auto* context = static_cast<const ucontext_t*>(raw);
  const int live = w != nullptr && tUnmarked == 0 ? InnermostLiveMark(InterruptedStack(context)) : -1;
  if (live >= 0) {
    Mark& m = tMarks[live];
    if (m.jump != nullptr && StopAsked(w, m.depth, m.serial) && InEngineCode(InterruptedCode(context))) {
      MarkAbandoned(m.state);
      siglongjmp(*m.jump, 1);
    }
  }
  errno = saved;
}

void ShowPrompt(ThreadWatch* w, int depth, uint64_t serial) {
  SlowScriptPrompt prompt;
  {
    std::lock_guard<std::mutex> guard(gPromptLock);
    prompt = gPrompt;
  }
  const bool stop = !prompt || prompt();
  std::lock_guard<std::mutex> guard(gWatchLock);
  // The thread may have ended, and the run with it.
  if (std::find(gWatched->begin(), gWatched->end(), w) == gWatched->end()) return;
  if (w->serial[depth].load() == serial && w->depth.load() > depth) {
    if (stop) {
      w->stop[depth] = serial;
    } else {
      w->scriptMs[depth] = 0;
    }
  }
  w->prompting[depth] = 0;
}

void WatchThreads() {
  auto last = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> lock(gWatchLock);
  for (;;) {
    WatchWake().wait_for(lock, kWatchTick);
    const auto now = std::chrono::steady_clock::now();
    const auto elapsed = static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count());
    last = now;
    const uint32_t limit = gTimeLimitMs.load();
    bool havePrompt;
    {
      std::lock_guard<std::mutex> guard(gPromptLock);
      havePrompt = static_cast<bool>(gPrompt);
    }
    for (ThreadWatch* w : *gWatched) {
      const int depth = w->depth.load();
      if (depth <= 0 || depth > kWatchedDepth) continue;
      const int d = depth - 1;
      const bool inScript = w->inScript.load() != 0;
      const uint64_t serial = w->serial[d].load();
      if (inScript) w->scriptMs[d].fetch_add(elapsed);
      if (w->stop[d].load() != serial && w->scriptMs[d].load() >= limit && w->prompting[d].load() != serial) {
        if (havePrompt) {
          w->prompting[d] = serial;
          std::thread(ShowPrompt, w, d, serial).detach();
        } else {
          w->stop[d] = serial;
        }
      }
      if (w->stop[d].load() == serial && inScript) pthread_kill(w->thread, StopSignal());
    }
  }
}

void StartWatchdog() {
  static std::once_flag once;
  std::call_once(once, [] {
    dl_iterate_phdr(FindEngineCode, reinterpret_cast<void*>(&duk_create_heap));
    struct sigaction action {};
    action.sa_sigaction = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // No mask to restore after the jump: the signal stays unblocked while its handler runs.
    action.sa_flags = SA_SIGINFO | SA_RESTART | SA_NODEFER;
    sigaction(StopSignal(), &action, nullptr);
    gWatched = new std::vector<ThreadWatch*>();
    std::thread(WatchThreads).detach();
  });
}

// Leaves the watch list when the thread ends. A key's destructor rather than a thread-local
// object's: a thread-local with a destructor would put an initialisation check on every read of
// this file's thread-locals.
void ForgetThreadWatch(void*) {
  if (tWatch == nullptr) return;
  std::lock_guard<std::mutex> guard(gWatchLock);
  gWatched->erase(std::remove(gWatched->begin(), gWatched->end(), tWatch), gWatched->end());
  delete tWatch;
  tWatch = nullptr;
}

pthread_key_t ThreadEndKey() {
  static const pthread_key_t key = [] {
    pthread_key_t made{};
    pthread_key_create(&made, ForgetThreadWatch);
    return made;
  }();
  return key;
}

ThreadWatch* WatchOfThread() {
  if (tWatch != nullptr) return tWatch;
  StartWatchdog();
  auto* w = new ThreadWatch();
  w->thread = pthread_self();
  std::lock_guard<std::mutex> guard(gWatchLock);
  gWatched->push_back(w);
  tWatch = w;
  // Any value but null: the key's destructor runs only for those.
  pthread_setspecific(ThreadEndKey(), w);
  return w;
}

// The innermost call-in point, when it is a run of `s` and at most `natives` live native calls
// lie between it and the frame at `frame` (marks of frames at or below it are unwound); -1
// otherwise. Jumping there skips only the engine's frames and those of the natives allowed.
int RunReturnedTo(const EngineState* s, uintptr_t frame, int natives) {
  for (int i = tMarkCount - 1; i >= 0; --i) {
    const Mark& m = tMarks[i];
    if (m.jump != nullptr) return m.state == s ? i : -1;
    if (m.frame <= frame) continue;
    if (natives-- == 0) return -1;
  }
  return -1;
}

// Drops native marks that a script error already unwound: a live one lies above (at a higher
// address than) the frame at `frame`, which is deeper in its call.
void DropUnwoundMarks(uintptr_t frame) {
  int count = tMarkCount;
  while (count > 0 && tMarks[count - 1].jump == nullptr && tMarks[count - 1].frame <= frame) --count;
  tMarkCount = count;
}

// Abandons the heap of the innermost call-in point and jumps there. Called where only the
// engine's frames lie between that point and here.
[[noreturn]] void JumpToCallIn(int callIn) {
  Mark& m = tMarks[callIn];
  MarkAbandoned(m.state);
  siglongjmp(*m.jump, 1);
}

}  // namespace

duk_int_t GuardedSafeCall(EngineState* s, duk_safe_call_function body, void* udata, duk_idx_t nargs,
                          duk_idx_t nrets) {
  if (s->abandoned.load(std::memory_order_relaxed)) return kScriptStopped;
  ThreadWatch* const w = WatchOfThread();
  const uintptr_t frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  DropUnwoundMarks(frame);
  const int index = tMarkCount;
  const int depth = w->depth.load(std::memory_order_relaxed);
  if (index >= kMaxMarks || depth >= kWatchedDepth) {
    tUnmarked = tUnmarked + 1;
    const duk_int_t rc = duk_safe_call(s->ctx, body, udata, nargs, nrets);
    tUnmarked = tUnmarked - 1;
    return rc;
  }
  sigjmp_buf jump;
  const uint64_t serial = ++w->nextSerial;
  w->serial[depth].store(serial, std::memory_order_relaxed);
  w->scriptMs[depth].store(0, std::memory_order_relaxed);
  tMarks[index] = Mark{frame, s, &jump, depth, serial};
  std::atomic_signal_fence(std::memory_order_seq_cst);
  tMarkCount = index + 1;
  w->depth.store(depth + 1, std::memory_order_relaxed);
  w->inScript.store(1, std::memory_order_relaxed);
  duk_int_t rc;
  if (sigsetjmp(jump, 0) == 0) {
    rc = duk_safe_call(s->ctx, body, udata, nargs, nrets);
  } else {
    rc = kScriptStopped;
  }
  tMarkCount = index;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  w->depth.store(depth, std::memory_order_relaxed);
  // Back in the native code that called in (or in none).
  w->inScript.store(0, std::memory_order_relaxed);
  if (rc == kScriptStopped) {
    s->lastError = StoppedRunMessage();
    s->lastErrorLine = 0;
    s->lastErrorSource.clear();
  }
  return rc;
}

int EnterNative(void* frame) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(frame);
  DropUnwoundMarks(at);
  const int index = tMarkCount;
  if (index >= kMaxMarks) {
    tUnmarked = tUnmarked + 1;
    return -1;
  }
  tMarks[index] = Mark{at, nullptr, nullptr, 0, 0};
  std::atomic_signal_fence(std::memory_order_seq_cst);
  tMarkCount = index + 1;
  if (tWatch != nullptr) tWatch->inScript.store(0, std::memory_order_relaxed);
  return index;
}

duk_ret_t LeaveNative(duk_context* ctx, int mark, duk_ret_t rc) {
  if (mark < 0) {
    if (tUnmarked > 0) tUnmarked = tUnmarked - 1;
    return rc;
  }
  const uintptr_t frame = tMarks[mark].frame;
  tMarkCount = mark;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  // The run this native call returns to: none when the call was made by other native code
  // (a finalizer run under a native call, another heap's teardown).
  const int callIn = RunReturnedTo(StateOf(ctx), frame, 0);
  if (callIn < 0) return rc;
  Mark& run = tMarks[callIn];
  // A run of this heap, nested in the native call, was cut out of the heap: the heap's frames
  // above must never run on.
  if (run.state->abandoned.load(std::memory_order_relaxed)) JumpToCallIn(callIn);
  ThreadWatch* w = tWatch;
  w->inScript.store(1, std::memory_order_relaxed);
  if (StopAsked(w, run.depth, run.serial)) {
    // The run was told once and went on (it caught the error): it ends here.
    if (w->thrown[run.depth] == run.serial) JumpToCallIn(callIn);
    w->thrown[run.depth] = run.serial;
    ThrowFromNative(ctx, DUK_ERR_RANGE_ERROR, StoppedRunMessage());
  }
  return rc;
}

void LeaveNativeForThrow(duk_context* ctx) {
  const int count = tMarkCount;
  if (count == 0 || tMarks[count - 1].jump != nullptr) return;
  const uintptr_t frame = tMarks[count - 1].frame;
  tMarkCount = count - 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  const int callIn = RunReturnedTo(StateOf(ctx), frame, 0);
  if (callIn < 0) return;
  if (tMarks[callIn].state->abandoned.load(std::memory_order_relaxed)) JumpToCallIn(callIn);
  if (tWatch != nullptr) tWatch->inScript.store(1, std::memory_order_relaxed);
}

void LeaveAbandonedHeap(EngineState* s) {
  // Called inside the native call that script made (its mark is the one live native allowed).
  const int callIn = RunReturnedTo(s, reinterpret_cast<uintptr_t>(__builtin_frame_address(0)), 1);
  if (callIn >= 0) JumpToCallIn(callIn);
}

// ---- allocator ----

namespace {
// Whether `size` more bytes pass the heap's limit, and may be refused: only while a run of the
// heap is on the thread, where the engine turns the refusal into a script error. Native code
// that fills the heap outside any run (arguments pushed for a call) cannot take an error, and
// is let past the limit.
bool RefuseGrowth(EngineState* s, size_t size) {
  if (size <= s->heapLimit - std::min(s->heapLimit, s->heapBytes)) return false;
  for (int i = tMarkCount - 1; i >= 0; --i) {
    if (tMarks[i].jump != nullptr && tMarks[i].state == s) {
      s->heapRefused = true;
      return true;
    }
  }
  return false;
}
}  // namespace

namespace {
void NoteRecentBlock(EngineState* s, void* block) {
  s->recentBlocks[s->nextRecentBlock++ % std::size(s->recentBlocks)] = block;
}
}  // namespace

void* HeapAllocate(void* udata, duk_size_t size) {
  auto* s = static_cast<EngineState*>(udata);
  if (RefuseGrowth(s, size)) return nullptr;
  void* block = malloc(size);
  if (block != nullptr) {
    s->heapBytes += malloc_usable_size(block);
    NoteRecentBlock(s, block);
  }
  return block;
}

void* HeapReallocate(void* udata, void* block, duk_size_t size) {
  auto* s = static_cast<EngineState*>(udata);
  if (block == nullptr) return HeapAllocate(udata, size);
  if (size == 0) {
    HeapFree(udata, block);
    return nullptr;
  }
  const size_t before = malloc_usable_size(block);
  if (size > before && RefuseGrowth(s, size - before)) return nullptr;
  void* moved = realloc(block, size);
  if (moved == nullptr) return nullptr;
  s->heapBytes = s->heapBytes - before + malloc_usable_size(moved);
  NoteRecentBlock(s, moved);
  return moved;
}

void HeapFree(void* udata, void* block) {
  if (block == nullptr) return;
  auto* s = static_cast<EngineState*>(udata);
  s->heapBytes -= std::min(s->heapBytes, malloc_usable_size(block));
  free(block);
}

void HeapFatal(void* udata, const char* message) {
  auto* s = static_cast<EngineState*>(udata);
  const int callIn = s != nullptr ? RunReturnedTo(s, reinterpret_cast<uintptr_t>(__builtin_frame_address(0)), 0) : -1;
  if (callIn >= 0) {
    // Only the engine's frames lie between: the fault is the engine's, inside a run.
    JumpToCallIn(callIn);
  }
  fprintf(stderr, "script engine fatal error: %s\n", message ? message : "");
  abort();
}

size_t HeapLimitForNewHeap() { return static_cast<size_t>(gHeapLimitBytes.load()); }

const char* StoppedRunMessage() { return "Script stopped: it ran longer than the page may run script without a pause"; }
const char* HeapLimitMessage() { return "Out of memory: the page's script heap reached its limit"; }

// ---- the budget's settings ----

void SetScriptLimits(const ScriptLimits& limits) {
  gTimeLimitMs = limits.timeMs;
  gHeapLimitBytes = limits.heapBytes;
}

ScriptLimits CurrentScriptLimits() { return ScriptLimits{gTimeLimitMs.load(), gHeapLimitBytes.load()}; }

void SetSlowScriptPrompt(SlowScriptPrompt prompt) {
  std::lock_guard<std::mutex> guard(gPromptLock);
  gPrompt = std::move(prompt);
}

void StopRunningScripts() {
  StartWatchdog();
  std::lock_guard<std::mutex> guard(gWatchLock);
  for (ThreadWatch* w : *gWatched) {
    const int depth = std::min(w->depth.load(), kWatchedDepth);
    for (int d = 0; d < depth; ++d) w->stop[d] = w->serial[d].load();
  }
  WatchWake().notify_all();
}

}  // namespace platform::html
