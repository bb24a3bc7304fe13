// Process methods of the "VYRCC" object (see process_methods.h).
#include "services/methods/process_methods.h"


#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <thread>

#include "core/registry_services.h"
#include "core/runtime/files.h"
#include "core/runtime/logging.h"
#include "core/script_events.h"
#include "core/waits.h"
#include "core/runtime/scanner.h"
#include "core/runtime/variants.h"
#include "package/paths.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/kernel.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/user/user.h"
#include "script/deliver.h"
#include "script/arguments.h"
#include "script/values.h"

using vyr::script::AnsiArgument;
using vyr::script::ArgumentAt;
using vyr::script::PositionalCount;
using vyr::script::Unwrapped;
using vyr::script::VariantToExpandedPath;

namespace {

// Serves the script calls that start, find, wait for and end processes. VYRCCProcessMethodsInvoke
// checks the argument count, converts the arguments and passes the work to the helpers above it;
// its list answers begin with 0 for success or 2 for failure. A launch is gathered into one Launch
// record and started by Start, either on the calling thread or, when the script asks to watch it,
// on a detached thread running Watch, which fires script events around it. Searches by path go
// through Matches, searches by window through ProcessOfWindow.
struct Match {
  DWORD id;
  std::string path;
};

// The running processes whose executable paths match the patterns.
std::vector<Match> Matches(const std::string& patterns) {
  std::vector<Match> found;
  int status = 0;
  std::unique_ptr<VYRProcessList> processes = CreateProcessList(&status);
  // A process list that cannot be made gives an empty result, so the caller answers 2 just as it
  // does when nothing matches.
  if (!processes) return found;
  VYRProcessEntry entry{};
  while (NextProcess(processes.get(), &status, &entry))
    if (MatchWildcardList(patterns.c_str(), entry.path, 0)) found.push_back({entry.processId, entry.path});
  return found;
}

// These codes are the second number of a failed ShellExecute answer. The first number, status 2,
// is a separate value that merely equals kErrorFileNotFound: a missing file answers [2, 2].
constexpr int32_t kErrorFileNotFound = 2;
constexpr int32_t kErrorDirectory = 267;
constexpr int32_t kErrorInvalidParameter = 87;
constexpr DWORD kEventFlags = 512;
constexpr char kOpener[] = "/usr/bin/xdg-open";

// A command line's arguments as a started program reads them: blanks separate, double quotes
// group, a quote inside quotes is written "", and backslashes count only before a quote (2n
// give n and a quote that groups, 2n+1 give n and a literal quote).
std::vector<std::string> SplitParameters(const std::string& text) {
  std::vector<std::string> out;
  std::string current;
  // inArgument is kept apart from current being empty so that an empty quoted argument survives: a
  // "" b gives three arguments, the middle one empty.
  bool inArgument = false, quoted = false;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    // Only blanks outside quotes end an argument; a run of them adds nothing, because inArgument
    // is already false after the first.
    if (!quoted && (c == ' ' || c == '\t')) {
      if (inArgument) out.push_back(current);
      current.clear();
      inArgument = false;
      ++i;
      continue;
    }
    inArgument = true;
    if (c == '\\') {
      size_t n = 0;
      while (i < text.size() && text[i] == '\\') ++n, ++i;
      // Two backslashes before a quote give one backslash and leave i on the quote, so the next
      // pass handles it as a grouping quote. One backslash before a quote gives no backslash and a
      // literal quote, which is consumed here.
      if (i < text.size() && text[i] == '"') {
        current.append(n / 2, '\\');
        if (n % 2) {
          current += '"';
          ++i;
        }
      } else {
        // Backslashes not followed by a quote are kept as they are, so C:\dir\file passes through
        // unchanged.
        current.append(n, '\\');
      }
      continue;
    }
    if (c == '"') {
      // Inside quotes a doubled quote is text and the group stays open: "a""b" gives a"b.
      if (quoted && i + 1 < text.size() && text[i + 1] == '"') {
        current += '"';
        i += 2;
        continue;
      }
      quoted = !quoted;
      ++i;
      continue;
    }
    current += c;
    ++i;
  }
  // The last argument has no blank after it to push it. A quote left open simply runs to the end
  // of the text.
  if (inArgument) out.push_back(current);
  return out;
}

bool IsWebAddress(const std::string& text) {
  for (const char* scheme : {"http://", "https://", "mailto:"})
    if (text.size() > std::strlen(scheme) && platform::StartsWithNoCase(text, scheme) &&
        text.find_first_of(" \t\r\n\"") == std::string::npos)
      return true;
  return false;
}

// Everything one launch needs, held by value so that the watching thread can own a copy.
struct Launch {
  // The local account the program runs as, and its password; empty: this process's own.
  std::string user;
  std::string password;
  std::string verb, file, parameters, folder;
  // The show command does not affect the start; it is only passed on to the script events.
  int32_t show = 0;
  int32_t flags = 0;
};

// Starts the launch's program with its parameters as the launch's user, in this process's
// current folder. Verb and folder are not used: only programs run as another account.
int32_t StartAsUser(const Launch& launch, int* exitCode) {
  const DWORD attributes = GetFileAttributesA(launch.file.c_str());
  // A missing file and a folder get the same code, and both are turned away before the account and
  // password are used.
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return kErrorFileNotFound;
  std::vector<std::string> argv = {vyr::package::ToHostPath(launch.file)};
  for (std::string& a : SplitParameters(launch.parameters)) argv.push_back(std::move(a));
  // A non-null exitCode is also the request to wait. The code that comes back is returned
  // unchanged, with 0 for success.
  const int error =
      platform::SpawnProgramAsUser(launch.user, launch.password, argv, {}, exitCode != nullptr, exitCode);
  // These refusals get a log line of their own; other error codes are only returned to the script.
  if (error == platform::kSpawnLogonFailure)
    VYRCCLogMessage("ShellExecute: [ERROR] Logon failed, unknown user or wrong password - User: \"%s\"",
                    launch.user.c_str());
  else if (error == platform::kSpawnAccountRefused)
    VYRCCLogMessage("ShellExecute: [ERROR] Logon failed, the account may not be used now - User: \"%s\"",
                    launch.user.c_str());
  else if (error == platform::kSpawnAccessDenied)
    VYRCCLogMessage("ShellExecute: [ERROR] Logon refused, no helper may run programs as another user here (%s) - "
                    "User: \"%s\"",
                    platform::RunAsHelperPath().c_str(), launch.user.c_str());
  return error;
}

// Starts what the launch names; with `exitCode` waits for it. 0, or the error code.
int32_t Start(const Launch& launch, int* exitCode) {
  const bool wait = exitCode != nullptr;
  // This branch comes first, so a launch under another account skips the folder check, the web
  // address test and the desktop's opener.
  if (!launch.user.empty()) return StartAsUser(launch, exitCode);
  // The working folder, when one is named, must exist.
  std::string folder;
  if (!launch.folder.empty()) {
    const DWORD folderAttributes = GetFileAttributesA(launch.folder.c_str());
    if (folderAttributes == INVALID_FILE_ATTRIBUTES || !(folderAttributes & FILE_ATTRIBUTE_DIRECTORY))
      return kErrorDirectory;
    folder = vyr::package::ToHostPath(launch.folder);
  }
  // Addresses are tested before the file attributes, because an address is not a path and would be
  // answered as a missing file.
  if (IsWebAddress(launch.file))
    return platform::SpawnProgramIn({kOpener, launch.file}, folder, wait, exitCode) ? 0 : kErrorFileNotFound;
  const DWORD attributes = GetFileAttributesA(launch.file.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return kErrorFileNotFound;
  const std::string host = vyr::package::ToHostPath(launch.file);
  // With a verb other than "open" the file is not run as a program but goes straight to the opener
  // below.
  const bool open = launch.verb.empty() || platform::EqualsNoCase(launch.verb, "open");
  if (open && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    std::vector<std::string> argv = {host};
    for (std::string& a : SplitParameters(launch.parameters)) argv.push_back(std::move(a));
    // A failed spawn is not an error yet: the file may be a document, so control falls through to
    // the opener. When waiting, the exit code then comes from the opener's run.
    if (platform::SpawnProgramIn(argv, folder, wait, exitCode)) return 0;
  }
  // Not a program: a document or a folder, for the desktop's opener.
  return platform::SpawnProgramIn({kOpener, host}, folder, wait, exitCode) ? 0 : kErrorFileNotFound;
}

// Both events get these six values in this order, so a script can read them alike; Finalize puts a
// status in front of them.
void AddLaunchTexts(VYRJSArray* list, const Launch& launch) {
  JSArrayAddString(list, launch.verb.c_str());
  JSArrayAddString(list, launch.file.c_str());
  JSArrayAddString(list, launch.parameters.c_str());
  JSArrayAddString(list, launch.folder.c_str());
  JSArrayAddInt(list, launch.show);
  JSArrayAddInt(list, launch.flags);
}

// The watching thread: the start is announced, the end reported unless the script cancelled.
void Watch(HWND window, Launch launch) {
  VYRJSArray first;
  AddLaunchTexts(&first, launch);
  VARIANT answer;
  VariantInit(&answer);
  VYRFireScriptEvent(window, "VYROnShellExecuteInitialize", &first, &answer, kEventFlags);
  const bool cancelled = VariantToInteger(Unwrapped(answer)) == VYRACTION_CANCEL;
  // The answer is reduced to a bool before this call, since clearing releases what the variant
  // holds.
  VariantClear(&answer);
  // Cancelling gives up the watching, not the program: it is still started, but nobody waits for
  // it and no Finalize event follows.
  if (cancelled) {
    Start(launch, nullptr);
    return;
  }
  int exitCode = 0;
  // Passing the address of exitCode makes Start wait, so this thread stays here until the launched
  // program ends.
  const bool done = Start(launch, &exitCode) == 0;
  VYRJSArray last;
  JSArrayAddInt(&last, done ? 0 : 2);
  AddLaunchTexts(&last, launch);
  // The exit code is added only after a successful start, so Finalize carries eight values on
  // success and seven on failure.
  if (done) JSArrayAddInt(&last, exitCode);
  VYRFireScriptEvent(window, "VYROnShellExecuteFinalize", &last, nullptr, kEventFlags);
}

// A text argument, or absent (missing, null or not text).
bool OptionalText(DISPPARAMS* params, UINT count, UINT index, std::string* text) {
  if (index >= count || Unwrapped(ArgumentAt(params, index)).vt != VT_BSTR) return false;
  *text = AnsiArgument(ArgumentAt(params, index));
  return true;
}

// Carries the wanted texts into the MatchChild callback and the first matching window back out;
// found stays null when no child fits.
struct ChildSearch {
  bool byClass, byTitle;
  std::string className, title;
  HWND found;
};

// TRUE continues the enumeration and FALSE stops it, so the first child that passes the requested
// tests wins.
BOOL MatchChild(HWND child, LPARAM data) {
  ChildSearch* search = reinterpret_cast<ChildSearch*>(data);
  // Texts are cut to 511 characters and a terminator, so a longer wanted class or title cannot
  // match.
  char text[512] = {};
  if (search->byClass) {
    GetClassNameA(child, text, sizeof text);
    if (!platform::EqualsNoCase(text, search->className)) return TRUE;
  }
  if (search->byTitle) {
    GetWindowTextA(child, text, sizeof text);
    if (!platform::EqualsNoCase(text, search->title)) return TRUE;
  }
  search->found = child;
  return FALSE;
}

// The process id of the window the arguments name, or 0.
DWORD ProcessOfWindow(CVYRDispatchEx* object, DISPPARAMS* params, UINT count) {
  std::string className, title;
  const bool byClass = OptionalText(params, count, 0, &className);
  // The title is required while the class may be absent; without a title argument the result is 0.
  if (!OptionalText(params, count, 1, &title)) return 0;
  // An empty title selects the container's own window, and the class is then ignored.
  const HWND window = title.empty() ? object->owner : FindWindowA(byClass ? className.c_str() : nullptr, title.c_str());
  if (!window) return 0;
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  ChildSearch search{false, false, {}, {}, nullptr};
  search.byClass = OptionalText(params, count, 2, &search.className);
  search.byTitle = OptionalText(params, count, 3, &search.title);
  if (!search.byClass && !search.byTitle) return process;
  // The enumeration finishes before this call returns, so handing out the address of the local
  // search is sound.
  EnumChildWindows(window, MatchChild, reinterpret_cast<LPARAM>(&search));
  if (!search.found) return 0;
  DWORD childProcess = 0;
  GetWindowThreadProcessId(search.found, &childProcess);
  // A child window can belong to another process than its parent; such a child makes the whole
  // search answer 0.
  return childProcess == process ? process : 0;
}

// 0 once the process no longer runs, 2 when the time ran out first.
int32_t WaitForEnd(uint32_t processId, DWORD timeoutMs, bool pumpMessages) {
  // The unsigned difference from this start stays right when the tick count wraps: from 0xFFFFFFF0
  // to 0x10 it gives 32 ms.
  const DWORD start = GetTickCount();
  for (;;) {
    // The process is tested before the clock, so a time-out of 0 still makes one real check and
    // can answer 0.
    if (!platform::ProcessRunning(processId)) return 0;
    if (timeoutMs != INFINITE && GetTickCount() - start >= timeoutMs) return 2;
    if (pumpMessages) DrainPendingMessages(nullptr);
    SleepExt(10);
  }
}

// Builds [status] or [status, code]. A null result means the caller wants no answer, and nothing
// is built.
void AnswerCode(int32_t status, int32_t code, bool withCode, VARIANT* result) {
  if (!result) return;
  VYRJSArray list;
  JSArrayAddInt(&list, status);
  if (withCode) JSArrayAddInt(&list, code);
  JSArrayToVariant(&list, result);
}

}  // namespace

HRESULT VYRCCProcessMethodsInvoke(CVYRDispatchEx* object, DISPID dispid, LCID, WORD flags, DISPPARAMS* params,
                                  VARIANT* result, EXCEPINFO*, IServiceProvider*) {
  // A missing object, or one whose lifecycle is not zero, is answered with success and an
  // untouched result.
  if (!object || object->lifecycle) return S_OK;
  if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  const UINT count = PositionalCount(params);
  switch (dispid) {
    case VYRCC_GETCURRENTPROCESSID:
      if (count != 0) return DISP_E_BADPARAMCOUNT;
      return VariantSetULong(result, GetCurrentProcessId());
    case VYRCC_GETPROCESSIDBYPATH:
    case VYRCC_ENUMRUNNINGPROCESSES: {
      if (count != 1) return DISP_E_BADPARAMCOUNT;
      const std::string patterns = AnsiArgument(ArgumentAt(params, 0));
      if (!result) return S_OK;
      // An empty pattern list answers [2] without walking the processes.
      const std::vector<Match> found = patterns.empty() ? std::vector<Match>{} : Matches(patterns);
      VYRJSArray list;
      JSArrayAddInt(&list, found.empty() ? 2 : 0);
      for (const Match& m : found) {
        // Both calls share the search and differ only here: one lists bare ids, the other texts
        // made of the quoted path, a comma and the id.
        if (dispid == VYRCC_GETPROCESSIDBYPATH) {
          JSArrayAddInt(&list, static_cast<LONG>(m.id));
        } else {
          const std::string text = "\"" + m.path + "\", " + std::to_string(static_cast<int32_t>(m.id));
          JSArrayAddString(&list, text.c_str());
        }
      }
      JSArrayToVariant(&list, result);
      return S_OK;
    }
    case VYRCC_GETPROCESSINFO: {
      if (count < 1 || count > 4) return DISP_E_BADPARAMCOUNT;
      const DWORD process = ProcessOfWindow(object, params, count);
      // Process 4711 answers [0, 4711]. Id 0 stands for nothing found and answers [2] without a
      // code.
      AnswerCode(process ? 0 : 2, static_cast<int32_t>(process), process != 0, result);
      return S_OK;
    }
    case VYRCC_RESTARTSYSTEMICONCACHE:
      if (count != 0) return DISP_E_BADPARAMCOUNT;
      return VariantSetLong(result, 0);
    case VYRCC_TERMINATEPROCESS: {
      if (count != 2) return DISP_E_BADPARAMCOUNT;
      const uint32_t id = static_cast<uint32_t>(VariantToInteger(Unwrapped(ArgumentAt(params, 0))));
      return VariantSetLong(result, platform::EndProcess(id) ? 0 : 2);
    }
    case VYRCC_WAITPROCESSTOCLOSE: {
      if (count != 3) return DISP_E_BADPARAMCOUNT;
      const uint32_t id = static_cast<uint32_t>(VariantToInteger(Unwrapped(ArgumentAt(params, 0))));
      // A script value of -1 becomes 0xFFFFFFFF here, which is INFINITE, so WaitForEnd has no time
      // limit.
      const DWORD timeout = static_cast<DWORD>(VariantToInteger(Unwrapped(ArgumentAt(params, 1))));
      const bool pump = !(VariantToInteger(Unwrapped(ArgumentAt(params, 2))) & 1);
      // Zero and negative script numbers, which turn into values above 0x7FFFFFFF, name no single
      // process and are answered with 2 at once.
      if (id == 0 || id > 0x7FFFFFFFu) return VariantSetLong(result, 2);
      return VariantSetLong(result, WaitForEnd(id, timeout, pump));
    }
    case VYRCC_SHELLGETPATH: {
      if (count != 1) return DISP_E_BADPARAMCOUNT;
      char path[MAX_PATH] = {};
      const int kind = static_cast<int>(VariantToInteger(Unwrapped(ArgumentAt(params, 0))));
      // The path buffer must hold MAX_PATH characters for this call. Only S_OK counts as success,
      // so S_FALSE answers [2] as well.
      if (SHGetFolderPathA(nullptr, kind, nullptr, 0, path) != S_OK) {
        AnswerCode(2, 0, false, result);
        return S_OK;
      }
      if (result) {
        VYRJSArray list;
        JSArrayAddInt(&list, 0);
        JSArrayAddString(&list, path);
        JSArrayToVariant(&list, result);
      }
      return S_OK;
    }
    case VYRCC_SHELLEXECUTE: {
      if (count < 7 || count > 9) return DISP_E_BADPARAMCOUNT;
      // Seven arguments are the plain call and nine put user and password in front. Eight fit
      // neither form, and the script gets an error list rather than a failed call.
      if (count == 8) {
        AnswerCode(2, kErrorInvalidParameter, true, result);
        return S_OK;
      }
      Launch launch;
      UINT at = 0;
      if (count == 9) {
        // User and password come first: the account's own authentication checks the password
        // before anything runs as that account. The password is never logged.
        launch.user = AnsiArgument(ArgumentAt(params, 0));
        launch.password = AnsiArgument(ArgumentAt(params, 1));
        // The remaining arguments shift by two: the file is at index 1 in the plain call and at
        // index 3 here.
        at = 2;
        // This must be refused here, because Start reads an empty user as this process's own
        // account and would run the program under it.
        if (launch.user.empty()) {
          VYRCCLogMessage("ShellExecute: [ERROR] Logon failed, no user named");
          AnswerCode(2, platform::kSpawnLogonFailure, true, result);
          return S_OK;
        }
      }
      launch.verb = AnsiArgument(ArgumentAt(params, at));
      const std::string raw = AnsiArgument(ArgumentAt(params, at + 1));
      // An address is kept as given, since expansion is meant for paths. With a user named the
      // text is always taken as a path.
      launch.file = launch.user.empty() && IsWebAddress(raw) ? raw : VariantToExpandedPath(ArgumentAt(params, at + 1), true);
      launch.parameters = AnsiArgument(ArgumentAt(params, at + 2));
      launch.folder = VariantToExpandedPath(ArgumentAt(params, at + 3), true);
      launch.show = static_cast<int32_t>(VariantToInteger(Unwrapped(ArgumentAt(params, at + 4))));
      launch.flags = static_cast<int32_t>(VariantToInteger(Unwrapped(ArgumentAt(params, at + 6))));
      if (launch.file.empty()) {
        AnswerCode(2, kErrorFileNotFound, true, result);
        return S_OK;
      }
      // Watching is tested before waiting, so flags 3 behave like flags 2.
      if (launch.flags & 2) {
        const HWND window = object->owner;
        // The lambda copies the window and the launch because these locals end with the call,
        // while the detached thread goes on.
        std::thread([window, launch] { Watch(window, launch); }).detach();
        // This 0 says only that watching has begun; whether the program started is reported by the
        // Finalize event.
        AnswerCode(0, 0, false, result);
        return S_OK;
      }
      int exitCode = 0;
      // The pointer doubles as the wait switch. With flags 1 and a program ending with 3 the
      // answer is [0, 3]; with flags 0 it is [0] as soon as the start succeeds.
      const int32_t error = Start(launch, (launch.flags & 1) ? &exitCode : nullptr);
      if (error) AnswerCode(2, error, true, result);
      else AnswerCode(0, exitCode, (launch.flags & 1) != 0, result);
      return S_OK;
    }
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}
