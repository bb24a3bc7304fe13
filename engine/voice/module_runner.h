// A process thread driven by its owner instead of a thread of its own: each RunDue calls
// Process on every registered module that is due now. Tests and benchmarks give it to the
// engine so that time-outs and RTCP schedules follow an injected clock without waiting.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/device/process_thread.h"

namespace engine::voe {

using ModuleRunner = engine::ProcessThread;

class ManualModuleRunner : public ProcessThread {
 public:
  int32_t Start() override { return 0; }
  int32_t Stop() override { return 0; }
  int32_t RegisterModule(Module* module) override;
  int32_t DeRegisterModule(const Module* module) override;
  // Calls Process on every module that is due now; returns how many ran.
  int RunDue();
  size_t size();

 private:
  std::recursive_mutex lock_;
  std::vector<Module*> modules_;
};

}  // namespace engine::voe
