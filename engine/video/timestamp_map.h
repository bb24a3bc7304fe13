// A small ring from RTP timestamps to per-frame decode information, so a decoded picture
// can be matched with when its decoding started. Full: the oldest entry is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace engine {

class TimestampMap {
 public:
  explicit TimestampMap(int32_t capacity = 10);
  // 0, or -1 when the oldest entry had to be dropped to make room.
  int32_t Add(uint32_t timestamp, void* data);
  // The data stored for the timestamp, or null. Older entries met on the way are forgotten;
  // a newer one stops the search.
  void* Pop(uint32_t timestamp);
  bool IsEmpty() const { return next_add_index_ == next_pop_index_; }

 private:
  struct Entry {
    uint32_t timestamp;
    void* data;
  };
  std::vector<Entry> map_;
  int32_t next_add_index_ = 0;
  int32_t next_pop_index_ = 0;
};

}  // namespace engine
