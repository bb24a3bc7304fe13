// GUIDs: the 16-byte identifier, its text form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", and
// fresh ones from the system's CSPRNG (version 4), since some are handed to peers as ids.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

#include "platform/types.h"

struct GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
};
static_assert(sizeof(GUID) == 16, "a GUID is 16 bytes wherever it is written");
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;

inline bool IsEqualGUID(REFGUID a, REFGUID b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool IsEqualIID(REFIID a, REFIID b) { return IsEqualGUID(a, b); }
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return IsEqualGUID(a, b); }
inline bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }
inline bool operator!=(REFGUID a, REFGUID b) { return !IsEqualGUID(a, b); }

constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

HRESULT CoCreateGuid(GUID* guid);
// Writes the 38-character braced form and its terminator; gives 39, or 0 when the buffer is
// shorter than 39 characters.
int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int size);
// Accepts the braced form (hex digits in either case); CO_E_CLASSSTRING for anything else.
HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid);
HRESULT IIDFromString(LPCOLESTR text, IID* iid);
constexpr HRESULT CO_E_CLASSSTRING = MakeHResult(0x800401F3);

// The RPC text form: 36 characters, lower case, no braces. The text is freed with
// RpcStringFreeA.
using RPC_STATUS = LONG;
using UUID = GUID;
constexpr RPC_STATUS RPC_S_OK = 0;
constexpr RPC_STATUS RPC_S_INVALID_STRING_UUID = 1705;
constexpr RPC_STATUS RPC_S_OUT_OF_MEMORY = 14;
RPC_STATUS UuidToStringA(const UUID* uuid, unsigned char** text);
RPC_STATUS UuidFromStringA(const unsigned char* text, UUID* uuid);
RPC_STATUS RpcStringFreeA(unsigned char** text);

namespace platform {
// The braced upper-case text, in ANSI.
std::string GuidToString(REFGUID guid);
// Parses with or without braces; false for anything else.
bool GuidFromString(std::string_view text, GUID* guid);
}  // namespace platform
