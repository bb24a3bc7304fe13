// BSTR: length-prefixed UTF-16 text. The 32-bit byte length sits just before the characters,
// and a NUL character follows them, so a BSTR may hold embedded NULs and still be read as a
// C string. A null BSTR is the empty string for every reader here.
#pragma once

#include <string>

#include "platform/types.h"

using BSTR = OLECHAR*;

BSTR SysAllocString(const OLECHAR* text);                 // null text gives null
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);  // null text: uninitialised (zeroed) text
BSTR SysAllocStringByteLen(LPCSTR bytes, UINT length);     // length in bytes
INT SysReAllocString(BSTR* target, const OLECHAR* text);
INT SysReAllocStringLen(BSTR* target, const OLECHAR* text, UINT length);
void SysFreeString(BSTR text);
UINT SysStringLen(BSTR text);      // characters
UINT SysStringByteLen(BSTR text);  // bytes

namespace platform {
BSTR BstrFromU16(std::u16string_view text);
BSTR BstrFromAnsi(std::string_view ansi);  // code page 1252
BSTR BstrFromUtf8(std::string_view utf8);
std::u16string BstrToU16(BSTR text);
std::string BstrToAnsi(BSTR text);
std::string BstrToUtf8(BSTR text);

// Owns one BSTR.
class UniqueBstr {
 public:
  UniqueBstr() = default;
  explicit UniqueBstr(BSTR text) : text_(text) {}
  UniqueBstr(const UniqueBstr&) = delete;
  UniqueBstr& operator=(const UniqueBstr&) = delete;
  UniqueBstr(UniqueBstr&& other) noexcept : text_(other.Release()) {}
  UniqueBstr& operator=(UniqueBstr&& other) noexcept;
  ~UniqueBstr() { SysFreeString(text_); }
  BSTR Get() const { return text_; }
  BSTR* Out();  // frees the current text and gives the slot to fill
  BSTR Release();

 private:
  BSTR text_ = nullptr;
};
}  // namespace platform
