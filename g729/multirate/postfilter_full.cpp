// The full postfilters of the 8 kbit/s and multi-rate decoders, one 40-sample subframe at a
// time: short-term filter A(z/gn)/A(z/gd), pitch postfilter at 1/8-sample resolution on the
// residual, gain normalisation by the impulse response, tilt compensation and gain control.
#include "g729/core/dispatch.h"
#include "g729/core/fixed.h"
#include "g729/multirate/coder.h"
#include "g729/tables/tables.h"

namespace g729 {

namespace {
template <typename T>
T* Take(ScratchBinding* s, int count, int align = 32) {
    return static_cast<T*>(ScratchTake(s, sizeof(T) * std::size_t(count), std::size_t(align)));
}

// k1 = -r1/r0 of the impulse response (Q15), 0 when the autocorrelation overflows or |r1| > r0.
int16_t FirstReflection(const int16_t* h, int32_t len) {
    int32_t R[2], norm = 0;
    const SpStatus st = spAutoCorr_NormE_16s32s(h, len, R, 2, &norm);
    const int16_t r0 = Hi16(R[0]), r1 = Hi16(R[1]);
    const int16_t a = Abs16(r1);
    if (st != kStsNoErr || a > r0 || r0 <= 0) return 0;
    // |r1| = r0 makes the quotient 32768; the largest 16-bit value stands in for it.
    const int32_t q = (int32_t(a) * 32768) / r0;
    const int16_t k = q > 32767 ? int16_t(32767) : int16_t(q);
    return r1 > 0 ? Neg16(k) : k;
}

// The shared chain of the two adaptive-factor postfilters, for order M and impulse length L.
void PostFilterChain(int16_t lag, int16_t offset, const int16_t* a, int16_t* out, int16_t* voicing, int32_t L,
                     int32_t M, int16_t frameType, bool fullMemory, G729DecoderState* st) {
    ScratchBinding* sc = &st->scratch;
    unsigned char* mark = sc->top;
    int16_t* Ad = Take<int16_t>(sc, 32);
    int16_t* An = Take<int16_t>(sc, 72);
    int16_t* h = Take<int16_t>(sc, 32);
    int16_t* zero = Take<int16_t>(sc, 32);
    int16_t* work = Take<int16_t>(sc, 48);  // work[7] is the sample before the subframe
    if (!work) {
        sc->top = mark;
        *voicing = 0;
        return;
    }
    const G729MultiRateDecoderFields& mr = st->mr;
    spZero_16s(An, 72);
    spZero_16s(zero, 32);
    spMulPowerC_NR_16s_Sfs(a, mr.pfGammaD, Ad, M + 1, 15);
    spMulPowerC_NR_16s_Sfs(a, mr.pfGammaN, An, M + 1, 15);
    const int16_t* syn = st->synth + 65 + offset;
    int16_t* res = st->pfResidual + 152;
    spResidualFilter_G729E_16s(An, M, syn, res, 40);
    int16_t* w = work + 8;
    *voicing = 0;
    if (frameType > 1) spLongTermPostFilter_G729_16s(mr.pfGammaP, lag, res, w, voicing);
    else spCopy_16s(res, w, 40);
    w[-1] = st->tiltMem;
    spSynthesisFilter_G729E_16s(Ad, M, An, h, L, zero);
    const int16_t k1 = FirstReflection(h, L);
    spAbs_16s_I(h, L);
    int32_t S = 0;
    spSum_16s32s_Sfs(h, L, &S, 0);
    const int32_t G = Sat32(int64_t(S) * 16384) >> 16;
    if (G > 1024) spMulC_NR_16s_ISfs(int16_t(33554432 / G), w, 40, 15);
    int16_t* mem = st->pfSynthMem->samples;
    spSynthesisFilter_G729E_16s_I(Ad, M, w, 40, mem + 30 - M);
    st->tiltMem = w[39];
    if (fullMemory) spCopy_16s(w + 10, mem, 30);
    else spCopy_16s(w + 30, mem + 20, 10);
    spTiltCompensation_G729E_16s(k1, w - 1, out);
    spGainControl_G729_16s_I(syn, out, &st->pfGain);
    spMove_16s(st->pfResidual + 40, st->pfResidual, 152);
    sc->top = mark;
}
}  // namespace

void PostFilter_G729(int16_t lag, int16_t offset, const int16_t* a, int16_t* out, int16_t* voicing, int16_t frameType,
                     G729DecoderState* st) {
    PostFilterChain(lag, offset, a, out, voicing, 20, 10, frameType, false, st);
}

void PostFilterMulti_G729E(int16_t lag, int16_t offset, const int16_t* a, int16_t* out, int16_t* voicing,
                           int16_t impulseLength, int16_t order, int16_t frameType, G729DecoderState* st) {
    PostFilterChain(lag, offset, a, out, voicing, impulseLength, order, frameType, true, st);
}

void PostFilterStd_G729(int16_t lag, int16_t offset, const int16_t* a, int16_t* out, int16_t* voicing,
                        G729DecoderState* st) {
    int16_t An[11];
    spMul_NR_16s_Sfs(a, kPow055, An, 11, 15);
    const int16_t* syn = st->synth + 65 + offset;
    int16_t* res = st->pfResidual + 152;
    spResidualFilter_G729_16s(syn, An, res);
    int16_t work[51];
    int16_t* w = work + 11;
    int16_t v = 0;
    spLongTermPostFilter_G729_16s(16384, lag, res, w, &v);
    *voicing = v != 0 ? 1 : 0;
    spMove_16s(st->pfResidual + 40, st->pfResidual, 152);
    int16_t* mem = st->pfSynthMem->samples;
    spCopy_16s(mem + 20, w - 10, 10);
    int16_t h[20];
    spShortTermPostFilter_G729_16s(a, w, w, h);
    spCopy_16s(w + 10, mem, 30);
    w[-1] = st->tiltMem;
    st->tiltMem = w[39];
    spTiltCompensation_G729_16s(h, w);
    spCopy_16s(w, out, 40);
    spGainControl_G729_16s_I(syn, out, &st->pfGain);
}

}  // namespace g729
