// Small published constants of the codec: index maps, reset vectors, weighting powers and
// the pre- and post-processing filters. Transcribed once; never edited by hand.
#include "g729/tables/tables.h"

namespace g729 {

const int16_t kGainMap1[8] = {5, 1, 4, 7, 3, 0, 6, 2};
const int16_t kGainMap2[16] = {4, 6, 0, 2, 12, 14, 8, 10, 15, 11, 9, 13, 7, 3, 1, 5};
const int16_t kGainImap1[8] = {5, 1, 7, 4, 2, 0, 6, 3};
const int16_t kGainImap2[16] = {2, 14, 3, 13, 0, 15, 1, 12, 6, 10, 7, 9, 4, 11, 5, 8};

const int16_t kLspReset[10] = {30000, 26000, 21000, 15000, 8000, 0, -8000, -15000, -21000, -26000};
const int16_t kLsfReset[10] = {2339, 4679, 7018, 9358, 11698, 14037, 16377, 18717, 21056, 23396};
const int16_t kPow075[11] = {32767, 24576, 18432, 13824, 10368, 7776, 5832, 4374, 3281, 2461, 1846};
const int16_t kPow055[11] = {32767, 18022, 9912, 5451, 2998, 1649, 907, 499, 274, 151, 83};
const int16_t kPow070[11] = {32767, 22938, 16057, 11240, 7868, 5508, 3856, 2699, 1889, 1322, 925};
const int16_t kHpf140[6] = {4096, 7807, -3733, 1899, -3798, 1899};
const int16_t kHpf100[6] = {8192, 15836, -7667, 7699, -15398, 7699};

}  // namespace g729
