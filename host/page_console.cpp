// Pages' lines in the log (see page_console.h): one budget of lines per web origin, refilled
// with the tick count as time passes; the count of what was dropped is written before the
// origin's next line that passes.
#include "host/page_console.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>

#include "core/runtime/logging.h"
#include "platform/text.h"
#include "platform/time.h"

namespace vyr::host {

namespace {

struct Budget {
  double lines = kWebConsoleBurstLines;
  uint64_t refilledAt = 0;
  uint64_t dropped = 0;
};

std::mutex& BudgetLock() {
  static std::mutex lock;
  return lock;
}
std::map<std::string, Budget>& Budgets() {
  static auto* budgets = new std::map<std::string, Budget>();
  return *budgets;
}

const char* OriginName(const std::string& origin) { return origin.empty() ? "(unknown origin)" : origin.c_str(); }

// The page's text (UTF-8) as the log's lines are kept, in code page 1252: the log writes
// those out as UTF-8 again, so the page's "ü" reads "ü" and not the two characters of its
// bytes. A character the code page lacks is written as its escape (\u4e2d), not lost.
std::string LogText(const std::string& utf8) {
  const std::u16string wide = platform::Utf8ToWide(utf8);
  std::string out;
  out.reserve(wide.size());
  char escape[16];
  for (char16_t c : wide) {
    unsigned char b = 0;
    if (platform::WideToCp1252(c, &b)) {
      out.push_back(static_cast<char>(b));
    } else {
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
      out += escape;
    }
  }
  return out;
}

void WriteDropped(const std::string& origin, uint64_t dropped) {
  VYRCCLogMessage(">%s console: %llu lines of the page dropped (more than %d a second)", OriginName(origin),
                  static_cast<unsigned long long>(dropped), kWebConsoleLinesPerSecond);
}

}  // namespace

bool WritePageConsoleLine(const std::string& origin, bool webPage, const std::string& level, const std::string& text,
                          const std::string& file, int line) {
  uint64_t droppedBefore = 0;
  if (webPage) {
    std::lock_guard<std::mutex> guard(BudgetLock());
    Budget& budget = Budgets()[origin];
    const uint64_t now = GetTickCount64();
    if (budget.refilledAt != 0) {
      budget.lines = std::min<double>(kWebConsoleBurstLines,
                                      budget.lines + static_cast<double>(now - budget.refilledAt) * kWebConsoleLinesPerSecond / 1000.0);
    }
    budget.refilledAt = now;
    if (budget.lines < 1.0) {
      ++budget.dropped;
      return false;
    }
    budget.lines -= 1.0;
    droppedBefore = budget.dropped;
    budget.dropped = 0;
  }
  if (droppedBefore > 0) WriteDropped(origin, droppedBefore);
  // The log's ">" style writes the line to the debug console as well.
  VYRCCLogMessage(">%s console.%s: %s (%s, line %d)", OriginName(origin), level.c_str(), LogText(text).c_str(),
                  file.empty() ? "?" : LogText(file).c_str(), line);
  return true;
}

void FlushPageConsole(const std::string& origin) {
  uint64_t dropped = 0;
  {
    std::lock_guard<std::mutex> guard(BudgetLock());
    auto it = Budgets().find(origin);
    if (it == Budgets().end()) return;
    dropped = it->second.dropped;
    it->second.dropped = 0;
  }
  if (dropped > 0) WriteDropped(origin, dropped);
}

}  // namespace vyr::host
