// What the container-level methods share between their files and with the tests:
// path arguments, the safe-URL list, memory-recycling settings, the VFS mount, the version
// look-up of a container executable, the machine identity, and the instance-identity
// methods (taking, giving up and finding an identity, and commands to other instances).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dispatch.h"
#include "script/dispatch_ex.h"

namespace vyr::services {

// A path argument with application macros and "vyr:" aliases resolved; canonicalised when
// asked ("vyr:" paths are left as they are). Empty for a non-text argument.
std::string ExpandedPathArg(const DISPPARAMS* params, UINT index, bool canonicalise);

// Adds a URL to, or removes it from, the list of URLs whose content skips the package check.
void VYRCCSetSafeURL(const std::string& url, bool add);

// Recycling limit (kilobytes, below 1: none) and interval (ms, below 1: timer stopped, else at
// least 1,000); and the per-container allowance (kilobytes), which also drops the limit.
void VYRCCApplyHeapRecycleInfo(int32_t limitKilobytes, int32_t intervalMs);
void VYRCCApplyHeapRecycleUnit(int32_t unitKilobytes);

// Opens a package with the empty password and mounts it as the application's package:
// 0 done, 104 no such file (nothing opened), 2 failed.
int32_t VYRCCMountPackage(const std::string& path, const std::string& subFolder, uint32_t mountFlags);

// The integers of the version resource of a container executable, in their fixed order
// (absent keys skipped); false when the file or resource is missing. Never loads the file.
bool VYRCCReadContainerVersion(const std::string& path, std::vector<int32_t>* values);
// The same integers from the resource's text ("[VYRCC]" section, "Key=value" lines).
void VYRCCParseContainerVersion(const std::string& text, std::vector<int32_t>* values);

// Stops in the debugger when one traces the process; otherwise nothing happens.
void VYRCCDebugBreakIfTraced();

// "%s.%08X": the first network adapter's address as 16 upper-case hex digits (8 bytes, zero
// padded; all zero without an adapter) and the serial of the system volume.
std::string VYRCCMachineID();
// The adapter address source; tests replace it. Default: the first non-loopback interface.
using VYRCCAdapterAddressSource = bool (*)(uint8_t address[8]);
void VYRCCSetAdapterAddressSource(VYRCCAdapterAddressSource source);

// The identity and message methods (1004 to 1007); DISP_E_MEMBERNOTFOUND for other DISPIDs.
HRESULT VYRCCIdentityMethodsInvoke(CVYRDispatchEx* object, DISPID id, WORD flags, DISPPARAMS* params,
                                   VARIANT* result);
// The identity this process took through the object ("" when none).
std::string VYRCCHeldIdentity();

}  // namespace vyr::services
