// The per-container "VYRCC" script object: its member names, the name lookup that hides all
// but two names from containers without the "vyr" window flag, and the order in which a call
// travels through the method groups. Groups plug in by registration; one that is not built
// answers DISP_E_MEMBERNOTFOUND like an unknown member.
#pragma once

#include <functional>
#include <string>

#include "platform/dispatch.h"

namespace vyr::host {
class BrowserContainer;
}

namespace vyr::services {

constexpr DISPID VYRDISPID_GETVERSION = 1000;
constexpr DISPID VYRDISPID_GETENVIRONMENTDATA = 10000;

// Method groups in chain order.
enum VYRCCGroup {
  kGroupContainerLevel = 1, kGroupObjectIds, kGroupUserInterface, kGroupBrowser, kGroupWindows,
  kGroupFiles, kGroupSound, kGroupTcp, kGroupUdpPort, kGroupCount = 9,
};

// A group's handler: the method-handler call with the container whose object was called.
using VYRCCGroupInvoke = std::function<HRESULT(vyr::host::BrowserContainer* container, DISPID id, WORD flags,
                                               DISPPARAMS* params, VARIANT* result)>;
void VYRCCRegisterGroup(VYRCCGroup group, VYRCCGroupInvoke invoke);
// The object's own methods (own DISPIDs with a handler) plug in the same way.
void VYRCCRegisterOwnMethods(VYRCCGroupInvoke invoke);

// Creates the object for a container (one reference for the caller).
IDispatchEx* VYRCreateCCObject(vyr::host::BrowserContainer* container);
// Installs VYRCreateCCObject as the hosting layer's script-object factory and registers the
// container-level group.
void VYRCCInstallScriptObject();
// Number of names the object's member table holds.
size_t VYRCCMemberCount();

// How VYRCCExit ends the container; tests replace it. Default: the container's orderly exit,
// or the immediate one with flag 0x80000000.
using VYRCCExitHandler = std::function<void(int code, bool immediately)>;
void VYRCCSetExitHandler(VYRCCExitHandler handler);

// Conversions every method uses (arguments in script order; index 0 is the first).
UINT ArgCount(const DISPPARAMS* params);
const VARIANT* ScriptArg(const DISPPARAMS* params, UINT index);
int32_t VariantToInteger(const VARIANT* value);
std::string VariantToAnsi(const VARIANT* value);
bool VariantToBoolean(const VARIANT* value);
void SetResultInt(VARIANT* result, int32_t value);

}  // namespace vyr::services
