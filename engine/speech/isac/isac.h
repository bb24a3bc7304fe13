// Public interface of the iSAC adaptive wideband (16 kHz) and super-wideband (32 kHz) speech
// codec. One instance holds an encoder and a decoder; plain functions over it return -1 on
// failure and keep the numeric error code (isac_errors.h) in the instance. Payloads are
// bytes; no operation reads or writes outside the lengths it is given. The parameter coder's
// tables are this system's own (tools/make_trained_tables.py), so its streams decode only
// with this implementation.
#pragma once

#include <cstdint>

namespace engine {

struct IsacMainInstance;

// Largest payload in bytes and the largest output of one decode call in samples.
constexpr int kIsacMaxPayloadBytes = 600;
constexpr int kIsacMaxDecodedSamples = 1920;

int16_t EngineIsac_Create(IsacMainInstance** instance);
int16_t EngineIsac_Free(IsacMainInstance* instance);

int16_t EngineIsac_EncoderInit(IsacMainInstance* instance, int16_t coding_mode);
// 10 ms per call (160 samples at 16 kHz, 320 at 32 kHz). `encoded` must hold
// kIsacMaxPayloadBytes. Returns 0 until a packet is complete, then its length.
int16_t EngineIsac_Encode(IsacMainInstance* instance, const int16_t* speech, uint8_t* encoded);

int16_t EngineIsac_DecoderInit(IsacMainInstance* instance);
int16_t EngineIsac_UpdateBwEstimate(IsacMainInstance* instance, const uint8_t* payload, int32_t packet_bytes,
                                    uint16_t rtp_number, uint32_t send_timestamp, uint32_t arrival_timestamp);
// `decoded` must hold kIsacMaxDecodedSamples. Returns the sample count.
int16_t EngineIsac_Decode(IsacMainInstance* instance, const uint8_t* payload, int16_t length, int16_t* decoded,
                          int16_t* speech_type);
int16_t EngineIsac_DecodeRedundant(IsacMainInstance* instance, const uint8_t* payload, int16_t length,
                                   int16_t* decoded, int16_t* speech_type);

int16_t EngineIsac_Control(IsacMainInstance* instance, int32_t rate, int16_t frame_ms);
int16_t EngineIsac_ControlBwe(IsacMainInstance* instance, int32_t rate, int16_t frame_ms, int16_t enforce);
int16_t EngineIsac_GetDownLinkBwIndex(IsacMainInstance* instance, int16_t* bandwidth_index, int16_t* jitter_bit);
int16_t EngineIsac_UpdateUplinkBw(IsacMainInstance* instance, int16_t bandwidth_index);
int16_t EngineIsac_GetNewFrameLen(IsacMainInstance* instance);
int16_t EngineIsac_GetErrorCode(IsacMainInstance* instance);
int16_t EngineIsac_GetUplinkBw(IsacMainInstance* instance, int32_t* bottleneck);
int16_t EngineIsac_SetMaxPayloadSize(IsacMainInstance* instance, int16_t bytes);
int16_t EngineIsac_SetMaxRate(IsacMainInstance* instance, int32_t rate);
int16_t EngineIsac_GetRedPayload(IsacMainInstance* instance, uint8_t* encoded);
int16_t EngineIsac_SetEncSampRate(IsacMainInstance* instance, int32_t khz);
int16_t EngineIsac_SetDecSampRate(IsacMainInstance* instance, int32_t khz);
int32_t EngineIsac_EncSampRate(IsacMainInstance* instance);
int32_t EngineIsac_DecSampRate(IsacMainInstance* instance);
int16_t EngineIsac_GetNewBitStream(IsacMainInstance* instance, int16_t bandwidth_index, int16_t jitter_bit,
                                   int32_t rate, uint8_t* encoded, int16_t redundant);

}  // namespace engine
