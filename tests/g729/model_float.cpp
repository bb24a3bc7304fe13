// Floating-point model of the Annex A decoder (see model_float.h).
#include "tests/g729/model_float.h"

#include <cmath>
#include <algorithm>
#include <cstring>

#include "g729/core/primitives.h"
#include "g729/tables/tables.h"

namespace g729model {

namespace {

// Converts a fixed-point integer with q fraction bits to a real value, so the codec's integer
// tables can be used directly: 8192 with q = 13 becomes 1.0.
template <typename R>
R Q(int v, int q) {
    return R(double(v) / double(1 << q));
}

// Fields of a frame: L0|L1, L2|L3, P1, P0, C1, S1, GA1|GB1, P2, C2, S2, GA2|GB2.
void UnpackFrame(const uint8_t* frame, int* prm) {
    static const int kWidths[11] = {8, 10, 8, 1, 13, 4, 7, 5, 13, 4, 7};
    int bit = 0;
    for (int p = 0; p < 11; ++p) {
        int v = 0;
        for (int k = 0; k < kWidths[p]; ++k, ++bit) v = (v << 1) | ((frame[bit >> 3] >> (7 - (bit & 7))) & 1);
        prm[p] = v;
    }
}

// Counts index bits 2 to 7, starting from one, and returns 0 when the parity bit fits. Index 0
// therefore needs parity 1, and index 4 needs parity 0.
int ParityError(int index, int parity) {
    int temp = index >> 1, sum = 1;
    for (int i = 0; i < 6; ++i) {
        temp >>= 1;
        sum += temp & 1;
    }
    return (sum + parity) & 1;
}

// Same recursion as the fixed-point LspPolynomial. The factor 2 on f[i - 2] stands for the
// symmetric term that is not stored, and f[1] is changed last because the inner loop needs its old
// value.
template <typename R>
void LspToPolynomial(const R* lsp, R* f) {
    f[0] = 1;
    f[1] = -2 * lsp[0];
    for (int i = 2; i <= 5; ++i) {
        const R b = -2 * lsp[2 * i - 2];
        f[i] = b * f[i - 1] + 2 * f[i - 2];
        for (int j = i - 1; j > 1; --j) f[j] += b * f[j - 1] + f[j - 2];
        f[1] += b;
    }
}

template <typename R>
void LspToLpc(const R* lsp, R* a) {
    R f1[6], f2[6];
    LspToPolynomial(lsp, f1);
    LspToPolynomial(lsp + 1, f2);
    // Runs downwards so that each step still sees its neighbour's old value. Going up would
    // accumulate the terms instead of applying the (1 + z^-1) and (1 - z^-1) factors.
    for (int i = 5; i > 0; --i) {
        f1[i] += f1[i - 1];
        f2[i] -= f2[i - 1];
    }
    a[0] = 1;
    for (int i = 1, j = 10; i <= 5; ++i, --j) {
        a[i] = R(0.5) * (f1[i] + f2[i]);
        a[j] = R(0.5) * (f1[i] - f2[i]);
    }
}

// One call can narrow a gap it has already passed, since it also lowers the left value. The
// decoder runs it twice, the second time with a smaller gap.
template <typename R>
void Expand(R* buf, R gap) {
    for (int j = 1; j < 10; ++j) {
        const R tmp = (buf[j - 1] - buf[j] + gap) * R(0.5);
        if (tmp > 0) {
            buf[j - 1] -= tmp;
            buf[j] += tmp;
        }
    }
}

// Rounds halves upwards, so -2.5 becomes -2. With the switch off the value passes through at full
// precision.
template <typename R>
R Rnd(R v, bool on) {
    return on ? R(std::floor(double(v) + 0.5)) : v;
}

// Treats a[0] as one and does not read it. Rounding happens inside the recursion, so rounded
// outputs feed later samples as in a 16-bit filter. The local buffer allows y to equal x.
template <typename R>
void Synthesis(const R* a, const R* x, R* y, int len, R* mem, bool update, bool round = false) {
    R buf[10 + 80];
    for (int i = 0; i < 10; ++i) buf[i] = mem[i];
    R* yy = buf + 10;
    for (int n = 0; n < len; ++n) {
        R s = x[n];
        for (int k = 1; k <= 10; ++k) s -= a[k] * yy[n - k];
        yy[n] = Rnd(s, round);
    }
    for (int n = 0; n < len; ++n) y[n] = yy[n];
    if (update)
        for (int i = 0; i < 10; ++i) mem[i] = yy[len - 10 + i];
}

// Takes ten samples of history from in front of x. Output goes to a separate array because the
// inputs are read again for later samples.
template <typename R>
void Residual(const R* a, const R* x, R* y, int len, bool round = false) {
    for (int n = 0; n < len; ++n) {
        R s = x[n];
        for (int k = 1; k <= 10; ++k) s += a[k] * x[n - k];
        y[n] = Rnd(s, round);
    }
}

template <typename R>
void Weight(const R* a, R gamma, R* ap) {
    R g = 1;
    for (int i = 0; i <= 10; ++i, g *= gamma) ap[i] = a[i] * g;
}

}  // namespace

template <typename R>
FloatDecoder<R>::FloatDecoder() {
    // LSPs start from the Q15 reset table and the predictor rows from the Q13 one, the same start
    // values as the fixed-point decoder.
    for (int i = 0; i < 10; ++i) lspOld[i] = Q<R>(g729::kLspReset[i], 15);
    for (auto& row : freqPrev)
        for (int i = 0; i < 10; ++i) row[i] = Q<R>(g729::kLsfReset[i], 13);
}

// Needs ten readable bytes, since there is no path for an erased frame; a parity mismatch in the
// first lag is the only error it conceals. Calls must follow stream order because filter and
// predictor state carries over.
template <typename R>
void FloatDecoder<R>::Decode(const uint8_t* frame, R* postfiltered, int16_t* pcm) {
    using namespace g729;
    int prm[11];
    UnpackFrame(frame, prm);
    prm[3] = ParityError(prm[2], prm[3]);

    // LSP decoding.
    const int mode = (prm[0] >> 7) & 1, c0 = prm[0] & 127, c1 = (prm[1] >> 5) & 31, c2 = prm[1] & 31;
    R buf[10], lsf[10], lspNew[10];
    for (int j = 0; j < 5; ++j) buf[j] = Q<R>(kLspCb1[c0][j] + kLspCb2[c1][j], 13);
    for (int j = 5; j < 10; ++j) buf[j] = Q<R>(kLspCb1[c0][j] + kLspCb2[c2][j], 13);
    Expand(buf, Q<R>(10, 13));
    Expand(buf, Q<R>(5, 13));
    for (int j = 0; j < 10; ++j) {
        R s = buf[j] * Q<R>(kFgSum[mode][j], 15);
        for (int k = 0; k < 4; ++k) s += Q<R>(kFg[mode][k][j], 15) * freqPrev[k][j];
        lsf[j] = s;
    }
    // The history takes the codebook vector before the ordering and spacing below, which affect
    // only this frame's LSFs. Moving this after the loop above keeps the prediction on past
    // frames.
    for (int k = 3; k > 0; --k) std::memcpy(freqPrev[k], freqPrev[k - 1], sizeof freqPrev[k]);
    std::memcpy(freqPrev[0], buf, sizeof buf);
    for (int j = 0; j < 9; ++j)
        if (lsf[j + 1] - lsf[j] < 0) {
            const R t = lsf[j + 1];
            lsf[j + 1] = lsf[j];
            lsf[j] = t;
        }
    if (lsf[0] < Q<R>(40, 13)) lsf[0] = Q<R>(40, 13);
    for (int j = 0; j < 9; ++j)
        if (lsf[j + 1] - lsf[j] < Q<R>(321, 13)) lsf[j + 1] = lsf[j] + Q<R>(321, 13);
    if (lsf[9] > Q<R>(25681, 13)) lsf[9] = Q<R>(25681, 13);
    // The LSFs are in radians, so the cosine is taken directly, where the fixed-point model
    // interpolates in a table.
    for (int j = 0; j < 10; ++j) lspNew[j] = R(std::cos(double(lsf[j])));
    R lspMid[10], az[2][11];
    // The first subframe uses the midpoint of the old and new LSPs, the second the new ones.
    // lspOld may be overwritten only after both filters exist.
    for (int j = 0; j < 10; ++j) lspMid[j] = R(0.5) * lspOld[j] + R(0.5) * lspNew[j];
    LspToLpc(lspMid, az[0]);
    LspToLpc(lspNew, az[1]);
    std::memcpy(lspOld, lspNew, sizeof lspOld);

    // Excitation and synthesis; syn keeps ten past outputs in front.
    R syn[10 + 80];
    std::memcpy(syn, synthMem, sizeof synthMem);
    R* e = exc + 154;
    int T[2] = {0, 0};
    int T0 = 0, frac = 0;
    for (int s = 0; s < 2; ++s) {
        const int i0 = 40 * s;
        const int index = prm[s == 0 ? 2 : 7];
        if (s == 0) {
            if (prm[3] == 0) {
                if (index < 197) {
                    T0 = (index + 2) / 3 + 19;
                    frac = index - T0 * 3 + 58;
                } else {
                    T0 = index - 112;
                    frac = 0;
                }
                oldT0 = T0;
            } else {
                // With bad parity the last lag is reused and then lengthened by one, up to 143, in
                // case the next frame fails too. The second subframe is still decoded relative to
                // the reused lag.
                T0 = oldT0;
                frac = 0;
                oldT0 = std::min(oldT0 + 1, 143);
            }
        } else {
            int tMin = T0 - 5;
            if (tMin < 20) tMin = 20;
            int tMax = tMin + 9;
            // The window moves down as a whole: a first lag of 142 gives 134 to 143, so the 5-bit
            // index keeps its full range.
            if (tMax > 143) {
                tMax = 143;
                tMin = tMax - 9;
            }
            const int i = (index + 2) / 3 - 1;
            T0 = i + tMin;
            frac = index - 2 - i * 3;
            oldT0 = T0;
        }
        T[s] = T0;
        // Adaptive vector by the 1/3-resolution interpolation filter.
        {
            R* x0 = e + i0 - T0;
            // The phase must be 0 to 2 to index the filter table. For frac 1 the start moves back
            // one sample and f becomes 2; for frac -1 it is 1 with no move.
            int f = -frac;
            if (f < 0) {
                f += 3;
                --x0;
            }
            for (int j = 0; j < 40; ++j) {
                const R* x1 = x0++;
                const R* x2 = x0;
                R v = 0;
                for (int i = 0, k = 0; i < 10; ++i, k += 3)
                    v += x1[-i] * Q<R>(kInter3l[f + k], 15) + x2[i] * Q<R>(kInter3l[3 - f + k], 15);
                e[i0 + j] = Rnd(v, roundSignals);
            }
        }
        // Fixed codevector.
        R code[40] = {};
        {
            int index2 = prm[s == 0 ? 4 : 8], sign = prm[s == 0 ? 5 : 9];
            int pos[4];
            pos[0] = (index2 & 7) * 5;
            index2 >>= 3;
            pos[1] = (index2 & 7) * 5 + 1;
            index2 >>= 3;
            pos[2] = (index2 & 7) * 5 + 2;
            index2 >>= 3;
            const int jj = index2 & 1;
            index2 >>= 1;
            pos[3] = (index2 & 7) * 5 + 3 + jj;
            for (int j = 0; j < 4; ++j, sign >>= 1) code[pos[j]] = (sign & 1) ? R(1) : R(-1);
        }
        // Repeats the pulses one lag later, scaled by the previous subframe's sharpening. With a
        // lag of 30, samples 30 to 39 receive samples 0 to 9. The energy below must include them.
        if (T0 < 40)
            for (int i = T0; i < 40; ++i) code[i] += code[i - T0] * sharp;
        // Gains.
        const int gi = prm[s == 0 ? 6 : 10];
        const int r1 = kGainImap1[gi >> 4], r2 = kGainImap2[gi & 15];
        const R gainPitch = Q<R>(kGbk1[r1][0] + kGbk2[r2][0], 14);
        const R gamma = Q<R>(kGbk1[r1][1] + kGbk2[r2][1], 13);
        // The small start value keeps the logarithm finite even if the vector were empty.
        R ener = R(0.01);
        for (int i = 0; i < 40; ++i) ener += code[i] * code[i];
        // Mean energy of 30 dB less that of the codevector, plus the weighted past corrections.
        // The history shifts only after this sum has used it.
        R pred = R(30) - R(10) * R(std::log10(double(ener / 40)));
        for (int i = 0; i < 4; ++i) pred += Q<R>(kGainPred[i], 13) * pastQuaEn[i];
        const R gcode0 = R(std::pow(10.0, double(pred) / 20.0));
        // The 16-bit code gain has one fraction bit, so rounding mode snaps to halves: 3.3 becomes
        // 6.6, then 7, then 3.5.
        const R gainCode = roundSignals ? Rnd(gamma * gcode0 * 2, true) / 2 : gamma * gcode0;
        for (int i = 3; i > 0; --i) pastQuaEn[i] = pastQuaEn[i - 1];
        pastQuaEn[0] = R(20) * R(std::log10(double(gamma)));
        sharp = gainPitch;
        if (sharp > Q<R>(13017, 14)) sharp = Q<R>(13017, 14);
        if (sharp < Q<R>(3277, 14)) sharp = Q<R>(3277, 14);
        for (int i = 0; i < 40; ++i) e[i0 + i] = Rnd(gainPitch * e[i0 + i] + gainCode * code[i], roundSignals);
        // The memory pointer is the ten samples just before the output. For the second subframe
        // these are the end of the first, so no separate update is needed.
        Synthesis(az[s], e + i0, syn + 10 + i0, 40, syn + i0, false, roundSignals);
        bool overflow = false;
        // Checked on unclipped values, which a real type can hold. The retry can start from the
        // same memory because the first pass wrote only behind it.
        for (int i = 0; i < 40; ++i) overflow |= syn[10 + i0 + i] > 32767 || syn[10 + i0 + i] < -32768;
        if (overflow && roundSignals) {
            // The 16-bit decoder scales the whole excitation down by four and filters again.
            for (auto& v : exc) v = R(std::floor(double(v) / 4));
            Synthesis(az[s], e + i0, syn + 10 + i0, 40, syn + i0, false, roundSignals);
        }
    }
    std::memmove(exc, exc + 80, 154 * sizeof(R));

    // Postfilter.
    R* res2 = residual + 143;
    R out[80];
    for (int s = 0; s < 2; ++s) {
        const R* x = syn + 10 + 40 * s;
        R ap3[11], ap4[11];
        Weight(az[s], R(0.55), ap3);
        Weight(az[s], R(0.70), ap4);
        Residual(ap3, x, res2, 40, roundSignals);
        // Searches seven whole lags around the decoded one, and at the upper limit uses 137 to
        // 143. The residual buffer keeps 143 past samples for this.
        int t0Min = T[s] - 3, t0Max = t0Min + 6;
        if (t0Max > 143) {
            t0Max = 143;
            t0Min = 137;
        }
        // The 16-bit decoder measures correlation and energies on the residual shifted right
        // by two, with energies starting at one.
        R scaledBuf[143 + 40];
        R* sc = scaledBuf + 143;
        // Floor after dividing by four matches an arithmetic right shift for negative samples as
        // well: -1 becomes -1, not 0.
        for (int j = -143; j < 40; ++j) sc[j] = roundSignals ? R(std::floor(double(res2[j]) / 4)) : res2[j];
        R corMax = -1e30f;
        int t0 = t0Min;
        for (int i = t0Min; i <= t0Max; ++i) {
            R c = 0;
            for (int j = 0; j < 40; ++j) c += sc[j] * sc[j - i];
            if (c > corMax) {
                corMax = c;
                t0 = i;
            }
        }
        R en = roundSignals ? R(1) : R(0), en0 = en;
        for (int j = 0; j < 40; ++j) {
            en += sc[j - t0] * sc[j - t0];
            en0 += sc[j] * sc[j];
        }
        if (corMax < 0) corMax = 0;
        if (roundSignals) {
            // ... and rounds all three to 16 bits after a common normalisation.
            double top = std::max({double(corMax), double(en), double(en0)});
            int shift = 0;
            // Scales the largest value into 2^30 to 2^31. The loop ends because the energies start
            // at one in this mode; a top of 1 gives a shift of 30, and rounding to 16 bits then
            // leaves 16384.
            while (top * 2 < 2147483648.0) {
                top *= 2;
                ++shift;
            }
            const double k = std::ldexp(1.0, shift);
            corMax = R(std::floor(double(corMax) * k / 65536 + 0.5));
            en = R(std::floor(double(en) * k / 65536 + 0.5));
            en0 = R(std::floor(double(en0) * k / 65536 + 0.5));
        }
        R post[40];
        R g0 = 1, gain = 0;
        // The long-term filter acts only when the prediction gain is about 3 dB or more. Otherwise
        // g0 = 1 and gain = 0 pass the residual through.
        if (corMax * corMax >= R(0.5) * en * en0) {
            // Caps the pitch gain at one. At corMax equal to en the formula below gives 0.5/1.5,
            // or one third, so the two branches meet without a jump.
            if (corMax > en) {
                g0 = R(2) / 3;
                gain = R(1) / 3;
            } else if (R(0.5) * corMax + en > 0) {
                gain = R(0.5) * corMax / (R(0.5) * corMax + en);
                g0 = 1 - gain;
            }
        }
        // The result goes to its own array because res2 has to remain unfiltered as history for
        // later subframes.
        for (int j = 0; j < 40; ++j) post[j] = Rnd(g0 * res2[j] + gain * res2[j - t0], roundSignals);
        // Tilt compensation from the impulse response of A(z/0.55)/A(z/0.7).
        R h[22] = {}, zero[10] = {};
        for (int i = 0; i < 11; ++i) h[i] = ap3[i];
        Synthesis(ap4, h, h, 22, zero, false);
        R rh0 = 0, rh1 = 0;
        for (int i = 0; i < 22; ++i) rh0 += h[i] * h[i];
        for (int i = 0; i < 21; ++i) rh1 += h[i] * h[i + 1];
        // Only a positive correlation gives tilt compensation. The division is defined because
        // h[0] is 1, so rh0 is at least one.
        const R mu = rh1 > 0 ? R(0.8) * rh1 / rh0 : R(0);
        // Keeps the last sample before it is overwritten, as the next subframe's filter needs the
        // unfiltered value. The loop runs backwards for the same reason.
        const R last = post[39];
        for (int j = 39; j > 0; --j) post[j] = Rnd(post[j] - mu * post[j - 1], roundSignals);
        post[0] = Rnd(post[0] - mu * preemphMem, roundSignals);
        preemphMem = last;
        R* o = out + 40 * s;
        Synthesis(ap4, post, o, 40, postSynMem, true, roundSignals);
        // Gain control.
        // The 16-bit decoder sums the squares shifted right by four.
        R gOut = 0, gIn = 0;
        for (int j = 0; j < 40; ++j) {
            gOut += roundSignals ? R(std::floor(double(o[j] * o[j]) / 16)) : o[j] * o[j];
            gIn += roundSignals ? R(std::floor(double(x[j] * x[j]) / 16)) : x[j] * x[j];
        }
        // A silent output has no level to match, so the gain restarts from zero and the samples
        // stay as they are. This also avoids dividing by gOut.
        if (gOut == 0) {
            pastGain = 0;
        } else {
            R gz = gIn == 0 ? R(0) : R(0.1) * R(std::sqrt(double(gIn / gOut)));
            // The 16-bit factor saturates just below 0.8.
            if (roundSignals && gz > R(3275.0 / 4096)) gz = R(3275.0 / 4096);
            R g = pastGain;
            for (int j = 0; j < 40; ++j) {
                // Moves the gain a tenth of the way to the target ratio at each sample. A steady
                // ratio r settles at r, since 0.9r + 0.1r = r, and pastGain carries it into the
                // next subframe.
                g = g * R(0.9) + gz;
                o[j] = roundSignals ? R(std::floor(double(o[j] * g))) : o[j] * g;
            }
            pastGain = g;
        }
        // Done once per subframe, so the second subframe finds the first one's residual directly
        // in front of res2.
        std::memmove(residual, residual + 40, 143 * sizeof(R));
    }
    // The final ten synthesis samples, taken before postfiltering, become the start of syn in the
    // next call.
    std::memcpy(synthMem, syn + 80, sizeof synthMem);

    // High-pass post-processing, doubling the signal back to full scale.
    for (int i = 0; i < 80; ++i) {
        postfiltered[i] = out[i];
        const R x = out[i];
        // The doubling sits inside the recursion, so the stored outputs are at full scale, whereas
        // the fixed-point HighPass keeps its memory before doubling.
        const R y = R(0.93980581) * (x - 2 * hpX1 + hpX2) * 2 + R(1.93307352) * hpY1 - R(0.93589199) * hpY2;
        hpX2 = hpX1;
        hpX1 = x;
        hpY2 = hpY1;
        hpY1 = y;
        const double r = std::floor(double(y) + 0.5);
        pcm[i] = int16_t(r > 32767 ? 32767 : r < -32768 ? -32768 : r);
    }
}

// Decodes a whole stream in two ways. pcm comes from the real-valued chain; hybrid rounds the
// postfilter output and sends it through the reference high-pass, so the two differ only in that
// last stage.
template <typename R>
void FloatDecodeAll(const std::vector<uint8_t>& bits, std::vector<int16_t>* pcm, std::vector<int16_t>* hybrid,
                    bool roundSignals) {
    FloatDecoder<R> dec;
    dec.roundSignals = roundSignals;
    // One filter state serves the whole stream. Resetting it per frame would break the recursion
    // at every boundary.
    g729::HighPassFilterState_G729 hp{};
    g729::spHighPassFilterInit_G729_ref(g729::kHpf100, &hp);
    pcm->clear();
    hybrid->clear();
    // Adding to off avoids an unsigned underflow on short input. Leftover bytes are dropped: 25
    // bytes give two frames, or 160 samples in each output.
    for (size_t off = 0; off + 10 <= bits.size(); off += 10) {
        R post[80];
        int16_t out[80], rounded[80];
        dec.Decode(bits.data() + off, post, out);
        for (int i = 0; i < 80; ++i) {
            const double r = std::floor(double(post[i]) + 0.5);
            rounded[i] = int16_t(r > 32767 ? 32767 : r < -32768 ? -32768 : r);
        }
        g729::spHighPassFilter_G729_16s_ISfs_ref(rounded, 80, 13, &hp);
        pcm->insert(pcm->end(), out, out + 80);
        hybrid->insert(hybrid->end(), rounded, rounded + 80);
    }
}

// The template bodies are in this source file, so other sources can link only against the types
// instantiated here. A further sample type needs its own pair of lines.
template struct FloatDecoder<double>;
template struct FloatDecoder<float>;
template void FloatDecodeAll<double>(const std::vector<uint8_t>&, std::vector<int16_t>*, std::vector<int16_t>*, bool);
template void FloatDecodeAll<float>(const std::vector<uint8_t>&, std::vector<int16_t>*, std::vector<int16_t>*, bool);

}  // namespace g729model
