// Handle records, their registration counts and name table, and the "VYRHandle" class. The
// count table is keyed by (type, identity); the name table compares names without letter case
// and holds its own reference to each named record.
#include "script/handles.h"

#include <cstdio>
#include <map>

#include "platform/kernel.h"
#include "platform/text.h"

namespace {

// Orders the name table without letter case. Two names of which neither sorts before the other
// count as one key, so "Main" and "MAIN" reach the same entry.
struct NoCase {
  bool operator()(const std::string& a, const std::string& b) const {
    return platform::CompareNoCase(a, b) < 0;
  }
};

// Guards gCounts and gGenerations. It is not recursive, so a caller of CurrentGeneration,
// Outlived, IsLive or VYRHandleAdjustCount must not hold it.
std::mutex gCountLock;
std::map<std::pair<int32_t, uintptr_t>, int32_t> gCounts;
std::map<std::pair<int32_t, uintptr_t>, uint32_t> gGenerations;  // raised by forced destroys
// Guards gNames. Here it is released before gCountLock is taken, so the two are not nested; code
// that nests them has to settle one order first.
std::mutex gNameLock;
std::map<std::string, VYRHandleRef, NoCase> gNames;
// Guards all four callback tables below, not just the first.
std::mutex gReleaserLock;
std::map<int32_t, VYRHandleReleaser> gReleasers;
std::map<int32_t, VYRHandleReleaser> gOwnReleasers;
std::map<int32_t, VYRHandleValueReader> gValueReaders;
std::map<int32_t, VYRHandleCanceller> gCancellers;
std::mutex gTooltipLock;
std::vector<VYRHandleRef> gTooltips;

// A pair without an entry reads as generation 0; an entry appears with the first forced destroy
// that has a releaser.
uint32_t CurrentGeneration(int32_t type, uintptr_t identity) {
  std::lock_guard<std::mutex> guard(gCountLock);
  auto it = gGenerations.find(std::make_pair(type, identity));
  return it == gGenerations.end() ? 0 : it->second;
}

// A record whose native thing was already released through another record of the same
// (type, identity): the identity may by now name a new thing (a reused socket number).
bool Outlived(const VYRHANDLE& handle) {
  // A record made at generation 0 is over once a forced destroy raises the pair to 1, while a
  // record made after that starts at 1 and matches. The key uses kind because typeCode turns 0 on
  // release.
  return handle.generation != CurrentGeneration(handle.kind, handle.identity);
}

bool IsLive(const VYRHANDLE& handle) { return handle.typeCode != 0 && !Outlived(handle); }

// Returns the callback by value, so the lock is gone before the caller runs it and a callback may
// itself install another. An installed null reads the same as no entry.
template <typename T>
T Lookup(const std::map<int32_t, T>& table, int32_t typeCode) {
  std::lock_guard<std::mutex> guard(gReleaserLock);
  auto it = table.find(typeCode);
  return it == table.end() ? nullptr : it->second;
}

// The script object's share in the record. The name table, the tooltip list and callers can hold
// further references, so the record may outlive the object.
struct HandlePayload {
  VYRHandleRef handle;
};

HRESULT VYRHandleInvoke(CVYRDispatchEx* object, DISPID id, LCID, WORD flags, DISPPARAMS*,
                        VARIANT* result, EXCEPINFO*, IServiceProvider*) {
  // Create must have come through here before it returns, because VYRCreateHandleObject then
  // stores the record in this still empty payload.
  if (object->lifecycle & DEXS_CONSTRUCTING) {
    object->payload = new HandlePayload;
    VYRRegisterMember(object, 1, u"Id", VYRMEMBER_VALUE, 1);
    VYRRegisterMember(object, 2, u"Value", VYRMEMBER_METHOD, 1);
    VYRRegisterMember(object, 3, u"Cancel", VYRMEMBER_METHOD, 1);
    return S_OK;
  }
  auto* payload = static_cast<HandlePayload*>(object->payload);
  if (object->lifecycle & DEXS_DESTROYING) {
    // The end of a script object is an unforced destroy: it gives back the one count taken in
    // VYRCreateHandleObject, and the native thing goes when no count is left.
    if (payload->handle) VYRHandleDestroy(false, payload->handle);
    delete payload;
    object->payload = nullptr;
    return S_OK;
  }
  if (flags & DISPATCH_CONSTRUCT) return DISP_E_EXCEPTION;
  // This copy keeps the record alive for the whole call, even if a callback drops the object's own
  // share.
  VYRHandleRef handle = payload ? payload->handle : nullptr;
  switch (id) {
    case 1:
      if (!(flags & DISPATCH_PROPERTYGET)) return DISP_E_MEMBERNOTFOUND;
      if (result) {
        VariantInit(result);
        // After release or a forced destroy elsewhere, "Id" still succeeds but leaves the result
        // empty.
        if (handle && IsLive(*handle)) {
          result->vt = VT_UI4;
          result->ulVal = handle->kind == VYRHANDLE_WINDOW ? handle->serial
                                                           : static_cast<ULONG>(handle->object);
        }
      }
      return S_OK;
    case 2: {
      if (!(flags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD))) return DISP_E_MEMBERNOTFOUND;
      if (result) VariantInit(result);
      // Tests kind and not typeCode, since typeCode is 0 after release and a timer that is gone
      // still has to take the path that starts from 0.
      if (!handle || handle->kind != VYRHANDLE_TIMER) return S_OK;  // nothing for others
      VARIANT value;
      VariantFromULong(&value, 0);  // a timer that no longer exists
      if (VYRHandleValueReader reader = Lookup(gValueReaders, VYRHANDLE_TIMER)) {
        reader(handle.get(), &value);
      }
      if (result) {
        *result = value;
      } else {
        VariantClear(&value);
      }
      return S_OK;
    }
    case 3: {
      if (!(flags & DISPATCH_METHOD) || !handle || handle->kind != VYRHANDLE_DOWNLOAD) {
        return DISP_E_MEMBERNOTFOUND;
      }
      if (VYRHandleCanceller cancel = Lookup(gCancellers, VYRHANDLE_DOWNLOAD)) {
        cancel(handle.get());
      }
      if (result) {
        // The answer is an array holding a single 0, whether or not a canceller is installed.
        VYRJSArray answer;
        JSArrayInsertUInt(&answer, 0, kJSArrayAppend);
        JSArrayToVariant(&answer, result);
      }
      return S_OK;
    }
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

void ReleaseOwnReference(VYRHANDLE* handle) {
  // The exchange lets one caller through, so repeated or racing destroys drop the held references
  // once. The type's own releaser runs first, while shared, container and download are still set.
  if (handle->ownReferenceReleased.exchange(true)) return;
  VYRHandleReleaser releaser = Lookup(gOwnReleasers, handle->kind);
  if (releaser) releaser(handle);
  handle->shared.reset();
  handle->container.reset();
  if (IUnknown* download = handle->download) {
    // Cleared before Release, so that code reached from Release cannot find the old pointer in the
    // record.
    handle->download = nullptr;
    download->Release();
  }
}

void ForgetTooltip(VYRHANDLE* handle) {
  std::lock_guard<std::mutex> guard(gTooltipLock);
  for (auto it = gTooltips.begin(); it != gTooltips.end(); ++it) {
    if (it->get() == handle) {
      gTooltips.erase(it);
      return;
    }
  }
}

// Uses up the caller's reference on both paths: the list takes its own on insertion, and without a
// list the new object is simply let go, which undoes its count.
int AppendHandle(VYRJSArray* list, CVYRDispatchEx* object) {
  if (!list) {
    if (object) object->Release();
    return 0;
  }
  JSArrayInsertDispatch(list, object, kJSArrayAppend);  // null appends VT_NULL
  if (object) object->Release();
  return 1;
}

int SetHandleVariant(VARIANT* value, CVYRDispatchEx* object) {
  if (!value) {
    if (object) object->Release();
    return 0;
  }
  // Initialises without clearing, so whatever the VARIANT held before is not freed; the caller
  // passes one that owns nothing.
  VariantInit(value);
  if (object) {
    value->vt = VT_DISPATCH;
    value->pdispVal = object;  // the creation's reference goes to the VARIANT
  } else {
    value->vt = VT_NULL;
  }
  return 1;
}

// Casts without checking the object's name, so it is for objects just made by
// VYRCreateHandleObject. VYRHandleFromVariant is the checked way in for script values.
VYRHandleRef HandleOf(CVYRDispatchEx* object) {
  return object && object->payload ? static_cast<HandlePayload*>(object->payload)->handle
                                   : nullptr;
}

}  // namespace

void VYRSetHandleReleaser(int32_t typeCode, VYRHandleReleaser releaser) {
  // A later call for the same type code replaces the earlier releaser.
  std::lock_guard<std::mutex> guard(gReleaserLock);
  gReleasers[typeCode] = releaser;
}

void VYRSetHandleOwnReferenceReleaser(int32_t typeCode, VYRHandleReleaser releaser) {
  std::lock_guard<std::mutex> guard(gReleaserLock);
  gOwnReleasers[typeCode] = releaser;
}

void VYRSetHandleValueReader(int32_t typeCode, VYRHandleValueReader reader) {
  std::lock_guard<std::mutex> guard(gReleaserLock);
  gValueReaders[typeCode] = reader;
}

bool VYRHandleValueReaderInstalled(int32_t typeCode) { return Lookup(gValueReaders, typeCode) != nullptr; }

void VYRSetHandleCanceller(int32_t typeCode, VYRHandleCanceller canceller) {
  std::lock_guard<std::mutex> guard(gReleaserLock);
  gCancellers[typeCode] = canceller;
}

int32_t VYRHandleAdjustCount(int32_t delta, const VYRHandleRef& handle) {
  if (!handle) return 0;
  std::lock_guard<std::mutex> guard(gCountLock);
  // The key uses the current typeCode, which is 0 after release, so counts have to change before a
  // destroy swaps it.
  auto key = std::make_pair(handle->typeCode.load(), handle->identity);
  int32_t count = (gCounts[key] += delta);
  // Two records of one socket give a count of 2. The first unforced destroy returns 1 and the
  // second returns 0, which removes the entry and tells VYRHandleDestroy to release.
  if (count <= 0) gCounts.erase(key);
  return count;
}

VYRHandleRef VYRHandleFindByName(const char* name) {
  if (!name || !*name) return nullptr;
  VYRHandleRef found;
  {
    std::lock_guard<std::mutex> guard(gNameLock);
    auto it = gNames.find(name);
    if (it == gNames.end() || it->second->typeCode == 0) return nullptr;
    found = it->second;
  }
  // The generation is checked after gNameLock is released, because IsLive takes gCountLock.
  return IsLive(*found) ? found : nullptr;
}

VYRHandleRef VYRHandleSetName(const char* name, const VYRHandleRef& handle) {
  if (!handle || !name) return handle;
  // Set even when another record already holds the name, so a record's name does not prove that
  // the table points to it; VYRHandleDestroy compares the entry before erasing.
  handle->name = name;
  bool added = false;
  {
    std::lock_guard<std::mutex> guard(gNameLock);
    auto it = gNames.find(name);
    if (it == gNames.end() || it->second->typeCode == 0) {
      gNames[name] = handle;  // a name that is taken keeps its first record
      added = true;
    }
  }
  // The table's reference counts as a registration. A named handle therefore starts at 2, falls to
  // 1 when its script object goes, and keeps its native thing until a forced destroy.
  if (added) VYRHandleAdjustCount(1, handle);
  return handle;
}

CVYRDispatchEx* VYRCreateHandleObject(const char* name, HWND owner, int32_t typeCode,
                                      uintptr_t object, uintptr_t identity) {
  auto handle = std::make_shared<VYRHANDLE>();
  handle->owner = owner;
  handle->typeCode = typeCode;
  handle->kind = typeCode;
  handle->object = object;
  handle->identity = identity;
  handle->creatingThread = GetCurrentThreadId();
  // Ties the record to the native thing that has this identity now. A later rise of the generation
  // ends this record but not its successors.
  handle->generation = CurrentGeneration(typeCode, identity);
  if (name && *name) VYRHandleSetName(name, handle);
  CVYRDispatchEx* made = CVYRDispatchEx::Create(u"VYRHandle", nullptr, VYRFindMemberAdapter,
                                                VYRHandleInvoke, DEXF_NAMED);
  static_cast<HandlePayload*>(made->payload)->handle = handle;
  VYRHandleAdjustCount(1, handle);
  return made;
}

// Returns 1 when this call gave up a count or released the native thing, and 0 for a null, already
// released or outlived record or a lost race.
int VYRHandleDestroy(bool force, const VYRHandleRef& handle) {
  if (!handle) return 0;
  int32_t type = handle->typeCode.load();
  if (type == 0) {
    ReleaseOwnReference(handle.get());
    return 0;
  }
  // The count is left alone here: the forced destroy erased the old one, and lowering it now would
  // take a registration from a new thing with the same identity.
  if (Outlived(*handle)) {
    // Its native thing was released by a forced destroy of another record: never again.
    if (handle->typeCode.compare_exchange_strong(type, 0) && !handle->name.empty()) {
      std::lock_guard<std::mutex> guard(gNameLock);
      auto it = gNames.find(handle->name);
      if (it != gNames.end() && it->second == handle) gNames.erase(it);
    }
    ReleaseOwnReference(handle.get());
    return 0;
  }
  // A forced destroy skips the count, which is erased further down instead of lowered.
  bool release = force || VYRHandleAdjustCount(-1, handle) < 1;
  if (release) {
    // Only one destroy wins the release, whatever threads race here.
    if (!handle->typeCode.compare_exchange_strong(type, 0)) return 0;
    if (!handle->name.empty()) {
      std::lock_guard<std::mutex> guard(gNameLock);
      auto it = gNames.find(handle->name);
      // The entry may belong to another record that took the name first, so it goes only if it is
      // this one.
      if (it != gNames.end() && it->second == handle) gNames.erase(it);
    }
    VYRHandleReleaser releaser = Lookup(gReleasers, type);
    if (force) {
      // The count of (type, identity) goes with the native thing, so that a recycled
      // identity (a reused socket number) starts counting afresh; when the thing itself is
      // released here, the other records of it are over too.
      std::lock_guard<std::mutex> guard(gCountLock);
      auto key = std::make_pair(type, handle->identity);
      gCounts.erase(key);
      // Without a releaser the generation stays, so other records of the pair remain live.
      if (releaser) ++gGenerations[key];
    }
    // Runs with none of this file's locks held and typeCode already 0, so a releaser that comes
    // back to destroy this record gets 0 and does not release twice.
    if (releaser) releaser(handle.get());
    if (type == VYRHANDLE_TOOLTIP) ForgetTooltip(handle.get());
  }
  // Reached also when other counts keep the native thing alive: this record gives up its shared
  // record, container or download, while the releaser waits for the last count.
  ReleaseOwnReference(handle.get());
  return 1;
}

VYRHandleRef VYRHandleFromVariant(const VARIANT& value) {
  CVYRDispatchEx* object = VariantToVYRDispatchEx(value);
  VYRHandleRef handle;
  // The name is checked before the cast, since the payload of another kind of object has another
  // layout.
  if (object && object->HasName(u"VYRHandle") && object->payload) {
    handle = static_cast<HandlePayload*>(object->payload)->handle;
    if (handle && !IsLive(*handle)) handle = nullptr;
  }
  if (object) object->Release();
  return handle;
}

bool VYRHandleObjectIsValid(CVYRDispatchEx* object) {
  if (!object || !object->HasName(u"VYRHandle") || !object->payload) return false;
  VYRHandleRef handle = static_cast<HandlePayload*>(object->payload)->handle;
  return handle && IsLive(*handle);
}

// ---- constructors by kind ----

CVYRDispatchEx* VYRCreateSharedHandleObject(HWND owner, int32_t typeCode,
                                            const std::shared_ptr<void>& record) {
  if (!record) return nullptr;
  auto identity = reinterpret_cast<uintptr_t>(record.get());
  CVYRDispatchEx* object = VYRCreateHandleObject(nullptr, owner, typeCode, identity, identity);
  // Holding the shared record keeps its address from being reused, so the identity stays unique
  // until the own reference goes.
  if (VYRHandleRef handle = HandleOf(object)) handle->shared = record;
  return object;
}

std::shared_ptr<void> VYRHandleSharedRecord(const VYRHandleRef& handle, int32_t typeCode) {
  // Both tests are needed: typeCode is 0 after a release, while an unforced destroy with counts
  // left drops the shared record and leaves typeCode set.
  if (!handle || handle->typeCode != typeCode || handle->ownReferenceReleased) return nullptr;
  return handle->shared;
}

int JSArrayAddSoundPlaybackHandle(VYRJSArray* list, std::shared_ptr<void> playback, HWND window) {
  return AppendHandle(list, VYRCreateSharedHandleObject(window, VYRHANDLE_SOUND_PLAYBACK, playback));
}

int JSArrayAddSoundRecordingHandle(VYRJSArray* list, std::shared_ptr<void> recording,
                                   HWND window) {
  return AppendHandle(list,
                      VYRCreateSharedHandleObject(window, VYRHANDLE_SOUND_RECORDING, recording));
}

int JSArrayAddMelodyHandle(VYRJSArray* list, std::shared_ptr<void> melody, HWND window) {
  return AppendHandle(list, VYRCreateSharedHandleObject(window, VYRHANDLE_MELODY, melody));
}

int JSArrayAddWindowHandle(VYRJSArray* list, std::shared_ptr<void> windowRecord, HWND window,
                           uint32_t serial) {
  CVYRDispatchEx* object = VYRCreateSharedHandleObject(window, VYRHANDLE_WINDOW, windowRecord);
  if (VYRHandleRef handle = HandleOf(object)) handle->serial = serial;
  return AppendHandle(list, object);
}

int JSArrayAddDownloadHandle(IUnknown* download, VYRJSArray* list) {
  CVYRDispatchEx* object = nullptr;
  if (download) {
    auto address = reinterpret_cast<uintptr_t>(download);
    object = VYRCreateHandleObject(nullptr, nullptr, VYRHANDLE_DOWNLOAD, address, address);
    if (VYRHandleRef handle = HandleOf(object)) {
      // Balanced by the Release in ReleaseOwnReference, so it is taken only when there is a record
      // to hold it.
      download->AddRef();
      handle->download = download;
    }
  }
  return AppendHandle(list, object);
}

int JSArrayAddNotifyIconHandle(void* icon, HWND containerWindow, VYRJSArray* list) {
  CVYRDispatchEx* object = nullptr;
  if (icon) {
    auto address = reinterpret_cast<uintptr_t>(icon);
    object = VYRCreateHandleObject(nullptr, containerWindow, VYRHANDLE_NOTIFY_ICON, address, address);
  }
  return AppendHandle(list, object);
}

int VariantSetSoundPlaybackHandle(VARIANT* value, std::shared_ptr<void> playback, HWND window) {
  return SetHandleVariant(
      value, VYRCreateSharedHandleObject(window, VYRHANDLE_SOUND_PLAYBACK, playback));
}

int VariantSetMelodyHandle(VARIANT* value, std::shared_ptr<void> melody, HWND window) {
  return SetHandleVariant(value, VYRCreateSharedHandleObject(window, VYRHANDLE_MELODY, melody));
}

namespace {

BOOL FindBrowserHost(HWND child, LPARAM found) {
  if (GetWindowLongPtrA(child, GWL_ID) == 2000) {
    *reinterpret_cast<HWND*>(found) = child;
    // FALSE ends the enumeration at the first match; without one, the caller's HWND stays null.
    return FALSE;
  }
  return TRUE;
}

}  // namespace

CVYRDispatchEx* CreateTooltipHandleObject(void* toolRecord, HWND tooltipWindow, uint32_t options,
                                          VYRContainerRef container) {
  if (!toolRecord) return nullptr;
  auto address = reinterpret_cast<uintptr_t>(toolRecord);
  HWND containerWindow = container ? container->window : nullptr;
  CVYRDispatchEx* object =
      VYRCreateHandleObject(nullptr, containerWindow, VYRHANDLE_TOOLTIP, address, address);
  VYRHandleRef handle = HandleOf(object);
  if (!handle) return object;
  // Replaces the container window given at creation, which from here on is reached through the
  // kept container.
  handle->owner = tooltipWindow;
  HWND host = nullptr;
  if (containerWindow) {
    HWND top = GetAncestorRoot(containerWindow);
    EnumChildWindows(top ? top : containerWindow, FindBrowserHost, reinterpret_cast<LPARAM>(&host));
  }
  handle->control = host;
  handle->container = std::move(container);
  handle->options = options;
  std::lock_guard<std::mutex> guard(gTooltipLock);
  // Keeps the record alive but adds no count, so it does not delay the release; ForgetTooltip
  // takes it out when that happens.
  gTooltips.push_back(handle);
  return object;
}

std::vector<VYRHandleRef> VYRTooltipHandles() {
  std::lock_guard<std::mutex> guard(gTooltipLock);
  // A copy, so callers can walk it without the lock while tooltips come and go. Its records stay
  // valid memory but may be released meanwhile.
  return gTooltips;
}
