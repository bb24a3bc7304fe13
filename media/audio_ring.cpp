// Drop-oldest PCM ring (see audio_ring.h).
#include "media/audio_ring.h"

#include <algorithm>
#include <cstring>

namespace media {

// Keeps the newest bytes in a fixed buffer, with start_ marking the oldest byte and size_ the
// number held, both guarded by lock_. Write moves start_ forward over what it must drop, and Read
// consumes from there; both copy in two parts when the range passes the end of the buffer.
void AudioRing::Write(const void* bytes, size_t count) {
  std::lock_guard<std::mutex> guard(lock_);
  const size_t cap = data_.size();
  if (cap == 0 || count == 0) return;
  const uint8_t* in = static_cast<const uint8_t*>(bytes);
  if (count >= cap) {  // only the newest capacity bytes survive
    std::memcpy(data_.data(), in + (count - cap), cap);
    start_ = 0;
    size_ = cap;
    return;
  }
  // With capacity 8, 6 bytes held and 4 arriving, overflow is 2: the two oldest bytes go and the
  // ring ends up full.
  const size_t overflow = size_ + count > cap ? size_ + count - cap : 0;
  start_ = (start_ + overflow) % cap;
  size_ -= overflow;
  size_t end = (start_ + size_) % cap;
  const size_t first = std::min(count, cap - end);
  std::memcpy(data_.data() + end, in, first);
  std::memcpy(data_.data(), in + first, count - first);
  size_ += count;
}

bool AudioRing::Read(void* out, size_t count) {
  std::lock_guard<std::mutex> guard(lock_);
  if (count > size_) return false;
  const size_t cap = data_.size();
  uint8_t* o = static_cast<uint8_t*>(out);
  const size_t first = std::min(count, cap - start_);
  std::memcpy(o, data_.data() + start_, first);
  std::memcpy(o + first, data_.data(), count - first);
  // A zero-byte read succeeds even on a ring of capacity 0, where the modulo would divide by zero.
  start_ = cap ? (start_ + count) % cap : 0;
  size_ -= count;
  return true;
}

size_t AudioRing::Size() const {
  std::lock_guard<std::mutex> guard(lock_);
  return size_;
}

size_t AudioRing::Capacity() const {
  std::lock_guard<std::mutex> guard(lock_);
  return data_.size();
}

void AudioRing::Clear() {
  std::lock_guard<std::mutex> guard(lock_);
  start_ = size_ = 0;
}

void AudioRing::Reset(size_t capacityBytes) {
  std::lock_guard<std::mutex> guard(lock_);
  data_.assign(capacityBytes, 0);
  start_ = size_ = 0;
}

}  // namespace media
