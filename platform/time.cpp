// The clocks behind every time reading, and the calendar conversions between SYSTEMTIME and
// FILETIME. Calendar math is proleptic Gregorian on 64-bit counts; it never reads the system
// time itself except through the Clock in use.
#include "platform/time.h"

#include <time.h>

#include "platform/error.h"

namespace platform {
namespace {

// The clock in use when no other is set. It reads the system's monotonic and real-time clocks and
// the process's time zone, and holds no state of its own.
class RealClock : public Clock {
 public:
  // Derived from the microsecond reading, so both count from the same start; the fraction of a
  // millisecond is cut.
  uint64_t MonotonicMs() override { return MonotonicUs() / 1000; }
  uint64_t MonotonicUs() override {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
  }
  uint64_t WallFileTime() override {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    // FILETIME counts units of 100 ns, so seconds are multiplied by 10,000,000 and nanoseconds
    // divided by 100, on top of the Unix epoch's own FILETIME value.
    return kFileTimeUnixEpoch + static_cast<uint64_t>(ts.tv_sec) * 10000000u +
           static_cast<uint64_t>(ts.tv_nsec) / 100u;
  }
  // Minutes to add to UTC, positive east of Greenwich. The offset is the one in force at the given
  // moment, so daylight saving is included.
  int32_t LocalOffsetMinutes(uint64_t utcFileTime) override {
    // The subtraction is signed because moments before 1970 give negative Unix times.
    time_t t = static_cast<time_t>((static_cast<int64_t>(utcFileTime) -
                                    static_cast<int64_t>(kFileTimeUnixEpoch)) / 10000000);
    struct tm local;
    if (!localtime_r(&t, &local)) return 0;
    return static_cast<int32_t>(local.tm_gmtoff / 60);
  }
};

// Null means the real clock. The pointer is not owned, so a clock set here must outlive its use.
std::atomic<Clock*> g_clock{nullptr};
// While set, timeBeginPeriod reports failure; timeEndPeriod does not look at it.
std::atomic<bool> g_timeBeginPeriodFails{false};

constexpr uint64_t kTicksPerMs = 10000;
constexpr uint64_t kTicksPerDay = 864000000000ull;

// Days from 1601-01-01 to the civil date (valid for years 1601..30827).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // January and February count as the end of the year before, which puts the leap day last in the
  // counting year. 1601-01-01 is thus handled as year 1600, day 306 from March 1, and comes out as
  // day 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // From March on, each run of five months has 153 days, so (153 * months + 2) / 5 gives the days
  // before a month without a table.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t unixDays = era * 146097 + static_cast<int64_t>(doe) - 719468;
  return unixDays + 134774;  // 1601-01-01 is 134774 days before 1970-01-01
}

// The inverse of DaysFromCivil: day 0 gives era 4, day 306 of its first year, and so 1601-01-01.
void CivilFromDays(int64_t days1601, int* year, unsigned* month, unsigned* day) {
  int64_t z = days1601 - 134774 + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365. The last term matters only on the final day of
  // a 400-year era, doe 146096, which would otherwise give year 400 instead of 399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *day = doy - (153 * mp + 2) / 5 + 1;
  *month = mp < 10 ? mp + 3 : mp - 9;
  *year = static_cast<int>(y + (*month <= 2));
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1..12, since it indexes the table directly.
unsigned DaysInMonth(int y, unsigned m) {
  static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

void FromFileTimeValue(uint64_t v, SYSTEMTIME* st) {
  int64_t days = static_cast<int64_t>(v / kTicksPerDay);
  uint64_t rest = v % kTicksPerDay;
  int year;
  unsigned month, day;
  CivilFromDays(days, &year, &month, &day);
  st->wYear = static_cast<WORD>(year);
  st->wMonth = static_cast<WORD>(month);
  st->wDay = static_cast<WORD>(day);
  // Sunday is 0, so day 0 gives 1.
  st->wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 1601-01-01 was a Monday
  uint64_t ms = rest / kTicksPerMs;
  st->wHour = static_cast<WORD>(ms / 3600000);
  st->wMinute = static_cast<WORD>(ms / 60000 % 60);
  st->wSecond = static_cast<WORD>(ms / 1000 % 60);
  st->wMilliseconds = static_cast<WORD>(ms % 1000);
}

// Works in signed numbers because the offset is negative west of Greenwich: -300 minutes takes
// five hours off.
uint64_t LocalFromUtc(uint64_t utc) {
  int64_t offset = static_cast<int64_t>(CurrentClock().LocalOffsetMinutes(utc)) * 60 * 10000000;
  return static_cast<uint64_t>(static_cast<int64_t>(utc) + offset);
}

}  // namespace

Clock& SystemClock() {
  // Created on first use and never deleted, so it can still be read while other static objects are
  // being destroyed at exit.
  static RealClock* clock = new RealClock;
  return *clock;
}

Clock& CurrentClock() {
  Clock* c = g_clock.load();
  return c ? *c : SystemClock();
}

void SetClock(Clock* clock) { g_clock.store(clock); }

// Remembers the clock that was set before and puts it back at the end of the scope, so overrides
// may nest as long as they end in reverse order.
ScopedClockOverride::ScopedClockOverride(Clock* clock) : previous_(g_clock.load()) {
  SetClock(clock);
}
ScopedClockOverride::~ScopedClockOverride() { SetClock(previous_); }

void SetTimeBeginPeriodFails(bool fails) { g_timeBeginPeriodFails = fails; }

}  // namespace platform

using namespace platform;

// The cast keeps the low 32 bits, so the count wraps to 0 after about 49.7 days. Unsigned
// differences stay right across the wrap for shorter spans.
DWORD GetTickCount() { return static_cast<DWORD>(CurrentClock().MonotonicMs()); }
ULONGLONG GetTickCount64() { return CurrentClock().MonotonicMs(); }
DWORD timeGetTime() { return GetTickCount(); }

MMRESULT timeBeginPeriod(UINT period) {
  if (period == 0 || g_timeBeginPeriodFails) return TIMERR_NOCANDO;
  return TIMERR_NOERROR;
}
MMRESULT timeEndPeriod(UINT period) { return period == 0 ? TIMERR_NOCANDO : TIMERR_NOERROR; }

BOOL QueryPerformanceCounter(LARGE_INTEGER* counter) {
  if (!counter) return FALSE;
  // Counts microseconds, which must agree with the 1000000 per second that
  // QueryPerformanceFrequency gives.
  counter->QuadPart = static_cast<LONGLONG>(CurrentClock().MonotonicUs());
  return TRUE;
}
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  if (!frequency) return FALSE;
  frequency->QuadPart = 1000000;
  return TRUE;
}

void GetSystemTimeAsFileTime(LPFILETIME time) {
  if (time) *time = U64ToFileTime(CurrentClock().WallFileTime());
}

void GetSystemTime(LPSYSTEMTIME time) {
  if (time) FromFileTimeValue(CurrentClock().WallFileTime(), time);
}

void GetLocalTime(LPSYSTEMTIME time) {
  if (time) FromFileTimeValue(LocalFromUtc(CurrentClock().WallFileTime()), time);
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, LPFILETIME ft) {
  // The month is checked before DaysInMonth uses it as an index. wDayOfWeek is not looked at, and
  // a leap second (60) is refused.
  if (!st || !ft || st->wYear < 1601 || st->wYear > 30827 || st->wMonth < 1 || st->wMonth > 12 ||
      st->wDay < 1 || st->wDay > DaysInMonth(st->wYear, st->wMonth) || st->wHour > 23 ||
      st->wMinute > 59 || st->wSecond > 59 || st->wMilliseconds > 999) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  uint64_t days = static_cast<uint64_t>(DaysFromCivil(st->wYear, st->wMonth, st->wDay));
  // At most 86,399,999, so it fits in 32 bits.
  uint64_t ms = ((st->wHour * 60u + st->wMinute) * 60u + st->wSecond) * 1000u + st->wMilliseconds;
  *ft = U64ToFileTime(days * kTicksPerDay + ms * kTicksPerMs);
  return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* ft, LPSYSTEMTIME st) {
  // Values from 2^63 up are refused, as they would not fit the signed arithmetic.
  if (!ft || !st || ft->dwHighDateTime & 0x80000000u) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  FromFileTimeValue(FileTimeToU64(*ft), st);
  return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* utc, LPFILETIME local) {
  if (!utc || !local) return FALSE;
  *local = U64ToFileTime(LocalFromUtc(FileTimeToU64(*utc)));
  return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* local, LPFILETIME utc) {
  if (!local || !utc) return FALSE;
  uint64_t l = FileTimeToU64(*local);
  int64_t offset = static_cast<int64_t>(CurrentClock().LocalOffsetMinutes(l)) * 60 * 10000000;
  *utc = U64ToFileTime(static_cast<uint64_t>(static_cast<int64_t>(l) - offset));
  return TRUE;
}

BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* utc,
                                     LPSYSTEMTIME local) {
  FILETIME ft;
  if (!local || !SystemTimeToFileTime(utc, &ft)) return FALSE;
  uint64_t v = FileTimeToU64(ft);
  if (zone) {
    // Bias is the minutes to add to local time to reach UTC, so it is subtracted here: a Bias of
    // 300 gives a time five hours earlier. One minute is 600,000,000 units.
    v = static_cast<uint64_t>(static_cast<int64_t>(v) - static_cast<int64_t>(zone->Bias) * 600000000);
  } else {
    v = LocalFromUtc(v);
  }
  FromFileTimeValue(v, local);
  return TRUE;
}

DWORD GetTimeZoneInformation(TIME_ZONE_INFORMATION* zone) {
  if (!zone) return 0xFFFFFFFFu;
  *zone = {};
  // The current offset with its sign turned. Daylight saving is already inside it, which goes with
  // the other fields being zero and TIME_ZONE_ID_UNKNOWN as the answer.
  zone->Bias = -CurrentClock().LocalOffsetMinutes(CurrentClock().WallFileTime());
  return TIME_ZONE_ID_UNKNOWN;
}

LONG CompareFileTime(const FILETIME* a, const FILETIME* b) {
  uint64_t x = FileTimeToU64(*a), y = FileTimeToU64(*b);
  return x < y ? -1 : (x > y ? 1 : 0);
}
