// Member access between containers: the declarations that "Define" makes on objects with scope
// members, and the check that object scopes apply to every call from another container. A call
// that is refused always looks the same to its caller, whatever the reason.
#pragma once

#include "script/dispatch_ex.h"
#include "script/script_container.h"

// The declaration behind "Define": "#friend" (any letter case) with a container object makes
// that container a friend of the object; any other name gets the access flags of the
// declaration text ("private", "public", " r", "exclusive", "notify"). 1 when a declaration or
// friend was stored, else 0.
int DefineScopeMember(CVYRDispatchEx* object, const char16_t* name, const VARIANT& declaration);

// The access token check of a refused call (the container's token list lives with the
// container object): true when a token of `caller` grants `requestedRights` (and loses a use).
using VYRAccessTokenCheck = bool (*)(const VYRContainerRef& caller, uint32_t requestedRights);
void VYRSetAccessTokenCheck(VYRAccessTokenCheck check);

// S_OK when `caller` may make the call (`callFlags` the invoke flags) to member `id` of an
// object owned by `owner`; DISP_E_EXCEPTION when refused. For an exclusive member `exclusive`
// receives its auto-reset event (else null); `uses` receives the declaration's use count.
HRESULT CheckScopeAccess(CVYRDispatchEx* object, DISPID id, WORD callFlags,
                         uint32_t requestedRights, const VYRContainerRef& owner,
                         const VYRContainerRef& caller, HANDLE* exclusive = nullptr,
                         uint32_t* uses = nullptr);

// Adds `friendId` to the containers whose calls count as inside `container`.
void VYRAddContainerFriend(const VYRContainerRef& container, uint32_t friendId);
