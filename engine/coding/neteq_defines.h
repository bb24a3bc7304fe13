// Shared vocabulary of the jitter buffer: decoder types, error codes, the decoder definition
// that codec wrappers register, and the description of one stored frame. Plain data only.
#pragma once

#include <cstdint>

namespace engine {

enum NetEqDecoder : int32_t {
  kDecoderPCMu = 1, kDecoderPCMa = 2, kDecoderPCMu_2ch = 3, kDecoderPCMa_2ch = 4,
  kDecoderILBC = 5, kDecoderISAC = 6, kDecoderISACswb = 7, kDecoderPCM16B = 8,
  kDecoderPCM16Bwb = 9, kDecoderPCM16Bswb32kHz = 10, kDecoderPCM16B_2ch = 12,
  kDecoderPCM16Bwb_2ch = 13, kDecoderPCM16Bswb32kHz_2ch = 14, kDecoderG722 = 15,
  kDecoderG722_2ch = 16, kDecoderRED = 17, kDecoderAVT = 18, kDecoderCNG = 19,
  kDecoderG729 = 21, kDecoderOpus = 33, kDecoderMaxType = 40
};

// Negative results of the jitter buffer; the instance stores their positive value.
enum NetEqError : int32_t {
  kNetEqOtherError = -1000, kFaultyInstruction = -1001, kFaultyNetworkType = -1002,
  kFaultyDelayValue = -1003, kFaultyPlayoutMode = -1004, kCorruptInstance = -1005,
  kIllegalMasterSlaveSwitch = -1006, kMasterSlaveError = -1007,
  kUnknownBufstatDecision = -2001, kRecoutErrorDecoding = -2002,
  kRecoutErrorSampleUnderrun = -2003, kRecoutErrorDecodedTooMuch = -2004,
  kRecinCngError = -3001, kRecinUnknownPayload = -3002, kRecinBufferInsertError = -3003,
  kPbufferInitError = -4001, kPbufferInsertError1 = -4002, kPbufferInsertError2 = -4003,
  kPbufferInsertError3 = -4004, kPbufferInsertError4 = -4005, kPbufferInsertError5 = -4006,
  kPbufferNonexistingPacket = -4008, kPbufferNotInitialized = -4009,
  kAmbiguousIlbcFrameSize = -4010, kCodecDbFull = -5001, kCodecDbNotExist1 = -5002,
  kCodecDbNotExist2 = -5003, kCodecDbNotExist3 = -5004, kCodecDbNotExist4 = -5005,
  kCodecDbUnknownCodec = -5006, kCodecDbPayloadTaken = -5007,
  kCodecDbUnsupportedCodec = -5008, kCodecDbUnsupportedFs = -5009,
  kDtmfDecParameterError = -6001, kDtmfInsertError = -6002, kDtmfGenUnknownSampFreq = -6003,
  kRedSplitError1 = -7001, kRedSplitError2 = -7002, kRtpTooShortPacket = -7003,
  kRtpCorruptPacket = -7004
};

// Decoder functions as the jitter buffer calls them. Payloads are bytes with explicit
// lengths; a decoder must never read beyond the length it is given.
using NetEqDecodeFn = int16_t (*)(void* state, const uint8_t* payload, int16_t length,
                                  int16_t* out, int16_t* speech_type);
using NetEqInitFn = int16_t (*)(void* state);
using NetEqConcealFn = int16_t (*)(void* state, int16_t* out, int16_t frames);
// Tells a decoder with a bandwidth estimator about a received payload.
using NetEqBweFn = int16_t (*)(void* state, const uint8_t* payload, int32_t length, uint16_t seq,
                               uint32_t send_ts, uint32_t arrival_ts);

struct CodecFuncInst {
  int32_t codec = 0;               // decoder type
  int16_t payload_type = -1;
  NetEqDecodeFn decode = nullptr;
  NetEqDecodeFn decode_rcu = nullptr;  // redundant-copy decoding
  NetEqConcealFn conceal = nullptr;
  NetEqInitFn init = nullptr;
  NetEqBweFn update_bwe = nullptr;
  void* state = nullptr;
  uint16_t sample_rate = 8000;
};

// One stored frame or payload.
struct RtpPacket {
  uint16_t seq_number = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
  int16_t payload_type = -1;
  const uint8_t* payload = nullptr;
  int16_t payload_len = 0;  // bytes
  int16_t rcu_level = 0;    // 0 primary, 1 redundant copy
};

struct NetEqRtpInfo {
  uint8_t payload_type = 0;
  uint16_t sequence_number = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
  uint8_t marker = 0;
};

const char* NetEqErrorName(int code);

}  // namespace engine
