// Quality figures of decoded speech against the speech that was coded, shared by the G.729 tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace g729test {

// Segmental SNR in dB over 80-sample segments of the reference with enough energy, the
// decoded signal taken `delay` samples later; each segment's SNR limited to -10..60 dB.
inline double SegmentalSnr(const std::vector<int16_t>& ref, const std::vector<int16_t>& out, int delay) {
    double sum = 0;
    int count = 0;
    for (size_t s = 0; s + 80 + size_t(delay) <= out.size() && s + 80 <= ref.size(); s += 80) {
        double e = 0, n = 0;
        for (size_t i = s; i < s + 80; ++i) {
            const double r = ref[i], d = double(out[i + size_t(delay)]) - r;
            e += r * r;
            n += d * d;
        }
        if (e < 80.0 * 100 * 100) continue;  // skip near-silent segments
        double snr = 10 * std::log10(e / (n + 1));
        snr = snr < -10 ? -10 : snr > 60 ? 60 : snr;
        sum += snr;
        ++count;
    }
    return count ? sum / count : 0;
}

}  // namespace g729test
