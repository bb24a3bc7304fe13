// The engine's process thread: drives every registered Module, sleeping until the earliest is
// due but never longer than 100 ms, and running each due module once per pass under the
// module lock (so a module is never removed while it runs).
#pragma once

#include <cstdint>
#include <list>
#include <memory>

#include "engine/system/event_wrapper.h"
#include "engine/system/module.h"
#include "engine/system/sync.h"
#include "engine/system/thread_wrapper.h"

namespace engine {

class ProcessThread {
 public:
  virtual int32_t Start() = 0;
  virtual int32_t Stop() = 0;
  virtual int32_t RegisterModule(Module* module) = 0;
  virtual int32_t DeRegisterModule(const Module* module) = 0;
  virtual ~ProcessThread() = default;
};

class ProcessThreadImpl : public ProcessThread {
 public:
  static constexpr int32_t kMaxWaitMs = 100;

  static ProcessThread* Create();
  static void Destroy(ProcessThread* module);

  ProcessThreadImpl();
  ~ProcessThreadImpl() override;

  int32_t Start() override;
  int32_t Stop() override;
  int32_t RegisterModule(Module* module) override;
  int32_t DeRegisterModule(const Module* module) override;

  // One pass of the loop; false ends the thread. Public so a test can run passes itself.
  bool Process();
  int32_t ModuleCount();

 private:
  static bool Run(void* obj);

  std::unique_ptr<EventWrapper> timeEvent_;
  CriticalSectionWrapper critSectModules_;
  std::list<Module*> modules_;
  ThreadWrapper* thread_ = nullptr;
};

}  // namespace engine
