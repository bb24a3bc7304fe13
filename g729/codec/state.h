// Encoder and decoder states of one codec instance and the scratch-bank convention.
// A state lives in the client's bank 0; every per-frame work array comes from bank 1, and a
// finished (or refused) frame call leaves the scratch top where it found it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "g729/core/primitives.h"

namespace g729 {

constexpr int32_t kScratchBytes = 10280;
constexpr uint32_t kEncoderMagic = 0xECD729;
constexpr uint32_t kDecoderMagic = 0xDEC729;

// Filter memory of up to 30 samples; the samples start on a 32-byte boundary inside the record.
struct FilterMemory_G729 {
    int32_t length;
    int32_t reserved;
    int16_t* samples;
    unsigned char area[80];
};
static_assert(sizeof(FilterMemory_G729) <= 100, "filter memory record fits its 100 reserved bytes");
constexpr int32_t kFilterMemoryBytes = 100;
void FilterMemoryInit_G729(FilterMemory_G729* record);

struct ScratchBinding {
    unsigned char* base;
    unsigned char* top;
    unsigned char* end;
};

// Bump allocation from the scratch bank: null when the bank would overflow.
void* ScratchTake(ScratchBinding* s, std::size_t bytes, std::size_t align);

// Fields of the multi-rate coders (8 kbit/s with adaptive weighting, and the 6.4 and 11.8
// kbit/s rates with the backward-adaptive analysis); unused by the Annex A coder.
struct G729MultiRateEncoderFields {
    int16_t synthHist[145];     // last synthesised speech, oldest first
    int16_t memErr[70];         // 30 samples of error-filter memory, then the subframe's error
    int16_t aiZero[71];         // impulse-response filter input: coefficients, then zeros
    int16_t prevFilter[31];
    int16_t bwdFilterStable[31];
    int16_t bwdFilterUnsat[31];
    int16_t bwdRcSaved[2];
    int16_t gammaFlat;
    int16_t prevLar[2];
    int16_t prevLpcMode;
    int16_t acelpExtra;
    int16_t bwdDominant;
    int16_t switchFactor;
    int16_t bwdStat;
    int16_t lagHist[5];
    int16_t gainHist[5];
    int16_t bwdRun, bwdRunCredit;
    int16_t bwdFrameCount, fwdFrameCount;
    int32_t winHybrid[31];      // recursive part of the backward autocorrelation
    int16_t* synthNew;          // synthHist + 65
};

struct G729MultiRateDecoderFields {
    int32_t winHybrid[31];
    int16_t bwdFilterStable[31];
    int16_t bwdFilterUnsat[31];
    int16_t bwdFilterErased[31];
    int16_t prevFilter[31];
    int16_t switchFactor, erasureFactor, prevLpcMode, prevBad, prevVoicing;
    int16_t gainAttenuation, erasedCount, bwdSubframeCount;
    int16_t lagTrack, lagTrackCount, lagSaved, fracSaved;
    int16_t bwdFrameCount, fwdFrameCount;
    int16_t pfGammaD, pfGammaN, pfGammaP;
};

struct G729EncoderState {
    int32_t size;
    uint32_t magic;
    int32_t vad;
    int32_t mode;
    ScratchBinding scratch;
    int16_t oldSpeech[240];
    int16_t prevFreq[40];
    int16_t cngEnergyExp[2];
    int16_t cngAcf[22];
    int16_t cngSumAcf[33];
    int16_t cngEnergy[2];
    int16_t pastQuaEn[4];
    int16_t memW0[30];
    int16_t cngLsp[10];
    int16_t lspOld[10];
    int16_t lspOldQ[10];
    int16_t cngShAcf[2];
    int16_t cngShSumAcf[3];
    int16_t sharp;
    int16_t oldWsp[223];
    int16_t oldExc[234];
    int16_t params[19];
    int16_t cngFilterMem[22];
    int16_t oldA[11];
    int32_t codingMode;
    int16_t cngFrameCount, cngGain, cngChange;
    int16_t cngSeed;
    int16_t cngExcCount;
    int16_t cngPastA[11];
    int16_t cngRCoeff[11];
    int16_t cngShRCoeff, cngNbEner, cngSidCount, cngSidGain, cngPrevEnergyQ;
    HighPassFilterState_G729* hpfState;
    FilterMemory_G729* memW;
    FilterMemory_G729* memAux;
    void* vadState;
    int16_t oldRc[2];
    int32_t excErr[4];
    G729MultiRateEncoderFields mr;
};
// The fixed part is reported at the size the memory-bank contract fixes, whatever the layout.
constexpr int32_t kEncoderFixedBytes = 3040;
constexpr int32_t kVadStateBytes = 1024;
static_assert(sizeof(G729EncoderState) <= kEncoderFixedBytes, "encoder record grew past its reserved size");

struct G729DecoderState {
    int32_t size;
    uint32_t magic;
    int32_t mode;
    ScratchBinding scratch;
    int16_t pfResidual[194];
    int16_t prevFreq[40];
    int16_t synth[145];
    int16_t exc[234];
    int16_t prevLsp[10];
    int16_t prevLsf[10];
    int16_t pfZeroMem[31];
    int16_t badFrame;
    int16_t parsedType;
    int16_t params[19];
    int32_t dispatch;
    int16_t tiltMem;
    int16_t noiseSeed;
    int16_t voicing;
    int16_t pfGain;
    int16_t sharp;
    int16_t cngGain;
    int16_t sidGain;
    int16_t erasureSeed;
    int16_t prevFrameType;
    int16_t excEnergy;
    int16_t sidLsp[10];
    int16_t excEnergyShift;
    int16_t noiseCount;
    HighPassFilterState_G729* hpfState;
    FilterMemory_G729* synthMem;
    FilterMemory_G729* pfSynthMem;
    int32_t postfilterOn;
    int16_t gains[2];   // pitch gain Q14, code gain Q1
    int16_t prevLag;
    int16_t prevMaMode;
    int16_t pastQuaEn[4];
    void* phaseDispersion;
    int16_t prevFrac;
    // Frames whose synthesis saturated and whose excitation history was scaled down by 4;
    // kept so that callers can tell a legitimate divergence from the encoder's history.
    uint32_t synthRescales;
    G729MultiRateDecoderFields mr;
};
constexpr int32_t kDecoderRecordBytes = 1940;
constexpr int32_t kPhaseDispersionBytes = 20;
static_assert(sizeof(G729DecoderState) <= kDecoderRecordBytes, "decoder record grew past its reserved size");

int32_t EncoderStateSize_G729();
SpStatus EncoderMemSize_G729(int32_t mode, int32_t* size);
SpStatus EncoderInit_G729(G729EncoderState* state, int32_t mode, int32_t vad);
SpStatus EncoderSetVad_G729(G729EncoderState* state, int32_t vad);
SpStatus DecoderMemSize_G729(int32_t mode, int32_t* size);
SpStatus DecoderInit_G729(G729DecoderState* state, int32_t mode);
SpStatus ScratchMemSize_G729(int32_t* size);
SpStatus ScratchInit_G729(ScratchBinding* binding, void* memory);

int16_t PitchParity_G729(int16_t index);
// Pitch index of a subframe: subframe 0 codes (T0, fraction) absolutely in 8 bits, subframe 1
// relative to the first subframe's integer lag in 5 bits.
int16_t EncodePitchIndex_G729(int16_t T0, int16_t frac, int subframe, int16_t T0first);
// Inverse of the above for the decoder (erased: repeat the lag memory, growing it up to 143).
// pair holds (lag, fraction); for subframe 1 it must still hold the first subframe's pair.
void DecodePitchLag_G729(int16_t index, int subframe, int erased, int32_t dispatch, int16_t* lagMemory,
                         int16_t* fracMemory, int16_t* pair);
bool TamingTest_G729(int16_t lag, const int32_t* excErr);
void TamingUpdate_G729(int32_t* excErr, int16_t gp, int16_t T0);

// Frame coders: 0 on success, -3 missing buffers, -4 state without sub-records or size,
// -5 wrong magic. Frame types: 3 speech (10 bytes), 1 SID, 0 nothing, -1 erased.
SpStatus EncodeFrame_G729A(G729EncoderState* state, const int16_t* src, uint8_t* dst, int32_t* frameType);
SpStatus Encoder_G729(G729EncoderState* state, const int16_t* src, uint8_t* dst, int32_t rateIndex,
                      int32_t* frameType);
SpStatus DecodeFrame_G729A(G729DecoderState* state, const uint8_t* bits, int32_t frameType, int16_t* out);
SpStatus Decoder_G729(G729DecoderState* state, const uint8_t* bits, int32_t frameType, int16_t* out);

// Comfort noise (shared by the decoder and the encoder's discontinuous transmission).
extern const int16_t kSidGainTable[32];
int Norm_32s(int32_t x);
int16_t SatAdd_16s(int16_t a, int16_t b);
// The Gaussian vector of a comfort-noise subframe, the seed after it and the inverse square root
// of its energy: from the precomputed first 32 after speech (count 0..31, which then grows),
// from the generator after that.
void NoiseVector_G729B(int16_t* count, int16_t* seed, int16_t* gauss, int32_t* inv);
void RandomExcitationParams_G729B(int16_t* seed, int16_t* positions, int16_t* signs, int16_t* pitchGain,
                                  int16_t* lagPair);
// Scales a Gaussian vector (inv: Q30 inverse square root of its energy) to the comfort-noise gain.
void ScaleNoiseExcitation_G729B(const int16_t* gauss, int32_t inv, int16_t gain, int16_t* out, int32_t len);
// 1, or -1 when the adaptive part was dropped and the noise alone is the excitation.
int32_t ComposeNoiseExcitation_G729B(const int16_t* gauss, const int16_t* positions, const int16_t* signs,
                                     int16_t gain, int16_t pitchGain, int16_t* exc, int16_t* pulseGain,
                                     int16_t* work);
int32_t QuantEnergy_G729B(int32_t x, int16_t shift, int16_t* energyDb);
void QuantSidGain_G729B(const int16_t* energies, const int16_t* shifts, int32_t count, int16_t* energyDb,
                        int32_t* index);
// The decoder's comfort-noise gain and spectrum for a noise frame: a SID (effType 1) sets the
// SID gain and LSPs; the first untransmitted frame after speech takes the quantised energy of
// that speech. The noise gain takes the SID gain at once (`takeAtOnce`) or follows it smoothly.
void CngDecodeGain_G729B(G729DecoderState* state, const int16_t* prm, int32_t effType, bool takeAtOnce);
// One comfort-noise subframe's excitation at `exc` (Gaussian noise, a random adaptive vector
// and pulses at the noise gain) and its pulse gain; `gauss` and `work` hold 40 samples each.
void CngSubframeExcitation_G729B(G729DecoderState* state, int subframe, int16_t* gauss, int16_t* work, int16_t* exc,
                                 int16_t* pulseGain);
// The noise frame's two filters (old to SID LSPs, then the SID LSPs), after which the SID LSPs
// are the previous ones.
void CngFilters_G729B(G729DecoderState* state, int16_t* aq);

// Discontinuous transmission of the encoder (frames the detector calls noise).
void CngSumAcf_G729B(const int16_t* acf, const int16_t* shAcf, int16_t* sum, int16_t* shSum, int n, int32_t* work);
void CngEncoderUpdate_G729B(const int16_t* rHigh, int16_t expR0, int16_t decision, G729EncoderState* state);
void CngEncodeFrame_G729B(int16_t* oldExc, int16_t* lspOldQ, int16_t* aq, int16_t* params, G729EncoderState* state);

// The 80-bit speech frame: eleven parameters in bitstream order.
constexpr int kSpeechParamBits[11] = {8, 10, 8, 1, 13, 4, 7, 5, 13, 4, 7};
void PackSpeechFrame_G729(const int16_t* params, uint8_t* dst);
void UnpackSpeechFrame_G729(const uint8_t* src, int16_t* params);

}  // namespace g729
