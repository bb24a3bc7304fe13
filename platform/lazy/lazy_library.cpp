#include "platform/lazy/lazy_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace platform::lazy {
namespace {

// Loaded as a direct link would have: symbols resolved on use, visible to libraries that are
// opened later (plug-in modules of these libraries look for them there).
constexpr int kOpenFlags = RTLD_LAZY | RTLD_GLOBAL;

[[noreturn]] void Fail(const char* what, const char* soname, const char* reason) {
  // The message goes straight to the standard error: the process cannot go on, and the log or
  // a message box may themselves need the library that is missing.
  std::fprintf(stderr, "vyrcc: %s \"%s\" is needed but cannot be loaded: %s\n", what, soname,
               reason != nullptr ? reason : "unknown reason");
  std::fflush(stderr);
  _exit(127);
}

void* OpenHandle(Library* library) {
  void* handle = library->handle.load(std::memory_order_acquire);
  if (handle != nullptr) return handle;
  // dlopen is thread-safe and answers the same handle twice; the lock only keeps one count.
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  handle = library->handle.load(std::memory_order_relaxed);
  if (handle == nullptr) {
    handle = dlopen(library->soname, kOpenFlags);
    if (handle == nullptr) Fail("the system library", library->soname, dlerror());
    library->handle.store(handle, std::memory_order_release);
  }
  return handle;
}

}  // namespace

bool Open(const char* soname, std::string* error) {
  if (dlopen(soname, kOpenFlags) != nullptr) return true;
  if (error != nullptr) {
    const char* reason = dlerror();
    *error = reason != nullptr ? reason : soname;
  }
  return false;
}

}  // namespace platform::lazy

extern "C" void* vyr_lazy_resolve(platform::lazy::Library* library, uint32_t index) {
  void* handle = platform::lazy::OpenHandle(library);
  const char* name = library->names + library->offsets[index];
  void* address = dlsym(handle, name);
  if (address == nullptr) {
    std::string what = std::string("function \"") + name + "\" of the system library";
    platform::lazy::Fail(what.c_str(), library->soname, dlerror());
  }
  __atomic_store_n(&library->slots[index], address, __ATOMIC_RELEASE);
  return address;
}
