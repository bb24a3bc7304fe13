// Event objects, exclusive sections and waits of the "VYRCC" object (see event_methods.h).
#include "services/methods/event_methods.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "core/runtime/variants.h"
#include "core/waits.h"
#include "platform/guid.h"
#include "platform/kernel.h"
#include "script/arguments.h"
#include "script/handles.h"
#include "script/values.h"

using vyr::script::AnsiArgument;
using vyr::script::ArgumentAt;
using vyr::script::PositionalCount;
using vyr::script::Unwrapped;

namespace {

// Gives script named events and named exclusive sections, both built on a kernel event held in a
// shared EventRecord. A name becomes a kernel name, is looked up among the registered handles, and
// gets a new record only when no live one is found; the caller then receives its own handle object
// on that record. Signalling, waiting and leaving start from such a handle and fetch the record
// again. One lock per family covers lookup and registration, and no wait runs under either.
// Outcomes reach script as status numbers, 0 for success; HRESULT errors are kept for wrong
// argument counts and unknown members.
constexpr int32_t kErrorNotFound = 104;
constexpr int32_t kErrorExists = 105;
constexpr int32_t kErrorTimeout = 201;
constexpr int32_t kErrorNotWaitable = 502;
constexpr int kFlagNoMessages = 0x1;
constexpr int kFlagFailIfExists = 0x2;
constexpr int kFlagMachineWide = 0x4;

// One named event: the event itself and the last data text signalled with it.
struct EventRecord {
  // Owned by the record. It stays null until CreateEventA succeeds, which is why the destructor
  // tests it.
  HANDLE event = nullptr;
  std::string data;
  // Set by a forced end: every script object of the name sees it at once.
  std::atomic<bool> ended{false};
  EventRecord() = default;
  // A copy would close the same kernel handle a second time, so records are passed around only as
  // shared_ptr.
  EventRecord(const EventRecord&) = delete;
  EventRecord& operator=(const EventRecord&) = delete;
  // Runs when the last shared_ptr goes, so a thread that still holds the record in a wait keeps
  // the event open.
  ~EventRecord() {
    if (event) CloseHandle(event);
  }
};

// Held from the lookup of an event name to its registration, so two threads creating one name
// cannot end up with two records; it also guards the record's data text.
std::mutex gEventLock;
// Does the same for section names. Leaving and resetting a section take it too, so it must not be
// held while waiting to enter.
std::mutex gSectionLock;

// A script boolean is read directly; other values count as true when their integer is not 0.
bool ToBool(const VARIANT& value) {
  const VARIANT& v = Unwrapped(value);
  return v.vt == VT_BOOL ? v.boolVal != 0 : VariantToInteger(v) != 0;
}

// Makes a GUID text for an event created without a name. The text belongs to the RPC runtime and
// is freed after copying; the result is empty when either call fails.
std::string FreshName() {
  GUID guid{};
  unsigned char* text = nullptr;
  std::string name;
  if (CoCreateGuid(&guid) == S_OK && UuidToStringA(&guid, &text) == RPC_S_OK && text) {
    name = reinterpret_cast<const char*>(text);
    RpcStringFreeA(&text);
  }
  return name;
}

// A new script object for the record, registered under the name (one reference), or null.
CVYRDispatchEx* MakeNamedHandle(HWND owner, int32_t type, const std::shared_ptr<EventRecord>& record,
                                const std::string& name) {
  // The record is shared, not copied, so a signal or an end through one handle is seen by the
  // others. The variant below serves only to get a handle reference for naming; clearing it leaves
  // the caller's own reference, which the caller must release.
  CVYRDispatchEx* object = VYRCreateSharedHandleObject(owner, type, record);
  if (!object) return nullptr;
  VARIANT v;
  VariantFromDispatch(&v, object);
  VYRHandleSetName(name.c_str(), VYRHandleFromVariant(v));
  VariantClear(&v);
  return object;
}

// Treats an ended record like a missing one, and passes null through. The lookups filter through
// it, so a name that was ended can be created again with a fresh record.
std::shared_ptr<EventRecord> Live(std::shared_ptr<EventRecord> record) {
  return record && !record->ended ? record : nullptr;
}

// The cast relies on handles of the asked type carrying an EventRecord, as MakeNamedHandle makes
// them.
std::shared_ptr<EventRecord> RecordNamed(const std::string& name, int32_t type) {
  return Live(std::static_pointer_cast<EventRecord>(VYRHandleSharedRecord(VYRHandleFindByName(name.c_str()), type)));
}

// Call it with the family's lock held. The flag goes up first, so whoever finds the record through
// another handle already sees it as ended while this handle is being destroyed.
void End(const std::shared_ptr<EventRecord>& record, const VYRHandleRef& handle) {
  record->ended = true;
  VYRHandleDestroy(true, handle);
}

// Finds the live record behind a script argument. The handle is handed out even when the record is
// null, so callers test the record before they pass the handle to End.
std::shared_ptr<EventRecord> RecordOf(const VARIANT& value, int32_t type, VYRHandleRef* handle = nullptr) {
  VYRHandleRef ref = VYRHandleFromVariant(Unwrapped(value));
  if (handle) *handle = ref;
  return Live(std::static_pointer_cast<EventRecord>(VYRHandleSharedRecord(ref, type)));
}

void AnswerStatus(int32_t status, VARIANT* result) {
  if (!result) return;
  VYRJSArray list;
  JSArrayAddInt(&list, status);
  JSArrayToVariant(&list, result);
}

// Answers [0, handle] and uses up the caller's reference, also when script wants no result; the
// handle must not be touched afterwards.
void AnswerHandle(CVYRDispatchEx* handle, VARIANT* result) {
  if (result) {
    VYRJSArray list;
    JSArrayAddInt(&list, 0);
    JSArrayAddDispatch(&list, handle);
    JSArrayToVariant(&list, result);
  }
  handle->Release();
}

// Answers 0 when signalled, 201 on timeout and 2 on another failure. A negative timeout waits
// without limit. Flag 0x1 blocks the thread outright; otherwise the thread's messages are handled
// during the wait.
int32_t Wait(HANDLE event, int32_t timeout, int flags) {
  HANDLE h = event;
  const DWORD limit = timeout < 0 ? INFINITE : static_cast<DWORD>(timeout);
  if (flags & kFlagNoMessages) {
    const DWORD r = WaitForSingleObject(h, limit);
    return r == WAIT_OBJECT_0 ? 0 : r == WAIT_TIMEOUT ? kErrorTimeout : 2;
  }
  if (WaitForHandleExt(VYRWAIT_ANYINPUT, &h, limit, nullptr)) return 0;
  return GetLastError() == WAIT_TIMEOUT ? kErrorTimeout : 2;
}

// Shared by create and open. Creating a name that has a live record answers that record with
// status 0, and the manual-reset argument is then ignored; opening never makes a record.
HRESULT CreateOrOpen(CVYRDispatchEx* object, DISPPARAMS* params, VARIANT* result, bool create) {
  const UINT count = PositionalCount(params);
  if (create ? (count < 1 || count > 2) : count != 1) return DISP_E_BADPARAMCOUNT;
  std::string name = AnsiArgument(ArgumentAt(params, 0));
  if (name.empty() && create) name = FreshName();
  // Without a second argument the event is manual-reset: once signalled it stays so until it is
  // reset.
  const bool manualReset = count == 2 ? ToBool(ArgumentAt(params, 1)) : true;
  const std::string kernelName = MakeKernelObjectName("VYREVENT", GetCurrentProcessId(), name);
  std::lock_guard<std::mutex> guard(gEventLock);
  std::shared_ptr<EventRecord> record = RecordNamed(kernelName, VYRHANDLE_THUNK_EVENT);
  if (!record) {
    // The failure travels in the answer list while the call itself returns S_OK, so script reads a
    // status instead of getting an exception.
    if (!create) return AnswerStatus(kErrorNotFound, result), S_OK;
    record = std::make_shared<EventRecord>();
    record->event = CreateEventA(nullptr, manualReset ? TRUE : FALSE, FALSE, kernelName.c_str());
    if (!record->event) return AnswerStatus(2, result), S_OK;
  }
  CVYRDispatchEx* handle = MakeNamedHandle(object->owner, VYRHANDLE_THUNK_EVENT, record, kernelName);
  if (!handle) return AnswerStatus(2, result), S_OK;
  AnswerHandle(handle, result);
  return S_OK;
}

// Makes the handle first and then waits for the section's event. The section is entered only when
// the wait succeeds, and the handle is the caller's key for leaving.
HRESULT EnterSection(CVYRDispatchEx* object, DISPPARAMS* params, VARIANT* result) {
  if (PositionalCount(params) != 3) return DISP_E_BADPARAMCOUNT;
  const std::string name = AnsiArgument(ArgumentAt(params, 0));
  const int32_t timeout = VariantToInteger(Unwrapped(ArgumentAt(params, 1)));
  const int flags = VariantToInteger(Unwrapped(ArgumentAt(params, 2)));
  if (name.empty()) return AnswerStatus(2, result), S_OK;
  // Process id 0 in the name makes it equal in every process, so a machine-wide section is shared
  // beyond this one.
  const std::string kernelName =
      MakeKernelObjectName("EXCLUSIVESECTION", (flags & kFlagMachineWide) ? 0 : GetCurrentProcessId(), name);
  std::shared_ptr<EventRecord> record;
  CVYRDispatchEx* handle = nullptr;
  {
    // Leaving a section needs this lock as well. If it were held through the wait below, the
    // holder could never signal and the waiter would never pass.
    std::lock_guard<std::mutex> guard(gSectionLock);
    record = RecordNamed(kernelName, VYRHANDLE_EVENT);
    // This tests for a live record, not for a present holder: a section that was left with its
    // second argument true still answers 105.
    if (record && (flags & kFlagFailIfExists)) return AnswerStatus(kErrorExists, result), S_OK;
    if (!record) {
      record = std::make_shared<EventRecord>();
      // Free while signalled: exactly one waiter passes at a time.
      record->event = CreateEventA(nullptr, FALSE, TRUE, kernelName.c_str());
      if (!record->event) return AnswerStatus(2, result), S_OK;
    }
    handle = MakeNamedHandle(object->owner, VYRHANDLE_EVENT, record, kernelName);
    if (!handle) return AnswerStatus(2, result), S_OK;
  }
  // Waiting happens outside the lock.
  if (Wait(record->event, timeout, flags) != 0) {
    // The entry did not happen, so the handle made above is given back. A timeout is answered as 2
    // here, not as 201.
    handle->Release();
    return AnswerStatus(2, result), S_OK;
  }
  AnswerHandle(handle, result);
  return S_OK;
}

}  // namespace

// For example kind VYREVENT, process 4660 and name "a\b" give "VYRCC.VYREVENT.00001234.a-b".
// Windows reads a backslash in an object name as a namespace separator, hence the replacement;
// "a\b" and "a-b" therefore name the same object.
std::string MakeKernelObjectName(const std::string& kind, uint32_t processId, const std::string& name) {
  char id[9];
  snprintf(id, sizeof id, "%08X", processId);
  std::string made = "VYRCC." + kind + "." + id + "." + name;
  for (char& c : made)
    if (c == '\\') c = '-';
  return made;
}

HRESULT VYRCCEventMethodsInvoke(CVYRDispatchEx* object, DISPID dispid, LCID, WORD flags, DISPPARAMS* params,
                                VARIANT* result, EXCEPINFO*, IServiceProvider*) {
  if (!object || object->lifecycle) return S_OK;
  if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  const UINT count = PositionalCount(params);
  switch (dispid) {
    case VYRCC_CREATEEVENTOBJECT:
      return CreateOrOpen(object, params, result, true);
    case VYRCC_OPENEVENTOBJECT:
      return CreateOrOpen(object, params, result, false);
    case VYRCC_SIGNALEVENTOBJECT: {
      if (count != 2) return DISP_E_BADPARAMCOUNT;
      std::shared_ptr<EventRecord> record = RecordOf(ArgumentAt(params, 0), VYRHANDLE_THUNK_EVENT);
      if (!record) return VariantSetLong(result, 2);
      std::lock_guard<std::mutex> guard(gEventLock);
      const std::string data = AnsiArgument(ArgumentAt(params, 1));
      // An empty text keeps the one from an earlier signal.
      if (!data.empty()) record->data = data;
      return VariantSetLong(result, SetEvent(record->event) ? 0 : 2);
    }
    case VYRCC_RESETEVENTOBJECT: {
      if (count != 1) return DISP_E_BADPARAMCOUNT;
      std::shared_ptr<EventRecord> record = RecordOf(ArgumentAt(params, 0), VYRHANDLE_THUNK_EVENT);
      return VariantSetLong(result, record && ResetEvent(record->event) ? 0 : 2);
    }
    case VYRCC_DESTROYEVENTOBJECT: {
      if (count != 1) return DISP_E_BADPARAMCOUNT;
      VYRHandleRef handle;
      std::shared_ptr<EventRecord> record = RecordOf(ArgumentAt(params, 0), VYRHANDLE_THUNK_EVENT, &handle);
      if (!record) return VariantSetLong(result, 2);
      std::lock_guard<std::mutex> guard(gEventLock);
      End(record, handle);
      return VariantSetLong(result, 0);
    }
    case VYRCC_WAITEVENTOBJECT:
    case VYRCC_WAITFOROBJECT: {
      if (count != 3) return DISP_E_BADPARAMCOUNT;
      VYRHandleRef handle = VYRHandleFromVariant(Unwrapped(ArgumentAt(params, 0)));
      if (!handle) return VariantSetLong(result, 2);
      // Sockets get a status of their own; other handles without an event record answer 2.
      if (handle->typeCode == VYRHANDLE_SOCKET) return VariantSetLong(result, kErrorNotWaitable);
      std::shared_ptr<EventRecord> record =
          Live(std::static_pointer_cast<EventRecord>(VYRHandleSharedRecord(handle, VYRHANDLE_THUNK_EVENT)));
      if (!record) return VariantSetLong(result, 2);
      // No lock is held here, since signalling takes gEventLock. The local record keeps the event
      // open even if the other handles go away meanwhile.
      return VariantSetLong(result, Wait(record->event, VariantToInteger(Unwrapped(ArgumentAt(params, 1))),
                                         VariantToInteger(Unwrapped(ArgumentAt(params, 2)))));
    }
    case VYRCC_ENTEREXCLUSIVESECTION:
      return EnterSection(object, params, result);
    case VYRCC_LEAVEEXCLUSIVESECTION: {
      if (count != 2) return DISP_E_BADPARAMCOUNT;
      VYRHandleRef handle;
      std::shared_ptr<EventRecord> record = RecordOf(ArgumentAt(params, 0), VYRHANDLE_EVENT, &handle);
      if (!record) return VariantSetLong(result, 2);
      std::lock_guard<std::mutex> guard(gSectionLock);
      // True frees the section for the next waiter and keeps its record; false ends the record for
      // every handle of the name.
      if (ToBool(ArgumentAt(params, 1))) return VariantSetLong(result, SetEvent(record->event) ? 0 : 2);
      End(record, handle);
      return VariantSetLong(result, 0);
    }
    case VYRCC_RESETEXCLUSIVESECTION: {
      if (count < 1 || count > 2) return DISP_E_BADPARAMCOUNT;
      const int options = count == 2 ? VariantToInteger(Unwrapped(ArgumentAt(params, 1))) : 0;
      const std::string kernelName = MakeKernelObjectName(
          "EXCLUSIVESECTION", (options & kFlagMachineWide) ? 0 : GetCurrentProcessId(), AnsiArgument(ArgumentAt(params, 0)));
      std::lock_guard<std::mutex> guard(gSectionLock);
      // Works by name, so a caller that holds no handle can end the section. The handle is kept
      // because End needs it as well as the record.
      VYRHandleRef handle = VYRHandleFindByName(kernelName.c_str());
      std::shared_ptr<EventRecord> record =
          Live(std::static_pointer_cast<EventRecord>(VYRHandleSharedRecord(handle, VYRHANDLE_EVENT)));
      if (!record) return VariantSetLong(result, 2);
      End(record, handle);
      return VariantSetLong(result, 0);
    }
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}
