// Unpredictable bytes from the system's CSPRNG, for identifiers peers must not guess
// (SSRCs, initial sequence numbers and timestamps). Never seeded from the clock.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::net {

// Fills the buffer; aborts the process if the system source fails, since a predictable
// fallback would silently defeat the purpose.
void SecureRandomBytes(void* buffer, size_t length);
uint32_t SecureRandom32();

}  // namespace platform::net
