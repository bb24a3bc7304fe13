// Work records of callback-driven script calls. Every entry point checks the registry first, so
// a record is freed once and never touched after.
#include "core/runtime/thunk_data.h"

#include <cstring>

#include "platform/kernel.h"

namespace {

// Creates, resolves and frees the records that callbacks carry by id. ThunkDataNew makes a record,
// ThunkDataParam gives the number that travels, and ThunkDataFromParam finds the record again.
// Operations on an existing record start with this tag and size check and do nothing, or answer 0,
// when it fails.
bool Valid(const VYRTHUNKDATA* data) {
  return data && IsValidTaggedObject(data, sizeof(VYRTHUNKDATA), kThunkDataTag);
}

}  // namespace

VYRTHUNKDATA* ThunkDataNew(uint32_t window, uint32_t container, const char* functionName) {
  auto* data = static_cast<VYRTHUNKDATA*>(MemAlloc(sizeof(VYRTHUNKDATA)));
  TaggedObjectInit(nullptr, &data->header, kThunkDataTag, sizeof(VYRTHUNKDATA));
  data->window = window;
  data->container = container;
  if (functionName) {
    const size_t n = std::strlen(functionName);
    data->functionName = static_cast<char*>(MemAlloc(n));
    std::memcpy(data->functionName, functionName, n);
  }
  // Lets ThunkDataDelete call VariantClear even when nothing was collected.
  VariantInit(&data->collected);
  return data;
}

void ThunkDataClearBuffers(VYRTHUNKDATA* data) {
  if (!Valid(data)) return;
  for (HeapBuffer& b : data->buffers) {
    // Wipes just the bytes counted by length, so this must come before the count is reset.
    if (b.data) std::memset(b.data, 0, static_cast<size_t>(b.length));
    b.length = 0;
  }
}

void ThunkDataFreeBuffers(VYRTHUNKDATA* data) {
  if (!Valid(data)) return;
  for (HeapBuffer& b : data->buffers) {
    b.Free();
    b.length = 0;
  }
}

void ThunkDataDelete(VYRTHUNKDATA* data) {
  if (!Valid(data)) return;
  // Has to run before the header is released, because ThunkDataFreeBuffers makes its own validity
  // check.
  ThunkDataFreeBuffers(data);
  MemFree(data->functionName);
  data->functionName = nullptr;
  VariantClear(&data->collected);
  if (data->event != nullptr && data->event != INVALID_HANDLE_VALUE) CloseHandle(data->event);
  data->event = nullptr;
  TaggedObjectRelease(&data->header);
  MemFree(data);
}

uint32_t ThunkDataParam(const VYRTHUNKDATA* data) { return Valid(data) ? data->header.id : 0; }

VYRTHUNKDATA* ThunkDataFromParam(uint32_t param) {
  if (!param) return nullptr;
  return reinterpret_cast<VYRTHUNKDATA*>(TaggedObjectFromId(param, kThunkDataTag));
}
