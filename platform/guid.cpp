// GUID creation (CSPRNG, version 4) and the braced text form both ways. Parsing accepts only
// the exact 38-character shape; anything else is refused, never partly read.
#include "platform/guid.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/random.h"
#include "platform/text.h"

namespace platform {

// Converts GUIDs to text and back, and makes random ones. The two platform functions do the text
// work; the exported calls wrap them, check arguments and turn a failed parse into the code each
// interface uses. GuidFromString collects bytes in printed order and writes the target only after
// the whole text has passed, so a refused text leaves it unchanged.
std::string GuidToString(REFGUID g) {
  char buf[40];
  snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
           static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
           g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

bool GuidFromString(std::string_view text, GUID* guid) {
  // Braces count only as a pair at this length; without them the same 36 characters remain as in
  // the bare form.
  if (text.size() == 38) {
    if (text.front() != '{' || text.back() != '}') return false;
    text = text.substr(1, 36);
  }
  if (text.size() != 36) return false;
  uint8_t bytes[16];
  int n = 0;
  for (size_t i = 0; i < 36;) {
    // The four hyphens of the 8-4-4-4-12 layout. The stretches between them have even lengths, so
    // reading two digits at a time never runs over a hyphen.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return false;
      ++i;
      continue;
    }
    int v = 0;
    for (int k = 0; k < 2; ++k) {
      char c = text[i + k];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return false;
      v = v * 16 + d;
    }
    bytes[n++] = static_cast<uint8_t>(v);
    i += 2;
  }
  guid->Data1 = (static_cast<DWORD>(bytes[0]) << 24) | (bytes[1] << 16) | (bytes[2] << 8) | bytes[3];
  guid->Data2 = static_cast<WORD>((bytes[4] << 8) | bytes[5]);
  guid->Data3 = static_cast<WORD>((bytes[6] << 8) | bytes[7]);
  for (int k = 0; k < 8; ++k) guid->Data4[k] = bytes[8 + k];
  return true;
}

}  // namespace platform

HRESULT CoCreateGuid(GUID* guid) {
  if (!guid) return E_INVALIDARG;
  platform::SecureRandomBytes(guid, sizeof *guid);
  // Sets the version to 4 and, on the next line, the top two bits of Data4[0] to the variant 10:
  // 0xABCD becomes 0x4BCD, and 0xFF becomes 0xBF.
  guid->Data3 = static_cast<WORD>((guid->Data3 & 0x0FFF) | 0x4000);
  guid->Data4[0] = static_cast<BYTE>((guid->Data4[0] & 0x3F) | 0x80);
  return S_OK;
}

int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int size) {
  if (!buffer || size < 39) return 0;
  std::string text = platform::GuidToString(guid);
  for (int i = 0; i < 38; ++i) buffer[i] = static_cast<OLECHAR>(text[i]);
  buffer[38] = 0;
  return 39;
}

HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid) {
  if (!clsid) return E_INVALIDARG;
  if (!text) return CO_E_CLASSSTRING;
  size_t n = platform::WideLength(text);
  // GuidFromString would also take the bare form, so the braced length is demanded here.
  if (n != 38) return CO_E_CLASSSTRING;
  std::string narrow;
  for (size_t i = 0; i < n; ++i) {
    // Tested before narrowing, since the cast could turn a character such as 0x0141 into the hex
    // digit 'A'.
    if (text[i] > 0x7F) return CO_E_CLASSSTRING;
    narrow += static_cast<char>(text[i]);
  }
  return platform::GuidFromString(narrow, clsid) ? S_OK : CO_E_CLASSSTRING;
}

HRESULT IIDFromString(LPCOLESTR text, IID* iid) {
  HRESULT hr = CLSIDFromString(text, iid);
  return hr == CO_E_CLASSSTRING ? E_INVALIDARG : hr;
}

RPC_STATUS UuidToStringA(const UUID* uuid, unsigned char** text) {
  if (!uuid || !text) return RPC_S_INVALID_STRING_UUID;
  std::string braced = platform::ToLowerAscii(platform::GuidToString(*uuid));
  auto* out = static_cast<unsigned char*>(std::malloc(37));
  if (!out) return RPC_S_OUT_OF_MEMORY;
  // Starts after the opening brace and stops before the closing one.
  std::memcpy(out, braced.c_str() + 1, 36);
  out[36] = 0;
  *text = out;
  return RPC_S_OK;
}

RPC_STATUS UuidFromStringA(const unsigned char* text, UUID* uuid) {
  if (!uuid) return RPC_S_INVALID_STRING_UUID;
  if (!text) {
    *uuid = GUID_NULL;  // a null text is the nil UUID, as the RPC call defines it
    return RPC_S_OK;
  }
  std::string_view t(reinterpret_cast<const char*>(text));
  if (t.size() != 36 || !platform::GuidFromString(t, uuid)) return RPC_S_INVALID_STRING_UUID;
  return RPC_S_OK;
}

RPC_STATUS RpcStringFreeA(unsigned char** text) {
  if (text) {
    std::free(*text);
    *text = nullptr;
  }
  return RPC_S_OK;
}
