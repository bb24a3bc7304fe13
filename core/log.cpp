// The log writer: style prefixes, the column prefix, secret spans, pending lines and the file
// frames. Every write of one target happens under its lock, so lines of different threads
// never interleave. Secrets between "{{\" and "/}}" are enciphered before any byte is kept.
#include "core/log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core/globals.h"
#include "core/runtime/crypto.h"
#include "core/runtime/files.h"
#include "core/runtime/logging.h"
#include "platform/env.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/kernel.h"
#include "platform/text.h"
#include "platform/time.h"
#include "platform/user/user.h"
#include "vyrcc_build.h"

namespace {

// Keeps the caller's last error across a log call.
struct LastErrorKeeper {
  // The value is read when the keeper is built and put back when it goes out of scope. A method
  // that wants to report its own failure, as Open and Restart do, overwrites this field. Declared
  // before a lock guard, the keeper is destroyed after it, so the restore is the last thing that
  // happens.
  DWORD saved = GetLastError();
  ~LastErrorKeeper() { SetLastError(saved); }
};

// Key and lock are function-local statics, so they exist as soon as anyone asks, even during
// static initialization. The line writer takes this lock while it holds a target's lock; code
// holding this one must therefore not log.
std::mutex& SecretKeyLock() {
  static std::mutex m;
  return m;
}
std::string& SecretKey() {
  static std::string key;
  return key;
}

std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// For short, fixed layouts only: the result is cut at 511 characters. vsnprintf returns the length
// it would have needed, hence the minimum before the buffer is copied.
std::string Printf(const char* format, ...) {
  char buf[512];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  return n < 0 ? std::string() : std::string(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
}

// Formats twice, first to measure and then to fill, so a message has no length limit. The
// measuring pass uses up its argument list, which is why it works on a copy. If measuring fails,
// the bare format string is returned so that the message still leaves a trace.
std::string FormatV(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n < 0) return format;
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), format, args);
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

// Spaces outside the quotes go, spaces inside them stay. A lone quote character is too short to be
// a pair and is kept.
std::string Unquote(std::string s) {
  s = Trim(s);
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  return s;
}

// The enciphered form of one span's content: "text, key" or just text (then the package
// password is the key). Empty when it cannot be enciphered: a secret is dropped, never kept.
std::string EncipherSpan(const std::string& content) {
  // The first comma outside quotes divides text from key, so "a,b", k gives the text a,b and the
  // key k. Later commas belong to the key.
  bool quoted = false;
  size_t comma = std::string::npos;
  for (size_t i = 0; i < content.size(); i++) {
    if (content[i] == '"') quoted = !quoted;
    if (content[i] == ',' && !quoted) {
      comma = i;
      break;
    }
  }
  std::string text, key;
  if (comma == std::string::npos) {
    text = Unquote(content);
    std::lock_guard<std::mutex> lock(SecretKeyLock());
    key = SecretKey();
  } else {
    text = Unquote(content.substr(0, comma));
    key = Unquote(content.substr(comma + 1));
  }
  if (key.empty()) return "";
  // The buffer is the text plus 16 zero bytes, and its full size is passed: a 5-byte text gives a
  // size of 21.
  std::vector<char> buffer(text.size() + 16, '\0');
  std::memcpy(buffer.data(), text.data(), text.size());
  char* encoded = EncryptToBase64Text(buffer.data(), buffer.size(), key.c_str());
  if (encoded == nullptr) return "";
  std::string out = encoded;
  // The encoded text is ours to release with free, so it is copied into a string first.
  std::free(encoded);
  return out;
}

// The markers stay and only the content between them changes, so a reader can still see where a
// secret stood. A span that cannot be enciphered leaves the two markers side by side. The search
// resumes after the closing marker, so enciphered text is not scanned again.
std::string ReplaceSecretSpans(const std::string& text) {
  static const std::string kOpen = "{{\\";
  static const std::string kClose = "/}}";
  std::string out;
  size_t pos = 0;
  for (;;) {
    size_t open = text.find(kOpen, pos);
    if (open == std::string::npos) break;
    size_t contentStart = open + kOpen.size();
    size_t close = text.find(kClose, contentStart);
    if (close == std::string::npos) break;  // an unclosed span stays as it is
    out += text.substr(pos, contentStart - pos);
    out += EncipherSpan(text.substr(contentStart, close - contentStart));
    out += kClose;
    pos = close + kClose.size();
  }
  out += text.substr(pos);
  return out;
}

// A plain substring test without regard to case: "Errors: 0" counts as a failure too.
bool HasFailureWord(const std::string& message) {
  std::string l = platform::ToLowerAscii(message);
  return l.find("failed") != std::string::npos || l.find("error") != std::string::npos ||
         l.find("retry") != std::string::npos;
}

}  // namespace

// ---- Profiler ----

VYRProfiler::VYRProfiler(const char* name) : name_(name != nullptr ? name : "") { Reset(); }

// Returns counter ticks in high-resolution mode and milliseconds otherwise. It also refreshes
// frequency_, so callers must read the counter before they divide by the frequency. The fallback
// value keeps that division away from zero.
int64_t VYRProfiler::Counter() {
  if (highResolution_) {
    LARGE_INTEGER c{}, f{};
    QueryPerformanceCounter(&c);
    QueryPerformanceFrequency(&f);
    frequency_ = f.QuadPart > 0 ? f.QuadPart : 1000000;
    return c.QuadPart;
  }
  return timeGetTime();
}

void VYRProfiler::Reset() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  mark_ = Counter();
  tickMark_ = GetTickCount();
  // The old readings may stay in recent_, since Mean looks only at the first recentCount_ slots.
  // Both indexes must go back to zero together for those slots to be the new ones.
  recentCount_ = recentNext_ = 0;
  lastInterval_ = total_ = count_ = 0;
  resetPending_ = resetRequest_;
  resetTick_ = GetTickCount();
}

void VYRProfiler::PendingResetCheck() {
  if (resetPending_) {
    Reset();
    resetPending_ = false;
  }
}

// Returns seconds in both modes: 2,500,000 ticks at 10,000,000 per second give 0.25. Without
// remark the mark stays, so the next interval contains this one, and both are added to the
// statistics if they are accepted.
double VYRProfiler::Elapsed(bool remark) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  PendingResetCheck();
  int64_t now = Counter();
  DWORD tick = GetTickCount();
  double seconds = highResolution_ ? static_cast<double>(now - mark_) / static_cast<double>(frequency_)
                                   : static_cast<double>(now - mark_) / 1000.0;
  // An interval that disagrees with the tick count by more than half a second (a counter
  // jump) is not taken into the statistics.
  double tickMs = static_cast<double>(static_cast<DWORD>(tick - tickMark_));
  // With a counter interval of 2.0 s and 1300 ms by the tick count, the difference is 700 and the
  // statistics skip it. The interval is still returned, and the mark still moves if asked. The
  // unsigned tick subtraction above stays right when the tick count wraps past zero.
  if (std::abs(tickMs - seconds * 1000.0) <= 500.0) {
    total_ += seconds;
    count_ += 1;
    recent_[recentNext_] = seconds;
    // A ring of 25 slots: once it is full, the oldest reading is overwritten.
    recentNext_ = (recentNext_ + 1) % 25;
    if (recentCount_ < 25) recentCount_++;
    lastInterval_ = seconds;
  }
  if (remark) {
    // Both marks move together, because the check above compares the same span on two clocks.
    mark_ = now;
    tickMark_ = tick;
  }
  return seconds;
}

double VYRProfiler::Now() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  PendingResetCheck();
  int64_t c = Counter();
  return highResolution_ ? static_cast<double>(c) * 1000.0 / static_cast<double>(frequency_)
                         : static_cast<double>(c);
}

double VYRProfiler::Total() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return total_;
}
double VYRProfiler::Count() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return count_;
}
double VYRProfiler::LastInterval() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return lastInterval_;
}
// Averages the last 25 accepted intervals at most, unlike Total and Count, which cover everything
// since the last reset. With no readings the result is 0.
double VYRProfiler::Mean() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (recentCount_ == 0) return 0;
  double sum = 0;
  for (int i = 0; i < recentCount_; i++) sum += recent_[i];
  return sum / recentCount_;
}

// ---- Target ----

VYRCCLogTarget::VYRCCLogTarget() { startReading_ = profiler.Now(); }

// Lines still pending at this point are lost with the target: Close writes the closing frame but
// does not flush them.
VYRCCLogTarget::~VYRCCLogTarget() { Close(); }

bool VYRCCLogTarget::IsOpen() {
  std::lock_guard<std::recursive_mutex> guard(lock);
  // The handle is null before the first Open and INVALID_HANDLE_VALUE after Close; both mean
  // closed.
  return file_ != nullptr && file_ != INVALID_HANDLE_VALUE;
}

void VYRCCLogTarget::SetStartBanner(const std::string& banner) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  startBanner_ = banner;
}

std::string VYRCCLogTarget::Path() {
  std::lock_guard<std::recursive_mutex> guard(lock);
  return path_;
}

size_t VYRCCLogTarget::PendingCount() {
  std::lock_guard<std::recursive_mutex> guard(lock);
  return pending_.size();
}

std::string VYRCCLogTarget::TimeStamp() {
  SYSTEMTIME t{};
  GetLocalTime(&t);
  return Printf("%02d/%02d/%04d %02d:%02d:%02d:%03d", t.wDay, t.wMonth, t.wYear, t.wHour,
                t.wMinute, t.wSecond, t.wMilliseconds);
}

// Returns 1 when the text was written or kept as pending, 0 when it was empty or could not be
// written. The text is taken as finished, line break included.
int VYRCCLogTarget::Write(const std::string& text) {
  if (text.empty()) return 0;
  std::lock_guard<std::recursive_mutex> guard(lock);
  if (!IsOpen()) {
    if (pending_.size() >= kVYRLogPendingLines) {
      pending_.pop_front();
      droppedPending_++;
    }
    // Pending text is kept in code page 1252 and converted only when it is written to the file, so
    // flushing it through Write converts it once.
    pending_.push_back(text);
    return 1;
  }
  // A log path may name a file of a mounted package: such files are read-only.
  if (VYRIsVirtualFileHandle(file_)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // Lines that could not be written (a full disk) are counted, and the count goes into the
  // log before the first line that can be written again, on a line of its own.
  if (lostLines_ > 0) {
    // If the last failed write left half a line behind, the note starts with a line break so that
    // it does not continue that half.
    const std::string note = std::string(lostLineCut_ ? "\r\n" : "") +
                             Printf("[LOG] %zu lines were lost, the log could not be written (error %lu)\r\n",
                                    lostLines_, static_cast<unsigned long>(lostError_));
    if (!Append(note)) {
      // While the note itself cannot be written, the present line is lost as well: after three
      // lost lines, a fourth attempt that fails makes the count four.
      ++lostLines_;
      return 0;
    }
    lostLines_ = 0;
    lostLineCut_ = false;
  }
  // Lines are code-page 1252 text inside the container; the file on Linux is UTF-8, so that
  // editors and terminals show accented words as written.
  if (Append(platform::AnsiToUtf8(text))) return 1;
  ++lostLines_;
  return 0;
}

bool VYRCCLogTarget::Append(const std::string& bytes) {
  // An existing file is opened with the position at its start, so without this seek the first
  // write would overwrite the earlier run.
  SetFilePointer(file_, 0, nullptr, FILE_END);
  DWORD written = 0;
  if (WriteFile(file_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) return true;
  lostError_ = GetLastError();
  if (written > 0) lostLineCut_ = true;
  return false;
}

int VYRCCLogTarget::Open(const char* path, int recreate) {
  LastErrorKeeper keep;
  std::lock_guard<std::recursive_mutex> guard(lock);
  if (IsOpen() || path == nullptr || path[0] == 0) return 0;
  // Set before the file is opened, so Path() names the last path tried even when opening it
  // failed.
  path_ = path;
  // A file of a mounted package is opened as it is: nothing on disk is deleted or created
  // in its name.
  if (!IsVirtualFile(path)) {
    if (recreate) DeleteFileA(path);
    // Create the missing parent folders, one level at a time; a failure shows when the file
    // itself cannot be created.
    std::string p = path;
    // Starting at 1 skips a leading slash, and the colon test skips a drive root. For
    // C:\logs\a.txt the separator at index 2 is passed over and the one at index 7 creates
    // C:\logs.
    for (size_t i = 1; i < p.size(); i++) {
      if ((p[i] == '\\' || p[i] == '/') && p[i - 1] != ':') CreateDirectoryA(p.substr(0, i).c_str(), nullptr);
    }
  }
  HANDLE h = CreateFileExt(path, GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           CREATEFILE_RETRY);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) {
    // Here the caller should see why the open failed, so the keeper is given the new error instead
    // of the old one.
    keep.saved = GetLastError();
    return 0;
  }
  // With OPEN_ALWAYS a successful open still reports through the last error whether the file was
  // there before. It must be read before another call changes it.
  bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
  // Must be set before the writes below, or the start frame would go to the pending lines. Those
  // are not written here: FlushPending has to be called after a successful Open.
  file_ = h;
  if (existed) Write("\r\n");
  std::string banner = startBanner_;
  while (!banner.empty() && (banner.back() == '\n' || banner.back() == '\r')) banner.pop_back();
  std::string indented;
  for (char c : banner) {
    indented.push_back(c);
    if (c == '\n') indented += "       ";
  }
  Write("       [STARTED] " + TimeStamp() + "\r\n       " + indented + "\r\n");
  return 1;
}

int VYRCCLogTarget::FlushPending() {
  std::lock_guard<std::recursive_mutex> guard(lock);
  if (!IsOpen()) return 0;
  if (droppedPending_ > 0) {
    // The note comes first because the dropped lines were older than the ones still kept.
    Write(Printf("[LOG] %zu early lines were dropped\r\n", droppedPending_));
    droppedPending_ = 0;
  }
  std::deque<std::string> lines;
  // The queue is emptied before writing. A line that then fails on a disk file is counted by Write
  // as lost and is not queued again.
  lines.swap(pending_);
  for (const std::string& line : lines) Write(line);
  return 1;
}

int VYRCCLogTarget::Close() {
  LastErrorKeeper keep;
  std::lock_guard<std::recursive_mutex> guard(lock);
  if (!IsOpen()) return 0;
  // The closing frame needs the open handle, so it is written before the file is closed.
  // Afterwards new lines become pending again, and the target can be opened anew.
  Write("       [CLOSED] " + TimeStamp() + "\r\n");
  VYRFileClose(&file_);
  file_ = INVALID_HANDLE_VALUE;
  return 1;
}

int VYRCCLogTarget::Restart() {
  LastErrorKeeper keep;
  std::lock_guard<std::recursive_mutex> guard(lock);
  if (!IsOpen()) return 0;
  if (VYRIsVirtualFileHandle(file_)) {
    keep.saved = ERROR_INVALID_HANDLE;
    return 0;
  }
  SetFilePointer(file_, 0, nullptr, FILE_BEGIN);
  if (!SetEndOfFile(file_)) return 0;
  return Write("       [RESTARTED] " + TimeStamp() + "\r\n");
}

std::string VYRCCLogTarget::FormatPrefix(DWORD threadId, const std::string& message,
                                         DWORD flags) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  SYSTEMTIME t{};
  GetLocalTime(&t);
  // Each prefix moves the profiler's mark, so the interval column shows the time since the
  // previous prefixed line. Raw lines get no prefix and do not move it.
  double interval = profiler.Elapsed(true);
  std::string marker;
  if (HasFailureWord(message)) marker += "[!]";
  if (interval > 0.25) marker += "[$]";
  // Both markers together take six characters, so at least one blank follows them. Columns
  // switched off are filled with blanks, which keeps the message text at the same position.
  marker.resize(7, ' ');
  std::string out = marker;
  out += (flags & VYRLOG_THREAD) ? Printf("%08X", threadId) : std::string(8, ' ');
  out += ' ';
  out += (flags & VYRLOG_TIME) ? Printf("%02d:%02d:%02d", t.wHour, t.wMinute, t.wSecond)
                               : std::string(8, ' ');
  out += ' ';
  // Ten characters with leading zeros: 0.25 seconds is shown as 000000.250.
  out += (flags & VYRLOG_INTERVAL) ? Printf("%010.03f", interval) : std::string(10, ' ');
  out += ' ';
  if (flags & VYRLOG_START) {
    if (startReading_ > 0) out += Printf("%010.03f", (profiler.Now() - startReading_) / 1000.0);
  } else {
    out += std::string(10, ' ');
  }
  out += ' ';
  out.pop_back();
  out += (flags & VYRLOG_SHORT) ? "   " : " - ";
  return out;
}

VYRCCLogTarget& VYRCCDefaultLogTarget() {
  // Built on first use and never destroyed by static destruction order: the globals close it.
  static auto* target = new VYRCCLogTarget();
  return *target;
}

// Applies to lines written from now on. Pending lines were enciphered when they were logged, and a
// span that had no key then stays empty.
void VYRCCSetLogSecretKey(const std::string& key) {
  std::lock_guard<std::mutex> lock(SecretKeyLock());
  SecretKey() = key;
}

namespace {
std::atomic<bool> g_debugConsoleShown{false};
}  // namespace

void VYRCCShowDebugConsole(bool show) { g_debugConsoleShown = show; }

int VYRCCDebugConsoleLine(const char* text) {
  if (!g_debugConsoleShown) return 0;
  return VYRCCWriteConsoleLine(text);
}

int VYRCCWriteConsoleLine(const char* text) {
  if (text == nullptr) return 0;
  const std::string line = platform::AnsiToUtf8(text);  // the terminal reads UTF-8
  size_t n = line.size();
  std::fputs(line.c_str(), stdout);
  // A line break as the last or next to last character counts as an ending, so such text does not
  // get a second one.
  bool ends = (n >= 1 && line[n - 1] == '\n') || (n >= 2 && line[n - 2] == '\n');
  if (!ends) std::fputc('\n', stdout);
  // Standard output may be a pipe with a large buffer; flushing makes the line appear at once.
  std::fflush(stdout);
  return 1;
}

void VYRCCLogWriteLine(const char* message, VYRCCLogTarget* target, DWORD threadId) {
  if (message == nullptr || target == nullptr) return;
  LastErrorKeeper keep;
  try {
    std::lock_guard<std::recursive_mutex> guard(target->lock);
    std::string text = message;
    bool tagged = false, warning = false, console = false, section = false;
    bool shortMode = false, raw = false;
    // The style prefixes are read in a fixed order: 0xFF, !, >, @ and -, and after the secret
    // spans ~ and a dot. So "!-Start" is a warning and a section. The cast is needed because a
    // plain char may be signed and would then never equal 0xFF.
    if (!text.empty() && static_cast<unsigned char>(text[0]) == 0xFF) {
      tagged = true;
      text.erase(0, 1);
    }
    if (!text.empty() && text[0] == '!') {
      warning = true;
      text.erase(0, 1);
    }
    // A doubled > is ordinary text and is left in the message.
    if (!text.empty() && text[0] == '>' && (text.size() < 2 || text[1] != '>')) {
      console = true;
      text.erase(0, 1);
    }
    if (!text.empty() && text[0] == '@') text.erase(0, 1);
    if (!console && !text.empty() && text[0] == '-') {
      section = true;
      text.erase(0, 1);
    }
    std::string indented;
    for (char c : text) {
      indented.push_back(c);
      if (c == '\n') indented += "       ";
    }
    text.swap(indented);
    std::string out;
    if (warning) out += std::string(42, ' ') + "--- WARNING " + std::string(100, '-') + "\r\n";
    // A leading line break is moved in front of the column prefix, so the blank line comes before
    // the prefixed one.
    if (text.compare(0, 2, "\r\n") == 0) {
      out += "\r\n";
      text.erase(0, 2);
    } else if (!text.empty() && text[0] == '\n') {
      out += "\n";
      text.erase(0, 1);
    }
    // Must come before the console output and before Write, which may keep the line in memory;
    // both then see only the enciphered form.
    text = ReplaceSecretSpans(text);
    DWORD flags = target->columnFlags;
    if (!text.empty() && text[0] == '~') {
      shortMode = true;
      text.erase(0, 1);
      // Clears the column bits, so a short line has blanks in their place.
      flags = (flags & ~0x3Fu) | VYRLOG_SHORT;
    }
    if (!text.empty() && text[0] == '.') {
      raw = true;
      text.erase(0, 1);
    }
    (void)shortMode;
    if (!raw) {
      out += target->FormatPrefix(threadId != 0 ? threadId : GetCurrentThreadId(), text, flags);
      if (tagged) out += "[VYR] ";
    }
    if (section) out += "-- ";
    out += text;
    // Text and dashes add up to 160 characters: a text of 10 gets 150 dashes. From 100 characters
    // on there is no filling.
    if (section && text.size() < 100) out += " " + std::string(160 - text.size(), '-');
    out += "\r\n";
    // The closing rule ends where the opening one does: 42 + 12 + 100 and 42 + 112 both make 154.
    if (warning) out += std::string(42, ' ') + std::string(112, '-') + "\r\n";
    if (console) VYRCCDebugConsoleLine(text.c_str());
    // The whole block goes out in one write, so a warning's rules and its text stay together, also
    // as a single pending entry.
    target->Write(out);
  } catch (...) {
    // A log call never fails its caller.
  }
}

// Unlike the line writer, this drops the message when the file is closed instead of making it a
// pending line.
int VYRCCLogMessageTo(VYRCCLogTarget* target, const char* format, ...) {
  if (target == nullptr || format == nullptr || !target->IsOpen()) return 0;
  va_list args;
  va_start(args, format);
  std::string text = FormatV(format, args);
  va_end(args);
  VYRCCLogWriteLine(text.c_str(), target, 0);
  return 1;
}

namespace {
// Travels through the message queue as a bare pointer. It keeps the logging thread's id, because
// the line is written on another thread; the target must live until then.
struct AsynchLogRecord {
  DWORD threadId;
  VYRCCLogTarget* target;
  std::string text;
};
}  // namespace

void VYRCCAsynchLogMessage(VYRCCLogTarget* target, const char* format, ...) {
  if (format == nullptr) return;
  LastErrorKeeper keep;
  if (target == nullptr) target = &VYRCCDefaultLogTarget();
  va_list args;
  va_start(args, format);
  // Formatted on the calling thread, since the arguments may point to data that is gone when the
  // main thread gets to the line.
  std::string text = FormatV(format, args);
  va_end(args);
  HWND main = VYRGlobals().mainWindow;
  if (main != nullptr) {
    auto* record = new AsynchLogRecord{GetCurrentThreadId(), target, std::move(text)};
    // After a successful post the record belongs to the receiver and may already be freed, so it
    // must not be touched. After a failed one the text is taken back and written here. The time
    // columns show when the line is written, not when it was posted.
    if (PostMessageA(main, CMSG_VYRCCASYNCHLOG, 0, reinterpret_cast<LPARAM>(record))) return;
    text = std::move(record->text);
    delete record;
  }
  VYRCCLogWriteLine(text.c_str(), target, 0);
}

void VYRCCWriteAsynchLogRecord(LPARAM lParam) {
  std::unique_ptr<AsynchLogRecord> record(reinterpret_cast<AsynchLogRecord*>(lParam));
  if (record) VYRCCLogWriteLine(record->text.c_str(), record->target, record->threadId);
}

std::string VYRCCVersionBanner() {
  OSVERSIONINFOA v{};
  // GetVersionExA requires the structure's size to be filled in before the call.
  v.dwOSVersionInfoSize = sizeof v;
  GetVersionExA(&v);
  return Printf("VYRCC Version: %u.%u.%u - VYR Version: %u.%u - Windows version: %d.%d.%d.%d (%s) - Code Page: %d",
                unsigned{VYRCC_VERSION_MAJOR}, unsigned{VYRCC_VERSION_MINOR}, unsigned{VYRCC_VERSION_BUILD}, 2u, 1u, static_cast<int>(v.dwMajorVersion),
                static_cast<int>(v.dwMinorVersion), static_cast<int>(v.dwBuildNumber),
                static_cast<int>(v.dwPlatformId), v.szCSDVersion, static_cast<int>(GetACP()));
}

namespace {
// The sink receives only text, so this supplies the default target; thread id 0 stands for the
// calling thread.
void DefaultSink(const char* text) { VYRCCLogWriteLine(text, &VYRCCDefaultLogTarget(), 0); }
}  // namespace

void VYRCCInstallLogSink() { VYRSetLogSink(DefaultSink); }
