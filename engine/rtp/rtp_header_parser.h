// The RTP wire format: fixed header, CSRC list and one-byte header extensions, and the
// map binding extension identifiers to types. The parser never reads past the datagram:
// every length taken from the packet is checked against what was received.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

#include "engine/rtp/rtp_rtcp_defines.h"

namespace engine {

constexpr uint16_t kRtpOneByteHeaderExtensionId = 0xBEDE;
constexpr size_t kRtpHeaderSize = 12;

class RtpHeaderExtensionMap {
 public:
  RtpHeaderExtensionMap() = default;
  int32_t Register(RTPExtensionType type, uint8_t id);
  int32_t Deregister(RTPExtensionType type);
  int32_t GetType(uint8_t id, RTPExtensionType* type) const;
  int32_t GetId(RTPExtensionType type, uint8_t* id) const;
  uint16_t GetTotalLengthInBytes() const;
  int32_t GetLengthUntilBlockStartInBytes(RTPExtensionType type) const;
  RTPExtensionType First() const;
  RTPExtensionType Next(RTPExtensionType type) const;
  void Erase() { extensionMap_.clear(); }
  size_t Size() const { return extensionMap_.size(); }

 private:
  struct Element {
    RTPExtensionType type;
    uint8_t length;
  };
  std::map<uint8_t, Element> extensionMap_;
};

class RTPHeaderParser {
 public:
  RTPHeaderParser(const uint8_t* rtpData, size_t rtpDataLength);
  // True for the second bytes that mark RTCP on a shared port.
  bool RTCP() const;
  bool Parse(RTPHeader& parsedPacket, const RtpHeaderExtensionMap* ptrExtensionMap = nullptr) const;

 private:
  void ParseOneByteExtensionHeader(RTPHeader& parsedPacket, const RtpHeaderExtensionMap* ptrExtensionMap,
                                   const uint8_t* ptrRTPDataExtensionEnd, const uint8_t* ptr) const;
  const uint8_t* const _ptrRTPDataBegin;
  const uint8_t* const _ptrRTPDataEnd;
};

}  // namespace engine
