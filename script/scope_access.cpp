// "Define" declarations and the access check of calls between containers. Declarations live in
// the object's member table under its lock; the check reads them and the friend lists and
// never calls out while it holds a lock.
#include "script/scope_access.h"

#include <algorithm>
#include <atomic>
#include <string>

#include "core/runtime/records.h"
#include "core/runtime/variants.h"
#include "platform/bstr.h"
#include "platform/kernel.h"

namespace {

// Decides whether a script call from one container may reach a member of an object that another
// container owns, and stores the rules for that decision. DefineScopeMember writes access flags,
// exclusive events and friend ids into the object's MemberTable, while VYRAddContainerFriend
// writes friend ids into the container itself. CheckScopeAccess reads both places, sorts the
// caller into inside or outside, tests the flags for that side and turns to the check in
// gTokenCheck last. The table lock and a container's friendsLock are held one after the other, not
// together.
std::atomic<VYRAccessTokenCheck> gTokenCheck{nullptr};

// Folds ASCII letters alone. The loop stops at the shorter text and the last test needs both to
// have ended, so "#FRIEND" equals "#friend" but "#friends" does not.
bool EqualsIgnoringCase(const char16_t* text, const char* ascii) {
  for (; *text && *ascii; ++text, ++ascii) {
    char16_t a = *text;
    if (a >= u'A' && a <= u'Z') a = static_cast<char16_t>(a - u'A' + u'a');
    char b = *ascii;
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != static_cast<char16_t>(b)) return false;
  }
  return *text == 0 && *ascii == 0;
}

// The live container that a container object stands for: the container of its owner window.
VYRContainerRef ContainerOfObject(const VARIANT& value) {
  CVYRDispatchEx* object = VariantToVYRDispatchEx(value);
  if (!object) return nullptr;
  // The owner window is read from the object, so the lookup has to come before Release. An object
  // without an owner window stands for no container.
  VYRContainerRef container = object->owner ? VYRScriptContainerFromWindow(object->owner) : nullptr;
  object->Release();
  return container;
}

bool IsFriendOf(const VYRContainerRef& owner, uint32_t id) {
  if (!owner) return false;
  std::lock_guard<std::mutex> guard(owner->friendsLock);
  return std::find(owner->friends.begin(), owner->friends.end(), id) != owner->friends.end();
}

}  // namespace

int DefineScopeMember(CVYRDispatchEx* object, const char16_t* name, const VARIANT& declaration) {
  if (!object || !name || !*name) return 0;
  if (EqualsIgnoringCase(name, "#friend")) {
    VYRContainerRef container = ContainerOfObject(declaration);
    if (!container) return 0;
    std::lock_guard<std::recursive_mutex> guard(object->table->lock);
    auto& friends = object->table->friends;
    if (std::find(friends.begin(), friends.end(), container->id) == friends.end()) {
      friends.push_back(container->id);
    }
    return 1;
  }
  char* text = VariantToString(declaration);
  std::string words = text ? text : "";
  MemFree(text);
  uint32_t access = ParseMemberModifiers(words.c_str(), "private") |
                    ParseMemberModifiers(words.c_str(), "public");
  BSTR member = SysAllocString(name);
  DISPID id = DISPID_UNKNOWN;
  // The ensure flag adds a missing member, so a name can be declared before it has a value.
  HRESULT hr = object->GetDispID(member, fdexNameEnsure | fdexNameCaseSensitive, &id);
  SysFreeString(member);
  if (FAILED(hr) || id == DISPID_UNKNOWN) return 0;
  HANDLE event = nullptr;
  if (access & VYRACCESS_EXCLUSIVE) {
    // Made before the table is touched: when no event can be had, the earlier declaration stays as
    // it was.
    event = CreateEventA(nullptr, FALSE, TRUE, nullptr);  // auto-reset, free at first
    if (!event) return 0;
  }
  MemberTable& table = *object->table;
  std::lock_guard<std::recursive_mutex> guard(table.lock);
  auto found = table.declarations.find(id);
  uint32_t kind = found != table.declarations.end() ? found->second.kind : VYRMEMBER_VALUE;
  // Declaring a member again keeps its kind but restarts its use count at 0. Its former event goes
  // too, even when the new text is not exclusive.
  table.declarations[id] = MemberDeclaration{access, kind, 0};
  auto old = table.exclusiveEvents.find(id);
  if (old != table.exclusiveEvents.end()) {
    CloseHandle(old->second);
    table.exclusiveEvents.erase(old);
  }
  if (event) table.exclusiveEvents[id] = event;
  return 1;
}

void VYRSetAccessTokenCheck(VYRAccessTokenCheck check) { gTokenCheck = check; }

HRESULT CheckScopeAccess(CVYRDispatchEx* object, DISPID id, WORD callFlags,
                         uint32_t requestedRights, const VYRContainerRef& owner,
                         const VYRContainerRef& caller, HANDLE* exclusive, uint32_t* uses) {
  if (exclusive) *exclusive = nullptr;
  if (uses) *uses = 0;
  if (!object) return DISP_E_EXCEPTION;
  uint32_t access;
  bool friendOfObject = false;
  {
    MemberTable& table = *object->table;
    std::lock_guard<std::recursive_mutex> guard(table.lock);
    auto found = table.declarations.find(id);
    if (id == VYRDISPID_DEFINE) {
      access = VYRACCESS_PRIVATE | VYRACCESS_PRIVATE_READONLY;
    } else if (found != table.declarations.end()) {
      access = found->second.access;
      // Counted before the decision, so refused calls raise the count as well.
      ++found->second.uses;
      if (uses) *uses = found->second.uses;
      auto event = table.exclusiveEvents.find(id);
      if (exclusive && event != table.exclusiveEvents.end()) *exclusive = event->second;
    } else {
      access = table.defaultAccess;
    }
    if (caller) {
      friendOfObject = std::find(table.friends.begin(), table.friends.end(), caller->id) !=
                       table.friends.end();
    }
  }
  bool inside = false;
  if (caller) {
    // The owner itself, a trusted container, a friend of the object or a friend of the owner
    // counts as inside. A null caller is outside.
    inside = (owner && owner->id == caller->id) || (caller->flags & VYRCONTAINER_TRUSTED) ||
             friendOfObject || IsFriendOf(owner, caller->id);
  }
  bool write = (callFlags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
  bool allowed;
  if (inside) {
    // Inside callers are judged by the private bits alone, outside callers by the public ones.
    // With PRIVATE and PRIVATE_READONLY set, an inside read passes and an inside put is refused.
    allowed = (access & VYRACCESS_PRIVATE) && !(write && (access & VYRACCESS_PRIVATE_READONLY));
  } else {
    allowed = (access & VYRACCESS_PUBLIC) && !(write && (access & VYRACCESS_PUBLIC_READONLY));
  }
  // The token check runs only after a refusal, so a call that the flags already allow does not
  // spend a use of a token.
  if (!allowed && requestedRights != 0 && caller) {
    VYRAccessTokenCheck check = gTokenCheck.load();
    if (check && check(caller, requestedRights)) allowed = true;
  }
  if (!allowed && exclusive) *exclusive = nullptr;
  return allowed ? S_OK : DISP_E_EXCEPTION;
}

void VYRAddContainerFriend(const VYRContainerRef& container, uint32_t friendId) {
  if (!container || friendId == 0) return;
  std::lock_guard<std::mutex> guard(container->friendsLock);
  if (std::find(container->friends.begin(), container->friends.end(), friendId) ==
      container->friends.end()) {
    container->friends.push_back(friendId);
  }
}
