// Timestamp to decode-information ring.
#include "engine/video/timestamp_map.h"

namespace engine {

// Equal indices mean an empty ring, so one slot stays free and the default capacity of 10 holds 9
// entries. A zero or negative capacity becomes 10.
TimestampMap::TimestampMap(int32_t capacity) : map_(static_cast<std::size_t>(capacity > 0 ? capacity : 10), Entry{0, nullptr}) {}

int32_t TimestampMap::Add(uint32_t timestamp, void* data) {
  const int32_t capacity = static_cast<int32_t>(map_.size());
  map_[static_cast<std::size_t>(next_add_index_)] = {timestamp, data};
  next_add_index_ = (next_add_index_ + 1) % capacity;
  // After an add, equal indices would read as empty, so the pop index steps past the oldest entry,
  // which is lost.
  if (next_add_index_ == next_pop_index_) {
    next_pop_index_ = (next_pop_index_ + 1) % capacity;
    return -1;
  }
  return 0;
}

void* TimestampMap::Pop(uint32_t timestamp) {
  const int32_t capacity = static_cast<int32_t>(map_.size());
  while (!IsEmpty()) {
    Entry& entry = map_[static_cast<std::size_t>(next_pop_index_)];
    if (entry.timestamp == timestamp) {
      void* data = entry.data;
      // The ring holds plain pointers and does not free them; the caller keeps ownership.
      entry.data = nullptr;
      next_pop_index_ = (next_pop_index_ + 1) % capacity;
      return data;
    }
    if (entry.timestamp > timestamp) return nullptr;  // not decoded yet: keep it
    next_pop_index_ = (next_pop_index_ + 1) % capacity;
  }
  return nullptr;
}

}  // namespace engine
