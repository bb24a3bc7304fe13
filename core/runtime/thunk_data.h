// Work records of script calls made from callbacks (sort comparisons, method handlers): a tagged
// "+VYRTHUNKDATA" record carried through callback parameters by its registry id, never by its
// address, so a stale or foreign value is refused instead of dereferenced.
#pragma once

#include <cstdint>

#include "core/runtime/records.h"
#include "platform/variant.h"

inline constexpr char kThunkDataTag[] = "+VYRTHUNKDATA";

struct VYRTHUNKDATA {
  TaggedObject header;  // serial 0
  uint32_t window;      // window id of the caller, or 0
  uint32_t container;   // container id of the caller, or 0
  char* functionName;   // MemAlloc copy of the script function to call, or null
  VARIANT collected;    // a value gathered during the call, cleared with the record
  HeapBuffer buffers[3];
  DWORD state[4];       // the caller's state words, zero at creation
  HANDLE event;         // an event the call waits on, or null; closed with the record
};

VYRTHUNKDATA* ThunkDataNew(uint32_t window, uint32_t container, const char* functionName);
// Frees the buffers, the name and the collected value, then the record. Null or stale: nothing.
void ThunkDataDelete(VYRTHUNKDATA* data);
void ThunkDataClearBuffers(VYRTHUNKDATA* data);  // zero lengths, blocks kept
void ThunkDataFreeBuffers(VYRTHUNKDATA* data);

// The value that travels as a callback parameter, and the record back from it (null when the
// record is gone or the value names something else).
uint32_t ThunkDataParam(const VYRTHUNKDATA* data);
VYRTHUNKDATA* ThunkDataFromParam(uint32_t param);
