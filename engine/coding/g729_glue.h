// Drives the G.729 Annex A codec library through its function table for the audio coding
// module: one instance per direction, 10 ms frames of 80 samples, 10-byte speech frames, and
// with Annex B on, 2-byte noise descriptions or nothing in pauses. Never holds a frame of its
// own: the caller's buffers are read and written in place.
#pragma once

#include <cstdint>

namespace engine {

struct EngineG729Instance;

// 0 or -1 (no memory). The encoder's creation fixes the library's processor level.
int16_t EngineG729_CreateEnc(EngineG729Instance** instance);
int16_t EngineG729_CreateDec(EngineG729Instance** instance);
// (Re)initialises the codec; annexB switches the encoder's voice-activity detection and
// discontinuous transmission on. 0 or -1.
int16_t EngineG729_EncoderInit(EngineG729Instance* instance, int16_t annexB);
int16_t EngineG729_DecoderInit(EngineG729Instance* instance);
// Encodes exactly 80 samples; returns the bytes written to out (10 speech, 2 noise
// description, 0 nothing to send) or -1.
int16_t EngineG729_Encode(EngineG729Instance* instance, const int16_t* samples, int16_t count, uint8_t* out);
// Decodes a payload of 10-byte speech frames, optionally ending in one 2-byte noise
// description; returns the samples written (80 per frame) or -1 for any other length.
int16_t EngineG729_Decode(EngineG729Instance* instance, const uint8_t* payload, int16_t length, int16_t* out,
                          int16_t* speechType);
// One frame of concealment for a frame that never arrived; returns 80 or -1.
int16_t EngineG729_DecodePlc(EngineG729Instance* instance, int16_t* out);
int16_t EngineG729_Free(EngineG729Instance* instance);

}  // namespace engine
