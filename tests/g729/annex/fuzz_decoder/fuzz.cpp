// Feeds arbitrary bytes to the decoder side of the 6.4 and 11.8 kbit/s frames: each chunk's
// first byte chooses the rate (lower, higher), erasure and processor level, the next 8 or 15
// bytes are the frame. Every frame is unpacked and its LSP, pitch, code-vector, gain and
// dispersion steps run on one persistent decoder state, as a frame decoder would run them.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "g729/annex/annex.h"
#include "tests/g729/annex/model_steps.h"
#include "g729/core/dispatch.h"
#include "g729/tables/tables.h"

using namespace g729;

namespace {

// Decoder memory that outlives a frame. exc holds 144 past excitation samples followed by the 80
// of the current frame, so a lag of up to 143 stays inside the array.
struct State {
    int16_t prevFreq[40], prevLsf[10], prevLsp[10];
    int16_t pastQuaEn[4] = {-14336, -14336, -14336, -14336};
    int16_t gains[2] = {0, 0};
    int16_t sharp = 3277;
    int16_t exc[144 + 80] = {};
    int16_t mem[10] = {};
    PhaseDispersionState_G729D disp{};
    State() {
        for (int k = 0; k < 4; ++k) std::memcpy(prevFreq + 10 * k, kLsfReset, sizeof kLsfReset);
        std::memcpy(prevLsf, kLsfReset, sizeof prevLsf);
        std::memcpy(prevLsp, kLspReset, sizeof prevLsp);
        spPhaseDispersionInit_G729D_16s(&disp);
    }
};

// Copies the excitation from lag samples back; once n reaches lag it repeats v itself, since the
// current subframe has no excitation yet. With lag 20, v[25] takes v[5].
void Adaptive(const int16_t* exc, int lag, int16_t* v) {
    for (int n = 0; n < 40; ++n) v[n] = n - lag < 0 ? exc[n - lag] : v[n - lag];
}

void DecodeFrame(State& st, bool higher, bool erased, const uint8_t* frame) {
    // The higher rate in mode 0 consumes all 18 words: one for the mode, two for the LSP, two at
    // the first lag, six for the codebook, one for the second lag and six more. The lower rate
    // consumes 10.
    int16_t prm[18] = {};
    int16_t mode = 0;
    const int16_t* g = prm;
    if (higher) {
        UnpackFrame_G729E(frame, prm);
        mode = prm[0];
        ++g;
    } else {
        UnpackFrame_G729D(frame, prm);
    }
    int16_t A[22];
    if (mode == 0) {
        const int16_t idx[4] = {int16_t((g[0] >> 7) & 1), int16_t(g[0] & 127), int16_t((g[1] >> 5) & 31),
                                int16_t(g[1] & 31)};
        g += 2;
        int16_t lsp[10];
        spLSFDecode_G729_16s(idx, st.prevFreq, st.prevLsf);
        spLSFToLSP_G729_16s(st.prevLsf, lsp);
        // prevLsp doubles as scratch for the interpolated set, which must become the first
        // subframe's filter before the memcpy below replaces it with this frame's LSP.
        spInterpolate_G729_16s(lsp, st.prevLsp, st.prevLsp, 10);
        spLSPToLPC_G729_16s(st.prevLsp, A);
        spLSPToLPC_G729_16s(lsp, A + 11);
        std::memcpy(st.prevLsp, lsp, sizeof lsp);
    } else {
        std::memset(A, 0, sizeof A);
        A[0] = A[11] = 4096;
    }
    int T1 = 20;
    for (int sub = 0; sub < 2; ++sub) {
        int T = sub == 0 ? *g++ + 20 : *g++ + T1 - (higher ? 15 : 7);
        if (sub == 0 && higher) ++g;
        // The second lag is relative to the clamped first one: T1 = 60 and a word of 0 give 45 at
        // the higher rate and 53 at the lower. Clamping keeps the history reads within exc.
        T = T < 20 ? 20 : T > 143 ? 143 : T;
        if (sub == 0) T1 = T;
        int16_t* excNow = st.exc + 144 + 40 * sub;
        int16_t adapt[40], code[40];
        Adaptive(excNow, T, adapt);
        const int16_t factor = int16_t(2 * st.sharp);
        if (!higher) {
            if (erased) {
                spDecodeGain_G729D_16s(0, 29491, st.pastQuaEn, nullptr, st.gains);
                DecodeCodeVector_G729D(g[0], g[1], code);
            } else {
                DecodeSubframeCodebook_G729D(g, int16_t(T), factor, st.pastQuaEn, code, st.gains);
            }
            g += 3;
        } else {
            DecodeSubframeCodebook_G729E(mode, g, int16_t(T), factor, st.pastQuaEn, code, st.gains);
            g += 6;
        }
        st.sharp = st.gains[0] > 13017 ? int16_t(13017) : st.gains[0] < 3277 ? int16_t(3277) : st.gains[0];
        spInterpolateC_NR_G729_16s_Sfs(adapt, st.gains[0], code, st.gains[1], excNow, 40, 14);
        int16_t out[40];
        if (!higher) {
            int16_t dispersed[40];
            spPhaseDispersion_G729D_16s(excNow, dispersed, st.gains[1], st.gains[0], code, &st.disp);
            spSynthesisFilter_NR_16s_Sfs(A + 11 * sub, dispersed, out, 40, 12, st.mem);
        } else {
            // Only the dispersion state advances here; without this, a later lower-rate chunk
            // would start from gains older than the last frame.
            spPhaseDispersionUpdate_G729D_16s(st.gains[0], st.gains[1], &st.disp);
            spSynthesisFilter_NR_16s_Sfs(A + 11 * sub, excNow, out, 40, 12, st.mem);
        }
        std::memcpy(st.mem, out + 30, sizeof st.mem);
    }
    // Source and destination overlap by 64 samples, hence memmove.
    std::memmove(st.exc, st.exc + 80, 144 * sizeof(int16_t));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    State st;
    static const int32_t kLevelCodes[6] = {0, 6, 8, 33, 35, 70};
    uint64_t mask = 0;
    const int machine = CpuFeaturesGet(&mask, nullptr) == 0 ? CpuLevelFromMask(mask) : 0;
    size_t off = 0;
    while (off < size) {
        const uint8_t head = data[off++];
        const bool higher = head & 1, erased = (head >> 1) & 1;
        // The modulo keeps the level within what the processor supports: at machine 5, draws 6 and
        // 7 wrap to levels 0 and 1.
        CpuLevelSetByCode(kLevelCodes[((head >> 2) & 7) % (machine + 1)]);
        // Zeros pad a short last chunk, so a head byte alone still makes a frame.
        uint8_t frame[15] = {};
        const size_t want = higher ? 15 : 8, n = size - off < want ? size - off : want;
        if (n) std::memcpy(frame, data + off, n);
        off += n;
        DecodeFrame(st, higher, erased, frame);
    }
    return 0;
}
