// System libraries of optional features, opened only when the product first calls into them
// (the list is platform/lazy/CMakeLists.txt). A page that never plays a sound, shows video or
// talks to the desktop bus never maps the libraries (and the tens of libraries they pull in)
// that do it, and a system without them still runs every page that does without them.
//
// The build gives every exported function of such a library a small stand-in with the same
// name in the program (see stubs.sh): its first call opens the library by its soname, the
// way the dynamic loader would have at start, and finds the function; later calls jump
// straight to it. Callers keep including the library's own headers and calling its functions.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace platform::lazy {

// One library's stand-ins: the names of its functions (NUL-separated, indexed by `offsets`)
// and the resolved address of each, filled on first call.
struct Library {
  const char* soname;
  const char* names;
  const uint32_t* offsets;
  void** slots;
  uint32_t count;
  std::atomic<void*> handle{nullptr};
};

// Opens a library by its soname now (as a stand-in would on first call); false, with the
// loader's reason in `error`, when the system does not have it. The functions of a missing
// library end the process with that reason when they are called, so a feature that can do
// without the library asks here first.
bool Open(const char* soname, std::string* error);

}  // namespace platform::lazy

// Called by the stand-ins (never by product code): the address of function `index` of `library`,
// the library opened first if it is not yet. A library or function the system lacks ends the
// process with a message naming it.
extern "C" void* vyr_lazy_resolve(platform::lazy::Library* library, uint32_t index);
