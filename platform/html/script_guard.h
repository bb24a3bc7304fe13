// The time and memory budget of page script: every entry into a heap from native code runs
// under a call-in point, every native function that script calls runs inside a native mark,
// and a watchdog thread ends a run that spent its budget. Internal to the script engine.
//
// How a run ends: Duktape offers no interrupt hook, so the watchdog signals the page's thread.
// When the thread is inside the heap's own code (no native frame of ours live above the
// call-in, the program counter inside the engine's library: never inside the allocator, libc
// or a native call) the handler jumps back to the call-in point; only Duktape's frames are
// skipped, and the heap they left half-updated is never touched again (abandoned). When the
// thread is inside a native call, that call throws a script error on its return instead; a
// run that catches it and goes on is abandoned at its next native return or signal.
#pragma once

#include <duktape.h>

// A thread-local that every native call reads or writes: it lives in the thread's static block
// (the program library is loaded with the program, never opened later), so a read is one
// instruction rather than a call that looks the library's block up.
#define VYR_HOT_THREAD_LOCAL __attribute__((tls_model("initial-exec"))) thread_local

namespace platform::html {

struct EngineState;

// What a guarded call answers when its heap was abandoned under it: no Duktape code, and
// nothing of the heap (not even its value stack) may be touched afterwards.
constexpr duk_int_t kScriptStopped = 0x5107;

// duk_safe_call under a call-in point, the run's budget counted from here.
duk_int_t GuardedSafeCall(EngineState* s, duk_safe_call_function body, void* udata, duk_idx_t nargs,
                          duk_idx_t nrets);

// Native marks: `frame` is the frame address of the native function's wrapper. EnterNative
// returns the mark's place (passed back to LeaveNative).
int EnterNative(void* frame);
// The native function returned `rc`: its mark goes, and the run goes on, throws the stop error
// or leaves the heap for good.
duk_ret_t LeaveNative(duk_context* ctx, int mark, duk_ret_t rc);
// A native function is about to throw: its mark goes first (the throw skips LeaveNative), and
// a heap abandoned under the native call is left at once.
void LeaveNativeForThrow(duk_context* ctx);
// Leaves a heap abandoned during a native call that script made: jumps to its innermost
// call-in point on this thread (the frames between are left without unwinding). Returns only
// when no run of the heap is on the thread's stack.
void LeaveAbandonedHeap(EngineState* s);

// The allocator every heap is made with: counts the heap's bytes and refuses past its limit.
void* HeapAllocate(void* udata, duk_size_t size);
void* HeapReallocate(void* udata, void* block, duk_size_t size);
void HeapFree(void* udata, void* block);
// An engine fault that script cannot catch: the run's heap is abandoned when a call-in point
// of it is live on the thread; otherwise the process ends.
void HeapFatal(void* udata, const char* message);

// The heap limit in bytes that a new heap gets.
size_t HeapLimitForNewHeap();
// The text of the script error that ends a stopped run, and of a refused allocation.
const char* StoppedRunMessage();
const char* HeapLimitMessage();

// Every native function script can call is made through this wrapper.
template <duk_c_function F>
duk_ret_t Native(duk_context* ctx) {
  const int mark = EnterNative(__builtin_frame_address(0));
  const duk_ret_t rc = F(ctx);
  return LeaveNative(ctx, mark, rc);
}

}  // namespace platform::html
