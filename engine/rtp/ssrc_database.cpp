// SSRC registry.
#include "engine/rtp/ssrc_database.h"

#include "engine/system/trace.h"
#include "platform/random.h"

namespace engine {
namespace {
// Keeps one shared, reference-counted set of SSRCs. The first GetSSRCDatabase creates it and the
// last matching ReturnSSRCDatabase deletes it, so a pointer must not be used after its reference
// is returned. g_lock guards the instance and its count, while each database's own lock guards the
// set.
std::mutex g_lock;
SSRCDatabase* g_instance = nullptr;
int32_t g_references = 0;
}  // namespace

SSRCDatabase* SSRCDatabase::GetSSRCDatabase() {
  std::lock_guard<std::mutex> l(g_lock);
  if (g_references++ == 0) g_instance = new SSRCDatabase();
  return g_instance;
}

void SSRCDatabase::ReturnSSRCDatabase() {
  SSRCDatabase* doomed = nullptr;
  {
    std::lock_guard<std::mutex> l(g_lock);
    if (g_references == 0) return;
    if (--g_references == 0) {
      doomed = g_instance;
      g_instance = nullptr;
    }
  }
  // Deleted after g_lock is released, so the destructor's tracing does not hold up other callers.
  delete doomed;
}

SSRCDatabase::SSRCDatabase() { Trace::Add(kTraceMemory, kTraceRtpRtcp, -1, "%s created", "SSRCDatabase::SSRCDatabase"); }
SSRCDatabase::~SSRCDatabase() { Trace::Add(kTraceMemory, kTraceRtpRtcp, -1, "%s deleted", "SSRCDatabase::~SSRCDatabase"); }

uint32_t SSRCDatabase::CreateSSRC() {
  std::lock_guard<std::mutex> l(lock_);
  uint32_t ssrc;
  do {
    ssrc = platform::SecureRandomUInt32();
  } while (ssrc == 0 || ssrc == 0xFFFFFFFFu || ssrcs_.count(ssrc));
  ssrcs_.insert(ssrc);
  return ssrc;
}

int32_t SSRCDatabase::RegisterSSRC(uint32_t ssrc) {
  std::lock_guard<std::mutex> l(lock_);
  // Registering a duplicate changes nothing, and a single ReturnSSRC frees it.
  ssrcs_.insert(ssrc);
  return 0;
}

int32_t SSRCDatabase::ReturnSSRC(uint32_t ssrc) {
  std::lock_guard<std::mutex> l(lock_);
  ssrcs_.erase(ssrc);
  return 0;
}

bool SSRCDatabase::InUse(uint32_t ssrc) {
  std::lock_guard<std::mutex> l(lock_);
  return ssrcs_.count(ssrc) != 0;
}

}  // namespace engine
