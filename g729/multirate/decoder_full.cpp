// The 8 kbit/s frame decoder of the second codec table: the Annex A decoding of the
// parameters with full erasure concealment, comfort noise, and the full postfilter.
// Every field index comes from a bit field of its own width, so no frame indexes outside a table.
#include "g729/core/dispatch.h"
#include "g729/core/fixed.h"
#include "g729/multirate/coder.h"
#include "g729/tables/tables.h"

namespace g729 {

namespace {
// Decodes one frame into 80 output samples. The frame type and the previous frame's type choose
// between speech decoding, concealment and comfort noise. Each path fills the new excitation
// behind 154 past samples, and Synthesize turns it into speech one subframe at a time. The history
// is then shifted and the synthesis is postfiltered or just doubled. Filters, lags, gains, seeds
// and voicing persist in the state, so frames must be decoded in order. Work buffers come from the
// state's scratch area, which is released on the way out.
template <typename T>
T* Take(ScratchBinding* s, int count, int align = 32) {
    return static_cast<T*>(ScratchTake(s, sizeof(T) * std::size_t(count), std::size_t(align)));
}

// Synthesis of one subframe into the history at 65 + offset; on overflow the excitation
// history is scaled down by 4 and the subframe synthesised again.
void Synthesize(G729DecoderState* st, const int16_t* a, int offset) {
    const int16_t* e = st->exc + 154 + offset;
    int16_t* out = st->synth + 65 + offset;
    int16_t* mem = st->synthMem->samples + 20;
    if (spSynthesisFilter_NR_16s_Sfs(a, e, out, 40, 12, mem) == kStsOverflow) {
        // The 234 samples are the 154 past ones and both new subframes. Scaling them together
        // keeps later pitch prediction at the same level as the excitation just reduced.
        spRShiftC_16s_I(2, st->exc, 234);
        ++st->synthRescales;
        spSynthesisFilter_NR_16s_Sfs(a, e, out, 40, 12, mem);
    }
    // The last 10 output samples become the filter memory for the next subframe, so subframes must
    // be synthesised in order.
    spCopy_16s(out + 30, mem, 10);
}
}  // namespace

SpStatus DecodeFrame_G729(G729DecoderState* st, const uint8_t* bits, int32_t frameType, int16_t* out) {
    // The bitstream pointer is required even for an erased frame, which reads nothing from it.
    if (!bits || !out) return -3;
    if (st->size <= 0) return -4;
    if (st->magic != kDecoderMagic) return -5;
    ScratchBinding* sc = &st->scratch;
    if (!sc->base) return -4;
    G729MultiRateDecoderFields& mr = st->mr;
    int16_t* Aq = Take<int16_t>(sc, 22);
    int16_t* lspNew = Take<int16_t>(sc, 10);
    int16_t* code = Take<int16_t>(sc, 40);
    int16_t* pair = Take<int16_t>(sc, 2, 2);
    if (!pair) {
        // Moving top back to base returns the blocks already taken, so an early exit leaves the
        // scratch area ready for the next frame.
        sc->top = sc->base;
        return -4;
    }
    pair[0] = pair[1] = 0;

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
            UnpackFrame_G729I(kFrameSid, bits, st->params);
            break;
        case kFrame8k:
            st->badFrame = 0;
            st->parsedType = 3;
            st->dispatch = 0;
            UnpackFrame_G729I(kFrame8k, bits, st->params);
            // The received parity bit is replaced by an error flag, 0 for a match and 1 for a
            // mismatch. It feeds the first subframe's lag decoding below.
            st->params[3] = st->params[3] == PitchParity_G729(st->params[2]) ? 0 : 1;
            break;
        default:
            break;  // the unpacked frame left in the state is decoded again
    }
    const int bad = st->badFrame;
    int32_t effType = st->parsedType;
    // An erased frame continues what came before: after speech it is concealed as speech, while
    // after a SID frame it becomes an untransmitted noise frame of type 0.
    if (bad) effType = st->prevFrameType == 1 ? 0 : st->prevFrameType;
    if (!bad) {
        mr.gainAttenuation = 32767;
        mr.erasedCount = 0;
    }
    // This is the previous frame's postfilter decision. It selects the kind of concealment below
    // and must be read before voicing is cleared for this frame.
    const int16_t voicingAtStart = st->voicing;
    // Only the last 10 samples of the history move: they are the memory of the postfilter's
    // residual filter in front of this frame's synthesis.
    spCopy_16s(st->synth + 135, st->synth + 55, 10);
    const int16_t* prm = st->params;
    int16_t pfLag = st->prevLag;

    if (effType >= 2) {
        st->noiseCount = 0;
        // Resetting the seed on speech makes the next noise period start from the same point.
        st->noiseSeed = 11111;
        if (!bad) {
            // The two words are split into a mode bit and fields of 7, 5 and 5 bits. For example,
            // prm[1] = 341 gives 10 and 21.
            const int16_t idx[4] = {int16_t((prm[0] >> 7) & 1), int16_t(prm[0] & 127), int16_t((prm[1] >> 5) & 31),
                                    int16_t(prm[1] & 31)};
            // The mode is kept because an erased frame has no valid one and reuses this value.
            st->prevMaMode = idx[0];
            spLSFDecode_G729_16s(idx, st->prevFreq, st->prevLsf);
        } else {
            spLSFDecodeErased_G729_16s(st->prevMaMode, st->prevFreq, st->prevLsf);
        }
        spLSFToLSP_G729_16s(st->prevLsf, lspNew);
        // The blend of old and new LSPs is written over prevLsp to make the first subframe's
        // filter. The second uses lspNew alone, and prevLsp must then be set to lspNew or the next
        // frame would start from the blend.
        spInterpolate_G729_16s(lspNew, st->prevLsp, st->prevLsp, 10);
        spLSPToLPC_G729_16s(st->prevLsp, Aq);
        spLSPToLPC_G729_16s(lspNew, Aq + 11);
        spCopy_16s(lspNew, st->prevLsp, 10);

        for (int s = 0; s < 2; ++s) {
            const int i = 40 * s;
            // A parity error triggers lag concealment in the first subframe while the rest of the
            // frame is decoded normally. The second lag has no parity and depends on bad alone.
            if (s == 0) DecodePitchLag_G729(prm[2], 0, bad + prm[3], st->dispatch, &st->prevLag, &st->prevFrac, pair);
            else DecodePitchLag_G729(prm[7], 1, bad, st->dispatch, &st->prevLag, &st->prevFrac, pair);
            // The postfilter gets the first subframe's lag for both subframes.
            if (s == 0) pfLag = pair[0];
            spDecodeAdaptiveVector_G729_16s_I(pair, st->exc + i);

            int32_t index, signs;
            if (bad) {
                // Two draws per subframe replace the missing position and sign fields. From a seed
                // of 0 the first draw is 13849, and its low 13 bits give index 5657.
                st->erasureSeed = Wrap16(int32_t(st->erasureSeed) * 31821 + 13849);
                index = st->erasureSeed & 0x1FFF;
                st->erasureSeed = Wrap16(int32_t(st->erasureSeed) * 31821 + 13849);
                signs = st->erasureSeed & 15;
            } else {
                index = uint16_t(prm[s == 0 ? 4 : 8]);
                signs = prm[s == 0 ? 5 : 9];
            }
            // This undoes the packing of the codebook search. Index 2650 gives positions 10, 16, 7
            // and 14.
            const int pos[4] = {5 * (index & 7), 5 * ((index >> 3) & 7) + 1, 5 * ((index >> 6) & 7) + 2,
                                5 * ((index >> 10) & 7) + ((index >> 9) & 1) + 3};
            spZero_16s(code, 40);
            for (int j = 0; j < 4; ++j) code[pos[j]] = ((signs >> j) & 1) ? int16_t(8191) : int16_t(-8192);
            // For lags shorter than the subframe, the code is made periodic with the previous
            // subframe's sharpening gain, so this must come before sharp is updated. Doubling
            // takes the gain from Q14 to Q15.
            if (pair[0] < 40) spHarmonicFilter_16s_I(int16_t(2 * st->sharp), pair[0], code + pair[0], 40 - pair[0]);

            if (!bad) {
                int32_t energy;
                // The energy is measured after sharpening, because the gain decoder needs that of
                // the vector actually used.
                spDotProd_16s32s_Sfs(code, code, 40, &energy, 0);
                const int16_t g = prm[s == 0 ? 6 : 10];
                const int16_t codes[2] = {int16_t(g >> 4), int16_t(g & 15)};
                spDecodeGain_G729_16s(energy, st->pastQuaEn, codes, st->gains);
            } else {
                spDecodeGain_G729_16s(0, st->pastQuaEn, nullptr, st->gains);
            }
            // The pitch gain is held between 3277 and 13017, about 0.2 and 0.79 in Q14, before it
            // sharpens the next subframe's code.
            st->sharp = st->gains[0] > 13017 ? int16_t(13017) : st->gains[0] < 3277 ? int16_t(3277) : st->gains[0];
            int16_t gp = st->gains[0], gc = st->gains[1];
            if (bad) {
                // The count rises once per subframe, so an erased speech frame adds 2.
                mr.erasedCount = int16_t(mr.erasedCount + 1);
                // A voiced frame continues periodically, an unvoiced one as noise.
                if (voicingAtStart != 0) gc = 0;
                else gp = 0;
            }
            int16_t* e = st->exc + 154 + i;
            // The adaptive vector already in e is scaled and the code added in place. The result
            // also serves as pitch history for the next subframe.
            spInterpolateC_NR_G729_16s_Sfs(e, gp, code, gc, e, 40, 14);
            Synthesize(st, Aq + 11 * s, i);
        }
    } else {
        // Comfort noise from the SID parameters (or the last speech frame's energy).
        CngDecodeGain_G729B(st, prm, effType, st->prevFrameType > 1);
        // With zero gain the excitation is silence, so the scratch blocks and the noise generator
        // are not needed.
        if (st->cngGain == 0) {
            spZero_16s(st->exc + 154, 80);
        } else {
            int16_t* gauss = Take<int16_t>(sc, 40);
            int16_t* work = Take<int16_t>(sc, 40);
            if (!work) {
                sc->top = sc->base;
                return -4;
            }
            for (int s = 0; s < 2; ++s) {
                int16_t pulseGain;
                CngSubframeExcitation_G729B(st, s, gauss, work, st->exc + 154 + 40 * s, &pulseGain);
            }
        }
        CngFilters_G729B(st, Aq);
        for (int s = 0; s < 2; ++s) Synthesize(st, Aq + 11 * s, 40 * s);
        // Comfort noise has no pitch gain, so the next speech frame starts from the lower
        // sharpening limit.
        st->sharp = 3277;
    }

    // Erased frames leave the stored energy at that of the last good frame.
    if (!bad) {
        int32_t E;
        spDotProd_16s32s_Sfs(st->exc + 154, st->exc + 154, 80, &E, -1);
        const int n = Norm32(E);
        // The energy is kept as a 16-bit mantissa and a shift. E = 65536 has n = 14, which gives
        // 16384 and a shift of 2, and 16384 * 4 = 65536.
        st->excEnergy = E == 0 ? int16_t(0) : RoundHi(ShlW(E, n));
        st->excEnergyShift = int16_t(16 - n);
    }
    st->prevFrameType = int16_t(effType);
    // Source and destination overlap, hence a move. The newest 154 samples become the history for
    // the next frame.
    spMove_16s(st->exc + 80, st->exc, 154);

    st->voicing = 0;
    mr.pfGammaD = 22938;
    mr.pfGammaN = 18022;
    mr.pfGammaP = 16384;
    if (st->postfilterOn) {
        for (int s = 0; s < 2; ++s) {
            int16_t v = 0;
            PostFilter_G729(pfLag, int16_t(40 * s), Aq + 11 * s, out + 40 * s, &v, int16_t(effType), st);
            // One voiced subframe is enough to mark the frame voiced. With the postfilter off,
            // voicing stays 0 and a later erasure is concealed as noise.
            if (v != 0) st->voicing = v;
        }
        spHighPassFilter_G729_16s_ISfs(out, 80, 13, st->hpfState);
    } else {
        // Adding the synthesis to itself doubles it, and no high-pass filter runs on this path.
        spAdd_16s(st->synth + 65, st->synth + 65, out, 80);
    }
    sc->top = sc->base;
    return 0;
}

}  // namespace g729
