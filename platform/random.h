// Chance: the system's CSPRNG for values that peers must not guess (ids, tags, nonces, GUIDs),
// and a seeded rand()-shaped generator for everything else. Both can be replaced by a test
// double. Never derive a secret from the rand()-shaped generator.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  virtual void Fill(void* buffer, size_t size) = 0;
};

// getrandom(2); aborts only if the kernel cannot give randomness at all.
RandomSource& SystemRandom();
RandomSource& CurrentRandom();
void SetRandom(RandomSource* source);  // null restores the system source

// Secure bytes and numbers from the current source.
void SecureRandomBytes(void* buffer, size_t size);
uint32_t SecureRandomUInt32();
uint64_t SecureRandomUInt64();

// A repeatable source for tests: bytes follow a counter-based generator from the seed.
class FixedRandom : public RandomSource {
 public:
  explicit FixedRandom(uint64_t seed = 1) : state_(seed) {}
  void Fill(void* buffer, size_t size) override;

 private:
  uint64_t state_;
};

class ScopedRandomOverride {
 public:
  explicit ScopedRandomOverride(RandomSource* source);
  ~ScopedRandomOverride();
  ScopedRandomOverride(const ScopedRandomOverride&) = delete;
  ScopedRandomOverride& operator=(const ScopedRandomOverride&) = delete;

 private:
  RandomSource* previous_;
};

// The C runtime's rand()/srand() shape: per thread, 0..kRandMax (32767), the classic linear
// recurrence, so a seed gives the same sequence on every run. Not for secrets.
constexpr int kRandMax = 0x7FFF;
void Srand(unsigned seed);
int Rand();

}  // namespace platform

