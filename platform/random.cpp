// Randomness: getrandom(2) for secrets and ids, a replaceable source for tests, and the
// C runtime's rand()/srand() recurrence per thread. The rand()-shaped generator is predictable
// by design and must never feed an id that a peer must not guess.
#include "platform/random.h"

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

class KernelRandom : public RandomSource {
 public:
  void Fill(void* buffer, size_t size) override {
    auto* p = static_cast<unsigned char*>(buffer);
    while (size > 0) {
      ssize_t n = getrandom(p, size, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        abort();  // no randomness at all: continuing would hand out guessable ids
      }
      p += n;
      size -= static_cast<size_t>(n);
    }
  }
};

std::atomic<RandomSource*> g_source{nullptr};
thread_local uint32_t t_randState = 1;

}  // namespace

RandomSource& SystemRandom() {
  static KernelRandom* source = new KernelRandom;
  return *source;
}

RandomSource& CurrentRandom() {
  RandomSource* s = g_source.load();
  return s ? *s : SystemRandom();
}

void SetRandom(RandomSource* source) { g_source.store(source); }

void SecureRandomBytes(void* buffer, size_t size) { CurrentRandom().Fill(buffer, size); }

uint32_t SecureRandomUInt32() {
  uint32_t v;
  SecureRandomBytes(&v, sizeof v);
  return v;
}

uint64_t SecureRandomUInt64() {
  uint64_t v;
  SecureRandomBytes(&v, sizeof v);
  return v;
}

void FixedRandom::Fill(void* buffer, size_t size) {
  auto* p = static_cast<unsigned char*>(buffer);
  for (size_t i = 0; i < size; i += 8) {
    // splitmix64: a simple, well-spread sequence from the seed.
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    size_t n = size - i < 8 ? size - i : 8;
    std::memcpy(p + i, &z, n);
  }
}

ScopedRandomOverride::ScopedRandomOverride(RandomSource* source) : previous_(g_source.load()) {
  SetRandom(source);
}
ScopedRandomOverride::~ScopedRandomOverride() { SetRandom(previous_); }

void Srand(unsigned seed) { t_randState = seed; }

int Rand() {
  t_randState = t_randState * 214013u + 2531011u;
  return static_cast<int>((t_randState >> 16) & kRandMax);
}

}  // namespace platform
