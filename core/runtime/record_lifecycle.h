// Construction and release of the container records that live in this library, and the small
// shared routines that stand with them: script-value deletion, plain records, PCM mixing with
// a symmetric clamp and bounded wide formatting. Each later record's owner adds its routines
// beside these, following the same pattern (tag and empty defaults in; exactly what it owns out).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "core/runtime/records.h"
#include "core/runtime/variants.h"

constexpr char kIdFromObjectTag[] = "+IDFROMOBJECT";
constexpr char kAccessTokenTag[] = "+VYRIBCACCESSTOKEN";
constexpr char kBeginThreadParamTag[] = "+BEGINTHREADEXPARAM";

// A heap script value (MemAlloc'd, initialised).
ScriptValue* ScriptValueNew();
// Revokes the cookie when set, else clears the VARIANT; frees the record. Null is ignored.
void ScriptValueDelete(ScriptValue* value);

// Frees a record without members (null ignored); a registered tagged record leaves the registry.
void DeletePlainRecord(void* record);

struct IdFromObject {
  TaggedObject header;
  uintptr_t objectValue;
  uint32_t id;
};
IdFromObject* IdFromObjectNew(uintptr_t objectValue, uint32_t id);

struct AccessToken {
  TaggedObject header;
  DWORD words[3];
  char name[132];
};
// The name is cut to the record's field.
AccessToken* AccessTokenNew(DWORD a, DWORD b, DWORD c, const char* name);

// Parameter block of a thread-start handshake: the starter fills it, starts the thread and
// waits for `started`; the thread copies what it needs (adopting the handle reference) before
// it signals, and never touches the block afterwards.
struct BEGINTHREADEXPARAM {
  TaggedObject header;
  HANDLE thread;
  HANDLE started;  // manual-reset, created not signalled
  int32_t argument;
  void* handleRef;  // a HandleRef<T>* for the object the thread serves
};
BEGINTHREADEXPARAM* BeginThreadParamNew(int32_t argument, void* handleRef);
// Closes the event and the thread handle and frees the block (null ignored).
void BeginThreadParamDelete(BEGINTHREADEXPARAM* block);

// On scope exit: sets the held event when `setOnRelease`, else resets it; then forgets it.
class EventGuard {
 public:
  EventGuard(HANDLE event, bool setOnRelease) : event_(event), set_(setOnRelease) {}
  ~EventGuard() { Release(); }
  EventGuard(const EventGuard&) = delete;
  EventGuard& operator=(const EventGuard&) = delete;
  void SetOnRelease(bool set) { set_ = set; }
  void Release();

 private:
  HANDLE event_;
  bool set_;
};

// Adds two buffers of `bytes` bytes sample by sample into `out`, clamped to the symmetric range
// (-32767..32767 for 16 bits; 1..255 around 128 for 8 bits). `bits` is 8 or 16; 0 otherwise.
int MixPCM(const void* a, const void* b, void* out, size_t bytes, int bits);

// Formats into a wide buffer whose size is given in bytes; always terminated. E_INVALIDARG
// for a buffer under 2 bytes, 0x8007007A when the text was cut, else S_OK. Supports the
// conversions %s (narrow text), %ls (wide text), %d, %u, %x, %X and %%.
HRESULT FormatWideBuffer(WCHAR* buffer, size_t sizeBytes, const char* format, ...);
HRESULT FormatWideBufferV(WCHAR* buffer, size_t sizeBytes, const char* format, va_list args);
constexpr HRESULT kInsufficientBufferResult = MakeHResult(0x8007007A);
