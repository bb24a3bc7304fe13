// Wrap-extended tick. The last reading and the wrap count change together under one
// lock, so a reading taken before a wrap but stored after it cannot count the wrap twice.
#include "engine/system/tick_time.h"

#include <mutex>

#include "engine/system/clock_source.h"

namespace engine {
namespace {
std::mutex g_lock;
uint32_t g_last = 0;
uint64_t g_wraps = 0;
}  // namespace

int64_t TickTime::Now() {
  std::lock_guard<std::mutex> l(g_lock);
  uint32_t now = TimeGetTime();
  uint32_t previous = g_last;
  if (now < previous && previous > 0xF0000000u && now < 0x0FFFFFFFu) ++g_wraps;
  // A late reading from before the wrap must not make the next one count it again.
  if (!(now > 0xF0000000u && previous < 0x0FFFFFFFu && g_wraps > 0)) g_last = now;
  else return static_cast<int64_t>(((g_wraps - 1) << 32) + now);
  return static_cast<int64_t>((g_wraps << 32) + now);
}

void TickTime::ResetForTesting() {
  std::lock_guard<std::mutex> l(g_lock);
  g_last = 0;
  g_wraps = 0;
}

}  // namespace engine
