// Manual process thread; see module_runner.h.
#include "engine/voice/module_runner.h"

#include <algorithm>

namespace engine::voe {

// Keeps a list of distinct module pointers and processes the due ones on the thread that calls
// RunDue. The modules are not owned, so each must outlive its registration.
int32_t ManualModuleRunner::RegisterModule(Module* module) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  if (std::find(modules_.begin(), modules_.end(), module) != modules_.end()) return -1;
  modules_.push_back(module);
  return 0;
}

int32_t ManualModuleRunner::DeRegisterModule(const Module* module) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  auto it = std::find(modules_.begin(), modules_.end(), module);
  if (it == modules_.end()) return -1;
  modules_.erase(it);
  return 0;
}

int ManualModuleRunner::RunDue() {
  std::lock_guard<std::recursive_mutex> l(lock_);
  int ran = 0;
  // Indexed, with the size read afresh each time, because Process may re-enter the recursive lock
  // and register a module, which can reallocate the vector.
  for (size_t i = 0; i < modules_.size(); ++i) {
    Module* m = modules_[i];
    if (m->TimeUntilNextProcess() <= 0) {
      m->Process();
      ++ran;
    }
  }
  return ran;
}

size_t ManualModuleRunner::size() {
  std::lock_guard<std::recursive_mutex> l(lock_);
  return modules_.size();
}

}  // namespace engine::voe
