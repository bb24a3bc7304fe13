// The numeric error codes of the iSAC codec. Operations store the positive code in the
// instance and return -1; internal routines return the negative code.
#pragma once

#include <cstdint>

namespace engine {

enum IsacErrorCode : int16_t {
  kIsacDisallowedCodingMode = 6020,
  kIsacRangeOutOfBounds = 6030,
  kIsacDisallowedFrameLength = 6040,
  kIsacUnsupportedSamplingRate = 6050,
  kIsacBandwidthIndexOutOfRange = 6240,
  kIsacEncoderNotInitiated = 6410,
  kIsacDisallowedCodingModeEncoderInit = 6420,
  kIsacDisallowedFrameLengthCoding = 6430,
  kIsacPayloadLargerThanLimit = 6440,
  kIsacNoFitAfterRescaling = 6450,
  kIsacDisallowedUpperBandBandwidth = 6460,
  kIsacDecoderNotInitiated = 6610,
  kIsacEmptyPacket = 6620,
  kIsacDisallowedFrameLengthSymbol = 6630,
  kIsacRangeDecodeFrameLength = 6640,
  kIsacRangeDecodeBandwidth = 6650,
  kIsacRangeDecodePitchGain = 6660,
  kIsacRangeDecodePitchLag = 6670,
  kIsacRangeDecodeLpc = 6680,
  kIsacRangeDecodeSpectrum = 6690,
  kIsacLengthMismatch = 6730,
  kIsacRangeDecodeBandwidthUpper = 6740,
  kIsacDisallowedUpperBandBandwidthSymbol = 6750,
};

}  // namespace engine
