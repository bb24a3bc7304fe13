// The makers of behavior extensions by behavior type code.
#include "ui/behavior/behavior_extension.h"

#include <map>
#include <mutex>

namespace vyr::ui {

namespace {
// A local static is built on first use, so makers can be registered while other files' globals are
// still being constructed.
std::mutex& MakersLock() {
  static std::mutex lock;
  return lock;
}
std::map<int32_t, BehaviorExtensionMaker>& Makers() {
  // The map is never deleted, so it stays usable while other statics are destroyed at exit.
  static auto* makers = new std::map<int32_t, BehaviorExtensionMaker>();
  return *makers;
}
}  // namespace

void RegisterBehaviorExtension(int32_t typeCode, BehaviorExtensionMaker maker) {
  std::lock_guard<std::mutex> guard(MakersLock());
  if (maker == nullptr) {
    Makers().erase(typeCode);
  } else {
    Makers()[typeCode] = maker;
  }
}

std::unique_ptr<BehaviorExtension> MakeBehaviorExtension(int32_t typeCode) {
  // The maker is copied out and called after the lock is released, because it may register or make
  // extensions itself and the mutex is not recursive.
  BehaviorExtensionMaker maker = nullptr;
  {
    std::lock_guard<std::mutex> guard(MakersLock());
    auto it = Makers().find(typeCode);
    if (it != Makers().end()) maker = it->second;
  }
  return maker != nullptr ? maker() : nullptr;
}

}  // namespace vyr::ui
