// Frame drivers of the coding model: pre-processing, analysis, the two subframes and the
// bit packing of the encoder; unpacking, concealment, synthesis, postfilter and
// post-processing of the decoder.
#include <cstring>

#include "g729/tables/tables.h"
#include "tests/g729/model.h"

namespace g729model {

using namespace g729;

namespace {

// The widths add up to 80, so a frame fills exactly the ten bytes that Pack clears and writes.
// Pack and Unpack both walk this order, so a change here alters both directions.
constexpr int kBits[11] = {8, 10, 8, 1, 13, 4, 7, 5, 13, 4, 7};

void Pack(const int16_t* prm, uint8_t* out) {
    std::memset(out, 0, 10);
    int bit = 0;
    for (int p = 0; p < 11; ++p)
        for (int b = kBits[p] - 1; b >= 0; --b, ++bit)
            if ((prm[p] >> b) & 1) out[bit >> 3] |= uint8_t(0x80 >> (bit & 7));
}

void Unpack(const uint8_t* in, int16_t* prm) {
    int bit = 0;
    for (int p = 0; p < 11; ++p) {
        int v = 0;
        for (int b = 0; b < kBits[p]; ++b, ++bit) v = (v << 1) | ((in[bit >> 3] >> (7 - (bit & 7))) & 1);
        prm[p] = int16_t(v);
    }
}

// Second-order high-pass with (hi, lo) output memory; shift 3 before the pre-processing's
// rounding, 2 and a doubling after the post-processing's.
void HighPass(int16_t* x, int n, const int16_t* b, const int16_t* a, int shift, bool doubled, int32_t* y1,
              int32_t* y2, int16_t* x1, int16_t* x2) {
    // The input sample is saved first because x is overwritten in place. The stored output y1 is
    // the value before the optional doubling, so the feedback runs at one scale whatever the
    // caller asks for.
    for (int i = 0; i < n; ++i) {
        int16_t x0 = x[i];
        int16_t h1, l1, h2, l2;
        SplitHiLo(*y1, &h1, &l1);
        SplitHiLo(*y2, &h2, &l2);
        int32_t L = MulHiLo16(h1, l1, a[1]);
        L = AddSat32(L, MulHiLo16(h2, l2, a[2]));
        L = MulAcc(L, x0, b[0]);
        L = MulAcc(L, *x1, b[1]);
        L = MulAcc(L, *x2, b[2]);
        L = ShiftLeftSat32(L, shift);
        x[i] = doubled ? RoundSat(ShiftLeftSat32(L, 1)) : RoundSat(L);
        *x2 = *x1;
        *x1 = x0;
        *y2 = *y1;
        *y1 = L;
    }
}

// The feedforward terms sum to zero, which removes any constant offset. 1899/4096 is about 0.46,
// so the encoder also halves its input. Feedback terms carry their sign already and are added.
constexpr int16_t kB140[3] = {1899, -3798, 1899}, kA140[3] = {4096, 7807, -3733};
constexpr int16_t kB100[3] = {7699, -15398, 7699}, kA100[3] = {8192, 15836, -7667};

// Scans the error bounds of the 40-sample blocks the lag can touch, err[0] being the newest. A lag
// of 60 with frac 0 gives zones 0 to 1. In Q14 the limit 983040000 equals 60000.
bool TamingNeeded(int16_t T0, int16_t frac, const int32_t* err) {
    int t1 = frac > 0 ? T0 + 1 : T0;
    int i = t1 - 50;
    if (i < 0) i = 0;
    int zone1 = i / 40, zone2 = (t1 + 8) / 40;
    int32_t maxloc = -1;
    for (int k = zone2; k >= zone1; --k)
        if (SubSat32(err[k], maxloc) > 0) maxloc = err[k];
    return SubSat32(maxloc, 983040000) > 0;
}

// Each step computes 1 + gain * bound in Q14, so a bound of 16384 with gain 16384 becomes 32768.
// The largest result becomes the bound of the newest block.
void TamingUpdate(int32_t* err, int16_t gp, int16_t T0) {
    int32_t worst = -1;
    auto step = [&](int32_t v) {
        int16_t hi, lo;
        SplitHiLo(v, &hi, &lo);
        int32_t t = ShiftLeftSat32(MulHiLo16(hi, lo, gp), 1);
        t = AddSat32(0x4000, t);
        if (SubSat32(t, worst) > 0) worst = t;
        return t;
    };
    int n = T0 - 40;
    if (n < 0) {
        // A lag below 40 reaches back into the subframe being built, so the gain acts twice and
        // the second step starts from the first one's result.
        int32_t t = step(err[0]);
        step(t);
    } else {
        for (int k = n / 40; k <= (T0 - 1) / 40; ++k) step(err[k]);
    }
    // Shifting from the oldest entry down keeps each value until it has been copied. This must
    // wait until the steps above have read the old bounds.
    for (int k = 3; k >= 1; --k) err[k] = err[k - 1];
    err[0] = worst;
}

}  // namespace

ModelEncoder::ModelEncoder() {
    std::memcpy(lspOld, kLspReset, sizeof lspOld);
    std::memcpy(lspOldQ, kLspReset, sizeof lspOldQ);
    for (auto& row : freqPrev) std::memcpy(row, kLsfReset, sizeof row);
}

void ModelEncoder::Encode(const int16_t* pcm, uint8_t* frame) {
    // New samples land at 160 while the coded frame starts at 120, so the last 40 samples serve as
    // lookahead. The count is in bytes, which is 80 samples.
    std::memcpy(oldSpeech + 160, pcm, 160);
    HighPass(oldSpeech + 160, 80, kB140, kA140, 3, false, &hpY1, &hpY2, &hpX1, &hpX2);
    const int16_t* speech = oldSpeech + 120;
    int16_t* wsp = oldWsp + 143;
    int16_t* exc = oldExc + 154;
    int16_t prm[11];
    int16_t* ana = prm;

    int16_t rh[11], rl[11], A[11], rc[10], lspNew[10], lspNewQ[10], Aq[22], Ap[22];
    ModelAutocorrelation(oldSpeech, rh, rl);
    ModelLevinson(rh, rl, A, rc, oldA, oldRc);
    ModelLpcToLsp(A, lspNew, lspOld);
    ModelQuantiseLsp(lspNew, lspNewQ, ana, freqPrev);
    ana += 2;
    ModelInterpolateLpc(lspOldQ, lspNewQ, Aq);
    ModelWeight(Aq, 24576, Ap);
    ModelWeight(Aq + 11, 24576, Ap + 11);
    // The old vectors may be replaced only now, since the root search and the interpolation above
    // still needed the previous frame's values.
    std::memcpy(lspOld, lspNew, sizeof lspOld);
    std::memcpy(lspOldQ, lspNewQ, sizeof lspOldQ);

    ModelResidual(Aq, speech, exc, 40);
    ModelResidual(Aq + 11, speech + 40, exc + 40, 40);
    for (int s = 0; s < 2; ++s) {
        const int16_t* ap = Ap + 11 * s;
        int16_t ap1[11];
        ap1[0] = 4096;
        // Multiplies the weighted filter by (1 - 0.7 z^-1), 22938 being 0.7 in Q15, and keeps ten
        // coefficients. Only the open-loop search uses the resulting signal.
        for (int i = 1; i <= 10; ++i) ap1[i] = SubSat16(ap[i], MulQ15(ap[i - 1], 22938));
        ModelSynthesis(ap1, exc + 40 * s, wsp + 40 * s, 40, memW, true);
    }
    const int16_t Top = ModelOpenLoopPitch(wsp);
    int16_t t0Min = SubSat16(Top, 3);
    if (t0Min < 20) t0Min = 20;
    int16_t t0Max = AddSat16(t0Min, 6);
    // Near the upper limit the window slides down instead of shrinking: a Top of 142 gives 137 to
    // 143, still seven lags.
    if (t0Max > 143) {
        t0Max = 143;
        t0Min = SubSat16(t0Max, 6);
    }

    for (int s = 0; s < 2; ++s) {
        const int i0 = 40 * s;
        const int16_t* ap = Ap + 11 * s;
        int16_t h1[40] = {4096}, xn[40], xn2[40], code[40], y1[40], y2[40];
        int16_t zero[10] = {};
        ModelSynthesis(ap, h1, h1, 40, zero, false);
        // Filtering the residual from the memory of the past weighted error gives the search
        // target. The memory is not updated here because the excitation is not chosen yet.
        ModelSynthesis(ap, exc + i0, xn, 40, memW0, false);
        int16_t frac;
        const int16_t T0 = ModelClosedLoopPitch(exc + i0, xn, h1, t0Min, t0Max, s, &frac);
        // The range is passed by pointer so that the lag coder can set the one searched in the
        // second subframe.
        const int16_t index = ModelEncodeLag(T0, frac, &t0Min, &t0Max, s);
        *ana++ = index;
        if (s == 0) *ana++ = ModelPitchParity(index);
        int16_t zero2[10] = {};
        ModelSynthesis(ap, exc + i0, y1, 40, zero2, false);
        int16_t gCoeff[4];
        int16_t gainPit = ModelPitchGain(xn, y1, gCoeff);
        const bool taming = TamingNeeded(T0, frac, excErr);
        // 15564 is 0.95 in Q14. Keeping the gain below one stops channel errors from growing in
        // the decoder's long-term loop.
        if (taming && gainPit > 15564) gainPit = 15564;
        for (int i = 0; i < 40; ++i) xn2[i] = SubSat16(xn[i], Hi16(ShiftLeftSat32(MulDouble(y1[i], gainPit), 1)));
        int16_t signs;
        *ana++ = ModelFixedCodebook(xn2, h1, T0, sharp, code, y2, &signs);
        *ana++ = signs;
        int16_t gCs[5], eCs[5];
        gCs[0] = gCoeff[0];
        eCs[0] = Neg16(gCoeff[1]);
        gCs[1] = Neg16(gCoeff[2]);
        eCs[1] = Neg16(AddSat16(gCoeff[3], 1));
        ModelCodeCorrelations(xn, y1, y2, gCs, eCs);
        int16_t gainCode;
        *ana++ = ModelQuantiseGain(code, gCs, eCs, pastQuaEn, &gainPit, &gainCode, taming ? 1 : 0);
        // Holds the next subframe's pitch sharpening between 0.2 and 0.79 in Q14. The decoder
        // applies the same limits, and the two must agree.
        sharp = gainPit > 13017 ? int16_t(13017) : gainPit < 3277 ? int16_t(3277) : gainPit;
        for (int i = 0; i < 40; ++i) {
            int32_t L = MulAcc(MulDouble(exc[i + i0], gainPit), code[i], gainCode);
            exc[i + i0] = RoundSat(ShiftLeftSat32(L, 1));
        }
        TamingUpdate(excErr, gainPit, T0);
        // The last ten samples of target minus both scaled contributions are the weighted error,
        // which becomes the filter memory for the next target.
        for (int i = 30, j = 0; i < 40; ++i, ++j) {
            int16_t temp = Hi16(ShiftLeftSat32(MulDouble(y1[i], gainPit), 1));
            int16_t k = Hi16(ShiftLeftSat32(MulDouble(y2[i], gainCode), 2));
            memW0[j] = SubSat16(xn[i], AddSat16(temp, k));
        }
    }
    std::memmove(oldSpeech, oldSpeech + 80, 160 * 2);
    std::memmove(oldWsp, oldWsp + 80, 143 * 2);
    std::memmove(oldExc, oldExc + 80, 154 * 2);
    Pack(prm, frame);
}

ModelDecoder::ModelDecoder() {
    std::memcpy(lspOld, kLspReset, sizeof lspOld);
    std::memcpy(prevLsf, kLsfReset, sizeof prevLsf);
    for (auto& row : freqPrev) std::memcpy(row, kLsfReset, sizeof row);
    ModelPostfilterInit(&pf);
}

// A null frame means an erasure. The fields then stay zero, and bfi selects concealment in the
// helpers.
void ModelDecoder::Decode(const uint8_t* frame, int16_t* pcm) {
    int16_t prm[11] = {};
    const int bfi = frame ? 0 : 1;
    if (frame) {
        Unpack(frame, prm);
        // From here on prm[3] is an error flag, not the received bit. It spoils only the first
        // lag; the second is still decoded, relative to the concealed one.
        prm[3] = ModelPitchParity(prm[2]) == prm[3] ? 0 : 1;
    }
    std::memcpy(synth, synth + 80, 10 * 2);
    int16_t lspNew[10], Az[22], code[40], T[2];
    ModelDecodeLsf(prm, bfi, prevLsf, &prevMode, freqPrev);
    ModelLsfToLsp(prevLsf, lspNew);
    ModelInterpolateLpc(lspOld, lspNew, Az);
    std::memcpy(lspOld, lspNew, sizeof lspOld);
    int16_t* e = exc + 154;
    int16_t T0 = 0, frac = 0;
    for (int s = 0; s < 2; ++s) {
        const int i0 = 40 * s;
        const int bad = s == 0 ? bfi + prm[3] : bfi;
        if (bad == 0) {
            ModelDecodeLag(prm[s == 0 ? 2 : 7], s, &T0, &frac);
            oldT0 = T0;
        } else {
            T0 = oldT0;
            frac = 0;
            // Repeated losses lengthen the reused lag by one each time, up to 143.
            oldT0 = AddSat16(oldT0, 1);
            if (oldT0 > 143) oldT0 = 143;
        }
        T[s] = T0;
        ModelPredictLongTerm(e + i0, T0, frac, 40);
        int16_t index = prm[s == 0 ? 4 : 8], sign = prm[s == 0 ? 5 : 9];
        if (bfi) {
            seed = Wrap16(int32_t(seed) * 31821 + 13849);
            index = int16_t(seed & 0x1fff);
            seed = Wrap16(int32_t(seed) * 31821 + 13849);
            sign = int16_t(seed & 15);
        }
        ModelDecodeFixedCodebook(sign, index, code);
        // Doubling turns the Q14 sharpening into the Q15 factor MulQ15 expects. This must precede
        // the gain decoding, which measures the energy of the sharpened vector.
        const int16_t j = ShiftLeftSat16(sharp, 1);
        if (T0 < 40)
            for (int i = T0; i < 40; ++i) code[i] = AddSat16(code[i], MulQ15(code[i - T0], j));
        ModelDecodeGain(prm[s == 0 ? 6 : 10], code, bfi, pastQuaEn, &gainPitch, &gainCode);
        sharp = gainPitch > 13017 ? int16_t(13017) : gainPitch < 3277 ? int16_t(3277) : gainPitch;
        for (int i = 0; i < 40; ++i) {
            int32_t L = MulAcc(MulDouble(e[i0 + i], gainPitch), code[i], gainCode);
            e[i0 + i] = RoundSat(ShiftLeftSat32(L, 1));
        }
        // The first pass leaves synthMem alone so that it can be repeated. On overflow the whole
        // excitation, history included, is divided by four before the second pass stores the
        // memory.
        if (ModelSynthesis(Az + 11 * s, e + i0, synth + 10 + i0, 40, synthMem, false)) {
            for (auto& v : exc) v = int16_t(v >> 2);
            ModelSynthesis(Az + 11 * s, e + i0, synth + 10 + i0, 40, synthMem, true);
        } else {
            std::memcpy(synthMem, synth + 10 + i0 + 30, 10 * 2);
        }
    }
    std::memmove(exc, exc + 80, 154 * 2);
    ModelPostfilter(&pf, synth + 10, Az, T, pcm);
    HighPass(pcm, 80, kB100, kA100, 2, true, &hpY1, &hpY2, &hpX1, &hpX2);
}

}  // namespace g729model
