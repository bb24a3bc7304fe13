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
#include <vector>

#include "script/dispatch_ex.h"
#include "script/script_container.h"
#include "script/values.h"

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
  // What the record itself holds, dropped once when its own reference goes: the shared native
  // record (types 9, 22, 25, 26), the container (type 21), the download object (type 27).
  std::shared_ptr<void> shared;
  VYRContainerRef container;
  IUnknown* download = nullptr;
  HWND control = nullptr;    // type 21: the container's browser host child (control id 2000)
  uint32_t serial = 0;       // type 26: the window record's serial ("Id")
  // Which native thing of (type, identity) this record stands for: a forced destroy that
  // releases the thing through any record of that pair ends every older record with it.
  uint32_t generation = 0;
};

using VYRHandleRef = std::shared_ptr<VYRHANDLE>;

// Releases the native object of one type code (called once per record).
using VYRHandleReleaser = void (*)(VYRHANDLE* handle);
void VYRSetHandleReleaser(int32_t typeCode, VYRHandleReleaser releaser);
// Drops whatever the record itself holds (called once per record, also without a release).
void VYRSetHandleOwnReferenceReleaser(int32_t typeCode, VYRHandleReleaser releaser);

// The owning subsystems' answers of "Value" (type 4: the timer's interval) and "Cancel"
// (type 27: marks the download cancelled and aborts it).
using VYRHandleValueReader = bool (*)(VYRHANDLE* handle, VARIANT* value);
void VYRSetHandleValueReader(int32_t typeCode, VYRHandleValueReader reader);
bool VYRHandleValueReaderInstalled(int32_t typeCode);
using VYRHandleCanceller = void (*)(VYRHANDLE* handle);
void VYRSetHandleCanceller(int32_t typeCode, VYRHandleCanceller canceller);

// Handle type codes.
constexpr int32_t VYRHANDLE_SOCKET = 1;
constexpr int32_t VYRHANDLE_TIMER = 4;
constexpr int32_t VYRHANDLE_THUNK_EVENT = 5;
constexpr int32_t VYRHANDLE_FILE = 8;
constexpr int32_t VYRHANDLE_SOUND_PLAYBACK = 9;
constexpr int32_t VYRHANDLE_PLUGIN = 10;
constexpr int32_t VYRHANDLE_EVENT = 11;
constexpr int32_t VYRHANDLE_MIXER = 17;
constexpr int32_t VYRHANDLE_NOTIFY_ICON = 18;
constexpr int32_t VYRHANDLE_PROFILER = 19;
constexpr int32_t VYRHANDLE_INSTANCE_ID = 20;
constexpr int32_t VYRHANDLE_TOOLTIP = 21;
constexpr int32_t VYRHANDLE_SOUND_RECORDING = 22;
constexpr int32_t VYRHANDLE_SOUND_INFO = 23;
constexpr int32_t VYRHANDLE_MELODY = 25;
constexpr int32_t VYRHANDLE_WINDOW = 26;
constexpr int32_t VYRHANDLE_DOWNLOAD = 27;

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

// ---- constructors by kind ----
// A handle over a shared native record: the record keeps a reference to it (dropped with the
// record's own reference), the identity is the record's address. Null for an empty record.
CVYRDispatchEx* VYRCreateSharedHandleObject(HWND owner, int32_t typeCode,
                                            const std::shared_ptr<void>& record);
// The shared record behind a live handle of that type, or empty.
std::shared_ptr<void> VYRHandleSharedRecord(const VYRHandleRef& handle, int32_t typeCode);

// Each appends a handle object to the list (VT_NULL when it could not be made) and returns 1.
int JSArrayAddSoundPlaybackHandle(VYRJSArray* list, std::shared_ptr<void> playback, HWND window);
int JSArrayAddSoundRecordingHandle(VYRJSArray* list, std::shared_ptr<void> recording,
                                   HWND window);
int JSArrayAddMelodyHandle(VYRJSArray* list, std::shared_ptr<void> melody, HWND window);
// `serial` is the window record's serial, read back as "Id".
int JSArrayAddWindowHandle(VYRJSArray* list, std::shared_ptr<void> windowRecord, HWND window,
                           uint32_t serial);
// The download object gets one reference for the handle, released with the record.
int JSArrayAddDownloadHandle(IUnknown* download, VYRJSArray* list);
int JSArrayAddNotifyIconHandle(void* icon, HWND containerWindow, VYRJSArray* list);
// Each sets the VARIANT to the handle object (VT_NULL when it could not be made); returns
// whether a VARIANT was given.
int VariantSetSoundPlaybackHandle(VARIANT* value, std::shared_ptr<void> playback, HWND window);
int VariantSetMelodyHandle(VARIANT* value, std::shared_ptr<void> melody, HWND window);

// A tooltip's handle: owner the tooltip window, object and identity the tool record, the
// container's browser host child (control id 2000 of its top-level window) and the container
// kept; the record joins the tooltip list until its native side is released.
CVYRDispatchEx* CreateTooltipHandleObject(void* toolRecord, HWND tooltipWindow, uint32_t options,
                                          VYRContainerRef container);
std::vector<VYRHandleRef> VYRTooltipHandles();
