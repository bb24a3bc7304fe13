// Conversions, digests and ciphers of the "VYRCC" object (see conversion_methods.h).
#include "services/methods/conversion_methods.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/runtime/crypto.h"
#include "core/runtime/files.h"
#include "core/runtime/records.h"
#include "core/runtime/scanner.h"
#include "core/runtime/variants.h"
#include "package/package.h"
#include "platform/file.h"
#include "platform/kernel.h"
#include "script/arguments.h"
#include "script/values.h"

using vyr::script::AnsiArgument;
using vyr::script::ArgumentAt;
using vyr::script::PositionalCount;
using vyr::script::Unwrapped;
using vyr::script::VariantToExpandedPath;

namespace {

// Each method call is checked for its kind and argument count, its arguments are turned into byte
// strings or integers, and the outcome goes back as an array whose first element is a status, 0
// for success or 2 for failure. Digests, Base64 and bit fields are computed straight from the
// arguments, while the ciphers first choose a key and a mode and then carry their binary output as
// Base64. The container's cipher key is the one piece of shared state; it is read and replaced
// under a lock, so calls from several threads may overlap.
constexpr int kFlagFile = 0x1;
constexpr int kFlagLineBreaks = 0x2;
constexpr int kCipherFlagEcb = 0x1;
constexpr int kCipherFlagContainerKey = 0x2;

// Guards the string behind ContainerKey(). The mutex is not recursive, so code already holding it
// must not call the two public key functions, which take it themselves.
std::mutex gKeyLock;
// Hands out a reference to the shared string, so the caller must hold gKeyLock for as long as it
// uses it. The default is built once, on the first call.
std::string& ContainerKey() {
  // Built at run time from a table rather than kept as one literal.
  static std::string key = [] {
    static const uint8_t kTable[] = {0x1f, 0x4b, 0x2d, 0x77, 0x39, 0x5e, 0x13, 0x6a};
    std::string made;
    // The remainder is 0 to 89, so each character lies between '!' (33) and 'z' (122): the key is
    // printable and holds no zero byte.
    for (int i = 0; i < 48; ++i) made += static_cast<char>('!' + (kTable[i % 8] * (i + 7)) % 90);
    return made;
  }();
  return key;
}

void AnswerStatus(int32_t status, VARIANT* result) {
  if (!result) return;
  VYRJSArray list;
  JSArrayAddInt(&list, status);
  JSArrayToVariant(&list, result);
}

// The text is passed on as a C string, without a length, so whatever follows a zero byte is lost.
// Binary output has to be Base64 before it comes here.
void AnswerText(const std::string& text, VARIANT* result) {
  if (!result) return;
  VYRJSArray list;
  JSArrayAddInt(&list, 0);
  JSArrayAddString(&list, text.c_str());
  JSArrayToVariant(&list, result);
}

void AnswerNumber(uint32_t value, VARIANT* result) {
  if (!result) return;
  VYRJSArray list;
  JSArrayAddInt(&list, 0);
  JSArrayInsertUInt(&list, value, kJSArrayAppend);
  JSArrayToVariant(&list, result);
}

std::string ToBase64(const std::string& bytes, unsigned flags) {
  // The eight spare bytes leave room for what Base64Finish adds; the resize below then cuts the
  // string to the bytes really written.
  std::string out(Base64EncodedLength(bytes.size(), flags) + 8, '\0');
  Base64Context context;
  Base64InitContext(&context);
  size_t written = Base64Encode(out.data(), bytes.data(), &context, bytes.size(), flags);
  // Base64Finish writes behind the output of Base64Encode, and the sum of the two counts is the
  // final length. Without this step the bytes still held in the context would be missing.
  written += Base64Finish(out.data() + written, &context);
  out.resize(written);
  return out;
}

std::string FromBase64(const std::string& text) {
  // The extra byte keeps the buffer non-empty even when the computed length is 0. The decoder's
  // return value then sets the true size, so undecodable text can end as an empty string, which
  // callers treat as failure.
  std::string out(Base64DecodedLength(text.c_str()) + 1, '\0');
  Base64Context context;
  Base64InitContext(&context);
  out.resize(Base64Decode(&context, text.c_str(), out.data()));
  return out;
}

// Removes the zero padding after deciphering: "ab" followed by six zero bytes becomes "ab". Text
// without a zero byte comes back unchanged.
std::string UpToZero(std::string text) {
  if (const size_t zero = text.find('\0'); zero != std::string::npos) text.resize(zero);
  return text;
}

// The key bytes and the mode of a cipher call; false for a key Blowfish cannot take.
bool PrepareKey(const std::string& given, int flags, std::string* key, int* mode) {
  // The order decides which key wins: the container flag overrides a key given by the caller, and
  // the package password steps in when the given key is empty. VYRContainerCipherKey takes the
  // lock, so it must not be held here.
  if (flags & kCipherFlagContainerKey) *key = VYRContainerCipherKey();
  else if (given.empty()) *key = vyr::package::VYRGetPackagePassword(false);
  else *key = given;
  *mode = (flags & kCipherFlagEcb) ? BLOWFISH_MODE_ECB : BLOWFISH_MODE_CBC;
  // An empty or overlong key is refused, not shortened, so both cipher directions fail in the same
  // way for it.
  return !key->empty() && key->size() <= kBlowfishMaxKeyBytes;
}

HRESULT Md5(DISPPARAMS* params, VARIANT* result) {
  const UINT count = PositionalCount(params);
  if (count < 1 || count > 2) return DISP_E_BADPARAMCOUNT;
  const int flags = count == 2 ? VariantToInteger(Unwrapped(ArgumentAt(params, 1))) : 0;
  // Room for the 32 hexadecimal digits of an MD5 digest and the terminating zero.
  char hex[33] = {};
  if (flags & kFlagFile) {
    const std::string path = VariantToExpandedPath(Unwrapped(ArgumentAt(params, 0)), true);
    // The comma expression fills the result and still returns S_OK: script sees the failure as
    // status 2 in the array, not as a failed call.
    if (path.empty()) return AnswerStatus(2, result), S_OK;
    HANDLE file = CreateFileExt(path.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0);
    if (file == INVALID_HANDLE_VALUE || file == nullptr) return AnswerStatus(2, result), S_OK;
    const int done = MD5FileToHex(file, hex);
    // Closed before the outcome is looked at, so the handle is released on both paths below.
    CloseHandle(file);
    if (!done) return AnswerStatus(2, result), S_OK;
    return AnswerText(hex, result), S_OK;
  }
  const std::string text = AnsiArgument(ArgumentAt(params, 0));
  if (text.empty()) return AnswerStatus(2, result), S_OK;
  MD5BufferToHex(static_cast<DWORD>(text.size()), text.data(), hex);
  return AnswerText(hex, result), S_OK;
}

// The bit position of field number index when a 32-bit value is split into fields of bitCount
// bits. A negative index counts as 0, the product is formed in 64 bits so that it cannot overflow,
// and positions wrap at 32: width 8 and index 5 give 40 % 32 = 8.
uint32_t Shift(int32_t bitCount, int32_t index) {
  return static_cast<uint32_t>((static_cast<int64_t>(index < 0 ? 0 : index) * bitCount) % 32);
}

uint32_t Mask(int32_t bitCount) {
  // Shifting a 32-bit value by 32 is undefined in C++, so full width needs its own answer. Below
  // that, width 8 gives 0x100 - 1 = 0xFF.
  if (bitCount >= 32) return 0xFFFFFFFFu;
  if (bitCount <= 0) return 0;
  return (1u << bitCount) - 1;
}

// The text as loaded text (its encoding recognised) in the target encoding: [0, text, kind].
HRESULT Recode(DISPID dispid, DISPPARAMS* params, VARIANT* result) {
  if (PositionalCount(params) != 2) return DISP_E_BADPARAMCOUNT;
  const std::string text = AnsiArgument(ArgumentAt(params, 0));
  int32_t size = static_cast<int32_t>(text.size());
  // Two zero bytes follow the text, so that it is terminated whether it is read as bytes or as
  // 16-bit units.
  auto* buffer = static_cast<uint8_t*>(MemAlloc(text.size() + 2));
  if (!buffer) return AnswerStatus(2, result), S_OK;
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = 0;
  buffer[text.size() + 1] = 0;
  // Pointer and size go in by address, so the decoder may change both. Everything below, including
  // the MemFree, must use the values as they stand after this call.
  const DWORD kind = dispid == VYRCC_ANSITOUTF8   ? DecodeTextToUtf8(&buffer, &size)
                     : dispid == VYRCC_UTF8TOANSI ? DecodeTextToAnsi(&buffer, &size)
                                                  : DecodeTextToWide(&buffer, &size);
  if (result) {
    VYRJSArray list;
    JSArrayAddInt(&list, 0);
    if (dispid == VYRCC_UTF8TOUTF16) {
      // The size counts bytes and the string counts 16-bit units: 10 bytes make 5 units. The max
      // keeps a negative size from turning into a huge unsigned one.
      std::u16string wide(reinterpret_cast<const char16_t*>(buffer), static_cast<size_t>(std::max(size, 0)) / 2);
      JSArrayAddWideString(&list, wide.c_str());
    } else {
      JSArrayAddString(&list, std::string(reinterpret_cast<const char*>(buffer), static_cast<size_t>(std::max(size, 0))).c_str());
    }
    JSArrayInsertUInt(&list, kind, kJSArrayAppend);
    JSArrayToVariant(&list, result);
  }
  MemFree(buffer);
  return S_OK;
}

}  // namespace

// The key is stored as given. An empty or overlong one shows up later, when PrepareKey refuses it
// and cipher calls using the container key fail.
void VYRSetContainerCipherKey(const std::string& key) {
  std::lock_guard<std::mutex> guard(gKeyLock);
  ContainerKey() = key;
}

// Returns a copy made under the lock, so a key replaced meanwhile does not disturb a cipher call
// in progress.
std::string VYRContainerCipherKey() {
  std::lock_guard<std::mutex> guard(gKeyLock);
  return ContainerKey();
}

bool VYREncipherText(const std::string& text, const std::string& given, int flags, std::string* base64) {
  std::string key;
  int mode = 0;
  if (text.empty() || !PrepareKey(given, flags, &key, &mode)) return false;
  // Zero padding: one to eight bytes, so the end is always marked.
  std::string padded = text;
  // Blowfish works on blocks of eight bytes. Five characters grow to 8 bytes, and eight grow to
  // 16, because a full last block gets a whole block of padding.
  padded.resize((text.size() / 8 + 1) * 8, '\0');
  if (!BlowfishEncryptWithKey(key.size(), padded.size(), key.data(), padded.data(), padded.data(), mode)) return false;
  *base64 = ToBase64(padded, 0);
  return true;
}

bool VYRDecipherText(const std::string& base64, const std::string& given, int flags, std::string* text) {
  std::string key;
  int mode = 0;
  if (base64.empty() || !PrepareKey(given, flags, &key, &mode)) return false;
  std::string bytes = FromBase64(base64);
  // Enciphered data consists of whole eight-byte blocks, so any other length cannot have come from
  // VYREncipherText and is refused before the cipher runs.
  if (bytes.empty() || bytes.size() % 8 != 0) return false;
  if (!BlowfishDecryptWithKey(key.size(), bytes.size(), key.data(), bytes.data(), bytes.data(), mode)) return false;
  *text = UpToZero(bytes);
  return true;
}

HRESULT VYRCCConversionMethodsInvoke(CVYRDispatchEx* object, DISPID dispid, LCID, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO*, IServiceProvider*) {
  // A missing object or one whose lifecycle is non-zero gives S_OK with the result left untouched,
  // so the caller sees success without a value.
  if (!object || object->lifecycle) return S_OK;
  if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  const UINT count = PositionalCount(params);
  switch (dispid) {
    case VYRCC_MD5:
      return Md5(params, result);
    case VYRCC_CONVERTTOBASE64: {
      if (count != 2) return DISP_E_BADPARAMCOUNT;
      const std::string text = AnsiArgument(ArgumentAt(params, 0));
      const int options = VariantToInteger(Unwrapped(ArgumentAt(params, 1)));
      if (text.empty()) return AnswerStatus(2, result), S_OK;
      return AnswerText(ToBase64(text, (options & kFlagLineBreaks) ? BASE64_LINEBREAKS : 0), result), S_OK;
    }
    case VYRCC_CONVERTFROMBASE64: {
      if (count != 1) return DISP_E_BADPARAMCOUNT;
      const std::string text = AnsiArgument(ArgumentAt(params, 0));
      const std::string bytes = text.empty() ? std::string() : FromBase64(text);
      if (bytes.empty()) return AnswerStatus(2, result), S_OK;
      return AnswerText(UpToZero(bytes), result), S_OK;
    }
    case VYRCC_ENCRYPTBUFFER:
    case VYRCC_DECRYPTBUFFER: {
      if (count != 3) return DISP_E_BADPARAMCOUNT;
      const std::string input = AnsiArgument(ArgumentAt(params, 0));
      const std::string key = AnsiArgument(ArgumentAt(params, 1));
      const int options = VariantToInteger(Unwrapped(ArgumentAt(params, 2)));
      std::string output;
      const bool done = dispid == VYRCC_ENCRYPTBUFFER ? VYREncipherText(input, key, options, &output)
                                                      : VYRDecipherText(input, key, options, &output);
      if (!done) return AnswerStatus(2, result), S_OK;
      return AnswerText(output, result), S_OK;
    }
    case VYRCC_ANSITOUTF8:
    case VYRCC_UTF8TOANSI:
    case VYRCC_UTF8TOUTF16:
      return Recode(dispid, params, result);
    case VYRCC_GETBITS: {
      if (count != 3) return DISP_E_BADPARAMCOUNT;
      const uint32_t value = static_cast<uint32_t>(VariantToInteger(Unwrapped(ArgumentAt(params, 0))));
      const int32_t bits = VariantToInteger(Unwrapped(ArgumentAt(params, 1)));
      const uint32_t shift = Shift(bits, VariantToInteger(Unwrapped(ArgumentAt(params, 2))));
      // For value 0x12345678, 8 bits and index 2 the shift is 16; the mask keeps 0x00340000, and
      // shifting back gives 0x34.
      return AnswerNumber((value & (Mask(bits) << shift)) >> shift, result), S_OK;
    }
    case VYRCC_SETBITS: {
      if (count != 4) return DISP_E_BADPARAMCOUNT;
      const uint32_t value = static_cast<uint32_t>(VariantToInteger(Unwrapped(ArgumentAt(params, 0))));
      const int32_t bits = VariantToInteger(Unwrapped(ArgumentAt(params, 1)));
      const uint32_t shift = Shift(bits, VariantToInteger(Unwrapped(ArgumentAt(params, 2))));
      const uint32_t field = static_cast<uint32_t>(VariantToInteger(Unwrapped(ArgumentAt(params, 3))));
      // The old field is cleared before the new one is merged in. For value 0x12345678, 8 bits,
      // index 1 and field 0xAB the cleared value is 0x12340078 and the answer 0x1234AB78.
      return AnswerNumber((field << shift) | (value & ~(Mask(bits) << shift)), result), S_OK;
    }
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}
