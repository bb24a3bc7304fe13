// State sizes and initialisation of encoder and decoder, the scratch binding, the taming
// helpers and the 80-bit frame packing. Initialisation keeps an existing scratch binding.
#include "g729/codec/state.h"
#include "g729/codec/vad.h"

#include <cassert>
#include <cstring>

#include "g729/core/dispatch.h"
#include "g729/core/fixed.h"
#include "g729/tables/tables.h"

namespace g729 {

namespace {
// Rounds p up to a multiple of a, which must be a power of two for the mask to work. An aligned
// pointer comes back unchanged; 0x1005 with a = 16 becomes 0x1010.
unsigned char* AlignUp(unsigned char* p, std::size_t a) {
    uintptr_t v = reinterpret_cast<uintptr_t>(p);
    return reinterpret_cast<unsigned char*>((v + a - 1) & ~uintptr_t(a - 1));
}
}  // namespace

// Alignment padding also comes out of the bank. A block ending exactly at `end` still fits, and a
// refused request leaves `top` unmoved. Space is given back by restoring a saved `top`.
void* ScratchTake(ScratchBinding* s, std::size_t bytes, std::size_t align) {
    unsigned char* p = AlignUp(s->top, align);
    if (!s->base || p + bytes > s->end) return nullptr;
    s->top = p + bytes;
    return p;
}

void FilterMemoryInit_G729(FilterMemory_G729* r) {
    r->length = 30;
    r->reserved = 0;
    unsigned char* start = reinterpret_cast<unsigned char*>(r) + offsetof(FilterMemory_G729, area);
    // The record now points into itself, so a state copied byte for byte elsewhere would still use
    // the old samples. From a 16-byte aligned record with 8-byte pointers, alignment skips 0 or 16
    // bytes, and 16 + 60 bytes fit the 80-byte area.
    r->samples = reinterpret_cast<int16_t*>(AlignUp(start, 32));
    assert(reinterpret_cast<unsigned char*>(r->samples + 30) <= reinterpret_cast<unsigned char*>(r) + sizeof(FilterMemory_G729));
    spZero_16s(r->samples, 30);
}

SpStatus ScratchMemSize_G729(int32_t* size) {
    if (!size) return -3;
    *size = kScratchBytes;
    return 0;
}

SpStatus ScratchInit_G729(ScratchBinding* b, void* memory) {
    if (!b || !memory) return -3;
    b->base = b->top = static_cast<unsigned char*>(memory);
    b->end = b->base + kScratchBytes;
    return 0;
}

int32_t EncoderStateSize_G729() {
    int32_t hpf = 0;
    spHighPassFilterSize_G729(&hpf);
    // The 128 spare bytes pay for the roundings in EncoderInit_G729, at most 4 * 15 = 60. A
    // sub-record added there must be counted here too.
    return kEncoderFixedBytes + 128 + hpf + 2 * kFilterMemoryBytes + kVadStateBytes;
}

SpStatus EncoderMemSize_G729(int32_t mode, int32_t* size) {
    if (mode < 0 || mode > 4) return -5;
    *size = EncoderStateSize_G729();
    return 0;
}

SpStatus EncoderSetVad_G729(G729EncoderState* state, int32_t vad) {
    if (!state || (vad != 0 && vad != 1)) return -3;
    state->vad = vad;
    return 0;
}

SpStatus EncoderInit_G729(G729EncoderState* st, int32_t mode, int32_t vad) {
    if (!st) return -3;
    if (mode < 0 || mode > 4) return -5;
    // Read before the block is cleared, so the memory passed in must already hold a valid binding
    // or a null base.
    ScratchBinding keep = st->scratch;
    std::memset(static_cast<void*>(st), 0, sizeof(G729EncoderState));
    st->size = EncoderStateSize_G729();
    st->vad = vad;
    st->magic = kEncoderMagic;
    st->mode = mode;
    unsigned char* base = reinterpret_cast<unsigned char*>(st);
    // Sub-records start after the reserved 3040 bytes, not after sizeof, so the record can grow up
    // to that limit without moving them.
    unsigned char* p = AlignUp(base + kEncoderFixedBytes, 16);
    st->hpfState = reinterpret_cast<HighPassFilterState_G729*>(p);
    p = AlignUp(p + sizeof(HighPassFilterState_G729), 16);
    st->memW = reinterpret_cast<FilterMemory_G729*>(p);
    p = AlignUp(p + kFilterMemoryBytes, 16);
    st->memAux = reinterpret_cast<FilterMemory_G729*>(p);
    p = AlignUp(p + kFilterMemoryBytes, 16);
    st->vadState = p;
    std::memset(st->vadState, 0, kVadStateBytes);
    VadInit_G729B(static_cast<VadState_G729B*>(st->vadState));
    for (int i = 0; i < 4; ++i) st->pastQuaEn[i] = -14336;
    spHighPassFilterInit_G729(kHpf140, st->hpfState);
    FilterMemoryInit_G729(st->memW);
    FilterMemoryInit_G729(st->memAux);
    st->oldA[0] = 4096;
    st->sharp = 3277;
    spCopy_16s(kLspReset, st->lspOld, 10);
    spCopy_16s(kLspReset, st->lspOldQ, 10);
    for (int k = 0; k < 4; ++k) spCopy_16s(kLsfReset, st->prevFreq + 10 * k, 10);
    // 16384 is also what TamingUpdate_G729 yields for a zero pitch gain, so the history starts
    // with no accumulated error.
    for (int i = 0; i < 4; ++i) st->excErr[i] = 16384;
    st->cngSeed = 11111;
    for (int i = 0; i < 3; ++i) st->cngShSumAcf[i] = 40;
    st->cngShAcf[0] = st->cngShAcf[1] = 40;
    st->cngEnergyExp[0] = st->cngEnergyExp[1] = 40;
    // Mode 1 does not use these fields and leaves them zero.
    if (mode != 1) {
        G729MultiRateEncoderFields& m = st->mr;
        // Leaves 65 older samples before the pointer and 80 from it on, one frame.
        m.synthNew = m.synthHist + 65;
        m.prevFilter[0] = m.bwdFilterStable[0] = m.bwdFilterUnsat[0] = 4096;
        m.gammaFlat = 1;
        m.switchFactor = 4506;
        m.bwdStat = 10000;
        for (int i = 0; i < 5; ++i) {
            m.lagHist[i] = 20;
            m.gainHist[i] = 11469;
        }
    }
    // Taking `top` back to `base` drops whatever was still allocated, so initialise only between
    // frame calls.
    if (keep.base) {
        st->scratch.base = st->scratch.top = keep.base;
        st->scratch.end = keep.base + kScratchBytes;
    }
    return 0;
}

SpStatus DecoderMemSize_G729(int32_t mode, int32_t* size) {
    if (mode < 0 || mode > 4) return -5;
    int32_t hpf = 0;
    spHighPassFilterSize_G729(&hpf);
    *size = kDecoderRecordBytes + 128 + hpf + 2 * kFilterMemoryBytes + kPhaseDispersionBytes;
    return 0;
}

SpStatus DecoderInit_G729(G729DecoderState* st, int32_t mode) {
    if (!st) return -3;
    if (mode < 0 || mode > 4) return -5;
    ScratchBinding keep = st->scratch;
    std::memset(static_cast<void*>(st), 0, sizeof(G729DecoderState));
    // The mode was checked above, so this call cannot fail and its status is ignored.
    DecoderMemSize_G729(mode, &st->size);
    st->magic = kDecoderMagic;
    st->mode = mode;
    st->dispatch = mode;
    unsigned char* base = reinterpret_cast<unsigned char*>(st);
    unsigned char* p = AlignUp(base + kDecoderRecordBytes, 16);
    st->hpfState = reinterpret_cast<HighPassFilterState_G729*>(p);
    p = AlignUp(p + sizeof(HighPassFilterState_G729), 16);
    st->synthMem = reinterpret_cast<FilterMemory_G729*>(p);
    p = AlignUp(p + kFilterMemoryBytes, 16);
    st->pfSynthMem = reinterpret_cast<FilterMemory_G729*>(p);
    p = AlignUp(p + kFilterMemoryBytes, 16);
    st->phaseDispersion = p;
    std::memset(st->phaseDispersion, 0, kPhaseDispersionBytes);
    for (int i = 0; i < 4; ++i) st->pastQuaEn[i] = -14336;
    spHighPassFilterInit_G729(kHpf100, st->hpfState);
    FilterMemoryInit_G729(st->synthMem);
    FilterMemoryInit_G729(st->pfSynthMem);
    st->voicing = 60;
    st->sharp = 3277;
    st->prevLag = 60;
    for (int k = 0; k < 4; ++k) spCopy_16s(kLsfReset, st->prevFreq + 10 * k, 10);
    spCopy_16s(kLsfReset, st->prevLsf, 10);
    spCopy_16s(kLspReset, st->prevLsp, 10);
    st->noiseSeed = 11111;
    st->erasureSeed = 21845;
    st->prevFrameType = 3;
    st->postfilterOn = 1;
    static const int16_t kSidLspReset[10] = {31441, 27566, 21458, 13612, 4663, -4663, -13612, -21458, -27566, -31441};
    spCopy_16s(kSidLspReset, st->sidLsp, 10);
    if (mode != 1) {
        G729MultiRateDecoderFields& m = st->mr;
        m.bwdFilterStable[0] = m.bwdFilterUnsat[0] = m.bwdFilterErased[0] = m.prevFilter[0] = 4096;
        m.switchFactor = 4506;
        m.gainAttenuation = 32767;
        m.lagTrack = 30;
        m.pfGammaD = 22938;
        m.pfGammaN = 21300;
        m.pfGammaP = 8192;
    }
    // Start values by mode as (pfGain, excEnergyShift, sidGain): mode 0 gives (16384, 0, 0), mode
    // 1 (4096, 1, 0), modes 2 to 4 (16384, 1, 2). The zeros come from the memset.
    if (mode == 1) {
        st->pfGain = 4096;
        st->excEnergyShift = 1;
    } else {
        st->pfGain = 16384;
        if (mode != 0) {
            st->excEnergyShift = 1;
            st->sidGain = 2;
        }
    }
    if (keep.base) {
        st->scratch.base = st->scratch.top = keep.base;
        st->scratch.end = keep.base + kScratchBytes;
    }
    return 0;
}

// Odd parity over bits 2 to 7; the two lowest bits are left unprotected. Starting the sum at 1
// makes index 0 give 1 and index 4 give 0.
int16_t PitchParity_G729(int16_t index) {
    int sum = 1;
    for (int b = 2; b <= 7; ++b) sum += (index >> b) & 1;
    return int16_t(sum & 1);
}

int16_t EncodePitchIndex_G729(int16_t T0, int16_t frac, int subframe, int16_t T0first) {
    // Lags up to 85 are coded in thirds, longer ones as integers. Lag 19 with fraction 1 gives 0,
    // lag 85 with fraction 0 gives 197 by either formula, and lag 143 gives 255. At lag 85 a
    // fraction of 1 would collide with the code of lag 86.
    if (subframe == 0) return T0 <= 85 ? int16_t(3 * T0 + frac - 58) : int16_t(T0 + 112);
    // The ten-lag window is kept inside 20..143, and the decoder must derive the same one. With
    // T0first = 60 it starts at 55, so lag 58 with fraction -1 codes as 3 * 3 - 1 + 2 = 10.
    int16_t tmin = int16_t(T0first - 5 < 20 ? 20 : T0first - 5);
    if (tmin + 9 > 143) tmin = 134;
    return int16_t(3 * (T0 - tmin) + frac + 2);
}

void DecodePitchLag_G729(int16_t index, int subframe, int erased, int32_t dispatch, int16_t* lagMemory,
                         int16_t* fracMemory, int16_t* pair) {
    // The stored lag is used first and grown afterwards, so a run of erasures drifts by one per
    // call. Dispatch 3 instead repeats lag and fraction unchanged.
    if (erased) {
        pair[0] = *lagMemory;
        if (dispatch == 3) {
            pair[1] = *fracMemory;
        } else {
            pair[1] = 0;
            *lagMemory = int16_t(*lagMemory + 1 > 143 ? 143 : *lagMemory + 1);
        }
        return;
    }
    int lag, frac;
    if (subframe == 0) {
        if (index < 197) {
            lag = (index + 2) / 3 + 19;
            frac = index - 3 * lag + 58;
        } else {
            lag = index - 112;
            frac = 0;
        }
    } else {
        // Reads the first subframe's lag from pair[0], which is overwritten only at the end.
        int t = pair[0] - 5 < 20 ? 20 : pair[0] - 5;
        if (t + 9 > 143) t = 134;
        if (dispatch == 2) {
            // The 4-bit index of the 6.4 kbit/s rate: fractions only around the middle lags.
            int k = index;
            frac = 0;
            // Indices 0 to 2 give offsets 0 to 2, and 13 to 15 give 7 to 9, all without fraction.
            // Between them, index 5 gives offset 4 with fraction -1.
            if (index >= 3 && index < 13) {
                k = (index + 7) / 3;
                frac = index - (3 * k - 6);
            } else if (index >= 13) {
                k = index - 6;
            }
            lag = t + k;
        } else {
            int i = (index + 2) / 3 - 1;
            lag = t + i;
            frac = index - 2 - 3 * i;
        }
    }
    pair[0] = int16_t(lag);
    pair[1] = int16_t(frac);
    *lagMemory = int16_t(lag);
    *fracMemory = int16_t(frac);
}

namespace {
inline int Zone(int k) { return k / 40; }  // 40 zeros, 40 ones, 40 twos, 33 threes
}  // namespace

// Checks the zones the lag can reach, with a margin on both sides: t = 60 covers zones 0 and 1.
// The limit is 60000 times the starting value 16384. The lag must keep t + 8 below 160, as there
// are four zones.
bool TamingTest_G729(int16_t t, const int32_t* excErr) {
    int k1 = t < 50 ? 0 : Zone(t - 50);
    int k2 = Zone(t + 8);
    for (int k = k2; k >= k1; --k)
        if (excErr[k] > 983040000) return true;
    return false;
}

void TamingUpdate_G729(int32_t* excErr, int16_t gp, int16_t T0) {
    auto cand = [gp](int32_t v) {
        int32_t hi = v >> 16, lo = (v >> 1) & 0x7FFF;
        // Computes 16384 + v * gp / 2^14 in two halves, then saturates. With v = 16384 and gp =
        // 16384 the result is 32768.
        int64_t r = 16384 + 4 * (int64_t(hi) * gp + ((int64_t(lo) * gp) >> 15));
        return Sat32(r);
    };
    int32_t worst = -1;
    // A lag shorter than the 40-sample subframe makes the excitation repeat itself, so the gain is
    // applied twice: the 32768 above would grow to 49152.
    if (T0 < 40) {
        int32_t a = cand(excErr[0]);
        if (a > worst) worst = a;
        int32_t b = cand(a);
        if (b > worst) worst = b;
    } else {
        for (int k = Zone(T0 - 40); k <= Zone(T0 - 1); ++k) {
            int32_t a = cand(excErr[k]);
            if (a > worst) worst = a;
        }
    }
    // Shifted from the oldest end so that nothing is overwritten before it is copied; entry 0 is
    // the newest subframe.
    excErr[3] = excErr[2];
    excErr[2] = excErr[1];
    excErr[1] = excErr[0];
    excErr[0] = worst;
}

void PackSpeechFrame_G729(const int16_t* params, uint8_t* dst) {
    // The loop only sets bits, so the bytes must start at zero.
    std::memset(dst, 0, 10);
    int bit = 0;
    for (int p = 0; p < 11; ++p) {
        // Most significant bit first, across byte borders: the second parameter's 10 bits fill
        // byte 1 and the top two bits of byte 2. Bits above a parameter's width are dropped.
        for (int b = kSpeechParamBits[p] - 1; b >= 0; --b, ++bit)
            if ((params[p] >> b) & 1) dst[bit >> 3] |= uint8_t(0x80 >> (bit & 7));
    }
}

void UnpackSpeechFrame_G729(const uint8_t* src, int16_t* params) {
    int bit = 0;
    for (int p = 0; p < 11; ++p) {
        int v = 0;
        // Mirrors the packing order. Values come back non-negative, as the widest field has 13
        // bits.
        for (int b = 0; b < kSpeechParamBits[p]; ++b, ++bit) v = (v << 1) | ((src[bit >> 3] >> (7 - (bit & 7))) & 1);
        params[p] = int16_t(v);
    }
}

}  // namespace g729
