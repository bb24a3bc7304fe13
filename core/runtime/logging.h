// The container-wide log entry. Every library below the log itself writes through
// VYRCCLogMessage; the log (line layout, file, markers) installs itself as the sink. Lines
// written before a sink exists are kept, bounded, and handed over in order when it is set.
#pragma once

#include <cstdarg>
#include <cstddef>

using VYRLogSink = void (*)(const char* text);

// printf-style; never fails and never blocks on the sink's own work for longer than one call.
void VYRCCLogMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
void VYRCCLogMessageV(const char* format, va_list args);

// Installs the sink (null returns to keeping lines in memory) and hands it the kept lines.
void VYRSetLogSink(VYRLogSink sink);

// Lines kept while no sink is set; the oldest are dropped beyond this, and the sink is then
// told how many were lost before it receives the rest.
constexpr size_t kVYRLogPendingLimit = 4096;
