// The G.729A frame decoder with erasure concealment and the Annex A postfilter driver.
// Every field index comes from a bit field of its own width, so no frame can index outside
// a table; the decoder never reads more than the frame type's bytes.
#include "g729/codec/state.h"
#include "g729/core/dispatch.h"
#include "g729/core/fixed.h"
#include "g729/multirate/coder.h"
#include "g729/tables/tables.h"

namespace g729 {

namespace {

// Memory comes from the state's scratch area and is released by resetting its top pointer, not one
// block at a time. The result must be checked for null before use.
template <typename T>
T* Take(ScratchBinding* s, int count, int align = 32) {
    return static_cast<T*>(ScratchTake(s, sizeof(T) * std::size_t(count), std::size_t(align)));
}

// Reads fields with the most significant bit first; pointer and bit offset carry over to the next
// call. From a byte 0xA0 at offset 0, three bits give 5 and leave the offset at 3. The pointer
// advances once a byte is used up, and the next byte is not touched until a bit of it is needed.
uint32_t GetBits(const uint8_t** p, int* offset, int n) {
    uint32_t v = 0;
    for (int k = 0; k < n; ++k) {
        v = (v << 1) | ((**p >> (7 - *offset)) & 1u);
        if (++*offset == 8) {
            *offset = 0;
            ++*p;
        }
    }
    return v;
}

// Runs the synthesis filter over the subframe at `offset` and keeps its last ten samples as
// the filter memory of the next one.
void SynthesizeSubframe(G729DecoderState* st, const int16_t* a, int offset) {
    // The excitation buffer holds 154 past samples followed by the 80 of this frame, 234 in all.
    // The synthesis buffer has ten past samples in front.
    const int16_t* e = st->exc + 154 + offset;
    int16_t* out = st->synth + 10 + offset;
    if (spSynthesisFilter_NR_16s_Sfs(a, e, out, 40, 12, st->synthMem->samples) == kStsOverflow) {
        // Too loud to synthesise: scale the whole excitation history down and retry once.
        spRShiftC_16s_I(2, st->exc, 234);
        ++st->synthRescales;
        spSynthesisFilter_NR_16s_Sfs(a, e, out, 40, 12, st->synthMem->samples);
    }
    spCopy_16s(out + 30, st->synthMem->samples, 10);
}

// Passes the subframe through a residual filter with the first weighted coefficient set, tilt
// compensation and a synthesis filter with the second set, then matches the gain to the unfiltered
// speech. Its scratch is returned on each exit, so the two calls per frame reuse the same space.
void PostFilter_G729A(int16_t lag, int offset, const int16_t* A, int16_t* out, int32_t frameType, G729DecoderState* st) {
    ScratchBinding* sc = &st->scratch;
    unsigned char* mark = sc->top;
    int16_t* coeffs = Take<int16_t>(sc, 22);
    // The extra element lets pf[-1] hold the sample before the subframe; syn likewise has ten
    // memory samples ahead of its 40 outputs.
    int16_t* res = Take<int16_t>(sc, 41);
    int16_t* syn = Take<int16_t>(sc, 50);
    if (!coeffs || !res || !syn) {
        sc->top = mark;
        return;
    }
    spMul_NR_16s_Sfs(A, kPow055, coeffs, 11, 15);
    spMul_NR_16s_Sfs(A, kPow070, coeffs + 11, 11, 15);
    int16_t* pf = res + 1;
    const int16_t* speech = st->synth + 10 + offset;
    if (spLongTermPostFilter_G729A_16s(lag, speech, coeffs, st->pfResidual, pf) != kStsNoErr)
        spResidualFilter_G729_16s(speech, coeffs, pf);
    // Ages the residual history by one subframe: 143 samples move down by 40, and the newest 40 at
    // index 154 stay intact. For frames other than speech these replace the long-term filter's
    // output in pf.
    spMove_16s(st->pfResidual + 51, st->pfResidual + 11, 143);
    if (frameType != 3) spCopy_16s(st->pfResidual + 154, pf, 40);
    pf[-1] = st->tiltMem;
    // The last sample has to be saved before tilt compensation, which works on pf in place.
    st->tiltMem = pf[39];
    spTiltCompensation_G729A_16s(coeffs, pf);
    spCopy_16s(st->pfSynthMem->samples, syn, 10);
    spSynthesisFilter_NR_16s_Sfs(coeffs + 11, pf, syn + 10, 40, 12, syn);
    spCopy_16s(syn + 40, st->pfSynthMem->samples, 10);
    spCopy_16s(syn + 10, out, 40);
    spGainControl_G729A_16s_I(speech, out, &st->pfGain);
    sc->top = mark;
}

}  // namespace

// Unpacks the frame into params, rebuilds excitation and filters along the speech or the
// comfort-noise path, synthesises two subframes of 40, and then updates the histories for the next
// frame. Type -1 marks an erased frame, 0 an untransmitted one, 1 and 5 SID frames and 3 speech.
// The scratch area is rewound to its base on leaving.
SpStatus DecodeFrame_G729A(G729DecoderState* st, const uint8_t* bits, int32_t frameType, int16_t* out) {
    if (!bits || !out) return -3;
    if (st->size <= 0) return -4;
    if (st->magic != kDecoderMagic) return -5;
    ScratchBinding* sc = &st->scratch;
    if (!sc->base) return -4;
    int16_t* Aq = Take<int16_t>(sc, 22);
    int16_t* lspNew = Take<int16_t>(sc, 10);
    int16_t* code = Take<int16_t>(sc, 40);
    int16_t* pair = Take<int16_t>(sc, 2, 2);
    int16_t* pfLag = Take<int16_t>(sc, 2, 2);
    if (!pfLag) {
        sc->top = sc->base;
        return -4;
    }
    pair[0] = pair[1] = 0;

    const uint8_t* p = bits;
    int offset = 0;
    switch (frameType) {
        case -1:
            st->badFrame = 1;
            st->parsedType = 0;
            break;
        case 0:
            st->badFrame = 0;
            st->parsedType = 0;
            break;
        case 1:
        case 5:
            st->badFrame = 0;
            st->parsedType = 1;
            st->params[0] = int16_t(GetBits(&p, &offset, 1));
            st->params[1] = int16_t(GetBits(&p, &offset, 5));
            st->params[2] = int16_t(GetBits(&p, &offset, 4));
            st->params[3] = int16_t(GetBits(&p, &offset, 5));
            break;
        case 3:
            st->badFrame = 0;
            st->parsedType = 3;
            for (int k = 0; k < 11; ++k) st->params[k] = int16_t(GetBits(&p, &offset, kSpeechParamBits[k]));
            // From here on params[3] is an error flag instead of the received parity bit: 0 for a
            // match, 1 for a mismatch. It is added to the erasure flag when the first lag is
            // decoded.
            st->params[3] = st->params[3] == PitchParity_G729(st->params[2]) ? 0 : 1;
            break;
        default:
            break;
    }
    const int bad = st->badFrame;
    int32_t effType = st->parsedType;
    // An erased frame repeats the previous type, except that after a SID frame it counts as
    // untransmitted, since no new SID parameters arrived.
    if (bad) effType = st->prevFrameType == 1 ? 0 : st->prevFrameType;

    // Puts the last ten samples of the previous frame ahead of the new output, where filters that
    // look back from the first subframe find them.
    spCopy_16s(st->synth + 80, st->synth, 10);
    const int16_t* prm = st->params;

    if (effType >= 2) {
        // Speech restarts the noise sequence, so each pause begins with the vectors in the noise
        // cache. Count and seed must be reset together.
        st->noiseCount = 0;
        st->noiseSeed = 11111;
        if (!bad) {
            int16_t idx[4] = {int16_t((prm[0] >> 7) & 1), int16_t(prm[0] & 127), int16_t((prm[1] >> 5) & 31),
                              int16_t(prm[1] & 31)};
            st->prevMaMode = idx[0];
            spLSFDecode_G729_16s(idx, st->prevFreq, st->prevLsf);
        } else {
            spLSFDecodeErased_G729_16s(st->prevMaMode, st->prevFreq, st->prevLsf);
        }
        spLSFToLSP_G729_16s(st->prevLsf, lspNew);
        spInterpolate_G729_16s(lspNew, st->prevLsp, st->prevLsp, 10);
        spLSPToLPC_G729_16s(st->prevLsp, Aq);
        spLSPToLPC_G729_16s(lspNew, Aq + 11);
        spCopy_16s(lspNew, st->prevLsp, 10);

        for (int s = 0; s < 2; ++s) {
            const int i = 40 * s;
            if (s == 0) DecodePitchLag_G729(prm[2], 0, bad + prm[3], st->dispatch, &st->prevLag, &st->prevFrac, pair);
            else DecodePitchLag_G729(prm[7], 1, bad, st->dispatch, &st->prevLag, &st->prevFrac, pair);
            pfLag[s] = pair[0];
            spDecodeAdaptiveVector_G729_16s_I(pair, st->exc + i);

            int32_t index, signs;
            if (bad) {
                // Concealment draws a random 13-bit index and four signs from a seed of its own,
                // so erasures do not disturb the comfort-noise sequence.
                st->erasureSeed = Wrap16(int32_t(st->erasureSeed) * 31821 + 13849);
                index = st->erasureSeed & 0x1FFF;
                st->erasureSeed = Wrap16(int32_t(st->erasureSeed) * 31821 + 13849);
                signs = st->erasureSeed & 15;
            } else {
                index = uint16_t(prm[s == 0 ? 4 : 8]);
                signs = prm[s == 0 ? 5 : 9];
            }
            // Reverses the packing of the codebook search: index 4817 gives positions 5, 11, 17
            // and 24, bit 9 choosing between tracks 3 and 4 for the last one.
            const int pos[4] = {5 * (index & 7), 5 * ((index >> 3) & 7) + 1, 5 * ((index >> 6) & 7) + 2,
                                5 * ((index >> 10) & 7) + ((index >> 9) & 1) + 3};
            spZero_16s(code, 40);
            for (int j = 0; j < 4; ++j) code[pos[j]] = ((signs >> j) & 1) ? int16_t(8191) : int16_t(-8192);
            // Lags shorter than the subframe repeat the pulses at the pitch distance. The strength
            // comes from the previous subframe's pitch gain, because sharp is updated further
            // down, and is limited to 3277 to 13017, about 0.2 to 0.79 in units of 1/16384.
            if (pair[0] < 40) spHarmonicFilter_16s_I(int16_t(2 * st->sharp), pair[0], code + pair[0], 40 - pair[0]);

            if (!bad) {
                int32_t energy;
                spDotProd_16s32s_Sfs(code, code, 40, &energy, 0);
                const int16_t g = prm[s == 0 ? 6 : 10];
                int16_t codes[2] = {int16_t(g >> 4), int16_t(g & 15)};
                spDecodeGain_G729_16s(energy, st->pastQuaEn, codes, st->gains);
            } else {
                spDecodeGain_G729_16s(0, st->pastQuaEn, nullptr, st->gains);
            }
            st->sharp = st->gains[0] > 13017 ? int16_t(13017) : st->gains[0] < 3277 ? int16_t(3277) : st->gains[0];
            int16_t* e = st->exc + 154 + i;
            spInterpolateC_NR_G729_16s_Sfs(e, st->gains[0], code, st->gains[1], e, 40, 14);
            SynthesizeSubframe(st, Aq + 11 * s, i);
        }
    } else {
        // Comfort noise: the SID parameters (or, for the first untransmitted frame after
        // speech, the quantised energy of the last speech frame) set the noise gain and
        // spectrum; the excitation mixes Gaussian noise, a random adaptive vector and pulses.
        CngDecodeGain_G729B(st, prm, effType, st->prevFrameType > 1 || frameType == 5);
        // With a zero gain no random numbers are drawn, so the noise seed and count stay where
        // they are.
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
        for (int s = 0; s < 2; ++s) {
            pfLag[s] = st->prevLag;
            SynthesizeSubframe(st, Aq + 11 * s, 40 * s);
        }
        // Leaves the sharpening at its lower limit, so the first speech subframe after a pause
        // does not use a gain from before it.
        st->sharp = 3277;
    }

    // Stores the excitation energy as a 16-bit mantissa and a shift, for the gain of a later
    // pause: 2^20 has n = 10, mantissa 16384 and shift 6, and 16384 << 6 is 2^20 again. Erased
    // frames keep the last good value.
    if (!bad) {
        int32_t E;
        spDotProd_16s32s_Sfs(st->exc + 154, st->exc + 154, 80, &E, -1);
        int n = Norm32(E);
        st->excEnergy = E == 0 ? int16_t(0) : RoundHi(ShlW(E, n));
        st->excEnergyShift = int16_t(16 - n);
    }
    st->prevFrameType = int16_t(effType);
    // Must follow the energy measurement, since it moves the newest 154 samples to the front as
    // the history for the next frame.
    spMove_16s(st->exc + 80, st->exc, 154);

    if (st->postfilterOn) {
        PostFilter_G729A(pfLag[0], 0, Aq, out, effType, st);
        PostFilter_G729A(pfLag[1], 40, Aq + 11, out + 40, effType, st);
        spHighPassFilter_G729_16s_ISfs(out, 80, 13, st->hpfState);
    } else {
        // With the postfilter off, adding the synthesis to itself doubles it, and the high-pass
        // filter is not run.
        spAdd_16s(st->synth + 10, st->synth + 10, out, 80);
    }
    sc->top = sc->base;
    return 0;
}

// Picks the decoder from the state's dispatch word: 1 runs the frame decoder above, 0 the base
// decoder unless the frame is of the 6.4k or 11.8k type, and the remaining cases go to the
// multirate one. The detailed error codes are reduced to -1 for the caller.
SpStatus Decoder_G729(G729DecoderState* st, const uint8_t* bits, int32_t frameType, int16_t* out) {
    if (!st) return -1;
    SpStatus r;
    if (st->dispatch == 1) {
        r = DecodeFrame_G729A(st, bits, frameType, out);
    } else if (st->mode == 1) {
        // An Annex A state never takes another word; a damaged one decodes nothing.
        return -1;
    } else if (st->dispatch == 0 && frameType != kFrame6k4 && frameType != kFrame11k8) {
        r = DecodeFrame_G729(st, bits, frameType, out);
    } else {
        r = DecodeFrame_G729I(st, bits, frameType, out);
    }
    return r == 0 ? 0 : -1;
}

}  // namespace g729
