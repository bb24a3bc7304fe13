// Instance lifecycle and the frame-count dispatch of the iLBC codec. Sizes are checked here,
// before any frame is touched: a payload that fits neither mode is refused whole.
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/speech/ilbc/ilbc.h"
#include "engine/speech/ilbc/ilbc_internal.h"
#include "engine/speech/ilbc/ilbc_tables.h"

namespace engine {

// The byte counts and state lengths must agree with the totals of the packing layouts. Any mode
// other than 20 is filled as 30, so callers check the mode first.
void IlbcFillHead(IlbcModeHead* head, int16_t mode) {
  if (mode == 20) *head = {20, 160, 4, 2, 38, 19, 1, 57};
  else *head = {30, 240, 6, 4, 50, 25, 2, 58};
}

// Wipes all encoder history. The previous LSFs start from the mean vector rather than zeros, so
// the first frame has a usable predecessor.
void IlbcEncoderSetMode(IlbcEncoderInstance* instance, int16_t mode) {
  std::memset(instance, 0, sizeof(*instance));
  IlbcFillHead(&instance->head, mode);
  std::memcpy(instance->previous_lsf, kIlbcMeanLsf, sizeof(kIlbcMeanLsf));
  std::memcpy(instance->previous_quantised_lsf, kIlbcMeanLsf, sizeof(kIlbcMeanLsf));
}

// Resets the whole decoder, which also zeroes the enhancer overhang and sets the previous state to
// decoded. The enhancer flag is passed by value, so a caller may hand in the instance's own flag
// and have it survive the clearing.
void IlbcDecoderSetMode(IlbcDecoderInstance* instance, int16_t mode, int32_t enhancer) {
  std::memset(instance, 0, sizeof(*instance));
  IlbcFillHead(&instance->head, mode);
  std::memcpy(instance->previous_quantised_lsf, kIlbcMeanLsf, sizeof(kIlbcMeanLsf));
  instance->last_lag = 20;
  instance->previous_conceal_lag = 120;
  instance->previous_lpc[0] = 4096;
  instance->seed = 777;
  // A leading 4096 is 1.0 in Q12 with the other taps zero, a filter that passes its input through
  // until a real one is stored.
  for (int s = 0; s < kIlbcMaxSubBlocks; ++s) instance->previous_filters[s * kIlbcFilterLength] = 4096;
  instance->enhancer_on = enhancer;
  // 160 is a pitch of 40 samples in quarter-sample units.
  for (int16_t& period : instance->enhancer_periods) period = 160;
}

// The instance comes back zeroed, so its block length is 0 and IlbcEncode refuses it until
// IlbcEncoderInit has run. The caller owns it and releases it with EngineCodec_Free.
int IlbcEncoderCreate(IlbcEncoderInstance** instance) {
  if (!instance) return -1;
  *instance = static_cast<IlbcEncoderInstance*>(std::calloc(1, sizeof(IlbcEncoderInstance)));
  return *instance ? 0 : -1;
}

int IlbcDecoderCreate(IlbcDecoderInstance** instance) {
  if (!instance) return -1;
  *instance = static_cast<IlbcDecoderInstance*>(std::calloc(1, sizeof(IlbcDecoderInstance)));
  return *instance ? 0 : -1;
}

// Serves both instance kinds, as each is one calloc block without inner allocations; null is
// accepted.
int EngineCodec_Free(void* instance) {
  std::free(instance);
  return 0;
}

int IlbcEncoderInit(IlbcEncoderInstance* instance, int16_t mode) {
  if (!instance || (mode != 20 && mode != 30)) return -1;
  IlbcEncoderSetMode(instance, mode);
  return 0;
}

int IlbcEncode(IlbcEncoderInstance* instance, const int16_t* speech, int16_t sample_count,
               int16_t* encoded) {
  if (!instance || !speech || !encoded) return -1;
  const int block = instance->head.block_length;
  // Accepts one to three whole frames. In 30 ms mode 480 samples make two frames and return 100
  // bytes.
  if (block == 0 || sample_count <= 0 || sample_count % block != 0 || sample_count / block > 3) return -1;
  const int frames = sample_count / block;
  uint8_t* out = reinterpret_cast<uint8_t*>(encoded);
  for (int i = 0; i < frames; ++i)
    IlbcEncodeFrame(out + i * instance->head.bytes_per_frame, speech + i * block, instance);
  return frames * instance->head.bytes_per_frame;
}

int IlbcDecoderInit(IlbcDecoderInstance* instance, int16_t mode) {
  if (!instance || (mode != 20 && mode != 30)) return -1;
  IlbcDecoderSetMode(instance, mode, 1);
  return 0;
}

int IlbcDecoderInitDefault(IlbcDecoderInstance* instance) {
  if (!instance) return -1;
  IlbcDecoderSetMode(instance, 30, 1);
  return 0;
}

namespace {
// Returns 1 to 3, or 0 for a size that is empty, not a whole number of frames, or too long.
int FrameCount(int bytes, int bytes_per_frame) {
  if (bytes <= 0 || bytes % bytes_per_frame != 0) return 0;
  const int frames = bytes / bytes_per_frame;
  return frames <= 3 ? frames : 0;
}
}  // namespace

int IlbcDecode(IlbcDecoderInstance* instance, const int16_t* encoded, int16_t byte_count,
               int16_t* decoded, int16_t* speech_type) {
  if (!instance || !encoded || !decoded || instance->head.block_length == 0) return -1;
  int frames = FrameCount(byte_count, instance->head.bytes_per_frame);
  // Tries the current mode first, then the other. The valid sizes 38, 76, 114 and 50, 100, 150
  // share no value, so the length alone settles the mode.
  if (frames == 0) {
    const int16_t other = instance->head.mode == 20 ? 30 : 20;
    IlbcModeHead other_head;
    IlbcFillHead(&other_head, other);
    frames = FrameCount(byte_count, other_head.bytes_per_frame);
    if (frames == 0) return -1;
    // Switching clears all decoder history but keeps the enhancer setting. The new mode stays for
    // later calls, and the sizes below are read from the updated head.
    IlbcDecoderSetMode(instance, other, instance->enhancer_on);
  }
  const uint8_t* in = reinterpret_cast<const uint8_t*>(encoded);
  for (int i = 0; i < frames; ++i)
    IlbcDecodeFrame(decoded + i * instance->head.block_length, in + i * instance->head.bytes_per_frame,
                    instance, 1);
  if (speech_type) *speech_type = 1;
  return frames * instance->head.block_length;
}

// Records that the jitter buffer made the missing audio. The old history no longer leads up to the
// next frame, so it is cleared, and state 2 makes IlbcEnhance rebuild the samples before that
// frame from its own pitch.
int IlbcMarkNetEqConcealment(IlbcDecoderInstance* instance, int16_t* decoded, int16_t frame_count) {
  if (!instance) return -1;
  std::memset(instance->enhancer_history, 0, sizeof(int16_t) * kIlbcEnhancerHistory);
  instance->previous_enhancer_state = 2;
  return 0;
}

// Conceals one frame by decoding with no payload; decoded must hold a full block, 160 or 240
// samples, and that count is returned.
int IlbcDecodePlc(IlbcDecoderInstance* instance, int16_t* decoded) {
  if (!instance || !decoded || instance->head.block_length == 0) return -1;
  IlbcDecodeFrame(decoded, nullptr, instance, 0);
  return instance->head.block_length;
}

// Gives -1 for null and 0 for an instance that was created but not yet initialised.
int IlbcDecoderMode(const IlbcDecoderInstance* instance) { return instance ? instance->head.mode : -1; }

}  // namespace engine
