// getrandom(2) backing of the secure random source.
#include "platform/net/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace platform::net {

// Loops over getrandom until the whole buffer is filled, since one call may return fewer bytes
// than asked or be interrupted by a signal; zero length does nothing.
void SecureRandomBytes(void* buffer, size_t length) {
  auto* p = static_cast<unsigned char*>(buffer);
  while (length > 0) {
    ssize_t n = ::getrandom(p, length, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::abort();
    }
    p += n;
    length -= static_cast<size_t>(n);
  }
}

uint32_t SecureRandom32() {
  uint32_t v;
  SecureRandomBytes(&v, sizeof v);
  return v;
}

}  // namespace platform::net
