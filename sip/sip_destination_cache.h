// The per-transaction cache of next hops: host text -> IPv4 address in network byte order,
// in a sorted locked list. A transaction linked to another starts with a copy of that one's
// cache; entries are only added or replaced, never removed one by one.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/runtime/locked_list.h"

class SIPDestinationCache {
 public:
  SIPDestinationCache();
  ~SIPDestinationCache();
  SIPDestinationCache(const SIPDestinationCache&) = delete;
  SIPDestinationCache& operator=(const SIPDestinationCache&) = delete;

  // Maps `host` (compared without letter case, as host names are) to `address`, replacing an
  // earlier entry for it. 0 for an empty host or one with a NUL inside.
  int Put(std::string_view host, uint32_t address);
  // 1 and the address when `host` is cached, 0 otherwise.
  int Find(std::string_view host, uint32_t* address) const;
  // Replaces every entry by copies of `source`'s (a cache copied onto itself is unchanged).
  int CopyFrom(const SIPDestinationCache& source);
  int Count() const;

 private:
  LLHolder holder_{};
};
