// A byte ring of PCM that keeps the newest data: writing into a full ring drops the oldest
// bytes, so a reader that stops reading never makes it grow. Reads take whole blocks only.
// Every operation takes the ring's own lock briefly; nothing waits for data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace media {

class AudioRing {
 public:
  explicit AudioRing(size_t capacityBytes = 0) : data_(capacityBytes) {}

  void Write(const void* bytes, size_t count);
  // Copies `count` bytes out and consumes them; false (nothing consumed) when fewer are held.
  bool Read(void* out, size_t count);
  size_t Size() const;
  size_t Capacity() const;
  void Clear();
  // Resizes and empties the ring.
  void Reset(size_t capacityBytes);

 private:
  mutable std::mutex lock_;
  std::vector<uint8_t> data_;
  size_t start_ = 0;
  size_t size_ = 0;
};

}  // namespace media
