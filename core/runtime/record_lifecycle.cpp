// Record construction and release for this library's records, PCM mixing and wide formatting.
#include "core/runtime/record_lifecycle.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "core/runtime/strings.h"
#include "platform/kernel.h"

// No null check is needed, because MemAlloc throws when memory runs out.
ScriptValue* ScriptValueNew() {
  auto* value = static_cast<ScriptValue*>(MemAlloc(sizeof(ScriptValue)));
  value->Init();
  return value;
}

void ScriptValueDelete(ScriptValue* value) {
  if (!value) return;
  value->Clear();
  MemFree(value);
}

// The registry entry goes before the memory does: if a freed address stayed registered, a later
// record placed there would be taken for one re-initialised in place and keep the old id. An
// unregistered block passes through TaggedObjectRelease untouched, but it must come from MemAlloc.
void DeletePlainRecord(void* record) {
  if (!record) return;
  TaggedObjectRelease(static_cast<TaggedObject*>(record));
  MemFree(record);
}

IdFromObject* IdFromObjectNew(uintptr_t objectValue, uint32_t id) {
  auto* record = static_cast<IdFromObject*>(MemAlloc(sizeof(IdFromObject)));
  // Without a serial counter the record's serial is 0; it is still registered and receives an id.
  TaggedObjectInit(nullptr, &record->header, kIdFromObjectTag, sizeof(IdFromObject));
  record->objectValue = objectValue;
  record->id = id;
  return record;
}

AccessToken* AccessTokenNew(DWORD a, DWORD b, DWORD c, const char* name) {
  auto* record = static_cast<AccessToken*>(MemAlloc(sizeof(AccessToken)));
  TaggedObjectInit(nullptr, &record->header, kAccessTokenTag, sizeof(AccessToken));
  record->words[0] = a;
  record->words[1] = b;
  record->words[2] = c;
  // The limit is 131, one below the field's 132 bytes, and a null name is stored as empty text.
  SafeCopyString(sizeof record->name - 1, record->name, name ? name : "");
  return record;
}

// The thread field keeps MemAlloc's zero until the starter stores a handle there.
BEGINTHREADEXPARAM* BeginThreadParamNew(int32_t argument, void* handleRef) {
  auto* block = static_cast<BEGINTHREADEXPARAM*>(MemAlloc(sizeof(BEGINTHREADEXPARAM)));
  TaggedObjectInit(nullptr, &block->header, kBeginThreadParamTag, sizeof(BEGINTHREADEXPARAM));
  block->started = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  block->argument = argument;
  block->handleRef = handleRef;
  return block;
}

// Each handle is tested first, since the block may be dropped before a thread was started.
// handleRef is not released here.
void BeginThreadParamDelete(BEGINTHREADEXPARAM* block) {
  if (!block) return;
  if (IsValidHandleValue(block->started)) CloseHandle(block->started);
  if (IsValidHandleValue(block->thread)) CloseHandle(block->thread);
  DeletePlainRecord(block);
}

// Forgetting the event makes a second call, or the destructor after an explicit call, do nothing.
// The handle itself is not closed.
void EventGuard::Release() {
  if (!event_) return;
  if (set_) SetEvent(event_);
  else ResetEvent(event_);
  event_ = nullptr;
}

// Each sample pair is read before its result is written, so out may be the same buffer as a or b.
int MixPCM(const void* a, const void* b, void* out, size_t bytes, int bits) {
  if (!a || !b || !out) return 0;
  if (bits == 16) {
    const auto* x = static_cast<const uint8_t*>(a);
    const auto* y = static_cast<const uint8_t*>(b);
    auto* z = static_cast<uint8_t*>(out);
    // An odd last byte is left unwritten. The memcpy calls allow buffers that are not aligned for
    // 16-bit access.
    for (size_t i = 0; i + 1 < bytes; i += 2) {
      int16_t s, t;
      std::memcpy(&s, x + i, 2);
      std::memcpy(&t, y + i, 2);
      int sum = s + t;
      // The sum is an int, so it cannot overflow before the clamp: 30000 + 10000 becomes 32767,
      // and -32768 + 0 becomes -32767.
      sum = sum > 32767 ? 32767 : (sum < -32767 ? -32767 : sum);
      const int16_t r = static_cast<int16_t>(sum);
      std::memcpy(z + i, &r, 2);
    }
    return 1;
  }
  if (bits == 8) {
    const auto* x = static_cast<const uint8_t*>(a);
    const auto* y = static_cast<const uint8_t*>(b);
    auto* z = static_cast<uint8_t*>(out);
    for (size_t i = 0; i < bytes; ++i) {
      // Unsigned 8-bit samples are centred on 128, so the bias is removed before adding: 200 and
      // 250 give 72 + 122 = 194, clamped to 127 and stored as 255.
      int sum = (x[i] - 128) + (y[i] - 128);
      sum = sum > 127 ? 127 : (sum < -127 ? -127 : sum);
      z[i] = static_cast<uint8_t>(sum + 128);
    }
    return 1;
  }
  return 0;
}

HRESULT FormatWideBuffer(WCHAR* buffer, size_t sizeBytes, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const HRESULT hr = FormatWideBufferV(buffer, sizeBytes, format, args);
  va_end(args);
  return hr;
}

// Builds the whole text first and cuts it only when copying, so the result code can tell whether
// anything was lost. A refused buffer is left unwritten.
HRESULT FormatWideBufferV(WCHAR* buffer, size_t sizeBytes, const char* format, va_list args) {
  if (!buffer || sizeBytes < 2) return E_INVALIDARG;
  // An odd size is rounded down: 10 or 11 bytes both leave room for 4 characters, so "abcdef" is
  // stored as "abcd" and reported as cut.
  const size_t capacity = sizeBytes / 2 - 1;  // characters before the terminator
  std::u16string out;
  for (const char* p = format ? format : ""; *p; ++p) {
    if (*p != '%') {
      out += static_cast<char16_t>(static_cast<unsigned char>(*p));
      continue;
    }
    ++p;
    bool wide = false;
    if (*p == 'l') {
      wide = true;
      ++p;
    }
    char number[32];
    switch (*p) {
      case 's':
        if (wide) {
          const WCHAR* s = va_arg(args, const WCHAR*);
          if (s) out += s;
        } else {
          const char* s = va_arg(args, const char*);
          // The cast through unsigned char keeps bytes above 0x7F from being sign-extended: 0xE9
          // becomes 0x00E9, not 0xFFE9. A null string adds nothing.
          for (; s && *s; ++s) out += static_cast<char16_t>(static_cast<unsigned char>(*s));
        }
        continue;
      case 'd': std::snprintf(number, sizeof number, "%d", va_arg(args, int)); break;
      case 'u': std::snprintf(number, sizeof number, "%u", va_arg(args, unsigned)); break;
      case 'x': std::snprintf(number, sizeof number, "%x", va_arg(args, unsigned)); break;
      case 'X': std::snprintf(number, sizeof number, "%X", va_arg(args, unsigned)); break;
      case '%': number[0] = '%'; number[1] = '\0'; break;
      // A format that ends inside a conversion: stepping back lets the loop's own increment land
      // on the terminator again instead of running past it.
      case '\0': --p; number[0] = '\0'; break;
      // Unsupported conversions are copied as text and take no argument; widths count among them,
      // so "%5d" comes out literally.
      default: number[0] = '%'; number[1] = *p; number[2] = '\0'; break;
    }
    for (const char* n = number; *n; ++n) out += static_cast<char16_t>(*n);
  }
  const bool cut = out.size() > capacity;
  const size_t n = cut ? capacity : out.size();
  std::memcpy(buffer, out.data(), n * sizeof(WCHAR));
  buffer[n] = 0;
  return cut ? kInsufficientBufferResult : S_OK;
}
