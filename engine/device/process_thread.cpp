// Process thread. Modules are asked for their time twice per pass (for the wait and for the
// decision), so each decides on fresh time; a late module runs once, never twice.
#include "engine/device/process_thread.h"

#include <algorithm>

#include "engine/system/trace.h"

namespace engine {

ProcessThread* ProcessThreadImpl::Create() { return new ProcessThreadImpl(); }

void ProcessThreadImpl::Destroy(ProcessThread* module) { delete module; }

ProcessThreadImpl::ProcessThreadImpl() : timeEvent_(EventWrapper::Create()) {
  Trace::Add(kTraceMemory, kTraceUtility, -1, "%s created", "engine::ProcessThreadImpl::ProcessThreadImpl");
}

// Call Stop first: this neither ends the thread nor deletes the modules, which are borrowed
// pointers.
ProcessThreadImpl::~ProcessThreadImpl() {
  modules_.clear();
  Trace::Add(kTraceMemory, kTraceUtility, -1, "%s deleted", "engine::ProcessThreadImpl::~ProcessThreadImpl");
}

int32_t ProcessThreadImpl::Start() {
  ScopedCriticalSection lock(critSectModules_);
  if (thread_) return -1;
  thread_ = ThreadWrapper::CreateThread(Run, this, kNormalPriority, "ProcessThread");
  unsigned int id = 0;
  thread_->Start(id);
  return 0;
}

int32_t ProcessThreadImpl::Stop() {
  ScopedCriticalSection lock(critSectModules_);
  if (!thread_) return 0;
  thread_->SetNotAlive();
  // thread_ is cleared under the lock and the event set afterwards, so a waiting Process wakes,
  // sees the null and returns false. The lock must be left before thread->Stop(), since the thread
  // needs it to finish its pass.
  ThreadWrapper* thread = thread_;
  thread_ = nullptr;
  timeEvent_->Set();
  lock.Leave();
  if (thread->Stop()) {
    delete thread;
    return 0;
  }
  return -1;
}

int32_t ProcessThreadImpl::RegisterModule(Module* module) {
  ScopedCriticalSection lock(critSectModules_);
  if (!module || std::find(modules_.begin(), modules_.end(), module) != modules_.end()) return -1;
  // The newest module goes to the front and is therefore served first in a pass.
  modules_.push_front(module);
  Trace::Add(kTraceDebug, kTraceUtility, -1, "number of registered modules has increased to %d",
             static_cast<int>(modules_.size()));
  // Wake the thread so that it asks the new module for its time now.
  timeEvent_->Set();
  return 0;
}

int32_t ProcessThreadImpl::DeRegisterModule(const Module* module) {
  ScopedCriticalSection lock(critSectModules_);
  auto it = std::find(modules_.begin(), modules_.end(), module);
  if (it == modules_.end()) return -1;
  modules_.erase(it);
  Trace::Add(kTraceDebug, kTraceUtility, -1, "number of registered modules has decreased to %d",
             static_cast<int>(modules_.size()));
  return 0;
}

int32_t ProcessThreadImpl::ModuleCount() {
  ScopedCriticalSection lock(critSectModules_);
  return static_cast<int32_t>(modules_.size());
}

bool ProcessThreadImpl::Run(void* obj) { return static_cast<ProcessThreadImpl*>(obj)->Process(); }

bool ProcessThreadImpl::Process() {
  // With modules due in 30 and 250 ms the wait is 30; with no modules it is 100; a time of 0 or
  // less skips the wait.
  int32_t minTimeToNext = kMaxWaitMs;
  {
    ScopedCriticalSection lock(critSectModules_);
    for (Module* m : modules_) minTimeToNext = std::min(minTimeToNext, m->TimeUntilNextProcess());
  }
  if (minTimeToNext > 0) {
    // The wait holds no lock, so modules can be registered and Stop can run meanwhile. A timeout
    // and a signal both continue below; an error skips this pass but keeps the thread going.
    if (timeEvent_->Wait(static_cast<uint32_t>(minTimeToNext)) == kEventError) return true;
    ScopedCriticalSection lock(critSectModules_);
    // A pass run by hand without Start also ends here once it has waited, before any module runs.
    if (!thread_) return false;
  }
  ScopedCriticalSection lock(critSectModules_);
  // The loop keeps an iterator into modules_, so a module must not deregister itself from its own
  // Process().
  for (Module* m : modules_) {
    if (m->TimeUntilNextProcess() < 1) m->Process();
  }
  return true;
}

}  // namespace engine
