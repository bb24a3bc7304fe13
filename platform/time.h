// Clocks and time conversions. Every reading of time in the process comes through one
// injectable Clock, so tests drive tick counts (including the 32-bit wrap), time-outs and wall
// time by hand. Nothing here sleeps; Sleep lives in kernel.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/error.h"
#include "platform/types.h"

struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};
using LPFILETIME = FILETIME*;

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};
using LPSYSTEMTIME = SYSTEMTIME*;

union LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
};

struct TIME_ZONE_INFORMATION {
  LONG Bias;  // minutes, UTC = local + Bias
  WCHAR StandardName[32];
  SYSTEMTIME StandardDate;
  LONG StandardBias;
  WCHAR DaylightName[32];
  SYSTEMTIME DaylightDate;
  LONG DaylightBias;
};
constexpr DWORD TIME_ZONE_ID_UNKNOWN = 0;
constexpr DWORD TIME_ZONE_ID_STANDARD = 1;
constexpr DWORD TIME_ZONE_ID_DAYLIGHT = 2;

using MMRESULT = UINT;
constexpr MMRESULT TIMERR_NOERROR = 0;
constexpr MMRESULT TIMERR_NOCANDO = 97;

DWORD GetTickCount();  // milliseconds since start, wraps after 49.7 days
ULONGLONG GetTickCount64();
DWORD timeGetTime();
MMRESULT timeBeginPeriod(UINT period);  // TIMERR_NOERROR unless a test made it fail
MMRESULT timeEndPeriod(UINT period);
BOOL QueryPerformanceCounter(LARGE_INTEGER* counter);      // microseconds
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);  // 1,000,000
void GetSystemTime(LPSYSTEMTIME time);  // UTC
void GetLocalTime(LPSYSTEMTIME time);
void GetSystemTimeAsFileTime(LPFILETIME time);
BOOL SystemTimeToFileTime(const SYSTEMTIME* system, LPFILETIME file);
BOOL FileTimeToSystemTime(const FILETIME* file, LPSYSTEMTIME system);
BOOL FileTimeToLocalFileTime(const FILETIME* utc, LPFILETIME local);
BOOL LocalFileTimeToFileTime(const FILETIME* local, LPFILETIME utc);
BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* utc,
                                     LPSYSTEMTIME local);
DWORD GetTimeZoneInformation(TIME_ZONE_INFORMATION* zone);
LONG CompareFileTime(const FILETIME* a, const FILETIME* b);

namespace platform {

// The source of time. Monotonic readings count from an arbitrary start (the system clock's is
// the machine's boot, as the tick count is); wall time is UTC in 100-ns units since
// 1601-01-01 (the FILETIME epoch). Waits measure their time-outs on the clock in use.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual uint64_t MonotonicMs() = 0;
  virtual uint64_t MonotonicUs() = 0;
  virtual uint64_t WallFileTime() = 0;
  // Offset of local time from UTC in minutes (local = UTC + offset), at the given UTC time.
  virtual int32_t LocalOffsetMinutes(uint64_t utcFileTime) = 0;
};

// The real clocks of the system (steady clock, realtime clock, the TZ rules of the C library).
Clock& SystemClock();
// The clock in use now.
Clock& CurrentClock();
void SetClock(Clock* clock);  // null restores the system clock

// A clock that moves only when told to; for tests.
class ManualClock : public Clock {
 public:
  explicit ManualClock(uint64_t startMs = 0, uint64_t wallFileTime = 132000000000000000ull)
      : us_(startMs * 1000), wall_(wallFileTime) {}
  uint64_t MonotonicMs() override { return us_.load() / 1000; }
  uint64_t MonotonicUs() override { return us_.load(); }
  uint64_t WallFileTime() override { return wall_.load() + us_.load() * 10; }
  int32_t LocalOffsetMinutes(uint64_t) override { return offset_.load(); }
  void AdvanceMs(uint64_t ms) { us_ += ms * 1000; }
  void AdvanceUs(uint64_t us) { us_ += us; }
  void SetMonotonicMs(uint64_t ms) { us_ = ms * 1000; }
  void SetWallFileTime(uint64_t ft) { wall_ = ft - us_.load() * 10; }
  void SetLocalOffsetMinutes(int32_t minutes) { offset_ = minutes; }

 private:
  std::atomic<uint64_t> us_;
  std::atomic<uint64_t> wall_;
  std::atomic<int32_t> offset_{0};
};

// Installs a clock for the lifetime of the scope, then restores the previous one.
class ScopedClockOverride {
 public:
  explicit ScopedClockOverride(Clock* clock);
  ~ScopedClockOverride();
  ScopedClockOverride(const ScopedClockOverride&) = delete;
  ScopedClockOverride& operator=(const ScopedClockOverride&) = delete;

 private:
  Clock* previous_;
};

// Makes timeBeginPeriod fail with TIMERR_NOCANDO (tests of the fallback path).
void SetTimeBeginPeriodFails(bool fails);

// FILETIME <-> 64-bit count helpers and the Unix epoch bridge.
constexpr uint64_t kFileTimeUnixEpoch = 116444736000000000ull;  // 1970-01-01 in FILETIME units
inline uint64_t FileTimeToU64(const FILETIME& ft) {
  return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}
inline FILETIME U64ToFileTime(uint64_t v) {
  return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

}  // namespace platform
