// Runs the engine's periodic modules (RTP/RTCP modules, UDP transports, the monitor): each is
// asked how long until it wants Process and is called when that time has come. The threaded
// runner waits at most 100 ms between looks; the manual runner is driven by its owner (tests,
// benchmarks) so that time-outs are exercised without waiting.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/system/module.h"

namespace engine::voe {

class ModuleRunner {
 public:
  virtual ~ModuleRunner() = default;
  virtual int32_t Start() = 0;
  virtual int32_t Stop() = 0;
  virtual int32_t RegisterModule(Module* module) = 0;
  virtual int32_t DeRegisterModule(Module* module) = 0;
};

class ThreadModuleRunner : public ModuleRunner {
 public:
  ~ThreadModuleRunner() override;
  int32_t Start() override;
  int32_t Stop() override;
  int32_t RegisterModule(Module* module) override;
  int32_t DeRegisterModule(Module* module) override;

 private:
  void Run();
  std::mutex lock_;
  std::condition_variable wake_;
  std::vector<Module*> modules_;
  std::thread thread_;
  bool stop_ = false;
};

class ManualModuleRunner : public ModuleRunner {
 public:
  int32_t Start() override { return 0; }
  int32_t Stop() override { return 0; }
  int32_t RegisterModule(Module* module) override;
  int32_t DeRegisterModule(Module* module) override;
  // Calls Process on every module that is due now; returns how many ran.
  int RunDue();
  size_t size();

 private:
  std::recursive_mutex lock_;
  std::vector<Module*> modules_;
};

}  // namespace engine::voe
