// BSTR allocation: [4-byte byte length][text][NUL char]. The pointer handed out points at the
// text. Lengths are checked against overflow before allocating; freeing null is a no-op.
#include "platform/bstr.h"

#include <cstdlib>
#include <cstring>

#include "platform/text.h"

namespace {

// Half of this, 0x3FFFFFF8, is the character limit, so doubling an accepted count cannot overflow
// 32 bits.
constexpr uint32_t kMaxBytes = 0x7FFFFFF0u;

BSTR AllocBytes(const void* data, uint32_t bytes) {
  if (bytes > kMaxBytes) return nullptr;
  // Room for the prefix, the text and a full NUL character (plus one byte for odd lengths).
  auto* block = static_cast<unsigned char*>(std::malloc(4 + static_cast<size_t>(bytes) + 3));
  if (!block) return nullptr;
  std::memcpy(block, &bytes, 4);
  if (data) std::memcpy(block + 4, data, bytes);
  else std::memset(block + 4, 0, bytes);
  // Three zeros, because an odd byte length ends in the middle of a character: with 3 bytes of
  // text the next whole character is block[8] and block[9], and block[9] is the third zero.
  block[4 + bytes] = 0;
  block[4 + bytes + 1] = 0;
  block[4 + bytes + 2] = 0;
  return reinterpret_cast<BSTR>(block + 4);
}

uint32_t ByteLength(BSTR text) {
  uint32_t bytes;
  std::memcpy(&bytes, reinterpret_cast<unsigned char*>(text) - 4, 4);
  return bytes;
}

}  // namespace

BSTR SysAllocString(const OLECHAR* text) {
  if (!text) return nullptr;
  size_t n = platform::WideLength(text);
  if (n > kMaxBytes / 2) return nullptr;
  return AllocBytes(text, static_cast<uint32_t>(n * 2));
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  // Must come before the doubling: 0x80000000 characters times 2 would wrap to 0 and give an empty
  // string instead of null.
  if (length > kMaxBytes / 2) return nullptr;
  return AllocBytes(text, length * 2);
}

BSTR SysAllocStringByteLen(LPCSTR bytes, UINT length) { return AllocBytes(bytes, length); }

INT SysReAllocString(BSTR* target, const OLECHAR* text) {
  if (!target) return FALSE;
  // The copy is made before the old string is freed, so text may point into *target, and a failed
  // allocation leaves *target as it was. Null text is no failure: *target becomes null.
  BSTR fresh = SysAllocString(text);
  if (text && !fresh) return FALSE;
  SysFreeString(*target);
  *target = fresh;
  return TRUE;
}

INT SysReAllocStringLen(BSTR* target, const OLECHAR* text, UINT length) {
  if (!target) return FALSE;
  // Null text still allocates zeroed characters here, so a null result can only mean failure.
  BSTR fresh = SysAllocStringLen(text, length);
  if (!fresh) return FALSE;
  SysFreeString(*target);
  *target = fresh;
  return TRUE;
}

void SysFreeString(BSTR text) {
  if (text) std::free(reinterpret_cast<unsigned char*>(text) - 4);
}

// An odd byte length rounds down: 5 bytes count as 2 characters.
UINT SysStringLen(BSTR text) { return text ? ByteLength(text) / 2 : 0; }
UINT SysStringByteLen(BSTR text) { return text ? ByteLength(text) : 0; }

namespace platform {

BSTR BstrFromU16(std::u16string_view text) {
  return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}
// Widened straight into the string: most texts handed to script pass here.
BSTR BstrFromAnsi(std::string_view ansi) {
  BSTR text = SysAllocStringLen(nullptr, static_cast<UINT>(ansi.size()));
  if (!text) return nullptr;
  for (size_t i = 0; i < ansi.size(); ++i) text[i] = Cp1252ToWide(static_cast<unsigned char>(ansi[i]));
  return text;
}
BSTR BstrFromUtf8(std::string_view utf8) { return BstrFromU16(Utf8ToWide(utf8)); }
std::u16string BstrToU16(BSTR text) {
  return text ? std::u16string(text, SysStringLen(text)) : std::u16string();
}
std::string BstrToAnsi(BSTR text) { return WideToAnsi(BstrToU16(text)); }
std::string BstrToUtf8(BSTR text) { return WideToUtf8(BstrToU16(text)); }

UniqueBstr& UniqueBstr::operator=(UniqueBstr&& other) noexcept {
  // Without this test a self-move would free the text and then take the dangling pointer back from
  // Release.
  if (this != &other) {
    SysFreeString(text_);
    text_ = other.Release();
  }
  return *this;
}

BSTR* UniqueBstr::Out() {
  SysFreeString(text_);
  // Cleared so that a callee that fills nothing leaves null, and the destructor does not free the
  // old text twice.
  text_ = nullptr;
  return &text_;
}

BSTR UniqueBstr::Release() {
  BSTR t = text_;
  text_ = nullptr;
  return t;
}

}  // namespace platform
