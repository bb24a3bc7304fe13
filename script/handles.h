// Handle objects: every native thing handed to script (sockets, timers, sounds, windows ...)
// is wrapped in a VYRHANDLE record behind a "VYRHandle" script object. A process-wide count per
// (type, identity) decides when the native thing is released; a name table keeps named handles
// alive until a forced destroy. The owning subsystems install the release action of their
// type codes; a record releases its native thing at most once.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "script/dispatch_ex.h"

struct VYRHANDLE {
  HWND owner = nullptr;
  std::string name;
  std::atomic<int32_t> typeCode{0};  // 0 once the native object was released
  int32_t kind = 0;                  // the type code given at creation, kept
  uintptr_t object = 0;
  uintptr_t identity = 0;
  uint32_t options = 0;
  DWORD creatingThread = 0;
  std::string secondText;
  std::atomic<bool> ownReferenceReleased{false};
};

using VYRHandleRef = std::shared_ptr<VYRHANDLE>;

// Releases the native object of one type code (called once per record).
using VYRHandleReleaser = void (*)(VYRHANDLE* handle);
void VYRSetHandleReleaser(int32_t typeCode, VYRHandleReleaser releaser);
// Drops whatever the record itself holds (called once per record, also without a release).
void VYRSetHandleOwnReferenceReleaser(int32_t typeCode, VYRHandleReleaser releaser);

// A new "VYRHandle" object (one reference), or null.
CVYRDispatchEx* VYRCreateHandleObject(const char* name, HWND owner, int32_t typeCode,
                                      uintptr_t object, uintptr_t identity);
VYRHandleRef VYRHandleSetName(const char* name, const VYRHandleRef& handle);
VYRHandleRef VYRHandleFindByName(const char* name);
int32_t VYRHandleAdjustCount(int32_t delta, const VYRHandleRef& handle);
int VYRHandleDestroy(bool force, const VYRHandleRef& handle);
VYRHandleRef VYRHandleFromVariant(const VARIANT& value);
bool VYRHandleObjectIsValid(CVYRDispatchEx* object);
inline bool IsVYRHandleValid(const VYRHandleRef& handle) { return handle != nullptr; }
