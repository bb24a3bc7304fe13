// Module runners; see module_runner.h.
#include "engine/voice/module_runner.h"

#include <algorithm>
#include <chrono>

namespace engine::voe {

ThreadModuleRunner::~ThreadModuleRunner() { Stop(); }

int32_t ThreadModuleRunner::Start() {
  std::lock_guard<std::mutex> l(lock_);
  if (thread_.joinable()) return 0;
  stop_ = false;
  thread_ = std::thread([this] { Run(); });
  return 0;
}

int32_t ThreadModuleRunner::Stop() {
  {
    std::lock_guard<std::mutex> l(lock_);
    if (!thread_.joinable()) return 0;
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
  return 0;
}

int32_t ThreadModuleRunner::RegisterModule(Module* module) {
  std::lock_guard<std::mutex> l(lock_);
  if (std::find(modules_.begin(), modules_.end(), module) != modules_.end()) return -1;
  modules_.push_back(module);
  wake_.notify_all();
  return 0;
}

int32_t ThreadModuleRunner::DeRegisterModule(Module* module) {
  std::lock_guard<std::mutex> l(lock_);
  auto it = std::find(modules_.begin(), modules_.end(), module);
  if (it == modules_.end()) return -1;
  modules_.erase(it);
  return 0;
}

void ThreadModuleRunner::Run() {
  std::unique_lock<std::mutex> l(lock_);
  while (!stop_) {
    int32_t wait = 100;
    for (Module* m : modules_) wait = std::min(wait, std::max<int32_t>(0, m->TimeUntilNextProcess()));
    if (wait > 0) wake_.wait_for(l, std::chrono::milliseconds(wait));
    if (stop_) break;
    // Modules are called under the lock, so deregistration waits until a running Process ends.
    for (Module* m : modules_)
      if (m->TimeUntilNextProcess() <= 0) m->Process();
  }
}

int32_t ManualModuleRunner::RegisterModule(Module* module) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  if (std::find(modules_.begin(), modules_.end(), module) != modules_.end()) return -1;
  modules_.push_back(module);
  return 0;
}

int32_t ManualModuleRunner::DeRegisterModule(Module* module) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  auto it = std::find(modules_.begin(), modules_.end(), module);
  if (it == modules_.end()) return -1;
  modules_.erase(it);
  return 0;
}

int ManualModuleRunner::RunDue() {
  std::lock_guard<std::recursive_mutex> l(lock_);
  int ran = 0;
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
