// The id registry of shared handles. The registry lock makes "the count reached zero" and
// "the id left the registry" one step against FromId, so an id never revives a payload that
// is being destroyed. Drops that cannot reach zero stay off the lock.
#include "core/runtime/shared_handle.h"

#include <map>

namespace shared_handle_detail {
namespace {

struct Registry {
  std::mutex lock;
  std::map<uint32_t, SharedCountBlock*> blocks;
  uint32_t counter = 0;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // handles in static records outlive any destructor order
  return *registry;
}

}  // namespace

bool DropReference(SharedCountBlock* block) {
  int32_t current = block->references.load(std::memory_order_relaxed);
  while (current > 1) {
    if (block->references.compare_exchange_weak(current, current - 1, std::memory_order_acq_rel)) return false;
  }
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  if (block->references.fetch_sub(1, std::memory_order_acq_rel) != 1) return false;
  if (block->id != 0) r.blocks.erase(block->id);
  return true;
}

uint32_t GetId(SharedCountBlock* block) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  if (block->id == 0) {
    // Ids are never reused while the counter has not wrapped, so a stale id finds nothing; after
    // a wrap, ids still in use are stepped over.
    do {
      ++r.counter;
    } while (r.counter == 0 || r.blocks.count(r.counter) != 0);
    block->id = r.counter;
    r.blocks.emplace(block->id, block);
  }
  return block->id;
}

SharedCountBlock* FindById(uint32_t id, const void* type) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  auto it = r.blocks.find(id);
  if (it == r.blocks.end() || it->second->type != type) return nullptr;
  it->second->references.fetch_add(1, std::memory_order_relaxed);
  return it->second;
}

size_t RegistrySize() {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  return r.blocks.size();
}

}  // namespace shared_handle_detail
