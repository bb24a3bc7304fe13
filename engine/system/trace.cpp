// Trace line assembly: level, time, module and id, thread, message, in fixed widths.
// Each line is built on the caller's stack; the object and its callback are shared.
#include "engine/system/trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "engine/system/clock_source.h"

namespace engine {
namespace {

// Builds one diagnostic line per Add call and hands it to the registered callback on the calling
// thread. Add tests the level filter, takes a reference on the shared object, formats prefix and
// message into stack buffers, prints, then drops the reference. Create and Release move the same
// reference count, so the object lives until the last user, including an Add in progress, lets go.
// The object holds the previous ticks from which the elapsed-time column is computed.
constexpr int kLineSize = 256;

struct TraceImpl {
  std::mutex callback_lock;
  TraceCallback* callback = nullptr;
  std::atomic<uint32_t> previous_api_tick{0};
  std::atomic<uint32_t> previous_tick{0};
};

std::atomic<uint32_t> g_filter{kTraceDefault};
std::mutex g_instance_lock;
TraceImpl* g_instance = nullptr;
int32_t g_references = 0;
// The callback outlives object lifetimes so that a test can register it before Create.
std::atomic<TraceCallback*> g_callback{nullptr};

// Known levels give exactly 12 characters, which keeps the columns aligned. The match is on the
// whole value, so several level bits combined give an empty text.
const char* LevelText(uint32_t level) {
  switch (level) {
    case kTraceStateInfo: return "STATEINFO ; ";
    case kTraceWarning: return "WARNING   ; ";
    case kTraceError: return "ERROR     ; ";
    case kTraceCritical: return "CRITICAL  ; ";
    case kTraceApiCall: return "APICALL   ; ";
    case kTraceModuleCall: return "MODULECALL; ";
    case kTraceMemory: return "MEMORY    ; ";
    case kTraceTimer: return "TIMER     ; ";
    case kTraceStream: return "STREAM    ; ";
    case kTraceDebug: return "DEBUG     ; ";
    case kTraceInfo: return "DEBUGINFO ; ";
    default: return "";
  }
}

// Texts are 13 characters wide. Null for an unlisted module makes Add leave out both the module
// and the id columns.
const char* ModuleText(int32_t module) {
  switch (module) {
    case 1: return "       VOICE:";
    case 2: return "       VIDEO:";
    case 3: return "     UTILITY:";
    case 4: return "    RTP/RTCP:";
    case 5: return "   TRANSPORT:";
    case 6: return "        SRTP:";
    case 7: return "AUDIO CODING:";
    case 8: return " AUDIO MIX/S:";
    case 9: return " AUDIO MIX/C:";
    case 10: return "        FILE:";
    case 11: return "  AUDIO PROC:";
    case 16: return "VIDEO CODING:";
    case 17: return "   VIDEO MIX:";
    case 18: return "AUDIO DEVICE:";
    case 20: return "VIDEO RENDER:";
    case 21: return "VIDEO CAPTUR:";
    case 22: return "  VIDEO PROC:";
    default: return nullptr;
  }
}

// The reference taken here keeps a concurrent Release from deleting the object in mid-line; each
// non-null result needs one ReleaseRef. Null means that no Create is in effect.
TraceImpl* Acquire() {
  std::lock_guard<std::mutex> l(g_instance_lock);
  if (!g_instance || g_references == 0) return nullptr;
  ++g_references;
  return g_instance;
}

void ReleaseRef() {
  TraceImpl* doomed = nullptr;
  {
    std::lock_guard<std::mutex> l(g_instance_lock);
    // A surplus release is ignored, so the count cannot go negative.
    if (g_references == 0) return;
    if (--g_references == 0) {
      doomed = g_instance;
      g_instance = nullptr;
    }
  }
  delete doomed;
}

int AddTime(TraceImpl& t, char* out, uint32_t level) {
  uint64_t ft = SystemTimeAsFileTime();
  // File time counts 100 ns units, so 10000 of them make a millisecond.
  uint64_t ms_total = (ft - kFileTimeTo1970) / 10000;
  unsigned ms = static_cast<unsigned>(ms_total % 1000);
  uint64_t secs = ms_total / 1000;
  unsigned sec = static_cast<unsigned>(secs % 60), min = static_cast<unsigned>((secs / 60) % 60),
           hour = static_cast<unsigned>((secs / 3600) % 24);
  uint32_t now = TimeGetTime();
  // API calls have their own previous tick, so their column shows the time since the last API call
  // and the other levels share the second one.
  std::atomic<uint32_t>& previous = level == kTraceApiCall ? t.previous_api_tick : t.previous_tick;
  uint32_t prev = previous.exchange(now);
  uint32_t diff = now - prev;
  // Unsigned subtraction survives a tick wrap. If another thread stored a later tick first, say
  // 103 against 100 here, the difference is 0xFFFFFFFD and is shown as 0.
  if (diff > 0x0FFFFFFFu) diff = 0;
  // Five digits are the column's limit; a wider number would break the fixed 22 characters
  // returned below.
  if (diff > 99999) diff = 99999;
  std::snprintf(out, 23, "(%2u:%2u:%2u:%3u |%5lu) ", hour, min, sec, ms, static_cast<unsigned long>(diff));
  return 22;
}

}  // namespace

void Trace::Create() {
  // Allocated before the lock to keep the locked part short; if an instance already exists, the
  // spare is deleted at the end.
  TraceImpl* spare = new TraceImpl();
  {
    std::lock_guard<std::mutex> l(g_instance_lock);
    if (g_references++ == 0) {
      g_instance = spare;
      spare = nullptr;
    }
  }
  delete spare;
}

void Trace::Release() { ReleaseRef(); }

int32_t Trace::SetLevelFilter(uint32_t filter) {
  g_filter = filter;
  return 0;
}

int32_t Trace::LevelFilter(uint32_t& filter) {
  filter = g_filter;
  return 0;
}

int32_t Trace::SetTraceCallback(TraceCallback* callback) {
  g_callback = callback;
  return 0;
}

TraceCallback* Trace::Callback() { return g_callback.load(); }

void Trace::Add(uint32_t level, int32_t module, int32_t id, const char* format, ...) {
  const uint32_t filter = g_filter.load(std::memory_order_relaxed);
  if ((level & filter) == 0) return;
  TraceImpl* t = Acquire();
  if (!t) return;
  TraceCallback* callback = g_callback.load();
  char message[kLineSize] = {0};
  if (format) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, kLineSize, format, args);
    va_end(args);
  }
  char line[kLineSize];
  int n = 0;
  const char* lt = LevelText(level);
  std::memcpy(line, lt, std::strlen(lt));
  n += static_cast<int>(std::strlen(lt));
  n += AddTime(*t, line + n, level);
  if (const char* mt = ModuleText(module)) {
    // The id fills 11 characters in both forms: -1 as one number, others as upper and lower 16
    // bits, so 0x00020005 prints 2 and 5.
    if (id == -1) n += std::snprintf(line + n, kLineSize - n, "%s%11ld;", mt, -1L);
    else
      n += std::snprintf(line + n, kLineSize - n, "%s%5ld %5ld;", mt, static_cast<long>(id >> 16),
                         static_cast<long>(id & 0xFFFF));
  }
  unsigned thread_id = static_cast<unsigned>(std::hash<std::thread::id>()(std::this_thread::get_id()));
  n += std::snprintf(line + n, kLineSize - n, "%10u; ", thread_id);
  if (n < kLineSize) {
    // Leaves space for the terminator at index 254 or earlier. A usual prefix is 12 + 22 + 13 + 12
    // + 12 = 71 characters, so a message is cut after 183.
    int room = 254 - n;
    int len = static_cast<int>(std::strlen(message));
    if (len > room) len = room < 0 ? 0 : room;
    std::memcpy(line + n, message, static_cast<size_t>(len));
    n += len;
    line[n] = 0;
    // The length passed counts the terminating zero. g_instance_lock is not held during the call.
    if (callback) callback->Print(static_cast<int32_t>(level), line, static_cast<uint16_t>(n + 1));
  }
  ReleaseRef();
}

}  // namespace engine
