// The per-container "VYRCC" script object: a CVYRDispatchEx whose member table holds the
// 292 names of its own methods and its nine method groups, the name lookup that hides all but
// two names from containers without the "vyr" window flag, and the order in which a call
// travels down the groups. A group that is not built answers DISP_E_MEMBERNOTFOUND like an
// unknown member; a call never reaches a group for a detached container or a `new`.
#pragma once

#include <functional>
#include <string>

#include "platform/dispatch.h"
#include "script/dispatch_ex.h"

namespace vyr::host {
class BrowserContainer;
}

namespace vyr::services {

constexpr DISPID VYRDISPID_GETVERSION = 1000;
constexpr DISPID VYRDISPID_GETENVIRONMENTDATA = 10000;
// Built-in members, and no ambient properties: the object is the page's, not the browser's.
constexpr DWORD kVYRCCObjectFlags = DEXF_NAMED | DEXF_NO_AMBIENT;

// Method groups in chain order.
enum VYRCCGroup {
  kGroupContainerLevel = 1, kGroupObjectIds, kGroupUserInterface, kGroupBrowser, kGroupWindows,
  kGroupFiles, kGroupSound, kGroupTcp, kGroupUdpPort, kGroupCount = 9,
};

// A group is a method handler of the object: it answers its own DISPIDs and returns
// DISP_E_MEMBERNOTFOUND for every other one. While the object is constructed it is called
// once with all-null arguments and may register members then; the group's names are
// registered for it in any case, so that they resolve before the group is built.
void VYRCCRegisterGroup(VYRCCGroup group, VYRMethodHandler handler);
// The object's own methods (own DISPIDs with a handler) plug in the same way.
void VYRCCRegisterOwnMethods(VYRMethodHandler handler);

// True for a page address on the network (http, https, ftp) that is not the container's own
// content ("vyr:" or its local server): such a page resolves only the two names above.
bool VYRCCIsRemotePage(const std::string& url);

// The object's property handler and method handler.
HRESULT VYRCCGetIDsOfNames(CVYRDispatchEx* object, const char16_t* name, DWORD grfdex, DISPID* dispid);
HRESULT VYRCCInvoke(CVYRDispatchEx* object, DISPID dispid, LCID lcid, WORD flags, DISPPARAMS* params,
                    VARIANT* result, EXCEPINFO* error, IServiceProvider* caller);

// Creates the object for a container (one reference for the caller); null without one.
IDispatchEx* VYRCreateCCObject(vyr::host::BrowserContainer* container);
// Installs VYRCreateCCObject as the hosting layer's script-object factory and registers the
// container-level group.
void VYRCCInstallScriptObject();
// The container whose "VYRCC" object this is, while it lives and is attached; else null.
vyr::host::BrowserContainer* VYRCCContainerOf(const CVYRDispatchEx* object);
// Number of names a new object's member table holds.
size_t VYRCCMemberCount();

// How VYRCCExit ends the container: start-up installs VYRCCExitContainer (also used while none
// is set); tests replace it.
using VYRCCExitHandler = std::function<void(int code, bool immediately)>;
void VYRCCSetExitHandler(VYRCCExitHandler handler);
bool VYRCCExitHandlerInstalled();
// The container's orderly exit, or the immediate one with flag 0x80000000.
void VYRCCExitContainer(int code, bool immediately);

// Argument access for every method (script order; index 0 is the first script argument).
// By-reference VARIANTs are followed; a missing argument reads as empty.
UINT ArgCount(const DISPPARAMS* params);
const VARIANT* ScriptArg(const DISPPARAMS* params, UINT index);
int32_t ArgInteger(const DISPPARAMS* params, UINT index);
std::string ArgText(const DISPPARAMS* params, UINT index);  // ANSI; non-text values are empty
bool ArgBool(const DISPPARAMS* params, UINT index);
void SetResultInt(VARIANT* result, int32_t value);

}  // namespace vyr::services
