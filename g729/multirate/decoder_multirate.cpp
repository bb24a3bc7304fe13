// The multi-rate frame decoder: 6.4 kbit/s with phase dispersion, 8 kbit/s, and 11.8 kbit/s with
// forward or backward LPC, concealment of erased backward frames and tracking of the pitch lag;
// comfort noise of Annex B; the full postfilters with factors adapted at 11.8 kbit/s.
#include "g729/annex/annex.h"
#include "g729/core/dispatch.h"
#include "g729/core/fixed.h"
#include "g729/multirate/coder.h"
#include "g729/multirate/synth_helpers.h"
#include "g729/tables/tables.h"

namespace g729 {

namespace {
// Rounds nothing itself: it passes the byte count and alignment to ScratchTake. Blocks are not
// freed one by one; the decoder hands all of them back at once by setting top to base.
template <typename T>
T* Take(ScratchBinding* s, int count, int align = 32) {
    return static_cast<T*>(ScratchTake(s, sizeof(T) * std::size_t(count), std::size_t(align)));
}
int16_t Clamp(int32_t v, int32_t lo, int32_t hi) { return int16_t(v < lo ? lo : v > hi ? hi : v); }
// Wraps to 16 bits before taking the magnitude, so 40000 becomes -25536 and gives 25536. The one
// value whose negation does not fit, -32768, gives 32767.
int32_t AbsW(int32_t v) {
    const int16_t d = Wrap16(v);
    return d == -32768 ? 32767 : (d < 0 ? -d : d);
}
WinHybridState_G729E* Hybrid(G729MultiRateDecoderFields& m) {
    return reinterpret_cast<WinHybridState_G729E*>(m.winHybrid);
}
// Pulse positions for the 6.4 kbit/s codebook: the low 4 bits of the index select from the first
// table, the next 5 bits from the second. All entries are below 40, so they index a subframe
// directly. Some positions occur in both tables, which is why the pulses are added rather than
// assigned.
const int16_t kPulse1_6k4[16] = {1, 3, 8, 6, 18, 16, 11, 13, 38, 36, 31, 33, 21, 23, 28, 26};
const int16_t kPulse2_6k4[32] = {0,  2,  5,  4,  12, 10, 7,  9,  25, 24, 20, 22, 14, 15, 19, 17,
                                 36, 31, 21, 26, 1,  6,  16, 11, 27, 29, 32, 30, 39, 37, 34, 35};
// Advances the 16-bit congruential generator in place and returns the new state. Erased frames
// draw their codebook words from it, so the number and order of draws determine the concealed
// signal.
int16_t NextErasureSeed(int16_t* seed) {
    *seed = Wrap16(int32_t(*seed) * 31821 + 13849);
    return *seed;
}
}  // namespace

// Keeps the lag from jumping to a multiple or fraction of the one being tracked. A lag within 4 of
// the track raises a confidence count, up to 7. A near multiple is replaced by the saved lag while
// the count is positive. With track and saved lag 40, count 3 and a new lag of 81, twice 40 misses
// by 1, so the lag becomes 40 and the count 2.
void TrackPitchLag_G729E(int16_t* lag, int16_t* frac, int16_t* track, int16_t* count, int16_t* savedLag,
                         int16_t* savedFrac) {
    const int32_t d = AbsW(int32_t(*lag) - *track);
    if (d < 5) {
        *count = int16_t(*count + 1 > 7 ? 7 : *count + 1);
        *savedLag = *lag;
        *savedFrac = *frac;
        *track = *lag;
        return;
    }
    // m starts at a distance of at least 5, so it can only drop below 5 through one of the
    // multiples tried here.
    int32_t m = d;
    for (int k = 2; k <= 4; ++k) {
        // The smaller of the two lags is multiplied, so doubling and halving are both recognised.
        const int32_t v = *lag < *track ? AbsW(k * int32_t(*lag) - *track) : AbsW(k * int32_t(*track) - *lag);
        if (v < m) m = v;
    }
    // With the count already at 0 the new lag is accepted as the track, but the saved lag and
    // fraction stay as they were.
    if (m < 5) {
        if (*count > 0) {
            *lag = *savedLag;
            *frac = *savedFrac;
        }
        *count = int16_t(*count - 1 < 0 ? 0 : *count - 1);
        *track = *lag;
    } else {
        *count = 0;
        *savedLag = *lag;
        *savedFrac = *frac;
        *track = *lag;
    }
}

// Sets the flag when backward frames outnumber forward ones by more than four to one, after at
// least 10 counted frames. Halving both counts at a total of 100 lets old frames fade: 81 and 19
// become 40 and 9, and 40 > 36 sets the flag, while 80 and 20 become 40 and 10 and clear it.
void BackwardDominance_G729E(int16_t* bwdCount, int16_t* fwdCount, int16_t* flag, int16_t mode) {
    if (mode == 1) ++*bwdCount;
    else ++*fwdCount;
    int32_t sum = *bwdCount + *fwdCount;
    if (sum >= 100) {
        *bwdCount = int16_t(*bwdCount >> 1);
        *fwdCount = int16_t(*fwdCount >> 1);
        // 50 stands in for the halved total; the test below only needs it to be at least 10.
        sum = 50;
    }
    *flag = (sum >= 10 && *bwdCount > Wrap16(4 * int32_t(*fwdCount))) ? 1 : 0;
}

// Produces 80 samples per call and returns 0, or -3 for null buffers, -4 for missing memory or
// size, and -5 for a wrong dispatch value or magic. The bits pointer must be non-null even for an
// erased frame, although its contents are then not read.
SpStatus DecodeFrame_G729I(G729DecoderState* st, const uint8_t* bits, int32_t frameType, int16_t* out) {
    if (!bits || !out) return -3;
    if (st->dispatch != 0 && st->dispatch != 2 && st->dispatch != 3 && st->dispatch != 4) return -5;
    if (st->size <= 0) return -4;
    if (st->magic != kDecoderMagic) return -5;
    ScratchBinding* sc = &st->scratch;
    if (!sc->base) return -4;
    G729MultiRateDecoderFields& m = st->mr;
    auto* pd = static_cast<PhaseDispersionState_G729D*>(st->phaseDispersion);
    int16_t* Aq = Take<int16_t>(sc, 64);
    int16_t* bwd = Take<int16_t>(sc, 32);
    int16_t* lspNew = Take<int16_t>(sc, 10);
    int16_t* code = Take<int16_t>(sc, 40);
    int16_t* disp = Take<int16_t>(sc, 40);
    int16_t* gauss = Take<int16_t>(sc, 40);
    int16_t* work = Take<int16_t>(sc, 40);
    int16_t* pair = Take<int16_t>(sc, 2, 2);
    if (!pair) {
        sc->top = sc->base;
        return -4;
    }
    // pair[0] holds the whole lag and pair[1] its fraction, as passed to the adaptive codebook.
    pair[0] = pair[1] = 0;
    // The voicing found by the previous frame's postfilter is read here, before it is cleared near
    // the end. It decides which excitation part survives an erasure.
    int16_t voicing = st->voicing, dominant = 0, mode = 0;

    // Unpacking.
    int16_t* prm = st->params;
    // parsedType records what arrived: 0 for nothing usable, 1 SID, 2 for 6.4, 3 for 8 and 4 for
    // 11.8 kbit/s. Only speech frames change dispatch, so erased, empty and SID frames keep the
    // setting of the last speech rate.
    switch (frameType) {
        case kFrameErased:
            st->badFrame = 1;
            st->parsedType = 0;
            break;
        case kFrameNone:
            st->badFrame = 0;
            st->parsedType = 0;
            break;
        case kFrameSid:
            st->badFrame = 0;
            st->parsedType = 1;
            UnpackFrame_G729I(kFrameSid, bits, prm);
            break;
        case kFrame6k4:
            st->badFrame = 0;
            st->parsedType = 2;
            st->dispatch = 2;
            UnpackFrame_G729I(kFrame6k4, bits, prm);
            break;
        case kFrame8k:
            st->badFrame = 0;
            st->parsedType = 3;
            st->dispatch = 0;
            UnpackFrame_G729I(kFrame8k, bits, prm);
            // The received parity bit is replaced by an error flag, 0 on a match and 1 on a
            // mismatch, which the first subframe adds to the erasure indicator.
            prm[3] = prm[3] == PitchParity_G729(prm[2]) ? 0 : 1;
            break;
        case kFrame11k8: {
            st->badFrame = 0;
            st->parsedType = 4;
            st->dispatch = 3;
            UnpackFrame_G729I(kFrame11k8, bits, prm);
            // The first lag sits at word 3 behind the mode and two LSF words, or at word 1 in
            // backward mode, which sends no LSF words. The next word turns into an error flag: the
            // computed parity, bit 1 of the lag index and the received bit must sum to an even
            // number. A sum of 1 + 1 + 1 leaves 1, an error.
            const int p1 = prm[0] == 0 ? 3 : 1;
            prm[p1 + 1] = int16_t((PitchParity_G729(prm[p1]) + ((prm[p1] >> 1) & 1) + prm[p1 + 1]) & 1);
            break;
        }
        default:
            break;  // the unpacked frame left in the state is decoded again
    }
    const int bad = st->badFrame;
    int32_t effType = st->parsedType;
    // An erased frame is decoded as the type before it. After a SID frame it becomes type 0, so
    // comfort noise continues without reading SID parameters as new.
    if (bad) effType = st->prevFrameType == 1 ? 0 : st->prevFrameType;
    if (!bad) {
        m.gainAttenuation = 32767;
        m.erasedCount = 0;
    }
    if (effType == 4) {
        // An erased frame has no mode word of its own, so the previous LPC mode is repeated.
        mode = bad ? m.prevLpcMode : prm[0];
        // Within a burst st->voicing comes from postfiltering a concealed frame, so the value used
        // for the frame before is carried on instead.
        if (m.prevBad == 1) voicing = m.prevVoicing;
        // Must run before the synthesis buffer is shifted, since it analyses the past output still
        // in place. It also runs for forward-mode frames, which keeps its recursive state moving.
        BackwardAnalysis_G729E(st->synth, Hybrid(m), m.bwdFilterStable, m.bwdFilterUnsat, work, bwd, nullptr);
    }
    spMove_16s(st->synth + 80, st->synth, 65);
    // After an erasure the backward filter is blended with the one saved at the loss, with weights
    // that sum to 4096. A factor of 4096 uses the saved filter alone, and 2048 takes half of each.
    if (mode == 1 && m.erasureFactor != 0) {
        const int16_t f = m.erasureFactor;
        spInterpolateC_G729_16s_Sfs(bwd, int16_t(4096 - f), m.bwdFilterErased, f, bwd, 31, 12);
    }
    // Only the first erased frame of a burst saves its filter; later ones are blended towards this
    // copy.
    if (bad && m.prevBad == 0 && st->prevFrameType == 4) spCopy_16s(bwd, m.bwdFilterErased, 31);

    int M = 10;
    // Default for noise frames; speech frames replace it with the lag of their first subframe.
    int16_t pfLag = st->prevLag;
    // 154 past samples precede the current frame, as reach for the adaptive codebook.
    int16_t* excNow = st->exc + 154;
    if (effType >= 2) {
        st->noiseSeed = 11111;
        st->noiseCount = 0;
        // Field positions: 11.8 kbit/s words follow the mode word.
        const int16_t* f = prm + (effType == 4 ? 1 : 0);
        if (mode == 0) {
            if (!bad) {
                // Splits two words into four indices. f[0] = 0x85 gives 1 and 5; f[1] = 67 gives 2
                // and 3.
                const int16_t idx[4] = {int16_t((f[0] >> 7) & 1), int16_t(f[0] & 127), int16_t((f[1] >> 5) & 31),
                                        int16_t(f[1] & 31)};
                st->prevMaMode = idx[0];
                spLSFDecode_G729_16s(idx, st->prevFreq, st->prevLsf);
            } else {
                spLSFDecodeErased_G729_16s(st->prevMaMode, st->prevFreq, st->prevLsf);
            }
            spLSFToLSP_G729_16s(st->prevLsf, lspNew);
            // Interpolating with the old LSPs makes sense only if the last frame was forward too.
            // Backward frames do not update prevLsp here, so after one of them both subframes take
            // the new filter.
            if (m.prevLpcMode == 0) {
                spInterpolate_G729_16s(lspNew, st->prevLsp, st->prevLsp, 10);
                spLSPToLPC_G729_16s(st->prevLsp, Aq);
            } else {
                spLSPToLPC_G729_16s(lspNew, Aq);
            }
            spLSPToLPC_G729_16s(lspNew, Aq + 11);
            spCopy_16s(lspNew, st->prevLsp, 10);
            // The order-10 filter is padded with zeros to 31 coefficients, so that a following
            // backward frame can blend with it directly.
            spCopy_16s(Aq + 11, m.prevFilter, 11);
            spZero_16s(m.prevFilter + 11, 20);
            // 4506 is 4096 + 410, so the first backward frame after this one, which subtracts 410
            // first, starts with the full weight of 4096 on the previous filter.
            m.switchFactor = 4506;
        } else {
            // The weight of the old filter falls by 410 per backward frame: 4096, 3686 and so on,
            // down to 0 on the eleventh. The blended result becomes prevFilter, so the change from
            // forward to backward is gradual.
            m.switchFactor = int16_t(m.switchFactor - 410 < 0 ? 0 : m.switchFactor - 410);
            const int16_t sf = m.switchFactor;
            spInterpolateC_G729_16s_Sfs(bwd, int16_t(4096 - sf), m.prevFilter, sf, bwd, 31, 12);
            // The first subframe lies between the previous filter and the new one, so this must
            // come before prevFilter is overwritten.
            spInterpolate_G729_16s(bwd, m.prevFilter, Aq, 31);
            spCopy_16s(bwd, Aq + 31, 31);
            spCopy_16s(bwd, m.prevFilter, 31);
            M = 30;
        }
        const int stride = M == 10 ? 11 : 31;
        // Parameter positions of the pitch, codebook and gain words per subframe.
        int pP1, pP0 = -1, pC1, pG1, pP2, pC2, pG2;
        // Positions are relative to f. The 6.4 kbit/s frame has no parity word, so pP0 stays -1.
        // The 11.8 kbit/s layouts hold five pulse words per subframe, and the backward one starts
        // at 0 for want of LSF words.
        if (effType == 2) {
            pP1 = 2, pC1 = 3, pG1 = 5, pP2 = 6, pC2 = 7, pG2 = 9;
        } else if (effType == 3) {
            pP1 = 2, pP0 = 3, pC1 = 4, pG1 = 6, pP2 = 7, pC2 = 8, pG2 = 10;
        } else if (mode == 0) {
            pP1 = 2, pP0 = 3, pC1 = 4, pG1 = 9, pP2 = 10, pC2 = 11, pG2 = 16;
        } else {
            pP1 = 0, pP0 = 1, pC1 = 2, pG1 = 7, pP2 = 8, pC2 = 9, pG2 = 14;
        }
        for (int s = 0; s < 2; ++s) {
            const int i = 40 * s;
            if (s == 0) {
                // A parity error conceals the lag only; codebook and gain words of the same frame
                // are still decoded, because bad itself is unchanged.
                const int erased = (st->dispatch == 2 || pP0 < 0) ? bad : bad + f[pP0];
                DecodePitchLag_G729(f[pP1], 0, erased, st->dispatch, &st->prevLag, &st->prevFrac, pair);
                pfLag = pair[0];
            } else {
                DecodePitchLag_G729(f[pP2], 1, bad, st->dispatch, &st->prevLag, &st->prevFrac, pair);
            }
            spDecodeAdaptiveVector_G729_16s_I(pair, st->exc + i);
            // At 11.8 kbit/s the tracker may rewrite the stored lag. The adaptive vector is
            // already built from pair, so a correction affects later lag decoding, not this
            // subframe. Other rates pass copies, which updates the tracker and leaves the decoded
            // lag alone.
            if (effType == 4) {
                TrackPitchLag_G729E(&st->prevLag, &st->prevFrac, &m.lagTrack, &m.lagTrackCount, &m.lagSaved,
                                    &m.fracSaved);
            } else {
                int16_t lag = st->prevLag, fr = st->prevFrac;
                TrackPitchLag_G729E(&lag, &fr, &m.lagTrack, &m.lagTrackCount, &m.lagSaved, &m.fracSaved);
            }
            spZero_16s(code, 40);
            int16_t bwdFlag = 0;
            const int16_t* c = f + (s == 0 ? pC1 : pC2);
            if (effType == 2) {
                int32_t index, signs;
                if (bad) {
                    // Two draws are made, index first and signs second.
                    index = uint16_t(NextErasureSeed(&st->erasureSeed));
                    signs = uint16_t(NextErasureSeed(&st->erasureSeed));
                } else {
                    index = uint16_t(c[0]);
                    signs = c[1];
                }
                const int p1 = kPulse1_6k4[index & 15], p2 = kPulse2_6k4[(index >> 4) & 31];
                // Adding matters when both pulses meet: index 320 selects position 1 in both
                // tables, and two positive signs give 16382.
                code[p1] = Wrap16(int32_t(code[p1]) + ((signs & 1) ? 8191 : -8192));
                code[p2] = Wrap16(int32_t(code[p2]) + ((signs & 2) ? 8191 : -8192));
                m.bwdSubframeCount = 0;
            } else if (effType == 4) {
                int16_t w[5];
                for (int k = 0; k < 5; ++k) w[k] = bad ? NextErasureSeed(&st->erasureSeed) : c[k];
                // Bits 0-2 and 4-6 place two pulses on track t, and bit 3 gives the sign of the
                // first. The second sign is implied by order: it is opposite if q lies after p,
                // otherwise equal. For word 0x50 on track 0, +4096 goes to 0 and -4096 to 25.
                // Equal positions add up to a double pulse.
                auto twoPulses = [&](int16_t word, int t) {
                    const int p = 5 * (word & 7) + t, q = 5 * ((word >> 4) & 7) + t;
                    const int16_t amp = (word & 8) ? int16_t(-4096) : int16_t(4096);
                    code[p] = amp;
                    code[q] = Wrap16(int32_t(code[q]) + (q > p ? -amp : amp));
                };
                if (mode == 0) {
                    for (int t = 0; t < 5; ++t) twoPulses(w[t], t);
                    m.bwdSubframeCount = 0;
                } else {
                    // Backward mode sends the starting track in bits 10-12 of the first word; 5 to
                    // 7 are limited to 4 to stay within the five tracks. The loop then visits each
                    // track once, wrapping from 4 to 0.
                    int t = (w[0] >> 10) & 7;
                    if (t > 4) t = 4;
                    for (int k = 0; k < 5; ++k) {
                        // The first two tracks carry three pulses and the other three carry two,
                        // 12 in total against 10 in forward mode. The sign flips whenever a pulse
                        // lies after the one before it.
                        if (k < 2) {
                            const int16_t word = w[k];
                            const int p1 = 5 * (word & 7) + t, p2 = 5 * ((word >> 4) & 7) + t,
                                      p3 = 5 * ((word >> 7) & 7) + t;
                            int16_t amp = (word & 8) ? int16_t(-4096) : int16_t(4096);
                            code[p1] = amp;
                            if (p2 > p1) amp = Wrap16(-int32_t(amp));
                            code[p2] = Wrap16(int32_t(code[p2]) + amp);
                            if (p3 > p2) amp = Wrap16(-int32_t(amp));
                            code[p3] = Wrap16(int32_t(code[p3]) + amp);
                        } else {
                            twoPulses(w[k], t);
                        }
                        t = t == 4 ? 0 : t + 1;
                    }
                    // The count stops at 30 subframes, or 15 frames of unbroken backward mode.
                    // Reaching it selects the slower fading used on erasures below.
                    if (m.bwdSubframeCount < 30) ++m.bwdSubframeCount;
                    bwdFlag = m.bwdSubframeCount == 30 ? 1 : 0;
                }
            } else {
                int32_t index, signs;
                if (bad) {
                    index = NextErasureSeed(&st->erasureSeed) & 0x1FFF;
                    signs = NextErasureSeed(&st->erasureSeed) & 15;
                } else {
                    index = uint16_t(c[0]);
                    signs = c[1];
                }
                // The first three pulses use tracks 0, 1 and 2; bit 9 moves the fourth between
                // tracks 3 and 4. Index 0x600 gives positions 0, 1, 2 and 9. Tracks cannot
                // collide, so plain assignment is enough.
                const int pos[4] = {5 * (index & 7), 5 * ((index >> 3) & 7) + 1, 5 * ((index >> 6) & 7) + 2,
                                    5 * ((index >> 10) & 7) + ((index >> 9) & 1) + 3};
                for (int j = 0; j < 4; ++j) code[pos[j]] = ((signs >> j) & 1) ? int16_t(8191) : int16_t(-8192);
                m.bwdSubframeCount = 0;
            }
            // The doubling does not accumulate, because sharp is set again from the pitch gain in
            // each subframe. At its ceiling of 13017 it gives 26034, which still fits 16 bits.
            st->sharp = Wrap16(2 * int32_t(st->sharp));
            // Pitch sharpening reaches back by one lag inside the subframe, so it applies only to
            // lags below 40. It precedes the energy sum because the gain decoder needs the energy
            // of the final codevector.
            if (pair[0] < 40) spHarmonicFilter_16s_I(st->sharp, pair[0], code + pair[0], 40 - pair[0]);

            int32_t energy = 0;
            spDotProd_16s32s_Sfs(code, code, 40, &energy, 0);
            const int16_t g = f[s == 0 ? pG1 : pG2];
            if (effType == 2) {
                if (!bad) {
                    // The 6.4 kbit/s gain word holds two 3-bit indices; the other rates hold two
                    // of 4 bits, so 0x53 there means 5 and 3.
                    const int16_t codes[2] = {int16_t(g >> 3), int16_t(g & 7)};
                    spDecodeGain_G729D_16s(energy, 1, st->pastQuaEn, codes, st->gains);
                } else {
                    spDecodeGain_G729_16s(0, st->pastQuaEn, nullptr, st->gains);
                }
            } else if (effType == 4) {
                if (!bad) {
                    const int16_t codes[2] = {int16_t(g >> 4), int16_t(g & 15)};
                    spDecodeGain_G729_16s(energy, st->pastQuaEn, codes, st->gains);
                } else {
                    // Decoding an erased gain overwrites both gains, so the last codebook gain is
                    // kept aside for the first two erased subframes.
                    const int16_t keep = st->gains[1];
                    spDecodeGain_G729D_16s(0, m.gainAttenuation, st->pastQuaEn, nullptr, st->gains);
                    // erasedCount counts subframes. The first two get a fixed pitch gain of 1.0
                    // (16384) in a long backward run or 0.95 (15564) otherwise. After that the
                    // attenuation shrinks by about 0.98 per subframe, or by 0.995 and only past a
                    // count of 10 in a long backward run. Each new factor takes effect in the next
                    // subframe, since decoding comes first.
                    if (m.erasedCount < 2) {
                        st->gains[0] = bwdFlag ? int16_t(16384) : int16_t(15564);
                        st->gains[1] = keep;
                    } else if (bwdFlag == 1 && m.erasedCount > 10) {
                        m.gainAttenuation = int16_t((int32_t(m.gainAttenuation) * 32604) >> 15);
                    } else if (bwdFlag == 0) {
                        m.gainAttenuation = int16_t((int32_t(m.gainAttenuation) * 32112) >> 15);
                    }
                }
            } else {
                if (!bad) {
                    const int16_t codes[2] = {int16_t(g >> 4), int16_t(g & 15)};
                    spDecodeGain_G729_16s(energy, st->pastQuaEn, codes, st->gains);
                } else {
                    spDecodeGain_G729_16s(0, st->pastQuaEn, nullptr, st->gains);
                }
            }
            // Limits the next subframe's sharpening to about 0.2 to 0.8, taken from the decoded
            // gain before concealment mutes either part.
            st->sharp = Clamp(st->gains[0], 3277, 13017);
            int16_t gp = st->gains[0], gc = st->gains[1];
            // A concealed subframe keeps one part only: the adaptive one if voiced, the codebook
            // one if not. Only the local gains are zeroed, so st->gains carries on undisturbed.
            if (bad) {
                m.erasedCount = int16_t(m.erasedCount + 1);
                if (voicing != 0) gc = 0;
                else gp = 0;
            }
            spInterpolateC_NR_G729_16s_Sfs(excNow + i, gp, code, gc, excNow + i, 40, 14);
            const int16_t* a = Aq + stride * s;
            int16_t* syn = st->synth + 65 + i;
            int16_t* mem = st->synthMem->samples;
            // Filter memory holds 30 samples. Order 30 uses them all from offset 0, and order 10
            // the last ten from offset 20.
            const SpStatus first = effType == 2 ? SynthesizeCond_G729E(a, excNow + i, syn, 40, mem, 20, 0)
                                                : Synthesize_G729E(a, excNow + i, syn, 40, mem, 30 - M);
            // On overflow the whole excitation, 154 past and 80 current samples, is divided by 4
            // so that history and present keep the same scale, and the subframe is synthesised
            // again.
            if (first == kStsOverflow) {
                spRShiftC_16s_I(2, st->exc, 234);
                ++st->synthRescales;
                SynthesizeKeep_G729E(a, excNow + i, syn, 40, mem, 30 - M);
            }
            if (effType == 2) {
                // The dispersed excitation goes to a separate buffer and feeds only the output.
                // excNow stays undispersed because later subframes predict from it.
                spPhaseDispersion_G729D_16s(excNow + i, disp, gc, gp, code, pd);
                Synthesize_G729E(a, disp, syn, 40, mem, 20);
            } else {
                // Other rates still feed their gains to the dispersion state, so a switch to 6.4
                // kbit/s finds recent history there.
                spPhaseDispersionUpdate_G729D_16s(gp, gc, pd);
            }
        }
    } else {
        // Comfort noise from the SID parameters (or the last speech frame's energy).
        CngDecodeGain_G729B(st, prm, effType, st->prevFrameType > 1);
        if (st->cngGain == 0) {
            spZero_16s(excNow, 80);
            // One update per subframe, as in the speech path.
            spPhaseDispersionUpdate_G729D_16s(0, 0, pd);
            spPhaseDispersionUpdate_G729D_16s(0, 0, pd);
        } else {
            for (int s = 0; s < 2; ++s) {
                int16_t pulseGain;
                CngSubframeExcitation_G729B(st, s, gauss, work, excNow + 40 * s, &pulseGain);
                spPhaseDispersionUpdate_G729D_16s(0, Abs16(pulseGain), pd);
            }
        }
        CngFilters_G729B(st, Aq);
        for (int s = 0; s < 2; ++s) {
            int16_t* syn = st->synth + 65 + 40 * s;
            if (Synthesize_G729E(Aq + 11 * s, excNow + 40 * s, syn, 40, st->synthMem->samples, 20) == kStsOverflow) {
                spRShiftC_16s_I(2, st->exc, 234);
                ++st->synthRescales;
                SynthesizeKeep_G729E(Aq + 11 * s, excNow + 40 * s, syn, 40, st->synthMem->samples, 20);
            }
        }
        // Returns the predictors to a neutral start for the next speech frame: lowest sharpening,
        // full switching weight, empty run counts and the noise filter as the previous one.
        st->sharp = 3277;
        m.switchFactor = 4506;
        m.bwdSubframeCount = 0;
        m.lagTrackCount = 0;
        spCopy_16s(Aq + 11, m.prevFilter, 11);
        spZero_16s(m.prevFilter + 11, 20);
    }

    // Frame end.
    if (!bad) {
        int32_t E;
        spDotProd_16s32s_Sfs(excNow, excNow, 80, &E, -1);
        const int n = Norm32(E);
        st->excEnergy = E == 0 ? int16_t(0) : RoundHi(ShlW(E, n));
        st->excEnergyShift = int16_t(16 - n);
    }
    // Storing the effective type lets a burst of erasures repeat the same type frame after frame.
    st->prevFrameType = int16_t(effType);
    // Quiet frames are not counted; for them dominant stays 0.
    if (FrameEnergyLog_G729E(st->synth + 65, 80) >= 8192)
        BackwardDominance_G729E(&m.bwdFrameCount, &m.fwdFrameCount, &dominant, mode);
    spMove_16s(st->exc + 80, st->exc, 154);
    m.prevBad = int16_t(bad);
    m.prevLpcMode = mode;
    m.prevVoicing = voicing;
    // After an erasure the saved filter has full weight. Each received backward frame then lowers
    // it by 2048, gone after two frames, or by 410 while backward mode dominates; a forward frame
    // drops it at once.
    if (bad) m.erasureFactor = 4096;
    else if (mode == 0) m.erasureFactor = 0;
    else m.erasureFactor = int16_t(m.erasureFactor - (dominant ? 410 : 2048) < 0 ? 0 : m.erasureFactor - (dominant ? 410 : 2048));
    // Cleared first, then set by the postfilter if either subframe reports a nonzero value; with
    // the postfilter off it remains 0.
    st->voicing = 0;

    if (!st->postfilterOn) {
        // Adding the signal to itself doubles it, matching the encoder's halved input.
        spAdd_16s(st->synth + 65, st->synth + 65, out, 80);
    } else {
        const int stride = M == 10 ? 11 : 31;
        // Noise frames following 8 kbit/s speech fail the second condition and use the multi-rate
        // filter instead.
        if (st->dispatch == 0 && effType > 2) {
            for (int s = 0; s < 2; ++s) {
                int16_t v = 0;
                PostFilterStd_G729(pfLag, int16_t(40 * s), Aq + stride * s, out + 40 * s, &v, st);
                if (v != 0) st->voicing = v;
            }
        } else {
            int16_t L = 20;
            // Below 11.8 kbit/s the factors are fixed at 0.7, 0.55 and 0.5 of 32768.
            if (effType < 4) {
                m.pfGammaD = 22938;
                m.pfGammaN = 18022;
                m.pfGammaP = 16384;
            } else {
                L = 32;
                // While backward mode dominates, the factors step down and the postfilter weakens,
                // from their ceilings to 0 in 20 frames. Otherwise they climb back at the same
                // pace. The ceiling of 8192 also cuts pfGammaP at once when it arrives as 16384
                // from a lower rate.
                if (prm[0] == 1 && dominant == 1) {
                    m.pfGammaP = Clamp(m.pfGammaP - 410, 0, 32767);
                    m.pfGammaD = Clamp(m.pfGammaD - 1147, 0, 32767);
                    m.pfGammaN = Clamp(m.pfGammaN - 1065, 0, 32767);
                } else {
                    m.pfGammaP = Clamp(m.pfGammaP + 410, -32768, 8192);
                    m.pfGammaD = Clamp(m.pfGammaD + 1147, -32768, 22938);
                    m.pfGammaN = Clamp(m.pfGammaN + 1065, -32768, 21300);
                }
            }
            for (int s = 0; s < 2; ++s) {
                int16_t v = 0;
                PostFilterMulti_G729E(pfLag, int16_t(40 * s), Aq + stride * s, out + 40 * s, &v, L, int16_t(M),
                                      int16_t(effType), st);
                if (v != 0) st->voicing = v;
            }
        }
        spHighPassFilter_G729_16s_ISfs(out, 80, 13, st->hpfState);
    }
    // Releases all work arrays together; no pointer from Take may outlive the call.
    sc->top = sc->base;
    return 0;
}

}  // namespace g729
