// The container's log: one text file per run with a fixed column prefix on every line, style
// prefixes, enciphered secret spans and the start, close and restart frames, plus the
// profiler that times the lines. A log call never changes the caller's last error and never
// lets an exception out; a secret span never reaches the file in clear text.
#pragma once

#include <cstdarg>
#include <deque>
#include <mutex>
#include <string>

#include "platform/types.h"

// Times intervals with the performance counter (or the millisecond timer) and keeps a few
// statistics of the accepted intervals.
class VYRProfiler {
 public:
  explicit VYRProfiler(const char* name);
  void Reset();
  // Seconds since the last mark; with `remark` the mark moves to now.
  double Elapsed(bool remark);
  // The current reading in milliseconds.
  double Now();
  void RequestReset() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    resetRequest_ = true;
  }
  const std::string& Name() const { return name_; }
  double Total();
  double Count();
  double LastInterval();
  double Mean();

 private:
  void PendingResetCheck();
  int64_t Counter();
  std::string name_;
  bool resetRequest_ = false;
  bool resetPending_ = false;
  bool highResolution_ = true;
  int64_t mark_ = 0;
  int64_t frequency_ = 1000000;
  double lastInterval_ = 0;
  double total_ = 0;
  double count_ = 0;
  double recent_[25] = {};
  int recentCount_ = 0;
  int recentNext_ = 0;
  DWORD tickMark_ = 0;
  DWORD resetTick_ = 0;
  std::recursive_mutex lock_;
};

// Column flags of a log target.
constexpr DWORD VYRLOG_THREAD = 0x01;
constexpr DWORD VYRLOG_TIME = 0x04;
constexpr DWORD VYRLOG_INTERVAL = 0x10;
constexpr DWORD VYRLOG_START = 0x20;
constexpr DWORD VYRLOG_SHORT = 0x40;

// Lines kept while no file is open; beyond this the oldest are dropped so that a run with the
// log switched off cannot grow without end.
constexpr size_t kVYRLogPendingLines = 20000;

class VYRCCLogTarget {
 public:
  VYRCCLogTarget();
  ~VYRCCLogTarget();
  VYRCCLogTarget(const VYRCCLogTarget&) = delete;
  VYRCCLogTarget& operator=(const VYRCCLogTarget&) = delete;

  // 0 when already open or the file cannot be created. A path that names a file of a mounted
  // package opens that file as it is (nothing on disk is deleted or created): the target then
  // counts as open, and every write to it fails with ERROR_INVALID_HANDLE.
  int Open(const char* path, int recreate);
  int FlushPending();
  int Write(const std::string& text);
  int Close();
  int Restart();
  bool IsOpen();
  // The text framed under "[STARTED]" (location and version lines).
  void SetStartBanner(const std::string& banner);
  std::string Path();
  size_t PendingCount();
  // Builds the column prefix of one line.
  std::string FormatPrefix(DWORD threadId, const std::string& message, DWORD columnFlags);

  DWORD columnFlags = 0x35;
  std::recursive_mutex lock;
  VYRProfiler profiler{"VYRCCLOG Profiler"};

 private:
  std::string TimeStamp();
  // Writes at the end of the open file; false (the error kept) when not every byte went.
  bool Append(const std::string& bytes);
  HANDLE file_ = nullptr;
  size_t lostLines_ = 0;       // not written since the last line that was
  bool lostLineCut_ = false;   // the file ends inside a line that was cut
  DWORD lostError_ = 0;
  double startReading_ = 0;
  std::deque<std::string> pending_;
  size_t droppedPending_ = 0;
  std::string path_;
  std::string startBanner_;
};

// The process's own log target.
VYRCCLogTarget& VYRCCDefaultLogTarget();

// The writer behind every entry: `text` is the finished message (no formatting happens here).
void VYRCCLogWriteLine(const char* text, VYRCCLogTarget* target, DWORD threadId);
// Writes only when the target's file is open; returns whether it was.
int VYRCCLogMessageTo(VYRCCLogTarget* target, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// Hands the line to the main thread (through the main window) when there is one.
void VYRCCAsynchLogMessage(VYRCCLogTarget* target, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// Writes an asynchronous record on the main thread and frees it.
void VYRCCWriteAsynchLogRecord(LPARAM record);

// "VYRCC Version: ... - Code Page: %d".
std::string VYRCCVersionBanner();
// Makes the default target the sink of the runtime's log entry (lines logged so far become
// pending lines of the target).
void VYRCCInstallLogSink();

// The key of a secret span without its own key (the package password); empty by default.
void VYRCCSetLogSecretKey(const std::string& key);

// Debug console line: writes the text to standard output with a line break when the console
// is shown (`vyrcc --verbose`); 0 when it is not.
int VYRCCDebugConsoleLine(const char* text);
// Writes the text to standard output with a line break, shown or not: a page's own output.
int VYRCCWriteConsoleLine(const char* text);
// Shows or hides the debug console (hidden by default: a program's standard output is its
// user's, not the container's notes).
void VYRCCShowDebugConsole(bool show);
