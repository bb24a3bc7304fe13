// System functions that the container binds at start-up and small system helpers. On this
// desktop the bound functions are the platform layer's stand-ins: those without a meaning here
// (drive formatting, services, USB hubs) answer as an absent system would. The firewall
// routine is deliberately not provided: it would switch off the user's firewall.
#pragma once

#include <cstdint>
#include <string>

#include "platform/types.h"

// Binds the optional system functions; 1 when every entry of the table is available.
int VYRCCBindRuntimeFunctions();
int BindRuntimeAPIs();
// True when the named function of the binding table was bound.
bool IsRuntimeFunctionBound(const char* library, const char* function);
// 1 for a handle that is neither null nor -1.
int IsValidHandleValue(const HANDLE* handle);
// R, G and B of the low three bytes multiplied by alpha / 255, alpha in the top byte.
DWORD PremultiplyColor(DWORD color, BYTE alpha);
// "%u bytes", "%.1f KB", "%.1f MB", "%.1f GB" as the shell writes sizes.
std::string FormatByteSize(uint64_t size);
