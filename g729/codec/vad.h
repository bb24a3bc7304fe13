// Voice activity detection of the encoder's discontinuous transmission: four features of each
// frame against running means over the background noise.
#pragma once

#include <cstdint>

namespace g729 {

struct VadState_G729B {
    int16_t meanLsf[10];
    int16_t minBuffer[16];
    int16_t musMeanRc[10];
    int16_t prevVad, prevPrevVad;
    int16_t prevMin, nextMin, minEnergy;
    int16_t meanEnergy, meanSE, meanSLE, meanSZC;
    int16_t prevEnergy;
    int16_t silenceCount, updateCount, extendCount, extendAllowed, voiceForced;
    int16_t lowEnergyCount, frameCount;
    int16_t musBwdCount, musMeanEnergy, musBwdRate, musNoBwdRun, musNoToneRun, musMeanGain, musToneCount,
        musStationaryCount, musToneRate;
};
static_assert(sizeof(VadState_G729B) <= 1024, "the detector fits its 1024-byte block");

int32_t VadInit_G729B(VadState_G729B* state);
// speech: the 240-sample analysis buffer; lsf: normalised LSFs; autocorr: 13 lag-windowed
// normalised autocorrelations; expR0: their energy exponent; rc1: second reflection coefficient.
void Vad_G729B(const int16_t* speech, const int16_t* lsf, const int32_t* autocorr, int16_t expR0, int16_t rc1,
               int16_t* decision, VadState_G729B* state, int16_t* scratch);
int16_t VadMakeDecision_G729B(int16_t dSZC, int16_t dSLE, int16_t dSE, int16_t SD);
int32_t VadZeroCrossings_G729B(const int16_t* p);
void Log2_G729(int32_t x, int16_t* exponent, int16_t* fraction);

}  // namespace g729
