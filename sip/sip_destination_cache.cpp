// Next-hop cache over the runtime's locked list. The address travels in the item's first value
// as a number (no flag), so copying a list copies the addresses and frees nothing.
#include "sip/sip_destination_cache.h"

#include <string>

namespace {

// Host texts are keys with their terminating zero; a host with a NUL inside cannot be one.
bool UsableHost(std::string_view host) { return !host.empty() && host.find('\0') == std::string_view::npos; }

}  // namespace

SIPDestinationCache::SIPDestinationCache() { LLCreate(&holder_); }

SIPDestinationCache::~SIPDestinationCache() { LLDelete(&holder_); }

int SIPDestinationCache::Put(std::string_view host, uint32_t address) {
  if (!UsableHost(host)) return 0;
  std::string key(host);
  void* value = reinterpret_cast<void*>(static_cast<uintptr_t>(address));
  return LLPutSortedString(key.c_str(), holder_.list, value, nullptr, LL_COMPARE_NOCASE, 0) != nullptr ? 1 : 0;
}

int SIPDestinationCache::Find(std::string_view host, uint32_t* address) const {
  if (!UsableHost(host)) return 0;
  std::string key(host);
  LockedList* list = holder_.list;
  LLLock(list);
  int found = 0;
  int32_t position = LLFindString(key.c_str(), list, LL_COMPARE_NOCASE);
  if (position >= 0) {
    auto* item = static_cast<LLITEM*>(LLGetItem(list, position, true));
    if (item != nullptr) {
      if (address != nullptr) *address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(item->value1));
      found = 1;
    }
  }
  LLUnlock(list);
  return found;
}

int SIPDestinationCache::CopyFrom(const SIPDestinationCache& source) {
  if (&source == this) return 1;
  // The copy replaces this list's entries while readers of this cache wait on its lock.
  LLLock(holder_.list);
  int copied = LLCopy(source.holder_.list, holder_.list);
  LLUnlock(holder_.list);
  return copied;
}

int SIPDestinationCache::Count() const { return LLCount(holder_.list); }
