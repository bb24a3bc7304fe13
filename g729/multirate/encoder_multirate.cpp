// The multi-rate frame encoder: 6.4 kbit/s (two-pulse codebook, 4-bit second pitch index),
// 8 kbit/s and 11.8 kbit/s (forward or backward LPC chosen frame by frame), with the voice
// activity detection and discontinuous transmission of Annex B and a music detector that keeps
// music from being replaced by comfort noise at 11.8 kbit/s.
#include "g729/codec/vad.h"
#include "g729/core/dispatch.h"
#include "g729/core/fixed.h"
#include "g729/multirate/coder.h"
#include "g729/multirate/synth_helpers.h"
#include "g729/tables/tables.h"

namespace g729 {

namespace {
// Carves count elements of T from the scratch arena; the byte size is worked out here, so callers
// pass elements. The default alignment is 32 bytes.
template <typename T>
T* Take(ScratchBinding* s, int count, int align = 32) {
    return static_cast<T*>(ScratchTake(s, sizeof(T) * std::size_t(count), std::size_t(align)));
}
// The value is narrowed only after clamping, so lo and hi must themselves fit in 16 bits.
int16_t Clamp(int32_t v, int32_t lo, int32_t hi) { return int16_t(v < lo ? lo : v > hi ? hi : v); }
WinHybridState_G729E* Hybrid(G729MultiRateEncoderFields& m) {
    return reinterpret_cast<WinHybridState_G729E*>(m.winHybrid);
}

// Both tables are permutations of 0 to 7 that turn codebook rows into transmitted indices. Rows 3
// and 1 give 5 * 8 + 4 = 44, a 6-bit value.
const int16_t kGainMapD1[8] = {0, 4, 6, 5, 2, 1, 7, 3};
const int16_t kGainMapD2[8] = {0, 4, 3, 7, 5, 1, 6, 2};

// Lag history after an open-loop search with lag T.
void LagHistory(G729MultiRateEncoderFields& m, int16_t T) {
    // The shift leaves the four older lags in entries 0 to 3. Entry 4 still holds the previous lag
    // until one of the branches below replaces it, so the mean leaves it out.
    for (int i = 0; i < 4; ++i) m.lagHist[i] = m.lagHist[i + 1];
    // Rounded mean of four: multiplying by 8192 and shifting by 15 divides by 4. Lags 40, 40, 41,
    // 41 give (162 + 2) / 4 = 41.
    const int32_t mean = ((int32_t(m.lagHist[0]) + m.lagHist[1] + m.lagHist[2] + m.lagHist[3] + 2) * 8192) >> 15;
    const int16_t d2 = Wrap16(int32_t(T) - 2 * mean), d3 = Wrap16(int32_t(T) - 3 * mean);
    auto small = [](int16_t d, int lim) { return d != -32768 && (d < 0 ? -d : d) < lim; };
    // A lag near two or three times the mean is stored as a half or a third, so pitch multiples do
    // not look like a jump in MusicDetect_G729E. With mean 40, lag 82 is stored as 41 and lag 121
    // as 40. The caller's own lag is not changed.
    if (small(d2, 4)) m.lagHist[4] = int16_t(T >> 1);
    else if (small(d3, 6)) m.lagHist[4] = int16_t((int32_t(T) * 10923) >> 15);
    else m.lagHist[4] = T;
}

// Oldest gain first, newest in entry 4. It is called once per subframe, so the five entries span
// two and a half frames.
void PushGain(G729MultiRateEncoderFields& m, int16_t g) {
    for (int i = 0; i < 4; ++i) m.gainHist[i] = m.gainHist[i + 1];
    m.gainHist[4] = g;
}

}  // namespace

// Updates the running preference for backward LPC, kept between 0 and 32000. Two things move it:
// how long backward runs last, and by how much one prediction gain beats the other.
// LpcModeDecision_G729E reads the result as both a gate and a decision margin on later frames.
void BackwardStatUpdate_G729E(int16_t mode, int16_t gBwd, int16_t gFwd, int16_t prevMode, int16_t* bwdRun,
                              int16_t* bwdRunCredit, int16_t* bwdStat) {
    int32_t stat = *bwdStat;
    if (mode == 1) {
        *bwdRun = int16_t(*bwdRun + 1);
        *bwdRunCredit = Sat16(int32_t(*bwdRunCredit) + 250);
        // Long runs are rewarded: nothing extra before the 20th backward frame, 2500 on it and 500
        // for each one after.
        if (*bwdRun == 20) stat = Sat16(stat + 2500);
        else if (*bwdRun > 20) stat = Sat16(stat + 500);
    } else if (prevMode == 1) {
        // Leaving backward mode early costs 5000 less the credit earned. A run of 8 frames has a
        // credit of 2000, so the statistic drops by 3000; a run of 20 or more costs nothing.
        if (*bwdRun < 20) stat = Sat16(stat + *bwdRunCredit - 5000);
        *bwdRun = 0;
        *bwdRunCredit = 0;
    }
    // Margins run from largest to smallest and the loops stop at the first match, so only one step
    // applies. The order of the entries therefore matters.
    static const int16_t kUpMargin[5] = {819, 614, 410, 205, 0}, kUpStep[5] = {3200, 2400, 1600, 800, 400};
    static const int16_t kDownMargin[5] = {955, 819, 614, 410, 205}, kDownStep[5] = {6400, 3200, 1600, 800, 400};
    // Better gains lift the statistic only while it is below 13000, the level at which backward
    // mode becomes possible. From there on only long runs raise it. A lead of 500 passes the 410
    // margin and adds 1600.
    if (stat < 13000)
        for (int i = 0; i < 5; ++i)
            if (int32_t(gBwd) > int32_t(gFwd) + kUpMargin[i]) {
                stat += kUpStep[i];
                break;
            }
    // The downward steps apply at any level. A deficit of 700 passes the 614 margin and takes off
    // 1600; a deficit of 205 or less changes nothing.
    for (int i = 0; i < 5; ++i)
        if (int32_t(gBwd) < int32_t(gFwd) - kDownMargin[i]) {
            stat -= kDownStep[i];
            break;
        }
    *bwdStat = Clamp(stat, 0, 32000);
}

// Chooses forward or backward LPC by comparing how much each filter lowers the log energy of the
// frame. On entry only the second half of bwd62 holds the new backward filter; on return both
// halves hold the smoothed filters that the encoder must use. speech80 needs 30 earlier samples in
// front of it. It must run before lspOld is overwritten, since it measures the LSP change.
void LpcModeDecision_G729E(const int16_t* speech80, const int16_t* aq22, int16_t* bwd62, int16_t* mode,
                           const int16_t* lspNew, const int16_t* lspOld, G729EncoderState* st) {
    G729MultiRateEncoderFields& m = st->mr;
    int16_t res[80];
    const int16_t E0 = FrameEnergyLog_G729E(speech80, 80);
    spResidualFilter_G729E_16s(bwd62 + 31, 30, speech80, res, 80);
    const int16_t E1 = FrameEnergyLog_G729E(res, 80);
    // A difference of log energies is a prediction gain. This one is for the new backward filter
    // before any smoothing.
    const int16_t gBwdRaw = Wrap16(int32_t(E0) - E1);
    // Weight of the previous filter, where 4096 is one. After a forward frame it goes from 4506 to
    // 4096, so the first candidate is wholly the previous filter. It then falls by 410 per
    // backward frame and reaches 0 on the eleventh step.
    m.switchFactor = int16_t(m.switchFactor - 410 < 0 ? 0 : m.switchFactor - 410);
    const int16_t f = m.switchFactor;
    spInterpolateC_G729_16s_Sfs(bwd62 + 31, int16_t(4096 - f), m.prevFilter, f, bwd62 + 31, 31, 12);
    // The first subframe gets the interpolation between the previous filter and the smoothed one,
    // so this has to follow the smoothing above.
    spInterpolate_G729_16s(bwd62 + 31, m.prevFilter, bwd62, 31);
    spResidualFilter_G729E_16s(bwd62, 30, speech80, res, 40);
    spResidualFilter_G729E_16s(bwd62 + 31, 30, speech80 + 40, res + 40, 40);
    const int16_t gBwd = Wrap16(int32_t(E0) - FrameEnergyLog_G729E(res, 80));
    spResidualFilter_G729_16s(speech80, aq22, res);
    spResidualFilter_G729_16s(speech80 + 40, aq22 + 11, res + 40);
    const int16_t gFwd = Wrap16(int32_t(E0) - FrameEnergyLog_G729E(res, 80));
    // The forward gain must lead by more than this margin to win. It grows with the statistic: 508
    // at 13000 and 955 at 32000.
    const int32_t off = 3 * (m.bwdStat >> 7) + 205;
    int16_t md = (gBwd > gFwd - off && gBwdRaw > gFwd - off && gBwdRaw > 0 && gBwd > 0) ? 1 : 0;
    int32_t dist = 0;
    for (int i = 0; i < 10; ++i) {
        const int32_t d = Wrap16(int32_t(lspOld[i]) - lspNew[i]);
        dist = AddW(dist, d * d);
    }
    if (m.bwdStat < 13000) md = 0;
    // Hysteresis at the top of the scale: with the statistic full, the LSPs nearly unchanged and
    // the last frame backward, backward mode is kept although the gain comparison went against it.
    // The limit is 0.03 on a scale where 2^30 is one.
    if (m.bwdStat >= 32000 && dist < 32212255 && md == 0 && m.prevLpcMode == 1 && gBwdRaw > 0 && gBwd > 0) md = 1;
    // A quiet frame is coded forward and leaves the frame counts alone. The cap at 13000 still
    // lets the next louder frame pass the gate.
    if (E0 < 8192) {
        md = 0;
        if (m.bwdStat > 13000) m.bwdStat = 13000;
    } else {
        if (md == 1) ++m.bwdFrameCount;
        else ++m.fwdFrameCount;
        int32_t sum = m.bwdFrameCount + m.fwdFrameCount;
        // Halving both counts makes old frames fade out. With 81 backward and 19 forward they
        // become 40 and 9, and since 40 > 4 * 9 backward still dominates.
        if (sum >= 100) {
            m.bwdFrameCount = int16_t(m.bwdFrameCount >> 1);
            m.fwdFrameCount = int16_t(m.fwdFrameCount >> 1);
            sum = 50;
        }
        m.bwdDominant = (sum >= 10 && m.bwdFrameCount > 4 * m.fwdFrameCount) ? 1 : 0;
        // The statistic is fed the gain of the unsmoothed filter, so the fade after a switch does
        // not hold it down. prevLpcMode must still be that of the previous frame.
        BackwardStatUpdate_G729E(md, gBwdRaw, gFwd, m.prevLpcMode, &m.bwdRun, &m.bwdRunCredit, &m.bwdStat);
    }
    // Restarts the fade, so the next backward candidate begins from the filter then stored in
    // prevFilter.
    if (md == 0) m.switchFactor = 4506;
    *mode = md;
}

// Tracks slow measures of spectrum, energy, pitch gain and lag stability, and can turn an inactive
// decision into an active one, never the reverse. The measures are updated at each rate, but the
// decision is changed only at rateIndex 3. The lag and gain histories passed in end with the
// previous frame. Several counters work in windows of 64 frames, closed when F is a multiple of
// 64.
void MusicDetect_G729E(int32_t rateIndex, int32_t r0, int16_t rExp, const int16_t* rc, const int16_t* lagHist,
                       const int16_t* gainHist, int16_t prevLpcMode, int16_t* decision, VadState_G729B* v) {
    const int32_t F = v->frameCount;
    int32_t g = 32767;
    // Builds the product of (1 - rc^2) over the first four coefficients, the share of energy left
    // after fourth-order prediction. A coefficient of 16384 alone leaves about three quarters,
    // 24574.
    for (int i = 0; i < 4; ++i) g = (Wrap16(32767 - ((int32_t(rc[i]) * rc[i]) >> 15)) * g) >> 15;
    int16_t e, fr;
    const int32_t hi = r0 >> 16, lo = (r0 >> 1) & 0x7FFF;
    Log2_G729(Wrap32(2 * (int64_t(hi) * g + ((int64_t(lo) * g) >> 15))), &e, &fr);
    // 9864 / 32768 is log10(2), which turns the base-2 logarithm into base 10. After the scaling
    // below, a factor of ten in energy is 2048 units.
    int32_t L = ((int32_t(rExp) - 2) + e) * 9864 + ((int32_t(fr) * 9864) >> 15);
    // Multiplying by 4096 fits in 32 bits only for a 20-bit signed L, so larger values saturate
    // first.
    L = L > 0x7FFFF ? INT32_MAX : L < -0x80000 ? INT32_MIN : L * 4096;
    const int16_t En = Wrap16((L >> 16) - 4875);
    int64_t sum = 0;
    for (int i = 0; i < 10; ++i) {
        const int32_t d = Wrap16(int32_t(v->musMeanRc[i]) - rc[i]);
        sum += int64_t(d) * d;
    }
    const int16_t sd = sum > 0x3FFFFFFF ? int16_t(32767) : int16_t(sum >> 15);
    // The means follow only frames judged inactive, so they describe the background. sd was taken
    // against the old mean, but the energy test at the end sees the updated one.
    if (*decision == 0) {
        for (int i = 0; i < 10; ++i)
            v->musMeanRc[i] = Wrap16((3277 * int32_t(rc[i]) + 29491 * int32_t(v->musMeanRc[i])) >> 15);
        v->musMeanEnergy = Wrap16((29491 * int32_t(v->musMeanEnergy) + 3277 * int32_t(En)) >> 15);
    }
    int32_t gs = 0;
    for (int i = 0; i < 5; ++i) gs += 6554 * int32_t(gainHist[i]);
    v->musMeanGain = Wrap16((26214 * int32_t(v->musMeanGain) + 6554 * (gs >> 15)) >> 15);
    int32_t S = 0;
    for (int i = 0; i < 5; ++i) S += lagHist[i];
    int64_t var = 0;
    for (int i = 0; i < 5; ++i) {
        // Scaling the lag by 5 avoids dividing for the mean. Lags 50, 50, 50, 50, 51 give 20, or
        // 2560 once scaled by 128, which counts as steady; with 53 as the last lag the result is
        // 180, or 23040, which is over the 21632 limit.
        const int64_t d = 5 * int64_t(lagHist[i]) - S;
        var += d * d;
    }
    const int32_t lagVar = var > 256 ? 32767 : int32_t(var) * 128;
    // Periodic means a high mean pitch gain, or a moderate one with steady lags just after an
    // active frame. The gain needed is higher at rateIndex 2.
    const bool periodic = v->musMeanGain > (rateIndex == 2 ? 11960 : 10322) ||
                          (lagVar < 21632 && v->musMeanGain > 7373 && v->prevVad == 1);
    if (rc[1] >= 0 && rc[1] <= 14746 && v->musMeanGain < 8192) v->musStationaryCount = Sat16(v->musStationaryCount + 1);
    else v->musStationaryCount = 0;
    // Each counted frame adds 256, so a full window of 64 would reach 16384.
    if (prevLpcMode == 1 && *decision == 1) v->musBwdCount = Sat16(v->musBwdCount + 256);
    if (F % 64 == 0)
        v->musBwdRate = F == 64 ? v->musBwdCount
                                : Wrap16((3277 * int32_t(v->musBwdCount) + 29491 * int32_t(v->musBwdRate)) >> 15);
    // This test has to come before the window reset below; otherwise the closing frame of a window
    // would look empty however many backward frames it had.
    v->musNoBwdRun = v->musBwdCount == 0 ? Sat16(v->musNoBwdRun + 1) : int16_t(0);
    if (v->musNoBwdRun > 500 || v->musStationaryCount > 150) v->musBwdRate = 0;
    if (F % 64 == 0) v->musBwdCount = 0;
    if (periodic) v->musToneCount = Sat16(v->musToneCount + 256);
    if (F % 64 == 0) {
        if (F == 64) {
            v->musToneRate = v->musToneCount;
        } else {
            // The fuller the window, the slower the rate moves: the new count weighs 0.1 normally,
            // 0.05 above 20 periodic frames and 0.02 above 25. The first window is copied as it
            // is.
            int32_t a = 29491, b = 3277;
            if (v->musToneCount > 6400) {
                a = 32113;
                b = 655;
            } else if (v->musToneCount > 5120) {
                a = 31130;
                b = 1638;
            }
            v->musToneRate = Wrap16((int32_t(v->musToneCount) * b + int32_t(v->musToneRate) * a) >> 15);
        }
    }
    v->musNoToneRun = v->musToneCount == 0 ? Sat16(v->musNoToneRun + 1) : int16_t(0);
    // A long stretch without periodic frames, or a long weakly pitched stretch, discards the
    // learned rate at once instead of letting it decay.
    if (v->musNoToneRun > 100 || v->musStationaryCount > 150) v->musToneRate = 0;
    if (F % 64 == 0) v->musToneCount = 0;
    if (rateIndex == 3) {
        // Two routes to active: a spectrum or energy (about 4 dB) well away from the background
        // mean in a loud signal, or a history of tones or backward frames at a lower level. During
        // the first 64 frames the level alone is enough for the second route.
        if (((sd > 12452 || En > v->musMeanEnergy + 819) && v->prevEnergy > 10240) ||
            ((v->musToneRate > 2560 || v->musBwdRate > 280 || F < 64) && v->prevEnergy > 1433))
            *decision = 1;
    }
}

// Codes 80 new samples into one frame. Analysis is shared; then an inactive frame returns early
// through the comfort noise branch, and a speech frame goes on to quantisation and the two
// subframe searches. Both paths must leave each filter memory and history ready for the other,
// because either kind of frame may come next. dst is not written when the result is kFrameNone.
SpStatus EncodeFrame_G729I(G729EncoderState* st, const int16_t* src, uint8_t* dst, int32_t rateIndex,
                           int32_t* frameType) {
    if (!src || !dst) return -3;
    if (!st->hpfState) return -4;
    if (rateIndex != 0 && rateIndex != 2 && rateIndex != 3) return -5;
    if (st->size <= 0) return -4;
    if (st->magic != kEncoderMagic) return -5;
    ScratchBinding* sc = &st->scratch;
    if (!sc->base || !frameType) return -4;
    // With mode 4 the caller picks the rate on each frame; otherwise the state fixes it and
    // rateIndex is only checked for validity.
    st->codingMode = st->mode == 4 ? rateIndex : st->mode;
    const int32_t rate = st->codingMode;
    G729MultiRateEncoderFields& m = st->mr;
    // synthNew points into the state's own buffer: 65 past samples come first, then the 80 of the
    // current frame.
    if (!m.synthNew) m.synthNew = m.synthHist + 65;
    auto* vad = static_cast<VadState_G729B*>(st->vadState);

    int16_t* zero = Take<int16_t>(sc, 40);
    int16_t* h = Take<int16_t>(sc, 40);
    int16_t* x = Take<int16_t>(sc, 40);
    int16_t* x2 = Take<int16_t>(sc, 40);
    int16_t* code = Take<int16_t>(sc, 40);
    int16_t* y1 = Take<int16_t>(sc, 40);
    int16_t* y2 = Take<int16_t>(sc, 40);
    int16_t* adapt = Take<int16_t>(sc, 40);
    int16_t* ltp = Take<int16_t>(sc, 40);
    int16_t* Aq = Take<int16_t>(sc, 64);    // synthesis filters: 2 x 11 (forward) or 2 x 31 (backward)
    int16_t* A = Take<int16_t>(sc, 22);     // unquantised forward filters
    int16_t* Aw = Take<int16_t>(sc, 64);    // weighting filters of both subframes
    int16_t* bwd = Take<int16_t>(sc, 64);   // backward filters of both subframes
    int16_t* Ap1 = Take<int16_t>(sc, 32);
    int16_t* Ap2 = Take<int16_t>(sc, 32);
    int16_t* lsfNorm = Take<int16_t>(sc, 20);
    int16_t* lspNew = Take<int16_t>(sc, 10);
    int16_t* lspQ = Take<int16_t>(sc, 10);
    int16_t* lspInt = Take<int16_t>(sc, 10);
    int16_t* residual = Take<int16_t>(sc, 10);
    int16_t* rc = Take<int16_t>(sc, 12);
    int16_t* work = Take<int16_t>(sc, 16);
    int16_t* windowed = Take<int16_t>(sc, 240);
    int32_t* r = Take<int32_t>(sc, 14, 4);
    int32_t* matrix = Take<int32_t>(sc, 616);
    int16_t* d = Take<int16_t>(sc, 40);
    int16_t* pair = Take<int16_t>(sc, 2, 2);
    int16_t* idx = Take<int16_t>(sc, 6, 2);
    if (!idx) {
        // The arena is released as a whole by resetting top, here and at both later exits.
        sc->top = sc->base;
        return -4;
    }
    spZero_16s(zero, 40);
    spZero_16s(Aq, 64);
    spZero_16s(bwd, 64);

    // Pre-processing and LPC analysis.
    spCopy_16s(src, st->oldSpeech + 160, 80);
    // Only the 80 new samples are filtered, in place; the 160 before them were filtered in earlier
    // frames and must not be filtered again.
    spHighPassFilter_G729_16s_ISfs(st->oldSpeech + 160, 80, 12, st->hpfState);
    spMul_NR_16s_Sfs(st->oldSpeech, kLpcWindow, windowed, 240, 15);
    const bool vadOn = st->vad == 1;
    const int order = vadOn ? 12 : 10;
    int32_t norm = 0;
    int repeats = 0;
    // On overflow the windowed copy is divided by 4 and the correlation is run again; the speech
    // history itself stays intact.
    while (spAutoCorr_NormE_16s32s(windowed, 240, r, order + 1, &norm) == kStsOverflow) {
        spRShiftC_16s_I(2, windowed, 240);
        ++repeats;
    }
    // Each repeat divides the energy by 16, hence 4 per repeat, and norm is taken back out. One
    // repeat with norm 0 gives 5; no repeat with norm 3 gives -2.
    const int16_t expR0 = int16_t(1 + 4 * repeats - norm);
    int16_t rHigh[13];
    // Must be copied before the lag window changes r, as the comfort noise update takes the
    // unwindowed values.
    if (vadOn)
        for (int i = 0; i <= order; ++i) rHigh[i] = int16_t(r[i] >> 16);
    spLagWindow_G729_32s_I(r + 1, order);
    int16_t energy;
    // If the recursion overflows, the last good filter and its first two reflection coefficients
    // are used again. The result goes in the second half of A, as it belongs to the second
    // subframe.
    if (spLevinsonDurbin_G729E_32s16s(r, 10, A + 11, rc, &energy) == kStsOverflow) {
        spCopy_16s(st->oldA, A + 11, 11);
        rc[0] = st->oldRc[0];
        rc[1] = st->oldRc[1];
    } else {
        spCopy_16s(A + 11, st->oldA, 11);
        st->oldRc[0] = rc[0];
        st->oldRc[1] = rc[1];
    }
    spLPCToLSP_G729_16s(A + 11, st->lspOld, lspNew);

    int16_t decision = 1;
    if (vadOn) {
        int16_t vw[13];
        spLSPToLSF_Norm_G729_16s(lspNew, lsfNorm);
        // The order matters: the VAD decides, the music detector may overrule it, and the comfort
        // noise update sees the final decision. With VAD off the decision stays 1.
        Vad_G729B(st->oldSpeech, lsfNorm, r, expR0, rc[1], &decision, vad, vw);
        MusicDetect_G729E(rate, r[0], expR0, rc, m.lagHist, m.gainHist, m.prevLpcMode, &decision, vad);
        CngEncoderUpdate_G729B(rHigh, expR0, decision, st);
    }
    // The coded frame is samples 120 to 199 of the buffer, so the analysis also sees 40 samples of
    // look-ahead.
    const int16_t* speech = st->oldSpeech + 120;
    int16_t* excNow = st->oldExc + 154;

    // Unquantised forward filters and their normalised LSFs (interpolated after a forward frame).
    auto forwardFilters = [&]() {
        // Fills only the first half of A; the second is already there from the recursion. It reads
        // the old LSPs, so it must be called before lspOld is replaced.
        if (m.prevLpcMode == 0) {
            spInterpolate_G729_16s(lspNew, st->lspOld, lspInt, 10);
            spLSPToLPC_G729_16s(lspInt, A);
            spLSPToLSF_Norm_G729_16s(lspInt, lsfNorm);
        } else {
            spLSPToLPC_G729_16s(lspNew, A);
            spLSPToLSF_Norm_G729_16s(lspNew, lsfNorm);
        }
        spLSPToLSF_Norm_G729_16s(lspNew, lsfNorm + 10);
    };
    // Derives the two weighting factors per subframe from the log area ratios. It reads both
    // halves of lsfNorm, so forwardFilters must run first, and it replaces prevLar, so it may run
    // only once per frame.
    auto larGammas = [&](bool interpolate, int16_t* g1, int16_t* g2) {
        int16_t lar[2], pairs[4];
        ReflectionToLar_G729(rc, lar, 2);
        if (interpolate) {
            spInterpolate_G729_16s(m.prevLar, lar, pairs, 2);
        } else {
            pairs[0] = int16_t(Wrap16(int32_t(m.prevLar[0]) + lar[0]) >> 1);
            pairs[1] = int16_t(Wrap16(int32_t(m.prevLar[1]) + lar[1]) >> 1);
        }
        pairs[2] = lar[0];
        pairs[3] = lar[1];
        m.prevLar[0] = lar[0];
        m.prevLar[1] = lar[1];
        for (int s = 0; s < 2; ++s) WeightingGammas_G729(pairs + 2 * s, lsfNorm + 10 * s, &m.gammaFlat, &g1[s], &g2[s], work);
    };

    if (decision == 0) {
        // Inactive frame: comfort noise, the memories carried through it, a SID frame or nothing.
        spMove_16s(m.synthHist + 80, m.synthHist, 65);
        forwardFilters();
        // Each inactive frame pulls the statistic down towards 10000: 13000 becomes 10379, then
        // 10000. That is under the 13000 gate, so backward mode has to be earned again after a
        // pause.
        if (m.bwdStat > 10000) m.bwdStat = int16_t(m.bwdStat - 2621 < 10000 ? 10000 : m.bwdStat - 2621);
        spCopy_16s(lspNew, st->lspOld, 10);
        m.bwdDominant = 0;
        m.switchFactor = 4506;
        int16_t g1[2], g2[2];
        larGammas(true, g1, g2);
        // Supplies the excitation and the filters in Aq that the loop below synthesises from.
        CngEncodeFrame_G729B(st->oldExc, st->lspOldQ, Aq, st->params, st);
        if (st->params[0] == 2) st->params[0] = 1;
        vad->prevPrevVad = vad->prevVad;
        vad->prevVad = 0;
        for (int s = 0; s < 2; ++s) {
            const int i = 40 * s;
            spMulPowerC_NR_16s_Sfs(A + 11 * s, g1[s], Ap1, 11, 15);
            spMulPowerC_NR_16s_Sfs(A + 11 * s, g2[s], Ap2, 11, 15);
            int16_t* wsp = st->oldWsp + 143 + i;
            spResidualFilter_G729_16s(speech + i, Ap1, wsp);
            SynthesizeInPlace_G729E(Ap2, wsp, 40, st->memW->samples, 20);
            // The comfort noise goes through the same synthesis memory as speech, so the next
            // speech frame continues from it without a break.
            Synthesize_G729E(Aq + 11 * s, excNow + i, m.synthNew + i, 40, st->memAux->samples, 20);
            int16_t* e = m.memErr + 30;
            // The first 30 entries of memErr are the error history that Ap1 reaches back into; the
            // new error is written after them and its last 30 samples become the next history.
            for (int n = 0; n < 40; ++n) e[n] = Wrap16(int32_t(speech[i + n]) - m.synthNew[i + n]);
            int16_t t[40];
            spResidualFilter_G729_16s(e, Ap1, t);
            spSynthesisFilter_NR_16s_ISfs(Ap2, t, 40, 12, st->memW0 + 20);
            spCopy_16s(t + 10, st->memW0, 30);
            spCopy_16s(e + 10, m.memErr, 30);
            PushGain(m, 8192);
        }
        // Padded with zeros to 31 coefficients, so a later backward frame can blend with it
        // directly.
        spCopy_16s(Aq + 11, m.prevFilter, 11);
        spZero_16s(m.prevFilter + 11, 20);
        st->sharp = 3277;
        m.prevLpcMode = 0;
        spMove_16s(st->oldSpeech + 80, st->oldSpeech, 160);
        spMove_16s(st->oldWsp + 80, st->oldWsp, 143);
        spMove_16s(st->oldExc + 80, st->oldExc, 154);
        if (st->params[0] == 0) {
            *frameType = kFrameNone;
        } else {
            *frameType = kFrameSid;
            PackFrame_G729I(kFrameSid, st->params + 1, dst);
        }
        sc->top = sc->base;
        return 0;
    }

    // Speech frame: LSP quantisation and filters.
    st->params[0] = int16_t(rate == 0 ? kFrame8k : rate == 2 ? kFrame6k4 : kFrame11k8);
    // Restarting the seed on each speech frame makes every pause begin from a known generator
    // state.
    st->cngSeed = 11111;
    st->cngExcCount = 0;
    vad->prevPrevVad = vad->prevVad;
    vad->prevVad = decision;
    int16_t lspIdx[2] = {0, 0};
    if (rate == 0) {
        spLSPQuant_G729_16s(lspNew, st->prevFreq, lspQ, lspIdx);
    } else {
        if (rate == 3)
            BackwardAnalysis_G729E(m.synthHist, Hybrid(m), m.bwdFilterStable, m.bwdFilterUnsat, m.bwdRcSaved,
                                   bwd + 31, nullptr);
        spMove_16s(m.synthHist + 80, m.synthHist, 65);
        // Returns the residual apart from the predictor memory, because it is not yet known
        // whether this frame will send LSPs at all.
        spLSPQuant_G729E_16s(lspNew, st->prevFreq, residual, lspQ, lspIdx);
    }
    int16_t AqF[22];
    if (m.prevLpcMode == 0) {
        spInterpolate_G729_16s(lspQ, st->lspOldQ, lspInt, 10);
        spLSPToLPC_G729_16s(lspInt, AqF);
    } else {
        spLSPToLPC_G729_16s(lspQ, AqF);
    }
    spLSPToLPC_G729_16s(lspQ, AqF + 11);
    forwardFilters();
    int16_t mode = 0;
    if (rate == 3) LpcModeDecision_G729E(speech, AqF, bwd, &mode, lspNew, st->lspOld, st);
    spCopy_16s(lspNew, st->lspOld, 10);

    int M = 10, Mw = 10;
    int16_t g1[2], g2[2];
    int16_t* prm = st->params + 1;
    int16_t Top = 0;
    if (mode == 0) {
        spCopy_16s(lspQ, st->lspOldQ, 10);
        spCopy_16s(AqF, Aq, 22);
        // Once backward frames dominate, weighting follows the quantised filter instead of the
        // unquantised one.
        spCopy_16s(m.bwdDominant == 1 ? AqF : A, Aw, 22);
        larGammas(false, g1, g2);
        for (int s = 0; s < 2; ++s) {
            const int i = 40 * s;
            spMulPowerC_NR_16s_Sfs(Aw + 11 * s, g1[s], Ap1, 11, 15);
            spMulPowerC_NR_16s_Sfs(Aw + 11 * s, g2[s], Ap2, 11, 15);
            int16_t* wsp = st->oldWsp + 143 + i;
            spResidualFilter_G729_16s(speech + i, Ap1, wsp);
            spSynthesisFilterLow_NR_16s_ISfs(Ap2, wsp, 40, 12, st->memW->samples + 20);
            spCopy_16s(wsp + 10, st->memW->samples, 30);
        }
        spOpenLoopPitchSearch_G729_16s(st->oldWsp + 143, &Top);
        if (rate != 0) {
            if (rate == 3) *prm++ = 0;
            // The predictor memory moves on only when the LSP indices are really sent. Backward
            // frames skip this, as a decoder gets no LSPs then.
            spMove_16s(st->prevFreq, st->prevFreq + 10, 30);
            spCopy_16s(residual, st->prevFreq, 10);
        }
        *prm++ = lspIdx[0];
        *prm++ = lspIdx[1];
        spCopy_16s(Aq + 11, m.prevFilter, 11);
        spZero_16s(m.prevFilter + 11, 20);
        // aiZero serves as a 40-sample filter input, so coefficients left by an earlier order-30
        // frame must be cleared.
        spZero_16s(m.aiZero + 11, 20);
        LagHistory(m, Top);
    } else {
        if (m.bwdDominant == 0) {
            spCopy_16s(A, Aw, 11);
            // The order-10 filters are placed 31 apart, because awStride is 31 for backward frames
            // whatever the weighting order.
            spCopy_16s(A + 11, Aw + 31, 11);
            Mw = 10;
            g1[0] = g1[1] = 29491;
            g2[0] = g2[1] = 13107;
            spZero_16s(m.aiZero + 11, 20);
        } else {
            spCopy_16s(bwd, Aw, 62);
            Mw = 30;
            g1[0] = g1[1] = 32112;
            g2[0] = g2[1] = 13107;
        }
        M = 30;
        spCopy_16s(bwd, Aq, 62);
        spCopy_16s(bwd + 31, m.prevFilter, 31);
        for (int s = 0; s < 2; ++s) {
            const int i = 40 * s;
            spMulPowerC_NR_16s_Sfs(Aw + 31 * s, g1[s], Ap1, Mw + 1, 15);
            spMulPowerC_NR_16s_Sfs(Aw + 31 * s, g2[s], Ap2, Mw + 1, 15);
            int16_t* wsp = st->oldWsp + 143 + i;
            spResidualFilter_G729E_16s(Ap1, Mw, speech + i, wsp, 40);
            SynthesizeInPlace_G729E(Ap2, wsp, 40, st->memW->samples, 30 - Mw);
        }
        *prm++ = 1;
        spOpenLoopPitchSearch_G729_16s(st->oldWsp + 143, &Top);
        LagHistory(m, Top);
    }
    const int aqStride = M == 10 ? 11 : 31, awStride = mode == 0 ? 11 : 31;

    int16_t T0first = 0;
    for (int s = 0; s < 2; ++s) {
        const int i = 40 * s;
        const int16_t* aq = Aq + aqStride * s;
        spMulPowerC_NR_16s_Sfs(Aw + awStride * s, g1[s], Ap1, Mw + 1, 15);
        spMulPowerC_NR_16s_Sfs(Aw + awStride * s, g2[s], Ap2, Mw + 1, 15);
        spCopy_16s(Ap1, m.aiZero, Mw + 1);
        // Filtering the coefficients of Ap1, followed by zeros, through both recursive filters
        // gives the impulse response h of the weighted synthesis.
        spSynthesisFilter_G729E_16s(aq, M, m.aiZero, h, 40, zero);
        spSynthesisFilter_G729E_16s_I(Ap2, Mw, h, 40, zero);
        spResidualFilter_G729E_16s(aq, M, speech + i, excNow + i, 40);
        spCopy_16s(excNow + i, ltp, 40);
        // Running the residual with the past coding error as memory takes the ringing of earlier
        // subframes into account, so x is the complete search target.
        spSynthesisFilter_G729E_16s(aq, M, excNow + i, m.memErr + 30, 40, m.memErr + 30 - M);
        spResidualFilter_G729E_16s(Ap1, Mw, m.memErr + 30, x, 40);
        spSynthesisFilter_G729E_16s_I(Ap2, Mw, x, 40, st->memW0 + 30 - Mw);

        const int16_t T = s == 0 ? Top : T0first;
        if (rate == 2) spAdaptiveCodebookSearch_G729D_16s(T, x, h, st->oldExc + i, int16_t(s), pair);
        else spAdaptiveCodebookSearch_G729_16s(T, x, h, st->oldExc + i, pair, adapt, int16_t(s));
        const int16_t T0 = pair[0], frac = pair[1];
        int16_t index;
        if (s == 0) {
            index = EncodePitchIndex_G729(T0, frac, 0, 0);
        } else {
            // Ten lags around the first subframe's lag, kept within 20 to 143. Lag 60 gives 55 to
            // 64; lag 140 gives 134 to 143.
            int16_t tmin = int16_t(T0first - 5 < 20 ? 20 : T0first - 5);
            if (tmin + 9 > 143) tmin = 134;
            const int16_t k = int16_t(T0 - tmin);
            // Fits the ten lags into 4 bits: whole lags at both edges, thirds in the middle. k = 2
            // gives 2, k = 5 with frac -1 gives 8 and k = 9 gives 15.
            if (rate == 2) index = k < 3 ? k : k <= 6 ? int16_t(3 * k - 6 + frac) : int16_t(k + 6);
            else index = int16_t(3 * k + frac + 2);
        }
        *prm++ = index;
        if (s == 0) {
            T0first = T0;
            if (rate != 2) {
                int16_t p = PitchParity_G729(index);
                if (rate == 3) p = int16_t(p ^ ((index >> 1) & 1));
                *prm++ = p;
            }
        }
        if (rate == 2) spDecodeAdaptiveVector_G729_16s_I(pair, st->oldExc + i);
        int16_t gp = 0;
        spAdaptiveCodebookGain_G729_16s(x, h, excNow + i, y1, &gp);
        // Limits the pitch gain to 0.95 when the tracked error could build up in a decoder; the
        // same flag also constrains the gain quantiser.
        const bool taming = TamingTest_G729(int16_t(frac > 0 ? T0 + 1 : T0), st->excErr);
        if (taming && gp > 15564) gp = 15564;
        const int16_t factor = int16_t(2 * st->sharp);
        // For lags shorter than a subframe the pitch sharpening is put into h, so the search
        // allows for it. The same filter must then be applied to code after the search, or y2
        // would no longer match it.
        if (T0 < 40) spHarmonicFilter_16s_I(factor, T0, h + T0, 40 - T0);
        spAdaptiveCodebookContribution_G729_16s(gp, y1, x, x2);

        if (rate == 0) {
            spCrossCorr_NormM_16s(h, x2, 40, d);
            spToeplizMatrix_G729_16s32s(h, matrix);
            spFixedCodebookSearch_G729_32s16s(d, matrix, code, idx, &m.acelpExtra, int16_t(i));
            FilteredCodevector(uint16_t(idx[1]), code, h, y2);
            *prm++ = idx[1];
            *prm++ = idx[0];
        } else if (rate == 2) {
            spCrossCorr_NormM_16s(h, x2, 40, d);
            int16_t sign = 0, pos = 0;
            spFixedCodebookSearch_G729D_16s(d, h, code, y2, &sign, &pos);
            *prm++ = pos;
            *prm++ = sign;
        } else {
            // The 11.8 kbit/s search also takes a target in the residual domain, so the pitch part
            // is removed from the saved residual too.
            spAdaptiveCodebookContribution_G729_16s(gp, excNow + i, ltp, ltp);
            spFixedCodebookSearch_G729E_16s(mode, x2, ltp, h, code, y2, idx);
            for (int k = 0; k < 5; ++k) *prm++ = idx[k];
        }
        if (T0 < 40) spHarmonicFilter_16s_I(factor, T0, code + T0, 40 - T0);

        int16_t gains[2], rows[2];
        if (rate == 2) {
            spGainQuant_G729D_16s(x, y1, code, y2, st->pastQuaEn, gains, rows, int16_t(taming ? 1 : 0));
            *prm++ = int16_t(kGainMapD1[rows[0] & 7] * 8 + kGainMapD2[rows[1] & 7]);
        } else {
            spGainQuant_G729_16s(x, y1, code, y2, st->pastQuaEn, gains, rows, int16_t(taming ? 1 : 0));
            *prm++ = int16_t(kGainMap1[rows[0]] * 16 + kGainMap2[rows[1]]);
        }
        TamingUpdate_G729(st->excErr, gains[0], T0);
        PushGain(m, gains[0]);
        // Sharpening for the next subframe, limited to about 0.2 to 0.79. The upper limit also
        // lets factor, which is twice this, fit in 16 bits.
        st->sharp = Clamp(gains[0], 3277, 13017);
        spInterpolateC_NR_G729_16s_Sfs(excNow + i, gains[0], code, gains[1], excNow + i, 40, 14);
        Synthesize_G729E(aq, excNow + i, m.synthNew + i, 40, st->memAux->samples, 30 - M);
        spSub_16s(m.synthNew + i + 10, speech + i + 10, m.memErr, 30);
        for (int j = 0; j < 30; ++j) {
            // Takes both scaled contributions off the target to get the weighted error, which
            // saves filtering the error a second time. Only the last 30 samples are needed as
            // memory.
            const int32_t t = Sat16(((int32_t(y1[10 + j]) * gains[0]) >> 14) + ((int32_t(y2[10 + j]) * gains[1]) >> 13));
            st->memW0[j] = Sat16(int32_t(x[10 + j]) - t);
        }
    }

    spMove_16s(st->oldSpeech + 80, st->oldSpeech, 160);
    spMove_16s(st->oldWsp + 80, st->oldWsp, 143);
    spMove_16s(st->oldExc + 80, st->oldExc, 154);
    // Set last, because the filter interpolation and the mode decision above depend on the
    // previous frame's mode.
    m.prevLpcMode = mode;
    *frameType = st->params[0];
    PackFrame_G729I(*frameType, st->params + 1, dst);
    sc->top = sc->base;
    return 0;
}

}  // namespace g729
