// Instance records, the frame parameter record and the internal operations shared by the
// encoder and decoder cores. Everything here works on fixed-size arrays inside the
// instance or on the caller's stack: no allocation happens per frame.
#pragma once

#include <cstddef>
#include <cstdint>

namespace engine {

constexpr int kIlbcOrder = 10;
constexpr int kIlbcFilterLength = kIlbcOrder + 1;
constexpr int kIlbcSubBlock = 40;
constexpr int kIlbcMaxBlock = 240;
constexpr int kIlbcMaxSubBlocks = 6;
constexpr int kIlbcMaxLpcSets = 2;
constexpr int kIlbcMaxStateLength = 58;
constexpr int kIlbcMemoryLong = 147;
constexpr int kIlbcMemoryShort = 85;
constexpr int kIlbcAnalysisBuffer = 300;
constexpr int kIlbcEnhancerHistory = 640;
constexpr int kIlbcEnhancerOverhang = 3;
constexpr int kIlbcCodebookEntries = 15;

struct IlbcModeHead {
  int16_t mode;
  int16_t block_length;
  int16_t sub_blocks;
  int16_t coded_sub_blocks;
  int16_t bytes_per_frame;
  int16_t words_per_frame;
  int16_t lpc_sets;
  int16_t state_length;
};

struct IlbcEncoderInstance {
  IlbcModeHead head;
  int16_t analysis_memory[kIlbcOrder];
  int16_t previous_lsf[kIlbcOrder];
  int16_t previous_quantised_lsf[kIlbcOrder];
  int16_t lpc_buffer[kIlbcAnalysisBuffer];
  int16_t high_pass_input[2];
  int16_t high_pass_output[4];
};

struct IlbcDecoderInstance {
  IlbcModeHead head;
  int16_t synthesis_memory[kIlbcOrder];
  int16_t previous_quantised_lsf[kIlbcOrder];
  int32_t last_lag;
  int32_t consecutive_concealed;
  int32_t previous_enhancer_state;  // 0 decoded, 1 concealed here, 2 concealed by the jitter buffer
  int16_t periodicity;              // squared, Q15
  int16_t conceal_scale;
  int16_t previous_loss;
  int16_t previous_conceal_lag;
  int16_t previous_lpc[kIlbcFilterLength];
  int16_t previous_residual[kIlbcMaxBlock];
  int16_t seed;
  int16_t previous_filters[kIlbcMaxSubBlocks * kIlbcFilterLength];
  int16_t high_pass_input[2];
  int16_t high_pass_output[4];
  int32_t enhancer_on;
  int16_t enhancer_history[kIlbcEnhancerHistory + kIlbcEnhancerOverhang];
  int16_t enhancer_periods[8];
};

struct IlbcFrameParams {
  int16_t lsf[6];
  int16_t codebook[kIlbcCodebookEntries];
  int16_t gain[kIlbcCodebookEntries];
  int16_t max_amplitude;
  int16_t state_first;
  int16_t state[kIlbcMaxStateLength];
  int16_t start_sub_block;
};

// Mode setup.
void IlbcFillHead(IlbcModeHead* head, int16_t mode);
void IlbcEncoderSetMode(IlbcEncoderInstance* instance, int16_t mode);
void IlbcDecoderSetMode(IlbcDecoderInstance* instance, int16_t mode, int32_t enhancer);

// Frame format: bytes in network order. Pack writes bytes_per_frame bytes; unpack reads
// exactly that many and returns the empty-frame flag.
void IlbcPackFrame(const IlbcFrameParams& params, int16_t mode, uint8_t* frame);
int IlbcUnpackFrame(const uint8_t* frame, IlbcFrameParams* params, int16_t mode);
void IlbcCompactIndices(int16_t* codebook);
void IlbcExpandIndices(int16_t* codebook);

// LPC analysis and LSF processing.
void IlbcLpcEncode(IlbcEncoderInstance* instance, const int16_t* block, IlbcFrameParams* params,
                   int16_t* synthesis_filters, int16_t* weighting_filters);
void IlbcLpcAnalysis(IlbcEncoderInstance* instance, const int16_t* block, int16_t* lsf);
void IlbcPolyToLsf(const int16_t* filter, int16_t* lsf);
void IlbcLsfToPoly(const int16_t* lsf, int16_t* filter);
void IlbcBandwidthExpand(int16_t* out, const int16_t* in, const int16_t* chirp);
void IlbcLsfQuantize(const int16_t* lsf, int16_t* quantised, int16_t* indices, int sets);
void IlbcLsfDequantize(const int16_t* indices, int16_t* lsf, int sets);
int IlbcLsfStabilize(int16_t* lsf, int dimension, int sets);
void IlbcInterpolateLsfEncoder(IlbcEncoderInstance* instance, const int16_t* lsf,
                               const int16_t* quantised, int16_t* synthesis_filters,
                               int16_t* weighting_filters);
void IlbcInterpolateLsfDecoder(IlbcDecoderInstance* instance, const int16_t* quantised,
                               int16_t* synthesis_filters);

// Encoder core.
void IlbcEncodeFrame(uint8_t* frame, const int16_t* block, IlbcEncoderInstance* instance);
void IlbcHighPassIn(int16_t* signal, int length, int16_t* input_memory, int16_t* output_memory);
int IlbcStartSubframeSelect(const int16_t* residual, int sub_blocks);
void IlbcStartStateEncode(const int16_t* residual, int length, int state_first,
                          const int16_t* synthesis_filter, const int16_t* weighting_filters,
                          int16_t* max_amplitude, int16_t* indices);
void IlbcStartStateQuantize(const int16_t* values, int length, int state_first,
                            const int16_t* weighting_filters, int16_t* indices);
int IlbcNearestLevel(int16_t value);
void IlbcCodebookSearch(int16_t* indices, int16_t* gain_indices, const int16_t* target,
                        int target_length, const int16_t* memory, int memory_length,
                        const int16_t* weighting_filter, int block_number);
int16_t IlbcGainQuantize(int16_t gain, int16_t previous, int stage, int16_t* index);

// Decoder core (the reconstruction functions also serve the encoder).
void IlbcDecodeFrame(int16_t* block, const uint8_t* frame, IlbcDecoderInstance* instance,
                     int frame_present);
void IlbcDecodeResidual(const IlbcModeHead& head, const IlbcFrameParams& params,
                        const int16_t* synthesis_filters, int16_t* residual);
void IlbcStartStateDecode(int16_t max_amplitude, const int16_t* indices, int length,
                          const int16_t* synthesis_filter, int16_t* out);
void IlbcCodebookDecode(int16_t* out, const int16_t* memory, int memory_length,
                        const int16_t* indices, const int16_t* gain_indices, int length);
// The long codebook memory between sub-blocks: Forward loads the two sub-blocks of the
// start region at its end, Backward loads up to `available` samples of the region
// time-reversed at its end, and Push slides it one sub-block on, appending `sub_block`.
// Each clears what it does not fill.
void IlbcForwardMemory(int16_t* memory, const int16_t* region);
void IlbcBackwardMemory(int16_t* memory, const int16_t* region, int available);
void IlbcPushSubBlock(int16_t* memory, const int16_t* sub_block);
void IlbcCodebookVector(int16_t* vector, int index, const int16_t* memory, int memory_length,
                        int length);
void IlbcAugmentedVector(int16_t* vector, int lag, const int16_t* memory_end);
void IlbcFilterCodebookMemory(int16_t* filtered, const int16_t* memory, int memory_length);
int16_t IlbcGainDequantize(int index, int16_t scale, int stage);
int IlbcBestLag(const int16_t* target, const int16_t* regressor, int length, int lags,
                int offset);
void IlbcHighPassOut(int16_t* signal, int length, int16_t* input_memory, int16_t* output_memory);

// Concealment and enhancer.
void IlbcConcealFrame(int16_t* out_residual, int16_t* out_filter, int loss,
                      const int16_t* residual, const int16_t* filter, int lag,
                      IlbcDecoderInstance* instance);
int IlbcEnhance(int16_t* out, const int16_t* residual, IlbcDecoderInstance* instance);
// Mixes an 80-sample block x with its pitch-synchronous surround y into out.
void IlbcSmoothBlock(int16_t* out, const int16_t* x, const int16_t* y);
// Four-times upsampling of 5 correlation values into 20.
void IlbcUpsampleBy4(int32_t* out, const int16_t* c);

}  // namespace engine
