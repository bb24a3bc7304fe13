// Log methods of the "VYRCC" object (see log_methods.h).
#include "services/methods/log_methods.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "core/debug_window.h"
#include "core/globals.h"
#include "core/messages.h"
#include "core/log.h"
#include "core/runtime/files.h"
#include "core/runtime/logging.h"
#include "core/runtime/records.h"
#include "core/runtime/scanner.h"
#include "core/script_events.h"
#include "core/runtime/variants.h"
#include "platform/bstr.h"
#include "platform/file.h"
#include "platform/kernel.h"
#include "script/handles.h"
#include "services/methods/event_methods.h"
#include "services/net/monitor_objects.h"
#include "script/arguments.h"
#include "script/core_classes.h"
#include "script/deliver.h"
#include "script/values.h"

using vyr::script::AnsiArgument;
using vyr::script::ArgumentAt;
using vyr::script::PositionalCount;
using vyr::script::Unwrapped;
using vyr::script::VariantToExpandedPath;

namespace {

// Lets script write to the log and the debug window, start and restart the log file, read marked
// entries back out of a log, and time work with named profilers. The dispatcher checks the
// argument count, converts the arguments and answers a status, where 0 is success and 2 failure.
// Log calls share the default log target, whose lock covers the whole opening of a file. Entry
// reading cuts a file at its markers and hands the pieces to a script callback one at a time.
// Profilers are shared records found by name, so handles made for one name drive the same timer.
constexpr char kLogStart[] = "       [STARTED] ";

// Only a real string passes; a number or an object is not converted.
bool IsText(const VARIANT& value) { return Unwrapped(value).vt == VT_BSTR; }

// True when the file is missing, empty, or begins the way the log begins a file (a log that
// was opened again starts the same way).
bool MayBecomeLog(const std::string& path) {
  // A missing file is fine, because opening the log will create it.
  if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) return true;
  // Sharing both read and write lets the check succeed on a file that another handle has open for
  // writing.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE || file == nullptr) return false;
  // One less than sizeof, because the terminating null is not part of the file.
  char head[sizeof kLogStart - 1] = {};
  DWORD read = 0;
  const BOOL ok = ReadFile(file, head, sizeof head, &read, nullptr);
  CloseHandle(file);
  // A file that is not empty but shorter than the opening text is refused like one with other
  // content, so existing data of another kind is not taken over as a log.
  return ok && (read == 0 || (read == sizeof head && std::memcmp(head, kLogStart, sizeof head) == 0));
}

// Answers [2] alone on failure and [status, path] otherwise. The profiler methods use it for their
// plain [2] as well.
void AnswerPath(int32_t status, const std::string& path, VARIANT* result) {
  if (!result) return;
  VYRJSArray list;
  JSArrayAddInt(&list, status);
  if (status != 2) JSArrayAddString(&list, path.c_str());
  JSArrayToVariant(&list, result);
}

// Longest entry accepted, counted in bytes between its two markers.
constexpr size_t kMaxEntry = 65536;
constexpr DWORD kDeliveryFlags = 512;

// The name must match in case too. The BSTR made for the lookup is freed whatever the outcome.
bool HasMember(CVYRDispatchEx* object, const char16_t* name) {
  BSTR text = SysAllocString(reinterpret_cast<const OLECHAR*>(name));
  DISPID id = DISPID_UNKNOWN;
  const HRESULT hr = object->GetDispID(text, fdexNameCaseSensitive, &id);
  SysFreeString(text);
  return hr == S_OK;
}

// One entry's object handed to the callback (when it has "Type" and "Id"); false when the
// script answered cancel.
bool DeliverEntry(HWND window, std::string entry, const std::string& callback) {
  // Needs a non-empty entry, which the caller ensures. The last character is overwritten with a
  // line feed, so the searches below find at least one and the text ends in one.
  entry.back() = '\n';
  std::string text;
  for (size_t i = 0; i < entry.size(); ++i)
    if (!(entry[i] == '\r' && i + 1 < entry.size() && entry[i + 1] == '\n')) text += entry[i];
  const size_t first = text.find('\n');
  const size_t last = text.size() - 1;
  // Splits into header, contents and footer. "A\nB\nC\n" has first 1, last 5 and before 3: header
  // "A", footer "C", contents "B\n". With two lines, before equals first and the contents stay
  // empty; with one line there is only a header. Testing first == last also keeps last - 1 from
  // wrapping below zero.
  const size_t before = first == last ? std::string::npos : text.rfind('\n', last - 1);
  const std::string header = text.substr(0, first);
  std::string footer, contents;
  if (before != std::string::npos) {
    footer = text.substr(before + 1, last - before - 1);
    if (before > first) contents = text.substr(first + 1, before + 1 - (first + 1));
  }
  CVYRDispatchEx* object = VYRCreateReturnObject(window, 0, 0, 0, 0);
  // An entry whose object cannot be made is skipped, and true lets the following ones go on.
  if (!object) return true;
  VYRReturnAddString(object, u"Contents", contents.c_str());
  // Header and footer are parsed into the object before the member test below, which decides
  // whether the callback sees the entry.
  ParseResultCodeText(object, header.c_str());
  ParseResultCodeText(object, footer.c_str());
  bool go = true;
  if (!callback.empty() && HasMember(object, u"Type") && HasMember(object, u"Id")) {
    VARIANT argument, answer;
    VariantFromDispatch(&argument, object);
    VariantInit(&answer);
    VYRDeliverAPC(window, callback.c_str(), nullptr, nullptr, &argument, &answer, kDeliveryFlags);
    // Only the cancel action stops the run; any other answer continues.
    go = VariantToInteger(Unwrapped(answer)) != VYRACTION_CANCEL;
    VariantClear(&answer);
    VariantClear(&argument);
  }
  object->Release();
  return go;
}

// The number of entries found in the file (0 once one is too long).
int EnumLogParseableEntries(HWND window, const std::string& path, const std::string& callback) {
  uint8_t* data = nullptr;
  int32_t size = 0;
  // An unreadable file counts as one without entries.
  if (!ReadWholeFile(path.c_str(), &data, &size)) return 0;
  // Decoding may change both the buffer and its size, so the string is built only afterwards.
  DecodeTextToAnsi(&data, &size);
  const std::string text(reinterpret_cast<const char*>(data), static_cast<size_t>(size > 0 ? size : 0));
  MemFree(data);
  int count = 0;
  for (size_t position = 0;;) {
    const size_t start = text.find("<<\\", position);
    if (start == std::string::npos) break;
    // The search starts behind the three characters of the opening marker. With start at 10 and
    // end at 20 the entry is the 7 characters from 13 on. An opening marker without a closing one
    // ends the scan.
    const size_t end = text.find("/>>", start + 3);
    if (end == std::string::npos) break;
    // Counted before delivery, so an entry the script cancels on still counts, and so does an
    // empty one, which is never delivered.
    ++count;
    // Gives up on the whole file and answers 0, although earlier entries may already have been
    // delivered.
    if (end - (start + 3) > kMaxEntry) return 0;
    if (end > start + 3 && !DeliverEntry(window, text.substr(start + 3, end - (start + 3)), callback)) break;
    position = end + 3;
  }
  return count;
}

// Covers looking up and registering a profiler name, so two first uses of one name share a single
// profiler.
std::mutex gProfilerLock;

// The cast relies on handles of the profiler type carrying a VYRProfiler, as ProfilerHandle makes
// them.
std::shared_ptr<VYRProfiler> ProfilerOf(const VARIANT& value) {
  return std::static_pointer_cast<VYRProfiler>(
      VYRHandleSharedRecord(VYRHandleFromVariant(Unwrapped(value)), VYRHANDLE_PROFILER));
}

// A new handle object for the profiler of the name, made and registered on first use.
CVYRDispatchEx* ProfilerHandle(HWND owner, const std::string& name) {
  // The process id in the key keeps equal names in different processes apart.
  const std::string key = MakeKernelObjectName("PROFILER", GetCurrentProcessId(), name);
  std::lock_guard<std::mutex> guard(gProfilerLock);
  std::shared_ptr<void> record = VYRHandleSharedRecord(VYRHandleFindByName(key.c_str()), VYRHANDLE_PROFILER);
  // A known name gets a further handle on the same record, so a reset through one handle shows
  // through all of them.
  if (record) return VYRCreateSharedHandleObject(owner, VYRHANDLE_PROFILER, record);
  CVYRDispatchEx* object =
      VYRCreateSharedHandleObject(owner, VYRHANDLE_PROFILER, std::make_shared<VYRProfiler>(key.c_str()));
  if (!object) return nullptr;
  VARIANT v;
  VariantFromDispatch(&v, object);
  // Registering the name is what lets the next call find this profiler. Clearing the variant
  // leaves the caller's reference to the object in place.
  VYRHandleSetName(key.c_str(), VYRHandleFromVariant(v));
  VariantClear(&v);
  return object;
}

}  // namespace

HRESULT VYRCCLogMethodsInvoke(CVYRDispatchEx* object, DISPID dispid, LCID, WORD flags, DISPPARAMS* params,
                              VARIANT* result, EXCEPINFO*, IServiceProvider*) {
  if (!object || object->lifecycle) return S_OK;
  if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  const UINT count = PositionalCount(params);
  switch (dispid) {
    case VYRCC_LOG:
    case VYRCC_APPENDTOLOG: {
      if (count != 1) return DISP_E_BADPARAMCOUNT;
      const std::string text = AnsiArgument(ArgumentAt(params, 0));
      // Numbers and empty strings are refused here, while the console method below accepts an
      // empty string and writes an empty line.
      if (!IsText(ArgumentAt(params, 0)) || text.empty()) return VariantSetLong(result, 2);
      // The leading 0xFF marks a script line; the text goes as an argument, never as a format.
      VYRCCLogMessage("%s", ("\xFF" + text).c_str());
      return VariantSetLong(result, 0);
    }
    case VYRCC_SETTESTMETHOD:
      if (count != 1) return DISP_E_BADPARAMCOUNT;
      VYRSetTestMethodFlags(VariantToInteger(Unwrapped(ArgumentAt(params, 0))));
      return VariantSetLong(result, 0);
    case VYRCC_OUTPUTTOCONSOLE: {
      if (count != 1) return DISP_E_BADPARAMCOUNT;
      if (!IsText(ArgumentAt(params, 0))) return VariantSetLong(result, 2);
      const std::string text = AnsiArgument(ArgumentAt(params, 0));
      // The page asked for this line: it is written with or without --verbose.
      VYRCCWriteConsoleLine(text.c_str());
      return VariantSetLong(result, 0);
    }
    case VYRCC_STARTLOGFILE: {
      if (count != 1 && count != 2) return DISP_E_BADPARAMCOUNT;
      const std::string path = VariantToExpandedPath(ArgumentAt(params, 0), true);
      bool recreate = true;
      // The second argument counts only in a signed executable; elsewhere the file is recreated
      // whatever script passes.
      if (count == 2 && VYRGlobals().signedExecutable)
        recreate = VariantToInteger(Unwrapped(ArgumentAt(params, 1))) != 0;
      VYRCCLogTarget& log = VYRCCDefaultLogTarget();
      // Held from the open test to the stored path, so two callers cannot both find the log closed
      // and open it.
      std::lock_guard<std::recursive_mutex> guard(log.lock);
      if (log.IsOpen()) {
        // Answers the path of the log already in use, which may differ from the one asked for.
        AnswerPath(105, log.Path(), result);
        return S_OK;
      }
      // The content check comes before Open, so a refused file is never opened for writing by this
      // call.
      if (path.empty() || !MayBecomeLog(path) || !log.Open(path.c_str(), recreate ? 1 : 0)) {
        AnswerPath(2, {}, result);
        return S_OK;
      }
      // Runs only once the target is open. The global path below is likewise set only on success.
      log.FlushPending();
      VYRGlobals().logFilePath = path;
      AnswerPath(0, path, result);
      return S_OK;
    }
    case VYRCC_CLEARLOGFILE: {
      if (count != 1) return DISP_E_BADPARAMCOUNT;
      VYRCCLogTarget& log = VYRCCDefaultLogTarget();
      return VariantSetLong(result, log.IsOpen() && log.Restart() ? 0 : 2);
    }
    case VYRCC_SHOWDEBUGWINDOW: {
      if (count != 0) return DISP_E_BADPARAMCOUNT;
      const HWND window = VYRGlobals().debugWindow;
      if (!window || !IsWindow(window)) {
        // Without a live debug window the main window is sent the hotkey message, and SendMessageA
        // returns only after it was handled. The answer is 0 even when there is no main window.
        if (VYRGlobals().mainWindow) SendMessageA(VYRGlobals().mainWindow, CMSG_VYRCCHOTKEY, 1, 0);
      } else {
        RECT r{};
        GetWindowRect(window, &r);
        SetWindowPos(window, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER);
        ShowWindow(window, SW_SHOW);
      }
      return VariantSetLong(result, 0);
    }
    case VYRCC_OUTPUTDEBUGSTRING: {
      if (count != 3) return DISP_E_BADPARAMCOUNT;
      if (!IsText(ArgumentAt(params, 2))) return VariantSetLong(result, 2);
      const int column = static_cast<int>(VariantToInteger(Unwrapped(ArgumentAt(params, 0))));
      const int row = static_cast<int>(VariantToInteger(Unwrapped(ArgumentAt(params, 1))));
      const std::string text = AnsiArgument(ArgumentAt(params, 2));
      // "ready" becomes "[VYR] ready", while a text that begins with "#" goes out unchanged. The
      // line is passed on as an argument of "%s", so percent signs in it are not read as a format.
      const std::string line = (!text.empty() && text[0] == '#') ? text : "[VYR] " + text;
      PostDebugWindowLine(column, nullptr, VYRGlobals().debugWindow, row, "%s", line.c_str());
      return VariantSetLong(result, 0);
    }
    case VYRCC_GETLOGPARSEABLEENTRIES: {
      if (count != 3) return DISP_E_BADPARAMCOUNT;
      const std::string path = VariantToExpandedPath(ArgumentAt(params, 0), true);
      const std::string callback = AnsiArgument(ArgumentAt(params, 1));
      const DWORD attributes = path.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesA(path.c_str());
      // An empty path, a missing file and a folder all answer 2 before any reading starts.
      if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return VariantSetLong(result, 2);
      // Success means at least one entry was found; a file without entries, or with one that is
      // too long, answers 2.
      return VariantSetLong(result, EnumLogParseableEntries(object->owner, path, callback) > 0 ? 0 : 2);
    }
    case VYRCC_CREATEPROFILER: {
      if (count != 1) return DISP_E_BADPARAMCOUNT;
      const std::string name = AnsiArgument(ArgumentAt(params, 0));
      CVYRDispatchEx* handle = name.empty() ? nullptr : ProfilerHandle(object->owner, name);
      if (!handle) {
        AnswerPath(2, {}, result);
        return S_OK;
      }
      if (result) {
        VYRJSArray list;
        JSArrayAddInt(&list, 0);
        JSArrayAddDispatch(&list, handle);
        JSArrayToVariant(&list, result);
      }
      // The list holds its own reference, so the one from ProfilerHandle is given back, also when
      // script wants no result.
      handle->Release();
      return S_OK;
    }
    case VYRCC_RESETPROFILER: {
      if (count != 1) return DISP_E_BADPARAMCOUNT;
      std::shared_ptr<VYRProfiler> profiler = ProfilerOf(ArgumentAt(params, 0));
      if (profiler) profiler->Reset();
      return VariantSetLong(result, profiler ? 0 : 2);
    }
    case VYRCC_GETPROFILERINFO: {
      if (count != 2) return DISP_E_BADPARAMCOUNT;
      std::shared_ptr<VYRProfiler> profiler = ProfilerOf(ArgumentAt(params, 0));
      if (!profiler) {
        AnswerPath(2, {}, result);
        return S_OK;
      }
      const double seconds = profiler->Elapsed(VariantToInteger(Unwrapped(ArgumentAt(params, 1))) != 0);
      if (result) {
        VYRJSArray list;
        JSArrayAddInt(&list, 0);
        JSArrayAddDouble(&list, seconds);
        JSArrayToVariant(&list, result);
      }
      return S_OK;
    }
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}
