// Which of two RTP timestamps or sequence numbers is the newer, across wrap-around.
#pragma once

#include <cstdint>

namespace engine {

inline uint32_t LatestTimestamp(uint32_t t1, uint32_t t2, bool* wrapped = nullptr) {
  const bool wrap = (t2 < 0xFFFF && t1 > 0xFFFF0000u) || (t2 > 0xFFFF0000u && t1 < 0xFFFF);
  if (wrapped) *wrapped = wrap;
  if (wrap) return t1 < t2 ? t1 : t2;
  return t1 > t2 ? t1 : t2;
}

// Sequence numbers are 16-bit values held in int32 with -1 for none.
inline int32_t LatestSequenceNumber(int32_t s1, int32_t s2, bool* wrapped = nullptr) {
  if (wrapped) *wrapped = false;
  if (s1 < 0 && s2 < 0) return -1;
  if (s1 < 0) return s2;
  if (s2 < 0) return s1;
  const bool wrap = (s1 < 255 && s2 > 65280) || (s1 > 65280 && s2 < 255);
  if (wrapped) *wrapped = wrap;
  if (wrap) return s1 < s2 ? s1 : s2;
  return s1 > s2 ? s1 : s2;
}

}  // namespace engine
