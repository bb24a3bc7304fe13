// Groups consecutive small VP8 partitions into packets so that the packet sizes are as even
// as possible, with a penalty per packet: a search over the tree of "continue the packet"
// and "start a new packet" choices that prunes branches already costlier than the best.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace engine {

struct PartitionGrouping {
  std::vector<int> packet_of_partition;  // packet number per partition, from 0
  int min_size = 0;                      // smallest and largest summed packet size
  int max_size = 0;
};

// sizes: the partitions of one run, each at most `limit`. prior_min / prior_max: the packet
// sizes already made for the frame (-1 when none).
PartitionGrouping GroupPartitions(const std::vector<size_t>& sizes, int limit, int penalty, int prior_min = -1,
                                  int prior_max = -1);

// Fewest fragments of `size` bytes (each at most `limit`) whose size best fits the packet
// size range [min_size, max_size] (both -1 when unknown), with `penalty` per fragment.
int FragmentCount(int size, int limit, int penalty, int min_size, int max_size);

}  // namespace engine
