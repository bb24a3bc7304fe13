// Ordering of DNS SRV answers for the proxy host list (RFC 2782): lower priority first, and
// within one priority a weighted random order. Priorities compare as numbers, never as text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SIPSRVRecord {
  uint16_t Priority = 0;
  uint16_t Weight = 0;
  uint16_t Port = 0;
  std::string Target;
};

// Reorders `records` in place; random draws come from the CSPRNG source.
void SIPOrderSRVRecords(std::vector<SIPSRVRecord>& records);
