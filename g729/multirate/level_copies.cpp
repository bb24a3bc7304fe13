// Processor-level copies of the full-rate and multi-rate primitives that have level work to do:
// the residual filter of any order and the weighting filter's numerator eight outputs at a time,
// the 1/8-sample interpolation of the postfilter four outputs at a time, and the searches and
// postfilters on the level's energy, correlation, lag-maximum and shift kernels. Compiled once
// per level (the bodies are in level_copies_body.inc); each primitive's copy gives its generic
// copy's result bit for bit, statuses included (the full-rate search's sign and fourth-pulse
// kernels differ from the generic steps outside the coder's range, where the level searches take
// the generic steps). Families whose work is a scalar recursion share the generic copy.
#include <cstdint>
#include <cstring>

#include "g729/core/dispatch.h"
#include "g729/core/fixed.h"
#include "g729/core/level_copies.h"
#include "g729/multirate/level_copies.h"
#include "g729/multirate/primitives.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Defined on the x86 families only, in step with the immintrin.h include. It picks one of two
// branches at preprocessing time: the level bodies, or forwarders to the generic copies. Both
// branches define external functions under the same level names, so exactly one of them may be
// compiled; enabling both would define those names twice.
#define G729_HAVE_SIMD 1
#endif

namespace g729 {

#ifdef G729_HAVE_SIMD

// Names the body file for each_level.inc, so it has to be defined before that include. The path is
// written from the include root, like the other includes here, and not relative to this directory.
// The include sits inside namespace g729, so what the body declares lands in that namespace;
// standard and intrinsic headers therefore belong at the top of the file, before the namespace
// opens, and not in the body.
#define G729_LEVEL_BODY "g729/multirate/level_copies_body.inc"
#include "g729/core/each_level.inc"

#else  // no SIMD on this processor family: every level runs the generic copy

// Defines one level's set of forwarders; L is pasted onto each name, so G729_MR_GENERIC(avx)
// yields spResidualFilter_G729E_16s_avx and the rest. Arguments pass through untouched and the
// status comes back as the _ref copy returned it, so argument checks stay in one place. Watch the
// argument order when editing: the G729 adaptive search ends in e, lf, v, sub, while the G729D one
// takes a const e, then sub before lf, and has no v. Swapped int16_t pointers would still compile.
// Only sp functions are forwarded; the kern functions declared in level_copies.h get no forwarder
// in this branch.
#define G729_MR_GENERIC(L)                                                                                        \
    SpStatus spResidualFilter_G729E_16s_##L(const int16_t* a, int32_t m, const int16_t* s, int16_t* d, int32_t n) { \
        return spResidualFilter_G729E_16s_ref(a, m, s, d, n);                                                     \
    }                                                                                                             \
    SpStatus spSynthesisFilter_G729E_16s_I_##L(const int16_t* a, int32_t m, int16_t* x, int32_t n,                \
                                               const int16_t* mem) {                                              \
        return spSynthesisFilter_G729E_16s_I_ref(a, m, x, n, mem);                                                \
    }                                                                                                             \
    SpStatus spSynthesisFilter_G729E_16s_##L(const int16_t* a, int32_t m, const int16_t* x, int16_t* y,           \
                                             int32_t n, const int16_t* mem) {                                     \
        return spSynthesisFilter_G729E_16s_ref(a, m, x, y, n, mem);                                               \
    }                                                                                                             \
    SpStatus spWeightingFilter_G729_16s_##L(const int16_t* c, const int16_t* s, int16_t* d, int16_t* mem) {       \
        return spWeightingFilter_G729_16s_ref(c, s, d, mem);                                                      \
    }                                                                                                             \
    SpStatus spOpenLoopPitchSearch_G729_16s_##L(const int16_t* s, int16_t* lag) {                                 \
        return spOpenLoopPitchSearch_G729_16s_ref(s, lag);                                                        \
    }                                                                                                             \
    SpStatus spAdaptiveCodebookSearch_G729_16s_##L(int16_t lag, const int16_t* x, const int16_t* h, int16_t* e,   \
                                                   int16_t* lf, int16_t* v, int16_t sub) {                        \
        return spAdaptiveCodebookSearch_G729_16s_ref(lag, x, h, e, lf, v, sub);                                   \
    }                                                                                                             \
    SpStatus spAdaptiveCodebookSearch_G729D_16s_##L(int16_t lag, const int16_t* x, const int16_t* h,              \
                                                    const int16_t* e, int16_t sub, int16_t* lf) {                 \
        return spAdaptiveCodebookSearch_G729D_16s_ref(lag, x, h, e, sub, lf);                                     \
    }                                                                                                             \
    SpStatus spLongTermPostFilter_G729_16s_##L(int32_t g, int32_t lag, const int16_t* s, int16_t* d,              \
                                               int16_t* v) {                                                      \
        return spLongTermPostFilter_G729_16s_ref(g, lag, s, d, v);                                                \
    }                                                                                                             \
    SpStatus spShortTermPostFilter_G729_16s_##L(const int16_t* a, const int16_t* s, int16_t* d, int16_t* h) {     \
        return spShortTermPostFilter_G729_16s_ref(a, s, d, h);                                                    \
    }                                                                                                             \
    SpStatus spLSPQuant_G729E_16s_##L(const int16_t* l, const int16_t* m, int16_t* r, int16_t* q, int16_t* i) {   \
        return spLSPQuant_G729E_16s_ref(l, m, r, q, i);                                                           \
    }                                                                                                             \
    SpStatus spFixedCodebookSearch_G729_32s16s_##L(const int16_t* d, int32_t* m, int16_t* c, int16_t* ip,         \
                                                   int16_t* b, int16_t sub) {                                     \
        return spFixedCodebookSearch_G729_32s16s_ref(d, m, c, ip, b, sub);                                        \
    }                                                                                                             \
    SpStatus spWinHybrid_G729E_16s32s_##L(const int16_t* s, int32_t* d, WinHybridState_G729E* st) {              \
        return spWinHybrid_G729E_16s32s_ref(s, d, st);                                                            \
    }                                                                                                             \
    SpStatus spTiltCompensation_G729E_16s_##L(int32_t k, const int16_t* s, int16_t* d) {                          \
        return spTiltCompensation_G729E_16s_ref(k, s, d);                                                         \
    }                                                                                                             \
    SpStatus spTiltCompensation_G729_16s_##L(const int16_t* h, int16_t* x) {                                      \
        return spTiltCompensation_G729_16s_ref(h, x);                                                             \
    }                                                                                                             \
    SpStatus spGainControl_G729_16s_I_##L(const int16_t* r, int16_t* x, int16_t* g) {                             \
        return spGainControl_G729_16s_I_ref(r, x, g);                                                             \
    }                                                                                                             \
    SpStatus spWinHybridInit_G729E_16s_##L(WinHybridState_G729E* st) { return spWinHybridInit_G729E_16s_ref(st); }
// One expansion per level, the same five levels for which the header expands
// G729_MR_DECLARE_LEVEL. The two lists and the two macro bodies have to move together: a primitive
// declared there but not forwarded here compiles and then fails at link time as soon as something
// refers to it. The macro's last definition ends in a closing brace, so the expansions take no
// semicolon. The macro is undefined straight after, as nothing below needs it.
G729_MR_GENERIC(sse2)
G729_MR_GENERIC(sse3)
G729_MR_GENERIC(ssse3)
G729_MR_GENERIC(sse41)
G729_MR_GENERIC(avx)
#undef G729_MR_GENERIC
SpStatus spMulPowerC_NR_16s_Sfs_sse2(const int16_t* s, int32_t v, int16_t* d, int32_t n, int32_t sf) {
    // Power weighting is written out by hand because it exists for three levels only. Placed in
    // the macro it would also define _sse41 and _avx names, which the header does not declare. The
    // saturating scale factor sf and the status pass through unchanged.
    return spMulPowerC_NR_16s_Sfs_ref(s, v, d, n, sf);
}
// Parameter names differ from the header, which is harmless, but the types and their order must
// match it. A changed type would create a new overload and leave the declared function undefined.
SpStatus spMulPowerC_NR_16s_Sfs_sse3(const int16_t* s, int32_t v, int16_t* d, int32_t n, int32_t sf) {
    // Calls the _ref copy directly and not the sse2 forwarder, so each level depends on the
    // generic copy alone.
    return spMulPowerC_NR_16s_Sfs_ref(s, v, d, n, sf);
}
// The highest level with its own name for this primitive; code that runs at sse41 or avx uses this
// function, so a change here reaches three levels and not one.
SpStatus spMulPowerC_NR_16s_Sfs_ssse3(const int16_t* s, int32_t v, int16_t* d, int32_t n, int32_t sf) {
    // Output lands in d through the generic copy, so results on this branch are identical
    // whichever level is selected.
    return spMulPowerC_NR_16s_Sfs_ref(s, v, d, n, sf);
}

#endif

}  // namespace g729
