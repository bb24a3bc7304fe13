// The "VYRCC" process methods: starting programs, documents and web addresses, this process's
// id, the running processes whose executable paths match a pattern list, and well-known folders.
// A program gets its parameters as an argument vector; no text ever passes through a shell.
#pragma once

#include "script/dispatch_ex.h"

constexpr DISPID VYRCC_GETPROCESSINFO = 1020;
constexpr DISPID VYRCC_TERMINATEPROCESS = 1021;
constexpr DISPID VYRCC_GETPROCESSIDBYPATH = 1022;
constexpr DISPID VYRCC_ENUMRUNNINGPROCESSES = 1023;
constexpr DISPID VYRCC_GETCURRENTPROCESSID = 1024;
constexpr DISPID VYRCC_WAITPROCESSTOCLOSE = 1025;
constexpr DISPID VYRCC_RESTARTSYSTEMICONCACHE = 1027;
constexpr DISPID VYRCC_SHELLEXECUTE = 4004;
constexpr DISPID VYRCC_SHELLGETPATH = 4007;

// VYRGetProcessInfo (class, title[, child class[, child title]]) -> [0, process id] or [2]: the
// process of the top-level window of that class (any when absent) and title (an empty title:
// the container's own window), and when child texts are given only if that window has a child
// of that class and text (compared without regard to case) in the same process.
// VYRTerminateProcess (id, any) -> 0 when the process was ended, else 2 (never for ids that
// would name a group or every process). VYRWaitProcessToClose (id, time-out ms or 0xFFFFFFFF,
// flags) -> 0 once no process of the id runs, 2 when the time ran out or the id names none;
// the thread's messages keep flowing meanwhile unless flags bit 0 is set.
// VYRRestartSystemIconCache () -> 0 (the desktop reads icons afresh by itself; nothing to do).
// VYRGetProcessIdByPath (pattern list) -> [0, id, ...] or [2]; VYREnumRunningProcesses (pattern
// list) -> [0, "\"path\", id", ...] or [2]; VYRGetCurrentProcessId () -> the id, unsigned. The
// patterns are comma-separated "*" patterns, a leading "-" negating one.
//
// VYRShellExecute (verb, file, parameters, folder, show command, window, flags): an "http:",
// "https:" or "mailto:" address, a folder or a document is handed to the desktop's opener; an
// executable file is started with the parameters split as a command line is, in the folder
// when one is named ([2, 267] when it is no folder). Flags bit 0 waits
// and answers [0, exit code]; bit 1 watches the process on a thread of its own, which fires
// "VYROnShellExecuteInitialize" and, unless that was answered with cancel, "VYROnShellExecuteFinalize"
// when it ends. [2, error] when nothing could be started. Starting as another user (9 arguments)
// is not offered and answers [2, 50]; 8 arguments answer [2, 87].
// VYRShellGetPath (folder kind) -> [0, path] or [2].
HRESULT VYRCCProcessMethodsInvoke(CVYRDispatchEx* object, DISPID dispid, LCID lcid, WORD flags, DISPPARAMS* params,
                                  VARIANT* result, EXCEPINFO* error, IServiceProvider* caller);
