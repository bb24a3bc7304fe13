// The fixed tables of the iSAC stream format: stream heads, the pitch transform and the
// spectrum coder's reflection-coefficient and gain quantisers.
#include "engine/speech/isac/isac_tables.h"

#include <cmath>
#include <numbers>

namespace engine {

// Symbol s owns the range from entry s to entry s + 1, so n symbols need n + 1 entries. The total
// is 65535, which still fits 16 bits; here three symbols get 21845 each.
const uint16_t kIsacFrameLengthCdf[4] = {0, 21845, 43690, 65535};
const uint16_t kIsacBandwidthIndexCdf[25] = {0,     2731,  5461,  8192,  10923, 13653, 16384, 19114, 21845,
                                             24576, 27306, 30037, 32768, 35498, 38229, 40959, 43690, 46421,
                                             49151, 51882, 54613, 57343, 60074, 62804, 65535};
const uint16_t kIsacOneBitCdf[3] = {0, 32768, 65535};
// Widths 15434, 22114 and 27987 make the last model the cheapest to code.
const uint16_t kIsacLpcModelCdf[4] = {0, 15434, 37548, 65535};

// The rows are orthonormal, so the transpose undoes the transform. Four equal values L give -2L in
// the first coefficient and zero in the others.
const double kIsacPitchTransform[4][4] = {
    {-0.5, -0.5, -0.5, -0.5},
    {0.67082039, 0.2236068, -0.2236068, -0.67082039},
    {0.5, -0.5, -0.5, 0.5},
    {0.2236068, -0.67082039, 0.67082039, -0.2236068}};

// Twelve borders enclose eleven cells, symmetric around zero. A value of 5000 lies between 4663
// and 13612, hence symbol 6, and coefficient 1 restores it as 5934.
const int16_t kIsacRcBoundaries[12] = {-32768, -31441, -27566, -21458, -13612, -4663,
                                       4663,   13612,  21458,  27566,  31441,  32767};
const int16_t kIsacRcLevels[6][11] = {
    {-32104, -29007, -23202, -15496, -9279, -2577, 5934, 17535, 24512, 29503, 32104},
    {-32104, -29503, -23494, -15261, -7309, -1399, 6158, 16381, 24512, 29503, 32104},
    {-32104, -29503, -23157, -15186, -7347, -1359, 5829, 17535, 24512, 29503, 32104},
    {-32104, -29503, -24512, -15362, -6665, -342, 6596, 14585, 24512, 29503, 32104},
    {-32104, -29503, -24512, -15005, -6564, -106, 7123, 14920, 24512, 29503, 32104},
    {-32104, -29503, -24512, -15096, -6656, -37, 7036, 14847, 24512, 29503, 32104}};

namespace {
// Coefficient 1 is the format's table; the others keep its outer entries and spread their
// middle symbols more evenly around level 5 (the higher coefficients sit closer to 0).
const uint16_t kRcCdf1[12] = {0, 2, 4, 129, 7707, 57485, 65495, 65527, 65529, 65531, 65533, 65535};
// Symbol 5 holds 30000 of 65535 here, whereas in kRcCdf1 symbol 4 dominates with 49778. No symbol
// has zero width, so even the rare outer ones stay codable.
const uint16_t kRcCdf2[12] = {0, 2, 4, 300, 6000, 30000, 60000, 65400, 65529, 65531, 65533, 65535};
const uint16_t kRcCdf3[12] = {0, 2, 4, 300, 4000, 20000, 55000, 65300, 65529, 65531, 65533, 65535};
const uint16_t kRcCdf4[12] = {0, 2, 4, 200, 3000, 16000, 52000, 65200, 65529, 65531, 65533, 65535};
const uint16_t kRcCdf5[12] = {0, 2, 4, 200, 3000, 16000, 52000, 65200, 65529, 65531, 65533, 65535};
const uint16_t kRcCdf6[12] = {0, 2, 4, 200, 3000, 16000, 52000, 65200, 65529, 65531, 65533, 65535};
}  // namespace

// Indexed by coefficient in step with the rows of kIsacRcLevels.
const uint16_t* const kIsacRcCdfs[6] = {kRcCdf1, kRcCdf2, kRcCdf3, kRcCdf4, kRcCdf5, kRcCdf6};

// Cell i runs from entry i to entry i + 1: 3000 falls in cell 10 and is restored as 3405.
const int32_t kIsacGainThresholds[19] = {0,     21,    35,     59,     99,     166,     280,
                                         475,   815,   1414,   2495,   4505,   8397,    16405,
                                         34431, 81359, 240497, 921600, 2147483647};
// The five lowest cells share 128, so a restored gain is never zero.
const int32_t kIsacGainLevels[18] = {128,  128,  128,  128,   128,   215,   364,    709,    1268,
                                     1960, 3405, 6078, 11286, 17827, 51918, 134498, 487432, 2048000};
// Symbols 0 to 7 and 14 to 17 have width 2 and cost about 15 bits each.
const uint16_t kIsacGainCdf[19] = {0,     2,     4,     6,     8,     10,    12,    14,    16,   1172,
                                   11119, 29411, 51699, 64445, 65527, 65529, 65531, 65533, 65535};

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid. Initialisation of the local static is thread-safe.
const int16_t (&IsacSpectrumCosines())[6][60] {
  static const auto table = [] {
    // The struct is needed because a lambda cannot return a bare array.
    struct T { int16_t c[6][60]; } t{};
    for (int m = 1; m <= 6; ++m) {
      for (int i = 0; i < 60; ++i) {
        // Sixty columns cover a 120-point cosine: column 119 - i would equal column i, with its
        // sign flipped for odd m.
        t.c[m - 1][i] = static_cast<int16_t>(std::lround(512.0 * std::cos(std::numbers::pi * m * (i + 0.5) / 120.0)));
      }
    }
    return t;
  }();
  return table.c;
}

}  // namespace engine
