// Process-wide registry of the SSRCs in use, so that two senders of this process never
// draw the same one. New SSRCs come from the system's CSPRNG: a peer must not be able to
// predict them.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>

namespace engine {

class SSRCDatabase {
 public:
  static SSRCDatabase* GetSSRCDatabase();
  static void ReturnSSRCDatabase();
  uint32_t CreateSSRC();
  int32_t RegisterSSRC(uint32_t ssrc);
  int32_t ReturnSSRC(uint32_t ssrc);
  bool InUse(uint32_t ssrc);

 private:
  SSRCDatabase();
  ~SSRCDatabase();
  std::mutex lock_;
  std::set<uint32_t> ssrcs_;
};

}  // namespace engine
