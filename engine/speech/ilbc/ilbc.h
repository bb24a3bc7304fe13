// Public interface of the iLBC narrowband speech codec (8 kHz, 20 ms / 38-byte and
// 30 ms / 50-byte frames). Plain functions over one heap record per instance; they return
// -1 for a refusal and never read or write outside the buffers whose sizes they are given.
#pragma once

#include <cstdint>

namespace engine {

struct IlbcEncoderInstance;
struct IlbcDecoderInstance;

int IlbcEncoderCreate(IlbcEncoderInstance** instance);
int IlbcDecoderCreate(IlbcDecoderInstance** instance);
// Releases an instance made by any of the codec create operations; null is accepted.
int EngineCodec_Free(void* instance);

int IlbcEncoderInit(IlbcEncoderInstance* instance, int16_t mode);
// Encodes 1, 2 or 3 blocks of the instance's block length; `encoded` receives the frames as
// 16-bit words whose bytes are in network order (38/76/114 or 50/100/150 bytes).
// Returns the byte count, or -1 (nothing written) for any other sample count.
int IlbcEncode(IlbcEncoderInstance* instance, const int16_t* speech, int16_t sample_count,
               int16_t* encoded);

int IlbcDecoderInit(IlbcDecoderInstance* instance, int16_t mode);
int IlbcDecoderInitDefault(IlbcDecoderInstance* instance);
// Decodes 1, 2 or 3 frames of either mode (the decoder switches mode by payload size).
// `decoded` must hold 720 samples for the largest payload (three 30 ms frames). Returns
// the sample count, or -1 when the byte count fits neither mode (the instance is then
// untouched).
int IlbcDecode(IlbcDecoderInstance* instance, const int16_t* encoded, int16_t byte_count,
               int16_t* decoded, int16_t* speech_type);
// The jitter buffer's notice that it concealed a frame itself; produces no samples.
int IlbcMarkNetEqConcealment(IlbcDecoderInstance* instance, int16_t* decoded, int16_t frame_count);

// Decodes one lost frame of the instance's block length through the codec's own
// concealment (what the decoder does for a damaged frame). Returns the sample count.
int IlbcDecodePlc(IlbcDecoderInstance* instance, int16_t* decoded);

// The instance's current frame length in ms (20 or 30).
int IlbcDecoderMode(const IlbcDecoderInstance* instance);

}  // namespace engine
