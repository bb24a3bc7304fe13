// "VYRSystemService" (see system_service_object.h). Every member runs on the calling page's
// thread; the waits between attempts pump its messages, and every retry loop is bounded.
#include "script/objects/system_service_object.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/registry_services.h"
#include "core/runtime/logging.h"
#include "core/runtime/variants.h"
#include "core/waits.h"
#include "platform/error.h"
#include "platform/kernel.h"
#include "platform/time.h"
#include "script/arguments.h"
#include "script/member_table.h"
#include "script/namespace.h"
#include "script/values.h"

using vyr::script::AnsiArgument;
using vyr::script::ArgumentAt;
using vyr::script::PositionalCount;

namespace {

// Installs, starts, stops, queries, messages and removes a Windows service for a page. Construct
// derives the service's names and quoted command line from an executable path and keeps them in
// the object's payload. Later calls enter through VYRSystemServiceInvoke, which creates and
// deletes that payload in the object's lifecycle calls and otherwise picks the operation by member
// id. Operations report through Status, so a failed service call reaches the script as a result
// object with codes, while a wrong call shape comes back as an HRESULT.
constexpr int kNamespaceOrder = 9;
constexpr DWORD kRetryInterval = 500;
constexpr DWORD kRetryLimit = 10000;

// State of one service object, filled once by Construct and then only read by the operations. It
// exists from the constructing call to the destroying call of VYRSystemServiceInvoke.
struct SystemServicePayload {
  std::string commandLine;
  int32_t options = 0;
  std::string serviceName;
  std::string displayName;
};

// Gives null for a null object as well as for one without a payload, so Construct can test a
// failed Create and a missing payload in one check.
SystemServicePayload* PayloadOf(CVYRDispatchEx* object) {
  return object ? static_cast<SystemServicePayload*>(object->payload) : nullptr;
}

// Takes both slash kinds as separators and cuts only the last extension: "C:\Tools\my app.v2.exe"
// gives "my app.v2". A dot in first place is kept, so ".profile" does not become an empty name.
std::string FileStem(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

}  // namespace

// The ids bound to names here are the ones the switch in VYRSystemServiceInvoke handles; a new
// method needs an entry in both places.
void VYRSystemServiceRegisterMembers(CVYRDispatchEx* object) {
  VYRRegisterMember(object, VYRSYSTEMSERVICE_INSTALL, u"Install", VYRMEMBER_METHOD, 1);
  VYRRegisterMember(object, VYRSYSTEMSERVICE_START, u"Start", VYRMEMBER_METHOD, 1);
  VYRRegisterMember(object, VYRSYSTEMSERVICE_INVOKE, u"Invoke", VYRMEMBER_METHOD, 1);
  VYRRegisterMember(object, VYRSYSTEMSERVICE_STOP, u"Stop", VYRMEMBER_METHOD, 1);
  VYRRegisterMember(object, VYRSYSTEMSERVICE_UNINSTALL, u"Uninstall", VYRMEMBER_METHOD, 1);
  VYRRegisterMember(object, VYRSYSTEMSERVICE_QUERYINFO, u"QueryInfo", VYRMEMBER_METHOD, 1);
}

namespace {

// A status object: "Success" for a true `ok`, the error code and the system error.
HRESULT Status(CVYRDispatchEx* object, bool ok, int32_t code, uint32_t systemError, VARIANT* result,
               CVYRDispatchEx** made = nullptr) {
  // A failure never carries code 0, which would read as success: when the caller has no code, for
  // example because GetLastError returned 0, it becomes 1.
  CVYRDispatchEx* status = VYRCreateReturnObject(object->owner, ok ? 0 : (code != 0 ? code : 1), 0, systemError, 1);
  // Without a status object the script gets null and the call still succeeds. `made` is left
  // untouched then, so callers set it to nullptr beforehand and test it afterwards.
  if (!status) return VariantSetNull(result), S_OK;
  // The pointer handed out carries no reference of its own, because the one held here is released
  // below. Callers may use it only while `result` keeps the object.
  if (made) *made = status;
  VariantFromDispatch(result, status);
  status->Release();
  return S_OK;
}

// Calls `attempt` until it succeeds or the time limit has passed, waiting between attempts.
template <typename Attempt>
bool Retry(Attempt attempt) {
  const DWORD start = GetTickCount();
  for (;;) {
    if (attempt()) return true;
    // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 is 32
    // ms. The limit is tested after an attempt, so there is at least one, and about 21 when
    // attempts take no time themselves.
    if (GetTickCount() - start >= kRetryLimit) return false;
    SleepWithMessages(kRetryInterval);
  }
}

// Removes what is left of the service's registration; `routine` names the caller in the log.
void HardUninstall(const char* routine, const SystemServicePayload& p) {
  VYRCCLogMessage("%s: Trying hard uninstall...", routine);
  const std::string key = "SYSTEM\\CurrentControlSet\\Services\\" + p.serviceName;
  DeleteRegistryKeyTree(HKEY_LOCAL_MACHINE, key.c_str());
}

HRESULT Install(CVYRDispatchEx* object, const SystemServicePayload& p, VARIANT* result) {
  const DWORD start = GetTickCount();
  DWORD error = InstallService(p.serviceName.c_str(), p.displayName.c_str(), p.commandLine.c_str());
  // A service manager that refuses to make services (by policy, or none at all) refuses again:
  // only a service left over from before is worth taking away and trying once more.
  while (error != 0 && error != ERROR_ACCESS_DENIED && error != ERROR_CALL_NOT_IMPLEMENTED_CODE) {
    // Each round stops and removes the existing service, then installs again. The results of
    // stopping and removing don't steer the loop; only the next InstallService error does.
    VYRCCLogMessage("InstallService: Trying soft uninstall...");
    StopService(p.serviceName.c_str());
    SleepWithMessages(kRetryInterval);
    if (UninstallService(p.serviceName.c_str())) VYRCCLogMessage("InstallService: Soft uninstall suceeded...");
    // Once the limit has passed, the registry key is deleted and one last install is tried. Its
    // error is final, whatever it is, which keeps the loop bounded.
    if (GetTickCount() - start >= kRetryLimit) {
      HardUninstall("InstallService", p);
      error = InstallService(p.serviceName.c_str(), p.displayName.c_str(), p.commandLine.c_str());
      break;
    }
    SleepWithMessages(kRetryInterval);
    error = InstallService(p.serviceName.c_str(), p.displayName.c_str(), p.commandLine.c_str());
  }
  return Status(object, error == 0, static_cast<int32_t>(error), error, result);
}

// The command pipe exchange: "command, data" out, "code,data" back, both UTF-16.
HRESULT InvokeService(CVYRDispatchEx* object, const SystemServicePayload& p, DISPPARAMS* params, VARIANT* result) {
  const std::string command = AnsiArgument(ArgumentAt(params, 0));
  const std::string data = AnsiArgument(ArgumentAt(params, 1));
  const std::string pipeName = "\\\\.\\pipe\\" + p.serviceName;
  HANDLE pipe = GetPipeHandle(pipeName.c_str());
  // The last error is read at once, before another system call can replace it.
  if (!pipe) return Status(object, false, kSystemServiceNoPipe, GetLastError(), result);
  SystemServiceAnswer answer;
  const std::string request = command + ", " + data;
  DWORD written = 0;
  std::vector<char> bytes;
  // If sending or reading fails, `answer` keeps its initial values and the status is built from
  // those.
  if (SendToPipe(pipe, request.c_str(), &written) && ReadFromPipe(&bytes, pipe)) {
    std::string text;
    // Joins byte pairs low byte first, so 0x41 0x00 becomes "A". A zero unit ends the text, an odd
    // last byte is ignored, and units of 0x100 or more become "?" because the result holds one
    // byte per character.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
      const unsigned value = static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
      if (value == 0) break;
      text.push_back(value < 0x100 ? static_cast<char>(value) : '?');
    }
    answer = ParseSystemServiceAnswer(text);
  }
  CloseHandle(pipe);
  CVYRDispatchEx* status = nullptr;
  Status(object, answer.code == 0, answer.code,
         answer.code == 0 ? 0 : static_cast<uint32_t>(answer.systemErrorCode), result, &status);
  // Data is passed on only for code 0; with any other code the same text has already been read as
  // the system error number.
  if (status && answer.code == 0 && !answer.data.empty()) VYRReturnAddString(status, u"Data", answer.data.c_str());
  return S_OK;
}

HRESULT QueryInfo(CVYRDispatchEx* object, const SystemServicePayload& p, VARIANT* result) {
  // Ordered by the Windows service state numbers, which start at 1, hence the index `state - 1`:
  // state 4 gives "Running". A number outside 1 to 7 leaves the status without a State.
  static const char* const kStates[] = {"Stopped", "Start Pending", "Stop Pending", "Running",
                                        "Contine Pending", "Pause Pending", "Paused"};
  DWORD state = 0;
  const DWORD error = QueryServiceState(p.serviceName.c_str(), &state);
  CVYRDispatchEx* status = nullptr;
  Status(object, error == 0, static_cast<int32_t>(error), error, result, &status);
  if (status && error == 0 && state >= 1 && state <= 7) VYRReturnAddString(status, u"State", kStates[state - 1]);
  return S_OK;
}

HRESULT Construct(CVYRDispatchEx* object, DISPPARAMS* params, VARIANT* result) {
  if (PositionalCount(params) != 2) return DISP_E_BADPARAMCOUNT;
  if (!result) return E_POINTER;
  if (!ServiceManagerAvailable()) {
    // The answer of a system without a service manager: a failed result, nothing registered.
    CVYRDispatchEx* made = VYRCreateReturnObject(object->owner, kSystemServiceUnsupported, 0, 0xFFFFFFFFu, 1);
    if (!made) return VariantSetNull(result), S_OK;
    VariantFromDispatch(result, made);
    made->Release();
    return S_OK;
  }
  // Create calls back into VYRSystemServiceInvoke with the constructing flag, and DEXF_STATUS is
  // what makes that call allocate the payload used below.
  CVYRDispatchEx* made = CVYRDispatchEx::Create(u"VYRSystemService", object->owner, VYRFindMemberAdapter,
                                                VYRSystemServiceInvoke, DEXF_NAMED | DEXF_STATUS);
  SystemServicePayload* p = PayloadOf(made);
  if (!p) {
    if (made) made->Release();
    return VariantSetNull(result), S_OK;
  }
  const std::string path = vyr::script::VariantToExpandedPath(ArgumentAt(params, 0), true);
  // The quotes keep a path with spaces together as one program name when the command line is
  // split.
  p->commandLine = "\"" + path + "\"";
  p->options = VariantToInteger(vyr::script::Unwrapped(ArgumentAt(params, 1)));
  p->serviceName = SystemServiceName(path);
  p->displayName = SystemServiceDisplayName(path);
  VYRSystemServiceRegisterMembers(made);
  made->success = 1;
  VariantFromDispatch(result, made);
  made->Release();
  return S_OK;
}

}  // namespace

std::string SystemServiceDisplayName(const std::string& executablePath) { return FileStem(executablePath); }

// Differs from the display name only in its spaces: "my app.exe" is shown as "my app" and
// registered as "my_app". InvokeService also uses this name for the pipe, so the service has to
// listen under the same form.
std::string SystemServiceName(const std::string& executablePath) {
  std::string name = FileStem(executablePath);
  for (char& c : name) {
    if (c == ' ') c = '_';
  }
  return name;
}

// Splits at the first comma only, so later commas stay in the data: "0,a,b" gives code 0 and
// "a,b". For a nonzero code the data is also read as a number: "5,1060" gives code 5 and system
// error 1060. Text without a comma returns the default answer.
SystemServiceAnswer ParseSystemServiceAnswer(const std::string& answer) {
  SystemServiceAnswer out;
  const size_t comma = answer.find(',');
  if (comma == std::string::npos) return out;
  out.code = atoi(answer.substr(0, comma).c_str());
  out.data = answer.substr(comma + 1);
  if (out.code != 0 && !out.data.empty()) out.systemErrorCode = atoi(out.data.c_str());
  return out;
}

HRESULT VYRSystemServiceInvoke(CVYRDispatchEx* object, DISPID id, LCID, WORD flags, DISPPARAMS* params,
                               VARIANT* result, EXCEPINFO*, IServiceProvider*) {
  if (!object) return E_POINTER;
  // Lifecycle calls come before all other checks, since they carry no member id to act on. An
  // object without DEXF_STATUS gets no payload, and its methods later answer
  // DISP_E_MEMBERNOTFOUND.
  if (object->lifecycle & DEXS_CONSTRUCTING) {
    if (object->flags & DEXF_STATUS) object->payload = new SystemServicePayload;
    return S_OK;
  }
  if (object->lifecycle & DEXS_DESTROYING) {
    delete PayloadOf(object);
    object->payload = nullptr;
    return S_OK;
  }
  if (flags & DISPATCH_CONSTRUCT) return Construct(object, params, result);
  SystemServicePayload* p = PayloadOf(object);
  if (!p || !(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  if (!result) return E_POINTER;
  const char* name = p->serviceName.c_str();
  switch (id) {
    case VYRSYSTEMSERVICE_INSTALL:
      return Install(object, *p, result);
    case VYRSYSTEMSERVICE_START: {
      const bool ok = Retry([&] { return StartService(name) != 0; });
      // Retry returns false straight after a failed attempt, so the last error still belongs to
      // that attempt.
      const DWORD error = ok ? 0 : GetLastError();
      if (ok) SleepWithMessages(kRetryInterval);
      return Status(object, ok, static_cast<int32_t>(error), error, result);
    }
    case VYRSYSTEMSERVICE_INVOKE: {
      const UINT count = PositionalCount(params);
      if (count != 2 && count != 3) return DISP_E_BADPARAMCOUNT;
      return InvokeService(object, *p, params, result);
    }
    case VYRSYSTEMSERVICE_STOP: {
      const bool ok = Retry([&] { return StopService(name) != 0; });
      const DWORD error = ok ? 0 : GetLastError();
      return Status(object, ok, static_cast<int32_t>(error), error, result);
    }
    case VYRSYSTEMSERVICE_UNINSTALL: {
      const bool ok = Retry([&] { return UninstallService(name) != 0; });
      const DWORD error = ok ? 0 : GetLastError();
      // Runs after the error has been saved, because the registry work could change it. The status
      // still reports the failed uninstall, even if the key was deleted.
      if (!ok) HardUninstall("UninstallService", *p);
      return Status(object, ok, static_cast<int32_t>(error), error, result);
    }
    case VYRSYSTEMSERVICE_QUERYINFO:
      return QueryInfo(object, *p, result);
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

void VYRSystemServiceRegisterScriptClass() {
  VYRRegisterScriptClass(
      {kNamespaceOrder, u"VYRSystemService", u"VYRSystemService", VYRFindMemberAdapter, VYRSystemServiceInvoke});
}
