// RFC 2782 selection order for SRV records.
#include "sip/sip_srv.h"

#include <algorithm>

#include "sip/sip_random.h"

// Sorts the records by priority, then empties each group of equal priority by repeated weighted
// draws, so a heavier record tends to come earlier but none is dropped. The result is built aside
// and swapped in at the end; an empty list stays empty.
void SIPOrderSRVRecords(std::vector<SIPSRVRecord>& records) {
  std::stable_sort(records.begin(), records.end(),
                   [](const SIPSRVRecord& a, const SIPSRVRecord& b) { return a.Priority < b.Priority; });
  std::vector<SIPSRVRecord> ordered;
  ordered.reserve(records.size());
  size_t start = 0;
  while (start < records.size()) {
    size_t end = start;
    while (end < records.size() && records[end].Priority == records[start].Priority) ++end;
    // Zero-weight records go first so that they keep a small chance of being chosen.
    std::vector<SIPSRVRecord> group(records.begin() + static_cast<long>(start), records.begin() + static_cast<long>(end));
    std::stable_partition(group.begin(), group.end(), [](const SIPSRVRecord& r) { return r.Weight == 0; });
    while (!group.empty()) {
      uint32_t sum = 0;
      for (const auto& r : group) sum += r.Weight;
      uint32_t draw = 0;
      SIPRandomBytes(&draw, sizeof(draw));
      // The draw runs from 0 to sum inclusive. With weights 0, 10 and 30, a draw of 0 picks the
      // first record, 1 to 10 the second and 11 to 40 the third.
      draw %= sum + 1;
      uint32_t running = 0;
      size_t pick = group.size() - 1;
      for (size_t i = 0; i < group.size(); ++i) {
        running += group[i].Weight;
        if (running >= draw) {
          pick = i;
          break;
        }
      }
      ordered.push_back(group[pick]);
      group.erase(group.begin() + static_cast<long>(pick));
    }
    start = end;
  }
  records.swap(ordered);
}
