// Handle records, their registration counts and name table, and the "VYRHandle" class. The
// count table is keyed by (type, identity); the name table compares names without letter case
// and holds its own reference to each named record.
#include "script/handles.h"

#include <cstdio>
#include <map>
#include <strings.h>

#include "platform/kernel.h"

namespace {

struct NoCase {
  bool operator()(const std::string& a, const std::string& b) const {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
  }
};

std::mutex gCountLock;
std::map<std::pair<int32_t, uintptr_t>, int32_t> gCounts;
std::mutex gNameLock;
std::map<std::string, VYRHandleRef, NoCase> gNames;
std::mutex gReleaserLock;
std::map<int32_t, VYRHandleReleaser> gReleasers;
std::map<int32_t, VYRHandleReleaser> gOwnReleasers;

struct HandlePayload {
  VYRHandleRef handle;
};

HRESULT VYRHandleInvoke(CVYRDispatchEx* object, DISPID id, LCID, WORD flags, DISPPARAMS*,
                        VARIANT* result, EXCEPINFO*, IServiceProvider*) {
  if (object->lifecycle & DEXS_CONSTRUCTING) {
    object->payload = new HandlePayload;
    VYRRegisterMember(object, 1, u"Id", VYRMEMBER_VALUE, 1);
    VYRRegisterMember(object, 2, u"Value", VYRMEMBER_METHOD, 1);
    VYRRegisterMember(object, 3, u"Cancel", VYRMEMBER_METHOD, 1);
    return S_OK;
  }
  auto* payload = static_cast<HandlePayload*>(object->payload);
  if (object->lifecycle & DEXS_DESTROYING) {
    if (payload->handle) VYRHandleDestroy(false, payload->handle);
    delete payload;
    object->payload = nullptr;
    return S_OK;
  }
  if (flags & DISPATCH_CONSTRUCT) return DISP_E_EXCEPTION;
  VYRHandleRef handle = payload ? payload->handle : nullptr;
  switch (id) {
    case 1:
      if (!(flags & DISPATCH_PROPERTYGET)) return DISP_E_MEMBERNOTFOUND;
      if (result) {
        VariantInit(result);
        if (handle && handle->typeCode != 0) {
          result->vt = VT_UI4;
          result->ulVal = static_cast<ULONG>(handle->object);
        }
      }
      return S_OK;
    case 2:
      // Timer intervals live with the timer methods; other types give nothing.
      if (!(flags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD))) return DISP_E_MEMBERNOTFOUND;
      if (result) VariantInit(result);
      return S_OK;
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

void ReleaseOwnReference(VYRHANDLE* handle) {
  if (handle->ownReferenceReleased.exchange(true)) return;
  VYRHandleReleaser releaser = nullptr;
  {
    std::lock_guard<std::mutex> guard(gReleaserLock);
    auto it = gOwnReleasers.find(handle->kind);
    if (it != gOwnReleasers.end()) releaser = it->second;
  }
  if (releaser) releaser(handle);
}

}  // namespace

void VYRSetHandleReleaser(int32_t typeCode, VYRHandleReleaser releaser) {
  std::lock_guard<std::mutex> guard(gReleaserLock);
  gReleasers[typeCode] = releaser;
}

void VYRSetHandleOwnReferenceReleaser(int32_t typeCode, VYRHandleReleaser releaser) {
  std::lock_guard<std::mutex> guard(gReleaserLock);
  gOwnReleasers[typeCode] = releaser;
}

int32_t VYRHandleAdjustCount(int32_t delta, const VYRHandleRef& handle) {
  if (!handle) return 0;
  std::lock_guard<std::mutex> guard(gCountLock);
  auto key = std::make_pair(handle->typeCode.load(), handle->identity);
  int32_t count = (gCounts[key] += delta);
  if (count <= 0) gCounts.erase(key);
  return count;
}

VYRHandleRef VYRHandleFindByName(const char* name) {
  if (!name || !*name) return nullptr;
  std::lock_guard<std::mutex> guard(gNameLock);
  auto it = gNames.find(name);
  if (it == gNames.end() || it->second->typeCode == 0) return nullptr;
  return it->second;
}

VYRHandleRef VYRHandleSetName(const char* name, const VYRHandleRef& handle) {
  if (!handle || !name) return handle;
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
  if (name && *name) VYRHandleSetName(name, handle);
  CVYRDispatchEx* made = CVYRDispatchEx::Create(u"VYRHandle", nullptr, VYRFindMemberAdapter,
                                                VYRHandleInvoke, DEXF_NAMED);
  static_cast<HandlePayload*>(made->payload)->handle = handle;
  VYRHandleAdjustCount(1, handle);
  return made;
}

int VYRHandleDestroy(bool force, const VYRHandleRef& handle) {
  if (!handle) return 0;
  int32_t type = handle->typeCode.load();
  if (type == 0) {
    ReleaseOwnReference(handle.get());
    return 0;
  }
  bool release = force || VYRHandleAdjustCount(-1, handle) < 1;
  if (release) {
    // Only one destroy wins the release, whatever threads race here.
    if (!handle->typeCode.compare_exchange_strong(type, 0)) return 0;
    if (!handle->name.empty()) {
      std::lock_guard<std::mutex> guard(gNameLock);
      auto it = gNames.find(handle->name);
      if (it != gNames.end() && it->second == handle) gNames.erase(it);
    }
    if (force) {
      // The count of (type, identity) goes with the native thing, so that a recycled
      // identity (a reused socket number) starts counting afresh.
      std::lock_guard<std::mutex> guard(gCountLock);
      gCounts.erase(std::make_pair(type, handle->identity));
    }
    VYRHandleReleaser releaser = nullptr;
    {
      std::lock_guard<std::mutex> guard(gReleaserLock);
      auto it = gReleasers.find(type);
      if (it != gReleasers.end()) releaser = it->second;
    }
    if (releaser) releaser(handle.get());
  }
  ReleaseOwnReference(handle.get());
  return 1;
}

VYRHandleRef VYRHandleFromVariant(const VARIANT& value) {
  CVYRDispatchEx* object = VariantToVYRDispatchEx(value);
  VYRHandleRef handle;
  if (object && object->HasName(u"VYRHandle") && object->payload) {
    handle = static_cast<HandlePayload*>(object->payload)->handle;
    if (handle && handle->typeCode == 0) handle = nullptr;
  }
  if (object) object->Release();
  return handle;
}

bool VYRHandleObjectIsValid(CVYRDispatchEx* object) {
  if (!object || !object->HasName(u"VYRHandle") || !object->payload) return false;
  VYRHandleRef handle = static_cast<HandlePayload*>(object->payload)->handle;
  return handle && handle->typeCode != 0;
}
