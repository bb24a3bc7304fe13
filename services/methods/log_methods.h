// The "VYRCC" log methods: lines from script into the container's log, opening and restarting
// the log file, lines to the console, and named profilers.
#pragma once

#include "script/dispatch_ex.h"

constexpr DISPID VYRCC_SHOWDEBUGWINDOW = 1047;
constexpr DISPID VYRCC_OUTPUTDEBUGSTRING = 1048;
constexpr DISPID VYRCC_GETLOGPARSEABLEENTRIES = 1052;
constexpr DISPID VYRCC_STARTLOGFILE = 1053;
constexpr DISPID VYRCC_CLEARLOGFILE = 1054;
constexpr DISPID VYRCC_APPENDTOLOG = 1055;
constexpr DISPID VYRCC_SETTESTMETHOD = 1050;
constexpr DISPID VYRCC_LOG = 1060;
constexpr DISPID VYRCC_OUTPUTTOCONSOLE = 1062;
constexpr DISPID VYRCC_CREATEPROFILER = 60100;
constexpr DISPID VYRCC_RESETPROFILER = 60101;
constexpr DISPID VYRCC_GETPROFILERINFO = 60102;

// VYRLog / VYRAppendToLog (text) -> 0, 2 without text: the text as a script line ("[VYR] "),
// every "%" kept. VYRStartLogFile (path[, re-create]) -> [0, path], [105, open log's path] or
// [2]: an existing file is taken (and, when re-created, emptied) only when it is a log this
// system wrote or empty, so no other file is ever deleted or written into; the re-create flag
// counts only for a signed executable. VYRClearLogFile (any) -> 0 when the open log restarted,
// else 2. VYROutputToConsole (text) -> 0, 2 without text.
// VYRGetLogParseableEntries (path, callback name, any) -> 0 when the file holds at least one
// entry "<<\\header\n contents \n footer/>>", else 2: each entry becomes a "VYRReturn" object
// with its text member "Contents" and the name=value pairs of header and footer; one with
// "Type" and "Id" goes to the callback, which may answer cancel to stop.
// VYRShowDebugWindow () -> 0: shows the debug window, asking the main window to make it when
// there is none. VYROutputDebugString (column, row, text) -> 0, 2 without text: the line (with
// "[VYR] " in front unless it starts with "#") goes to that place of the debug window, if any.
// VYRSetTestMethod (flags) -> 0: the process's test-method flags, with which the host monitors
// simulate failed echoes (1) and a lost connection (2).
// VYRCreateProfiler (name) -> [0, handle] or [2]: one profiler per name in the process, every
// handle of the name sharing it. VYRResetProfiler (handle) -> 0/2. VYRGetProfilerInfo (handle,
// re-mark) -> [0, seconds since the mark] or [2].
HRESULT VYRCCLogMethodsInvoke(CVYRDispatchEx* object, DISPID dispid, LCID lcid, WORD flags, DISPPARAMS* params,
                              VARIANT* result, EXCEPINFO* error, IServiceProvider* caller);
