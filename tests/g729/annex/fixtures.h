// Subframe inputs for the lower- and higher-rate tests: random vectors at several amplitudes,
// extremes, and subframes of the speech fixture with the impulse response of their own LPC
// filter, the backward-filtered target and the LPC residual, as an encoder forms them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "g729/core/primitives.h"
#include "g729/tables/tables.h"

namespace annex_test {

struct Subframe {
    std::vector<int16_t> target;    // 40 samples, also used as x
    std::vector<int16_t> h;         // impulse response, Q12
    std::vector<int16_t> residual;  // LPC residual of the subframe
    std::vector<int16_t> d;         // backward-filtered target (magnitudes below 8192)
};

inline std::vector<int16_t> SpeechFixture() {
    std::vector<int16_t> pcm;
    FILE* f = std::fopen((std::string(VYR_SOURCE_DIR) + "/tests/g729/data/speech_en.pcm").c_str(), "rb");
    if (!f) return pcm;
    int16_t buf[80];
    size_t n;
    while ((n = std::fread(buf, 2, 80, f)) > 0) pcm.insert(pcm.end(), buf, buf + n);
    std::fclose(f);
    return pcm;
}

// Every step-th subframe of the speech fixture with its own filter.
inline std::vector<Subframe> SpeechSubframes(size_t step = 7, size_t max = 80) {
    using namespace g729;
    std::vector<Subframe> out;
    const auto pcm = SpeechFixture();
    for (size_t start = 240; start + 40 <= pcm.size() && out.size() < max; start += 40 * step) {
        int16_t win[240], a[11], rc[10], energy;
        for (int i = 0; i < 240; ++i) win[i] = int16_t((int32_t(pcm[start - 200 + size_t(i)] >> 1) * kLpcWindow[i]) >> 15);
        int32_t r[11], norm;
        if (spAutoCorr_NormE_16s32s_ref(win, 240, r, 11, &norm) != 0) continue;
        spLagWindow_G729_32s_I_ref(r + 1, 10);
        if (spLevinsonDurbin_G729_32s16s_ref(r, a, rc, &energy) != 0) continue;
        Subframe s;
        s.target.assign(pcm.begin() + long(start), pcm.begin() + long(start) + 40);
        for (auto& v : s.target) v = int16_t(v >> 1);
        s.h.resize(40);
        spImpulseResponse_G729A_16s_Sfs_ref(a, s.h.data(), 40, 12);
        s.residual.resize(40);
        std::vector<int16_t> ext(pcm.begin() + long(start) - 10, pcm.begin() + long(start) + 40);
        for (auto& v : ext) v = int16_t(v >> 1);
        spResidualFilter_G729_16s_ref(ext.data() + 10, a, s.residual.data());
        s.d.resize(40);
        spCrossCorr_NormM_16s_ref(s.h.data(), s.target.data(), 40, s.d.data());
        out.push_back(s);
    }
    return out;
}

// Random 40-sample vectors at several amplitudes, plus silence and full-scale extremes.
inline std::vector<std::vector<int16_t>> RandomVectors(uint32_t seed, int perAmplitude = 4) {
    std::mt19937 rng(seed);
    std::vector<std::vector<int16_t>> out;
    for (int amp : {32768, 8192, 1000, 50, 3}) {
        for (int rep = 0; rep < perAmplitude; ++rep) {
            std::vector<int16_t> v(40);
            for (auto& x : v) x = int16_t(int(rng() % uint32_t(2 * amp)) - amp);
            out.push_back(v);
        }
    }
    out.push_back(std::vector<int16_t>(40, 0));
    out.push_back(std::vector<int16_t>(40, 32767));
    out.push_back(std::vector<int16_t>(40, -32768));
    return out;
}

}  // namespace annex_test
