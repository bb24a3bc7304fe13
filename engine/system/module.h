// The engine's periodic-processing interface: the process thread asks each registered
// module how long until it wants Process and calls it when that time has come.
#pragma once

#include <cstdint>

namespace engine {

class Module {
 public:
  virtual int32_t ChangeUniqueId(int32_t id) = 0;
  // Milliseconds until the module wants Process; 0 or less means now.
  virtual int32_t TimeUntilNextProcess() = 0;
  virtual int32_t Process() = 0;
  virtual ~Module() = default;
};

}  // namespace engine
